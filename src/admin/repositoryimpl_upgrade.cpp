// Upgrading an open repository: the schema road for databases and the file
// road for an old single-file profile repository, and the NCOA upgrade.
//
// The schema road and the NCOA upgrade run in one transaction of the
// backend: the steps' own transactions nest inside it as levels, so a
// failure anywhere rolls back every table, column and row the road added,
// and readVersions then rereads INFO, so the object again reports the
// versions the database holds. The file road cannot be held by a
// transaction: it moves the old file aside first and says where it is.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "access/repos_compound_indexes.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/movesqlitedata.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"
#include "reposadmin/fetch_status.h"
#include "schema/repos_tables.h"
#include "schema/version.h"

namespace {

constexpr const char* kSource = "repositoryimpl_upgrade";

const char* typeName(int type) {
    switch (type) {
        case REPOSITORY_TYPE_PROFILE: return "profile";
        case REPOSITORY_TYPE_MONITOR: return "monitor";
        case REPOSITORY_TYPE_PROFILE_MONITOR: return "profile and monitor";
        case REPOSITORY_TYPE_UNIFIED: return "unified";
        default: return "empty";
    }
}

// True in *mend when a table lacks an index over exactly the columns of one
// of the dictionary's compound indexes, whatever its name, or holds more than
// one such index under the library's names (an earlier upgrade on the direct
// road added idx_cpd<n> beside the connectivity layer's <prefix>CPD<n>).
bool compoundIndexesToMend(ReposDataAccess* backend, bool* mend) {
    *mend = false;
    for (int i = 0; i < kCompoundIndexCount && !*mend; ++i) {
        const CompoundIndexSpec* spec = getCompoundIndex(i);
        if (spec == nullptr) continue;
        const KvbString table = backend->getTableName(spec->tableName, false, -1);
        std::vector<std::string> over;
        for (const KvbString& asked : {table, table.lower()}) {
            ReposCursorPtr rows(backend->getTableIndexes(asked));
            if (!rows || !reposIndexesOver(rows.get(), *spec, &over)) return false;
            // A server that folds unquoted names keeps the table in lower case.
            if (!over.empty() || asked == table.lower()) break;
        }
        *mend = over.empty() || !reposSurplusCompoundIndexes(over, *spec).empty();
    }
    return true;
}

}  // namespace

bool RepositoryImpl::failWith(const char* source, int line, const KvbString& text) {
    errorText = text;
    statusCallback->reportMessage(errorText);
    logger->logText(KVLOG_ERROR, source, line, errorText);
    return false;
}

bool RepositoryImpl::failStep(const char* source, int line) {
    KvbString text = backend->getLastError();
    if (text.isEmpty()) text = backend->getErrorMessage();
    return failWith(source, line, text);
}

// ---------------------------------------------------------------- upgrade

bool RepositoryImpl::upgrade() {
    if (backendMissing("upgrade")) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Starting repository upgrade.");

    // A database without a repository's version rows holds no repository
    // (an unrelated file, another program's tables): the upgrade would write
    // every table of the dictionary into it.
    if (repositoryType == REPOSITORY_TYPE_NONE)
        return failWith(kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1785,
                                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1727, placeText())));

    // Writing this library's versions over a later repository's would claim
    // a schema it does not have; refused before anything is touched.
    if (repositoryType == REPOSITORY_TYPE_UNIFIED && version > REPOS_MAJOR_VERSION)
        return failWith(kSource, __LINE__,
                        kvbStringFormat("The repository is of version %d.%d, newer than version "
                                        "%d.%d that this library upgrades to; it was not changed.",
                                        version, minorVersion, REPOS_MAJOR_VERSION,
                                        REPOS_MINOR_VERSION));

    if (repositoryType == REPOSITORY_TYPE_UNIFIED && version >= REPOS_MAJOR_VERSION) {
        if (minorVersion < REPOS_MINOR_VERSION) {
            reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Minor version upgrade started.");
        } else {
            int pending = 0;
            if (!applyXMLTableSets(false, false, true, true, &pending)) return false;
            if (pending <= 0) {
                // A repository made before the dictionary gained an index
                // is current in every version it records; it gains the
                // index here and nothing else (and loses surplus copies).
                bool mend = false;
                if (!compoundIndexesToMend(backend.get(), &mend)) return failStep(kSource, __LINE__);
                if (mend) return addDictionaryIndexes();
                // Nothing to do: the answer is false with 1314, which tells
                // a caller "current already" from "upgraded". It is an
                // answer, not a failure: no level-5 record.
                reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
                         "Repository upgrade not necessary. Major, Minor, and XML versions are up to date.");
                errorText = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1314);
                return false;
            }
            reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "XML defined tables upgrade started.");
        }
    }

    if (isDac == 0 && repositoryType == REPOSITORY_TYPE_PROFILE) return upgradeFile();
    return upgradeSchema();
}

bool RepositoryImpl::undoUpgrade(ReposTransaction& transaction, int line) {
    const KvbString reason = errorText;
    if (!transaction.rollback()) {
        errorText = kvbStringFormat("%S The changes of the upgrade could not be rolled back: %S", reason,
                                    backend->getLastError());
        statusCallback->reportMessage(errorText);
        logger->logText(KVLOG_ERROR, kSource, line, errorText);
    }
    readVersions();
    return false;
}

