// Test doubles of the connectivity layer.
#include "dac/dac_testdoubles.h"

#include <atomic>
#include <mutex>

#include "dac/dac_support.h"

// ---------------------------------------------------------------- trait override

struct DacTraitOverrideScope::State {
    explicit State(DacTraitConfig c) : config(std::move(c)) {}
    // Fixed once the scope is built, so wrappers on several threads read it without a lock. What
    // changes is held in the atomic counters below.
    const DacTraitConfig config;
    // Raised and lowered by TraitConnection's constructor and destructor, so it is a current
    // level. The other counters only grow.
    std::atomic<int> open{0};
    std::atomic<int> connects{0};
    std::atomic<int> executes{0};
    std::atomic<int> prepares{0};
    std::atomic<int> queries{0};
    std::atomic<int> commits{0};
    std::atomic<int> begins{0};
    std::atomic<int> binds{0};
    std::atomic<int> fetches{0};
};

namespace {

using TraitState = DacTraitOverrideScope::State;

// Counts the call in one atomic step and tests the number that step gave, so two threads can't
// both be the chosen call. With failAt 3, calls 1 and 2 pass, call 3 fails and call 4 passes
// again. With 0 nothing fails, but the call is still counted.
bool failsAt(std::atomic<int>& counter, int failAt) {
    const int n = ++counter;
    return failAt > 0 && n == failAt;
}

// Counts fetches and fails the chosen one.
class TraitResultSet : public DacResultSet {
public:
    TraitResultSet(DacResultSet* inner, std::shared_ptr<TraitState> state)
        : inner_(inner), state_(std::move(state)) {}
    int fetch() override {
        // An injected failure returns before the inner fetch, so the inner cursor does not move.
        // With failFetch 2, the first fetch gives row 1, the second the error, and a third would
        // give row 2.
        if (failsAt(state_->fetches, state_->config.failFetch)) {
            failed_ = true;
            return DAC_FETCH_ERROR;
        }
        failed_ = false;
        return inner_->fetch();
    }
    int getColumnCount() override { return inner_->getColumnCount(); }
    KvbString getColumnName(int column) override { return inner_->getColumnName(column); }
    KvbDatavar getValue(int column) override { return inner_->getValue(column); }
    bool valueFailed() override { return inner_->valueFailed(); }
    bool valueTooLarge() override { return inner_->valueTooLarge(); }
    // failed_ tells whose text applies: the configured one after an injected failure, otherwise
    // the inner result set's own.
    KvbString getErrorMessage() override { return failed_ ? state_->config.failText : inner_->getErrorMessage(); }
    // Closes the owned inner result set, then frees the wrapper. The destructor is private, so
    // callers must end here, and the object must not be touched afterwards.
    void close() override {
        inner_->close();
        delete this;
    }

private:
    ~TraitResultSet() override = default;
    DacResultSet* inner_;
    std::shared_ptr<TraitState> state_;
    bool failed_ = false;
};

// Takes over rs. A null stays null, so a failed query still looks failed to the caller instead of
// arriving as a wrapper around nothing.
DacResultSet* wrapResult(DacResultSet* rs, const std::shared_ptr<TraitState>& state) {
    return rs == nullptr ? nullptr : new TraitResultSet(rs, state);
}

// Owns a prepared statement of the real driver and shares the scope's counters with the connection
// that made it. Its error text is its own copy, because a failure may come from the injection, of
// which the inner statement knows nothing.
class TraitStatement : public DacStatement {
public:
    TraitStatement(DacStatement* inner, std::shared_ptr<TraitState> state)
        : inner_(inner), state_(std::move(state)) {}

