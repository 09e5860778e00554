#pragma once

#include <cstdint>

#include "kvbase/kvb_export.h"
#include "kvbase/kvb_string.h"

// Value type codes; the numbers are stored and travel in records.
enum kvbType : int {
    KVB_UNTYPED = 0,
    KVB_BOOL = 1,
    KVB_INT = 2,
    KVB_REAL = 3,
    KVB_STRING = 4,
    KVB_DATE = 5,
};

// "untyped", "bool", "int", "real", "string", "date".
KVB_EXPORT const char* kvbTypeToString(int type);
// Letter case ignored; false when the text names no type.
KVB_EXPORT bool kvbTypeFromString(const KvbString& text, kvbType* type);

// A point in time as a day number: days since 1899-12-30 00:00, local time,
// with the time of day as the fraction. That number is what a repository stores.
class KVB_EXPORT KvbDate {
public:
    KvbDate() = default;  // null
    explicit KvbDate(double dayNumber) : days_(dayNumber), null_(false) {}

    static KvbDate currentDate();
    // Local calendar fields; month 1-12, day 1-31. Null when the fields are out of range.
    static KvbDate fromCalendar(int year, int month, int day, int hour = 0, int minute = 0,
                                double second = 0);

    bool isNull() const { return null_; }
    void setNull() { null_ = true; days_ = 0; }
    double asDouble() const { return null_ ? 0.0 : days_; }

    // Local calendar fields of the day number; false for null.
    bool getCalendar(int* year, int* month, int* day, int* hour = nullptr, int* minute = nullptr,
                     double* second = nullptr) const;

private:
    double days_ = 0;
    bool null_ = true;
};

// A real number with a null state.
class KVB_EXPORT KvbReal {
public:
    KvbReal() = default;
    KvbReal(double value) : value_(value), null_(false) {}
    bool isNull() const { return null_; }
    void setNull() { null_ = true; value_ = 0; }
    double value() const { return null_ ? 0.0 : value_; }
    KvbReal& operator=(double value) { value_ = value; null_ = false; return *this; }

private:
    double value_ = 0;
    bool null_ = true;
};

// A typed value with a null state. Every column value and statement parameter.
// A null keeps its type: KvbDatavar(KVB_DATE) is a null date.
class KVB_EXPORT KvbDatavar {
public:
    KvbDatavar() = default;                     // untyped null
    explicit KvbDatavar(kvbType nullOfType) : type_(nullOfType) {}
    KvbDatavar(bool value);
    KvbDatavar(int value);
    KvbDatavar(std::int64_t value);
    KvbDatavar(double value);
    KvbDatavar(const KvbString& value);         // a null string gives a null of type string
    KvbDatavar(KvbString&& value);              // the same, taking over the text
    KvbDatavar(const char* value);
    KvbDatavar(const KvbDate& value);
    KvbDatavar(const KvbReal& value);

    static KvbDatavar nullOf(kvbType type) { return KvbDatavar(type); }

    kvbType getType() const { return type_; }
    bool isNull() const { return null_; }
    void setNull() { null_ = true; i_ = 0; d_ = 0; s_.setNull(); }
    void setNull(kvbType type) { setNull(); type_ = type; }

    // Converts the value to type; a value that does not convert becomes a null
    // of that type and false is returned. Untyped makes the value null.
    bool setType(kvbType type);

    // Conversions. A null gives 0, 0.0, a null string or a null date. A string
    // converts when it is a whole decimal number; otherwise 0.
    int asInt() const;
    std::int64_t asInt64() const;
    double asDouble() const;
    KvbString asString() const;   // ints decimal, reals shortest exact, bools "1"/"0", dates their day number
    // The text of a non-null string value, read in place (no copy); null for
    // every other value. Valid while this value lives unchanged.
    const KvbString* stringValue() const { return type_ == KVB_STRING && !null_ ? &s_ : nullptr; }
    KvbDate asDate() const;
    // "true", "yes", "on", "1" read as true; "false", "no", "off", "0" as false
    // (letter case ignored); numbers are true when non-zero. Anything else,
    // null and the empty text included, returns false and sets *error.
    bool asBool(bool* error = nullptr) const;

private:
    kvbType type_ = KVB_UNTYPED;
    bool null_ = true;
    std::int64_t i_ = 0;   // bool and int
    double d_ = 0;         // real and date
    KvbString s_;
};
