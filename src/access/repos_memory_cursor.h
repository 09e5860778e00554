#pragma once

// Cursors held entirely in memory: ReposCacheCursor, a copy of another
// cursor, and ReposDataCursor, whose columns and rows its creator fills.
// Neither takes a lock or calls back into a backend, so both outlive the
// backend that produced their rows. One caller uses a cursor at a time.

#include <vector>

#include "access/rda_row_store.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"

class Logger;

// The reading half both classes share. Rows are kept in one array: value c of
// row r is values_[r * count_ + c]. current_ is -1 before the first row and
// after the last.
class ReposMemoryCursor : public ReposDataAccessCursor {
public:
    int next() override;
    int getNumCols() override { return count_; }
    // A null string without names or outside the columns.
    KvbString getColName(int column) override;
    KvbString getString(int column) override;
    int getInt(int column) override;
    double getDouble(int column) override;
    bool isNull(int column) override;
    KvbDatavar getValue(int column) override;
    bool cacheAll() override { return true; }

    long long rowCount() const { return count_ > 0 ? static_cast<long long>(values_.size()) / count_ : 0; }

protected:
    ~ReposMemoryCursor() override = default;
    // Where the current row's value of column is in values_, or -1 outside
    // the columns or without a row.
    long long current(int column) const;
    void clearAll();

    RdaRowStore values_;
    std::vector<KvbString> names_;
    int count_ = 0;
    long long current_ = -1;
    // What next answers after the last row: FETCH_END, or FETCH_ERROR for a
    // copy whose source failed before its end.
    int endStatus_ = FETCH_END;
};

class ReposCacheCursor final : public ReposMemoryCursor {
public:
    ReposCacheCursor() = default;
    // Copies the source's names and every remaining row. False when the
    // source has no columns (nothing read) or its next gave an error: the
    // rows copied before stay, and after them next answers FETCH_ERROR as
    // the source did. The source is neither released nor rewound.
    bool copyFrom(ReposDataAccessCursor* source);
    bool sourceFailed() const { return endStatus_ == FETCH_ERROR; }
    // Why the source failed, as the copy's maker recorded it (empty when
    // unknown): by the time a reader meets the failure, the backend's last
    // error may be another call's.
    const KvbString& failure() const { return failure_; }
    void setFailure(const KvbString& text) { failure_ = text; }
    void release() override { delete this; }

private:
    ~ReposCacheCursor() override = default;
    KvbString failure_;
};

class ReposDataCursor final : public ReposMemoryCursor {
public:
    ReposDataCursor() = default;
    // Clears the cursor and sets n null names; false (and an empty cursor)
    // for n below 1.
    bool setColumnCount(int n);
    // Ignored outside 0..n-1.
    void setColumnName(int column, const KvbString& name);
    // Appends a row of null values, makes it current, returns the row count.
    // Without columns no row is added and 0 is returned.
    int addRow();
    // Into the current row; ignored without a row or outside the columns.
    void setValue(int column, const KvbDatavar& value);
    // Forgets the current row so the first next moves to the first row.
    void rewind() { current_ = -1; }
    void clear();
    void release() override { delete this; }

private:
    ~ReposDataCursor() override = default;
};

// Turns a cursor into a cached copy the caller owns: the copy (the source
// released) or, when the copy fails, the source itself, unreleased and where
// the copy stopped. Null source: message 1161 at level 5 through logger, null.
ReposDataAccessCursor* reposCacheCursor(ReposDataAccessCursor* source, Logger* logger);
