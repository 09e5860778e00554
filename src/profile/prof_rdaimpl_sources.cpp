// The profile data access object: a job's key values, sources, tables and
// fields with their metrics, properties and links.
#include <vector>

#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/statement_param.h"

// Inserts without looking for the key first, so a repeated key is sent as a further row and not as
// a new value for the old one.
bool ProfileRDAImpl::addProfileJobKeyValue(int suId, const KvbString& key, const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return false;
    return insertRow(kSource, __LINE__, "JKEYVL", {"SU_KEY", "SU_VAL", "SU_ID"}, text(key), text(value),
                     KvbDatavar(suId));
}

// Finds or creates a source, with the job and the name as its key, and returns its DSN_ID or -1.
// Adding "A" to job 5 twice gives the same id both times, even if the second call brings another
// connection.
int ProfileRDAImpl::addProfileJobDSN(int suId, const KvbString& name, const KvbString& connection,
                                     const KvbString& textFile) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return -1;
    // The name is checked because profileJobDSNRow compares it with "=". The connection and the
    // text are stored but not searched for, so they are left out.
    if (!equalityTextsFit(kSource, __LINE__, {{"DSN_NAME", name}})) return -1;
    int id = -1;
    // The stored connection and text stay as they are on a match; a
    // look-up that failed stops the add with its reason.
    const LookupRow found = profileJobDSNRow(suId, name);
    if (lookupFailed(found, __LINE__)) return -1;
    // An id of -1 would read as a failure to the caller, so a row holding it is passed over and a
    // new source is added.
    if (found.found && found.value != -1) return found.value;
    if (!nextId("JDSN", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (DSN_ID, DSN_NAME, DSN_CONN, DSN_TEXT, SU_ID) VALUES (?,?,?,?,?)",
        tableName("JDSN"));
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), text(name), text(connection),
              text(textFile), KvbDatavar(suId)))
        return -1;
    return id;
}

// Finds or creates a table of a job and returns its TBL_ID or -1. The match covers the source, the
// names, the filter texts and the file name. Sampling, delimiter, row limits, encoding and the
// like take no part: a second add that differs just in skipRows, say 0 and then 1, returns the
// first id and leaves the stored 0 in place.
int ProfileRDAImpl::addProfileJobTable(
    int suId, int dsnId, const KvbString& catalog, const KvbString& schema, const KvbString& table,
    const KvbString& filterName, const KvbString& filterExpression, const KvbString& filterSql,
    int sampleInterval, const KvbString& fileName, const KvbString& delimiter,
    const KvbString& textQualifier, int skipRows, int recordWidth, int maxRows,
    const KvbString& truncate, int endOfLine, int encoding, const KvbString& useByteOrderMark) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return -1;
    // The filter expression and SQL are free texts (no length limit); the
    // names beside them are matched again and must stay plain texts.
    if (!equalityTextsFit(kSource, __LINE__,
                          {{"TBL_CAT", catalog},
                           {"TBL_SCH", schema},
                           {"TBL_NAME", table},
                           {"FLTR", filterName},
                           {"FNAME", fileName}}))
        return -1;
    int id = -1;
    // The look-up runs before the source is checked, so a call with dsnId 0 can still succeed by
    // finding a stored table.
    const LookupRow found = profileJobTableRow(suId, dsnId, catalog, schema, table, filterName, filterExpression,
                                               filterSql, fileName);
    // A failed look-up has to end the call here; taken for "not found", it could store the same
    // table a second time.
    if (lookupFailed(found, __LINE__)) return -1;
    // Stricter than the test in addProfileJobDSN: a stored id of 0 or below is not handed back,
    // and the add goes on to a new row.
    if (found.found && found.value > 0) return found.value;
    // A source of 0 or less matches a table of any source, but names none
    // to store a new one under.
    if (!parentIdsValid(kSource, __LINE__, {{"source", dsnId}})) return -1;
    // Asked for once the source is known to be valid, so neither a match nor a refused source asks
    // for an id.
    if (!nextId("JTABLE", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (TBL_ID, DSN_ID, TBL_CAT, TBL_NAME, TBL_SCH, FLTR, FLTR_E, FLTR_S, "
        "SAMP_INT, FNAME, DELIM, TXT_QUAL, SKIP_ROW, REC_WDTH, MAX_ROW, TRUNC, EOL, ENC, USE_BOM, "
        "SU_ID) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        tableName("JTABLE"));
    // Twenty values for twenty columns, matched by position. The table name is bound before the
    // schema, as the column list has it, while the parameters and the look-up have the schema
    // first; swapping one side alone would store each text in the other's column.
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), KvbDatavar(dsnId), text(catalog),
              text(table), text(schema), text(filterName), text(filterExpression), text(filterSql),
              KvbDatavar(sampleInterval), text(fileName), text(delimiter), text(textQualifier),
              KvbDatavar(skipRows), KvbDatavar(recordWidth), KvbDatavar(maxRows), text(truncate),
              KvbDatavar(endOfLine), KvbDatavar(encoding), text(useByteOrderMark),
              KvbDatavar(suId)))
        return -1;
    return id;
}

