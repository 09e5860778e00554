// The fixed data of a new repository and the operations that write it: the
// initial profile and monitor rows, the INFO rows, the dashboard defaults and
// the UCURID counters.
//
// Script mode (a DDL callback on the backend) reads nothing back: every
// lookup takes the answer of an empty database (no rows, counts 0, report
// group 1 the only group), and counter rows are handed to the backend's key
// map, which writes UCURID once when the script ends.
#include "admin/versiondata.h"

#include <map>
#include <memory>
#include <vector>

#include "access/dac/rda_dac.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repositoryimpl.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"
#include "schema/version.h"

// Fills a new repository with its fixed rows and can put the dashboard defaults back in order when
// run again. insertInitialData drives the creation: profile rows first, then monitor rows, which
// end with the id counters and the dashboard defaults, and the version rows last. Most statements
// pass through runInitial, which reports the SQL and turns a refusal into errorText and a log
// record through failInitial. The counter rebuild and the dashboard defaults each open their own
// transaction, so a failure there undoes that step and not the rows written before it. The
// constant tables supply the rows, and those at the end describe upgrade work.
const ReposEventAction kReposEventActions[kReposEventActionCount] = {
    {"LOGREPOS", "Log error to repository", "Y"},
    {"LOGFILE", "Log error to text file", "N"},
    {"EMAIL", "Send email message", "N"},
    {"TABLEWRITE", "Write a row to a table", "N"},
    {"EXEC", "Execute a program", "N"},
    {"TRELJOB", "Launch a data flow job on a Brimlow server", "N"},
    {"TRELSVC", "Call a realtime service", "N"},
    {"TRELCONF", "Set a data flow key/value", "N"},
    {"TRELLON", "Run a local job", "N"},
    {"PROFILE", "Run a local profile", "N"},
    {"RAISEEVENT", "Raise an event on the process job (if hosted)", "N"},
};

// The name repeats and only the pair tells rows apart: three STATUS values and seven REASON
// values. The count constant must match the list, since extra rows do not compile and missing ones
// leave zero-initialised entries that the insert loop would still visit.
const ReposExecutionProperty kReposExecutionProperties[kReposExecutionPropertyCount] = {
    {"STATUS", "UNRESOLVED"},    {"STATUS", "ASSIGNED"},       {"STATUS", "RESOLVED"},
    {"REASON", "AGING"},         {"REASON", "INTEGRATION"},    {"REASON", "ORGANIZATIONAL"},
    {"REASON", "PROCESS"},       {"REASON", "TRANSFORMATION"}, {"REASON", "USAGE"},
    {"REASON", "USER ERROR"},
};

// A positive id is fixed, while -1 makes ensureDashboardDefaults draw one with getNextId. Accuracy
// stays first so that id 1 is taken, and its counter raised, before the other five draw theirs.
const ReposDefaultDimension kReposDefaultDimensions[kReposDefaultDimensionCount] = {
    {1, "Accuracy", ""},    {-1, "Consistency", ""}, {-1, "Structure", ""},
    {-1, "Integrity", ""},  {-1, "Validity", ""},    {-1, "Completeness", ""},
};

// Bands follow each other in steps of 0.1: Low ends at 90 and Medium starts at 90.1, Medium ends
// at 98 and High starts at 98.1. The flag says whether the end is bound as an integer, which the
// 100.1 of High cannot be without losing its fraction.
const ReposThresholdBand kReposThresholdBands[kReposThresholdBandCount] = {
    {"Low", 0.1, 90, true, 1},
    {"Medium", 90.1, 98, true, 3},
    {"High", 98.1, 100.1, false, 4},
};

// Gives the end of a band the type it is bound with: 90 and 98 become integers, 100.1 stays a
// double. The cast truncates, so endIsInt may be true only for whole numbers.
KvbDatavar reposThresholdBandEnd(const ReposThresholdBand& band) {
    return band.endIsInt ? KvbDatavar(static_cast<int>(band.end)) : KvbDatavar(band.end);
}

namespace {

constexpr const char* kSource = "versiondata";


using CursorPtr = ReposCursorPtr;

}  // namespace

// ---------------------------------------------------------------- helpers

