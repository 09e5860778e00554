#pragma once

// How the library reads a caller's SQL text before anything of it runs
// (rda_sql_text.cpp). What a caller's text is, the database decides where
// it can: on SQLite the text is prepared under an authorizer and the
// prepare's tail tells a second statement (the backends' judgeCallerText_INT).
// These readings serve where no such judge exists: a server, whose lexer is
// followed here byte for byte, and SQLite reached through a connection that
// cannot judge.

#include <cstddef>
#include <string>
#include <string_view>

// How a database reads the quotes and comments of a SQL text.
enum class RdaSqlDialect {
    Sqlite,  // '' "" `` [] quotes, flat comments, CREATE TRIGGER bodies
    Server,  // PostgreSQL: E'' U&'' and $tag$ quotes, nested comments, "--" ends at \n or \r
};

// What a caller's SQL text holds.
struct RdaSqlScan {
    // Unclear: the text cannot be read with certainty (an unterminated
    // literal, quoted name, dollar quote or comment; a literal whose end
    // depends on standard_conforming_strings or that the ODBC driver reads
    // otherwise than the server; a dollar sign glued to a number); what the
    // server or the driver would make of it is not known, so it is refused.
    enum Verdict { One, Several, Nul, Unclear } verdict = One;
    // Several: the byte where the second statement begins; Nul: the NUL's
    // byte; Unclear: the byte where the unclear part begins.
    std::size_t at = 0;
    // One: the length of the statement without a closing ";" and the blanks,
    // comments and empty statements after it (the whole text when none).
    std::size_t length = 0;
    // Unclear: what is unclear, in words for the refusal.
    const char* unclear = nullptr;
};
// A second statement is one that any reading of the dialect would run. On a
// server whatever the text holds is judged under both settings of
// standard_conforming_strings (a function call may change it within the
// session), and as the ODBC driver reads it for its parameter markers.
RdaSqlScan rdaScanSql(std::string_view sql, RdaSqlDialect dialect);

// The verb a caller's text begins with, when it is one of the library's:
// transaction control (BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK,
// ABORT, SAVEPOINT, RELEASE, PREPARE TRANSACTION) or a change of the
// session's settings (SET, RESET, DISCARD, DEALLOCATE). Read after blanks, comments and
// a byte-order mark, in any letter case. Only the first word counts: "END"
// closes many a statement, and a literal or a name may read "BEGIN".
struct RdaLeadingVerb {
    enum Kind { None, Transaction, Setting } kind = None;
    std::string_view word;  // as written in the text
};
RdaLeadingVerb rdaLeadingVerb(std::string_view sql, RdaSqlDialect dialect);
// Whether the text holds no statement: empty, or only blanks, comments and
// ";" as the dialect reads them.
bool rdaHoldsNoStatement(std::string_view sql, RdaSqlDialect dialect);
// The function a server text would change a session setting with
// (set_config, in any spelling), empty when there is none; always empty
// for SQLite.
std::string_view rdaSettingFunction(std::string_view sql, RdaSqlDialect dialect);

// What the database itself made of a caller's text (judgeCallerText_INT of
// a backend), without running any of it.
struct RdaTextJudgement {
    enum Verdict {
        Unjudged,     // the database cannot judge: the text is read by rdaScanSql
        One,          // one statement of the caller's own
        Several,      // a second statement begins at at
        Transaction,  // transaction or savepoint control (word)
        Setting,      // a change of what the library relies on (word)
        Unprepared,   // the database cannot read it (a syntax error): nothing of it would run
    } verdict = Unjudged;
    std::size_t at = 0;
    // One: the bytes up to the end of the first statement (its ";"
    // included); what follows is blanks, comments and empty statements.
    std::size_t length = 0;
    std::string word;
};

// Whether a server text may change anything when it runs, as its tokens
// read (literals, quoted names, dollar quotes and comments skipped): an
// EXPLAIN without ANALYZE (which runs nothing) only reads; a text that
// begins with SELECT, VALUES, TABLE, SHOW (behind any "(") or WITH only
// reads unless a word of it is INSERT, UPDATE, DELETE, MERGE or INTO
// (SELECT .. INTO makes a table; FOR UPDATE locks rows); every other text
// writes. A function a query calls may write unseen: the words alone
// cannot tell, and such a text reads as reading.
bool rdaServerTextWrites(std::string_view sql);