// Returns a new FLD_ID on each success. There is no look-up as for sources and tables, so adding
// the same field name twice yields two ids, and metrics, properties and links attach to the one
// that is passed on.
int ProfileRDAImpl::addProfileJobField(int suId, int dsnId, int tblId, const KvbString& fieldName,
                                       const KvbString& metricOverride, int ordinalPosition) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"source", dsnId}, {"table", tblId}})) return -1;
    int id = -1;
    if (!nextId("JFLD", &id, kSource, __LINE__)) return -1;
    // The column names and the values after them pair up by position, so a column added to the
    // list needs its value at the same place.
    if (!insertRow(kSource, __LINE__, "JFLD", {"FLD_ID", "DSN_ID", "TBL_ID", "FLD_NAME", "MET_OVRD", "ORD_POS", "SU_ID"},
                   KvbDatavar(id), KvbDatavar(dsnId), KvbDatavar(tblId), text(fieldName), text(metricOverride),
                   KvbDatavar(ordinalPosition), KvbDatavar(suId)))
        return -1;
    return id;
}

// Stores one named value for a field. The source and table ids are written beside the field id
// because getProfileJobFieldMetrics filters by all three; a row stored under another table's id
// would not be found for this field.
bool ProfileRDAImpl::addProfileJobFieldMetric(int suId, int dsnId, int tblId, int fldId,
                                              const KvbString& name, const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__,
                        {{"profile job", suId}, {"source", dsnId}, {"table", tblId}, {"field", fldId}}))
        return false;
    return insertRow(kSource, __LINE__, "JFLDME", {"FLD_ID", "DSN_ID", "TBL_ID", "MET_NAME", "MET_VAL", "SU_ID"},
                     KvbDatavar(fldId), KvbDatavar(dsnId), KvbDatavar(tblId), text(name), text(value),
                     KvbDatavar(suId));
}

// Works as addProfileJobFieldMetric does but writes to JFLDPR, whose name and value columns are
// PRP_NAME and PRP_VAL. Its reader filters by the same three ids.
bool ProfileRDAImpl::addProfileJobFieldProperty(int suId, int dsnId, int tblId, int fldId,
                                                const KvbString& name, const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__,
                        {{"profile job", suId}, {"source", dsnId}, {"table", tblId}, {"field", fldId}}))
        return false;
    return insertRow(kSource, __LINE__, "JFLDPR", {"FLD_ID", "DSN_ID", "TBL_ID", "PRP_NAME", "PRP_VAL", "SU_ID"},
                     KvbDatavar(fldId), KvbDatavar(dsnId), KvbDatavar(tblId), text(name), text(value),
                     KvbDatavar(suId));
}

