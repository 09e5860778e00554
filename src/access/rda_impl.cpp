#include "access/rda_impl.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/dac/rda_dac.h"
#include "access/repos_failure.h"
#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "reposadmin/backend_kind.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kRdaLoggerName = "KV.Repos.ReposAdmin.RDA";
constexpr const char* kLockTraceLoggerName = "KV.Repos.ReposAdmin.RDA.LockTrace";
constexpr const char* kTagRepo = "REPO";
constexpr const char* kTagStatement = "STMT";
constexpr const char* kTagCursor = "CURS";

// Numbers backends, statements and cursors for their log names.
std::atomic<int> g_objectCounter{0};

bool isAsciiIdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isWhiteSpace(std::string_view text, std::size_t pos) { return kvbUtf8IsSpace(text, pos); }

// Characters whose start offset lies below limit (at least one), in bytes,
// and the start offset of the last of them.
std::size_t takeCharacters(std::string_view text, long long limit, std::size_t* lastStart) {
    const std::size_t bound = limit > 0 ? std::min(text.size(), static_cast<std::size_t>(limit)) : 0;
    std::size_t pos = 0;
    *lastStart = 0;
    while (pos < text.size() && (pos < bound || pos == 0)) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            // A run of ASCII is a character a byte: taken eight bytes at a
            // time. A chunk of a big string is megabytes, and a call per
            // character made the cut cost as much as writing the chunk.
            std::size_t end = pos + 1;
            std::uint64_t word = 0;
            while (end + sizeof word <= bound &&
                   (std::memcpy(&word, text.data() + end, sizeof word), (word & 0x8080808080808080ull) == 0))
                end += sizeof word;
            while (end < bound && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            *lastStart = end - 1;
            pos = end;
            continue;
        }
        *lastStart = pos;
        const std::size_t step = kvbUtf8CharLength(text, pos);
        pos += step == 0 ? 1 : step;
    }
    return pos;
}

bool isSqlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters, digits, "_", "$" and the bytes of non-ASCII characters: what
// identifiers and key words are made of.
bool isWordByte(char c) { return isAsciiIdentifierChar(c) || static_cast<unsigned char>(c) >= 0x80; }

bool wordIs(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
    return true;
}

// One way of reading quotes and comments.
struct SqlReading {
    bool sqliteQuotes = false;    // `name` and [name]
    bool nestedComments = false;  // /* /* */ */ is one comment
    bool serverQuotes = false;    // E'..' with backslash escapes, $tag$..$tag$
    bool backslashPlain = false;  // backslash escapes in every '..'
    bool triggers = false;        // CREATE TRIGGER .. BEGIN ..; END is one statement
};

class SqlReader {
public:
    SqlReader(std::string_view text, SqlReading reading) : s_(text), r_(reading) {}

    RdaSqlScan scan() const {
        enum class Token { None, Semi, End, Other };
        Token previous = Token::None, beforePrevious = Token::None;
        auto push = [&](Token t) {
            beforePrevious = previous;
            previous = t;
        };
        int words = 0;
        bool trigger = false;
        std::size_t i = 0;
        while (i < s_.size()) {
            std::size_t next = skipComment(i);
            if (next == i) next = skipQuoted(i);
            if (next != i) {
                push(Token::Other);
                i = next;
                continue;
            }
            const char c = s_[i];
            if (isSqlBlank(c)) {
                ++i;
                continue;
            }
            if (isWordByte(c)) {
                std::size_t end = i;
                while (end < s_.size() && isWordByte(s_[end])) ++end;
                const std::string_view word = s_.substr(i, end - i);
                if (r_.triggers && words < 3) {
                    // CREATE [TEMP | TEMPORARY] TRIGGER; words: 1 after CREATE,
                    // 2 after TEMP, 3 decided.
                    if (words == 0) {
                        words = wordIs(word, "CREATE") ? 1 : 3;
                    } else if (wordIs(word, "TRIGGER")) {
                        trigger = true;
                        words = 3;
                    } else {
                        words = words == 1 && (wordIs(word, "TEMP") || wordIs(word, "TEMPORARY")) ? 2 : 3;
                    }
                }
                push(wordIs(word, "END") ? Token::End : Token::Other);
                i = end;
                continue;
            }
            if (c != ';') {
                push(Token::Other);
                ++i;
                continue;
            }
            // Inside a trigger's body only "; END ;" ends the statement.
            if (trigger && !(previous == Token::End && beforePrevious == Token::Semi)) {
                push(Token::Semi);
                ++i;
                continue;
            }
            RdaSqlScan scan;
            std::size_t rest = i + 1;
            while (rest < s_.size()) {
                if (isSqlBlank(s_[rest]) || s_[rest] == ';') {
                    ++rest;
                    continue;
                }
                const std::size_t after = skipComment(rest);
                if (after == rest) break;
                rest = after;
            }
            if (rest < s_.size()) {
                scan.verdict = RdaSqlScan::Several;
                scan.at = rest;
            } else {
                scan.length = i;
            }
            return scan;
        }
        RdaSqlScan scan;
        scan.length = s_.size();
        return scan;
    }

private:
    // The position after a comment that starts at pos; pos when none does.
    std::size_t skipComment(std::size_t pos) const {
        if (s_.compare(pos, 2, "--") == 0) {
            const std::size_t line = s_.find('\n', pos);
            return line == std::string_view::npos ? s_.size() : line + 1;
        }
        if (s_.compare(pos, 2, "/*") != 0) return pos;
        int depth = 1;
        std::size_t i = pos + 2;
        while (i < s_.size()) {
            if (s_.compare(i, 2, "*/") == 0) {
                i += 2;
                if (--depth == 0) return i;
            } else if (r_.nestedComments && s_.compare(i, 2, "/*") == 0) {
                i += 2;
                ++depth;
            } else {
                ++i;
            }
        }
        return s_.size();
    }

