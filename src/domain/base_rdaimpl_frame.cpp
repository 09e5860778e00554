// The frame every domain data access object shares, object listings of one
// object, and folder paths.
#include "domain/base_rdaimpl_frame.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "access/rda_impl.h"
#include "access/repos_batch_insert.h"
#include "access/repos_failure.h"
#include "access/repos_memory_cursor.h"
#include "access/repos_owners.h"
#include "dac/dac.h"
#include "domain/base_rdaimpl_registry.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/object_info_row.h"

namespace {

constexpr const char* kSource = "base_rdaimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.BaseRDA";
constexpr const char* kNoBackend = "Repository Data Access object is null";

using CursorPtr = ReposCursorPtr;

// The bound the connectivity backend turns a text into a big-string
// reference at: longer than a positive maximum.
bool fitsWithin(const KvbString& text, int limit) {
    return limit <= 0 || text.length() <= static_cast<std::size_t>(limit);
}

}  // namespace

BaseRDAImpl::BaseRDAImpl(ReposDataAccess* backendIn) {
    logger = kvlogGetLogger(kLoggerName);
    backend = backendIn;
}

BaseRDAImpl::~BaseRDAImpl() = default;

bool BaseRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    if (backend == nullptr) {
        keepRecordedReason(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        logger->logText(KVLOG_ERROR, kSource, __LINE__, reason_.text());
        return false;
    }
    if (backend->beginTransaction(immediate, outBusy)) return true;
    // The backend recorded it; the object keeps the reason as any call's.
    keepBackendReason();
    return false;
}

