// Rows written in batches over a backend, on every road: whole and in order
// at every batch boundary, a batch refused in its middle, and the batch
// scope of a domain object.
#include <string>
#include <vector>

#include "access/repos_batch_insert.h"
#include "domain_fixture.h"
#include "profile/prof_rdaimpl.h"

namespace domaintest {
namespace {

class BatchInsertTest : public DomainTest {
  protected:
    // A small batch, so that the boundaries are cheap to reach.
    static constexpr int kBatch = 4;

    ReposBatchInserter inserter() {
        return ReposBatchInserter(backend(), table("JGMET"), {"MET_NAME", "MET_VAL", "SU_ID"}, kBatch);
    }
    // The names of job's global metric rows, in the order the table gives
    // them (insertion order: the readers' order).
    std::vector<std::string> names(int job) {
        return rows("SELECT MET_NAME FROM " + table("JGMET").str() + " WHERE SU_ID=?", {KvbDatavar(job)});
    }
    // The database refuses a global metric row whose value is "bad".
    void refuseBadValues() { refuseInsertsOf("JGMET", "MET_VAL", "bad"); }
};

TEST_P(BatchInsertTest, RowsArriveWholeAndInOrderAtEveryBatchBoundary) {
    ReposBatchInserter probe = inserter();
    // A server batches; SQLite writes each row at once.
    EXPECT_EQ(probe.batchRows(), isPostgres() ? kBatch : 1);
    const int b = probe.batchRows();
    const int counts[] = {0, 1, b - 1, b, b + 1, 2 * b + 1};
    int job = 100;
    for (const int n : counts) {
        SCOPED_TRACE(std::to_string(n) + " rows");
        ++job;
        ReposBatchInserter rows = inserter();
        std::vector<std::string> expected;
        for (int i = 0; i < n; ++i) {
            expected.push_back("m" + std::to_string(i));
            ASSERT_TRUE(rows.add({KvbDatavar(KvbString(expected.back())), KvbDatavar(KvbString("v")), KvbDatavar(job)}))
                << rows.reason().str();
        }
        // Whole batches are written as they fill; only the rest waits.
        EXPECT_EQ(rows.pendingRows(), n % b);
        EXPECT_EQ(static_cast<int>(names(job).size()), n - n % b);
        ASSERT_TRUE(rows.flush()) << rows.reason().str();
        EXPECT_EQ(rows.pendingRows(), 0);
        EXPECT_EQ(names(job), expected);
        EXPECT_TRUE(rows.flush()) << "a flush with nothing waiting";
    }
}

TEST_P(BatchInsertTest, ARowRefusedInTheMiddleOfABatchFailsTheUnitAndLeavesNothing) {
    refuseBadValues();
    ReposBatchInserter probe = inserter();
    const int b = probe.batchRows();
    // A first batch written whole, then the refused row in the middle of the
    // second (on SQLite: the refused row itself).
    const int refusedAt = b + b / 2;
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ReposBatchInserter rows = inserter();
    bool failed = false;
    int failedAt = -1;
    for (int i = 0; i < 3 * b && !failed; ++i) {
        const KvbString value(i == refusedAt ? "bad" : "good");
        failed = !rows.add({KvbDatavar(KvbString("m" + std::to_string(i))), KvbDatavar(value), KvbDatavar(7)});
        if (failed) failedAt = i;
    }
    if (!failed) failed = !rows.flush();
    ASSERT_TRUE(failed) << "the refused row is reported";
    // Reported by the add that completed its batch (each row's own on SQLite).
    EXPECT_EQ(failedAt, isPostgres() ? 2 * b - 1 : refusedAt);
    EXPECT_NE(rows.reason().str().find("refused"), std::string::npos) << rows.reason().str();
    EXPECT_TRUE(rows.failed());
    // Nothing more is taken, nothing waits to be written later.
    EXPECT_FALSE(rows.add({KvbDatavar(KvbString("late")), KvbDatavar(KvbString("good")), KvbDatavar(7)}));
    EXPECT_FALSE(rows.flush());
    EXPECT_EQ(rows.pendingRows(), 0);
    ASSERT_TRUE(backend()->endTransaction(false));
    EXPECT_TRUE(names(7).empty()) << "the rollback takes back the batches written before";
}

TEST_P(BatchInsertTest, ARowOfTheWrongWidthIsRefused) {
    ReposBatchInserter rows = inserter();
    EXPECT_FALSE(rows.add({KvbDatavar(KvbString("m")), KvbDatavar(7)}));
    EXPECT_NE(rows.reason().str().find("2 values for the 3 columns"), std::string::npos) << rows.reason().str();
    EXPECT_FALSE(rows.flush());
    EXPECT_TRUE(names(7).empty());
}

TEST_P(BatchInsertTest, AnObjectInABatchScopeReadsWhatItWroteAndNamesAFailedTable) {
    Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
    ASSERT_NE(profile, nullptr);
    auto* object = dynamic_cast<BaseRDAImpl*>(profile.get());
    ASSERT_NE(object, nullptr);
    refuseBadValues();
    ASSERT_TRUE(profile->beginTransaction(true, nullptr));
    {
        BaseRDAImpl::RowBatchScope scope(object);
        for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(profile->addProfileJobGlobalMetric(9, name, "good"));
        // The read writes the waiting rows first.
        CursorPtr read(profile->getProfileJobGlobalMetrics(9));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(cursorColumn(read.get(), 0), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(scope.failedTable(), nullptr);

        // A refused row is reported by the statement that writes its batch.
        EXPECT_TRUE(profile->addProfileJobGlobalMetric(9, "d", "bad") || !isPostgres());
        if (isPostgres()) {
            EXPECT_FALSE(scope.flush());
        }
        ASSERT_NE(scope.failedTable(), nullptr);
        EXPECT_EQ(std::string(scope.failedTable()), "JGMET");
        KvbString why;
        profile->getErrorMessage(why);
        EXPECT_NE(why.str().find("refused"), std::string::npos) << why.str();
        // Every later statement of the object fails until the scope ends.
        EXPECT_EQ(CursorPtr(profile->getProfileJobGlobalMetrics(9)), nullptr);
    }
    ASSERT_TRUE(profile->endTransaction(false));
    EXPECT_TRUE(names(9).empty());
}

INSTANTIATE_TEST_SUITE_P(Roads, BatchInsertTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