bool RepositoryImpl::failInitial(int line) {
    // Keeps the general text in errorText for the caller and the status display. The result is
    // false in every case, so callers can write "return failInitial(__LINE__)" or put it behind an
    // || as ensureCounter does.
    errorText = backend->getErrorMessage();
    statusCallback->reportMessage(errorText);
    // The general text says only that the database failed; the record keeps why.
    const KvbString detail = backend->getLastError();
    // When the backend has no detail, the general text is logged instead, so the record is not
    // left blank.
    logger->logText(KVLOG_ERROR, kSource, line, detail.isEmpty() ? errorText : detail);
    return false;
}

// Writes the one INFO row that carries a description, a UUID and a minor version. Each call draws
// a new UUID. The flag only chooses the runner: runInitial during creation, runVersionStatement
// otherwise.
bool RepositoryImpl::insertMainVersionRow(bool initial) {
    const KvbDatavar type(kTypeUnified), major(REPOS_MAJOR_VERSION), description(kUnifiedDescription),
        uuid(kvbGetUUID()), minor(REPOS_MINOR_VERSION);
    // I_VERS takes the major version and I_MVER, last in the list, the minor one; the parameters
    // below follow this column order.
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (I_TYPE, I_VERS, I_DESC, I_UUID, I_MVER) VALUES (?,?,?,?,?)", infoName());
    return initial ? runInitial(sql, {&type, &major, &description, &uuid, &minor})
                   : runVersionStatement(sql, {&type, &major, &description, &uuid, &minor});
}

// The SQL is reported before it runs, so the last statement shown is the one that failed. The list
// holds pointers and copying it into a vector copies just those, so the values have to live until
// the call returns; callers use locals for this.
bool RepositoryImpl::runInitial(const KvbString& sql,
                                std::initializer_list<const KvbDatavar*> parameters) {
    statusCallback->reportMessage(sql);
    if (execList(sql, KvbString(""), std::vector<const KvbDatavar*>(parameters))) return true;
    return failInitial(__LINE__);
}

// Only an RDA_DAC backend has a key map to raise. With another class the cast gives null and the
// result is false, which ensureCounter treats as a failed statement.
bool RepositoryImpl::raiseScriptedCounter(const KvbString& key, int value) {
    auto* dac = dynamic_cast<RDA_DAC*>(backend.get());
    return dac != nullptr && dac->raiseScriptedKey(key, value);
}

// ---------------------------------------------------------------- initial data

bool RepositoryImpl::insertInitialData() {
    // The profile and monitor parts stop the creation at their first failure, before an INFO row
    // is written. Version rows therefore appear only after both parts have succeeded.
    if (backendMissing("insertInitialData")) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
             "Initial insert of profile metadata into repository.");
    if (!insertInitialProfileData()) return false;
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__,
             "Initial insert of monitor metadata into repository.");
    if (!insertInitialMonitorData()) return false;

    // Every row is attempted, so that one refused row does not hide the
    // state of the others; any failure still makes the creation fail.
    bool ok = true;
    const KvbString info = infoName();
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Creating of data for info table.");
    // The call stands left of && on purpose: with "ok && insert..." an earlier failure would
    // short-circuit and the remaining rows would not be attempted. The same order is needed in the
    // two assignments below.
    ok = insertMainVersionRow(true) && ok;
    // This shorter form sets type and version only and leaves the description, UUID and minor
    // version columns out.
    const KvbString insertVersion =
        kvbStringFormat("INSERT INTO %S (I_TYPE, I_VERS) VALUES (?,?)", info);
    reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Setting NCOA version.");
    {
        const KvbDatavar type(kTypeNCOA), ncoa(NCOA_VERSION);
        ok = runInitial(insertVersion, {&type, &ncoa}) && ok;
    }
    // Rows for the unified and NCOA types were written above, and a second pass would double them;
    // profile and monitor entries are skipped as well. Right after restartTypeVersions, which
    // leaves just those last two, the loop writes nothing.
    for (const auto& [name, setVersion] : typeVersions) {
        bool reserved = false;
        for (const char* t : {kTypeNCOA, kTypeUnified, kTypeProfile, kTypeMonitor})
            reserved = reserved || name.equals(KvbString(t), false);
        if (reserved) continue;
        reposLog(logger, KVLOG_TRACE, kSource, __LINE__, "Setting %S version.", name);
        const KvbDatavar type(name), value(setVersion);
        ok = runInitial(insertVersion, {&type, &value}) && ok;
    }
    return ok;
}

