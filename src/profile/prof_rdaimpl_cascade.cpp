// The profile data access object: deleting report jobs with every row they
// own, and the report with its charts once it has no job left.
//
// The walk is one table of steps. A step first collects the keys its
// children hang on (while its rows still exist), then deletes its rows by
// the keys its parent collected. Key lists go into the SQL as decimal
// literals, at most kKeyListChunk a statement.
#include <algorithm>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

// Order carries the meaning here. A step that fills a key list must stand before the steps that
// name it as parentKey: with FLDPRP above FLD, FLD_ID would still be empty, the step would be
// skipped without an error and its rows would stay. JOB must come before CHT, because the count of
// remaining jobs taken at the RPT_ID step relies on the chosen job rows being gone already. FLDRDA
// stands twice since its rows are deleted by job and also by field. The row of null pointers ends
// the walk.
const ProfileRDAImpl::ReportCascadeStep ProfileRDAImpl::reportCascadeSteps[] = {
    {"JOB", nullptr, "JOB_ID"},       {"JOBCFG", nullptr, "JOB_ID"}, {"RDACFG", nullptr, "JOB_ID"},
    {"FLDRDA", nullptr, "JOB_ID"},    {"RDARES", nullptr, "JOB_ID"}, {"ALERT", "AL_ID", "JOB_ID"},
    {"ALPROP", nullptr, "AL_ID"},     {"DSN", "DSN_ID", "JOB_ID"},   {"TBL", "TBL_ID", "DSN_ID"},
    {"TBLNOT", nullptr, "TBL_ID"},    {"EXELOG", nullptr, "TBL_ID"}, {"PBROUT", nullptr, "TBL_ID"},
    {"PBRLOG", nullptr, "TBL_ID"},    {"PCMOUT", "CM_ID", "TBL_ID"}, {"FLD", "FLD_ID", "TBL_ID"},
    {"FLDPRP", nullptr, "FLD_ID"},    {"PATDST", nullptr, "FLD_ID"}, {"PTILE", nullptr, "FLD_ID"},
    {"FLDNOT", nullptr, "FLD_ID"},    {"MCDIST", nullptr, "FLD_ID"}, {"PKFK", nullptr, "FLD_ID"},
    {"OUTLR", nullptr, "FLD_ID"},     {"REDUN2", nullptr, "FLD_ID"}, {"FLDRDA", nullptr, "FLD_ID"},
    {"FRQDST", nullptr, "FLD_ID"},    {"FLDGCM", nullptr, "FLD_ID"}, {"CHT", "CH_ID", "RPT_ID"},
    {"CHTDAT", nullptr, "CH_ID"},     {"CHTTAB", nullptr, "CH_ID"},  {"CHTCAT", nullptr, "CH_ID"},
    {nullptr, nullptr, nullptr},
};

// Fills sql and also returns a copy of it. For table T, key TBL_ID and ids 4 and 9 the delete form
// reads DELETE FROM T WHERE TBL_ID=4 OR TBL_ID=9. The list must not be empty, or the text would
// end at WHERE; the callers pass chunks from slices, which makes no empty one.
KvbString ProfileRDAImpl::buildKeyListStatement(KvbString& sql, bool select, const KvbString& table,
                                                const KvbString& selectedColumn, const KvbString& keyColumn,
                                                std::vector<int> ids) {
    sql = select ? kvbStringFormat("SELECT %S FROM %S WHERE ", selectedColumn, table)
                 : kvbStringFormat("DELETE FROM %S WHERE ", table);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The ORs stand without parentheses, so a further condition appended with AND would bind
        // to the last key alone.
        if (i > 0) sql.append(" OR ");
        sql.append(keyColumn);
        sql.append('=');
        sql.append(KvbString::fromInt(ids[i]));
    }
    return sql;
}

