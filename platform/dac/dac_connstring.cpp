// Connection-string syntax: KEY=VALUE pairs separated by ";", a value in
// braces may hold ";" and writes "}" as "}}".
#include <cctype>
#include <string>

#include "dac/dac_support.h"

namespace {

// Reads, writes and masks connection strings. One scanner walks the text and hands each key and
// value, with their offsets, to a callback: the strict parser collects the pairs and gives up at
// the first fault, while the masker runs leniently and uses the offsets to replace password values
// within the original text. Joining writes pairs back as text and braces the values that a later
// parse would otherwise misread. No state is kept between calls.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// One pass over the text. lenient keeps going past faults (for masking, which
// must also cover text that does not parse); strict stops at the first fault.
template <class OnPair>
bool scan(std::string_view text, bool lenient, KvbString* reason, OnPair onPair) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t segStart = i;
        // Key: up to "=" or ";".
        std::size_t j = i;
        while (j < n && text[j] != '=' && text[j] != ';') ++j;
        std::string key = trimmed(text.substr(i, j - i));
        if (j >= n || text[j] == ';') {
            if (!key.empty()) {
                if (!lenient) {
                    if (reason) *reason = KvbString("\"" + key + "\" has no \"=\"");
                    return false;
                }
            }
            // An empty segment is skipped in both modes, so ";;" and a closing ";" are not faults.
            i = (j < n) ? j + 1 : n;
            continue;
        }
        if (key.empty() && !lenient) {
            if (reason) *reason = KvbString("a value has no key");
            return false;
        }
        // Value.
        std::size_t k = j + 1;
        while (k < n && isBlank(text[k])) ++k;
        std::string value;
        std::size_t valueStart = k, valueEnd = k;
        if (k < n && text[k] == '{') {
            std::size_t m = k + 1;
            bool closed = false;
            while (m < n) {
                if (text[m] == '}') {
                    // A doubled brace must be tested before a single one, or the value would end
                    // too early: "{a}}b}" gives a}b, closed by the last brace.
                    if (m + 1 < n && text[m + 1] == '}') {
                        value += '}';
                        m += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += text[m++];
            }
            if (!closed) {
                if (!lenient) {
                    if (reason) *reason = KvbString("the value of \"" + key + "\" has no closing \"}\"");
                    return false;
                }
                // With no closing brace the end of the value is unknown, so it runs to the end of
                // the text and a masked password hides everything after it.
                valueEnd = n;
                onPair(key, value, segStart, valueStart, valueEnd);
                return true;
            }
            valueEnd = m + 1;
            std::size_t after = m + 1;
            while (after < n && isBlank(text[after])) ++after;
            if (after < n && text[after] != ';' && !lenient) {
                if (reason) *reason = KvbString("text follows the braced value of \"" + key + "\"");
                return false;
            }
            while (after < n && text[after] != ';') ++after;
            onPair(key, value, segStart, valueStart, valueEnd);
            i = after < n ? after + 1 : n;
        } else {
            std::size_t m = k;
            while (m < n && text[m] != ';') ++m;
            // The value is trimmed but valueEnd stays at the raw end, so masking also replaces
            // trailing blanks.
            value = trimmed(text.substr(k, m - k));
            valueEnd = m;
            onPair(key, value, segStart, valueStart, valueEnd);
            i = m < n ? m + 1 : n;
        }
    }
    return true;
}

// Masking also reads free text that carries a connection string (a driver's
// message, "connect [DSN=x;PWD=y]"): the key is the word just before "=".
bool isPasswordKey(std::string_view key) {
    // Walks back over word characters, so the key "connect [PWD" is compared as PWD. The cast is
    // needed because isalnum is undefined for negative char values.
    std::size_t start = key.size();
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(key[start - 1])) || key[start - 1] == '_')) --start;
    const KvbString k(key.substr(start));
    return k.equals(KvbString("PWD"), false) || k.equals(KvbString("PASSWORD"), false);
}

}  // namespace

bool dacParseConnectionString(const KvbString& text, std::vector<DacConnAttr>* attrs,
                              KvbString* reason) {
    // Pairs gather in a local first, so a failed parse leaves *attrs untouched.
    std::vector<DacConnAttr> out;
    const bool ok = scan(text.view(), false, reason,
                         [&](const std::string& key, const std::string& value, std::size_t, std::size_t,
                             std::size_t) { out.push_back({KvbString(key), KvbString(value)}); });
    if (!ok) return false;
    if (attrs) *attrs = std::move(out);
    return true;
}

// Keys compare without regard to case and the last duplicate wins: "DSN=a;dsn=b" gives b for DSN.
// A missing key gives a default KvbString, which callers detect with isNull.
KvbString dacFindAttr(const std::vector<DacConnAttr>& attrs, const char* key) {
    KvbString found;
    for (const DacConnAttr& a : attrs)
        if (a.key.equals(KvbString(key), false)) found = a.value;
    return found;
}

KvbString dacJoinConnectionString(const std::vector<DacConnAttr>& attrs) {
    std::string out;
    for (const DacConnAttr& a : attrs) {
        out += a.key.str();
        out += '=';
        const std::string& v = a.value.str();
        // A bare ";" would end the value, a leading "{" would open a braced one, and outer blanks
        // would be trimmed on the next parse. The value a}b is written {a}}b}.
        const bool brace = v.find_first_of(";{}") != std::string::npos ||
                           (!v.empty() && (isBlank(v.front()) || isBlank(v.back())));
        if (brace) {
            out += '{';
            for (char c : v) {
                out += c;
                if (c == '}') out += '}';
            }
            out += '}';
        } else {
            out += v;
        }
        out += ';';
    }
    return KvbString(std::move(out));
}

KvbString dacMaskPasswords(const KvbString& connection) {
    if (connection.isNull()) return connection;
    const std::string_view text = connection.view();
    std::string out;
    // Offset up to which the input is already dealt with. In "DSN=x;PWD=y;A=b" the password spans
    // 10 to 11, so the text before 10 is copied, "****" is added and copying resumes at 11.
    std::size_t copied = 0;
    scan(text, true, nullptr,
         [&](const std::string& key, const std::string&, std::size_t, std::size_t valueStart,
             std::size_t valueEnd) {
             if (!isPasswordKey(key)) return;
             out.append(text.substr(copied, valueStart - copied));
             out += "****";
             copied = valueEnd;
         });
    out.append(text.substr(copied));
    return KvbString(std::move(out));
}
