// The open repository.
#include "admin/repositoryimpl.h"

#include <cmath>
#include <cstdarg>
#include <limits>
#include <new>

#include "access/rda_impl.h"
#include "access/repos_owners.h"
#include "admin/repadmimpl.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain/common_rdaimpl.h"
#include "domain/explorer_rdaimpl.h"
#include "domain/meta_rdaimpl.h"
#include "domain/monitor_rdaimpl.h"
#include "domain/repmappingimpl.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "profile/prof_rdaimpl.h"
#include "schema/repos_tables_xml.h"
#include "schema/version.h"
#include "services/folders/repeventqueue.h"
#include "services/folders/repfoldermgr.h"
#include "services/lineage/repimpact.h"
#include "services/impexp/repimpexpmgr.h"

namespace {

constexpr const char* kSource = "repositoryimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.RepositoryImpl";


using CursorPtr = ReposCursorPtr;

// An old SQLite profile repository stores its version as a real (1.9 for
// 19). A value that is no number, or out of range, reads as 0 rather than
// as whatever an out-of-range conversion would give.
int tenthsToInt(double value) {
    const double scaled = std::trunc(value * 10.0);
    if (!std::isfinite(scaled) || scaled < std::numeric_limits<int>::min() ||
        scaled > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(scaled);
}

// Allocation is the only way a constructor here fails; it gives null.
template <class T, class... Args>
T* make(Args&&... args) {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void RepositoryImpl::DefinitionsDestroy::operator()(XMLTableDefinitions* d) const {
    destroyXMLTableDefinitions(d);
}

RepositoryImpl::RepositoryImpl() = default;

RepositoryImpl::~RepositoryImpl() {
    if (admin != nullptr) admin->detachRepository(this);
}

bool RepositoryImpl::init(int createFlags, RepositoryAdminImpl* adminIn, int backendSelector,
                          const KvbString& connectionIn, const KvbString& tablePrefixIn,
                          RepositoryStatusCallback* callback, KvbString* outError) {
    KvbString ignored;
    KvbString& error = outError != nullptr ? *outError : ignored;
    try {
        logger = kvlogGetLogger(kLoggerName);
        if (admin != nullptr && admin != adminIn) admin->detachRepository(this);
        admin = adminIn;
        if (admin != nullptr) admin->attachRepository(this);
        connection = connectionIn.isNull() ? KvbString("") : connectionIn;
        tablePrefix = tablePrefixIn.isNull() ? KvbString("") : tablePrefixIn;
        statusCallback = callback != nullptr ? callback : reposDoNothingCallback();
        tableDefinitions.reset();
        typeVersions.clear();

        KvbString backendError;
        ReposDataAccess* made = nullptr;
        if (backendSelector == REPOS_SELECT_CONNECTIVITY) {
            isDac = 1;
            made = createReposDataAccess(BACKEND_CONNECTIVITY, connection, tablePrefix,
                                         statusCallback, &backendError);
        } else if (backendSelector == REPOS_SELECT_SQLITE_FILE) {
            isDac = 0;
            const int kind = (createFlags & 1) != 0 ? BACKEND_SQLITE_CREATE : BACKEND_SQLITE_OPEN;
            made =
                createReposDataAccess(kind, connection, tablePrefix, statusCallback, &backendError);
        } else {
            error = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1313,
                                    "backend selector", backendSelector);
            return false;
        }
        if (made == nullptr) {
            error = !backendError.isEmpty()
                        ? backendError
                        : kvbStringFormat("The repository could not be opened: %S", connection);
            return false;
        }
        backend.reset(made);

        KvbConfigOptions* options = kvbGetConfigOptions();
        if (options == nullptr) {
            error =
                kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 292, kvbGetConfigError());
            logger->logText(KVLOG_ERROR, kSource, __LINE__, error);
            return false;
        }
        // Table sets come only from a place the caller named: a folder under
        // the caller's working directory would apply whatever happens to lie
        // there to every new repository.
        KvbDatavar value;
        KvbString folder;
        if (options->getValue("REPOS/TABLE_LIST_PATH", value)) {
            folder = value.asString();
        } else if (options->getValue("KVEXEC_HOME", value) && !value.asString().isEmpty()) {
            folder = kvbConcatPath(kvbConcatPath(value.asString(), "etc"), "reposcreate");
        }

        XMLTableDefinitions* definitions = make<XMLTableDefinitions>();
        if (definitions == nullptr) {
            error = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530);
            logger->logText(KVLOG_ERROR, kSource, __LINE__, error);
            return false;
        }
        tableDefinitions.reset(definitions);
        // A repository without table sets is still a repository: creation and
        // upgrade simply have none to apply.
        if (!folder.isEmpty() && !definitions->init(folder))
            logger->logText(KVLOG_WARNING, kSource, __LINE__, definitions->getErrorMessage());

        if (readVersions()) return true;
        error = errorText;
        return false;
    } catch (const std::bad_alloc&) {
        error = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530);
        return false;
    }
}

