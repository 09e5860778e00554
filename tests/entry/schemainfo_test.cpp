// The schema description file: its text (from the shipped dictionary and from
// small arrays of our own) and how it reaches the disk.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kvfile/kvfile.h"
#include "reposadmin/reposadmin.h"
#include "schema/repos_schemainfo.h"
#include "schema/repos_tables.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

// A record with no table. One of these closes the columns of a table, and two in a row close the
// whole array, as the T1 and T2 case further down shows.
constexpr ColumnSpec kEnd{};

// Flags come before size here, while the record takes size before flags. A call ending in "Indexed
// | PrimaryKey, 12" therefore gives size 12 and those two flags. Changing either order without the
// other would swap the two numbers silently, since both are int.
ColumnSpec column(const char* table, const char* name, int type, const char* description, int flags = 0,
                  int size = 0, int category = 1) {
    return ColumnSpec{table, name, type, size, flags, -1, category, (flags & Indexed) != 0 ? 100 : 0, description};
}

// One table, closed by two end records.
std::string describeOne(std::vector<ColumnSpec> columns) {
    // The array is handed on as a bare pointer without a length, so these end records are its only
    // bound: the first ends the table, the second ends the array.
    columns.push_back(kEnd);
    columns.push_back(kEnd);
    return describeSchemaText(columns.data());
}

const std::string kHeader = "KORVANTA REPOSITORY SCHEMA - VERSION 5\r\n\r\n";

// The text of the table block, without the header.
std::string block(std::vector<ColumnSpec> columns) {
    const std::string text = describeOne(std::move(columns));
    // A fatal ASSERT needs a function returning void, so the header check here can only be an
    // EXPECT.
    EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
    return text.substr(kHeader.size());
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Splits at CR LF pairs only, so a lone CR or LF stays inside its line, where a caller can look
// for it. "a\r\n\r\n" gives "a" and an empty line; the final pair adds no further line.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    // After the loop, at stands just behind the last pair. Text left after it is in no returned
    // line, so this check is what reports it.
    EXPECT_EQ(at, text.size()) << "text does not end with CR LF";
    return lines;
}

TEST(SchemaInfoFile, StartsWithTheHeaderAndTheInfoTable) {
    const fs::path file = freshTestDir() / "schema.txt";
    ASSERT_EQ(writeRepositorySchemaInfo(file.c_str()), 0);
    const std::string text = readFile(file);

    // The header is spelled out again instead of using kHeader, so a wrong constant cannot hide
    // here. The I_UUID entry shows the wrapping: without its indent the blank after "for" is at
    // index 61, the first one from 60 on, so the piece ends with that blank after 62 characters.
    const std::string expected =
        "KORVANTA REPOSITORY SCHEMA - VERSION 5\r\n"
        "\r\n"
        "TABLE: INFO (Profile/Monitor)\r\n"
        "Used to identify the repository\r\n"
        "  I_TYPE string (32) - Repository type\r\n"
        "  I_VERS int - Repository version\r\n"
        "  I_DESC string (unlimited) - Repository description\r\n"
        "  I_UUID string (255) indexed - Unique repository code used for \r\n"
        "  referencing this repository\r\n"
        "  I_MVER int - Repository minor version\r\n"
        "\r\n"
        "TABLE: INFOPR (Profile/Monitor)\r\n";
    // Only the start of the file is compared. Ending on the INFOPR line proves that I_MVER is the
    // last column of INFO and that a blank line closes the block.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
}

// The section after the tables: the dictionary's compound indexes.
std::string compoundIndexText() {
    std::string text;
    describeCompoundIndexes([&text](std::string_view piece) {
        text += piece;
        return 0;
    });
    return text;
}

