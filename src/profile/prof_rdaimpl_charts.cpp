// The profile data access object: the alerts a run fired, and the charts of
// a report (a table chart's source in CHTTAB, a category chart's category in
// CHTCAT, the plotted values of both in CHTDAT).
#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

// Expands to two arguments, the source name and the line. It has to be a macro: __LINE__ then
// gives the line of the call that uses it, which is what the helpers receive for their messages.
#define HERE kSource, __LINE__

// The id is drawn from nextId before the insert and handed out only once the row is in, so outAlId
// keeps its old value on failure. The fourteen arguments bind by position and must stay in the
// order of the column list. Properties are added afterwards with addAlertProperty under the
// returned id.
bool ProfileRDAImpl::addAlert(int jobId, const KvbString& source, const KvbString& catalog,
                              const KvbString& schema, const KvbString& table,
                              const KvbString& field, const KvbString& filter,
                              const KvbString& description, const KvbString& rule,
                              const KvbString& error, const KvbString& textFileFlag,
                              const KvbString& alertType, const KvbString& sourceUid,
                              int* outAlId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"run", jobId}})) return false;
    int id = 0;
    if (!nextId("ALERT", &id, HERE)) return false;
    if (!exec(
            HERE,
            kvbStringFormat(
                "INSERT INTO %S (AL_ID, JOB_ID, AL_DSN, AL_CAT, AL_SCHMA, AL_TBL, AL_FLD, AL_FILT, "
                "AL_DESC, AL_RULE, AL_ERROR, AL_TF, AL_TYPE, AL_SRC_UID) VALUES "
                "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                tableName("ALERT")),
            nullptr, KvbDatavar(id), KvbDatavar(jobId), text(source), text(catalog), text(schema),
            text(table), text(field), text(filter), text(description), text(rule), text(error),
            text(textFileFlag), text(alertType), text(sourceUid)))
        return false;
    if (outAlId != nullptr) *outAlId = id;
    return true;
}

// Needs the id that addAlert returned. Rows are stored one per name and value, and
// getAlertProperties reads them back sorted by name, so the order of the calls is not kept.
bool ProfileRDAImpl::addAlertProperty(int alId, const KvbString& name, const KvbString& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"alert", alId}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (AL_ID, AP_NAME, AP_VALUE) VALUES (?,?,?)",
                                tableName("ALPROP")),
                nullptr, KvbDatavar(alId), text(name), text(value));
}

// Writes the CHT row only. The chart readers join CHT to CHTTAB or CHTCAT, so a chart shows up
// there only after addChartTable or addChartCategory has added the matching row. chartType has to
// agree with that choice: getTableCharts looks for T and getCategoryCharts for C.
bool ProfileRDAImpl::addChart(int rptId, int jobId, const KvbString& name,
                              const KvbString& chartType, int* outChId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"report", rptId}})) return false;
    // CH_NAME is a search key, compared with = by both chart queries, so the name is checked
    // first, before an id is taken for a row that would be refused.
    if (!equalityTextsFit(HERE, {{"CH_NAME", name}})) return false;
    int id = 0;
    if (!nextId("CHT", &id, HERE)) return false;
    // A new chart is unedited; the first rename marks it.
    if (!exec(HERE,
              kvbStringFormat(
                  "INSERT INTO %S (CH_ID, RPT_ID, CH_NAME, CH_TYPE, CH_EDIT, JOB_ID) VALUES "
                  "(?,?,?,?,'N',?)",
                  tableName("CHT")),
              nullptr, KvbDatavar(id), KvbDatavar(rptId), text(name), text(chartType),
              KvbDatavar(jobId)))
        return false;
    if (outChId != nullptr) *outChId = id;
    return true;
}

// Shared by addChartTable and updateChartTable, so both ways of writing these six columns apply
// the same check. Each of them can be an equality condition in getTableCharts. The line comes in
// as an argument so that a refusal points at the caller and not at this helper.
bool ProfileRDAImpl::chartTableTextsFit(int line, const KvbString& source,
                                        const KvbString& catalog, const KvbString& schema,
                                        const KvbString& table, const KvbString& filter,
                                        const KvbString& sourceType) {
    return equalityTextsFit(kSource, line,
                            {{"CT_DSN", source},
                             {"CT_CAT", catalog},
                             {"CT_SCHMA", schema},
                             {"CT_TBL", table},
                             {"CT_FILT", filter},
                             {"CT_TYPE", sourceType}});
}

