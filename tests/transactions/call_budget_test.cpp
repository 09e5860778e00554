// The busy time-out is a budget of one public call, on every road: a call
// that meets a writer as it begins and a reader at its commit (a SQLite
// file), or one claim and then another (a server), waits the time-out in all
// and then fails with the busy text a caller retries on, never twice as
// long; and a caller's text that changes the server's lock_timeout cannot
// take a name lock's limit away.
//
// The waits are real: other connections hold the file or the claims on
// threads of the test. Only upper bounds are checked, with a wide margin:
// 1.6 times the time-out, where waiting twice takes nearly twice it.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repositoryimpl.h"
#include "domain_fixture.h"
#include "kvbase/kvb_busy.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository_folder_manager.h"
#include "reposadmin/repository_import_export_manager.h"

namespace domaintest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Within the budget and a margin; waiting twice takes nearly twice it.
constexpr milliseconds kBound(kKvbBusyTimeoutMs * 8 / 5);
// How long the first holder keeps what the call waits for first: most of the
// budget, so that a second full wait would pass the bound.
constexpr milliseconds kFirstHold(kKvbBusyTimeoutMs * 9 / 10);
// The second holder keeps its hold until the call has answered, at most this.
constexpr milliseconds kLongest(kKvbBusyTimeoutMs * 3);

std::string ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<milliseconds>(d).count()) + " ms";
}

