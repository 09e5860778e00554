// Table sets: macro expansion, merging across elements and files, seed rows,
// and the loading contract of XMLTableDefinitions.

#include <filesystem>

#include "kvlog/kvlog.h"
#include "xmldefs_fixture.h"

namespace {

// ---------------------------------------------------------------- macros

struct MacroCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters GoogleTest accepts there.
    const char* name;
    const char* text;
    // For input with an unpaired delimiter this is the input itself, since replacements already
    // made are undone.
    const char* expected;
};

class ExpandMacros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(ExpandMacros, ReplacesKnownKeys) {
    // The key d is in lower case while P's value asks for %%D%%, so the Nested case needs both a
    // second expansion and a lookup that ignores case: %%P%% gives %%D%%, which gives y.
    const XMLMacroMap macros = {{"A", "x"}, {"d", "y"}, {"P", "%%D%%"}, {"E", ""}, {"Q", "%"}};
    const MacroCase& c = GetParam();
    EXPECT_EQ(XMLTableDefinitions::expandMacros(c.text, "%%", &macros).str(), c.expected);
}

// Delimiters pair from left to right. In %%%%A%% the first two enclose an empty key, which leaves
// the third without a partner, so the text comes back unchanged. In %%B%%%%A%% the unknown B keeps
// its delimiters and the scan goes on behind them, giving %%B%%x.
INSTANTIATE_TEST_SUITE_P(
    Macros, ExpandMacros,
    ::testing::Values(
        MacroCase{"Simple", "a%%A%%b", "axb"}, MacroCase{"UnknownStays", "%%B%%%%A%%", "%%B%%x"},
        MacroCase{"UnpairedUndoesAll", "%%A%% 100%%", "%%A%% 100%%"},
        MacroCase{"UnpairedAfterReplacements", "%%A%%%%A%%%%", "%%A%%%%A%%%%"},
        MacroCase{"Nested", "%%P%%", "y"}, MacroCase{"KeyCaseIgnored", "%%a%%-%%D%%", "x-y"},
        MacroCase{"EmptyValue", "[%%E%%]", "[]"},
        MacroCase{"EmptyKeyPairsFirst", "%%%%A%%", "%%%%A%%"},
        MacroCase{"NoDelimiter", "plain % text", "plain % text"}, MacroCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<MacroCase>& info) { return info.param.name; });

TEST(Macros, NullMapAndNullTextAreLeftAlone) {
    EXPECT_EQ(XMLTableDefinitions::expandMacros("%%A%%", "%%", nullptr).str(), "%%A%%");
    const XMLMacroMap macros = {{"A", "x"}};
    // A null text stays null and doesn't turn into an empty string.
    EXPECT_TRUE(XMLTableDefinitions::expandMacros(KvbString(), "%%", &macros).isNull());
}

