// The data exploration object.
#include "domain/explorer_rdaimpl.h"

#include <climits>
#include <memory>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"

namespace {

constexpr const char* kSource = "explorer_rdaimpl";
constexpr const char* kProjectType = "DataExploration";

// Positions in a whole MPRJ row.
constexpr int kProjectNameColumn = 1;
// Like the name position, this depends on the column order that the whole-row select yields. If
// that order shifts, updateProject would put another column's text into its events.
constexpr int kProjectUuidColumn = 8;

using CursorPtr = ReposCursorPtr;

// SMPTYP of the identification definitions: 0 column name sampling (a true
// flag), 1 data sampling.
KvbDatavar definitionSampleType(bool flag) { return KvbDatavar(flag ? 0 : 1); }

// A flag stored as a number: 1 for true, 0 for false. A boolean parameter
// is refused by the direct SQLite backend.
KvbDatavar flagValue(bool flag) { return KvbDatavar(flag ? 1 : 0); }

// The procedure type columns are integers that callers fill from text.
// PostgreSQL refuses a text parameter for an integer column, so a text that
// is a whole decimal number goes as that number; any other text goes as
// given (and fails there as it would have).
KvbDatavar procedureType(const KvbString& type) {
    // A null type is bound with the integer type, not as text, so an integer column is not handed
    // a text parameter.
    if (type.isNull()) return KvbDatavar(KVB_INT);
    const std::string& text = type.str();
    // Skips one leading sign. The size test comes first so that an empty text is not indexed.
    std::size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // No digits follow: an empty text gives 0 == 0 and a lone "-" gives 1 == 1. Neither is a
    // number, so both go on as text.
    if (i == text.size()) return KvbDatavar(type);
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return KvbDatavar(type);
        number = number * 10 + (text[i] - '0');
        // Tested after each digit, so the long long cannot overflow however long the text is. The
        // limit is one above INT_MAX because the sign is not applied yet: with a 32-bit int, the
        // digits of "-2147483648" must get through here.
        if (number > static_cast<long long>(INT_MAX) + 1) return KvbDatavar(type);
    }
    if (text[0] == '-') number = -number;
    // Settles the one value that the loop lets through too generously: "2147483648" without a
    // minus is above INT_MAX and goes as text, while "-2147483648" equals INT_MIN and goes as a
    // number. Leading zeros and a plus are dropped on the way, so "+007" is bound as 7.
    if (number < INT_MIN || number > INT_MAX) return KvbDatavar(type);
    return KvbDatavar(static_cast<int>(number));
}

}  // namespace

// Expands to two arguments, the source name and the line. It has to be a macro: inside a function,
// __LINE__ would give that function's own line and not the place that reports the failure.
#define EXP_HERE kSource, __LINE__

// Table keys, which tableName turns into real names, in the order deleteProjectData clears them.
// Each table listed needs a PRJ_ID column, because deleteProjectRows filters on it. A new table
// with project rows must be added here, or its rows outlive the project. MDBCON, MTABLE and MDFLD
// are absent because their rows carry no project id, and MPRJ is absent because deleteProject
// removes that row itself.
const char* const ExplorerRDAImpl::kProjectDataTables[] = {
    "MIDDEF", "MDEFVL", "MPKEY",  "MPKFLD", "MFKEY",  "MFKFLD", "MSP",    "MSPFLD",
    "MINDEX", "MSMPLG", "MDRLMD", "MPRJDB", "MPJTBL", "MPJFLD", "MPJPRF", "MNOTES",
    "MMATC1", "MMATC2", "MMATC3", "MMATC4", "MMATC5", "MMATC6", "MMDEFS", "MPJFL2"};
const int ExplorerRDAImpl::kProjectDataTableCount =
    static_cast<int>(sizeof(kProjectDataTables) / sizeof(kProjectDataTables[0]));

ExplorerRDAImpl::ExplorerRDAImpl(ReposDataAccess* backendIn) : BaseRDAImpl(backendIn) {}

ExplorerRDAImpl::~ExplorerRDAImpl() = default;

// This method and the four short ones below only forward to the base class. The BaseRDAImpl::
// qualifier matters: without it each would call itself without end.
bool ExplorerRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}
bool ExplorerRDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }
KvbString ExplorerRDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}
void ExplorerRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}
void ExplorerRDAImpl::release() { BaseRDAImpl::release(); }

// ---------------------------------------------------------------- helpers

