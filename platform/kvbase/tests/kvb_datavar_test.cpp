/*
 * Runs tables of inputs through the variant value, its type names, the day-number date and the
 * nullable real, and compares each result with the one written in its row. Most tests hold a local
 * Case struct and one loop, which applies the same calls to each row and streams a label so that a
 * failure names the row. No test leaves state for another, so their order is free. Only the
 * current-date test leans on the machine, through its clock and time zone. Across the tables, null
 * and unconvertible input reads as zero or null.
 */
#include "kvbase/kvb_datavar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "kvb_test_print.h"

namespace {

// Labels a value for failure messages: KvbDatavar(7) gives "int '7'". Null is asked first because
// a null string would otherwise print like an empty one; here they read "string null" and "string
// ''".
std::string describe(const KvbDatavar& v) {
    return std::string(kvbTypeToString(v.getType())) + (v.isNull() ? " null" : " '" + v.asString().str() + "'");
}

// Every kind of value through every conversion.
TEST(KvbDatavar, Conversions) {
    // The expected text is a KvbString and not a char pointer, so that a row can ask for a null
    // result as well as an empty one.
    struct Case {
        KvbDatavar value;
        int asInt;
        std::int64_t asInt64;
        double asDouble;
        KvbString asString;
    };
    // Beyond the range of both integer types, so both integer conversions must give 0 while the
    // real keeps the value.
    const double big = 1e30;
    // A number that does not fit gives 0, not the nearest limit: 5000000000 is above 2147483647,
    // so asInt is 0 and asInt64 is exact. Reals are cut toward zero, -2.75 to -2. Text may hold a
    // fraction here: "12.9" gives 12, although KvbString::asInt refuses a text such as "1.5".
    const Case cases[] = {
        {KvbDatavar(), 0, 0, 0, KvbString()},
        {KvbDatavar(KVB_INT), 0, 0, 0, KvbString()},
        {KvbDatavar(KVB_DATE), 0, 0, 0, KvbString()},
        {KvbDatavar(true), 1, 1, 1, "1"},
        {KvbDatavar(false), 0, 0, 0, "0"},
        {KvbDatavar(-42), -42, -42, -42, "-42"},
        {KvbDatavar(std::int64_t{5000000000}), 0, 5000000000, 5e9, "5000000000"},
        {KvbDatavar(2.75), 2, 2, 2.75, "2.75"},
        {KvbDatavar(-2.75), -2, -2, -2.75, "-2.75"},
        {KvbDatavar(0.1), 0, 0, 0.1, "0.1"},
        {KvbDatavar(big), 0, 0, big, "1e+30"},
        {KvbDatavar(std::nan("")), 0, 0, std::nan(""), "nan"},
        {KvbDatavar(KvbReal()), 0, 0, 0, KvbString()},
        {KvbDatavar(KvbReal(1.5)), 1, 1, 1.5, "1.5"},
        {KvbDatavar(KvbDate(45000.25)), 45000, 45000, 45000.25, "45000.25"},
        {KvbDatavar("123"), 123, 123, 123, "123"},
        {KvbDatavar(" -7 "), -7, -7, -7, " -7 "},
        {KvbDatavar("12.9"), 12, 12, 12.9, "12.9"},
        {KvbDatavar("3000000000"), 0, 3000000000, 3e9, "3000000000"},
        {KvbDatavar("99999999999999999999"), 0, 0, 1e20, "99999999999999999999"},
        {KvbDatavar("abc"), 0, 0, 0, "abc"},
        {KvbDatavar(""), 0, 0, 0, ""},
        {KvbDatavar(KvbString()), 0, 0, 0, KvbString()},
    };
    for (const Case& c : cases) {
        const std::string name = describe(c.value);
        EXPECT_EQ(c.value.asInt(), c.asInt) << name;
        EXPECT_EQ(c.value.asInt64(), c.asInt64) << name;
        // NaN is unequal to itself, so an equality check would fail on a correct result.
        if (std::isnan(c.asDouble)) EXPECT_TRUE(std::isnan(c.value.asDouble())) << name;
        else EXPECT_EQ(c.value.asDouble(), c.asDouble) << name;
        EXPECT_EQ(c.value.asString(), c.asString) << name;
        EXPECT_EQ(c.value.asString().isNull(), c.asString.isNull()) << name;
    }
}

// A null value still has a type. Plain setNull drops the value and keeps the type, setNull with a
// type changes both, and a value built from a null string is a null of type string, while "" is a
// real value.
TEST(KvbDatavar, NullKeepsItsType) {
    KvbDatavar v(7);
    v.setNull();
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.getType(), KVB_INT);
    v.setNull(KVB_DATE);
    EXPECT_EQ(v.getType(), KVB_DATE);
    EXPECT_TRUE(v.asDate().isNull());
    EXPECT_EQ(KvbDatavar(KvbString()).getType(), KVB_STRING);
    EXPECT_TRUE(KvbDatavar(KvbString()).isNull());
    EXPECT_FALSE(KvbDatavar("").isNull());
    EXPECT_TRUE(KvbDatavar(KvbDate()).isNull());
    EXPECT_EQ(KvbDatavar::nullOf(KVB_REAL).getType(), KVB_REAL);
}

