// The profile data access object: redundancy analysis configurations, their
// fields and the results of compared field pairs (RDACFG, FLDRDA, RDARES).
#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

namespace {

// A result row with its left and right sides exchanged.
constexpr const char* kSwappedResultColumns =
    "FLD_IDR, FLD_IDL, RGTCNT, LFTCNT, RGTSUM, LFTSUM, DMATCH, DRSUM, DLSUM, JOB_ID, RDACFGID";

}  // namespace

// Checks run before the insert, and *outId is written only after the insert succeeded, so a
// caller's variable is unchanged on every failure. A null outId is allowed.
bool ProfileRDAImpl::addRDAConfig(int jobId, const KvbString& name, const KvbString& description, int mcId,
                                  int* outId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"run", jobId}})) return false;
    if (!equalityTextsFit(kSource, __LINE__, {{"RDACFGNM", name}})) return false;
    int id = 0;
    if (!nextId("RDACFG", &id, kSource, __LINE__)) return false;
    // -1 stands for "no match-code definition": it skips the lookup and is stored in MC_ID as it
    // is.
    if (mcId != -1) {
        ReposCursorPtr definition(getMatchCodeDefinition(mcId));
        // A definition that could not be read has its reason logged already.
        const int status = definition ? ::firstRow(definition.get()) : FETCH_ERROR;
        if (status == FETCH_ERROR) return false;
        // The read worked but found no definition. This case gets its own message because nothing
        // has been logged for it yet.
        if (status != FETCH_ROW)
            return refuse(kSource, __LINE__,
                          kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1211));
    }
    if (!exec(kSource, __LINE__,
              kvbStringFormat("INSERT INTO %S (RDACFGID, RDACFGNM, RDACFGDS, MC_ID, JOB_ID) VALUES (?,?,?,?,?)",
                              tableName("RDACFG")),
              nullptr, KvbDatavar(id), text(name), text(description), KvbDatavar(mcId), KvbDatavar(jobId)))
        return false;
    if (outId != nullptr) *outId = id;
    return true;
}

// An absent row and a failed read both give false; use rdaConfigFieldRow where the difference
// matters.
bool ProfileRDAImpl::isFieldInRDAConfig(int fieldId, int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return rdaConfigFieldRow(fieldId, rdaCfgId, __LINE__) == FETCH_ROW;
}

// Returns the fetch status itself and not a bool, so addRDAConfigField can tell "absent" from
// "could not read". The caller's line is passed through, which ties records to the calling method.
int ProfileRDAImpl::rdaConfigFieldRow(int fieldId, int rdaCfgId, int line) {
    const LookupRow row = firstRow(select(kSource, line, wholeRowsSql("FLDRDA", " WHERE FLD_ID=? AND RDACFGID=?"),
                                          KvbDatavar(fieldId), KvbDatavar(rdaCfgId)),
                                   nullptr);
    lookupFailed(row, line);
    return row.status;
}

// Adding a pair that is already there succeeds without an insert. The existing row keeps its
// JOB_ID, even if another jobId is passed now.
bool ProfileRDAImpl::addRDAConfigField(int jobId, int fieldId, int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"run", jobId}, {"configuration", rdaCfgId}})) return false;
    const int found = rdaConfigFieldRow(fieldId, rdaCfgId, __LINE__);
    // An unreadable row must not count as absent, or the insert below could store the pair twice.
    if (found == FETCH_ERROR) return false;
    if (found == FETCH_ROW) return true;
    return exec(kSource, __LINE__,
                kvbStringFormat("INSERT INTO %S (FLD_ID, RDACFGID, JOB_ID) VALUES (?,?,?)", tableName("FLDRDA")),
                nullptr, KvbDatavar(fieldId), KvbDatavar(rdaCfgId), KvbDatavar(jobId));
}

// The parameters go side by side (count, sum, count, sum) while the columns go count, count, sum,
// sum, so the bindings are reordered. Left 10 and 40 with right 20 and 50 bind as 10, 20, 40, 50.
// No earlier row is looked up: a repeated call inserts again.
bool ProfileRDAImpl::addRDAResult(int jobId, int rdaCfgId, int leftFieldId, int rightFieldId, int leftCount,
                                  int leftSum, int rightCount, int rightSum, int distinctMatches, int distinctLeftSum,
                                  int distinctRightSum) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"run", jobId}, {"configuration", rdaCfgId}})) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("INSERT INTO %S (FLD_IDL, FLD_IDR, LFTCNT, RGTCNT, LFTSUM, RGTSUM, DMATCH, DLSUM, "
                                "DRSUM, JOB_ID, RDACFGID) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                                tableName("RDARES")),
                nullptr, KvbDatavar(leftFieldId), KvbDatavar(rightFieldId), KvbDatavar(leftCount),
                KvbDatavar(rightCount), KvbDatavar(leftSum), KvbDatavar(rightSum), KvbDatavar(distinctMatches),
                KvbDatavar(distinctLeftSum), KvbDatavar(distinctRightSum), KvbDatavar(jobId), KvbDatavar(rdaCfgId));
}

