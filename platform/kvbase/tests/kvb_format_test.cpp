/*
 * Checks the printf-like formatter and the numbered messages built on it. The formatter tests
 * cover argument matching, clipped widths and independence from the program's locale. The message
 * tests take a format from the catalogue by module and number, and compare the finished text with
 * what the formatter makes of it, or with the fallback text when the number is unknown. One test
 * changes the numeric locale of the whole process and relies on a guard object to put it back.
 */
#include "kvbase/kvb_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvbase/kvb_message.h"
#include "kvb_test_print.h"

namespace {

// Named objects, so that rows can pass a KvbString and a std::string as well as literals. The null
// one must print as "(null)".
const KvbString kNullString;
const KvbString kText("text");
const std::string kStd("std");

TEST(KvbStringFormat, Markers) {
    struct Case {
        const char* format;
        std::vector<KvbFormatArg> args;
        const char* expected;
    };
    // Arguments are used up from left to right, a star taking its width or precision before the
    // value: {4, 1} for "%*d" is width 4, value 1. An argument of the wrong kind is still used up,
    // so in "%d then %s" the second marker gets "right". A marker without an argument prints
    // "<missing>", and spare arguments are ignored.
    const Case cases[] = {
        {"plain", {}, "plain"},
        {"%d|%i|%5d|%-5d|%05d", {42, -7, 3, 3, 3}, "42|-7|    3|3    |00003"},
        {"%lld %ld %hd", {std::int64_t{-9000000000}, 5L, short{2}}, "-9000000000 5 2"},
        {"%u %x %X %o %#x", {7u, 255, 255, 8, 255}, "7 ff FF 10 0xff"},
        {"%c%c", {'o', 'k'}, "ok"},
        {"%.2f|%8.3f|%e|%g|%G", {3.14159, 2.5, 1234.5, 0.0001, 1e-10},
         "3.14|   2.500|1.234500e+03|0.0001|1E-10"},
        {"%f", {3}, "3.000000"},
        {"%s and %S", {kText, kStd}, "text and std"},
        {"%S and %s", {"literal", std::string_view("view")}, "literal and view"},
        {"[%6s][%-6s][%.2s]", {"ab", "ab", "abcdef"}, "[    ab][ab    ][ab]"},
        {"%s %S", {kNullString, static_cast<const char*>(nullptr)}, "(null) (null)"},
        {"%*d|%-*d|%.*f", {4, 1, 4, 1, 2, 1.0}, "   1|1   |1.00"},
        {"100%%", {}, "100%"},
        {"%d %s", {1}, "1 <missing>"},
        {"%s", {}, "<missing>"},
        {"%d", {"text"}, "<bad argument>"},
        {"%s", {5}, "<bad argument>"},
        {"%d", {kNullString}, "<bad argument>"},
        {"%c", {2.5}, "<bad argument>"},
        {"%d then %s", {"wrong", "right"}, "<bad argument> then right"},
        // An unknown conversion is shown and takes no argument.
        {"%y %d", {5}, "%y 5"},
        {"ends with %", {}, "ends with %"},
        {"ends with %-3", {1}, "ends with %-3"},
        // %n writes nothing anywhere.
        {"%n%d", {1}, "%n1"},
        {"extra args", {1, 2}, "extra args"},
        {"%b", {true}, "%b"},
        {"%d%d", {true, false}, "10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvbStringFormatArgs(c.format, c.args).str(), c.expected) << "format \"" << c.format << "\"";
    // A null format gives a null string, while an empty format gives an empty one.
    EXPECT_TRUE(kvbStringFormatArgs(nullptr, {}).isNull());
    EXPECT_FALSE(kvbStringFormat("").isNull());
}

TEST(KvbStringFormat, VariadicFormTakesEitherString) {
    const KvbString s("kv");
    // 0.25 is exact in binary and lies halfway between 0.2 and 0.3, so "%.1f" rounds it to the
    // even digit, 0.2.
    EXPECT_EQ(kvbStringFormat("%S=%s %d %.1f", s, std::string("x"), 3, 0.25), KvbString("kv=x 3 0.2"));
    // The length is passed because a literal alone would end at its first NUL.
    EXPECT_EQ(kvbStringFormat("%s", KvbString("a\0b", 3)).length(), 3u) << "NUL bytes kept";
}

TEST(KvbStringFormat, HugeWidthsAreClippedNotOverflowed) {
    EXPECT_LE(kvbStringFormat("%99999999999999999999d", 1).length(), 5000u);
    EXPECT_LE(kvbStringFormat("%*s", std::int64_t{1} << 40, "x").length(), 5000u);
    EXPECT_LE(kvbStringFormat("%.99999999999f", 1.0).length(), 5000u);
    // A negative star width means left alignment, so the digit comes first. Clipping a width this
    // large must keep its sign.
    EXPECT_EQ(kvbStringFormat("%*d", std::int64_t{-(std::int64_t{1} << 40)}, 1).str().front(), '1');
}

// Switches LC_NUMERIC to a locale with a decimal comma, compiled into the test
// area when the machine has the locale sources; restores it at the end.
class CommaLocale {
public:
    CommaLocale() {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        // Copied at once, because a later setlocale call may overwrite the text it returned.
        saved_ = previous ? previous : "C";
        const char* base = std::getenv("REPOS_TEST_TMP");
        const std::string dir = std::string(base && *base ? base : "/tmp") + "/locales";
        // A locale built by an earlier run is reused. Where localedef fails, the command fails
        // too, and the constructor leaves with the locale untouched and active_ false.
        const std::string build = "mkdir -p '" + dir + "' && (test -d '" + dir +
                                  "/de_DE.UTF-8' || localedef -c -i de_DE -f UTF-8 '" + dir +
                                  "/de_DE.UTF-8' >/dev/null 2>&1)";
        if (std::system(build.c_str()) != 0) return;
        ::setenv("LOCPATH", dir.c_str(), 1);
        // LOCPATH is set just around this call, so that later locale lookups do not search the
        // test directory. A refused setlocale changes nothing.
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        ::unsetenv("LOCPATH");
    }
    // Runs on the skip path as well. The locale belongs to the process, so a leftover comma would
    // reach later tests.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(KvbStringFormat, RealsIgnoreTheProgramsLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
    char native[16];
    std::snprintf(native, sizeof native, "%.1f", 1.5);
    ASSERT_STREQ(native, "1,5") << "the locale is in force for plain printf";
    EXPECT_EQ(kvbStringFormat("%.1f %g %e", 1.5, 0.25, 1.0), KvbString("1.5 0.25 1.000000e+00"));
    EXPECT_EQ(KvbString::fromDouble(2.5), KvbString("2.5"));
    bool ok = false;
    // A parser that followed the locale would stop at the point and read 2.
    EXPECT_EQ(KvbString("2.5").asDouble(&ok), 2.5);
    EXPECT_TRUE(ok);
}

TEST(KvbMessage, CatalogueTextsCarryTheirNumber) {
    // Walks every number any module may use: each text starts "[N] ".
    int found = 0;
    // Most numbers may have no text: those give a null pointer and are passed over.
    for (int n = -10; n < 100000; ++n) {
        const char* format = kvbMessageFormat(KVB_MODULE_REPOSITORY, n);
        if (!format) continue;
        ++found;
        const std::string prefix = "[" + std::to_string(n) + "] ";
        EXPECT_EQ(std::string(format).substr(0, prefix.size()), prefix) << format;
    }
    // Without this an empty catalogue would pass, as the loop would compare nothing.
    EXPECT_GT(found, 0);
}

TEST(KvbMessage, KnownNumberFormatsItsArguments) {
    const char* format = kvbMessageFormat(KVB_MODULE_REPOSITORY, 1294);
    ASSERT_NE(format, nullptr);
    const KvbString path("/some/list file");
    const KvbString text = kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1294, path);
    // The expected text is made from the catalogue's own format, so a change of wording does not
    // break the test as long as the path is still in it.
    EXPECT_EQ(text, kvbStringFormat(format, path));
    EXPECT_NE(text.find(path), KvbString::npos);
    EXPECT_TRUE(text.startsWith(KvbString("[1294] ")));
    // The place of the call does not change the text.
    EXPECT_EQ(kvb_get_message("elsewhere.cpp", 1, KVB_MODULE_REPOSITORY, 1294, path), text);
}

TEST(KvbMessage, UnknownNumberFallsBack) {
    struct Case {
        const char* module;
        int number;
        std::vector<KvbFormatArg> args;
        const char* expected;
    };
    // The fallback names the number and module, then adds each argument after a blank in its
    // natural form, so nothing passed in is lost.
    const Case cases[] = {
        {KVB_MODULE_REPOSITORY, 99999, {}, "Message 99999 of module Repository Library"},
        {KVB_MODULE_REPOSITORY, -1, {"a", 5, 2.5, kNullString, 7u},
         "Message -1 of module Repository Library a 5 2.5 (null) 7"},
        {"No Such Module", 292, {kText}, "Message 292 of module No Such Module text"},
        {nullptr, 292, {}, "Message 292 of module (null)"},
        {KVB_MODULE_REPOSITORY, 99998, {0.1}, "Message 99998 of module Repository Library 0.1"},
    };
    for (const Case& c : cases) {
        // Makes sure the row really is unknown. If the catalogue gains this number, the test stops
        // here and not on a puzzling text difference.
        ASSERT_EQ(kvbMessageFormat(c.module, c.number), nullptr) << c.expected;
        EXPECT_EQ(kvbGetMessageArgs("f.cpp", 1, c.module, c.number, c.args).str(), c.expected);
    }
    EXPECT_EQ(kvb_get_message(__FILE__, __LINE__, "M", 1, KvbString("x"), 3),
              KvbString("Message 1 of module M x 3"));
}

}  // namespace
