// The common data access object: global categories, rules and their
// fields, custom metrics, note categories and field-mapping rows.
#include "domain/common_rdaimpl.h"

#include <memory>
#include <string>
#include <string_view>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"

namespace {

// The source name handed to the logging and refusal helpers, together with the place of the call,
// so that a recorded failure can be traced to its statement.
constexpr const char* kSource = "common_rdaimpl";
// The message module that refuseMonitorAdminMessage takes its numbered texts from.
constexpr const char* kModuleMonitorAdmin = "Monitor Admin";

using CursorPtr = ReposCursorPtr;
using StatementPtr = ReposStatementPtr;

// A date column's value: its day number as a real, as every date of the
// repository is stored (the direct SQLite backend binds no date values).
KvbDatavar dayNumber(const KvbDate& date) {
    // A null date becomes a null typed as a real, so the parameter keeps the column's type whether
    // or not there is a date.
    return date.isNull() ? KvbDatavar::nullOf(KVB_REAL) : KvbDatavar(date.asDouble());
}

}  // namespace

// Expands to two arguments, not one, so a call written with HERE fills both the source and the
// line parameter. The line is that of the use: a helper that takes a line parameter instead of
// using HERE reports its caller's place.
#define HERE kSource, __LINE__

CommonRDAImpl::CommonRDAImpl(ReposDataAccess* backendIn) : BaseRDAImpl(backendIn) {}

CommonRDAImpl::~CommonRDAImpl() = default;

// This and the four forwards below name BaseRDAImpl explicitly. Without the qualifier each would
// call itself without end.
bool CommonRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}
bool CommonRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }
KvbString CommonRDAImpl::getErrorMessage(KvbString& text) { return BaseRDAImpl::getErrorMessage(text); }
void CommonRDAImpl::setDDLCallback(ReposDDLCallback* callback) { BaseRDAImpl::setDDLCallback(callback); }
void CommonRDAImpl::release() { BaseRDAImpl::release(); }

// getErrorMessage takes its text by non-const reference, so a local string is needed even though
// only the returned value is used.
KvbString CommonRDAImpl::lastErrorDetail() {
    KvbString text("");
    return getErrorMessage(text);
}

// Looks the text up by number and records it under the caller's source and line, not under this
// helper's.
void CommonRDAImpl::refuseMonitorAdminMessage(int number, const char* sourceFile, int line) {
    refuse(sourceFile, line, kvb_get_message(sourceFile, line, kModuleMonitorAdmin, number));
}

// ---------------------------------------------------------------- shared helpers

ReposDataAccessCursor* CommonRDAImpl::findByKey(const char* tableKey, const char* whereWord, const char* idColumn,
                                                int id, const char* uuidColumn, const KvbString& uuid,
                                                const char* nameColumn, const KvbString& name, int line) {
    // Exactly one key is used, in the order id, UUID, name; the later ones are ignored once an
    // earlier one is given. With id 5 and a name, only the id is compared, and a row that has the
    // name but another id is not found.
    const char* column = nullptr;
    KvbDatavar value;
    // Zero and negative ids count as "no id given", so a caller can pass -1 or 0 to look up by
    // UUID or name.
    if (id > 0) {
        column = idColumn;
        value = KvbDatavar(id);
    } else if (uuidColumn != nullptr && !uuid.isEmpty()) {
        // Reached only when the table has a UUID column: callers pass a null uuidColumn for a
        // table without one, and their UUID is then skipped in favour of the name.
        column = uuidColumn;
        value = KvbDatavar(uuid);
    } else if (!name.isEmpty()) {
        column = nameColumn;
        value = KvbDatavar(name);
    } else {
        // A UUID alone finds no collection (GCATS has no UUID column):
        // the text says what does.
        return refuseCursor(kSource, line,
                            uuidColumn == nullptr && !uuid.isEmpty()
                                ? kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1762)
                                : KvbString("No id, UUID or name to look up"));
    }
    // Table name, column list and key column become part of the SQL text, because identifiers
    // cannot be bound; the value looked for is bound as the one parameter.
    const KvbString columns = backend->getColumnList(tableKey, "");
    const KvbString table = tableName(tableKey);
    // The two formats differ only in the letter case of the word WHERE, which means the same to
    // the database. whereWord merely chooses the spelling of the statement text.
    const char* format = std::string_view(whereWord) == "where" ? "SELECT %S FROM %S where %s=?"
                                                                 : "SELECT %S FROM %S WHERE %s=?";
    // One look-up, one answer: one by id or UUID that found nothing answers
    // an empty cursor, and one that failed answers with its reason. Asking
    // again by name after a failure would wait for the same holder a second
    // time and put a reason of its own (or a success) in place of the first.
    if (ReposDataAccessCursor* cursor = backend->paramSelect(kvbStringFormat(format, columns, table, column), 1, &value))
        return cacheCursor(cursor);
    // The failure is logged under the line the caller passed in, so the record points to the
    // public method that asked.
    logBackendError(kSource, line);
    return nullptr;
}

// Deletes the rows with one id from several tables as a unit. The tables are worked through in the
// order given, so callers list dependent tables first and the owning table last; each table must
// have idColumn. Any failed delete leaves before the commit.
bool CommonRDAImpl::deleteFromTables(std::initializer_list<const char*> tableKeys, const char* idColumn, int id,
                                     int line) {
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logFailure(kSource, line, transaction.reason());
        return false;
    }
    // Built once and bound again for each table, since the id is the same in every statement.
    const KvbDatavar value(id);
    for (const char* key : tableKeys) {
        if (!exec(kSource, line, kvbStringFormat("DELETE FROM %S WHERE %s=?", tableName(key), idColumn), nullptr,
                  value))
            return false;
    }
    // Only a commit that succeeded makes the deletes count, so its failure is logged and answered
    // like that of a delete.
    if (transaction.commit()) return true;
    logBackendError(kSource, line);
    return false;
}

// Opens the transaction in which an add locks a name, checks that it is free and inserts it. The
// caller owns the transaction object and must keep it in scope until endNameStep, since the lock
// and the check are worth nothing without the insert in the same step.
bool CommonRDAImpl::beginNameStep(ReposTransaction& transaction, int line) {
    if (transaction.begin(true)) return true;
    logBeginFailure(kSource, line, transaction);
    return false;
}

// Closes what beginNameStep opened. Callers must test the answer: an insert that succeeded is not
// yet a success when its commit fails.
bool CommonRDAImpl::endNameStep(ReposTransaction& transaction, int line) {
    if (transaction.commit()) return true;
    logBackendError(kSource, line);
    return false;
}

// ---------------------------------------------------------------- global categories: adds

int CommonRDAImpl::addGlobalCategory(const KvbString& name, const KvbString& description) {
    // The result is the id of the category with this name, whether it was just inserted or was
    // there before; -1 stands for failure. An existing category keeps its stored description.
    if (!checkBackend(HERE)) return -1;
    // Only the name is checked, because it is the text that look-ups compare by equality. The
    // description is stored but not searched for here.
    if (!equalityTextsFit(HERE, {{"GCNAME", name}})) return -1;
    // The look-up and the insert are one step (as in every add that checks
    // a name first): two callers adding one name at once would both find it
    // free.
    ReposTransaction transaction(backend);
    // The transaction comes first and the lock second; the short circuit skips the lock when no
    // transaction could be opened.
    if (!beginNameStep(transaction, __LINE__) || !lockNames("GCATS", {name}, HERE)) return -1;
    int existing = -1;
    // A look-up that failed stops the add: its reason is the call's.
    const int found = globalCategoryIdRow(name, &existing);
    if (found == FETCH_ERROR) return -1;
    // Nothing was written on this path, but the step is still closed by a commit, and the existing
    // id is handed out only if that works.
    if (found == FETCH_ROW) return endNameStep(transaction, __LINE__) ? existing : -1;
    int id = 0;
    // The id is drawn after the look-up, so a name that is already present uses up no new id.
    if (!nextId("GCATS", &id, HERE)) return -1;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (GC_ID, GCNAME, GCDESC) VALUES (?,?,?)", tableName("GCATS"));
    if (!exec(HERE, sql, nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(description))) return -1;
    // The new id is returned only after the commit; before that the row may still be lost, and a
    // caller could attach fields or rules to a category that does not exist.
    return endNameStep(transaction, __LINE__) ? id : -1;
}