// ---------------------------------------------------------------- versions

bool reposIsMissingObjectText(const KvbString& text) {
    if (text.isEmpty()) return false;
    // SQLite's words, and the SQLSTATEs of an undefined table or column
    // (PostgreSQL's own, then ODBC's).
    for (const char* mark :
         {"no such table", "no such column", "[42P01]", "[42703]", "[42S02]", "[42S22]"})
        if (text.find(KvbString(mark)) != KvbString::npos) return true;
    return false;
}

KvbString RepositoryImpl::infoName() { return backend->getTableName("INFO", true, -1); }

bool RepositoryImpl::readVersions() {
    repositoryType = REPOSITORY_TYPE_NONE;
    version = secondVersion = minorVersion = ncoaVersion = 0;
    typeVersions.clear();
    typeVersions[kTypeProfile] = 0;
    typeVersions[kTypeMonitor] = 0;
    if (!backend) return true;

    const KvbString info = infoName();
    // A current INFO gives every version, the minor one included, in one
    // read: on a database server each statement of an open is a round trip.
    // Tables of an older generation lack I_MVER (or name the version column
    // I_VERSION) and take the reads one by one.
    CursorPtr cursor;
    bool minorInRow = false;
    // Why the rows could not be read; empty while each failed probe only
    // found its table or column missing.
    KvbString unread;
    // A new database has no INFO and an older one lacks some of its columns:
    // a probe may fail on purpose, and such a failure is no error of the
    // backend. Any other failure (a writer holding the file past the busy
    // time-out, a broken connection) leaves the version unknown: it is never
    // taken for "no rows", which would call the repository absent or old.
    auto* base = dynamic_cast<RDA_BaseImpl*>(backend.get());
    if (base != nullptr) base->setFailureExpected(true);
    // Each probe in a level of its own inside an open transaction: a failed
    // one must not end it.
    auto probe = [&](const char* columns) {
        if (cursor || !unread.isEmpty()) return;
        reposMayFail(backend.get(), [&] {
            cursor.reset(backend->paramSelect(KvbString("SELECT ") + columns + " FROM " + info, 0));
            if (cursor && !cursor->cacheAll()) cursor.reset();
            return cursor != nullptr;
        });
        if (!cursor && !reposIsMissingObjectText(backend->getLastError()))
            unread = reposBackendReason(backend.get());
    };
    probe("I_TYPE, I_VERS, I_MVER");
    minorInRow = cursor != nullptr;
    probe("I_TYPE, I_VERS");
    probe("I_TYPE, I_VERSION");
    // With I_MVER in the row, the minor version is that of the last
    // KVREPOSITORY row, as the read of I_MVER alone gives it, and counts once
    // a main version above 3 was read.
    int lastMinor = 0;
    bool minorCounts = false;
    bool profileSeen = false, monitorSeen = false, unifiedSeen = false;
    int profileVersion = 0, monitorVersion = 0;
    RowWalk walk = RowWalk::End;
    if (cursor)
        walk = walkRows(cursor.get(), [&] {
            const KvbString type = cursor->getString(0);
            if (type == kTypeProfile) {
                profileSeen = true;
                profileVersion = isDac == 1 ? cursor->getInt(1) : tenthsToInt(cursor->getDouble(1));
                typeVersions[kTypeProfile] = profileVersion;
            } else if (type == kTypeMonitor) {
                monitorSeen = true;
                monitorVersion = cursor->getInt(1);
                typeVersions[kTypeMonitor] = monitorVersion;
            } else if (type == kTypeUnified) {
                unifiedSeen = true;
                version = cursor->getInt(1);
                repositoryType = REPOSITORY_TYPE_UNIFIED;
                if (minorInRow) {
                    lastMinor = cursor->getInt(2);
                    minorCounts = minorCounts || version > 3;
                } else if (version > 3 && unread.isEmpty()) {
                    CursorPtr minor(backend->paramSelect(
                        kvbStringFormat("SELECT I_MVER FROM %S WHERE I_TYPE='%s'", info,
                                        kTypeUnified),
                        0));
                    const bool read =
                        minor && walkRows(minor.get(), [&] {
                                     for (int c = 0; c < minor->getNumCols(); ++c)
                                         if (minor->getColName(c).equals("I_MVER", false))
                                             minorVersion = minor->getInt(c);
                                 }) != RowWalk::Failed;
                    // An older INFO without I_MVER has no minor version: 0.
                    if (!read && !reposIsMissingObjectText(backend->getLastError()))
                        unread = reposBackendReason(backend.get());
                }
                typeVersions[kTypeUnified] = version;
            } else if (type == kTypeNCOA) {
                unifiedSeen = true;
                ncoaVersion = cursor->getInt(1);
                repositoryType = REPOSITORY_TYPE_UNIFIED;
                typeVersions[kTypeNCOA] = ncoaVersion;
            } else {
                typeVersions[type] = cursor->getInt(1);
            }
        });
    if (base != nullptr) base->setFailureExpected(false);
    if (walk == RowWalk::Failed && unread.isEmpty()) unread = reposBackendReason(backend.get());
    // Version rows that could not be read give no version: the open fails
    // rather than call the repository absent, or older and due an upgrade.
    if (!unread.isEmpty()) {
        repositoryType = REPOSITORY_TYPE_NONE;
        version = secondVersion = minorVersion = ncoaVersion = 0;
        errorText = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1770, unread);
        return false;
    }
    if (!cursor) return true;  // no INFO: nothing is there yet
    if (minorCounts) minorVersion = lastMinor;
    cursor.reset();

    if (!unifiedSeen) {
        if (profileSeen && monitorSeen) {
            repositoryType = REPOSITORY_TYPE_PROFILE_MONITOR;
            version = profileVersion;
            secondVersion = monitorVersion;
        } else if (profileSeen) {
            repositoryType = REPOSITORY_TYPE_PROFILE;
            version = profileVersion;
        } else if (monitorSeen) {
            repositoryType = REPOSITORY_TYPE_MONITOR;
            version = monitorVersion;
        }
    }
    return true;
}

