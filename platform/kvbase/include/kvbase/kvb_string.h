#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kvbase/kvb_export.h"

// A UTF-8 byte string with a null state. Null is distinct from empty
// everywhere: a null string is never equal to an empty one.
//
// A text of kShareFrom bytes or more is made once and shared by every copy
// (copies of it cost no allocation and cannot fail); the first change of a
// copy takes a text of its own. So a value a cursor holds, however large, is
// handed out by value as often as it is asked for without a second copy of
// it that could fail for want of memory.
class KVB_EXPORT KvbString {
public:
    static constexpr std::size_t npos = std::string::npos;
    static constexpr std::size_t kShareFrom = 64 * 1024;

    KvbString() = default;                       // null
    KvbString(const char* text);                 // null when text is null
    KvbString(const char* text, std::size_t length);
    KvbString(std::string text);
    KvbString(std::string_view text);

    static KvbString null() { return KvbString(); }
    static KvbString fromInt(long long value);
    static KvbString fromDouble(double value);   // shortest exact form, C locale

    bool isNull() const { return null_; }
    // True for null and for zero length.
    bool isEmpty() const { return text().empty(); }
    void setNull();
    // Makes the text one that copies share, whatever its length, without
    // copying it: for a text built piece by piece that is then handed out.
    void share();

    // Byte length; 0 for null.
    std::size_t length() const { return text().size(); }
    // Bytes needed for a zero-terminated copy.
    std::size_t cStrSize() const { return text().size() + 1; }
    // Never null: a null string reads as "".
    const char* c_str() const { return text().c_str(); }
    const std::string& str() const { return text(); }
    std::string_view view() const { return text(); }

    // 0 when equal. exact == false ignores ASCII letter case. Null equals
    // null and sorts before every non-null string.
    int compare(const KvbString& other, bool exact = true) const;
    bool equals(const KvbString& other, bool exact = true) const { return compare(other, exact) == 0; }

    KvbString upper() const;   // ASCII letters only
    KvbString lower() const;

    // Byte offset of needle at or after from, or npos. exact == false ignores ASCII case.
    std::size_t find(const KvbString& needle, std::size_t from = 0, bool exact = true) const;
    std::size_t find(char c, std::size_t from = 0) const { return text().find(c, from); }
    bool startsWith(const KvbString& prefix, bool exact = true) const;
    bool endsWith(const KvbString& suffix, bool exact = true) const;
    // Bytes [start, start+count); clipped to the string. Null stays null.
    KvbString substring(std::size_t start, std::size_t count = npos) const;

    KvbString& append(const KvbString& tail);
    KvbString& append(std::string_view tail);
    KvbString& append(char c);
    KvbString& append(const char* tail) { return append(std::string_view(tail ? tail : "")); }
    KvbString& operator+=(const KvbString& tail) { return append(tail); }
    KvbString& operator+=(const char* tail) { return append(std::string_view(tail ? tail : "")); }
    KvbString& operator+=(char c) { return append(c); }

    // Removes ASCII blanks (space, tab, CR, LF, FF, VT).
    KvbString trim() const;
    KvbString trimLeft() const;
    KvbString trimRight() const;

    // Whole-text conversions: blanks around and a sign are allowed. When the
    // text is not a whole number (or overflows), *ok is set false and 0 returned.
    int asInt(bool* ok = nullptr) const;
    long long asInt64(bool* ok = nullptr) const;
    double asDouble(bool* ok = nullptr) const;
    // Stricter than asInt: the text must be exactly a decimal integer with
    // an optional sign, nothing around it ("85", "-3", "+7"; not " 85",
    // "8x", "" or null). Otherwise, or when it overflows an int, *ok is set
    // false and 0 returned.
    int asDecimalInt(bool* ok = nullptr) const;

    KvbString& assign(double value);     // shortest exact form
    KvbString& assign(long long value);

    friend bool operator==(const KvbString& a, const KvbString& b) { return a.compare(b) == 0; }
    friend bool operator!=(const KvbString& a, const KvbString& b) { return a.compare(b) != 0; }
    // Byte-wise order, null first.
    friend bool operator<(const KvbString& a, const KvbString& b) { return a.compare(b) < 0; }
    friend KvbString operator+(KvbString a, const KvbString& b) { return a.append(b); }

private:
    const std::string& text() const { return shared_ ? *shared_ : text_; }
    // The text to change: a shared one is copied first.
    std::string& own();
    // Takes text over, shared when it is long.
    void adopt(std::string&& text);

    // The text, unless shared_ holds it.
    std::string text_;
    std::shared_ptr<const std::string> shared_;
    bool null_ = true;
};

// Orders strings ignoring ASCII letter case, bytes breaking no ties: two keys
// that differ only in case are one key (for maps keyed by names).
struct KvbStringLessNoCase {
    bool operator()(const KvbString& a, const KvbString& b) const { return a.compare(b, false) < 0; }
};
