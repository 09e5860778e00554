// The table-definition document: root checks, the error table, defaults,
// limits and names.

#include "xmldefs_fixture.h"

namespace {

// One root element and its expected outcome. The name becomes part of the generated test's name,
// so it must be unique in the list and hold only letters, digits or underscores.
struct RootCase {
    const char* name;
    const char* root;
    int message;  // 0: accepted
};

class RootCheck : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootCheck, AcceptsOrRefusesTheRoot) {
    const RootCase& c = GetParam();
    // The root under test is the whole document here, so the XML declaration is put in front by
    // hand instead of using document(), which the other tests wrap around a body.
    LoadResult r = loadDocument(std::string("<?xml version=\"1.0\"?>") + c.root);
    if (c.message == 0) {
        EXPECT_TRUE(r.ok) << r.error;
        // An accepted root without children is a successful load of zero table sets, not an error.
        EXPECT_EQ(r.count, 0);
    } else {
        EXPECT_FALSE(r.ok);
        // The whole text is compared, so a refusal with the right number but different wording
        // fails too.
        EXPECT_EQ(r.error, catalogue(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RootCheck,
    ::testing::Values(
        RootCase{"Exact", "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\"/>", 0},
        RootCase{"OtherCase", "<KorvantaDocument class=\"repostablecreatespec\" version=\"1.0\"/>",
                 0},
        RootCase{"OtherRoot", "<document class=\"ReposTableCreateSpec\" version=\"1.0\"/>", 288},
        RootCase{"NoClass", "<korvantadocument version=\"1.0\"/>", 1684},
        RootCase{"WrongClass", "<korvantadocument class=\"TableSpec\" version=\"1.0\"/>", 1684},
        // Attribute names match exactly.
        RootCase{"ClassNameCase",
                 "<korvantadocument Class=\"ReposTableCreateSpec\" version=\"1.0\"/>", 1684},
        RootCase{"Version100",
                 "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.00\"/>", 290},
        RootCase{"VersionBlank",
                 "<korvantadocument class=\"ReposTableCreateSpec\" version=\" 1.0\"/>", 290},
        RootCase{"NoVersion", "<korvantadocument class=\"ReposTableCreateSpec\"/>", 290}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; });

// A document body that must be refused, with the catalogue message expected for it. The body is a
// std::string because most cases join it from the shared fragments below.
struct ErrorCase {
    const char* name;
    std::string body;
    int message;
    const char* argument;  // null: the message takes none
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, GivesTheMessageThatNamesTheFault) {
    const ErrorCase& c = GetParam();
    LoadResult r = loadDocument(document(c.body));
    EXPECT_FALSE(r.ok);
    // A null argument and an empty one differ: RepeatedColumn passes null and expects message 1509
    // without an argument, while IsNullAbsent passes "" and expects 1396 filled with an empty
    // text, the value of the absent attribute.
    const std::string expected =
        c.argument ? catalogue(c.message, c.argument) : catalogue(c.message);
    EXPECT_EQ(r.error, expected);
}

// Leaves the tableset open, so a body that starts with it must add its own closing tag.
const std::string kSet = "<tableset name=\"s\" version=\"1\">";
// Opens a table that already has the integer key column ID, so a case adds just the faulty part
// and then kEnd, which closes both table and set. It is built from kSet and must stay below it,
// since constants in one source file are initialised in order of definition.
const std::string kDef =
    kSet + "<tabledef name=\"T\"><column name=\"ID\" type=\"int\" primarykey=\"true\"/>";
const std::string kEnd = "</tabledef></tableset>";

// Each body holds one fault, so the expected message can come from nothing else. The argument is
// the offending element or value for 1396 and the attribute for 1415. Column names are upper-cased
// before they are reported, so "a;b" comes back as "A;B", and macros are expanded before the
// identifier check, so %%C%% with the value "x y" is reported as "X Y". RepeatedColumn and
// ValueTwiceInRow write "id" against "ID" to show that duplicates are found regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Documents, ErrorTable,
    ::testing::Values(
        ErrorCase{"RootChild", "<tables/>", 1396, "tables"},
        ErrorCase{"TableSetChild", kSet + "<Bogus/></tableset>", 1396, "Bogus"},
        ErrorCase{"MacrosChild", kSet + "<macros><mac key=\"A\"/></macros></tableset>", 1396,
                  "mac"},
        ErrorCase{"PreChild", kSet + "<pre><create/></pre></tableset>", 1396, "create"},
        ErrorCase{"PostChild", kSet + "<post><x/></post></tableset>", 1396, "x"},
        // "stmt" is the one name whose case matters; the enclosing element is named.
        ErrorCase{"UpperStmt", kSet + "<pre><CreateRepos><STMT/></CreateRepos></pre></tableset>",
                  1396, "CreateRepos"},
        ErrorCase{"OtherStmt", kSet + "<post><deleterepos><sql/></deleterepos></post></tableset>",
                  1396, "deleterepos"},
        ErrorCase{"StmtChild",
                  kSet + "<pre><updaterepos><stmt><query/></stmt></updaterepos></pre></tableset>",
                  1396, "query"},
        ErrorCase{"TableDefChild", kDef + "<index/>" + kEnd, 1396, "index"},
        ErrorCase{"TableRowsChild", kDef + "<tablerows><line/></tablerows>" + kEnd, 1396, "line"},
        ErrorCase{"RowChild", kDef + "<tablerows><row><val/></row></tablerows>" + kEnd, 1396,
                  "val"},
        ErrorCase{"TableNameTooLong", kSet + "<tabledef name=\"ABCDEFG\"/></tableset>", 1396,
                  "ABCDEFG"},
        ErrorCase{"ColumnNameTooLong", kDef + "<column name=\"ABCDEFGHI\" type=\"int\"/>" + kEnd,
                  1396, "ABCDEFGHI"},
        ErrorCase{"IsNullNotBoolean",
                  kDef +
                      "<tablerows><row><value column=\"ID\" "
                      "isnull=\"maybe\">1</value></row></tablerows>" +
                      kEnd,
                  1396, "maybe"},
        ErrorCase{"IsNullAbsent",
                  kDef + "<tablerows><row><value column=\"ID\">1</value></row></tablerows>" + kEnd,
                  1396, ""},
        ErrorCase{"UnknownColumnType", kDef + "<column name=\"C\" type=\"text\"/>" + kEnd, 1396,
                  "text"},
        ErrorCase{"UnknownParamType",
                  kSet +
                      "<pre><createrepos><stmt><sql>x</sql><param name=\"p\" type=\"blob\"/></stmt>"
                      "</createrepos></pre></tableset>",
                  1396, "blob"},
        // Names reach SQL text: only plain identifiers pass.
        ErrorCase{"TableNotIdentifier", kSet + "<tabledef name=\"A-B\"/></tableset>", 1396, "A-B"},
        ErrorCase{"TableLeadingDigit", kSet + "<tabledef name=\"1AB\"/></tableset>", 1396, "1AB"},
        ErrorCase{"ColumnNotIdentifier", kDef + "<column name=\"a;b\" type=\"int\"/>" + kEnd, 1396,
                  "A;B"},
        ErrorCase{
            "ColumnMacroNotIdentifier",
            "<tableset name=\"s\" version=\"1\"><macros><macro key=\"C\" value=\"x y\"/></macros>"
            "<tabledef name=\"T\"><column name=\"%%C%%\" type=\"int\"/></tabledef></tableset>",
            1396, "X Y"},
        ErrorCase{"IndexPrefixNotIdentifier",
                  "<tableset name=\"s\" version=\"1\" indexprefix=\"IX-\"/>", 1396, "IX-"},
        ErrorCase{"TableSetNoName", "<tableset version=\"1\"/>", 1415, "name"},
        ErrorCase{"TableSetNameAttributeCase", "<tableset Name=\"s\" version=\"1\"/>", 1415,
                  "name"},
        ErrorCase{"TableSetNoVersion", "<tableset name=\"s\"/>", 1415, "version"},
        ErrorCase{"TableDefNoName", kSet + "<tabledef/></tableset>", 1415, "name"},
        ErrorCase{"ColumnNoName", kDef + "<column type=\"int\"/>" + kEnd, 1415, "name"},
        ErrorCase{"ColumnNoType", kDef + "<column name=\"C\"/>" + kEnd, 1415, "type"},
        ErrorCase{"ParamNoName",
                  kSet + "<pre><createrepos><stmt><param "
                         "type=\"int\"/></stmt></createrepos></pre></tableset>",
                  1415, "name"},
        ErrorCase{
            "ParamNoType",
            kSet +
                "<pre><createrepos><stmt><param name=\"p\"/></stmt></createrepos></pre></tableset>",
            1415, "type"},
        ErrorCase{"PrimaryKeyNotBoolean",
                  kDef + "<column name=\"C\" type=\"int\" primarykey=\"perhaps\"/>" + kEnd, 1415,
                  "primarykey"},
        ErrorCase{"RepeatedColumn", kDef + "<column name=\"id\" type=\"string\"/>" + kEnd, 1509,
                  nullptr},
        ErrorCase{"ValueTwiceInRow",
                  kDef +
                      "<tablerows><row><value column=\"ID\" isnull=\"false\">1</value>"
                      "<value column=\"id\" isnull=\"false\">2</value></row></tablerows>" +
                      kEnd,
                  1509, nullptr},
        ErrorCase{"MissingKeyValue",
                  kDef +
                      "<tablerows><row><value column=\"ID\" isnull=\"true\"/></row></tablerows>" +
                      kEnd,
                  696, nullptr}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(Documents, MalformedFileGivesATextNamingThePath) {
    TempDir dir;
    // The tableset is never closed, so the text is not well-formed XML.
    dir.write("broken.xml", document("<tableset name=\"s\" version=\"1\">"));
    XMLTableDefinitions defs;
    // Opening the folder succeeds even with the broken file in it; the fault appears only when
    // loadAll() reads the documents.
    ASSERT_TRUE(defs.init(dir.path()));
    // A value no load can produce, so the check after the failure shows that the caller's count is
    // left untouched.
    int count = -1;
    EXPECT_FALSE(defs.loadAll(&count));
    EXPECT_EQ(count, -1);
    const std::string error = defs.getErrorMessage().str();
    EXPECT_NE(error.find(dir.file("broken.xml")), std::string::npos) << error;
    // Only the path and the word "line" are required, which leaves the rest of the wording free.
    EXPECT_NE(error.find("line"), std::string::npos) << error;
}

TEST(Documents, DefaultsAndLimits) {
    // Most attributes here are missing, malformed or in odd case, yet the document must load: each
    // one has to fall back to a default instead of raising an error. The blanks, line break and
    // tab inside the second statement's sql are deliberate, as they make it blank without being
    // empty.
    Loaded loaded({{"d.xml", document(R"(
<tableset name="Defaults" version="v7" ignorecustomerrors="maybe" insertdatafirst="YES">
  <macros><macro key="LONG" value="averylongcolumnname"/><macro key="N" value="9"/></macros>
  <tabledef name="ABCDEF">
    <column name="S1" type="string"/>
    <column name="S2" type="String" length="abc"/>
    <column name="S3" type="string" length="40" usemaxlength="yes" primarykey="true" indexnum="%%N%%"/>
    <column name="I1" type="int" length="40" usemaxlength="true" indexnum="x" isnullable="maybe"/>
    <column name="%%LONG%%" type="date" isnullable="no" primarykey="" description="d %%N%%"/>
  </tabledef>
  <pre><createrepos>
    <stmt><param name="p%%N%%" type="string">%%N%%</param></stmt>
    <stmt><sql>  
	 </sql></stmt>
    <stmt><sql>%%EMPTY%%</sql><sql>one %%N%%</sql>
      <param name="a" type="string"/><param name="b" type="int" length="5"> 7 </param></stmt>
  </createrepos></pre>
</tableset>)")}});
    ASSERT_TRUE(loaded.result.ok) << loaded.result.error;
    const XMLTableSet& set = loaded.set(0);
    EXPECT_EQ(set.name.str(), "DEFAULTS");
    // "v7" is not a number and gives 0, whereas a missing version is refused with 1415.
    EXPECT_EQ(set.version, 0);
    // "maybe" counts as false here, while the same word in a value's isnull is an error.
    EXPECT_FALSE(set.ignoreCustomErrors);
    EXPECT_TRUE(set.insertDataFirst);
    EXPECT_TRUE(set.description.isEmpty());
    EXPECT_TRUE(set.indexPrefix.isEmpty());

    // Stops the test on a mismatch, because the next line indexes the first table.
    ASSERT_EQ(set.tableDefs.size(), 1u);
    const auto& cols = set.tableDefs[0].columns;
    ASSERT_EQ(cols.size(), 5u);
    // The expected state of one column, matched by position, so the rows below must follow the
    // order of the column elements.
    struct Expect {
        const char* name;
        int type, length;
        bool maxLength, key, nullable;
        int index;
    };
    // S1 has no length and S2 has "abc", so both get 255. I1 asks for 40 and the maximum length,
    // but an int keeps 0 and false. Index "%%N%%" expands to 9 and "x" gives 0. An unusable
    // isnullable leaves the column nullable, and an empty primarykey means false although
    // "perhaps" is refused elsewhere. In the last row %%LONG%% is exactly 8 characters as written
    // and 19 once expanded.
    const Expect expect[] = {
        {"S1", KVB_STRING, 255, false, false, true, 0},
        {"S2", KVB_STRING, 255, false, false, true, 0},
        {"S3", KVB_STRING, 40, true, true, true, 9},
        {"I1", KVB_INT, 0, false, false, true, 0},
        // The limit of 8 is counted before expansion.
        {"AVERYLONGCOLUMNNAME", KVB_DATE, 0, false, false, false, 0},
    };
    // The size check above keeps this index inside the five expected rows.
    for (std::size_t i = 0; i < cols.size(); ++i) {
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(cols[i].name.str(), expect[i].name);
        EXPECT_EQ(cols[i].type, expect[i].type);
        EXPECT_EQ(cols[i].length, expect[i].length);
        EXPECT_EQ(cols[i].useMaxLength, expect[i].maxLength);
        EXPECT_EQ(cols[i].primaryKey, expect[i].key);
        EXPECT_EQ(cols[i].nullable, expect[i].nullable);
        EXPECT_EQ(cols[i].indexNumber, expect[i].index);
    }
    // Descriptions have their macros expanded but, unlike names, keep their case.
    EXPECT_EQ(cols[4].description.str(), "d 9");

    // A statement without SQL, or with SQL that is blank or expands to
    // nothing usable, contributes nothing.
    ASSERT_EQ(set.preCreate.size(), 1u);
    const XMLStatement& stmt = set.preCreate[0];
    // The surviving statement has two sql elements. The first leaves no text, so the result comes
    // from "one %%N%%" with N replaced by 9.
    EXPECT_EQ(stmt.sql.str(), "one 9");
    ASSERT_EQ(stmt.params.size(), 2u);
    EXPECT_EQ(stmt.params[0].name.str(), "a");
    EXPECT_EQ(stmt.params[0].type, KVB_STRING);
    // Parameters follow the same length rules as columns: a string without a length gets 255, and
    // the int below drops its 5 for 0.
    EXPECT_EQ(stmt.params[0].length, 255);
    EXPECT_EQ(stmt.params[1].type, KVB_INT);
    EXPECT_EQ(stmt.params[1].length, 0);
    // A parameter's value is its text as written, not expanded, as a string.
    EXPECT_EQ(stmt.params[1].value.getType(), KVB_STRING);
    // The blanks around the 7 survive, so the text is neither trimmed nor turned into a number,
    // even though the parameter is declared int.
    EXPECT_EQ(stmt.params[1].value.asString().str(), " 7 ");
    EXPECT_TRUE(set.preUpdate.empty() && set.postCreate.empty());
}

// The same macro stands in the name, the length and the text of one parameter, so a single load
// shows which of them are expanded.
TEST(Documents, ParamValueIsNotExpandedButNameIs) {
    Loaded loaded({{"d.xml", document(R"(<tableset name="s" version="1">
      <macros><macro key="N" value="9"/></macros>
      <post><updaterepos><stmt><sql>x</sql><param name="p%%N%%" type="string" length="%%N%%">%%N%%</param></stmt>
      </updaterepos></post></tableset>)")}});
    ASSERT_TRUE(loaded.result.ok) << loaded.result.error;
    // at() throws when an entry is missing, which fails the test instead of reading past the end
    // of a vector.
    const XMLStatementParam& p = loaded.set(0).postUpdate.at(0).params.at(0);
    EXPECT_EQ(p.name.str(), "p9");
    // The length is expanded before it is converted; the raw "%%N%%" is not a number and would not
    // give 9.
    EXPECT_EQ(p.length, 9);
    EXPECT_EQ(p.value.asString().str(), "%%N%%");
}

// Comments, loose text and a processing instruction are placed under the root, in the tableset and
// in the tabledef. An unknown element at any of these levels is refused with 1396, so a clean load
// shows that only elements are checked.
TEST(Documents, CommentsAndTextBetweenElementsAreNotElements) {
    LoadResult r = loadDocument(document(R"(<!-- c --> stray text <?pi x?>
      <tableset name="s" version="1"><!-- c --><tabledef name="T"> text <column name="A" type="int"/>
      <!-- c --></tabledef></tableset>)"));
    EXPECT_TRUE(r.ok) << r.error;
    // The single tableset is still counted despite the nodes around it.
    EXPECT_EQ(r.count, 1);
}

}  // namespace
