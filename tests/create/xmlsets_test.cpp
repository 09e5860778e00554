// The XML table sets carried out against a repository: create, count,
// upgrade and delete modes, markers and macros, seed rows, ignored errors
// and the error texts.
#include "create_support.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

// Runs table-set documents against a live repository. A test writes its XML with writeSets, calls
// create so that the sets found there are applied, and then compares the tables, rows and recorded
// versions with what it expects. Tests of upgrade, delete mode, markers and row insertion go
// further: they open the repository through impl() and call its methods directly. writeSets has to
// come before the create or apply call that is meant to see the document.
class TableSets : public CreateTest {
  protected:
    using ImplPtr = std::unique_ptr<RepositoryImpl, RepoRelease>;
    // A fatal ASSERT needs a void function, so a failed open is recorded with EXPECT_NE and the
    // null pointer still goes back to the caller. The returned pointer owns the repository and
    // releases it through RepoRelease on reset or at the end of its scope.
    ImplPtr impl() {
        ImplPtr repo(openImpl());
        EXPECT_NE(repo, nullptr) << adminError();
        return repo;
    }
};

// A set of version 0 is skipped on creation yet recorded; a set named like a
// version row of the repository itself gets no row of its own; seed values
// match their columns ignoring case, and a value not given is null.
TEST_P(TableSets, CreationSkipsAndRecordsAndSeeds) {
    // The first seed row spells its columns "name" and "n" against NAME and N, which tests the
    // case rule. NOTE is given by neither row and N is missing from the second, which tests the
    // nulls.
    writeSets("a.xml",
              "<tableset name=\"zero\" version=\"0\">"
              "<tabledef name=\"ZTB\"><column name=\"A\" type=\"int\"/></tabledef></tableset>"
              "<tableset name=\"ncoa\" version=\"2\">"
              "<tabledef name=\"NCT\"><column name=\"A\" type=\"int\"/></tabledef></tableset>"
              "<tableset name=\"seeds\" version=\"4\">"
              "<tabledef name=\"SDT\"><column name=\"ID\" type=\"int\" primarykey=\"true\"/>"
              "<column name=\"NAME\" type=\"string\" length=\"10\"/>"
              "<column name=\"NOTE\" type=\"string\"/><column name=\"N\" type=\"int\"/>"
              "<tablerows><row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/>"
              "<value column=\"name\" isnull=\"false\">a</value>"
              "<value column=\"n\" isnull=\"false\">7</value></row>"
              "<row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/>"
              "<value column=\"NAME\" isnull=\"false\">b</value></row></tablerows>"
              "</tabledef></tableset>");
    ASSERT_TRUE(create()) << adminError();
    EXPECT_FALSE(tableExists("ZTB"));
    EXPECT_TRUE(tableExists("NCT"));
    // The set ncoa carries version 2, yet NCOA stays at 1 because that row is the repository's
    // own. ZERO is listed with 0 although its table ZTB was not made.
    EXPECT_EQ(infoRows(), (std::vector<std::string>{"KVREPOSITORY|5", "NCOA|1", "SEEDS|4",
                                                    "ZERO|0"}));
    EXPECT_EQ(rows("SELECT ID, NAME, NOTE, N FROM " + tbl("SDT") + " ORDER BY ID"),
              (std::vector<std::string>{"1|a|<null>|7", "2|b|<null>|<null>"}));
    // The id counter is kept under the table's name and holds the last id handed out: two
    // generated rows leave 2.
    EXPECT_EQ(rows("SELECT NI_VAL FROM " + tbl("UCURID") + " WHERE NI_KEY='SDT'"),
              std::vector<std::string>{"2"});
}

