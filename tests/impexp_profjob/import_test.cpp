// Import of profile jobs: a job crossing roads row by row, what several
// parts of one document share, what is matched in the target, an update
// over a job, and imports that stop part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "kvlog/kvlog.h"

namespace domaintest {
namespace {

class ProfJobImportTest : public ProfJobTest {
  protected:
    // The repository of openTarget, and its profile data access object.
    Repository* targetRepo() {
        return dynamic_cast<RepositoryImportExportManagerImpl*>(secondManager_.get())->getRepository();
    }
    void openTargetProfile() {
        openTarget();
        if (HasFatalFailure()) return;
        target_.reset(targetRepo()->createProfileDataAccess());
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        target_.reset();
        ProfJobTest::TearDown();
    }

    static int jobId(ProfileRepositoryDataAccess* p, const char* name) {
        return idOf(p->findProfileJob(-1, name, ""), "SU_ID");
    }

    // What an import of the seeded job under name writes, read from the
    // source: the name from the path, the importing user as editor, chart
    // properties numbered from 1, and only the field maps of the table
    // metric's own custom metric.
    std::vector<std::string> expectedCopy(int job, const std::string& name) {
        std::vector<std::string> out;
        for (std::string line : jobRows(profile_.get(), common_.get(), job)) {
            if (line.rfind("job ", 0) == 0) line = "job " + name + "|a job|creator|" + getCurrentUserName().str() + "|0";
            if (line == "chart property Chart one color|5|red") line = "chart property Chart one color|1|red";
            if (line == "chart property Chart one width|9|3") line = "chart property Chart one width|2|3";
            if (line.find("metric map") == 0 && line.find("Metric N") != std::string::npos) continue;
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    ProfilePtr target_;
};

TEST_P(ProfJobImportTest, AJobCrossesRoadsRowByRow) {
    const SeededJob s = seedJob();
    openTargetProfile();
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObjectByPath("Job A", "ProfileJob", doc, error)) << error.str();
    const double before = KvbDate::currentDate().asDouble();
    ASSERT_TRUE(secondManager_->importObjectToPath("Copy of A", doc, error)) << error.str();
    const double after = KvbDate::currentDate().asDouble();

    const int copy = jobId(target_.get(), "Copy of A");
    ASSERT_GT(copy, 0);
    const std::vector<std::string> imported = jobRows(target_.get(), secondCommon_.get(), copy);
    EXPECT_EQ(imported, expectedCopy(s.job, "Copy of A"));
    // Sanity of the reading itself: every collection came through.
    for (const char* kind : {"chart property", "alert property", "field metric", "field property", "field link",
                             "table rule field", "table metric", "metric map", "rda field", "global metric",
                             "key value"})
        EXPECT_TRUE(std::any_of(imported.begin(), imported.end(),
                                [&](const std::string& l) { return l.rfind(kind, 0) == 0; }))
            << kind;

    // A fresh UUID, the document's creation date bit for bit, now as the
    // edit date.
    CursorPtr row(target_->getProfileJob(copy));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->next(), FETCH_ROW);
    const std::string uuid = row->getString(findColumn(row.get(), "SU_UUID")).str();
    EXPECT_FALSE(uuid.empty());
    EXPECT_NE(uuid, "JOB-UUID-A");
    EXPECT_EQ(row->getDouble(findColumn(row.get(), "SU_CRDAT")), kCreated);
    const double edited = row->getDouble(findColumn(row.get(), "SU_EDDAT"));
    EXPECT_GE(edited, before);
    EXPECT_LE(edited, after);

    // The rule both tables name and its custom metric were created once,
    // with their fields and memberships.
    EXPECT_EQ(ruleRows(secondCommon_.get(), "Rule A"), ruleRows(common_.get(), "Rule A"));
    EXPECT_EQ(pick(secondCommon_->getRules(), {"RU_DESC"}), std::vector<std::string>{"Rule A"});
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Metric M"});
}

INSTANTIATE_TEST_SUITE_P(Roads, ProfJobImportTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
