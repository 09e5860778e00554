#pragma once

// What a caller's text would do, judged from its tokens (rda_sql_judge.cpp):
// the library's verbs it begins with, whether it holds a statement at all,
// whether it changes a setting of the session, and whether it writes. On a
// server each judgement stands on the one reader of its texts
// (RdaServerLexer), so that none of them reads a quote, a comment or a
// continued constant otherwise than the others; on SQLite on its reader
// (rda_sql_sqlite.h).

#include <cstddef>
#include <string>
#include <string_view>

#include "access/rda_sql_tokens.h"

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

// What in a server text would change a setting of the session, in words
// for the refusal; empty when nothing does, and always for SQLite (whose
// roads judge by the authorizer): a call of set_config (a name spelled in
// any way, under any qualification, followed by "("), or pg_settings as
// the target of UPDATE, INSERT INTO, DELETE FROM or MERGE INTO anywhere in
// the text (its rules turn the write into set_config), or named in a view
// made (written, the view writes it); set_config named in an aggregate or
// operator made (which calls it without a parenthesis); a statement that
// begins with SET, RESET, DISCARD or DEALLOCATE. The same is judged in every
// statement of a routine body the text gives: the string body of a function
// or procedure made or of a DO block (quoted, dollar-quoted, E'' with its
// escapes, or constants continued across a line break, which the server
// joins), read under both settings of standard_conforming_strings, and a
// BEGIN ATOMIC body; a body inside a body too, four deep. What a body builds
// at run time (EXECUTE of a text) is out of sight. Names inside a longer
// name, another literal or a comment are no such thing.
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
// read (literals, quoted names, dollar quotes and comments skipped), for
// each of its statements: an EXPLAIN without ANALYZE (which runs nothing)
// only reads; a statement that begins with SELECT, VALUES, TABLE, SHOW
// (behind any "(") or WITH only reads unless a word of it is INSERT,
// UPDATE, DELETE, MERGE or INTO (SELECT .. INTO makes a table; FOR UPDATE
// locks rows); every other statement writes, and so does a text without a
// statement or one that cannot be read with certainty. A function a query
// calls may write unseen: the words alone cannot tell, and such a text reads
// as reading.
bool rdaServerTextWrites(std::string_view sql);
