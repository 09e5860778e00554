/*
 * Puts chosen failures in front of a real data access object and forwards the rest to it. Methods
 * with a fault point call shouldFail before forwarding; it counts the call, and on a hit they
 * return failure without the real work, except that endUnit still rolls its level back. Cursors
 * and statements come back wrapped, so their fetches and executions pass the same counters.
 * failed_ and failureText_ hold the injected error, which the error getters prefer to the real one
 * until a later counted call passes. The wrappers point back here, so they must be released while
 * this object lives.
 */
#include "fault_rda.h"

#include <cctype>
#include <utility>

#include "reposadmin/fetch_status.h"

namespace domaintest {

namespace {

using Values = std::vector<const KvbDatavar*>;

// The most values one forwarded call carries; more fail the call.
constexpr std::size_t kMaxValues = 64;

// Only the pointers are kept, so the caller's datavars must live until the forwarded call returns.
Values collect(int n, va_list ap) {
    Values values;
    for (int i = 0; i < n; ++i) values.push_back(va_arg(ap, const KvbDatavar*));
    return values;
}

template <class F, std::size_t... I>
auto expand(F& f, const Values& v, std::index_sequence<I...>) {
    return f(v[I]...);
}

// f(v[0], ..., v[n-1]) for the runtime size n of v (at most kMaxValues):
// the variadic backend calls take their values as separate arguments.
template <std::size_t N = 0, class F>
auto callWith(const Values& v, F& f) {
    // The recursion tries N = 0, 1, 2 and so on until it equals v.size(). The if constexpr ends
    // the instantiations at kMaxValues; there the size is no longer compared, so callers must
    // refuse longer lists first.
    if constexpr (N == kMaxValues) {
        return expand(f, v, std::make_index_sequence<N>{});
    } else {
        if (v.size() == N) return expand(f, v, std::make_index_sequence<N>{});
        return callWith<N + 1>(v, f);
    }
}

std::string lowered(const KvbString& text) {
    std::string out = text.isNull() ? std::string() : text.str();
    // tolower needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Owns the real cursor and releases it with itself. calls_ counts the fetches of this cursor
// alone, while the owner's CursorNext count runs over all its cursors.
class FaultingCursor final : public ReposDataAccessCursor {
  public:
    // failRow: the next (from 1) that fails; 0 for none.
    FaultingCursor(FaultingReposDataAccess* owner, ReposDataAccessCursor* real, int failRow)
        : owner_(owner), real_(real), failRow_(failRow) {}
    int next() override {
        ++calls_;
        // A failed fetch does not reach the real cursor, so its position stays and a further next
        // gives the row that was held back.
        if (owner_->shouldFail(FaultOp::CursorNext)) return FETCH_ERROR;
        if (failRow_ > 0 && owner_->cursorRowFails(calls_, failRow_)) return FETCH_ERROR;
        return real_->next();
    }
    int getNumCols() override { return real_->getNumCols(); }
    KvbString getColName(int column) override { return real_->getColName(column); }
    KvbString getString(int column) override { return real_->getString(column); }
    int getInt(int column) override { return real_->getInt(column); }
    double getDouble(int column) override { return real_->getDouble(column); }
    bool isNull(int column) override { return real_->isNull(column); }
    KvbDatavar getValue(int column) override { return real_->getValue(column); }
    void release() override {
        real_->release();
        delete this;
    }
    bool cacheAll() override { return real_->cacheAll(); }

  private:
    FaultingReposDataAccess* owner_;
    ReposDataAccessCursor* real_;
    int failRow_;
    int calls_ = 0;
};

class FaultingStatement final : public ReposDataAccessStatement {
  public:
    FaultingStatement(FaultingReposDataAccess* owner, ReposDataAccessStatement* real, const KvbString& sql)
        : owner_(owner), real_(real), sql_(sql) {}
    void setParameterInfo(int index, int type, int maxLength) override {
        real_->setParameterInfo(index, type, maxLength);
    }
    bool setParameter(int index, const KvbDatavar& value) override { return real_->setParameter(index, value); }
    bool execute() override {
        if (owner_->shouldFail(FaultOp::StatementExecute)) return false;
        return real_->execute();
    }
    ReposDataAccessCursor* select() override {
        if (owner_->shouldFail(FaultOp::StatementSelect)) return nullptr;
        // The SQL kept from createStatement lets wrap match a row fault here; wrap also passes on
        // a null cursor.
        return owner_->wrap(real_->select(), sql_);
    }
    KvbString getErrorMessage() override { return real_->getErrorMessage(); }
    void release() override {
        real_->release();
        delete this;
    }

  private:
    FaultingReposDataAccess* owner_;
    ReposDataAccessStatement* real_;
    KvbString sql_;
};

}  // namespace

void FaultingReposDataAccess::failCall(FaultOp op, int nth, const KvbString& text) {
    // The stored number is absolute: after 3 calls of op, nth 2 arms call 5. An nth below 1 names
    // a call already counted and does not fire.
    armed_.emplace(op, std::make_pair(counts_[index(op)] + nth, text));
}

bool FaultingReposDataAccess::shouldFail(FaultOp op) {
    const int call = ++counts_[index(op)];
    auto [first, last] = armed_.equal_range(op);
    for (auto it = first; it != last; ++it) {
        if (it->second.first != call) continue;
        failed_ = true;
        failureText_ = it->second.second;
        armed_.erase(it);
        return true;
    }
    // A counted call that passes, of whatever op, ends the injected error, so the getters turn to
    // the real object again.
    failed_ = false;
    return false;
}

KvbString FaultingReposDataAccess::getErrorMessage() { return failed_ ? failureText_ : real_->getErrorMessage(); }

KvbString FaultingReposDataAccess::getLastError() { return failed_ ? failureText_ : real_->getLastError(); }

bool FaultingReposDataAccess::lastErrorRecorded() {
    return !failed_ && reposBackendRecorded(real_, real_->getLastError());
}

void FaultingReposDataAccess::failCursorRow(int row, const KvbString& sqlPart, const KvbString& text, int match) {
    // Replaces any row fault armed before; clearing claimed_ lets a new cursor take this one.
    rowFault_ = RowFault{true, false, row, lowered(sqlPart), text, match, 0};
    claimed_ = false;
}

bool FaultingReposDataAccess::cursorRowFails(int cursorRow, int armedRow) {
    // Fires once: with row 3 the third next fails and the fourth is forwarded.
    if (cursorRow != armedRow || !rowFault_.armed) return false;
    rowFault_.armed = false;
    rowFault_.fired = true;
    failed_ = true;
    failureText_ = rowFault_.text;
    return true;
}

ReposDataAccessCursor* FaultingReposDataAccess::wrap(ReposDataAccessCursor* cursor, const KvbString& sql) {
    if (cursor == nullptr) return nullptr;
    // The cursor that takes the armed fault is the match-th whose SQL
    // matches; the fault stays armed until that cursor reaches the row.
    int failRow = 0;
    // The order of the tests matters, as seen may go up only for matching SQL while the fault is
    // unclaimed. With match 2 the first matching cursor gets failRow 0 and the second takes the
    // fault.
    if (rowFault_.armed && !claimed_ && lowered(sql).find(rowFault_.sqlPart) != std::string::npos &&
        ++rowFault_.seen == rowFault_.match) {
        failRow = rowFault_.row;
        claimed_ = true;
    }
    return new FaultingCursor(this, cursor, failRow);
}

bool FaultingReposDataAccess::beginTransaction(bool immediate, bool* outBusy) {
    if (shouldFail(FaultOp::BeginTransaction)) {
        // An injected failure is reported as an ordinary one, not as a busy database. No real
        // level was opened, so the caller has none to end.
        if (outBusy != nullptr) *outBusy = false;
        return false;
    }
    return real_->beginTransaction(immediate, outBusy);
}

bool FaultingReposDataAccess::beginUnit(bool immediate, bool heldAcrossCalls, bool* outBusy,
                                        unsigned long long* outLevel) {
    // The level stays 0 when the begin fails here or when the real object has no transaction host.
    // In the second case a plain transaction is begun and heldAcrossCalls has no effect.
    if (outLevel != nullptr) *outLevel = 0;
    if (shouldFail(FaultOp::BeginTransaction)) {
        if (outBusy != nullptr) *outBusy = false;
        return false;
    }
    if (ReposTransactionHost* host = reposTransactionHost(real_))
        return host->beginUnit(immediate, heldAcrossCalls, outBusy, outLevel);
    return real_->beginTransaction(immediate, outBusy);
}

bool FaultingReposDataAccess::endUnit(unsigned long long level, bool commit, bool* outNotInnermost) {
    if (outNotInnermost != nullptr) *outNotInnermost = false;
    ReposTransactionHost* host = reposTransactionHost(real_);
    // shouldFail clears failed_ when it passes, so the flag is saved first and put back for a
    // rollback. A passing call does not change failureText_, so the earlier reason can still be
    // read.
    const bool wasFailed = failed_;
    if (shouldFail(FaultOp::EndTransaction)) {
        // A failed end leaves nothing of the level, as a failed commit on a
        // server does.
        if (host != nullptr) host->endUnit(level, false, nullptr);
        else real_->endTransaction(false);
        return false;
    }
    if (!commit) failed_ = wasFailed;
    if (host != nullptr) return host->endUnit(level, commit, outNotInnermost);
    return real_->endTransaction(commit);
}

// Has no fault point and is not counted, so giving up a unit leaves an injected error readable.
// Without a host, one plain level is rolled back.
void FaultingReposDataAccess::abandonUnit(unsigned long long level) {
    if (ReposTransactionHost* host = reposTransactionHost(real_)) host->abandonUnit(level);
    else real_->endTransaction(false);
}

bool FaultingReposDataAccess::isInnermostUnit(unsigned long long level) {
    ReposTransactionHost* host = reposTransactionHost(real_);
    return host == nullptr || host->isInnermostUnit(level);
}

unsigned long long FaultingReposDataAccess::innermostUnit() { return reposInnermostLevel(real_); }

void FaultingReposDataAccess::postEvent(std::function<void()> send) { reposPostEvent(real_, std::move(send)); }

bool FaultingReposDataAccess::endTransaction(bool commit) {
    // A rollback keeps the last error on the real backends, so the reason of
    // the failure that caused it survives it here too.
    const bool wasFailed = failed_;
    // An injected failure returns here without touching the real transaction, whereas endUnit
    // rolls its level back.
    if (shouldFail(FaultOp::EndTransaction)) return false;
    if (!commit) failed_ = wasFailed;
    return real_->endTransaction(commit);
}

bool FaultingReposDataAccess::getNextIds(const KvbString& key, int count, KvbDatavar* outFirst,
                                         KvbString* outError) {
    if (shouldFail(FaultOp::GetNextId)) {
        // shouldFail has just set failureText_. This method and getNextId share one count.
        if (outError != nullptr) *outError = failureText_;
        return false;
    }
    return real_->getNextIds(key, count, outFirst, outError);
}

bool FaultingReposDataAccess::getNextId(const KvbString& key, KvbDatavar* outId) {
    if (shouldFail(FaultOp::GetNextId)) return false;
    return real_->getNextId(key, outId);
}

// This is a macro because va_start must stand in the variadic function itself. It declares the
// list in the caller's scope, while the inner block keeps ap out of it.
#define FAULT_COLLECT(n, values) \
    Values values;               \
    {                            \
        va_list ap;              \
        va_start(ap, n);         \
        values = collect(n, ap); \
        va_end(ap);              \
    }

ReposDataAccessCursor* FaultingReposDataAccess::paramSelect(const KvbString& sql, int n, ...) {
    FAULT_COLLECT(n, values);
    // shouldFail comes first, so a call with too many values is still counted; it is then refused
    // with no injected text set.
    if (shouldFail(FaultOp::ParamSelect) || values.size() > kMaxValues) return nullptr;
    auto call = [&](auto... p) { return real_->paramSelect(sql, n, p...); };
    return wrap(callWith(values, call), sql);
}

ReposDataAccessCursor* FaultingReposDataAccess::paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters,
                                                                  int n, ...) {
    FAULT_COLLECT(n, values);
    if (shouldFail(FaultOp::ParamSelect) || values.size() > kMaxValues) return nullptr;
    auto call = [&](auto... p) { return real_->paramSelectWTypes(sql, typeLetters, n, p...); };
    return wrap(callWith(values, call), sql);
}

ReposDataAccessCursor* FaultingReposDataAccess::paramSelectV(const KvbString& sql, int n, va_list parameters) {
    // The va_list goes on as it is, so the kMaxValues limit does not apply here.
    if (shouldFail(FaultOp::ParamSelect)) return nullptr;
    return wrap(real_->paramSelectV(sql, n, parameters), sql);
}

bool FaultingReposDataAccess::paramExec(const KvbString& sql, int* outRowCount, int n, ...) {
    FAULT_COLLECT(n, values);
    if (shouldFail(FaultOp::ParamExec) || values.size() > kMaxValues) return false;
    auto call = [&](auto... p) { return real_->paramExec(sql, outRowCount, n, p...); };
    return callWith(values, call);
}

bool FaultingReposDataAccess::paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                                              int n, ...) {
    FAULT_COLLECT(n, values);
    // Typed and untyped forms share the ParamExec count: one call of each makes two.
    if (shouldFail(FaultOp::ParamExec) || values.size() > kMaxValues) return false;
    auto call = [&](auto... p) { return real_->paramExecWTypes(sql, outRowCount, typeLetters, n, p...); };
    return callWith(values, call);
}

