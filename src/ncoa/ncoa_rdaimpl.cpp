// The NCOA data access object: its frame, the run-column map, the master
// rows of list owners, licensees and brokers, their snapshots for a PAF, the
// PAF rows, the copies that extend a history and the PAF queries.
#include "ncoa/ncoa_rdaimpl.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

namespace {

// Goes into the log records together with a line number. The shared helpers below take that line
// as a parameter, so a record names the public method that was called and not the helper that met
// the failure.
constexpr const char* kSource = "ncoa_rdaimpl";
constexpr const char* kRunTable = "NCOAEX";
constexpr const char* kPafTable = "NCOAPA";

// One flag for the whole process, not one for each object: the next map build that gets as far as
// testing it uses it up, whichever object runs that build.
std::atomic<bool> gFailNextMap{false};

using ncoa::Kind;
using ncoa::Member;
using ncoa::ValueColumn;

// The value columns of each party in column order, each with the position
// of its argument: callers pass the list owner's NAICS after TELNO and the
// broker's BRTYPE after CUSTM3, which is not where the tables hold them.
constexpr ValueColumn kListOwnerColumns[] = {
    {"BUSNAME", Kind::Text, 0, false},   {"ADDR", Kind::Text, 1, false},
    {"CITY", Kind::Text, 2, false},      {"STATE", Kind::Text, 3, false},
    {"ZIP", Kind::Text, 4, false},       {"TELNO", Kind::Text, 5, false},
    {"MAILID", Kind::Text, 7, false},    {"EMAIL", Kind::Text, 8, false},
    {"PARNAME", Kind::Text, 9, false},   {"MKTGNM", Kind::Text, 10, false},
    {"NAICS", Kind::Text, 6, false},     {"CUSTM1", Kind::Text, 11, false},
    {"CUSTM2", Kind::Text, 12, false},   {"CUSTM3", Kind::Text, 13, false},
    {"WEBSITE", Kind::Text, 14, false},  {"COOPDB", Kind::Int, 15, true},
    {"SIGNNM", Kind::Text, 16, false},   {"SIGNTITL", Kind::Text, 17, false},
    {"SIGNDATE", Kind::Date, 18, false},
};

// Here the table order and the argument order agree, so position and argument number run together
// from 0 to 12. The first argument is NCOAID and not a business name, which matters to code that
// looks at args[0].
constexpr ValueColumn kLicenseeColumns[] = {
    {"NCOAID", Kind::Text, 0, false},    {"BUSNAME", Kind::Text, 1, false},
    {"TELNO", Kind::Text, 2, false},     {"TIN", Kind::Text, 3, false},
    {"LTYPE", Kind::Int, 4, false},      {"EMAIL", Kind::Text, 5, false},
    {"FAX", Kind::Text, 6, false},       {"CUSTM1", Kind::Text, 7, false},
    {"CUSTM2", Kind::Text, 8, false},    {"CUSTM3", Kind::Text, 9, false},
    {"SIGNNM", Kind::Text, 10, false},   {"SIGNTITL", Kind::Text, 11, false},
    {"SIGNDATE", Kind::Date, 12, false},
};

// BRTYPE stands at position 9 but takes argument 12, and the three CUSTM columns after it take
// arguments 9 to 11. Moving an entry changes the column order that snapshot rows are read back in;
// changing an argument number changes which caller value lands in the column.
constexpr ValueColumn kBrokerColumns[] = {
    {"BUSNAME", Kind::Text, 0, false},   {"ADDR", Kind::Text, 1, false},
    {"CITY", Kind::Text, 2, false},      {"STATE", Kind::Text, 3, false},
    {"ZIP", Kind::Text, 4, false},       {"TELNO", Kind::Text, 5, false},
    {"FAX", Kind::Text, 6, false},       {"EMAIL", Kind::Text, 7, false},
    {"NAICS", Kind::Text, 8, false},     {"BRTYPE", Kind::Int, 12, false},
    {"CUSTM1", Kind::Text, 9, false},    {"CUSTM2", Kind::Text, 10, false},
    {"CUSTM3", Kind::Text, 11, false},   {"SIGNNM", Kind::Text, 13, false},
    {"SIGNTITL", Kind::Text, 14, false}, {"SIGNDATE", Kind::Date, 15, false},
};

template <std::size_t N>
constexpr int countOf(const ValueColumn (&)[N]) {
    // The length is deduced from the array itself, so a column added to one of the tables above
    // reaches the loops over columnCount without a number to adjust elsewhere.
    return static_cast<int>(N);
}

// The NCOAPA columns in dictionary order.
enum PafColumn {
    // These numbers serve three uses at once: the index into a PAF row held as Values, the index
    // into kPafKinds, and the column position readPAFRow asks the cursor for. A new column
    // therefore needs its place here, in kPafKinds and in the table alike.
    kPafId,
    kPafType,
    kProcFreq,
    kPafCustom1,
    kPafCustom2,
    kPafCustom3,
    kPafCrDate,
    kExpDate,
    kEquivalent,
    kListName,
    kActive,
    kNcoaPaf,
    kPafHistId,
    kPafColumnCount
};
// Indexed by PafColumn. Positions 6 and 7 are the two dates, CRDATE and EXPDATE; a kind in the
// wrong place would make readPAFRow fetch the column with the wrong getter and bind it as the
// wrong type.
constexpr Kind kPafKinds[kPafColumnCount] = {
    Kind::Int,  Kind::Int, Kind::Int,  Kind::Text, Kind::Text, Kind::Text, Kind::Date,
    Kind::Date, Kind::Int, Kind::Text, Kind::Int,  Kind::Text, Kind::Int};

// A date argument as it is stored: its day number, or a null real.
KvbDatavar dateValue(const KvbDate& date) {
    return date.isNull() ? KvbDatavar::nullOf(KVB_REAL) : KvbDatavar(date.asDouble());
}

KvbDatavar now() { return KvbDatavar(KvbDate::currentDate().asDouble()); }

// A caller's value as its column stores it: nulls keep the column's type, so
// the connectivity backend binds them as the column expects.
KvbDatavar stored(const KvbDatavar& value, Kind kind, bool clamp = false) {
    // The clamp flag has an effect on ints alone, and a null int stays null even when clamp is
    // set, so an unknown value does not turn into 0 or 1.
    switch (kind) {
        case Kind::Int:
            if (value.isNull()) return KvbDatavar::nullOf(KVB_INT);
            return KvbDatavar(clamp ? ncoa::clamp01(value.asInt()) : value.asInt());
        case Kind::Date:
            if (value.isNull()) return KvbDatavar::nullOf(KVB_REAL);
            return KvbDatavar(value.asDouble());
        case Kind::Text:
            if (value.isNull()) return KvbDatavar::nullOf(KVB_STRING);
            // A value of another type is turned into its text first, so what leaves this case is a
            // string or a null string.
            return value.getType() == KVB_STRING ? value : KvbDatavar(value.asString());
    }
    return value;
}

// Whether an update argument is given: a text or date that is not null, an
// int that is not -1.
bool given(const KvbDatavar& value, Kind kind) {
    // Zero counts as given, so COOPDB can be switched off with 0. The price of the marker is that
    // an update through this test cannot store -1 in an int column.
    if (kind == Kind::Int) return value.asInt() != -1;
    // Null means "leave the column alone", so an update cannot set a text or date back to NULL. A
    // text that is empty but not null does count as given and overwrites what is stored.
    return !value.isNull();
}

// The value of column of the current row, NULL kept.
KvbDatavar readValue(ReposDataAccessCursor* cursor, int column, Kind kind) {
    // The null test comes before the getters, because a typed getter has no way to hand back NULL.
    // Passing an empty value through stored gives the null its column type, and a copied row
    // writes NULL where its source had NULL.
    if (cursor->isNull(column)) return stored(KvbDatavar(), kind);
    switch (kind) {
        case Kind::Int:
            return KvbDatavar(cursor->getInt(column));
        case Kind::Date:
            return KvbDatavar(cursor->getDouble(column));
        case Kind::Text:
            return KvbDatavar(cursor->getString(column));
    }
    return KvbDatavar();
}

// "INSERT INTO <table> (<columns>) VALUES (?,...)".
KvbString insertSql(const KvbString& table, const std::vector<const char*>& columns) {
    // Names and markers grow in the same loop, so their counts agree: LO_ID and BUSNAME give
    // "(LO_ID, BUSNAME) VALUES (?,?)". The caller's parameters must follow the order of columns,
    // since markers are matched by position.
    std::string names;
    std::string markers;
    for (const char* column : columns) {
        if (!names.empty()) {
            names += ", ";
            markers += ",";
        }
        names += column;
        markers += "?";
    }
    return kvbStringFormat("INSERT INTO %S (%s) VALUES (%s)", table, names, markers);
}

}  // namespace