bool BaseRDAImpl::endTransaction(bool commit) {
    if (backend == nullptr) {
        keepRecordedReason(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        logger->logText(KVLOG_ERROR, kSource, __LINE__, reason_.text());
        return false;
    }
    if (backend->endTransaction(commit)) return true;
    keepBackendReason();
    return false;
}

KvbString BaseRDAImpl::getErrorMessage(KvbString& text) {
    // Only this object's own last failure: the backend's last error may be
    // another object's, and before any failure the general text would tell
    // of an error that never happened.
    const KvbString reason = reason_.text();
    text = reason.isNull() ? KvbString("") : reason;
    return text;
}

void BaseRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    if (backend == nullptr) {
        logger->logText(KVLOG_ERROR, kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return;
    }
    backend->setDDLCallback(callback);
}

void BaseRDAImpl::release() {
    backend = nullptr;
    delete this;
}

Logger* BaseRDAImpl::getLogger() { return logger; }

// ---------------------------------------------------------------- the frame

bool BaseRDAImpl::checkBackend(const char* sourceFile, int line) {
    if (backend != nullptr) return true;
    keepRecordedReason(KvbString(kNoBackend));
    logger->logText(KVLOG_ERROR, sourceFile, line, reason_.text());
    return false;
}

KvbString BaseRDAImpl::backendError() {
    // The backend's general text never changes; its last error says what
    // went wrong, so that is what callers and the log get.
    return reposBackendReason(backend);
}

void BaseRDAImpl::logBackendError(const char* sourceFile, int line) { logFailure(sourceFile, line, backendError()); }

void BaseRDAImpl::logFailure(const char* sourceFile, int line, const KvbString& reason) {
    // The backend that failed recorded it already, with the database's
    // reason; here it only says where the object met it, for those who ask.
    const bool recordedBelow = reposBackendRecorded(backend, reason);
    keepRecordedReason(reason);
    logger->logText(recordedBelow ? KVLOG_INFO : KVLOG_ERROR, sourceFile, line, reason);
}

bool BaseRDAImpl::carriesRecordedReason(const KvbString& text) const {
    const KvbString reason = reason_.text();
    if (!reason_.recorded() || reason.isEmpty() || text.isEmpty()) return false;
    return reposOneLine(dacMaskPasswords(text)).endsWith(dacMaskPasswords(reason));
}

const KvbString& BaseRDAImpl::keptWholeRowsSql(const char* tableKey, const char* tail) {
    // A getter runs its few texts over and over (an export: one a row of the
    // parent collection); building one takes the backend's lock and a walk
    // of the table's columns.
    constexpr std::size_t kKeptWholeRowsSql = 64;
    for (const WholeRowsSql& kept : wholeRowsSql_)
        if (kept.tableKeyAt == tableKey && kept.tailAt == tail && kept.tableKey == tableKey && kept.tail == tail)
            return kept.sql;
    if (wholeRowsSql_.size() >= kKeptWholeRowsSql) wholeRowsSql_.clear();
    wholeRowsSql_.push_back(
        {tableKey, tail, tableKey, tail,
         kvbStringFormat("SELECT %S FROM %S%s", backend->getColumnList(tableKey, ""), tableName(tableKey), tail)});
    return wholeRowsSql_.back().sql;
}

void BaseRDAImpl::logBeginFailure(const char* sourceFile, int line, const ReposTransaction& transaction) {
    logFailure(sourceFile, line, transaction.reason().isEmpty() ? backendError() : transaction.reason());
}

bool BaseRDAImpl::lockNamesOn(ReposDataAccess* backend, const char* tableKey, const std::vector<KvbString>& names) {
    // A backend that is not one of the library's own (a test's wrapper)
    // keeps no locks of its own.
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    return rda == nullptr || rda->lockNames(KvbString(tableKey), names);
}

bool BaseRDAImpl::lockNames(const char* tableKey, const std::vector<KvbString>& names, const char* sourceFile,
                            int line) {
    if (lockNamesOn(backend, tableKey, names)) return true;
    logBackendError(sourceFile, line);
    return false;
}

bool BaseRDAImpl::reserveIdBlock(const char* key, int count) {
    if (idBlocks_.reserve(backend, key, count)) return true;
    logBackendError(kSource, __LINE__);
    return false;
}

bool BaseRDAImpl::nextId(const char* key, int* id, const char* sourceFile, int line) {
    switch (idBlocks_.take(backend, key, id)) {
        case IdBlocks::Take::Served: return true;
        case IdBlocks::Take::Failed: logBackendError(sourceFile, line); return false;
        case IdBlocks::Take::NotHere: break;
    }
    KvbDatavar value;
    if (!backend->getNextId(KvbString(key), &value) || value.isNull()) {
        logBackendError(sourceFile, line);
        return false;
    }
    *id = value.asInt();
    return true;
}

bool BaseRDAImpl::equalityTextsFit(const char* sourceFile, int line, std::initializer_list<EqualityText> texts,
                                   KvbString* outReason) {
    const int limit = backend->getMaxTextLength();
    for (const EqualityText& text : texts) {
        if (fitsWithin(text.value, limit)) continue;
        const std::size_t length = text.value.length();
        const KvbString reason = kvbStringFormat(
            "%s cannot hold a text of %u bytes: a name, code or key is found again by equality and may hold at "
            "most %d bytes in this repository; nothing was written",
            text.column, length, limit);
        if (outReason != nullptr) *outReason = reason;
        return refuse(sourceFile, line, reason);
    }
    return true;
}

bool BaseRDAImpl::refuse(const char* sourceFile, int line, const KvbString& reason, bool logged) {
    return refuseAt(logged ? KVLOG_ERROR : KVLOG_INFO, sourceFile, line, reason);
}

bool BaseRDAImpl::refuseAt(int level, const char* sourceFile, int line, const KvbString& reason) {
    // The reason stays with this object: the backend's last error belongs to
    // every object over it, and the next statement of any of them clears it.
    // A service whose text ends with a recorded refusal does not record it
    // again; one the object only answered is the service's to record.
    reason_.set(reason, level >= KVLOG_ERROR);
    logger->logText(level, sourceFile, line, reason);
    return false;
}

bool BaseRDAImpl::parentIdsValid(const char* sourceFile, int line, std::initializer_list<ParentId> ids) {
    for (const ParentId& parent : ids)
        if (parent.id <= 0)
            return refuse(sourceFile, line,
                          kvb_get_message(sourceFile, line, KVB_MODULE_REPOSITORY, 1761, parent.argument, parent.id));
    return true;
}

bool BaseRDAImpl::equalityTextFits(const KvbString& text) {
    return fitsWithin(text, backend->getMaxTextLength());
}

namespace {

// A backend's cursor handed out while forward reads are on: its rows come
// as they are read. The reason of a read that fails is taken and logged
// when it fails, as a copy's is when it is made: by the time the reader
// asks, the backend's last error is whatever ran after.
class ForwardCursor final : public ReposDataAccessCursor {
  public:
    ForwardCursor(ReposDataAccessCursor* source, ReposDataAccess* backend, Logger* logger)
        : source_(source), backend_(backend), logger_(logger) {}

    int next() override {
        const int status = source_->next();
        if (status != FETCH_ROW && status != FETCH_END && failure_.isEmpty()) {
            failure_ = reposBackendReason(backend_);
            logger_->logText(KVLOG_ERROR, kSource, __LINE__, failure_);
        }
        return status;
    }
    int getNumCols() override { return source_->getNumCols(); }
    KvbString getColName(int column) override { return source_->getColName(column); }
    KvbString getString(int column) override { return source_->getString(column); }
    int getInt(int column) override { return source_->getInt(column); }
    double getDouble(int column) override { return source_->getDouble(column); }
    bool isNull(int column) override { return source_->isNull(column); }
    KvbDatavar getValue(int column) override { return source_->getValue(column); }
    void release() override {
        source_->release();
        delete this;
    }
    bool cacheAll() override { return source_->cacheAll(); }

    const KvbString& failure() const { return failure_; }

  private:
    ~ForwardCursor() override = default;

    ReposDataAccessCursor* source_;
    ReposDataAccess* backend_;
    Logger* logger_;
    KvbString failure_{""};
};

}  // namespace

ReposDataAccessCursor* BaseRDAImpl::forwardCursor(ReposDataAccessCursor* source) {
    auto* forward = new (std::nothrow) ForwardCursor(source, backend, logger);
    if (forward == nullptr) source->release();
    return forward;
}

ReposDataAccessCursor* BaseRDAImpl::cacheCursor(ReposDataAccessCursor* source) {
    if (source == nullptr) {
        logFailure(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return nullptr;
    }
    ReposDataAccessCursor* copy = reposCacheCursor(source, logger);
    // The reason of a read that failed part-way is the backend's now; the
    // reader meets the failure later, after other calls.
    if (auto* cached = dynamic_cast<ReposCacheCursor*>(copy); cached != nullptr && cached->sourceFailed()) {
        cached->setFailure(backendError());
        logFailure(kSource, __LINE__, cached->failure());
    }
    // Not copied: the caller reads the backend's own rows.
    return copy == source ? keepCursor(copy) : copy;
}

KvbString rowsFailure(ReposDataAccessCursor* cursor, const KvbString& otherwise) {
    if (const auto* cached = dynamic_cast<const ReposCacheCursor*>(cursor); cached != nullptr) {
        if (!cached->failure().isEmpty()) return cached->failure();
    } else if (const auto* forward = dynamic_cast<const ForwardCursor*>(cursor); forward != nullptr) {
        if (!forward->failure().isEmpty()) return forward->failure();
    }
    return otherwise;
}

// ---------------------------------------------------------------- events

void BaseRDAImpl::postObjectChanged(int changeType, const KvbString& objectType, int objectId,
                                    const KvbString& objectUUID) {
    if (getRepositoryEventManager() == nullptr || backend == nullptr) return;
    reposPostEvent(backend, [repos = backend->getRepositoryUUID(), changeType, objectType, objectId, objectUUID] {
        if (RepositoryEventManager* manager = getRepositoryEventManager())
            manager->objectChanged(repos, changeType, objectType, objectId, objectUUID);
    });
}

void BaseRDAImpl::postObjectRenamed(const KvbString& objectType, int objectId, const KvbString& objectUUID,
                                    const KvbString& oldName, const KvbString& newName) {
    if (getRepositoryEventManager() == nullptr || backend == nullptr) return;
    reposPostEvent(backend, [repos = backend->getRepositoryUUID(), objectType, objectId, objectUUID, oldName,
                             newName] {
        if (RepositoryEventManager* manager = getRepositoryEventManager())
            manager->objectRenamed(repos, objectType, objectId, objectUUID, oldName, newName);
    });
}

BaseRDAImpl::DeleteNotice BaseRDAImpl::prepareObjectDeleted(const KvbString& objectType, int objectId,
                                                            const char* pathErrorFormat,
                                                            const char* sourceFile, int line) {
    DeleteNotice notice;
    notice.objectType = objectType;
    notice.path = KvbString("");
    KvbString uuid("");
    KvbString error;
    if (!getObjectPath(objectId, objectType, notice.path, uuid, error)) {
        // No failure of the delete, which goes on: an object that is not
        // there (or has no name) has no path to announce, and a read that
        // failed was recorded where it failed.
        reposLog(logger, KVLOG_INFO, sourceFile, line, pathErrorFormat, objectId);
        notice.path = KvbString("");
    }
    if (KvResourceManager* resources = createKvResourceManager()) {
        resources->getObjectIdentity(KvbString(""), objectType, KvbString::fromInt(objectId), uuid,
                                     notice.identity);
        resources->release();
    }
    return notice;
}

void BaseRDAImpl::postObjectDeleted(const DeleteNotice& notice) {
    if (notice.path.isEmpty() || backend == nullptr) return;
    if (getRepositoryEventManager() == nullptr) return;
    KvReposURI* uri = getReposURIFromComponents(KvbString(""), notice.path, notice.objectType);
    if (uri == nullptr) return;
    reposPostEvent(backend, [repos = backend->getRepositoryUUID(), text = uri->toString(), identity = notice.identity] {
        if (RepositoryEventManager* manager = getRepositoryEventManager())
            manager->objectDeleted(repos, text, 1, identity);
    });
    uri->release();
}

// ---------------------------------------------------------------- objects and paths

ReposDataAccessCursor* BaseRDAImpl::getObjectInfo(int id, const KvbString& typeName, KvbString& error) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const ObjectTypeDescriptor* type = ObjectTypeRegistry::findType(typeName);
    if (type == nullptr) {
        error = kvbStringFormat("Unable to find type: %s", typeName);
        refuse(kSource, __LINE__, error);
        return nullptr;
    }
    const std::string tail = std::string(" WHERE ") + type->idColumn + "=?";
    const KvbDatavar idValue(id);
    ReposDataAccessCursor* cursor = backend->paramSelect(objectSelectSql(backend, *type, tail.c_str()), 1, &idValue);
    if (cursor == nullptr) {
        // Recorded here; a copy of no cursor would record it a second time.
        logBackendError(kSource, __LINE__);
        return nullptr;
    }
    return cacheCursor(cursor);
}

bool BaseRDAImpl::getObjectPath(int id, const KvbString& typeName, KvbString& path, KvbString& uuid,
                                KvbString& error) {
    KvbString infoError;
    CursorPtr cursor(getObjectInfo(id, typeName, infoError));
    if (!cursor) return false;
    KvbString name;
    int folderId = 0;
    const int status = firstRow(cursor.get());
    if (status == FETCH_ERROR) {
        error = backendError();
        logFailure(kSource, __LINE__, error);
        return false;
    }
    if (status == FETCH_ROW) {
        name = cursor->getString(OBJINFO_NAME);
        folderId = cursor->getInt(OBJINFO_FOLDER_ID);
        const KvbString objectUUID = cursor->getString(OBJINFO_UUID);
        if (!objectUUID.isEmpty()) uuid = objectUUID;
    }
    cursor.reset();
    if (name.isEmpty()) {
        error = status == FETCH_ROW ? kvbStringFormat("The %S object with id %d has no name", typeName, id)
                                    : kvbStringFormat("No %S object with id %d", typeName, id);
        // The one caller logs the failure at level 5 itself.
        return refuse(kSource, __LINE__, error, false);
    }
    KvbString folderPath;
    KvbString folderName;
    if (!getFolderPath(folderId, folderPath, folderName, error)) return false;
    if (!folderPath.isEmpty()) folderPath.append('/');
    folderPath.append(name);
    path = folderPath;
    return true;
}

bool BaseRDAImpl::getFolderPath(int folderId, KvbString& path, KvbString& folderName, KvbString& error) {
    if (!checkBackend(kSource, __LINE__)) return false;
    path = KvbString("");
    // Folder 0 is the root whatever the FOLDER table holds: new repositories
    // carry a row 0 of their own, which must not show up in any path.
    if (folderId == 0) return true;
    if (folderId < 0) {
        error = kvbStringFormat("Folder id %d is not valid", folderId);
        return refuse(kSource, __LINE__, error);
    }

    const KvbString sql = kvbStringFormat("SELECT FLDR_NAM, FLDR_PAR FROM %S WHERE FLDR_ID = ?", tableName("FOLDER"));
    std::vector<KvbString> names;
    std::unordered_set<int> seen;
    int current = folderId;
    for (;;) {
        // A chain that returns to a folder it has passed (a folder under its
        // own descendant) would loop for ever; so would a chain deeper than
        // any tree a repository holds.
        if (!seen.insert(current).second || static_cast<int>(seen.size()) > kMaxFolderDepth) {
            error = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1257);
            return refuse(kSource, __LINE__, error);
        }
        const KvbDatavar idValue(current);
        CursorPtr cursor(backend->paramSelect(sql, 1, &idValue));
        if (!cursor) {
            logBackendError(kSource, __LINE__);
            return false;
        }
        const int status = firstRow(cursor.get());
        if (status == FETCH_ERROR) {
            error = backendError();
            logFailure(kSource, __LINE__, error);
            return false;
        }
        if (status != FETCH_ROW) {
            error = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1167);
            return refuse(kSource, __LINE__, error);
        }
        names.push_back(cursor->getString(0));
        const int parent = cursor->getInt(1);
        if (parent == 0) break;
        current = parent;
    }
    std::string joined;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) joined += '/';
        joined += it->str();
    }
    path = KvbString(std::move(joined));
    folderName = names.front();
    return true;
}

