// Transaction levels as callers meet them, on every road.
#include <functional>
#include <set>

#include "../impexp_task/task_fixture.h"
#include "row_table.h"
#include "access/repos_transaction.h"
#include "admin/repositoryimpl.h"
#include "fault_rda.h"
#include "kvres/kvres.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_folder_manager.h"
#include "sqlite_lock_holder.h"

namespace domaintest {
namespace {

using repostest::RepoPtr;
using ProfilePtr = Owned<ProfileRepositoryDataAccess>;
using FoldersPtr = Owned<RepositoryFolderManager>;

const std::string kBusyWords = "database is locked (another connection kept it busy for ";

class Transactions : public RowTableTest {
  protected:
    std::vector<std::string> rowsOf(const char* key) { return rows("SELECT * FROM " + table(key).str()); }
    static ReposDataAccess* backendOf(Repository* repository) {
        return dynamic_cast<RepositoryImpl*>(repository)->getBackend();
    }
};

// What holds a repository for the length of a test step: its hold and its
// end. Data of the road, so that a road whose bare immediate level stops
// holding anything can name what does.
struct Holder {
    const char* what;
    std::function<bool(Repository*)> hold;
    std::function<void(Repository*)> release;
};

std::vector<Holder> holdersOf(Road road) {
    const auto endLevel = [](Repository* a) {
        Owned<CommonRepositoryDataAccess>(a->createCommonDataAccess())->endTransaction(false);
    };
    if (road == Road::Postgres) {
        // A server's writers run side by side: a bare level holds nothing.
        // What B must wait for is a name A checked and took in its open
        // level, and the wait ends at the busy time-out all the same.
        return {
            {"a level that added the same names",
             [](Repository* a) {
                 if (!Owned<CommonRepositoryDataAccess>(a->createCommonDataAccess())->beginTransaction(true, nullptr))
                     return false;
                 int id = -1;
                 return ProfilePtr(a->createProfileDataAccess())->addProfileJob("Blocked", "", "", 0, 0, "", "", 0) > 0 &&
                        FoldersPtr(a->createFolderManager())->createFolder(0, "Blocked", &id);
             },
             endLevel},
        };
    }
    // The load lives in its profile object, kept from hold to release.
    auto loader = std::make_shared<ProfilePtr>();
    return {
        {"a level begun immediate",
         [](Repository* a) {
             return Owned<CommonRepositoryDataAccess>(a->createCommonDataAccess())->beginTransaction(true, nullptr);
         },
         endLevel},
        {"an open frequency load",
         [loader](Repository* a) {
             loader->reset(a->createProfileDataAccess());
             return (*loader)->beginFrequencyDistribution(7, true, 0);
         },
         [loader](Repository*) {
             (*loader)->endFrequencyDistribution(7);
             loader->reset();
         }},
    };
}

// (a) Repository A holds the repository; Repository B, in the same thread,
// writes. B fails with the busy text once the busy time-out has passed,
// instead of waiting for A for ever, and writes nothing.
TEST_P(Transactions, AWriterBehindAHolderInTheSameThreadFailsBusyAndWritesNothing) {
    RepoPtr other(openAnother());
    ASSERT_NE(other, nullptr);
    Repository* b = other.get();
    const struct {
        const char* what;
        std::function<bool()> write;
        const char* tableKey;
        // On a server only a writer that checks a name A took waits for A: a
        // folder's name may repeat, and A's level holds no id counter.
        bool checksAName;
    } writers[] = {
        {"adding a profile job",
         [&] { return ProfilePtr(b->createProfileDataAccess())->addProfileJob("Blocked", "", "", 0, 0, "", "", 0) > 0; },
         "JSETUP", true},
        {"creating a folder",
         [&] {
             int id = -1;
             return FoldersPtr(b->createFolderManager())->createFolder(0, "Blocked", &id);
         },
         "FOLDER", false},
    };
    for (const Holder& holder : holdersOf(road())) {
        for (const auto& writer : writers) {
            if (road() == Road::Postgres && !writer.checksAName) continue;
            SCOPED_TRACE(std::string(holder.what) + ", then " + writer.what);
            const std::vector<std::string> before = rowsOf(writer.tableKey);
            ASSERT_TRUE(holder.hold(repo())) << backend()->getLastError().str();
            EXPECT_FALSE(writer.write());
            const std::string reason = backendOf(b)->getLastError().str();
            EXPECT_NE(reason.find(kBusyWords), std::string::npos) << reason;
            EXPECT_FALSE(backendOf(b)->inTransaction()) << "the refused level is not left open";
            holder.release(repo());
            EXPECT_FALSE(backend()->inTransaction());
            EXPECT_EQ(rowsOf(writer.tableKey), before) << "nothing written";
        }
    }
    // With the holder gone, B writes.
    int id = -1;
    EXPECT_TRUE(FoldersPtr(b->createFolderManager())->createFolder(0, "After", &id)) << backendOf(b)->getLastError().str();
}

// (b) A caller's level with its own rule; an import inside it fails at its
// last write; the caller's commit stores the caller's rule and nothing of
// the import.
TEST_P(Transactions, AnImportThatFailsInsideACallersLevelLeavesNothingOfItself) {
    const int imported = common_->addRule("Imported", "T", "x > 1", "grp", "", "someone", "IMP-UUID", 0, "", "");
    ASSERT_GT(imported, 0);
    ASSERT_TRUE(common_->addRuleField(imported, "F1", "field one"));
    KvbString document, error;
    ASSERT_TRUE(manager_->exportObject(imported, "Rule", "IMP-UUID", document, error, nullptr)) << error.str();
    ASSERT_TRUE(common_->deleteRule(imported));
    const std::vector<std::string> rulesBefore = rowsOf("RULE");
    const std::vector<std::string> fieldsBefore = rowsOf("RUFIME");

    // How many writes the import makes, counted in a level rolled back.
    FaultingReposDataAccess counting(backend());
    interposeBackend(&counting);
    ASSERT_TRUE(common_->beginTransaction(true, nullptr));
    ASSERT_TRUE(manager_->importObject(document, 0, error)) << error.str();
    ASSERT_TRUE(common_->endTransaction(false));
    interposeBackend(nullptr);
    const int writes = counting.callCount(FaultOp::ParamExec);
    ASSERT_GT(writes, 1);

    ASSERT_TRUE(common_->beginTransaction(true, nullptr));
    const int mine = common_->addRule("Mine", "T", "y", "", "", "caller", "MINE-UUID", 0, "", "");
    ASSERT_GT(mine, 0);
    FaultingReposDataAccess faulting(backend());
    faulting.failCall(FaultOp::ParamExec, writes, "disk full");
    interposeBackend(&faulting);
    EXPECT_FALSE(manager_->importObject(document, 0, error));
    interposeBackend(nullptr);
    EXPECT_TRUE(faulting.allFired());
    EXPECT_TRUE(backend()->inTransaction()) << "the caller's level goes on";
    EXPECT_TRUE(common_->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_FALSE(backend()->inTransaction());

    EXPECT_EQ(idOf(common_->findRule(-1, "Mine", ""), "RU_ID"), mine) << "the caller's rule is stored";
    EXPECT_EQ(idOf(common_->findRule(-1, "Imported", ""), "RU_ID"), -1) << "nothing of the import";
    EXPECT_EQ(rowsOf("RUFIME"), fieldsBefore);
    EXPECT_EQ(rowsOf("RULE").size(), rulesBefore.size() + 1);
}

// (c) A begin refused because another writer holds a SQLite file leaves no
// level and says busy, on both SQLite roads; on PostgreSQL, which locks at a
// writer's checks and not at the begin, another writer's open level refuses
// nobody's begin. The levels after it count right.
TEST_P(Transactions, ABusyRefusalLeavesNoLevel) {
    makeRowTable();
    if (isPostgres()) {
        RepoPtr other(openAnother());
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(backendOf(other.get())->beginTransaction(true, nullptr));
        bool busy = true;
        EXPECT_TRUE(backend()->beginTransaction(true, &busy)) << backend()->getLastError().str();
        EXPECT_FALSE(busy);
        EXPECT_TRUE(backend()->endTransaction(false));
        ASSERT_TRUE(backendOf(other.get())->endTransaction(false));
    } else {
        repostest::SqliteLockHolder process;
        std::string why;
        ASSERT_TRUE(process.start(databaseFile(), 60000, &why)) << why;
        bool busy = false;
        EXPECT_FALSE(backend()->beginTransaction(true, &busy));
        EXPECT_TRUE(busy);
        EXPECT_FALSE(backend()->inTransaction());
        const std::string reason = backend()->getLastError().str();
        EXPECT_NE(reason.find(kBusyWords), std::string::npos) << reason;
        process.stop();
    }

    ASSERT_TRUE(backend()->beginTransaction(true, nullptr)) << backend()->getLastError().str();
    ASSERT_TRUE(insertRow(1));
    ASSERT_TRUE(backend()->endTransaction(true));
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(storedRows(), std::vector<std::string>{"1"}) << "the commit was the outermost one";
}

// Nested levels are savepoints: a rollback undoes exactly its own rows and
// the events posted inside it; the outer commit keeps the rest and sends
// what is left of the events.
TEST_P(Transactions, ANestedRollbackUndoesExactlyItsOwnWork) {
    makeRowTable();
    KvresRecordingEventManager recorder;
    KvresEventManagerScope installed(&recorder);
    ProfilePtr profile(repo()->createProfileDataAccess());
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    ASSERT_TRUE(insertRow(2));
    const int dropped = profile->addProfileJob("Dropped", "", "U-D", 0, 0, "", "", 0);
    ASSERT_GT(dropped, 0);
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(3));
    ASSERT_TRUE(backend()->endTransaction(true));
    ASSERT_TRUE(backend()->endTransaction(false));
    EXPECT_TRUE(backend()->inTransaction()) << "the outer level goes on";
    ASSERT_TRUE(insertRow(4));
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    ASSERT_TRUE(insertRow(5));
    const int kept = profile->addProfileJob("Kept", "", "U-K", 0, 0, "", "", 0);
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(backend()->endTransaction(true));
    EXPECT_TRUE(recorder.calls().empty()) << "nothing before the outermost commit";
    ASSERT_TRUE(backend()->endTransaction(true));
    EXPECT_FALSE(backend()->endTransaction(true)) << "an unmatched end fails";

    EXPECT_EQ(storedRows(), (std::vector<std::string>{"1", "4", "5"}));
    EXPECT_EQ(rows("SELECT SU_NAME FROM " + table("JSETUP").str()), std::vector<std::string>{"Kept"});
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].objectId, kept);
}

