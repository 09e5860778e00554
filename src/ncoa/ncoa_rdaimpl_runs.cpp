// NCOA runs: the values of a run are assembled in the run-column map, written
// as one header row and one name/value row per statistic, and read back
// pivoted into one row per run.
#include <memory>
#include <new>
#include <string>

#include "access/repos_memory_cursor.h"
#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kSource = "ncoa_rdaimpl";
constexpr const char* kRunTable = "NCOAEX";
constexpr const char* kDetailTable = "NCOAED";

// The header columns (RUN_ID, PAF_ID, GRP_ID, EX_DATE), then one column per
// statistic of the run-detail list (its two end records not counted).
constexpr int kHeaderColumns = 4;
constexpr int kStatistics = kNCOARunDetailColumnCount - 2;
constexpr int kRunColumns = kHeaderColumns + kStatistics;

enum HeaderKey { kRunIdKey = 0, kPafIdKey = 1, kGroupKey = 2, kDateKey = 3 };
// The statistic a run is found by.
constexpr int kPafNcoaKey = kHeaderColumns;

// Characters, not bytes: the sizes of the run-detail list count characters.
std::size_t utf8Length(const KvbString& text) {
    std::size_t count = 0;
    for (const char c : text.view())
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// A statistic as DVALUE stores it: its text. Ints are decimal, reals and
// dates the shortest text that reads back as the same number; binding the
// text ourselves makes it the same on every road.
KvbDatavar detailText(const KvbDatavar& value) {
    if (value.isNull()) return KvbDatavar::nullOf(KVB_STRING);
    if (value.getType() == KVB_STRING) return value;
    return KvbDatavar(value.asString());
}

// A stored value in the run column's type. A text that does not read as
// that type (a caller may store any text in any statistic) stays a text
// rather than turning into a null.
KvbDatavar asColumnType(KvbDatavar value, int type) {
    if (value.isNull()) return KvbDatavar::nullOf(static_cast<kvbType>(type));
    if (value.getType() == type) return value;
    KvbDatavar converted = value;
    return converted.setType(static_cast<kvbType>(type)) ? converted : value;
}

struct DataCursorRelease {
    void operator()(ReposDataCursor* c) const { c->release(); }
};

}  // namespace

bool NCOARDAImpl::runMapComplete(int line) {
    if (static_cast<int>(runColumns.size()) == kRunColumns) return true;
    // A map that could not be built whole would misplace values; nothing
    // reads or writes a run through it.
    return refuse(kSource, line, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 530));
}

bool NCOARDAImpl::clearRunValues() {
    for (auto& [key, column] : runColumns)
        column.value = KvbDatavar(static_cast<kvbType>(column.type));
    return true;
}

bool NCOARDAImpl::setRunValue(int key, const KvbDatavar& value) {
    const auto found = runColumns.find(key);
    if (found == runColumns.end())
        return refuse(kSource, __LINE__, kvbStringFormat("Couldn't find column [%d]", key));
    NCOARunColumn& column = found->second;
    if (const KvbString* text = value.stringValue();
        text != nullptr && utf8Length(*text) > static_cast<std::size_t>(column.size))
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "Column [%s] value [%s] too large, check DAC log to see if DBMS complained about "
                 "this insert",
                 column.name, *text);
    if (logger->enabled(KVLOG_INFO))
        reposLog(logger, KVLOG_INFO, kSource, __LINE__, "Column [%s] value [%s]", column.name,
                 value.asString());
    column.value = value;
    return true;
}

