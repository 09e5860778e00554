// The monitoring data access object.
#include "domain/monitor_rdaimpl.h"

#include <algorithm>
#include <memory>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"

namespace {

// Reads and writes the monitoring tables: tasks with their rules and rule events, sources, custom
// metrics, execution properties, report groups, dimensions and thresholds. A typical call checks
// the backend, then its texts or parent ids, and runs its SQL through the base class with a source
// name and line for the log. Creates that need a unique name or code take a name lock, count the
// existing rows and insert inside one transaction. Statements whose columns depend on the
// arguments are assembled as PreparedText, which keeps markers and parameters in step. Changes to
// tasks and sources are announced after the write has succeeded.
constexpr const char* kSource = "monitor_rdaimpl";
constexpr const char* kMonitorModule = "Monitor Repository";

// Catalogue numbers of "Monitor Repository".
constexpr int kMsgDuplicateCode = 1085;
constexpr int kMsgTaskHasExecutions = 1088;
constexpr int kMsgNameExists = 1211;
constexpr int kMsgNotPropertyType = 1663;

// Declared parameter types and lengths.
constexpr int kInt = KVB_INT;
constexpr int kReal = KVB_REAL;
constexpr int kText = KVB_STRING;
// Descriptions and UUIDs are declared with this length too, not just names, so changing it touches
// those parameters as well.
constexpr int kNameLength = 255;
constexpr int kUserLength = 32;

// The default dimension, threshold and report group.
constexpr int kDefaultId = 1;

using CursorPtr = ReposCursorPtr;
using StatementPtr = ReposStatementPtr;

// Dates are bound as real numbers in this file, so the clock is read as a double that can go
// straight into a date column.
double now() { return KvbDate::currentDate().asDouble(); }

// Null and empty both count as "not given" for look-ups. The update builders differ: they test
// isNull() alone, so an empty text that is not null is still written to the row.
bool given(const KvbString& text) { return !text.isNull() && !text.isEmpty(); }

}  // namespace

// Expands to two arguments, source and line. It has to be a macro so that __LINE__ is the line of
// the call; helpers shared by several methods take the line as a parameter instead, so the log
// points at the caller and not into the helper.
#define MON_HERE kSource, __LINE__

MonitorRDAImpl::MonitorRDAImpl(ReposDataAccess* backendIn) : BaseRDAImpl(backendIn) {}

MonitorRDAImpl::~MonitorRDAImpl() = default;

bool MonitorRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    // The base class is named explicitly here and in the next forwards. Without the qualifier the
    // call would resolve to this same method and recurse without end.
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}
bool MonitorRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }
KvbString MonitorRDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}
void MonitorRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}
void MonitorRDAImpl::release() { BaseRDAImpl::release(); }

// ---------------------------------------------------------------- helpers

void MonitorRDAImpl::logMonitorMessage(int level, int line, int number) {
    // Looks up the text in the monitoring catalogue and writes it to the log without recording a
    // refusal. guardCount uses this for duplicates that do not fail the write;
    // refuseMonitorMessage is the variant for those that do.
    logger->logText(level, kSource, line, kvb_get_message(kSource, line, kMonitorModule, number));
}

bool MonitorRDAImpl::refuseMonitorMessage(int line, int number) {
    return refuse(kSource, line, kvb_get_message(kSource, line, kMonitorModule, number));
}

template <class... V>
bool MonitorRDAImpl::countRows(int line, const KvbString& sql, int* outCount, const V&... values) {
    // The backend gets the number of values followed by their addresses, so each argument must
    // really be a KvbDatavar. The assertion turns a bare int or string passed by mistake into a
    // compile error.
    static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
    *outCount = 0;
    // The count goes straight into outCount, which was set to 0 first. A zero alone therefore does
    // not tell "no rows" from "query failed"; callers must look at the returned bool.
    if (backend->paramSingleton(sql, outCount, static_cast<int>(sizeof...(V)), &values...))
        return true;
    logBackendError(kSource, line);
    return false;
}

template <class... V>
int MonitorRDAImpl::guardCount(int level, int number, int line, const KvbString& sql,
                               const V&... values) {
    // Three results: -1 when the count could not be read (countRows has logged it), 0 when no row
    // matches, 1 when at least one does. A count of 3 still gives 1. Callers for which a duplicate
    // is an error test for != 0, which stops them on a failed read as well; callers that accept a
    // duplicate return "result > 0".
    int count = 0;
    if (!countRows(line, sql, &count, values...)) return -1;
    if (count <= 0) return 0;
    // A duplicate that fails the write is its reason; one the write passes
    // over is only noted.
    if (level >= KVLOG_ERROR)
        refuseMonitorMessage(line, number);
    else
        logMonitorMessage(level, line, number);
    return 1;
}

template <class Body>
bool MonitorRDAImpl::inTransaction(int line, Begin begin, Body body) {
    // Runs body between begin and commit. The commit is reached only when body returns true, so a
    // step that fails must return false and must have recorded its own reason, because nothing is
    // logged here for a failed body.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        // With Begin::quiet a transaction that cannot start gives false without a log entry from
        // here; the delete methods for tasks, task rules and sources use it. A failed commit is
        // logged in both modes.
        if (begin == Begin::logged) logBeginFailure(kSource, line, transaction);
        return false;
    }
    if (!body()) return false;
    if (!transaction.commit()) {
        logBackendError(kSource, line);
        return false;
    }
    // Reached only after the commit succeeded, so callers may hand out ids and post events on a
    // true result.
    return true;
}

template <class Insert>
bool MonitorRDAImpl::createUnique(const char* tableKey, const char* uniqueColumn,
                                  const KvbString& unique, const char* objectType, int* outId,
                                  int line, Insert insert) {
    // The id is a required output here, unlike in createReportGroup, createDimension and
    // createThreshold, which accept a null pointer and just skip the assignment. The refusal comes
    // before an id is drawn or a transaction is opened.
    if (outId == nullptr)
        return refuse(kSource, line, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1161));
    int id = 0;
    // The id is drawn before the transaction starts, while the report group, dimension and
    // threshold creates draw theirs inside it, after the name check.
    if (!nextId(tableKey, &id, kSource, line)) return false;
    const bool created = inTransaction(line, Begin::logged, [&] {
        const KvbString table = tableName(tableKey);
        // The lock comes before the count. Taken after it, two callers with the same code could
        // both count 0 and both insert. The lock is keyed by table and value, so creates with
        // different codes do not share a name.
        if (!lockNames(tableKey, {unique}, kSource, line)) return false;
        if (guardCount(KVLOG_ERROR, kMsgDuplicateCode, line,
                       kvbStringFormat("SELECT COUNT(*) FROM %S WHERE %s=?", table, uniqueColumn),
                       KvbDatavar(unique)) != 0)
            return false;
        // The time is read once and passed in, so an insert that uses it for both the creation and
        // the edit date stores the same value in the two columns.
        return insert(table, id, now());
    });
    // A commit that fails loses the row: no id, no event.
    if (!created) return false;
    *outId = id;
    // The first argument is the kind of change: 0 for a create here, 1 for the delete in
    // deleteSource, 2 for the updates of tasks and sources. The unique value, a task's code or a
    // source's UUID, goes along as the object's name.
    postObjectChanged(0, objectType, id, unique);
    return true;
}