// ---------------------------------------------------------------- prepared statements

bool BaseRDAImpl::runStatement(ReposDataAccessStatement* statement, const std::vector<StatementParam>& params,
                               ReposDataAccessCursor** outCursor) {
    ReposStatementPtr owned(statement);
    if (!owned) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i);
        owned->setParameterInfo(index, params[i].type, params[i].maxLength);
        if (!owned->setParameter(index, params[i].value)) return false;
    }
    if (outCursor == nullptr) return owned->execute();
    ReposDataAccessCursor* cursor = owned->select();
    if (cursor == nullptr) return false;
    // The cursor keeps what it needs of the statement.
    owned.reset();
    *outCursor = cursor;
    return true;
}

ReposDataAccessStatement* BaseRDAImpl::prepare(const char* sourceFile, int line, const KvbString& sql,
                                               const std::vector<StatementParam>& params) {
    if (!flushBatches(sourceFile, line)) return nullptr;
    ReposStatementPtr statement(backend->createStatement(sql));
    if (!statement) {
        logBackendError(sourceFile, line);
        return nullptr;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i);
        statement->setParameterInfo(index, params[i].type, params[i].maxLength);
        if (!statement->setParameter(index, params[i].value)) {
            logBackendError(sourceFile, line);
            return nullptr;
        }
    }
    return statement.release();
}

