// Calls that look for a row before they write it, run by two writers of one
// repository at once on every road: the look and the write are one step of
// a level of the call's own, so the second writer waits for the first and
// then finds what it stored. They used to run as separate statements (a
// name lock outside a level ends with its statement), and both writers
// stored the row.
#include <functional>
#include <string>
#include <thread>

#include "domain_fixture.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"

namespace domaintest {
namespace {

class CheckThenWriteTest : public DomainTest {};

struct CheckThenWriteCase {
    const char* call;
    const char* tableKey;
    const char* where;  // the one row both writers write
    // What the second writer's call answers once the first's row stands.
    bool secondAnswer;
    std::function<bool(Repository*)> write;
};

TEST_P(CheckThenWriteTest, TheSecondWriterWaitsAndFindsTheFirstWritersRow) {
    const CheckThenWriteCase cases[] = {
        {"getSharedDataFolder", "FOLDER", "FLDR_NAM = 'Shared Data' AND FLDR_PAR = 0", true,
         [](Repository* r) {
             Owned<MetadataRepositoryDataAccess> m(r->createMetadataDataAccess());
             int id = 0;
             return m && m->getSharedDataFolder(&id);
         }},
        {"setExecutionProperty", "EXPROP", "EX_ID = 3 AND RU_ID = 4 AND PR_NAME = 'p'", true,
         [](Repository* r) {
             Owned<MonitorRepositoryDataAccess> m(r->createMonitorDataAccess());
             return m && m->setExecutionProperty(3, 4, "p", "v", true);
         }},
        // A pair linked already is refused.
        {"addRuleCustomMetric", "RUCMME", "CM_ID = 5 AND RU_ID = 6", false,
         [](Repository* r) {
             Owned<CommonRepositoryDataAccess> c(r->createCommonDataAccess());
             return c && c->addRuleCustomMetric(6, 5, 1);
         }},
    };
    Repository* other = openAnother();
    ASSERT_NE(other, nullptr);
    for (const CheckThenWriteCase& c : cases) {
        SCOPED_TRACE(c.call);
        // The first writer's row stands uncommitted in a caller's level
        // while the second writer calls.
        ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
        EXPECT_TRUE(c.write(repo()));
        bool second = !c.secondAnswer;
        std::thread writer([&] { second = c.write(other); });
        // Time for the second writer to reach its look; the outcome does not
        // depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(backend()->endTransaction(true));
        writer.join();
        EXPECT_EQ(second, c.secondAnswer);
        EXPECT_EQ(count(c.tableKey, c.where), 1);
    }
    other->release();
}

INSTANTIATE_TEST_SUITE_P(Roads, CheckThenWriteTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
