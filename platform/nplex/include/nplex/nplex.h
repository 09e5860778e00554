#pragma once

#include <memory>
#include <string>
#include <vector>

// A line lexer for small statement files of the form
//
//     name words = value value ...
//
// Each non-blank line is cut into tokens: quoted strings ('...' or "...",
// the quote doubled inside to stand for itself), bare words (a run of
// characters that are neither blanks, quotes nor "="), and the separator "=".
// Lines end with LF or CR LF. Blank lines are skipped and are not counted.
// Bytes are passed through unchanged, so UTF-8 text survives.
//
// Result codes of every call.
inline constexpr int NP_LEX_OK = 0;
inline constexpr int NP_LEX_NOMEM = 1;  // memory could not be allocated
inline constexpr int NP_LEX_SYNTAX =
    2;  // a line is not tokens: an unclosed quote, or a word glued to a quote
inline constexpr int NP_LEX_OPEN = 3;  // the file cannot be opened
inline constexpr int NP_LEX_READ = 4;  // the file cannot be read
inline constexpr int NP_LEX_EOF = 5;   // np_lex_line: no more lines

enum NpLexTokenKind : int {
    NP_LEX_WORD = 1,
    NP_LEX_STRING = 2,  // a quoted string, quotes removed and doubled quotes undone
    NP_LEX_EQUALS = 3,
};

struct NpLexToken {
    int kind = 0;
    // Valid until the next np_lex_line or np_lex_clean on the same state.
    const char* text = nullptr;
};

struct NpLexFile;  // the open file and its buffers

// The reading state a caller provides. The current line's tokens are its
// last two fields. The state owns its file: np_lex_clean, or the state's
// destruction, closes it.
struct NpLexState {
    std::unique_ptr<NpLexFile> file;
    // Physical number of the current line (blank lines included), for messages.
    int lineNumber = 0;
    NpLexToken* tokens = nullptr;
    int tokenCount = 0;

    NpLexState();
    ~NpLexState();
    NpLexState(const NpLexState&) = delete;
    NpLexState& operator=(const NpLexState&) = delete;
};

// Opens path for reading: NP_LEX_OK, NP_LEX_OPEN or NP_LEX_NOMEM. A state
// that is already open is closed first.
int np_lex_init(NpLexState* state, const char* path);

// Cuts the next non-blank line into tokens: NP_LEX_OK, NP_LEX_EOF after the
// last line, or NP_LEX_SYNTAX, NP_LEX_READ, NP_LEX_NOMEM. flags must be 0.
// After an error the tokens are empty.
int np_lex_line(NpLexState* state, int flags);

// Splits a line's tokens into names, the separator and values: 0 when at
// least one name token (word or string) is followed by "=" and then only word
// or string tokens (none is allowed); token *nameCount is then the separator.
// Otherwise NP_LEX_SYNTAX, and the counts are left alone.
int np_lex_split(const NpLexToken* tokens, int tokenCount, int* nameCount, int* valueCount);

// Ends the reading and frees the state's file and tokens; safe to call twice.
void np_lex_clean(NpLexState* state);

// Test seam: the next np_lex_init or np_lex_line of the process fails with
// NP_LEX_NOMEM as if an allocation had failed; false cancels.
void np_lex_fail_next_allocation(bool fail);
