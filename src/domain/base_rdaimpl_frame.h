#pragma once

// The base of every domain data access object (common, metadata,
// exploration, monitoring, profile and NCOA data): the repository's backend
// and the shared logger, the operations every domain interface opens with,
// and the frame every domain operation runs in.
//
// A domain class derives from BaseRDAImpl first and from its interface
// second, and overrides the interface's first operations with calls to the
// BaseRDAImpl ones of the same name.
//
// A domain object never owns its backend: the repository does. An object the
// repository made holds a share of it (domain/repos_share.h), so the
// repository and its backend outlive the object even when the caller
// released the repository first. Domain objects keep no state of their own
// beyond these fields, so any number may share one backend (and its
// transactions).
//
// The frame of a domain operation, in order:
//  1. checkBackend: no backend logs "Repository Data Access object is null"
//     at level 5 and the operation returns its failure result (false, null,
//     -1) with its out-parameters untouched.
//  2. Table names through tableName (prefix and quoting from the backend).
//  3. New ids through nextId; an id reaches the caller's out-parameter only
//     after the insert succeeded.
//  4. Every value is bound; SQL text never carries a value.
//  5. A failed backend call logs the backend's detail at level 5; that
//     detail, or the object's own refusal, is kept as the object's reason
//     (getErrorMessage), never written into the backend's last error.
//  6. Several statements that must hold together run in a ReposTransaction,
//     begun immediate when they write: on a SQLite file the level then
//     holds the write lock from its first statement, so another writer
//     waits for it instead of being refused after both read. A name or key
//     that must be unique is checked inside the same level as its insert,
//     after lockNames of it: on a server, the check and the insert are then
//     one step for every writer of that name, and only for those.
//  7. Repository events go out only after the change succeeded: posted
//     inside a transaction they wait for its outermost commit and are
//     dropped by the rollback of their level (reposPostEvent); they go only
//     when the program installed an event manager.
//  8. A write that stores a text the library later finds again by equality
//     passes it through equalityTextsFit first, before any id is drawn or
//     row written.

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "access/repos_failure.h"
#include "access/repos_transaction.h"
#include "domain/id_blocks.h"
#include "domain/repos_share.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/statement_param.h"

class Logger;
class ReposBatchInserter;

// How a walk over a cursor's rows ended: at the end of the rows, stopped by
// the caller, or on a read that failed.
enum class RowWalk { End, Stopped, Failed };

// The one way rows are read: onRow runs for each row until next() answers
// anything but FETCH_ROW, or until onRow (when it returns bool) returns
// false. Only FETCH_END is the end of the rows; any other answer is Failed,
// and the reason is the backend's (or the object's) last error at that
// moment. A caller that gets Failed fails its operation with that reason:
// rows not read are not "no rows", and an answer built from part of them
// ("not found", "free", a shorter list) would be wrong.
template <class OnRow>
RowWalk walkRows(ReposDataAccessCursor* cursor, OnRow&& onRow) {
    for (;;) {
        const int status = cursor->next();
        if (status == FETCH_END) return RowWalk::End;
        if (status != FETCH_ROW) return RowWalk::Failed;
        if constexpr (std::is_void_v<std::invoke_result_t<OnRow&>>) {
            onRow();
        } else if (!onRow()) {
            return RowWalk::Stopped;
        }
    }
}

// Why a cursor's rows could not be read: the reason its maker recorded when
// the rows were copied or, for one handed out under forward reads, when the
// read failed (a cursor a domain object handed out), else otherwise (the
// object's or backend's text, for a backend's cursor read live).
KvbString rowsFailure(ReposDataAccessCursor* cursor, const KvbString& otherwise);

// The first row of a lookup: FETCH_ROW with the row current, FETCH_END when
// there is none, FETCH_ERROR when it could not be read. A lookup that treats
// the last as "not found" answers wrongly; callers tell the two apart.
inline int firstRow(ReposDataAccessCursor* cursor) {
    const int status = cursor->next();
    return status == FETCH_ROW || status == FETCH_END ? status : FETCH_ERROR;
}