// Gives a chart its source row. getTableCharts uses an inner join and returns one row for each
// CHTTAB row of a chart, so a second row under the same chId would make the chart appear twice.
bool ProfileRDAImpl::addChartTable(int chId, const KvbString& source, const KvbString& catalog,
                                   const KvbString& schema, const KvbString& table,
                                   const KvbString& filter, const KvbString& sourceType) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"chart", chId}})) return false;
    if (!chartTableTextsFit(__LINE__, source, catalog, schema, table, filter, sourceType))
        return false;
    return exec(
        HERE,
        kvbStringFormat(
            "INSERT INTO %S (CH_ID, CT_DSN, CT_CAT, CT_SCHMA, CT_TBL, CT_FILT, CT_TYPE) VALUES "
            "(?,?,?,?,?,?,?)",
            tableName("CHTTAB")),
        nullptr, KvbDatavar(chId), text(source), text(catalog), text(schema), text(table),
        text(filter), text(sourceType));
}

// domId is matched against GC_ID of GCATS when the chart is read. It is not checked here: an id
// without a GCATS row is passed to the insert, but getCategoryCharts would not return the chart.
bool ProfileRDAImpl::addChartCategory(int chId, int domId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"chart", chId}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (CH_ID, DOM_ID) VALUES (?,?)", tableName("CHTCAT")),
                nullptr, KvbDatavar(chId), KvbDatavar(domId));
}

// Adds one plotted value. The sequence sets the order within a parameter name, since getChartData
// sorts by CD_PARAM and then CD_SEQ; the order of the calls plays no part.
bool ProfileRDAImpl::addChartData(int chId, const KvbString& parameterName, int sequence,
                                  const KvbString& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"chart", chId}})) return false;
    return exec(
        HERE,
        kvbStringFormat("INSERT INTO %S (CH_ID, CD_PARAM, CD_SEQ, CD_VALUE) VALUES (?,?,?,?)",
                        tableName("CHTDAT")),
        nullptr, KvbDatavar(chId), text(parameterName), KvbDatavar(sequence), text(value));
}

// Callers read the columns by position, so a new column belongs at the end of the list. JOB_ID is
// left out because the caller passed it in. A null result means the query could not be run.
ReposDataAccessCursor* ProfileRDAImpl::getAlerts(int jobId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT AL_ID, AL_DSN, AL_CAT, AL_SCHMA, AL_TBL, AL_FLD, AL_FILT, AL_DESC, "
            "AL_RULE, AL_ERROR, AL_TF, AL_TYPE, AL_SRC_UID FROM %S WHERE JOB_ID=? ORDER "
            "BY AL_ID",
            tableName("ALERT")),
        KvbDatavar(jobId));
}

ReposDataAccessCursor* ProfileRDAImpl::getAlertProperties(int alId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat("SELECT AP_NAME, AP_VALUE FROM %S WHERE AL_ID=? ORDER BY AP_NAME",
                        tableName("ALPROP")),
        KvbDatavar(alId));
}

// Each filter is optional: -1 switches off an id, an empty text switches off the name. With rptId
// 7 and gcId 3 the text gains AND A.RPT_ID=? AND C.GC_ID=? and the parameters are 7 and 3. Markers
// bind by position, so each condition and its push must stay together.
ReposDataAccessCursor* ProfileRDAImpl::getCategoryCharts(const KvbString& name, int chId, int rptId,
                                                         int /*unused*/, int gcId) {
    if (!checkBackend(HERE)) return nullptr;
    // A chart whose category is gone drops out of the join.
    KvbString sql = kvbStringFormat(
        "SELECT A.CH_ID, A.RPT_ID, A.CH_NAME, A.CH_EDIT, B.DOM_ID, C.GCNAME FROM %S A ,%S B, %S C "
        "WHERE "
        "A.CH_ID=B.CH_ID AND B.DOM_ID=C.GC_ID AND A.CH_TYPE='C'",
        tableName("CHT"), tableName("CHTCAT"), tableName("GCATS"));
    std::vector<StatementParam> params;
    if (rptId != -1) {
        sql += " AND A.RPT_ID=?";
        params.push_back(intParam(KvbDatavar(rptId)));
    }
    if (chId != -1) {
        sql += " AND A.CH_ID=?";
        params.push_back(intParam(KvbDatavar(chId)));
    }
    if (!name.isEmpty()) {
        sql += " AND A.CH_NAME=?";
        params.push_back(textArg(name));
    }
    if (gcId != -1) {
        sql += " AND C.GC_ID=?";
        params.push_back(intParam(KvbDatavar(gcId)));
    }
    // Must follow the last optional condition, since nothing can be added to WHERE after ORDER BY.
    sql += " ORDER BY A.CH_ID";
    return queryPrepared(HERE, sql, params);
}

