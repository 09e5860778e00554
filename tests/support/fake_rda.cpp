/*
 * Answers the data access interface from memory, so domain tests can script results and failures
 * and then read back what was asked. A query goes through select or singleton, which log the call
 * with its bound values, ask shouldFail, and only then take the next queued result through
 * makeCursor. Logging comes before the failure check, so a call made to fail is still found in the
 * log. Statements and cursors point back to the fake and share its log, failure plans and count of
 * open cursors, so it must outlive them.
 */
#include "fake_rda.h"

#include <cstdarg>

#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_data_access_statement.h"
#include "schema/repos_tables.h"

namespace domaintest {

namespace {

int typeOfLetter(char letter) {
    switch (letter) {
        case 'I': return KVB_INT;
        case 'R': return KVB_REAL;
        case 'D': return KVB_DATE;
        case 'S': return KVB_STRING;
        case 'B': return KVB_BOOL;
        default: return KVB_UNTYPED;
    }
}

// Walks one scripted result. row_ starts at -1, before the first row, and ends at rows.size(), so
// the getters have data only after a next that gave FETCH_ROW. The cursor deletes itself in
// release, which must be the last call on it.
class FakeCursor final : public ReposDataAccessCursor {
  public:
    FakeCursor(FakeReposDataAccess* owner, FakeResult result) : owner_(owner), result_(std::move(result)) {}
    int next() override {
        ++fetches_;
        // The counter also runs at the end of the rows, so with two rows failAtFetch 3 turns
        // FETCH_END into an error. A failing fetch leaves row_ alone: failAtFetch 2 gives row 0,
        // the error, then row 1.
        if (result_.failAtFetch != 0 && fetches_ == result_.failAtFetch) return FETCH_ERROR;
        if (row_ + 1 < static_cast<long>(result_.rows.size())) {
            ++row_;
            return FETCH_ROW;
        }
        row_ = static_cast<long>(result_.rows.size());
        return FETCH_END;
    }
    int getNumCols() override { return static_cast<int>(result_.columns.size()); }
    KvbString getColName(int column) override {
        if (column < 0 || column >= getNumCols()) return KvbString();
        return KvbString(result_.columns[static_cast<std::size_t>(column)]);
    }
    KvbString getString(int column) override { return value(column).asString(); }
    int getInt(int column) override { return value(column).asInt(); }
    double getDouble(int column) override { return value(column).asDouble(); }
    bool isNull(int column) override { return value(column).isNull(); }
    KvbDatavar getValue(int column) override { return value(column); }
    void release() override {
        owner_->cursorReleased();
        delete this;
    }
    bool cacheAll() override { return true; }

  private:
    // Outside the rows, or for a column the row lacks, this gives a default KvbDatavar, so a
    // scripted row may be shorter than the column list.
    KvbDatavar value(int column) const {
        if (row_ < 0 || row_ >= static_cast<long>(result_.rows.size())) return KvbDatavar();
        const auto& row = result_.rows[static_cast<std::size_t>(row_)];
        if (column < 0 || column >= static_cast<int>(row.size())) return KvbDatavar();
        return row[static_cast<std::size_t>(column)];
    }

    FakeReposDataAccess* owner_;
    FakeResult result_;
    long row_ = -1;
    int fetches_ = 0;
};

// Keeps its parameters between executions: nothing clears values_, so a second execute is logged
// with the earlier values plus any changes since.
class FakeStatement final : public ReposDataAccessStatement {
  public:
    FakeStatement(FakeReposDataAccess* owner, KvbString sql) : owner_(owner), sql_(std::move(sql)) {}
    void setParameterInfo(int index, int type, int maxLength) override {
        if (index < 0) return;
        if (static_cast<std::size_t>(index) >= types_.size()) {
            types_.resize(static_cast<std::size_t>(index) + 1, 0);
            lengths_.resize(static_cast<std::size_t>(index) + 1, 0);
        }
        types_[static_cast<std::size_t>(index)] = type;
        lengths_[static_cast<std::size_t>(index)] = maxLength;
    }
    bool setParameter(int index, const KvbDatavar& value) override {
        if (index < 0) return false;
        if (static_cast<std::size_t>(index) >= values_.size()) values_.resize(static_cast<std::size_t>(index) + 1);
        values_[static_cast<std::size_t>(index)] = value;
        // The value is already stored when an injected failure makes this return false, so a later
        // execute still logs it.
        return !owner_->shouldFail("statement.setParameter");
    }
    bool execute() override {
        record("statement.execute");
        return !owner_->shouldFail("statement.execute");
    }
    ReposDataAccessCursor* select() override {
        record("statement.select");
        if (owner_->shouldFail("statement.select")) return nullptr;
        return owner_->makeCursor();
    }
    KvbString getErrorMessage() override { return owner_->getErrorMessage(); }
    void release() override { delete this; }

