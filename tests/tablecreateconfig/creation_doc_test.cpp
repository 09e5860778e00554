// The table-creation specification document: loading, lookups, patterns and
// expansion, through the exported factory and the public interface.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/tablecreateconfig.h"
#include "kvbase/kvb_message.h"
#include "rda_test_support.h"
#include "reposadmin/reposadmin.h"

using namespace KvTableCreateNS;

namespace {

// The expected texts are looked up by message number, with up to two inserts, so the cases compare
// the whole text without spelling out its wording.
std::string msg(int number) { return rdatest::message(number); }
std::string msg(int number, const char* a) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number, a).str();
}
std::string msg(int number, const char* a, const char* b) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number, a, b).str();
}

// A document goes back through its own release() and not through delete. As the deleter of DocPtr
// this also happens when an ASSERT leaves a test early, and unique_ptr skips the call for a null
// pointer.
struct DocDeleter {
    void operator()(KvCreateSpecDoc* d) const { d->release(); }
};
using DocPtr = std::unique_ptr<KvCreateSpecDoc, DocDeleter>;

// The commands of a cursor (released here); a null cursor gives {"<null>"}.
std::vector<std::string> drain(KvCommandCursor* cursor) {
    // The marker keeps a refused lookup (null) apart from one that found nothing (an empty
    // vector), so a comparison with Commands{} fails when the lookup was refused.
    if (cursor == nullptr) return {"<null>"};
    std::vector<std::string> out;
    while (cursor->next()) out.push_back(cursor->getCommand().str());
    // Once next() has returned false, getCommand() must give an empty string and not repeat the
    // last command. The check is an EXPECT, so a failure still reaches release() below.
    EXPECT_EQ(cursor->getCommand(), KvbString("")) << "past the end";
    cursor->release();
    return out;
}

// Supplies the XML header and a root whose class and version load() accepts, so that only the body
// decides whether a load succeeds.
std::string wrap(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<korvantadocument class=\"KvCreateSpec\" version=\"1.0\">" + body +
           "</korvantadocument>";
}

class SpecDocTest : public ::testing::Test {
protected:
    // Writes the text to a file of its own, loads it into a fresh document and checks the result
    // against expectOk. The document is returned after a failed load too, since callers then read
    // its error text or the entries that stayed.
    DocPtr loadText(const std::string& xml, bool expectOk = true) {
        const std::string path = dir_.file("spec" + std::to_string(++files_) + ".xml");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before load() opens the file. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << xml;
        DocPtr doc(getTableCreationSpec());
        EXPECT_NE(doc, nullptr);
        EXPECT_EQ(doc->load(KvbString(path)), expectOk) << doc->getErrorMessage().str();
        return doc;
    }
    // The defaults suit specifications with "*" or PostgreSQL entries. The third argument of the
    // lookup is empty here, so "%c" expands to nothing in tests that go through this helper.
    std::vector<std::string> table(KvCreateSpecDoc* doc, const char* tableName, const char* schema = "S",
                                   const char* dbms = "PostgreSQL", const char* fields = "A INTEGER") {
        return drain(doc->getTableCommands(KvbString(tableName), KvbString(schema), KvbString(""),
                                           KvbString(dbms), KvbString(fields)));
    }
    std::vector<std::string> index(KvCreateSpecDoc* doc, const char* tableName, const char* indexName = "IX1",
                                   const char* dbms = "PostgreSQL") {
        // The index name comes before the table name in this call. "IX1" is what "%i" turns into
        // and "COL" what "%f" turns into, which explains the expected texts "IX IX1" and "A COL"
        // further down.
        return drain(doc->getIndexCommands(KvbString(indexName), KvbString(tableName), KvbString("S"),
                                           KvbString(""), KvbString(dbms), KvbString("COL")));
    }

    rdatest::ScratchDir dir_;
    // Counts up with each loadText() so that several documents in one test get different paths.
    // GoogleTest builds a new fixture for each test, so the count starts again from 0.
    int files_ = 0;
};

using Commands = std::vector<std::string>;

