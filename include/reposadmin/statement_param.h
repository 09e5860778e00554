#pragma once

#include "kvbase/kvb_datavar.h"

// One parameter of a prepared statement whose text depends on which optional
// arguments a call gives. Operations collect one record per "?" marker, in
// the order of the markers, then declare and bind them by position.
struct StatementParam {
    // The value bound to the marker; may be null (a null keeps its type).
    KvbDatavar value;
    // The maximum length declared for the parameter: 255 for names,
    // descriptions, range names and UUIDs, 32 for user names, 0 for numbers
    // and dates.
    int maxLength = 0;
    // The kvbType declared: 2 int, 3 real or date, 4 string.
    int type = 0;
};