    // The position after the closing quote; the end of the text when none.
    std::size_t close(std::size_t i, char quote, bool backslash) const {
        while (i < s_.size()) {
            if (backslash && s_[i] == '\\') {
                i += 2;
                continue;
            }
            if (s_[i] == quote) {
                if (i + 1 < s_.size() && s_[i + 1] == quote) {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return s_.size();
    }

    // The position after a quoted literal or name that starts at pos; pos
    // when none does.
    std::size_t skipQuoted(std::size_t pos) const {
        const char c = s_[pos];
        if (c == '\'') return close(pos + 1, '\'', r_.backslashPlain);
        if (c == '"') return close(pos + 1, '"', false);
        if (r_.sqliteQuotes && c == '`') return close(pos + 1, '`', false);
        if (r_.sqliteQuotes && c == '[') {
            const std::size_t end = s_.find(']', pos + 1);
            return end == std::string_view::npos ? s_.size() : end + 1;
        }
        if (!r_.serverQuotes || (pos > 0 && isWordByte(s_[pos - 1]))) return pos;
        if ((c == 'e' || c == 'E') && pos + 1 < s_.size() && s_[pos + 1] == '\'') return close(pos + 2, '\'', true);
        if (c != '$') return pos;
        std::size_t end = pos + 1;
        if (end < s_.size() && !(s_[end] >= '0' && s_[end] <= '9'))
            while (end < s_.size() && s_[end] != '$' && isWordByte(s_[end])) ++end;
        if (end >= s_.size() || s_[end] != '$') return pos;  // "$1" and the like: a marker
        const std::string_view tag = s_.substr(pos, end - pos + 1);
        const std::size_t closing = s_.find(tag, end + 1);
        return closing == std::string_view::npos ? s_.size() : closing + tag.size();
    }

    std::string_view s_;
    SqlReading r_;
};

// The first key word of a caller's text that controls the transaction
// (BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK, ABORT, SAVEPOINT,
// RELEASE, PREPARE TRANSACTION), after blanks and comments, in any letter
// case; empty when the text begins otherwise. Only the first word counts:
// "END" closes many a statement, and a literal or a name may read "BEGIN".
std::string_view transactionControlWord(std::string_view sql, RdaSqlDialect dialect) {
    std::size_t i = 0;
    auto skipBlanksAndComments = [&] {
        while (i < sql.size()) {
            if (isSqlBlank(sql[i])) {
                ++i;
            } else if (sql.compare(i, 2, "--") == 0) {
                const std::size_t line = sql.find('\n', i);
                i = line == std::string_view::npos ? sql.size() : line + 1;
            } else if (sql.compare(i, 2, "/*") == 0) {
                // PostgreSQL nests block comments; SQLite ends one at the first "*/".
                int depth = 1;
                i += 2;
                while (i < sql.size() && depth > 0) {
                    if (sql.compare(i, 2, "*/") == 0) {
                        --depth;
                        i += 2;
                    } else if (dialect == RdaSqlDialect::Server && sql.compare(i, 2, "/*") == 0) {
                        ++depth;
                        i += 2;
                    } else {
                        ++i;
                    }
                }
            } else {
                return;
            }
        }
    };
    auto nextWord = [&] {
        skipBlanksAndComments();
        const std::size_t start = i;
        while (i < sql.size() && isWordByte(sql[i])) ++i;
        return sql.substr(start, i - start);
    };
    const std::string_view first = nextWord();
    for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"})
        if (wordIs(first, word)) return first;
    if (wordIs(first, "START") || wordIs(first, "PREPARE")) {
        const std::size_t start = first.data() - sql.data();
        if (wordIs(nextWord(), "TRANSACTION")) return sql.substr(start, i - start);
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::vector<const KvbDatavar*> rdaCollectParams(int n, va_list parameters) {
    std::vector<const KvbDatavar*> out;
    if (n > 0) {
        out.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) out.push_back(va_arg(parameters, const KvbDatavar*));
    }
    return out;
}

bool rdaIsPlainIdentifier(std::string_view name, bool allowDot) {
    if (name.empty()) return false;
    for (char c : name) {
        if (isAsciiIdentifierChar(c)) continue;
        if (c == '.' && allowDot) continue;
        return false;
    }
    return name.front() != '.' && name.back() != '.';
}

bool rdaIsIdentifierList(std::string_view names) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = names.find(',', start);
        std::string_view item = names.substr(start, comma == std::string_view::npos ? names.npos : comma - start);
        while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
        if (!rdaIsPlainIdentifier(item, false)) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

RdaSqlScan rdaScanSql(std::string_view sql, RdaSqlDialect dialect) {
    RdaSqlScan scan;
    scan.length = sql.size();
    if (sql.empty()) return scan;
    if (const void* nul = std::memchr(sql.data(), '\0', sql.size())) {
        scan.verdict = RdaSqlScan::Nul;
        scan.at = static_cast<std::size_t>(static_cast<const char*>(nul) - sql.data());
        return scan;
    }
    // Nearly every text has no ";" at all.
    if (sql.find(';') == std::string_view::npos) return scan;
    if (dialect == RdaSqlDialect::Sqlite) {
        SqlReading reading;
        reading.sqliteQuotes = true;
        reading.triggers = true;
        return SqlReader(sql, reading).scan();
    }
    SqlReading standard;
    standard.nestedComments = true;
    standard.serverQuotes = true;
    SqlReading escaping = standard;
    escaping.backslashPlain = true;
    const RdaSqlScan first = SqlReader(sql, standard).scan();
    if (first.verdict != RdaSqlScan::One) return first;
    const RdaSqlScan second = SqlReader(sql, escaping).scan();
    if (second.verdict != RdaSqlScan::One) return second;
    // The readings disagree on where the one statement ends: the text goes
    // as it is, and the database reads it.
    if (first.length != second.length) return scan;
    return first;
}

KvbString rdaMakeBigStringReference(int id) {
    // Written from the same two texts the parser below reads.
    return kvbStringFormat("%s%d%s", kBigStringReferencePrefix, id, kBigStringReferenceEnd);
}

bool rdaParseBigStringReference(const KvbString& text, int* id) {
    const std::string_view prefix = kBigStringReferencePrefix;
    const std::string_view end = kBigStringReferenceEnd;
    const std::string_view view = text.view();
    if (text.isNull() || view.substr(0, prefix.size()) != prefix) return false;
    std::size_t pos = prefix.size();
    long long value = 0;
    while (pos < view.size() && view[pos] >= '0' && view[pos] <= '9') {
        // A reference id never exceeds an int; longer runs are not references.
        if (value > 214748364) return false;
        value = value * 10 + (view[pos] - '0');
        ++pos;
    }
    if (value > 2147483647LL) return false;
    if (view.substr(pos, end.size()) != end) return false;
    if (id != nullptr) *id = static_cast<int>(value);
    return true;
}

RdaBigStringChunk rdaNextBigStringChunk(std::string_view rest, int maxTextLength, bool markers) {
    RdaBigStringChunk chunk;
    if (rest.empty()) {
        chunk.stored = KvbString("");
        return chunk;
    }
    const std::string_view marker = kBigStringChunkMarker;
    std::size_t lastStart = 0;
    if (!markers) {
        chunk.consumed = takeCharacters(rest, static_cast<long long>(maxTextLength) - 1, &lastStart);
        chunk.stored = KvbString(rest.substr(0, chunk.consumed));
        return chunk;
    }
    const bool front = isWhiteSpace(rest, 0) || rest.substr(0, marker.size()) == marker;
    const long long room = front ? 3 : 0;
    std::size_t taken = takeCharacters(rest, maxTextLength - room - 1, &lastStart);
    std::string_view body = rest.substr(0, taken);
    const bool back = isWhiteSpace(rest, lastStart) ||
                      (body.size() >= marker.size() && body.substr(body.size() - marker.size()) == marker);
    if (back) {
        taken = takeCharacters(rest, maxTextLength - room - 4, &lastStart);
        body = rest.substr(0, taken);
    }
    std::string stored;
    stored.reserve(body.size() + 6);
    if (front) stored.append(marker);
    stored.append(body);
    if (back) stored.append(marker);
    chunk.consumed = taken;
    chunk.stored = KvbString(std::move(stored));
    return chunk;
}

KvbString rdaStripChunkMarkers(const KvbString& chunk) {
    if (chunk.isNull()) return chunk;
    std::string_view view = chunk.view();
    const std::string_view marker = kBigStringChunkMarker;
    if (view.substr(0, marker.size()) == marker) view.remove_prefix(marker.size());
    if (view.size() >= marker.size() && view.substr(view.size() - marker.size()) == marker)
        view.remove_suffix(marker.size());
    return KvbString(view);
}

// ---------------------------------------------------------------- backend frame

RDA_BaseImpl::RDA_BaseImpl() { kvAtomInit(&holderNumber, -1); }

RDA_BaseImpl::~RDA_BaseImpl() = default;

int RDA_BaseImpl::nextObjectNumber() { return g_objectCounter.fetch_add(1); }

KvbString RDA_BaseImpl::logName() const { return kvbStringFormat("%s%d", kTagRepo, objectNumber); }

void RDA_BaseImpl::fail(const char* sourceFile, int line, const KvbString& text) {
    lastError = text;
    if (logger == nullptr) return;
    const int level = failureExpected ? KVLOG_INFO : KVLOG_ERROR;
    if (statementInHand == nullptr) {
        logger->logText(level, sourceFile, line, text);
    } else if (logger->enabled(level)) {
        // A batch's statement repeats its row of markers: its head says which.
        constexpr std::size_t kShown = 400;
        const std::string_view sql = statementInHand->view();
        reposLog(logger, level, sourceFile, line, "%S SQL [%s%s]", text,
                 std::string(sql.substr(0, kShown)).c_str(), sql.size() > kShown ? " ..." : "");
    }
    if (!failureExpected) reposNoteRecordedFailure(text);
}

RdaStatementScope::RdaStatementScope(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), outer_(owner->statementInHand) {
    owner_->statementInHand = &sql;
}

RdaStatementScope::~RdaStatementScope() { owner_->statementInHand = outer_; }

void RDA_BaseImpl::noteAnswer(const char* sourceFile, int line, const KvbString& text) {
    lastError = text;
    if (logger != nullptr) logger->logText(KVLOG_INFO, sourceFile, line, text);
}

const KvbString* RDA_BaseImpl::acceptSql(const KvbString& sql, KvbString* cut) {
    const RdaSqlScan scan = rdaScanSql(sql.view(), sqlDialect_INT());
    switch (scan.verdict) {
        case RdaSqlScan::Several:
            // psqlODBC would run the second statement, the native SQLite
            // driver refuse it and SQLite's prepare drop it unseen: no road
            // gets it.
            lastError = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1721, static_cast<int>(scan.at));
            if (logger != nullptr) reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S SQL [%S]", lastError, sql);
            return nullptr;
        case RdaSqlScan::Nul:
            fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1722, static_cast<int>(scan.at)));
            return nullptr;
        case RdaSqlScan::One: break;
    }
    const std::string_view control = transactionControlWord(sql.view(), sqlDialect_INT());
    if (!control.empty()) {
        // The levels are the library's: a commit or a rollback of the
        // caller's text would end them behind their owners' backs, and a
        // savepoint of its own would hide the statement savepoint.
        lastError = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1730, std::string(control).c_str());
        if (logger != nullptr) reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S SQL [%S]", lastError, sql);
        return nullptr;
    }
    if (scan.length == sql.length()) return &sql;
    // The drivers differ on a closing ";" with comments after it; none gets one.
    *cut = KvbString(sql.view().substr(0, scan.length));
    return cut;
}