template <class... V>
bool ExplorerRDAImpl::insertRow(const char* tableKey, const char* format, const V&... values) {
    // The addresses of the values are handed to paramExec next to a bare count, so each argument
    // must really be a KvbDatavar. Passing a plain int or a KvbString stops the build here.
    static_assert((std::is_same_v<V, KvbDatavar> && ...), "values are KvbDatavar");
    // The format holds one %S for the table name, which cannot be a bound parameter. The question
    // marks stay in the text and are filled by position, so the values must come in the order of
    // the column list.
    const KvbString sql = kvbStringFormat(format, tableName(tableKey));
    // The count is taken from the arguments, not from the question marks in the text. Adding a
    // column means changing the column list, the placeholders and the arguments together.
    if (backend->paramExec(sql, nullptr, static_cast<int>(sizeof...(V)), &values...)) return true;
    // The failure is logged here, so the add methods just pass the false on.
    logBackendError(EXP_HERE);
    return false;
}

// Draws the next number of the counter named by key. On failure the reason is logged and *id is
// left untouched.
bool ExplorerRDAImpl::drawId(const char* key, int* id) {
    KvbDatavar value;
    // A call that succeeds but delivers a null counts as a failure too, so that no row is inserted
    // under an id that was never given out.
    if (!backend->getNextId(KvbString(key), &value) || value.isNull()) {
        logBackendError(EXP_HERE);
        return false;
    }
    *id = value.asInt();
    return true;
}

// Draws an id, lets the callback insert the row with it, and reports the id only once the row is
// in. The counter key is separate from the table the callback writes to, which lets
// addStoredProcedure use another table's counter. The callback runs before this returns, so the
// callers' lambdas can capture their arguments by reference.
template <class Insert>
bool ExplorerRDAImpl::insertWithId(const char* idKey, int* outId, Insert insert) {
    int id = 0;
    if (!drawId(idKey, &id)) return false;
    // The id is already drawn at this point, so a failed insert can leave a gap in the numbering.
    // Callers must not count on ids without holes.
    if (!insert(KvbDatavar(id))) return false;
    // outId may be null when the caller has no use for the id. It keeps its old value on each
    // failure path.
    if (outId != nullptr) *outId = id;
    return true;
}

// Runs a whole-row select on MPRJ with the given tail and returns only the fetch status, so
// callers can tell a found row from a failed read. The line is a parameter so that the log names
// the calling method and not this helper.
template <class... V>
int ExplorerRDAImpl::projectRow(int line, const char* tail, const V&... values) {
    CursorPtr cursor(select(kSource, line, wholeRowsSql("MPRJ", tail), values...));
    return lookUpRow(kSource, line, cursor.get());
}

// ---------------------------------------------------------------- projects

bool ExplorerRDAImpl::createProject(const KvbString& name, const KvbString& comment,
                                    const KvbString& user, int, int folderId, int* outId) {
    if (!checkBackend(EXP_HERE)) return false;
    // The name is compared by equality in the lookup below, so it has to pass this check before a
    // transaction is opened for it.
    if (!equalityTextsFit(EXP_HERE, {{"PRJ_NM", name}})) return false;
    // Zero and negative folder ids all become 0, so -1 and 0 mean the same folder while 5 stays 5.
    // The lookup and the insert both use this value; if one took folderId as given, the name check
    // would search a different folder than the row goes to.
    const int folder = folderId > 0 ? folderId : 0;
    // The name check and the insert are one step: two callers creating one
    // name at once would both find it free.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(EXP_HERE, transaction);
        return false;
    }
    // The lock must come before the lookup, since the answer of the lookup has to hold until the
    // insert. This and the later early returns leave without a commit, and the transaction object
    // rolls back as it goes out of scope.
    if (!lockNames("MPRJ", {name}, EXP_HERE)) return false;
    // A check that could not read stops the create with its reason: taken
    // for a free name, the failure would be followed by an id draw and an
    // insert that fail for its sake.
    const int taken = projectRow(__LINE__, " WHERE PRJ_NM=? AND FLDR_ID=?", KvbDatavar(name), KvbDatavar(folder));
    if (taken == FETCH_ERROR) return false;
    // Name and folder are matched together, so the same name may exist in two different folders.
    if (taken == FETCH_ROW) {
        return refuse(EXP_HERE, kvbStringFormat("Project %s already exists in folder %d", name, folder));
    }
    int id = 0;
    // Drawn only after the name is known to be free, so a refused create uses up no id.
    if (!nextId("MPRJ", &id, EXP_HERE)) return false;
    // One value fills PRJ_DATE, PMDATE and PADATE, so the three agree in a new row even if the
    // date changes during the call.
    const KvbDatavar today(KvbDate::currentDate().asDouble());
    const KvbString uuid = kvbGetUUID();
    // Thirteen columns but ten parameters: the three last-run columns start as the literals 0, 0
    // and -1, and setProjectLastRun overwrites them later.
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (PRJ_ID, PRJ_NM, PRJ_COMM, PRJ_DATE, PMDATE, PADATE, PMUSER, PCUSER, "
        "PRJ_UUID, FLDR_ID, "
        "LRDATE, LRDUR, LRST) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, -1)",
        tableName("MPRJ"));
    if (!exec(EXP_HERE, sql, nullptr, KvbDatavar(id), KvbDatavar(name), KvbDatavar(comment), today,
              today, today, KvbDatavar(user), KvbDatavar(user), KvbDatavar(uuid),
              KvbDatavar(folder)))
        return false;
    if (!transaction.commit()) {
        logBackendError(EXP_HERE);
        return false;
    }
    // The id and the event go out only after the commit, so nobody is told of a project that was
    // rolled back.
    if (outId != nullptr) *outId = id;
    postObjectChanged(0, kProjectType, id, uuid);
    return true;
}

