#pragma once

// The result of ReposDataAccessCursor::next. Callers stop at the first result
// other than FETCH_ROW.
enum FetchStatus : int {
    // No more rows; the cursor has no current row.
    FETCH_END = 0,
    // A row is current.
    FETCH_ROW = 1,
    // The read failed, or the cursor has no columns or no native result.
    FETCH_ERROR = 2,
};