    bool setParameterInfo(int position, int type, int length, int scale) override {
        return keep(inner_->setParameterInfo(position, type, length, scale));
    }
    bool setParameter(int position, const KvbDatavar& value) override {
        // The chosen bind never reaches the inner statement, which keeps whatever was bound at
        // that position before.
        if (failsAt(state_->binds, state_->config.failBind)) {
            error_ = state_->config.failText;
            return false;
        }
        return keep(inner_->setParameter(position, value));
    }
    void resetParameters() override { inner_->resetParameters(); }
    bool execute(int* rows) override {
        // Shares its counter with TraitConnection::execute. With failExecute 2, one execute on the
        // connection followed by one on a statement makes the statement's fail. The SQL is not run
        // and rows is left unwritten.
        if (failsAt(state_->executes, state_->config.failExecute)) {
            error_ = state_->config.failText;
            return false;
        }
        return keep(inner_->execute(rows));
    }
    DacResultSet* query() override {
        // Moves neither the executes nor the queries counter. Only the fetches on the wrapped
        // result are counted.
        DacResultSet* rs = inner_->query();
        keep(rs != nullptr);
        return wrapResult(rs, state_);
    }
    KvbString getErrorMessage() override { return error_; }
    void release() override {
        inner_->release();
        delete this;
    }

private:
    // Passes the inner result through and brings error_ in line with it: emptied on success,
    // copied from the inner statement on failure. It must run right after the inner call, before
    // another call can replace that text.
    bool keep(bool ok) {
        error_ = ok ? KvbString("") : inner_->getErrorMessage();
        return ok;
    }
    DacStatement* inner_;
    std::shared_ptr<TraitState> state_;
    KvbString error_{""};
};

// Reports the configured traits in place of the driver's and forwards the work to a real
// connection. It holds one reference on that connection and gives it back in its destructor.
class TraitConnection : public DacConnectionBase {
public:
    TraitConnection(DacConnection* inner, std::shared_ptr<TraitState> state)
        : inner_(inner), state_(std::move(state)) {
        ++state_->open;
    }

    KvbString getIdentifierQuote() override { return state_->config.quote; }
    int getDbmsType() override { return state_->config.dbmsType; }
    int getConnectionMode() override { return state_->config.connectionMode; }

    // The name and the three limits come from the configuration alone and never fall back to the
    // driver. With maxIdentifier set to 30, DAC_INFO_MAX_IDENTIFIER gives 30 and true. Left unset,
    // it gives false even if the driver knows a limit. Other numbers go to the driver.
    bool getInfo(int number, KvbDatavar* value) override {
        const DacTraitConfig& c = state_->config;
        std::optional<int> v;
        switch (number) {
            case DAC_INFO_DBMS_NAME:
                if (value) *value = KvbDatavar(c.dbmsName);
                return true;
            case DAC_INFO_MAX_IDENTIFIER: v = c.maxIdentifier; break;
            case DAC_INFO_MAX_TEXT: v = c.maxText; break;
            case DAC_INFO_SEPARATE_CONNECTION: v = c.separateConnection; break;
            default: return inner_->getInfo(number, value);
        }
        if (!v) return false;
        // value may be null when the caller only asks whether the information is known.
        if (value) *value = KvbDatavar(*v);
        return true;
    }

