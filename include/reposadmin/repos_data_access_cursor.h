#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/fetch_status.h"

// The result of every select. The caller owns a cursor and ends it with
// release(), never with delete. A backend's cursor uses its backend (and its
// lock) and must be released before the backend; a cached copy (the cursors
// the domain objects hand out) holds no backend resources. A live cursor a
// Repository or one of its objects hands out keeps the repository, and so
// the backend, open until it is released.
//
// Columns count from 0. Reading a column outside 0..getNumCols()-1, or with
// no current row, gives the neutral values: a null string, 0, 0.0, true for
// isNull, a null untyped value. A current row is held whole: its values are
// what the database holds, never a neutral value in a value's place, since
// a value that cannot be held in memory fails the fetch instead.
//
// A fetch that fails (FETCH_ERROR, 1797 for a value too large for the memory
// left) has its reason in getErrorMessage of the object that made the
// cursor (getLastError of a backend).
class ReposDataAccessCursor {
public:
    virtual ~ReposDataAccessCursor() = default;

    // A FetchStatus: the first call moves to the first row. FETCH_ERROR also
    // when a value of the row cannot be held in memory (1797).
    virtual int next() = 0;
    // 0 when there is no native result.
    virtual int getNumCols() = 0;
    virtual KvbString getColName(int column) = 0;
    // The current row's value as text.
    virtual KvbString getString(int column) = 0;
    virtual int getInt(int column) = 0;
    virtual double getDouble(int column) = 0;
    virtual bool isNull(int column) = 0;
    // The current row's value. Backends give the text of a big string in
    // place of its reference for rows read from the database.
    virtual KvbDatavar getValue(int column) = 0;
    // Frees the native result and statement and every cached row, then the cursor.
    virtual void release() = 0;
    // Reads every remaining row into memory and frees the native result;
    // afterwards next and getValue are served from memory. True when the rows
    // are (or were already) in memory.
    virtual bool cacheAll() = 0;
};