namespace {

// The configuration rows with their match-code definition's texts.
KvbString configSql(ReposDataAccess* backend, const char* where) {
    // The outer join keeps configurations that have no definition, with nulls in the three b
    // columns. Conditions in where need the a. prefix, because MC_ID exists in both tables.
    return kvbStringFormat("SELECT %S, b.MC_DEF, b.MC_SENS, b.MC_LOC FROM %S a LEFT OUTER JOIN %S b ON "
                           "a.MC_ID=b.MC_ID WHERE %s",
                           backend->getColumnList("RDACFG", "a"), backend->getTableName("RDACFG", true, -1),
                           backend->getTableName("MATCH", true, -1), where);
}

}  // namespace

ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigs(int jobId) {
    // This check has to come first, since configSql uses backend directly.
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(kSource, __LINE__, configSql(backend, "a.JOB_ID=?"), KvbDatavar(jobId));
}

// Names are searched within one job, so two jobs may use the same name.
ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigByName(const KvbString& name, int jobId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(kSource, __LINE__, configSql(backend, "a.RDACFGNM=? AND a.JOB_ID=?"), text(name),
                        KvbDatavar(jobId));
}

ReposDataAccessCursor* ProfileRDAImpl::getRDAConfig(int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(kSource, __LINE__, configSql(backend, "a.RDACFGID=?"), KvbDatavar(rdaCfgId));
}

ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigsOfField(int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // DISTINCT returns a configuration once even if several FLDRDA rows match. Unlike the other
    // configuration queries, this one carries no definition texts.
    return selectCached(kSource, __LINE__,
                        kvbStringFormat("SELECT DISTINCT %S FROM %S a, %S b WHERE a.RDACFGID=b.RDACFGID AND "
                                        "b.FLD_ID=?",
                                        backend->getColumnList("RDACFG", "a"), tableName("RDACFG"),
                                        tableName("FLDRDA")),
                        KvbDatavar(fieldId));
}

ReposDataAccessCursor* ProfileRDAImpl::getRDAConfigFields(int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "FLDRDA", " WHERE RDACFGID=?", KvbDatavar(rdaCfgId));
}

// -1 switches a filter off, and with both off the whole table is returned.
ReposDataAccessCursor* ProfileRDAImpl::findRDAConfigFields(int mcId, int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // FLDRDA holds no MC_ID: a match-code filter selects the fields of the
    // configurations made under that definition.
    KvbString sql = wholeRowsSql("FLDRDA", "");
    std::vector<StatementParam> params;
    if (mcId != -1) {
        sql.append(kvbStringFormat(" WHERE RDACFGID IN (SELECT RDACFGID FROM %S WHERE MC_ID=?)", tableName("RDACFG")));
        params.push_back(intParam(mcId));
    }
    if (fieldId != -1) {
        // The keyword depends on whether the first filter opened the WHERE, and values are pushed
        // in placeholder order. With mcId 3 and fieldId 8 the parameters are 3, 8; with mcId -1
        // the text is " WHERE FLD_ID=?" and the only one is 8.
        sql.append(mcId != -1 ? " AND FLD_ID=?" : " WHERE FLD_ID=?");
        params.push_back(intParam(fieldId));
    }
    return queryPrepared(kSource, __LINE__, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getRDAResults(int rdaCfgId, int fieldA, int fieldB, bool swap) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // The swap changes the select list for every row alike; it does not check on which side a
    // field was stored.
    const KvbString columns = swap ? KvbString(kSwappedResultColumns) : backend->getColumnList("RDARES", "");
    KvbString sql = kvbStringFormat("SELECT %S FROM %S WHERE RDACFGID=?", columns, tableName("RDARES"));
    // The pair filter needs both fields. If either is -1, the other is ignored and all results of
    // the configuration come back.
    if (fieldA != -1 && fieldB != -1) {
        // Matches the pair in either order: fields 5 and 9 bind as 5, 9, 9, 5 and also find a row
        // stored as 9, 5.
        sql.append(" AND ((FLD_IDL=? AND FLD_IDR=?) OR (FLD_IDL=? AND FLD_IDR=?))");
        return selectCached(kSource, __LINE__, sql, KvbDatavar(rdaCfgId), KvbDatavar(fieldA), KvbDatavar(fieldB),
                            KvbDatavar(fieldB), KvbDatavar(fieldA));
    }
    return selectCached(kSource, __LINE__, sql, KvbDatavar(rdaCfgId));
}

// The statement names RDACFG alone; field and result rows have their own delete methods.
bool ProfileRDAImpl::deleteRDAConfig(int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return exec(kSource, __LINE__, kvbStringFormat("DELETE FROM %S WHERE RDACFGID=?", tableName("RDACFG")), nullptr,
                KvbDatavar(rdaCfgId));
}

// mcId is stored without the lookup addRDAConfig makes, so pass an existing id or -1. The job
// stays unchanged.
bool ProfileRDAImpl::updateRDAConfig(int rdaCfgId, const KvbString& name, const KvbString& description,
                                     int mcId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!equalityTextsFit(kSource, __LINE__, {{"RDACFGNM", name}})) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("UPDATE %S SET RDACFGNM=?, RDACFGDS=?, MC_ID=? WHERE RDACFGID=?", tableName("RDACFG")),
                nullptr, text(name), text(description), KvbDatavar(mcId), KvbDatavar(rdaCfgId));
}

