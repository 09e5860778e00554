// The one reader of a PostgreSQL text: its tokens as the server's lexer
// reads them (rda_sql_tokens.h). Nothing here judges what the tokens mean.
#include "access/rda_sql_tokens.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A quoted body with its doubled quotes undone.
std::string undoubled(std::string_view body, char quote) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t k = 0; k < body.size(); ++k) {
        out += body[k];
        if (body[k] == quote && k + 1 < body.size() && body[k + 1] == quote) ++k;
    }
    return out;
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

// Whether the server takes c as the escape character of a U& text.
bool isUnicodeEscapeCharacter(char c) {
    return !std::isxdigit(static_cast<unsigned char>(c)) && c != '+' && c != '\'' && c != '"' && !isBlankByte(c);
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

// What a U& text's body stands for, as the server decodes it: escape
// followed by escape, by four hexadecimal digits, or by "+" and six; a
// surrogate pair makes one character. False where the server would refuse
// the text.
bool decodeUnicode(std::string_view body, char escape, std::string* text) {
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
    *text = std::move(out);
    return true;
}

}  // namespace

std::size_t rdaClosingQuote(std::string_view s, std::size_t i, char quote, bool backslash) {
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

RdaServerLexer::RdaServerLexer(std::string_view text, RdaServerReading reading) : s_(text), reading_(reading) {}

void RdaServerLexer::setUnclear(std::size_t at, const char* what) {
    if (unclear_) return;
    unclear_ = what;
    unclearAt_ = at;
    unclearTokenAt_ = tokenAt_;
}

bool RdaServerLexer::next(RdaSqlToken* token) {
    if (!ahead_.empty()) {
        *token = std::move(ahead_.front());
        ahead_.erase(ahead_.begin());
    } else if (!readRaw(token)) {
        return false;
    }
    if (!token->unicode) return true;
    // UESCAPE 'c' after a U& text names its escape character; the server
    // takes a one-character string constant there. Only a plain literal
    // standing alone is read here; the body of a U& literal with an escape
    // character of its own is not read at all.
    auto peek = [&](std::size_t k) -> const RdaSqlToken* {
        while (ahead_.size() <= k) {
            RdaSqlToken read;
            if (!readRaw(&read)) return nullptr;
            ahead_.push_back(std::move(read));
        }
        return &ahead_[k];
    };
    char escape = '\\';
    bool readable = true;
    const RdaSqlToken* clause = peek(0);
    if (clause != nullptr && clause->kind == RdaSqlToken::Word && clause->name == "uescape") {
        readable = false;
        std::size_t end = clause->at + clause->length;
        std::size_t taken = 1;
        const RdaSqlToken* character = peek(1);
        if (character != nullptr && character->kind == RdaSqlToken::Literal) {
            taken = 2;
            end = character->at + character->length;
            const std::string_view quoted = s_.substr(character->at, character->length);
            if (quoted.size() == 3 && quoted.front() == '\'' && quoted.back() == '\'') {
                escape = quoted[1];
                readable = token->kind == RdaSqlToken::Name && isUnicodeEscapeCharacter(escape);
            }
        }
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(taken));
        token->length = end - token->at;
    }
    std::string& text = token->kind == RdaSqlToken::Name ? token->name : token->value;
    std::string decoded;
    if (readable && decodeUnicode(text, escape, &decoded)) {
        text = std::move(decoded);
    } else {
        token->unread = true;
        token->name.clear();
        token->value.clear();
    }
    // The server refuses U& constants where backslashes escape: one value.
    token->escapedValue = token->value;
    token->backslashes = false;
    return true;
}

bool RdaServerLexer::readRaw(RdaSqlToken* token) {
    while (pos_ < s_.size() && !unclear_) {
        const std::size_t after = skipCommentOrBlank(pos_);
        if (after != pos_) {
            pos_ = after;
            continue;
        }
        *token = RdaSqlToken{};
        tokenAt_ = pos_;
        const std::size_t end = readToken(pos_, token);
        if (unclear_) return false;
        token->at = pos_;
        token->length = end - pos_;
        if (token->kind == RdaSqlToken::Word) {
            // The server folds ASCII letters; others it folds only in a
            // single-byte encoding, and never into ASCII.
            token->name = std::string(s_.substr(pos_, end - pos_));
            for (char& ch : token->name)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        } else if (token->kind == RdaSqlToken::Symbol) {
            token->name = std::string(s_.substr(pos_, end - pos_));
        } else if (token->kind == RdaSqlToken::Literal && reading_ == RdaServerReading::Sent) {
            token->backslashes = token->value != token->escapedValue;
        }
        pos_ = end;
        return true;
    }
    return false;
}

std::size_t RdaServerLexer::skipCommentOrBlank(std::size_t pos) {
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
    tokenAt_ = std::string_view::npos;
    setUnclear(pos, "a comment without its end");
    return s_.size();
}