bool RepositoryImpl::insertInitialProfileData() {
    if (backendMissing("insertInitialProfileData")) return false;
    // A false answer from the status callback ends the step before a row is written, and errorText
    // is not set here in that case.
    if (!statusCallback->reportProgress("Installing initial Profile data")) return false;
    // In these format strings %S takes a KvbString and %s a plain C string, so the two must not be
    // swapped. The text is placed between quotes inside the SQL instead of being bound, so a
    // replacement must not contain an apostrophe.
    if (!runInitial(kvbStringFormat("INSERT INTO %S (NCAT_ID, NCAT_DSC) VALUES (0, '%s')",
                                    backend->getTableName("NOTCAT", true, -1), "General")))
        return false;
    // Folder 0 is the one that the default report group, dimensions and threshold name in their
    // FLDR_ID. NAM_NORM gets the lower-case form, here "profiling reports", and has to change
    // along with the name.
    const KvbString folder("Profiling Reports");
    return runInitial(
        kvbStringFormat("INSERT INTO %S (FLDR_ID, FLDR_NAM, NAM_NORM) VALUES (0, '%S', '%S')",
                        backend->getTableName("FOLDER", true, -1), folder, folder.lower()));
}

bool RepositoryImpl::insertInitialMonitorData() {
    if (backendMissing("insertInitialMonitorData")) return false;
    if (!statusCallback->reportProgress("Installing initial Monitor data")) return false;

    const KvbString event = backend->getTableName("EVENT", true, -1);
    // The table is emptied first, so running the step again leaves one set of actions and not two.
    // Rows added by other means go as well.
    if (!runInitial(kvbStringFormat("DELETE FROM %S", event))) return false;
    const KvbString insertEvent =
        kvbStringFormat("INSERT INTO %S (EV_CODE, EV_DESC, EV_ISDEF) VALUES (?,?,?)", event);
    // The statement is the same for each action, so it is reported once here and the loop calls
    // execList directly instead of runInitial, which would report it for every row.
    statusCallback->reportMessage(insertEvent);
    for (const ReposEventAction& action : kReposEventActions) {
        const KvbDatavar code(action.code), description(action.description),
            isDefault(action.isDefault);
        if (!execList(insertEvent, KvbString("SSS"), {&code, &description, &isDefault}))
            return failInitial(__LINE__);
    }

    const KvbString property = backend->getTableName("EXPRTP", true, -1);
    // Emptied and refilled in the same way as the event actions, with the insert reported once.
    if (!runInitial(kvbStringFormat("DELETE FROM %S", property))) return false;
    const KvbString insertProperty =
        kvbStringFormat("INSERT INTO %S (PR_NAME, PR_VALUE) VALUES (?,?)", property);
    statusCallback->reportMessage(insertProperty);
    for (const ReposExecutionProperty& p : kReposExecutionProperties) {
        const KvbDatavar name(p.name), value(p.value);
        if (!execList(insertProperty, KvbString("SS"), {&name, &value}))
            return failInitial(__LINE__);
    }

    // Counters come before the dashboard defaults because those draw dimension ids with getNextId,
    // which needs counters that already stand at the highest ids in use. ensureCounters has also
    // committed its transaction by the time the next one begins.
    if (!ensureCounters()) return failInitial(__LINE__);
    return ensureDashboardDefaults();
}

// ---------------------------------------------------------------- counters

