#include "dist_test_support.h"
