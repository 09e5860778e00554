// Several writers on one repository at once, on every road: processes of
// their own (concurrency_worker) and threads of this process with a
// Repository each. A writer waits for another one's lock instead of failing,
// and a look-up with the create it decides on is one step.

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "concurrency_work.h"
#include "dac/dac.h"
#include "worker_process.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain_fixture.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_impact_analysis.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repobjmgr.h"


namespace domaintest {
namespace {

using conctest::Tally;

// A concurrency_worker process.
class Worker : public conctest::WorkerProcess {
  public:
    Worker() : WorkerProcess(REPOS_CONCURRENCY_WORKER) {}
};

class ConcurrencyTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        dir_ = repostest::freshDir("concurrency");
        std::filesystem::create_directories(dir_ / "table_sets");
        KvbString connection, prefix;
        repo()->getConnectionInfo(connection, prefix);
        connection_ = connection.str();
        prefix_ = prefix.isNull() ? "" : prefix.str();
        // A file through the connectivity layer reports its connection
        // string; the file is opened by its path.
        const std::size_t file = connection_.find("FILE=");
        if (!isPostgres() && file != std::string::npos)
            connection_ = connection_.substr(file + 5, connection_.find(';', file) - file - 5);
    }

    // The arguments every worker starts with.
    std::vector<std::string> workerArgs(const std::vector<std::string>& task) {
        std::vector<std::string> args{
            GetParam().name, connection_, prefix_,
            (dir_ / ("worker" + std::to_string(++workers_) + ".lst")).string()};
        args.insert(args.end(), task.begin(), task.end());
        return args;
    }
    // Another Repository on this test's repository, opened in this process.
    std::unique_ptr<conctest::OpenedRepository> openAgain() {
        auto opened = std::make_unique<conctest::OpenedRepository>(
            GetParam().name, connection_, prefix_,
            (dir_ / ("thread" + std::to_string(++workers_) + ".lst")).string());
        EXPECT_NE(opened->repo(), nullptr) << opened->error();
        return opened;
    }
    std::string writeFile(const std::string& name, const KvbString& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text.str();
        return path;
    }
    KvbString exportOf(const char* path, const char* type) {
        conctest::ImportExportPtr manager(repo()->createImportExportManager());
        KvbString document, error;
        EXPECT_TRUE(manager->exportObjectByPath(KvbString(path), KvbString(type), document, error))
            << error.str();
        return document;
    }

    std::filesystem::path dir_;
    std::string connection_, prefix_;
    int workers_ = 0;
};

// Two processes, then two threads, each importing and deleting profile jobs
// in one repository: every import and delete succeeds and does what it says.
TEST_P(ConcurrencyTest, WritersImportingAndDeletingJobsWaitForEachOther) {
    constexpr int kRounds = 30;
    {
        Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
        ASSERT_GT(
            profile->addProfileJob("Job A", "a job", "JOB-UUID-A", 46000.0, 46000.0, "me", "me", 0),
            0);
    }
    const KvbString document = exportOf("Job A", "ProfileJob");
    ASSERT_FALSE(document.isEmpty());
    const std::string file = writeFile("job.xml", document);

    Tally processes;
    {
        Worker first, second;
        ASSERT_TRUE(first.start(workerArgs({"jobs", file, "P1", std::to_string(kRounds)})));
        ASSERT_TRUE(second.start(workerArgs({"jobs", file, "P2", std::to_string(kRounds)})));
        processes.add(first.finish());
        processes.add(second.finish());
    }
    Tally threads;
    {
        auto one = openAgain(), two = openAgain();
        ASSERT_NE(one->repo(), nullptr);
        ASSERT_NE(two->repo(), nullptr);
        Tally a, b;
        std::thread first(
            [&] { a = conctest::importAndDeleteJobs(one->repo(), document, "T1", kRounds); });
        std::thread second(
            [&] { b = conctest::importAndDeleteJobs(two->repo(), document, "T2", kRounds); });
        first.join();
        second.join();
        threads.add(a);
        threads.add(b);
    }
    std::cout << "[ " << GetParam().name << " ] processes " << processes.ok << " ok / "
              << processes.failed << " failed / " << processes.wrong << " wrong; threads "
              << threads.ok << " ok / " << threads.failed << " failed / " << threads.wrong
              << " wrong\n";
    EXPECT_EQ(processes.failed + processes.wrong, 0) << processes.reasonText();
    EXPECT_EQ(processes.ok, 2 * kRounds);
    EXPECT_EQ(threads.failed + threads.wrong, 0) << threads.reasonText();
    EXPECT_EQ(threads.ok, 2 * kRounds);
}