ReposDataAccessCursor* MonitorRDAImpl::findObject(const char* tableKey, int id,
                                                  const char* idColumn, const KvbString& key,
                                                  const char* keyColumn, const KvbString& name,
                                                  const char* nameColumn, int line) {
    // Exactly one criterion is used, in the order id, key, name. With id 7 and a key given, the
    // search is by id 7 alone; if no such row exists the key is not tried. An id of 0 or below
    // counts as absent and lets the key decide.
    const char* column = nullptr;
    KvbDatavar value;
    if (id > 0) {
        column = idColumn;
        value = KvbDatavar(id);
    } else if (given(key)) {
        column = keyColumn;
        value = KvbDatavar(key);
    } else if (given(name)) {
        column = nameColumn;
        value = KvbDatavar(name);
    } else {
        // With no positive id and both texts null or empty there is nothing to compare, so the
        // call is refused with a reason and does not run a query.
        return refuseCursor(kSource, line, KvbString("No id, key or name to look up"));
    }
    // The columns come from the backend's list for the table and not from "*", so callers read the
    // result in the order of that list.
    const KvbString columns = backend->getColumnList(tableKey, "");
    const KvbString table = tableName(tableKey);
    ReposDataAccessCursor* cursor =
        select(kSource, line,
               kvbStringFormat("SELECT %s FROM %s where %s=?", columns, table, column), value);
    // A lookup that failed is answered with its reason: asking again by name
    // would wait a second time for what kept the first from its rows, and
    // report a failure as "not found" or as another object.
    return cursor != nullptr ? cacheCursor(cursor) : nullptr;
}

// ---------------------------------------------------------------- prepared statements

void MonitorRDAImpl::PreparedText::add(const char* piece, KvbDatavar value, int type,
                                       int maxLength) {
    // Text and parameter are appended together, which keeps the parameters in the order of the "?"
    // markers. A piece given here must hold exactly one marker, or none when the marker is already
    // in the text, as in thresholdInsert.
    sql_.append(piece);
    // StatementParam takes the length before the type, the reverse of this method's own arguments.
    // Both are integers, so swapping them would compile without complaint.
    params_.push_back(StatementParam{std::move(value), maxLength, type});
}

void MonitorRDAImpl::PreparedText::addCondition(const char* piece, KvbDatavar value, int type,
                                                int maxLength) {
    // The first condition opens the WHERE clause and later ones join with AND. Pieces start with a
    // blank because none is added here: " WHERE" plus " GRP_ID=?" plus " AND" plus " GRP_NAME=?"
    // gives " WHERE GRP_ID=? AND GRP_NAME=?".
    sql_.append(whereAppended_ ? " AND" : " WHERE");
    whereAppended_ = true;
    add(piece, std::move(value), type, maxLength);
}

void MonitorRDAImpl::PreparedText::addAssignment(const char* piece, KvbDatavar value, int type,
                                                 int maxLength) {
    // Works like addCondition for the SET list: " SET" before the first assignment, a comma before
    // each later one. Assignments have to be added before the first condition, since the text only
    // grows at its end and SET must precede WHERE.
    sql_.append(setAppended_ ? "," : " SET");
    setAppended_ = true;
    add(piece, std::move(value), type, maxLength);
}

ReposDataAccessCursor* MonitorRDAImpl::queryPrepared(const PreparedText& text, int line) {
    // The base method is named in full because this overload of the same name hides it from
    // unqualified look-up.
    return BaseRDAImpl::queryPrepared(kSource, line, text.sql(), text.params());
}