// A definition is identified by collection, locale, plId and tokenId together. If such a row
// exists its DEF_ID is returned, and the names and the description passed in are not written to
// it. The result is -1 on failure.
int CommonRDAImpl::addGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId,
                                               const KvbString& plName, int tokenId, const KvbString& tokenName,
                                               const KvbString& tokenDescription) {
    if (!checkBackend(HERE)) return -1;
    if (!parentIdsValid(HERE, {{"collection", gcId}})) return -1;
    if (!equalityTextsFit(HERE, {{"DEF_LOC", defLocale}})) return -1;
    int existing = -1;
    // The three outcomes are kept apart: an error stops the call, a row ends it with the stored
    // id, and only a clean "no row" leads to the insert.
    const int found = globalCategoryDefinitionIdRow(gcId, defLocale, plId, tokenId, &existing);
    if (found == FETCH_ERROR) return -1;
    if (found == FETCH_ROW) return existing;
    return writeGlobalCategoryDefinition(gcId, defLocale, plId, plName, tokenId, tokenName, tokenDescription);
}

// The same checks as addGlobalCategoryDefinition without the look-up: the row is inserted even if
// one with the same collection, locale and ids is there. Use it only where the definition is known
// to be new.
int CommonRDAImpl::insertGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId,
                                                  const KvbString& plName, int tokenId, const KvbString& tokenName,
                                                  const KvbString& tokenDescription) {
    if (!checkBackend(HERE)) return -1;
    if (!parentIdsValid(HERE, {{"collection", gcId}})) return -1;
    if (!equalityTextsFit(HERE, {{"DEF_LOC", defLocale}})) return -1;
    return writeGlobalCategoryDefinition(gcId, defLocale, plId, plName, tokenId, tokenName, tokenDescription);
}

// The insert shared by the add and the insert variant. It relies on them for the checks of
// backend, parent id and locale length, and returns the new DEF_ID or -1.
int CommonRDAImpl::writeGlobalCategoryDefinition(int gcId, const KvbString& defLocale, int plId,
                                                 const KvbString& plName, int tokenId, const KvbString& tokenName,
                                                 const KvbString& tokenDescription) {
    int id = 0;
    if (!nextId("GCDEF", &id, HERE)) return -1;
    // Columns and values are matched by position, eight of each; a column added to the list needs
    // its value at the same place.
    if (!insertRow(HERE, "GCDEF", {"DEF_ID", "GC_ID", "DEF_LOC", "PL_ID", "PL_NM", "TKN_ID", "TKN_NM", "TKN_DESC"},
                   KvbDatavar(id), KvbDatavar(gcId), KvbDatavar(defLocale), KvbDatavar(plId), KvbDatavar(plName),
                   KvbDatavar(tokenId), KvbDatavar(tokenName), KvbDatavar(tokenDescription)))
        return -1;
    return id;
}

// The five texts that name a mapped field are looked up by equality wherever
// they are stored (global categories, field mappings).
bool CommonRDAImpl::mappedFieldFits(const KvbString& dsn, const KvbString& catalog, const KvbString& schema,
                                    const KvbString& table, const KvbString& field) {
    // HERE stands in this helper, so a text that is too long is recorded with this place,
    // whichever of the three callers passed it.
    return equalityTextsFit(
        HERE, {{"MAP_DSN", dsn}, {"MAP_CAT", catalog}, {"MAP_SCH", schema}, {"MAP_TBL", table}, {"MAP_FLD", field}});
}

bool CommonRDAImpl::addGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog,
                                           const KvbString& schema, const KvbString& table, const KvbString& field,
                                           bool include, const KvbString& fieldType, int length, int position) {
    // True means that the field is in the collection afterwards, whether it was added now or
    // found. A row that was found keeps its stored type, length and position.
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"collection", gcId}})) return false;
    if (!mappedFieldFits(dsn, catalog, schema, table, field)) return false;
    // include takes part in the look-up. A field stored with MAP_INC 0 is therefore not found when
    // it is added with include true, and a second row is written beside it.
    const int found = globalCategoryFieldRow(gcId, dsn, catalog, schema, table, field, include);
    if (found == FETCH_ERROR) return false;
    if (found == FETCH_ROW) return true;
    return writeGlobalCategoryField(gcId, dsn, catalog, schema, table, field, include, fieldType, length, position);
}

// Leaves out the look-up that addGlobalCategoryField makes, so a repeated call tries to write a
// repeated row. The checks of the parent id and of the five texts stay the same.
bool CommonRDAImpl::insertGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog,
                                              const KvbString& schema, const KvbString& table,
                                              const KvbString& field, bool include, const KvbString& fieldType,
                                              int length, int position) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"collection", gcId}})) return false;
    if (!mappedFieldFits(dsn, catalog, schema, table, field)) return false;
    return writeGlobalCategoryField(gcId, dsn, catalog, schema, table, field, include, fieldType, length, position);
}

// Shared by the add and the insert variant, which have made the checks. The ten values follow the
// ten column names by position, and include is bound as the int 1 or 0.
bool CommonRDAImpl::writeGlobalCategoryField(int gcId, const KvbString& dsn, const KvbString& catalog,
                                             const KvbString& schema, const KvbString& table,
                                             const KvbString& field, bool include, const KvbString& fieldType,
                                             int length, int position) {
    return insertRow(HERE, "GCFLD",
                     {"GC_ID", "MAP_DSN", "MAP_CAT", "MAP_SCH", "MAP_TBL", "MAP_FLD", "MAP_INC", "FLD_TYPE", "FLD_LEN",
                      "FLD_POS"},
                     KvbDatavar(gcId), KvbDatavar(dsn), KvbDatavar(catalog), KvbDatavar(schema), KvbDatavar(table),
                     KvbDatavar(field), KvbDatavar(include ? 1 : 0), KvbDatavar(fieldType), KvbDatavar(length),
                     KvbDatavar(position));
}

// Links a rule to a collection and answers true as well when the link was already there. Both ids
// are checked first, so an invalid one is refused before anything is read.
bool CommonRDAImpl::addGlobalCategoryRule(int gcId, int ruleId) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"collection", gcId}, {"rule", ruleId}})) return false;
    // A pair that could not be read is not taken for an absent one: the
    // insert would add a second row of it.
    const int status = globalCategoryRuleRow(gcId, ruleId, __LINE__);
    if (status == FETCH_ERROR) return false;
    if (status == FETCH_ROW) return true;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (GC_ID, RU_ID) VALUES (?,?)", tableName("GCRUL"));
    return exec(HERE, sql, nullptr, KvbDatavar(gcId), KvbDatavar(ruleId));
}

// ---------------------------------------------------------------- global categories: queries

ReposDataAccessCursor* CommonRDAImpl::getGlobalCategories() {
    // An empty tail means no condition: the whole table is read.
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "GCATS", "");
}

ReposDataAccessCursor* CommonRDAImpl::getAllGlobalCategoryDefinitions() {
    if (!checkBackend(HERE)) return nullptr;
    // GCDEF has no SAMPLE column: the token name stands in the sixth place,
    // so the query runs and the distinct rows still tell definitions apart.
    return selectCached(HERE, kvbStringFormat("SELECT DISTINCT DEF_ID, GC_ID, DEF_LOC, PL_ID, PL_NM, TKN_NM FROM %S",
                                              tableName("GCDEF")));
}

ReposDataAccessCursor* CommonRDAImpl::getGlobalCategory(int gcId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "GCATS", " WHERE GC_ID=?", KvbDatavar(gcId));
}

// With gcId 5 and a name the id alone decides; with gcId 0 or -1 the name does. A UUID without a
// positive id or a name is refused with message 1762 rather than answered with an empty cursor.
ReposDataAccessCursor* CommonRDAImpl::findGlobalCategory(int gcId, const KvbString& name, const KvbString& uuid) {
    if (!checkBackend(HERE)) return nullptr;
    // GCATS has no UUID column, so a UUID can match no category: it selects
    // nothing, and the name (when given) decides.
    return findByKey("GCATS", "where", "GC_ID", gcId, nullptr, uuid, "GCNAME", name, __LINE__);
}

ReposDataAccessCursor* CommonRDAImpl::getGlobalCategoryDefinitions(int gcId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "GCDEF", " WHERE GC_ID=?", KvbDatavar(gcId));
}