// Two processes adding events while a third reads them: every add succeeds,
// no read fails, and the last read holds every event added.
TEST_P(ConcurrencyTest, EventWritersAndAReaderShareOneQueue) {
    constexpr int kEvents = 100;
    Worker reader, first, second;
    ASSERT_TRUE(reader.start(workerArgs({"read-events"})));
    ASSERT_TRUE(reader.ready());
    ASSERT_TRUE(first.start(workerArgs({"events", "W1", std::to_string(kEvents)})));
    ASSERT_TRUE(second.start(workerArgs({"events", "W2", std::to_string(kEvents)})));
    Tally written = first.finish();
    written.add(second.finish());
    reader.go();
    const Tally read = reader.finish();

    EXPECT_EQ(written.failed, 0) << written.reasonText();
    EXPECT_EQ(written.ok, 2 * kEvents);
    EXPECT_EQ(read.failed, 0) << read.reasonText();
    std::set<int> added(written.values.begin(), written.values.end());
    std::set<int> seen(read.values.begin(), read.values.end());
    EXPECT_EQ(added.size(), written.values.size()) << "every event has an id of its own";
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), added.begin(), added.end()));
}

// Two processes importing one rule document at the same moment, round after
// round: the rule is created once, and neither import fails because of the
// other. On a server also inside a level of each caller's begun without
// immediate: the check and the insert below it are still one step. (On a
// SQLite file such a level cannot take the write lock later, so two of them
// that both read before they write are refused there by design.)
TEST_P(ConcurrencyTest, TwoImportsOfOneRuleCreateItOnce) {
    constexpr int kRounds = 20;
    struct Case {
        const char* name;
        bool inCallersLevel;
        bool serverOnly;
    };
    static const Case kCases[] = {
        {"each import on its own", false, false},
        {"each import inside a caller's level begun without immediate", true, true},
    };
    Owned<CommonRepositoryDataAccess> common(repo()->createCommonDataAccess());
    const int seeded =
        common->addRule("Rule R", "T", "A > 1", "", "", "me", "RULE-UUID-R", 0, "", "");
    ASSERT_GT(seeded, 0);
    const std::string file = writeFile("rule.xml", exportOf("Rule R", "Rule"));
    ASSERT_TRUE(common->deleteRule(seeded));

    const std::string countSql = "SELECT RU_ID FROM " + table("RULE").str() + " WHERE RU_DESC = ?";
    for (const Case& c : kCases) {
        if (c.serverOnly && !isPostgres()) continue;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            std::vector<std::string> task{"rule", file, "Rule R"};
            if (c.inCallersLevel) task.push_back("level");
            Worker first, second;
            ASSERT_TRUE(first.start(workerArgs(task)));
            ASSERT_TRUE(second.start(workerArgs(task)));
            ASSERT_TRUE(first.ready());
            ASSERT_TRUE(second.ready());
            first.go();
            second.go();
            Tally imports = first.finish();
            imports.add(second.finish());
            // The second import finds the path taken or the rule there; either
            // way nothing is created twice.
            EXPECT_GE(imports.ok, 1) << imports.reasonText();
            for (const std::string& why : imports.reasons)
                EXPECT_NE(why.find("already exists"), std::string::npos) << why;
            const std::vector<std::string> ids = rows(countSql, {KvbDatavar(KvbString("Rule R"))});
            ASSERT_EQ(ids.size(), 1u);
            ASSERT_TRUE(common->deleteRule(std::stoi(ids[0])));
        }
    }
}