// A caller's statement that fails inside the caller's level undoes only
// itself, on every road: PostgreSQL would abort the whole transaction.
TEST_P(Transactions, ACallersFailedStatementLeavesItsLevelUsable) {
    makeRowTable();
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(1));
    EXPECT_FALSE(insertRow(1)) << "a duplicate key";
    EXPECT_FALSE(backend()->paramExec("INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", nullptr, 0));
    ReposDataAccessStatement* statement = backend()->createStatement("INSERT INTO TXROWS (ID) VALUES (?)");
    ASSERT_NE(statement, nullptr);
    statement->setParameterInfo(0, KVB_INT, 0);
    statement->setParameter(0, KvbDatavar(1));
    EXPECT_FALSE(statement->execute()) << "a prepared statement's failure too";
    statement->release();
    ASSERT_TRUE(insertRow(2)) << backend()->getLastError().str();
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"1", "2"}));
}

// The library's own level takes no savepoint per statement: a failed
// statement there fails the level. A commit after it never reports work as
// stored that the database threw away: PostgreSQL refuses it and keeps
// nothing, SQLite undid the failed statement alone and commits the rest.
TEST_P(Transactions, NoCommitTurnsSilentlyIntoARollback) {
    makeRowTable();
    {
        ReposTransaction unit(backend());
        ASSERT_TRUE(unit.begin());
        ASSERT_TRUE(insertRow(1));
        EXPECT_FALSE(insertRow(1));
        const bool committed = unit.commit();
        EXPECT_EQ(committed, !isPostgres()) << unit.reason().str();
        if (!committed) {
            EXPECT_NE(unit.reason().str().find("[23505]"), std::string::npos) << unit.reason().str();
        }
    }
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(storedRows(), isPostgres() ? std::vector<std::string>() : std::vector<std::string>{"1"});
    // Nested in a caller's level, the failed unit's release fails and its
    // rollback undoes it alone: the caller's own row stays.
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(insertRow(10));
    {
        ReposTransaction unit(backend());
        ASSERT_TRUE(unit.begin());
        ASSERT_TRUE(insertRow(11));
        EXPECT_FALSE(backend()->paramExec("INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)", nullptr, 0));
        EXPECT_EQ(unit.commit(), !isPostgres());
    }
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    const std::vector<std::string> expected =
        isPostgres() ? std::vector<std::string>{"10"} : std::vector<std::string>{"1", "10", "11"};
    EXPECT_EQ(storedRows(), expected);
}