ReposDataAccessCursor* CommonRDAImpl::getGlobalCategoryFields(int gcId, const KvbString& dsn,
                                                              const KvbString& catalog, const KvbString& schema,
                                                              const KvbString& table) {
    // The query grows with the filters given: gcId -1 stands for any collection and an empty text
    // for any value. For gcId 7 with dsn and table it ends in " WHERE GC_ID=? AND MAP_DSN=? AND
    // MAP_TBL=?" with three parameters; for gcId -1 with only a schema it ends in " WHERE
    // MAP_SCH=?" with one.
    if (!checkBackend(HERE)) return nullptr;
    // The backend's text limit goes with each bound text, so it is asked for once before the loop.
    const int maxText = backend->getMaxTextLength();
    KvbString sql = kvbStringFormat("SELECT %S FROM %S", backend->getColumnList("GCFLD", ""), tableName("GCFLD"));
    std::vector<StatementParam> params;
    // Whether WHERE is in place is tracked, not searched for in the text: a
    // table prefix may itself contain "WHERE".
    bool whereAdded = false;
    if (gcId != -1) {
        sql += " WHERE GC_ID=?";
        params.push_back(intParam(KvbDatavar(gcId)));
        whereAdded = true;
    }
    // The entries hold references to the arguments, not copies. That works because the array does
    // not outlive the call.
    const struct {
        const KvbString& value;
        const char* condition;
    } filters[] = {{dsn, " MAP_DSN=?"}, {catalog, " MAP_CAT=?"}, {schema, " MAP_SCH=?"}, {table, " MAP_TBL=?"}};
    for (const auto& filter : filters) {
        if (filter.value.isEmpty()) continue;
        // The first condition opens the clause and the later ones extend it, which is why the flag
        // must also be set when gcId has already added WHERE.
        sql += whereAdded ? " AND" : " WHERE";
        whereAdded = true;
        sql += filter.condition;
        // The parameter is pushed in the same pass as its condition. The markers are positional,
        // so a skipped filter must skip both or the values after it would shift.
        params.push_back(textParam(KvbDatavar(filter.value), maxText));
    }
    return queryPrepared(HERE, sql, params);
}

// The argument is ignored: the cursor covers the links of all collections, and a caller that wants
// one collection has to pick its rows by GC_ID.
ReposDataAccessCursor* CommonRDAImpl::getGlobalCategoryRules(int /*unused*/) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "GCRUL", "");
}

// ---------------------------------------------------------------- global categories: deletes and updates

bool CommonRDAImpl::deleteGlobalCategory(int gcId) {
    // Definitions, fields and rule links go before the category row itself, all by GC_ID and in
    // one transaction, so a failure part way does not leave a category stripped of some of its
    // parts.
    if (!checkBackend(HERE)) return false;
    return deleteFromTables({"GCDEF", "GCFLD", "GCRUL", "GCATS"}, "GC_ID", gcId, __LINE__);
}

bool CommonRDAImpl::deleteGlobalCategoryDefinition(int defId) {
    // The add methods return -1 when they fail, so an unchecked result passed on to here is
    // refused with a clear reason instead of running a delete. The test comes before the backend
    // check and needs no connection.
    if (defId == -1) return refuse(HERE, KvbString("Category definition id -1 is not valid"));
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE DEF_ID=?", tableName("GCDEF")), nullptr,
                KvbDatavar(defId));
}

// Appends one condition for each text that is not empty, together with its parameter. The
// statement must already contain WHERE and a first condition, since each part begins with AND, and
// params must already hold the values of the markers before it. With only table and field given it
// adds " AND MAP_TBL=? AND MAP_FLD=?" and two parameters.
void CommonRDAImpl::appendFieldFilters(KvbString& sql, std::vector<StatementParam>& params, const KvbString& dsn,
                                       const KvbString& catalog, const KvbString& schema, const KvbString& table,
                                       const KvbString& field) {
    const int maxText = backend->getMaxTextLength();
    const struct {
        const KvbString& value;
        const char* condition;
    } filters[] = {{dsn, " AND MAP_DSN=?"},
                   {catalog, " AND MAP_CAT=?"},
                   {schema, " AND MAP_SCH=?"},
                   {table, " AND MAP_TBL=?"},
                   {field, " AND MAP_FLD=?"}};
    for (const auto& filter : filters) {
        // An empty text is no condition at all, so it matches rows with any value in that column,
        // not just rows whose column is empty.
        if (filter.value.isEmpty()) continue;
        sql += filter.condition;
        params.push_back(textParam(KvbDatavar(filter.value), maxText));
    }
}

bool CommonRDAImpl::deleteGlobalCategoryFields(int gcId, const KvbString& dsn, const KvbString& catalog,
                                               const KvbString& schema, const KvbString& table,
                                               const KvbString& field, bool include) {
    // Empty texts widen the delete: with all five empty, the rows of the collection that carry the
    // given include flag go. The flag itself is a condition in each case, so included and excluded
    // fields have to be deleted by separate calls.
    if (!checkBackend(HERE)) return false;
    KvbString sql = kvbStringFormat("DELETE FROM %S WHERE GC_ID=?", tableName("GCFLD"));
    std::vector<StatementParam> params{intParam(KvbDatavar(gcId))};
    appendFieldFilters(sql, params, dsn, catalog, schema, table, field);
    // The flag's marker stands after those of the filters, so its value must be pushed after
    // appendFieldFilters has pushed its own.
    sql += " AND MAP_INC=?";
    params.push_back(intParam(KvbDatavar(include ? 1 : 0)));
    return executePrepared(HERE, sql, params);
}

// Removes only the link between the two; the rule and the collection keep their own rows.
bool CommonRDAImpl::deleteGlobalCategoryRule(int gcId, int ruleId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE GC_ID=? AND RU_ID=?", tableName("GCRUL")), nullptr,
                KvbDatavar(gcId), KvbDatavar(ruleId));
}

// Here include is the new value, not a filter: matching rows are set to it whatever flag they had.
// Empty texts widen the match as in the delete, so with all five empty the whole collection is
// switched.
bool CommonRDAImpl::setGlobalCategoryFieldsIncluded(int gcId, const KvbString& dsn, const KvbString& catalog,
                                                    const KvbString& schema, const KvbString& table,
                                                    const KvbString& field, bool include) {
    if (!checkBackend(HERE)) return false;
    // The flag is written into the text as 1 or 0 and not bound. That leaves GC_ID as the first
    // marker, which is what params starts with.
    KvbString sql = kvbStringFormat("UPDATE %S SET MAP_INC=%d WHERE GC_ID=?", tableName("GCFLD"), include ? 1 : 0);
    std::vector<StatementParam> params{intParam(KvbDatavar(gcId))};
    appendFieldFilters(sql, params, dsn, catalog, schema, table, field);
    return executePrepared(HERE, sql, params);
}

// Both texts are replaced, so a caller that wants to change one must pass the other's current
// value too. The name is checked for length only; whether another category already has it is not
// looked up.
bool CommonRDAImpl::updateGlobalCategory(int gcId, const KvbString& name, const KvbString& description) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"GCNAME", name}})) return false;
    return exec(HERE, kvbStringFormat("UPDATE %S SET GCNAME=?, GCDESC=? WHERE GC_ID=?", tableName("GCATS")), nullptr,
                KvbDatavar(name), KvbDatavar(description), KvbDatavar(gcId));
}

// ---------------------------------------------------------------- global categories: lookups

bool CommonRDAImpl::getGlobalCategoryId(const KvbString& name, int* outGcId) {
    // False covers both "no such category" and a failed query. Code that must tell them apart, as
    // addGlobalCategory does, uses globalCategoryIdRow instead.
    if (!checkBackend(HERE)) return false;
    return globalCategoryIdRow(name, outGcId) == FETCH_ROW;
}

// Answers with the fetch status so that callers can tell a row, no row and an error apart. It
// leaves the backend check to them. outGcId may be null and is written only when a row was found.
int CommonRDAImpl::globalCategoryIdRow(const KvbString& name, int* outGcId) {
    CursorPtr cursor(select(HERE, kvbStringFormat("SELECT GC_ID FROM %S WHERE GCNAME=?", tableName("GCATS")),
                            KvbDatavar(name)));
    const int status = lookUpRow(HERE, cursor.get());
    if (status == FETCH_ROW && outGcId != nullptr) *outGcId = cursor->getInt(0);
    return status;
}