TEST(SchemaInfoFile, DescribesEveryMainTableAndNothingElse) {
    const fs::path file = freshTestDir() / "schema.txt";
    ASSERT_EQ(writeRepositorySchemaInfo(file.c_str()), 0);
    const std::string text = readFile(file);

    // The export walks the dictionary; the array read directly must agree.
    const std::string indexes = compoundIndexText();
    // The file must be exactly the table blocks followed by the index section; text before,
    // between or after them fails here.
    EXPECT_EQ(text, describeSchemaText(reposTableColumns) + indexes);
    // Each compound index with its table, its columns and a reason.
    EXPECT_NE(indexes.find("  idx_cpd4 FRQDST (FLD_ID, FR_VAL) - "), std::string::npos) << indexes;
    EXPECT_NE(indexes.find("  idx_cpd6 RULE (RU_DESC) - Rules are found by their name"), std::string::npos)
        << indexes;

    int tables = 0;
    bool sawPlaceholder = false;
    for (const std::string& line : crlfLines(text)) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "lone CR or LF in: " << line;
        // The limit leaves out CR LF, which crlfLines has removed. A table text may fill all 80
        // characters, as the TableText80 case does.
        EXPECT_LE(line.size(), 80u) << line;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // that does not search the rest.
        if (line.rfind("TABLE: ", 0) == 0) {
            ++tables;
            // Takes the four characters after "TABLE: ", so every table whose name begins with
            // NCOA is ruled out, not just one of that exact name.
            EXPECT_NE(line.substr(7, 4), "NCOA") << line;
        }
        if (line.rfind("  MET_<number> untyped - ", 0) == 0) sawPlaceholder = true;
    }
    // An exact count: adding a table to the exported dictionary or removing one has to change this
    // number too.
    EXPECT_EQ(tables, 127);
    EXPECT_TRUE(sawPlaceholder);
    // The cut comes after the blank at index 64 of the entry, and the tab inside the column's text
    // is written out unchanged.
    EXPECT_NE(text.find("  FLDR_ID int indexed primary key - Record folders and sub-folders \r\n"
                        "  of reports.\tFolder ID (PK)\r\n"),
              std::string::npos);
}

// Size is printed for strings only: D is real and its 8 does not appear, and UnlimitedText
// overrides the 30 of C. The last record has a null column name but still names its table, so it
// is printed as a placeholder and does not end the table.
TEST(SchemaInfoText, ColumnEntries) {
    EXPECT_EQ(block({column("T", "A", 4, "Table\tfirst", Indexed | PrimaryKey, 12),
                     column("T", "B", 4, "no size"),
                     column("T", "C", 4, "unlimited, size ignored", UnlimitedText, 30),
                     column("T", "D", 3, "real\twith a tab", 0, 8),
                     column("T", nullptr, 0, "placeholder", MetricColumns)}),
              "TABLE: T (Profile)\r\n"
              "Table\r\n"
              "  A string (12) indexed primary key - first\r\n"
              "  B string (0) - no size\r\n"
              "  C string (unlimited) - unlimited, size ignored\r\n"
              "  D real - real\twith a tab\r\n"
              "  MET_<number> untyped - placeholder\r\n"
              "\r\n");
}

// The first column of a table carries two texts in one description: the table's before the first
// tab, its own after it. Later columns are not split, as column D in the test above shows.
TEST(SchemaInfoText, FirstColumnSplitsAtTheFirstTabOnly) {
    EXPECT_EQ(block({column("T", "A", 2, "Table\tone\ttwo")}),
              "TABLE: T (Profile)\r\nTable\r\n  A int - one\ttwo\r\n\r\n");
    // Without a tab the whole text is the table's and the column's is empty.
    EXPECT_EQ(block({column("T", "A", 2, "Table only")}),
              "TABLE: T (Profile)\r\nTable only\r\n  A int - \r\n\r\n");
}

TEST(SchemaInfoText, CategoryWords) {
    // Categories 6 and 0 have no word, yet the parentheses stay: "TABLE: T ()".
    const std::pair<int, const char*> words[] = {{1, "Profile"}, {2, "Monitor"}, {3, "Profile/Monitor"},
                                                 {4, "Explorer"}, {5, "Repository"}, {6, ""}, {0, ""}};
    for (const auto& [category, word] : words)
        EXPECT_EQ(crlfLines(block({column("T", "A", 2, "x\ty", 0, 0, category)}))[0],
                  std::string("TABLE: T (") + word + ")")
            << category;
}