bool MonitorRDAImpl::executePrepared(const PreparedText& text, int line) {
    // Qualified for the same reason as in queryPrepared. The line passed on is the public
    // method's, so a failed statement is logged where it was asked for and not where it was built.
    return BaseRDAImpl::executePrepared(kSource, line, text.sql(), text.params());
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::reportGroupsQuery(const KvbString& columns,
                                                               const KvbString& table, int groupId,
                                                               const KvbString& name) {
    PreparedText text(kvbStringFormat("SELECT %S FROM %S", columns, table));
    // An id of -1 and an empty name each leave their condition out. With groupId 5 and no name the
    // text ends in " WHERE GRP_ID=?"; with neither there is no WHERE and the whole table is
    // selected. An id of 0 is a real filter, not a wildcard.
    if (groupId != -1) text.addCondition(" GRP_ID=?", KvbDatavar(groupId), kInt, 0);
    if (name.length() > 0) text.addCondition(" GRP_NAME=?", KvbDatavar(name), kText, kNameLength);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::dimensionsQuery(const KvbString& columns,
                                                             const KvbString& table,
                                                             int dimensionId,
                                                             const KvbString& name) {
    // Same filter rules as reportGroupsQuery: -1 and an empty name do not restrict the result, and
    // when both are given a row has to match both.
    PreparedText text(kvbStringFormat("SELECT %S FROM %S", columns, table));
    if (dimensionId != -1) text.addCondition(" DIM_ID=?", KvbDatavar(dimensionId), kInt, 0);
    if (name.length() > 0) text.addCondition(" DIM_NAME=?", KvbDatavar(name), kText, kNameLength);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::dimensionGroupsQuery(const KvbString& columns,
                                                                  const KvbString& table,
                                                                  int dimensionId, int groupId) {
    // The two ids filter independently: a dimension id alone lists its groups, a group id alone
    // lists its dimensions, and both together pick out a single link. With -1 for both, the whole
    // link table is returned.
    PreparedText text(kvbStringFormat("SELECT %S FROM %S", columns, table));
    if (dimensionId != -1) text.addCondition(" DIM_ID=?", KvbDatavar(dimensionId), kInt, 0);
    if (groupId != -1) text.addCondition(" GRP_ID=?", KvbDatavar(groupId), kInt, 0);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::thresholdsQuery(const KvbString& columns,
                                                             const KvbString& table,
                                                             int thresholdId,
                                                             const KvbString& name) {
    PreparedText text(kvbStringFormat("SELECT %S FROM %S", columns, table));
    if (thresholdId != -1) text.addCondition(" THR_ID=?", KvbDatavar(thresholdId), kInt, 0);
    if (name.length() > 0) text.addCondition(" THR_NAME=?", KvbDatavar(name), kText, kNameLength);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::reportGroupUpdate(
    const KvbString& table, double nowValue, int groupId, const KvbString& name,
    const KvbString& description, int intervalCount, int intervalLength, int thresholdId,
    const KvbDate& endDate, const KvbString& user, int folderId) {
    // Null texts, a null date and -1 mean "leave the column as it is". For group 7 with only
    // intervalCount 3 given, the result is "UPDATE T SET EDDAT=?, INTNUM=? WHERE GRP_ID=?" with
    // the parameters now, 3 and 7. It follows that -1 cannot be stored through this path.
    PreparedText text(kvbStringFormat("UPDATE %S", table));
    // The edit date is assigned without a test, so the SET list is never empty whichever of the
    // other values are absent.
    text.addAssignment(" EDDAT=?", KvbDatavar(nowValue), kReal, 0);
    if (!name.isNull()) text.addAssignment(" GRP_NAME=?", KvbDatavar(name), kText, kNameLength);
    if (!description.isNull())
        text.addAssignment(" GRP_DESC=?", KvbDatavar(description), kText, kNameLength);
    if (intervalCount != -1) text.addAssignment(" INTNUM=?", KvbDatavar(intervalCount), kInt, 0);
    if (intervalLength != -1) text.addAssignment(" INTLEN=?", KvbDatavar(intervalLength), kInt, 0);
    if (thresholdId != -1) text.addAssignment(" THR_ID=?", KvbDatavar(thresholdId), kInt, 0);
    if (!endDate.isNull())
        text.addAssignment(" ENDDATE=?", KvbDatavar(endDate.asDouble()), kReal, 0);
    if (!user.isNull()) text.addAssignment(" EDUSR=?", KvbDatavar(user), kText, kUserLength);
    // Only -1 keeps the present folder; 0 is written. updateSource treats 0 differently and leaves
    // the folder alone.
    if (folderId != -1) text.addAssignment(" FLDR_ID=?", KvbDatavar(folderId), kInt, 0);
    // Added last: the id's marker closes the statement, so its parameter has to follow those of
    // the assignments. Without this condition the update would reach every group in the table.
    text.addCondition(" GRP_ID=?", KvbDatavar(groupId), kInt, 0);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::dimensionUpdate(const KvbString& table,
                                                             double nowValue, int dimensionId,
                                                             const KvbString& name,
                                                             const KvbString& description,
                                                             const KvbString& user, int folderId) {
    // Same conventions as reportGroupUpdate: the edit date is always set, while null texts and a
    // folder of -1 leave their columns untouched. An empty description that is not null clears the
    // stored one.
    PreparedText text(kvbStringFormat("UPDATE %S", table));
    text.addAssignment(" EDDAT=?", KvbDatavar(nowValue), kReal, 0);
    if (!name.isNull()) text.addAssignment(" DIM_NAME=?", KvbDatavar(name), kText, kNameLength);
    if (!description.isNull())
        text.addAssignment(" DIM_DESC=?", KvbDatavar(description), kText, kNameLength);
    if (!user.isNull()) text.addAssignment(" EDUSR=?", KvbDatavar(user), kText, kUserLength);
    if (folderId != -1) text.addAssignment(" FLDR_ID=?", KvbDatavar(folderId), kInt, 0);
    text.addCondition(" DIM_ID=?", KvbDatavar(dimensionId), kInt, 0);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::dimensionGroupUpdate(const KvbString& table,
                                                                  int dimensionId, int groupId,
                                                                  int thresholdId,
                                                                  const KvbReal& weight) {
    // The blank after the table name stays: the statement has two blanks
    // before SET, as it always had.
    PreparedText text(kvbStringFormat("UPDATE %S ", table));
    // No edit date is written here, so nothing guarantees a SET clause. At least one of threshold
    // and weight must be given, and updateDimensionGroup returns early when neither is; otherwise
    // the text would run from the table name straight into WHERE.
    if (thresholdId != -1) text.addAssignment(" THR_ID=?", KvbDatavar(thresholdId), kInt, 0);
    if (!weight.isNull()) text.addAssignment(" WGHT=?", KvbDatavar(weight), kReal, 0);
    text.addCondition(" DIM_ID=?", KvbDatavar(dimensionId), kInt, 0);
    // Plain add with a literal " AND" works because the condition before it is unconditional and
    // has already opened the WHERE clause.
    text.add(" AND GRP_ID=?", KvbDatavar(groupId), kInt, 0);
    return text;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::dimensionGroupsDelete(const KvbString& table,
                                                                   int groupId, int dimensionId) {
    // An id of -1 drops its condition. Group 4 with dimension -1 removes all links of group 4; -1
    // for both leaves a DELETE without WHERE, which covers the whole table.
    PreparedText text(kvbStringFormat("DELETE FROM %S", table));
    if (groupId != -1) text.addCondition(" GRP_ID=?", KvbDatavar(groupId), kInt, 0);
    if (dimensionId != -1) text.addCondition(" DIM_ID=?", KvbDatavar(dimensionId), kInt, 0);
    return text;
}

namespace {

// The four records of range i: the caller's values below the count (nulls
// for an array that is missing), nulls of the same types above it.
void rangeParams(const MonitorRDAImpl::ThresholdRanges& ranges, int i, KvbDatavar* name,
                 KvbDatavar* start, KvbDatavar* end, KvbDatavar* color) {
    // With count 2, ranges 0 and 1 take the caller's values and the higher ones become nulls. A
    // count of 0 or below makes all of them null, and entries past kRangeCount are not read
    // because the callers' loops stop there. The nulls carry the column's type, so the parameter
    // declarations stay the same for any count.
    const bool used = i < ranges.count;
    *name = used && ranges.names != nullptr ? KvbDatavar(ranges.names[i])
                                            : KvbDatavar::nullOf(KVB_STRING);
    *start = used && ranges.starts != nullptr ? KvbDatavar(ranges.starts[i])
                                              : KvbDatavar::nullOf(KVB_REAL);
    *end =
        used && ranges.ends != nullptr ? KvbDatavar(ranges.ends[i]) : KvbDatavar::nullOf(KVB_REAL);
    *color = used && ranges.colors != nullptr ? KvbDatavar(ranges.colors[i])
                                              : KvbDatavar::nullOf(KVB_INT);
}

}  // namespace

MonitorRDAImpl::PreparedText MonitorRDAImpl::thresholdInsert(
    const KvbString& table, int id, const KvbString& name, const KvbString& description,
    const KvbString& user, const KvbString& uuid, double nowValue, int folderId,
    const ThresholdRanges& ranges) {
    // Columns and markers are written side by side and joined at the end.
    PreparedText text(kvbStringFormat(
        "INSERT INTO %S (THR_ID, THR_NAME, THR_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID",
        table));
    // Holds the VALUES half with its parameters while the column list grows in text. Each column
    // added to one side needs its marker on the other, at the same position.
    PreparedText values(KvbString("VALUES ("));
    values.add("?", KvbDatavar(id), kInt, 0);
    values.add(",?", KvbDatavar(name), kText, kNameLength);
    values.add(",?", KvbDatavar(description), kText, kNameLength);
    // The values follow the column list above: UUID comes after the description, then the two
    // dates, the two users and the folder. The dates and the users are adjacent pairs of one type,
    // so a slip in their order would not show up as a type error.
    values.add(",?", KvbDatavar(uuid), kText, kNameLength);
    values.add(",?", KvbDatavar(nowValue), kReal, 0);
    values.add(",?", KvbDatavar(nowValue), kReal, 0);
    values.add(",?", KvbDatavar(user), kText, kUserLength);
    values.add(",?", KvbDatavar(user), kText, kUserLength);
    values.add(",?", KvbDatavar(folderId), kInt, 0);
    for (int i = 0; i < kRangeCount; ++i) {
        // Each pass adds four columns here and four markers below, in the order name, start, end,
        // color. The statement thus has 9 + 4 * kRangeCount markers, however many ranges the
        // caller supplied.
        text.append(kvbStringFormat(", NAME_%d, START_%d, END_%d, COLOR_%d", i, i, i, i).c_str());
        KvbDatavar rangeName, start, end, color;
        rangeParams(ranges, i, &rangeName, &start, &end, &color);
        values.add(",?", std::move(rangeName), kText, kNameLength);
        values.add(",?", std::move(start), kReal, 0);
        values.add(",?", std::move(end), kReal, 0);
        values.add(",?", std::move(color), kInt, 0);
    }
    text.append(") ");
    values.append(")");
    // The joined text already contains the markers but starts without parameters, since those were
    // collected in values.
    PreparedText joined(text.sql() + values.sql());
    // Adding with an empty piece appends the parameter and leaves the text alone. The order is
    // kept, so the n-th parameter still belongs to the n-th marker.
    for (const StatementParam& p : values.params()) joined.add("", p.value, p.type, p.maxLength);
    return joined;
}

MonitorRDAImpl::PreparedText MonitorRDAImpl::thresholdUpdate(const KvbString& table,
                                                             double nowValue, int thresholdId,
                                                             const KvbString& name,
                                                             const KvbString& description,
                                                             const KvbString& user, int folderId,
                                                             const ThresholdRanges& ranges) {
    PreparedText text(kvbStringFormat("UPDATE %S", table));
    // Must stay the first assignment and unconditional: the range pieces below begin with their
    // own comma and rely on a SET list that is already open.
    text.addAssignment(" EDDAT=?", KvbDatavar(nowValue), kReal, 0);
    if (!name.isNull()) text.addAssignment(" THR_NAME=?", KvbDatavar(name), kText, kNameLength);
    if (!description.isNull())
        text.addAssignment(" THR_DESC=?", KvbDatavar(description), kText, kNameLength);
    if (!user.isNull()) text.addAssignment(" EDUSR=?", KvbDatavar(user), kText, kUserLength);
    if (folderId != -1) text.addAssignment(" FLDR_ID=?", KvbDatavar(folderId), kInt, 0);
    // All range columns are assigned on each update, not only those below count. Updating with
    // count 2 sets ranges 0 and 1 and nulls the higher ones; a caller that changes just the name
    // has to pass the present ranges again to keep them.
    for (int i = 0; i < kRangeCount; ++i) {
        KvbDatavar rangeName, start, end, color;
        rangeParams(ranges, i, &rangeName, &start, &end, &color);
        text.add(kvbStringFormat(", NAME_%d=?", i).c_str(), std::move(rangeName), kText,
                 kNameLength);
        text.add(kvbStringFormat(", START_%d=?", i).c_str(), std::move(start), kReal, 0);
        text.add(kvbStringFormat(", END_%d=?", i).c_str(), std::move(end), kReal, 0);
        text.add(kvbStringFormat(", COLOR_%d=?", i).c_str(), std::move(color), kInt, 0);
    }
    text.addCondition(" THR_ID=?", KvbDatavar(thresholdId), kInt, 0);
    return text;
}

// ---------------------------------------------------------------- tasks

bool MonitorRDAImpl::createTask(const KvbString& description, const KvbString& code,
                                const KvbString& user, int folderId, const KvbString& comment,
                                const KvbString& display, int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    // Both texts are checked before an id is drawn or a row written, because findTask later
    // compares these columns for equality.
    if (!equalityTextsFit(MON_HERE, {{"JB_DESC", description}, {"JB_CODE", code}})) return false;
    // The code is the unique value, not the description: two tasks may share a description, while
    // a second task with the same code is refused. The callback supplies only the insert;
    // createUnique does the locking, the id, the commit and the event.
    return createUnique(
        "MJOB", "JB_CODE", code, "Task", outId, __LINE__,
        [&](const KvbString& table, int id, double today) {
            // The parameters follow the column list, so today and user each appear twice: a new
            // task starts with its edit date and editor equal to its creation date and creator.
            return exec(
                MON_HERE,
                kvbStringFormat("INSERT INTO %S (JB_ID, JB_DESC, JB_CODE, JB_CRDAT, JB_EDDAT, "
                                "JB_CRUSR, JB_EDUSR, FLDR_ID, JB_COMM, JB_DISP) VALUES "
                                "(?,?,?,?,?,?,?,?,?,?)",
                                table),
                nullptr, KvbDatavar(id), KvbDatavar(description), KvbDatavar(code),
                KvbDatavar(today), KvbDatavar(today), KvbDatavar(user), KvbDatavar(user),
                KvbDatavar(folderId), KvbDatavar(comment), KvbDatavar(display));
        });
}

bool MonitorRDAImpl::updateTask(int jobId, const KvbString& description, const KvbString& code,
                                const KvbString& createdUser, double createdDate,
                                const KvbString& editedUser, double editedDate, int folderId,
                                const KvbString& comment, const KvbString& display) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"JB_DESC", description}, {"JB_CODE", code}})) return false;
    // Each column except the id is overwritten, creation date and creator included, and the edit
    // date is the caller's and not the current time. Callers must therefore pass the stored values
    // for what they do not mean to change.
    const KvbString sql = kvbStringFormat(
        "UPDATE %S SET JB_DESC=?, JB_CODE=?, JB_CRDAT=?, JB_EDDAT=?, JB_CRUSR=?, JB_EDUSR=?, "
        "FLDR_ID=?, "
        "JB_COMM=?, JB_DISP=? WHERE JB_ID=?",
        tableName("MJOB"));
    if (!exec(MON_HERE, sql, nullptr, KvbDatavar(description), KvbDatavar(code),
              KvbDatavar(createdDate), KvbDatavar(editedDate), KvbDatavar(createdUser),
              KvbDatavar(editedUser), KvbDatavar(folderId), KvbDatavar(comment),
              KvbDatavar(display), KvbDatavar(jobId)))
        return false;
    // Posted after the statement succeeded, with the code as passed in, so receivers learn the new
    // code if it was changed.
    postObjectChanged(2, "Task", jobId, code);
    return true;
}

bool MonitorRDAImpl::deleteTask(int jobId) {
    if (!checkBackend(MON_HERE)) return false;
    // Prepared before the delete because the notice includes the task's path, which has to be
    // worked out while the row is still there. It is sent only after the commit.
    const DeleteNotice notice =
        prepareObjectDeleted("Task", jobId, "Error building path for task=%d", MON_HERE);
    const bool deleted = inTransaction(__LINE__, Begin::quiet, [&] {
        const KvbString id = KvbString::fromInt(jobId);
        int executions = 0;
        if (!countRows(__LINE__,
                       KvbString("SELECT COUNT(*) FROM ") + tableName("EXEC") +
                           KvbString(" WHERE JB_ID = ") + id,
                       &executions))
            return false;
        // One recorded execution is enough to keep the task. The count runs in the same
        // transaction as the deletes and before them, so a refused call has removed nothing.
        if (executions != 0) return refuseMonitorMessage(__LINE__, kMsgTaskHasExecutions);
        // Rules and rule events go before the task row itself, so no step leaves them pointing at
        // a task that is already gone. A failure in one of the three deletes abandons the others
        // too, since the transaction is not committed.
        for (const char* key : {"JBRUME", "RULEVT", "MJOB"}) {
            if (!exec(
                    MON_HERE,
                    KvbString("DELETE FROM ") + tableName(key) + KvbString(" WHERE JB_ID = ") + id,
                    nullptr))
                return false;
        }
        return true;
    });
    if (!deleted) return false;
    // Receivers are told only when the delete is committed; a refused or failed delete returns
    // earlier and sends nothing.
    postObjectDeleted(notice);
    return true;
}

ReposDataAccessCursor* MonitorRDAImpl::getTasks() {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "MJOB", "");
}

ReposDataAccessCursor* MonitorRDAImpl::getTask(int jobId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "MJOB", " WHERE JB_ID=?", KvbDatavar(jobId));
}

ReposDataAccessCursor* MonitorRDAImpl::findTask(int jobId, const KvbString& description,
                                                const KvbString& code) {
    if (!checkBackend(MON_HERE)) return nullptr;
    // The code acts as the key and the description as the name, so a given code takes precedence
    // over the description.
    return findObject("MJOB", jobId, "JB_ID", code, "JB_CODE", description, "JB_DESC", __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::getTaskRules(int jobId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "JBRUME", " WHERE JB_ID=?", KvbDatavar(jobId));
}

ReposDataAccessCursor* MonitorRDAImpl::getRuleEvents(int jobId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "RULEVT", " WHERE JB_ID=?", KvbDatavar(jobId));
}

bool MonitorRDAImpl::addTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                                 const KvbReal& weight) {
    if (!checkBackend(MON_HERE)) return false;
    // Both parent ids are checked before the insert, so an id that fails the check never reaches
    // the JBRUME table.
    if (!parentIdsValid(MON_HERE, {{"task", jobId}, {"rule", ruleId}})) return false;
    // 0 and negative ids select the defaults.
    const int dimension = dimensionId > kDefaultId ? dimensionId : kDefaultId;
    const int threshold = thresholdId > kDefaultId ? thresholdId : kDefaultId;
    auto insert = [&] {
        return insertRow(MON_HERE, "JBRUME", {"JB_ID", "RU_ID", "DIM_ID", "THR_ID", "WGHT"}, KvbDatavar(jobId),
                         KvbDatavar(ruleId), KvbDatavar(dimension), KvbDatavar(threshold), KvbDatavar(weight));
    };
    // While rows are being batched the insert runs directly, without a transaction of its own;
    // otherwise this one row gets its own begin and commit.
    return batchingRows() ? insert() : inTransaction(__LINE__, Begin::logged, insert);
}