bool FaultingReposDataAccess::paramSingleton(const KvbString& sql, int* outValue, int n, ...) {
    FAULT_COLLECT(n, values);
    if (shouldFail(FaultOp::ParamSingleton) || values.size() > kMaxValues) return false;
    auto call = [&](auto... p) { return real_->paramSingleton(sql, outValue, n, p...); };
    return callWith(values, call);
}

bool FaultingReposDataAccess::paramSingletonWTypes(const KvbString& sql, int* outValue,
                                                   const KvbString& typeLetters, int n, ...) {
    FAULT_COLLECT(n, values);
    if (shouldFail(FaultOp::ParamSingleton) || values.size() > kMaxValues) return false;
    auto call = [&](auto... p) { return real_->paramSingletonWTypes(sql, outValue, typeLetters, n, p...); };
    return callWith(values, call);
}

ReposDataAccessStatement* FaultingReposDataAccess::createStatement(const KvbString& sql) {
    if (shouldFail(FaultOp::CreateStatement)) return nullptr;
    ReposDataAccessStatement* statement = real_->createStatement(sql);
    // A null from the real object is handed on unwrapped, so the caller sees its refusal.
    // Otherwise the wrapper owns the real statement.
    return statement == nullptr ? nullptr : new FaultingStatement(this, statement, sql);
}

