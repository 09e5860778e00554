// The profile data access object: a job's table metrics with their field
// mappings, table rules with theirs, and job-wide metric settings.
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"

namespace {

// The two mapping adds write the same row; only their argument order (and,
// where it came from, the spacing of their SQL) differs.
constexpr const char* kMetricMapSql =
    "INSERT INTO %S (SEQ_ID, TBL_ID, CM_NAME, CM_IN, CM_OUT, CM_FLD, CM_TYPE, SU_ID, CM_ID) "
    "VALUES (?,?,?,?,?,?,?,?,?)";
// The nine placeholders are bound by position, so the columns here have to stay in the order in
// which addProfileJobTableMetricFieldMap2 hands over its values: SEQ_ID and TBL_ID first, the five
// texts next, SU_ID and CM_ID last.
constexpr const char* kMetricMapSql2 =
    "INSERT INTO %S (SEQ_ID,TBL_ID,CM_NAME,CM_IN,CM_OUT,CM_FLD,CM_TYPE,SU_ID,CM_ID) VALUES "
    "(?,?,?,?,?,?,?,?,?)";

}  // namespace

// Stores one metric of a job's table and returns its new SEQ_ID, or -1 when a check, the id or the
// insert fails. There is no look-up first, unlike addProfileJobTableRule: adding the same metric
// twice asks for two ids and sends two rows. cmId is stored without being checked.
int ProfileRDAImpl::addProfileJobTableMetric(int suId, int tblId, int cmId,
                                             const KvbString& metricName, const KvbString& cmUid) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"table", tblId}})) return -1;
    // CM_UID is the text that getProfileJobTableMetricInputFields later compares with "=", so it
    // has to pass the check before it is stored. The metric name is not a search key of this table
    // here and goes in without one.
    if (!equalityTextsFit(kSource, __LINE__, {{"CM_UID", cmUid}})) return -1;
    int id = -1;
    // The id is drawn after the checks, so a refused call asks for none. It becomes the SEQ_ID
    // that ties the field mappings in JCMDMA to this row.
    if (!nextId("JTBLME", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (SEQ_ID, TBL_ID, CM_NAME, CM_UID, SU_ID, CM_ID) VALUES (?,?,?,?,?,?)",
        tableName("JTBLME"));
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), KvbDatavar(tblId), text(metricName),
              text(cmUid), KvbDatavar(suId), KvbDatavar(cmId)))
        return -1;
    return id;
}

// Writes one field mapping of a table metric to JCMDMA. seqId is the id that
// addProfileJobTableMetric returned, and it has to be that one: the input field query joins the
// two tables on SEQ_ID. No id comes back, as a mapping is found through its metric.
bool ProfileRDAImpl::addProfileJobTableMetricFieldMap(int suId, int seqId, int tblId, int cmId,
                                                      const KvbString& metricName,
                                                      const KvbString& inputField,
                                                      const KvbString& outputField,
                                                      const KvbString& metricField,
                                                      const KvbString& mappingType) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__,
                        {{"profile job", suId}, {"table metric", seqId}, {"table", tblId}}))
        return false;
    // Both texts are search keys later: getProfileJobTableMetricFieldMaps compares CM_NAME, and
    // getProfileJobTableMetricInputFields compares CM_TYPE with 'I'. The three field names are not
    // compared by the queries here.
    if (!equalityTextsFit(kSource, __LINE__, {{"CM_NAME", metricName}, {"CM_TYPE", mappingType}}))
        return false;
    // The bind order follows the column list and not the parameter list: suId comes first in the
    // call but is bound next to last, before cmId.
    return exec(kSource, __LINE__, kvbStringFormat(kMetricMapSql, tableName("JCMDMA")), nullptr,
                KvbDatavar(seqId), KvbDatavar(tblId), text(metricName), text(inputField),
                text(outputField), text(metricField), text(mappingType), KvbDatavar(suId),
                KvbDatavar(cmId));
}

// Takes its ids in another order than addProfileJobTableMetricFieldMap, and since they are all int
// the compiler can't catch a mix-up. The arguments 7, 3, 5, 9 mean table 3, CM_ID 5 and SEQ_ID 9
// here, but SEQ_ID 3, table 5 and CM_ID 9 there.
bool ProfileRDAImpl::addProfileJobTableMetricFieldMap2(int suId, int tblId, int cmId, int seqId,
                                                       const KvbString& metricName,
                                                       const KvbString& inputField,
                                                       const KvbString& outputField,
                                                       const KvbString& metricField,
                                                       const KvbString& mappingType) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__,
                        {{"profile job", suId}, {"table", tblId}, {"table metric", seqId}}))
        return false;
    if (!equalityTextsFit(kSource, __LINE__, {{"CM_NAME", metricName}, {"CM_TYPE", mappingType}}))
        return false;
    return exec(kSource, __LINE__, kvbStringFormat(kMetricMapSql2, tableName("JCMDMA")), nullptr,
                KvbDatavar(seqId), KvbDatavar(tblId), text(metricName), text(inputField),
                text(outputField), text(metricField), text(mappingType), KvbDatavar(suId),
                KvbDatavar(cmId));
}

