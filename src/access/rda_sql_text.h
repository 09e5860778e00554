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
#include <vector>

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
// A token of a server text as the server's lexer reads it.
struct RdaSqlToken {
    enum Kind {
        Word,       // a key word or an unquoted name; name: folded to lower case as the server folds it
        Name,       // a quoted name, "..." or U&"..." (with its UESCAPE clause); name: what it stands for
        Literal,    // a string constant: '...', E'...', U&'...' (with its UESCAPE clause), $tag$...$tag$
        Number,     // a number, with whatever letters are glued to it
        Parameter,  // $1, $2, ...
        Symbol,     // one byte of punctuation or of an operator (";" too); name: that byte
    } kind = Symbol;
    std::size_t at = 0;      // its first byte in the text
    std::size_t length = 0;  // its bytes in the text
    std::string name;
    bool unicode = false;  // written with U&
    // A U& name whose escapes or escape character cannot be read with
    // certainty (the server refuses most such names); name is empty.
    bool unread = false;
};
// The tokens of a server text, blanks and comments left out, across all of
// its statements: up to the point where rdaScanSql finds it unclear (or a
// NUL), whole otherwise. B'', X'' and N'' constants read as a name followed
// by a literal; which of them is which does not matter to a judge of names.
std::vector<RdaSqlToken> rdaServerTokens(std::string_view sql);

// What in a server text would change a setting of the session, in words
// for the refusal; empty when nothing does, and always for SQLite (whose
// roads judge by the authorizer): a call of set_config (a name spelled in
// any way, under any qualification, followed by "("), or pg_settings as
// the target of UPDATE, INSERT INTO, DELETE FROM or MERGE INTO anywhere in
// the text (its rules turn the write into set_config), or named in a view
// made (written, the view writes it); set_config named in an aggregate or
// operator made (which calls it without a parenthesis). The literals of a
// function or procedure made are read as the code they are; what a body
// builds at run time is out of sight, as of a DO block. Names inside a
// longer name, another literal or a comment are no such thing.
std::string rdaSettingChange(std::string_view sql, RdaSqlDialect dialect);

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
