/*
 * Checks the string class, the UTF-8 helpers and the UUID, user and path utilities. The string
 * tests fix how null differs from empty, how texts compare and convert to numbers and back, and
 * how copies share a buffer until one is changed. The UTF-8 tests run the lenient functions over
 * broken bytes, which they step through singly, and the strict one over bytes it must refuse. The
 * tests are independent of each other, but the UUID test forks the test process.
 */
#include "kvbase/kvb_string.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "kvbase/kvb_util.h"
#include "kvb_test_print.h"

namespace {

// Reduces a comparison to -1, 0 or 1, since the tables fix only the sign of compare and not its
// size: 32 becomes 1 - 0 = 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(KvbString, NullIsNotEmpty) {
    const KvbString null;
    const KvbString empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_NE(null, empty);
    // Null sorts before empty, so the two stay separate keys in an ordered container.
    EXPECT_TRUE(null < empty);
    EXPECT_EQ(KvbString(static_cast<const char*>(nullptr)), null);
    // cStrSize counts the closing NUL, so even a null string has size 1 and c_str is readable.
    EXPECT_EQ(null.cStrSize(), 1u);
    EXPECT_STREQ(null.c_str(), "");
    // Operations on null keep it null; appending makes it a string.
    EXPECT_TRUE(null.trim().isNull());
    EXPECT_TRUE(null.substring(0).isNull());
    EXPECT_TRUE(null.upper().isNull());
    // Starting past the end gives an empty string; null comes only from null.
    EXPECT_FALSE(empty.substring(5).isNull());
    KvbString grown;
    grown.append(KvbString());
    EXPECT_TRUE(grown.isNull()) << "appending a null must not make a string";
    // Even empty text ends the null state here, unlike appending a null string just above.
    grown.append("");
    EXPECT_FALSE(grown.isNull());
}

TEST(KvbString, CompareExactAndIgnoringCase) {
    struct Case {
        KvbString a, b;
        bool exact;
        int expected;  // sign
    };
    const Case cases[] = {
        {"abc", "abc", true, 0},
        {"abc", "ABC", true, 1},   // 'a' (0x61) after 'A' (0x41)
        {"abc", "ABC", false, 0},
        {"Table_1", "TABLE_1", false, 0},
        {"abc", "abd", false, -1},
        {"ab", "abc", true, -1},
        {"", "", true, 0},
        {KvbString(), KvbString(), true, 0},
        {KvbString(), "", false, -1},
        {"", KvbString(), false, 1},
        // Only ASCII letters fold: the bytes of é and É differ.
        {"\xC3\xA9", "\xC3\x89", false, 1},
        // Byte-wise: a high byte sorts after every ASCII byte.
        {"\xC3\xA9", "z", true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(c.a.compare(c.b, c.exact)), c.expected)
            << "'" << c.a.c_str() << "' vs '" << c.b.c_str() << "' exact=" << c.exact;
        // With the operands swapped the sign must flip, otherwise sorting by compare would depend
        // on the order of the arguments.
        EXPECT_EQ(sign(c.b.compare(c.a, c.exact)), -c.expected) << "symmetry";
    }
    KvbStringLessNoCase less;
    // Neither text is less than the other, which makes them equivalent: an ordered container with
    // this comparison holds them as one key.
    EXPECT_FALSE(less(KvbString("abc"), KvbString("ABC")));
    EXPECT_FALSE(less(KvbString("ABC"), KvbString("abc")));
}

