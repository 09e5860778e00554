// The schema version this library creates and expects.
#include "schema/version.h"
