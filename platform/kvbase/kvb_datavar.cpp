/*
 * Holds typed values that may be null, converts them between types, and translates dates to and
 * from the calendar. A date is a real number of days since 1899-12-30, with the time of day as its
 * fraction. In KvbDatavar, i_ serves bool and int, d_ serves real and date, and s_ serves strings,
 * so type_ must be checked before a field is read. The getters answer unsuitable values with zero,
 * null or false, while setType converts in place, largely through those getters, and reports
 * failure.
 */
#include "kvbase/kvb_datavar.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <utility>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: year -1 must land in
    // era -1, not 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1899-12-30 the era is 4 and the day within it
    // 109511, giving 584388 + 109511 - 719468 = -25569.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil. Day 0 becomes 719468, which is era 4, day 135080, year 369 of the
// era and day 306 counted from March: 1 January, so the year steps from 1969 to 1970.
void civilFromDays(long long z, int* y, int* m, int* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
    const unsigned mm = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (mm <= 2));
    *m = static_cast<int>(mm);
    *d = static_cast<int>(dd);
}

// 1899-12-30, day 0 of the repository's day numbers, counted from 1970-01-01.
const long long kEpochOffset = daysFromCivil(1899, 12, 30);

// The whole text must match and blanks are not skipped, so asBool trims first. Text such as "2" is
// neither true nor false.
bool readsTrue(const KvbString& s) {
    for (const char* t : {"true", "yes", "on", "1"})
        if (s.compare(KvbString(t), false) == 0) return true;
    return false;
}

bool readsFalse(const KvbString& s) {
    for (const char* t : {"false", "no", "off", "0"})
        if (s.compare(KvbString(t), false) == 0) return true;
    return false;
}

}  // namespace

// kvbTypeFromString compares against these names, so they must stay distinct. An unknown number
// reads as "untyped".
const char* kvbTypeToString(int type) {
    switch (type) {
        case KVB_BOOL: return "bool";
        case KVB_INT: return "int";
        case KVB_REAL: return "real";
        case KVB_STRING: return "string";
        case KVB_DATE: return "date";
        default: return "untyped";
    }
}

