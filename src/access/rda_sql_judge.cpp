// What a caller's text would do, judged from its tokens (rda_sql_judge.h):
// on a server from the one reader of its texts (RdaServerLexer), on SQLite
// from SQLite's reader. Nothing here reads a quote or a comment itself.
#include "access/rda_sql_judge.h"

#include <string>
#include <vector>

#include "access/rda_sql_sqlite.h"
#include "access/rda_sql_tokens.h"

namespace {

// How deep routine bodies inside routine bodies are read; a deeper one is
// refused rather than left unread.
constexpr int kBodyDepth = 4;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string lowerCase(std::string_view word) {
    std::string out(word);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// The verbs that change what the library relies on in the session.
bool isSettingVerb(std::string_view word) {
    return word == "set" || word == "reset" || word == "discard" || word == "deallocate";
}

// Key words that go on with an expression: a column named like a verb,
// standing where a statement may begin (a CASE's THEN or ELSE), is followed
// by one of them or by a symbol, and a setting's name is never one of them.
bool goesOnWithAnExpression(const RdaSqlToken& token) {
    static constexpr std::string_view kWords[] = {
        "and", "as", "asc", "between", "collate", "desc", "else", "end", "except", "fetch", "for", "from",
        "group", "having", "ilike", "in", "intersect", "into", "is", "isnull", "join", "like", "limit", "not",
        "notnull", "offset", "on", "or", "order", "overlaps", "returning", "similar", "then", "union",
        "using", "when", "where", "window",
    };
    if (token.kind != RdaSqlToken::Word) return false;
    for (std::string_view word : kWords)
        if (token.name == word) return true;
    return false;
}

std::string settingChange(std::string_view sql, RdaServerReading reading, int depth);

// What the string body of a routine would change, read as the server reads
// it when the routine is made or runs: under the session's setting of
// standard_conforming_strings, which may be either. A literal sent through
// the driver may stand for two bodies (its backslashes read or not).
std::string bodyChange(const RdaSqlToken& literal, int depth) {
    if (literal.unread) return "a body written with escapes of its own";
    if (depth + 1 >= kBodyDepth) return "a routine body inside three others";
    for (const std::string* body : {&literal.value, &literal.escapedValue}) {
        if (body == &literal.escapedValue && !literal.backslashes) break;
        std::string found = settingChange(*body, RdaServerReading::Conforming, depth + 1);
        // Without a backslash the two readings are one.
        if (found.empty() && body->find('\\') != std::string::npos)
            found = settingChange(*body, RdaServerReading::Backslashes, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

std::string settingChange(std::string_view sql, RdaServerReading reading, int depth) {
    RdaServerLexer lexer(sql, reading);
    std::vector<RdaSqlToken> tokens;
    for (RdaSqlToken token; lexer.next(&token);) tokens.push_back(std::move(token));
    // A text sent that cannot be read is refused as such (rdaScanSql); a
    // body without an end fails where the server reads it, and nothing of
    // it runs. A body that servers read differently might run either way.
    if (depth > 0 && lexer.unclearByVersion()) return "a body that servers of different versions read otherwise";
    const std::size_t n = tokens.size();
    auto isName = [&](std::size_t k) {
        return k < n && (tokens[k].kind == RdaSqlToken::Word || tokens[k].kind == RdaSqlToken::Name);
    };
    auto isWord = [&](std::size_t k, std::string_view word) {
        return k < n && tokens[k].kind == RdaSqlToken::Word && tokens[k].name == word;
    };
    auto isSymbol = [&](std::size_t k, char symbol) {
        return k < n && tokens[k].kind == RdaSqlToken::Symbol && tokens[k].name[0] == symbol;
    };
    auto written = [&](std::size_t k) { return std::string(sql.substr(tokens[k].at, tokens[k].length)); };
    // What the statement under way creates: a view over pg_settings writes
    // it through its rules as the view is written; a routine's body (a
    // function's or procedure's after AS, a DO block's) is read as the code
    // it is; an aggregate or an operator calls the functions it names
    // without a parenthesis (an aggregate of set_config's own signature sets
    // what it is fed).
    enum class Creating { Nothing, View, Routine, Caller, Block } creating = Creating::Nothing;
    bool create = false;
    bool statementStart = true;
    bool bodyNext = false;  // a routine's AS was read
    int parentheses = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const RdaSqlToken& token = tokens[i];
        if (isSymbol(i, ';')) {
            create = false;
            creating = Creating::Nothing;
            statementStart = true;
            bodyNext = false;
            parentheses = 0;
            continue;
        }
        const bool atStart = statementStart;
        const bool atBody = bodyNext;
        statementStart = false;
        bodyNext = false;
        if (isSymbol(i, '(')) ++parentheses;
        if (isSymbol(i, ')')) --parentheses;
        if (token.kind == RdaSqlToken::Word) {
            // A statement that sets, resets or discards what the session
            // holds, as the leading verb of a text is refused (a name after
            // the verb; a column of that name is followed by an operator,
            // an assignment or the rest of an expression).
            if (atStart && isSettingVerb(token.name) && isName(i + 1) && !goesOnWithAnExpression(tokens[i + 1]))
                return written(i);
            if (atStart && token.name == "do") creating = Creating::Block;
            // Where a statement of a body begins: a BEGIN ATOMIC body's, and
            // in a string body also a PL/pgSQL block's, branch's or loop's.
            if ((token.name == "atomic" && isWord(i - 1, "begin")) ||
                (depth > 0 && (token.name == "begin" || token.name == "then" || token.name == "else" ||
                               token.name == "loop")))
                statementStart = true;
        }
        // CREATE [OR REPLACE] [TEMP | TEMPORARY] [RECURSIVE] VIEW | FUNCTION |
        // PROCEDURE | AGGREGATE | OPERATOR, also as an element of a CREATE SCHEMA.
        if (isWord(i, "create")) {
            create = true;
        } else if (create) {
            if (isWord(i, "view")) creating = Creating::View;
            if (isWord(i, "function") || isWord(i, "procedure")) creating = Creating::Routine;
            if (isWord(i, "aggregate") || isWord(i, "operator")) creating = Creating::Caller;
            create = isWord(i, "or") || isWord(i, "replace") || isWord(i, "temp") || isWord(i, "temporary") ||
                     isWord(i, "recursive");
        }
        if (creating == Creating::View && isName(i) && (token.unread || token.name == "pg_settings"))
            return "a view of " + (token.unread ? written(i) : std::string("pg_settings"));
        if (creating == Creating::Caller && isName(i) && (token.unread || token.name == "set_config"))
            return token.unread ? written(i) : "set_config";
        if (creating == Creating::Routine && parentheses == 0 && isWord(i, "as")) bodyNext = true;
        const bool body = (creating == Creating::Routine && atBody) || creating == Creating::Block;
        if (token.kind == RdaSqlToken::Literal && body) {
            std::string found = bodyChange(token, depth);
            if (!found.empty()) return found;
        }
        // A call of set_config, under any qualification. A name that
        // cannot be read is taken for it: the server refuses most of them,
        // and no caller needs the rest.
        if (isName(i) && isSymbol(i + 1, '(')) {
            if (token.unread) return written(i);
            if (token.name == "set_config") return "set_config";
        }
        // pg_settings as the target of a write: its rules turn an UPDATE
        // into set_config. Wherever the verb stands (in a WITH, behind
        // EXPLAIN ANALYZE, in a rule or a prepared statement), it names
        // its target next.
        if (token.kind != RdaSqlToken::Word) continue;
        const std::string& verb = token.name;
        std::size_t k = i + 1;
        if (verb == "insert" || verb == "merge") {
            if (!isWord(k++, "into")) continue;
        } else if (verb == "delete") {
            if (!isWord(k++, "from")) continue;
        } else if (verb != "update") {
            continue;
        }
        if (isWord(k, "only")) {
            ++k;
            if (isSymbol(k, '(')) ++k;
        }
        std::size_t target = n;
        for (; isName(k); k += 2) {
            target = k;
            if (!isSymbol(k + 1, '.')) break;
        }
        if (target == n) continue;
        std::string upper = verb;
        for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
        if (tokens[target].unread) return upper + " " + written(target);
        if (tokens[target].name == "pg_settings") return upper + " pg_settings";
    }
    return {};
}

// The first word of a server text as written, past blanks, comments and
// byte-order marks (which the server would read as a name, failing the
// text anyway); the lexer is left after it. Empty where a text begins with
// anything else.
std::string_view firstServerWord(std::string_view sql, RdaServerLexer& lexer) {
    RdaSqlToken token;
    while (lexer.next(&token)) {
        if (token.kind != RdaSqlToken::Word) return {};
        std::string_view word = sql.substr(token.at, token.length);
        while (word.starts_with(kByteOrderMark)) word.remove_prefix(kByteOrderMark.size());
        if (!word.empty()) return word;
    }
    return {};
}

}  // namespace

std::string rdaSettingChange(std::string_view sql, RdaSqlDialect dialect) {
    if (dialect != RdaSqlDialect::Server) return {};
    return settingChange(sql, RdaServerReading::Sent, 0);
}

bool rdaHoldsNoStatement(std::string_view sql, RdaSqlDialect dialect) {
    if (dialect != RdaSqlDialect::Server) return rdaSqliteHoldsNoStatement(sql);
    RdaServerLexer lexer(sql);
    RdaSqlToken token;
    while (lexer.next(&token)) {
        if (token.kind == RdaSqlToken::Symbol && token.name == ";") continue;
        if (token.kind != RdaSqlToken::Word) return false;
        std::string_view word = sql.substr(token.at, token.length);
        while (word.starts_with(kByteOrderMark)) word.remove_prefix(kByteOrderMark.size());
        if (!word.empty()) return false;
    }
    // A comment without its end holds nothing; a literal without one does.
    return lexer.unclear() == nullptr || lexer.unclearTokenAt() == std::string_view::npos;
}

RdaLeadingVerb rdaLeadingVerb(std::string_view sql, RdaSqlDialect dialect) {
    const bool server = dialect == RdaSqlDialect::Server;
    RdaServerLexer lexer(server ? sql : std::string_view());
    std::size_t i = 0;
    auto nextWord = [&] { return server ? firstServerWord(sql, lexer) : rdaSqliteNextWord(sql, &i); };
    const std::string_view first = nextWord();
    const std::string verb = lowerCase(first);
    for (const char* word : {"begin", "commit", "end", "rollback", "abort", "savepoint", "release"})
        if (verb == word) return {RdaLeadingVerb::Transaction, first};
    // DEALLOCATE drops the session's prepared statements, which the library
    // keeps and runs again.
    if (isSettingVerb(verb)) return {RdaLeadingVerb::Setting, first};
    // A server's DO block and CALL run code that can set anything set_config
    // can, out of sight of any reading of the text.
    if (server && (verb == "do" || verb == "call")) return {RdaLeadingVerb::Setting, first};
    if (verb == "start" || verb == "prepare") {
        const std::string_view second = nextWord();
        if (lowerCase(second) == "transaction") {
            const std::size_t start = static_cast<std::size_t>(first.data() - sql.data());
            const std::size_t end = static_cast<std::size_t>(second.data() - sql.data()) + second.size();
            return {RdaLeadingVerb::Transaction, sql.substr(start, end - start)};
        }
    }
    return {};
}

bool rdaServerTextWrites(std::string_view sql) {
    RdaServerLexer lexer(sql);
    RdaSqlToken token;
    bool statement = false;     // a statement was read
    bool expectVerb = true;     // the next word begins a statement
    bool explain = false;       // the statement under way is an EXPLAIN
    while (lexer.next(&token)) {
        if (token.kind == RdaSqlToken::Symbol && token.name == ";") {
            expectVerb = true;
            continue;
        }
        if (expectVerb) {
            if (token.kind == RdaSqlToken::Symbol && token.name == "(") continue;
            if (token.kind != RdaSqlToken::Word) return true;
            const std::string& verb = token.name;
            statement = true;
            expectVerb = false;
            explain = verb == "explain";
            if (!explain && verb != "select" && verb != "values" && verb != "table" && verb != "show" && verb != "with")
                return true;
            continue;
        }
        if (token.kind != RdaSqlToken::Word) continue;
        const std::string& word = token.name;
        // EXPLAIN runs the statement it explains only with ANALYZE.
        if (explain) {
            if (word == "analyze" || word == "analyse") return true;
        } else if (word == "insert" || word == "update" || word == "delete" || word == "merge" || word == "into") {
            return true;
        }
    }
    return lexer.unclear() != nullptr || !statement;
}
