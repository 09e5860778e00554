// The profile data access object: the data sources, tables and fields a run
// profiled, with the 24 metric columns of a field (MET_0..MET_23, whose
// meaning is the table in schema/repos_metric_columns.h).
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"

// Writes and reads the repository rows that tie a run to its sources, their tables and their
// fields. Rows go in from the top down: addDSN hands back the id that addTable needs, and both ids
// go to addField; row counts and metrics are filled in later by the two updates. The readers climb
// the same ids, since only the DSN row holds JOB_ID. Methods that take a backend call check it
// first; writers then answer false on failure, readers a null cursor. HERE expands to two
// arguments, so a logged failure carries the line of the call that used it.
#define HERE kSource, __LINE__

// Appends the metric columns to a select list already begun: each piece starts with a comma, so at
// least one column must stand before it, and a count of 0 adds nothing. With prefix "A.", count 2
// and aggregated set, it adds ", MAX(A.MET_0) AS MET_0, MAX(A.MET_1) AS MET_1"; the alias keeps
// the plain column name. The count may not pass the number of MET_ columns FLD has.
void ProfileRDAImpl::appendMetricColumns(KvbString& sql, const char* prefix, int count,
                                         bool aggregated) {
    for (int i = 0; i < count; ++i)
        sql += aggregated ? kvbStringFormat(", MAX(%sMET_%d) AS MET_%d", prefix, i, i)
                          : kvbStringFormat(", %sMET_%d", prefix, i);
}

bool ProfileRDAImpl::addDSN(int jobId, const KvbString& name, const KvbString& connection,
                            const KvbString& dsnType, int* outDsnId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"run", jobId}})) return false;
    if (!equalityTextsFit(HERE, {{"DSN_NAME", name}, {"DSN_TF", dsnType}})) return false;
    int id = 0;
    // The id is taken after the checks, so a refused call uses none up.
    if (!nextId("DSN", &id, HERE)) return false;
    if (!exec(HERE,
              kvbStringFormat(
                  "INSERT INTO %S (DSN_ID, DSN_NAME, DSN_CONN, JOB_ID, DSN_TF) VALUES (?,?,?,?,?)",
                  tableName("DSN")),
              nullptr, KvbDatavar(id), text(name), text(connection), KvbDatavar(jobId),
              text(dsnType)))
        return false;
    // Set only once the row is in: after a failure the caller's variable keeps its old value. A
    // null pointer means the id is not wanted.
    if (outDsnId != nullptr) *outDsnId = id;
    return true;
}

bool ProfileRDAImpl::addTable(int dsnId, const KvbString& catalog, const KvbString& schema,
                              const KvbString& tableNameText, const KvbString& filterName,
                              const KvbString& filterExpression, const KvbString& filterSql,
                              int sampleInterval, int* outTblId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"source", dsnId}})) return false;
    if (!equalityTextsFit(HERE, {{"TBL_CAT", catalog},
                                 {"TBL_SCH", schema},
                                 {"TBL_NM", tableNameText},
                                 {"TBL_FILT", filterName}}))
        return false;
    int id = 0;
    if (!nextId("TBL", &id, HERE)) return false;
    // The row counts stay null until the run knows them.
    if (!exec(HERE,
              kvbStringFormat(
                  "INSERT INTO %S (TBL_ID, DSN_ID, TBL_CAT, TBL_SCH, TBL_NM, TBL_FILT, TBL_FEXP, "
                  "TBL_FSQL, TBL_SINT) VALUES (?,?,?,?,?,?,?,?,?)",
                  tableName("TBL")),
              nullptr, KvbDatavar(id), KvbDatavar(dsnId), text(catalog), text(schema),
              text(tableNameText), text(filterName), text(filterExpression), text(filterSql),
              KvbDatavar(sampleInterval)))
        return false;
    if (outTblId != nullptr) *outTblId = id;
    return true;
}