// What a data access object offers a reader that walks each cursor one of
// its getters hands out forward once, to the end, before it runs anything
// else on the object (an exporter's innermost collections): while forward
// reads are on, a getter hands out the backend's own cursor, whose rows are
// read as they come, instead of a copy of every row made first. Such a
// cursor holds its statement (on a SQLite file, the file's read lock) until
// its last row is read, so a reader that nests other statements inside its
// walk keeps the copies. The reader holds the repository for as long as it
// reads such a cursor: the cursor holds no share of it.
class ForwardReadsOwner {
  public:
    // Turns forward reads on or off; gives the setting before.
    virtual bool setForwardReads(bool on) = 0;

  protected:
    ~ForwardReadsOwner() = default;
};

// The forward reads of a data access object of this library; null for null
// or an object of another kind (a test's), whose getters stay as they are.
template <class Interface>
ForwardReadsOwner* forwardReadsOf(Interface* dataAccessObject) {
    return dynamic_cast<ForwardReadsOwner*>(dataAccessObject);
}

// Forward reads on for the life of the scope; a null owner does nothing.
class ForwardReadsScope {
  public:
    explicit ForwardReadsScope(ForwardReadsOwner* owner) : owner_(owner) {
        if (owner_ != nullptr) before_ = owner_->setForwardReads(true);
    }
    ~ForwardReadsScope() {
        if (owner_ != nullptr) owner_->setForwardReads(before_);
    }
    ForwardReadsScope(const ForwardReadsScope&) = delete;
    ForwardReadsScope& operator=(const ForwardReadsScope&) = delete;

  private:
    ForwardReadsOwner* owner_;
    bool before_ = false;
};

class BaseRDAImpl : public IdBlockOwner, public ForwardReadsOwner {
  public:
    // backend may be null: every operation then fails cleanly.
    explicit BaseRDAImpl(ReposDataAccess* backend);
    // Releases nothing: the backend is the repository's.
    virtual ~BaseRDAImpl();

    BaseRDAImpl(const BaseRDAImpl&) = delete;
    BaseRDAImpl& operator=(const BaseRDAImpl&) = delete;

