// SQL text and the texts the frame builds or checks: how a caller's text is
// read where the database cannot judge it (its statements, quotes, comments,
// its leading transaction control or setting verb, and on a server its
// tokens and the setting changes they spell; rda_sql_text.h),
// plain identifiers, big-string references and chunks, and the column lists
// of the compiled dictionaries. Nothing here touches a connection.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/rda_sql_text.h"

#include "access/rda_impl.h"
#include "kvbase/kvb_util.h"
#include "schema/repos_tables.h"

namespace {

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

// The position after the quote that closes a quoted literal or name whose
// body starts at i (a doubled quote stands for itself; with backslash, a
// backslash escapes the byte after it); npos when none does.
std::size_t closingQuote(std::string_view s, std::size_t i, char quote, bool backslash) {
    while (i < s.size()) {
        if (backslash && s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

// How SQLite reads quotes and comments, where no connection judges the
// text itself.
struct SqlReading {
    bool sqliteQuotes = false;  // `name` and [name]
    bool triggers = false;      // CREATE TRIGGER .. BEGIN ..; END is one statement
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
            } else {
                ++i;
            }
        }
        return s_.size();
    }

    // The position after the closing quote; the end of the text when none.
    std::size_t close(std::size_t i, char quote, bool backslash) const {
        const std::size_t end = closingQuote(s_, i, quote, backslash);
        return end == std::string_view::npos ? s_.size() : end;
    }

    // The position after a quoted literal or name that starts at pos; pos
    // when none does.
    std::size_t skipQuoted(std::size_t pos) const {
        const char c = s_[pos];
        if (c == '\'') return close(pos + 1, '\'', false);
        if (c == '"') return close(pos + 1, '"', false);
        if (r_.sqliteQuotes && c == '`') return close(pos + 1, '`', false);
        if (r_.sqliteQuotes && c == '[') {
            const std::size_t end = s_.find(']', pos + 1);
            return end == std::string_view::npos ? s_.size() : end + 1;
        }
        return pos;
    }

    std::string_view s_;
    SqlReading r_;
};

// PostgreSQL's lexer, as far as it decides where a statement ends and what
// is code: blanks [ \t\n\r\f] (and \v, which newer servers count too); "--"
// comments to \n or \r; block comments that nest; '..' with '' inside,
// backslash escapes where standard_conforming_strings is off; E'..' with
// backslash escapes; U&'..', N'..', B'..', X'..' read as '..'; "names";
// $tag$..$tag$ with the first occurrence of the tag ending it. Identifiers
// take "$" after their first character, so "a$b$" is a name, not a quote.
//
// The server's setting is not fixed for the session (set_config() may
// change it) and psqlODBC reads the text with a lexer of its own (its "--"
// comment ends at \n only; it takes backslashes in a literal after an upper
// case "E" only, also at the end of a name) to place the values of "?"
// markers, written as literals, where it finds code. So a literal whose end
// depends on how its backslashes are read is unclear: read one way, a
// value or the savepoint renewal behind the text would land inside it or a
// statement outside it. Unclear too is what the text leaves open (a quote,
// a name, a dollar quote or a comment without its end, which would swallow
// what rides behind the text), and a "$" glued to a number ("1$a$"), which
// servers of different versions read differently.
class ServerReader {
public:
    explicit ServerReader(std::string_view text) : s_(text) {}

    // Every token of the text, across its statements, up to where the text
    // turns unclear: what follows that point could be read more than one way.
    std::vector<RdaSqlToken> tokens() {
        std::vector<RdaSqlToken> out;
        tokens_ = &out;
        std::size_t i = 0;
        while (i < s_.size() && !unclear_) {
            const std::size_t next = skipCommentOrBlank(i);
            i = next != i ? next : skipToken(i);
        }
        tokens_ = nullptr;
        return out;
    }