ReposDataAccessCursor* BaseRDAImpl::selectPrepared(const char* sourceFile, int line, const KvbString& sql,
                                                   const std::vector<StatementParam>& params) {
    if (!flushBatches(sourceFile, line)) return nullptr;
    ReposDataAccessStatement* statement = backend->createStatement(sql);
    ReposDataAccessCursor* cursor = nullptr;
    if (statement == nullptr || !runStatement(statement, params, &cursor)) {
        logBackendError(sourceFile, line);
        return nullptr;
    }
    return cursor;
}

ReposDataAccessCursor* BaseRDAImpl::queryPrepared(const char* sourceFile, int line, const KvbString& sql,
                                                  const std::vector<StatementParam>& params) {
    ReposDataAccessCursor* cursor = selectPrepared(sourceFile, line, sql, params);
    return cursor != nullptr ? cacheCursor(cursor) : nullptr;
}

bool BaseRDAImpl::executePrepared(const char* sourceFile, int line, const KvbString& sql,
                                  const std::vector<StatementParam>& params) {
    if (!flushBatches(sourceFile, line)) return false;
    ReposDataAccessStatement* statement = backend->createStatement(sql);
    if (statement != nullptr && runStatement(statement, params, nullptr)) return true;
    logBackendError(sourceFile, line);
    return false;
}