// Two writers, each with a Repository of its own, importing the same source,
// dimension or threshold at the same moment: the import that finds it
// created a moment before takes the stored one, so both succeed and there
// is one row.
TEST_P(ConcurrencyTest, TwoImportsOfOneMonitoringObjectCreateItOnce) {
    constexpr int kRounds = 20;
    Owned<MonitorRepositoryDataAccess> monitor(repo()->createMonitorDataAccess());
    int source = -1, dimension = -1, threshold = -1;
    ASSERT_TRUE(monitor->createSource("Feed", "SRC-RACE", "me", 0, &source));
    ASSERT_TRUE(monitor->createDimension("Region", "by region", "me", "DIM-RACE", 0, &dimension));
    const KvbString names[7] = {"low", "high", "", "", "", "", ""};
    const double starts[7] = {0.0, 5.0};
    const double ends[7] = {5.0, 10.0};
    const int colors[7] = {1, 2};
    ASSERT_TRUE(monitor->createThreshold("Levels", "two", "me", "THR-RACE", 0, 2, names, starts, ends, colors,
                                         &threshold));
    struct Case {
        const char* type;
        int id;
        const char* uuid;
        const char* tableKey;
        const char* nameColumn;
        const char* name;
        std::function<bool(int)> remove;
    };
    const Case cases[] = {
        {"Source", source, "SRC-RACE", "EXSRC", "ES_NAME", "Feed", [&](int id) { return monitor->deleteSource(id); }},
        {"Dimension", dimension, "DIM-RACE", "DIMENS", "DIM_NAME", "Region",
         [&](int id) { return monitor->deleteDimension(id); }},
        {"Threshold", threshold, "THR-RACE", "THRHLD", "THR_NAME", "Levels",
         [&](int id) { return monitor->deleteThreshold(id); }},
    };
    std::vector<std::unique_ptr<conctest::OpenedRepository>> opened;
    std::vector<conctest::ImportExportPtr> managers;
    for (int w = 0; w < 2; ++w) {
        opened.push_back(openAgain());
        ASSERT_NE(opened.back()->repo(), nullptr);
        managers.emplace_back(opened.back()->repo()->createImportExportManager());
        ASSERT_NE(managers.back(), nullptr);
    }
    conctest::ImportExportPtr exporter(repo()->createImportExportManager());
    for (const Case& c : cases) {
        KvbString document, error;
        ASSERT_TRUE(exporter->exportObject(c.id, c.type, c.uuid, document, error, nullptr)) << error.str();
        ASSERT_TRUE(c.remove(c.id)) << c.type;
        const std::string namedSql = "SELECT " + std::string(c.nameColumn) + " FROM " +
                                     table(c.tableKey).str() + " WHERE " + c.nameColumn + " = ?";
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(c.type) + ", round " + std::to_string(round));
            std::string reasons[2];
            std::latch start(2);
            std::vector<std::thread> threads;
            for (int w = 0; w < 2; ++w)
                threads.emplace_back([&, w] {
                    KvbString why;
                    start.arrive_and_wait();
                    if (!managers[w]->importObject(document, 0, why)) reasons[w] = "failed: " + why.str();
                });
            for (std::thread& t : threads) t.join();
            EXPECT_EQ(reasons[0], "");
            EXPECT_EQ(reasons[1], "");
            ASSERT_EQ(rows(namedSql, {KvbDatavar(KvbString(c.name))}).size(), 1u);
            exec("DELETE FROM " + table(c.tableKey).str() + " WHERE " + c.nameColumn + " = ?",
                 {KvbDatavar(KvbString(c.name))});
        }
    }
}

// Two processes drawing the first ids of the same new keys at the same
// moment: each key gets one counter row, and no id is handed out twice.
TEST_P(ConcurrencyTest, FirstDrawsOfANewKeyAddOneCounterRow) {
    constexpr int kKeys = 20;
    Worker first, second;
    ASSERT_TRUE(first.start(workerArgs({"next-ids", "RACE", std::to_string(kKeys)})));
    ASSERT_TRUE(second.start(workerArgs({"next-ids", "RACE", std::to_string(kKeys)})));
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());
    first.go();
    second.go();
    const Tally a = first.finish(), b = second.finish();
    ASSERT_EQ(a.failed + b.failed, 0) << a.reasonText() << b.reasonText();
    ASSERT_EQ(a.values.size(), static_cast<std::size_t>(kKeys));
    ASSERT_EQ(b.values.size(), static_cast<std::size_t>(kKeys));
    for (int n = 0; n < kKeys; ++n) {
        SCOPED_TRACE("key RACE" + std::to_string(n));
        EXPECT_NE(a.values[n], b.values[n]);
        EXPECT_EQ(count("UCURID", "NI_KEY = 'RACE" + std::to_string(n) + "'"), 1);
    }
}