bool MonitorRDAImpl::addRuleToTask(int jobId, int ruleId) {
    // Adds the rule with the default dimension and threshold and a weight of 1.0. The checks and
    // the choice of transaction are those of addTaskRule.
    return addTaskRule(jobId, ruleId, kDefaultId, kDefaultId, KvbReal(1.0));
}

bool MonitorRDAImpl::updateTaskRule(int jobId, int ruleId, int dimensionId, int thresholdId,
                                    const KvbReal& weight) {
    if (!checkBackend(MON_HERE)) return false;
    // Ids are stored as given here, without the replacement by defaults that addTaskRule makes, so
    // a 0 is written as 0. The row is found by task and rule together.
    return inTransaction(__LINE__, Begin::logged, [&] {
        return exec(
            MON_HERE,
            kvbStringFormat("UPDATE %S SET DIM_ID=?, THR_ID=?, WGHT=? WHERE JB_ID=? AND RU_ID=?",
                            tableName("JBRUME")),
            nullptr, KvbDatavar(dimensionId), KvbDatavar(thresholdId), KvbDatavar(weight),
            KvbDatavar(jobId), KvbDatavar(ruleId));
    });
}

bool MonitorRDAImpl::deleteTaskRows(int jobId, const char* tableKey) {
    if (!checkBackend(MON_HERE)) return false;
    // The number of deleted rows is collected but not judged, so a task without such rows is no
    // special case. There is no transaction here either; a caller that clears several tables wraps
    // the calls itself, as deleteTaskRules does.
    int rows = 0;
    return exec(MON_HERE, kvbStringFormat("DELETE FROM %S WHERE JB_ID=?", tableName(tableKey)),
                &rows, KvbDatavar(jobId));
}

