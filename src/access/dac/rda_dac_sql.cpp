// The connectivity backend's SQL roads: binding, the statement cache, the
// select, exec and singleton roads, statements made for callers, and script
// mode (the text a statement is written to a script as, and the ids a script
// hands out).
#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <string_view>

#include "access/dac/rda_dac.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// Texts of parameterless queries run once so far; forgotten all at once when full.
constexpr std::size_t kQueriesSeenOnce = 256;

// Text in single quotes with inner quotes doubled, as SQL reads a literal.
std::string quotedLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace

const KvbString& RDA_DAC::emptyText() {
    static const KvbString empty("");
    return empty;
}

// ---------------------------------------------------------------- binding

bool RDA_DAC::setParameter_INT(DacStatement* statement, const KvbDatavar* value, int position, bool allowBigString,
                               bool declareInfo, const KvbString& typeLetters, const KvbString& sqlForLog,
                               KvbDatavar* outBound) {
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, "RDA_DAC::setParameter_INT [%s] sql [%s]", logName(), sqlForLog);
    if (statement == nullptr || value == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    const KvbDatavar* bound = value;
    KvbDatavar replacement;
    int type = value->getType();
    int length = 0;
    switch (value->getType()) {
        case KVB_UNTYPED:
            if (!value->isNull()) {
                fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
                return false;
            }
            type = KVB_STRING;
            length = 1;
            break;
        case KVB_DATE:
            replacement = *value;
            replacement.setType(KVB_REAL);
            bound = &replacement;
            type = KVB_REAL;
            break;
        case KVB_STRING:
            if (value->isNull()) {
                length = 1;
                break;
            }
            {
                const KvbString& text = *value->stringValue();
                length = text.isEmpty() ? 1 : static_cast<int>(text.length());
                if (allowBigString && maxTextLength > 0 && length > maxTextLength) {
                    KvbString reference;
                    if (!writeBigString_INT(text, &reference, nullptr)) return false;
                    replacement = KvbDatavar(reference);
                    bound = &replacement;
                    length = static_cast<int>(reference.length());
                }
            }
            break;
        default: break;
    }
    if (bound->isNull() && static_cast<std::size_t>(position) < typeLetters.length()) {
        switch (std::toupper(static_cast<unsigned char>(typeLetters.view()[static_cast<std::size_t>(position)]))) {
            case 'I': type = KVB_INT; break;
            case 'D': type = KVB_DATE; break;
            case 'S': type = KVB_STRING; break;
            case 'R': type = KVB_REAL; break;
            case 'B': type = KVB_BOOL; break;
            default: break;
        }
    }
    if (declareInfo && !statement->setParameterInfo(position, type, length, 0)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position, statement->getErrorMessage()));
        return false;
    }
    if (!statement->setParameter(position, *bound)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, position, statement->getErrorMessage()));
        return false;
    }
    if (outBound != nullptr) *outBound = *bound;
    return true;
}

RdaTextJudgement RDA_DAC::judgeCallerText_INT(const KvbString& sql) {
    RdaTextJudgement judged;
    // A kept statement's text was judged when it was first prepared (or is
    // the library's own): judging it again would cost a second prepare.
    if (!connection || sql.isEmpty()) return judged;
    // On a server the text is read anew each time (judgeText answers false).
    if (nativeSqlite && statementCache.holds(sql.view())) {
        judged.verdict = RdaTextJudgement::One;
        judged.length = sql.length();
        return judged;
    }
    DacTextJudgement answer;
    if (!connection->judgeText(sql, &answer)) return judged;
    switch (answer.verdict) {
        case DacTextJudgement::One:
            judged.verdict = RdaTextJudgement::One;
            judged.length = answer.length;
            break;
        case DacTextJudgement::Several: judged.verdict = RdaTextJudgement::Several; break;
        case DacTextJudgement::Transaction: judged.verdict = RdaTextJudgement::Transaction; break;
        case DacTextJudgement::Setting: judged.verdict = RdaTextJudgement::Setting; break;
        case DacTextJudgement::Unprepared: judged.verdict = RdaTextJudgement::Unprepared; break;
    }
    judged.at = answer.at;
    judged.word = std::move(answer.word);
    return judged;
}