    // The backend's transaction levels; without a backend, message 1161 at
    // level 5 and false.
    virtual bool beginTransaction(bool immediate, bool* outBusy);
    virtual bool endTransaction(bool commit);
    // text receives why this object's last failed call failed: its own
    // refusal or the database's reason it met (a begin or end of a level
    // included), passwords masked, whatever other objects over the same
    // backend did since; a later success leaves it. An object that has not
    // failed gives an empty text. The same text is returned.
    virtual KvbString getErrorMessage(KvbString& text);
    // Without a backend, message 1161 at level 5.
    virtual void setDDLCallback(ReposDDLCallback* callback);
    // Forgets the backend and deletes the object; the backend stays open
    // unless this object held the last share of its repository.
    virtual void release();
    // Keeps the repository that made this object (and so the backend) alive
    // for as long as the object lives.
    void holdShare(ReposShare share) { share_ = std::move(share); }
    virtual Logger* getLogger();
    // The names from the top-level folder down to folderId joined by "/",
    // and the folder's own name. The root (0) gives "" and true without
    // reading the FOLDER table; a negative id gives false, with "Folder id
    // <id> is not valid" in error and as the object's reason. A parent
    // id without a row (message 1167) or a chain that meets a folder a
    // second time (message 1257, also after 10,000 steps) gives false, with
    // the text in error, as that reason and in a level-5 record. With a
    // backend, path is "" on every failure.
    virtual bool getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error);

    // The object's id blocks (IdBlocks): nextId of a key hands its block
    // out before it draws again. A block that cannot be drawn logs the
    // backend's detail and gives false.
    bool reserveIdBlock(const char* key, int count) override;
    void refillIdBlocks(const char* key, int count) override { idBlocks_.refill(key, count); }
    void releaseIdBlock() override { idBlocks_.release(); }
    bool drawsIdBlock(const char* key) const override { return idBlocks_.draws(key); }
    bool setForwardReads(bool on) override { return std::exchange(forwardReads_, on); }

    // While a scope is open on the object, the rows its writes add through
    // insertRow wait and go to their tables in batches (one multi-row
    // statement a batch on a database server, one prepared statement a row
    // on SQLite: access/repos_batch_insert.h) instead of one statement each.
    // Any other statement of the object through its frame (select, exec,
    // prepare) writes the waiting rows first, so that the object reads what
    // it wrote and the rows keep their order. The scope opens no transaction
    // level: it belongs inside the caller's unit of work, whose rollback takes
    // back every batch. A scope opened while one is open adds nothing.
    class RowBatchScope {
      public:
        // owner may be null (or not a BaseRDAImpl): nothing is batched.
        explicit RowBatchScope(BaseRDAImpl* owner);
        // Rows still waiting are dropped unwritten: a scope left without
        // flush() ends a unit that is failing.
        ~RowBatchScope();
        RowBatchScope(const RowBatchScope&) = delete;
        RowBatchScope& operator=(const RowBatchScope&) = delete;
        // Writes every waiting row; false when a batch failed, with the
        // reason left as the object's last error and logged at level 5.
        bool flush();
        // The dictionary key of the table whose batch failed (the failure a
        // later statement of the object met may be a batch's); null when
        // none failed.
        const char* failedTable() const;

      private:
        BaseRDAImpl* owner_;
    };

    // A cached copy of source the caller owns (the source released), or the
    // source itself (kept as keepCursor keeps it) when it cannot be copied; null (message 1161 at level 5)
    // for a null source.
    ReposDataAccessCursor* cacheCursor(ReposDataAccessCursor* source);
    // source (not null) as handed out while forward reads are on: read live,
    // the reason of a failed read kept (rowsFailure) and logged at level 5
    // when it fails; null when memory is exhausted (source released).
    ReposDataAccessCursor* forwardCursor(ReposDataAccessCursor* source);
    // The ObjectInfoRow of one registered object: a cached cursor with one
    // row, or none when the id has no row. Null on failure; an unregistered
    // type writes "Unable to find type: <type>" into error.
    ReposDataAccessCursor* getObjectInfo(int id, const KvbString& typeName, KvbString& error);
    // The object's path (its folder's path, "/", its name; just the name in
    // the root) and its UUID. False when it does not exist or has no name,
    // with the reason in error and kept as the object's reason, unlogged (the caller
    // logs the failure); uuid is written whenever the object has a non-empty
    // UUID.
    bool getObjectPath(int id, const KvbString& typeName, KvbString& path, KvbString& uuid,
                       KvbString& error);

    // Declares and binds params in order (setParameterInfo, then
    // setParameter), stopping at the first bind that fails, then runs the
    // statement: select() when outCursor is not null (the cursor goes
    // there), else execute(). Takes the statement over and releases it on
    // every path, before the cursor is handed on.
    static bool runStatement(ReposDataAccessStatement* statement, const std::vector<StatementParam>& params,
                             ReposDataAccessCursor** outCursor);

    // How many folders a walk up the tree visits at most.
    static constexpr int kMaxFolderDepth = 10000;

    // The backend of a domain data access object (null for null or for an
    // object of another kind), for services that hold such an object.
    template <class Interface>
    static ReposDataAccess* backendOf(Interface* dataAccessObject) {
        const auto* base = dynamic_cast<const BaseRDAImpl*>(dataAccessObject);
        return base != nullptr ? base->backend : nullptr;
    }

    // Whether text carries the failure a domain data access object met last
    // with its level-5 record: the object's reason is text or ends it, and
    // the object (or its backend) recorded it. False for null or for an
    // object of another kind.
    template <class Interface>
    static bool recordedFailureOf(Interface* dataAccessObject, const KvbString& text) {
        const auto* base = dynamic_cast<const BaseRDAImpl*>(dataAccessObject);
        return base != nullptr && base->carriesRecordedReason(text);
    }

    // The backend's lockNames, for services that run a check and its insert
    // in a unit of their own; true on a backend that keeps no locks (one
    // that is not the library's own). False with the backend's last error.
    static bool lockNamesOn(ReposDataAccess* backend, const char* tableKey, const std::vector<KvbString>& names);

  protected:
    // False, with "Repository Data Access object is null" at level 5 logged
    // for sourceFile and line, when there is no backend.
    bool checkBackend(const char* sourceFile, int line);
    // The quoted physical name of a dictionary table.
    KvbString tableName(const char* key) { return backend->getTableName(key, true, -1); }
    // The detail of the backend's last failure, passwords masked (its
    // general text when it gives none).
    KvbString backendError();
    // Keeps backendError() as this object's reason and logs it as logFailure
    // does.
    void logBackendError(const char* sourceFile, int line);
    // Keeps backendError() as this object's reason without a record, for a
    // failure whose caller logs it (or that logs nothing by contract).
    // Always false.
    bool keepBackendReason() {
        const KvbString reason = backendError();
        reason_.set(reason, reposBackendRecorded(backend, reason));
        return false;
    }
    // Keeps reason as this object's reason and logs it at level 5, or at
    // level 2 when it is the failure the backend recorded (at level 5, with
    // the database's reason): a failure is one level-5 record.
    void logFailure(const char* sourceFile, int line, const KvbString& reason);
    // Logs at level 5 why transaction could not begin: its begin error, else
    // backendError().
    void logBeginFailure(const char* sourceFile, int line, const ReposTransaction& transaction);
    // Inside the level that holds a name check and its insert, before the
    // check: waits until no other writer holds a check of one of names in
    // tableKey (the dictionary key of the table the names are unique in),
    // and holds them until the level's transaction ends (the backend's
    // lockNames). False (the backend's reason logged at level 5 for
    // sourceFile and line) when they cannot be had.
    bool lockNames(const char* tableKey, const std::vector<KvbString>& names, const char* sourceFile, int line);
    // A new id of key into *id; false (the backend's detail logged at level
    // 5, *id untouched) when none can be drawn or it is null.
    bool nextId(const char* key, int* id, const char* sourceFile, int line);

    // A refusal of the object's own (a missing source, folder or object, an
    // unknown type, a name or code already taken, a bad argument, a load or
    // batch that is not open): reason becomes this object's reason, which
    // getErrorMessage gives until the object fails again, whatever other
    // objects over the same backend do since; the backend's last error is
    // left alone. Logged once: when logged, a level-5 record for sourceFile
    // and line, else an information record. Always false.
    bool refuse(const char* sourceFile, int line, const KvbString& reason, bool logged = true);
    // The same with the one record at level.
    bool refuseAt(int level, const char* sourceFile, int line, const KvbString& reason);
    // The same for an operation that hands out a cursor: always null.
    ReposDataAccessCursor* refuseCursor(const char* sourceFile, int line, const KvbString& reason,
                                        bool logged = true) {
        refuse(sourceFile, line, reason, logged);
        return nullptr;
    }

    // An id argument that names the row a new row belongs to (its job,
    // source, table, field, project, ...): what the argument names, and its
    // value.
    struct ParentId {
        const char* argument;
        int id;
    };
    // Whether every parent id can name a row. Ids start at 1, so 0 or less
    // is the failure value of the add or look-up that was to give it, and a
    // row stored under it would belong to nothing (a caller that goes on
    // after a refused addProfileJob). The first that cannot is refused with
    // message 1761 naming the argument (one level-5 record) and the result
    // is false; nothing is read: whether a positive id has a row stays
    // unchecked, as it would cost a read per call. Call it before anything
    // is drawn or written.
    bool parentIdsValid(const char* sourceFile, int line, std::initializer_list<ParentId> ids);

    // A text bound for a column that the library later compares by equality
    // with a caller's text: names, codes, normalised names, UUIDs, keys,
    // folder, category and dimension names, lookup pairs.
    struct EqualityText {
        const char* column;  // the column it is stored in, for the reason
        const KvbString& value;
    };
    // Whether every text fits the backend's maximum text length
    // (getMaxTextLength: 255 on the connectivity backend unless the
    // repository's MAX_TEXT_LEN says otherwise, 65536 on the direct SQLite
    // backend; no limit when it reports none). Null and empty texts fit.
    //
    // Why: the connectivity backend stores a longer text as a big-string
    // reference, while every lookup binds the plain text. Such a row is never
    // found again, and a uniqueness check before the insert passes on every
    // duplicate. So a longer equality text is refused instead; free texts
    // (descriptions, comments, expressions, documents) are not passed here
    // and keep the big-string road without a limit.
    //
    // On the first text that does not fit: the reason (column, length,
    // limit) becomes this object's reason (refuse), is logged at level 5 for
    // sourceFile and line, is copied to *outReason when that is not null, and
    // the result is false.
    //
    // REQUIRES: a backend (checkBackend passed). Call it before anything is
    // drawn or written, so that a refused operation changes nothing: no id,
    // no row, no big-string chunk, no event.
    bool equalityTextsFit(const char* sourceFile, int line, std::initializer_list<EqualityText> texts,
                          KvbString* outReason = nullptr);
    // The same test for one text, with nothing recorded or logged: for work
    // that passes over such a text instead of failing.
    bool equalityTextFits(const KvbString& text);

    // walkRows for a domain operation: false (the reason logged once at
    // level 5 for sourceFile and line, and kept as this object's) when a
    // read fails; true at the end of the rows or when onRow stopped.
    template <class OnRow>
    bool readRows(const char* sourceFile, int line, ReposDataAccessCursor* cursor, OnRow&& onRow) {
        if (walkRows(cursor, onRow) != RowWalk::Failed) return true;
        // A copy whose source failed was logged when it was made.
        const KvbString copied = rowsFailure(cursor, KvbString());
        if (copied.isEmpty())
            logBackendError(sourceFile, line);
        else
            keepRecordedReason(copied);
        return false;
    }

    // The first row of a lookup's rows, for a call that goes on by what it
    // finds (a find-or-add, a check before a write): FETCH_ROW with the row
    // current, FETCH_END when there is none, FETCH_ERROR when the query
    // (rows null, recorded where it failed) or the read failed (recorded
    // here for sourceFile and line). The caller keeps the rows; one that
    // gets FETCH_ERROR stops with this object's reason.
    int lookUpRow(const char* sourceFile, int line, ReposDataAccessCursor* rows) {
        if (rows == nullptr) return FETCH_ERROR;
        const int status = firstRow(rows);
        if (status == FETCH_ERROR) logFailure(sourceFile, line, rowsFailure(rows, backendError()));
        return status;
    }

    // One query with its values bound in order; a failure logs the backend's
    // detail at level 5 and gives null. The caller releases the cursor.
    template <class... V>
    ReposDataAccessCursor* select(const char* sourceFile, int line, const KvbString& sql, const V&... values) {
        static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
        if (!flushBatches(sourceFile, line)) return nullptr;
        ReposDataAccessCursor* cursor = backend->paramSelect(sql, static_cast<int>(sizeof...(V)), &values...);
        if (cursor == nullptr) logBackendError(sourceFile, line);
        return cursor;
    }
    // The same, handed out as a cached copy (null stays null, logged once);
    // while forward reads are on, the backend's own cursor.
    template <class... V>
    ReposDataAccessCursor* selectCached(const char* sourceFile, int line, const KvbString& sql,
                                        const V&... values) {
        ReposDataAccessCursor* cursor = select(sourceFile, line, sql, values...);
        if (cursor == nullptr) return nullptr;
        return forwardReads_ ? forwardCursor(cursor) : cacheCursor(cursor);
    }
    // The whole rows of tableKey (its column list) followed by tail, handed
    // out as selectCached does.
    template <class... V>
    ReposDataAccessCursor* selectRows(const char* sourceFile, int line, const char* tableKey, const char* tail,
                                      const V&... values) {
        return selectCached(sourceFile, line, keptWholeRowsSql(tableKey, tail), values...);
    }
    // SELECT <column list of tableKey> FROM <its table><tail>, built once
    // per object and text (the column list and the table's name do not
    // change while the backend is open).
    KvbString wholeRowsSql(const char* tableKey, const char* tail) { return keptWholeRowsSql(tableKey, tail); }
    // One change; outRowCount may be null. A failure logs as select does.
    template <class... V>
    bool exec(const char* sourceFile, int line, const KvbString& sql, int* outRowCount, const V&... values) {
        static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
        if (!flushBatches(sourceFile, line)) return false;
        if (backend->paramExec(sql, outRowCount, static_cast<int>(sizeof...(V)), &values...)) return true;
        logBackendError(sourceFile, line);
        return false;
    }

    // One row of tableKey with a value for each of columns, in order: held
    // for its batch while a RowBatchScope is open, else one statement now. A
    // row held for a batch is reported written; a batch that fails later
    // fails the statement that writes it (the next one of the object, or the
    // scope's flush).
    template <class... V>
    bool insertRow(const char* sourceFile, int line, const char* tableKey, std::initializer_list<const char*> columns,
                   const V&... values) {
        static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
        if (batching_) {
            const KvbDatavar row[] = {values...};
            return batchRow(sourceFile, line, tableKey, columns, row, sizeof...(V));
        }
        return exec(sourceFile, line, insertRowSql(tableKey, columns), nullptr, values...);
    }
    // Whether a RowBatchScope is open: a call whose one write is a row held
    // for its batch then needs no level of its own (the scope's unit holds it).
    bool batchingRows() const { return batching_; }
    // INSERT INTO <the table of tableKey> (columns) VALUES (?,...); valid
    // until the next call.
    const KvbString& insertRowSql(const char* tableKey, std::initializer_list<const char*> columns);
    // Writes the rows waiting for their batches (nothing outside a
    // RowBatchScope); false when a batch failed, its reason left as the
    // backend's last error and logged for sourceFile and line.
    bool flushBatches(const char* sourceFile, int line) {
        return batches_.empty() || writeBatches(sourceFile, line);
    }

    // Statements whose text depends on which arguments a call gives: sql
    // with one "?" per entry of params, in order. Every failure logs the
    // backend's detail at level 5 for sourceFile and line.
    //
    // A statement with params declared and bound; null when it cannot be
    // made or a bind fails. The caller releases it.
    ReposDataAccessStatement* prepare(const char* sourceFile, int line, const KvbString& sql,
                                      const std::vector<StatementParam>& params);
    // The rows as the backend's own cursor, for lookups that read the first
    // row and release it at once; null on failure.
    ReposDataAccessCursor* selectPrepared(const char* sourceFile, int line, const KvbString& sql,
                                          const std::vector<StatementParam>& params);
    // The rows as a cached copy, for cursors handed to the caller; null on
    // failure.
    ReposDataAccessCursor* queryPrepared(const char* sourceFile, int line, const KvbString& sql,
                                         const std::vector<StatementParam>& params);
    // One change; false on failure.
    bool executePrepared(const char* sourceFile, int line, const KvbString& sql,
                         const std::vector<StatementParam>& params);

    // Repository events; each asks for the installed manager at the time of
    // the call and does nothing without one.
    void postObjectChanged(int changeType, const KvbString& objectType, int objectId,
                           const KvbString& objectUUID);
    void postObjectRenamed(const KvbString& objectType, int objectId, const KvbString& objectUUID,
                           const KvbString& oldName, const KvbString& newName);
    // What a delete needs to report, gathered before the row goes.
    struct DeleteNotice {
        KvbString objectType;
        KvbString path;
        KvbString identity;
    };
    // Builds the object's path (a failure logs pathErrorFormat with the id
    // at level 2 and the delete goes on) and its resource identity.
    DeleteNotice prepareObjectDeleted(const KvbString& objectType, int objectId, const char* pathErrorFormat,
                                      const char* sourceFile, int line);
    // After the delete succeeded: objectDeleted with the object's URI, when
    // the path is not empty and a manager is installed.
    void postObjectDeleted(const DeleteNotice& notice);

    // A live cursor of the backend handed to the caller: it holds a share
    // of the repository too (reposKeepCursor), so it may outlive this object
    // and the caller's repository.
    // A fetch of it that fails keeps its reason as this object's too.
    ReposDataAccessCursor* keepCursor(ReposDataAccessCursor* cursor) {
        return reposKeepCursor(cursor, share_, sharedReason_, backend);
    }

    // Declared first, so that it is given up last, after every member that
    // may still use the backend.
    ReposShare share_;
    ReposDataAccess* backend = nullptr;
    Logger* logger = nullptr;
    // Why this object's last failed call failed (empty: none yet), and
    // whether it has its level-5 record, from this object or from the
    // backend it met the failure on; per thread, for threads that share
    // the object. Shared with the live cursors this object hands out, which
    // may outlive it and keep a failed fetch's reason here.
    std::shared_ptr<ReposThreadReason> sharedReason_ = std::make_shared<ReposThreadReason>();
    ReposThreadReason& reason_ = *sharedReason_;
    // Keeps reason as this object's reason, recorded already.
    void keepRecordedReason(const KvbString& reason) { reason_.set(reason, true); }
    bool carriesRecordedReason(const KvbString& text) const;

  private:
    bool batchRow(const char* sourceFile, int line, const char* tableKey, std::initializer_list<const char*> columns,
                  const KvbDatavar* values, std::size_t count);
    bool writeBatches(const char* sourceFile, int line);
    // Whether a RowBatchScope is open, and the inserter of each table its
    // rows went to, in the order the tables were first written.
    bool batching_ = false;
    std::vector<std::pair<std::string, std::unique_ptr<ReposBatchInserter>>> batches_;

    IdBlocks idBlocks_;
    bool forwardReads_ = false;
    // The texts wholeRowsSql built, by where their parts were read from and
    // checked against their own copies of them (a part need not be a
    // literal), at most kKeptWholeRowsSql.
    struct WholeRowsSql {
        const char* tableKeyAt;
        const char* tailAt;
        std::string tableKey;
        std::string tail;
        KvbString sql;
    };
    std::vector<WholeRowsSql> wholeRowsSql_;
    // The kept text itself: valid until the next call.
    const KvbString& keptWholeRowsSql(const char* tableKey, const char* tail);
    // The texts insertRowSql made, at most kInsertTexts.
    struct InsertText {
        std::string tableKey;
        std::vector<std::string> columns;
        KvbString sql;
    };
    static constexpr std::size_t kInsertTexts = 64;
    std::vector<InsertText> insertTexts_;
};

// The parameter records of prepared statements: an int or a real declared
// with length 0, a text with the length its column allows.
inline StatementParam intParam(KvbDatavar value) { return StatementParam{std::move(value), 0, KVB_INT}; }
inline StatementParam realParam(KvbDatavar value) { return StatementParam{std::move(value), 0, KVB_REAL}; }
inline StatementParam textParam(KvbDatavar value, int maxLength) {
    return StatementParam{std::move(value), maxLength, KVB_STRING};
}

// The operating-system user: kvbase's current user, else $USER, else
// "unknown"; at most 255 bytes, cut at a whole UTF-8 character.
KvbString getCurrentUserName();