  private:
    void record(const std::string& op) {
        FakeCall& call = owner_->addCall(op, sql_);
        call.values = values_;
        for (std::size_t i = 0; i < values_.size(); ++i)
        {
            // A declared type wins over the value's own, and 0 counts as undeclared. With types_
            // {KVB_INT, 0} and three values, the first gets KVB_INT and the others their own
            // types.
            call.declaredTypes.push_back(i < types_.size() && types_[i] != 0 ? types_[i] : values_[i].getType());
            call.declaredLengths.push_back(i < lengths_.size() ? lengths_[i] : 0);
        }
    }

    FakeReposDataAccess* owner_;
    KvbString sql_;
    std::vector<KvbDatavar> values_;
    std::vector<int> types_;
    std::vector<int> lengths_;
};

}  // namespace

FakeReposDataAccess::FakeReposDataAccess() = default;
FakeReposDataAccess::~FakeReposDataAccess() = default;

std::vector<FakeCall> FakeReposDataAccess::callsOf(const std::string& op) const {
    std::vector<FakeCall> out;
    for (const FakeCall& call : calls_)
        if (call.op == op) out.push_back(call);
    return out;
}

// Goes by a non-null sql, not by op: a statement created and executed once lists its text twice,
// and a table given to beginBulkLoad appears too.
std::vector<std::string> FakeReposDataAccess::statements() const {
    std::vector<std::string> out;
    for (const FakeCall& call : calls_)
        if (!call.sql.isNull()) out.push_back(call.sql.str());
    return out;
}

// Each op has one countdown, so a new plan replaces the one before it.
void FakeReposDataAccess::failCall(const std::string& op, int nth) { failAt_[op] = nth < 1 ? 1 : nth; }

bool FakeReposDataAccess::shouldFail(const std::string& op) {
    auto it = failAt_.find(op);
    if (it == failAt_.end()) return false;
    // After failCall(op, 2) the first call lowers the count to 1 and passes, and the second
    // reaches 0 and fails. The plan is then erased, so the third passes.
    if (--it->second > 0) return false;
    failAt_.erase(it);
    lastError_ = KvbString("injected failure of " + op);
    return true;
}

// The reference holds only until the next addCall, which may move the vector's elements.
FakeCall& FakeReposDataAccess::addCall(const std::string& op, const KvbString& sql) {
    calls_.push_back(FakeCall{op, sql, {}, {}, false, {}});
    return calls_.back();
}

bool FakeReposDataAccess::record(const std::string& op) {
    addCall(op);
    return !shouldFail(op);
}

// Takes the oldest queued result, or an empty one with a single column. The caller must release
// the cursor, which brings openCursors_ down again.
ReposDataAccessCursor* FakeReposDataAccess::makeCursor() {
    FakeResult result;
    if (!results_.empty()) {
        result = std::move(results_.front());
        results_.erase(results_.begin());
    } else {
        result.columns = {"C"};
    }
    ++openCursors_;
    return new FakeCursor(this, std::move(result));
}

// Deletes nothing, so whoever created the fake still owns it and can read the log afterwards.
void FakeReposDataAccess::release() { addCall("release"); }

KvbString FakeReposDataAccess::getTableName(const char* name, bool, int suffix) {
    std::string text = prefix_ + (name ? name : "");
    if (suffix != -1) text += std::to_string(suffix);
    return KvbString(text);
}

bool FakeReposDataAccess::getTablePrefix(bool, KvbString* outPrefix, KvbString*) {
    if (outPrefix) *outPrefix = KvbString(prefix_);
    return true;
}

KvbString FakeReposDataAccess::getIndexName(int number, const KvbString&) {
    return KvbString("IDX" + std::to_string(number));
}

KvbString FakeReposDataAccess::getColumnList(const KvbString& tableKey, const char* alias) {
    // The dictionary's own order, as the real backends give it.
    std::string list;
    for (int i = 0; i < kReposTableColumnCount; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        if (isEndRecord(spec) || spec->columnName == nullptr || tableKey.view() != spec->tableName) continue;
        if (!list.empty()) list += ", ";
        if (alias != nullptr && *alias != '\0') list += std::string(alias) + ".";
        list += spec->columnName;
    }
    // A table key without columns gives *, without the alias even when one was passed.
    return KvbString(list.empty() ? std::string("*") : list);
}

bool FakeReposDataAccess::beginTransaction(bool immediate, bool* outBusy) {
    addCall("beginTransaction").flag = immediate;
    if (immediate && outBusy != nullptr) *outBusy = false;
    // Only the outermost begin reaches the failure plan and the transaction log. A nested one
    // takes depth_ from 1 to 2 and succeeds, so failCall does not count it.
    if (++depth_ > 1) return true;
    // A refused begin leaves no level, as both backends do.
    if (shouldFail("beginTransaction")) {
        --depth_;
        if (immediate && busyOnFailedBegin_ && outBusy != nullptr) *outBusy = true;
        return false;
    }
    transactionLog_.push_back("BEGIN");
    databaseTransaction_ = true;
    return true;
}

bool FakeReposDataAccess::endTransaction(bool commit) {
    addCall("endTransaction").flag = commit;
    // An inner end only lowers the depth, whatever commit says: a rollback at level 2 and then a
    // commit at level 1 log COMMIT alone.
    if (--depth_ > 0) return true;
    // With no level open, depth_ went from 0 to -1; the reset keeps the next begin outermost. This
    // returns before shouldFail, so a planned failure is not used up.
    if (depth_ < 0) {
        depth_ = 0;
        lastError_ = KvbString("end without begin");
        return false;
    }
    databaseTransaction_ = false;
    if (shouldFail("endTransaction")) {
        // The level is gone although the end failed, and even a requested commit is logged as a
        // rollback.
        transactionLog_.push_back("ROLLBACK");
        return false;
    }
    transactionLog_.push_back(commit ? "COMMIT" : "ROLLBACK");
    return true;
}

bool FakeReposDataAccess::getNextIds(const KvbString& key, int count, KvbDatavar* outFirst, KvbString* outError) {
    addCall("getNextIds", key);
    // A plan for getNextId covers this call as well. If the getNextIds plan fires first, the ||
    // stops and the getNextId countdown is not touched.
    if (shouldFail("getNextIds") || shouldFail("getNextId")) {
        if (outError) *outError = lastError_;
        return false;
    }
    int& next = nextIds_.try_emplace(key.str(), 1).first->second;
    if (outFirst) *outFirst = nullIds_ ? KvbDatavar(KVB_INT) : KvbDatavar(next);
    // Starting at 1, a count of 5 hands out 1 and leaves 6; a count below 1 uses up one id. The
    // counter moves on even when null ids are given.
    next += count < 1 ? 1 : count;
    return true;
}

bool FakeReposDataAccess::getNextId(const KvbString& key, KvbDatavar* outId) {
    FakeCall& call = addCall("getNextId");
    call.values.push_back(KvbDatavar(key));
    if (shouldFail("getNextId")) return false;
    int& next = nextIds_.try_emplace(key.str(), 1).first->second;
    if (outId) *outId = nullIds_ ? KvbDatavar(KVB_INT) : KvbDatavar(next);
    ++next;
    return true;
}

void FakeReposDataAccess::collect(FakeCall& call, const KvbString& typeLetters, int n, va_list parameters) {
    for (int i = 0; i < n; ++i) {
        // The caller must pass n pointers to KvbDatavar; another type or fewer arguments is
        // undefined behaviour. A null pointer is logged as a default datavar.
        const auto* value = va_arg(parameters, const KvbDatavar*);
        call.values.push_back(value != nullptr ? *value : KvbDatavar());
        const std::size_t index = static_cast<std::size_t>(i);
        // Letters go by position and may run short: IS with three values declares KVB_INT and
        // KVB_STRING and leaves the third its own type.
        const int declared = index < typeLetters.length() ? typeOfLetter(typeLetters.str()[index]) : 0;
        call.declaredTypes.push_back(declared != 0 ? declared : call.values.back().getType());
    }
}

ReposDataAccessCursor* FakeReposDataAccess::select(const std::string& op, const KvbString& sql,
                                                   const KvbString& typeLetters, int n, va_list parameters) {
    collect(addCall(op, sql), typeLetters, n, parameters);
    // A plan for select counts each query that comes through here and has not just failed under
    // its own op. A failure leaves the queued results in place.
    if (shouldFail(op) || shouldFail("select")) return nullptr;
    return makeCursor();
}

bool FakeReposDataAccess::exec(const std::string& op, const KvbString& sql, int* outRowCount,
                               const KvbString& typeLetters, int n, va_list parameters) {
    collect(addCall(op, sql), typeLetters, n, parameters);
    if (shouldFail(op)) return false;
    if (outRowCount) *outRowCount = rowCount_;
    return true;
}

ReposDataAccessCursor* FakeReposDataAccess::paramSelect(const KvbString& sql, int n, ...) {
    va_list args;
    va_start(args, n);
    ReposDataAccessCursor* cursor = select("paramSelect", sql, KvbString(), n, args);
    va_end(args);
    return cursor;
}

ReposDataAccessCursor* FakeReposDataAccess::paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters,
                                                              int n, ...) {
    va_list args;
    va_start(args, n);
    ReposDataAccessCursor* cursor = select("paramSelect", sql, typeLetters, n, args);
    va_end(args);
    return cursor;
}