ReposDataAccessCursor* ExplorerRDAImpl::getProjects() {
    if (!checkBackend(EXP_HERE)) return nullptr;
    return selectRows(EXP_HERE, "MPRJ", "");
}

// Returns null when the backend check fails. The caller owns the cursor, which is why
// updateProject puts it into a CursorPtr at once. An unknown id is not told apart here; it shows
// when the row is fetched.
ReposDataAccessCursor* ExplorerRDAImpl::getProject(int projectId) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    return selectRows(EXP_HERE, "MPRJ", " WHERE PRJ_ID=?", KvbDatavar(projectId));
}

// False covers a failed backend check and a failed read as well as a missing name. Code that must
// tell these apart needs the status from projectRow, as createProject does.
bool ExplorerRDAImpl::projectNameExists(const KvbString& name, int folderId) {
    if (!checkBackend(EXP_HERE)) return false;
    return projectRow(__LINE__, " WHERE PRJ_NM=? AND FLDR_ID=?", KvbDatavar(name), KvbDatavar(folderId)) ==
           FETCH_ROW;
}

// As with projectNameExists, only true is a definite answer: false also comes back when the row
// could not be read.
bool ExplorerRDAImpl::projectExists(int projectId) {
    if (!checkBackend(EXP_HERE)) return false;
    return projectRow(__LINE__, " WHERE PRJ_ID=?", KvbDatavar(projectId)) == FETCH_ROW;
}

// Reads the old name and UUID first, then updates, then picks the event by comparing old and new
// name. The read has to precede the UPDATE, because afterwards the old name is gone from the row.
bool ExplorerRDAImpl::updateProject(int projectId, const KvbString& name,
                                    const KvbString& comment) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!equalityTextsFit(EXP_HERE, {{"PRJ_NM", name}})) return false;
    KvbString oldName;
    KvbString uuid("");
    {
        // The inner block ends the life of the cursor before the UPDATE runs on the same table.
        CursorPtr project(getProject(projectId));
        // Unread, the old name and UUID would go out wrong in the event.
        const int status = lookUpRow(EXP_HERE, project.get());
        if (status == FETCH_ERROR) return false;
        // Without a row both texts keep their starting values and the update still goes ahead;
        // only a failed read stops it.
        if (status == FETCH_ROW) {
            oldName = project->getString(kProjectNameColumn);
            uuid = project->getString(kProjectUuidColumn);
        }
    }
    if (!exec(
            EXP_HERE,
            kvbStringFormat("UPDATE %S SET PRJ_NM=?, PRJ_COMM=? WHERE PRJ_ID=?", tableName("MPRJ")),
            nullptr, KvbDatavar(name), KvbDatavar(comment), KvbDatavar(projectId)))
        return false;
    // Editing just the comment leaves the names equal and sends the plain change event, with 2
    // where createProject sends 0. A real rename sends both names instead. A null old name has
    // nothing to rename from, so it also takes the plain event.
    if (oldName.isNull() || oldName.compare(name, true) == 0)
        postObjectChanged(2, kProjectType, projectId, uuid);
    else
        postObjectRenamed(kProjectType, projectId, uuid, oldName, name);
    return true;
}

// Replaces the last-run values in place, so only the latest run is kept. Unlike updateProject it
// posts no event. runDate is a date in number form, as createProject stores its dates.
bool ExplorerRDAImpl::setProjectLastRun(int projectId, double runDate, int duration, int status) {
    if (!checkBackend(EXP_HERE)) return false;
    return exec(EXP_HERE,
                kvbStringFormat("UPDATE %S SET LRDATE=?, LRDUR=?, LRST=? WHERE PRJ_ID=?",
                                tableName("MPRJ")),
                nullptr, KvbDatavar(runDate), KvbDatavar(duration), KvbDatavar(status),
                KvbDatavar(projectId));
}

