// The profile data access object: a job's alerts with their named
// properties, and its charts with their sequenced properties.
#include "kvbase/kvb_format.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

// Stores and reads back the alerts and charts of a profile job, each kind as a parent row plus
// property rows. Adding an alert or chart first looks for a matching row and returns its id, and
// only on a miss draws a new id and inserts. That id is what the property methods and property
// readers take as their parent key. Each method begins with the backend check, and the writers
// then check the parent ids before any SQL is built. Failure comes back as -1, false or a null
// cursor, depending on the return type.
int ProfileRDAImpl::addProfileJobAlert(int suId, const KvbString& source, const KvbString& catalog,
                                       const KvbString& schema, const KvbString& table,
                                       const KvbString& field, const KvbString& filter,
                                       const KvbString& description, const KvbString& rule,
                                       const KvbString& textFile, const KvbString& alertType,
                                       const KvbString& uniqueId) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return -1;
    // The rule is a free text (no length limit): on the connectivity backend
    // a rule past the maximum text length is stored as a big-string
    // reference, which the lookup never matches, so such an alert is added
    // again each time.
    if (!equalityTextsFit(kSource, __LINE__,
                          {{"AL_DSN", source},
                           {"AL_CAT", catalog},
                           {"AL_SCH", schema},
                           {"AL_TBL", table},
                           {"AL_FLD", field},
                           {"AL_UID", uniqueId},
                           {"AL_TYPE", alertType}}))
        return -1;
    // Filter, description and text file are not part of the match. A call that differs from a
    // stored alert only in those three gets the existing id back, and the stored row keeps its old
    // values.
    const KvbString lookup = kvbStringFormat(
        "SELECT AL_ID FROM %S WHERE SU_ID=? AND AL_DSN=? AND AL_CAT=? AND AL_SCH=? AND AL_TBL=? "
        "AND AL_FLD=? AND AL_RULE=? and AL_UID=? AND AL_TYPE=?",
        tableName("JALERT"));
    const LookupRow row = firstRow(
        select(kSource, __LINE__, lookup, KvbDatavar(suId), text(source), text(catalog),
               text(schema), text(table), text(field), text(rule), text(uniqueId), text(alertType)),
        "AL_ID");
    // A failed lookup has to end here. Taken for "no match", it would lead to the insert below and
    // could add an alert that already exists.
    if (lookupFailed(row, __LINE__)) return -1;
    // An id of -1 would look like a failure to the caller, so a row holding it counts as no match
    // and a new alert is added.
    if (row.found && row.value != -1) return row.value;
    int id = -1;
    // The id is drawn only after the lookup has missed, so a repeated call that finds its alert
    // uses up no id.
    if (!nextId("JALERT", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (AL_ID, AL_DSN, AL_CAT, AL_SCH, AL_TBL, AL_FLD, AL_FLTR, AL_DESC, AL_RULE, "
        "AL_TEXT, AL_TYPE, AL_UID, SU_ID) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        tableName("JALERT"));
    // The values are bound by position and must follow the column list. Here the type comes before
    // the unique id, while the lookup above binds them the other way round.
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), text(source), text(catalog),
              text(schema), text(table), text(field), text(filter), text(description), text(rule),
              text(textFile), text(alertType), text(uniqueId), KvbDatavar(suId)))
        return -1;
    return id;
}

// Sets a property by update or insert, keyed on alert id and name. For alert 7, setting "a" to "1"
// inserts a row, and then setting "a" to "2" changes that row instead of adding a second one.
bool ProfileRDAImpl::setProfileJobAlertProperty(int suId, int alId, const KvbString& name,
                                                const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"alert", alId}})) return false;
    // Only the name is checked, because it is compared in the WHERE clauses; the value is merely
    // written.
    if (!equalityTextsFit(kSource, __LINE__, {{"AP_NAME", name}})) return false;
    const KvbString table = tableName("JALPRP");
    const KvbString lookup =
        kvbStringFormat("SELECT AP_NAME FROM %S WHERE AL_ID=? AND AP_NAME=?", table);
    // No id column is asked for, since only the existence of the row matters. That is why the
    // fetch status is tested below.
    const LookupRow row =
        firstRow(select(kSource, __LINE__, lookup, KvbDatavar(alId), text(name)), nullptr);
    if (lookupFailed(row, __LINE__)) return false;
    if (row.status == FETCH_ROW) {
        // The row keeps the SU_ID it was added with.
        const KvbString update =
            kvbStringFormat("UPDATE %S SET AP_VAL=? WHERE AL_ID=? AND AP_NAME=?", table);
        return exec(kSource, __LINE__, update, nullptr, text(value), KvbDatavar(alId), text(name));
    }
    const KvbString insert =
        kvbStringFormat("INSERT INTO %S (AL_ID, AP_NAME, AP_VAL, SU_ID) VALUES (?,?,?,?)", table);
    return exec(kSource, __LINE__, insert, nullptr, KvbDatavar(alId), text(name), text(value),
                KvbDatavar(suId));
}