bool RepositoryImpl::ensureCounters() {
    // Rebuilds UCURID as one row per key, holding the larger of the stored counter and the highest
    // id found in the table. For example, stored DIMENS rows of 5 and 7 with a highest DIM_ID of 9
    // become a single row of 9; with a highest id of 4 the result is 7, so a counter is not
    // lowered.
    if (backendMissing("ensureCounters")) return false;
    // A script is for an empty database: the backend writes its key map as the
    // counters when the script ends.
    if (inScriptMode()) return true;
    // For this combination the counters are left as they are, and the caller sees success.
    if (isDac == 1 && !backend->supportsIdReseed()) return true;

    // The backend's error is read here, while the transaction is still open, because the rollback
    // happens only when the function's scope ends.
    auto failed = [&](int line) {
        logger->logText(KVLOG_ERROR, kSource, line, backend->getLastError());
        return false;
    };
    ReposTransaction transaction(backend.get());
    if (!transaction.begin()) return failed(__LINE__);

    const KvbString ucurid = backend->getTableName("UCURID", true, -1);
    std::map<KvbString, int> counters;
    // The first value for a key is stored, and later ones replace it only when they are larger.
    // This merges duplicate UCURID rows and table maxima through the same path.
    auto raise = [&counters](const KvbString& key, int value) {
        auto [it, added] = counters.emplace(key, value);
        if (!added && it->second < value) it->second = value;
    };
    {
        // The inner block closes the cursor before the same table is emptied further down.
        CursorPtr cursor(
            backend->paramSelect(kvbStringFormat("SELECT NI_KEY, NI_VAL FROM %S", ucurid), 0));
        if (!cursor) return failed(__LINE__);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW) {
            const KvbString key = cursor->getString(0);
            if (key.isNull()) continue;  // a row no id can ever be drawn from
            raise(key, cursor->getInt(1));
        }
        // The loop also ends on an error, and going on with a half-read list would write lower
        // counters than the ones deleted, so this has to be told apart from a normal end.
        if (status == FETCH_ERROR) return failed(__LINE__);
    }

    for (int i = 0; i < kReposTableColumnCount; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        // The dictionary mixes real columns with end records and entries without a column name,
        // neither of which can be queried.
        if (isEndRecord(spec) || spec->columnName == nullptr) continue;
        // Only integer primary key columns count as ids. A table with two such columns is visited
        // twice under the same key, and its counter ends at the larger of both maxima.
        if ((spec->flags & PrimaryKey) == 0 || spec->type != KVB_INT) continue;
        // Sorting downwards puts the highest id in the first row, and only that row is fetched.
        const KvbString sql =
            kvbStringFormat("SELECT %s FROM %S ORDER BY %s DESC", spec->columnName,
                            backend->getTableName(spec->tableName, true, -1), spec->columnName);
        CursorPtr top(backend->paramSelect(sql, 0));
        if (!top) {
            // A table of the dictionary that this repository does not have.
            reposLog(logger, KVLOG_INFO, kSource, __LINE__, "%S", backend->getLastError());
            continue;
        }
        // An empty table adds nothing, so its counter, if there is one, stays at the stored value.
        if (top->next() != FETCH_ROW) continue;
        const KvbDatavar value = top->getValue(0);
        if (!value.isNull()) raise(KvbString(spec->tableName), value.asInt());
    }

    // The old rows are deleted only after every value has been collected. Deletion and inserts
    // share the transaction, so a refused insert brings the former counters back.
    if (!backend->paramExec(kvbStringFormat("DELETE FROM %S", ucurid), nullptr, 0))
        return failed(__LINE__);
    const KvbString insert =
        kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES (?,?)", ucurid);
    for (const auto& [key, value] : counters) {
        const KvbDatavar k(key), v(value);
        if (!backend->paramExec(insert, nullptr, 2, &k, &v)) return failed(__LINE__);
    }
    if (!transaction.commit()) return failed(__LINE__);
    return true;
}

// ---------------------------------------------------------------- dashboard