bool RepositoryImpl::upgradeSchema() {
    ReposTransaction transaction(backend.get());
    auto undo = [&](int line) { return undoUpgrade(transaction, line); };
    if (!transaction.begin()) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Validating table metadata descriptions");
    if (!validateTableMetadata())
        reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "Table Metadata did not validate.");

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Adding missing database table structure.");
    if (!backend->updateTables(TableCreateOptions{})) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }
    if (!applyXMLTableSets(false, false, true, false, nullptr)) return undo(__LINE__);

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Applying data structure changes.");
    if (!applyDataUpgrades(false)) return undo(__LINE__);

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
             "Updating unified database version information.");
    if (!writeVersionInfo(false)) return undo(__LINE__);
    if (!transaction.commit()) {
        failStep(kSource, __LINE__);
        readVersions();
        return false;
    }
    readVersions();
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Successful finish of repository upgrade.");
    return true;
}

bool RepositoryImpl::addDictionaryIndexes() {
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Adding missing indexes.");
    ReposTransaction transaction(backend.get());
    auto undo = [&](int line) { return undoUpgrade(transaction, line); };
    if (!transaction.begin()) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }
    // Adds no column to a current repository: only the indexes it lacks.
    if (!backend->updateTables(TableCreateOptions{})) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }
    if (!transaction.commit()) {
        failStep(kSource, __LINE__);
        readVersions();
        return false;
    }
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Successful finish of repository upgrade.");
    return true;
}

bool RepositoryImpl::upgradeFile() {
    // The new file is made by the administration object; without it nothing
    // may be moved, or the old file would sit under its backup name with no
    // repository in its place.
    if (admin == nullptr)
        return failWith(kSource, __LINE__,
                        kvbStringFormat("The old profile repository file \"%S\" cannot be "
                                        "upgraded: the administration object that opened it was "
                                        "released. The file was not changed.",
                                        connection));

    backend.reset();
    const KvbString path = connection;
    const KvbString backup = path + KvbString(".backup");
    kvfUnlink(backup);
    if (kvfRename(path, backup) != 0)
        return failWith(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1315,
                                                  path, backup));

    // From here on the original is only under the backup name: every way out
    // says so, whatever the last error holds.
    auto keptAside = [&](int line) {
        const KvbString note =
            kvbStringFormat("The original repository file is kept at \"%S\".", backup);
        statusCallback->reportMessage(note);
        logger->logText(KVLOG_ERROR, kSource, line, note);
        return false;
    };
    if (!admin->createFileRepository(path)) {
        errorText = admin->getErrorMessage();
        statusCallback->reportMessage(errorText);
        return keptAside(__LINE__);
    }
    MoveSqliteOutcome outcome;
    KvbString why = errorText;
    const bool moved = moveSqliteData(backup, path, statusCallback, &why, &outcome);
    errorText = why;
    rowsMoved = outcome.rowsCopied;
    if (!moved) return keptAside(__LINE__);

    ReposDataAccess* made = createReposDataAccess(BACKEND_SQLITE_OPEN, path, tablePrefix, statusCallback, &why);
    errorText = why;
    if (made == nullptr) return keptAside(__LINE__);
    backend.reset(made);
    return readVersions();
}

// ---------------------------------------------------------------- NCOA

bool RepositoryImpl::upgradeNCOA() {
    if (backendMissing("upgradeNCOA")) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Starting NCOA repository upgrade.");

    std::vector<ColumnInfo> columns;
    if (backend->getTableColumns("INFO", &columns) == 0 ||
        backend->getTableColumns("KEYVAL", &columns) == 0) {
        reposLog(logger, KVLOG_ERROR, kSource, __LINE__,
                 "Repository needs to be created before upgrading.");
        errorText = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1050);
        statusCallback->reportMessage(errorText);
        return false;
    }
    // The NCOA version rows would make an older repository read as unified
    // without its conversion, so that its old counters and new ids collide.
    if (repositoryType == REPOSITORY_TYPE_PROFILE || repositoryType == REPOSITORY_TYPE_MONITOR ||
        repositoryType == REPOSITORY_TYPE_PROFILE_MONITOR)
        return failWith(kSource, __LINE__,
                        kvbStringFormat("The NCOA tables cannot be added to an older %s "
                                        "repository: upgrade the repository first. It was not "
                                        "changed.",
                                        typeName(repositoryType)));
    if (ncoaVersion > NCOA_VERSION)
        return failWith(kSource, __LINE__,
                        kvbStringFormat("The NCOA tables are of version %d, newer than version %d "
                                        "that this library upgrades to; they were not changed.",
                                        ncoaVersion, NCOA_VERSION));
    if (ncoaVersion == NCOA_VERSION) {
        reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "NCOA repository upgrade not necessary.");
        return true;
    }

    ReposTransaction transaction(backend.get());
    auto undo = [&](int line) { return undoUpgrade(transaction, line); };
    if (!transaction.begin()) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Validating NCOA table metadata descriptions");
    if (!validateTableMetadata())
        reposLog(logger, KVLOG_ERROR, kSource, __LINE__, "Table Metadata did not validate.");

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Adding missing database table structure.");
    TableCreateOptions options;
    options.useNCOADictionary = true;
    if (!backend->updateTables(options)) {
        failStep(kSource, __LINE__);
        return undo(__LINE__);
    }

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Applying NCOA data structure changes.");
    if (!applyDataUpgrades(true)) return undo(__LINE__);

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Updating NCOA version information.");
    if (!writeVersionInfo(true)) return undo(__LINE__);
    if (!transaction.commit()) {
        failStep(kSource, __LINE__);
        readVersions();
        return false;
    }
    readVersions();
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Successful finish of NCOA repository upgrade.");
    return true;
}