ReposDataAccessCursor* FakeReposDataAccess::paramSelectV(const KvbString& sql, int n, va_list parameters) {
    va_list args;
    // Reading from a copy leaves the caller's va_list where it was; the copy needs its own va_end.
    va_copy(args, parameters);
    ReposDataAccessCursor* cursor = select("paramSelect", sql, KvbString(), n, args);
    va_end(args);
    return cursor;
}

bool FakeReposDataAccess::paramExec(const KvbString& sql, int* outRowCount, int n, ...) {
    va_list args;
    va_start(args, n);
    const bool ok = exec("paramExec", sql, outRowCount, KvbString(), n, args);
    va_end(args);
    return ok;
}

bool FakeReposDataAccess::paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                                          int n, ...) {
    va_list args;
    va_start(args, n);
    const bool ok = exec("paramExec", sql, outRowCount, typeLetters, n, args);
    va_end(args);
    return ok;
}

// Both forms are recorded as "paramSingleton", so a test's failure plan
// reaches either.
bool FakeReposDataAccess::singleton(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                                    va_list parameters) {
    collect(addCall("paramSingleton", sql), typeLetters, n, parameters);
    if (shouldFail("paramSingleton")) return false;
    ReposDataAccessCursor* cursor = makeCursor();
    // An empty result and a fetch error both give false and leave outValue alone. A singleton uses
    // up one queued result, just as a select does.
    const bool row = cursor->next() == FETCH_ROW;
    if (row && outValue) *outValue = cursor->getInt(0);
    cursor->release();
    return row;
}