// Stores a link from a field to another one that is described by texts and not by ids, so nothing
// here checks that the linked source, table or field exists in the job.
bool ProfileRDAImpl::addProfileJobFieldLink(int suId, int fldId, const KvbString& source,
                                            const KvbString& catalog, const KvbString& schema,
                                            const KvbString& table, const KvbString& fieldName,
                                            const KvbString& linkType, const KvbString& linkText) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"field", fldId}})) return false;
    // The link type is a search key in getProfileJobFieldLinks; the other link texts are stored
    // without this check.
    if (!equalityTextsFit(kSource, __LINE__, {{"LNK_TYPE", linkType}})) return false;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (FLD_ID, LNK_DSN, LNK_CAT, LNK_SCH, LNK_TBL, LNK_NAME, LNK_TYPE, LNK_TEXT, "
        "SU_ID) VALUES (?,?,?,?,?,?,?,?,?)",
        tableName("JLNKFL"));
    return exec(kSource, __LINE__, sql, nullptr, KvbDatavar(fldId), text(source), text(catalog),
                text(schema), text(table), text(fieldName), text(linkType), text(linkText),
                KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobKeyValues(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JKEYVL", " WHERE SU_ID=?", KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobDSNs(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JDSN", " WHERE SU_ID=?", KvbDatavar(suId));
}

// The source id is the whole filter, so the caller needs a DSN_ID from addProfileJobDSN,
// getProfileJobDSNId or a row of getProfileJobDSNs.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTables(int dsnId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JTABLE", " WHERE DSN_ID=?", KvbDatavar(dsnId));
}

