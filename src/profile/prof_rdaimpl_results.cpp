// The profile data access object: what a run keeps per table and field
// beside the metrics: notes and tasks, percentiles, outliers, properties,
// global category assignments and PK/FK results.
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"

// Stores and lists what is attached to a table or field id. Only notes get an id of their own from
// nextId, which is also how they are deleted; the other rows are addressed by their field id
// together with a name, a category or a second field. Categories reach fields through the link
// table FLDGCM, so the category queries join across it. Queries with a fixed shape go through
// selectCached, while those with optional filters build their text and parameter list side by side
// and end in queryPrepared. In those filters -1 usually means "not restricted", but
// getFieldsOfCategory treats its category differently.
#define HERE kSource, __LINE__

// Tasks share this table with ordinary notes: a row of type 'T' is what getTableTasks reads. The
// note category is stored as given, and getTableNotes lists the note only if that category exists.
bool ProfileRDAImpl::addTableNote(int tblId, char type, const KvbString& user,
                                  const KvbString& note, int ncatId, int* outTnId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"table", tblId}})) return false;
    int id = 0;
    if (!nextId("TBLNOT", &id, HERE)) return false;
    if (!exec(HERE,
              kvbStringFormat(
                  "INSERT INTO %S (TN_ID, TBL_ID, TN_TYPE, TN_NOTE, TN_USER, TN_DATE, NCAT_ID) "
                  "VALUES (?,?,?,?,?,?,?)",
                  tableName("TBLNOT")),
              nullptr, KvbDatavar(id), KvbDatavar(tblId), charText(type), text(note), text(user),
              KvbDatavar(KvbDate::currentDate().asDouble()), KvbDatavar(ncatId)))
        return false;
    // The id is handed out only after the row is written; a null pointer skips this. It is the id
    // that deleteTableNote expects.
    if (outTnId != nullptr) *outTnId = id;
    return true;
}

// Works like addTableNote but without a type, since field notes are not divided into notes and
// tasks.
bool ProfileRDAImpl::addFieldNote(int fldId, const KvbString& user, const KvbString& note,
                                  int ncatId, int* outFnId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field", fldId}})) return false;
    int id = 0;
    if (!nextId("FLDNOT", &id, HERE)) return false;
    if (!exec(HERE,
              kvbStringFormat("INSERT INTO %S (FN_ID, FLD_ID, FN_NOTE, FN_USER, FN_DATE, NCAT_ID) "
                              "VALUES(?,?,?,?,?,?)",
                              tableName("FLDNOT")),
              nullptr, KvbDatavar(id), KvbDatavar(fldId), text(note), text(user),
              KvbDatavar(KvbDate::currentDate().asDouble()), KvbDatavar(ncatId)))
        return false;
    if (outFnId != nullptr) *outFnId = id;
    return true;
}

// The interval is stored as a number, which lets getPercentiles sort by it numerically: 5 comes
// before 10, where text would put it after.
bool ProfileRDAImpl::addPercentile(int fldId, const KvbReal& interval, const KvbReal& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field", fldId}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (FLD_ID, PT_INTVL, PT_VALUE) VALUES (?,?,?)",
                                tableName("PTILE")),
                nullptr, KvbDatavar(fldId), KvbDatavar(interval), KvbDatavar(value));
}

// The ordinal is the position within one side, so the same number can occur once for low and once
// for high. A call with low true and ordinal 2 stores "L" and 2, and getOutliers lists it after
// all the "H" rows of the field.
bool ProfileRDAImpl::addOutlier(int fldId, bool low, int ordinal, const KvbString& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field", fldId}})) return false;
    return exec(
        HERE,
        kvbStringFormat("INSERT INTO %S (FLD_ID, OU_TYPE, OU_ORDNL, OU_VALUE) VALUES (?,?,?,?)",
                        tableName("OUTLR")),
        nullptr, KvbDatavar(fldId), KvbDatavar(low ? "L" : "H"), KvbDatavar(ordinal), text(value));
}

// The source and table ids are checked and stored, but reading and deleting a property go by field
// id and name alone.
bool ProfileRDAImpl::addFieldProperty(int dsnId, int tblId, int fldId, const KvbString& name,
                                      const KvbString& value) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"source", dsnId}, {"table", tblId}, {"field", fldId}})) return false;
    // The name is what later conditions compare, so it is checked before it is stored. The value
    // is only read back.
    if (!equalityTextsFit(HERE, {{"PR_NAME", name}})) return false;
    return exec(HERE,
                kvbStringFormat(
                    "INSERT INTO %S (DSN_ID, TBL_ID, FLD_ID, PR_NAME, PR_VALUE) VALUES (?,?,?,?,?)",
                    tableName("FLDPRP")),
                nullptr, KvbDatavar(dsnId), KvbDatavar(tblId), KvbDatavar(fldId), text(name),
                text(value));
}