DacStatementPtr RDA_DAC::takeStatement(const KvbString& sql, bool* cached) {
    DacStatementPtr kept = statementCache.take(sql.view());
    if (cached != nullptr) *cached = static_cast<bool>(kept);
    if (!kept) return DacStatementPtr(connection->prepare(sql));
    // It forgets its last user's declarations and values.
    kept->resetParameters();
    return kept;
}

void RDA_DAC::keepStatement(const KvbString& sql, DacStatementPtr statement) {
    if (!statement || sql.isEmpty() || !connection) return;
    statementCache.keep(sql, std::move(statement));
}

DacStatementPtr RDA_DAC::prepareBound(const KvbString& sql, RdaParams parameters, bool allowBigString,
                                      const KvbString& typeLetters, bool fresh, bool* cached) {
    if (cached != nullptr) *cached = false;
    DacStatementPtr statement = fresh ? DacStatementPtr(connection->prepare(sql)) : takeStatement(sql, cached);
    if (!statement) {
        fail(RDA_HERE, connection->getErrorMessage());
        return nullptr;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!setParameter_INT(statement.get(), parameters[i], static_cast<int>(i), allowBigString, true, typeLetters,
                              sql))
            return nullptr;
    return statement;
}

// ---------------------------------------------------------------- script mode

void RDA_DAC::flushKeyMap(ReposDDLCallback* callback) {
    if (keyMap.empty()) return;
    const KvbString table = getTableName_INT("UCURID", true, -1);
    for (const auto& [key, value] : keyMap)
        callback->writeDDL(kvbStringFormat("INSERT INTO %S (NI_KEY, NI_VAL) VALUES (%s,%d)", table,
                                           quotedLiteral(key.view()), value));
    keyMap.clear();
}

void RDA_DAC::setDDLCallback_INT(ReposDDLCallback* callback) {
    // The ids of the script so far belong to the script that is ending.
    if (ddlCallback != nullptr && callback != ddlCallback) flushKeyMap(ddlCallback);
    ddlCallback = callback;
}

RDA_BaseImpl::Scripted RDA_DAC::scriptedNextIds(const KvbString& key, int count, KvbDatavar* outFirst) {
    if (ddlCallback == nullptr) return Scripted::No;
    int& last = keyMap[key];
    const int wanted = count > 0 ? count : 1;
    // As on the table: no id past the largest int, the counter unchanged.
    if (static_cast<long long>(last) + wanted > INT_MAX) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1720, key, wanted, last));
        return Scripted::Failed;
    }
    const int first = last + 1;
    last += wanted;
    if (outFirst != nullptr) *outFirst = KvbDatavar(first);
    return Scripted::Served;
}

bool RDA_DAC::raiseScriptedKey(const KvbString& key, int value) {
    RdaLockScope lock(this, RDA_HERE, "REPO", objectNumber);
    if (ddlCallback == nullptr) return false;
    int& last = keyMap[key];
    if (last < value) last = value;
    return true;
}
bool RDA_DAC::substituteParameters(const KvbString& sql, RdaParams parameters, KvbString* out) {
    std::string_view rest = sql.view();
    std::string text;
    text.reserve(rest.size() + 16 * parameters.size());
    for (const KvbDatavar* value : parameters) {
        std::string valueText;
        if (value == nullptr || value->isNull()) {
            valueText = "NULL";
        } else {
            switch (value->getType()) {
                case KVB_STRING:
                case KVB_UNTYPED: valueText = quotedLiteral(value->asString().view()); break;
                // The day number the binder would send, in digits that read back exactly.
                case KVB_DATE:
                case KVB_REAL: valueText = KvbString::fromDouble(value->asDouble()).str(); break;
                case KVB_BOOL: valueText = value->asInt64() != 0 ? "1" : "0"; break;
                default: valueText = value->asString().str(); break;
            }
        }
        const std::size_t marker = rest.find('?');
        if (marker == std::string_view::npos) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1288));
            return false;
        }
        text.append(rest.substr(0, marker));
        text.append(valueText);
        rest.remove_prefix(marker + 1);
    }
    text.append(rest);
    *out = KvbString(std::move(text));
    return true;
}