bool CommonRDAImpl::getGlobalCategoryDefinitionId(int gcId, const KvbString& defLocale, int plId, int tokenId,
                                                  int* outDefId) {
    // As with the category id, false stands for an absent definition as well as for a failed
    // look-up.
    if (!checkBackend(HERE)) return false;
    return globalCategoryDefinitionIdRow(gcId, defLocale, plId, tokenId, outDefId) == FETCH_ROW;
}

// Unlike the field filters, all four parts are conditions here: an empty locale is compared as a
// value and does not widen the search. outDefId is written only when a row was found.
int CommonRDAImpl::globalCategoryDefinitionIdRow(int gcId, const KvbString& defLocale, int plId, int tokenId,
                                                 int* outDefId) {
    const KvbString sql = kvbStringFormat("SELECT DEF_ID FROM %S WHERE GC_ID=? AND DEF_LOC=? AND PL_ID=? AND TKN_ID=?",
                                          tableName("GCDEF"));
    CursorPtr cursor(
        select(HERE, sql, KvbDatavar(gcId), KvbDatavar(defLocale), KvbDatavar(plId), KvbDatavar(tokenId)));
    const int status = lookUpRow(HERE, cursor.get());
    if (status == FETCH_ROW && outDefId != nullptr) *outDefId = cursor->getInt(0);
    return status;
}

bool CommonRDAImpl::globalCategoryFieldExists(int gcId, const KvbString& dsn, const KvbString& catalog,
                                              const KvbString& schema, const KvbString& table,
                                              const KvbString& field, bool include) {
    // Answers true only for a row that was really read, so a failed query looks like an absent
    // field to the caller.
    if (!checkBackend(HERE)) return false;
    return globalCategoryFieldRow(gcId, dsn, catalog, schema, table, field, include) == FETCH_ROW;
}

// Finds out whether a field row is there and returns the fetch status; the row's values are not
// handed out. It uses the same conditions as deleteGlobalCategoryFields, so what it finds is what
// that delete would remove.
int CommonRDAImpl::globalCategoryFieldRow(int gcId, const KvbString& dsn, const KvbString& catalog,
                                          const KvbString& schema, const KvbString& table, const KvbString& field,
                                          bool include) {
    KvbString sql =
        kvbStringFormat("SELECT %S FROM %S WHERE GC_ID=?", backend->getColumnList("GCFLD", ""), tableName("GCFLD"));
    std::vector<StatementParam> params{intParam(KvbDatavar(gcId))};
    appendFieldFilters(sql, params, dsn, catalog, schema, table, field);
    sql += " AND MAP_INC=?";
    params.push_back(intParam(KvbDatavar(include ? 1 : 0)));
    CursorPtr cursor(selectPrepared(HERE, sql, params));
    return lookUpRow(HERE, cursor.get());
}

// Passes its own line on, so a failed look-up is recorded under this method and not under the
// shared helper.
bool CommonRDAImpl::globalCategoryRuleExists(int gcId, int ruleId) {
    if (!checkBackend(HERE)) return false;
    return globalCategoryRuleRow(gcId, ruleId, __LINE__) == FETCH_ROW;
}

int CommonRDAImpl::globalCategoryRuleRow(int gcId, int ruleId, int line) {
    // A pair without a row is an answer, not a failure: only a query or a
    // read that failed is recorded.
    CursorPtr rows(select(
        kSource, line,
        kvbStringFormat("SELECT GC_ID FROM %S WHERE GC_ID=? AND RU_ID=?", tableName("GCRUL")),
        KvbDatavar(gcId), KvbDatavar(ruleId)));
    return lookUpRow(kSource, line, rows.get());
}

// ---------------------------------------------------------------- rules and fields

int CommonRDAImpl::addRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                           const KvbString& group, const KvbString& meta, const KvbString& user,
                           const KvbString& uuid, int folderId, const KvbString& comment,
                           const KvbString& display) {
    // Three kinds of result: a positive id for a stored rule, -1 when the backend check fails, and
    // 0 for other failures, a taken description among them. Callers should test for a positive
    // value and not just for -1.
    if (!checkBackend(HERE)) return -1;
    // Description and UUID are the two texts a rule is looked up by, so these are the ones whose
    // length is checked.
    if (!equalityTextsFit(HERE, {{"RU_DESC", description}, {"RU_UUID", uuid}})) return 0;
    ReposTransaction transaction(backend);
    // The lock is on the description, since that is the rule's name and the text the count below
    // compares.
    if (!beginNameStep(transaction, __LINE__) || !lockNames("RULE", {description}, HERE)) return 0;
    const int taken = guardCount(1385, HERE, kvbStringFormat("SELECT COUNT(*) FROM %S WHERE RU_DESC=?", tableName("RULE")),
                                 KvbDatavar(description));
    // Any answer but zero ends the add, and it does so before an id is drawn or a row written.
    if (taken != 0) return 0;
    const int id = writeRule(description, type, expression, group, meta, user, uuid, folderId, comment, display);
    if (id <= 0 || !endNameStep(transaction, __LINE__)) return 0;
    // Posted after the commit, so that a listener is not told of a rule that is then lost. The
    // adds post 0 as the first argument and the updates post 2.
    postObjectChanged(0, KvbString("Rule"), id, uuid);
    return id;
}

// Stores a rule without the name lock, the count and the transaction of addRule, so a description
// that is already in use is not noticed here. The results are the same: a positive id, -1 for the
// backend check, 0 for other failures.
int CommonRDAImpl::insertRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                              const KvbString& group, const KvbString& meta, const KvbString& user,
                              const KvbString& uuid, int folderId, const KvbString& comment,
                              const KvbString& display) {
    if (!checkBackend(HERE)) return -1;
    if (!equalityTextsFit(HERE, {{"RU_DESC", description}, {"RU_UUID", uuid}})) return 0;
    const int id = writeRule(description, type, expression, group, meta, user, uuid, folderId, comment, display);
    // Only a row that was written is announced; writeRule answers 0 when it failed.
    if (id > 0) postObjectChanged(0, KvbString("Rule"), id, uuid);
    return id;
}

// The write shared by addRule and insertRule. It neither checks the texts nor posts a notice; both
// are the callers' part, because addRule must wait for its commit first.
int CommonRDAImpl::writeRule(const KvbString& description, const KvbString& type, const KvbString& expression,
                             const KvbString& group, const KvbString& meta, const KvbString& user,
                             const KvbString& uuid, int folderId, const KvbString& comment,
                             const KvbString& display) {
    int id = 0;
    if (!nextId("RULE", &id, HERE)) return 0;
    // Taken once and bound twice, so a new rule has equal creation and change dates. It is bound
    // as the date's number, like the other dates of the repository.
    const KvbDatavar now(KvbDate::currentDate().asDouble());
    const KvbString sql = KvbString("INSERT INTO ") + tableName("RULE") +
                          KvbString(" (RU_ID, RU_DESC, RU_TYPE, RU_EXPR, RU_GROUP, RU_META, RU_USER, RU_CRDAT, "
                                    "RU_EDDAT, RU_CRUSR, RU_UUID, FLDR_ID, RU_COMM, RU_DISP) VALUES "
                                    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Fourteen values for fourteen columns, matched by position. user appears twice, for RU_USER
    // and again for RU_CRUSR, with the two dates between them.
    if (!exec(HERE, sql, nullptr, KvbDatavar(id), KvbDatavar(description), KvbDatavar(type), KvbDatavar(expression),
              KvbDatavar(group), KvbDatavar(meta), KvbDatavar(user), now, now, KvbDatavar(user), KvbDatavar(uuid),
              KvbDatavar(folderId), KvbDatavar(comment), KvbDatavar(display)))
        return 0;
    return id;
}

bool CommonRDAImpl::addField(const KvbString& name, const KvbString& description) {
    // False is also the answer for a name that already exists, so it does not by itself mean that
    // the field is missing.
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"FI_NAME", name}})) return false;
    ReposTransaction transaction(backend);
    // addRuleField calls this method from inside its own transaction, with the same name already
    // locked. The step here then runs nested in the outer one, and its result still depends on the
    // outer commit.
    if (!beginNameStep(transaction, __LINE__) || !lockNames("MFLD", {name}, HERE)) return false;
    if (guardCount(924, HERE, kvbStringFormat("SELECT COUNT(*) FROM %S WHERE FI_NAME=?", tableName("MFLD")),
                   KvbDatavar(name)) != 0)
        return false;
    const KvbString sql = KvbString("INSERT INTO ") + tableName("MFLD") + KvbString(" (FI_NAME, FI_DESC) VALUES (?,?)");
    // The commit runs only if the insert succeeded; the and operator keeps that order.
    return exec(HERE, sql, nullptr, KvbDatavar(name), KvbDatavar(description)) &&
           endNameStep(transaction, __LINE__);
}

