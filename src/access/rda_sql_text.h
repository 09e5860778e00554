#pragma once

// How the library reads a caller's SQL text before anything of it runs.
// What a caller's text is, the database decides where it can: on SQLite the
// text is prepared under an authorizer and the prepare's tail tells a
// second statement (the backends' judgeCallerText_INT). These readings
// serve where no such judge exists: a server, whose lexer is followed byte
// for byte by one reader (rda_sql_tokens.h) under every judgement of its
// texts, and SQLite reached through a connection that cannot judge
// (rda_sql_sqlite.h). By job: where a text's statements end (here,
// rda_sql_text.cpp), its tokens (rda_sql_tokens.h), and the judgements of
// its verbs, its writes and its setting changes (rda_sql_judge.h).

#include <cstddef>
#include <string_view>

#include "access/rda_sql_judge.h"
#include "access/rda_sql_tokens.h"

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