// ---------------------------------------------------------------- the SQL roads

namespace {

const char* roadLogText(int road) {
    switch (road) {
        case 0: return "RDA_DAC::paramSelect_INT [%s] sql [%s]";
        case 1: return "RDA_DAC::paramSelectWTypes_INT [%s] sql [%s]";
        case 2:
        case 3: return "RDA_DAC::paramExec_INT [%s] sql [%s]";
        default: return "RDA_DAC::paramSingleton_INT [%s] sql [%s]";
    }
}

}  // namespace

RDA_BaseCursorImpl* RDA_DAC::runSelect(Road road, const KvbString& sql, const KvbString& typeLetters,
                                       RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr || !connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return nullptr;
    }
    if (!passGate(sql, parameters)) return nullptr;
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement;
    DacResultSetPtr result = queryBound(text, sent.valuesOr(parameters), typeLetters, &statement);
    if (!result) return nullptr;
    return new RDA_DACCursor(this, std::move(result), std::move(statement), sql, text);
}

bool RDA_DAC::textWrites(const KvbString& sql) {
    if (!nativeSqlite) return rdaServerTextWrites(sql.view());
    DacStatementPtr statement = takeStatement(sql);
    // A text that does not prepare runs nothing; it fails at its run.
    if (!statement) return true;
    const bool writes = statement->writes() != 0;
    keepStatement(sql, std::move(statement));
    return writes;
}

bool RDA_DAC::firstSightOfQuery(const KvbString& sql) {
    const std::string_view text = sql.view();
    // One statement only: the driver runs a text given to it directly as a
    // script, where a prepared one holds a single statement.
    if (text.find(';') != std::string_view::npos) return false;
    if (statementCache.knows(text)) return false;
    if (queriesSeenOnce.size() >= kQueriesSeenOnce) queriesSeenOnce.clear();
    return queriesSeenOnce.emplace(text).second;
}

DacResultSetPtr RDA_DAC::queryBound(const KvbString& sql, RdaParams parameters, const KvbString& typeLetters,
                                    DacStatementPtr* statement) {
    if (parameters.empty() && firstSightOfQuery(sql)) {
        // A query seen for the first time runs without a prepared statement:
        // psqlODBC makes a named plan of every prepared one and sends a
        // DEALLOCATE, a round trip of its own, when it is freed (at the
        // latest at close). Most such queries run once per connection (the
        // start-up's KEYVAL read, the versions of an open); one that comes
        // again is prepared then and kept.
        statement->reset();
            DacResultSetPtr result(connection->query(sql));
        if (!result) fail(RDA_HERE, connection->getErrorMessage());
        return result;
    }
    bool cached = false;
    *statement = prepareBound(sql, parameters, false, typeLetters, false, &cached);
    if (!*statement) return nullptr;
    DacResultSetPtr result((*statement)->query());
    if (!result && cached && (*statement)->failedOnStalePlan()) {
        // A kept statement describes the rows its table had when it was
        // prepared: once columns were added or the table made anew, PostgreSQL
        // refuses it ("cached plan must not change result type") where a
        // statement prepared now runs. Only that failure runs it again: any
        // other is the call's reason as it stands (a busy file is not waited
        // for twice), and inside a PostgreSQL transaction the failure has
        // aborted it, where a second run could only fail with another text.
        *statement = prepareBound(sql, parameters, false, typeLetters, true);
        if (!*statement) return nullptr;
        result.reset((*statement)->query());
    }
    if (!result) fail(RDA_HERE, (*statement)->getErrorMessage());
    return result;
}