TEST(KvbString, FindSubstringTrimAppend) {
    const KvbString s("Hello, World");
    EXPECT_EQ(s.find(KvbString("World")), 7u);
    EXPECT_EQ(s.find(KvbString("world")), KvbString::npos);
    EXPECT_EQ(s.find(KvbString("world"), 0, false), 7u);
    // The search begins at byte 5, so the "o" at 4 is passed over and the one at 8 is found.
    EXPECT_EQ(s.find(KvbString("o"), 5), 8u);
    EXPECT_EQ(s.find(KvbString("x")), KvbString::npos);
    // A null text is not found anywhere, rather than found at the start.
    EXPECT_EQ(s.find(KvbString()), KvbString::npos);
    // A start beyond the end is a plain miss, also in the search that ignores case.
    EXPECT_EQ(s.find(KvbString("o"), 100, false), KvbString::npos);
    EXPECT_TRUE(s.startsWith(KvbString("hello"), false));
    EXPECT_FALSE(s.startsWith(KvbString("hello")));
    EXPECT_TRUE(s.endsWith(KvbString("WORLD"), false));
    EXPECT_FALSE(s.endsWith(KvbString("a longer text than the string")));
    EXPECT_EQ(s.substring(7), KvbString("World"));
    EXPECT_EQ(s.substring(7, 2), KvbString("Wo"));
    EXPECT_EQ(s.substring(100), KvbString(""));
    EXPECT_EQ(KvbString(" \t a b \r\n").trim(), KvbString("a b"));
    EXPECT_EQ(KvbString("  x ").trimLeft(), KvbString("x "));
    EXPECT_EQ(KvbString("  x ").trimRight(), KvbString("  x"));
    // Trimming away everything leaves an empty string, not a null one.
    EXPECT_EQ(KvbString(" \t").trim(), KvbString(""));
    EXPECT_EQ(KvbString("aBc1").upper(), KvbString("ABC1"));
    KvbString a("x");
    a += KvbString("y");
    a += "z";
    a += '!';
    EXPECT_EQ(a, KvbString("xyz!"));
    EXPECT_EQ(a.length(), 4u);
    EXPECT_EQ(a.cStrSize(), 5u);
    // Embedded NUL bytes are part of the text.
    const KvbString withNul("a\0b", 3);
    EXPECT_EQ(withNul.length(), 3u);
    EXPECT_NE(withNul, KvbString("a"));
}

// Every text as int, 64-bit int and real: whole decimal texts convert (blanks
// around and a sign allowed); bad text and overflow are refused with 0.
TEST(KvbString, NumberConversions) {
    struct Case {
        KvbString text;
        bool intOk;
        int intValue;
        bool int64Ok;
        long long int64Value;
        bool realOk;
        double realValue;
    };
    // The integer limits stand beside their neighbours: 2147483648 is too big for int but fits 64
    // bits, and 9223372036854775808 converts only as a real. 1e400 is above the largest double and
    // is refused with 0, not turned into infinity. "0x10", "inf" and "nan" are there because
    // strtod would take them, while only decimal texts count here.
    const Case cases[] = {
        {"42", true, 42, true, 42, true, 42},
        {"  -17\t", true, -17, true, -17, true, -17},
        {"+5", true, 5, true, 5, true, 5},
        {"007", true, 7, true, 7, true, 7},
        {"1.5", false, 0, false, 0, true, 1.5},
        {" -2.5e3 ", false, 0, false, 0, true, -2500},
        {"2147483647", true, INT_MAX, true, 2147483647LL, true, 2147483647.0},
        {"-2147483648", true, INT_MIN, true, -2147483648LL, true, -2147483648.0},
        {"2147483648", false, 0, true, 2147483648LL, true, 2147483648.0},
        {"9223372036854775807", false, 0, true, LLONG_MAX, true, 9223372036854775807.0},
        {"9223372036854775808", false, 0, false, 0, true, 9223372036854775808.0},
        {"1e400", false, 0, false, 0, false, 0},
        {"", false, 0, false, 0, false, 0},
        {"   ", false, 0, false, 0, false, 0},
        {KvbString(), false, 0, false, 0, false, 0},
        {"abc", false, 0, false, 0, false, 0},
        {"12abc", false, 0, false, 0, false, 0},
        {"1 2", false, 0, false, 0, false, 0},
        {"+-5", false, 0, false, 0, false, 0},
        {"++5", false, 0, false, 0, false, 0},
        {"+", false, 0, false, 0, false, 0},
        {"- 5", false, 0, false, 0, false, 0},
        {"0x10", false, 0, false, 0, false, 0},
        {"inf", false, 0, false, 0, false, 0},
        {"nan", false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const std::string name = c.text.isNull() ? "(null)" : "'" + c.text.str() + "'";
        // One flag serves three calls, so it is set to the wrong answer before each; a call that
        // left it alone would otherwise pass on an old result.
        bool ok = !c.intOk;
        EXPECT_EQ(c.text.asInt(&ok), c.intValue) << name;
        EXPECT_EQ(ok, c.intOk) << name;
        ok = !c.int64Ok;
        EXPECT_EQ(c.text.asInt64(&ok), c.int64Value) << name;
        EXPECT_EQ(ok, c.int64Ok) << name;
        ok = !c.realOk;
        EXPECT_EQ(c.text.asDouble(&ok), c.realValue) << name;
        EXPECT_EQ(ok, c.realOk) << name;
    }
}

// A strict integer is the whole text: asInt forgives blanks around, this
// does not.
TEST(KvbString, DecimalIntegersAreTheWholeText) {
    struct Case {
        KvbString text;
        bool ok;
        int value;
    };
    // The last row holds a digit and a NUL byte. The NUL is part of the text, so the text is
    // refused, where a parser of C strings would stop there and read 8.
    const Case cases[] = {
        {"85", true, 85},          {"-3", true, -3},           {"+7", true, 7},
        {"007", true, 7},          {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN},
        {" 85", false, 0},         {"85 ", false, 0},          {"\t1", false, 0},
        {"", false, 0},            {"   ", false, 0},          {KvbString(), false, 0},
        {"abc", false, 0},         {"8x", false, 0},           {"1.5", false, 0},
        {"+-5", false, 0},         {"--5", false, 0},          {"++5", false, 0},
        {"+", false, 0},           {"-", false, 0},            {"2147483648", false, 0},
        {"0x10", false, 0},        {KvbString("8\0", 2), false, 0},
    };
    for (const Case& c : cases) {
        const std::string name = c.text.isNull() ? "(null)" : "'" + c.text.str() + "'";
        bool ok = !c.ok;
        EXPECT_EQ(c.text.asDecimalInt(&ok), c.value) << name;
        EXPECT_EQ(ok, c.ok) << name;
    }
}

// Reals as text: the shortest form that reads back to the same number.
TEST(KvbString, RealsInShortestExactForm) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.1 must not come out as 0.10000000000000001, yet a third needs sixteen digits to read back
    // the same. Very large and very small values switch to an exponent of at least two digits, as
    // in 1e-07.
    const Case cases[] = {
        {0.0, "0"},        {1.0, "1"},          {-2.5, "-2.5"},        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},        {123456789.125, "123456789.125"},
        {1e21, "1e+21"},   {1e-7, "1e-07"},     {45000.5, "45000.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KvbString::fromDouble(c.value), KvbString(c.text)) << c.text;
        // Begins with other text, to show that assign replaces and does not append.
        KvbString s("old");
        s.assign(c.value);
        EXPECT_EQ(s, KvbString(c.text));
        bool ok = false;
        EXPECT_EQ(KvbString(c.text).asDouble(&ok), c.value) << "round trip of " << c.text;
        EXPECT_TRUE(ok);
    }
    KvbString n;
    EXPECT_EQ(n.assign(-9000000000LL), KvbString("-9000000000"));
    // The lowest value has no positive counterpart in 64 bits, so code that negates before
    // printing would overflow on it.
    EXPECT_EQ(KvbString::fromInt(LLONG_MIN), KvbString("-9223372036854775808"));
}