bool FaultingReposDataAccess::dropTable(const KvbString& table) {
    if (shouldFail(FaultOp::DropTable)) return false;
    return real_->dropTable(table);
}

bool FaultingReposDataAccess::createFrequencyIndexes(int fieldId) {
    if (shouldFail(FaultOp::CreateFrequencyIndexes)) return false;
    return real_->createFrequencyIndexes(fieldId);
}

bool FaultingReposDataAccess::createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) {
    if (shouldFail(FaultOp::CreateTable)) return false;
    return real_->createTable(table, columns);
}

bool FaultingReposDataAccess::beginBulkLoad(int batchRows, const KvbString& table,
                                            const std::vector<ColumnInfo>* columns) {
    if (shouldFail(FaultOp::BeginBulkLoad)) return false;
    return real_->beginBulkLoad(batchRows, table, columns);
}

bool FaultingReposDataAccess::addBulkLoadRow(int n, ...) {
    FAULT_COLLECT(n, values);
    if (shouldFail(FaultOp::AddBulkLoadRow) || values.size() > kMaxValues) return false;
    auto call = [&](auto... p) { return real_->addBulkLoadRow(n, p...); };
    return callWith(values, call);
}

bool FaultingReposDataAccess::endBulkLoad(bool commit) {
    // As with the begin and the rows, the real object sees nothing of a call that fails here.
    if (shouldFail(FaultOp::EndBulkLoad)) return false;
    return real_->endBulkLoad(commit);
}

bool FaultingReposDataAccess::beginKeyedBulkLoad(const void* load, int batchRows, const KvbString& table,
                                                 const std::vector<ColumnInfo>* columns) {
    // Keyed loads use the same three counts as the plain ones, so a fault armed for BeginBulkLoad
    // can hit either kind.
    if (shouldFail(FaultOp::BeginBulkLoad)) return false;
    return reposBeginBulkLoad(real_, load, batchRows, table, columns);
}

bool FaultingReposDataAccess::addKeyedBulkLoadRow(const void* load, std::span<const KvbDatavar> values) {
    // A span needs no expansion into separate arguments, so kMaxValues sets no limit on a keyed
    // row.
    if (shouldFail(FaultOp::AddBulkLoadRow)) return false;
    return reposAddBulkLoadRow(real_, load, values);
}

bool FaultingReposDataAccess::endKeyedBulkLoad(const void* load, bool commit) {
    if (shouldFail(FaultOp::EndBulkLoad)) return false;
    return reposEndBulkLoad(real_, load, commit);
}

}  // namespace domaintest