bool RDA_DAC::runExec(Road road, const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                      RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr) {
        // Long texts go to the script as BIGSTR rows, as a live run stores them.
        std::vector<KvbDatavar> values;
        std::vector<const KvbDatavar*> pointers;
        values.reserve(parameters.size());
        for (const KvbDatavar* value : parameters) {
            if (value != nullptr && value->getType() == KVB_STRING && !value->isNull() && maxTextLength > 0 &&
                value->asString().length() > static_cast<std::size_t>(maxTextLength)) {
                KvbString reference;
                if (!writeBigString_INT(value->asString(), &reference, nullptr)) return false;
                values.emplace_back(reference);
                pointers.push_back(&values.back());
            } else {
                pointers.push_back(value);
            }
        }
        KvbString text;
        if (!substituteParameters(sql, pointers, &text)) return false;
        ddlCallback->writeDDL(text);
        return true;
    }
    if (!connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    if (!passGate(sql, parameters)) return false;
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement = prepareBound(text, sent.valuesOr(parameters), true, typeLetters);
    if (!statement) return false;
    if (!statement->execute(outRowCount)) {
        fail(RDA_HERE, statement->getErrorMessage());
        return false;
    }
    keepStatement(text, std::move(statement));
    return true;
}

bool RDA_DAC::runSingleton(Road road, const KvbString& sql, int* outValue, const KvbString& typeLetters,
                           RdaParams parameters) {
    const RdaStatementScope inHand(this, sql);
    lastError = emptyText();
    if (logger->enabled(KVLOG_TRACE))
        reposLog(logger, KVLOG_TRACE, RDA_HERE, roadLogText(static_cast<int>(road)), logName(), sql);
    if (ddlCallback != nullptr) return false;
    if (!connection) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return false;
    }
    if (!passGate(sql, parameters)) return false;
    SentValues sent;
    const KvbString text = guardedText(sql, parameters, &sent);
    DacStatementPtr statement;
    DacResultSetPtr result = queryBound(text, sent.valuesOr(parameters), typeLetters, &statement);
    if (!result) return false;
    const int fetched = result->fetch();
    bool ok = false;
    switch (fetched) {
        case DAC_FETCH_ROW:
            if (outValue != nullptr) *outValue = result->getValue(0).asInt();
            ok = true;
            break;
        case DAC_FETCH_END: fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1053)); break;
        case DAC_FETCH_ERROR: fail(RDA_HERE, result->getErrorMessage()); break;
        default: break;
    }
    result.reset();
    if (fetched == DAC_FETCH_ROW || fetched == DAC_FETCH_END)
        keepStatement(text, std::move(statement));
    return ok;
}

RDA_BaseCursorImpl* RDA_DAC::paramSelect_INT(const KvbString& sql, RdaParams parameters) {
    return runSelect(Road::Select, sql, emptyText(), parameters);
}

RDA_BaseCursorImpl* RDA_DAC::paramSelectWTypes_INT(const KvbString& sql, const KvbString& typeLetters,
                                                   RdaParams parameters) {
    return runSelect(Road::SelectWTypes, sql, typeLetters, parameters);
}

bool RDA_DAC::paramExec_INT(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    return runExec(Road::Exec, sql, outRowCount, emptyText(), parameters);
}

bool RDA_DAC::paramExecWTypes_INT(const KvbString& sql, int* outRowCount, const KvbString& typeLetters,
                                  RdaParams parameters) {
    return runExec(Road::ExecWTypes, sql, outRowCount, typeLetters, parameters);
}

bool RDA_DAC::paramSingleton_INT(const KvbString& sql, int* outValue, RdaParams parameters) {
    return runSingleton(Road::Singleton, sql, outValue, emptyText(), parameters);
}

bool RDA_DAC::paramSingletonWTypes_INT(const KvbString& sql, int* outValue, const KvbString& typeLetters,
                                       RdaParams parameters) {
    return runSingleton(Road::SingletonWTypes, sql, outValue, typeLetters, parameters);
}

ReposDataAccessStatement* RDA_DAC::createStatement_INT(const KvbString& sql) {
    if (ddlCallback != nullptr || !connection) return nullptr;
    bool cached = false;
    DacStatementPtr native = takeStatement(sql, &cached);
    if (!native) {
        fail(RDA_HERE, connection->getErrorMessage());
        return nullptr;
    }
    if (logger->enabled(KVLOG_INFO))
        reposLog(logger, KVLOG_INFO, RDA_HERE, "RDA_DAC::createStatement_INT [%s] sql [%s]", logName(), sql);
    return new RDA_DACStatement(this, std::move(native), KvbString(""), sql, cached);
}