bool RDA_BaseImpl::acceptValue(const KvbDatavar* value, bool stored) {
    const KvbString* text = value != nullptr ? value->stringValue() : nullptr;
    return text == nullptr || acceptText(*text, stored);
}

bool RDA_BaseImpl::acceptText(const KvbString& textIn, bool stored) {
    if (textIn.isNull()) return true;
    const KvbString* text = &textIn;
    int id = 0;
    if (stored && rdaParseBigStringReference(*text, &id) &&
        !(issuedReferences.count(id) != 0 && *text == rdaMakeBigStringReference(id))) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1723));
        return false;
    }
    if (cutsTextAtNul_INT()) {
        const std::string_view view = text->view();
        if (const void* nul = view.empty() ? nullptr : std::memchr(view.data(), '\0', view.size())) {
            fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1722,
                                           static_cast<int>(static_cast<const char*>(nul) - view.data())));
            return false;
        }
    }
    return true;
}

bool RDA_BaseImpl::acceptValues(RdaParams values, bool stored) {
    for (const KvbDatavar* value : values)
        if (!acceptValue(value, stored)) return false;
    return true;
}

const KvbString* RDA_BaseImpl::acceptCall(const KvbString& sql, KvbString* cut, RdaParams values, bool stored) {
    const KvbString* text = acceptSql(sql, cut);
    return text != nullptr && acceptValues(values, stored) ? text : nullptr;
}

