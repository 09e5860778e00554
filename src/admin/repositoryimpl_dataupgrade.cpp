// The data upgrade steps: what the rows of an older repository need once its
// schema is current. Each step selects only what is still missing, so a
// rerun on an upgraded repository changes nothing or only repairs.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "access/repos_batch_insert.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repositoryimpl.h"
#include "admin/versiondata.h"
#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository_folder_manager.h"
#include "schema/repos_tables.h"

namespace {

// applyDataUpgrades drives the other methods: it first does what depends on the repository type,
// then runs the ensure steps in a fixed order and stops at the first one that returns false. The
// steps share the backend connection, the statusCallback, the logger and errorText, where the
// reason of a failure is kept for the caller. Simple gaps go through fillMissing, which takes its
// statements from a table. The identity definitions are rebuilt instead, through a copy table and
// inside a transaction, because value records have to follow the new ids.
constexpr const char* kSource = "repositoryimpl_dataupgrade";

using CursorPtr = ReposCursorPtr;

// Lets a unique_ptr give the manager back through release() instead of delete. unique_ptr does not
// call its deleter on null, so m is not checked.
struct FolderManagerRelease {
    void operator()(RepositoryFolderManager* m) const { m->release(); }
};
struct MetadataRelease {
    void operator()(MetadataRepositoryDataAccess* m) const { m->release(); }
};

// An integer value as it is bound: null stays null.
KvbDatavar asIntValue(const KvbDatavar& value) {
    if (value.isNull()) return value;
    KvbDatavar converted = value;
    // A value that does not convert is replaced by a default-constructed KvbDatavar, not handed on
    // in its old type; the caller gets no error for it.
    if (!converted.setType(KVB_INT)) return KvbDatavar();
    return converted;
}

}  // namespace

// ---------------------------------------------------------------- the order

