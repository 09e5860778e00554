/*
 * Reads a text file through C stdio and cuts its lines into typed tokens. np_lex_init opens the
 * file into the caller's state, np_lex_line then reads and tokenizes lines until one yields
 * tokens, and the state points at those until the next call. np_lex_split needs no state: it only
 * counts the tokens on either side of the "=". Failed allocations come back as a result code, not
 * as an exception.
 */
#include "nplex/nplex.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace {

std::atomic<bool> gFailAllocation{false};

// Reads and resets the flag in one step, so one armed failure hits exactly one call, whichever
// state makes it.
bool allocationFails() { return gFailAllocation.exchange(false); }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool isQuote(char c) { return c == '\'' || c == '"'; }

}  // namespace

struct NpLexFile {
    std::unique_ptr<std::FILE, FileCloser> handle;
    std::string line;
    // Token texts of the current line; tokens point into them, so they are
    // only cleared, never reallocated, while the tokens are in use.
    std::vector<std::string> texts;
    std::vector<NpLexToken> tokens;
};

// Defined here, where NpLexFile is complete: the unique_ptr in the state cannot delete a type that
// is only declared.
NpLexState::NpLexState() = default;
NpLexState::~NpLexState() = default;

int np_lex_init(NpLexState* state, const char* path) {
    if (state == nullptr || path == nullptr) return NP_LEX_OPEN;
    np_lex_clean(state);
    if (allocationFails()) return NP_LEX_NOMEM;
    try {
        // The file stays local until it is open, so a failed open leaves the state closed.
        auto file = std::make_unique<NpLexFile>();
        file->handle.reset(std::fopen(path, "rb"));
        if (!file->handle) return errno == ENOMEM ? NP_LEX_NOMEM : NP_LEX_OPEN;
        state->file = std::move(file);
    } catch (const std::bad_alloc&) {
        return NP_LEX_NOMEM;
    }
    return NP_LEX_OK;
}

namespace {

// Keeps the file open and the line number running, unlike np_lex_clean.
void clearTokens(NpLexState* state) {
    state->tokens = nullptr;
    state->tokenCount = 0;
    if (state->file) {
        state->file->tokens.clear();
        state->file->texts.clear();
    }
}

// Reads one physical line without its LF (and a CR before it). False at the
// end of the file with nothing read; *error set on a read failure.
bool readLine(std::FILE* f, std::string& line, bool* error) {
    line.clear();
    // An int, because a char could not tell the byte 0xFF from EOF.
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // fgetc returns EOF for a failure too; the bytes read so far are then not reported as a line.
    if (std::ferror(f)) {
        *error = true;
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line counts because its LF was read, and a last line without LF counts because of
    // its bytes.
    return any;
}

// Appends one text and one kind per token, so both lists keep the same length. On a syntax error
// the tokens before it remain in them.
int tokenize(const std::string& line, std::vector<std::string>& texts, std::vector<int>& kinds) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '=') {
            texts.emplace_back("=");
            kinds.push_back(NP_LEX_EQUALS);
            ++i;
        } else if (isQuote(c)) {
            std::string text;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (line[j] == c) {
                    // A doubled quote adds one and reading goes on: in 'it''s' the quote at index
                    // 3 is followed by another, so j jumps to 5 and the text becomes it's.
                    if (j + 1 < n && line[j + 1] == c) {
                        text.push_back(c);
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                text.push_back(line[j++]);
            }
            // Only one line is seen here, so a quoted string cannot run on to the next.
            if (!closed) return NP_LEX_SYNTAX;
            // 'a'b would silently read as two values; it is almost always a
            // quote that was not doubled.
            if (j < n && !isBlank(line[j]) && line[j] != '=') return NP_LEX_SYNTAX;
            texts.push_back(std::move(text));
            kinds.push_back(NP_LEX_STRING);
            i = j;
        } else {
            std::size_t j = i;
            while (j < n && !isBlank(line[j]) && line[j] != '=' && !isQuote(line[j])) ++j;
            if (j < n && isQuote(line[j])) return NP_LEX_SYNTAX;
            texts.emplace_back(line, i, j - i);
            kinds.push_back(NP_LEX_WORD);
            i = j;
        }
    }
    return NP_LEX_OK;
}

}  // namespace

int np_lex_line(NpLexState* state, int flags) {
    if (state == nullptr || !state->file || flags != 0) return NP_LEX_READ;
    clearTokens(state);
    if (allocationFails()) return NP_LEX_NOMEM;
    NpLexFile& file = *state->file;
    try {
        for (;;) {
            bool error = false;
            if (!readLine(file.handle.get(), file.line, &error))
                return error ? NP_LEX_READ : NP_LEX_EOF;
            // Counted before tokenizing, so a syntax error leaves the number of the faulty line.
            ++state->lineNumber;
            std::vector<int> kinds;
            const int rc = tokenize(file.line, file.texts, kinds);
            if (rc != NP_LEX_OK) {
                file.texts.clear();
                return rc;
            }
            if (kinds.empty()) continue;  // a blank line
            file.tokens.resize(kinds.size());
            for (std::size_t t = 0; t < kinds.size(); ++t) {
                file.tokens[t].kind = kinds[t];
                // Taken only once all texts are in place: short strings may hold their characters
                // inside the object, and a growing vector would move them.
                file.tokens[t].text = file.texts[t].c_str();
            }
            state->tokens = file.tokens.data();
            state->tokenCount = static_cast<int>(file.tokens.size());
            return NP_LEX_OK;
        }
    } catch (const std::bad_alloc&) {
        clearTokens(state);
        return NP_LEX_NOMEM;
    }
}

int np_lex_split(const NpLexToken* tokens, int tokenCount, int* nameCount, int* valueCount) {
    if (tokens == nullptr || tokenCount < 2 || nameCount == nullptr || valueCount == nullptr)
        return NP_LEX_SYNTAX;
    int separator = -1;
    for (int t = 0; t < tokenCount; ++t) {
        if (tokens[t].kind == NP_LEX_EQUALS) {
            if (separator >= 0) return NP_LEX_SYNTAX;  // a second "="
            separator = t;
        } else if (tokens[t].kind != NP_LEX_WORD && tokens[t].kind != NP_LEX_STRING) {
            return NP_LEX_SYNTAX;
        }
    }
    // Covers both no separator (-1) and a line that starts with it (0).
    if (separator < 1) return NP_LEX_SYNTAX;
    *nameCount = separator;
    *valueCount = tokenCount - separator - 1;
    return NP_LEX_OK;
}

void np_lex_clean(NpLexState* state) {
    if (state == nullptr) return;
    state->tokens = nullptr;
    state->tokenCount = 0;
    state->lineNumber = 0;
    state->file.reset();
}

void np_lex_fail_next_allocation(bool fail) { gFailAllocation.store(fail); }