// Each case carries one fault and compares the complete message, inserts included: 1396 names the
// unexpected element or attribute, 1395 the child that is lacking, 1686 the element and its absent
// attribute. The cases about the root write it out themselves, because wrap() would supply a
// correct one.
TEST_F(SpecDocTest, LoadErrorsNameTheirFault) {
    struct Case {
        const char* what;
        std::string xml;
        std::string error;
    };
    // A complete table entry, so that in the cases using it the missing name of the enclosing
    // element is the only fault.
    const std::string tableOk = "<tablespec name=\"T\"><value>X</value></tablespec>";
    const Case cases[] = {
        {"root named otherwise",
         "<other class=\"KvCreateSpec\" version=\"1.0\"/>", msg(288)},
        {"class missing", "<korvantadocument version=\"1.0\"/>", msg(1684)},
        {"class of another document", "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\"/>",
         msg(1684)},
        {"version 1.1", "<korvantadocument class=\"KvCreateSpec\" version=\"1.1\"/>", msg(290)},
        {"version missing", "<korvantadocument class=\"KvCreateSpec\"/>", msg(290)},
        {"root child not dbtype", wrap("<schemaspec name=\"*\"/>"), msg(1396, "schemaspec")},
        {"dbtype child not schemaspec", wrap("<dbtype name=\"*\"><tablespec name=\"T\"/></dbtype>"),
         msg(1396, "tablespec")},
        {"schemaspec child not tablespec",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><value>X</value></schemaspec></dbtype>"),
         msg(1396, "value")},
        {"dbtype without name", wrap("<dbtype><schemaspec name=\"*\">" + tableOk + "</schemaspec></dbtype>"),
         msg(1686, "dbtype", "name")},
        {"schemaspec without name", wrap("<dbtype name=\"*\"><schemaspec>" + tableOk + "</schemaspec></dbtype>"),
         msg(1686, "schemaspec", "name")},
        {"tablespec without name",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec><value>X</value></tablespec></schemaspec>"
              "</dbtype>"),
         msg(1686, "tablespec", "name")},
        {"tablespec without children",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"/></schemaspec></dbtype>"),
         msg(1395, "value")},
        {"second value without idx",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"><value>A</value><value>B</value>"
              "</tablespec></schemaspec></dbtype>"),
         msg(1396, "value")},
        {"unknown tablespec child",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"><command>A</command></tablespec>"
              "</schemaspec></dbtype>"),
         msg(1396, "command")},
        {"indexspec without children",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"><indexspec/></tablespec>"
              "</schemaspec></dbtype>"),
         msg(1395, "value")},
        {"indexspec first child not value",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"><indexspec><x>A</x></indexspec>"
              "</tablespec></schemaspec></dbtype>"),
         msg(1396, "x")},
        {"idx not a number",
         wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\"><value idx=\"one\">A</value>"
              "</tablespec></schemaspec></dbtype>"),
         msg(1396, "idx=\"one\"")},
    };
    for (const Case& c : cases) {
        // A new document for each case keeps an earlier error from being taken for this one's.
        DocPtr doc = loadText(c.xml, false);
        EXPECT_EQ(doc->getErrorMessage().str(), c.error) << c.what;
    }
}

// When the file cannot be opened or is not well-formed XML, the error is the parser's own text and
// not a numbered message, so the test looks for the file name or checks the form instead of
// comparing whole texts.
TEST_F(SpecDocTest, DomFailuresGiveTheDomText) {
    DocPtr doc(getTableCreationSpec());
    const std::string missing = dir_.file("absent.xml");
    EXPECT_FALSE(doc->load(KvbString(missing)));
    EXPECT_TRUE(rdatest::contains(doc->getErrorMessage().str(), "absent.xml")) << doc->getErrorMessage().str();

    // The root and the dbtype element are never closed, so parsing fails before the rules on
    // elements matter.
    DocPtr broken = loadText("<korvantadocument class=\"KvCreateSpec\" version=\"1.0\"><dbtype>", false);
    EXPECT_FALSE(broken->getErrorMessage().isEmpty());
    EXPECT_FALSE(rdatest::startsWith(broken->getErrorMessage().str(), "[")) << "not a catalogue text";
}

