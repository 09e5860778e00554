#pragma once

// How SQLite reads the quotes and comments of a text (rda_sql_sqlite.cpp),
// where no connection judges the text itself: '' "" `` [] quotes, "--"
// comments to \n, block comments that end at the first "*/", a byte-order
// mark as a blank, and CREATE TRIGGER .. BEGIN ..; END as one statement.
// A server text is read by RdaServerLexer alone (rda_sql_tokens.h).

#include <cstddef>
#include <string_view>

#include "access/rda_sql_text.h"

// Where a SQLite text's one statement ends, or where a second begins.
RdaSqlScan rdaScanSqliteText(std::string_view sql);

// The word at or after *i, past blanks, comments and byte-order marks (empty
// where something else stands there, or nothing); *i is left after it.
std::string_view rdaSqliteNextWord(std::string_view sql, std::size_t* i);

// Whether the text holds only blanks, comments and ";".
bool rdaSqliteHoldsNoStatement(std::string_view sql);