// A long text is one buffer for every copy, and each copy still behaves as
// a value of its own: a change to one leaves the others as they were.
TEST(KvbString, LongTextsAreSharedByCopiesAndChangedApart) {
    // Exactly kShareFrom bytes, a length that must already be shared. The parentheses choose the
    // constructor that repeats one character.
    const std::string bytes(KvbString::kShareFrom, 'a');
    // The braces matter: with parentheses the line would declare a function taking a std::string
    // named bytes.
    const KvbString original{std::string(bytes)};
    KvbString copy = original;
    // Compares addresses, not text, since equal text would not show whether the buffer is shared.
    EXPECT_EQ(copy.c_str(), original.c_str()) << "a long text copied";

    // The copy has to leave the shared buffer before it grows, or the original would change with
    // it.
    copy.append("b");
    EXPECT_EQ(original.str(), bytes);
    EXPECT_EQ(copy.str(), bytes + "b");
    copy = original;
    // Source and target are the same object, so the old bytes must stay readable until both halves
    // are written.
    copy.append(copy);
    EXPECT_EQ(copy.str(), bytes + bytes) << "a shared text appended to itself";
    EXPECT_EQ(original.upper().str(), std::string(bytes.size(), 'A'));
    EXPECT_EQ(original.str(), bytes);
    copy = original;
    // Gives up only this copy's hold on the buffer; the original keeps its text.
    copy.setNull();
    EXPECT_TRUE(copy.isNull());
    EXPECT_FALSE(original.isNull());

    // A text built piece by piece is shared once asked to be.
    KvbString built("x");
    // After this call, copies point at the same buffer without the text having to be long. A later
    // append must still part them, which the checks below confirm.
    built.share();
    const KvbString again = built;
    EXPECT_EQ(again.c_str(), built.c_str());
    built.append("y");
    EXPECT_EQ(again, KvbString("x"));
    EXPECT_EQ(built, KvbString("xy"));
    KvbString null;
    null.share();
    EXPECT_TRUE(null.isNull());
}