// The field row stores its source as well as its table, so dsnId has to be the source of that same
// table. findField and getFieldLocation reach the source through the field's own DSN_ID, while
// getFields by run and getFieldMetricHistory go through the table's; with differing ids they would
// disagree about the same field.
bool ProfileRDAImpl::addField(int dsnId, int tblId, const KvbString& fieldName,
                              const KvbString& fieldType, int* outFldId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"source", dsnId}, {"table", tblId}})) return false;
    if (!equalityTextsFit(HERE, {{"FLD_NAME", fieldName}})) return false;
    int id = 0;
    if (!nextId("FLD", &id, HERE)) return false;
    // DOM_ID is null here; its type letter keeps it an int column's null.
    const KvbDatavar values[] = {KvbDatavar(id),  KvbDatavar(dsnId), KvbDatavar(tblId),
                                 text(fieldName), text(fieldType),   KvbDatavar(KVB_INT)};
    // The column list, the type letters, the count 6 and the pointers run in step: three ints, two
    // strings, then the int DOM_ID. A new column has to be added to all of them at the same
    // position.
    if (!backend->paramExecWTypes(
            kvbStringFormat("INSERT INTO %S (FLD_ID, DSN_ID, TBL_ID, FLD_NAME, FLD_TYPE, DOM_ID) "
                            "VALUES (?,?,?,?,?,?)",
                            tableName("FLD")),
            nullptr, KvbString("IIISSI"), 6, &values[0], &values[1], &values[2], &values[3],
            &values[4], &values[5])) {
        // The insert calls the backend directly instead of going through exec, so its failure is
        // logged here.
        logBackendError(HERE);
        return false;
    }
    if (outFldId != nullptr) *outFldId = id;
    return true;
}

ReposDataAccessCursor* ProfileRDAImpl::getDSNs(int jobId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat("SELECT DSN_ID, DSN_NAME, DSN_CONN, DSN_TF FROM %S WHERE JOB_ID=?",
                        tableName("DSN")),
        KvbDatavar(jobId));
}

ReposDataAccessCursor* ProfileRDAImpl::getDSN(int dsnId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "DSN", " WHERE DSN_ID=?", KvbDatavar(dsnId));
}

ReposDataAccessCursor* ProfileRDAImpl::getTables(int jobId, int dsnId) {
    if (!checkBackend(HERE)) return nullptr;
    // A source names its run, so the run is only asked for without one.
    if (dsnId != -1)
        return selectRows(HERE, "TBL", " WHERE DSN_ID=? ORDER BY TBL_SCH, TBL_NM",
                          KvbDatavar(dsnId));
    // TBL has no run column, so the run's tables are found through their source. DSN_ID stands in
    // both tables, which is why the columns carry an alias.
    return selectCached(
        HERE,
        kvbStringFormat("SELECT %S FROM %S A, %S B WHERE A.DSN_ID=B.DSN_ID AND B.JOB_ID=? ORDER BY "
                        "A.TBL_SCH, A.TBL_NM",
                        backend->getColumnList("TBL", "A"), tableName("TBL"), tableName("DSN")),
        KvbDatavar(jobId));
}

ReposDataAccessCursor* ProfileRDAImpl::getTable(int tblId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "TBL", " WHERE TBL_ID=?", KvbDatavar(tblId));
}

// An id of -1 means no condition on it, and the ids given are combined with AND. Without a run the
// field table alone answers; with one, the table and source rows are joined in.
ReposDataAccessCursor* ProfileRDAImpl::getFields(int jobId, int dsnId, int tblId, int metricCount) {
    if (!checkBackend(HERE)) return nullptr;
    // Besides refusing a read of all fields, this guarantees that the WHERE built below without a
    // run is followed by at least one condition.
    if (jobId == -1 && dsnId == -1 && tblId == -1) {
        refuse(HERE, KvbString("Must specify a job id, dsn id, or table id"));
        return nullptr;
    }
    KvbString sql;
    // Placeholders are bound by position, so each value is pushed in the order its question mark
    // enters the text.
    std::vector<StatementParam> params;
    if (jobId == -1) {
        sql = "SELECT FLD_ID, FLD_NAME, FLD_TYPE";
        appendMetricColumns(sql, "", metricCount, false);
        sql += kvbStringFormat(" FROM %S WHERE", tableName("FLD"));
        if (dsnId != -1) {
            sql += " DSN_ID=?";
            params.push_back(intParam(KvbDatavar(dsnId)));
        }
        // With source 4 and table 9 the text becomes "WHERE DSN_ID=? AND TBL_ID=?", bound to 4 and
        // 9; with table 9 alone it is "WHERE TBL_ID=?", bound to 9.
        if (dsnId != -1 && tblId != -1) sql += " AND";
        if (tblId != -1) {
            sql += " TBL_ID=?";
            params.push_back(intParam(KvbDatavar(tblId)));
        }
        sql += " ORDER BY FLD_NAME";
    } else {
        sql = "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE";
        appendMetricColumns(sql, "A.", metricCount, false);
        sql += kvbStringFormat(
            " FROM %S A, %S B, %S C WHERE A.TBL_ID=B.TBL_ID AND B.DSN_ID=C.DSN_ID AND C.JOB_ID=?",
            tableName("FLD"), tableName("TBL"), tableName("DSN"));
        params.push_back(intParam(KvbDatavar(jobId)));
        if (dsnId != -1) {
            sql += " AND C.DSN_ID=?";
            params.push_back(intParam(KvbDatavar(dsnId)));
        }
        if (tblId != -1) {
            sql += " AND B.TBL_ID=?";
            params.push_back(intParam(KvbDatavar(tblId)));
        }
        sql += " ORDER BY A.FLD_NAME";
    }
    return queryPrepared(HERE, sql, params);
}