// Clears one table, named by its key, for one project. It opens no transaction and writes no log
// entry on a failed delete: it keeps the backend's reason, and deleteProjectData does the logging.
bool ExplorerRDAImpl::deleteProjectRows(int projectId, const KvbString& tableKey) {
    if (!checkBackend(EXP_HERE)) return false;
    // Starts as a number and changes type for one table only: project 42 is bound as the number 42
    // everywhere except in MMATC5, where it is bound as text.
    KvbDatavar id(projectId);
    // MMATC5 keeps its project id as text.
    if (tableKey.compare(KvbString("MMATC5"), true) == 0) id.setType(KVB_STRING);
    const KvbString sql =
        kvbStringFormat("DELETE FROM %S WHERE PRJ_ID=?", tableName(tableKey.c_str()));
    return backend->paramExec(sql, nullptr, 1, &id) || keepBackendReason();
}

// Empties the listed tables but leaves the MPRJ row, so the project itself survives with its id,
// name and folder. All deletes share one transaction: if the tenth table fails, the nine before it
// are restored.
bool ExplorerRDAImpl::deleteProjectData(int projectId) {
    if (!checkBackend(EXP_HERE)) return false;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    // Stops at the first table that fails. Returning without a commit is what undoes the deletes
    // already made.
    for (const char* key : kProjectDataTables) {
        if (!deleteProjectRows(projectId, KvbString(key))) {
            logBackendError(EXP_HERE);
            return false;
        }
    }
    if (!transaction.commit()) {
        logBackendError(EXP_HERE);
        return false;
    }
    return true;
}

bool ExplorerRDAImpl::deleteProject(int projectId) {
    if (!checkBackend(EXP_HERE)) return false;
    // Path and identity are read before the row goes.
    const DeleteNotice notice = prepareObjectDeleted(
        kProjectType, projectId, "Error building path for DataExploration=%d", EXP_HERE);
    // Opened before deleteProjectData is called, so that its transaction becomes the inner one.
    // The other way round, the data could be gone for good while the project row remained.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    // Its own transaction nests inside this one: a failure anywhere rolls
    // back every row.
    if (!deleteProjectData(projectId)) return false;
    // MPRJ is not among kProjectDataTables, so the project's own row needs its own delete.
    if (!exec(EXP_HERE, kvbStringFormat("DELETE FROM %S WHERE PRJ_ID=?", tableName("MPRJ")),
              nullptr, KvbDatavar(projectId)))
        return false;
    if (!transaction.commit()) {
        logBackendError(EXP_HERE);
        return false;
    }
    // Sent only after the outer commit, using the details gathered at the start, since by now they
    // can no longer be read from the row.
    postObjectDeleted(notice);
    return true;
}

// ---------------------------------------------------------------- metadata adds

bool ExplorerRDAImpl::addConnection(const KvbString& databaseName, const KvbString& connectString,
                                    const KvbString& type, int* outDbId) {
    if (!checkBackend(EXP_HERE)) return false;
    // A connection has no parent ids to check and carries no project id. It is tied to a project
    // by a separate addProjectDatabase call.
    return insertWithId("MDBCON", outDbId, [&](const KvbDatavar& id) {
        return insertRow(
            "MDBCON", "INSERT INTO %S (DB_ID, CON_DBNM, CON_CNSTR, CON_TYPE) VALUES (?, ?, ?, ?)",
            id, KvbDatavar(databaseName), KvbDatavar(connectString), KvbDatavar(type));
    });
}

// Adds a table under a connection, not under a project. The returned id is what addProjectTable
// then links to a project.
bool ExplorerRDAImpl::addTable(int dbId, const KvbString& name, const KvbString& schema,
                               const KvbString& type, const KvbString& catalog, int* outTableId) {
    if (!checkBackend(EXP_HERE)) return false;
    // Parent ids are checked before an id is drawn, so a refused call uses none up. The text in
    // each pair names the parent that the id stands for. The other add methods that take parent
    // ids keep the same order.
    if (!parentIdsValid(EXP_HERE, {{"connection", dbId}})) return false;
    return insertWithId("MTABLE", outTableId, [&](const KvbDatavar& id) {
        return insertRow(
            "MTABLE",
            "INSERT INTO %S (TBL_ID, DB_ID, TBL_NM, TBL_SCH, TBL_TYPE, TBL_CAT) VALUES "
            "(?, ?, ?, ?, ?, ?)",
            id, KvbDatavar(dbId), KvbDatavar(name), KvbDatavar(schema), KvbDatavar(type),
            KvbDatavar(catalog));
    });
}