bool MonitorRDAImpl::deleteTaskRules(int jobId) {
    if (!checkBackend(MON_HERE)) return false;
    return inTransaction(__LINE__, Begin::quiet, [&] {
        // The && skips the second delete when the first fails, and the false result keeps the
        // transaction from being committed. A task thus loses both its rules and its rule events,
        // or neither.
        return deleteTaskRows(jobId, "JBRUME") && deleteTaskRows(jobId, "RULEVT");
    });
}

bool MonitorRDAImpl::addRuleEvent(int jobId, int ruleId, int sequence, const KvbString& eventCode,
                                  const KvbString& eventData) {
    if (!checkBackend(MON_HERE)) return false;
    if (!parentIdsValid(MON_HERE, {{"task", jobId}, {"rule", ruleId}})) return false;
    // The code names an event action row; the data is free text.
    if (!equalityTextsFit(MON_HERE, {{"EV_CODE", eventCode}})) return false;
    auto insert = [&] {
        return insertRow(MON_HERE, "RULEVT", {"JB_ID", "RU_ID", "EV_SEQ", "EV_CODE", "EV_DATA"}, KvbDatavar(jobId),
                         KvbDatavar(ruleId), KvbDatavar(sequence), KvbDatavar(eventCode), KvbDatavar(eventData));
    };
    // Same choice as in addTaskRule: inside a batch the row joins the work in progress, outside it
    // is committed on its own.
    return batchingRows() ? insert() : inTransaction(__LINE__, Begin::logged, insert);
}

// ---------------------------------------------------------------- sources

bool MonitorRDAImpl::createSource(const KvbString& name, const KvbString& uuid,
                                  const KvbString& user, int folderId, int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"ES_NAME", name}, {"ES_UUID", uuid}})) return false;
    // The UUID is what must be unique. A second source with the same name but another UUID is
    // accepted, so a look-up by name in findSource can match more than one row.
    return createUnique(
        "EXSRC", "ES_UUID", uuid, "Source", outId, __LINE__,
        [&](const KvbString& table, int id, double today) {
            return exec(
                MON_HERE,
                kvbStringFormat("INSERT INTO %S (ES_ID, ES_NAME, ES_UUID, ES_CRDAT, ES_EDDAT, "
                                "ES_CRUSR, ES_EDUSR, FLDR_ID) VALUES (?,?,?,?,?,?,?,?)",
                                table),
                nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(uuid), KvbDatavar(today),
                KvbDatavar(today), KvbDatavar(user), KvbDatavar(user), KvbDatavar(folderId));
        });
}

ReposDataAccessCursor* MonitorRDAImpl::getSources() {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "EXSRC", "");
}

ReposDataAccessCursor* MonitorRDAImpl::getSource(int sourceId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "EXSRC", " WHERE ES_ID=?", KvbDatavar(sourceId));
}

ReposDataAccessCursor* MonitorRDAImpl::findSource(int sourceId, const KvbString& name,
                                                  const KvbString& uuid) {
    if (!checkBackend(MON_HERE)) return nullptr;
    // The UUID is passed as the key and therefore wins over the name, although the name comes
    // first in this method's own parameters.
    return findObject("EXSRC", sourceId, "ES_ID", uuid, "ES_UUID", name, "ES_NAME", __LINE__);
}

bool MonitorRDAImpl::deleteSource(int sourceId) {
    if (!checkBackend(MON_HERE)) return false;
    const bool deleted = inTransaction(__LINE__, Begin::quiet, [&] {
        return exec(MON_HERE,
                    KvbString("DELETE FROM ") + tableName("EXSRC") + KvbString(" WHERE ES_ID = ") +
                        KvbString::fromInt(sourceId),
                    nullptr);
    });
    if (!deleted) return false;
    // Announced once the delete holds; an id without a row is still
    // announced, since receivers may know the source from elsewhere.
    postObjectChanged(1, "Source", sourceId, KvbString(""));
    return true;
}

bool MonitorRDAImpl::placeholder40(int) { return true; }

bool MonitorRDAImpl::updateSource(int sourceId, const KvbString& name, const KvbString& user,
                                  int folderId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"ES_NAME", name}})) return false;
    const KvbString table = tableName("EXSRC");
    const double today = now();
    bool ok;
    // The folder is written only for a positive id. Both 0 and -1 choose the shorter statement and
    // leave the source in its present folder, so this call cannot file a source under folder 0.
    if (folderId > 0)
        ok = exec(
            MON_HERE,
            kvbStringFormat(
                "UPDATE %S SET ES_NAME=?, ES_EDDAT=?, ES_EDUSR=?, FLDR_ID=? WHERE ES_ID=?", table),
            nullptr, KvbDatavar(name), KvbDatavar(today), KvbDatavar(user), KvbDatavar(folderId),
            KvbDatavar(sourceId));
    else
        ok = exec(
            MON_HERE,
            kvbStringFormat("UPDATE %S SET ES_NAME=?, ES_EDDAT=?, ES_EDUSR=? WHERE ES_ID=?", table),
            nullptr, KvbDatavar(name), KvbDatavar(today), KvbDatavar(user), KvbDatavar(sourceId));
    if (!ok) return false;
    // The event carries the id but not the new name; receivers that need the name have to read the
    // row.
    postObjectChanged(2, "Source", sourceId, KvbString(""));
    return true;
}

// ---------------------------------------------------------------- custom metrics and properties

bool MonitorRDAImpl::createCustomMetric(const KvbString& description,
                                        const KvbString& preExpression, const KvbString& expression,
                                        const KvbString& postExpression, int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"CM_DESC", description}})) return false;
    int id = 0;
    // Unlike the creates for report groups or dimensions, nothing here looks for an existing
    // metric with the same description, and the insert takes no name lock.
    if (!nextId("CUSTM", &id, MON_HERE)) return false;
    int rows = 0;
    if (!exec(MON_HERE,
              kvbStringFormat(
                  "INSERT INTO %S (CM_ID, CM_DESC, CM_PREXP, CM_EXP, CM_POSTXP) VALUES (?,?,?,?,?)",
                  tableName("CUSTM")),
              &rows, KvbDatavar(id), KvbDatavar(description), KvbDatavar(preExpression),
              KvbDatavar(expression), KvbDatavar(postExpression)))
        return false;
    // Assigned after the insert succeeded, so a failed call leaves the caller's variable as it
    // was. A null pointer is accepted when the id is not wanted.
    if (outId != nullptr) *outId = id;
    return true;
}