// The configuration comes first here but second in isFieldInRDAConfig; both are ints, so an
// exchanged call compiles.
bool ProfileRDAImpl::deleteRDAConfigField(int rdaCfgId, int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("DELETE FROM %S WHERE RDACFGID=? AND FLD_ID=?", tableName("FLDRDA")), nullptr,
                KvbDatavar(rdaCfgId), KvbDatavar(fieldId));
}

bool ProfileRDAImpl::deleteRDAConfigFields(int rdaCfgId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return exec(kSource, __LINE__, kvbStringFormat("DELETE FROM %S WHERE RDACFGID=?", tableName("FLDRDA")), nullptr,
                KvbDatavar(rdaCfgId));
}

// A failed read also gives false, as in isFieldInRDAConfig.
bool ProfileRDAImpl::rdaConfigFieldExists(int rdaCfgId, int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const LookupRow row = firstRow(select(kSource, __LINE__, wholeRowsSql("FLDRDA", " WHERE RDACFGID=? AND FLD_ID=?"),
                                          KvbDatavar(rdaCfgId), KvbDatavar(fieldId)),
                                   nullptr);
    return row.status == FETCH_ROW;
}

// Works across all configurations and in one direction only: 5, 9 leaves a row stored as 9, 5.
bool ProfileRDAImpl::deleteRDAResult(int leftFieldId, int rightFieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("DELETE FROM %S WHERE FLD_IDL=? AND FLD_IDR=?", tableName("RDARES")), nullptr,
                KvbDatavar(leftFieldId), KvbDatavar(rightFieldId));
}

bool ProfileRDAImpl::updateRDAConfig2(int rdaCfgId, const KvbString& name, const KvbString& description,
                                      int mcId) {
    return updateRDAConfig(rdaCfgId, name, description, mcId);
}

bool ProfileRDAImpl::deleteRDAConfig2(int rdaCfgId) { return deleteRDAConfig(rdaCfgId); }

// -1 as the field removes every field of the configuration, so never pass it for an unknown id.
bool ProfileRDAImpl::deleteRDAConfigFields2(int rdaCfgId, int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (fieldId == -1) return deleteRDAConfigFields(rdaCfgId);
    return deleteRDAConfigField(rdaCfgId, fieldId);
}

// Each side filters independently, and two -1 values delete all results of the configuration. With
// 4, -1, 9 the conditions are RDACFGID and FLD_IDR, with parameters 4, 9. Unlike getRDAResults,
// the reversed pair is not matched.
bool ProfileRDAImpl::deleteRDAResults(int rdaCfgId, int leftFieldId, int rightFieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    KvbString sql = kvbStringFormat("DELETE FROM %S WHERE RDACFGID=?", tableName("RDARES"));
    std::vector<StatementParam> params = {intParam(rdaCfgId)};
    if (leftFieldId != -1) {
        sql.append(" AND FLD_IDL=?");
        params.push_back(intParam(leftFieldId));
    }
    if (rightFieldId != -1) {
        sql.append(" AND FLD_IDR=?");
        params.push_back(intParam(rightFieldId));
    }
    return executePrepared(kSource, __LINE__, sql, params);
}