namespace ncoa {

// The initialisers are positional and must follow the order in which Member declares its fields.
// BUSNAME, the equality column, is also argument 0 of this party; addSnapshot and updateSnapshot
// rely on that when they check the length of args[0].
const Member kListOwner{"list owner",
                        "NCOALO",
                        "LO_ID",
                        "NCOAPO",
                        "PAF_LO",
                        "LIST_OWNER_HIST",
                        kListOwnerColumns,
                        countOf(kListOwnerColumns),
                        "BUSNAME",
                        true,
                        false};
// The null equality column switches off the length check on args[0], which for a licensee would be
// NCOAID.
const Member kLicensee{"licensee",
                       "NCOALI",
                       "LIC_ID",
                       "NCOAPL",
                       "PAF_LIC",
                       "LICENSEE_HIST",
                       kLicenseeColumns,
                       countOf(kLicenseeColumns),
                       nullptr,
                       false,
                       true};
// Both closing flags are false, so adding a broker snapshot and copying one both stamp the current
// time as CRDATE.
const Member kBroker{"broker",  "NCOABR",      "BR_ID",        "NCOAPB",
                     "PAF_BR",  "BROKER_HIST", kBrokerColumns, countOf(kBrokerColumns),
                     "BUSNAME", false,         false};

void SqlPiece::where(const char* condition) {
    // The choice rests on the flag and not on the text, so the piece must start out without a
    // WHERE of its own. Conditions have to be added before anything that follows the WHERE clause,
    // such as an ORDER BY.
    text_ += hasWhere_ ? " AND " : " WHERE ";
    text_ += condition;
    hasWhere_ = true;
}

void UpdateList::add(const char* column, const KvbDatavar& value, Kind kind) {
    // An empty parameter list marks the first column. The text starts with a space, which is why
    // the statements are written "SET%S" without one: BUSNAME and ZIP give " BUSNAME=?, ZIP=?".
    // Parameters for markers after the SET list must be pushed once the last add is done, or this
    // test and the marker order go wrong.
    text_ += params_.empty() ? " " : ", ";
    text_ += column;
    text_ += "=?";
    params_.push_back(param(value, kind));
}

StatementParam param(const KvbDatavar& value, Kind kind) {
    switch (kind) {
        case Kind::Int:
            return intParam(value);
        case Kind::Date:
            return realParam(value);
        case Kind::Text:
            break;
    }
    // Every text column of the NCOA tables holds at most 255 characters.
    return textParam(value, 255);
}

}  // namespace ncoa

// The flag stays armed until a build with an empty map reads it. An object whose run-column map is
// filled already returns before that and leaves the flag set for a later one.
void ncoaFailNextRunColumnMap() { gFailNextMap.store(true); }

// ---------------------------------------------------------------- object and map

NCOARDAImpl::NCOARDAImpl(ReposDataAccess* backend) : BaseRDAImpl(backend) {}

NCOARDAImpl::~NCOARDAImpl() = default;

bool NCOARDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}

bool NCOARDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }

KvbString NCOARDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}

void NCOARDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}

void NCOARDAImpl::release() { BaseRDAImpl::release(); }

bool NCOARDAImpl::buildRunColumnMap() {
    // A map with entries counts as finished, so the walks run once for each object as long as they
    // yield a column. This is also why a failed build must not leave a part of the map behind.
    if (!runColumns.empty()) return true;
    try {
        // The exchange reads and clears the flag in one step, so a single call fails. Throwing
        // bad_alloc sends the forced failure down the same path as a real shortage of memory.
        if (gFailNextMap.exchange(false)) throw std::bad_alloc();
        int key = 0;
        // The header columns of the run table come from the table dictionary,
        // the statistics from the run-detail list; both walks end at two
        // records in a row without a column name (the closing end records).
        for (bool runDetails : {false, true}) {
            // Starts anew for each walk; otherwise the two closing records of the dictionary would
            // end the run-detail walk before its first record.
            int unnamed = 0;
            for (int index = 0; unnamed < 2; ++index) {
                const ColumnSpec* spec = getNCOAColumnSpec(index, runDetails);
                // A single record without a name is stepped over. With the sequence named,
                // unnamed, named, unnamed, unnamed the counter goes 0, 1, 0, 1, 2 and the walk
                // ends after the fifth record.
                if (spec->columnName == nullptr) {
                    ++unnamed;
                    continue;
                }
                unnamed = 0;
                // The null test guards strcmp. Columns of other tables are passed over after the
                // counter was reset, so they still count as named records and do not bring the end
                // of the walk nearer.
                if (spec->tableName == nullptr || std::strcmp(spec->tableName, kRunTable) != 0)
                    continue;
                // The key steps on for kept columns alone and runs on from the first walk into the
                // second, so the map is numbered from 0 without gaps: header columns first, run
                // details after them.
                runColumns.emplace(
                    key++, NCOARunColumn{KvbString(spec->columnName),
                                         KvbDatavar(static_cast<kvbType>(spec->type)), spec->type,
                                         spec->size});
            }
        }
    } catch (const std::bad_alloc&) {
        // Drops the entries made so far. With a half-filled map left in place, the next call would
        // take it for complete and answer true.
        runColumns.clear();
        logFailure(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
        return false;
    }
    return true;
}

bool NCOARDAImpl::commitWithId(ReposTransaction& transaction, int id, int* outId, int line) {
    // The id is handed out before the commit, so outId can hold a number although the call fails;
    // the return value decides whether the row exists. A caller that has no use for the id may
    // pass null.
    if (outId != nullptr) *outId = id;
    if (transaction.commit()) return true;
    logBackendError(kSource, line);
    return false;
}

bool NCOARDAImpl::deleteRow(const char* table, const char* keyColumn, int id, int line) {
    if (!checkBackend(kSource, line)) return false;
    // Table and column names are put into the text because a marker cannot stand for an
    // identifier; the id is bound. The value -1 has no special meaning here and is looked up like
    // any other key.
    return exec(kSource, line,
                kvbStringFormat("DELETE FROM %S WHERE %s=?", tableName(table), keyColumn), nullptr,
                KvbDatavar(id));
}

// ---------------------------------------------------------------- masters

bool NCOARDAImpl::addMaster(const Member& m, Values args, int* outId, int line) {
    if (!checkBackend(kSource, line)) return false;
    // The transaction is opened before the id is drawn, so the draw and the insert belong to one
    // unit. The early returns below leave the method without a commit.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, line, transaction);
        return false;
    }
    int id = 0;
    if (!nextId(m.masterTable, &id, kSource, line)) return false;
    // Names and parameters are filled side by side and must stay in step. For a list owner they
    // end up as LO_ID, the 19 value columns and MODDATE, 21 of each.
    std::vector<const char*> names{m.masterKey};
    std::vector<StatementParam> params{ncoa::param(KvbDatavar(id), Kind::Int)};
    for (int i = 0; i < m.columnCount; ++i) {
        const ValueColumn& c = m.columns[i];
        names.push_back(c.name);
        // The value is picked by the column's argument number and not by i: for a list owner, i =
        // 6 is MAILID and takes args[7], while i = 10 is NAICS and takes args[6]. The index is not
        // checked, so args must hold an entry for every argument number in the table.
        params.push_back(
            ncoa::param(stored(args[static_cast<std::size_t>(c.arg)], c.kind, c.clamp), c.kind));
    }
    // MODDATE is in none of the column tables; it is set here and in updateMaster from the clock,
    // so a caller cannot supply it.
    names.push_back("MODDATE");
    params.push_back(ncoa::param(now(), Kind::Date));
    if (!executePrepared(kSource, line, insertSql(tableName(m.masterTable), names), params))
        return false;
    return commitWithId(transaction, id, outId, line);
}