TEST_P(TableSets, CountMatchesWhatUpgradeApplies) {
    writeSets("grow.xml", "<tableset name=\"grow\" version=\"1\">"
                          "<tabledef name=\"GRW\"><column name=\"A\" type=\"int\"/></tabledef>"
                          "</tableset>");
    ASSERT_TRUE(create()) << adminError();
    // The same file is rewritten after creation, so two sets are pending: grow, recorded at 1 and
    // now at 2, and later, which has no row yet. The pre statements add one row to UPLOG on each
    // run, so that table shows afterwards how often the upgrade was carried out.
    writeSets("grow.xml",
              "<tableset name=\"grow\" version=\"2\">"
              "<tabledef name=\"GRW\"><column name=\"A\" type=\"int\"/>"
              "<column name=\"B\" type=\"string\" length=\"12\" indexnum=\"1\"/></tabledef>"
              "<pre><updaterepos><stmt><sql>CREATE TABLE IF NOT EXISTS $$UPLOG$$ (A INTEGER)</sql>"
              "</stmt><stmt><sql>INSERT INTO $$UPLOG$$ (A) VALUES (?)</sql>"
              "<param name=\"a\" type=\"int\">2</param></stmt></updaterepos></pre></tableset>"
              "<tableset name=\"later\" version=\"1\">"
              "<tabledef name=\"LTR\"><column name=\"A\" type=\"int\"/></tabledef></tableset>");

    {
        ImplPtr repo = impl();
        int count = -1;
        // The third argument asks for an upgrade and the fourth for counting only. The count
        // covers both pending sets, the raised one and the new one.
        ASSERT_TRUE(repo->applyXMLTableSets(false, false, true, true, &count));
        EXPECT_EQ(count, 2);
        EXPECT_FALSE(tableExists("LTR")) << "counting changes nothing";
        // count still holds 2 from the counting call, so the 0 below shows that a real run sets it
        // anew.
        ASSERT_TRUE(repo->applyXMLTableSets(false, false, true, false, &count))
            << repo->getErrorMessage().str();
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(columnsOf("GRW"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(tableExists("LTR"));
    // The set applied for the first time by the upgrade has its row now.
    EXPECT_EQ(infoRows(), (std::vector<std::string>{"GROW|2", "KVREPOSITORY|5", "LATER|1", "NCOA|1"}));

    // The first repository object has been released by now. A newly opened one must find nothing
    // pending from the recorded versions alone, not from state left in memory.
    ImplPtr again = impl();
    int count = -1;
    ASSERT_TRUE(again->applyXMLTableSets(false, false, true, true, &count));
    EXPECT_EQ(count, 0);
    // Applying with nothing pending succeeds, and the count pointer may be null.
    ASSERT_TRUE(again->applyXMLTableSets(false, false, true, false, nullptr));
    // A single row proves that the second upgrade did not repeat the pre statements. Its value 2
    // came through the bound parameter.
    EXPECT_EQ(rows("SELECT A FROM " + tbl("UPLOG")), std::vector<std::string>{"2"});
}

TEST_P(TableSets, DeleteModeAppliesEverySetWithoutRowsOrVersions) {
    // Delete mode is told apart by what it leaves behind: PREONE comes from a pre statement of a
    // normal set, POSTZERO from a post statement of a set with version 0, which creation would
    // skip. The seed row with insertdatafirst is there to show that no rows are inserted while
    // deleting.
    writeSets("del.xml",
              "<tableset name=\"one\" version=\"1\" insertdatafirst=\"true\">"
              "<tabledef name=\"DA1\"><column name=\"A\" type=\"int\"/>"
              "<tablerows><row><value column=\"A\" isnull=\"false\">1</value></row></tablerows>"
              "</tabledef><pre><deleterepos><stmt><sql>CREATE TABLE $$PREONE$$ (A INTEGER)</sql>"
              "</stmt></deleterepos></pre></tableset>"
              "<tableset name=\"skipped\" version=\"0\">"
              "<post><deleterepos><stmt><sql>CREATE TABLE $$POSTZERO$$ (A INTEGER)</sql>"
              "</stmt></deleterepos></post></tableset>");
    ASSERT_TRUE(create()) << adminError();
    // Taken before the delete run, so the comparison at the end shows that the version rows were
    // left untouched.
    const std::vector<std::string> info = infoRows();
    {
        RecordingCallback callback;
        admin_->setStatusCallback(&callback);
        ImplPtr repo = impl();
        ASSERT_TRUE(repo->applyXMLTableSets(true, false, false, false, nullptr))
            << repo->getErrorMessage().str();
        // The repository is released first and the callback detached next. The callback is a local
        // object, so the administration must not keep its address beyond this block.
        repo.reset();
        admin_->setStatusCallback(nullptr);
        // A seed row written in delete mode would show up here as a message containing INSERT.
        for (const std::string& m : callback.messages)
            EXPECT_EQ(m.find("INSERT"), std::string::npos) << m;
    }
    EXPECT_FALSE(tableExists("DA1"));
    EXPECT_TRUE(tableExists("PREONE"));
    EXPECT_TRUE(tableExists("POSTZERO"));
    EXPECT_EQ(infoRows(), info);
}

TEST_P(TableSets, MarkersAndMacros) {
    ASSERT_TRUE(create()) << adminError();
    ImplPtr repo = impl();
    ReposDataAccess* b = repo->getBackend();
    const KvbString none;
    auto table = [&](const char* text) {
        // The first of the three flags selects table names instead of a key and value, the second
        // asks for the quoted form and the third for the full name from getTableName. With the
        // last two off, as in the && case below, the bare name between the markers is returned.
        return repo->expandMarkers(KvbString(text), "$$", none, none, true, true, true).str();
    };
    const std::string quoted = b->getTableName("TAB", true, -1).str();
    const std::string plain = b->getTableName("TAB", false, -1).str();
    EXPECT_EQ(table("SELECT * FROM $$TAB$$"), "SELECT * FROM " + quoted);
    EXPECT_EQ(table("$$TAB$$,$$TAB$$"), quoted + "," + quoted);
    // Markers work in pairs. The third $$ has no partner, so it and the text after it are copied
    // unchanged.
    EXPECT_EQ(table("$$TAB$$ and $$open"), quoted + " and $$open") << "unpaired: the rest stays";
    EXPECT_EQ(repo->expandMarkers("##TAB##", "##", none, none, true, false, true).str(), plain);
    EXPECT_EQ(repo->expandMarkers("&&TAB&&", "&&", none, none, true, false, false).str(), "TAB");

    auto macro = [&](const char* text, const char* key, const char* value) {
        return repo->expandMarkers(KvbString(text), "%%", KvbString(key), KvbString(value), false,
                                   false, false)
            .str();
    };
    // Only a pair that encloses the given key is replaced. Pairs around other names keep their
    // markers, so a later call with another key can still find them.
    EXPECT_EQ(macro("%%X%% %%Y%% %%K%%", "K", "v"), "%%X%% %%Y%% v");
    EXPECT_EQ(macro("a%%k%%b", "K", "v"), "avb") << "keys ignore letter case";
    EXPECT_EQ(macro("%%K%% 100%%", "K", "v"), "v 100%%");
    {
        KvlogCaptureScope capture;
        // The value contains its own marker, so each replacement yields another: %%K%% becomes
        // <%%K%%>, then <<%%K%%>>, and so on. The expansion has to stop by itself, return the text
        // reached so far and log a warning.
        const std::string looped = macro("%%K%%", "K", "<%%K%%>");
        EXPECT_NE(looped.find("%%K%%"), std::string::npos) << "the text reached is kept";
        EXPECT_FALSE(
            capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl", KVLOG_WARNING).empty());
    }
}

TEST_P(TableSets, StatementsRunWithTheirParametersAndPrefixedNames) {
    // The macro sits inside a quoted SQL literal, so it is replaced as plain text, while the two
    // question marks take the parameters in document order. The second parameter has no text and
    // is therefore stored as null.
    writeSets("stmt.xml",
              "<tableset name=\"stmts\" version=\"1\">"
              "<macros><macro key=\"who\" value=\"someone\"/></macros>"
              "<tabledef name=\"MAC\"><column name=\"V\" type=\"string\"/>"
              "<column name=\"N\" type=\"int\"/><column name=\"R\" type=\"real\"/></tabledef>"
              "<post><createrepos><stmt><sql>INSERT INTO $$MAC$$ (V, N, R) VALUES ('%%who%%', ?, ?)"
              "</sql><param name=\"n\" type=\"int\">5</param><param name=\"r\" type=\"real\">"
              "</param></stmt></createrepos></post></tableset>");
    ASSERT_TRUE(create()) << adminError();
    EXPECT_EQ(rows("SELECT V, N, R FROM " + tbl("MAC")),
              std::vector<std::string>{"someone|5|<null>"});
}

TEST_P(TableSets, InsertDataFirstRunsThePostStatementsOverTheRows) {
    // The two sets differ only in name, table and insertdatafirst, so a difference in the result
    // can come only from that attribute.
    auto set = [](const char* name, const char* table, bool first) {
        return std::string("<tableset name=\"") + name + "\" version=\"1\" insertdatafirst=\"" +
               (first ? "true" : "false") + "\"><tabledef name=\"" + table +
               "\"><column name=\"V\" type=\"string\"/><tablerows><row>"
               "<value column=\"V\" isnull=\"false\">row</value></row></tablerows></tabledef>"
               "<post><createrepos><stmt><sql>UPDATE $$" +
               table + "$$ SET V = 'post'</sql></stmt></createrepos></post></tableset>";
    };
    writeSets("first.xml", set("first", "IDF", true) + set("after", "IDL", false));
    ASSERT_TRUE(create()) << adminError();
    // With the rows in first, the UPDATE finds the row and changes it to "post". Without the
    // attribute it runs over an empty table, and the row inserted afterwards keeps "row".
    EXPECT_EQ(rows("SELECT V FROM " + tbl("IDF")), std::vector<std::string>{"post"});
    EXPECT_EQ(rows("SELECT V FROM " + tbl("IDL")), std::vector<std::string>{"row"});
}

TEST_P(TableSets, IgnoredErrorsAreLoggedAndTheSetIsRecorded) {
    // Two failures are built in: a seed value that is no number for an int column, and a statement
    // on a table that does not exist. With ignorecustomerrors set, neither may stop the creation.
    writeSets("lenient.xml",
              "<tableset name=\"lenient\" version=\"3\" ignorecustomerrors=\"true\">"
              "<tabledef name=\"GEN\"><column name=\"ID\" type=\"int\" primarykey=\"true\"/>"
              "<column name=\"N\" type=\"int\"/><tablerows>"
              "<row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/>"
              "<value column=\"N\" isnull=\"false\">not a number</value></row>"
              "<row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/></row>"
              "</tablerows></tabledef>"
              "<post><createrepos><stmt><sql>INSERT INTO $$NOSUCH$$ (A) VALUES (1)</sql></stmt>"
              "</createrepos></post></tableset>");
    ASSERT_TRUE(create()) << adminError();
    EXPECT_EQ(rows("SELECT I_VERS FROM " + tbl("INFO") + " WHERE I_TYPE='LENIENT'"),
              std::vector<std::string>{"3"});
    // The rejected first row had already used up id 1, so the row that survives has id 2.
    EXPECT_EQ(rows("SELECT ID, N FROM " + tbl("GEN")), std::vector<std::string>{"2|<null>"});

    // A generated-id row without its key column fails even so.
    ImplPtr repo = impl();
    XMLTableDefinitions* definitions = repo->getTableDefinitions();
    int sets = 0;
    XMLTableSet* lenient = nullptr;
    ASSERT_TRUE(definitions->loadAll(&sets));
    ASSERT_TRUE(definitions->getTableSet(0, &lenient));
    // Emptying the first row's values removes the entry for the key column ID, which the generated
    // id needs. ignorecustomerrors does not cover this case, so the insert has to fail.
    lenient->tableDefs[0].rows.begin()->second.values.clear();
    EXPECT_FALSE(repo->insertXMLTableRows(*lenient, nullptr));
    EXPECT_EQ(repo->getErrorMessage().str(), "Key column name (ID) not found in mValues map");
}

// A failure not ignored ends the creation; the repository's text (and so the
// administration's) is the database's reason, not a general text.
TEST_P(TableSets, AFailedStatementNamesItsReason) {
    writeSets("strict.xml", "<tableset name=\"strict\" version=\"1\">"
                            "<post><createrepos><stmt><sql>INSERT INTO $$NOSUCH$$ (A) VALUES (1)"
                            "</sql></stmt></createrepos></post></tableset>");
    EXPECT_FALSE(create());
    const std::string text = adminError();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, msg(1584).str());
    std::string lower = text;
    // Databases may report the name in another letter case, so the text is lowered before the
    // search. The cast matters because tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("nosuch"), std::string::npos) << text;
    // A creation that fails must not leave something that is taken for a repository.
    EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_NONE);
}

TEST_P(TableSets, RefusedNamesAndAFailedLoadStayFailed) {
    writeSets("bad.xml", "<tableset name=\"bad\" version=\"1\">"
                         "<tabledef name=\"A-B\"><column name=\"A\" type=\"int\"/></tabledef>"
                         "</tableset>");
    EXPECT_FALSE(create());
    EXPECT_EQ(admin_->getErrorMessage(), msg(1396, "A-B"));
    EXPECT_FALSE(tableExists("A"));

    ImplPtr repo = impl();
    // The second attempt shows that a failed load is not remembered as a finished one. It must
    // fail again with the same text instead of reporting success with no sets.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(repo->applyXMLTableSets(false, false, true, true, nullptr));
        EXPECT_EQ(repo->getErrorMessage(), msg(1396, "A-B"));
    }
}

// Runs each test above once for every entry of kRoads, with roadName supplying the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Roads, TableSets, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace createtest