bool RDA_BaseImpl::init(const KvbString& connectionOrPath, const KvbString& prefix, bool create,
                        RepositoryStatusCallback* callback) {
    if (lockHandle) return false;
    processGuard = &RepositorySingleton::instance();
    if (!processGuard->attach(0)) return false;
    processGuard->lock();
    lockHandle = kvLockCreate(1, 1);
    processGuard->unlock();
    processGuard->detach();
    if (!lockHandle) return false;

    kvAtomInit(&holderNumber, -1);
    holderTag.store("", std::memory_order_relaxed);
    holderFile.store("", std::memory_order_relaxed);
    holderLine.store(-1, std::memory_order_relaxed);
    logger = kvlogGetLogger(kRdaLoggerName);
    lockTraceLogger = kvlogGetLogger(kLockTraceLoggerName);
    errorMessage = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1584);

    bool result = false;
    KvbConfigOptions* options = kvbGetConfigOptions();
    if (options == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 292, kvbGetConfigError()));
    } else {
        KvbDatavar specPath;
        options->getValue("REPOS/CREATE_SPEC_PATH", specPath);
        specDocument = rdaMakeSpecDocument();
        if (specDocument && !specPath.asString().isEmpty() && !specDocument->load(specPath.asString()))
            logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());

        KvbDatavar locking;
        const bool present = options->getValue("BASE/QUELDARO", locking);
        lockingEnabled = true;
        if (!present || locking.asString().isEmpty()) {
            lockingEnabled = false;
        } else {
            bool unreadable = false;
            const bool on = locking.asBool(&unreadable);
            if (!on && !unreadable) lockingEnabled = false;
        }
        if (!lockingEnabled) reposLog(logger, KVLOG_WARNING, RDA_HERE, "Thread locking is disabled");

        objectNumber = nextObjectNumber();
        result = init_INT(connectionOrPath, prefix, create);
        if (result) statusCallback = callback != nullptr ? callback : &defaultCallback;
    }
    kvLockRelease(lockHandle.get());
    return result;
}

void RDA_BaseImpl::acquireTracedLock(const char* sourceFile, int line, const char* tag, int number) {
    const int holder = kvAtomGet(&holderNumber);
    if (holder != -1)
        reposLog(lockTraceLogger, KVLOG_TRACE, sourceFile, line,
                 "lock requested by [%s%d] at [%s:%d] potential deadlock with [%s%d] at [%s:%d]", tag, number,
                 sourceFile, line, holderTag.load(std::memory_order_relaxed), holder,
                 holderFile.load(std::memory_order_relaxed), holderLine.load(std::memory_order_relaxed));
    kvLockGet(lockHandle.get(), 1, 1);
    if (holder != -1)
        reposLog(lockTraceLogger, KVLOG_TRACE, sourceFile, line, "no deadlock, freed by [%s%d] at [%s:%d]",
                 holderTag.load(std::memory_order_relaxed), holder, holderFile.load(std::memory_order_relaxed),
                 holderLine.load(std::memory_order_relaxed));
    kvAtomSet(&holderNumber, holder, number);
    holderTag.store(tag, std::memory_order_relaxed);
    holderFile.store(sourceFile, std::memory_order_relaxed);
    holderLine.store(line, std::memory_order_relaxed);
}

// The values of a variadic call, collected once into params.
#define RDA_VARARG_PARAMS(n, params)                    \
    std::vector<const KvbDatavar*> params;              \
    {                                                   \
        va_list ap_;                                    \
        va_start(ap_, n);                               \
        params = rdaCollectParams(n, ap_);              \
        va_end(ap_);                                    \
    }

#define RDA_LOCK() RdaLockScope rdaLockScope_(this, RDA_HERE, kTagRepo, objectNumber)

namespace {

// A public operation that sends statements: where the road needs it,
// covered by the statement savepoint while the caller's level is the
// innermost, so that its failure undoes the operation whole and the
// caller's transaction goes on. succeeded tells a failure from the result.
template <class Run, class Succeeded>
auto guardedOperation(RDA_BaseImpl* backend, bool oneStatement, Run&& run, Succeeded&& succeeded) {
    const bool guarded = backend->setStatementSavepoint_INT(oneStatement);
    auto result = run();
    if (guarded) backend->endStatementSavepoint_INT(succeeded(result));
    return result;
}

// The same for an operation whose result is false or null exactly when it failed.
template <class Run>
auto callerStatement(RDA_BaseImpl* backend, bool oneStatement, Run&& run) {
    return guardedOperation(backend, oneStatement, std::forward<Run>(run),
                            [](const auto& result) { return static_cast<bool>(result); });
}

}  // namespace

KvbString RDA_BaseImpl::getErrorMessage() {
    RDA_LOCK();
    return errorMessage;
}

KvbString RDA_BaseImpl::getLastError() {
    RDA_LOCK();
    return lastError;
}

