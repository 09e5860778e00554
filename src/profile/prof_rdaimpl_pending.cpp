// Operations whose families are not built yet. Each fails with its failure
// result and one level-5 record, and runs no SQL; a family's block goes when
// its own file lands.
#include "profile/prof_rdaimpl.h"