// Like getCategoryCharts, but driven by two small tables of value and condition. The order of
// their entries fixes the order of the markers, and it differs from the order of the arguments:
// report, job, chart, then the texts. An empty text means no condition, so charts with an empty
// catalog, for example, cannot be asked for this way.
ReposDataAccessCursor* ProfileRDAImpl::getTableCharts(const KvbString& name, int chId, int rptId,
                                                      int jobId, const KvbString& source,
                                                      const KvbString& catalog,
                                                      const KvbString& schema,
                                                      const KvbString& table,
                                                      const KvbString& filter, char sourceType) {
    if (!checkBackend(HERE)) return nullptr;
    KvbString sql = kvbStringFormat(
        "SELECT A.CH_ID, A.RPT_ID, A.CH_NAME, A.CH_EDIT, B.CT_DSN, B.CT_CAT, B.CT_SCHMA, B.CT_TBL, "
        "B.CT_FILT, "
        "B.CT_TYPE FROM %S A INNER JOIN %S B ON A.CH_ID=B.CH_ID WHERE A.CH_TYPE='T'",
        tableName("CHT"), tableName("CHTTAB"));
    std::vector<StatementParam> params;
    const struct {
        int value;
        const char* condition;
    } ids[] = {{rptId, " AND A.RPT_ID=?"}, {jobId, " AND A.JOB_ID=?"}, {chId, " AND A.CH_ID=?"}};
    for (const auto& f : ids) {
        if (f.value == -1) continue;
        sql += f.condition;
        params.push_back(intParam(KvbDatavar(f.value)));
    }
    // The entries hold references to the caller's strings, which outlive this call, so no text is
    // copied to build the table.
    const struct {
        const KvbString& value;
        const char* condition;
    } texts[] = {{name, " AND A.CH_NAME=?"},   {source, " AND B.CT_DSN=?"},
                 {catalog, " AND B.CT_CAT=?"}, {schema, " AND B.CT_SCHMA=?"},
                 {table, " AND B.CT_TBL=?"},   {filter, " AND B.CT_FILT=?"}};
    for (const auto& f : texts) {
        if (f.value.isEmpty()) continue;
        sql += f.condition;
        params.push_back(textArg(f.value));
    }
    // The character with value 0, not the digit, stands for any source type.
    if (sourceType != 0) {
        sql += " AND B.CT_TYPE=?";
        params.push_back(textParam(charText(sourceType), 1));
    }
    sql += " ORDER BY A.CH_ID";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getChartData(int chId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT CD_PARAM, CD_SEQ, CD_VALUE FROM %S WHERE CH_ID=? ORDER BY CD_PARAM, "
            "CD_SEQ",
            tableName("CHTDAT")),
        KvbDatavar(chId));
}

// Marks the chart as edited, even when the new name equals the old one. addChart starts the flag
// at N, and this is the one statement among the chart methods here that sets it to Y.
bool ProfileRDAImpl::updateChartName(int chId, const KvbString& name) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"CH_NAME", name}})) return false;
    return exec(
        HERE,
        kvbStringFormat("UPDATE %S SET CH_NAME=?, CH_EDIT='Y' WHERE CH_ID=?", tableName("CHT")),
        nullptr, text(name), KvbDatavar(chId));
}