void RDA_BaseImpl::release() {
    {
        RDA_LOCK();
        close_INT();
    }
    kvAtomDestroy(&holderNumber);
    delete this;
}

KvbString RDA_BaseImpl::getTableName(const char* name, bool quoted, int suffix) {
    RDA_LOCK();
    // A caller puts the name into SQL text: only a plain key may make one.
    if (name == nullptr || !rdaIsPlainIdentifier(name, false) || suffix < -1) {
        lastError = kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1161);
        if (logger != nullptr)
            reposLog(logger, KVLOG_ERROR, RDA_HERE, "%S Not a table key: [%s]", lastError, name ? name : "(null)");
        return KvbString();
    }
    return getTableName_INT(name, quoted, suffix);
}

bool RDA_BaseImpl::getTablePrefix(bool withoutSchema, KvbString* outPrefix, KvbString* outError) {
    RDA_LOCK();
    return getTablePrefixUnlocked(withoutSchema, outPrefix, outError);
}

KvbString RDA_BaseImpl::getSchemaName() {
    RDA_LOCK();
    return getSchemaName_INT();
}

KvbString RDA_BaseImpl::getIndexName(int number, const KvbString& table) {
    RDA_LOCK();
    return getIndexName_INT(number, table);
}

KvbString RDA_BaseImpl::getColumnList(const KvbString& tableKey, const char* alias) {
    RDA_LOCK();
    return getColumnListUnlocked(tableKey, alias);
}

bool RDA_BaseImpl::lockNames(const KvbString& tableKey, const std::vector<KvbString>& names) {
    RDA_LOCK();
    if (ddlCallback != nullptr || !inTransaction_INT() || names.empty()) return true;
    lastError = KvbString("");
    return callerStatement(this, false, [&] { return lockNames_INT(tableKey, names); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelect(const KvbString& sql, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true, [&] { return paramSelect_INT(*text, params); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelectWTypes(const KvbString& sql, const KvbString& typeLetters, int n,
                                                       ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true,
                           [&] { return paramSelectWTypes_INT(*text, typeLetters, params); });
}

ReposDataAccessCursor* RDA_BaseImpl::paramSelectV(const KvbString& sql, int n, va_list parameters) {
    va_list ap;
    va_copy(ap, parameters);
    const std::vector<const KvbDatavar*> params = rdaCollectParams(n, ap);
    va_end(ap);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return nullptr;
    return callerStatement(this, true, [&] { return paramSelect_INT(*text, params); });
}

bool RDA_BaseImpl::paramExec(const KvbString& sql, int* outRowCount, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, true);
    if (text == nullptr) return false;
    return callerStatement(this, true, [&] { return paramExec_INT(*text, outRowCount, params); });
}

bool RDA_BaseImpl::paramExecWTypes(const KvbString& sql, int* outRowCount, const KvbString& typeLetters, int n,
                                   ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, true);
    if (text == nullptr) return false;
    return callerStatement(
        this, true, [&] { return paramExecWTypes_INT(*text, outRowCount, typeLetters, params); });
}

bool RDA_BaseImpl::paramSingleton(const KvbString& sql, int* outValue, int n, ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return false;
    return callerStatement(this, true, [&] { return paramSingleton_INT(*text, outValue, params); });
}

bool RDA_BaseImpl::paramSingletonWTypes(const KvbString& sql, int* outValue, const KvbString& typeLetters, int n,
                                        ...) {
    RDA_VARARG_PARAMS(n, params);
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptCall(sql, &cut, params, false);
    if (text == nullptr) return false;
    return callerStatement(
        this, true, [&] { return paramSingletonWTypes_INT(*text, outValue, typeLetters, params); });
}

ReposDataAccessStatement* RDA_BaseImpl::createStatement(const KvbString& sql) {
    RDA_LOCK();
    KvbString cut;
    const KvbString* text = acceptSql(sql, &cut);
    if (text == nullptr) return nullptr;
    // A server may parse the text at the prepare and fail there.
    return callerStatement(this, false, [&] { return createStatement_INT(*text); });
}

bool RDA_BaseImpl::isDAC() {
    RDA_LOCK();
    return isDAC_INT();
}

bool RDA_BaseImpl::createTables(TableCreateOptions options) {
    RDA_LOCK();
    // One transaction level for the whole walk (the caller's, when one is
    // open): a file syncs once instead of after every statement. What was
    // made before a failure or a cancel is committed, as statement by
    // statement it would have been.
    // Immediate: the walk reads the catalogue before it writes.
    return callerStatement(this, false, [&] {
        ReposTransaction level(this, ReposTransaction::Unlocked{});
        if (!level.begin(true)) return false;
        const bool made = createTables_INT(options);
        const KvbString why = lastError;
        const bool committed = level.commit();
        if (made) return committed;
        lastError = why;
        return false;
    });
}

bool RDA_BaseImpl::updateTables(TableCreateOptions options) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return updateTables_INT(options); });
}

bool RDA_BaseImpl::dropTable(const KvbString& table) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return dropTable_INT(table); });
}

void RDA_BaseImpl::setDDLCallback(ReposDDLCallback* callback) {
    RDA_LOCK();
    setDDLCallback_INT(callback);
}

bool RDA_BaseImpl::createHSMIndexes(int historicalMetricId, int groupFieldCount) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return createHSMIndexes_INT(historicalMetricId, groupFieldCount); });
}

bool RDA_BaseImpl::createHCMIndexes(int historicalMetricId, int groupFieldCount) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return createHCMIndexes_INT(historicalMetricId, groupFieldCount); });
}

bool RDA_BaseImpl::createFrequencyIndexes(int fieldId) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return createFrequencyIndexes_INT(fieldId); });
}

bool RDA_BaseImpl::dropHSMIndexes(const KvbString& table, int historicalMetricId) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return dropHSMIndexes_INT(table, historicalMetricId); });
}

bool RDA_BaseImpl::dropHCMIndexes(const KvbString& table, int historicalMetricId) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return dropHCMIndexes_INT(table, historicalMetricId); });
}