ReposDataAccessCursor* NCOARDAImpl::getMasters(const Member& m, int id, int line) {
    if (!checkBackend(kSource, line)) return nullptr;
    // An id of -1 asks for the whole table; any other id goes into the WHERE clause, and one that
    // does not exist gives a cursor without rows.
    if (id == -1) return selectRows(kSource, line, m.masterTable, "");
    const std::string tail = std::string(" WHERE ") + m.masterKey + "=?";
    return selectRows(kSource, line, m.masterTable, tail.c_str(), KvbDatavar(id));
}

bool NCOARDAImpl::updateMaster(const Member& m, int id, const Values& args, int line) {
    if (!checkBackend(kSource, line)) return false;
    ncoa::UpdateList set;
    for (int i = 0; i < m.columnCount; ++i) {
        const ValueColumn& c = m.columns[i];
        const KvbDatavar& value = args[static_cast<std::size_t>(c.arg)];
        if (given(value, c.kind)) set.add(c.name, stored(value, c.kind, c.clamp), c.kind);
    }
    // Tested before MODDATE is added, so the time stamp alone does not count as a change. The
    // refusal also comes before the database is asked anything.
    if (set.empty())
        return refuse(kSource, line,
                      kvbStringFormat("No value of the %s with id %d was given; nothing was changed", m.label, id));
    // An update that meets no row would answer true and change nothing.
    {
        const KvbString existsSql = kvbStringFormat("SELECT %s FROM %S WHERE %s=?", m.masterKey,
                                                    tableName(m.masterTable), m.masterKey);
        // The cursor lives in this inner block, so it is gone before the UPDATE on the same table
        // runs.
        ReposCursorPtr row(select(kSource, line, existsSql, KvbDatavar(id)));
        if (!row) return false;
        const int status = row->next();
        // A failed read is kept apart from a missing row: it is recorded with the backend's own
        // reason, and the caller is not told that the id does not exist.
        if (status == FETCH_ERROR) {
            logBackendError(kSource, line);
            return false;
        }
        if (status != FETCH_ROW)
            return refuse(kSource, line,
                          kvbStringFormat("No %s with id %d exists; nothing was changed", m.label, id));
    }
    // A reference to the list's own parameters, so the two values pushed here follow those of the
    // SET columns. With BUSNAME and ZIP given, the statement reads "SET BUSNAME=?, ZIP=?,
    // MODDATE=? WHERE LO_ID=?" and takes four parameters in that order.
    std::vector<StatementParam>& params = set.params();
    params.push_back(ncoa::param(now(), Kind::Date));
    params.push_back(ncoa::param(KvbDatavar(id), Kind::Int));
    const KvbString sql = kvbStringFormat("UPDATE %S SET%S, MODDATE=? WHERE %s=?",
                                          tableName(m.masterTable), set.text(), m.masterKey);
    return executePrepared(kSource, line, sql, params);
}

bool NCOARDAImpl::addListOwner(const KvbString& busName, const KvbString& addr,
                               const KvbString& city, const KvbString& state, const KvbString& zip,
                               const KvbString& telNo, const KvbString& naics,
                               const KvbString& mailId, const KvbString& email,
                               const KvbString& parName, const KvbString& mktgName,
                               const KvbString& custom1, const KvbString& custom2,
                               const KvbString& custom3, const KvbString& website, int coopDb,
                               const KvbString& signName, const KvbString& signTitle,
                               const KvbDate& signDate, int* outLoId) {
    // The braces must keep the argument order that the numbers in kListOwnerColumns refer to:
    // naics is entry 6, mailId entry 7. Since the entries all become the same value type, the
    // compiler does not notice two of them swapped.
    return addMaster(
        ncoa::kListOwner,
        {busName, addr, city, state, zip, telNo, naics, mailId, email, parName, mktgName, custom1,
         custom2, custom3, website, coopDb, signName, signTitle, dateValue(signDate)},
        outLoId, __LINE__);
}

bool NCOARDAImpl::addLicensee(const KvbString& ncoaId, const KvbString& busName,
                              const KvbString& telNo, const KvbString& tin, int lType,
                              const KvbString& email, const KvbString& fax,
                              const KvbString& custom1, const KvbString& custom2,
                              const KvbString& custom3, const KvbString& signName,
                              const KvbString& signTitle, const KvbDate& signDate, int* outLicId) {
    // Entry 4, lType, is the one int among the licensee's values. The order is that of the
    // parameters, which here is also the column order.
    return addMaster(ncoa::kLicensee,
                     {ncoaId, busName, telNo, tin, lType, email, fax, custom1, custom2, custom3,
                      signName, signTitle, dateValue(signDate)},
                     outLicId, __LINE__);
}

bool NCOARDAImpl::addBroker(const KvbString& busName, const KvbString& addr, const KvbString& city,
                            const KvbString& state, const KvbString& zip, const KvbString& telNo,
                            const KvbString& fax, const KvbString& email, const KvbString& naics,
                            const KvbString& custom1, const KvbString& custom2,
                            const KvbString& custom3, int brType, const KvbString& signName,
                            const KvbString& signTitle, const KvbDate& signDate, int* outBrId) {
    // brType is entry 12, after the three custom texts, as the BRTYPE entry of kBrokerColumns
    // expects.
    return addMaster(ncoa::kBroker,
                     {busName, addr, city, state, zip, telNo, fax, email, naics, custom1, custom2,
                      custom3, brType, signName, signTitle, dateValue(signDate)},
                     outBrId, __LINE__);
}