// Only an absent name attribute is the 1686 fault. An empty one is stored as a pattern that
// matches just the empty name, and "X%t" then expands to "X" because the table name is empty.
TEST_F(SpecDocTest, AnEmptyNameAttributeIsANameNotAMissingOne) {
    DocPtr doc = loadText(wrap("<dbtype name=\"\"><schemaspec name=\"\"><tablespec name=\"\"><value>X%t</value>"
                               "</tablespec></schemaspec></dbtype>"));
    EXPECT_EQ(drain(doc->getTableCommands(KvbString(""), KvbString(""), KvbString(""), KvbString(""),
                                          KvbString(""))),
              Commands{"X"});
    // A null lookup name reads as the empty one.
    EXPECT_EQ(drain(doc->getTableCommands(KvbString(), KvbString(), KvbString(), KvbString(), KvbString())),
              Commands{"X"});
    // An empty pattern is not a wildcard: names with text in them find nothing here.
    EXPECT_EQ(table(doc.get(), "T"), Commands{});
}

// Loading stores entries as it reads and does not undo them on a fault. The first dbtype is
// complete and stays usable, while the second fails at table "U", which has no children. A caller
// must therefore go by the result of load(), not by whether lookups find something.
TEST_F(SpecDocTest, EntriesReadBeforeAFaultStay) {
    DocPtr doc = loadText(wrap("<dbtype name=\"POSTGRESQL\"><schemaspec name=\"*\"><tablespec name=\"T\">"
                               "<value>KEPT %t</value></tablespec></schemaspec></dbtype>"
                               "<dbtype name=\"OTHER\"><schemaspec name=\"*\"><tablespec name=\"U\"/></schemaspec>"
                               "</dbtype>"),
                          false);
    EXPECT_EQ(doc->getErrorMessage().str(), msg(1395, "value"));
    EXPECT_EQ(table(doc.get(), "T"), Commands{"KEPT T"});
    EXPECT_EQ(table(doc.get(), "U", "S", "OTHER"), Commands{});
}

// Commands come back by idx, not in document order: SECOND goes to 2, FIRST to 1, DROPPED finds 1
// taken and is discarded without an error, and ZERO, having no idx, goes to 0. A value without idx
// is accepted here because the first one had an idx; after a plain first value, a second value is
// the fault 1396.
TEST_F(SpecDocTest, PositionsOrderCommandsAndDuplicatesAreDropped) {
    DocPtr doc = loadText(wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\">"
                               "<value idx=\"2\">SECOND</value><value idx=\"1\">FIRST</value>"
                               "<value idx=\"1\">DROPPED</value><value>ZERO</value>"
                               "</tablespec></schemaspec></dbtype>"));
    EXPECT_EQ(table(doc.get(), "T"), (Commands{"ZERO", "FIRST", "SECOND"}));
}

// An indexspec is read more leniently than a tablespec: after a plain first value, the unknown
// element "junk" is skipped here, where a tablespec would report a fault.
TEST_F(SpecDocTest, IndexSpecRules) {
    DocPtr doc = loadText(wrap(
        "<dbtype name=\"*\"><schemaspec name=\"*\">"
        // First value without idx: it alone, whatever follows.
        "<tablespec name=\"ONLY\"><value>T</value><indexspec><value>IX %i</value><junk/><value idx=\"1\">NO</value>"
        "</indexspec></tablespec>"
        // First value with idx: every later child is a command at its idx, any name, absent idx 0.
        "<tablespec name=\"ALL\"><value>T</value><indexspec><value idx=\"2\">C %i</value><other idx=\"1\">B</other>"
        "<value>A %f</value><value>DUP</value></indexspec></tablespec>"
        // A later indexspec replaces an earlier one.
        "<tablespec name=\"TWICE\"><indexspec><value>OLD</value></indexspec><value>T</value>"
        "<indexspec><value>NEW</value></indexspec></tablespec>"
        "<tablespec name=\"NONE\"><value>T</value></tablespec>"
        "</schemaspec></dbtype>"));
    EXPECT_EQ(index(doc.get(), "ONLY"), Commands{"IX IX1"});
    // "C %i" is at 2, "B" at 1 and "A %f" at 0; "DUP" has no idx either, so it also falls on 0 and
    // is dropped.
    EXPECT_EQ(index(doc.get(), "ALL"), (Commands{"A COL", "B", "C IX1"}));
    EXPECT_EQ(index(doc.get(), "TWICE"), Commands{"NEW"});
    // A table entry without an indexspec still gives a cursor, only an empty one.
    EXPECT_EQ(index(doc.get(), "NONE"), Commands{});
    // Table and index commands are kept apart, so an indexspec standing before the value does not
    // disturb the table's command.
    EXPECT_EQ(table(doc.get(), "TWICE"), Commands{"T"});
}