std::size_t RdaServerLexer::readToken(std::size_t pos, RdaSqlToken* token) {
    const char c = s_[pos];
    // U&"name" and U&'literal': the prefix belongs to the token only when
    // nothing stands between it and the quote.
    if ((c == 'u' || c == 'U') && s_.compare(pos + 1, 2, "&\"") == 0) {
        const std::size_t end = readToken(pos + 2, token);
        token->unicode = true;
        return end;
    }
    if ((c == 'u' || c == 'U') && s_.compare(pos + 1, 2, "&'") == 0) {
        token->kind = RdaSqlToken::Literal;
        token->unicode = true;
        return readLiteral(pos + 2, Style::Unicode, false, token);
    }
    if ((c == 'e' || c == 'E') && pos + 1 < s_.size() && s_[pos + 1] == '\'') {
        token->kind = RdaSqlToken::Literal;
        // The driver takes the backslashes of an upper case E only.
        return readLiteral(pos + 1, Style::Escaped, c == 'E', token);
    }
    if (c == '\'') {
        token->kind = RdaSqlToken::Literal;
        return readLiteral(pos, Style::Plain, false, token);
    }
    if (c == '"') {
        const std::size_t end = rdaClosingQuote(s_, pos + 1, '"', false);
        if (end == std::string_view::npos) {
            setUnclear(pos, "a quoted name without its end");
            return s_.size();
        }
        token->kind = RdaSqlToken::Name;
        token->name = undoubled(s_.substr(pos + 1, end - pos - 2), '"');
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
        token->kind = RdaSqlToken::Literal;
        token->value = std::string(s_.substr(end + 1, closing - end - 1));
        token->escapedValue = token->value;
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

std::size_t RdaServerLexer::readLiteral(std::size_t quote, Style style, bool driverEscapes, RdaSqlToken* token) {
    std::size_t end = readPart(quote, style, driverEscapes, true, token);
    while (end != std::string_view::npos) {
        const std::size_t next = continuation(end);
        if (next == std::string_view::npos) break;
        // A part that continues a constant is read in the constant's own
        // way; the driver reads it as a plain literal.
        end = readPart(next, style, false, false, token);
    }
    return end == std::string_view::npos ? s_.size() : end;
}

std::size_t RdaServerLexer::readPart(std::size_t quote, Style style, bool driverEscapes, bool first,
                                     RdaSqlToken* token) {
    const std::size_t at = style == Style::Escaped && first ? quote - 1 : quote;
    const std::size_t plain = rdaClosingQuote(s_, quote + 1, '\'', false);
    const std::size_t escaped = rdaClosingQuote(s_, quote + 1, '\'', true);
    const bool sent = reading_ == RdaServerReading::Sent;
    // Backslashes escape in an E'' part always, in a plain one where
    // standard_conforming_strings is off; never in a U& one, which the
    // server refuses where they would.
    const bool escapes =
        style == Style::Escaped || (style == Style::Plain && reading_ == RdaServerReading::Backslashes);
    std::size_t end = escapes ? escaped : plain;
    if (end == std::string_view::npos || (sent && style != Style::Escaped && escaped == std::string_view::npos)) {
        setUnclear(at, "a literal without its end");
        return std::string_view::npos;
    }
    if (sent && style == Style::Escaped && !driverEscapes && plain != escaped) {
        setUnclear(at, "a literal that the server and the ODBC driver end at different quotes");
        return std::string_view::npos;
    }
    if (sent && style != Style::Escaped && plain != escaped) {
        setUnclear(at, "a literal whose end depends on standard_conforming_strings");
        return std::string_view::npos;
    }
    const std::string_view body = s_.substr(quote + 1, end - quote - 2);
    if (escapes) {
        const std::string value = escapedValue(body);
        token->value += value;
        token->escapedValue += value;
    } else {
        token->value += undoubled(body, '\'');
        token->escapedValue += sent && style == Style::Plain ? escapedValue(body) : undoubled(body, '\'');
    }
    return end;
}

// Where a string constant that ends at end goes on: the quote after blanks
// that hold a line break (and "--" comments, each ended by its line break),
// as the server's lexer continues a constant; npos when it does not.
std::size_t RdaServerLexer::continuation(std::size_t end) const {
    bool lineBreak = false;
    std::size_t i = end;
    while (i < s_.size()) {
        const char c = s_[i];
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++i;
        } else if (s_.compare(i, 2, "--") == 0) {
            i = s_.find_first_of("\n\r", i + 2);
            if (i == std::string_view::npos) return i;
        } else {
            break;
        }
    }
    return lineBreak && i < s_.size() && s_[i] == '\'' ? i : std::string_view::npos;
}

// A number (or the digits of a parameter) with whatever letters are glued to
// it: servers differ on where such a token ends, and only a "$" after it
// changes what follows.
std::size_t RdaServerLexer::skipNumber(std::size_t pos) {
    std::size_t end = pos;
    while (end < s_.size() && (isIdentStart(s_[end]) || isDigit(s_[end]) || s_[end] == '.')) ++end;
    if (end < s_.size() && s_[end] == '$') {
        setUnclear(end, "a dollar sign right after a number");
        byVersion_ = true;
    }
    return end;
}

std::vector<RdaSqlToken> rdaServerTokens(std::string_view sql) {
    if (const void* nul = sql.empty() ? nullptr : std::memchr(sql.data(), '\0', sql.size()))
        sql = sql.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - sql.data()));
    RdaServerLexer lexer(sql);
    std::vector<RdaSqlToken> tokens;
    RdaSqlToken token;
    while (lexer.next(&token)) tokens.push_back(std::move(token));
    return tokens;
}
