// The backend-neutral half of big strings: references and chunks.
#include <gtest/gtest.h>

#include "access/rda_impl.h"

namespace {

// The id is compared only when isReference is true, so the 0 in the rejected rows is mere filler.
struct ReferenceCase {
    const char* text;
    bool isReference;
    int id;
};

// The form is matched from the first character and by case, and text after the closing mark is
// allowed. A reference without digits reads as id 0, while 99999999999 is refused because it
// exceeds an int.
const ReferenceCase kReferences[] = {
    {"_~_korvantaRef_12_~_", true, 12},
    {"_~_korvantaRef_12_~_ trailing text", true, 12},
    {"_~_korvantaRef__~_", true, 0},
    {"_~_korvantaRef_12", false, 0},
    {"_~_korvantaRef_12_~", false, 0},
    {"_~_korvantaRef_1x_~_", false, 0},
    {"_~_korvantaref_12_~_", false, 0},
    {"x_~_korvantaRef_12_~_", false, 0},
    {"_~_korvantaRef_99999999999_~_", false, 0},
    {"", false, 0},
};

}  // namespace

TEST(BigStringReference, Parsing) {
    for (const ReferenceCase& c : kReferences) {
        SCOPED_TRACE(c.text);
        // Starting from -1 shows that the parser itself wrote the 0 expected for a reference
        // without digits.
        int id = -1;
        EXPECT_EQ(rdaParseBigStringReference(c.text, &id), c.isReference);
        if (c.isReference) {
            EXPECT_EQ(id, c.id);
        }
    }
    EXPECT_FALSE(rdaParseBigStringReference(KvbString(), nullptr));
    EXPECT_EQ(rdaMakeBigStringReference(7).str(), "_~_korvantaRef_7_~_");
    int id = 0;
    // 2147483647 is the largest int, so this round trip sits right at the edge of the range.
    EXPECT_TRUE(rdaParseBigStringReference(rdaMakeBigStringReference(2147483647), &id));
    EXPECT_EQ(id, 2147483647);
}

namespace {

// Cuts a whole text into chunks, as a writer does.
std::vector<std::string> cut(const std::string& text, int maxTextLength, bool markers) {
    std::vector<std::string> chunks;
    std::string_view rest = text;
    while (!rest.empty()) {
        const RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
        EXPECT_GT(chunk.consumed, 0u);
        // A chunk that consumes nothing would repeat the loop forever. EXPECT_GT does not leave
        // the function, and the fatal ASSERT form cannot be used where a value is returned, so the
        // break ends it.
        if (chunk.consumed == 0) break;
        chunks.push_back(chunk.stored.str());
        rest.remove_prefix(chunk.consumed);
    }
    return chunks;
}

// The markers flag must be the one given to cut, since marked chunks joined without stripping
// would carry extra bytes.
std::string joined(const std::vector<std::string>& chunks, bool markers) {
    std::string out;
    for (const std::string& c : chunks) out += markers ? rdaStripChunkMarkers(KvbString(c)).str() : c;
    return out;
}

struct ChunkCase {
    const char* name;
    std::string text;
    int maxTextLength;
    bool markers;
    std::vector<std::string> expected;
};

}  // namespace

TEST(BigStringChunks, TableOfCases) {
    const std::string euro = "\xE2\x82\xAC";
    // A chunk takes characters until it holds the limit less one byte: 600 bytes at 255 give 254,
    // 254 and 92. A character begun below that is completed, so "ab" plus the three-byte euro sign
    // makes 5 bytes at limit 4. Markers count towards the size: "_@_ abcde" is 9 bytes at limit
    // 10.
    const ChunkCase cases[] = {
        {"one-byte text", std::string(600, 'a'), 255, false,
         {std::string(254, 'a'), std::string(254, 'a'), std::string(92, 'a')}},
        {"at the limit plus one", std::string(65537, 'b'), 65536, false, {std::string(65535, 'b'), "bb"}},
        {"a character is never split", "ab" + euro + "cd", 4, false, {"ab" + euro, "cd"}},
        {"at least one character", euro + euro, 1, false, {euro, euro}},
        {"a long run of ASCII, then a character begun below the limit", std::string(21, 'a') + euro + "z", 23, false,
         {std::string(21, 'a') + euro, "z"}},
        {"a byte that begins no character counts as one", std::string(17, 'a') + "\xFF" + std::string(10, 'b'), 20,
         false, {std::string(17, 'a') + "\xFF" + "b", std::string(9, 'b')}},
        {"markers: leading blank", " abcdefgh", 10, true, {"_@_ abcde", "fgh"}},
        {"markers: trailing blank", "abcdefgh ij", 10, true, {"abcdef_@_", "gh ij"}},
        {"markers: text holding the marker", "_@_abc_@_", 10, true, {"_@__@_abc", "_@__@__@_"}},
        {"markers: plain", "abcdefgh", 10, true, {"abcdefgh"}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> chunks = cut(c.text, c.maxTextLength, c.markers);
        EXPECT_EQ(chunks, c.expected);
        EXPECT_EQ(joined(chunks, c.markers), c.text) << "the text must survive the round trip";
    }
}

TEST(BigStringChunks, MarkedRoundTripsOfAwkwardTexts) {
    const std::string texts[] = {
        "  both ends  ", "_@_", "x_@_", "_@_x", " _@_ ", "a_@__@_b", std::string(50, ' '), "\t\n_@_\xC3\xA9 ",
    };
    for (const std::string& text : texts)
        for (int limit : {6, 8, 11, 40}) {
            SCOPED_TRACE(text + " / " + std::to_string(limit));
            EXPECT_EQ(joined(cut(text, limit, true), true), text);
        }
    // Chunks written by the older rule (blanks only) still read.
    EXPECT_EQ(rdaStripChunkMarkers(KvbString("_@_ abc_@_")).str(), " abc");
    EXPECT_EQ(rdaStripChunkMarkers(KvbString("abc")).str(), "abc");
}

// The flag admits a dot between two parts but not a leading one. In a list, a blank after the
// comma is accepted and an empty entry is not.
TEST(PlainIdentifiers, Cases) {
    EXPECT_TRUE(rdaIsPlainIdentifier("FRQDST12", false));
    EXPECT_TRUE(rdaIsPlainIdentifier("a_b$c", false));
    EXPECT_FALSE(rdaIsPlainIdentifier("s.t", false));
    EXPECT_TRUE(rdaIsPlainIdentifier("s.t", true));
    EXPECT_FALSE(rdaIsPlainIdentifier(".t", true));
    EXPECT_FALSE(rdaIsPlainIdentifier("", false));
    EXPECT_FALSE(rdaIsPlainIdentifier("a b", false));
    EXPECT_FALSE(rdaIsPlainIdentifier("\"a\"", false));
    EXPECT_TRUE(rdaIsIdentifierList("a, b,c"));
    EXPECT_FALSE(rdaIsIdentifierList("a,,b"));
    EXPECT_FALSE(rdaIsIdentifierList("a); DROP TABLE x; --"));
}