// Looks a field up by names within one run. An empty schema or catalog adds no condition, so
// tables of the same name in two schemas can both give a row. The parentheses around the OR
// matter: without them the conditions appended later would bind to the filter name alone.
ReposDataAccessCursor* ProfileRDAImpl::findField(int jobId, const KvbString& source,
                                                 const KvbString& catalog, const KvbString& schema,
                                                 const KvbString& tableOrFilter,
                                                 const KvbString& fieldName, char dsnType) {
    if (!checkBackend(HERE)) return nullptr;
    // A table profiled through a filter is found under the filter's name.
    KvbString sql = kvbStringFormat(
        "SELECT A.FLD_NAME, C.TBL_SCH, C.TBL_NM, B.DSN_CONN, A.FLD_TYPE, C.TBL_FILT, C.TBL_FSQL, "
        "B.DSN_TF, "
        "C.TBL_CAT, B.DSN_NAME, A.FLD_ID FROM %S A, %S B, %S C WHERE B.JOB_ID=? AND "
        "A.DSN_ID=B.DSN_ID AND "
        "A.TBL_ID=C.TBL_ID AND A.FLD_NAME=? AND B.DSN_NAME=? AND (C.TBL_NM=? OR C.TBL_FILT=?)",
        tableName("FLD"), tableName("DSN"), tableName("TBL"));
    // The table name is bound twice, once for TBL_NM and once for TBL_FILT.
    std::vector<StatementParam> params{intParam(KvbDatavar(jobId)), textArg(fieldName),
                                       textArg(source), textArg(tableOrFilter),
                                       textArg(tableOrFilter)};
    if (!schema.isEmpty()) {
        sql += " AND C.TBL_SCH=?";
        params.push_back(textArg(schema));
    }
    if (!catalog.isEmpty()) {
        sql += " AND C.TBL_CAT=?";
        params.push_back(textArg(catalog));
    }
    // The type is a value like any other: a quote in it must not end the
    // SQL text, nor a NUL cut it.
    sql += " AND B.DSN_TF=?";
    params.push_back(textParam(charText(dsnType), 1));
    return queryPrepared(HERE, sql, params);
}

// The columns come in the order findField uses, with two differences: the sixth is the filter's
// expression instead of its name, and no FLD_ID follows at the end.
ReposDataAccessCursor* ProfileRDAImpl::getFieldLocation(int fldId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT A.FLD_NAME, B.TBL_SCH, B.TBL_NM, C.DSN_CONN, A.FLD_TYPE, B.TBL_FEXP, "
            "B.TBL_FSQL, C.DSN_TF, B.TBL_CAT, C.DSN_NAME FROM %S A, %S B, %S C WHERE "
            "A.TBL_ID=B.TBL_ID AND A.DSN_ID=C.DSN_ID AND A.FLD_ID=?",
            tableName("FLD"), tableName("TBL"), tableName("DSN")),
        KvbDatavar(fldId));
}