// Finds or creates the rule's row for a job table, with suId, tblId and brId together as the key.
// Either way the caller gets a SEQ_ID to pass to addProfileJobTableRuleField; -1 means failure.
int ProfileRDAImpl::addProfileJobTableRule(int suId, int tblId, int brId, const KvbString& ruleName,
                                           int logFlag, int logThreshold, const KvbString& brUid) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"table", tblId}})) return -1;
    // A rule runs once per job table: a second add gives the first instance
    // back, its name, log settings and BR_UID as they were.
    const KvbString lookup = kvbStringFormat(
        "SELECT SEQ_ID FROM %S WHERE SU_ID=? AND TBL_ID=? AND BR_ID=?", tableName("JTBLRU"));
    const LookupRow row = firstRow(
        select(kSource, __LINE__, lookup, KvbDatavar(suId), KvbDatavar(tblId), KvbDatavar(brId)),
        "SEQ_ID");
    // This has to come before the test for a found row: a look-up that failed says nothing about
    // whether the rule is stored, and going on would risk a second instance.
    if (lookupFailed(row, __LINE__)) return -1;
    // Since -1 is this method's failure value, a stored id of -1 can't be handed back as a
    // success; such a row counts as no match and a new one is added.
    if (row.found && row.value != -1) return row.value;
    int id = -1;
    if (!nextId("JTBLRU", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (SEQ_ID, TBL_ID, BR_NAME, LOG_FLAG, LOG_TH, BR_UID, SU_ID, BR_ID) VALUES "
        "(?,?,?,?,?,?,?,?)",
        tableName("JTBLRU"));
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), KvbDatavar(tblId), text(ruleName),
              KvbDatavar(logFlag), KvbDatavar(logThreshold), text(brUid), KvbDatavar(suId),
              KvbDatavar(brId)))
        return -1;
    return id;
}

// Writes one row to JTBLMA that ties a field to a rule's input, under the SEQ_ID from
// addProfileJobTableRule. The texts need no length check for matching, because
// getProfileJobTableRuleFields searches by the three integer ids alone.
bool ProfileRDAImpl::addProfileJobTableRuleField(int suId, int seqId, int tblId, int brId,
                                                 const KvbString& ruleName,
                                                 const KvbString& fieldName,
                                                 const KvbString& ruleInput) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__,
                        {{"profile job", suId}, {"table rule", seqId}, {"table", tblId}}))
        return false;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (SEQ_ID, TBL_ID, BR_NAME, FLD_NAME, BR_FLD, SU_ID, BR_ID) VALUES "
        "(?,?,?,?,?,?,?)",
        tableName("JTBLMA"));
    return exec(kSource, __LINE__, sql, nullptr, KvbDatavar(seqId), KvbDatavar(tblId),
                text(ruleName), text(fieldName), text(ruleInput), KvbDatavar(suId),
                KvbDatavar(brId));
}

// Sends a plain insert with no look-up for the name, so setting the same metric again does not
// update the earlier row.
bool ProfileRDAImpl::addProfileJobGlobalMetric(int suId, const KvbString& name,
                                               const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return false;
    return insertRow(kSource, __LINE__, "JGMET", {"MET_NAME", "MET_VAL", "SU_ID"}, text(name), text(value),
                     KvbDatavar(suId));
}

// Narrows to one metric by SEQ_ID, table and name together; a name that differs from the stored
// one gives no rows even when both ids are right.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetricFieldMaps(
    int tblId, int seqId, const KvbString& metricName) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JCMDMA", " WHERE SEQ_ID=? AND TBL_ID=? AND CM_NAME=?",
                      KvbDatavar(seqId), KvbDatavar(tblId), text(metricName));
}

ReposDataAccessCursor* ProfileRDAImpl::getAllProfileJobTableMetricFieldMaps(int suId, int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JCMDMA", " WHERE SU_ID=? AND TBL_ID=?", KvbDatavar(suId),
                      KvbDatavar(tblId));
}

// Goes from a metric's CM_UID to its JTBLME rows and through SEQ_ID to their mappings of type 'I',
// returning CM_IN alone. Neither job nor table limits the search: if SEQ_ID 4 and 9 carry the same
// CM_UID, the input fields of both come back.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetricInputFields(const KvbString& cmUid) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const KvbString sql = kvbStringFormat(
        "SELECT A.CM_IN FROM %S A, %S B WHERE A.SEQ_ID=B.SEQ_ID AND A.CM_TYPE='I' AND "
        "B.CM_UID=?",
        tableName("JCMDMA"), tableName("JTBLME"));
    return selectCached(kSource, __LINE__, sql, text(cmUid));
}

// The SEQ_ID of a row read here, with its table and name, is what
// getProfileJobTableMetricFieldMaps needs to read that metric's mappings.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableMetrics(int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JTBLME", " WHERE TBL_ID=?", KvbDatavar(tblId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableRules(int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JTBLRU", " WHERE TBL_ID=?", KvbDatavar(tblId));
}

// The parameters run table, rule, sequence, and the placeholders follow that order; the add method
// takes the sequence before the table, so ids can't be passed on in the same order.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobTableRuleFields(int tblId, int brId,
                                                                    int seqId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JTBLMA", " WHERE TBL_ID=? AND BR_ID=? AND SEQ_ID=?",
                      KvbDatavar(tblId), KvbDatavar(brId), KvbDatavar(seqId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobGlobalMetrics(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JGMET", " WHERE SU_ID=?", KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getAllProfileJobTableRules(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JTBLRU", " WHERE SU_ID=?", KvbDatavar(suId));
}