// Only the field id is checked. The category id goes in as given, and a link to a category that
// does not exist drops out of the joins that list categories.
bool ProfileRDAImpl::addFieldCategory(int fldId, int gcId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field", fldId}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (FLD_ID, GC_ID) VALUES (?,?)", tableName("FLDGCM")),
                nullptr, KvbDatavar(fldId), KvbDatavar(gcId));
}

// The result belongs to the first field: getPKFKResults finds it by fldId and not by pfFldId. To
// see a pair from both sides, two rows are needed.
bool ProfileRDAImpl::addPKFKResult(int fldId, int pfFldId, double percentage) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field", fldId}})) return false;
    return exec(HERE,
                kvbStringFormat("INSERT INTO %S (FLD_ID, PF_FLDID, PF_PCT) VALUES (?,?,?)",
                                tableName("PKFK")),
                nullptr, KvbDatavar(fldId), KvbDatavar(pfFldId), KvbDatavar(percentage));
}

// A field with two categories gives two rows and a field with none gives no row, because the joins
// keep only existing links.
ReposDataAccessCursor* ProfileRDAImpl::getFieldCategoriesOfTable(int tblId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT C.FLD_ID, C.FLD_NAME, A.GC_ID, A.GCNAME, A.GCDESC FROM %S A, %S B, %S C "
            "WHERE A.GC_ID=B.GC_ID AND B.FLD_ID=C.FLD_ID AND C.TBL_ID=? ORDER BY "
            "C.FLD_NAME, A.GCNAME",
            tableName("GCATS"), tableName("FLDGCM"), tableName("FLD")),
        KvbDatavar(tblId));
}

ReposDataAccessCursor* ProfileRDAImpl::getPercentiles(int fldId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat("SELECT PT_INTVL, PT_VALUE FROM %S WHERE FLD_ID=? ORDER BY PT_INTVL",
                        tableName("PTILE")),
        KvbDatavar(fldId));
}

ReposDataAccessCursor* ProfileRDAImpl::getOutliers(int fldId) {
    if (!checkBackend(HERE)) return nullptr;
    // "H" sorts before "L": the high outliers come first.
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT OU_TYPE, OU_ORDNL, OU_VALUE FROM %S WHERE FLD_ID=? ORDER BY OU_TYPE, "
            "OU_ORDNL",
            tableName("OUTLR")),
        KvbDatavar(fldId));
}

ReposDataAccessCursor* ProfileRDAImpl::getFieldPropertyValue(int fldId, const KvbString& name) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(HERE,
                        kvbStringFormat("SELECT PR_VALUE FROM %S WHERE FLD_ID=? AND PR_NAME=?",
                                        tableName("FLDPRP")),
                        KvbDatavar(fldId), text(name));
}