ReposDataAccessCursor* NCOARDAImpl::getListOwners(int loId) {
    return getMasters(ncoa::kListOwner, loId, __LINE__);
}
ReposDataAccessCursor* NCOARDAImpl::getLicensees(int licId) {
    return getMasters(ncoa::kLicensee, licId, __LINE__);
}
ReposDataAccessCursor* NCOARDAImpl::getBrokers(int brId) {
    return getMasters(ncoa::kBroker, brId, __LINE__);
}

ReposDataAccessCursor* NCOARDAImpl::getBrokersByType(int brType) {
    // Unlike getBrokers, this query gives -1 no special meaning: it looks for rows whose BRTYPE is
    // -1. The rows come back through cacheCursor, too, and not as selectRows returns them.
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // The null cursor of a failed select still goes through cacheCursor,
    // which records that there was nothing to copy.
    return cacheCursor(select(kSource, __LINE__,
                              wholeRowsSql(ncoa::kBroker.masterTable, " WHERE BRTYPE=?"),
                              KvbDatavar(brType)));
}

bool NCOARDAImpl::updateListOwner(int loId, const KvbString& busName, const KvbString& addr,
                                  const KvbString& city, const KvbString& state,
                                  const KvbString& zip, const KvbString& telNo,
                                  const KvbString& naics, const KvbString& mailId,
                                  const KvbString& email, const KvbString& parName,
                                  const KvbString& mktgName, const KvbString& custom1,
                                  const KvbString& custom2, const KvbString& custom3,
                                  const KvbString& website, int coopDb, const KvbString& signName,
                                  const KvbString& signTitle, const KvbDate& signDate) {
    // The same argument order as in addListOwner. Null texts, a null signDate and a coopDb of -1
    // leave their columns untouched, so a caller can pass just the values that are to change.
    return updateMaster(
        ncoa::kListOwner, loId,
        {busName, addr, city, state, zip, telNo, naics, mailId, email, parName, mktgName, custom1,
         custom2, custom3, website, coopDb, signName, signTitle, dateValue(signDate)},
        __LINE__);
}

bool NCOARDAImpl::updateLicensee(int licId, const KvbString& ncoaId, const KvbString& busName,
                                 const KvbString& telNo, const KvbString& tin, int lType,
                                 const KvbString& email, const KvbString& fax,
                                 const KvbString& custom1, const KvbString& custom2,
                                 const KvbString& custom3, const KvbString& signName,
                                 const KvbString& signTitle, const KvbDate& signDate) {
    return updateMaster(ncoa::kLicensee, licId,
                        {ncoaId, busName, telNo, tin, lType, email, fax, custom1, custom2, custom3,
                         signName, signTitle, dateValue(signDate)},
                        __LINE__);
}

bool NCOARDAImpl::updateBroker(int brId, const KvbString& busName, const KvbString& addr,
                               const KvbString& city, const KvbString& state, const KvbString& zip,
                               const KvbString& telNo, const KvbString& fax, const KvbString& email,
                               const KvbString& naics, const KvbString& custom1,
                               const KvbString& custom2, const KvbString& custom3, int brType,
                               const KvbString& signName, const KvbString& signTitle,
                               const KvbDate& signDate) {
    return updateMaster(ncoa::kBroker, brId,
                        {busName, addr, city, state, zip, telNo, fax, email, naics, custom1,
                         custom2, custom3, brType, signName, signTitle, dateValue(signDate)},
                        __LINE__);
}

// The three deletes spell out the table and key names instead of taking them from the Member
// objects, so a renamed table or key must be changed in both places.
bool NCOARDAImpl::deleteListOwner(int loId) { return deleteRow("NCOALO", "LO_ID", loId, __LINE__); }
bool NCOARDAImpl::deleteLicensee(int licId) {
    return deleteRow("NCOALI", "LIC_ID", licId, __LINE__);
}
bool NCOARDAImpl::deleteBroker(int brId) { return deleteRow("NCOABR", "BR_ID", brId, __LINE__); }

// ---------------------------------------------------------------- snapshots

bool NCOARDAImpl::insertSnapshotRow(const Member& m, Values row, int line) {
    // Expects the row in table order: snapshot key, value columns, CRDATE, HISTID, PAF_ID, key of
    // the master. The values are therefore taken at i + 1 and not by argument number; addSnapshot
    // has reordered them by then, and readSnapshotRow reads them in this order.
    std::vector<const char*> names{m.snapshotKey};
    std::vector<StatementParam> params{ncoa::param(stored(row[0], Kind::Int), Kind::Int)};
    for (int i = 0; i < m.columnCount; ++i) {
        const ValueColumn& c = m.columns[i];
        names.push_back(c.name);
        params.push_back(
            ncoa::param(stored(row[static_cast<std::size_t>(i + 1)], c.kind, c.clamp), c.kind));
    }
    // The first position after the value columns. A list owner has 19 of them, so CRDATE is entry
    // 20, HISTID 21, PAF_ID 22 and LO_ID 23, and the row must hold 24 entries.
    const std::size_t tail = static_cast<std::size_t>(m.columnCount + 1);
    // This order is shared with addSnapshot, which builds the tail, and with readSnapshotRow,
    // which reads it back by position. A change here must be made in both.
    const char* tailNames[] = {"CRDATE", "HISTID", "PAF_ID", m.masterKey};
    for (std::size_t i = 0; i < 4; ++i) {
        const Kind kind = i == 0 ? Kind::Date : Kind::Int;
        names.push_back(tailNames[i]);
        params.push_back(ncoa::param(stored(row[tail + i], kind), kind));
    }
    return executePrepared(kSource, line, insertSql(tableName(m.snapshotTable), names), params);
}

bool NCOARDAImpl::addSnapshot(const Member& m, Values args, const KvbDate& crDate, int pafId,
                              int masterId, int* outId, int line) {
    if (!checkBackend(kSource, line)) return false;
    // The PAF owns the snapshot; the party it copies may be none (-1).
    if (!parentIdsValid(kSource, line, {{"PAF", pafId}})) return false;
    // Argument 0 is BUSNAME for both parties that have an equality column. A null text is checked
    // as an empty one. The check stands before the transaction, so a text that is refused opens
    // none and draws no id.
    if (m.equalityColumn != nullptr) {
        const KvbString text = args[0].isNull() ? KvbString() : args[0].asString();
        if (!equalityTextsFit(kSource, line, {{m.equalityColumn, text}})) return false;
    }
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, line, transaction);
        return false;
    }
    int histId = 0;
    int id = 0;
    // Two separate counters: an added snapshot starts a history of its own, while a copy keeps the
    // history of its source. If the history id cannot be drawn, the snapshot id is not asked for.
    if (!nextId(m.historyKey, &histId, kSource, line) ||
        !nextId(m.snapshotTable, &id, kSource, line))
        return false;
    // From here on the values are in table order. The loop below maps the arguments over, so entry
    // i + 1 belongs to column i, which is the layout insertSnapshotRow expects.
    Values row{KvbDatavar(id)};
    for (int i = 0; i < m.columnCount; ++i)
        row.push_back(args[static_cast<std::size_t>(m.columns[i].arg)]);
    // With the flag set, the caller's date is stored as it is, and a null date becomes NULL.
    // Without it crDate is ignored and the current time is used.
    row.push_back(m.addKeepsCrDate ? dateValue(crDate) : now());
    row.push_back(KvbDatavar(histId));
    row.push_back(KvbDatavar(pafId));
    // A masterId of -1 is passed on as the number -1 and is not turned into NULL here.
    row.push_back(KvbDatavar(masterId));
    if (!insertSnapshotRow(m, std::move(row), line)) return false;
    return commitWithId(transaction, id, outId, line);
}