bool RepositoryImpl::applyDataUpgrades(bool ncoaOnly) {
    if (backendMissing("applyDataUpgrades")) return false;
    // A false from the callback ends the upgrade here, before any row has been touched.
    if (!statusCallback->reportProgress("Applying data upgrades")) return false;
    // With ncoaOnly set the call succeeds after the progress message alone; none of the steps
    // below run.
    if (ncoaOnly) return true;

    if (repositoryType != REPOSITORY_TYPE_UNIFIED) {
        // A PROFILE_MONITOR repository counts as both kinds, so under isDac 1 both sets of
        // counters are converted.
        const bool profile = repositoryType == REPOSITORY_TYPE_PROFILE ||
                             repositoryType == REPOSITORY_TYPE_PROFILE_MONITOR;
        const bool monitor = repositoryType == REPOSITORY_TYPE_MONITOR ||
                             repositoryType == REPOSITORY_TYPE_PROFILE_MONITOR;
        if (isDac == 1) {
            if (profile && !convertCounters(true)) return false;
            if (monitor && !convertCounters(false)) return false;
        }
        // These two tests compare the exact type, not the flags above: a pure profile repository
        // gets the monitor rows, a pure monitor one the profile rows, and a combined one gets
        // neither here. The version test further down lets a profile repository with isDac 1
        // through at version 4 but not at 5, and any other at 17 but not at 18.
        if (repositoryType == REPOSITORY_TYPE_PROFILE && !insertInitialMonitorData()) return false;
        if (repositoryType == REPOSITORY_TYPE_MONITOR && !insertInitialProfileData()) return false;
        // Has an effect only when isDac is 1; otherwise it returns true at once.
        if (!copyRenamedColumns()) return false;
        // Profile repositories before these versions had no root note
        // category and report folder.
        if (profile && version < (isDac == 1 ? 5 : 18) && !insertInitialProfileData()) return false;
    } else {
        reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Insert Monitor information");
        if (!insertInitialMonitorData()) return false;
        // Missing in repositories made before it was added.
        const KvbString indexName = backend->getIndexName(115, KvbString(""));
        // Set when an index has this name or covers MC_VALUE, so an equivalent index under another
        // name is not doubled. An index list that cannot be read fails the upgrade and is not
        // taken as a missing index.
        bool present = false;
        if (!indexPresent("MCDIST", indexName, "MC_VALUE", &present))
            return failStep(kSource, __LINE__);
        if (!present && !backend->createIndex("MCDIST", "MC_VALUE", indexName))
            return failStep(kSource, __LINE__);
    }

    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UCURID entries are valid.");
    // The reason for a failure is recorded here by failStep, while the steps after this one return
    // false as they are. The identity step that follows draws new ids through getNextId.
    if (!ensureCounters()) return failStep(kSource, __LINE__);
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure Identity Definition linkage");
    if (!ensureIdentityDefinitionLinks()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UUIDs on Tasks");
    if (!ensureTaskUUIDs()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure Create/Edit Date(s) on Tasks");
    if (!ensureTaskDates()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UUID on Unified Repository.");
    if (!ensureRepositoryUUID()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UUIDs on Rules.");
    if (!ensureRuleUUIDs()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure created user is set on Rules.");
    if (!ensureRuleCreators()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UUIDs on Custom Metrics.");
    // The sources are filled only if the custom metrics went well.
    if (!ensureCustomMetricUUIDs() || !ensureSourceUUIDs()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure UUIDs on Data Explorations.");
    if (!ensureExplorationUUIDs()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Ensure objects are put into folders.");
    if (!ensureObjectFolders()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
             "Ensure monitor dashboard default objects exist.");
    return ensureDashboardDefaults();
}

// ---------------------------------------------------------------- counters

bool RepositoryImpl::convertCounters(bool profileCounters) {
    // Carries the old counters over into UCURID: each value is read by its old key from CURID or
    // MCURID and inserted under the table name paired with that key.
    if (backendMissing("convertCounters")) return false;
    const KvbString select =
        kvbStringFormat("SELECT NI_VAL FROM %S WHERE NI_KEY = ?",
                        backend->getTableName(profileCounters ? "CURID" : "MCURID", true, -1));
    const KvbString insert =
        kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES( ?, ?)",
                        backend->getTableName("UCURID", true, -1));
    // The array and its count are picked by the same flag and must stay a pair, or the loop would
    // run past the end or stop early.
    const ReposOldCounterKey* keys =
        profileCounters ? kReposProfileCounterKeys : kReposMonitorCounterKeys;
    const int count = profileCounters ? kReposProfileCounterKeyCount : kReposMonitorCounterKeyCount;
    for (int i = 0; i < count; ++i) {
        const KvbDatavar oldKey(keys[i].key);
        CursorPtr cursor(backend->paramSelect(select, 1, &oldKey));
        if (!cursor) return failStep(kSource, __LINE__);
        // Three outcomes are kept apart: an error fails the step, a row is copied, and no row
        // moves on to the next key.
        const int status = cursor->next();
        if (status == FETCH_ERROR)
            return failWith(kSource, __LINE__,
                            kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 485));
        if (status != FETCH_ROW) continue;  // a counter the old repository never used
        const KvbDatavar value(cursor->getInt(0));
        // Releases the select before the insert runs on the same backend. The value has already
        // been copied out.
        cursor.reset();
        const KvbDatavar key(keys[i].table);
        if (!backend->paramExec(insert, nullptr, 2, &key, &value)) return failStep(kSource, __LINE__);
    }
    return true;
}

// Unlike the other steps, a missing backend is no failure here: there is nothing to copy and the
// result is true.
bool RepositoryImpl::copyRenamedColumns() {
    if (!backend || isDac != 1) return true;
    for (const ReposRenamedColumn& renamed : kReposRenamedColumns) {
        // Only a table that still has the old column has anything to copy;
        // asking first keeps an upgrade that succeeds free of failed
        // statements.
        std::vector<ColumnInfo> columns;
        // An empty column list counts as not having the old column, so the entry is skipped.
        backend->getTableColumns(KvbString(renamed.table), &columns);
        const bool hasOld = std::any_of(columns.begin(), columns.end(), [&](const ColumnInfo& c) {
            return KvbString(c.name).equals(KvbString(renamed.oldColumn), false);
        });
        if (!hasOld) continue;
        // The statement from the table is itself the format string, so each entry must take
        // exactly one argument, the table name.
        const KvbString sql =
            kvbStringFormat(renamed.statement, backend->getTableName(renamed.table, true, -1));
        statusCallback->reportMessage(sql);
        if (!backend->paramExec(sql, nullptr, 0)) return failStep(kSource, __LINE__);
    }
    return true;
}

// The return value says whether the question could be answered, and *present holds the answer.
// After a false return *present must not be used.
bool RepositoryImpl::indexPresent(const char* tableKey, const KvbString& indexName,
                                  const char* column, bool* present) {
    *present = false;
    const KvbString table = backend->getTableName(tableKey, false, -1);
    // A server that folds unquoted names keeps the table in lower case.
    for (const KvbString& asked : {table, table.lower()}) {
        CursorPtr rows(backend->getTableIndexes(asked));
        if (!rows) return false;
        int status = 0;
        // Reads on to the end even after a match, so that the status afterwards tells a complete
        // list from a broken one.
        while ((status = rows->next()) == FETCH_ROW) {
            const KvbString name = rows->getString(0);
            const KvbString field = rows->getString(1);
            if (name.equals(indexName, false) || field.equals(KvbString(column), false))
                *present = true;
        }
        if (status != FETCH_END) return false;
        // A table named MCDIST is asked for as MCDIST and, if nothing matched, as mcdist. A name
        // already in lower case is asked for once.
        if (*present || asked == table.lower()) break;
    }
    return true;
}

// ---------------------------------------------------------------- identity definitions

bool RepositoryImpl::ensureIdentityDefinitionLinks() {
    // Gives each identity definition a unique id and points the value records at it. The
    // definitions are copied to tmpZa, deleted, read back and inserted with new ids; then the
    // matching records are collected and updated. tmpZa is dropped at the end, unless a failed
    // rollback or commit leaves it as the possible last copy.
    if (backendMissing("ensureIdentityDefinitionLinks")) return false;
    ReposDataAccess* b = backend.get();
    const KvbString middef = b->getTableName("MIDDEF", true, -1);
    const KvbString mdefvl = b->getTableName("MDEFVL", true, -1);
    const KvbString saved = b->getTableName("tmpZa", true, -1);

    // One definition with a positive ID_UID is enough to treat the whole step as done. Null and 0
    // do not count as linked.
    int linked = 0;
    if (b->paramSingleton(kvbStringFormat("SELECT COUNT(ID_UID) FROM %S WHERE ID_UID > 0", middef),
                          &linked, 0) &&
        linked > 0)
        return true;

    // The copy table is built from the column specs of MIDDEF, so it follows the current schema,
    // though only the columns in kColumns are filled.
    std::vector<ColumnInfo> columns;
    for (int i = 0; i < kReposTableColumnCount; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        if (isEndRecord(spec) || spec->columnName == nullptr) continue;
        if (KvbString(spec->tableName) != KvbString("MIDDEF")) continue;
        ColumnInfo column;
        column.setName(spec->columnName);
        column.type = spec->type;
        column.length = spec->size;
        columns.push_back(column);
    }
    // Used three times: for a leftover copy, after a failure that was rolled back, and after the
    // commit.
    const KvbString drop = kvbStringFormat("DROP TABLE %S", saved);
    // A copy an earlier run left; asked first, so that a run without one
    // sends no statement that fails.
    std::vector<ColumnInfo> leftOver;
    if (b->getTableColumns(KvbString("tmpZa"), &leftOver) > 0 && !b->paramExec(drop, nullptr, 0))
        return failStep(kSource, __LINE__);
    // Created before the transaction begins, so a rollback is not what removes it; the failure
    // path drops it explicitly.
    if (!b->createTable("tmpZa", columns)) {
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "%S", b->getLastError());
        // The step fails; the upgrade should say why.
        KvbString text = b->getLastError();
        errorText = text.isEmpty() ? b->getErrorMessage() : text;
        return false;
    }

    // The definitions are deleted and inserted again: without a transaction
    // a failure in between would lose every one of them.
    ReposTransaction transaction(b);
    // Kept in a variable because a failed begin is also reported through the lambda below, which
    // has to be defined first.
    const bool open = transaction.begin();
    auto failed = [&](int line) {
        // Taken before the rollback and the drop, as those run on the same backend and could
        // replace the error that explains the failure.
        KvbString text = b->getLastError();
        if (text.isEmpty()) text = b->getErrorMessage();
        errorText = text;
        logger->logText(KVLOG_ERROR, kSource, line, errorText);
        if (transaction.isOpen() && !transaction.rollback()) {
            // The rolled-back state is unknown: tmpZa may hold the only copy
            // of the definitions, so it stays.
            errorText = kvbStringFormat(
                "%S The identity definitions could not be restored; a copy of them is kept in "
                "table %S.",
                text, saved);
            logger->logText(KVLOG_ERROR, kSource, line, errorText);
            return false;
        }
        // The drop may fail without changing the outcome: it is only logged, and the next run that
        // gets as far as building the copy removes a leftover first.
        if (!reposMayFail(b, [&] { return b->paramExec(drop, nullptr, 0); }))
            reposLog(logger, KVLOG_INFO, kSource, line, "%S", b->getLastError());
        return false;
    };
    if (!open) return failed(__LINE__);

    // The order is relied on below: the row index, the type string and the placeholders all follow
    // it. IDENT_NM at index 1 is the only text column.
    static constexpr const char* kColumns =
        "IDENT_ID, IDENT_NM, ID_CRVER, ID_DLVER, ID_MDVER, PRJ_ID, SMPTYP";
    if (!b->paramExec(kvbStringFormat("INSERT INTO %S (%s) SELECT %s FROM %S", saved, kColumns,
                                      kColumns, middef),
                      nullptr, 0))
        return failed(__LINE__);
    if (!b->paramExec(kvbStringFormat("DELETE FROM %S", middef), nullptr, 0))
        return failed(__LINE__);

    // All rows are held in memory, so the cursor is closed before getNextId and the inserts use
    // the same connection.
    std::vector<std::array<KvbDatavar, 7>> definitions;
    {
        CursorPtr cursor(b->paramSelect(kvbStringFormat("SELECT %s FROM %S", kColumns, saved), 0));
        if (!cursor) return failed(__LINE__);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW) {
            std::array<KvbDatavar, 7> row;
            for (int c = 0; c < 7; ++c) {
                const KvbDatavar value = cursor->getValue(c);
                // The name is carried as text and the other six as integers, to match the types
                // bound in the insert. A null stays null in either case.
                row[c] = c == 1 ? (value.isNull() ? value : KvbDatavar(value.asString()))
                                : asIntValue(value);
            }
            definitions.push_back(row);
        }
        // MIDDEF is already empty at this point, so going on with a partial list would commit the
        // loss of the definitions not read.
        if (status == FETCH_ERROR) return failed(__LINE__);
    }
    const KvbString insert = kvbStringFormat(
        "INSERT INTO %S (%s, ID_UID) VALUES (?,?,?,?,?,?,?,?)", middef, kColumns);
    for (const auto& row : definitions) {
        KvbDatavar uid;
        if (!b->getNextId("MIDDEF", &uid)) return failed(__LINE__);
        const KvbDatavar uidValue = asIntValue(uid);
        // Eight types for eight placeholders: the seven of kColumns, where S is IDENT_NM, and
        // ID_UID last.
        if (!execList(insert, KvbString("ISIIIIII"),
                      {&row[0], &row[1], &row[2], &row[3], &row[4], &row[5], &row[6], &uidValue}))
            return failed(__LINE__);
    }
    {
        // LOCALE is not among the copied columns, so the rows inserted above need it set here; all
        // of them get the same value.
        const KvbDatavar locale("ENUSA");
        if (!b->paramExec(kvbStringFormat("UPDATE %S SET LOCALE=?", middef), nullptr, 1, &locale))
            return failed(__LINE__);
    }

    // Value records point at the definition by its new unique id. Sample
    // type 1 is data sampling; every other type matches column-name
    // sampling (0).
    struct Link {
        // Kept as KvbDatavar so that a null survives. In SQL a null bound to = matches no row, so
        // such a definition links no value records.
        KvbDatavar identId, projectId;
        int sampleType;
        int uid;
    };
    std::vector<Link> links;
    {
        CursorPtr cursor(b->paramSelect(
            kvbStringFormat("SELECT IDENT_ID, PRJ_ID, SMPTYP, ID_UID FROM %S", middef), 0));
        if (!cursor) return failed(__LINE__);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW)
            links.push_back({asIntValue(cursor->getValue(0)), asIntValue(cursor->getValue(1)),
                             cursor->getInt(2) == 1 ? 1 : 0, cursor->getInt(3)});
        if (status == FETCH_ERROR) return failed(__LINE__);
    }
    // All matches are collected before the first update, because the update overwrites IDENT_ID,
    // the column the select searches by. Say that, within one project and sample type, definition
    // 1 gets uid 2 and definition 2 gets uid 3. Updating at once would turn a record from 1 into
    // 2, and the next select would find it and turn it into 3.
    std::map<int, int> records;  // IDVALRID -> ID_UID; the first definition wins
    const KvbString values = kvbStringFormat(
        "SELECT IDVALRID FROM %S WHERE IDENT_ID=? AND PRJ_ID=? AND SMPTYP=?", mdefvl);
    for (const Link& link : links) {
        const KvbDatavar sampleType(link.sampleType);
        CursorPtr cursor(b->paramSelectWTypes(values, KvbString("III"), 3, &link.identId,
                                              &link.projectId, &sampleType));
        if (!cursor) return failed(__LINE__);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW) records.emplace(cursor->getInt(0), link.uid);
        // Stops before any value record is changed, since the updates start only after all links
        // have been read.
        if (status == FETCH_ERROR) return failed(__LINE__);
    }
    const KvbString point = kvbStringFormat("UPDATE %S SET IDENT_ID=? WHERE IDVALRID=?", mdefvl);
    for (const auto& [record, uid] : records) {
        const KvbDatavar uidValue(uid), recordValue(record);
        if (!b->paramExec(point, nullptr, 2, &uidValue, &recordValue)) return failed(__LINE__);
    }

    // Does not go through the failed lambda, which would drop tmpZa: after a failed commit that
    // table may be needed to recover the definitions.
    if (!transaction.commit()) {
        KvbString text = b->getLastError();
        errorText = kvbStringFormat(
            "%S The identity definitions could not be committed; a copy of them is kept in table "
            "%S.",
            text.isEmpty() ? b->getErrorMessage() : text, saved);
        logger->logText(KVLOG_ERROR, kSource, __LINE__, errorText);
        return false;
    }
    // The new rows are committed by now, so a drop that fails is logged and the step still
    // succeeds.
    if (!reposMayFail(b, [&] { return b->paramExec(drop, nullptr, 0); }))
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "%S", b->getLastError());
    return true;
}

// ---------------------------------------------------------------- fill steps

bool RepositoryImpl::fillMissing(int step) {
    // Shared body of the fill steps. step indexes kReposFillSteps without a range check, so
    // callers must pass one of its constants.
    if (backendMissing(kReposFillSteps[step].name)) return false;
    const ReposFillStep& fill = kReposFillSteps[step];
    const KvbString table = backend->getTableName(fill.table, true, -1);
    const KvbString select = kvbStringFormat(fill.select, table);
    statusCallback->reportMessage(select);
    CursorPtr cursor(backend->paramSelect(select, 0));
    if (!cursor) return failStep(kSource, __LINE__);
    // Fetches the whole result up front, so the updates to the same table do not run against a
    // select still being read.
    if (!cursor->cacheAll())
        return failWith(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1316));

    const KvbString update = kvbStringFormat(fill.update, table);
    statusCallback->reportMessage(update);
    // On a server the rows go as a batch an UPDATE, not a round trip each.
    ReposBatchInserter rows = ReposBatchInserter::updateByKey(backend.get(), table, {fill.column}, fill.key);
    // The user name is looked up once for all rows, whereas a UUID is made anew for each key in
    // the loop.
    const KvbDatavar user = fill.currentUser ? KvbDatavar(getCurrentUserName()) : KvbDatavar();
    // A key listed twice gets one value: its rows are filled once, and a
    // batch never names one key twice.
    std::set<KvbString> seen;
    int status = 0;
    while ((status = cursor->next()) == FETCH_ROW) {
        const KvbDatavar key = cursor->getValue(0);
        // A null key could not be matched by the update, so it is skipped. For the keys 7, 7, 9
        // the second 7 is refused by the set and two updates are added.
        if (key.isNull() || !seen.insert(key.asString()).second) continue;
        const KvbDatavar value = fill.currentUser ? user : KvbDatavar(kvbGetUUID());
        // The order matters: first the value for fill.column, then the key that selects the row.
        if (!rows.add({value, key})) return failWith(kSource, __LINE__, rows.reason());
    }
    if (status == FETCH_ERROR)
        return failWith(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1316));
    // Sends the rows still waiting in the batch; without it the last ones could go unwritten while
    // the step reported success.
    if (!rows.flush()) return failWith(kSource, __LINE__, rows.reason());
    return true;
}