// A failed statement of the caller's undoes itself alone, whatever ran
// between it and the caller's statement before it: a prepared statement, an
// id draw, a nested level committed or rolled back, a unit of the library's.
// Each step's failure is a duplicate key, so the rows at the end show
// whether a rollback reached back into work that had to stay.
TEST_P(Transactions, AFailedStatementUndoesOnlyItselfWhateverRanBeforeIt) {
    makeRowTable();
    auto prepared = [&](int id) {
        ReposDataAccessStatement* statement =
            backend()->createStatement("INSERT INTO TXROWS (ID) VALUES (?)");
        if (statement == nullptr) return false;
        statement->setParameterInfo(0, KVB_INT, 0);
        statement->setParameter(0, KvbDatavar(id));
        const bool done = statement->execute();
        statement->release();
        return done;
    };
    auto nested = [&](int id, bool commit) {
        return backend()->beginTransaction(false, nullptr) && insertRow(id) &&
               backend()->endTransaction(commit);
    };
    auto unit = [&](int id) {
        ReposTransaction level(backend());
        return level.begin() && insertRow(id) && level.commit();
    };
    KvbDatavar drawn;
    const struct {
        const char* what;
        std::function<bool()> step;
        int duplicate;  // inserted again right after the step, which fails
    } steps[] = {
        {"a caller's insert", [&] { return insertRow(1); }, 1},
        {"a prepared statement", [&] { return prepared(2); }, 2},
        {"a nested level committed", [&] { return nested(3, true); }, 3},
        {"a nested level rolled back, then an insert",
         [&] { return nested(4, false) && insertRow(5); }, 5},
        {"a unit of the library's", [&] { return unit(6); }, 6},
        {"an id draw, then an insert",
         [&] { return backend()->getNextId("TXROWS_KEY", &drawn) && insertRow(7); }, 7},
        {"two failures in a row", [&] { return !insertRow(7) && insertRow(8); }, 8},
        {"a caller's text ending in a line comment",
         [&] {
             const KvbDatavar value(9);
             return backend()->paramExec("INSERT INTO TXROWS (ID) VALUES (?) -- the last row", nullptr, 1, &value);
         },
         9},
    };
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.step()) << backend()->getLastError().str();
        EXPECT_FALSE(insertRow(s.duplicate)) << "a duplicate key";
        EXPECT_TRUE(backend()->inTransaction());
    }
    KvbDatavar after;
    ASSERT_TRUE(backend()->getNextId("TXROWS_KEY", &after));
    EXPECT_GT(after.asInt(), drawn.asInt()) << "the draw before a failed statement stays drawn";
    EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
    EXPECT_EQ(storedRows(), (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "8", "9"}));
}