ReposDataAccessCursor* MonitorRDAImpl::getCustomMetricByName(const KvbString& description) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "CUSTM", " WHERE CM_DESC=?", KvbDatavar(description));
}

bool MonitorRDAImpl::addExecutionPropertyType(const KvbString& name, const KvbString& value) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"PR_NAME", name}, {"PR_VALUE", value}})) return false;
    const KvbString table = tableName("EXPRTP");
    // A pair already listed is a success.
    return inTransaction(__LINE__, Begin::logged, [&] {
        // The line break between the two parts keeps different pairs apart: "ab" with "c" locks
        // "ab\nc" and "a" with "bc" locks "a\nbc", where plain joining would give "abc" for both.
        if (!lockNames("EXPRTP", {name + KvbString("\n") + value}, MON_HERE)) return false;
        const int listed = guardCount(
            KVLOG_WARNING, kMsgNameExists, __LINE__,
            kvbStringFormat("SELECT COUNT(*) FROM %S WHERE PR_NAME=? AND PR_VALUE=?", table),
            KvbDatavar(name), KvbDatavar(value));
        // A listed pair gives 1 and returns true without an insert, a failed count gives -1 and
        // returns false. Only 0 goes on to the insert.
        if (listed != 0) return listed > 0;
        return exec(MON_HERE,
                    kvbStringFormat("INSERT INTO %S (PR_NAME, PR_VALUE) VALUES (?,?)", table),
                    nullptr, KvbDatavar(name), KvbDatavar(value));
    });
}

ReposDataAccessCursor* MonitorRDAImpl::getExecutionPropertyTypes() {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "EXPRTP", "");
}

ReposDataAccessCursor* MonitorRDAImpl::getExecutionProperties(int executionId, int ruleId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "EXPROP", " WHERE EX_ID=? AND RU_ID=?", KvbDatavar(executionId),
                      KvbDatavar(ruleId));
}

bool MonitorRDAImpl::setExecutionProperty(int executionId, int ruleId, const KvbString& name,
                                          const KvbString& value, bool skipTypeCheck) {
    if (!checkBackend(MON_HERE)) return false;
    // The value is free text here; the name is what a later set matches.
    if (!equalityTextsFit(MON_HERE, {{"PR_NAME", name}})) return false;
    // The check looks for the name and the value as a pair in the list of property types, so a
    // known name with an unlisted value is refused. With skipTypeCheck set the list is not read at
    // all.
    if (!skipTypeCheck) {
        CursorPtr types(select(
            MON_HERE,
            kvbStringFormat("SELECT * FROM %S WHERE PR_NAME=? AND PR_VALUE=?", tableName("EXPRTP")),
            KvbDatavar(name), KvbDatavar(value)));
        if (!types) return false;
        const int status = types->next();
        if (status == FETCH_ERROR) {
            // A list that cannot be read proves nothing about the pair.
            logBackendError(MON_HERE);
            return false;
        }
        if (status != FETCH_ROW)
            return refuse(MON_HERE,
                          kvb_get_message(MON_HERE, kMonitorModule, kMsgNotPropertyType, value));
    }
    // The look-up and the insert or update are one step: two writers of one
    // property at once would each find it missing and both insert it.
    return inTransaction(__LINE__, Begin::logged, [&] {
        // The lock covers one property of one rule in one execution. The line breaks keep the
        // numbers apart: execution 1 with rule 12 and execution 11 with rule 2 would otherwise
        // both begin with "112".
        if (!lockNames("EXPROP", {kvbStringFormat("%d\n%d\n%S", executionId, ruleId, name)}, MON_HERE))
            return false;
        // Declared outside the inner block because the block's end destroys the cursor. The read
        // is thus finished before the update or insert on the same table runs.
        bool exists = false;
        {
            // A lookup that fails proves nothing: an insert over a stored
            // property would write it twice.
            CursorPtr stored(getExecutionProperties(executionId, ruleId));
            if (!stored) return false;
            if (!readRows(MON_HERE, stored.get(), [&] {
                    exists = stored->getString(1).compare(name, true) == 0;
                    return !exists;
                }))
                return false;
        }
        const KvbString table = tableName("EXPROP");
        int rows = 0;
        if (exists)
            return exec(MON_HERE,
                        kvbStringFormat(
                            "UPDATE %S SET PR_VALUE=? WHERE EX_ID=? AND RU_ID=? AND PR_NAME=?", table),
                        &rows, KvbDatavar(value), KvbDatavar(executionId), KvbDatavar(ruleId),
                        KvbDatavar(name));
        return exec(
            MON_HERE,
            kvbStringFormat("INSERT INTO %S (EX_ID, RU_ID, PR_NAME, PR_VALUE) VALUES (?,?,?,?)", table),
            &rows, KvbDatavar(executionId), KvbDatavar(ruleId), KvbDatavar(name), KvbDatavar(value));
    });
}

bool MonitorRDAImpl::deleteExecutionProperty(int executionId, int ruleId, const KvbString& name) {
    if (!checkBackend(MON_HERE)) return false;
    return exec(MON_HERE,
                kvbStringFormat("DELETE FROM %S WHERE PR_NAME=? AND EX_ID=? AND RU_ID=?",
                                tableName("EXPROP")),
                nullptr, KvbDatavar(name), KvbDatavar(executionId), KvbDatavar(ruleId));
}

bool MonitorRDAImpl::deleteExecutionPropertyType(const KvbString& name, const KvbString& value) {
    if (!checkBackend(MON_HERE)) return false;
    // This statement touches the list of types alone. Properties already stored in EXPROP with
    // this pair are not changed by it.
    return exec(
        MON_HERE,
        kvbStringFormat("DELETE FROM %S WHERE PR_NAME=? AND PR_VALUE=?", tableName("EXPRTP")),
        nullptr, KvbDatavar(name), KvbDatavar(value));
}

// ---------------------------------------------------------------- report groups and dimensions

bool MonitorRDAImpl::createReportGroup(const KvbString& name, const KvbString& description,
                                       int intervalCount, int intervalLength, int thresholdId,
                                       const KvbDate& endDate, const KvbString& user,
                                       const KvbString& uuid, int folderId, int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"GRP_NAME", name}, {"UUID", uuid}})) return false;
    const KvbString table = tableName("RPTGRP");
    int id = 0;
    // The lock, the name check, the id and the insert share one transaction, in that order, and a
    // name already in use ends it before an id is drawn. No change event follows, unlike the
    // creates that go through createUnique.
    const bool created = inTransaction(__LINE__, Begin::logged, [&] {
        if (!lockNames("RPTGRP", {name}, MON_HERE)) return false;
        if (guardCount(KVLOG_ERROR, kMsgNameExists, __LINE__,
                       kvbStringFormat("SELECT COUNT(*) FROM %S WHERE GRP_NAME=?", table),
                       KvbDatavar(name)) != 0)
            return false;
        if (!nextId("RPTGRP", &id, MON_HERE)) return false;
        const double today = now();
        return exec(
            MON_HERE,
            kvbStringFormat(
                "INSERT INTO %S (GRP_ID, GRP_NAME, GRP_DESC, INTNUM, INTLEN, THR_ID, ENDDATE, "
                "UUID, "
                "CRDAT, EDDAT, CRUSR, EDUSR, FLDR_ID) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                table),
            nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(description),
            KvbDatavar(intervalCount), KvbDatavar(intervalLength), KvbDatavar(thresholdId),
            KvbDatavar(endDate.asDouble()), KvbDatavar(uuid), KvbDatavar(today), KvbDatavar(today),
            KvbDatavar(user), KvbDatavar(user), KvbDatavar(folderId));
    });
    // The id variable may already hold a drawn number when the insert or the commit fails, so it
    // is handed out only past this test.
    if (!created) return false;
    if (outId != nullptr) *outId = id;
    return true;
}