// Gives the metrics of a field of the same name across runs, oldest job id first. Both ends of the
// range count: 3 to 7 includes jobs 3 and 7, and a first id above the last finds nothing.
ReposDataAccessCursor* ProfileRDAImpl::getFieldMetricHistory(
    int firstJobId, int lastJobId, const KvbString& source, const KvbString& catalog,
    const KvbString& schema, const KvbString& tableOrFilter, const KvbString& fieldName,
    char dsnType, int metricCount) {
    if (!checkBackend(HERE)) return nullptr;
    KvbString sql("SELECT D.JOB_ID, F.FLD_ID");
    appendMetricColumns(sql, "F.", metricCount, false);
    sql += kvbStringFormat(
        " FROM %S D, %S T, %S F WHERE D.DSN_ID=T.DSN_ID AND T.TBL_ID=F.TBL_ID AND D.DSN_NAME=? "
        "AND (T.TBL_FILT=? OR T.TBL_NM=?) AND F.FLD_NAME=? AND D.JOB_ID>=? AND D.JOB_ID<=? "
        "AND D.DSN_TF=?",
        tableName("DSN"), tableName("TBL"), tableName("FLD"));
    // The order follows the question marks above, with the type last; schema and catalog come
    // after it because their conditions are appended later.
    std::vector<StatementParam> params{textArg(source),
                                       textArg(tableOrFilter),
                                       textArg(tableOrFilter),
                                       textArg(fieldName),
                                       intParam(KvbDatavar(firstJobId)),
                                       intParam(KvbDatavar(lastJobId)),
                                       textParam(charText(dsnType), 1)};
    if (!schema.isEmpty()) {
        sql += " AND T.TBL_SCH=?";
        params.push_back(textArg(schema));
    }
    if (!catalog.isEmpty()) {
        sql += " AND T.TBL_CAT=?";
        params.push_back(textArg(catalog));
    }
    sql += " ORDER BY JOB_ID";
    return queryPrepared(HERE, sql, params);
}

// The index becomes part of the column name, as a placeholder can stand only for a value: 5 reads
// MET_5. It must therefore name a column that exists, 0 to 23.
ReposDataAccessCursor* ProfileRDAImpl::getFieldMetric(int fldId, int metricIndex) {
    if (!checkBackend(HERE)) return nullptr;
    // The backend's own cursor: one value is not worth a copy.
    return keepCursor(select(
        HERE,
        kvbStringFormat("SELECT MET_%d FROM %S WHERE FLD_ID=?", metricIndex, tableName("FLD")),
        KvbDatavar(fldId)));
}

// A field with 2 PKFK rows and 3 FLDRDA rows would show 6 for both counts in a plain join; the
// subqueries give 2 and 3.
ReposDataAccessCursor* ProfileRDAImpl::getFieldSummariesOfTable(int tblId, int metricCount) {
    if (!checkBackend(HERE)) return nullptr;
    // The PK/FK and redundancy rows are counted each on their own: joined
    // together they would multiply each other.
    KvbString sql = kvbStringFormat(
        "SELECT A.FLD_ID, A.FLD_NAME, MAX(A.FLD_TYPE) AS FLD_TYPE, "
        "(SELECT COUNT(*) FROM %S E WHERE E.FLD_ID=A.FLD_ID) AS PKFK, "
        "(SELECT COUNT(*) FROM %S F WHERE F.FLD_ID=A.FLD_ID) AS REDUN",
        tableName("PKFK"), tableName("FLDRDA"));
    // The query groups by id and name, so the metrics, like the type above, need an aggregate. For
    // an id with a single row, MAX returns that row's own value.
    appendMetricColumns(sql, "A.", metricCount, true);
    sql += kvbStringFormat(
        " FROM %S A WHERE A.TBL_ID = %d GROUP BY A.FLD_ID, A.FLD_NAME ORDER BY A.FLD_NAME",
        tableName("FLD"), tblId);
    return selectCached(HERE, sql);
}

// Fills in the two counts that addTable leaves null.
bool ProfileRDAImpl::updateTableRowCounts(int tblId, int totalRows, int filteredRows) {
    if (!checkBackend(HERE)) return false;
    return exec(
        HERE,
        kvbStringFormat("UPDATE %S SET TBL_TROW=?, TBL_TFLT=? WHERE TBL_ID=?", tableName("TBL")),
        nullptr, KvbDatavar(totalRows), KvbDatavar(filteredRows), KvbDatavar(tblId));
}

// As in getFieldMetric, the index is written into the column name and has to be 0 to 23; the value
// itself is bound just as the caller passed it.
bool ProfileRDAImpl::updateFieldMetric(int fldId, int metricIndex, const KvbDatavar& value) {
    if (!checkBackend(HERE)) return false;
    return exec(
        HERE,
        kvbStringFormat("UPDATE %S SET MET_%d=? WHERE FLD_ID=?", tableName("FLD"), metricIndex),
        nullptr, value, KvbDatavar(fldId));
}