bool RepositoryImpl::ensureDashboardDefaults() {
    // Can be run on a repository that already has data: missing rows are inserted, existing ones
    // are mostly kept, and only the description of group 1 and the bands of threshold 1 are
    // overwritten. The steps build on each other, since links need groups and dimensions, and the
    // final updates point at the rows made before them.
    if (backendMissing("ensureDashboardDefaults")) return false;
    const bool script = inScriptMode();
    ReposDataAccess* b = backend.get();
    // The value one serves as the default group, dimension and threshold id in lookups and
    // updates, while the inserts use kReposDefaultGroupId and kReposDefaultThresholdId, so those
    // constants must stay 1. A single time value gives all rows of a run equal creation and edit
    // dates.
    const KvbDatavar one(1), zero(0), now(KvbDate::currentDate().asDouble());

    // The error is recorded before the scope rolls the transaction back.
    ReposTransaction transaction(b);
    if (!transaction.begin()) return failInitial(__LINE__);

    // The return value tells whether the query worked, and the number comes back through out. In
    // script mode out stays 0 without a query, which sends each caller into its insert branch.
    auto count = [&](const KvbString& sql, int* out, const KvbDatavar* a,
                     const KvbDatavar* c = nullptr) {
        *out = 0;
        if (script) return true;
        statusCallback->reportMessage(sql);
        return c == nullptr ? b->paramSingleton(sql, out, 1, a)
                            : b->paramSingleton(sql, out, 2, a, c);
    };
    // A counter that must be at least value: written when it is missing or
    // lower. An existing lower row is raised rather than joined by a second
    // row, so that each key stays one row.
    const KvbString ucurid = b->getTableName("UCURID", true, -1);
    // With onlyWhenMissing a counter above zero is accepted as it is; without it the counter must
    // reach value.
    auto ensureCounter = [&](const char* key, int value, bool onlyWhenMissing) {
        if (script) return raiseScriptedCounter(KvbString(key), value) || failInitial(__LINE__);
        const KvbDatavar k(key), v(value);
        // MAX returns a row even when the key is absent, with a null in it, so a missing counter
        // shows up as a null value and not as an empty result. It also covers several rows for one
        // key.
        const KvbString sql = kvbStringFormat("SELECT MAX(NI_VAL) FROM %S WHERE NI_KEY=?", ucurid);
        statusCallback->reportMessage(sql);
        CursorPtr cursor(b->paramSelect(sql, 1, &k));
        if (!cursor) return failInitial(__LINE__);
        const int status = cursor->next();
        if (status == FETCH_ERROR) return failInitial(__LINE__);
        const KvbDatavar current = status == FETCH_ROW ? cursor->getValue(0) : KvbDatavar();
        // The cursor on UCURID is closed before the same table is written.
        cursor.reset();
        if (current.isNull())
            return runInitial(
                kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES (?,?)", ucurid), {&k, &v});
        // With value 1, a counter of 12 is left alone and one of 0 goes on to the update.
        if (onlyWhenMissing ? current.asInt() > 0 : current.asInt() >= value) return true;
        // The NI_VAL condition limits the update to rows below value, so a higher row of the same
        // key is not pulled down.
        return runInitial(
            kvbStringFormat("UPDATE %S SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL<?", ucurid),
            {&v, &k, &v});
    };

    // 1. Report group 1.
    const KvbString rptgrp = b->getTableName("RPTGRP", true, -1);
    int groups = 0;
    if (!count(kvbStringFormat("SELECT COUNT(*) FROM %S WHERE GRP_ID=?", rptgrp), &groups, &one))
        return failInitial(__LINE__);
    if (groups == 0) {
        const KvbDatavar id(kReposDefaultGroupId), name(kReposDefaultGroupName),
            description(kReposDefaultGroupDesc), intervals(kReposDefaultGroupIntervals),
            length(kReposDefaultGroupIntervalLength), threshold(kReposDefaultThresholdId),
            uuid(kvbGetUUID());
        if (!runInitial(kvbStringFormat("INSERT INTO %S (GRP_ID, GRP_NAME, GRP_DESC, INTNUM, INTLEN, "
                                        "THR_ID, UUID, CRDAT, EDDAT, FLDR_ID) VALUES "
                                        "(?,?,?,?,?,?,?,?,?,?)",
                                        rptgrp),
                        {&id, &name, &description, &intervals, &length, &threshold, &uuid, &now,
                         &now, &zero}))
            return false;
    } else if (groups == 1) {
        // An existing group keeps its name, intervals and threshold; just the description is
        // refreshed.
        const KvbDatavar description(kReposDefaultGroupDesc);
        if (!runInitial(kvbStringFormat("UPDATE %S SET GRP_DESC=? WHERE GRP_ID=?", rptgrp),
                        {&description, &one}))
            return false;
    }

    // 2. Its counter.
    if (!ensureCounter("RPTGRP", 1, true)) return false;

    // 3. A dimension 1 named "Default" gives way to "Accuracy".
    const KvbString dimens = b->getTableName("DIMENS", true, -1);
    {
        // Id and name must both match, so a dimension 1 with another name survives. Rows in DIMGRP
        // are not touched: when Accuracy is inserted with id 1, the link check in step 4 finds
        // them and they carry over.
        const KvbDatavar name("Default");
        if (!runInitial(kvbStringFormat("DELETE FROM %S WHERE DIM_ID=? AND DIM_NAME=?", dimens),
                        {&one, &name}))
            return false;
    }

    // 4. The dimensions, each linked to every report group.
    std::vector<int> groupIds;
    // The group inserted in step 1 was only scripted and cannot be selected back, so its id is
    // supplied directly. Otherwise the list is read after step 1 and includes that group.
    if (script) {
        groupIds.push_back(kReposDefaultGroupId);
    } else {
        const KvbString sql = kvbStringFormat("SELECT GRP_ID FROM %S", rptgrp);
        statusCallback->reportMessage(sql);
        CursorPtr cursor(b->paramSelect(sql, 0));
        if (!cursor) return failInitial(__LINE__);
        int status = 0;
        while ((status = cursor->next()) == FETCH_ROW) groupIds.push_back(cursor->getInt(0));
        if (status == FETCH_ERROR) return failInitial(__LINE__);
    }
    const KvbString dimgrp = b->getTableName("DIMGRP", true, -1);
    for (const ReposDefaultDimension& dimension : kReposDefaultDimensions) {
        const KvbDatavar name(dimension.name);
        int id = 0;
        bool found = false;
        if (!script) {
            // Dimensions are matched by name, not id. One that exists under another id keeps that
            // id and its texts, and only its missing links are added below.
            const KvbString sql = kvbStringFormat("SELECT DIM_ID FROM %S WHERE DIM_NAME=?", dimens);
            statusCallback->reportMessage(sql);
            CursorPtr cursor(b->paramSelect(sql, 1, &name));
            if (!cursor) return failInitial(__LINE__);
            const int status = cursor->next();
            if (status == FETCH_ERROR) return failInitial(__LINE__);
            if (status == FETCH_ROW) {
                id = cursor->getInt(0);
                found = true;
            }
        }
        if (!found) {
            if (dimension.id < 0) {
                KvbDatavar drawn;
                // The id is drawn only for a dimension that is really missing, so repeated runs
                // use up no ids.
                if (!b->getNextId("DIMENS", &drawn)) return failInitial(__LINE__);
                id = drawn.asInt();
            } else {
                id = dimension.id;
                // The fixed id bypasses getNextId, so the counter is raised to it before the
                // insert; otherwise a later draw in this loop could return the same id.
                if (!ensureCounter("DIMENS", id, false)) return false;
            }
            const KvbDatavar idValue(id), description(dimension.description), uuid(kvbGetUUID());
            if (!runInitial(kvbStringFormat("INSERT INTO %S (DIM_ID, DIM_NAME, DIM_DESC, UUID, "
                                            "CRDAT, EDDAT, FLDR_ID) VALUES (?,?,?,?,?,?,?)",
                                            dimens),
                            {&idValue, &name, &description, &uuid, &now, &now, &zero}))
                return false;
        }
        const KvbDatavar idValue(id), threshold(kReposDefaultThresholdId), weight(1.0);
        // Each pair is checked on its own: two groups and six dimensions give twelve checks. A new
        // repository has one group and gets six links.
        for (int groupId : groupIds) {
            const KvbDatavar group(groupId);
            int links = 0;
            if (!count(kvbStringFormat("SELECT COUNT(*) FROM %S WHERE DIM_ID=? AND GRP_ID=?",
                                       dimgrp),
                       &links, &idValue, &group))
                return failInitial(__LINE__);
            // A link that is already there keeps its own threshold and weight.
            if (links != 0) continue;
            if (!runInitial(kvbStringFormat(
                                "INSERT INTO %S (DIM_ID, GRP_ID, THR_ID, WGHT) VALUES (?,?,?,?)",
                                dimgrp),
                            {&idValue, &group, &threshold, &weight}))
                return false;
        }
    }

    // 5. Executions without a report group belong to the default one.
    if (!runInitial(kvbStringFormat("UPDATE %S SET GRP_ID=? WHERE GRP_ID IS NULL",
                                    b->getTableName("EXEC", true, -1)),
                    {&one}))
        return false;

    // 6. Threshold 1 with its three bands.
    const KvbString thrhld = b->getTableName("THRHLD", true, -1);
    int thresholds = 0;
    if (!count(kvbStringFormat("SELECT COUNT(*) FROM %S WHERE THR_ID=?", thrhld), &thresholds,
               &one))
        return failInitial(__LINE__);
    // Flattens the three bands into twelve values in the order name, start, end, color. Both
    // statements below list their columns in this order, so a change has to be made in all three
    // places.
    std::vector<KvbDatavar> bands;
    for (const ReposThresholdBand& band : kReposThresholdBands) {
        bands.emplace_back(band.name);
        bands.emplace_back(band.start);
        bands.push_back(reposThresholdBandEnd(band));
        bands.emplace_back(band.color);
    }
    if (thresholds == 0) {
        const KvbDatavar id(kReposDefaultThresholdId), name(kReposDefaultThresholdName),
            description(kReposDefaultThresholdDesc), uuid(kvbGetUUID());
        // Seven leading values and twelve band values fill the nineteen placeholders. The pointers
        // refer into bands, which must not grow after this point, since a reallocation would leave
        // them dangling.
        std::vector<const KvbDatavar*> values = {&id, &name, &description, &uuid, &now, &now, &zero};
        for (const KvbDatavar& v : bands) values.push_back(&v);
        const KvbString sql = kvbStringFormat(
            "INSERT INTO %S (THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, FLDR_ID, NAME_0, "
            "START_0, END_0, COLOR_0, NAME_1, START_1, END_1, COLOR_1, NAME_2, START_2, END_2, "
            "COLOR_2) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            thrhld);
        statusCallback->reportMessage(sql);
        if (!execList(sql, KvbString(""), values)) return failInitial(__LINE__);
    } else if (thresholds == 1) {
        // Threshold 1 keeps its name and description while its bands are reset to the fixed ones.
        // Twelve band values come first and the id last, matching the thirteen placeholders.
        std::vector<const KvbDatavar*> values;
        for (const KvbDatavar& v : bands) values.push_back(&v);
        values.push_back(&one);
        const KvbString sql = kvbStringFormat(
            "UPDATE %S SET NAME_0=?, START_0=?, END_0=?, COLOR_0=?, NAME_1=?, START_1=?, "
            "END_1=?, COLOR_1=?, NAME_2=?, START_2=?, END_2=?, COLOR_2=? WHERE THR_ID=?",
            thrhld);
        statusCallback->reportMessage(sql);
        if (!execList(sql, KvbString(""), values)) return failInitial(__LINE__);
    }

    // 7. Its counter.
    if (!ensureCounter("THRHLD", 1, true)) return false;

    // 8. References without a threshold, group or dimension take the defaults.
    for (const char* key : {"RPTGRP", "DIMGRP", "JBRUME"}) {
        // Runs after step 6, so the threshold these rows are pointed at exists. Rows with a
        // threshold of their own are not changed.
        if (!runInitial(kvbStringFormat("UPDATE %S SET THR_ID=? WHERE THR_ID IS NULL",
                                        b->getTableName(key, true, -1)),
                        {&one}))
            return false;
    }
    if (!runInitial(kvbStringFormat("UPDATE %S SET DIM_ID=? WHERE DIM_ID IS NULL",
                                    b->getTableName("JBRUME", true, -1)),
                    {&one}))
        return false;

    // 9.
    if (!transaction.commit()) return failInitial(__LINE__);
    return true;
}

// ---------------------------------------------------------------- versions

void RepositoryImpl::restartTypeVersions() {
    // Drops all other types and leaves profile and monitor present at 0, so nothing from an
    // earlier read of the versions remains.
    typeVersions.clear();
    typeVersions[kTypeProfile] = 0;
    typeVersions[kTypeMonitor] = 0;
}

// ---------------------------------------------------------------- upgrade data

const ReposOldCounterKey kReposProfileCounterKeys[kReposProfileCounterKeyCount] = {
    {1, "JOB"},     {2, "DSN"},   {3, "TBL"},    {4, "FLD"},     {5, "EXELOG"},  {6, "TBLNOT"},
    {7, "FLDNOT"},  {8, "ALERT"}, {9, "CHT"},    {10, "NOTCAT"}, {11, "REPORT"}, {12, "FOLDER"},
};

// Numbering starts again at 1, so a number means something only together with its list: 6 is EXEC
// here but TBLNOT in the profile list. The two lists must not be merged or applied to each other's
// counters.
const ReposOldCounterKey kReposMonitorCounterKeys[kReposMonitorCounterKeyCount] = {
    {1, "RULE"}, {2, "RULSET"}, {3, "MFLD"},   {4, "FLDSET"}, {5, "MJOB"},   {6, "EXEC"},
    {7, "EVENT"}, {8, "CUSTM"}, {9, "HGMETA"}, {10, "EXSRC"}, {11, "BIGSTR"},
};

// The second field names the column that the statement reads, so the statement can run only while
// that column still exists. The updates have no WHERE clause and overwrite the target column in
// every row, including values written there since.
const ReposRenamedColumn kReposRenamedColumns[kReposRenamedColumnCount] = {
    {"NOTCAT", "NCAT_DESC", "UPDATE %s SET NCAT_DSC = NCAT_DESC"},
    {"REDUN2", "R_CMN_LEFT", "UPDATE %s SET R_CMNLFT = R_CMN_LEFT"},
    {"REDUN2", "R_CMN_RIGHT", "UPDATE %s SET R_CMNRGT = R_CMN_RIGHT"},
    {"FOLDER", "FLDR_PARENT_ID", "UPDATE %s SET FLDR_PAR = FLDR_PARENT_ID"},
    {"FOLDER", "FLDR_NAME", "UPDATE %s SET FLDR_NAM = FLDR_NAME"},
    {"REPORT", "RPT_CREATED_DATE", "UPDATE %s SET RPT_CRDT = RPT_CREATED_DATE"},
    {"REPORT", "RPT_MODIFIED_DATE", "UPDATE %s SET RPT_MODT = RPT_MODIFIED_DATE"},
};

// INFO rows are keyed by their description: only the KVREPOSITORY row has
// one, so only it can receive a UUID.
const ReposFillStep kReposFillSteps[kReposFillStepCount] = {
    {"ensureTaskUUIDs", "Ensure UUIDs on Tasks", "MJOB",
     "SELECT JB_ID FROM %s WHERE JB_CODE IS NULL OR JB_CODE = ''",
     "UPDATE %s SET JB_CODE = ? WHERE JB_ID = ?", "JB_CODE", "JB_ID", false},
    {"ensureRepositoryUUID", "Ensure UUID on Unified Repository.", "INFO",
     "SELECT I_DESC FROM %s WHERE I_UUID IS NULL OR I_UUID = ''",
     "UPDATE %s SET I_UUID = ? WHERE I_DESC = ?", "I_UUID", "I_DESC", false},
    {"ensureRuleUUIDs", "Ensure UUIDs on Rules.", "RULE",
     "SELECT RU_ID FROM %s WHERE RU_UUID IS NULL OR RU_UUID = ''",
     "UPDATE %s SET RU_UUID = ? WHERE RU_ID = ?", "RU_UUID", "RU_ID", false},
    {"ensureRuleCreators", "Ensure created user is set on Rules.", "RULE",
     "SELECT RU_ID FROM %s WHERE RU_CRUSR IS NULL OR RU_CRUSR = ''",
     "UPDATE %s SET RU_CRUSR = ? WHERE RU_ID = ?", "RU_CRUSR", "RU_ID", true},
    {"ensureCustomMetricUUIDs", "Ensure UUIDs on Custom Metrics.", "CUSTM",
     "SELECT CM_ID FROM %s WHERE CM_UUID IS NULL OR CM_UUID = ''",
     "UPDATE %s SET CM_UUID = ? WHERE CM_ID = ?", "CM_UUID", "CM_ID", false},
    {"ensureSourceUUIDs", nullptr, "EXSRC",
     "SELECT ES_ID FROM %s WHERE ES_UUID IS NULL OR ES_UUID = ''",
     "UPDATE %s SET ES_UUID = ? WHERE ES_ID = ?", "ES_UUID", "ES_ID", false},
    {"ensureExplorationUUIDs", "Ensure UUIDs on Data Explorations.", "MPRJ",
     "SELECT PRJ_ID FROM %s WHERE PRJ_UUID IS NULL OR PRJ_UUID = ''",
     "UPDATE %s SET PRJ_UUID = ? WHERE PRJ_ID = ?", "PRJ_UUID", "PRJ_ID", false},
};
