// The profile data access object: reports, their runs (report jobs), the
// execution log of a run and its configuration values.
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"

// Writes reports and their runs, and reads them back with fixed or assembled queries. A report may
// point to a profile job through SU_ID; a run points to its report, and log entries reach their
// run only through a source row, so most of the reads are joins. Inserts that need an id draw it
// from nextId first and hand it out only once the row is written. Where a filter is optional, its
// condition and its parameter are added together, because placeholders are matched by position.
// The macro stands for two arguments, and its line number is that of the place of use.
#define HERE kSource, __LINE__

bool ProfileRDAImpl::updateReportProfileJob(int suId, int rptId) {
    // One operation in two slots.
    return updateReportProfileJob2(suId, rptId);
}

// The profile job id is stored unchecked, because a report may exist without one: -1 is a legal
// value that getReportsWithoutProfileJob looks for.
bool ProfileRDAImpl::addReport(int suId, int folderId, const KvbString& name, double date,
                               const KvbString& user, int* outRptId) {
    if (!checkBackend(HERE)) return false;
    int id = 0;
    if (!nextId("REPORT", &id, HERE)) return false;
    // A new report was created and last run at the same moment.
    if (!exec(HERE,
              kvbStringFormat(
                  "INSERT INTO %S (RPT_ID, FLDR_ID, RPT_NAME, RPT_CRDT, RPT_MODT, RPT_USER, SU_ID) "
                  "VALUES (?,?,?,?,?,?,?)",
                  tableName("REPORT")),
              nullptr, KvbDatavar(id), KvbDatavar(folderId), text(name), KvbDatavar(date),
              KvbDatavar(date), text(user), KvbDatavar(suId)))
        return false;
    // The caller's variable changes only after a successful insert, and a null pointer means the
    // id is not wanted. After a false return it still holds its earlier value.
    if (outRptId != nullptr) *outRptId = id;
    return true;
}

bool ProfileRDAImpl::addReportJob(const KvbString& description, double runDate, int rptId,
                                  int* outJobId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"report", rptId}})) return false;
    int id = 0;
    if (!nextId("JOB", &id, HERE)) return false;
    if (!exec(
            HERE,
            kvbStringFormat("INSERT INTO %S (JOB_ID, JOB_DATE, JOB_DESC, RPT_ID) VALUES (?,?,?,?)",
                            tableName("JOB")),
            nullptr, KvbDatavar(id), KvbDatavar(runDate), text(description), KvbDatavar(rptId)))
        return false;
    if (outJobId != nullptr) *outJobId = id;
    return true;
}

// Both parent ids are required, since getExecutionLog joins on the source and on the table. An
// entry lacking either would be stored but not listed.
bool ProfileRDAImpl::addExecutionLogEntry(int dsnId, int tblId, const KvbString& task,
                                          const KvbString& status, int seconds,
                                          const KvbString& message) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"source", dsnId}, {"table", tblId}})) return false;
    // The id only orders the entries; nobody asks for it back.
    int id = 0;
    if (!nextId("EXELOG", &id, HERE)) return false;
    return exec(
        HERE,
        kvbStringFormat("INSERT INTO %S (EL_ID, DSN_ID, TBL_ID, EL_TASK, EL_STAT, EL_SECS, EL_MSG) "
                        "VALUES (?,?,?,?,?,?,?)",
                        tableName("EXELOG")),
        nullptr, KvbDatavar(id), KvbDatavar(dsnId), KvbDatavar(tblId), text(task), text(status),
        KvbDatavar(seconds), text(message));
}

bool ProfileRDAImpl::addReportJobConfig(int jobId, const KvbString& key, const KvbString& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"run", jobId}})) return false;
    // Only the key is checked, because getReportJobConfigValue compares it. The value is stored
    // and read back but takes no part in a condition.
    if (!equalityTextsFit(HERE, {{"JC_KEY", key}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (JOB_ID, JC_KEY, JC_VALUE) VALUES (?,?,?)",
                                tableName("JOBCFG")),
                nullptr, KvbDatavar(jobId), text(key), text(value));
}