// Finds or adds a chart as for alerts, but all eight texts take part in the match. Two charts that
// differ only in their description are therefore separate rows with separate ids.
int ProfileRDAImpl::addProfileJobChart(int suId, const KvbString& source, const KvbString& catalog,
                                       const KvbString& schema, const KvbString& table,
                                       const KvbString& field, const KvbString& filter,
                                       const KvbString& description, const KvbString& textFile) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}})) return -1;
    // Each text compared in the lookup is listed here, so a column added to that WHERE clause
    // needs an entry too.
    if (!equalityTextsFit(kSource, __LINE__,
                          {{"CH_DSN", source},
                           {"CH_CAT", catalog},
                           {"CH_SCH", schema},
                           {"CH_TBL", table},
                           {"CH_FLD", field},
                           {"CH_FLTR", filter},
                           {"CH_DESC", description},
                           {"CH_TEXT", textFile}}))
        return -1;
    const KvbString lookup = kvbStringFormat(
        "SELECT CH_ID FROM %S WHERE SU_ID=? AND CH_DSN=? AND CH_CAT=? AND CH_SCH=? AND CH_TBL=? "
        "AND CH_FLD=? AND CH_FLTR=? AND CH_DESC=? AND CH_TEXT=?",
        tableName("JCHART"));
    const LookupRow row = firstRow(select(kSource, __LINE__, lookup, KvbDatavar(suId), text(source),
                                          text(catalog), text(schema), text(table), text(field),
                                          text(filter), text(description), text(textFile)),
                                   "CH_ID");
    if (lookupFailed(row, __LINE__)) return -1;
    // As with alerts, a stored id of -1 is not returned, because callers read it as failure.
    if (row.found && row.value != -1) return row.value;
    int id = -1;
    if (!nextId("JCHART", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (CH_ID, CH_DSN, CH_CAT, CH_SCH, CH_TBL, CH_FLD, CH_FLTR, CH_DESC, CH_TEXT, "
        "SU_ID) VALUES (?,?,?,?,?,?,?,?,?,?)",
        tableName("JCHART"));
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), text(source), text(catalog),
              text(schema), text(table), text(field), text(filter), text(description),
              text(textFile), KvbDatavar(suId)))
        return -1;
    return id;
}

// Inserts without looking for an existing row, unlike the alert property setter. A repeated call
// attempts another insert and never updates the earlier value.
bool ProfileRDAImpl::addProfileJobChartProperty(int suId, int chId, const KvbString& name,
                                                int sequence, const KvbString& value) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"profile job", suId}, {"chart", chId}})) return false;
    // The column names and the values after them pair up by position, so both lists must change
    // together.
    return insertRow(kSource, __LINE__, "JCHPRP", {"CH_ID", "CP_NAME", "CP_SEQ", "CP_VAL", "SU_ID"},
                     KvbDatavar(chId), text(name), KvbDatavar(sequence), text(value), KvbDatavar(suId));
}

// The job id is not checked as it is in the writers; it goes straight into the condition.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobAlerts(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JALERT", " WHERE SU_ID=?", KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobAlertProperties(int alId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JALPRP", " WHERE AL_ID=?", KvbDatavar(alId));
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobCharts(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JCHART", " WHERE SU_ID=?", KvbDatavar(suId));
}

// The condition passed here asks for no ordering, so a caller that depends on the sequence should
// go by CP_SEQ and not by the order of arrival.
ReposDataAccessCursor* ProfileRDAImpl::getProfileJobChartProperties(int chId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JCHPRP", " WHERE CH_ID=?", KvbDatavar(chId));
}