ReposDataAccessCursor* NCOARDAImpl::getSnapshots(const Member& m, int key, int pafId, int histId,
                                                 int line) {
    if (!checkBackend(kSource, line)) return nullptr;
    // The value -1 leaves a filter out, and three times -1 returns the whole table. Each condition
    // is added together with its parameter, so markers and values stay in step: key 3 and pafId 7
    // for a list owner give "WHERE PAF_ID=? AND PAF_LO=?" with 7, then 3.
    ncoa::SqlPiece sql(wholeRowsSql(m.snapshotTable, ""));
    std::vector<StatementParam> params;
    if (pafId != -1) {
        sql.where("PAF_ID=?");
        params.push_back(ncoa::param(KvbDatavar(pafId), Kind::Int));
    }
    if (histId != -1) {
        sql.where("HISTID=?");
        params.push_back(ncoa::param(KvbDatavar(histId), Kind::Int));
    }
    if (key != -1) {
        sql.where((std::string(m.snapshotKey) + "=?").c_str());
        params.push_back(ncoa::param(KvbDatavar(key), Kind::Int));
    }
    // Appended after the last condition, because a WHERE or AND behind the ORDER BY would not
    // parse. The highest snapshot id comes first.
    sql.append(kvbStringFormat(" ORDER BY %s DESC", m.snapshotKey));
    return queryPrepared(kSource, line, sql.text(), params);
}

bool NCOARDAImpl::updateSnapshot(const Member& m, int key, const Values& args,
                                 const KvbDate& crDate, int pafId, int masterId, int line) {
    if (!checkBackend(kSource, line)) return false;
    // A null text means "not given" and is not checked, in contrast to addSnapshot, which checks
    // it as an empty text.
    if (m.equalityColumn != nullptr && !args[0].isNull() &&
        !equalityTextsFit(kSource, line, {{m.equalityColumn, args[0].asString()}}))
        return false;
    ncoa::UpdateList set;
    for (int i = 0; i < m.columnCount; ++i) {
        const ValueColumn& c = m.columns[i];
        const KvbDatavar& value = args[static_cast<std::size_t>(c.arg)];
        if (given(value, c.kind)) set.add(c.name, stored(value, c.kind, c.clamp), c.kind);
    }
    // HISTID is in no SET list: a history never changes once drawn.
    if (!crDate.isNull()) set.add("CRDATE", dateValue(crDate), Kind::Date);
    // An id of -1 leaves the link as it is. An update can thus move a snapshot to another PAF or
    // party, but it cannot store the -1 that addSnapshot accepts for "no party".
    if (pafId != -1) set.add("PAF_ID", KvbDatavar(pafId), Kind::Int);
    if (masterId != -1) set.add(m.masterKey, KvbDatavar(masterId), Kind::Int);
    if (set.empty())
        return refuse(kSource, line,
                      kvbStringFormat("No value of the %s snapshot with id %d was given; nothing was changed",
                                      m.label, key));
    std::vector<StatementParam>& params = set.params();
    // The key belongs to the marker in the WHERE clause and so comes last. No time stamp is added,
    // unlike in updateMaster: CRDATE changes when the caller gives a date and not otherwise.
    params.push_back(ncoa::param(KvbDatavar(key), Kind::Int));
    const KvbString sql = kvbStringFormat("UPDATE %S SET%S WHERE %s=?", tableName(m.snapshotTable),
                                          set.text(), m.snapshotKey);
    return executePrepared(kSource, line, sql, params);
}

bool NCOARDAImpl::atCopySource(ReposDataAccessCursor* cursor, const KvbString& missing, int line) {
    // On true the cursor stands on the first row, ready for the readers. A failed fetch and an
    // empty result both answer false but leave different records: the backend's reason for the
    // one, the text in missing for the other.
    const int status = firstRow(cursor);
    if (status == FETCH_ERROR) {
        logBackendError(kSource, line);
        return false;
    }
    // The copy fails, so its refusal is the call's one record.
    if (status != FETCH_ROW) return refuse(kSource, line, missing);
    return true;
}

bool NCOARDAImpl::readSnapshotRow(const Member& m, int key, Values* row) {
    // getSnapshots takes -1 for "any key": a copy of -1 would copy the
    // newest snapshot of any PAF.
    if (key < 0)
        return refuse(kSource, __LINE__,
                      kvbStringFormat("There is no %s snapshot with id %d to copy", m.label, key));
    // The key is the one filter; the two -1 switch off those for PAF and history.
    ReposCursorPtr cursor(getSnapshots(m, key, -1, -1, __LINE__));
    if (!cursor ||
        !atCopySource(cursor.get(), kvbStringFormat("There is no %s snapshot with id %d to copy", m.label, key),
                      __LINE__))
        return false;
    row->clear();
    // Columns are fetched by position, so the whole-row select must deliver them in the order
    // insertSnapshotRow describes. A column added in the middle of the table without an entry in
    // the column list would shift the ones after it.
    row->push_back(readValue(cursor.get(), 0, Kind::Int));
    for (int i = 0; i < m.columnCount; ++i)
        row->push_back(readValue(cursor.get(), i + 1, m.columns[i].kind));
    // For a licensee with 13 value columns this is 14, so CRDATE is read at 14, HISTID at 15,
    // PAF_ID at 16 and LIC_ID at 17.
    const int tail = m.columnCount + 1;
    row->push_back(readValue(cursor.get(), tail, Kind::Date));
    for (int i = 1; i < 4; ++i) row->push_back(readValue(cursor.get(), tail + i, Kind::Int));
    return true;
}

bool NCOARDAImpl::copySnapshot(const Member& m, int key, int* outId, int line) {
    if (!checkBackend(kSource, line)) return false;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, line, transaction);
        return false;
    }
    // The source is read before an id is drawn: a missing source then uses
    // up no id.
    Values row;
    if (!readSnapshotRow(m, key, &row)) return false;
    int id = 0;
    if (!nextId(m.snapshotTable, &id, kSource, line)) return false;
    // The id is replaced, and below it CRDATE for some parties. HISTID, PAF_ID and the key of the
    // master stay as read, which is what puts the copy into the same history and under the same
    // PAF.
    row[0] = KvbDatavar(id);
    // The index is that of CRDATE in the row, 17 for a broker with its 16 value columns.
    if (!m.copyKeepsCrDate) row[static_cast<std::size_t>(m.columnCount + 1)] = now();
    if (!insertSnapshotRow(m, std::move(row), line)) return false;
    return commitWithId(transaction, id, outId, line);
}

bool NCOARDAImpl::addPAFListOwner(
    const KvbString& busName, const KvbString& addr, const KvbString& city, const KvbString& state,
    const KvbString& zip, const KvbString& telNo, const KvbString& naics, const KvbString& mailId,
    const KvbString& email, const KvbString& parName, const KvbString& mktgName,
    const KvbString& custom1, const KvbString& custom2, const KvbString& custom3,
    const KvbString& website, int coopDb, const KvbString& signName, const KvbString& signTitle,
    const KvbDate& signDate, const KvbDate& crDate, int pafId, int loId, int* outPafLo) {
    return addSnapshot(
        ncoa::kListOwner,
        {busName, addr, city, state, zip, telNo, naics, mailId, email, parName, mktgName, custom1,
         custom2, custom3, website, coopDb, signName, signTitle, dateValue(signDate)},
        crDate, pafId, loId, outPafLo, __LINE__);
}

