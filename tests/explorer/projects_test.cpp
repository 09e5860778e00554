// Exploration projects on every road: creation, renaming, last runs and
// deletion with all their metadata.
#include "domain/explorer_rdaimpl.h"
#include "explorer_test_support.h"

namespace domaintest {
namespace {

// Checks an explorer's project calls from three sides at once: what the tables hold, which change
// records reach the recorder, and what is logged. The fixture plants one row per metadata table
// under a project id and counts those rows again, so a delete can be measured table by table.
// Filling and counting walk the same table list, so a table added to it is covered by both delete
// tests, provided its mandatory key column is known to the fill. The recorder gathers records
// across calls, so tests clear it after their setup and before the step they judge.
class ExplorerProjectsTest : public ExplorerTest {
  protected:
    // One row of the project in each of its metadata tables (the key columns
    // a table needs besides PRJ_ID get a value of their own).
    void fillProjectData(int projectId) {
        for (int i = 0; i < ExplorerRDAImpl::kProjectDataTableCount; ++i) {
            const std::string key = ExplorerRDAImpl::kProjectDataTables[i];
            // The id is bound as text for this one table and as a number for the others, matching
            // the quoting in projectWhere.
            const KvbDatavar project =
                key == "MMATC5" ? KvbDatavar(std::to_string(projectId)) : KvbDatavar(projectId);
            const char* keyColumn = key == "MIDDEF"   ? "ID_UID"
                                    : key == "MSP"    ? "SP_ID"
                                    : key == "MSMPLG" ? "SMP_ID"
                                    : key == "MNOTES" ? "MN_ID"
                                    : key == "MMDEFS" ? "MASN_ID"
                                                      : nullptr;
            // Within one table i is fixed, so two projects never get the same key: at i = 3,
            // project 1 writes 103 and project 2 writes 203.
            if (keyColumn != nullptr)
                exec("INSERT INTO " + table(key.c_str()).str() + " (PRJ_ID, " + keyColumn +
                         ") VALUES (?, ?)",
                     {project, KvbDatavar(projectId * 100 + i)});
            else
                exec("INSERT INTO " + table(key.c_str()).str() + " (PRJ_ID) VALUES (?)", {project});
        }
    }
    // MMATC5 keeps its project id as text.
    static std::string projectWhere(const std::string& key, int projectId) {
        // For project 7 this gives PRJ_ID = '7' on MMATC5 and PRJ_ID = 7 elsewhere.
        std::string where = "PRJ_ID = ";
        if (key == "MMATC5") where += '\'';
        where += std::to_string(projectId);
        if (key == "MMATC5") where += '\'';
        return where;
    }
    // How many rows of the project each metadata table holds.
    std::vector<int> projectRows(int projectId) {
        std::vector<int> out;
        for (int i = 0; i < ExplorerRDAImpl::kProjectDataTableCount; ++i) {
            const std::string key = ExplorerRDAImpl::kProjectDataTables[i];
            // Counts follow the order of the table list, so a mismatch in a compared vector points
            // to the table by its index.
            out.push_back(count(key.c_str(), projectWhere(key, projectId)));
        }
        return out;
    }
};

TEST_P(ExplorerProjectsTest, NamesAreUniquePerFolderAndNewProjectsHaveNeverRun) {
    int id = -1;
    ASSERT_TRUE(explorer()->createProject("Sales", "first look", "ann", 1234, -1, &id));
    CursorPtr project(explorer()->getProject(id));
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->getNumCols(), 13);
    ASSERT_EQ(project->next(), FETCH_ROW);
    EXPECT_EQ(project->getString(1).str(), "Sales");
    EXPECT_EQ(project->getString(3).str(), "first look");
    const double created = project->getValue(2).asDouble();
    // The clock is read again after the creation, so only closeness can be asked here; the two
    // dates below must equal the stored one exactly.
    EXPECT_NEAR(created, KvbDate::currentDate().asDouble(), 0.01);
    EXPECT_EQ(project->getValue(4).asDouble(), created);
    EXPECT_EQ(project->getValue(5).asDouble(), created);
    EXPECT_EQ(project->getString(6).str(), "ann");
    EXPECT_EQ(project->getString(7).str(), "ann");
    const KvbString uuid = project->getString(8);
    // A UUID in text form is 32 hex digits and 4 hyphens.
    EXPECT_EQ(uuid.length(), 36u);
    EXPECT_EQ(project->getInt(9), 0) << "a folder below 1 is the root";
    // Columns 10 to 12 of a project that has never run read 0, 0 and -1.
    EXPECT_EQ(project->getValue(10).asDouble(), 0.0);
    EXPECT_EQ(project->getInt(11), 0);
    EXPECT_EQ(project->getInt(12), -1);
    EXPECT_EQ(project->next(), FETCH_END);
    project.reset();
    EXPECT_EQ(
        [&] {
            // Flattening each record to one text lets a single comparison check the number of
            // records, their order and their fields.
            std::vector<std::string> texts;
            for (const auto& c : recorder_.calls())
                texts.push_back(c.kind.str() + " " + std::to_string(c.changeType) + " " +
                                c.objectType.str() + " " + std::to_string(c.objectId) + " " +
                                c.objectUUID.str());
            return texts;
        }(),
        (std::vector<std::string>{"objectChanged 0 DataExploration " + std::to_string(id) + " " +
                                  uuid.str()}));