bool RDA_BaseImpl::dropFrequencyIndexes(const KvbString& table, int fieldId) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return dropFrequencyIndexes_INT(table, fieldId); });
}

int RDA_BaseImpl::getTableColumns(const KvbString& table, std::vector<ColumnInfo>* out) {
    RDA_LOCK();
    lastError = KvbString("");
    // 0 for a missing table as for a failure: the reason tells them apart.
    return guardedOperation(this, false, [&] { return getTableColumns_INT(table, out); },
                            [&](int count) { return count > 0 || lastError.isEmpty(); });
}

bool RDA_BaseImpl::createTable(const KvbString& table, const std::vector<ColumnInfo>& columns) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return createTable_INT(table, columns); });
}

int RDA_BaseImpl::getMaxTextLength() {
    RDA_LOCK();
    return getMaxTextLength_INT();
}

bool RDA_BaseImpl::readBigString(const KvbString& stored, KvbString* outText, KvbString* outError) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return readBigString_INT(stored, outText, outError); });
}

bool RDA_BaseImpl::writeBigString(const KvbString& text, KvbString* outReference, KvbString* outError) {
    RDA_LOCK();
    // The text checked where it is: a copy of it only to check it doubled
    // the memory a big string takes and cost a tenth of writing it.
    if (!acceptText(text, true)) {
        if (outReference != nullptr) *outReference = text;
        if (outError != nullptr) *outError = lastError;
        return false;
    }
    KvbString reference;
    if (!callerStatement(this, false, [&] { return writeBigString_INT(text, &reference, outError); })) {
        if (outReference != nullptr) *outReference = reference;
        return false;
    }
    int id = 0;
    if (rdaParseBigStringReference(reference, &id)) issuedReferences.insert(id);
    if (outReference != nullptr) *outReference = std::move(reference);
    return true;
}

KvbString RDA_BaseImpl::getQuoteChar() {
    RDA_LOCK();
    return getQuoteChar_INT();
}

ReposDataAccessCursor* RDA_BaseImpl::getTableIndexes(const KvbString& table) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return getTableIndexes_INT(table); });
}

bool RDA_BaseImpl::dropTableIndexes(const KvbString& table) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return dropTableIndexes_INT(table); });
}

bool RDA_BaseImpl::createIndex(const KvbString& table, const KvbString& column, const KvbString& indexName) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return createIndex_INT(table, column, indexName); });
}

bool RDA_BaseImpl::needsJoinParentheses() {
    RDA_LOCK();
    return needsJoinParentheses_INT();
}

bool RDA_BaseImpl::checkDbmsSupported() {
    RDA_LOCK();
    return checkDbmsSupported_INT();
}

KvbString RDA_BaseImpl::getRepositoryUUID() {
    RDA_LOCK();
    lastError = KvbString("");
    // No row and a failed read both answer empty: the reason tells them apart.
    return guardedOperation(this, false, [&] { return getRepositoryUUIDUnlocked(); },
                            [&](const KvbString&) { return lastError.isEmpty(); });
}

bool RDA_BaseImpl::isBulkLoadAvailable() {
    RDA_LOCK();
    return isBulkLoadAvailable_INT();
}

bool RDA_BaseImpl::beginBulkLoad(int batchRows, const KvbString& table, const std::vector<ColumnInfo>* columns) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return beginBulkLoad_INT(batchRows, table, columns); });
}

bool RDA_BaseImpl::addBulkLoadRow(int n, ...) {
    va_list ap;
    va_start(ap, n);
    const std::vector<const KvbDatavar*> values = rdaCollectParams(n, ap);
    va_end(ap);
    RDA_LOCK();
    if (!acceptValues(values, true)) return false;
    return callerStatement(this, false, [&] { return addBulkLoadRow_INT(values); });
}

bool RDA_BaseImpl::endBulkLoad(bool commit) {
    RDA_LOCK();
    return callerStatement(this, false, [&] { return endBulkLoad_INT(commit); });
}

bool RDA_BaseImpl::supportsIdReseed() {
    RDA_LOCK();
    return supportsIdReseed_INT();
}

void* RDA_BaseImpl::getNativeConnection() {
    RDA_LOCK();
    return getNativeConnection_INT();
}

#undef RDA_LOCK
#undef RDA_VARARG_PARAMS

// ---------------------------------------------------------------- unlocked forms

RDA_BaseCursorImpl* RDA_BaseImpl::paramSelectUnlocked(const KvbString& sql, RdaParams parameters) {
    return paramSelect_INT(sql, parameters);
}

bool RDA_BaseImpl::paramExecUnlocked(const KvbString& sql, int* outRowCount, RdaParams parameters) {
    return paramExec_INT(sql, outRowCount, parameters);
}

bool RDA_BaseImpl::paramSingletonUnlocked(const KvbString& sql, int* outValue, RdaParams parameters) {
    return paramSingleton_INT(sql, outValue, parameters);
}

int RDA_BaseImpl::selectFirstValue_INT(const KvbString& sql, RdaParams parameters, KvbDatavar* outValue) {
    RDA_BaseCursorImpl* cursor = paramSelectUnlocked(sql, parameters);
    if (cursor == nullptr) return FETCH_ERROR;
    const int status = cursor->next_INT();
    if (status == FETCH_ROW && outValue != nullptr) *outValue = cursor->getValue_INT(0);
    cursor->disposeUnlocked();
    return status;
}

bool RDA_BaseImpl::getTablePrefixUnlocked(bool withoutSchema, KvbString* outPrefix, KvbString* /*outError*/) {
    KvbString prefix = tablePrefix.isNull() ? KvbString("") : tablePrefix;
    if (withoutSchema) {
        const std::size_t dot = prefix.find('.');
        if (dot != KvbString::npos) prefix = prefix.substring(dot + 1);
    }
    if (outPrefix != nullptr) *outPrefix = prefix;
    return true;
}