bool NCOARDAImpl::addPAFLicensee(const KvbString& ncoaId, const KvbString& busName,
                                 const KvbString& telNo, const KvbString& tin, int lType,
                                 const KvbString& email, const KvbString& fax,
                                 const KvbString& custom1, const KvbString& custom2,
                                 const KvbString& custom3, const KvbString& signName,
                                 const KvbString& signTitle, const KvbDate& signDate,
                                 const KvbDate& crDate, int pafId, int licId, int* outPafLic) {
    return addSnapshot(ncoa::kLicensee,
                       {ncoaId, busName, telNo, tin, lType, email, fax, custom1, custom2, custom3,
                        signName, signTitle, dateValue(signDate)},
                       crDate, pafId, licId, outPafLic, __LINE__);
}

bool NCOARDAImpl::addPAFBroker(const KvbString& busName, const KvbString& addr,
                               const KvbString& city, const KvbString& state, const KvbString& zip,
                               const KvbString& telNo, const KvbString& fax, const KvbString& email,
                               const KvbString& naics, const KvbString& custom1,
                               const KvbString& custom2, const KvbString& custom3, int brType,
                               const KvbString& signName, const KvbString& signTitle,
                               const KvbDate& signDate, const KvbDate& crDate, int pafId, int brId,
                               int* outPafBr) {
    // crDate is handed on because the three parties share addSnapshot, but it is not stored for a
    // broker: kBroker's flag makes the new row carry the current time.
    return addSnapshot(ncoa::kBroker,
                       {busName, addr, city, state, zip, telNo, fax, email, naics, custom1, custom2,
                        custom3, brType, signName, signTitle, dateValue(signDate)},
                       crDate, pafId, brId, outPafBr, __LINE__);
}

ReposDataAccessCursor* NCOARDAImpl::getPAFListOwners(int pafLo, int pafId, int histId) {
    return getSnapshots(ncoa::kListOwner, pafLo, pafId, histId, __LINE__);
}
ReposDataAccessCursor* NCOARDAImpl::getPAFLicensees(int pafLic, int pafId, int histId) {
    return getSnapshots(ncoa::kLicensee, pafLic, pafId, histId, __LINE__);
}
ReposDataAccessCursor* NCOARDAImpl::getPAFBrokers(int pafBr, int pafId, int histId) {
    return getSnapshots(ncoa::kBroker, pafBr, pafId, histId, __LINE__);
}

bool NCOARDAImpl::updatePAFListOwner(
    int pafLo, const KvbString& busName, const KvbString& addr, const KvbString& city,
    const KvbString& state, const KvbString& zip, const KvbString& telNo, const KvbString& naics,
    const KvbString& mailId, const KvbString& email, const KvbString& parName,
    const KvbString& mktgName, const KvbString& custom1, const KvbString& custom2,
    const KvbString& custom3, const KvbString& website, int coopDb, const KvbString& signName,
    const KvbString& signTitle, const KvbDate& signDate, const KvbDate& crDate, int pafId,
    int loId) {
    return updateSnapshot(
        ncoa::kListOwner, pafLo,
        {busName, addr, city, state, zip, telNo, naics, mailId, email, parName, mktgName, custom1,
         custom2, custom3, website, coopDb, signName, signTitle, dateValue(signDate)},
        crDate, pafId, loId, __LINE__);
}

bool NCOARDAImpl::updatePAFLicensee(int pafLic, const KvbString& ncoaId, const KvbString& busName,
                                    const KvbString& telNo, const KvbString& tin, int lType,
                                    const KvbString& email, const KvbString& fax,
                                    const KvbString& custom1, const KvbString& custom2,
                                    const KvbString& custom3, const KvbString& signName,
                                    const KvbString& signTitle, const KvbDate& signDate,
                                    const KvbDate& crDate, int pafId, int licId) {
    return updateSnapshot(ncoa::kLicensee, pafLic,
                          {ncoaId, busName, telNo, tin, lType, email, fax, custom1, custom2,
                           custom3, signName, signTitle, dateValue(signDate)},
                          crDate, pafId, licId, __LINE__);
}

bool NCOARDAImpl::updatePAFBroker(int pafBr, const KvbString& busName, const KvbString& addr,
                                  const KvbString& city, const KvbString& state,
                                  const KvbString& zip, const KvbString& telNo,
                                  const KvbString& fax, const KvbString& email,
                                  const KvbString& naics, const KvbString& custom1,
                                  const KvbString& custom2, const KvbString& custom3, int brType,
                                  const KvbString& signName, const KvbString& signTitle,
                                  const KvbDate& signDate, const KvbDate& crDate, int pafId,
                                  int brId) {
    // Here crDate does count: updateSnapshot stores a date that is not null for all three parties
    // and does not look at the flags that govern adding and copying.
    return updateSnapshot(ncoa::kBroker, pafBr,
                          {busName, addr, city, state, zip, telNo, fax, email, naics, custom1,
                           custom2, custom3, brType, signName, signTitle, dateValue(signDate)},
                          crDate, pafId, brId, __LINE__);
}

bool NCOARDAImpl::copyPAFListOwner(int pafLo, int* outNewPafLo) {
    return copySnapshot(ncoa::kListOwner, pafLo, outNewPafLo, __LINE__);
}
bool NCOARDAImpl::copyPAFLicensee(int pafLic, int* outNewPafLic) {
    return copySnapshot(ncoa::kLicensee, pafLic, outNewPafLic, __LINE__);
}
bool NCOARDAImpl::copyPAFBroker(int pafBr, int* outNewPafBr) {
    return copySnapshot(ncoa::kBroker, pafBr, outNewPafBr, __LINE__);
}

bool NCOARDAImpl::deletePAFListOwner(int pafLo) {
    return deleteRow("NCOAPO", "PAF_LO", pafLo, __LINE__);
}
bool NCOARDAImpl::deletePAFLicensee(int pafLic) {
    return deleteRow("NCOAPL", "PAF_LIC", pafLic, __LINE__);
}
bool NCOARDAImpl::deletePAFBroker(int pafBr) {
    return deleteRow("NCOAPB", "PAF_BR", pafBr, __LINE__);
}

// ---------------------------------------------------------------- PAFs

