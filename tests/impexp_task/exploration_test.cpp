// Data explorations: the partial document an export writes, and the update
// over a stored project that writes only its name and comment.
#include <regex>

#include "task_fixture.h"

namespace domaintest {
namespace {

using ExplorerPtr = Owned<ExplorerRepositoryDataAccess>;

// Each test starts with one stored project that has one table. The table matters by its absence:
// the export does not write it, and an update from such a document must not remove it.
class ExplorationTest : public TaskTest {
  protected:
    void SetUp() override {
        TaskTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a repository that may not be there.
        if (HasFatalFailure()) return;
        explorer_.reset(repo()->createExplorerDataAccess());
        ASSERT_NE(explorer_, nullptr);
        ASSERT_TRUE(explorer_->createProject("Survey", "first look", "analyst", 0, 0, &project_));
        ASSERT_TRUE(explorer_->addProjectTable(project_, 42));
        // createProject is given no UUID, so the stored one is read back for the comparisons in
        // the tests.
        uuid_ = pick(explorer_->getProject(project_), {"PRJ_UUID"}).at(0);
    }
    void TearDown() override {
        // The data access object came from the repository, so it is released before the base class
        // takes its own parts down.
        explorer_.reset();
        TaskTest::TearDown();
    }

    // Gives the attribute names in document order, repeats included, so comparing with a list
    // checks presence, order and count at once. Names with other characters than capitals, digits
    // and underscores are not matched.
    static std::vector<std::string> attributeNames(const std::string& doc) {
        std::vector<std::string> names;
        // A named object, because the iterators refer to the expression for as long as they run.
        const std::regex attr("<Attr name=\"([A-Z_0-9]+)\"");
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), attr); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1].str());
        return names;
    }

    ExplorerPtr explorer_;
    int project_ = -1;
    std::string uuid_;
};

TEST_P(ExplorationTest, AnExportHoldsTheProjectRowAloneAndSaysSo) {
    RecordingListener listener;
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObject(project_, "DataExploration", "", doc, error, &listener)) << error.str();
    // The whole list is compared, so an attribute too many fails just like a missing one.
    EXPECT_EQ(attributeNames(doc.str()),
              (std::vector<std::string>{"PRJ_ID", "PRJ_NM", "PRJ_DATE", "PRJ_COMM", "PMDATE", "PADATE", "PMUSER",
                                        "PCUSER", "PRJ_UUID", "FLDR_ID", "LRDATE", "LRDUR", "LRST"}));
    // The project has a table, but no child list may appear in the document.
    EXPECT_EQ(doc.str().find("<Collection"), std::string::npos) << doc.str();
    EXPECT_NE(doc.str().find("uuid=\"" + uuid_ + "\""), std::string::npos) << doc.str();
    EXPECT_NE(doc.str().find(">first look<"), std::string::npos) << doc.str();
    EXPECT_TRUE(listener.has("1|The export does not contain all known metadata for this object."))
        << ::testing::PrintToString(listener.lines);
    // Exported by path the same.
    KvbString byPath;
    ASSERT_TRUE(manager_->exportObjectByPath("Survey", "DataExploration", byPath, error)) << error.str();
    EXPECT_EQ(attributeNames(byPath.str()), attributeNames(doc.str()));

    // A project cannot be made from such a document.
    error = KvbString("");
    EXPECT_FALSE(manager_->importObject(doc, 0, error));
    EXPECT_EQ(error.str(), "NOT IMPLEMENTED.");
    // The refused import must leave no trace: a project written in part would show as a second
    // name.
    EXPECT_EQ(pick(explorer_->getProjects(), {"PRJ_NM"}), std::vector<std::string>{"Survey"});
}

// The stored name wins over a different one (letter case counts), as for
// every kind; the comment is always the document's; nothing else of the
// project changes.
TEST_P(ExplorationTest, AnUpdateWritesOnlyTheNameAndComment) {
    struct Case {
        const char* documentName;
        const char* nameLine;
        const char* storedName;
    };
    // Both cases run over the same project, one after the other. The first leaves the name
    // "Survey" in place, so the second meets a document whose name agrees with the stored one.
    const Case cases[] = {
        {"Other", "2|Changing 'DataExploration' name from original \"Other\" to new \"Survey\" on import.", "Survey"},
        {"Survey", "2|Using original 'DataExploration' name \"Survey\" on import.", "Survey"},
    };
    // The columns an update may not touch. Besides the name and comment, PMDATE and PMUSER are
    // left out, so the test makes no claim about those two.
    const std::vector<std::string> kept{"PRJ_ID", "PRJ_DATE", "PADATE", "PCUSER", "PRJ_UUID", "FLDR_ID", "LRDATE",
                                        "LRDUR", "LRST"};
    // Read once before the loop, so a change made by the first update would still be seen after
    // the second.
    const std::vector<std::string> before = pick(explorer_->getProject(project_), kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documentName);
        // The document disagrees with the stored row on purpose: PCUSER is "someone else" where
        // the project was created by "analyst", and the UUID is another one. None of this may
        // reach the row.
        const std::string doc = document("DataExploration", "DOC-UUID",
                                         {{"PRJ_NM", c.documentName},
                                          {"PRJ_COMM", std::string("comment of ") + c.documentName},
                                          {"PCUSER", "someone else"},
                                          {"PADATE", "1.5"},
                                          {"PRJ_UUID", "DOC-UUID"}});
        RecordingListener listener;
        KvbString error;
        ASSERT_TRUE(manager_->updateObjectOnImport(project_, "DataExploration", KvbString(uuid_), KvbString(doc), 0,
                                                   error, &listener))
            << error.str();
        EXPECT_TRUE(listener.has(c.nameLine)) << ::testing::PrintToString(listener.lines);
        EXPECT_TRUE(listener.has("2|Changing 'DataExploration' UUID from original \"DOC-UUID\" to new \"" + uuid_ +
                                 "\" on import."))
            << ::testing::PrintToString(listener.lines);
        EXPECT_TRUE(listener.has("1|Update metadata for Data Exploration: Not all known metadata is contained."));
        // The first case gives "Survey|comment of Other": the stored name together with the
        // document's comment.
        EXPECT_EQ(pick(explorer_->getProject(project_), {"PRJ_NM", "PRJ_COMM"}),
                  std::vector<std::string>{std::string(c.storedName) + "|comment of " + c.documentName});
        EXPECT_EQ(pick(explorer_->getProject(project_), kept), before);
        // The table row added in SetUp is still there, although the document lists no tables.
        EXPECT_EQ(count("MPJTBL"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ExplorationTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
