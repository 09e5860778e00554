// An import is one unit of work. Through a backend that fails the n-th write
// (the first, one in the middle, the last) an import of each of the nine
// kinds fails and leaves every table as it was, the id counter aside; an
// update that fails leaves the object it was writing over whole; inside a
// caller's transaction the import joins it and the caller's rollback takes
// it all back; an import that commits sends its events after the commit and
// one that fails sends none.
#include "fault_rda.h"
#include "../impexp_task/task_fixture.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_event_manager.h"

namespace domaintest {
namespace {

using ExplorerPtr = Owned<ExplorerRepositoryDataAccess>;
using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// Every event, and whether a transaction level was open on the backend when
// it came.
class LevelAwareEvents final : public RepositoryEventManager {
  public:
    explicit LevelAwareEvents(ReposDataAccess* backend) : backend_(backend) {}
    void objectChanged(const KvbString&, int changeType, const KvbString& type, int id, const KvbString&) override {
        add("changed " + std::to_string(changeType) + " " + type.str() + " " + std::to_string(id));
    }
    void objectRenamed(const KvbString&, const KvbString& type, int id, const KvbString&, const KvbString& oldName,
                       const KvbString& newName) override {
        add("renamed " + type.str() + " " + std::to_string(id) + " " + oldName.str() + " " + newName.str());
    }
    void objectDeleted(const KvbString&, const KvbString& uri, int, const KvbString&) override {
        add("deleted " + uri.str());
    }
    std::vector<std::string> lines;
    bool cameInsideALevel = false;

  private:
    void add(const std::string& line) {
        lines.push_back(line);
        if (backend_->inTransaction()) cameInsideALevel = true;
    }
    ReposDataAccess* backend_;
};

class UnitTest : public TaskTest {
  protected:
    void TearDown() override {
        explorer_.reset();
        profile_.reset();
        TaskTest::TearDown();
    }
    void openAccess() {
        explorer_.reset(repo()->createExplorerDataAccess());
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(explorer_, nullptr);
        ASSERT_NE(profile_, nullptr);
    }