BaseRDAImpl::RowBatchScope::RowBatchScope(BaseRDAImpl* owner) : owner_(owner) {
    if (owner_ == nullptr || owner_->backend == nullptr || owner_->batching_)
        owner_ = nullptr;
    else
        owner_->batching_ = true;
}

BaseRDAImpl::RowBatchScope::~RowBatchScope() {
    if (owner_ == nullptr) return;
    owner_->batching_ = false;
    owner_->batches_.clear();
}

bool BaseRDAImpl::RowBatchScope::flush() { return owner_ == nullptr || owner_->flushBatches(kSource, __LINE__); }

const char* BaseRDAImpl::RowBatchScope::failedTable() const {
    if (owner_ == nullptr) return nullptr;
    for (const auto& [table, inserter] : owner_->batches_)
        if (inserter->failed()) return table.c_str();
    return nullptr;
}

const KvbString& BaseRDAImpl::insertRowSql(const char* tableKey,
                                           std::initializer_list<const char*> columns) {
    // Calls that add one row each come thousands of times in a run: the text
    // is made once per table and column list.
    for (const InsertText& known : insertTexts_) {
        if (known.tableKey != tableKey || known.columns.size() != columns.size()) continue;
        if (std::equal(columns.begin(), columns.end(), known.columns.begin(),
                       [](const char* a, const std::string& b) { return b == a; }))
            return known.sql;
    }
    std::string sql = "INSERT INTO " + tableName(tableKey).str() + " (";
    std::string markers;
    for (const char* column : columns) {
        if (!markers.empty()) {
            sql += ", ";
            markers += ',';
        }
        sql += column;
        markers += '?';
    }
    if (insertTexts_.size() >= kInsertTexts) insertTexts_.clear();
    insertTexts_.push_back({tableKey, std::vector<std::string>(columns.begin(), columns.end()),
                            KvbString(sql + ") VALUES (" + markers + ")")});
    return insertTexts_.back().sql;
}

bool BaseRDAImpl::batchRow(const char* sourceFile, int line, const char* tableKey,
                           std::initializer_list<const char*> columns, const KvbDatavar* values, std::size_t count) {
    auto at = std::find_if(batches_.begin(), batches_.end(), [&](const auto& b) { return b.first == tableKey; });
    if (at == batches_.end()) {
        batches_.emplace_back(tableKey, std::make_unique<ReposBatchInserter>(
                                            backend, tableName(tableKey),
                                            std::vector<std::string>(columns.begin(), columns.end())));
        at = std::prev(batches_.end());
    }
    if (at->second->add(values, count)) return true;
    return refuse(sourceFile, line, at->second->reason());
}

bool BaseRDAImpl::writeBatches(const char* sourceFile, int line) {
    for (auto& [table, inserter] : batches_)
        if (!inserter->flush()) return refuse(sourceFile, line, inserter->reason());
    return true;
}

KvbString getCurrentUserName() {
    KvbString user = kvbGetCurrentUser();
    if (user.isEmpty()) user = KvbString("unknown");
    if (user.length() > 255) user = user.substring(0, kvbUtf8CutPoint(user.view(), 255));
    return user;
}
