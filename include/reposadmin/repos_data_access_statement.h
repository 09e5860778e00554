#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

class ReposDataAccessCursor;

// A prepared statement from ReposDataAccess::createStatement. The caller owns
// it, ends it with release(), and releases it before its backend. A cursor
// from select() may be released before or after its statement.
class ReposDataAccessStatement {
public:
    virtual ~ReposDataAccessStatement() = default;

    // Declares parameter index (from 0): a kvbType (2 int, 3 real or date,
    // 4 string) and a maximum length. The SQLite backend ignores it.
    virtual void setParameterInfo(int index, int type, int maxLength) = 0;
    // Binds value to parameter index (from 0); it stays bound until replaced.
    virtual bool setParameter(int index, const KvbDatavar& value) = 0;
    // Runs the statement with the values bound so far; it may run again.
    virtual bool execute() = 0;
    // Runs it as a query; null on failure. The cursor takes over the native
    // statement.
    virtual ReposDataAccessCursor* select() = 0;
    // The owning backend's general error text.
    virtual KvbString getErrorMessage() = 0;
    virtual void release() = 0;
};