TEST(KvbDatavar, AsBool) {
    struct Case {
        KvbDatavar value;
        bool expected;
        bool error;
    };
    // Text must be one of the known words, in either case and with blanks around allowed, so "2"
    // and "1.0" are errors. Numbers follow another rule: whatever is not zero is true, as with -3
    // and 0.5. Null of any type in the table is false with an error.
    const Case cases[] = {
        {"true", true, false},   {"YES", true, false},    {"On", true, false},
        {"1", true, false},      {" yes ", true, false},  {"false", false, false},
        {"No", false, false},    {"OFF", false, false},   {"0", false, false},
        {"", false, true},       {"2", false, true},      {"maybe", false, true},
        {"1.0", false, true},    {"yess", false, true},   {KvbDatavar(KvbString()), false, true},
        {KvbDatavar(), false, true},
        {KvbDatavar(KVB_BOOL), false, true},
        {KvbDatavar(true), true, false},
        {KvbDatavar(false), false, false},
        {KvbDatavar(0), false, false},
        {KvbDatavar(-3), true, false},
        {KvbDatavar(0.5), true, false},
        {KvbDatavar(0.0), false, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a call that never writes it fails the
        // check below.
        bool error = !c.error;
        EXPECT_EQ(c.value.asBool(&error), c.expected) << describe(c.value);
        EXPECT_EQ(error, c.error) << describe(c.value);
        // The flag is optional, but without it "maybe" and "no" both come back as plain false.
        EXPECT_EQ(c.value.asBool(), c.expected) << "without an error flag: " << describe(c.value);
    }
}

TEST(KvbDatavar, SetType) {
    struct Case {
        KvbDatavar value;
        kvbType to;
        bool ok;
        bool null;
        KvbString text;  // asString afterwards
    };
    // Text converts by stricter rules than in asInt: "1.5" to int is refused, not cut to 1. A real
    // is still cut, 2.9 to 2, unless it is out of range or NaN. A null converts with success to a
    // null of the new type, and turning a value into untyped succeeds but drops it.
    const Case cases[] = {
        {"12", KVB_INT, true, false, "12"},
        {" -12 ", KVB_INT, true, false, "-12"},
        {"12x", KVB_INT, false, true, KvbString()},
        {"1.5", KVB_INT, false, true, KvbString()},
        {"", KVB_INT, false, true, KvbString()},
        {"99999999999999999999", KVB_INT, false, true, KvbString()},
        {"2.5", KVB_REAL, true, false, "2.5"},
        {"1e400", KVB_REAL, false, true, KvbString()},
        {"yes", KVB_BOOL, true, false, "1"},
        {"maybe", KVB_BOOL, false, true, KvbString()},
        {"45000.5", KVB_DATE, true, false, "45000.5"},
        {"someday", KVB_DATE, false, true, KvbString()},
        {KvbDatavar(2.9), KVB_INT, true, false, "2"},
        {KvbDatavar(1e30), KVB_INT, false, true, KvbString()},
        {KvbDatavar(std::nan("")), KVB_INT, false, true, KvbString()},
        {KvbDatavar(3), KVB_STRING, true, false, "3"},
        {KvbDatavar(3), KVB_REAL, true, false, "3"},
        {KvbDatavar(45000), KVB_DATE, true, false, "45000"},
        {KvbDatavar(true), KVB_INT, true, false, "1"},
        {KvbDatavar(0.0), KVB_BOOL, true, false, "0"},
        {KvbDatavar(3), KVB_UNTYPED, true, true, KvbString()},
        {KvbDatavar(KVB_STRING), KVB_INT, true, true, KvbString()},
        {KvbDatavar(7), KVB_INT, true, false, "7"},
    };
    for (const Case& c : cases) {
        const std::string name = describe(c.value) + " to " + kvbTypeToString(c.to);
        // setType changes the value in place, so it works on a copy and the row stays as written.
        KvbDatavar v = c.value;
        EXPECT_EQ(v.setType(c.to), c.ok) << name;
        // The new type is taken even when the conversion fails: "maybe" to bool returns false and
        // leaves a null bool. Only the return value tells this from a null that converted well.
        EXPECT_EQ(v.getType(), c.to) << name;
        EXPECT_EQ(v.isNull(), c.null) << name;
        EXPECT_EQ(v.asString(), c.text) << name;
    }
}

TEST(KvbType, NamesBothWays) {
    const kvbType all[] = {KVB_UNTYPED, KVB_BOOL, KVB_INT, KVB_REAL, KVB_STRING, KVB_DATE};
    const char* names[] = {"untyped", "bool", "int", "real", "string", "date"};
    // The two arrays are paired by position and the bound is written out, so a new type needs an
    // entry at the same place in both and a higher bound.
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(kvbTypeToString(all[i]), names[i]);
        kvbType back = KVB_UNTYPED;
        ASSERT_TRUE(kvbTypeFromString(KvbString(names[i]), &back)) << names[i];
        EXPECT_EQ(back, all[i]);
        ASSERT_TRUE(kvbTypeFromString(KvbString(names[i]).upper(), &back)) << names[i];
        EXPECT_EQ(back, all[i]);
    }
    // Any type but untyped serves here, since a reset to untyped on refusal would then show.
    kvbType t = KVB_DATE;
    for (const KvbString& bad : {KvbString("float"), KvbString(""), KvbString(), KvbString("integer")})
        EXPECT_FALSE(kvbTypeFromString(bad, &t)) << bad.c_str();
    EXPECT_EQ(t, KVB_DATE) << "a refused name leaves the type alone";
    EXPECT_STREQ(kvbTypeToString(9), "untyped");
    EXPECT_STREQ(kvbTypeToString(-1), "untyped");
}