    recorder_.clear();
    {
        KvlogCaptureScope capture;
        // A value no creation would hand out: finding it unchanged shows that a refused call
        // leaves the output alone.
        int refused = -7;
        // The first project was created in folder -1, which is stored as 0, so the same name in
        // folder 0 collides with it.
        EXPECT_FALSE(explorer()->createProject("Sales", "again", "bob", 0, 0, &refused));
        EXPECT_EQ(refused, -7);
        const auto logged = records(capture);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, KVLOG_ERROR);
        EXPECT_EQ(logged[0].text, "Project Sales already exists in folder 0");
        EXPECT_EQ(logged[0].sourceFile, "explorer_rdaimpl");
    }
    EXPECT_TRUE(recorder_.calls().empty());
    EXPECT_EQ(count("MPRJ"), 1);
    // The same name is accepted in folder 3, since uniqueness holds per folder.
    const int other = makeProject("Sales", 3);
    EXPECT_GT(other, id);
    EXPECT_TRUE(explorer()->projectNameExists("Sales", 3));
    // Names are compared with case.
    EXPECT_FALSE(explorer()->projectNameExists("sales", 3));
    EXPECT_TRUE(explorer()->projectExists(other));
    // A fresh capture shows that asking for an unknown id is an ordinary "no", with nothing
    // logged.
    KvlogCaptureScope capture;
    EXPECT_FALSE(explorer()->projectExists(other + 10));
    EXPECT_TRUE(records(capture).empty());
    CursorPtr all(explorer()->getProjects());
    EXPECT_EQ(cursorRows(all.get()).size(), 2u);
}

TEST_P(ExplorerProjectsTest, UpdatesAnnounceARenameOnlyWhenTheNameChanged) {
    const int id = makeProject("Sales");
    const KvbString uuid = KvbString(rows("SELECT PRJ_UUID FROM " + table("MPRJ").str())[0]);
    recorder_.clear();
    ASSERT_TRUE(explorer()->updateProject(id, "Sales", "new comment"));
    // A change of case alone counts as a rename, and the rename record replaces the plain change
    // record.
    ASSERT_TRUE(explorer()->updateProject(id, "SALES", "new comment"));
    // No project has this id: the call still succeeds and announces a change with an empty UUID,
    // but adds no row.
    ASSERT_TRUE(explorer()->updateProject(id + 5, "Ghost", "x"));
    EXPECT_EQ(rows("SELECT PRJ_NM, PRJ_COMM FROM " + table("MPRJ").str()),
              (std::vector<std::string>{"SALES|new comment"}));
    std::vector<std::string> texts;
    for (const auto& c : recorder_.calls())
        texts.push_back(c.kind.str() + " " + std::to_string(c.objectId) + " " + c.objectUUID.str() +
                        " " + c.oldName.str() + ">" + c.newName.str() + " " +
                        std::to_string(c.changeType));
    const std::string s = std::to_string(id);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"objectChanged " + s + " " + uuid.str() + " > 2",
                                        "objectRenamed " + s + " " + uuid.str() + " Sales>SALES -1",
                                        "objectChanged " + std::to_string(id + 5) + "  > 2"}));

    recorder_.clear();
    // Recording a run touches the three run columns and announces nothing. The fraction .75 is
    // exact in binary, so the date reads back unchanged.
    ASSERT_TRUE(explorer()->setProjectLastRun(id, 45000.75, 42, 1));
    EXPECT_EQ(rows("SELECT LRDATE, LRDUR, LRST FROM " + table("MPRJ").str()),
              (std::vector<std::string>{"45000.75|42|1"}));
    EXPECT_TRUE(recorder_.calls().empty());
}