bool FakeReposDataAccess::paramSingleton(const KvbString& sql, int* outValue, int n, ...) {
    va_list args;
    va_start(args, n);
    const bool row = singleton(sql, outValue, KvbString(), n, args);
    va_end(args);
    return row;
}

bool FakeReposDataAccess::paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters,
                                               int n, ...) {
    va_list args;
    va_start(args, n);
    const bool row = singleton(sql, outValue, typeLetters, n, args);
    va_end(args);
    return row;
}

ReposDataAccessStatement* FakeReposDataAccess::createStatement(const KvbString& sql) {
    addCall("createStatement", sql);
    if (shouldFail("createStatement")) return nullptr;
    return new FakeStatement(this, sql);
}

void FakeReposDataAccess::setDDLCallback(ReposDDLCallback*) { addCall("setDDLCallback"); }

// Text and stored form are the same here, so what writeBigString gives reads back unchanged.
bool FakeReposDataAccess::readBigString(const KvbString& stored, KvbString* outText, KvbString*) {
    if (outText) *outText = stored;
    return true;
}

bool FakeReposDataAccess::writeBigString(const KvbString& text, KvbString* outReference, KvbString*) {
    if (outReference) *outReference = text;
    return true;
}

KvbString FakeReposDataAccess::getRepositoryUUID() {
    addCall("getRepositoryUUID");
    return uuid_;
}

// ---------------------------------------------------------------- bulk load

bool FakeReposDataAccess::beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) {
    FakeCall& call = addCall("beginBulkLoad", table);
    call.values.push_back(KvbDatavar(batchRows));
    call.declaredTypes.push_back(KVB_INT);
    if (columns != nullptr)
        for (const ColumnInfo& c : *columns) {
            call.values.push_back(KvbDatavar(c.name));
            call.declaredTypes.push_back(c.type);
        }
    // A new load closes the one before, as the real loader does.
    bulkOpen_ = !shouldFail("beginBulkLoad");
    return bulkOpen_;
}

bool FakeReposDataAccess::addBulkLoadRow(int n, ...) {
    va_list args;
    va_start(args, n);
    collect(addCall("addBulkLoadRow"), KvbString(), n, args);
    va_end(args);
    // The row is already logged, but without an open load it does not count toward a failure plan.
    if (!bulkOpen_) return false;
    if (shouldFail("addBulkLoadRow")) {
        // Later rows and the end now fail until a new beginBulkLoad succeeds.
        bulkOpen_ = false;
        return false;
    }
    return true;
}

bool FakeReposDataAccess::endBulkLoad(bool commit) {
    addCall("endBulkLoad").flag = commit;
    const bool wasOpen = bulkOpen_;
    bulkOpen_ = false;
    // shouldFail runs first, so this call counts toward its plan even when no load was open.
    return !shouldFail("endBulkLoad") && wasOpen;
}

}  // namespace domaintest