ReposDataAccessCursor* ProfileRDAImpl::getReportsOfProfileJob(int suId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "REPORT", " WHERE SU_ID=?", KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getReportsWithoutProfileJob() {
    if (!checkBackend(HERE)) return nullptr;
    // A missing link has two forms. SU_ID=-1 is not true for a NULL, so the second test is needed
    // to catch those rows.
    return selectRows(HERE, "REPORT", " WHERE (SU_ID=-1 OR SU_ID IS NULL)");
}

// Zero means the report has no runs; -1 means the count could not be taken. Callers must test for
// -1 before using the number.
int ProfileRDAImpl::countReportJobs(int rptId) {
    if (!checkBackend(HERE)) return -1;
    int count = 0;
    // The backend call takes a pointer to its parameters and their number, so the value needs a
    // named variable to live in.
    const KvbDatavar report(rptId);
    if (!backend->paramSingleton(
            kvbStringFormat("SELECT COUNT(*) FROM %S WHERE RPT_ID=?", tableName("JOB")), &count, 1,
            &report)) {
        logBackendError(HERE);
        return -1;
    }
    return count;
}

ReposDataAccessCursor* ProfileRDAImpl::getReportJobs(int rptId, int suId) {
    if (!checkBackend(HERE)) return nullptr;
    // Either id may be left open with -1, but not both: without a condition the query would list
    // the runs of every report.
    if (rptId == -1 && suId == -1) {
        refuse(HERE, KvbString("Must have a report job id or a profile configuration id."));
        return nullptr;
    }
    // The join is needed because the profile job id is kept on the report and not on the run. It
    // also leaves out runs whose report row does not exist.
    KvbString sql = kvbStringFormat(
        "SELECT a.JOB_ID, a.JOB_DATE, a.JOB_DESC FROM %S a, %S b WHERE a.RPT_ID=b.RPT_ID",
        tableName("JOB"), tableName("REPORT"));
    std::vector<StatementParam> params;
    // With report 5 and profile job -1, the text gains only the RPT_ID condition and the list
    // holds the single value 5. With both given, the report id has to be pushed first, as its
    // placeholder comes first.
    if (rptId != -1) {
        sql += " AND b.RPT_ID=?";
        params.push_back(intParam(KvbDatavar(rptId)));
    }
    if (suId != -1) {
        sql += " AND b.SU_ID=?";
        params.push_back(intParam(KvbDatavar(suId)));
    }
    sql += " ORDER BY a.JOB_ID DESC";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getExecutionLog(int jobId) {
    if (!checkBackend(HERE)) return nullptr;
    // An entry belongs to a run through its source; one whose source or
    // table row is gone has nothing to show and drops out of the join.
    return selectCached(
        HERE,
        kvbStringFormat("SELECT D.DSN_NAME, T.TBL_CAT, T.TBL_SCH, T.TBL_NM, T.TBL_FILT, E.EL_TASK, "
                        "E.EL_STAT, E.EL_SECS, E.EL_MSG FROM %S E, %S D, %S T WHERE "
                        "E.TBL_ID=T.TBL_ID AND E.DSN_ID=D.DSN_ID AND D.JOB_ID=? ORDER BY EL_ID",
                        tableName("EXELOG"), tableName("DSN"), tableName("TBL")),
        KvbDatavar(jobId));
}

ReposDataAccessCursor* ProfileRDAImpl::getReportJobConfigValue(int jobId, const KvbString& key) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat("SELECT JC_VALUE FROM %S WHERE JOB_ID=? AND JC_KEY=?", tableName("JOBCFG")),
        KvbDatavar(jobId), text(key));
}

// All four texts are compared, so an empty catalog asks for rows with an empty catalog. To leave a
// column open, use findReportJobs.
ReposDataAccessCursor* ProfileRDAImpl::getReportJobsOfTable(const KvbString& source,
                                                            const KvbString& catalog,
                                                            const KvbString& schema,
                                                            const KvbString& table) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat("SELECT DISTINCT a.*, d.* FROM %S a, %S b, %S c, %S d WHERE "
                        "a.JOB_ID=b.JOB_ID AND b.DSN_ID=c.DSN_ID AND d.RPT_ID=a.RPT_ID AND "
                        "b.DSN_NAME=? AND c.TBL_CAT=? AND c.TBL_SCH=? AND c.TBL_NM=? "
                        "ORDER BY a.JOB_DATE DESC",
                        tableName("JOB"), tableName("DSN"), tableName("TBL"), tableName("REPORT")),
        text(source), text(catalog), text(schema), text(table));
}