// Writers storing one lineage resource at the same moment, each with a
// Repository of its own: a writer that finds it stored a moment before gets
// the stored one, never a clash, and the resource has one row. As a call of
// its own (createResource) and inside analyses of two explorations that
// share a database and a table (analyzeObject, one transaction each).
TEST_P(ConcurrencyTest, WritersStoringOneLineageResourceGetTheStoredOne) {
    constexpr const char* kRepository = "repository|concurrency";
    Owned<ExplorerRepositoryDataAccess> explorer(repo()->createExplorerDataAccess());
    int db = -1, orders = -1;
    ASSERT_TRUE(explorer->addConnection("salesdb", "DSN=sales", "ODBC", &db));
    ASSERT_TRUE(explorer->addTable(db, "orders", "dbo", "TABLE", "cat", &orders));
    std::vector<int> projects;
    for (const char* name : {"survey one", "survey two"}) {
        int project = -1;
        ASSERT_TRUE(explorer->createProject(name, "", "tester", 0, 0, &project));
        ASSERT_TRUE(explorer->addProjectTable(project, orders));
        projects.push_back(project);
    }

    struct Case {
        const char* name;
        int writers;
        int rounds;
        // What writer w stores in round r; true when it reported success.
        std::function<bool(RepositoryImpactAnalysis*, int w, int r)> store;
        // The rows of IMPRCS that must be there once each.
        std::function<std::vector<std::string>(int r)> stored;
    };
    const std::string identities = "SELECT RCS_ID FROM " + table("IMPRCS").str() + " WHERE RCS_IDTY = ?";
    const Case cases[] = {
        {"createResource", 4, 100,
         [](RepositoryImpactAnalysis* svc, int, int r) {
             Owned<KvResource> stored(
                 svc->createResource("orders", "Table", KvbString("table|orders|" + std::to_string(r))));
             return stored != nullptr && stored->getIdentity().str() == "table|orders|" + std::to_string(r);
         },
         [](int r) { return std::vector<std::string>{"table|orders|" + std::to_string(r)}; }},
        {"analyzeObject", 2, 20,
         [&](RepositoryImpactAnalysis* svc, int w, int) {
             const KvbString id(std::to_string(projects[w]));
             Owned<KvResource> object(svc->getObjectResource(kRepository, "DataExploration",
                                                             w == 0 ? "survey one" : "survey two", id, ""));
             return object != nullptr && svc->analyzeObject(object.get(), kRepository, "DataExploration", id, "");
         },
         [&](int) {
             std::vector<std::string> out;
             for (const std::string& row : rows("SELECT RCS_IDTY FROM " + table("IMPRCS").str() +
                                                " WHERE RCS_TYPE IN ('Table', 'Database')"))
                 out.push_back(row);
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<conctest::OpenedRepository>> opened;
        std::vector<Owned<RepositoryImpactAnalysis>> services;
        for (int w = 0; w < c.writers; ++w) {
            opened.push_back(openAgain());
            ASSERT_NE(opened.back()->repo(), nullptr);
            services.emplace_back(opened.back()->repo()->createImpactAnalysis());
            ASSERT_NE(services.back(), nullptr);
        }
        int failures = 0;
        std::string reasons;
        for (int round = 0; round < c.rounds; ++round) {
            // Every round starts from lineage tables without the shared rows.
            exec("DELETE FROM " + table("IMPDEP").str());
            exec("DELETE FROM " + table("IMPRCS").str());
            std::vector<int> ok(c.writers, 0);
            std::latch start(c.writers);
            std::vector<std::thread> threads;
            for (int w = 0; w < c.writers; ++w)
                threads.emplace_back([&, w] {
                    start.arrive_and_wait();
                    ok[w] = c.store(services[w].get(), w, round) ? 1 : 0;
                });
            for (std::thread& t : threads) t.join();
            for (int w = 0; w < c.writers; ++w) {
                if (ok[w] != 0) continue;
                ++failures;
                reasons += "\n  round " + std::to_string(round) + ": " + services[w]->getErrorMessage().str();
            }
            const std::vector<std::string> stored = c.stored(round);
            ASSERT_FALSE(stored.empty());
            for (const std::string& identity : stored)
                ASSERT_EQ(rows(identities, {KvbDatavar(KvbString(identity))}).size(), 1u)
                    << identity << " in round " << round;
        }
        EXPECT_EQ(failures, 0) << reasons;
    }
}

// A writer that holds an import's unit open in one repository on a server,
// and other writers of other objects of the same repository at that moment:
// none of them waits for the first (each connection gives up a lock wait
// after 5 s, so a wait fails the case rather than hanging it).
// Holds the unit of every profile job import or update open after the job's
// rows are written, until told to let it go.
class HeldJobImports final : public RepositoryObjectManagerImpl {
  public:
    HeldJobImports(RepositoryImportExportManagerImpl* manager, RepositoryObjectManagerImpl* real)
        : RepositoryObjectManagerImpl(manager), real_(real) {}
    bool deleteObject(int objectId, const KvbString& uuid, KvbString& errorText) override {
        return real_->deleteObject(objectId, uuid, errorText);
    }
    bool exportObject(int objectId, const KvbString& uuid, KvbString& document, KvbString& errorText) override {
        return real_->exportObject(objectId, uuid, document, errorText);
    }
    bool importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                      KvbString& errorText) override {
        return hold(real_->importObject(root, folderId, newName, errorText));
    }
    bool updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID,
                              int folderId, const KvbString& targetName, KvbString& errorText) override {
        return hold(real_->updateObjectOnImport(root, targetId, targetUUID, folderId, targetName, errorText));
    }
    IdCounts idsNeeded(RepositoryMetadataObject* root) override { return real_->idsNeeded(root); }

    std::future<void> written() { return written_.get_future(); }
    void letGo() { letGo_.set_value(); }

  private:
    bool hold(bool written) {
        written_.set_value();
        letGo_.get_future().wait();
        return written;
    }
    RepositoryObjectManagerImpl* real_;
    std::promise<void> written_, letGo_;
};

