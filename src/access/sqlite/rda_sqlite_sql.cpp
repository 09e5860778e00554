// The direct SQLite backend's SQL roads: values read and bound, how a
// caller's text is judged, the statement cache, and the select, exec and
// singleton roads.
#include <algorithm>
#include <string>
#include <utility>

#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

// ---------------------------------------------------------------- values

KvbDatavar RDA_Sqlite::toDatavar(const SqliteValue& value) {
    switch (value.type) {
        case KVSQLITE_INTEGER: return KvbDatavar(value.integer);
        case KVSQLITE_FLOAT: return KvbDatavar(value.real);
        case KVSQLITE_NULL: return KvbDatavar(KvbString());
        default: return KvbDatavar(KvbString(value.text));
    }
}

bool RDA_Sqlite::bindParameter(SqliteStatement* statement, const KvbDatavar* value, int index,
                               const KvbString& sqlForLog, bool inPlace) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::setParameter_INT [%s] sql [%s]", logName(), sqlForLog);
    if (statement == nullptr || value == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    bool bound = false;
    if (value->isNull()) {
        bound = statement->bindNull(index);
    } else {
        switch (value->getType()) {
            case KVB_INT: bound = statement->bindInt(index, value->asInt64()); break;
            // A date is stored as its day number and a flag as 0 or 1, as the
            // connectivity layer's SQLite driver stores them: the same call
            // writes the same value into a file whichever road it takes.
            case KVB_REAL:
            case KVB_DATE: bound = statement->bindDouble(index, value->asDouble()); break;
            case KVB_BOOL: bound = statement->bindInt(index, value->asInt64() != 0 ? 1 : 0); break;
            case KVB_STRING:
                bound = inPlace ? statement->bindTextInPlace(index, *value->stringValue())
                                : statement->bindText(index, *value->stringValue());
                break;
            default:
                // An untyped value that is not null names no type to store it as.
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1313, kvbTypeToString(value->getType()), index));
                return false;
        }
    }
    // SQLite's own text: a marker out of range, a text too long.
    if (!bound) fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, index, statement->getErrorMessage()));
    return bound;
}

RdaTextJudgement RDA_Sqlite::judgeCallerText_INT(const KvbString& sql) {
    RdaTextJudgement judged;
    judged.verdict = RdaTextJudgement::One;
    judged.length = sql.length();
    if (!database || sql.isEmpty()) return judged;
    // A kept statement's text was judged when it was first prepared (or is
    // the library's own): judging it again would cost a second prepare.
    if (statementCache.holds(sql.view())) return judged;
    SqliteTextJudgement answer = database->judgeText(sql);
    switch (answer.verdict) {
        case SqliteTextJudgement::One: judged.length = answer.length; break;
        case SqliteTextJudgement::Several: judged.verdict = RdaTextJudgement::Several; break;
        case SqliteTextJudgement::Transaction: judged.verdict = RdaTextJudgement::Transaction; break;
        case SqliteTextJudgement::Setting: judged.verdict = RdaTextJudgement::Setting; break;
        case SqliteTextJudgement::Unprepared: judged.verdict = RdaTextJudgement::Unprepared; break;
    }
    judged.at = answer.at;
    judged.word = std::move(answer.word);
    return judged;
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::takeStatement(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> kept = statementCache.take(sql.view());
    if (kept) return kept;
    return database->prepare(sql);
}

void RDA_Sqlite::keepStatement(const KvbString& sql, std::unique_ptr<SqliteStatement> statement) {
    if (!statement || sql.isEmpty() || !database) return;
    // Ends any run, so no read lock stays on the file. The values stay: the
    // next user binds every marker again or clears them.
    if (!statement->endRun()) return;
    statementCache.keep(sql, std::move(statement));
}

bool RDA_Sqlite::passGate(const KvbString& sql, std::unique_ptr<SqliteStatement>& statement, RdaParams parameters) {
    if (passWriteGate_INT(parameters, [&] { return !statement->readOnly(); })) return true;
    keepStatement(sql, std::move(statement));
    return false;
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::prepareBound(const KvbString& sql, RdaParams parameters, bool inPlace) {
    std::unique_ptr<SqliteStatement> statement = takeStatement(sql);
    if (!statement) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    if (!passGate(sql, statement, parameters)) return nullptr;
    // Every marker gets a value of this use, so none keeps one of an earlier
    // use (nor bytes that are gone) and no clearing pass is needed.
    if (!markersMatch(*statement, parameters.size())) return nullptr;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!bindParameter(statement.get(), parameters[i], static_cast<int>(i), sql, inPlace)) return nullptr;
    return statement;
}

bool RDA_Sqlite::markersMatch(const SqliteStatement& statement, std::size_t values) {
    // SQLite runs a marker without a value as NULL and ignores no value
    // beyond the markers silently; the connectivity drivers refuse both.
    const int markers = statement.parameterCount();
    if (static_cast<std::size_t>(markers) == values) return true;
    const int position = static_cast<int>(std::min(values, static_cast<std::size_t>(markers)));
    fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position,
                                   kvbStringFormat("the statement has %d parameter markers and %d values", markers,
                                                   static_cast<int>(values))));
    return false;
}