bool RepositoryImpl::runVersionStatement(const KvbString& sql,
                                         std::initializer_list<const KvbDatavar*> parameters) {
    statusCallback->reportMessage(sql);
    const bool ok = execList(sql, KvbString(""), std::vector<const KvbDatavar*>(parameters));
    if (ok) return true;
    errorText = backend->getLastError();
    if (errorText.isEmpty()) errorText = backend->getErrorMessage();
    statusCallback->reportMessage(errorText);
    return false;
}

bool RepositoryImpl::writeVersionInfo(bool ncoaOnly) {
    if (backendMissing("writeVersionInfo")) return false;
    statusCallback->reportProgress("Updating version info");
    const KvbString info = infoName();

    // A repository of a later version than this library's is never lowered:
    // each UPDATE touches a version only where it is missing or older.
    if (repositoryType != REPOSITORY_TYPE_UNIFIED) {
        if (!runVersionStatement(
                kvbStringFormat("INSERT INTO %S (I_TYPE, I_VERS, I_DESC) VALUES ('%s',%d,'%s')",
                                info, kTypeUnified, REPOS_MAJOR_VERSION, kUnifiedDescription)))
            return false;
        if (!runVersionStatement(kvbStringFormat("INSERT INTO %S (I_TYPE, I_VERS) VALUES ('%s',%d)",
                                                 info, kTypeNCOA, NCOA_VERSION)))
            return false;
    } else if (ncoaOnly) {
        int count = 0;
        const bool counted = backend->paramSingleton(
            kvbStringFormat("SELECT COUNT(*) FROM %S WHERE I_TYPE='%s'", info, kTypeNCOA), &count,
            0);
        const KvbString sql =
            counted && count != 0
                ? kvbStringFormat(
                      "UPDATE %S SET I_VERS = %d WHERE I_TYPE='%s' AND (I_VERS IS NULL OR I_VERS < "
                      "%d)",
                      info, NCOA_VERSION, kTypeNCOA, NCOA_VERSION)
                : kvbStringFormat("INSERT INTO %S (I_TYPE, I_VERS) VALUES ('%s',%d)", info,
                                  kTypeNCOA, NCOA_VERSION);
        if (!runVersionStatement(sql)) return false;
        if (ncoaVersion < NCOA_VERSION) ncoaVersion = NCOA_VERSION;
        return true;
    } else if (typeVersions.find(KvbString(kTypeUnified)) == typeVersions.end()) {
        // INFO that holds only the NCOA row reads as unified; updating a main
        // row that is not there would report the upgrade done while the
        // repository stays behind, so the row is written whole.
        if (!insertMainVersionRow(false)) return false;
    } else {
        if (!runVersionStatement(kvbStringFormat(
                "UPDATE %S SET I_VERS = %d WHERE I_TYPE='%s' AND (I_VERS IS NULL OR I_VERS < %d)",
                info, REPOS_MAJOR_VERSION, kTypeUnified, REPOS_MAJOR_VERSION)))
            return false;
        if (!runVersionStatement(kvbStringFormat(
                "UPDATE %S SET I_MVER = %d WHERE I_TYPE='%s' AND (I_MVER IS NULL OR I_MVER < %d)",
                info, REPOS_MINOR_VERSION, kTypeUnified, REPOS_MINOR_VERSION)))
            return false;
    }

    const KvbString remove = kvbStringFormat("DELETE FROM %S WHERE I_TYPE=?", info);
    for (const char* type : {kTypeProfile, kTypeMonitor}) {
        const KvbDatavar value{KvbString(type)};
        if (!runVersionStatement(remove, {&value})) return false;
    }
    return true;
}