// Adds a column description below a table and its connection. The binding order follows the column
// list, with the parent ids last, and not the parameter order, where they come first.
bool ExplorerRDAImpl::addField(int tableId, int dbId, const KvbString& name, const KvbString& type,
                               int length, int position, int* outFieldId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"table", tableId}, {"connection", dbId}})) return false;
    return insertWithId("MDFLD", outFieldId, [&](const KvbDatavar& id) {
        return insertRow(
            "MDFLD",
            "INSERT INTO %S (FLD_ID, FLD_NM, FLD_TYP, FLD_LEN, FLD_POS, TBL_ID, DB_ID) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            id, KvbDatavar(name), KvbDatavar(type), KvbDatavar(length), KvbDatavar(position),
            KvbDatavar(tableId), KvbDatavar(dbId));
    });
}

// Links a connection to a project. It draws no id and does not look for an existing link, so what
// happens to a duplicate is up to the table.
bool ExplorerRDAImpl::addProjectDatabase(int projectId, int dbId, int version) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}})) return false;
    return insertRow("MPRJDB", "INSERT INTO %S (PRJ_ID, DB_ID, DB_VER) VALUES (?, ?, ?)",
                     KvbDatavar(projectId), KvbDatavar(dbId), KvbDatavar(version));
}

bool ExplorerRDAImpl::addProjectTable(int projectId, int tableId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"table", tableId}})) return false;
    return insertRow("MPJTBL", "INSERT INTO %S (PRJ_ID, TBL_ID) VALUES (?, ?)",
                     KvbDatavar(projectId), KvbDatavar(tableId));
}

// Writes a link row with just the two ids. addProjectFieldMatchCodes also inserts into MPJFLD
// rather than updating this row, so calling both for one field asks for two rows.
bool ExplorerRDAImpl::addProjectField(int projectId, int fieldId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"field", fieldId}})) return false;
    return insertRow("MPJFLD", "INSERT INTO %S (PRJ_ID, FLD_ID) VALUES (?, ?)",
                     KvbDatavar(projectId), KvbDatavar(fieldId));
}

bool ExplorerRDAImpl::addIndex(int projectId, int dbId, const KvbString& name,
                               const KvbString& expression, int* outIndexId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}})) return false;
    // This counter is shared with addStoredProcedure, so index ids need not be consecutive: if an
    // index draws 7 and a procedure draws 8, the next index cannot get 8.
    return insertWithId("MINDEX", outIndexId, [&](const KvbDatavar& id) {
        return insertRow(
            "MINDEX",
            "INSERT INTO %S (IDX_ID, IDX_NM, IDX_EXPR, PRJ_ID, DB_ID) VALUES (?, ?, ?, ?, ?)", id,
            KvbDatavar(name), KvbDatavar(expression), KvbDatavar(projectId), KvbDatavar(dbId));
    });
}

// A key gets no id of its own. It is known by its name together with the table, project and
// connection, so addPrimaryKeyField must be given exactly the same four values.
bool ExplorerRDAImpl::addPrimaryKey(int projectId, int dbId, int tableId, const KvbString& name) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}, {"table", tableId}})) return false;
    return insertRow("MPKEY", "INSERT INTO %S (PK_NM, TBL_ID, PRJ_ID, DB_ID) VALUES (?, ?, ?, ?)",
                     KvbDatavar(name), KvbDatavar(tableId), KvbDatavar(projectId),
                     KvbDatavar(dbId));
}

// Adds one row for each column of a key: a key over three columns takes one addPrimaryKey call and
// three calls here with the same keyName. No position is stored, so the order of the calls is not
// recorded in a column.
bool ExplorerRDAImpl::addPrimaryKeyField(int projectId, int dbId, int tableId,
                                         const KvbString& keyName, int fieldId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}, {"table", tableId}, {"field", fieldId}}))
        return false;
    return insertRow("MPKFLD",
                     "INSERT INTO %S (FLD_ID, PK_NM, TBL_ID, PRJ_ID, DB_ID) VALUES (?, ?, ?, ?, ?)",
                     KvbDatavar(fieldId), KvbDatavar(keyName), KvbDatavar(tableId),
                     KvbDatavar(projectId), KvbDatavar(dbId));
}

// Works like addPrimaryKey, with the name as the link to the rows that addForeignKeyField adds.
bool ExplorerRDAImpl::addForeignKey(int projectId, int dbId, int tableId, const KvbString& name) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}, {"table", tableId}})) return false;
    return insertRow("MFKEY", "INSERT INTO %S (FK_NM, TBL_ID, PRJ_ID, DB_ID) VALUES (?, ?, ?, ?)",
                     KvbDatavar(name), KvbDatavar(tableId), KvbDatavar(projectId),
                     KvbDatavar(dbId));
}