// Both ids have to match, so a table id paired with the wrong source gives no rows.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFields(int dsnId, int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JFLD", " WHERE DSN_ID=? AND TBL_ID=?", KvbDatavar(dsnId),
                      KvbDatavar(tblId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldMetrics(int dsnId, int tblId, int fldId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JFLDME", " WHERE DSN_ID=? AND TBL_ID=? AND FLD_ID=?",
                      KvbDatavar(dsnId), KvbDatavar(tblId), KvbDatavar(fldId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldProperties(int dsnId, int tblId,
                                                                    int fldId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JFLDPR", " WHERE DSN_ID=? AND TBL_ID=? AND FLD_ID=?",
                      KvbDatavar(dsnId), KvbDatavar(tblId), KvbDatavar(fldId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobFieldLinks(int fldId,
                                                               const KvbString& linkType) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // An empty link type means no restriction. It needs a statement of its own, since comparing
    // LNK_TYPE with an empty text would look for that value and not for links of any type.
    if (linkType.isEmpty())
        return selectRows(kSource, __LINE__, "JLNKFL", " WHERE FLD_ID=?", KvbDatavar(fldId));
    return selectRows(kSource, __LINE__, "JLNKFL", " WHERE FLD_ID=? AND LNK_TYPE=?",
                      KvbDatavar(fldId), KvbDatavar(linkType));
}

// Lists a job's tables together with the source each belongs to. The join leaves out sources that
// have no table yet. TBL_ID is among the selected columns, so "distinct" does not merge two tables
// that share the same names but have different ids, such as one table stored with two filters.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobDSNTables(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const KvbString sql = kvbStringFormat(
        "select distinct c.DSN_NAME, c.DSN_CONN, d.TBL_CAT, d.TBL_SCH, d.TBL_NAME, d.FNAME, "
        "c.DSN_TEXT, d.TBL_ID from  %S c, %S d where c.DSN_ID=d.DSN_ID and c.SU_ID=?",
        tableName("JDSN"), tableName("JTABLE"));
    return selectCached(kSource, __LINE__, sql, KvbDatavar(suId));
}

// Looks a source up without adding it. False leaves *outDsnId untouched, so the caller must not
// read it then. A found id is passed on as stored, without the test for -1 that addProfileJobDSN
// makes.
bool ProfileRDAImpl::getProfileJobDSNId(int suId, const KvbString& name, int* outDsnId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const LookupRow row = profileJobDSNRow(suId, name);
    lookupFailed(row, __LINE__);
    if (!row.found) return false;
    *outDsnId = row.value;
    return true;
}

// Uses the same loose match as addProfileJobTable, so both agree on which stored table a set of
// names means. With empty texts several tables may fit, and the first row decides. *outTblId is
// written just when a row was found.
bool ProfileRDAImpl::getProfileJobTableId(int suId, int dsnId, const KvbString& catalog,
                                          const KvbString& schema, const KvbString& table,
                                          const KvbString& filterName,
                                          const KvbString& filterExpression,
                                          const KvbString& filterSql, const KvbString& fileName,
                                          int* outTblId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const LookupRow row = profileJobTableRow(suId, dsnId, catalog, schema, table, filterName, filterExpression,
                                             filterSql, fileName);
    lookupFailed(row, __LINE__);
    if (!row.found) return false;
    *outTblId = row.value;
    return true;
}

// Shared by the add and the id getter, so that both recognise a source by the same key. The
// outcome goes back as a LookupRow, which lets the callers tell a failed look-up from a missing
// row.
ProfileRDAImpl::LookupRow ProfileRDAImpl::profileJobDSNRow(int suId, const KvbString& name) {
    const KvbString sql =
        kvbStringFormat("SELECT DSN_ID FROM %S WHERE SU_ID=? AND DSN_NAME=?", tableName("JDSN"));
    return firstRow(select(kSource, __LINE__, sql, KvbDatavar(suId), text(name)), "DSN_ID");
}

// Builds the statement to fit the arguments given: each condition is appended together with its
// parameter, which keeps placeholders and values in step.
ProfileRDAImpl::LookupRow ProfileRDAImpl::profileJobTableRow(int suId, int dsnId, const KvbString& catalog,
                                                             const KvbString& schema, const KvbString& table,
                                                             const KvbString& filterName,
                                                             const KvbString& filterExpression,
                                                             const KvbString& filterSql, const KvbString& fileName) {
    KvbString sql = kvbStringFormat("SELECT TBL_ID FROM %S WHERE SU_ID=?", tableName("JTABLE"));
    // The job id is bound first because its placeholder is already in the text above; conditions
    // added later have to push their values in the same order.
    std::vector<StatementParam> params{intParam(KvbDatavar(suId))};
    // A source of 0 or below and every empty text match anything: a table
    // added without a filter name is the same table whatever filter it
    // was stored with.
    if (dsnId > 0) {
        sql.append(" AND DSN_ID=?");
        params.push_back(intParam(KvbDatavar(dsnId)));
    }
    // Taken once for all the text parameters below, each of which is made with this limit.
    const int textLength = backend->getMaxTextLength();
    // Pairs each condition with its value. The values are references to the arguments, so no text
    // is copied into the table, and it must not outlive this call.
    const struct {
        const char* clause;
        const KvbString& value;
    } filters[] = {
        {" AND TBL_CAT=?", catalog},         {" AND TBL_SCH=?", schema},
        {" AND TBL_NAME=?", table},          {" AND FLTR=?", filterName},
        {" AND FLTR_E=?", filterExpression}, {" AND FLTR_S=?", filterSql},
        {" AND FNAME=?", fileName},
    };
    // For example, source 4 and table "ORDERS" with the other texts empty give "WHERE SU_ID=? AND
    // DSN_ID=? AND TBL_NAME=?" and three parameters: the job, 4 and "ORDERS".
    for (const auto& filter : filters) {
        // Skips condition and parameter together; leaving out just one of them would shift the
        // values that follow to the wrong placeholders.
        if (filter.value.isEmpty()) continue;
        sql.append(filter.clause);
        params.push_back(textParam(KvbDatavar(filter.value), textLength));
    }
    // The number of parameters is known just at run time, so they go in as a vector and not as
    // separate arguments like in profileJobDSNRow. The statement sets no order, so callers can't
    // rely on which of several matches is returned.
    return firstRow(selectPrepared(kSource, __LINE__, sql, params), "TBL_ID");
}
