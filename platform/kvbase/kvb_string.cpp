/*
 * Implements a nullable byte string whose text sits in one of two stores: a private std::string
 * or, from kShareFrom bytes up, an immutable string behind a shared_ptr. Constructors pick the
 * store through adopt(), and changes to single characters go through own(), which first makes the
 * text private. Null is a flag kept apart from the text, so a null string and an empty one differ.
 * Number parsing accepts the whole text or refuses it, and reports which through an optional ok
 * flag.
 */
#include "kvbase/kvb_string.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Only A-Z changes. Bytes from 0x80 up pass through, so UTF-8 sequences stay intact and the locale
// plays no part.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Bytes compare as unsigned, so 0xC3 sorts after 'z' even where char is signed. If one text is a
// prefix of the other, the shorter sorts first. "a" against "B" gives 1 when exact (0x61 > 0x42)
// and -1 otherwise ('a' < 'b').
int compareBytes(std::string_view a, std::string_view b, bool exact) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(exact ? a[i] : asciiLower(a[i]));
        unsigned char y = static_cast<unsigned char>(exact ? b[i] : asciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The result is a view into s and must not outlive the text behind it. For all-blank input the
// left scan moves b up to e, so the right scan stops at once and the view is empty.
std::string_view trimmed(std::string_view s, bool left, bool right) {
    std::size_t b = 0, e = s.size();
    if (left)
        while (b < e && isBlank(s[b])) ++b;
    if (right)
        while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// from_chars reads a leading '-' but not '+'. Drops one '+'; a second sign
// after it ("+-5") is left in place so the number is refused.
std::string_view withoutPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

}  // namespace

KvbString::KvbString(const char* text) {
    if (text != nullptr) {
        adopt(std::string(text));
        null_ = false;
    }
}

KvbString::KvbString(const char* text, std::size_t length) {
    if (text != nullptr) {
        adopt(std::string(text, length));
        null_ = false;
    }
}

KvbString::KvbString(std::string text) : null_(false) { adopt(std::move(text)); }

KvbString::KvbString(std::string_view text) : null_(false) { adopt(std::string(text)); }

// Fills one store and leaves the other store and null_ as they are, so it suits only an object
// whose stores are still empty.
void KvbString::adopt(std::string&& text) {
    if (text.size() >= kShareFrom)
        shared_ = std::make_shared<const std::string>(std::move(text));
    else
        text_ = std::move(text);
}

// Other strings may hold the same shared text, so it is copied, not moved, before the reference is
// handed out for editing. null_ is untouched: a caller that adds text to a null string has to
// clear the flag itself.
std::string& KvbString::own() {
    if (shared_) {
        text_ = *shared_;
        shared_.reset();
    }
    return text_;
}

void KvbString::share() {
    if (shared_ || null_) return;
    shared_ = std::make_shared<const std::string>(std::move(text_));
    text_ = std::string();
}

KvbString KvbString::fromInt(long long value) { return KvbString(std::to_string(value)); }

KvbString KvbString::fromDouble(double value) {
    KvbString s;
    s.assign(value);
    return s;
}

void KvbString::setNull() {
    text_.clear();
    shared_.reset();
    null_ = true;
}

// Null sorts before any text, the empty one included, and two nulls are equal.
int KvbString::compare(const KvbString& other, bool exact) const {
    if (null_ || other.null_) {
        if (null_ && other.null_) return 0;
        return null_ ? -1 : 1;
    }
    return compareBytes(text(), other.text(), exact);
}

KvbString KvbString::upper() const {
    KvbString r(*this);
    // own() detaches r first, so a text shared with *this keeps its case.
    for (char& c : r.own()) c = asciiUpper(c);
    return r;
}

KvbString KvbString::lower() const {
    KvbString r(*this);
    for (char& c : r.own()) c = asciiLower(c);
    return r;
}

std::size_t KvbString::find(const KvbString& needle, std::size_t from, bool exact) const {
    if (null_ || needle.null_) return npos;
    if (exact) return text().find(needle.text(), from);
    const std::size_t n = needle.text().size();
    // A needle longer than the text can match nowhere. Otherwise each window of n bytes is
    // compared in turn, and the position returned counts from the start of the text, not from
    // "from".
    if (n > text().size()) return npos;
    for (std::size_t i = from; i + n <= text().size(); ++i) {
        if (compareBytes(std::string_view(text()).substr(i, n), needle.text(), false) == 0) return i;
    }
    return npos;
}

bool KvbString::startsWith(const KvbString& prefix, bool exact) const {
    if (null_ || prefix.null_ || prefix.text().size() > text().size()) return false;
    return compareBytes(std::string_view(text()).substr(0, prefix.text().size()), prefix.text(), exact) == 0;
}

bool KvbString::endsWith(const KvbString& suffix, bool exact) const {
    if (null_ || suffix.null_ || suffix.text().size() > text().size()) return false;
    // The size check above keeps this subtraction from wrapping below zero.
    return compareBytes(std::string_view(text()).substr(text().size() - suffix.text().size()), suffix.text(),
                        exact) == 0;
}

KvbString KvbString::substring(std::size_t start, std::size_t count) const {
    if (null_) return KvbString();
    // A start at or past the end gives an empty string, not a null one; std::string::substr would
    // throw for a start past the end.
    if (start >= text().size()) return KvbString(std::string());
    return KvbString(text().substr(start, count));
}

KvbString& KvbString::append(const KvbString& tail) {
    // A null tail changes nothing, so null plus null stays null, while an empty tail that is not
    // null turns a null string into an empty one.
    if (tail.null_) return *this;
    return append(std::string_view(tail.text()));
}

KvbString& KvbString::append(std::string_view tail) {
    if (shared_) {
        // tail may lie in the shared text (a string appended to itself).
        std::string grown;
        grown.reserve(shared_->size() + tail.size());
        grown.append(*shared_).append(tail);
        text_ = std::move(grown);
        shared_.reset();
    } else {
        text_.append(tail);
    }
    null_ = false;
    return *this;
}

KvbString& KvbString::append(char c) {
    own().push_back(c);
    null_ = false;
    return *this;
}

KvbString KvbString::trim() const { return null_ ? KvbString() : KvbString(trimmed(text(), true, true)); }
KvbString KvbString::trimLeft() const { return null_ ? KvbString() : KvbString(trimmed(text(), true, false)); }
KvbString KvbString::trimRight() const { return null_ ? KvbString() : KvbString(trimmed(text(), false, true)); }

long long KvbString::asInt64(bool* ok) const {
    std::string_view s = withoutPlus(trimmed(text(), true, true));
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "12x". " +42 " is trimmed, loses its plus and gives 42.
    const bool good = !null_ && !s.empty() && ec == std::errc() && end == s.data() + s.size();
    if (ok) *ok = good;
    return good ? value : 0;
}

int KvbString::asInt(bool* ok) const {
    bool good = false;
    long long v = asInt64(&good);
    // 2147483648 parses as a 64-bit value but exceeds INT_MAX, so it is refused instead of being
    // narrowed.
    if (good && (v < INT_MIN || v > INT_MAX)) good = false;
    if (ok) *ok = good;
    return good ? static_cast<int>(v) : 0;
}

// Stricter than asInt: blanks are not trimmed, so " 5" is refused. Parsing straight into an int
// lets from_chars report overflow itself.
int KvbString::asDecimalInt(bool* ok) const {
    std::string_view s = text();
    // from_chars reads a leading '-' itself but no '+'; after a '+' no
    // second sign may follow.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') s = std::string_view();
    }
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    const bool good = !null_ && !s.empty() && ec == std::errc() && end == s.data() + s.size();
    if (ok) *ok = good;
    return good ? value : 0;
}

double KvbString::asDouble(bool* ok) const {
    std::string_view s = withoutPlus(trimmed(text(), true, true));
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also reads "inf" and "nan", which the isfinite test turns away.
    const bool good = !null_ && !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
                      std::isfinite(value);
    if (ok) *ok = good;
    return good ? value : 0.0;
}

KvbString& KvbString::assign(double value) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    shared_.reset();
    text_.assign(buffer, ec == std::errc() ? end : buffer);
    null_ = false;
    return *this;
}

KvbString& KvbString::assign(long long value) {
    shared_.reset();
    text_ = std::to_string(value);
    null_ = false;
    return *this;
}