namespace {

// The key lists of one walk, by column name.
struct KeyList {
    const char* name;
    std::vector<int> ids;
};

// With child set, the JOB_ID and RPT_ID lists are passed over, so a step can use these roots as
// its parent but cannot add keys to them. A table entry that tried would get null here and be
// refused. The result points into lists, which must not grow while it is in use.
KeyList* findList(std::vector<KeyList>& lists, const char* name, bool child) {
    for (KeyList& list : lists) {
        if (child && (std::string_view(list.name) == "JOB_ID" || std::string_view(list.name) == "RPT_ID")) continue;
        if (std::string_view(list.name) == name) return &list;
    }
    return nullptr;
}

// The ids of list in slices of at most chunk.
std::vector<std::vector<int>> slices(const std::vector<int>& ids, std::size_t chunk) {
    std::vector<std::vector<int>> out;
    // Five ids with a chunk of 2 give slices of 2, 2 and 1; an empty list gives none. The chunk
    // must be above zero, since the loop advances by it.
    for (std::size_t from = 0; from < ids.size(); from += chunk)
        out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(from),
                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + chunk)));
    return out;
}

}  // namespace

bool ProfileRDAImpl::cascadeDeleteReportJobs(int rptId, std::vector<int> jobIds, bool* outReportKept) {
    if (!checkBackend(kSource, __LINE__)) return false;
    ReposTransaction level(backend);
    if (!level.begin(true)) {
        logBeginFailure(kSource, __LINE__, level);
        return false;
    }
    // Only the two roots start with keys. Each name used as parentKey or childKey in the step
    // table needs an entry here, otherwise the walk is refused when it reaches that step.
    std::vector<KeyList> lists = {{"JOB_ID", std::move(jobIds)}, {"DSN_ID", {}},   {"TBL_ID", {}}, {"AL_ID", {}},
                                  {"FLD_ID", {}},                {"RPT_ID", {rptId}}, {"CH_ID", {}},  {"DOM_ID", {}},
                                  {"RDACFGID", {}},              {"CM_ID", {}}};
    bool reportKept = false;
    bool reportChecked = false;
    for (const ReportCascadeStep* step = reportCascadeSteps; step->table != nullptr; ++step) {
        KeyList* parent = findList(lists, step->parentKey, false);
        if (parent == nullptr)
            return refuse(
                kSource, __LINE__,
                kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1157, step->parentKey));
        // The report's own rows go only when the report has no job left.
        if (!reportChecked && std::string_view(step->parentKey) == "RPT_ID") {
            reportChecked = true;
            // The JOB step has already run in this transaction, so the count leaves out the chosen
            // jobs: of jobs 1, 2 and 3, deleting 1 and 2 counts 1 and keeps the report.
            int remaining = 0;
            const KvbDatavar report(rptId);
            if (!backend->paramSingleton(kvbStringFormat("SELECT COUNT(*) FROM %S WHERE RPT_ID=?", tableName("JOB")),
                                         &remaining, 1, &report)) {
                logBackendError(kSource, __LINE__);
                return false;
            }
            if (remaining > 0) {
                // Clearing the root list is what spares the charts: the CHT step is skipped, CH_ID
                // stays empty, and the three steps below CHT are skipped in turn.
                reportKept = true;
                parent->ids.clear();
            }
        }
        if (parent->ids.empty()) continue;
        const KvbString table = tableName(step->table);
        const std::vector<std::vector<int>> chunks = slices(parent->ids, kKeyListChunk);
        if (step->childKey != nullptr) {
            KeyList* child = findList(lists, step->childKey, true);
            if (child == nullptr)
                return refuse(kSource, __LINE__,
                              kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1157,
                                              step->childKey));
            // The child keys of all chunks are read before the first delete below, because these
            // rows are the only place the walk learns them from.
            for (const std::vector<int>& chunk : chunks) {
                KvbString sql;
                buildKeyListStatement(sql, true, table, KvbString(step->childKey), KvbString(step->parentKey), chunk);
                ReposCursorPtr cursor(backend->paramSelect(sql, 0));
                if (!cursor) {
                    logBackendError(kSource, __LINE__);
                    return false;
                }
                if (!readRows(kSource, __LINE__, cursor.get(), [&] { child->ids.push_back(cursor->getInt(0)); }))
                    return false;
            }
        }
        for (const std::vector<int>& chunk : chunks) {
            KvbString sql;
            buildKeyListStatement(sql, false, table, KvbString(), KvbString(step->parentKey), chunk);
            if (!backend->paramExec(sql, nullptr, 0)) {
                logBackendError(kSource, __LINE__);
                return false;
            }
        }
    }
    if (!level.commit()) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    // Written only after the commit; a failed call leaves the caller's variable untouched.
    if (outReportKept != nullptr) *outReportKept = reportKept;
    return true;
}