void RepositoryImpl::getVersionInfo(int* isDacOut, int* type, int* versionOut,
                                    int* secondVersionOut) {
    if (isDacOut != nullptr) *isDacOut = isDac;
    if (type != nullptr) *type = repositoryType;
    if (versionOut != nullptr) *versionOut = version;
    if (secondVersionOut != nullptr) *secondVersionOut = secondVersion;
}

void RepositoryImpl::getConnectionInfo(KvbString& connectionOut, KvbString& tablePrefixOut) {
    connectionOut = connection;
    tablePrefixOut = tablePrefix;
}

bool RepositoryImpl::isCurrent() {
    return repositoryType == REPOSITORY_TYPE_UNIFIED && version == REPOS_MAJOR_VERSION;
}

KvbString RepositoryImpl::notCurrentReason() {
    if (isCurrent() && isMinorCurrent()) return KvbString("");
    KvbString why;
    if (repositoryType == REPOSITORY_TYPE_NONE)
        why = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1727, placeText());
    else if (repositoryType == REPOSITORY_TYPE_UNIFIED && version > REPOS_MAJOR_VERSION)
        why = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1728, version, minorVersion,
                              REPOS_MAJOR_VERSION, REPOS_MINOR_VERSION);
    else
        why = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1729, REPOS_MAJOR_VERSION,
                              REPOS_MINOR_VERSION);
    return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1052, why);
}

KvbString RepositoryImpl::repositorySchema() {
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend.get());
    return rda == nullptr ? KvbString("") : rda->repositorySchema();
}

KvbString RepositoryImpl::placeText() {
    const KvbString schema = repositorySchema();
    if (schema.isEmpty()) return KvbString("the database");
    return kvbStringFormat("the schema \"%S\"", schema);
}

bool RepositoryImpl::isNCOACurrent() {
    return repositoryType == REPOSITORY_TYPE_UNIFIED && ncoaVersion == NCOA_VERSION;
}

bool RepositoryImpl::isMinorCurrent() { return minorVersion >= REPOS_MINOR_VERSION; }

int RepositoryImpl::getMinorVersion() { return minorVersion; }

bool RepositoryImpl::getTypeVersion(const KvbString& typeName, int* versionOut,
                                    KvbString* /*unused*/) {
    if (versionOut == nullptr) return true;
    const auto found = typeVersions.find(typeName);
    *versionOut = found != typeVersions.end() ? found->second : 0;
    return true;
}

// ---------------------------------------------------------------- errors and lifetime

KvbString RepositoryImpl::getErrorMessage() { return errorText; }

void RepositoryImpl::release() {
    if (!callerReleased.exchange(true, std::memory_order_acq_rel)) dropShare();
}

void RepositoryImpl::addShare() { shares.fetch_add(1, std::memory_order_relaxed); }

