// The schema version this library creates and expects.
#include "version.h"