// Matching ignores case on both sides, but the expansion keeps the caller's spelling: "frqdst12"
// meets the pattern "frqdst*" and yields "FREQ frqdst12". Entries are tried in document order, so
// a general pattern must stand after the specific ones.
TEST_F(SpecDocTest, PatternsUpperCaseAndFirstMatchWins) {
    DocPtr doc = loadText(wrap(
        "<dbtype name=\"postgre*\"><schemaspec name=\"*\">"
        "<tablespec name=\"frqdst*\"><value>FREQ %t</value></tablespec>"
        "<tablespec name=\"HSM?\"><value>HSM %t</value></tablespec>"
        "<tablespec name=\"*\"><value>ANY %t</value></tablespec>"
        "<tablespec name=\"NEVER\"><value>NEVER</value></tablespec>"
        "</schemaspec></dbtype>"
        "<dbtype name=\"*\"><schemaspec name=\"SCH\"><tablespec name=\"*\"><value>SCH %s.%t</value></tablespec>"
        "</schemaspec></dbtype>"));
    EXPECT_EQ(table(doc.get(), "frqdst12"), Commands{"FREQ frqdst12"});
    EXPECT_EQ(table(doc.get(), "FRQDST12"), Commands{"FREQ FRQDST12"});
    EXPECT_EQ(table(doc.get(), "HSM1"), Commands{"HSM HSM1"});
    // "?" stands for exactly one character, so "HSM12" is too long for "HSM?" and falls through to
    // "*".
    EXPECT_EQ(table(doc.get(), "HSM12"), Commands{"ANY HSM12"});
    // The entry with this very name stands after "*" and is not reached; an exact name gets no
    // preference over an earlier pattern.
    EXPECT_EQ(table(doc.get(), "NEVER"), Commands{"ANY NEVER"});
    // "MySQL" does not match "postgre*", so the second dbtype answers, and "sch" matches "SCH".
    EXPECT_EQ(table(doc.get(), "T", "sch", "MySQL"), Commands{"SCH sch.T"});
    // A DBMS, schema or table without an entry: an empty cursor, not null.
    EXPECT_EQ(table(doc.get(), "T", "OTHER", "MySQL"), Commands{});
    // A document that was not loaded can be queried as well: it acts as an empty specification and
    // sets no error.
    DocPtr empty(getTableCreationSpec());
    EXPECT_EQ(table(empty.get(), "T"), Commands{});
    EXPECT_EQ(empty->getErrorMessage(), KvbString(""));
}

TEST(SpecPatterns, MatchCases) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},          {"", "*", true},           {"A", "", false},
        {"ABC", "A*", true},     {"ABC", "*C", true},       {"ABC", "*B*", true},
        {"ABC", "A*D", false},   {"ABC", "???", true},      {"AB", "???", false},
        {"HSM1", "HSM?", true},  {"HSM12", "HSM?", false},  {"A*B", "A\\*B", true},
        {"AXB", "A\\*B", false}, {"A?", "A\\?", true},      {"AB", "A\\?", false},
        {"A\\", "A\\", true},    {"A\\", "A\\\\", true},    {"AAAB", "*A*B", true},
        {"MISSISSIPPI", "M*SS*PI", true},                   {"ABABXY", "*AB?", false},
        // One "?" is one character, however many bytes it takes.
        {"\xC3\x89T\xC3\x89", "?T?", true},                 {"\xE2\x82\xAC", "??", false},
        {"\xC3\x89T\xC3\x89", "\xC3\x89*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesPattern(KvbString(c.name), KvbString(c.pattern)), c.match)
            << "name [" << c.name << "] pattern [" << c.pattern << "]";
}