    unsigned long long getExecutionCount() override { return inner_->getExecutionCount(); }
    bool execute(const KvbString& sql, int* rows) override {
        if (failsAt(state_->executes, state_->config.failExecute)) return injected();
        return keep(inner_->execute(sql, rows));
    }
    DacResultSet* query(const KvbString& sql) override {
        // Only counted: the configuration has no setting that makes a query fail.
        ++state_->queries;
        DacResultSet* rs = inner_->query(sql);
        keep(rs != nullptr);
        return wrapResult(rs, state_);
    }
    DacStatement* prepare(const KvbString& sql) override {
        if (failsAt(state_->prepares, state_->config.failPrepare)) {
            injected();
            return nullptr;
        }
        // The statement is wrapped only once it exists. On a failed prepare, keep has already
        // copied the driver's text to this connection.
        DacStatement* s = inner_->prepare(sql);
        if (!keep(s != nullptr)) return nullptr;
        return new TraitStatement(s, state_);
    }
    // The database underneath judges the text: it is what runs it.
    bool judgeText(const KvbString& sql, DacTextJudgement* out) override { return inner_->judgeText(sql, out); }
    // Both kinds of begin share one counter, so failBegin 2 hits the second begin whichever kind
    // it is. After an injected failure no transaction is open underneath.
    bool beginTransaction() override {
        if (failsAt(state_->begins, state_->config.failBegin)) return injected();
        return keep(inner_->beginTransaction());
    }
    // Forwarded separately because the base interface's default would turn it into a plain begin,
    // and the inner connection would lose the chance to take its write lock at once.
    bool beginWriteTransaction() override {
        if (failsAt(state_->begins, state_->config.failBegin)) return injected();
        return keep(inner_->beginWriteTransaction());
    }
    bool endTransaction(bool commit) override {
        // The test of commit comes first, so a rollback is not counted. With failCommit 2, the
        // sequence commit, rollback, commit fails at the last one.
        if (commit && failsAt(state_->commits, state_->config.failCommit)) {
            // The work is undone, as a failed commit leaves it on a server.
            inner_->endTransaction(false);
            return injected();
        }
        return keep(inner_->endTransaction(commit));
    }
    DacTableDefinition* getTableDefinition(const KvbString& table, const KvbString& schema,
                                           const KvbString& catalog) override {
        DacTableDefinition* d = inner_->getTableDefinition(table, schema, catalog);
        // A null is not always an error: for a missing table the inner text is empty, and keep
        // copies it as it is, so callers can still tell that case from a failed lookup.
        keep(d != nullptr);
        return d;
    }
    DacResultSet* getIndexInfo(int indexKind, int accuracy, const KvbString& table, const KvbString& schema,
                               const KvbString& catalog) override {
        DacResultSet* rs = inner_->getIndexInfo(indexKind, accuracy, table, schema, catalog);
        keep(rs != nullptr);
        return rs;
    }
    bool setCatalog(const KvbString& name) override { return keep(inner_->setCatalog(name)); }
    int fileDescriptor() override { return inner_->fileDescriptor(); }
    int parameterLimit() override {
        // parameterLimit belongs to DacConnectionBase, not to the DacConnection interface, hence
        // the cast. An inner connection of another kind gets the fixed 999.
        auto* base = dynamic_cast<DacConnectionBase*>(inner_);
        return base ? base->parameterLimit() : 999;
    }

private:
    // The inner reference is dropped before the count goes down, so once openConnections reads 0
    // the wrappers have already let go of their real connections.
    ~TraitConnection() override {
        inner_->close();
        --state_->open;
    }
    bool keep(bool ok) {
        if (ok)
            clearError();
        else
            setError(inner_->getErrorMessage());
        return ok;
    }
    // Sets the configured text and always returns false, so a failing call can return it directly.
    // prepare ignores the result because it must return null.
    bool injected() {
        setError(state_->config.failText);
        return false;
    }

    DacConnection* inner_;
    std::shared_ptr<TraitState> state_;
};

class TraitDataSource : public DacDataSource {
public:
    // Asks for the default drivers by name. dacCreateDataSource would call the installed factory,
    // which builds another TraitDataSource, and so on without end.
    explicit TraitDataSource(std::shared_ptr<TraitState> state)
        : inner_(dacCreateDefaultDataSource(0)), state_(std::move(state)) {}
    ~TraitDataSource() override { inner_->release(); }

    bool resolveConnection(const KvbString& connection, KvbString* resolved, int flags, int reserved) override {
        const bool ok = inner_->resolveConnection(connection, resolved, flags, reserved);
        error_ = ok ? KvbString("") : inner_->getErrorMessage();
        return ok;
    }
    DacConnection* connect(const KvbString& resolved, int flags, int reserved) override {
        // Tested before the real connect, so an injected failure leaves no open connection behind.
        if (failsAt(state_->connects, state_->config.failConnect)) {
            error_ = state_->config.failText;
            return nullptr;
        }
        DacConnection* conn = inner_->connect(resolved, flags, reserved);
        if (conn == nullptr) {
            error_ = inner_->getErrorMessage();
            return nullptr;
        }
        error_ = KvbString("");
        // The wrapper takes over the single holder that connect returned, so the inner connection
        // must not be closed here.
        return new TraitConnection(conn, state_);
    }
    KvbString getErrorMessage() override { return error_; }
    void release() override { delete this; }

private:
    DacDataSource* inner_;
    std::shared_ptr<TraitState> state_;
    KvbString error_{""};
};

}  // namespace

DacTraitOverrideScope::DacTraitOverrideScope(DacTraitConfig config)
    : state_(std::make_shared<State>(std::move(config))) {
    // The factory captures this local copy rather than the scope object. Data sources and
    // connections hold shares too, so those still open when the scope ends keep valid counters and
    // configuration.
    std::shared_ptr<State> state = state_;
    previous_ = dacSetDataSourceFactory([state](int flags) -> DacDataSource* {
        if (flags != 0 || state->config.noDataSource) return nullptr;
        return new TraitDataSource(state);
    });
}