// These wrappers differ only in the entry they pick; table, statements, key and kind of value all
// come from kReposFillSteps.
bool RepositoryImpl::ensureTaskUUIDs() { return fillMissing(kReposFillTaskUUIDs); }
bool RepositoryImpl::ensureRepositoryUUID() { return fillMissing(kReposFillRepositoryUUID); }
bool RepositoryImpl::ensureRuleUUIDs() { return fillMissing(kReposFillRuleUUIDs); }
bool RepositoryImpl::ensureRuleCreators() { return fillMissing(kReposFillRuleCreators); }
bool RepositoryImpl::ensureCustomMetricUUIDs() { return fillMissing(kReposFillCustomMetricUUIDs); }
bool RepositoryImpl::ensureSourceUUIDs() { return fillMissing(kReposFillSourceUUIDs); }
bool RepositoryImpl::ensureExplorationUUIDs() { return fillMissing(kReposFillExplorationUUIDs); }

// Only the creation date decides which tasks are filled, and 0.0 counts as missing just as null
// does. A selected task has its edit date and edit user overwritten too.
bool RepositoryImpl::ensureTaskDates() {
    if (backendMissing("ensureTaskDates")) return false;
    const KvbString table = backend->getTableName("MJOB", true, -1);
    // Every task lacking its dates gets the same ones: one statement, not a
    // select and an update a task.
    const KvbString update = kvbStringFormat(
        "UPDATE %S SET JB_CRDAT=?, JB_CRUSR=?, JB_EDDAT=?, JB_EDUSR=? WHERE JB_CRDAT IS NULL OR JB_CRDAT = 0.0",
        table);
    statusCallback->reportMessage(update);
    // Bound twice each, so a filled task shows the same moment and user for creation and last
    // edit.
    const KvbDatavar now(KvbDate::currentDate().asDouble()), user(getCurrentUserName());
    if (!backend->paramExec(update, nullptr, 4, &now, &user, &now, &user)) return failStep(kSource, __LINE__);
    return true;
}