// Either id may be -1, and unlike getReportJobs this method accepts both at once; it then lists
// each category that is assigned to some field.
ReposDataAccessCursor* ProfileRDAImpl::getAssignedCategories(int jobId, int fldId) {
    if (!checkBackend(HERE)) return nullptr;
    // DISTINCT is needed because the link table has a row per field. If three fields of a run
    // carry the same category, it would otherwise be listed three times.
    KvbString sql = kvbStringFormat(
        "SELECT DISTINCT A.GC_ID, A.GCNAME, A.GCDESC FROM %S A, %S B, %S C, %S D WHERE "
        "A.GC_ID=B.GC_ID AND "
        "B.FLD_ID=C.FLD_ID AND C.DSN_ID=D.DSN_ID",
        tableName("GCATS"), tableName("FLDGCM"), tableName("FLD"), tableName("DSN"));
    std::vector<StatementParam> params;
    if (jobId != -1) {
        sql += " AND D.JOB_ID=?";
        params.push_back(intParam(KvbDatavar(jobId)));
    }
    if (fldId != -1) {
        sql += " AND C.FLD_ID=?";
        params.push_back(intParam(KvbDatavar(fldId)));
    }
    sql += " ORDER BY A.GCNAME";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getFieldsOfCategory(int gcId, int jobId, int metricCount) {
    if (!checkBackend(HERE)) return nullptr;
    KvbString sql(
        "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, D.DSN_NAME, C.TBL_CAT, C.TBL_SCH, C.TBL_NM, "
        "C.TBL_FILT");
    // The metric columns extend the select list, so they must be appended before the FROM part.
    // The last argument is false here and true in the grouped query of
    // getFieldSummariesOfCategory.
    appendMetricColumns(sql, "A.", metricCount, false);
    // The category is always compared: -1 names none and lists nothing.
    sql += kvbStringFormat(
        " FROM %S A, %S B, %S C, %S D WHERE A.FLD_ID=B.FLD_ID AND A.TBL_ID=C.TBL_ID AND "
        "A.DSN_ID=D.DSN_ID AND B.GC_ID=?",
        tableName("FLD"), tableName("FLDGCM"), tableName("TBL"), tableName("DSN"));
    // The category's placeholder is already in the text above, so its value has to open the list,
    // ahead of the run id.
    std::vector<StatementParam> params{intParam(KvbDatavar(gcId))};
    if (jobId != -1) {
        sql += " AND D.JOB_ID=?";
        params.push_back(intParam(KvbDatavar(jobId)));
    }
    sql += " ORDER BY A.FLD_NAME";
    return queryPrepared(HERE, sql, params);
}

// Here a category of -1 removes the condition, in contrast to getFieldsOfCategory, and the fields
// of all categories are listed.
ReposDataAccessCursor* ProfileRDAImpl::getFieldSummariesOfCategory(int gcId, int metricCount,
                                                                   int jobId) {
    if (!checkBackend(HERE)) return nullptr;
    // As in getFieldSummariesOfTable, each count is taken on its own, so
    // neither the other count nor the field's category rows multiply it.
    KvbString sql = kvbStringFormat(
        "SELECT A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, D.DSN_NAME, C.TBL_CAT, C.TBL_SCH, C.TBL_NM, "
        "C.TBL_FILT, "
        "(SELECT COUNT(*) FROM %S E WHERE E.FLD_ID=A.FLD_ID) AS PKFK, "
        "(SELECT COUNT(*) FROM %S F WHERE F.FLD_ID=A.FLD_ID) AS REDUN",
        tableName("PKFK"), tableName("FLDRDA"));
    appendMetricColumns(sql, "A.", metricCount, true);
    // The join conditions sit in ON clauses, so the statement has no WHERE yet and the first
    // filter has to bring it.
    sql += kvbStringFormat(
        " FROM %S A INNER JOIN %S B ON A.FLD_ID=B.FLD_ID INNER JOIN %S C ON A.TBL_ID=C.TBL_ID "
        "INNER JOIN %S D ON A.DSN_ID=D.DSN_ID",
        tableName("FLD"), tableName("FLDGCM"), tableName("TBL"), tableName("DSN"));
    std::vector<StatementParam> params;
    if (gcId != -1) {
        sql += " WHERE B.GC_ID=?";
        params.push_back(intParam(KvbDatavar(gcId)));
    }
    if (jobId != -1) {
        // With category -1 and run 4 the text gains " WHERE D.JOB_ID=?" and one value. With
        // category 9 and run 4 the category has already opened the WHERE, so the run follows with
        // AND and the values are 9, 4.
        sql += gcId != -1 ? " AND D.JOB_ID=?" : " WHERE D.JOB_ID=?";
        params.push_back(intParam(KvbDatavar(jobId)));
    }
    // Grouping folds the rows that a field gets from several category links. With no category
    // given, a field assigned to two categories is still listed once.
    sql +=
        " GROUP BY A.FLD_ID, A.FLD_NAME, A.FLD_TYPE, D.DSN_NAME, C.TBL_CAT, C.TBL_SCH, C.TBL_NM, "
        "C.TBL_FILT "
        "ORDER BY A.FLD_NAME";
    return queryPrepared(HERE, sql, params);
}

// The name, source and table in each row describe the other field of the pair, because FLD is
// joined on PF_FLDID. The field that was asked for appears only in the condition.
ReposDataAccessCursor* ProfileRDAImpl::getPKFKResults(int fldId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT A.PF_FLDID, B.FLD_NAME, C.DSN_NAME, D.TBL_CAT, D.TBL_SCH, D.TBL_NM, "
            "A.PF_PCT FROM %S A, %S B, %S C, %S D WHERE A.PF_FLDID=B.FLD_ID AND "
            "B.DSN_ID=C.DSN_ID AND B.TBL_ID=D.TBL_ID AND A.FLD_ID=?",
            tableName("PKFK"), tableName("FLD"), tableName("DSN"), tableName("TBL")),
        KvbDatavar(fldId));
}