// Single ids drawn in a caller's transaction come from blocks; an id is
// never handed out twice, also after a nested rollback or a whole rollback
// gave a block's draw back to the counter. Every single id is checked
// against the ranges the counter handed out directly since.
TEST_P(Transactions, IdsOfACallersTransactionAreNeverHandedOutTwice) {
    const KvbString key("TXIDS_KEY");
    std::vector<int> singles;
    std::vector<std::pair<int, int>> ranges;  // first, count
    auto single = [&](int n) {
        for (int i = 0; i < n; ++i) {
            KvbDatavar id;
            if (!backend()->getNextId(key, &id)) return false;
            singles.push_back(id.asInt());
        }
        return true;
    };
    auto range = [&](int count) {
        KvbDatavar first;
        if (!backend()->getNextIds(key, count, &first, nullptr)) return false;
        ranges.emplace_back(first.asInt(), count);
        return true;
    };
    // What is kept: ids handed out in work that was rolled back are the
    // counter's again, and may come again.
    auto forgetFrom = [&](std::size_t singlesMark, std::size_t rangesMark) {
        singles.resize(singlesMark);
        ranges.resize(rangesMark);
    };

    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(single(5));
    ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
    std::size_t s = singles.size(), r = ranges.size();
    ASSERT_TRUE(single(9));
    ASSERT_TRUE(backend()->endTransaction(false));
    forgetFrom(s, r);
    ASSERT_TRUE(range(40));
    ASSERT_TRUE(single(20));
    ASSERT_TRUE(backend()->endTransaction(true));

    s = singles.size();
    r = ranges.size();
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(single(12));
    ASSERT_TRUE(backend()->endTransaction(false));
    forgetFrom(s, r);
    ASSERT_TRUE(range(30));
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    ASSERT_TRUE(single(3));
    ASSERT_TRUE(backend()->endTransaction(true));
    ASSERT_TRUE(single(2)) << "outside a transaction";

    std::set<int> seen;
    for (const int id : singles) EXPECT_TRUE(seen.insert(id).second) << "id " << id << " twice";
    for (const auto& [first, count] : ranges)
        for (int id = first; id < first + count; ++id)
            EXPECT_TRUE(seen.insert(id).second) << "id " << id << " twice";
}