// Entries are "  " + text, cut so that a piece with its CR LF is at most 78
// characters; the table text is cut at 80. Both prefer the first blank at
// index 60 or later and keep it at the end of the piece.
struct WrapCase {
    const char* name;
    // TableText81 is 62 + 1 + 18 = 81 characters, one too many. Its blank at index 62 stays with
    // the first piece, giving lines of 63 and 18.
    std::string tableText;
    // Entry79 is 8 + 55 + 1 + 13 + 2 = 79 characters, one over the limit. The blank at index 63
    // ends the first piece, and the 13 left over go on an indented line.
    std::string columnText;  // of the second column, entry "B int - <text>\r\n"
    // The last element is always empty: it is the blank line that closes the block.
    std::vector<std::string> expectedLines;  // of the block, without the TABLE line
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

// "B int - " is 8 characters, CR LF 2 more.
const WrapCase kWrapCases[] = {
    {"TableText80", repeat('t', 40) + " " + repeat('t', 39), "x",
     {repeat('t', 40) + " " + repeat('t', 39), "  A int - ", "  B int - x", ""}},
    {"TableText81", repeat('t', 62) + " " + repeat('t', 18), "x",
     {repeat('t', 62) + " ", repeat('t', 18), "  A int - ", "  B int - x", ""}},
    {"TableTextBlankBefore60Only", repeat('t', 59) + " " + repeat('t', 40), "x",
     {repeat('t', 59) + " " + repeat('t', 20), repeat('t', 20), "  A int - ", "  B int - x", ""}},
    {"TableTextWithoutBlank", repeat('t', 170), "x",
     {repeat('t', 80), repeat('t', 80), repeat('t', 10), "  A int - ", "  B int - x", ""}},
    {"Entry78", "T", repeat('e', 30) + " " + repeat('e', 37),
     {"T", "  A int - ", "  B int - " + repeat('e', 30) + " " + repeat('e', 37), ""}},
    {"Entry79", "T", repeat('e', 55) + " " + repeat('e', 13),
     {"T", "  A int - ", "  B int - " + repeat('e', 55) + " ", "  " + repeat('e', 13), ""}},
    {"EntryBlankBefore60Only", "T", repeat('e', 50) + " " + repeat('e', 30),
     {"T", "  A int - ", "  B int - " + repeat('e', 50) + " " + repeat('e', 19), "  " + repeat('e', 11), ""}},
    {"EntryWithoutBlank", "T", repeat('e', 160),
     {"T", "  A int - ", "  B int - " + repeat('e', 70), "  " + repeat('e', 78), "  " + repeat('e', 12), ""}},
    // 79 characters and no blank from 60 on: the 78-character cut would fall
    // between CR and LF; the pair stays together instead.
    {"Entry79WithoutBlank", "T", repeat('e', 69),
     {"T", "  A int - ", "  B int - " + repeat('e', 69), "  ", ""}},
    {"Entry80WithoutBlank", "T", repeat('e', 70),
     {"T", "  A int - ", "  B int - " + repeat('e', 70), "  ", ""}},
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, Lines) {
    const WrapCase& c = GetParam();
    // The closing tab gives all the text before it to the table and leaves column A with none, so
    // the line for A is the same in every case.
    const std::string description = c.tableText + "\t";
    const std::string text = block({column("T", "A", 2, description.c_str()), column("T", "B", 2, c.columnText.c_str())});
    std::vector<std::string> lines = crlfLines(text);
    // Fatal, because front() and erase() below are undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "TABLE: T (Profile)");
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.expectedLines);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// which binds the name of each new case.
INSTANTIATE_TEST_SUITE_P(SchemaInfoText, WrapTest, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaInfoText, EveryTableHasItsBlock) {
    // A single end record separates T1 from T2. The NEVER record behind the double end must not
    // show up, which proves that reading stops there.
    const ColumnSpec columns[] = {column("T1", "A", 2, "one\ta"), column("T1", "B", 2, "b"), kEnd,
                                  column("T2", "C", 2, "two\tc", 0, 0, 2), kEnd, kEnd,
                                  column("NEVER", "X", 2, "past the end")};
    EXPECT_EQ(describeSchemaText(columns), kHeader +
                                               "TABLE: T1 (Profile)\r\none\r\n  A int - a\r\n  B int - b\r\n\r\n"
                                               "TABLE: T2 (Monitor)\r\ntwo\r\n  C int - c\r\n\r\n");
}

TEST(SchemaInfoFile, UnwritablePathsGiveACodeAndNoFile) {
    const fs::path dir = freshTestDir();
    EXPECT_NE(writeRepositorySchemaInfo((dir / "missing" / "schema.txt").c_str()), 0);
    // Here the target is an existing folder, which cannot be replaced by a file.
    EXPECT_NE(writeRepositorySchemaInfo(dir.c_str()), 0);
    EXPECT_NE(writeRepositorySchemaInfo(nullptr), 0);
    EXPECT_NE(writeRepositorySchemaInfo(""), 0);
    // The count covers temporaries as well as the target, so a failed call must leave neither.
    EXPECT_EQ(entriesIn(dir), 0);
}

TEST(SchemaInfoFile, ReplacesALongerFileWhole) {
    const fs::path dir = freshTestDir();
    // Written over in place, a shorter new text would leave a tail of x behind it, and the
    // comparison of the whole file would fail.
    writeFile(dir / "schema.txt", repeat('x', 200000));
    ASSERT_EQ(writeRepositorySchemaInfo((dir / "schema.txt").c_str()), 0);
    EXPECT_EQ(readFile(dir / "schema.txt"), describeSchemaText(reposTableColumns) + compoundIndexText());
    EXPECT_EQ(entriesIn(dir), 1);
}

// A failure at any step of the write leaves the old file as it was and no
// temporary beside it, and is reported with the step's code.
class WriteFailureTest : public ::testing::TestWithParam<KvfStep> {};

TEST_P(WriteFailureTest, OldFileStaysWhole) {
    const fs::path dir = freshTestDir();
    const fs::path file = dir / "schema.txt";
    writeFile(file, "old description\r\n");

    kvfFailNext(GetParam(), EIO);
    const int rc = writeRepositorySchemaInfo(file.c_str());
    // Sets the code back to 0 before the checks, so that a failure the write never reached cannot
    // carry over into a later test.
    kvfFailNext(GetParam(), 0);

    EXPECT_EQ(rc, EIO);
    EXPECT_EQ(readFile(file), "old description\r\n");
    EXPECT_EQ(entriesIn(dir), 1) << "a temporary was left behind";
}

const char* stepText(KvfStep step) {
    // Indexed by the enumerator's value, so this order must follow that of KvfStep, counted from
    // 0. A new step needs its name here, or the read runs past the array.
    static const char* const names[] = {"Open", "Write", "Sync", "Close", "Rename"};
    return names[static_cast<int>(step)];
}

std::string stepName(const ::testing::TestParamInfo<KvfStep>& info) { return stepText(info.param); }

INSTANTIATE_TEST_SUITE_P(SchemaInfoFile, WriteFailureTest,
                         ::testing::Values(KvfStep::Open, KvfStep::Write, KvfStep::Sync, KvfStep::Close,
                                           KvfStep::Rename),
                         stepName);

TEST(SchemaInfoFile, InjectedWriteFailureWithoutAnOldFile) {
    const fs::path dir = freshTestDir();
    // ENOSPC instead of the EIO used above shows that the injected code itself is returned, not
    // one fixed value.
    kvfSetFailNextWrite(ENOSPC);
    EXPECT_EQ(writeRepositorySchemaInfo((dir / "schema.txt").c_str()), ENOSPC);
    kvfSetFailNextWrite(0);
    EXPECT_EQ(entriesIn(dir), 0);
}

}  // namespace

// Stands outside the unnamed namespace because argument-dependent lookup searches the namespace of
// KvfStep and would not find it in there.
void PrintTo(KvfStep step, std::ostream* os) { *os << stepText(step); }