TEST(Macros, ExpansionThatNeverEndsIsBounded) {
    // In the Growing case each replacement swaps a 5-byte marker for 4096 bytes and two more
    // markers, so the text gains 4101 bytes each time and the number of markers grows too. Self
    // and SelfOnly differ in that only the first grows at all.
    const std::string big(4096, 'g');
    struct Case {
        const char* name;
        XMLMacroMap macros;
    };
    const Case cases[] = {
        {"Self", {{"A", "<%%A%%>"}}},
        {"SelfOnly", {{"A", "%%A%%"}}},
        {"Mutual", {{"A", "%%B%%"}, {"B", "%%A%%"}}},
        {"Growing", {{"A", big + "%%A%%%%A%%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KvbString out = XMLTableDefinitions::expandMacros("s %%A%% e", "%%", &c.macros);
        EXPECT_LE(out.length(), kReposMaxExpandedBytes);
        // For Mutual this asks for more than a leftover marker: A and B take turns, so %%A%% is
        // there only after an even number of replacements. An odd bound would leave %%B%% and fail
        // the case.
        EXPECT_NE(out.find("%%A%%"), KvbString::npos);  // stopped with a marker left
        EXPECT_TRUE(out.startsWith("s ")) << out.substring(0, 40).str();
    }
    // The self-reference stops after the replacement bound.
    const XMLMacroMap self = {{"A", "<%%A%%>"}};
    // Each replacement puts one more pair of brackets around the marker, so two of them give
    // <<%%A%%>>. The number of brackets on either side is thus the number of replacements made.
    const std::string out = XMLTableDefinitions::expandMacros("%%A%%", "%%", &self).str();
    EXPECT_EQ(out, std::string(kReposMaxMarkerReplacements, '<') + "%%A%%" +
                       std::string(kReposMaxMarkerReplacements, '>'));
}

TEST(Macros, ExpansionLoopKeepsReplacementsOnRequest) {
    // Returning false leaves the marker in the text, as $$U$$ shows. The comparison ignores case,
    // so $$t$$ resolves as well.
    auto resolve = [](const KvbString& word, KvbString* out) {
        if (word.compare("T", false) != 0) return false;
        *out = "TABLE";
        return true;
    };
    // The last $$ has no partner. KeepExpanded retains the replacements made before it and leaves
    // the lone delimiter in place.
    EXPECT_EQ(reposExpandDelimited("$$T$$ $$t$$ $$U$$ $$", "$$", resolve,
                                   ReposUnpairedDelimiter::KeepExpanded)
                  .str(),
              "TABLE TABLE $$U$$ $$");
    // The same kind of input under RestoreInput comes back whole, including the $$T$$ that could
    // have been replaced. This is the mode whose results match those of expandMacros.
    EXPECT_EQ(
        reposExpandDelimited("$$T$$ $$", "$$", resolve, ReposUnpairedDelimiter::RestoreInput).str(),
        "$$T$$ $$");
}

TEST(Macros, MacrosAfterTableDefsApplyAndLaterKeysReplaceIgnoringCase) {
    // The macros stand behind the table and the statement that use them, so expansion has to wait
    // until the element's macros are known.
    Loaded loaded({{"m.xml", document(R"(<tableset name="m" version="1">
      <tabledef name="T"><column name="%%col%%" type="%%TYPE%%"/></tabledef>
      <post><createrepos><stmt><sql>select %%Col%%, %%z%%</sql></stmt></createrepos></post>
      <macros><macro key="COL" value="first"/><macro key="TYPE" value="int"/><macro key="" value="ignored"/></macros>
      <macros><macro key="col" value="second"/><macro key="Z" value=""/></macros>
    </tableset>)")}});
    ASSERT_TRUE(loaded.result.ok) << loaded.result.error;
    const XMLTableSet& set = loaded.set(0);
    // The macro's value is second; the column name is put in upper case after expansion, whereas
    // the SQL text below keeps the value as written.
    EXPECT_EQ(set.tableDefs.at(0).columns.at(0).name.str(), "SECOND");
    EXPECT_EQ(set.tableDefs.at(0).columns.at(0).type, KVB_INT);
    EXPECT_EQ(set.postCreate.at(0).sql.str(), "select second, ");
    // Five macro elements leave three entries: col replaces COL, TYPE and Z are added, and the one
    // with an empty key is dropped.
    ASSERT_EQ(set.macros.size(), 3u);
    EXPECT_EQ(set.macros.find("COL")->first.str(), "col");  // the later spelling is kept
}

// ---------------------------------------------------------------- merging

const char* kFirst = R"(
<tableset name="base" version="1" ignorecustomerrors="true" description="one" indexprefix="IX1">
  <macros><macro key="K" value="k1"/></macros>
  <pre><createrepos><stmt><sql>pre create 1</sql></stmt></createrepos>
       <updaterepos><stmt><sql>pre update 1</sql></stmt></updaterepos></pre>
  <post><deleterepos><stmt><sql>post delete 1</sql></stmt></deleterepos></post>
  <tabledef name="tab" description="first">
    <column name="ID" type="int" primarykey="true"/>
    <column name="NAME" type="string" length="20"/>
    <tablerows deleteexisting="true">
      <row><value column="ID" isnull="false">1</value><value column="NAME" isnull="false">one</value></row>
      <row><value column="ID" isnull="false">2</value><value column="NAME" isnull="false">two</value></row>
    </tablerows>
  </tabledef>
  <tabledef name="other"><column name="X" type="real"/></tabledef>
</tableset>
<tableset name="second" version="3"/>
)";

// The first pre block uses K, which is defined only in the other document, so it expands only if
// the macros gathered earlier are still at hand. The second pre block checks that a repeated block
// adds statements and doesn't replace them.
const char* kSecond = R"(
<tableset name="Base" version="2" insertdatafirst="true">
  <macros><macro key="L" value="l2"/></macros>
  <pre><createrepos><stmt><sql>pre create 2 %%K%%</sql></stmt></createrepos></pre>
  <post><deleterepos><stmt><sql>post delete 2 %%L%%</sql></stmt></deleterepos></post>
  <tabledef name="TAB" description="again">
    <column name="EXTRA" type="date"/>
    <tablerows>
      <row><value column="ID" isnull="false">10</value></row>
    </tablerows>
  </tabledef>
  <pre><createrepos><stmt><sql>pre create 3</sql></stmt></createrepos></pre>
</tableset>
)";

// Keeps the list's order, so comparing the result also checks the order in which statements were
// merged.
std::vector<std::string> sqlOf(const std::vector<XMLStatement>& list) {
    std::vector<std::string> out;
    for (const XMLStatement& s : list) out.push_back(s.sql.str());
    return out;
}

TEST(Merging, SameNamedSetsMergeAcrossFilesAlsoWhenFirstLoaded) {
    Loaded loaded({{"a.xml", document(kFirst)}, {"b.xml", document(kSecond)}});
    ASSERT_TRUE(loaded.result.ok) << loaded.result.error;
    // The two documents hold three elements but only two sets, since Base joins the set that base
    // created at index 0.
    ASSERT_EQ(loaded.result.count, 2);
    const XMLTableSet& set = loaded.set(0);
    EXPECT_EQ(set.name.str(), "BASE");
    EXPECT_EQ(loaded.set(1).name.str(), "SECOND");
    // Version, flags, description and prefix come from the later element.
    EXPECT_EQ(set.version, 2);
    // The later element doesn't mention this attribute, so its default replaces the earlier true.
    // The description and the index prefix are emptied the same way.
    EXPECT_FALSE(set.ignoreCustomErrors);
    EXPECT_TRUE(set.insertDataFirst);
    EXPECT_TRUE(set.description.isEmpty());
    EXPECT_TRUE(set.indexPrefix.isEmpty());
    // Unlike the attributes, macros add up: K from the first file and L from the second.
    EXPECT_EQ(set.macros.size(), 2u);

    // Statements are appended in reading order, and k1 shows that the first file's macro reached
    // the second file's text.
    EXPECT_EQ(sqlOf(set.preCreate),
              (std::vector<std::string>{"pre create 1", "pre create 2 k1", "pre create 3"}));
    EXPECT_EQ(sqlOf(set.preUpdate), (std::vector<std::string>{"pre update 1"}));
    EXPECT_EQ(sqlOf(set.postDelete),
              (std::vector<std::string>{"post delete 1", "post delete 2 l2"}));

    ASSERT_EQ(set.tableDefs.size(), 2u);
    const XMLTableDef& tab = set.tableDefs[0];
    EXPECT_EQ(tab.name.str(), "TAB");
    EXPECT_EQ(tab.description.str(), "again");
    // ID and NAME come from the first definition, and EXTRA is added behind them by the later one,
    // whose name matches ignoring case.
    ASSERT_EQ(tab.columns.size(), 3u);
    EXPECT_EQ(tab.columns[2].name.str(), "EXTRA");
    // Row 0 is replaced; row 1 stays; the last tablerows decides deleteExisting.
    ASSERT_EQ(tab.rows.size(), 2u);
    // Rows are numbered from 0 in each merged definition, so the later file's only row lands on
    // number 0 and takes the place of the row with ID 1.
    EXPECT_EQ(tab.rows.at(0).values.at("ID").asString().str(), "10");
    // The replacement is complete: NAME of the old row is not carried over into the new one.
    EXPECT_EQ(tab.rows.at(0).values.count("NAME"), 0u);
    EXPECT_EQ(tab.rows.at(1).values.at("NAME").asString().str(), "two");
    EXPECT_FALSE(tab.deleteExisting);
    EXPECT_EQ(set.tableDefs[1].name.str(), "OTHER");
}

TEST(Merging, RepeatedColumnAcrossDefinitionsFails) {
    // The second definition adds B to the A of the first, which is allowed although both name the
    // same table. Only the b in the second element repeats a column, in another case and in a set
    // already completed.
    const std::string doc = document(R"(<tableset name="s" version="1">
        <tabledef name="T"><column name="A" type="int"/></tabledef>
        <tabledef name="t"><column name="B" type="int"/></tabledef>
      </tableset>
      <tableset name="S" version="1"><tabledef name="T"><column name="b" type="int"/></tabledef></tableset>)");
    Loaded loaded({{"r.xml", doc}});
    EXPECT_FALSE(loaded.result.ok);
    EXPECT_EQ(loaded.result.error, catalogue(1509));
    // The failed element left the set as the earlier elements made it.
    const XMLTableSet& set = loaded.set(0);
    ASSERT_EQ(set.tableDefs.size(), 1u);
    ASSERT_EQ(set.tableDefs[0].columns.size(), 2u);
    EXPECT_EQ(set.tableDefs[0].columns[1].name.str(), "B");
}

// ---------------------------------------------------------------- rows

TEST(Rows, GeneratedIdsCurrentDatesAndCaseOfValueColumns) {
    // The clock is read before and after the load, so a value set to the current date must lie
    // between the two without the test knowing the exact time.
    const double before = KvbDate::currentDate().asDouble();
    Loaded loaded({{"rows.xml", document(R"(<tableset name="r" version="1">
      <tabledef name="T">
        <column name="id" type="int" primarykey="true"/>
        <column name="WHEN" type="date"/>
        <column name="TXT" type="string"/>
        <tablerows>
          <row><value column="id" isnull="false">1</value><value column="when" isnull="false" setcurdate="true">x</value></row>
          <row><value column="Id" isnull="false" generateid="true">5</value><value column="WHEN" isnull="false" setcurdate="false">2.5</value></row>
          <row><value column="TXT" isnull="false" setcurdate="true">text</value></row>
          <row><value column="ID" isnull="true" generateid="true"/><value column="UNDECLARED" isnull="false">kept</value></row>
        </tablerows>
      </tabledef></tableset>)")}});
    const double after = KvbDate::currentDate().asDouble();
    ASSERT_TRUE(loaded.result.ok) << loaded.result.error;
    const XMLTableDef& def = loaded.set(0).tableDefs.at(0);
    ASSERT_EQ(def.rows.size(), 4u);

    const XMLTableRow& r0 = def.rows.at(0);
    EXPECT_FALSE(r0.generateId);
    // The map's order ignores case, so id sorts before when, and the key shows the spelling of the
    // value element. Lookups such as at("ID") find it all the same.
    EXPECT_EQ(r0.values.begin()->first.str(), "id");  // keys keep their spelling
    EXPECT_EQ(r0.values.at("ID").asString().str(), "1");
    const KvbDatavar& when = r0.values.at("WHEN");
    // The current date is stored as a real number, and the literal x in the element is discarded.
    EXPECT_EQ(when.getType(), KVB_REAL);
    EXPECT_GE(when.asDouble(), before);
    EXPECT_LE(when.asDouble(), after);

    const XMLTableRow& r1 = def.rows.at(1);
    EXPECT_TRUE(r1.generateId);
    // The name is in upper case although the column is declared as id and the value says Id.
    EXPECT_EQ(r1.idColumn.str(), "ID");
    // The literal 5 is dropped: a value marked generateid is held as null even when isnull is
    // false.
    EXPECT_TRUE(r1.values.at("ID").isNull());
    // With setcurdate false the text of the element is kept as it stands.
    EXPECT_EQ(r1.values.at("WHEN").asString().str(), "2.5");
    // Rows after the generated-id row are not examined for keys.
    EXPECT_EQ(def.rows.at(2).values.at("TXT").asString().str(), "text");  // not a date column
    EXPECT_TRUE(def.rows.at(3).generateId);
    // A value for a column that the table doesn't declare is kept and raises no error at load
    // time.
    EXPECT_EQ(def.rows.at(3).values.at("undeclared").asString().str(), "kept");
}

struct KeyCase {
    const char* name;
    // XML pasted into the tabledef ahead of its tablerows element. The rows field goes inside that
    // element, so a case may close it and open it again to place a column behind its rows.
    std::string columns;
    std::string rows;
    // When false, the load must fail with catalogue entry 696 and no other error.
    bool ok;
};

class KeyCheck : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCheck, RowsBeforeTheGeneratedIdNeedKeys) {
    const KeyCase& c = GetParam();
    LoadResult r = loadDocument(
        document("<tableset name=\"k\" version=\"1\"><tabledef name=\"T\">" + c.columns +
                 "<tablerows>" + c.rows + "</tablerows></tabledef></tableset>"));
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok) {
        EXPECT_EQ(r.error, catalogue(696));
    }
}

// Here primarykey is given as yes, so these cases also rely on that word being read as true.
const std::string kIntKey =
    "<column name=\"ID\" type=\"int\" primarykey=\"yes\"/><column name=\"V\" type=\"string\"/>";
// Holds a null ID, so the row passes the key check only if generateid is honoured for the column.
const std::string kGen = "<row><value column=\"ID\" isnull=\"true\" generateid=\"true\"/></row>";
// The column is written in lower case to show that key values are matched to their columns
// ignoring case.
const std::string kKeyed = "<row><value column=\"id\" isnull=\"false\">1</value></row>";
const std::string kNoKey = "<row><value column=\"V\" isnull=\"false\">v</value></row>";

// The check walks the rows in order and stops at the first one with a generated id. That is why an
// unkeyed row passes behind kGen but fails in front of it. Under a string key generateid is
// ignored, so the null ID of the same row counts as a missing key.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyCheck,
    ::testing::Values(
        KeyCase{"KeyedThenGenerated", kIntKey, kKeyed + kGen, true},
        KeyCase{"GeneratedThenUnkeyed", kIntKey, kGen + kNoKey, true},
        KeyCase{"UnkeyedBeforeGenerated", kIntKey, kNoKey + kGen, false},
        KeyCase{"NoRows", kIntKey, "", true},
        // generateid counts only for a single integer key column.
        KeyCase{"StringKey", "<column name=\"ID\" type=\"string\" primarykey=\"true\"/>", kGen,
                false},
        KeyCase{"TwoKeys",
                "<column name=\"ID\" type=\"int\" primarykey=\"true\"/>"
                "<column name=\"K2\" type=\"int\" primarykey=\"true\"/>",
                "<row><value column=\"ID\" isnull=\"true\" generateid=\"true\"/>"
                "<value column=\"K2\" isnull=\"false\">1</value></row>",
                false},
        // A key column declared after the rows is checked too.
        KeyCase{"KeyAfterRows", "<column name=\"V\" type=\"string\"/>",
                kNoKey +
                    "</tablerows><column name=\"ID\" type=\"int\" primarykey=\"true\"/><tablerows>",
                false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- loading

TEST(Loading, IsLazyAndReadsEachFileOnce) {
    TempDir dir;
    dir.write("a.xml", document(kFirst));
    XMLTableDefinitions defs;
    ASSERT_TRUE(defs.init(dir.path()));
    dir.write("b.xml", document(kSecond));  // after the snapshot: never read
    int count = 0;
    ASSERT_TRUE(defs.loadAll(&count)) << defs.getErrorMessage().str();
    EXPECT_EQ(count, 2);
    XMLTableSet* first = nullptr;
    ASSERT_TRUE(defs.getTableSet(0, &first));
    // The second document would have raised the version to 2, so 1 confirms that b.xml was not
    // merged.
    EXPECT_EQ(first->version, 1);

    // The new content is not XML, so the next loadAll can succeed only if it doesn't open the file
    // again.
    dir.write("a.xml", "broken");
    int again = 0;
    EXPECT_TRUE(defs.loadAll(&again));
    EXPECT_EQ(again, 2);
    EXPECT_TRUE(defs.loadAll(nullptr));
    XMLTableSet* same = nullptr;
    ASSERT_TRUE(defs.getTableSet(0, &same));
    // Callers may hold on to the pointer across a repeated loadAll, because the set is neither
    // rebuilt nor moved.
    EXPECT_EQ(same, first);
    EXPECT_EQ(same->name.str(), "BASE");

    // Valid indexes run from 0 to count less one, here 0 and 1. A null out pointer is accepted and
    // turns the call into a plain test for existence.
    EXPECT_FALSE(defs.getTableSet(-1, &same));
    EXPECT_FALSE(defs.getTableSet(2, &same));
    EXPECT_TRUE(defs.getTableSet(1, nullptr));
}

TEST(Loading, FolderThatCannotBeListedLoadsNothing) {
    TempDir dir;
    const std::string missing = dir.file("missing");
    XMLTableDefinitions defs;
    EXPECT_FALSE(defs.init(missing));
    // The message has to name the folder that could not be listed.
    EXPECT_NE(defs.getErrorMessage().str().find(missing), std::string::npos);
    int count = -1;
    // A failed init leaves no files to read, so loadAll succeeds with nothing to do and still
    // writes 0 over the -1. The caller learns of the bad folder only from init.
    EXPECT_TRUE(defs.loadAll(&count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(defs.getTableSet(0, nullptr));
}

TEST(Loading, FailureIsStickyAndKeepsWhatWasCompleted) {
    TempDir dir;
    dir.write("1.xml", document("<tableset name=\"good\" version=\"1\"/>"));
    // One file holds both a good and a bad element: half is complete before bad fails for want of
    // a version.
    dir.write("2.xml", document("<tableset name=\"half\" version=\"1\"/><tableset name=\"bad\"/>"));
    dir.write("3.xml", document("<tableset name=\"later\" version=\"1\"/>"));
    XMLTableDefinitions defs;
    ASSERT_TRUE(defs.init(dir.path()));
    int count = -1;
    EXPECT_FALSE(defs.loadAll(&count));
    // The caller's count is written on success only, so the -1 survives both failed calls.
    EXPECT_EQ(count, -1);
    const std::string error = defs.getErrorMessage().str();
    EXPECT_EQ(error, catalogue(1415, "version"));
    // A retry does not skip the broken file and report success.
    EXPECT_FALSE(defs.loadAll(&count));
    EXPECT_EQ(defs.getErrorMessage().str(), error);
    EXPECT_EQ(count, -1);
    XMLTableSet* set = nullptr;
    ASSERT_TRUE(defs.getTableSet(1, &set));
    EXPECT_EQ(set->name.str(), "HALF");
    // Index 2 is empty because the failing element adds no set and reading stops there, so the set
    // in 3.xml is not loaded either.
    EXPECT_FALSE(defs.getTableSet(2, &set));
}

TEST(Loading, OnlyXmlFilesInAnyCaseAreRead) {
    TempDir dir;
    dir.write("a.xml", document("<tableset name=\"a\" version=\"1\"/>"));
    dir.write("c.XML", document("<tableset name=\"c\" version=\"1\"/>"));
    dir.write("b.xml.bak", "not xml");
    dir.write("abc", "not xml");
    // A name that consists of the extension alone counts as an XML file.
    dir.write(".xml", document("<tableset name=\"dot\" version=\"1\"/>"));
    // The folder's name matches the pattern too, but it must be passed over, or loading would have
    // to read a directory as a document.
    std::filesystem::create_directory(dir.file("sub.xml"));
    XMLTableDefinitions defs;
    ASSERT_TRUE(defs.init(dir.path()));
    int count = 0;
    ASSERT_TRUE(defs.loadAll(&count)) << defs.getErrorMessage().str();
    ASSERT_EQ(count, 3);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        XMLTableSet* set = nullptr;
        ASSERT_TRUE(defs.getTableSet(i, &set));
        names.push_back(set->name.str());
    }
    // Sets follow the order of the file names, not the order of writing: .xml sorts ahead of
    // a.xml, and c.XML comes last although it was written second.
    EXPECT_EQ(names, (std::vector<std::string>{"DOT", "A", "C"}));
}

TEST(Loading, LogsNothing) {
    // The logger is shared by the whole process, so its level is saved here and put back before
    // the final check.
    Logger* logger = kvlogGetLogger("KV.Repos.ReposAdmin.XML");
    const int level = logger->getLevel();
    // At the lowest threshold no message can be filtered out before it reaches the capture, which
    // would make the test pass for the wrong reason.
    logger->setLevel(KVLOG_TRACE);
    KvlogCaptureScope capture;
    {
        // The inner scope ends before the records are checked, so whatever the destructors might
        // log is captured too. It covers a successful load, a document with the wrong root element
        // and a folder that doesn't exist.
        Loaded good({{"a.xml", document(kFirst)}});
        EXPECT_TRUE(good.result.ok);
        Loaded bad({{"a.xml", document("<bad/>")}});
        EXPECT_FALSE(bad.result.ok);
        XMLTableDefinitions none;
        EXPECT_FALSE(none.init("/no/such/folder"));
    }
    logger->setLevel(level);
    EXPECT_TRUE(capture.sink().records().empty());
}

}  // namespace