    // Every row of every table of the repository but the id counters,
    // "<table>: <row>", sorted.
    std::vector<std::string> everyTable() {
        const std::vector<std::string> names =
            isPostgres() ? rows("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                "current_schema() AND table_name LIKE 't1\\_%'")
                         : rows("SELECT name FROM sqlite_master WHERE type = 'table'");
        std::vector<std::string> out;
        for (const std::string& name : names) {
            std::string lower = name;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "ucurid") == 0) continue;
            for (const std::string& row : rows("SELECT * FROM " + name)) out.push_back(name + ": " + row);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // A small profile job: one source, one table with two fields (a metric
    // each), a table rule on Rule A with a rule field, a chart and an alert.
    int seedJob(const char* name) {
        ProfileRepositoryDataAccess* p = profile_.get();
        const int job = p->addProfileJob(name, "a job", "JOB-UUID", 46000.5, 46001.5, "creator", "editor", 0);
        EXPECT_GT(job, 0);
        const int dsn = p->addProfileJobDSN(job, "crm", "FILE=crm.db", "");
        const int table = p->addProfileJobTable(job, dsn, "", "main", "CUST", "", "", "", 0, "", "", "", 0, 0, 0, "N",
                                                0, 0, "N");
        for (const char* field : {"EMAIL", "NAME"}) {
            const int f = p->addProfileJobField(job, dsn, table, field, "Y", 1);
            EXPECT_TRUE(p->addProfileJobFieldMetric(job, dsn, table, f, "NULLS", "Y"));
        }
        const int rule = idOf(common_->findRule(-1, "Rule A", ""), "RU_ID");
        const int seq = p->addProfileJobTableRule(job, table, rule, "Rule A", 1, 100, "BR-UID");
        EXPECT_GT(seq, 0);
        EXPECT_TRUE(p->addProfileJobTableRuleField(job, seq, table, rule, "Rule A", "EMAIL", "F1"));
        EXPECT_GT(p->addProfileJobChart(job, "crm", "", "main", "CUST", "EMAIL", "f1", "Chart", "c.txt"), 0);
        EXPECT_GT(p->addProfileJobAlert(job, "crm", "", "main", "CUST", "EMAIL", "", "Missing", "Rule A", "", "FIELD",
                                        "AL-1"),
                  0);
        return job;
    }

    std::string exportOf(int id, const char* type, const char* uuid = "") {
        KvbString doc, error;
        EXPECT_TRUE(manager_->exportObject(id, type, uuid, doc, error, nullptr)) << type << ": " << error.str();
        return doc.str();
    }

    // One import of the table below: a document imported as new, or written
    // over the stored object the target gives.
    struct Import {
        const char* what;
        std::string document;
        std::function<int()> target;  // null: import as new
        const char* type;
        const char* sent = nullptr;  // the start of an event it sends, null: none looked for
    };
    bool run(const Import& i, KvbString& error) {
        error = KvbString("");
        if (!i.target) return manager_->importObject(KvbString(i.document), 0, error);
        RecordingListener listener;
        return manager_->updateObjectOnImport(i.target(), i.type, "", KvbString(i.document), 0, error, &listener);
    }

    // The documents of the nine kinds, made in this repository, which is
    // then replaced by a new one of the same road; the targets of the
    // updates are made there.
    std::vector<Import> imports() {
        openAccess();
        const Seeded s = seedTask();
        const int metric = common_->addCustomMetric("Standalone", "pre", "exp", "post");
        EXPECT_TRUE(common_->addCustomMetricField(metric, "in1", "I"));
        EXPECT_TRUE(common_->addCustomMetricField(metric, "out1", "O"));
        const int collection = common_->addGlobalCategory("Colours", "all colours");
        for (const char* locale : {"en", "de"})
            EXPECT_GT(common_->addGlobalCategoryDefinition(collection, locale, 1, "p", 2, "t", "d"), 0);
        EXPECT_TRUE(common_->addGlobalCategoryField(collection, "crm", "", "main", "CUST", "COLOUR", true, "S", 10, 1));
        int source = -1;
        EXPECT_TRUE(monitor_->createSource("Feed", "SRC-UUID", "u", 0, &source));
        int project = -1, db = -1, table = -1;
        EXPECT_TRUE(explorer_->createProject("Survey", "first look", "analyst", 0, 0, &project));
        EXPECT_TRUE(explorer_->addConnection("salesdb", "DSN=sales", "ODBC", &db));
        EXPECT_TRUE(explorer_->addTable(db, "orders", "dbo", "TABLE", "cat", &table));
        EXPECT_TRUE(explorer_->addProjectTable(project, table));
        const int job = seedJob("Job A");

        std::vector<Import> out = {
            {"CustomMetric", exportOf(metric, "CustomMetric"), nullptr, "CustomMetric"},
            {"Collection", exportOf(collection, "Collection"), nullptr, "Collection"},
            {"Source", exportOf(source, "Source", "SRC-UUID"), nullptr, "Source"},
            {"Dimension", exportOf(s.region, "Dimension", "DIM-R"), nullptr, "Dimension"},
            {"Threshold", exportOf(s.levels, "Threshold", "THR-L"), nullptr, "Threshold"},
            {"Rule", exportOf(s.ruleA, "Rule", "RULE-A"), nullptr, "Rule", "changed 0 Rule "},
            {"Task", exportOf(s.task, "Task", "TASK-UUID"), nullptr, "Task", "changed 0 Task "},
            {"ProfileJob", exportOf(job, "ProfileJob", "JOB-UUID"), nullptr, "ProfileJob", "changed 0 ProfileJob "},
            // Import as new is not offered for explorations: the update is
            // their import.
            {"DataExploration over a stored one",
             exportOf(project, "DataExploration"),
             [this] { return storedProject_; }, "DataExploration"},
            // The job the import above made, cleared and written again.
            {"ProfileJob over the stored job", exportOf(job, "ProfileJob", "JOB-UUID"),
             [this] { return idOf(profile_->findProfileJob(-1, "Job A", ""), "SU_ID"); }, "ProfileJob",
             "changed 2 ProfileJob "},
            {"Task over the stored task", exportOf(s.task, "Task", "TASK-UUID"),
             [this] { return idOf(monitor_->findTask(-1, "Nightly", ""), "JB_ID"); }, "Task"},
        };
        explorer_.reset();
        profile_.reset();
        TearDown();
        SetUp();
        openAccess();
        EXPECT_TRUE(explorer_->createProject("Other name", "", "analyst", 0, 0, &storedProject_));
        return out;
    }

    ExplorerPtr explorer_;
    ProfilePtr profile_;
    int storedProject_ = -1;
};

TEST_P(UnitTest, AFailedImportLeavesNothingAndSendsNoEvent) {
    const std::vector<Import> all = imports();
    ASSERT_FALSE(HasFailure());
    LevelAwareEvents events(backend());
    KvresEventManagerScope installed(&events);
    for (const Import& i : all) {
        SCOPED_TRACE(i.what);
        const std::vector<std::string> before = everyTable();
        // The caller's level is joined: the caller's rollback takes the whole
        // import back. Its writes are counted on the way.
        FaultingReposDataAccess counting(backend());
        interposeBackend(&counting);
        ASSERT_TRUE(common_->beginTransaction(false, nullptr));
        KvbString error;
        EXPECT_TRUE(run(i, error)) << error.str();
        EXPECT_TRUE(backend()->inTransaction()) << "the caller's level stays open";
        EXPECT_TRUE(common_->endTransaction(false));
        interposeBackend(nullptr);
        EXPECT_EQ(everyTable(), before) << "the caller's rollback";
        events.lines.clear();
        events.cameInsideALevel = false;
        // The kinds write through plain statements, thresholds through a
        // prepared one. (A task passes over a threshold it cannot make, so
        // its prepared writes are not among the failures here.)
        const FaultOp op =
            counting.callCount(FaultOp::ParamExec) > 0 ? FaultOp::ParamExec : FaultOp::StatementExecute;
        const int writes = counting.callCount(op);
        ASSERT_GT(writes, 0);
        for (const int nth : {1, (writes + 1) / 2, writes}) {
            SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
            FaultingReposDataAccess faulting(backend());
            faulting.failCall(op, nth, "disk full");
            interposeBackend(&faulting);
            const bool imported = run(i, error);
            interposeBackend(nullptr);
            EXPECT_TRUE(faulting.allFired());
            EXPECT_FALSE(imported) << "a write that fails fails the import";
            EXPECT_FALSE(backend()->inTransaction());
            EXPECT_EQ(everyTable(), before);
            EXPECT_EQ(events.lines, std::vector<std::string>{}) << "no event for rows rolled back";
        }
        // The document itself is sound: without a failure it is stored, and
        // its events come after the commit.
        EXPECT_TRUE(run(i, error)) << error.str();
        EXPECT_NE(everyTable(), before);
        EXPECT_FALSE(events.cameInsideALevel) << testing::PrintToString(events.lines);
        if (i.sent != nullptr) {
            EXPECT_TRUE(std::any_of(events.lines.begin(), events.lines.end(),
                                    [&](const std::string& line) { return line.rfind(i.sent, 0) == 0; }))
                << testing::PrintToString(events.lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, UnitTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