ReposDataAccessCursor* ProfileRDAImpl::getReport(int rptId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "REPORT", " WHERE RPT_ID = ?", KvbDatavar(rptId));
}

ReposDataAccessCursor* ProfileRDAImpl::findReportJobs(const KvbString* source,
                                                      const KvbString* catalog,
                                                      const KvbString* schema,
                                                      const KvbString* table) {
    if (!checkBackend(HERE)) return nullptr;
    // The base text and each condition end in a space, so the pieces can be joined in any number
    // without running together.
    KvbString sql = kvbStringFormat(
        "SELECT DISTINCT b.DSN_NAME, c.TBL_CAT, c.TBL_SCH, c.TBL_NM, a.*, d.* FROM %S a, %S b, %S "
        "c, %S d WHERE "
        "a.JOB_ID=b.JOB_ID AND b.DSN_ID=c.DSN_ID AND d.RPT_ID=a.RPT_ID ",
        tableName("JOB"), tableName("DSN"), tableName("TBL"), tableName("REPORT"));
    std::vector<StatementParam> params;
    // A null pointer leaves its column open; a pointer to an empty (or null)
    // text asks for the empty text.
    const struct {
        const KvbString* value;
        const char* condition;
    } filters[] = {{source, "AND b.DSN_NAME=? "},
                   {catalog, "AND c.TBL_CAT=? "},
                   {schema, "AND c.TBL_SCH=? "},
                   {table, "AND c.TBL_NM=? "}};
    // With a source and a table given and the other two pointers null, two conditions are added
    // and two values pushed, in the order of this array.
    for (const auto& f : filters) {
        if (f.value == nullptr) continue;
        sql += f.condition;
        params.push_back(textArg(*f.value));
    }
    // The runs of one table stand together, the most recent first.
    sql += "ORDER BY b.DSN_NAME, c.TBL_CAT, c.TBL_SCH, c.TBL_NM, a.JOB_DATE DESC";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getReportsInFolder(int folderId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "REPORT", " WHERE FLDR_ID=?", KvbDatavar(folderId));
}

// Changes only what is given: -1 for an id and an empty text for the name or user leave the stored
// value alone. It follows that this method cannot blank a name or a user.
bool ProfileRDAImpl::updateReport(int rptId, int folderId, const KvbString& name,
                                  const KvbString& user, int suId) {
    if (!checkBackend(HERE)) return false;
    // Every update is a run of the report: the modification date moves even
    // when nothing else is given. An SU_ID of -1 keeps the stored link;
    // updateReportProfileJob is the way to clear it.
    KvbString sql = kvbStringFormat("UPDATE %S SET RPT_MODT=?", tableName("REPORT"));
    std::vector<StatementParam> params{realParam(KvbDatavar(KvbDate::currentDate().asDouble()))};
    if (folderId != -1) {
        sql += ", FLDR_ID=?";
        params.push_back(intParam(KvbDatavar(folderId)));
    }
    if (!name.isEmpty()) {
        sql += ", RPT_NAME=?";
        params.push_back(textArg(name));
    }
    if (!user.isEmpty()) {
        sql += ", RPT_USER=?";
        params.push_back(textArg(user));
    }
    if (suId != -1) {
        sql += ", SU_ID=?";
        params.push_back(intParam(KvbDatavar(suId)));
    }
    sql += " WHERE RPT_ID=?";
    // The report id is pushed last because its placeholder closes the statement. With only a name
    // given, the text reads SET RPT_MODT=?, RPT_NAME=? WHERE RPT_ID=? and takes three values:
    // date, name, id.
    params.push_back(intParam(KvbDatavar(rptId)));
    return executePrepared(HERE, sql, params);
}
