// The reader of a SQLite text, where the database cannot judge it itself
// (rda_sql_sqlite.h). Its lexer differs from a server's in the quotes and
// comments it knows, so it is read here and nowhere else.
#include "access/rda_sql_sqlite.h"

#include "access/rda_sql_tokens.h"

namespace {

bool isSqlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters, digits, "_", "$" and the bytes of non-ASCII characters: what
// identifiers and key words are made of.
bool isWordByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool wordIs(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// The position after a comment that starts at pos; pos when none does.
std::size_t skipComment(std::string_view s, std::size_t pos) {
    if (s.compare(pos, 2, "--") == 0) {
        const std::size_t line = s.find('\n', pos);
        return line == std::string_view::npos ? s.size() : line + 1;
    }
    if (s.compare(pos, 2, "/*") != 0) return pos;
    const std::size_t end = s.find("*/", pos + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
}

// The position after a quoted literal or name that starts at pos (the end
// of the text when it has no end); pos when none does.
std::size_t skipQuoted(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    if (c == '\'' || c == '"' || c == '`') {
        const std::size_t end = rdaClosingQuote(s, pos + 1, c, false);
        return end == std::string_view::npos ? s.size() : end;
    }
    if (c == '[') {
        const std::size_t end = s.find(']', pos + 1);
        return end == std::string_view::npos ? s.size() : end + 1;
    }
    return pos;
}

// Moves i past blanks, comments and byte-order marks.
void skipBlanksAndComments(std::string_view sql, std::size_t& i) {
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (i < sql.size()) {
        if (isSqlBlank(sql[i])) {
            ++i;
        } else if (sql.compare(i, kByteOrderMark.size(), kByteOrderMark) == 0) {
            // SQLite skips a byte-order mark as a blank.
            i += kByteOrderMark.size();
        } else if (sql.compare(i, 2, "--") == 0) {
            // A \r only shortens what is taken for a comment.
            const std::size_t line = sql.find('\n', i);
            i = line == std::string_view::npos ? sql.size() : line + 1;
        } else if (sql.compare(i, 2, "/*") == 0) {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            return;
        }
    }
}

}  // namespace

RdaSqlScan rdaScanSqliteText(std::string_view s) {
    RdaSqlScan scan;
    scan.length = s.size();
    // Nearly every text has no ";" at all.
    if (s.find(';') == std::string_view::npos) return scan;
    enum class Token { None, Semi, End, Other };
    Token previous = Token::None, beforePrevious = Token::None;
    auto push = [&](Token t) {
        beforePrevious = previous;
        previous = t;
    };
    int words = 0;
    bool trigger = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t next = skipComment(s, i);
        if (next == i) next = skipQuoted(s, i);
        if (next != i) {
            push(Token::Other);
            i = next;
            continue;
        }
        const char c = s[i];
        if (isSqlBlank(c)) {
            ++i;
            continue;
        }
        if (isWordByte(c)) {
            std::size_t end = i;
            while (end < s.size() && isWordByte(s[end])) ++end;
            const std::string_view word = s.substr(i, end - i);
            if (words < 3) {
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
        std::size_t rest = i + 1;
        while (rest < s.size()) {
            if (isSqlBlank(s[rest]) || s[rest] == ';') {
                ++rest;
                continue;
            }
            const std::size_t after = skipComment(s, rest);
            if (after == rest) break;
            rest = after;
        }
        if (rest < s.size()) {
            scan.verdict = RdaSqlScan::Several;
            scan.at = rest;
        } else {
            scan.length = i;
        }
        return scan;
    }
    return scan;
}

std::string_view rdaSqliteNextWord(std::string_view sql, std::size_t* i) {
    skipBlanksAndComments(sql, *i);
    const std::size_t start = *i;
    while (*i < sql.size() && isWordByte(sql[*i])) ++*i;
    return sql.substr(start, *i - start);
}

bool rdaSqliteHoldsNoStatement(std::string_view sql) {
    std::size_t i = 0;
    for (;;) {
        skipBlanksAndComments(sql, i);
        if (i >= sql.size()) return true;
        if (sql[i] != ';') return false;
        ++i;
    }
}