// Day numbers count from 1899-12-30 00:00 with the time of day as the fraction.
TEST(KvbDate, DayNumbers) {
    struct Case {
        int year, month, day, hour, minute;
        double second;
        double dayNumber;
    };
    // The fraction is a signed offset also before day 0: 1899-12-29 18:00 is -1 + 0.75 = -0.25.
    // The last row lies one second before midnight and must not roll over into the next day when
    // it is read back.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0},
        {1899, 12, 31, 0, 0, 0, 1},
        {1900, 1, 1, 0, 0, 0, 2},
        {1900, 3, 1, 0, 0, 0, 61},  // 1900 is no leap year
        {1899, 12, 29, 0, 0, 0, -1},
        {1899, 12, 29, 18, 0, 0, -0.25},
        {1970, 1, 1, 0, 0, 0, 25569},
        {2000, 1, 1, 0, 0, 0, 36526},
        {2000, 2, 29, 0, 0, 0, 36585},
        {2024, 2, 29, 12, 0, 0, 45351.5},
        {2024, 12, 31, 6, 0, 0, 45657.25},
        {2024, 12, 31, 23, 59, 59, 45657 + 86399.0 / 86400},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                                 std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                                 std::to_string(c.minute);
        const KvbDate d = KvbDate::fromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second);
        // A null date also reads as 0, which is what the first row expects, so null is ruled out
        // before the number is compared.
        ASSERT_FALSE(d.isNull()) << name;
        EXPECT_NEAR(d.asDouble(), c.dayNumber, 1e-9) << name;

        int y, mo, da, h, mi;
        double s;
        // Reads the row's own day number, not d, so that an error in fromCalendar cannot cancel
        // out an equal one in getCalendar. It asserts because the outputs have no value if the
        // call refuses.
        ASSERT_TRUE(KvbDate(c.dayNumber).getCalendar(&y, &mo, &da, &h, &mi, &s)) << name;
        EXPECT_EQ(y, c.year) << name;
        EXPECT_EQ(mo, c.month) << name;
        EXPECT_EQ(da, c.day) << name;
        EXPECT_EQ(h, c.hour) << name;
        EXPECT_EQ(mi, c.minute) << name;
        // Near day 45657 neighbouring doubles lie about 7e-12 day apart, which is under a
        // microsecond, so seconds come back close but not exact.
        EXPECT_NEAR(s, c.second, 1e-3) << name;
    }
}