bool NCOARDAImpl::insertPAFRow(int key, const Values& row, int line) {
    // This list and the one below run in parallel, so a column must be moved or added in both at
    // the same place. EXPDATE stands before CRDATE here, the reverse of PafColumn; that does no
    // harm, since the row is read through the enum and not by loop position.
    static const char* const names[] = {"PAF_ID", "PAFTYPE", "PROCFREQ", "CUSTM1",   "CUSTM2",
                                        "CUSTM3", "EXPDATE", "CRDATE",   "EQUIVALT", "LISTNAME",
                                        "ACTIVE", "NCOAPAF", "HISTID"};
    static const PafColumn order[] = {kPafId,      kPafType, kProcFreq,  kPafCustom1, kPafCustom2,
                                      kPafCustom3, kExpDate, kPafCrDate, kEquivalent, kListName,
                                      kActive,     kNcoaPaf, kPafHistId};
    std::vector<StatementParam> params;
    for (PafColumn column : order) {
        const Kind kind = kPafKinds[column];
        KvbDatavar value;
        switch (column) {
            // The id, CRDATE and ACTIVE do not come from the row. addPAF may therefore leave those
            // entries empty, and copyPAF may pass the source's row without overwriting them.
            case kPafId:
                value = KvbDatavar(key);
                break;
            case kPafCrDate:
                value = now();
                break;
            // A new row starts active whatever the source held, so the copy of a PAF with ACTIVE 0
            // is stored with 1.
            case kActive:
                value = KvbDatavar(1);
                break;
            // Clamped for copies as well as for new PAFs. An unusual EQUIVALT that updatePAF
            // stored in the source is therefore not carried over unchanged.
            case kEquivalent:
                value = stored(row[kEquivalent], kind, true);
                break;
            // The remaining columns come from the row, HISTID among them: a fresh one from addPAF,
            // the source's own from copyPAF.
            default:
                value = stored(row[column], kind);
                break;
        }
        params.push_back(ncoa::param(value, kind));
    }
    return executePrepared(kSource, line,
                           insertSql(tableName(kPafTable),
                                     std::vector<const char*>(std::begin(names), std::end(names))),
                           params);
}

bool NCOARDAImpl::addPAF(const KvbString& custom1, const KvbString& custom2,
                         const KvbString& custom3, int pafType, int procFreq,
                         const KvbDate& expDate, int equivalent, const KvbString& listName,
                         const KvbString& ncoaPaf, int* outPafId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // Checked before the transaction, so a text that does not fit is refused without using up a
    // history id or a PAF id.
    if (!equalityTextsFit(kSource, __LINE__, {{"LISTNAME", listName}, {"NCOAPAF", ncoaPaf}}))
        return false;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    // A PAF whose ids cannot be drawn goes back without a record of its own.
    KvbDatavar histId;
    KvbDatavar id;
    // The history id is drawn first, and a failure there skips the second draw. A null id is
    // treated like a failed call, since asInt below needs a real number in both.
    if (!backend->getNextId(KvbString("PAF_HIST"), &histId) || histId.isNull() ||
        !backend->getNextId(KvbString(kPafTable), &id) || id.isNull())
        return keepBackendReason();
    // Thirteen empty values, filled by name below so that the order of the assignments does not
    // matter. The entries for the id, CRDATE and ACTIVE stay empty because insertPAFRow sets them
    // itself.
    Values row(kPafColumnCount);
    row[kPafCustom1] = custom1;
    row[kPafCustom2] = custom2;
    row[kPafCustom3] = custom3;
    row[kPafType] = KvbDatavar(pafType);
    row[kProcFreq] = KvbDatavar(procFreq);
    row[kExpDate] = dateValue(expDate);
    row[kEquivalent] = KvbDatavar(equivalent);
    row[kListName] = listName;
    row[kNcoaPaf] = ncoaPaf;
    row[kPafHistId] = KvbDatavar(histId.asInt());
    if (!insertPAFRow(id.asInt(), row, __LINE__)) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    return commitWithId(transaction, id.asInt(), outPafId, __LINE__);
}

bool NCOARDAImpl::updatePAF(int pafId, const KvbString& custom1, const KvbString& custom2,
                            const KvbString& custom3, int pafType, int procFreq,
                            const KvbDate& expDate, int equivalent, const KvbString& listName,
                            int active, const KvbString& ncoaPaf) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!equalityTextsFit(kSource, __LINE__, {{"LISTNAME", listName}, {"NCOAPAF", ncoaPaf}}))
        return false;
    // Ties a column name to its value and kind, so the loop below can apply one rule for "given"
    // to ints, texts and dates.
    struct Given {
        const char* column;
        KvbDatavar value;
        Kind kind;
    };
    // EQUIVALT and ACTIVE go in as given: an update is how a caller stores
    // any other value.
    const Given values[] = {
        {"CUSTM1", custom1, Kind::Text},
        {"CUSTM2", custom2, Kind::Text},
        {"CUSTM3", custom3, Kind::Text},
        {"PAFTYPE", KvbDatavar(pafType), Kind::Int},
        {"PROCFREQ", KvbDatavar(procFreq), Kind::Int},
        {"EQUIVALT", KvbDatavar(equivalent), Kind::Int},
        {"EXPDATE", dateValue(expDate), Kind::Date},
        {"LISTNAME", listName, Kind::Text},
        {"ACTIVE", KvbDatavar(active), Kind::Int},
        {"NCOAPAF", ncoaPaf, Kind::Text},
    };
    // CRDATE and HISTID are not in the list above, so an update cannot move a PAF to another
    // history or change its place in time. Values of -1 and nulls are left out.
    ncoa::UpdateList set;
    for (const Given& g : values)
        if (given(g.value, g.kind)) set.add(g.column, stored(g.value, g.kind), g.kind);
    if (set.empty())
        return refuse(kSource, __LINE__,
                      kvbStringFormat("No value of the PAF with id %d was given; nothing was changed", pafId));
    // The id answers the marker in the WHERE clause, behind the SET columns. It is pushed after
    // the test for an empty list, because it would not be a change.
    set.params().push_back(ncoa::param(KvbDatavar(pafId), Kind::Int));
    return executePrepared(
        kSource, __LINE__,
        kvbStringFormat("UPDATE %S SET%S WHERE PAF_ID=?", tableName(kPafTable), set.text()),
        set.params());
}

// The statement names the PAF table alone; snapshots that refer to this PAF_ID are not addressed
// here.
bool NCOARDAImpl::deletePAF(int pafId) { return deleteRow(kPafTable, "PAF_ID", pafId, __LINE__); }

// ---------------------------------------------------------------- PAF copies and queries

bool NCOARDAImpl::readPAFRow(int pafId, Values* row) {
    // Read from the PAF table alone: a PAF without a list-owner snapshot
    // (every copy of a PAF, to begin with) is a PAF all the same.
    ReposCursorPtr cursor(
        selectRows(kSource, __LINE__, kPafTable, " WHERE PAF_ID=?", KvbDatavar(pafId)));
    // No test for a negative id is needed, unlike in readSnapshotRow: PAF_ID is part of the
    // condition for every value, so -1 finds no row and ends in the refusal.
    if (!cursor || !atCopySource(cursor.get(), kvbStringFormat("There is no PAF with id %d to copy", pafId), __LINE__))
        return false;
    // Sizes the row to 13 entries and clears what it held, so the loop can write by index. Column
    // c of the table must be entry c of PafColumn.
    row->assign(kPafColumnCount, KvbDatavar());
    for (int c = 0; c < kPafColumnCount; ++c)
        (*row)[static_cast<std::size_t>(c)] = readValue(cursor.get(), c, kPafKinds[c]);
    return true;
}

bool NCOARDAImpl::copyPAF(int pafId, int* outNewPafId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    Values row;
    // Read before an id is drawn, as in copySnapshot, so a missing source uses up none.
    if (!readPAFRow(pafId, &row)) return false;
    int id = 0;
    if (!nextId(kPafTable, &id, kSource, __LINE__)) return false;
    // The copy differs from its source in PAF_ID, CRDATE, ACTIVE and, where it had to be clamped,
    // EQUIVALT. It keeps HISTID, so getPAFHistory lists both rows. Snapshots are not copied along.
    if (!insertPAFRow(id, row, __LINE__)) return false;
    return commitWithId(transaction, id, outNewPafId, __LINE__);
}