// A connection of another program to the repository's file.
class RawFile {
  public:
    explicit RawFile(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, static_cast<int>(kLongest.count()));
    }
    ~RawFile() { sqlite3_close_v2(db_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string error() const { return sqlite3_errmsg(db_); }

  private:
    sqlite3* db_ = nullptr;
};

// Waits until done is set or the longest hold has passed.
void holdUntil(const std::atomic<bool>& done) {
    const auto end = Clock::now() + kLongest;
    while (!done.load() && Clock::now() < end) std::this_thread::sleep_for(milliseconds(20));
}

class CallBudget : public DomainTest {
  protected:
    static RDA_BaseImpl* baseOf(Repository* repository) {
        return dynamic_cast<RDA_BaseImpl*>(dynamic_cast<RepositoryImpl*>(repository)->getBackend());
    }

    // Runs call (true when it succeeded) and expects it to answer within the
    // bound, and a failure to say busy.
    void expectOneBudget(const std::function<bool()>& call, const std::function<KvbString()>& reason) {
        const auto start = Clock::now();
        const bool succeeded = call();
        const auto took = Clock::now() - start;
        const std::string why = succeeded ? std::string("succeeded") : reason().str();
        EXPECT_LT(took, kBound) << "took " << ms(took) << ": " << why;
        if (!succeeded) {
            EXPECT_TRUE(kvbIsBusyText(KvbString(why.c_str()))) << why;
        }
    }
};

// The writing calls of the file roads: each writes in an immediate level of
// its own and commits.
struct WritingCall {
    const char* label;
    std::function<bool(Repository*, KvbString* reason)> run;
};

const WritingCall kWritingCalls[] = {
    {"addRule",
     [](Repository* r, KvbString* reason) {
         Owned<CommonRepositoryDataAccess> common(r->createCommonDataAccess());
         const bool ok = common->addRule("Budget rule", "", "1=1", "", "", "", "", 0, "", "") > 0;
         common->getErrorMessage(*reason);
         return ok;
     }},
    {"createFolder",
     [](Repository* r, KvbString* reason) {
         Owned<RepositoryFolderManager> folders(r->createFolderManager());
         int id = 0;
         const bool ok = folders->createFolder(0, "Budget folder", &id);
         *reason = folders->getErrorMessage();
         return ok;
     }},
};

// Another program holds the file with BEGIN IMMEDIATE for most of the
// budget; a reader begins a read transaction just before that writer lets
// go (a rollback: a commit would itself wait for the reader), and keeps it:
// the call gets the file as the writer lets go, then waits for the reader
// at its commit, out of what is left.
TEST_P(CallBudget, AWriterBehindAWriterAndThenAReaderWaitsTheTimeOutOnce) {
    if (isPostgres()) GTEST_SKIP() << "a server's writers do not hold the database; see the claims below";
    // An import draws its ids and writes its objects in one unit.
    KvbString document;
    {
        Owned<CommonRepositoryDataAccess> common(repo()->createCommonDataAccess());
        Owned<RepositoryImportExportManager> manager(repo()->createImportExportManager());
        const int rule = common->addRule("Imported rule", "", "1=1", "", "", "", "IMPORTED-UUID", 0, "", "");
        ASSERT_GT(rule, 0);
        KvbString error;
        ASSERT_TRUE(manager->exportObject(rule, "Rule", "IMPORTED-UUID", document, error, nullptr)) << error.str();
        ASSERT_TRUE(common->deleteRule(rule));
    }
    std::vector<WritingCall> calls(std::begin(kWritingCalls), std::end(kWritingCalls));
    calls.push_back({"importObject", [&document](Repository* r, KvbString* reason) {
                         Owned<RepositoryImportExportManager> manager(r->createImportExportManager());
                         return manager->importObject(document, 0, *reason);
                     }});
    for (const WritingCall& c : calls) {
        SCOPED_TRACE(c.label);
        RawFile writer(repositoryFile());
        RawFile reader(repositoryFile());
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE")) << writer.error();
        std::atomic<bool> done{false};
        std::atomic<bool> readerHeld{false};
        std::atomic<bool> writerLetGo{false};
        std::thread others([&] {
            std::this_thread::sleep_for(kFirstHold - milliseconds(200));
            readerHeld = reader.exec("BEGIN") && reader.exec("SELECT count(*) FROM sqlite_master");
            std::this_thread::sleep_for(milliseconds(200));
            writerLetGo = writer.exec("ROLLBACK");
            holdUntil(done);
            reader.exec("COMMIT");
        });
        KvbString reason;
        expectOneBudget([&] { return c.run(repo(), &reason); }, [&] { return reason; });
        done = true;
        others.join();
        EXPECT_TRUE(readerHeld.load()) << reader.error();
        EXPECT_TRUE(writerLetGo.load()) << writer.error();
    }
}

// What another connection holds inside its open level for a while.
using Claim = std::function<bool(RDA_BaseImpl*)>;

Claim nameClaim(const char* tableKey, const char* name) {
    return [=](RDA_BaseImpl* base) { return base->lockNames(KvbString(tableKey), {KvbString(name)}); };
}

// Two other connections each hold one of the two things a call waits for,
// in the order it meets them; the first lets go after most of the budget,
// the other keeps its hold until the call has answered.
TEST_P(CallBudget, ACallBehindTwoClaimsWaitsTheTimeOutOnce) {
    if (!isPostgres()) GTEST_SKIP() << "a SQLite file is held whole: one wait, tested above";
    const KvbString counters = table("UCURID");
    const Claim holdRuleCounter = [counters](RDA_BaseImpl* base) {
        return base->paramExec(KvbString("UPDATE ") + counters + KvbString(" SET NI_VAL = NI_VAL WHERE NI_KEY = 'RULE'"),
                               nullptr, 0);
    };
    const auto addTwiceClaimed = [](Repository* r, KvbString* reason) {
        Owned<CommonRepositoryDataAccess> common(r->createCommonDataAccess());
        const bool ok = common->addRule("Twice claimed", "", "1=1", "", "", "", "", 0, "", "") > 0;
        common->getErrorMessage(*reason);
        return ok;
    };
    const struct Case {
        const char* label;
        Claim first, second;
        bool inCallersLevel;
        std::function<bool(Repository*, KvbString*)> call;
    } cases[] = {
        // lockObject claims the lock-id counter and the object; the claims
        // are taken in an order of their own, so both orders are held.
        {"lockObject behind the lock-id claim and then the object's",
         nameClaim("OBJLCK", "next lock id"), nameClaim("OBJLCK", "41\nRule"), false, nullptr},
        {"lockObject behind the object's claim and then the lock-id claim",
         nameClaim("OBJLCK", "41\nRule"), nameClaim("OBJLCK", "next lock id"), false, nullptr},
        // Inside a caller's level the rule's id is drawn on the ids' own
        // connection, which waits for the counter row another writer holds;
        // outside one the call's own transaction draws it and waits there.
        {"addRule in the caller's level behind the name's claim and then the rule counter",
         nameClaim("RULE", "Twice claimed"), holdRuleCounter, true, addTwiceClaimed},
        {"addRule behind the name's claim and then the rule counter", nameClaim("RULE", "Twice claimed"),
         holdRuleCounter, false, addTwiceClaimed},
    };
    // The rule counter's row exists before anyone holds it.
    Owned<CommonRepositoryDataAccess>(repo()->createCommonDataAccess())
        ->addRule("First rule", "", "1=1", "", "", "", "", 0, "", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<bool> done{false};
        std::atomic<int> held{0};
        std::vector<Owned<Repository>> others;
        for (int h = 0; h < 2; ++h) {
            others.emplace_back(openAnother());
            ASSERT_NE(others.back(), nullptr);
        }
        std::vector<std::thread> holders;
        for (int h = 0; h < 2; ++h) {
            holders.emplace_back([&, h] {
                RDA_BaseImpl* base = baseOf(others[static_cast<std::size_t>(h)].get());
                if (!base->beginTransaction(true, nullptr) || !(h == 0 ? c.first : c.second)(base)) {
                    done = true;
                    return;
                }
                ++held;
                if (h == 0) std::this_thread::sleep_for(kFirstHold);
                else holdUntil(done);
                base->endTransaction(false);
            });
        }
        while (held.load() < 2 && !done.load()) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(held.load(), 2) << "both holds taken";
        ReposDataAccess* mine = backend();
        if (c.inCallersLevel) {
            ASSERT_TRUE(mine->beginTransaction(true, nullptr)) << mine->getLastError().str();
        }
        KvbString reason;
        Owned<MetadataRepositoryDataAccess> meta(repo()->createMetadataDataAccess());
        expectOneBudget(
            [&] {
                if (c.call) return c.call(repo(), &reason);
                const bool ok = meta->lockObject(41, "Rule", "budget", "RU-41");
                meta->getErrorMessage(reason);
                return ok;
            },
            [&] { return reason; });
        done = true;
        for (std::thread& t : holders) t.join();
        if (c.inCallersLevel) {
            EXPECT_TRUE(mine->endTransaction(false)) << mine->getLastError().str();
        }
    }
}

// A caller's text that sets lock_timeout to "no limit" (or back to the
// server's default, which has none) before a call that meets a claim:
// the name lock carries its own limit, so the call still answers within the
// budget. Texts the library refuses change nothing either way.
TEST_P(CallBudget, ACallersSettingDoesNotTakeANameLocksLimitAway) {
    if (!isPostgres()) GTEST_SKIP() << "a SQLite file has no session settings";
    struct Case {
        const char* text;
        bool inCallersLevel;
    } cases[] = {
        {"SET lock_timeout = 0", false},
        {"RESET ALL", false},
        {"SELECT set_config('lock_timeout', '0', false)", false},
        {"SET LOCAL lock_timeout = 0", true},
        {"SELECT set_config('lock_timeout', '0', true)", true},
    };
    Owned<Repository> other(openAnother());
    ASSERT_NE(other, nullptr);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.inCallersLevel ? ", inside the caller's level" : ""));
        const KvbString name = KvbString(("Claimed rule " + std::to_string(++n)).c_str());
        std::atomic<bool> done{false};
        std::atomic<bool> held{false};
        std::thread holder([&] {
            RDA_BaseImpl* base = baseOf(other.get());
            if (!base->beginTransaction(true, nullptr) || !base->lockNames(KvbString("RULE"), {name})) {
                done = true;
                return;
            }
            held = true;
            holdUntil(done);
            base->endTransaction(false);
        });
        while (!held.load() && !done.load()) std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(held.load()) << baseOf(other.get())->getLastError().str();
        ReposDataAccess* mine = backend();
        if (c.inCallersLevel) {
            ASSERT_TRUE(mine->beginTransaction(true, nullptr)) << mine->getLastError().str();
        }
        // Taken or refused: the limit must hold either way.
        if (std::string(c.text).rfind("SELECT", 0) == 0) {
            CursorPtr rows(mine->paramSelect(KvbString(c.text), 0));
        } else {
            mine->paramExec(KvbString(c.text), nullptr, 0);
        }
        Owned<CommonRepositoryDataAccess> common(repo()->createCommonDataAccess());
        expectOneBudget([&] { return common->addRule(name, "", "1=1", "", "", "", "", 0, "", "") > 0; },
                        [&] {
                            KvbString text;
                            return common->getErrorMessage(text);
                        });
        done = true;
        holder.join();
        if (c.inCallersLevel) {
            EXPECT_TRUE(mine->endTransaction(false)) << mine->getLastError().str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CallBudget, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