void RepositoryImpl::dropShare() {
    // The last holder must see every write the others made before they gave
    // up their shares.
    if (shares.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void RepositoryImpl::cursorFailed() {
    if (backend) errorText.set(backend->getLastError(), true);
}

void RepositoryImpl::fail(int line, const KvbString& text, KvbString* error) {
    errorText = text;
    if (error != nullptr) *error = text;
    if (logger != nullptr) logger->logText(KVLOG_ERROR, kSource, line, text);
}

void RepositoryImpl::failNoBackend(const char* operation, KvbString* error) {
    fail(__LINE__, kvbStringFormat("%s: the repository has no open database connection", operation),
         error);
}

bool RepositoryImpl::notAvailable(const char* operation) {
    errorText = kvbStringFormat("%s: not available yet", operation);
    return false;
}

// ---------------------------------------------------------------- forwarders

int RepositoryImpl::getMaxTextLength() {
    if (backendMissing("getMaxTextLength")) return 0;
    return backend->getMaxTextLength();
}

KvbString RepositoryImpl::getRepositoryUUID() {
    if (backendMissing("getRepositoryUUID")) return KvbString();
    return backend->getRepositoryUUID();
}

bool RepositoryImpl::getNextId(const KvbString& key, int* id, KvbString* error) {
    return getNextIds(key, -1, id, error);
}

bool RepositoryImpl::getNextIds(const KvbString& key, int count, int* firstId, KvbString* error) {
    if (!backend) {
        failNoBackend("getNextIds", error);
        return false;
    }
    KvbDatavar first;
    if (!backend->getNextIds(key, count, &first, error)) {
        errorText = backend->getLastError();
        return false;
    }
    if (firstId == nullptr) return true;
    KvbDatavar asInt = first;
    if (first.isNull() || !asInt.setType(KVB_INT)) {
        fail(__LINE__,
             kvbStringFormat("The new id for %S is not an integer: %S", key, first.asString()),
             error);
        return false;
    }
    *firstId = asInt.asInt();
    return true;
}

void* RepositoryImpl::getNativeConnection() {
    if (backendMissing("getNativeConnection")) return nullptr;
    return backend->getNativeConnection();
}

bool RepositoryImpl::getQualifiedTableName(const KvbString& name, bool quoted, KvbString* out,
                                           KvbString* error) {
    if (out == nullptr) return true;
    if (!backend) {
        failNoBackend("getQualifiedTableName", error);
        return false;
    }
    // Checked whole here: c_str() would end a name with a NUL at the NUL.
    if (!rdaIsPlainIdentifier(name.view(), false)) {
        fail(__LINE__, kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1161), error);
        return false;
    }
    KvbString table = backend->getTableName(name.c_str(), quoted, -1);
    if (table.isNull()) {
        fail(__LINE__, backend->getLastError(), error);
        return false;
    }
    *out = std::move(table);
    return true;
}

bool RepositoryImpl::getSchemaName(KvbString* out, KvbString* error) {
    if (out == nullptr) return true;
    if (!backend) {
        failNoBackend("getSchemaName", error);
        return false;
    }
    *out = backend->getSchemaName();
    return true;
}

bool RepositoryImpl::getTablePrefix(bool withoutSchema, KvbString* prefix, KvbString* error) {
    if (prefix == nullptr) return true;
    if (!backend) {
        failNoBackend("getTablePrefix", error);
        return false;
    }
    if (backend->getTablePrefix(withoutSchema, prefix, error)) return true;
    errorText = backend->getLastError();
    if (error != nullptr) *error = errorText;
    return false;
}

bool RepositoryImpl::readBigString(const KvbString& stored, KvbString* outText,
                                   KvbString* outError) {
    if (!backend) {
        failNoBackend("readBigString", outError);
        return false;
    }
    return backend->readBigString(stored, outText, outError);
}

bool RepositoryImpl::writeBigString(const KvbString& text, KvbString* outReference,
                                    KvbString* outError) {
    if (!backend) {
        failNoBackend("writeBigString", outError);
        return false;
    }
    return backend->writeBigString(text, outReference, outError);
}

ReposDataAccessCursor* RepositoryImpl::paramSelect(const KvbString& sql, KvbString* error,
                                                   int count, ...) {
    if (!backend) {
        failNoBackend("paramSelect", error);
        return nullptr;
    }
    va_list parameters;
    va_start(parameters, count);
    ReposDataAccessCursor* cursor = backend->paramSelectV(sql, count, parameters);
    va_end(parameters);
    if (cursor == nullptr) {
        errorText = backend->getLastError();
        if (error != nullptr) *error = errorText;
        return nullptr;
    }
    // The backend's own cursor: it keeps the repository open until released.
    cursor = reposKeepCursor(cursor, ReposShare(this));
    if (cursor == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530), error);
    return cursor;
}