// Scopes must end in the reverse order of their creation. If B starts inside A, B saved A's
// factory and puts it back. Were A to end first, B's end would install A's factory again.
DacTraitOverrideScope::~DacTraitOverrideScope() { dacSetDataSourceFactory(std::move(previous_)); }

int DacTraitOverrideScope::openConnections() const { return state_->open; }
int DacTraitOverrideScope::connects() const { return state_->connects; }
int DacTraitOverrideScope::executes() const { return state_->executes; }
int DacTraitOverrideScope::prepares() const { return state_->prepares; }
int DacTraitOverrideScope::queries() const { return state_->queries; }
int DacTraitOverrideScope::commits() const { return state_->commits; }
int DacTraitOverrideScope::begins() const { return state_->begins; }
int DacTraitOverrideScope::binds() const { return state_->binds; }
int DacTraitOverrideScope::fetches() const { return state_->fetches; }

// ---------------------------------------------------------------- recording

struct DacRecordingScope::State {
    explicit State(Config c) : config(std::move(c)) {}
    const Config config;
    // Guards statements and calls, which must be read or changed only while it is held. The
    // counters below are atomic and need no lock.
    mutable std::mutex mutex;
    std::vector<KvbString> statements;
    std::vector<KvbString> calls;
    std::atomic<int> open{0};
    std::atomic<int> begun{0};
    std::atomic<int> committed{0};
    std::atomic<int> rolledBack{0};

    // Appends to both lists under one lock, so the texts stand in the same order in each,
    // whichever connections they came from.
    void record(const KvbString& sql) {
        std::lock_guard<std::mutex> guard(mutex);
        statements.push_back(sql);
        calls.push_back(sql);
    }
    // Goes to calls only. A begin, an execute of "X" and a commit leave statements with "X" alone
    // and calls with "<begin>", "X", "<commit>".
    void mark(const char* marker) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(KvbString(marker));
    }
};