class ServerConcurrencyTest : public ConcurrencyTest {
  protected:
    void TearDown() override {
        // A test that stopped early still lets the held unit go.
        if (thread_.joinable()) finishHeld();
        ConcurrencyTest::TearDown();
    }
    // Runs write on another Repository of this repository, on a thread of
    // its own, whose profile job imports and updates hold their unit open
    // once their rows are written; returns at that moment.
    void startHeld(std::function<bool(RepositoryImportExportManager*, KvbString&)> write) {
        holder_ = openAgain();
        ASSERT_NE(holder_->repo(), nullptr);
        held_.reset(holder_->repo()->createImportExportManager());
        auto* heldImpl = dynamic_cast<RepositoryImportExportManagerImpl*>(held_.get());
        ASSERT_NE(heldImpl, nullptr);
        real_ = heldImpl->findObjectManager(KvbString("ProfileJob"));
        ASSERT_NE(real_, nullptr);
        holding_ = new HeldJobImports(heldImpl, real_);
        ASSERT_EQ(heldImpl->replaceObjectManager("ProfileJob", holding_), real_);
        std::future<void> written = holding_->written();
        thread_ = std::thread([this, write] { heldOk_ = write(held_.get(), heldError_); });
        written.wait();
    }
    // Lets the held unit go: empty when write succeeded, else why not.
    std::string finishHeld() {
        holding_->letGo();
        thread_.join();
        held_.reset();
        releaseObjectManager(real_);
        return heldOk_ ? std::string() : "failed: " + heldError_.str();
    }
    // Another Repository of this repository whose lock waits give up after
    // 5 s, so that a wait fails a case rather than hanging it.
    std::unique_ptr<conctest::OpenedRepository> openImpatient() {
        auto other = openAgain();
        if (other->repo() == nullptr) return other;
        Owned<CommonRepositoryDataAccess> common(other->repo()->createCommonDataAccess());
        // Session settings are not the caller's SQL to change: the test
        // sets this one on the connection underneath.
        auto* native = static_cast<DacConnection*>(BaseRDAImpl::backendOf(common.get())->getNativeConnection());
        EXPECT_TRUE(native != nullptr && native->execute("SET lock_timeout = '5s'", nullptr));
        if (native != nullptr) native->close();  // the reference getNativeConnection added
        return other;
    }

  private:
    std::unique_ptr<conctest::OpenedRepository> holder_;
    conctest::ImportExportPtr held_;
    RepositoryObjectManagerImpl* real_ = nullptr;
    HeldJobImports* holding_ = nullptr;
    std::thread thread_;
    bool heldOk_ = false;
    KvbString heldError_;
};