// tableKey is the dictionary name of a table, which becomes part of the SQL text. It must name a
// table that has a RU_ID column.
bool CommonRDAImpl::deleteRuleRows(int ruleId, const KvbString& tableKey) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE RU_ID=?", tableName(tableKey.c_str())), nullptr,
                KvbDatavar(ruleId));
}

// Removes the rule's links to custom metrics; the metrics in CUSTM stay. The id is an int
// formatted into the text, so there is nothing to quote or bind. deleteRule runs it inside its own
// transaction.
bool CommonRDAImpl::deleteRuleCustomMetrics(int ruleId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE RU_ID = %d", tableName("RUCMME"), ruleId), nullptr);
}

// Removes the rule's rows for every metric at once, since CM_ID is not a condition.
bool CommonRDAImpl::deleteRuleFieldMaps(int ruleId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE RU_ID = %d", tableName("CMFMAP"), ruleId), nullptr);
}

bool CommonRDAImpl::clearRuleMembers(int ruleId) {
    // Empties a rule of its field maps, fields and metric links while the RULE row stays, so that
    // the members can be written anew under the same id. The three deletes count together or not
    // at all.
    if (!checkBackend(HERE)) return false;
    ReposTransaction transaction(backend);
    // Its one caller, the rule import, logs the failure.
    if (!transaction.begin(true)) return keepBackendReason();
    for (const char* key : {"CMFMAP", "RUFIME", "RUCMME"})
        if (!deleteRuleRows(ruleId, KvbString(key))) return false;
    return transaction.commit() || keepBackendReason();
}

// Looks for the id if it is positive, else for the UUID, else for the description; with none of
// them the call is refused.
ReposDataAccessCursor* CommonRDAImpl::findRule(int ruleId, const KvbString& description, const KvbString& uuid) {
    if (!checkBackend(HERE)) return nullptr;
    return findByKey("RULE", "where", "RU_ID", ruleId, "RU_UUID", uuid, "RU_DESC", description, __LINE__);
}

// The return value tells whether the question could be answered, and *id holds the answer. True
// with -1 means that there is no such rule; false means that the query failed or there was no
// backend. id must not be null, as it is written first.
bool CommonRDAImpl::findRuleId(const KvbString& description, const KvbString& uuid, int* id) {
    *id = -1;
    if (!checkBackend(HERE)) return false;
    const bool byUUID = !uuid.isEmpty();
    // With nothing to look up the answer is "no rule" and no query is made. This differs from
    // findRule, which refuses such a call.
    if (!byUUID && description.isEmpty()) return true;
    // Both values are built as named locals because paramSelect is given a pointer to one of them;
    // a temporary made inside the conditional would not do.
    const KvbDatavar uuidValue(uuid), descriptionValue(description);
    // A UUID that is given decides alone: if it matches nothing, the description is not tried, and
    // *id stays -1.
    CursorPtr rows(backend->paramSelect(kvbStringFormat("SELECT RU_ID FROM %S WHERE %s=?", tableName("RULE"),
                                                        byUUID ? "RU_UUID" : "RU_DESC"),
                                        1, byUUID ? &uuidValue : &descriptionValue));
    // As findRule: one look-up; its failure is the answer.
    const int status = rows == nullptr ? FETCH_ERROR : firstRow(rows.get());
    // A null cursor and a failed first read are treated alike: the reason is logged and the caller
    // learns that the rule's existence is unknown.
    if (status == FETCH_ERROR) {
        logBackendError(HERE);
        return false;
    }
    if (status == FETCH_ROW) *id = rows->getInt(0);
    return true;
}

ReposDataAccessCursor* CommonRDAImpl::getRules() {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "RULE", "");
}

ReposDataAccessCursor* CommonRDAImpl::getField(const KvbString& name) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "MFLD", " WHERE FI_NAME=?", KvbDatavar(name));
}

ReposDataAccessCursor* CommonRDAImpl::getRuleFields(int ruleId) {
    // The join adds the descriptions from MFLD to the rule's list in RUFIME. A listed name without
    // a row in MFLD drops out. The rows come in no set order, so RF_SEQ is returned for callers
    // that need one.
    if (!checkBackend(HERE)) return nullptr;
    const KvbString sql = kvbStringFormat(
        "SELECT A.FI_NAME, A.FI_DESC, B.RF_SEQ FROM %S A INNER JOIN %S B ON A.FI_NAME=B.FI_NAME WHERE B.RU_ID=?",
        tableName("MFLD"), tableName("RUFIME"));
    return selectCached(HERE, sql, KvbDatavar(ruleId));
}

bool CommonRDAImpl::deleteRule(int ruleId) {
    // Removes the rule's dependent rows, then the rule, in one transaction, and posts the notice
    // at the end. A failure at any step returns false with neither a commit nor a notice.
    if (!checkBackend(HERE)) return false;
    // Prepared before the first delete, because the notice needs the rule's path and that has to
    // be built while its row still exists.
    const DeleteNotice notice =
        prepareObjectDeleted(KvbString("Rule"), ruleId, "Error building path for rule=%d", HERE);
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logFailure(HERE, transaction.reason());
        return false;
    }
    // One condition serves the six dependent tables and RULE itself: for rule 12 it is " WHERE
    // RU_ID = 12".
    const KvbString tail = kvbStringFormat(" WHERE RU_ID = %d", ruleId);
    // The tables that refer to the rule are emptied before RULE, so there is no point at which
    // their rows name a rule that is gone.
    for (const char* key : {"RURSME", "TRIG", "ROWLOG", "JBRUME", "RULEVT", "RUFIME"}) {
        if (!exec(HERE, KvbString("DELETE FROM ") + tableName(key) + tail, nullptr)) return false;
    }
    if (!deleteRuleCustomMetrics(ruleId) || !deleteRuleFieldMaps(ruleId)) return false;
    if (!exec(HERE, KvbString("DELETE FROM ") + tableName("RULE") + tail, nullptr)) return false;
    if (!transaction.commit()) {
        logBackendError(HERE);
        return false;
    }
    // Only now is the deletion certain, so the notice must not move above the commit.
    postObjectDeleted(notice);
    return true;
}

// Appends a field to the end of a rule's list, creating the field in MFLD if it is new, and
// renumbers the list from 1. A field already in the list gives true and changes nothing. An empty
// name is refused before the backend is looked at.
bool CommonRDAImpl::addRuleField(int ruleId, const KvbString& fieldName, const KvbString& fieldDescription) {
    if (fieldName.isEmpty()) return refuse(HERE, KvbString("The field name is empty"));
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"rule", ruleId}})) return false;
    if (!equalityTextsFit(HERE, {{"FI_NAME", fieldName}})) return false;
    // From the look-up of the field to the rewrite of the rule's fields.
    ReposTransaction transaction(backend);
    // The lock is taken on the field name in MFLD, the same one addField uses, so no other add of
    // that name can come between the count and the insert.
    if (!beginNameStep(transaction, __LINE__) || !lockNames("MFLD", {fieldName}, HERE)) return false;
    int known = 0;
    const KvbDatavar name(fieldName);
    // Counts the field without treating a hit as a refusal: an existing field is welcome here, it
    // just need not be added again below.
    if (!backend->paramSingleton(kvbStringFormat("SELECT COUNT(*) FROM %S WHERE FI_NAME=?", tableName("MFLD")), &known,
                                 1, &name)) {
        logBackendError(HERE);
        return false;
    }
    // The stored order, which the renumbering keeps: without ORDER BY a
    // server may hand the rows back in any order (PostgreSQL gives heap
    // order after updates) and the fields would be renumbered scrambled.
    // It is read before anything is written, so a failed read adds nothing.
    std::vector<KvbString> names;
    {
        CursorPtr cursor(select(HERE,
                                kvbStringFormat("SELECT FI_NAME FROM %S WHERE RU_ID=? ORDER BY RF_SEQ", tableName("RUFIME")),
                                KvbDatavar(ruleId)));
        if (!cursor) return false;
        bool listed = false;
        // A list not read in full would be renumbered without its tail.
        if (!readRows(HERE, cursor.get(), [&] {
                // The comparison comes before the move, since the moved string may no longer hold
                // the name. Returning false ends the reading at the first match; the rest of the
                // list is not needed then.
                KvbString stored = cursor->getString(0);
                listed = stored.compare(fieldName, true) == 0;
                if (!listed) names.push_back(std::move(stored));
                return !listed;
            }))
            return false;
        // Already a member: the list stays as it is, with its old numbers, and the commit only
        // closes the step.
        if (listed) return endNameStep(transaction, __LINE__);
    }
    // fieldDescription is used only for a new field; a known one keeps the description it has.
    if (known <= 0 && !addField(fieldName, fieldDescription)) return false;
    names.push_back(fieldName);

    // The list is deleted and written again in full, which closes gaps in the numbering. Stored
    // fields A, B, C with RF_SEQ 1, 3, 7 and a new D become 1, 2, 3, 4. This depends on the
    // transaction, as the rule has no fields between the delete and the inserts.
    if (!exec(HERE, kvbStringFormat("DELETE FROM %S WHERE RU_ID=?", tableName("RUFIME")), nullptr, KvbDatavar(ruleId)))
        return false;
    int sequence = 0;
    // The increment comes before the value is used, so the first field gets 1.
    for (const KvbString& each : names)
        if (!writeRuleField(ruleId, each, ++sequence)) return false;
    if (transaction.commit()) return true;
    logBackendError(HERE);
    return false;
}