// Changing the category goes through updateChartName as well, so the chart counts as edited even
// if only domId differs. The name is checked before the level opens, which turns a bad name away
// before CHTCAT is touched.
bool ProfileRDAImpl::updateCategoryChart(int chId, const KvbString& name, int domId) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"CH_NAME", name}})) return false;
    // The category and the name change together or not at all.
    return inLevel(__LINE__, [&] {
        return exec(HERE,
                    kvbStringFormat("UPDATE %S SET DOM_ID=? WHERE CH_ID=?", tableName("CHTCAT")),
                    nullptr, KvbDatavar(domId), KvbDatavar(chId)) &&
               updateChartName(chId, name);
    });
}

// The chart id binds last because its marker stands in the WHERE clause, while addChartTable binds
// it first. Only an existing CHTTAB row is changed; none is created. CHT is not touched, so
// CH_EDIT keeps its value.
bool ProfileRDAImpl::updateChartTable(int chId, const KvbString& source, const KvbString& catalog,
                                      const KvbString& schema, const KvbString& table,
                                      const KvbString& filter, const KvbString& sourceType) {
    if (!checkBackend(HERE)) return false;
    if (!chartTableTextsFit(__LINE__, source, catalog, schema, table, filter, sourceType))
        return false;
    return exec(
        HERE,
        kvbStringFormat(
            "UPDATE %S SET CT_DSN=?, CT_CAT=?, CT_SCHMA=?, CT_TBL=?, CT_FILT=?, CT_TYPE=? WHERE "
            "CH_ID=?",
            tableName("CHTTAB")),
        nullptr, text(source), text(catalog), text(schema), text(table), text(filter),
        text(sourceType), KvbDatavar(chId));
}

// The job serves only to find the report. If jobs 5 and 6 belong to report 2, passing 5 removes
// the charts of both, whatever JOB_ID the charts carry. A report without charts runs an empty loop
// and succeeds.
bool ProfileRDAImpl::deleteReportJobCharts(int id) {
    if (!checkBackend(HERE)) return false;
    // The argument is a report job: its report's charts go, all or none.
    ReposCursorPtr cursor(select(
        HERE,
        kvbStringFormat("SELECT C.CH_ID FROM %S C, %S R WHERE C.RPT_ID=R.RPT_ID AND R.JOB_ID=?",
                        tableName("CHT"), tableName("JOB")),
        KvbDatavar(id)));
    if (!cursor) return false;
    std::vector<int> charts;
    // Any status other than a row or the end is a failed read. It has to stop the call, or a
    // partial list would delete only some of the charts.
    for (int status = cursor->next(); status != FETCH_END; status = cursor->next()) {
        if (status != FETCH_ROW) {
            logBackendError(HERE);
            return false;
        }
        charts.push_back(cursor->getInt(0));
    }
    // The ids are in memory, so the cursor is closed before the deletes start on the same tables.
    cursor.reset();
    return inLevel(__LINE__, [&] {
        for (int chart : charts)
            if (!deleteChart(chart)) return false;
        return true;
    });
}

// Removes the chart from CHT and from the three tables keyed by CH_ID. CHTTAB and CHTCAT are both
// cleared, so the chart type need not be looked up first. Called from deleteReportJobCharts, its
// level sits inside the one opened there, and a failure here makes the outer one fail too.
bool ProfileRDAImpl::deleteChart(int chId) {
    if (!checkBackend(HERE)) return false;
    const KvbDatavar chart(chId);
    return inLevel(__LINE__, [&] {
        return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE CH_ID=?", tableName("CHT")),
                    nullptr, chart) &&
               deleteChartData(chId) &&
               exec(HERE, kvbStringFormat("DELETE FROM %S WHERE CH_ID=?", tableName("CHTTAB")),
                    nullptr, chart) &&
               exec(HERE, kvbStringFormat("DELETE FROM %S WHERE CH_ID=?", tableName("CHTCAT")),
                    nullptr, chart);
    });
}

// Leaves the chart itself in place, so it can also be used alone to clear the plotted values
// before new ones are added with addChartData.
bool ProfileRDAImpl::deleteChartData(int chId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE CH_ID=?", tableName("CHTDAT")), nullptr,
                KvbDatavar(chId));
}