// A caller's values are matched the same way inside its level as outside
// one, whatever statement travels with them: numbers compared with text
// columns, a text compared with a number column, a real found again exactly.
TEST_P(Transactions, ACallersValuesMatchTheSameInsideItsLevel) {
    ASSERT_TRUE(backend()->paramExec(
        "CREATE TABLE TXVALUES (NAME VARCHAR(20), CODE VARCHAR(20), N INTEGER, R DOUBLE PRECISION)",
        nullptr, 0))
        << backend()->getLastError().str();
    const KvbDatavar half(0.5), seven(7), eight(KvbString("8")), tenth(0.1);
    ASSERT_TRUE(backend()->paramExec("INSERT INTO TXVALUES (NAME, CODE, N, R) VALUES (?, ?, ?, ?)",
                                     nullptr, 4, &half, &seven, &eight, &tenth))
        << backend()->getLastError().str();
    const struct {
        const char* where;
        const KvbDatavar* value;
    } lookups[] = {
        {" WHERE NAME = ?", &half},
        {" WHERE CODE = ?", &seven},
        {" WHERE N = ?", &eight},
        {" WHERE R = ?", &tenth},
    };
    for (const bool inLevel : {false, true}) {
        if (inLevel) {
            ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
        }
        for (const auto& lookup : lookups) {
            SCOPED_TRACE(std::string(lookup.where) + (inLevel ? " in a level" : " alone"));
            int count = -1;
            EXPECT_TRUE(backend()->paramSingleton(
                KvbString(std::string("SELECT COUNT(*) FROM TXVALUES") + lookup.where), &count, 1,
                lookup.value))
                << backend()->getLastError().str();
            EXPECT_EQ(count, 1);
            int changed = -1;
            EXPECT_TRUE(backend()->paramExec(
                KvbString(std::string("UPDATE TXVALUES SET N = N") + lookup.where), &changed, 1,
                lookup.value))
                << backend()->getLastError().str();
            EXPECT_EQ(changed, 1);
        }
        if (inLevel) {
            EXPECT_TRUE(backend()->endTransaction(true)) << backend()->getLastError().str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, Transactions, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