// Writes one row with the caller's own sequence number. It does not look whether the field is
// already in the list or in MFLD, and it does not renumber, so the caller keeps the numbers in
// order.
bool CommonRDAImpl::insertRuleField(int ruleId, const KvbString& fieldName, int sequence) {
    if (fieldName.isEmpty()) return refuse(HERE, KvbString("The field name is empty"));
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"rule", ruleId}})) return false;
    if (!equalityTextsFit(HERE, {{"FI_NAME", fieldName}})) return false;
    return writeRuleField(ruleId, fieldName, sequence);
}

// The plain insert behind addRuleField and insertRuleField, which have checked the rule id and the
// name.
bool CommonRDAImpl::writeRuleField(int ruleId, const KvbString& fieldName, int sequence) {
    return insertRow(HERE, "RUFIME", {"RU_ID", "FI_NAME", "RF_SEQ"}, KvbDatavar(ruleId), KvbDatavar(fieldName),
                     KvbDatavar(sequence));
}

// Overwrites every column of the rule but its id. The creation date and user are replaced too, so
// a caller must pass their stored values to keep them; the change date is also the caller's and is
// not set to today here.
bool CommonRDAImpl::updateRule(int ruleId, const KvbString& description, const KvbString& type,
                               const KvbString& expression, const KvbString& group, const KvbString& meta,
                               const KvbString& user, double createdDate, double modifiedDate,
                               const KvbString& createdUser, const KvbString& uuid, int folderId,
                               const KvbString& comment, const KvbString& display) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"RU_DESC", description}, {"RU_UUID", uuid}})) return false;
    const KvbString sql = KvbString("UPDATE ") + tableName("RULE") +
                          KvbString(" SET RU_DESC=?, RU_TYPE=?, RU_EXPR=?, RU_GROUP=?, RU_META=?, RU_USER=?, "
                                    "RU_CRDAT=?, RU_EDDAT=?, RU_CRUSR=?, RU_UUID=?, FLDR_ID=?, RU_COMM=?, RU_DISP=? "
                                    "WHERE RU_ID=? ");
    // The values follow the SET list and the rule id comes last, for the WHERE marker, although it
    // is the method's first parameter.
    if (!exec(HERE, sql, nullptr, KvbDatavar(description), KvbDatavar(type), KvbDatavar(expression),
              KvbDatavar(group), KvbDatavar(meta), KvbDatavar(user), KvbDatavar(createdDate),
              KvbDatavar(modifiedDate), KvbDatavar(createdUser), KvbDatavar(uuid), KvbDatavar(folderId),
              KvbDatavar(comment), KvbDatavar(display), KvbDatavar(ruleId)))
        return false;
    // Posted only after the update succeeded; 2 is what the updates in this class pass where the
    // adds pass 0.
    postObjectChanged(2, KvbString("Rule"), ruleId, uuid);
    return true;
}

// ---------------------------------------------------------------- custom metrics

int CommonRDAImpl::addCustomMetric(const KvbString& description, const KvbString& preExpression,
                                   const KvbString& expression, const KvbString& postExpression) {
    // Returns the new id or -1. A description that is already taken also gives -1, unlike
    // addGlobalCategory, which returns the existing id.
    if (!checkBackend(HERE)) return -1;
    if (!equalityTextsFit(HERE, {{"CM_DESC", description}})) return -1;
    // The metric's UUID is made here and not returned; a caller that needs it has to read the row.
    const KvbString uuid = kvbGetUUID();
    ReposTransaction transaction(backend);
    if (!beginNameStep(transaction, __LINE__) || !lockNames("CUSTM", {description}, HERE)) return -1;
    // The count runs under the lock taken just above, and it must come before the insert, which
    // would otherwise be counted itself.
    if (guardCount(1356, HERE, kvbStringFormat("SELECT COUNT(*) FROM %S WHERE CM_DESC=?", tableName("CUSTM")),
                   KvbDatavar(description)) != 0)
        return -1;
    int id = 0;
    if (!nextId("CUSTM", &id, HERE)) return -1;
    const KvbString sql = KvbString("INSERT INTO ") + tableName("CUSTM") +
                          KvbString(" (CM_ID, CM_DESC, CM_PREXP, CM_EXP, CM_POSTXP, CM_UUID) VALUES (?,?,?,?,?,?)");
    if (!exec(HERE, sql, nullptr, KvbDatavar(id), KvbDatavar(description), KvbDatavar(preExpression),
              KvbDatavar(expression), KvbDatavar(postExpression), KvbDatavar(uuid)))
        return -1;
    return endNameStep(transaction, __LINE__) ? id : -1;
}

// A metric's field is identified by metric, name and type together, so one name may be stored
// twice with different types. The same triple a second time gives false.
bool CommonRDAImpl::addCustomMetricField(int cmId, const KvbString& fieldName, const KvbString& type) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"custom metric", cmId}})) return false;
    if (!equalityTextsFit(HERE, {{"CM_FLDNM", fieldName}, {"CM_TYPE", type}})) return false;
    // Made once because the count and the insert bind the same three values.
    const KvbDatavar metric(cmId), name(fieldName), kind(type);
    ReposTransaction transaction(backend);
    // The lock text joins id, field name and type with newlines, since the three together must be
    // unique. Other fields of the same metric get a lock text of their own.
    if (!beginNameStep(transaction, __LINE__) ||
        !lockNames("CMFLD", {kvbStringFormat("%d\n%S\n%S", cmId, fieldName, type)}, HERE))
        return false;
    if (guardCount(1356, HERE,
                   kvbStringFormat("SELECT COUNT(*) FROM %S WHERE CM_ID=? AND CM_FLDNM=? AND CM_TYPE=?",
                                   tableName("CMFLD")),
                   metric, name, kind) != 0)
        return false;
    const KvbString sql =
        KvbString("INSERT INTO ") + tableName("CMFLD") + KvbString(" (CM_ID, CM_FLDNM, CM_TYPE) VALUES (?,?,?)");
    return exec(HERE, sql, nullptr, metric, name, kind) && endNameStep(transaction, __LINE__);
}

// Stores which field of a rule supplies which field of a metric, under a sequence number from the
// caller. It is one insert without a look-up, so the caller has to see to it that a mapping is not
// written twice.
bool CommonRDAImpl::addCustomMetricFieldMap(int ruleId, int cmId, int sequence, const KvbString& fieldName,
                                            const KvbString& metricFieldName, const KvbString& type) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"rule", ruleId}, {"custom metric", cmId}})) return false;
    // The rule's field and the metric's field, named as their own rows are.
    if (!equalityTextsFit(HERE, {{"FI_NAME", fieldName}, {"CM_FLDNM", metricFieldName}, {"CM_TYPE", type}}))
        return false;
    const KvbString sql = KvbString("INSERT INTO ") + tableName("CMFMAP") +
                          KvbString(" (RU_ID, CM_ID, RM_SEQ, FI_NAME, CM_FLDNM, CM_TYPE) VALUES (?,?,?,?,?,?)");
    return exec(HERE, sql, nullptr, KvbDatavar(ruleId), KvbDatavar(cmId), KvbDatavar(sequence), KvbDatavar(fieldName),
                KvbDatavar(metricFieldName), KvbDatavar(type));
}