void RepositoryImpl::setDDLCallback(ReposDDLCallback* callback) {
    if (backendMissing("setDDLCallback")) return;
    backend->setDDLCallback(callback);
    ddlCallback = callback;
}

// ---------------------------------------------------------------- later work

// upgrade and upgradeNCOA are in repositoryimpl_upgrade.cpp.
// The backups and restoreTable are in repositoryimpl_backup.cpp.

// ---------------------------------------------------------------- factories

ProfileRepositoryDataAccess* RepositoryImpl::createProfileDataAccess() {
    if (backendMissing("createProfileDataAccess")) return nullptr;
    ProfileRDAImpl* profile = make<ProfileRDAImpl>(domainBackend());
    if (profile == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    else
        profile->holdShare(ReposShare(this));
    return profile;
}

NCOARepositoryDataAccess* RepositoryImpl::createNCOADataAccess() {
    if (backendMissing("createNCOADataAccess")) return nullptr;
    NCOARDAImpl* ncoa = make<NCOARDAImpl>(domainBackend());
    if (ncoa == nullptr || !ncoa->buildRunColumnMap()) {
        // An object with a partial map would misplace every run's values;
        // the caller is better served by no object and a reason.
        if (ncoa != nullptr) ncoa->release();
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
        return nullptr;
    }
    ncoa->holdShare(ReposShare(this));
    return ncoa;
}

CommonRepositoryDataAccess* RepositoryImpl::createCommonDataAccess() {
    if (backendMissing("createCommonDataAccess")) return nullptr;
    CommonRDAImpl* common = make<CommonRDAImpl>(domainBackend());
    if (common == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    else
        common->holdShare(ReposShare(this));
    return common;
}

FieldMappingAdminObject* RepositoryImpl::createFieldMappingAdmin() {
    FieldMappingAdminImpl* admin = make<FieldMappingAdminImpl>();
    if (admin == nullptr) {
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
        return nullptr;
    }
    // A failed init leaves an object whose operations report message 3.
    // Its mappings read through the same backend as every other domain
    // object, so an interposed backend reaches them too.
    admin->init(nullptr, this, domainBackend());
    return admin;
}

ExplorerRepositoryDataAccess* RepositoryImpl::createExplorerDataAccess() {
    if (backendMissing("createExplorerDataAccess")) return nullptr;
    ExplorerRDAImpl* explorer = make<ExplorerRDAImpl>(domainBackend());
    if (explorer == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    else
        explorer->holdShare(ReposShare(this));
    return explorer;
}

MonitorRepositoryDataAccess* RepositoryImpl::createMonitorDataAccess() {
    if (backendMissing("createMonitorDataAccess")) return nullptr;
    MonitorRDAImpl* monitor = make<MonitorRDAImpl>(domainBackend());
    if (monitor == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    else
        monitor->holdShare(ReposShare(this));
    return monitor;
}

MetadataRepositoryDataAccess* RepositoryImpl::createMetadataDataAccess() {
    if (backendMissing("createMetadataDataAccess")) return nullptr;
    MetadataRDAImpl* metadata = make<MetadataRDAImpl>(domainBackend());
    if (metadata == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    else
        metadata->holdShare(ReposShare(this));
    return metadata;
}

RepositoryFolderManager* RepositoryImpl::createFolderManager() {
    auto* manager = make<RepositoryFolderManagerImpl>(this);
    if (manager == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    return manager;
}

RepositoryImpactAnalysis* RepositoryImpl::createImpactAnalysis() {
    auto* analysis = make<RepositoryImpactAnalysisImpl>(this);
    if (analysis == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    return analysis;
}

RepositoryImportExportManager* RepositoryImpl::createImportExportManager() {
    auto* manager = make<RepositoryImportExportManagerImpl>(this);
    if (manager == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    return manager;
}

RepositoryEventQueueManager* RepositoryImpl::createEventQueueManager() {
    auto* queue = make<RepositoryEventQueueManagerImpl>(this);
    if (queue == nullptr)
        fail(__LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    return queue;
}
