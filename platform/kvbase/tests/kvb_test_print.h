#pragma once

#include <ostream>

#include "kvbase/kvb_string.h"

// Failure messages show a KvbString as its text, and a null one as such.
inline void PrintTo(const KvbString& s, std::ostream* os) {
    if (s.isNull()) *os << "(null KvbString)";
    else *os << '"' << s.str() << '"';
}