    RdaSqlScan scan() {
        std::size_t i = 0;
        while (i < s_.size() && !unclear_) {
            const std::size_t next = skipCommentOrBlank(i);
            if (next != i) {
                i = next;
                continue;
            }
            if (s_[i] == ';') return afterSemicolon(i);
            i = skipToken(i);
        }
        RdaSqlScan scan;
        if (unclear_) return unclearScan();
        scan.length = s_.size();
        return scan;
    }

private:
    static bool isBlankByte(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    static bool isIdentStart(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void setUnclear(std::size_t at, const char* what) {
        if (unclear_) return;
        unclear_ = what;
        unclearAt_ = at;
    }
    RdaSqlScan unclearScan() const {
        RdaSqlScan scan;
        scan.verdict = RdaSqlScan::Unclear;
        scan.at = unclearAt_;
        scan.unclear = unclear_;
        return scan;
    }

    // The position after blanks or a comment at pos; pos when neither is there.
    std::size_t skipCommentOrBlank(std::size_t pos) {
        if (isBlankByte(s_[pos])) return pos + 1;
        if (s_.compare(pos, 2, "--") == 0) {
            const std::size_t end = s_.find_first_of("\n\r", pos + 2);
            return end == std::string_view::npos ? s_.size() : end;
        }
        if (s_.compare(pos, 2, "/*") != 0) return pos;
        int depth = 1;
        std::size_t i = pos + 2;
        while (i < s_.size()) {
            if (s_.compare(i, 2, "*/") == 0) {
                i += 2;
                if (--depth == 0) return i;
            } else if (s_.compare(i, 2, "/*") == 0) {
                i += 2;
                ++depth;
            } else {
                ++i;
            }
        }
        setUnclear(pos, "a comment without its end");
        return s_.size();
    }

    // The position after the quote that closes a literal whose body starts
    // at i; npos when none does.
    std::size_t close(std::size_t i, char quote, bool backslash) const {
        return closingQuote(s_, i, quote, backslash);
    }

    // The position after the token at pos (not a blank or a comment), which
    // is added to the tokens when they are collected.
    std::size_t skipToken(std::size_t pos) {
        RdaSqlToken token;
        const std::size_t end = readToken(pos, &token);
        if (tokens_ != nullptr && !unclear_) {
            token.at = pos;
            token.length = end - pos;
            if (token.kind == RdaSqlToken::Word) {
                // The server folds ASCII letters; others it folds only in a
                // single-byte encoding, and never into ASCII.
                token.name = std::string(s_.substr(pos, end - pos));
                for (char& ch : token.name)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            } else if (token.kind == RdaSqlToken::Symbol) {
                token.name = std::string(s_.substr(pos, end - pos));
            }
            tokens_->push_back(std::move(token));
        }
        return end;
    }

    // The position after the token at pos, and what kind of token it is;
    // a quoted name's body with its doubled quotes undone.
    std::size_t readToken(std::size_t pos, RdaSqlToken* token) {
        const char c = s_[pos];
        token->kind = RdaSqlToken::Literal;
        // U&"name" and U&'literal': the prefix belongs to the token only
        // when nothing stands between it and the quote.
        if ((c == 'u' || c == 'U') && (s_.compare(pos + 1, 2, "&\"") == 0 || s_.compare(pos + 1, 2, "&'") == 0)) {
            const std::size_t end = readToken(pos + 2, token);
            token->unicode = true;
            return end;
        }
        if ((c == 'e' || c == 'E') && pos + 1 < s_.size() && s_[pos + 1] == '\'') {
            const std::size_t escaped = close(pos + 2, '\'', true);
            if (escaped == std::string_view::npos) {
                setUnclear(pos, "a literal without its end");
                return s_.size();
            }
            // The driver takes the backslashes of an upper case E only.
            if (c == 'e' && close(pos + 2, '\'', false) != escaped)
                setUnclear(pos, "a literal that the server and the ODBC driver end at different quotes");
            return escaped;
        }
        if (c == '\'') {
            const std::size_t plain = close(pos + 1, '\'', false);
            const std::size_t escaped = close(pos + 1, '\'', true);
            if (plain == std::string_view::npos || escaped == std::string_view::npos) {
                setUnclear(pos, "a literal without its end");
                return s_.size();
            }
            if (plain != escaped)
                setUnclear(pos, "a literal whose end depends on standard_conforming_strings");
            return plain;
        }
        if (c == '"') {
            const std::size_t end = close(pos + 1, '"', false);
            if (end == std::string_view::npos) {
                setUnclear(pos, "a quoted name without its end");
                return s_.size();
            }
            token->kind = RdaSqlToken::Name;
            if (tokens_ != nullptr) {
                const std::string_view body = s_.substr(pos + 1, end - pos - 2);
                for (std::size_t k = 0; k < body.size(); ++k) {
                    token->name += body[k];
                    if (body[k] == '"') ++k;
                }
            }
            return end;
        }
        if (c == '$') {
            if (pos + 1 < s_.size() && isDigit(s_[pos + 1])) {  // $1: a parameter
                token->kind = RdaSqlToken::Parameter;
                return skipNumber(pos + 1);
            }
            std::size_t end = pos + 1;
            if (end < s_.size() && isIdentStart(s_[end]))
                while (end < s_.size() && (isIdentStart(s_[end]) || isDigit(s_[end]))) ++end;
            if (end >= s_.size() || s_[end] != '$') {  // a lone "$"
                token->kind = RdaSqlToken::Symbol;
                return pos + 1;
            }
            const std::string_view tag = s_.substr(pos, end - pos + 1);
            const std::size_t closing = s_.find(tag, end + 1);
            if (closing == std::string_view::npos) {
                setUnclear(pos, "a dollar quote without its end");
                return s_.size();
            }
            return closing + tag.size();
        }
        if (isIdentStart(c)) {
            std::size_t end = pos + 1;
            while (end < s_.size() && (isIdentStart(s_[end]) || isDigit(s_[end]) || s_[end] == '$')) ++end;
            token->kind = RdaSqlToken::Word;
            return end;
        }
        if (isDigit(c) || (c == '.' && pos + 1 < s_.size() && isDigit(s_[pos + 1]))) {
            token->kind = RdaSqlToken::Number;
            return skipNumber(pos);
        }
        token->kind = RdaSqlToken::Symbol;
        return pos + 1;
    }

    // A number (or the digits of a parameter) with whatever letters are
    // glued to it: servers differ on where such a token ends, and only a "$"
    // after it changes what follows.
    std::size_t skipNumber(std::size_t pos) {
        std::size_t end = pos;
        while (end < s_.size() && (isIdentStart(s_[end]) || isDigit(s_[end]) || s_[end] == '.')) ++end;
        if (end < s_.size() && s_[end] == '$') setUnclear(end, "a dollar sign right after a number");
        return end;
    }

    // The text after the ";" at pos: blanks, comments and empty statements
    // only, or a second statement.
    RdaSqlScan afterSemicolon(std::size_t pos) {
        std::size_t rest = pos + 1;
        while (rest < s_.size() && !unclear_) {
            if (s_[rest] == ';') {
                ++rest;
                continue;
            }
            const std::size_t after = skipCommentOrBlank(rest);
            if (after == rest) break;
            rest = after;
        }
        if (unclear_) return unclearScan();
        RdaSqlScan scan;
        if (rest < s_.size()) {
            scan.verdict = RdaSqlScan::Several;
            scan.at = rest;
        } else {
            scan.length = pos;
        }
        return scan;
    }

    std::string_view s_;
    const char* unclear_ = nullptr;
    std::size_t unclearAt_ = 0;
    std::vector<RdaSqlToken>* tokens_ = nullptr;  // set while tokens are collected
};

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
    if (dialect == RdaSqlDialect::Server) return ServerReader(sql).scan();
    // Nearly every text has no ";" at all.
    if (sql.find(';') == std::string_view::npos) return scan;
    SqlReading reading;
    reading.sqliteQuotes = true;
    reading.triggers = true;
    return SqlReader(sql, reading).scan();
}

namespace {

// Whether the server takes c as the escape character of a U& text.
bool isUnicodeEscapeCharacter(char c) {
    return !std::isxdigit(static_cast<unsigned char>(c)) && c != '+' && c != '\'' && c != '"' && !isSqlBlank(c);
}

// The code point written as `digits` hexadecimal digits at body[i]; -1
// when they are not there.
long hexCodePoint(std::string_view body, std::size_t i, std::size_t digits) {
    if (i + digits > body.size()) return -1;
    long value = 0;
    for (std::size_t k = i; k < i + digits; ++k) {
        const char c = body[k];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

void appendUtf8(long cp, std::string* out) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The name a U& quoted name's body stands for, as the server decodes it:
// escape followed by escape, by four hexadecimal digits, or by "+" and six;
// a surrogate pair makes one character. False where the server would
// refuse the name.
bool decodeUnicodeName(std::string_view body, char escape, std::string* name) {
    std::string out;
    long high = -1;  // a first surrogate waiting for its second
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != escape) {
            if (high >= 0) return false;
            out += body[i++];
            continue;
        }
        if (i + 1 < body.size() && body[i + 1] == escape) {
            if (high >= 0) return false;
            out += escape;
            i += 2;
            continue;
        }
        long cp = hexCodePoint(body, i + 1, 4);
        if (cp >= 0) {
            i += 5;
        } else if (i + 1 < body.size() && body[i + 1] == '+' && (cp = hexCodePoint(body, i + 2, 6)) >= 0) {
            i += 8;
        } else {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (high >= 0) return false;
            high = cp;
            continue;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (high < 0) return false;
            cp = 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00);
            high = -1;
        } else if (high >= 0) {
            return false;
        }
        if (cp == 0 || cp > 0x10FFFF) return false;
        appendUtf8(cp, &out);
    }
    if (high >= 0) return false;
    *name = std::move(out);
    return true;
}

}  // namespace

std::vector<RdaSqlToken> rdaServerTokens(std::string_view sql) {
    if (const void* nul = sql.empty() ? nullptr : std::memchr(sql.data(), '\0', sql.size()))
        sql = sql.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - sql.data()));
    const std::vector<RdaSqlToken> read = ServerReader(sql).tokens();
    std::vector<RdaSqlToken> tokens;
    tokens.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        RdaSqlToken token = read[i];
        if (token.unicode) {
            // UESCAPE 'c' after a U& text names its escape character; the
            // server takes a one-character string constant there. Only a
            // plain literal standing alone is read here: another string
            // right behind it may continue it.
            char escape = '\\';
            bool readable = true;
            auto isWord = [&](std::size_t k, std::string_view word) {
                return k < read.size() && read[k].kind == RdaSqlToken::Word && read[k].name == word;
            };
            if (isWord(i + 1, "uescape")) {
                std::size_t last = i + 1;
                readable = false;
                if (i + 2 < read.size() && read[i + 2].kind == RdaSqlToken::Literal) {
                    last = i + 2;
                    const std::string_view quoted = sql.substr(read[last].at, read[last].length);
                    const bool continued = last + 1 < read.size() && read[last + 1].kind == RdaSqlToken::Literal &&
                                           sql[read[last + 1].at] == '\'';
                    if (quoted.size() == 3 && quoted.front() == '\'' && quoted.back() == '\'' && !continued) {
                        escape = quoted[1];
                        readable = isUnicodeEscapeCharacter(escape);
                    }
                }
                token.length = read[last].at + read[last].length - token.at;
                i = last;
            }
            if (token.kind == RdaSqlToken::Name && !(readable && decodeUnicodeName(token.name, escape, &token.name))) {
                token.unread = true;
                token.name.clear();
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

namespace {

// The value of an E'' literal's body: the server's backslash escapes
// undone, near enough to judge the text as code (a code point the server
// would refuse is taken as it is written).
std::string escapedValue(std::string_view body) {
    std::string out;
    auto digitsAt = [&](std::size_t i, std::size_t most, int base) {
        std::size_t k = i;
        while (k < body.size() && k < i + most &&
               (base == 8 ? body[k] >= '0' && body[k] <= '7' : std::isxdigit(static_cast<unsigned char>(body[k]))))
            ++k;
        return k - i;
    };
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '\'' && i + 1 < body.size() && body[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
        }
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            ++i;
            continue;
        }
        const char e = body[i + 1];
        i += 2;
        std::size_t n = 0;
        if (e >= '0' && e <= '7') {
            n = digitsAt(i - 1, 3, 8);
            out += static_cast<char>(std::stoi(std::string(body.substr(i - 1, n)), nullptr, 8));
            i += n - 1;
        } else if (e == 'x' && (n = digitsAt(i, 2, 16)) > 0) {
            out += static_cast<char>(std::stoi(std::string(body.substr(i, n)), nullptr, 16));
            i += n;
        } else if ((e == 'u' && digitsAt(i, 4, 16) == 4) || (e == 'U' && digitsAt(i, 8, 16) == 8)) {
            n = e == 'u' ? 4 : 8;
            const long cp = std::stol(std::string(body.substr(i, n)), nullptr, 16);
            if (cp > 0 && cp <= 0x10FFFF) appendUtf8(cp, &out);
            i += n;
        } else {
            const char* const plain = "bfnrt";
            const char* const value = "\b\f\n\r\t";
            const char* found = std::strchr(plain, e);
            out += found != nullptr && *found != '\0' ? value[found - plain] : e;
        }
    }
    return out;
}

// The value of a string constant's token, to judge it as code; false
// where it cannot be read with certainty (a U& literal with escapes of
// its own, or escapes the server would refuse).
bool literalValue(std::string_view written, std::string* value) {
    if (!written.empty() && written.front() == '$') {
        const std::size_t tag = written.find('$', 1) + 1;
        *value = std::string(written.substr(tag, written.size() - 2 * tag));
        return true;
    }
    const char first = written.front();
    const bool escaped = first == 'E' || first == 'e';
    const std::size_t open = written.find('\'');
    if (open == std::string_view::npos) return false;
    // What follows the closing quote of a U& literal is its UESCAPE clause.
    const std::size_t end = closingQuote(written, open + 1, '\'', escaped);
    if (end != written.size()) return false;
    const std::string_view body = written.substr(open + 1, end - open - 2);
    if (escaped) {
        *value = escapedValue(body);
        return true;
    }
    std::string plain;
    for (std::size_t k = 0; k < body.size(); ++k) {
        plain += body[k];
        if (body[k] == '\'' && k + 1 < body.size() && body[k + 1] == '\'') ++k;
    }
    if (first != 'U' && first != 'u') {
        *value = std::move(plain);
        return true;
    }
    return decodeUnicodeName(plain, '\\', value);
}

std::string settingChange(std::string_view sql, int depth) {
    const std::vector<RdaSqlToken> tokens = rdaServerTokens(sql);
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
    auto written = [&](std::size_t k) { return sql.substr(tokens[k].at, tokens[k].length); };
    // What the statement under way creates: a view over pg_settings writes
    // it through its rules as the view is written; a function's body runs
    // later, out of sight of this judge, and is read as code; an aggregate
    // or an operator calls the functions it names without a parenthesis
    // (an aggregate of set_config's own signature sets what it is fed).
    enum class Creating { Nothing, View, Routine, Caller } creating = Creating::Nothing;
    bool create = false;
    for (std::size_t i = 0; i < n; ++i) {
        const RdaSqlToken& token = tokens[i];
        if (isSymbol(i, ';')) {
            create = false;
            creating = Creating::Nothing;
            continue;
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
            return "a view of " + std::string(token.unread ? written(i) : "pg_settings");
        if (creating == Creating::Caller && isName(i) && (token.unread || token.name == "set_config"))
            return token.unread ? std::string(written(i)) : "set_config";
        if (creating == Creating::Routine && token.kind == RdaSqlToken::Literal && depth < 2) {
            std::string body;
            if (!literalValue(written(i), &body)) return "a body written with escapes of its own";
            std::string found = settingChange(body, depth + 1);
            if (!found.empty()) return found;
        }
        // A call of set_config, under any qualification. A name that
        // cannot be read is taken for it: the server refuses most of them,
        // and no caller needs the rest.
        if (isName(i) && isSymbol(i + 1, '(')) {
            if (token.unread) return std::string(written(i));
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
        if (tokens[target].unread) return upper + " " + std::string(written(target));
        if (tokens[target].name == "pg_settings") return upper + " pg_settings";
    }
    return {};
}

}  // namespace

std::string rdaSettingChange(std::string_view sql, RdaSqlDialect dialect) {
    if (dialect != RdaSqlDialect::Server) return {};
    return settingChange(sql, 0);
}

namespace {

// Moves i past blanks and comments as the dialect reads them.
void skipBlanksAndComments(std::string_view sql, std::size_t& i, RdaSqlDialect dialect) {
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (i < sql.size()) {
        if (isSqlBlank(sql[i])) {
            ++i;
        } else if (sql.compare(i, kByteOrderMark.size(), kByteOrderMark) == 0) {
            // SQLite skips a byte-order mark as a blank; a server reads
            // it as part of a name, and then the text fails there anyway.
            i += kByteOrderMark.size();
        } else if (sql.compare(i, 2, "--") == 0) {
            // A server ends the comment at \r too; SQLite at \n only,
            // and a \r then only shortens what is taken for a comment.
            const std::size_t line = sql.find_first_of(dialect == RdaSqlDialect::Server ? "\n\r" : "\n", i);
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
}

}  // namespace

bool rdaHoldsNoStatement(std::string_view sql, RdaSqlDialect dialect) {
    std::size_t i = 0;
    for (;;) {
        skipBlanksAndComments(sql, i, dialect);
        if (i >= sql.size()) return true;
        if (sql[i] != ';') return false;
        ++i;
    }
}

RdaLeadingVerb rdaLeadingVerb(std::string_view sql, RdaSqlDialect dialect) {
    std::size_t i = 0;
    auto skip = [&] { skipBlanksAndComments(sql, i, dialect); };
    auto nextWord = [&] {
        skip();
        const std::size_t start = i;
        while (i < sql.size() && isWordByte(sql[i])) ++i;
        return sql.substr(start, i - start);
    };
    RdaLeadingVerb verb;
    const std::string_view first = nextWord();
    for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"})
        if (wordIs(first, word)) return {RdaLeadingVerb::Transaction, first};
    // DEALLOCATE drops the session's prepared statements, which the library
    // keeps and runs again.
    for (const char* word : {"SET", "RESET", "DISCARD", "DEALLOCATE"})
        if (wordIs(first, word)) return {RdaLeadingVerb::Setting, first};
    // A server's DO block and CALL run code that can set anything set_config
    // can, out of sight of any reading of the text.
    if (dialect == RdaSqlDialect::Server && (wordIs(first, "DO") || wordIs(first, "CALL")))
        return {RdaLeadingVerb::Setting, first};
    if (wordIs(first, "START") || wordIs(first, "PREPARE")) {
        const std::size_t start = static_cast<std::size_t>(first.data() - sql.data());
        if (wordIs(nextWord(), "TRANSACTION")) return {RdaLeadingVerb::Transaction, sql.substr(start, i - start)};
    }
    return verb;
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

// ---------------------------------------------------------------- column lists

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

// ---------------------------------------------------------------- whether a server text writes

namespace {

// The words of a server text, one at a time, in upper case; what is not a
// word (a literal, a quoted name, a dollar quote, a comment, a number, an
// operator) is passed over, "(" excepted, which reads as the word "(".
class ServerWords {
public:
    explicit ServerWords(std::string_view text) : s_(text) {}

    // The next word; empty at the end of the text.
    std::string next() {
        while (true) {
            skipBlanksAndComments(s_, i_, RdaSqlDialect::Server);
            if (i_ >= s_.size()) return {};
            const char c = s_[i_];
            if (c == '(') {
                ++i_;
                return "(";
            }
            if (c == '\'') {
                // An E before the quote takes backslash escapes.
                i_ = after(closingQuote(s_, i_ + 1, '\'', escapedLiteral_));
                escapedLiteral_ = false;
                continue;
            }
            escapedLiteral_ = false;
            if (c == '"') {
                i_ = after(closingQuote(s_, i_ + 1, '"', false));
                continue;
            }
            if (c == '$') {
                i_ = afterDollar(i_);
                continue;
            }
            if (isWordStart(c)) {
                const std::size_t start = i_;
                while (i_ < s_.size() && (isWordStart(s_[i_]) || isDigitByte(s_[i_]) || s_[i_] == '$')) ++i_;
                std::string word(s_.substr(start, i_ - start));
                for (char& letter : word)
                    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
                // E'..' escapes; U&'..', N'..', B'..', X'..' read as '..'.
                if (i_ < s_.size() && s_[i_] == '\'' && word.size() == 1) {
                    escapedLiteral_ = word == "E";
                    continue;
                }
                return word;
            }
            if (isDigitByte(c)) {
                while (i_ < s_.size() && (isWordStart(s_[i_]) || isDigitByte(s_[i_]) || s_[i_] == '.')) ++i_;
                continue;
            }
            ++i_;
        }
    }

private:
    static bool isWordStart(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool isDigitByte(char c) { return c >= '0' && c <= '9'; }
    std::size_t after(std::size_t end) const { return end == std::string_view::npos ? s_.size() : end; }
    // Past a dollar quote at pos, or past a lone "$" or a parameter "$1".
    std::size_t afterDollar(std::size_t pos) const {
        std::size_t end = pos + 1;
        if (end < s_.size() && isDigitByte(s_[end])) {
            while (end < s_.size() && isDigitByte(s_[end])) ++end;
            return end;
        }
        if (end < s_.size() && isWordStart(s_[end]))
            while (end < s_.size() && (isWordStart(s_[end]) || isDigitByte(s_[end]))) ++end;
        if (end >= s_.size() || s_[end] != '$') return pos + 1;
        const std::string_view tag = s_.substr(pos, end - pos + 1);
        const std::size_t closing = s_.find(tag, end + 1);
        return closing == std::string_view::npos ? s_.size() : closing + tag.size();
    }

    std::string_view s_;
    std::size_t i_ = 0;
    bool escapedLiteral_ = false;
};

}  // namespace

bool rdaServerTextWrites(std::string_view sql) {
    ServerWords words(sql);
    std::string first = words.next();
    while (first == "(") first = words.next();
    const bool explain = first == "EXPLAIN";
    if (!explain && first != "SELECT" && first != "VALUES" && first != "TABLE" && first != "SHOW" && first != "WITH")
        return true;
    for (std::string word = words.next(); !word.empty(); word = words.next()) {
        // EXPLAIN runs the statement it explains only with ANALYZE.
        if (explain) {
            if (word == "ANALYZE" || word == "ANALYSE") return true;
        } else if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE" || word == "INTO") {
            return true;
        }
    }
    return false;
}
