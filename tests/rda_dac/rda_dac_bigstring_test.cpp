#include "rda_dac_support.h"