// Adds one pair of columns, a foreign one and the primary one it points to. The unnamed int before
// pkTableId is ignored, but callers must still pass it so that the later arguments keep their
// places.
bool ExplorerRDAImpl::addForeignKeyField(int projectId, const KvbString& keyName, int dbId,
                                         int fkTableId, int fkFieldId, int, int pkTableId,
                                         int pkFieldId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE,
                        {{"project", projectId}, {"connection", dbId}, {"table", fkTableId}, {"field", fkFieldId}}))
        return false;
    // FKISPTBL is the fixed 1, so eight columns take seven values. The primary side is bound first
    // although its parameters come last; swapping the pairs would still compile and would turn the
    // relation round.
    return insertRow("MFKFLD",
                     "INSERT INTO %S (FKISPTBL, PKTBL_ID, PKFLD_ID, FKTBL_ID, FKFLD_ID, FK_NM, "
                     "PRJ_ID, DB_ID) VALUES (1, ?, ?, ?, ?, ?, ?, ?)",
                     KvbDatavar(pkTableId), KvbDatavar(pkFieldId), KvbDatavar(fkTableId),
                     KvbDatavar(fkFieldId), KvbDatavar(keyName), KvbDatavar(projectId),
                     KvbDatavar(dbId));
}

bool ExplorerRDAImpl::addStoredProcedure(int projectId, int dbId, const KvbString& name,
                                         const KvbString& remarks, const KvbString& type,
                                         int* outId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}})) return false;
    // Procedures draw from the index counter.
    return insertWithId("MINDEX", outId, [&](const KvbDatavar& id) {
        // The row goes to MSP although the id comes from the MINDEX counter. The type passes
        // through procedureType, so "2" is bound as the number 2.
        return insertRow("MSP",
                         "INSERT INTO %S (SP_ID, SP_NM, SP_REM, SP_TYPE, PRJ_ID, DB_ID) VALUES (?, "
                         "?, ?, ?, ?, ?)",
                         id, KvbDatavar(name), KvbDatavar(remarks), procedureType(type),
                         KvbDatavar(projectId), KvbDatavar(dbId));
    });
}

// procedureId is the id that addStoredProcedure hands out, so the procedure has to be added first.
// The field's own type gets the same text-to-number treatment as the procedure's.
bool ExplorerRDAImpl::addStoredProcedureField(int projectId, int dbId, int procedureId,
                                              const KvbString& name, const KvbString& type) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"connection", dbId}, {"stored procedure", procedureId}}))
        return false;
    return insertRow(
        "MSPFLD",
        "INSERT INTO %S (SPFLD_NM, SPFLDTYP, SP_ID, PRJ_ID, DB_ID) VALUES (?, ?, ?, ?, ?)",
        KvbDatavar(name), procedureType(type), KvbDatavar(procedureId), KvbDatavar(projectId),
        KvbDatavar(dbId));
}

bool ExplorerRDAImpl::addIdentificationDefinition(int projectId, int identId, const KvbString& name,
                                                  bool flag, const KvbString& locale, int* outUid) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}})) return false;
    // getIdentificationDefinition later finds the row by equality on these two texts, so both are
    // checked before they are stored.
    if (!equalityTextsFit(EXP_HERE, {{"IDENT_NM", name}, {"LOCALE", locale}})) return false;
    // The drawn id goes into ID_UID and is bound last. IDENT_ID is the caller's own number and is
    // not returned.
    return insertWithId("MIDDEF", outUid, [&](const KvbDatavar& id) {
        // The flag is stored inverted here: true becomes 0 in SMPTYP. The lookups use the same
        // helper, and the two sides must stay together or stored definitions would no longer be
        // found.
        return insertRow(
            "MIDDEF",
            "INSERT INTO %S (IDENT_ID, IDENT_NM, ID_CRVER, ID_DLVER, ID_MDVER, PRJ_ID, "
            "SMPTYP, LOCALE, ID_UID) VALUES (?, ?, 0, 0, 0, ?, ?, ?, ?)",
            KvbDatavar(identId), KvbDatavar(name), KvbDatavar(projectId),
            definitionSampleType(flag), KvbDatavar(locale), id);
    });
}

bool ExplorerRDAImpl::addDefinitionValue(int projectId, int identId, int valueId,
                                         const KvbString& value, const KvbString& description,
                                         bool flag, int* outValueRid) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}})) return false;
    // The drawn id becomes IDVALRID, bound second, while IDVAL_ID takes the caller's valueId. The
    // drawn one is what the sample methods expect as valueRid.
    return insertWithId("MDEFVL", outValueRid, [&](const KvbDatavar& id) {
        // SMPTYP here takes the flag as it is, true as 1, while the column of the same name in
        // MIDDEF stores true as 0. Exchanging flagValue and definitionSampleType would swap the
        // meaning of the rows without any error.
        return insertRow("MDEFVL",
                         "INSERT INTO %S (IDENT_ID, IDVALRID, IDVAL_ID, IDVAL_VL, IDVALDES, "
                         "IDVCRVER, IDVDLVER, IDVMDVER, PRJ_ID, SMPTYP) VALUES (?, ?, ?, ?, ?, 0, "
                         "0, 0, ?, ?)",
                         KvbDatavar(identId), id, KvbDatavar(valueId), KvbDatavar(value),
                         KvbDatavar(description), KvbDatavar(projectId), flagValue(flag));
    });
}

