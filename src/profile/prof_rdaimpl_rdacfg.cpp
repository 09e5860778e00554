// The profile data access object: a job's redundancy configurations and the
// fields they cover.
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

namespace {

// Both the insert path and the by-name read use this condition, so they agree on what makes a
// configuration the same: name, match definition, sensitivity, locale and job. The placeholders
// are positional. A caller has to bind the four texts in this order and the job id last.
constexpr const char* kConfigByNameTail =
    " WHERE CFG_NAME=? AND MC_DEF=? AND MC_SENS=? AND MC_LOC=? AND SU_ID=?";

}  // namespace

// Finds or creates a configuration and returns its id, or -1 on failure. The description is not
// part of the comparison, so a second call that differs only in its description returns the first
// id. A call that differs only in its sensitivity adds a second row under the same name.
int ProfileRDAImpl::addProfileJobRDAConfig(int suId, const KvbString& name,
                                           const KvbString& description,
                                           const KvbString& matchDefinition,
                                           const KvbString& sensitivity, const KvbString& locale) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return -1;
    // These are the four texts the lookup compares with an equals sign. The description is left
    // out because it is only stored.
    if (!equalityTextsFit(kSource, __LINE__,
                          {{"CFG_NAME", name},
                           {"MC_DEF", matchDefinition},
                           {"MC_SENS", sensitivity},
                           {"MC_LOC", locale}}))
        return -1;
    // CFG_ID is the table's first column; the stored description stays on
    // a match.
    const LookupRow row =
        firstRow(select(kSource, __LINE__, wholeRowsSql("JRCFGS", kConfigByNameTail), text(name),
                        text(matchDefinition), text(sensitivity), text(locale), KvbDatavar(suId)),
                 nullptr);
    // A failed select has to stop here. Read as "no row", it would lead to an insert that could
    // duplicate an existing configuration.
    if (lookupFailed(row, __LINE__)) return -1;
    // An id of -1 cannot be handed back, since callers read it as failure. Such a row counts as no
    // match and the insert goes ahead.
    if (row.found && row.value != -1) return row.value;
    int id = -1;
    if (!nextId("JRCFGS", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (CFG_ID, CFG_NAME, CFG_DESC, MC_DEF, MC_SENS, MC_LOC, SU_ID) VALUES "
        "(?,?,?,?,?,?,?)",
        tableName("JRCFGS"));
    // The values follow the column list of the insert, where the description comes third. The job
    // id stays last, as in the lookup.
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), text(name), text(description),
              text(matchDefinition), text(sensitivity), text(locale), KvbDatavar(suId)))
        return -1;
    return id;
}

// Adding the same field twice is harmless: true means the row is there, whether this call inserted
// it or found it. The configuration id is checked along with the job id, but nothing here looks up
// whether the two belong together.
bool ProfileRDAImpl::addProfileJobRDAConfigField(int suId, int cfgId, const KvbString& source,
                                                 const KvbString& catalog, const KvbString& schema,
                                                 const KvbString& table, const KvbString& fieldName,
                                                 const KvbString& sourceType) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"configuration", cfgId}})) return false;
    if (!equalityTextsFit(kSource, __LINE__,
                          {{"FLD_DSN", source},
                           {"FLD_CAT", catalog},
                           {"FLD_SCH", schema},
                           {"FLD_TBL", table},
                           {"FLD_NAME", fieldName},
                           {"DSN_TYPE", sourceType}}))
        return false;
    // The comparison covers the same eight columns that the insert fills. A hit is therefore
    // identical to the row that would be written, and nothing needs updating.
    const LookupRow row = firstRow(
        select(kSource, __LINE__,
               wholeRowsSql("JFRDA",
                            " WHERE SU_ID=? AND CFG_ID=? AND FLD_DSN=? AND FLD_CAT=? AND FLD_SCH=? "
                            "AND FLD_TBL=? AND FLD_NAME=? AND DSN_TYPE=?"),
               KvbDatavar(suId), KvbDatavar(cfgId), text(source), text(catalog), text(schema),
               text(table), text(fieldName), text(sourceType)),
        nullptr);
    if (lookupFailed(row, __LINE__)) return false;
    // Only the presence of a row matters here, so the fetch status is tested and the fetched value
    // is ignored.
    if (row.status == FETCH_ROW) return true;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (CFG_ID, FLD_DSN, FLD_CAT, FLD_SCH, FLD_TBL, FLD_NAME, SU_ID, DSN_TYPE) "
        "VALUES (?,?,?,?,?,?,?,?)",
        tableName("JFRDA"));
    // The job id is seventh here, between the field name and the source type, whereas the lookup
    // above binds it first.
    return exec(kSource, __LINE__, sql, nullptr, KvbDatavar(cfgId), text(source), text(catalog),
                text(schema), text(table), text(fieldName), KvbDatavar(suId), text(sourceType));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigs(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JRCFGS", " WHERE SU_ID=?", KvbDatavar(suId));
}

// The name alone does not select a configuration: all four texts and the job must match, just as
// when one is added.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigByName(
    int suId, const KvbString& name, const KvbString& matchDefinition, const KvbString& sensitivity,
    const KvbString& locale) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JRCFGS", kConfigByNameTail, text(name),
                      text(matchDefinition), text(sensitivity), text(locale), KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobRDAConfigFields(int suId, int cfgId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // A configuration id of -1 drops that condition and lists the fields of all the job's
    // configurations.
    if (cfgId == -1)
        return selectRows(kSource, __LINE__, "JFRDA", " WHERE SU_ID=?", KvbDatavar(suId));
    return selectRows(kSource, __LINE__, "JFRDA", " WHERE SU_ID=? AND CFG_ID=?", KvbDatavar(suId),
                      KvbDatavar(cfgId));
}

bool ProfileRDAImpl::profileJobRDAConfigFieldExists(int suId, const KvbString& source,
                                                    const KvbString& catalog,
                                                    const KvbString& schema, const KvbString& table,
                                                    const KvbString& fieldName) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // Any configuration of the job counts; the source type is not compared.
    const LookupRow row = firstRow(
        select(
            kSource, __LINE__,
            wholeRowsSql("JFRDA",
                         " WHERE SU_ID=? AND FLD_DSN=? AND FLD_CAT=? AND FLD_SCH=? AND FLD_TBL=? "
                         "AND FLD_NAME=?"),
            KvbDatavar(suId), text(source), text(catalog), text(schema), text(table),
            text(fieldName)),
        nullptr);
    // A failed lookup also ends as false here. Unlike the two add methods, this one gives the
    // caller no separate sign of an error.
    return row.status == FETCH_ROW;
}