TEST(SpecPatterns, LookupNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    // A lookup name may have one unescaped star at its start and one at its end, but none inside
    // and no two in a row; "?" may stand anywhere. In "\\**", which is the text \**, the first
    // star is escaped and the second is the single one allowed at the end.
    const Case cases[] = {{"", true},       {"*", true},     {"*A", true},    {"A*", true},   {"*A*", true},
                          {"**", false},    {"A*B", false},  {"***", false},  {"A\\*B", true}, {"\\", true},
                          {"A\\", true},    {"?A?", true},   {"\\**", true},  {"A**", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isValidLookupName(KvbString(c.name)), c.valid) << "[" << c.name << "]";
    EXPECT_TRUE(isValidLookupName(KvbString()));
}

// The entries here match every name, so a null result can come only from the check of the lookup
// names. That check covers the table, index, schema and DBMS names and the third table argument,
// and reports 1685 with the offending name.
TEST_F(SpecDocTest, InvalidLookupNamesGiveNullAnd1685) {
    DocPtr doc = loadText(wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"*\"><value>X</value>"
                               "<indexspec><value>I</value></indexspec></tablespec></schemaspec></dbtype>"));
    EXPECT_EQ(doc->getTableCommands(KvbString("A*B"), KvbString(""), KvbString(""), KvbString("P"), KvbString("")),
              nullptr);
    EXPECT_EQ(doc->getErrorMessage().str(), msg(1685, "A*B"));
    // The table name "T" is valid here; the index name alone makes the lookup fail.
    EXPECT_EQ(doc->getIndexCommands(KvbString("**"), KvbString("T"), KvbString(""), KvbString(""), KvbString("P"),
                                    KvbString("")),
              nullptr);
    EXPECT_EQ(doc->getErrorMessage().str(), msg(1685, "**"));
    EXPECT_EQ(doc->getTableCommands(KvbString("T"), KvbString("S*S"), KvbString(""), KvbString("P"), KvbString("")),
              nullptr);
    EXPECT_EQ(doc->getTableCommands(KvbString("T"), KvbString(""), KvbString("c*c"), KvbString("P"), KvbString("")),
              nullptr);
    EXPECT_EQ(doc->getTableCommands(KvbString("T"), KvbString(""), KvbString(""), KvbString("P*P"), KvbString("")),
              nullptr);
    // The field list is the caller's text and is not a lookup name.
    EXPECT_EQ(drain(doc->getTableCommands(KvbString("*A"), KvbString("A*"), KvbString(""), KvbString("*"),
                                          KvbString("A*B"))),
              Commands{"X"});
    EXPECT_EQ(doc->getErrorMessage(), KvbString("")) << "a lookup clears the error";
}

TEST(SpecExpansion, PlaceholdersAndOrder) {
    EXPECT_EQ(expandTableCommand(KvbString("CREATE TABLE %t (%f)"), KvbString("T1"), KvbString("S"),
                                 KvbString(""), KvbString("A INTEGER")),
              KvbString("CREATE TABLE T1 (A INTEGER)"));
    // A placeholder is replaced wherever it occurs, so both "%t" become "T", and "%c" takes the
    // fourth argument.
    EXPECT_EQ(expandTableCommand(KvbString("%s.%t %t %c|%f"), KvbString("T"), KvbString("SCH"), KvbString("C"),
                                 KvbString("F")),
              KvbString("SCH.T T C|F"));
    // Replacements run one placeholder after the other: a table name holding
    // "%s" gets the schema too.
    EXPECT_EQ(expandTableCommand(KvbString("%t"), KvbString("X%s"), KvbString("S"), KvbString(""), KvbString("")),
              KvbString("XS"));
    // This function takes the table name before the index name, the reverse of getIndexCommands().
    // All of them are strings, so swapped arguments would compile and only show in the text.
    EXPECT_EQ(expandIndexCommand(KvbString("CREATE INDEX %i ON %s.%t (%f)%c"), KvbString("T"), KvbString("IX"),
                                 KvbString("S"), KvbString(""), KvbString("A, B")),
              KvbString("CREATE INDEX IX ON S.T (A, B)"));
    // Null strings expand to nothing, just as empty ones do.
    EXPECT_EQ(expandTableCommand(KvbString("%c"), KvbString("T"), KvbString(), KvbString(), KvbString()),
              KvbString(""));
    // A percent sign that begins no placeholder stays in the command.
    EXPECT_EQ(expandTableCommand(KvbString("100%"), KvbString("T"), KvbString(), KvbString(), KvbString()),
              KvbString("100%"));
}