ReposDataAccessCursor* NCOARDAImpl::getPAFHistory(int histId, bool ascending) {
    // Both sort columns run in the same direction, so the descending list is the exact reverse of
    // the ascending one. The cursor goes through keepCursor, whereas the two queries below return
    // theirs through cacheCursor.
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    // PAF_ID settles rows made within the same clock tick.
    return keepCursor(select(
        kSource, __LINE__,
        wholeRowsSql(kPafTable, ascending ? " WHERE HISTID=? ORDER BY CRDATE ASC, PAF_ID ASC"
                                          : " WHERE HISTID=? ORDER BY CRDATE DESC, PAF_ID DESC"),
        KvbDatavar(histId)));
}

ReposDataAccessCursor* NCOARDAImpl::getPAFsWithListOwner(int pafId, int loId,
                                                         const KvbString& busName, int active,
                                                         bool sameHistory) {
    if (!checkBackend(kSource, __LINE__)) return cacheCursor(nullptr);
    std::vector<StatementParam> params;
    // The pieces begin with AND because the final statement opens its WHERE with the join
    // condition. Each marker added here needs its parameter pushed at the same point: history 3
    // and loId 5 give " AND a.HISTID=? AND b.LO_ID=?" with 3, then 5.
    KvbString filter("");
    if (sameHistory) {
        // The history of the PAF: every PAF that shares its HISTID.
        if (pafId == -1) return cacheCursor(nullptr);
        ReposCursorPtr history(
            select(kSource, __LINE__,
                   kvbStringFormat("SELECT HISTID FROM %S WHERE PAF_ID=?", tableName(kPafTable)),
                   KvbDatavar(pafId)));
        if (!history) return nullptr;  // logged by select
        const int status = history->next();
        if (status == FETCH_ERROR) {
            // An unread history is no missing PAF: its reason is what is logged.
            logBackendError(kSource, __LINE__);
            return nullptr;
        }
        // An unknown PAF and one without a history are treated alike: there is nothing to list.
        if (status != FETCH_ROW || history->isNull(0)) return cacheCursor(nullptr);
        // The condition is on the history alone and not on pafId as well, so the result can
        // include the other PAFs of that history.
        filter += " AND a.HISTID=?";
        params.push_back(ncoa::param(KvbDatavar(history->getInt(0)), Kind::Int));
    } else if (pafId != -1) {
        filter += " AND a.PAF_ID=?";
        params.push_back(ncoa::param(KvbDatavar(pafId), Kind::Int));
    }
    if (loId != -1) {
        filter += " AND b.LO_ID=?";
        params.push_back(ncoa::param(KvbDatavar(loId), Kind::Int));
    }
    // An empty name means no filter, so PAFs whose owner has an empty name cannot be asked for
    // this way.
    if (!busName.isEmpty()) {
        // A text longer than any stored BUSNAME matches nothing; bound, it
        // would be stored as a big string first.
        if (equalityTextFits(busName)) {
            filter += " AND b.BUSNAME=?";
            params.push_back(ncoa::param(busName, Kind::Text));
        } else {
            // A condition that is false for every row: the query still runs and gives a result
            // with its usual columns but no rows, and no marker is added that would need a
            // parameter.
            filter += " AND 1=0";
        }
    }
    // Written into the text as a number, so it adds no marker and does not disturb the order of
    // the parameters. An active of -1 lists both states.
    if (active != -1) filter += kvbStringFormat(" AND a.ACTIVE=%d", ncoa::clamp01(active));
    // The join drops a PAF without a list-owner snapshot, and a PAF with three of them comes back
    // as three rows, the highest PAF_LO first. PAF columns precede snapshot columns, and names
    // both tables have, such as PAF_ID and CRDATE, occur twice, so a reader should go by position.
    const KvbString sql = kvbStringFormat(
        "SELECT a.*, b.* FROM %S a, %S b WHERE a.PAF_ID=b.PAF_ID%S"
        " ORDER BY a.CRDATE DESC, a.PAF_ID DESC, b.PAF_LO DESC",
        tableName(kPafTable), tableName(ncoa::kListOwner.snapshotTable), filter);
    ReposDataAccessCursor* cursor = selectPrepared(kSource, __LINE__, sql, params);
    return cacheCursor(cursor);
}

ReposDataAccessCursor* NCOARDAImpl::findPAFs(const KvbString& ncoaPaf, const KvbString& listName,
                                             const KvbString& ownerBusName,
                                             const KvbString& brokerBusName, bool ascending,
                                             int active) {
    if (!checkBackend(kSource, __LINE__)) return cacheCursor(nullptr);
    // The outer join keeps PAFs that have no list-owner snapshot, unlike getPAFsWithListOwner.
    // They drop out once ownerBusName is given, since a missing name equals nothing.
    ncoa::SqlPiece inner(
        kvbStringFormat("SELECT a.* FROM %S a LEFT OUTER JOIN %S b ON a.PAF_ID=b.PAF_ID",
                        tableName(kPafTable), tableName(ncoa::kListOwner.snapshotTable)));
    // Starts with the bracket that closes the "FROM (" written when the parts are put together.
    // Inside this piece the PAF columns are known as c.
    ncoa::SqlPiece outer(kvbStringFormat(") c LEFT OUTER JOIN %S d ON c.PAF_ID=d.PAF_ID",
                                         tableName(ncoa::kBroker.snapshotTable)));
    std::vector<StatementParam> params;
    // The markers come in the order NCOAPAF, LISTNAME, owner, broker: the
    // inner piece's before the outer one's, as in the final text.
    auto text = [&](ncoa::SqlPiece& piece, const char* condition, const KvbString& value) {
        if (value.isEmpty()) return;
        // The name goes in no parameter in this case, so the false condition must come without a
        // marker.
        if (!equalityTextFits(value)) {
            piece.where("1=0");
            return;
        }
        piece.where(condition);
        params.push_back(ncoa::param(value, Kind::Text));
    };
    // The order of these four calls is the order of the parameters. The broker's text has to stay
    // last, because its marker stands in the outer piece, behind those of the inner one.
    text(inner, "a.NCOAPAF=?", ncoaPaf);
    text(inner, "a.LISTNAME=?", listName);
    text(inner, "b.BUSNAME=?", ownerBusName);
    text(outer, "d.BUSNAME=?", brokerBusName);
    // May follow the calls above although it belongs to the inner piece: the number stands in the
    // text and brings no parameter.
    if (active != -1) inner.where(kvbStringFormat("a.ACTIVE=%d", ncoa::clamp01(active)).c_str());
    // Must come after the last condition for the outer piece, since where() would otherwise put
    // its text behind the ORDER BY.
    outer.append(ascending ? " ORDER BY c.CRDATE ASC, c.PAF_ID ASC"
                           : " ORDER BY c.CRDATE DESC, c.PAF_ID DESC");
    // With just listName and brokerBusName given, this reads "SELECT c.* FROM (SELECT a.* ...
    // WHERE a.LISTNAME=?) c LEFT OUTER JOIN ... WHERE d.BUSNAME=? ORDER BY ...". The rows hold PAF
    // columns alone, but the joins still multiply them: two owner and three broker snapshots that
    // match give the same PAF six times.
    const KvbString sql = KvbString("SELECT c.* FROM (") + inner.text() + outer.text();
    return cacheCursor(selectPrepared(kSource, __LINE__, sql, params));
}