bool CommonRDAImpl::addRuleCustomMetric(int ruleId, int cmId, int sequence) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"rule", ruleId}, {"custom metric", cmId}})) return false;
    // The pair's check and insert are one step in a level of the call's own:
    // outside a transaction the name lock would end with its statement.
    ReposTransaction transaction(backend);
    // The separator keeps pairs apart: metric 3 with rule 12 and metric 31 with rule 2 would both
    // read 312 without it. The metric comes first here, and code that locks the same pair must use
    // the same order.
    if (!beginNameStep(transaction, __LINE__) ||
        !lockNames("RUCMME", {kvbStringFormat("%d\n%d", cmId, ruleId)}, HERE))
        return false;
    // The sequence number is not part of the check, so a rule can hold a metric once only, and a
    // second add with another RM_SEQ is refused as well.
    if (guardCount(1356, HERE,
                   kvbStringFormat("SELECT COUNT(*) FROM %S WHERE CM_ID=? AND RU_ID=?", tableName("RUCMME")),
                   KvbDatavar(cmId), KvbDatavar(ruleId)) != 0)
        return false;
    const KvbString sql =
        KvbString("INSERT INTO ") + tableName("RUCMME") + KvbString(" (CM_ID, RM_SEQ, RU_ID) VALUES (?,?,?)");
    return exec(HERE, sql, nullptr, KvbDatavar(cmId), KvbDatavar(sequence), KvbDatavar(ruleId)) &&
           endNameStep(transaction, __LINE__);
}

bool CommonRDAImpl::clearCustomMetric(int /*cmId*/) {
    if (!checkBackend(HERE)) return false;
    logger->logText(KVLOG_INFO, HERE,
                    KvbString("clearCustomMetric has no implementation yet.  Unsure of what to clear here!"));
    return true;
}

// Joins the metrics with the rule's links to them and sorts by the metric's description, not by
// RM_SEQ; that number is the last column for callers who want the rule's own order.
ReposDataAccessCursor* CommonRDAImpl::getRuleCustomMetrics(int ruleId) {
    if (!checkBackend(HERE)) return nullptr;
    const KvbString sql = kvbStringFormat(
        "SELECT A.CM_ID, A.CM_DESC, A.CM_PREXP, A.CM_EXP, A.CM_POSTXP, B.RM_SEQ FROM %S A INNER JOIN %S B ON "
        "A.CM_ID=B.CM_ID WHERE B.RU_ID=? ORDER BY A.CM_DESC",
        tableName("CUSTM"), tableName("RUCMME"));
    return selectCached(HERE, sql, KvbDatavar(ruleId));
}

ReposDataAccessCursor* CommonRDAImpl::getCustomMetricFields(int cmId) {
    // Negative ids, such as the -1 of a failed addCustomMetric, are refused with a message, while
    // 0 is let through to the query.
    if (cmId < 0) return refuseCursor(HERE, kvbStringFormat("Custom metric id %d is not valid", cmId));
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(HERE,
                        kvbStringFormat("SELECT CM_FLDNM, CM_TYPE FROM %S WHERE CM_ID=? ORDER BY CM_FLDNM",
                                        tableName("CMFLD")),
                        KvbDatavar(cmId));
}

ReposDataAccessCursor* CommonRDAImpl::getCustomMetricFieldMaps(int ruleId, int cmId) {
    if (cmId < 0) return refuseCursor(HERE, kvbStringFormat("Custom metric id %d is not valid", cmId));
    if (!checkBackend(HERE)) return nullptr;
    // CM_ID is the first marker and RU_ID the second, the reverse of the method's parameters, so
    // the values are bound in that order.
    return selectRows(HERE, "CMFMAP", " WHERE CM_ID=? AND RU_ID=? ORDER BY CM_FLDNM", KvbDatavar(cmId),
                      KvbDatavar(ruleId));
}

ReposDataAccessCursor* CommonRDAImpl::getCustomMetrics(const KvbString& description) {
    if (!checkBackend(HERE)) return nullptr;
    // An empty description asks for all metrics; any other text is matched by equality.
    if (description.length() > 0) return selectRows(HERE, "CUSTM", " WHERE CM_DESC=?", KvbDatavar(description));
    return selectRows(HERE, "CUSTM", "");
}

ReposDataAccessCursor* CommonRDAImpl::findCustomMetric(int cmId, const KvbString& description,
                                                       const KvbString& uuid) {
    // Passes both a UUID column and a name column, so unlike a category a metric can be found by
    // UUID alone. A positive cmId still takes precedence over both.
    if (!checkBackend(HERE)) return nullptr;
    return findByKey("CUSTM", "WHERE", "CM_ID", cmId, "CM_UUID", uuid, "CM_DESC", description, __LINE__);
}

// Refused for any id, without a look at the backend, so the reason is the same whether or not the
// metric exists.
bool CommonRDAImpl::deleteCustomMetric(int) { return refuse(HERE, KvbString("Custom metrics are never deleted")); }

// Replaces the description, the three expressions and the UUID in one statement. The UUID is
// written as passed, so a caller must hand in the stored one to keep the metric's identity.
bool CommonRDAImpl::updateCustomMetric(int cmId, const KvbString& description, const KvbString& preExpression,
                                       const KvbString& expression, const KvbString& postExpression,
                                       const KvbString& uuid) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"CM_DESC", description}, {"CM_UUID", uuid}})) return false;
    const KvbString sql = KvbString("UPDATE ") + tableName("CUSTM") +
                          KvbString(" SET CM_DESC=?, CM_PREXP=?, CM_EXP=?, CM_POSTXP=?, CM_UUID=? WHERE CM_ID=?");
    if (!exec(HERE, sql, nullptr, KvbDatavar(description), KvbDatavar(preExpression), KvbDatavar(expression),
              KvbDatavar(postExpression), KvbDatavar(uuid), KvbDatavar(cmId)))
        return false;
    // Reached only after the update succeeded, and it carries the UUID just written.
    postObjectChanged(2, KvbString("CustomMetric"), cmId, uuid);
    return true;
}

// ---------------------------------------------------------------- note categories

bool CommonRDAImpl::addNoteCategory(const KvbString& description, int* outId) {
    if (!checkBackend(HERE)) return false;
    // NCAT_DSC is the category's name, the text callers choose it by.
    if (!equalityTextsFit(HERE, {{"NCAT_DSC", description}})) return false;
    // Unlike the metrics and rules, categories of notes are not checked for a taken name, so two
    // rows may carry the same text and differ only in NCAT_ID.
    int id = 0;
    if (!nextId("NOTCAT", &id, HERE)) return false;
    if (!exec(HERE, kvbStringFormat("INSERT INTO %S (NCAT_ID, NCAT_DSC) VALUES (?,?)", tableName("NOTCAT")), nullptr,
              KvbDatavar(id), KvbDatavar(description)))
        return false;
    // Written only after the insert, so on failure the caller's variable keeps its old value.
    // outId may be null when the id is not wanted.
    if (outId != nullptr) *outId = id;
    return true;
}

ReposDataAccessCursor* CommonRDAImpl::getNoteCategories() {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(HERE, kvbStringFormat("SELECT NCAT_ID, NCAT_DSC FROM %S", tableName("NOTCAT")));
}

bool CommonRDAImpl::deleteNoteCategory(int ncatId) {
    if (!checkBackend(HERE)) return false;
    return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE NCAT_ID=?", tableName("NOTCAT")), nullptr,
                KvbDatavar(ncatId));
}

// The new text is checked like that of a new category, because it is compared by equality in the
// same way. The id is bound last, for the WHERE marker.
bool CommonRDAImpl::updateNoteCategory(int ncatId, const KvbString& description) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"NCAT_DSC", description}})) return false;
    return exec(HERE, kvbStringFormat("UPDATE %S SET NCAT_DSC=? WHERE NCAT_ID=?", tableName("NOTCAT")), nullptr,
                KvbDatavar(description), KvbDatavar(ncatId));
}

// ---------------------------------------------------------------- field-mapping rows