bool MonitorRDAImpl::createDimension(const KvbString& name, const KvbString& description,
                                     const KvbString& user, const KvbString& uuid, int folderId,
                                     int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"DIM_NAME", name}, {"UUID", uuid}})) return false;
    const KvbString table = tableName("DIMENS");
    int id = 0;
    // Follows the same steps as createReportGroup. The lock and the count cover DIM_NAME only; the
    // UUID's text is checked above, but it is not compared with existing rows here.
    const bool created = inTransaction(__LINE__, Begin::logged, [&] {
        if (!lockNames("DIMENS", {name}, MON_HERE)) return false;
        if (guardCount(KVLOG_ERROR, kMsgNameExists, __LINE__,
                       kvbStringFormat("SELECT COUNT(*) FROM %S WHERE DIM_NAME=?", table),
                       KvbDatavar(name)) != 0)
            return false;
        if (!nextId("DIMENS", &id, MON_HERE)) return false;
        const double today = now();
        return exec(
            MON_HERE,
            kvbStringFormat(
                "INSERT INTO %S (DIM_ID, DIM_NAME, DIM_DESC, UUID, CRDAT, EDDAT, CRUSR, EDUSR, "
                "FLDR_ID) VALUES (?,?,?,?,?,?,?,?,?)",
                table),
            nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(description), KvbDatavar(uuid),
            KvbDatavar(today), KvbDatavar(today), KvbDatavar(user), KvbDatavar(user),
            KvbDatavar(folderId));
    });
    if (!created) return false;
    if (outId != nullptr) *outId = id;
    return true;
}

bool MonitorRDAImpl::addDimensionToGroup(int groupId, int dimensionId, int thresholdId,
                                         const KvbReal& weight) {
    if (!checkBackend(MON_HERE)) return false;
    if (!parentIdsValid(MON_HERE, {{"report group", groupId}, {"dimension", dimensionId}})) return false;
    const KvbString table = tableName("DIMGRP");
    // A link already there is a success.
    return inTransaction(__LINE__, Begin::logged, [&] {
        // The lock's text is dimension first, then group, joined by a line break so that 1 with 12
        // and 11 with 2 stay different.
        if (!lockNames("DIMGRP", {kvbStringFormat("%d\n%d", dimensionId, groupId)}, MON_HERE)) return false;
        const int linked = guardCount(
            KVLOG_WARNING, kMsgNameExists, __LINE__,
            kvbStringFormat("SELECT COUNT(*) FROM %S WHERE DIM_ID=? AND GRP_ID=?", table),
            KvbDatavar(dimensionId), KvbDatavar(groupId));
        // An existing link returns true with its stored threshold and weight untouched. Calling
        // again with another weight therefore changes nothing; updateDimensionGroup is the call
        // for that.
        if (linked != 0) return linked > 0;
        return exec(MON_HERE,
                    kvbStringFormat(
                        "INSERT INTO %S (DIM_ID, GRP_ID, THR_ID, WGHT) VALUES (?,?,?,?)", table),
                    nullptr, KvbDatavar(dimensionId), KvbDatavar(groupId), KvbDatavar(thresholdId),
                    KvbDatavar(weight));
    });
}