namespace {

using RecordingState = DacRecordingScope::State;

DacResultSet* emptyResult() { return new DacMemoryResultSet({}); }

// Keeps only the text given to prepare. Bound values are accepted and dropped, so the record shows
// the "?" markers. The text is recorded at each run, not at the prepare: run twice it appears
// twice, never run not at all.
class RecordingStatement : public DacStatement {
public:
    RecordingStatement(KvbString sql, std::shared_ptr<RecordingState> state)
        : sql_(std::move(sql)), state_(std::move(state)) {}
    bool setParameterInfo(int, int, int, int) override { return true; }
    bool setParameter(int, const KvbDatavar&) override { return true; }
    void resetParameters() override {}
    bool execute(int* rows) override {
        if (rows) *rows = 0;
        state_->record(sql_);
        return true;
    }
    DacResultSet* query() override {
        state_->record(sql_);
        return emptyResult();
    }
    KvbString getErrorMessage() override { return KvbString(""); }
    void release() override { delete this; }

private:
    KvbString sql_;
    std::shared_ptr<RecordingState> state_;
};

// Has no database behind it: each answer comes from the configuration, a constant or the shared
// state, and the calls that run SQL or control transactions end up in that state.
class RecordingConnection : public DacConnectionBase {
public:
    explicit RecordingConnection(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {
        ++state_->open;
    }

    KvbString getIdentifierQuote() override { return KvbString(""); }
    int getDbmsType() override { return state_->config.dbmsType; }
    int getConnectionMode() override { return state_->config.connectionMode; }
    bool getInfo(int number, KvbDatavar* value) override {
        const DacRecordingScope::Config& c = state_->config;
        std::optional<int> v;
        switch (number) {
            case DAC_INFO_DBMS_NAME:
                if (value) *value = KvbDatavar(c.dbmsName);
                return true;
            case DAC_INFO_MAX_IDENTIFIER: v = c.maxIdentifier; break;
            case DAC_INFO_MAX_TEXT: v = c.maxText; break;
            case DAC_INFO_SEPARATE_CONNECTION: v = c.separateConnection; break;
            // With no driver to ask, other numbers are simply unknown.
            default: return false;
        }
        if (!v) return false;
        if (value) *value = KvbDatavar(*v);
        return true;
    }
    // Every text kept is one the database would have run.
    unsigned long long getExecutionCount() override {
        std::lock_guard<std::mutex> guard(state_->mutex);
        // calls is shared by the whole scope, so the count also moves when another connection
        // records something, and the transaction markers count as well.
        return state_->calls.size();
    }
    bool execute(const KvbString& sql, int* rows) override {
        if (rows) *rows = 0;
        state_->record(sql);
        return true;
    }
    DacResultSet* query(const KvbString& sql) override {
        state_->record(sql);
        return emptyResult();
    }
    DacStatement* prepare(const KvbString& sql) override { return new RecordingStatement(sql, state_); }
    bool beginTransaction() override {
        // Does not track whether a transaction is already open, so a second begin succeeds and is
        // recorded like the first.
        ++state_->begun;
        state_->mark("<begin>");
        return true;
    }
    bool endTransaction(bool commit) override {
        // The conditional yields the chosen counter itself, not a copy, so the increment lands on
        // committed or rolledBack.
        ++(commit ? state_->committed : state_->rolledBack);
        state_->mark(commit ? "<commit>" : "<rollback>");
        return true;
    }
    DacTableDefinition* getTableDefinition(const KvbString& table, const KvbString& schema,
                                           const KvbString& catalog) override {
        // Clears any earlier text, because a null result with an empty text means that the table
        // does not exist, while a text would mean that the lookup failed.
        clearError();
        if (table.isEmpty() && schema.isEmpty() && catalog.isEmpty())
            return dacNewTableDefinition(DacDialect::Recording, KvbString(""));
        return nullptr;
    }
    DacResultSet* getIndexInfo(int, int, const KvbString&, const KvbString&, const KvbString&) override {
        // Has no rows but carries the catalogue's column names, unlike the results of query, which
        // are built without columns.
        return new DacMemoryResultSet(dacIndexInfoColumnNames());
    }
    bool setCatalog(const KvbString&) override { return true; }
    int parameterLimit() override { return 65535; }

private:
    ~RecordingConnection() override { --state_->open; }
    std::shared_ptr<RecordingState> state_;
};

class RecordingDataSource : public DacDataSource {
public:
    explicit RecordingDataSource(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {}
    // Takes the string over unchecked, so a malformed one or an unknown driver type resolves as
    // well. connect then ignores its text.
    bool resolveConnection(const KvbString& connection, KvbString* resolved, int, int) override {
        if (resolved) *resolved = connection;
        return true;
    }
    DacConnection* connect(const KvbString&, int, int) override { return new RecordingConnection(state_); }
    KvbString getErrorMessage() override { return KvbString(""); }
    void release() override { delete this; }

private:
    std::shared_ptr<RecordingState> state_;
};

}  // namespace

DacRecordingScope::DacRecordingScope() : DacRecordingScope(Config()) {}

// Installs its factory in the same way as DacTraitOverrideScope: the lambda shares the state, so
// connections may outlive the scope, and previous_ is kept for the destructor.
DacRecordingScope::DacRecordingScope(Config config) : state_(std::make_shared<State>(std::move(config))) {
    std::shared_ptr<State> state = state_;
    previous_ = dacSetDataSourceFactory([state](int flags) -> DacDataSource* {
        if (flags != 0) return nullptr;
        return new RecordingDataSource(state);
    });
}

DacRecordingScope::~DacRecordingScope() { dacSetDataSourceFactory(std::move(previous_)); }

// Returns a copy made under the lock, so the caller can walk it while connections go on recording.
std::vector<KvbString> DacRecordingScope::statements() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->statements;
}

std::vector<KvbString> DacRecordingScope::calls() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->calls;
}

// Empties both lists in one step, so no reader sees one cleared and the other not. The open and
// transaction counters keep their values, while getExecutionCount, being the size of calls, starts
// again from 0.
void DacRecordingScope::clear() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->statements.clear();
    state_->calls.clear();
}

int DacRecordingScope::openConnections() const { return state_->open; }
int DacRecordingScope::transactionsBegun() const { return state_->begun; }
int DacRecordingScope::transactionsCommitted() const { return state_->committed; }
int DacRecordingScope::transactionsRolledBack() const { return state_->rolledBack; }