TEST(KvbUtf8, SteppingAndCutting) {
    // "aé€😀" : 1 + 2 + 3 + 4 bytes.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(kvbUtf8Count(text), 4u);
    struct Cut {
        std::size_t maxBytes, expected;
    };
    // The characters begin at bytes 0, 1, 3 and 6, and the text ends at 10. The cut falls on the
    // last such boundary within the limit: 5 lies inside the three-byte character at 3, so the cut
    // is at 3.
    for (const Cut c : {Cut{0, 0}, Cut{1, 1}, Cut{2, 1}, Cut{3, 3}, Cut{5, 3}, Cut{6, 6}, Cut{9, 6},
                        Cut{10, 10}, Cut{99, 10}})
        EXPECT_EQ(kvbUtf8CutPoint(text, c.maxBytes), c.expected) << "max " << c.maxBytes;
    // The same struct is used again, but here maxBytes holds a number of characters: 2 characters
    // take 1 + 2 = 3 bytes. Asking for more than there are gives the whole length.
    for (const Cut c : {Cut{0, 0}, Cut{1, 1}, Cut{2, 3}, Cut{3, 6}, Cut{4, 10}, Cut{9, 10}})
        EXPECT_EQ(kvbUtf8PrefixBytes(text, c.maxBytes), c.expected) << "chars " << c.maxBytes;
    // Broken sequences count a byte at a time and never run past the end.
    const std::string broken = "\xC3(\xE2\x82\xFF";
    EXPECT_EQ(kvbUtf8CharLength(broken, 0), 1u);
    EXPECT_EQ(kvbUtf8CharLength(broken, 2), 1u);  // truncated 3-byte sequence
    // Position 5 is the end, and length 0 there tells a stepping loop to stop.
    EXPECT_EQ(kvbUtf8CharLength(broken, 5), 0u);
    EXPECT_EQ(kvbUtf8Count(broken), 5u);
    // A text within the limit is kept whole, even when its last sequence is cut short.
    EXPECT_EQ(kvbUtf8CutPoint("\xE2\x82", 2), 2u);
}

TEST(KvbUtf8, DecodeCodePoints) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    struct Case {
        std::size_t pos;
        char32_t code;
    };
    // Positions are byte offsets, not character numbers. The end of the text, at 10, gives code 0.
    for (const Case c : {Case{0, U'a'}, Case{1, 0xE9}, Case{3, 0x20AC}, Case{6, 0x1F600}, Case{10, 0}})
        EXPECT_EQ(kvbUtf8Decode(text, c.pos), c.code) << "at " << c.pos;
    // A broken sequence gives its lead byte and steps one byte on.
    const std::string broken = "\xE2\x82(";
    EXPECT_EQ(kvbUtf8Decode(broken, 0), char32_t{0xE2});
    EXPECT_EQ(kvbUtf8Decode(broken, 2), U'(');
}

