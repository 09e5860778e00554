#include "kinds_fixture.h"