// Stores the result of sampling one field for one definition value. getSampleFields finds the row
// again through valueRid and projectId, so both must match what is later asked for.
bool ExplorerRDAImpl::addSample(int projectId, int fieldId, int valueRid, int sampleType, int n,
                                int size, int matches, int* outSampleId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"field", fieldId}})) return false;
    return insertWithId("MSMPLG", outSampleId, [&](const KvbDatavar& id) {
        return insertRow("MSMPLG",
                         "INSERT INTO %S (SMP_ID, FLD_ID, IDVALRID, SMP_TYPE, SMP_N, SMP_SIZE, "
                         "SMP_MATCH, PRJ_ID) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         id, KvbDatavar(fieldId), KvbDatavar(valueRid), KvbDatavar(sampleType),
                         KvbDatavar(n), KvbDatavar(size), KvbDatavar(matches),
                         KvbDatavar(projectId));
    });
}

bool ExplorerRDAImpl::addProjectFieldSample(int projectId, int fieldId, int valueRid,
                                            bool sampleType, int sampleId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"field", fieldId}})) return false;
    // sampleId is bound before the flag although it is the last parameter, because the column list
    // names SMP_ID ahead of SMPTYP.
    return insertRow(
        "MPJFL2",
        "INSERT INTO %S (PRJ_ID, FLD_ID, IDVALRID, SMP_ID, SMPTYP) VALUES (?, ?, ?, ?, ?)",
        KvbDatavar(projectId), KvbDatavar(fieldId), KvbDatavar(valueRid), KvbDatavar(sampleId),
        flagValue(sampleType));
}

bool ExplorerRDAImpl::addMatchDefinition(int projectId, int userMatch, int definitionId,
                                         const KvbString& definitionName, const KvbString& locale,
                                         int sensitivity, int* outAssignmentId) {
    if (!checkBackend(EXP_HERE)) return false;
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}})) return false;
    // The drawn id is stored as MASN_ID and returned as the assignment id, which is separate from
    // the caller's definitionId in MMDEFID.
    return insertWithId("MMDEFS", outAssignmentId, [&](const KvbDatavar& id) {
        // The locale is bound last, after the sensitivity, which is the reverse of the parameter
        // order.
        return insertRow("MMDEFS",
                         "INSERT INTO %S (MASN_ID, PRJ_ID, USERMTC, MMDEFID, MMDEFNM, MMSENSE, "
                         "MMLOCALE) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         id, KvbDatavar(projectId), KvbDatavar(userMatch), KvbDatavar(definitionId),
                         KvbDatavar(definitionName), KvbDatavar(sensitivity), KvbDatavar(locale));
    });
}

bool ExplorerRDAImpl::addProjectFieldMatchCodes(int projectId, int fieldId, const KvbString& code1,
                                                int assignment1, const KvbString& code2,
                                                int assignment2, const KvbString& code3,
                                                int assignment3, const KvbString& code4,
                                                int assignment4, const KvbString& code5,
                                                int assignment5, const KvbString& code6) {
    if (!checkBackend(EXP_HERE)) return false;
    // Codes one to five each come with an assignment id and the sixth comes alone. The ids checked
    // here are only the project and the field; the assignment ids are stored as they are.
    if (!parentIdsValid(EXP_HERE, {{"project", projectId}, {"field", fieldId}})) return false;
    // Fourteen columns for thirteen arguments: no argument carries MASN_ID6,
    // which stays null, and every other argument lands in its own column.
    return insertRow(
        "MPJFLD",
        "INSERT INTO %S (PRJ_ID, FLD_ID, MASN_ID6, FLD_CL1, MASN_ID1, FLD_CL2, MASN_ID2, "
        "FLD_CL3, MASN_ID3, FLD_CL4, MASN_ID4, FLD_CL5, MASN_ID5, FLD_CL6) VALUES (?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        KvbDatavar(projectId), KvbDatavar(fieldId), KvbDatavar::nullOf(KVB_INT), KvbDatavar(code1),
        KvbDatavar(assignment1), KvbDatavar(code2), KvbDatavar(assignment2), KvbDatavar(code3),
        KvbDatavar(assignment3), KvbDatavar(code4), KvbDatavar(assignment4), KvbDatavar(code5),
        KvbDatavar(assignment5), KvbDatavar(code6));
}

// ---------------------------------------------------------------- metadata queries
// A failed query here is logged twice: with the backend's detail and as the
// missing cursor the cached copy was to be made from.