TEST(KvbUtf8, StrictLengthRefusesWhatIsNotUtf8) {
    struct Case {
        const char* text;
        std::size_t length;
        char32_t code;
    };
    // Length 0 means refused. Overlong forms use more bytes than the code needs: C0 AF carries
    // just 0x2F, which fits in one byte. ED A0 80 would be U+D800 and F4 90 80 80 would be
    // U+110000. The accepted rows include the highest codes of three and of four bytes.
    for (const Case c : {Case{"a", 1, U'a'}, Case{"\xC3\xA9", 2, 0xE9}, Case{"\xEF\xBF\xBF", 3, 0xFFFF},
                         Case{"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                         Case{"\xC0\xAF", 0, 0},          // overlong '/'
                         Case{"\xE0\x80\xAF", 0, 0},      // overlong, three bytes
                         Case{"\xED\xA0\x80", 0, 0},      // a surrogate
                         Case{"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
                         Case{"\xE2\x82", 0, 0},          // cut short
                         Case{"\xE2(\xAC", 0, 0},         // a missing continuation byte
                         Case{"\x80", 0, 0}, Case{"", 0, 0}}) {
        char32_t code = 0;
        EXPECT_EQ(kvbUtf8ValidLength(c.text, 0, &code), c.length) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(KvbUtil, UuidCurrentUserAndPaths) {
    const KvbString a = kvbGetUUID(), b = kvbGetUUID();
    ASSERT_EQ(a.length(), 36u);
    EXPECT_NE(a, b);
    for (std::size_t i = 0; i < a.length(); ++i) {
        const char c = a.c_str()[i];
        // The dashes split the text into groups of 8, 4, 4, 4 and 12 digits. Letters must be upper
        // case, which matters to code comparing UUIDs as text.
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(c, '-') << a.c_str();
        else EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a.c_str();
    }
    // Random UUIDs (version 4, RFC 4122 variant), none repeated over many
    // draws of random bytes, nor between a process and the child it forks.
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        const KvbString u = kvbGetUUID();
        // Index 14 follows the second dash and holds the version. Index 19 follows the third, and
        // its top bits are 10 for this variant, leaving 8, 9, A or B.
        EXPECT_EQ(u.c_str()[14], '4') << u.c_str();
        EXPECT_NE(std::string_view("89AB").find(u.c_str()[19]), std::string_view::npos) << u.c_str();
        // insert reports false in second when the text was already in the set, so each draw is
        // compared with all earlier ones.
        EXPECT_TRUE(seen.insert(u.str()).second) << u.c_str();
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child starts with a copy of the parent's memory. If random bytes were kept there for
    // later, both processes would draw the same UUID next.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const KvbString u = kvbGetUUID();
        // _exit ends the child at once, so it neither goes on with the remaining tests nor flushes
        // output buffers copied from the parent.
        _exit(::write(fds[1], u.c_str(), u.length()) == static_cast<ssize_t>(u.length()) ? 0 : 1);
    }
    ::close(fds[1]);
    // One byte more than a UUID and filled with zeros, so the text is terminated after 36 bytes
    // are read. The parent has closed its own write end by now, so a child that dies early ends
    // the read instead of blocking it.
    char fromChild[37] = {};
    EXPECT_EQ(::read(fds[0], fromChild, 36), 36);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // This is the parent's first draw since the fork, the very one that copied random state would
    // make equal to the child's.
    EXPECT_NE(kvbGetUUID(), KvbString(fromChild));

    const KvbString user = kvbGetCurrentUser();
    EXPECT_FALSE(user.isEmpty());
    EXPECT_LE(user.length(), 255u);

    struct Case {
        KvbString left, right;
        const char* joined;
    };
    // Separators at the joint shrink to one: "a//" and "/b" give "a/b". An empty or null side adds
    // no separator, otherwise "" and "b" would turn into the absolute path "/b".
    const Case cases[] = {
        {"a", "b", "a/b"},       {"a/", "b", "a/b"},  {"a//", "/b", "a/b"},
        {"/", "b", "/b"},        {"", "b", "b"},      {"a", "", "a"},
        {KvbString(), "b", "b"}, {"/x/y", "z/w", "/x/y/z/w"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvbConcatPath(c.left, c.right), KvbString(c.joined)) << c.joined;
}

TEST(KvbUtil, ParsePathSplitsAtTheLastSeparatorOfEitherKind) {
    struct Case {
        KvbString path;
        bool ok;
        const char* directory;
        const char* name;
    };
    // The separator is dropped from the directory except at the root: "/a.xml" gives "/", since an
    // empty directory already means that the path had none. A path ending in a separator is
    // accepted and has an empty name.
    const Case cases[] = {
        {"/jobs/a.xml", true, "/jobs", "a.xml"},
        {"C:\\jobs\\a.xml", true, "C:\\jobs", "a.xml"},
        {"jobs\\sub/a.xml", true, "jobs\\sub", "a.xml"},
        {"jobs/sub\\a.xml", true, "jobs/sub", "a.xml"},
        {"a.xml", true, "", "a.xml"},
        {"/a.xml", true, "/", "a.xml"},
        {"\\a.xml", true, "\\", "a.xml"},
        {"jobs/", true, "jobs", ""},
        {"", false, "", ""},
        {KvbString(), false, "", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that both outputs are overwritten, also when the path is
        // refused: they are then empty, not left as they were.
        KvbString directory("stale"), name("stale");
        EXPECT_EQ(kvbParsePath(c.path, directory, name), c.ok) << c.path.str();
        EXPECT_EQ(directory, KvbString(c.directory)) << c.path.str();
        EXPECT_EQ(name, KvbString(c.name)) << c.path.str();
    }
}


}  // namespace