namespace {

// The column names of every table of a compiled dictionary, in dictionary
// order, with the metric placeholder standing for MET_0 ... MET_23 in its
// place. The dictionaries never change, so each is walked once per process
// instead of once per column list (the data access objects ask for one with
// nearly every query).
class DictionaryColumns {
public:
    template <class Get>
    explicit DictionaryColumns(Get get) {
        bool previousEnd = false;
        for (int index = 0;; ++index) {
            const ColumnSpec* spec = get(index);
            if (isEndRecord(spec)) {
                if (previousEnd || index == 0) break;
                previousEnd = true;
                continue;
            }
            previousEnd = false;
            std::vector<std::string>& names = tables_[spec->tableName];
            if ((spec->flags & MetricColumns) != 0) {
                for (int i = 0; i < 24; ++i) names.push_back("MET_" + std::to_string(i));
            } else if (spec->columnName != nullptr) {
                names.emplace_back(spec->columnName);
            }
        }
        for (const auto& [table, names] : tables_) {
            KvbString list("");
            for (const std::string& name : names) {
                if (!list.isEmpty()) list.append(", ");
                list.append(std::string_view(name));
            }
            lists_.emplace(table, list);
        }
    }

    // Appends the columns of tableKey, each behind "alias." when an alias is
    // given; nothing for a table the dictionary lacks.
    void append(const KvbString& tableKey, const char* alias, KvbString* result) const {
        if (tableKey.isNull()) return;
        const std::string key(tableKey.view());
        const bool withAlias = alias != nullptr && alias[0] != '\0';
        if (!withAlias) {
            const auto found = lists_.find(key);
            if (found != lists_.end()) result->append(found->second);
            return;
        }
        const auto found = tables_.find(key);
        if (found == tables_.end()) return;
        for (const std::string& name : found->second) {
            if (!result->isEmpty()) result->append(", ");
            result->append(std::string_view(alias));
            result->append('.');
            result->append(std::string_view(name));
        }
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> tables_;
    std::unordered_map<std::string, KvbString> lists_;
};

const DictionaryColumns& mainDictionaryColumns() {
    static const DictionaryColumns columns([](int i) { return getColumnSpec(i); });
    return columns;
}

const DictionaryColumns& ncoaDictionaryColumns() {
    static const DictionaryColumns columns([](int i) { return getNCOAColumnSpec(i, false); });
    return columns;
}

}  // namespace

KvbString RDA_BaseImpl::getColumnListUnlocked(const KvbString& tableKey, const char* alias) {
    KvbString result("");
    mainDictionaryColumns().append(tableKey, alias, &result);
    if (result.isEmpty()) ncoaDictionaryColumns().append(tableKey, alias, &result);
    if (result.isEmpty()) {
        if (alias != nullptr && alias[0] != '\0') {
            result = KvbString(alias);
            result.append(".*");
        } else {
            result = KvbString("*");
        }
    }
    return result;
}

KvbString RDA_BaseImpl::getRepositoryUUIDUnlocked() {
    KvbString result("");
    const KvbString sql = kvbStringFormat("SELECT I_UUID FROM %s WHERE I_TYPE=?", getTableName_INT("INFO", true, -1));
    const KvbDatavar type("KVREPOSITORY");
    const KvbDatavar* params[] = {&type};
    RDA_BaseCursorImpl* cursor = paramSelectUnlocked(sql, params);
    if (cursor == nullptr) return result;
    if (cursor->next_INT() == FETCH_ROW) result = cursor->getString_INT(0);
    cursor->disposeUnlocked();
    return result;
}

namespace {

// A failure sends the caller to the backend's own DDL instead: the commands
// run in a level of their own, so what they did and the failure are undone
// alone.
bool runCommands(RDA_BaseImpl* backend, Logger* logger, const std::vector<KvbString>& commands,
                 KvbString* lastError) {
    if (commands.empty()) return false;
    ReposTransaction level(backend, ReposTransaction::Unlocked{});
    if (!level.beginWithin()) return false;
    for (const KvbString& command : commands) {
        if (!backend->paramExecUnlocked(command, nullptr, {})) {
            logger->logText(KVLOG_ERROR, RDA_HERE, *lastError);
            return false;
        }
    }
    return level.commit();
}

}  // namespace

bool RDA_BaseImpl::runSpecTableCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                                        const KvbString& fieldList) {
    if (!specDocument) return false;
    std::vector<KvbString> commands;
    if (!specDocument->getTableCommands(table, schema, KvbString(""), dbmsName, fieldList, &commands)) {
        logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());
        return false;
    }
    return runCommands(this, logger, commands, &lastError);
}

bool RDA_BaseImpl::runSpecIndexCommands(const KvbString& dbmsName, const KvbString& schema, const KvbString& table,
                                        const KvbString& indexName, const KvbString& fieldList) {
    if (!specDocument) return false;
    std::vector<KvbString> commands;
    if (!specDocument->getIndexCommands(indexName, table, schema, KvbString(""), dbmsName, fieldList, &commands)) {
        logger->logText(KVLOG_ERROR, RDA_HERE, specDocument->getErrorMessage());
        return false;
    }
    return runCommands(this, logger, commands, &lastError);
}

// ---------------------------------------------------------------- statements

RDA_BaseStatementImpl::RDA_BaseStatementImpl(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), sql_(sql), number_(RDA_BaseImpl::nextObjectNumber()), logger_(owner->getLogger()) {}

KvbString RDA_BaseStatementImpl::logName() const {
    return kvbStringFormat("%s%d_%s%d", kTagRepo, owner_->getObjectNumber(), kTagStatement, number_);
}

#define RDA_STMT_LOCK() RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagStatement, number_)

void RDA_BaseStatementImpl::setParameterInfo(int index, int type, int maxLength) {
    RDA_STMT_LOCK();
    setParameterInfo_INT(index, type, maxLength);
}