bool kvbTypeFromString(const KvbString& text, kvbType* type) {
    static const kvbType all[] = {KVB_UNTYPED, KVB_BOOL, KVB_INT, KVB_REAL, KVB_STRING, KVB_DATE};
    for (kvbType t : all) {
        if (text.trim().compare(KvbString(kvbTypeToString(t)), false) == 0) {
            if (type) *type = t;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- KvbDate

KvbDate KvbDate::fromCalendar(int year, int month, int day, int hour, int minute, double second) {
    // Seconds up to but not including 61 let a leap second through; 23:59:60 then equals midnight
    // of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second >= 61)
        return KvbDate();
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    int cy, cm, cd;
    // A day the month lacks rolls over, 31 February 2023 coming back as 3 March, so comparing the
    // round trip catches it.
    civilFromDays(days, &cy, &cm, &cd);
    if (cy != year || cm != month || cd != day) return KvbDate();  // e.g. 31 February
    const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // 1900-01-01 18:00 is two days after day 0 and three quarters of a day in, so it is stored as
    // 2.75.
    return KvbDate(static_cast<double>(days - kEpochOffset) + fraction);
}

KvbDate KvbDate::currentDate() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    // The whole seconds and the microseconds added below come from the same clock reading, so they
    // belong together.
    localtime_r(&t, &local);
    const double micros =
        static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
    return fromCalendar(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec + (micros >= 0 ? micros : 0));
}

// Each output pointer may be null. On false no output is written.
bool KvbDate::getCalendar(int* year, int* month, int* day, int* hour, int* minute, double* second) const {
    // Beyond about 270,000 years the day count no longer fits the calendar
    // arithmetic; such a number has no calendar date.
    if (null_ || !std::isfinite(days_) || std::fabs(days_) > 1e8) return false;
    // Rounding down keeps the time of day positive before day 0: -0.25 is day -1 plus 0.75, 18:00
    // on 1899-12-29.
    const double whole = std::floor(days_);
    int y, m, d;
    civilFromDays(static_cast<long long>(whole) + kEpochOffset, &y, &m, &d);
    double secs = (days_ - whole) * 86400.0;
    int h = static_cast<int>(secs / 3600.0);
    // A tiny negative day number such as -1e-20 rounds to a full 86400 seconds here. The limits on
    // hour and minute turn that into 23:59:60 instead of hour 24.
    if (h > 23) h = 23;
    secs -= h * 3600.0;
    int mi = static_cast<int>(secs / 60.0);
    if (mi > 59) mi = 59;
    secs -= mi * 60.0;
    if (secs < 0) secs = 0;
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
    if (hour) *hour = h;
    if (minute) *minute = mi;
    if (second) *second = secs;
    return true;
}

// ---------------------------------------------------------------- KvbDatavar

KvbDatavar::KvbDatavar(bool value) : type_(KVB_BOOL), null_(false), i_(value ? 1 : 0) {}
KvbDatavar::KvbDatavar(int value) : type_(KVB_INT), null_(false), i_(value) {}
KvbDatavar::KvbDatavar(std::int64_t value) : type_(KVB_INT), null_(false), i_(value) {}
KvbDatavar::KvbDatavar(double value) : type_(KVB_REAL), null_(false), d_(value) {}
KvbDatavar::KvbDatavar(const KvbString& value) : type_(KVB_STRING), null_(value.isNull()), s_(value) {}
// The null test must read value before it is moved from. Members initialise in declaration order,
// so null_ has to be declared ahead of s_.
KvbDatavar::KvbDatavar(KvbString&& value) : type_(KVB_STRING), null_(value.isNull()), s_(std::move(value)) {}
KvbDatavar::KvbDatavar(const char* value) : KvbDatavar(KvbString(value)) {}
KvbDatavar::KvbDatavar(const KvbDate& value)
    : type_(KVB_DATE), null_(value.isNull()), d_(value.asDouble()) {}
KvbDatavar::KvbDatavar(const KvbReal& value) : type_(KVB_REAL), null_(value.isNull()), d_(value.value()) {}

std::int64_t KvbDatavar::asInt64() const {
    if (null_) return 0;
    switch (type_) {
        case KVB_BOOL:
        case KVB_INT: return i_;
        case KVB_REAL:
        case KVB_DATE:
            // Casting a real outside the 64-bit range is undefined, so the limit sits just below
            // 2^63, about 9.22e18.
            if (!std::isfinite(d_) || d_ >= 9.2e18 || d_ <= -9.2e18) return 0;
            return static_cast<std::int64_t>(d_);
        case KVB_STRING: {
            bool ok = false;
            // Reading as an integer first keeps every digit of "9007199254740993", which a double
            // cannot hold. Text such as "12.7" falls through to the real and gives 12.
            long long v = s_.asInt64(&ok);
            if (ok) return v;
            double d = s_.asDouble(&ok);
            return (ok && d < 9.2e18 && d > -9.2e18) ? static_cast<std::int64_t>(d) : 0;
        }
        default: return 0;
    }
}

int KvbDatavar::asInt() const {
    const std::int64_t v = asInt64();
    // A value that does not fit gives 0 and is not clamped: 3000000000 reads as 0.
    if (v > INT_MAX || v < INT_MIN) return 0;
    return static_cast<int>(v);
}

double KvbDatavar::asDouble() const {
    if (null_) return 0.0;
    switch (type_) {
        case KVB_BOOL:
        case KVB_INT: return static_cast<double>(i_);
        case KVB_REAL:
        case KVB_DATE: return d_;
        case KVB_STRING: return s_.asDouble();
        default: return 0.0;
    }
}

KvbString KvbDatavar::asString() const {
    if (null_) return KvbString();
    switch (type_) {
        // Digits rather than words let the numeric getters read the text back.
        case KVB_BOOL: return KvbString(i_ ? "1" : "0");
        case KVB_INT: return KvbString::fromInt(i_);
        case KVB_REAL:
        // A date comes out as its day number, such as 2.75, which asDate accepts as text again.
        case KVB_DATE: return KvbString::fromDouble(d_);
        case KVB_STRING: return s_;
        default: return KvbString();
    }
}

KvbDate KvbDatavar::asDate() const {
    if (null_) return KvbDate();
    switch (type_) {
        case KVB_BOOL: return KvbDate();
        case KVB_STRING: {
            bool ok = false;
            // Only a day number is understood here; calendar text such as "1900-01-01" gives a
            // null date.
            double d = s_.asDouble(&ok);
            return ok ? KvbDate(d) : KvbDate();
        }
        case KVB_UNTYPED: return KvbDate();
        default: return KvbDate(asDouble());
    }
}

bool KvbDatavar::asBool(bool* error) const {
    if (error) *error = false;
    if (!null_) {
        switch (type_) {
            case KVB_BOOL:
            case KVB_INT: return i_ != 0;
            case KVB_REAL:
            case KVB_DATE: return d_ != 0.0;
            case KVB_STRING: {
                const KvbString t = s_.trim();
                if (readsTrue(t)) return true;
                if (readsFalse(t)) return false;
                // This leaves only the switch, so unrecognised text reaches the error below
                // together with null and untyped values.
                break;
            }
            default: break;
        }
    }
    if (error) *error = true;
    return false;
}

// On failure the old value is lost and a null of the requested type remains. A null value changes
// type without failing.
bool KvbDatavar::setType(kvbType type) {
    if (type == type_) return true;
    if (null_) {
        setNull(type);
        return true;
    }
    // Built apart from the object, because the getters still need the old type and value while
    // converting.
    KvbDatavar converted;
    bool ok = true;
    switch (type) {
        case KVB_BOOL: {
            bool error = false;
            const bool b = asBool(&error);
            ok = !error;
            converted = KvbDatavar(b);
            break;
        }
        case KVB_INT:
            if (type_ == KVB_STRING) {
                // Stricter than the asInt64 getter: "12.7" fails here instead of becoming 12.
                const std::int64_t v = s_.asInt64(&ok);
                converted = KvbDatavar(static_cast<std::int64_t>(v));
            } else if (type_ == KVB_REAL || type_ == KVB_DATE) {
                // A real beyond the 64-bit range has no integer value; it must
                // not turn into 0 silently.
                ok = std::isfinite(d_) && d_ < 9.2e18 && d_ > -9.2e18;
                // The fraction is dropped without counting as a failure, so 2.9 becomes 2.
                converted = KvbDatavar(asInt64());
            } else {
                converted = KvbDatavar(asInt64());
            }
            break;
        case KVB_REAL:
            if (type_ == KVB_STRING) {
                const double d = s_.asDouble(&ok);
                converted = KvbDatavar(d);
            } else {
                converted = KvbDatavar(asDouble());
            }
            break;
        case KVB_DATE:
            if (type_ == KVB_STRING || type_ == KVB_BOOL) {
                // A bool has no date, so it fails here as text that is not a number does.
                const KvbDate d = asDate();
                ok = !d.isNull();
                converted = KvbDatavar(d);
            } else {
                converted = KvbDatavar(KvbDate(asDouble()));
            }
            break;
        case KVB_STRING: converted = KvbDatavar(asString()); break;
        // Changing to untyped discards the value and still reports success.
        default: ok = true; converted = KvbDatavar(); break;
    }
    if (!ok) {
        setNull(type);
        return false;
    }
    *this = converted;
    return true;
}