// Whether a command is empty is judged after expansion: "%c" at 0 becomes empty because no value
// is given for it, and the value at 7 has no text to begin with. Neither is a fault when loading.
// The commands at 5 and 9 then follow each other directly, so a reader meets no blank command in
// between.
TEST_F(SpecDocTest, EmptyExpansionsAreDroppedAndTheRestRenumbered) {
    DocPtr doc = loadText(wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"T\">"
                               "<value idx=\"0\">%c</value><value idx=\"5\">B %t</value><value idx=\"7\"></value>"
                               "<value idx=\"9\">C</value></tablespec></schemaspec></dbtype>"));
    EXPECT_EQ(table(doc.get(), "T"), (Commands{"B T", "C"}));
}

TEST_F(SpecDocTest, ReloadReplacesEverything) {
    const std::string first = wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"A\"><value>ONE</value>"
                                   "</tablespec></schemaspec></dbtype>");
    DocPtr doc = loadText(first);
    const std::string secondPath = dir_.file("second.xml");
    std::ofstream(secondPath) << wrap("<dbtype name=\"*\"><schemaspec name=\"*\"><tablespec name=\"B\">"
                                      "<value>TWO</value></tablespec></schemaspec></dbtype>");
    // An ASSERT, since the lookups that follow say nothing about replacement unless the second
    // file was loaded.
    ASSERT_TRUE(doc->load(KvbString(secondPath)));
    EXPECT_EQ(table(doc.get(), "A"), Commands{});
    EXPECT_EQ(table(doc.get(), "B"), Commands{"TWO"});
    // A failed reload leaves nothing of the earlier document.
    EXPECT_FALSE(doc->load(KvbString(dir_.file("absent.xml"))));
    // The old entries are gone although the new file could not be opened, so a caller cannot fall
    // back on the earlier specification after a failed load.
    EXPECT_EQ(table(doc.get(), "B"), Commands{});
}

// The cursor stands before its first command until next() is called, and positions decide the
// reading order whatever the order of adding. It is a local object here, unlike the cursors from
// lookups, which drain() releases.
TEST(SpecCursor, ReadingOrderAndRestart) {
    KvCommandCursorImpl cursor;
    EXPECT_EQ(cursor.getCommand(), KvbString("")) << "before the first next";
    EXPECT_FALSE(cursor.next());
    EXPECT_TRUE(cursor.addCommand(3, KvbString("C")));
    EXPECT_TRUE(cursor.addCommand(1, KvbString("A")));
    // A position already taken is refused and its first text stays; this is the rule by which a
    // repeated idx in a document is dropped.
    EXPECT_FALSE(cursor.addCommand(1, KvbString("X")));
    ASSERT_TRUE(cursor.next());
    EXPECT_EQ(cursor.getCommand(), KvbString("A"));
    // Adding goes back to the start.
    EXPECT_TRUE(cursor.addCommand(2, KvbString("B")));
    // "A" was already read above, yet it is seen again, because adding "B" put the cursor back
    // before the first command.
    std::vector<std::string> seen;
    while (cursor.next()) seen.push_back(cursor.getCommand().str());
    EXPECT_EQ(seen, (Commands{"A", "B", "C"}));
    // A cursor that has reached its end stays there; next() does not wrap round to the start.
    EXPECT_FALSE(cursor.next());
    cursor.clear();
    EXPECT_FALSE(cursor.next());
}

}  // namespace