bool RDA_BaseStatementImpl::setParameter(int index, const KvbDatavar& value) {
    RDA_STMT_LOCK();
    // The statement may write the value: a reference look-alike is refused.
    if (!owner_->acceptValue(&value, true)) return false;
    return setParameter_INT(index, value);
}

bool RDA_BaseStatementImpl::execute() {
    RDA_STMT_LOCK();
    return callerStatement(owner_, false, [&] { return execute_INT(); });
}

ReposDataAccessCursor* RDA_BaseStatementImpl::select() {
    RDA_STMT_LOCK();
    return callerStatement(owner_, false, [&] { return select_INT(); });
}

KvbString RDA_BaseStatementImpl::getErrorMessage() {
    RDA_STMT_LOCK();
    return getErrorMessage_INT();
}

void RDA_BaseStatementImpl::release() {
    {
        RDA_STMT_LOCK();
        release_INT();
    }
    delete this;
}

#undef RDA_STMT_LOCK

// ---------------------------------------------------------------- cursors

RDA_BaseCursorImpl::RDA_BaseCursorImpl(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), sql_(sql), logger_(owner->getLogger()), number_(RDA_BaseImpl::nextObjectNumber()) {}

RDA_BaseCursorImpl::~RDA_BaseCursorImpl() = default;

KvbString RDA_BaseCursorImpl::logName() const {
    return kvbStringFormat("%s%d_%s%d", kTagRepo, owner_->getObjectNumber(), kTagCursor, number_);
}

#define RDA_CURS_LOCK() RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagCursor, number_)

int RDA_BaseCursorImpl::next() {
    RDA_CURS_LOCK();
    return next_INT();
}

int RDA_BaseCursorImpl::getNumCols() {
    RDA_CURS_LOCK();
    return getNumCols_INT();
}

KvbString RDA_BaseCursorImpl::getColName(int column) {
    RDA_CURS_LOCK();
    return getColName_INT(column);
}

KvbString RDA_BaseCursorImpl::getString(int column) {
    RDA_CURS_LOCK();
    return getString_INT(column);
}

KvbDatavar RDA_BaseCursorImpl::getValue(int column) {
    RDA_CURS_LOCK();
    return getValue_INT(column);
}

bool RDA_BaseCursorImpl::cacheAll() {
    RDA_CURS_LOCK();
    return cacheAll_INT();
}

int RDA_BaseCursorImpl::getInt(int column) { return getValue(column).asInt(); }

double RDA_BaseCursorImpl::getDouble(int column) { return getValue(column).asDouble(); }

bool RDA_BaseCursorImpl::isNull(int column) { return getValue(column).isNull(); }

void RDA_BaseCursorImpl::release() {
    {
        RDA_CURS_LOCK();
        release_INT();
        freeCache();
    }
    delete this;
}

int RDA_BaseCursorImpl::copyRemainingRows(RdaRowStore& out, int count) {
    if (owner_->lockTraced()) {
        int status;
        while ((status = next()) == FETCH_ROW)
            for (int i = 0; i < count; ++i) out.push_back(getValue(i));
        return status;
    }
    RDA_CURS_LOCK();
    return copyRows_INT(out, count);
}

#undef RDA_CURS_LOCK

int RDA_BaseCursorImpl::copyRows_INT(RdaRowStore& out, int count) {
    int status;
    // The trace wants a line per next and per value: the plain loop writes them.
    if (rowsCached_ || logger_->enabled(KVLOG_TRACE) || liveColumnCount_INT() <= 0) {
        while ((status = next_INT()) == FETCH_ROW)
            for (int i = 0; i < count; ++i) out.push_back(getValue_INT(i));
        return status;
    }
    while ((status = fetchLive_INT()) == FETCH_ROW) appendLiveRow_INT(out, count, true);
    return status;
}

bool RDA_BaseCursorImpl::cacheLiveRows() {
    if (rowsCached_) return true;
    const int count = liveColumnCount_INT();
    if (count <= 0) return false;
    rowsCached_ = true;
    columnCount_ = count;
    currentRow_ = -1;
    cachedNames_.clear();
    for (int i = 0; i < count; ++i) cachedNames_.push_back(liveColumnName_INT(i));
    int status;
    // Values as stored: whether a cached big-string reference reads as its
    // text is the backend's getValue_INT's to say.
    while ((status = fetchLive_INT()) == FETCH_ROW) appendLiveRow_INT(cachedValues_, count, false);
    return status == FETCH_END;
}

void RDA_BaseCursorImpl::disposeUnlocked() {
    release_INT();
    freeCache();
    delete this;
}

int RDA_BaseCursorImpl::nextCached() {
    if (columnCount_ <= 0) return FETCH_ERROR;
    const long long rows = static_cast<long long>(cachedValues_.size()) / columnCount_;
    currentRow_ = currentRow_ < 0 ? 0 : currentRow_ + 1;
    if (currentRow_ >= rows) {
        currentRow_ = -1;
        return FETCH_END;
    }
    return FETCH_ROW;
}

KvbDatavar RDA_BaseCursorImpl::cachedValue(int column) const {
    if (currentRow_ < 0 || column < 0 || column >= columnCount_) return KvbDatavar();
    return cachedValues_.get(static_cast<std::size_t>(currentRow_ * columnCount_ + column));
}

void RDA_BaseCursorImpl::freeCache() {
    cachedValues_.clear();
    cachedNames_.clear();
    currentRow_ = -1;
}

// ---------------------------------------------------------------- factory

ReposDataAccess* createReposDataAccess(int kind, const KvbString& connectionOrPath, const KvbString& tablePrefix,
                                       RepositoryStatusCallback* callback, KvbString* outError) {
    switch (kind) {
        case BACKEND_CONNECTIVITY:
            return createDacDataAccess(connectionOrPath, tablePrefix, callback, outError);
        case BACKEND_SQLITE_CREATE:
            return createSqliteDataAccess(connectionOrPath, callback, outError);
        case BACKEND_SQLITE_OPEN:
            return openSqliteDataAccess(connectionOrPath, callback, outError);
        default:
            return nullptr;
    }
}