ReposDataAccessCursor* MonitorRDAImpl::getReportGroups(int groupId, const KvbString& name) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return queryPrepared(
        reportGroupsQuery(backend->getColumnList("RPTGRP", ""), tableName("RPTGRP"), groupId, name),
        __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::getReportGroupsByThreshold(int thresholdId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return selectRows(MON_HERE, "RPTGRP", " WHERE THR_ID=?", KvbDatavar(thresholdId));
}

ReposDataAccessCursor* MonitorRDAImpl::getReportGroupResults(int groupId, const KvbDate& from,
                                                             const KvbDate& to) {
    // Yields one row per execution and rule of its task: an execution whose task has three rules
    // appears three times with the same EX_NROWS, so summing that column over the rows would count
    // it threefold. The left joins keep executions without a matching task, rule or trigger row,
    // with nulls in those columns, so TR_CNT may be null.
    if (!checkBackend(MON_HERE)) return nullptr;
    // "EX_NROWS!=-1" without blanks reads as the unknown operator "!=-" on
    // PostgreSQL; the blanks keep the comparison the same everywhere.
    const KvbString sql = kvbStringFormat(
        "SELECT E.EX_NROWS, T.TR_CNT, J.DIM_ID, J.WGHT, J.THR_ID, R.RU_ID, R.RU_DESC, R.RU_COMM, "
        "R.RU_DISP, "
        "M.JB_ID, M.JB_DESC, M.JB_COMM, M.JB_DISP, M.JB_CODE, E.GRP_ID, E.EX_DATE FROM %S E LEFT "
        "JOIN %S M ON "
        "M.JB_ID=E.JB_ID LEFT JOIN %S J ON J.JB_ID=E.JB_ID LEFT JOIN %S R ON J.RU_ID=R.RU_ID LEFT "
        "JOIN %S T ON "
        "(T.EX_ID=E.EX_ID AND T.RU_ID=J.RU_ID) WHERE E.GRP_ID=? AND E.EX_NROWS != -1 AND "
        "E.EX_DATE>? AND "
        "E.EX_DATE<? ORDER BY E.EX_DATE DESC",
        tableName("EXEC"), tableName("MJOB"), tableName("JBRUME"), tableName("RULE"),
        tableName("TRIG"));
    // Both date bounds are strict, so an execution dated exactly at from or to is left out. The
    // newest execution comes first.
    return selectCached(MON_HERE, sql, KvbDatavar(groupId), KvbDatavar(from.asDouble()),
                        KvbDatavar(to.asDouble()));
}

bool MonitorRDAImpl::updateReportGroup(int groupId, const KvbString& name,
                                       const KvbString& description, int intervalCount,
                                       int intervalLength, int thresholdId, const KvbDate& endDate,
                                       const KvbString& user, int folderId) {
    if (!checkBackend(MON_HERE)) return false;
    // Here -1 means "no group" and is answered with success without touching the database. It has
    // to be caught here, because the builder adds its id condition without such a test.
    if (groupId == -1) return true;
    if (!equalityTextsFit(MON_HERE, {{"GRP_NAME", name}})) return false;
    // The threshold, the user and the folder alone do not start an update.
    if (name.isNull() && description.isNull() && intervalCount == -1 && intervalLength == -1 &&
        endDate.isNull())
        return true;
    return executePrepared(
        reportGroupUpdate(tableName("RPTGRP"), now(), groupId, name, description, intervalCount,
                          intervalLength, thresholdId, endDate, user, folderId),
        __LINE__);
}

bool MonitorRDAImpl::deleteAndRepoint(int id, const std::vector<Step>& steps, int line) {
    // The default object cannot be deleted, since it is what the repoint steps redirect to, and -1
    // stands for no object. Both report success without a change, so a true result does not prove
    // that a row was removed.
    if (id == kDefaultId || id == -1) return true;
    return inTransaction(line, Begin::logged, [&] {
        for (const Step& step : steps) {
            const KvbString sql = kvbStringFormat(step.sql, tableName(step.tableKey));
            // Repoint steps have two markers, the new id in SET and the old one in WHERE, so the
            // default comes first; delete steps have just the old id. Deleting threshold 4 binds 4
            // for the delete and then 1 and 4 for each update.
            const bool ok = step.repoint ? exec(kSource, line, sql, nullptr, KvbDatavar(kDefaultId),
                                                KvbDatavar(id))
                                         : exec(kSource, line, sql, nullptr, KvbDatavar(id));
            // The first failing step ends the loop, and the false result leaves the transaction
            // uncommitted, so references are not moved for an object that stays.
            if (!ok) return false;
        }
        return true;
    });
}

bool MonitorRDAImpl::deleteReportGroup(int groupId) {
    if (!checkBackend(MON_HERE)) return false;
    // The group's dimension links stay; its executions move to group 1.
    return deleteAndRepoint(groupId,
                            {{"DELETE FROM %S WHERE GRP_ID=?", "RPTGRP", false},
                             {"UPDATE %S SET GRP_ID=? WHERE GRP_ID=?", "EXEC", true}},
                            __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::getDimensions(int dimensionId, const KvbString& name) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return queryPrepared(dimensionsQuery(backend->getColumnList("DIMENS", ""), tableName("DIMENS"),
                                         dimensionId, name),
                         __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::getDimensionGroups(int dimensionId, int groupId) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return queryPrepared(dimensionGroupsQuery(backend->getColumnList("DIMGRP", ""),
                                              tableName("DIMGRP"), dimensionId, groupId),
                         __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::findDimension(int dimensionId, const KvbString& name,
                                                     const KvbString& uuid) {
    if (!checkBackend(MON_HERE)) return nullptr;
    // The UUID takes the key's place and the name is the last choice, the reverse of their order
    // in this method's parameters.
    return findObject("DIMENS", dimensionId, "DIM_ID", uuid, "UUID", name, "DIM_NAME", __LINE__);
}

bool MonitorRDAImpl::updateDimension(int dimensionId, const KvbString& name,
                                     const KvbString& description, const KvbString& user,
                                     int folderId) {
    if (!checkBackend(MON_HERE)) return false;
    if (dimensionId == -1) return true;
    // A new name or description is what starts an update. A call that carries just a user or a
    // folder returns success and writes nothing, so a dimension cannot be moved to another folder
    // by folder id alone.
    if (name.isNull() && description.isNull()) return true;
    if (!equalityTextsFit(MON_HERE, {{"DIM_NAME", name}})) return false;
    return executePrepared(
        dimensionUpdate(tableName("DIMENS"), now(), dimensionId, name, description, user, folderId),
        __LINE__);
}

bool MonitorRDAImpl::deleteDimension(int dimensionId) {
    if (!checkBackend(MON_HERE)) return false;
    // Task rules that used the dimension move to dimension 1 and keep their weight and threshold.
    // Its links to report groups are removed instead of moved, so dimension 1 does not gain links
    // to those groups.
    return deleteAndRepoint(dimensionId,
                            {{"DELETE FROM %S WHERE DIM_ID=?", "DIMENS", false},
                             {"UPDATE %S SET DIM_ID=? WHERE DIM_ID=?", "JBRUME", true},
                             {"DELETE FROM %S WHERE DIM_ID=?", "DIMGRP", false}},
                            __LINE__);
}

bool MonitorRDAImpl::updateDimensionGroup(int dimensionId, int groupId, int thresholdId,
                                          const KvbReal& weight) {
    if (!checkBackend(MON_HERE)) return false;
    if (dimensionId == -1 || groupId == -1) return true;
    // Besides saving a pointless statement, this protects the builder, which writes a SET clause
    // only when a threshold or a weight is given.
    if (thresholdId == -1 && weight.isNull()) return true;
    return executePrepared(
        dimensionGroupUpdate(tableName("DIMGRP"), dimensionId, groupId, thresholdId, weight),
        __LINE__);
}

bool MonitorRDAImpl::deleteDimensionGroups(int groupId, int dimensionId) {
    if (!checkBackend(MON_HERE)) return false;
    // Here -1 widens the delete, while in updateDimensionGroup it cancels the call. Callers must
    // not pass -1 for an id they merely failed to find.
    return executePrepared(dimensionGroupsDelete(tableName("DIMGRP"), groupId, dimensionId),
                           __LINE__);
}

// ---------------------------------------------------------------- thresholds

bool MonitorRDAImpl::createThreshold(const KvbString& name, const KvbString& description,
                                     const KvbString& user, const KvbString& uuid, int folderId,
                                     int count, const KvbString* names, const double* starts,
                                     const double* ends, const int* colors, int* outId) {
    if (!checkBackend(MON_HERE)) return false;
    if (!equalityTextsFit(MON_HERE, {{"THR_NAME", name}, {"UUID", uuid}})) return false;
    const KvbString table = tableName("THRHLD");
    int id = 0;
    // The name check and the insert are one step (as in every create that
    // checks a name first): two callers creating one name at once would both
    // find it free.
    const bool created = inTransaction(__LINE__, Begin::logged, [&] {
        if (!lockNames("THRHLD", {name}, MON_HERE)) return false;
        if (guardCount(KVLOG_ERROR, kMsgNameExists, __LINE__,
                       kvbStringFormat("SELECT COUNT(*) FROM %S WHERE THR_NAME=?", table),
                       KvbDatavar(name)) != 0)
            return false;
        if (!nextId("THRHLD", &id, MON_HERE)) return false;
        // Only wraps the caller's pointers, without copying the arrays. Each array that is not
        // null must hold at least count entries, or kRangeCount if count is larger, because the
        // builder reads that many.
        const ThresholdRanges ranges{count, names, starts, ends, colors};
        return executePrepared(
            thresholdInsert(table, id, name, description, user, uuid, now(), folderId, ranges),
            __LINE__);
    });
    if (!created) return false;
    if (outId != nullptr) *outId = id;
    return true;
}

ReposDataAccessCursor* MonitorRDAImpl::getThresholds(int thresholdId, const KvbString& name) {
    if (!checkBackend(MON_HERE)) return nullptr;
    return queryPrepared(thresholdsQuery(backend->getColumnList("THRHLD", ""), tableName("THRHLD"),
                                         thresholdId, name),
                         __LINE__);
}

ReposDataAccessCursor* MonitorRDAImpl::findThreshold(int thresholdId, const KvbString& name,
                                                     const KvbString& uuid) {
    if (!checkBackend(MON_HERE)) return nullptr;
    // Same precedence as findDimension: a positive id, then the UUID, then the name.
    return findObject("THRHLD", thresholdId, "THR_ID", uuid, "UUID", name, "THR_NAME", __LINE__);
}

bool MonitorRDAImpl::updateThreshold(int thresholdId, const KvbString& name,
                                     const KvbString& description, const KvbString& user,
                                     int folderId, int count, const KvbString* names,
                                     const double* starts, const double* ends, const int* colors) {
    if (!checkBackend(MON_HERE)) return false;
    if (thresholdId == -1) return true;
    // Unlike for dimensions and report groups, a folder alone is enough to start an update here,
    // and so is a positive count. A user alone is not.
    if (name.isNull() && description.isNull() && folderId == -1 && count <= 0) return true;
    if (!equalityTextsFit(MON_HERE, {{"THR_NAME", name}})) return false;
    return inTransaction(__LINE__, Begin::logged, [&] {
        const ThresholdRanges ranges{count, names, starts, ends, colors};
        // The ranges are written along with whatever started the update. Moving a threshold to
        // another folder with count 0 passes the early return above and sets its range columns to
        // null.
        return executePrepared(thresholdUpdate(tableName("THRHLD"), now(), thresholdId, name,
                                               description, user, folderId, ranges),
                               __LINE__);
    });
}

bool MonitorRDAImpl::deleteThreshold(int thresholdId) {
    if (!checkBackend(MON_HERE)) return false;
    // Three tables refer to thresholds: task rules, dimension links and report groups. All three
    // are redirected to threshold 1 in the same transaction as the delete; a new table with a
    // THR_ID needs its own step in this list.
    return deleteAndRepoint(thresholdId,
                            {{"DELETE FROM %S WHERE THR_ID=?", "THRHLD", false},
                             {"UPDATE %S SET THR_ID=? WHERE THR_ID=?", "JBRUME", true},
                             {"UPDATE %S SET THR_ID=? WHERE THR_ID=?", "DIMGRP", true},
                             {"UPDATE %S SET THR_ID=? WHERE THR_ID=?", "RPTGRP", true}},
                            __LINE__);
}
