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
// A domain object never owns its backend: the repository does, and outlives
// every domain object made over it. Domain objects keep no state of their
// own beyond these fields, so any number may share one backend (and its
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
//  5. A failed backend call logs the backend's detail at level 5.
//  6. Several statements that must hold together run in a TransactionScope,
//     begun with begin(true) when they write: the level then holds the
//     repository's write lock from its first statement, so another writer
//     waits for it instead of being refused after both read (SQLite), and a
//     check and the insert it allows are one step for every writer
//     (PostgreSQL). A name or key that must be unique is checked inside the
//     same level as its insert.
//  7. Repository events go out only after the change succeeded (after the
//     commit where there is a transaction), and only when the program
//     installed an event manager.
//  8. A write that stores a text the library later finds again by equality
//     passes it through equalityTextsFit first, before any id is drawn or
//     row written.

#include <initializer_list>
#include <type_traits>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_ddl_callback.h"
#include "reposadmin/statement_param.h"

class Logger;

class BaseRDAImpl {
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
    // text receives the backend's error text (empty without a backend),
    // which is also returned.
    virtual KvbString getErrorMessage(KvbString& text);
    // Without a backend, message 1161 at level 5.
    virtual void setDDLCallback(ReposDDLCallback* callback);
    // Forgets the backend (it stays open) and deletes the object.
    virtual void release();
    virtual Logger* getLogger();
    // The names from the top-level folder down to folderId joined by "/",
    // and the folder's own name. The root (0) gives "" and true without
    // reading the FOLDER table; a negative id gives false. A parent id
    // without a row (message 1167) or a chain that meets a folder a second
    // time (message 1257, also after 10,000 steps) gives false, with the
    // text in error and a level-5 record. With a backend, path is "" on
    // every failure.
    virtual bool getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error);

    // A cached copy of source the caller owns (the source released), or the
    // source itself when it cannot be copied; null (message 1161 at level 5)
    // for a null source.
    ReposDataAccessCursor* cacheCursor(ReposDataAccessCursor* source);
    // The ObjectInfoRow of one registered object: a cached cursor with one
    // row, or none when the id has no row. Null on failure; an unregistered
    // type writes "Unable to find type: <type>" into error.
    ReposDataAccessCursor* getObjectInfo(int id, const KvbString& typeName, KvbString& error);
    // The object's path (its folder's path, "/", its name; just the name in
    // the root) and its UUID. False when it does not exist or has no name;
    // uuid is written whenever the object has a non-empty UUID.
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

    // One transaction level on the backend for the life of the scope.
    //
    // begin() opens it. When the backend refuses without reporting a busy
    // database, its depth stays raised (both backends count the level before
    // they try), so the scope closes that level at once with one
    // endTransaction(false) and reports false: later transactions on the
    // backend then begin and end at the right level. A busy refusal leaves
    // the depth as it was and closes nothing.
    //
    // commit() ends the level with a commit and returns the commit's result;
    // a scope left open rolls back when it ends.
    class TransactionScope {
      public:
        explicit TransactionScope(ReposDataAccess* backend) : backend_(backend) {}
        ~TransactionScope() {
            if (open_) backend_->endTransaction(false);
        }
        TransactionScope(const TransactionScope&) = delete;
        TransactionScope& operator=(const TransactionScope&) = delete;

        // outBusy (when not null) receives whether the database was busy.
        bool begin(bool immediate = false, bool* outBusy = nullptr);
        bool commit();
        // Ends the level with a rollback now; its result.
        bool rollback();
        bool isOpen() const { return open_; }
        // The level was ended by a callee that was asked to close its
        // caller's level as well: the scope forgets it and ends nothing.
        void handedOver() { open_ = false; }
        // Why begin() failed: the backend's text at that moment, before the
        // scope closed the counted level.
        const KvbString& beginError() const { return beginError_; }

      private:
        ReposDataAccess* backend_;
        bool open_ = false;
        KvbString beginError_;
    };

  protected:
    // False, with "Repository Data Access object is null" at level 5 logged
    // for sourceFile and line, when there is no backend.
    bool checkBackend(const char* sourceFile, int line);
    // The quoted physical name of a dictionary table.
    KvbString tableName(const char* key) { return backend->getTableName(key, true, -1); }
    // The detail of the backend's last failure (its general text when it
    // gives none).
    KvbString backendError();
    // Logs backendError() at level 5.
    void logBackendError(const char* sourceFile, int line);
    // Logs at level 5 why transaction could not begin: its begin error, else
    // backendError().
    void logBeginFailure(const char* sourceFile, int line, const TransactionScope& transaction);
    // A new id of key into *id; false (the backend's detail logged at level
    // 5, *id untouched) when none can be drawn or it is null.
    bool nextId(const char* key, int* id, const char* sourceFile, int line);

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
    // limit) becomes the backend's last error (getLastError, which the
    // object's other failures also leave), is logged at level 5 for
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

    // One query with its values bound in order; a failure logs the backend's
    // detail at level 5 and gives null. The caller releases the cursor.
    template <class... V>
    ReposDataAccessCursor* select(const char* sourceFile, int line, const KvbString& sql, const V&... values) {
        static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
        ReposDataAccessCursor* cursor = backend->paramSelect(sql, static_cast<int>(sizeof...(V)), &values...);
        if (cursor == nullptr) logBackendError(sourceFile, line);
        return cursor;
    }
    // The same, handed out as a cached copy (null stays null, logged once).
    template <class... V>
    ReposDataAccessCursor* selectCached(const char* sourceFile, int line, const KvbString& sql,
                                        const V&... values) {
        ReposDataAccessCursor* cursor = select(sourceFile, line, sql, values...);
        return cursor != nullptr ? cacheCursor(cursor) : nullptr;
    }
    // The whole rows of tableKey (its column list) followed by tail, handed
    // out as selectCached does.
    template <class... V>
    ReposDataAccessCursor* selectRows(const char* sourceFile, int line, const char* tableKey, const char* tail,
                                      const V&... values) {
        return selectCached(sourceFile, line, wholeRowsSql(tableKey, tail), values...);
    }
    // SELECT <column list of tableKey> FROM <its table><tail>.
    KvbString wholeRowsSql(const char* tableKey, const char* tail);
    // One change; outRowCount may be null. A failure logs as select does.
    template <class... V>
    bool exec(const char* sourceFile, int line, const KvbString& sql, int* outRowCount, const V&... values) {
        static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
        if (backend->paramExec(sql, outRowCount, static_cast<int>(sizeof...(V)), &values...)) return true;
        logBackendError(sourceFile, line);
        return false;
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
    // at level 5 and the delete goes on) and its resource identity.
    DeleteNotice prepareObjectDeleted(const KvbString& objectType, int objectId, const char* pathErrorFormat,
                                      const char* sourceFile, int line);
    // After the delete succeeded: objectDeleted with the object's URI, when
    // the path is not empty and a manager is installed.
    void postObjectDeleted(const DeleteNotice& notice);

    ReposDataAccess* backend = nullptr;
    Logger* logger = nullptr;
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