// MAP_CRDT and MAP_EDDT are bound as reals and MAP_PK as the int 1 or 0 on
// every backend: the direct SQLite backend refuses date and bool values, and
// these are the values the connectivity backend stores for them anyway.

bool CommonRDAImpl::addFieldMapping(const KvbString& name, const KvbString& description, const KvbString& uuid,
                                    const KvbDate& created, const KvbDate& modified, const KvbString& createdUser,
                                    const KvbString& modifiedUser, int folderId, int* outId) {
    // Stores the head row of a mapping; its columns are added one by one with
    // addFieldMappingColumn under the id given back here. The same name may be stored more than
    // once, since no look-up is made.
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"MAP_NAME", name}, {"MAP_UUID", uuid}})) return false;
    int id = 0;
    if (!nextId("FLDMAP", &id, HERE)) return false;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (MAP_ID, MAP_NAME, MAP_DESC, MAP_UUID, MAP_CRDT, MAP_EDDT, "
                                          "MAP_CRUS, MAP_EDUS, FLDR_ID) VALUES (?,?,?,?,?,?,?,?,?)",
                                          tableName("FLDMAP"));
    // Both dates come from the caller and pass through dayNumber, so a null date is stored as a
    // null and not replaced by today.
    if (!exec(HERE, sql, nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(description), KvbDatavar(uuid),
              dayNumber(created), dayNumber(modified), KvbDatavar(createdUser), KvbDatavar(modifiedUser),
              KvbDatavar(folderId)))
        return false;
    // Set only when the row is in place; a null outId is allowed.
    if (outId != nullptr) *outId = id;
    return true;
}

// Adds one mapped field to a mapping. The five texts have the same length check as the fields of
// global categories, since they are looked up the same way.
bool CommonRDAImpl::addFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog,
                                          const KvbString& schema, const KvbString& table, const KvbString& field,
                                          int connectionType, bool isKey) {
    if (!checkBackend(HERE)) return false;
    if (!parentIdsValid(HERE, {{"field mapping", mapId}})) return false;
    if (!mappedFieldFits(dsn, catalog, schema, table, field)) return false;
    const KvbString sql = kvbStringFormat("INSERT INTO %S (MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, "
                                          "MAP_PK, MAP_TYPE) VALUES (?,?,?,?,?,?,?,?)",
                                          tableName("MAPCON"));
    // MAP_PK stands before MAP_TYPE in the column list, so isKey is bound before connectionType
    // although the parameters come the other way round.
    return exec(HERE, sql, nullptr, KvbDatavar(mapId), KvbDatavar(dsn), KvbDatavar(catalog), KvbDatavar(schema),
                KvbDatavar(table), KvbDatavar(field), KvbDatavar(isKey ? 1 : 0), KvbDatavar(connectionType));
}

ReposDataAccessCursor* CommonRDAImpl::getFieldMappings(int mapId) {
    if (!checkBackend(HERE)) return nullptr;
    // Only -1 means all mappings; any other number, 0 included, is looked for as an id.
    if (mapId == -1) return selectRows(HERE, "FLDMAP", "");
    return selectRows(HERE, "FLDMAP", " WHERE MAP_ID=?", KvbDatavar(mapId));
}

ReposDataAccessCursor* CommonRDAImpl::getFieldMappingColumns(int mapId, const KvbString& dsn,
                                                             const KvbString& catalog, const KvbString& schema,
                                                             const KvbString& table, int connectionType,
                                                             bool keysOnly) {
    // Builds the query from the filters in use. An empty text and a connectionType of -1 mean no
    // restriction, while the mapping id is required. For mapping 4 with only a table and keysOnly
    // the conditions are MAP_ID=? AND MAP_TBL=? AND MAP_PK=1, with two parameters.
    if (!checkBackend(HERE)) return nullptr;
    KvbString sql =
        kvbStringFormat("SELECT %S FROM %S WHERE MAP_ID=?", backend->getColumnList("MAPCON", ""), tableName("MAPCON"));
    std::vector<StatementParam> params{intParam(KvbDatavar(mapId))};
    const struct {
        const KvbString& value;
        const char* condition;
    } filters[] = {{dsn, " AND MAP_DSN=?"}, {catalog, " AND MAP_CAT=?"}, {schema, " AND MAP_SCH=?"}, {table, " AND MAP_TBL=?"}};
    // The conditions can start with AND because MAP_ID has already opened the clause, so no flag
    // is needed as in getGlobalCategoryFields.
    for (const auto& filter : filters) {
        if (filter.value.length() == 0) continue;
        sql += filter.condition;
        params.push_back(textParam(KvbDatavar(filter.value), 255));
    }
    if (connectionType != -1) {
        sql += " AND MAP_TYPE=?";
        params.push_back(intParam(KvbDatavar(connectionType)));
    }
    // A literal and not a marker, so nothing is pushed for it. Without keysOnly, key and other
    // fields are both returned.
    if (keysOnly) sql += " AND MAP_PK=1";
    // Must stay the last part added, since SQL takes no further condition after ORDER BY. It
    // brings the fields of one table together, but leaves the order within a table open.
    sql += " ORDER BY MAP_TYPE, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL";
    return queryPrepared(HERE, sql, params);
}

ReposDataAccessCursor* CommonRDAImpl::getFieldMappingTables(int mapId) {
    if (!checkBackend(HERE)) return nullptr;
    // MAPCON has a row for each mapped field; DISTINCT without MAP_FLD reduces them to one row per
    // table and connection type. A table with three mapped fields of one type appears once.
    return selectCached(HERE,
                        kvbStringFormat("SELECT DISTINCT MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_TYPE FROM %S "
                                        "WHERE MAP_ID=?",
                                        tableName("MAPCON")),
                        KvbDatavar(mapId));
}

// Changes the name, description and folder and stamps the change with today's date and
// modifiedUser. The UUID and the creation date and user are not in the statement and stay as
// stored.
bool CommonRDAImpl::updateFieldMapping(int mapId, const KvbString& name, const KvbString& description,
                                       const KvbString& modifiedUser, int folderId) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"MAP_NAME", name}})) return false;
    const KvbString sql = kvbStringFormat(
        "UPDATE %S SET MAP_NAME=?, MAP_DESC=?, MAP_EDDT=?, MAP_EDUS=?, FLDR_ID=? WHERE MAP_ID=?", tableName("FLDMAP"));
    return exec(HERE, sql, nullptr, KvbDatavar(name), KvbDatavar(description), dayNumber(KvbDate::currentDate()),
                KvbDatavar(modifiedUser), KvbDatavar(folderId), KvbDatavar(mapId));
}

bool CommonRDAImpl::deleteFieldMapping(int mapId) {
    if (!checkBackend(HERE)) return false;
    // One unit: a mapping must never be left without its columns.
    return deleteFromTables({"MAPCON", "FLDMAP"}, "MAP_ID", mapId, __LINE__);
}

bool CommonRDAImpl::deleteFieldMappingColumn(int mapId, const KvbString& dsn, const KvbString& catalog,
                                             const KvbString& schema, const KvbString& table, const KvbString& field,
                                             int connectionType) {
    // The connection type is a plain condition here: -1 is compared as a value and does not stand
    // for any type, as it does in getFieldMappingColumns.
    if (!checkBackend(HERE)) return false;
    KvbString sql = kvbStringFormat(
        "DELETE FROM %S WHERE MAP_ID=? AND MAP_DSN=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_TYPE=?", tableName("MAPCON"));
    // dsn, table and field are always conditions, even when empty.
    std::vector<StatementParam> params{intParam(KvbDatavar(mapId)),
                                       textParam(KvbDatavar(dsn), 255),
                                       textParam(KvbDatavar(table), 255),
                                       textParam(KvbDatavar(field), 255),
                                       intParam(KvbDatavar(connectionType))};
    // Catalog and schema restrict the delete only when given. Left empty, the field is removed
    // from the named table under each catalog and schema of that dsn.
    if (catalog.length() > 0) {
        sql += " AND MAP_CAT=?";
        params.push_back(textParam(KvbDatavar(catalog), 255));
    }
    if (schema.length() > 0) {
        sql += " AND MAP_SCH=?";
        params.push_back(textParam(KvbDatavar(schema), 255));
    }
    // The values in params must stand in the order of the markers: the five fixed ones first, then
    // the catalog, then the schema, as they were appended above.
    return executePrepared(HERE, sql, params);
}