// A job of one source, table, field and table rule, whose rule exists; its
// id, and its document into *document.
int addJobJ(Repository* repo, KvbString* document) {
    Owned<CommonRepositoryDataAccess> common(repo->createCommonDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(repo->createProfileDataAccess());
    const int rule = common->addRule("Rule J", "T", "A > 1", "", "", "me", "RULE-UUID-J", 0, "", "");
    EXPECT_GT(rule, 0);
    const int job = profile->addProfileJob("Job J", "a job", "JOB-UUID-J", 46000.0, 46000.0, "me", "me", 0);
    const int dsn = profile->addProfileJobDSN(job, "crm", "FILE=crm.db", "");
    const int source = profile->addProfileJobTable(job, dsn, "", "main", "T1", "", "", "", 0, "", "", "", 0, 0, 0,
                                                   "N", 0, 0, "N");
    EXPECT_GT(profile->addProfileJobField(job, dsn, source, "F1", "N", 0), 0);
    EXPECT_GT(profile->addProfileJobTableRule(job, source, rule, "Rule J", 1, 0, ""), 0);
    conctest::ImportExportPtr manager(repo->createImportExportManager());
    KvbString error;
    EXPECT_TRUE(manager->exportObjectByPath("Job J", "ProfileJob", *document, error)) << error.str();
    return job;
}

TEST_P(ServerConcurrencyTest, ImportersOfDifferentObjectsDoNotWaitForEachOther) {
    KvbString document;
    addJobJ(repo(), &document);
    ASSERT_FALSE(document.isEmpty());

    startHeld([&](RepositoryImportExportManager* held, KvbString& error) {
        return held->importObjectToPath("Held Job", document, error);
    });
    if (HasFatalFailure()) return;

    auto other = openImpatient();
    ASSERT_NE(other->repo(), nullptr);
    Owned<CommonRepositoryDataAccess> otherCommon(other->repo()->createCommonDataAccess());
    conctest::ImportExportPtr otherManager(other->repo()->createImportExportManager());
    struct Case {
        const char* name;
        std::function<std::string()> write;  // empty on success, else why it failed
    };
    const Case cases[] = {
        {"an import of another job",
         [&] {
             KvbString error;
             return otherManager->importObjectToPath("Other Job", document, error) ? std::string() : error.str();
         }},
        {"a new rule",
         [&] {
             return otherCommon->addRule("Rule K", "T", "B > 1", "", "", "me", "RULE-UUID-K", 0, "", "") > 0
                        ? std::string()
                        : other->repo()->getErrorMessage().str();
         }},
        {"a new custom metric",
         [&] {
             return otherCommon->addCustomMetric("Metric K", "", "e", "") > 0 ? std::string()
                                                                               : other->repo()->getErrorMessage().str();
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.write(), "") << c.name;

    EXPECT_EQ(finishHeld(), "");
    for (const char* name : {"Held Job", "Other Job"})
        EXPECT_EQ(count("JSETUP", std::string("SU_NAME = '") + name + "'"), 1) << name;
}

// An update written over a job holds its unit open: an import of another job
// at that moment does not wait for it, since the update drew its ids before
// its unit began, as an import does, and holds no counter row.
TEST_P(ServerConcurrencyTest, AnImporterDoesNotWaitForAnUpdateHoldingItsUnit) {
    KvbString document;
    const int job = addJobJ(repo(), &document);
    ASSERT_FALSE(document.isEmpty());

    startHeld([&](RepositoryImportExportManager* held, KvbString& error) {
        return held->updateObjectOnImport(job, "ProfileJob", "JOB-UUID-J", document, 0, error, nullptr);
    });
    if (HasFatalFailure()) return;

    auto other = openImpatient();
    ASSERT_NE(other->repo(), nullptr);
    conctest::ImportExportPtr otherManager(other->repo()->createImportExportManager());
    KvbString error;
    EXPECT_TRUE(otherManager->importObjectToPath("Other Job", document, error)) << error.str();

    EXPECT_EQ(finishHeld(), "");
    for (const char* name : {"Job J", "Other Job"})
        EXPECT_EQ(count("JSETUP", std::string("SU_NAME = '") + name + "'"), 1) << name;
    EXPECT_EQ(count("JFLD"), 2) << "the update's field and the import's";
}

INSTANTIATE_TEST_SUITE_P(Roads, ConcurrencyTest, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Server, ServerConcurrencyTest, ::testing::Values(kRoads[2]), roadName);

}  // namespace
}  // namespace domaintest