// A table id of -1 lists the notes of all tables. An order of 1 puts the highest note ids first;
// any other value gives ascending ids.
ReposDataAccessCursor* ProfileRDAImpl::getTableNotes(int tblId, char type, int order) {
    if (!checkBackend(HERE)) return nullptr;
    // A note lists only with an existing note category.
    KvbString sql = kvbStringFormat(
        "SELECT A.TN_ID, A.TN_NOTE, A.TN_USER, A.TN_DATE, B.NCAT_DSC, B.NCAT_ID FROM %S A, %S B "
        "WHERE "
        "A.NCAT_ID=B.NCAT_ID",
        tableName("TBLNOT"), tableName("NOTCAT"));
    std::vector<StatementParam> params;
    if (tblId != -1) {
        sql += " AND A.TBL_ID=?";
        params.push_back(intParam(KvbDatavar(tblId)));
    }
    // Type 0 is no filter; any other character is a value, quote included.
    if (type != 0) {
        sql += " AND A.TN_TYPE=?";
        // The character is bound as a text of length 1 and not written into the statement, which
        // is why a quote needs no special treatment.
        params.push_back(textParam(charText(type), 1));
    }
    sql += order == 1 ? " ORDER BY A.TN_ID DESC" : " ORDER BY A.TN_ID";
    return queryPrepared(HERE, sql, params);
}

// Follows the rules of getTableNotes without the type: -1 lists the notes of all fields, only
// order 1 reverses the list, and a note whose category does not exist is left out.
ReposDataAccessCursor* ProfileRDAImpl::getFieldNotes(int fldId, int order) {
    if (!checkBackend(HERE)) return nullptr;
    KvbString sql = kvbStringFormat(
        "SELECT A.FN_ID, A.FN_NOTE, A.FN_USER, A.FN_DATE, B.NCAT_DSC, B.NCAT_ID FROM %S A, %S B "
        "WHERE "
        "A.NCAT_ID=B.NCAT_ID",
        tableName("FLDNOT"), tableName("NOTCAT"));
    std::vector<StatementParam> params;
    if (fldId != -1) {
        sql += " AND FLD_ID=?";
        params.push_back(intParam(KvbDatavar(fldId)));
    }
    sql += order == 1 ? " ORDER BY FN_ID DESC" : " ORDER BY FN_ID";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getTableTasks(int jobId) {
    if (!checkBackend(HERE)) return nullptr;
    // The run id is an integer formatted straight into the text, so no value is bound. A table
    // with two tasks gives two rows, and one without tasks gives none.
    return selectCached(
        HERE, kvbStringFormat("SELECT B.TBL_ID, C.TN_NOTE FROM %S A INNER JOIN %S B ON "
                              "A.DSN_ID=B.DSN_ID INNER JOIN %S C ON B.TBL_ID=C.TBL_ID WHERE "
                              "A.JOB_ID=%d AND C.TN_TYPE='T'",
                              tableName("DSN"), tableName("TBL"), tableName("TBLNOT"), jobId));
}

bool ProfileRDAImpl::deleteTableNote(int tnId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE TN_ID=?", tableName("TBLNOT")), nullptr,
                KvbDatavar(tnId));
}

bool ProfileRDAImpl::deleteFieldNote(int fnId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE FN_ID=?", tableName("FLDNOT")), nullptr,
                KvbDatavar(fnId));
}

// Removes each row of the field that has this name, whatever source and table ids were stored with
// it.
bool ProfileRDAImpl::deleteFieldProperty(int fldId, const KvbString& name) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE,
                kvbStringFormat("DELETE FROM %S WHERE FLD_ID=? AND PR_NAME=?", tableName("FLDPRP")),
                nullptr, KvbDatavar(fldId), text(name));
}

bool ProfileRDAImpl::deleteFieldCategories(int fldId, int gcId) {
    if (!checkBackend(HERE)) return false;
    const KvbString sql = kvbStringFormat("DELETE FROM %S WHERE FLD_ID=?", tableName("FLDGCM"));
    // A category of -1 widens the delete to all of the field's assignments. Any other value has to
    // match as well, and the field's remaining categories stay.
    if (gcId == -1) return exec(HERE, sql, nullptr, KvbDatavar(fldId));
    return exec(HERE, sql + " AND GC_ID=?", nullptr, KvbDatavar(fldId), KvbDatavar(gcId));
}

// Both ids have to match in the order in which addPKFKResult stored them. A row for the reversed
// pair is not touched.
bool ProfileRDAImpl::deletePKFKResult(int fldId, int pfFldId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE,
                kvbStringFormat("DELETE FROM %S WHERE FLD_ID=? AND PF_FLDID=?", tableName("PKFK")),
                nullptr, KvbDatavar(fldId), KvbDatavar(pfFldId));
}