bool NCOARDAImpl::addRun(int /*unused*/, int pafId, int* outRunId) {
    // Out of memory half-way, the scopes below have rolled back and cleared
    // what they hold by the time it arrives here.
    try {
        return writeRun(pafId, outRunId);
    } catch (const std::bad_alloc&) {
        return refuse(kSource, __LINE__,
                      kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
    }
}

bool NCOARDAImpl::writeRun(int pafId, int* outRunId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // Past the backend check the assembled values are used up, whatever the
    // outcome: a caller starts every run from nothing.
    struct ClearValues {
        NCOARDAImpl* self;
        ~ClearValues() { self->clearRunValues(); }
    } clearValues{this};
    if (!runMapComplete(__LINE__)) return false;

    if (const KvbString* text = runColumns[kPafNcoaKey].value.stringValue();
        text != nullptr && !equalityTextsFit(kSource, __LINE__, {{"PAFNCOA", *text}}))
        return false;
    // GRP_ID is the one header value a caller sets; it is bound as an int.
    KvbDatavar group = runColumns[kGroupKey].value;
    if (!group.isNull() && group.getType() != KVB_INT && !group.setType(KVB_INT))
        return refuse(
            kSource, __LINE__,
            kvbStringFormat("Column [%s] value [%s] is not an int", runColumns[kGroupKey].name,
                            runColumns[kGroupKey].value.asString()));

    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    int runId = 0;
    if (!nextId(kRunTable, &runId, kSource, __LINE__)) return false;
    if (!setRunValue(kRunIdKey, KvbDatavar(runId)) || !setRunValue(kPafIdKey, KvbDatavar(pafId)) ||
        !setRunValue(kDateKey, KvbDatavar(KvbDate::currentDate().asDouble())))
        return false;

    std::string names;
    std::string markers;
    std::vector<StatementParam> header;
    for (int key = 0; key < kHeaderColumns; ++key) {
        const NCOARunColumn& column = runColumns[key];
        if (key > 0) {
            names += ", ";
            markers += ", ";
        }
        names += column.name.str();
        markers += "?";
        StatementParam p;
        p.value = key == kGroupKey ? group : column.value;
        p.type = column.type;
        p.maxLength = column.size;
        header.push_back(std::move(p));
    }
    if (!executePrepared(kSource, __LINE__,
                         kvbStringFormat("INSERT INTO %S (%s) VALUES (%s)", tableName(kRunTable),
                                         names, markers),
                         header))
        return false;

    // One statement for every detail row: prepared once, bound and run again
    // per statistic.
    std::vector<StatementParam> detail(4);
    detail[0] = intParam(KvbDatavar(runId));
    detail[1] = intParam(KvbDatavar(0));
    detail[2] = textParam(KvbDatavar(runColumns[kHeaderColumns].name), 255);
    detail[3] = textParam(detailText(runColumns[kHeaderColumns].value), 255);
    ReposStatementPtr statement(
        prepare(kSource, __LINE__,
                kvbStringFormat("INSERT INTO %S (RUN_ID, SEQ_ID, DNAME, DVALUE) VALUES (?,?,?,?)",
                                tableName(kDetailTable)),
                detail));
    if (!statement) return false;
    for (int key = kHeaderColumns; key < kRunColumns; ++key) {
        if (key > kHeaderColumns) {
            const NCOARunColumn& column = runColumns[key];
            if (!statement->setParameter(1, KvbDatavar(key - kHeaderColumns)) ||
                !statement->setParameter(2, KvbDatavar(column.name)) ||
                !statement->setParameter(3, detailText(column.value))) {
                logBackendError(kSource, __LINE__);
                return false;
            }
        }
        if (!statement->execute()) {
            logBackendError(kSource, __LINE__);
            return false;
        }
    }
    statement.reset();
    return commitWithId(transaction, runId, outRunId, __LINE__);
}

ReposDataAccessCursor* NCOARDAImpl::getRuns(const KvbDate& from, const KvbDate& to,
                                            const KvbString& pafNcoa, int runId, int pafId,
                                            int grpId) {
    // The cursor of runs is built in memory; a run that does not fit there
    // gives no cursor (what was built is released on the way out).
    try {
        return readRuns(from, to, pafNcoa, runId, pafId, grpId);
    } catch (const std::bad_alloc&) {
        refuse(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
        return nullptr;
    }
}

ReposDataAccessCursor* NCOARDAImpl::readRuns(const KvbDate& from, const KvbDate& to,
                                             const KvbString& pafNcoa, int runId, int pafId,
                                             int grpId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    if (!runMapComplete(__LINE__)) return nullptr;
    std::unique_ptr<ReposDataCursor, DataCursorRelease> data(new ReposDataCursor());
    if (!data->setColumnCount(kRunColumns)) {
        refuse(kSource, __LINE__, kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 763));
        return nullptr;
    }
    for (const auto& [key, column] : runColumns) data->setColumnName(key, column.name);

    ncoa::SqlPiece sql(
        kvbStringFormat("SELECT A.*, B.* FROM %S A INNER JOIN %S B ON A.RUN_ID=B.RUN_ID",
                        tableName(kRunTable), tableName(kDetailTable)));
    std::vector<StatementParam> params;
    if (!from.isNull()) {
        sql.where("A.EX_DATE>=?");
        params.push_back(ncoa::param(KvbDatavar(from.asDouble()), ncoa::Kind::Date));
    }
    if (!to.isNull()) {
        sql.where("A.EX_DATE<=?");
        params.push_back(ncoa::param(KvbDatavar(to.asDouble()), ncoa::Kind::Date));
    }
    const struct {
        const char* condition;
        int value;
    } ids[] = {{"A.RUN_ID=?", runId}, {"A.PAF_ID=?", pafId}, {"A.GRP_ID=?", grpId}};
    for (const auto& id : ids) {
        if (id.value < 0) continue;
        sql.where(id.condition);
        params.push_back(ncoa::param(KvbDatavar(id.value), ncoa::Kind::Int));
    }
    if (!pafNcoa.isNull()) {
        // The runs whose PAFNCOA statistic (SEQ_ID 0) holds the text. A text
        // longer than any stored one matches nothing; bound, it would be
        // stored as a big string first.
        if (equalityTextFits(pafNcoa)) {
            sql.where(
                kvbStringFormat("A.RUN_ID IN (SELECT RUN_ID FROM %S WHERE SEQ_ID=%d AND DVALUE=?)",
                                tableName(kDetailTable), kPafNcoaKey - kHeaderColumns)
                    .c_str());
            params.push_back(ncoa::param(pafNcoa, ncoa::Kind::Text));
        } else {
            sql.where("1=0");
        }
    }
    sql.append(" ORDER BY A.RUN_ID, B.SEQ_ID");

    ReposCursorPtr rows(selectPrepared(kSource, __LINE__, sql.text(), params));
    if (!rows) return nullptr;
    // Columns of a row: 0-3 the header, 4 B.RUN_ID, 5 SEQ_ID, 6 DNAME, 7 DVALUE.
    bool haveRun = false;
    int current = 0;
    if (!readRows(kSource, __LINE__, rows.get(), [&] {
            const int id = rows->getInt(0);
            if (!haveRun || id != current) {
                data->addRow();
                for (int c = 0; c < kHeaderColumns; ++c)
                    data->setValue(c, asColumnType(rows->getValue(c), runColumns[c].type));
                current = id;
                haveRun = true;
            }
            const int seq = rows->getInt(5);
            if (rows->isNull(5) || seq < 0 || seq >= kStatistics) {
                // Not a row addRun writes: there is no column for it.
                reposLog(
                    logger, KVLOG_WARNING, kSource, __LINE__,
                    "Run %d: detail row with SEQ_ID [%s] skipped: no run statistic has that number", id,
                    rows->getString(5));
                return;
            }
            const int key = seq + kHeaderColumns;
            data->setValue(key, asColumnType(rows->getValue(7), runColumns[key].type));
        }))
        return nullptr;
    rows.reset();
    data->rewind();
    return data.release();
}
