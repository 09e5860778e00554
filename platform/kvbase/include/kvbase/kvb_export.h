#pragma once

// Value types that cross the library boundary carry default visibility; every
// other symbol is hidden by the build.
#define KVB_EXPORT __attribute__((visibility("default")))