TEST_P(ExplorerProjectsTest, DeleteTakesEveryMetadataRowOfTheProjectAndNothingShared) {
    const int doomed = makeProject("Doomed");
    const int kept = makeProject("Kept");
    int db = -1, tableId = -1, field = -1;
    // Each step needs the id from the one before. These rows belong to no project, so they must
    // outlive the delete.
    ASSERT_TRUE(explorer()->addConnection("sales", "DSN=sales", "R", &db));
    ASSERT_TRUE(explorer()->addTable(db, "ORDERS", "dbo", "TABLE", "cat", &tableId));
    ASSERT_TRUE(explorer()->addField(tableId, db, "ID", "int", 4, 1, &field));
    fillProjectData(doomed);
    fillProjectData(kept);
    const std::vector<int> one(ExplorerRDAImpl::kProjectDataTableCount, 1);
    // Without this check, a fill that wrote nothing would make the zero counts after the delete
    // pass.
    ASSERT_EQ(projectRows(doomed), one);
    recorder_.clear();

    ASSERT_TRUE(explorer()->deleteProject(doomed));
    EXPECT_EQ(projectRows(doomed), std::vector<int>(ExplorerRDAImpl::kProjectDataTableCount, 0));
    EXPECT_EQ(projectRows(kept), one);
    EXPECT_FALSE(explorer()->projectExists(doomed));
    EXPECT_TRUE(explorer()->projectExists(kept));
    EXPECT_EQ((std::vector<int>{count("MDBCON"), count("MTABLE"), count("MDFLD")}),
              (std::vector<int>{1, 1, 1}));
    ASSERT_EQ(recorder_.calls().size(), 1u);
    EXPECT_EQ(recorder_.calls()[0].kind.str(), "objectDeleted");
    // The URI carries the project's name, although its row is gone by the time the record is
    // checked.
    EXPECT_EQ(recorder_.calls()[0].uri.str(), "repos:///Doomed?type=DataExploration");
    EXPECT_FALSE(backend()->inTransaction());

    // Clears the metadata tables but leaves the project's own row.
    ASSERT_TRUE(explorer()->deleteProjectData(kept));
    EXPECT_EQ(projectRows(kept), std::vector<int>(ExplorerRDAImpl::kProjectDataTableCount, 0));
    EXPECT_TRUE(explorer()->projectExists(kept)) << "the data alone goes";
}

TEST_P(ExplorerProjectsTest, ADeleteThatFailsKeepsEveryRowAndSaysNothing) {
    const int id = makeProject("Stays");
    fillProjectData(id);
    // With one listed table missing, the delete fails partway, and whatever it had already removed
    // from other tables must come back.
    exec("DROP TABLE " + table("MNOTES").str());
    recorder_.clear();
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(explorer()->deleteProject(id));
        EXPECT_EQ(errorRecords(capture).size(), 1u) << ::testing::PrintToString(errorRecords(capture));
    }
    for (int i = 0; i < ExplorerRDAImpl::kProjectDataTableCount; ++i) {
        const std::string key = ExplorerRDAImpl::kProjectDataTables[i];
        // The dropped table can't be counted.
        if (key == "MNOTES") continue;
        EXPECT_EQ(count(key.c_str(), projectWhere(key, id)), 1) << key << " is rolled back";
    }
    EXPECT_TRUE(explorer()->projectExists(id));
    EXPECT_TRUE(recorder_.calls().empty());
    // The failed delete must also close its transaction, or later work would run inside it.
    EXPECT_FALSE(backend()->inTransaction());
}

// Runs each test above once per entry of kRoads.
INSTANTIATE_TEST_SUITE_P(Roads, ExplorerProjectsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