std::unique_ptr<SqliteStatement> RDA_Sqlite::prepareUnbound(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> statement = takeStatement(sql);
    if (!statement) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    if (!passGate(sql, statement, {})) return nullptr;
    if (!markersMatch(*statement, 0)) return nullptr;
    return statement;
}

// ---------------------------------------------------------------- select, exec, singleton

RDA_BaseCursorImpl* RDA_Sqlite::paramSelect_INT(const KvbString& sql, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramSelect_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    // The cursor steps after this call, when the caller's values may be
    // gone: its texts are copied.
    std::unique_ptr<SqliteStatement> statement =
        parameters.empty() ? prepareUnbound(sql) : prepareBound(sql, parameters, false);
    if (!statement) return nullptr;
    return startCursor(sql, std::move(statement));
}

RDA_BaseCursorImpl* RDA_Sqlite::startCursor(const KvbString& sql, std::unique_ptr<SqliteStatement> statement) {
    std::unique_ptr<SqliteResultSet> result = statement->query();
    if (!result) {
        fail(RDA_HERE, statement->getErrorMessage());
        return nullptr;
    }
    // The statement runs at the call, as on the other roads: a write with
    // RETURNING is done (SQLite makes every change at the first step) even
    // when the cursor is released unread, and a failure, a busy file
    // included, fails the call rather than the first next.
    const int first = result->step();
    if (first != 0 && first != 1) {
        fail(RDA_HERE, result->getErrorMessage());
        return nullptr;
    }
    return new RDA_SqliteCursor(this, sql, std::move(statement), std::move(result), first);
}

bool RDA_Sqlite::paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramExec_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    if (parameters.empty()) {
        std::unique_ptr<SqliteStatement> statement = prepareUnbound(sql);
        if (!statement) return false;
        if (!statement->execute(outRowCount)) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
        return true;
    }
    std::unique_ptr<SqliteStatement> statement = prepareBound(sql, parameters, true);
    if (!statement) return false;
    int rows = 0;
    if (!statement->execute(&rows)) {
        fail(RDA_HERE, statement->getErrorMessage());
        return false;
    }
    keepStatement(sql, std::move(statement));
    if (outRowCount != nullptr) *outRowCount = rows;
    return true;
}

bool RDA_Sqlite::paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::paramSingleton_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    std::unique_ptr<SqliteStatement> statement;
    std::unique_ptr<SqliteResultSet> result;
    if (parameters.empty()) {
        statement = prepareUnbound(sql);
        if (!statement) return false;
        result = statement->query();
        if (!result) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
    } else {
        // The row is read and the run ended within this call.
        statement = prepareBound(sql, parameters, true);
        if (!statement) return false;
        result = statement->query();
        if (!result) {
            fail(RDA_HERE, statement->getErrorMessage());
            return false;
        }
    }
    bool ok = false;
    switch (result->step()) {
        case 1:
            if (outValue != nullptr) *outValue = result->getInt(0);
            ok = true;
            break;
        case 0: fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1053)); break;
        default: fail(RDA_HERE, result->getErrorMessage()); break;
    }
    result.reset();
    keepStatement(sql, std::move(statement));
    return ok;
}

int RDA_Sqlite::selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_Sqlite::selectFirstValue_INT [%s] sql [%s]", logName(), sql);
    lastError.setNull();
    // Read and ended within this call, while the caller's values live: a
    // kept statement, texts bound in place, no cursor.
    std::unique_ptr<SqliteStatement> statement = prepareBound(sql, parameters, true);
    if (!statement) return FETCH_ERROR;
    int status;
    switch (statement->step()) {
        case 1: {
            SqliteValue value;
            statement->getValue(0, &value);
            if (value.unreadable) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1797,
                                               std::to_string(value.integer) + " bytes that SQLite had no memory for"));
                status = FETCH_ERROR;
                break;
            }
            if (outValue != nullptr) *outValue = toDatavar(value);
            status = FETCH_ROW;
            break;
        }
        case 0: status = FETCH_END; break;
        default:
            fail(RDA_HERE, statement->getErrorMessage());
            status = FETCH_ERROR;
            break;
    }
    keepStatement(sql, std::move(statement));
    return status;
}

ReposDataAccessStatement* RDA_Sqlite::createStatement_INT(const KvbString& sql) {
    std::unique_ptr<SqliteStatement> native = takeStatement(sql);
    if (!native) {
        fail(RDA_HERE, database->getErrorMessage());
        return nullptr;
    }
    // A kept statement may hold values of its last use; the caller's start
    // from NULL.
    native->clearBindings();
    return new RDA_SqliteStatement(this, std::move(native), sql);
}