ReposDataAccessCursor* ExplorerRDAImpl::getProjectTables(int projectId) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    // The outer joins keep a row for each link in MPJTBL even if its table or connection row is
    // missing; the joined columns are then null. The three table names must stay in the order a,
    // b, c.
    const KvbString sql = kvbStringFormat(
        "SELECT a.PRJ_ID, b.TBL_NM, b.TBL_SCH, c.CON_CNSTR, b.TBL_CAT FROM %S a LEFT OUTER JOIN %S "
        "b ON "
        "a.TBL_ID=b.TBL_ID LEFT OUTER JOIN %S c ON b.DB_ID=c.DB_ID WHERE a.PRJ_ID=?",
        tableName("MPJTBL"), tableName("MTABLE"), tableName("MDBCON"));
    return cacheCursor(select(EXP_HERE, sql, KvbDatavar(projectId)));
}

// All five values must match. They are bound in the order of the WHERE clause, so identId goes
// first although it is the fourth parameter. No match gives a cursor without rows, not a null.
ReposDataAccessCursor* ExplorerRDAImpl::getIdentificationDefinition(int projectId,
                                                                    const KvbString& name,
                                                                    const KvbString& locale,
                                                                    int identId, bool flag) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    const KvbString sql = wholeRowsSql(
        "MIDDEF", " WHERE IDENT_ID=? AND IDENT_NM=? AND PRJ_ID=? AND SMPTYP=? AND LOCALE=?");
    return cacheCursor(select(EXP_HERE, sql, KvbDatavar(identId), KvbDatavar(name),
                              KvbDatavar(projectId), definitionSampleType(flag),
                              KvbDatavar(locale)));
}

// The flag is mapped as in addIdentificationDefinition, so true asks for the rows with SMPTYP 0.
ReposDataAccessCursor* ExplorerRDAImpl::getIdentificationDefinitions(int projectId, bool flag) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    const KvbString sql = wholeRowsSql("MIDDEF", " WHERE PRJ_ID=? AND SMPTYP=?");
    return cacheCursor(select(EXP_HERE, sql, KvbDatavar(projectId), definitionSampleType(flag)));
}

// Filters on the caller-given identId, not on a drawn id. SMPTYP is not part of the condition, so
// values stored with either flag come back together.
ReposDataAccessCursor* ExplorerRDAImpl::getDefinitionValues(int projectId, int identId) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    const KvbString sql = wholeRowsSql("MDEFVL", " WHERE PRJ_ID=? AND IDENT_ID=?");
    return cacheCursor(select(EXP_HERE, sql, KvbDatavar(projectId), KvbDatavar(identId)));
}

ReposDataAccessCursor* ExplorerRDAImpl::getSampleFields(int projectId, int valueRid) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    // These are inner joins, so a sample whose field, table or connection row is missing drops
    // out, and a field sampled twice for one value appears twice. FLD_TYP and FLD_LEN are selected
    // twice, as columns 5 and 6 and again as 10 and 11. Removing the second pair would move
    // SMP_SIZE and SMP_MATCH from 12 and 13 to 10 and 11 for readers that go by position.
    const KvbString sql = kvbStringFormat(
        "SELECT fld.FLD_ID, fld.FLD_NM, fld.DB_ID, fld.TBL_ID, fld.FLD_TYP, fld.FLD_LEN, "
        "db.CON_DBNM, tbl.TBL_NM, "
        "tbl.TBL_SCH, fld.FLD_TYP, fld.FLD_LEN, smp.SMP_SIZE, smp.SMP_MATCH FROM %S fld, %S db, %S "
        "tbl, %S smp "
        "WHERE fld.DB_ID=db.DB_ID AND fld.TBL_ID=tbl.TBL_ID AND fld.FLD_ID=smp.FLD_ID AND "
        "smp.IDVALRID=? AND "
        "smp.PRJ_ID=? ORDER BY fld.FLD_NM",
        tableName("MDFLD"), tableName("MDBCON"), tableName("MTABLE"), tableName("MSMPLG"));
    // The value id is bound before the project id, following the WHERE clause. Both are ints, so a
    // swap would compile and just find the wrong rows.
    return cacheCursor(select(EXP_HERE, sql, KvbDatavar(valueRid), KvbDatavar(projectId)));
}

// Returns the rows addMatchDefinition stored for the project. No ORDER BY is given, so callers
// must not rely on the order of insertion.
ReposDataAccessCursor* ExplorerRDAImpl::getMatchDefinitions(int projectId) {
    if (!checkBackend(EXP_HERE)) return nullptr;
    return cacheCursor(
        select(EXP_HERE, wholeRowsSql("MMDEFS", " WHERE PRJ_ID=?"), KvbDatavar(projectId)));
}