// ---------------------------------------------------------------- folders

bool RepositoryImpl::ensureObjectFolders() {
    // Files objects that are in no folder into the orphaned objects folder, then normalizes the
    // folder names. It succeeds only if that folder's id was obtained and every object read was
    // moved.
    if (backendMissing("ensureObjectFolders")) return false;
    bool result = false;
    {
        // The inner block ends the manager's life before the metadata access is created.
        std::unique_ptr<RepositoryFolderManager, FolderManagerRelease> manager(
            createFolderManager());
        int folderId = 0;
        if (manager && manager->getOrphanedObjectsFolderId(&folderId)) {
            // A null cursor is taken as nothing to move, and the step still succeeds.
            CursorPtr cursor(manager->getItemsNotInFolder());
            if (cursor) {
                reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
                         "Put objects in to default shared data folder.");
                // Tells a failed move from a failed read. It is tested first after the walk, so
                // the message naming the type and folder is the one reported.
                KvbString moveError;
                const RowWalk walk = walkRows(cursor.get(), [&] {
                    const KvbString type = cursor->getString(0);
                    if (manager->moveObjectToFolder(cursor->getInt(2), type, folderId)) return true;
                    moveError = kvbStringFormat("Error moving %S to folder=\"%d\":  %S", type, folderId,
                                                manager->getErrorMessage());
                    return false;
                });
                if (!moveError.isEmpty()) return failWith(kSource, __LINE__, moveError);
                // Objects not read would stay in no folder, unseen by every listing.
                if (walk == RowWalk::Failed)
                    return failWith(kSource, __LINE__,
                                    kvbStringFormat("Error reading the objects in no folder: %S",
                                                    rowsFailure(cursor.get(), backend->getLastError())));
            } else {
                reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
                         "There are no objects to migrate to folders.");
            }
            result = true;
        } else if (manager) {
            // Without the shared folder nothing can be filed; say why.
            errorText = manager->getErrorMessage();
        }
    }
    // Also runs when the shared folder was not available, but not after a failed move or read,
    // which return earlier.
    std::unique_ptr<MetadataRepositoryDataAccess, MetadataRelease> metadata(
        createMetadataDataAccess());
    // Its result does not decide the step; a failure is kept as the last
    // error only when the step itself went well, so as not to hide its reason.
    KvbString normalizeError("");
    // A false result with no text is passed over, as there would be nothing to log.
    if (metadata && !metadata->normalizeFolderNames(statusCallback, normalizeError) &&
        !normalizeError.isEmpty()) {
        logger->logText(KVLOG_WARNING, kSource, __LINE__, normalizeError);
        if (result) errorText = normalizeError;
    }
    return result;
}