TEST(KvbDate, InvalidAndNull) {
    struct Case {
        int year, month, day, hour, minute;
        double second;
    };
    // One field is out of range in each row. It must be refused and not carried over, as
    // 2023-02-29 would be into March 1.
    const Case invalid[] = {
        {2023, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, -1},
    };
    for (const Case& c : invalid)
        EXPECT_TRUE(KvbDate::fromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second).isNull())
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;

    KvbDate d;
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(d.asDouble(), 0.0);
    // A value no call here would produce, to show that a refused call leaves its output alone.
    int y = -1;
    EXPECT_FALSE(d.getCalendar(&y, nullptr, nullptr));
    EXPECT_EQ(y, -1);
    // Day numbers with no calendar date are refused, not computed.
    for (double bad : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(KvbDate(bad).getCalendar(&y, nullptr, nullptr)) << bad;
    d = KvbDate(5);
    d.setNull();
    EXPECT_TRUE(d.isNull());
}

TEST(KvbDate, CurrentDateIsLocalTimeNow) {
    // Gives the day number of the whole second in local time. The calendar fields need shifting
    // first, since tm_year counts from 1900 and tm_mon from 0.
    auto dayNumberOf = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        return KvbDate::fromCalendar(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                     local.tm_min, local.tm_sec)
            .asDouble();
    };
    const double before = dayNumberOf(std::time(nullptr));
    const KvbDate now = KvbDate::currentDate();
    // std::time reads the kernel's coarse clock, which may lag the precise one
    // currentDate uses by a tick: allow a whole second beyond the next one.
    const double after = dayNumberOf(std::time(nullptr)) + 2.0 / 86400;
    ASSERT_FALSE(now.isNull());
    EXPECT_GE(now.asDouble(), before);
    EXPECT_LE(now.asDouble(), after);
}

// Null reads as 0.0, so isNull alone tells it from a stored zero. Assigning a double ends the null
// state, and setNull also hides the old 2.5.
TEST(KvbReal, NullAndValue) {
    KvbReal r;
    EXPECT_TRUE(r.isNull());
    EXPECT_EQ(r.value(), 0.0);
    r = 2.5;
    EXPECT_FALSE(r.isNull());
    EXPECT_EQ(r.value(), 2.5);
    r.setNull();
    EXPECT_TRUE(r.isNull());
    EXPECT_EQ(r.value(), 0.0);
}

}  // namespace