// Deletes the report's jobs from firstJobId to lastJobId, both included; -1 leaves that end open,
// so -1 and -1 select every job of the report. A range that matches no job is not an error: the
// cascade still runs, and a report without jobs loses its charts and its own row.
bool ProfileRDAImpl::deleteReportJobs(int firstJobId, int lastJobId, int rptId, bool commitOuter) {
    if (rptId == -1) return refuse(kSource, __LINE__, KvbString("deleteReportJobs: the report id is -1"));
    if (!checkBackend(kSource, __LINE__)) return false;
    if (firstJobId != -1 && lastJobId != -1 && firstJobId > lastJobId)
        return refuse(kSource, __LINE__,
                      kvbStringFormat("deleteReportJobs: the job range %d to %d is empty",
                                      firstJobId, lastJobId));
    // An outer level around the one the cascade opens, so that the job selection, the cascade and
    // the delete of the REPORT row succeed or fail together.
    ReposTransaction level(backend);
    if (!level.begin(true)) {
        logBeginFailure(kSource, __LINE__, level);
        return false;
    }
    KvbString sql = kvbStringFormat("SELECT JOB_ID FROM %S WHERE RPT_ID=?", tableName("JOB"));
    std::vector<StatementParam> params = {intParam(rptId)};
    if (firstJobId != -1) {
        sql.append(" AND JOB_ID>=?");
        params.push_back(intParam(firstJobId));
    }
    if (lastJobId != -1) {
        sql.append(" AND JOB_ID<=?");
        params.push_back(intParam(lastJobId));
    }
    std::vector<int> jobs;
    {
        ReposCursorPtr cursor(selectPrepared(kSource, __LINE__, sql, params));
        if (!cursor) return false;
        if (!readRows(kSource, __LINE__, cursor.get(), [&] { jobs.push_back(cursor->getInt(0)); })) return false;
    }
    // Per-field frequency tables of jobs that did not keep their
    // frequencies in the shared table; dropped once the rows are gone.
    std::vector<int> dropList;
    // Both queries have to run before the cascade, which deletes the JOBCFG, DSN and FLD rows they
    // read.
    const KvbString configSql =
        kvbStringFormat("SELECT JC_VALUE FROM %S WHERE JOB_ID=? AND JC_KEY=?", tableName("JOBCFG"));
    const KvbString fieldsSql = kvbStringFormat("SELECT b.FLD_ID FROM %S a, %S b WHERE a.DSN_ID=b.DSN_ID AND a.JOB_ID=?",
                                                tableName("DSN"), tableName("FLD"));
    const KvbDatavar key(KvbString("SAME_FREQ_TABLE"));
    for (int job : jobs) {
        const KvbDatavar jobId(job);
        // The key is optional: a run without it keeps per-field tables. A
        // setting that could not be read fails the delete rather than guess.
        ReposDataAccessCursor* setting = select(kSource, __LINE__, configSql, jobId, key);
        if (setting == nullptr) return false;
        const LookupRow shared = firstRow(setting, nullptr);
        if (shared.status == FETCH_ERROR) {
            logBackendError(kSource, __LINE__);
            return false;
        }
        if (shared.found && shared.value >= 1) continue;
        // A field list that cannot be read would leave its frequency tables
        // behind with no row naming them; the delete fails instead.
        ReposCursorPtr fields(select(kSource, __LINE__, fieldsSql, jobId));
        if (!fields) return false;
        if (!readRows(kSource, __LINE__, fields.get(), [&] { dropList.push_back(fields->getInt(0)); })) return false;
    }
    bool reportKept = false;
    if (!cascadeDeleteReportJobs(rptId, jobs, &reportKept)) return false;  // logged; the scope rolls back
    if (!reportKept &&
        !exec(kSource, __LINE__, kvbStringFormat("DELETE FROM %S WHERE RPT_ID=%d", tableName("REPORT"), rptId),
              nullptr))
        return false;
    if (!level.commit()) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    if (commitOuter && !backend->endTransaction(true)) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    // Comes last so that a failure in any step above leaves the frequency tables in place. The
    // return value does not depend on how the drops go.
    dropFieldFrequencyTables(dropList);
    return true;
}
