// What the library takes for its own holds whatever else the session has:
// its statements reach the repository's tables past a caller's temporary
// tables of the same names, no call reported done is undone by a load it
// did not belong to, and a big string is read whole or the read fails.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repositoryimpl.h"
#include "domain_fixture.h"
#include "kvbase/kvb_busy.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "sqlite_lock_holder.h"

namespace domaintest {
namespace {

using repostest::RepoPtr;
const KvbString e("");

class OwnGround : public DomainTest {
  protected:
    Owned<CommonRepositoryDataAccess> common{nullptr};
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        common.reset(repo()->createCommonDataAccess());
    }
    void TearDown() override {
        common.reset();
        DomainTest::TearDown();
    }
    int addRule(CommonRepositoryDataAccess* c, const char* name, const KvbString& expression = KvbString("x")) {
        return c->addRule(KvbString(name), e, expression, e, e, e, e, 0, e, e);
    }
    std::string lastReason(CommonRepositoryDataAccess* c) {
        KvbString text("");
        return c->getErrorMessage(text).str();
    }
    std::string bare(const char* key) { return repostest::bareTableName(table(key).str()); }
    std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
        std::vector<std::string> out;
        for (const KvlogRecord& r : capture.sink().records())
            if (r.level >= KVLOG_ERROR) out.push_back(r.text);
        return out;
    }
    // The names of the rules another connection sees.
    std::vector<std::string> rulesSeenElsewhere() {
        RepoPtr other(openAnother());
        if (!other) return {"(no other connection)"};
        ReposDataAccess* b = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
        std::vector<std::string> out;
        CursorPtr cursor(b->paramSelect(KvbString("SELECT RU_DESC FROM ") + table("RULE") + " ORDER BY RU_DESC", 0));
        if (!cursor) return {"(unreadable)"};
        while (cursor->next() == FETCH_ROW) out.push_back(cursor->getString(0).str());
        return out;
    }
};

// A caller's temporary tables named like the repository's rules and id
// counters: finds, adds and id draws still reach the repository's own.
TEST_P(OwnGround, ACallersTemporaryTablesTakeNoneOfTheLibrarysStatements) {
    const int first = addRule(common.get(), "stored");
    ASSERT_GT(first, 0) << lastReason(common.get());
    for (const char* key : {"RULE", "UCURID"}) {
        const std::string sql = isPostgres()
                                    ? "CREATE TEMP TABLE " + bare(key) + " (LIKE " + table(key).str() + " INCLUDING ALL)"
                                    : "CREATE TEMP TABLE " + bare(key) + " AS SELECT * FROM " + table(key).str() +
                                          " WHERE 0";
        ASSERT_TRUE(backend()->paramExec(KvbString(sql), nullptr, 0)) << backend()->getLastError().str();
    }
    CursorPtr found(common->findRule(first, e, e));
    ASSERT_NE(found, nullptr) << lastReason(common.get());
    ASSERT_EQ(found->next(), FETCH_ROW) << "the stored rule is found";
    EXPECT_EQ(found->getString(1).str(), "stored");
    found.reset();
    const int second = addRule(common.get(), "added");
    EXPECT_GT(second, first) << "an id of the repository's own counters";
    EXPECT_EQ(rulesSeenElsewhere(), (std::vector<std::string>{"added", "stored"}));
}

// A load whose level no level of the caller's holds: another object's write
// would land in it and go with the load's end or abandonment, so it is
// refused with its reason and one record; inside a level of the caller's it
// is the caller's. Both endings of the load: released open, and ended.
TEST_P(OwnGround, NoCallReportedDoneIsUndoneByALoad) {
    for (const bool endLoad : {false, true}) {
        SCOPED_TRACE(endLoad ? "the load ends" : "the load is released open");
        const std::string name = endLoad ? "during an ended load" : "during a released load";
        Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
        ASSERT_TRUE(profile->beginFrequencyDistribution(6, true, 2));
        ASSERT_TRUE(profile->addFrequencyValue(6, "a", "m", 1));
        {
            KvlogCaptureScope capture;
            EXPECT_LE(addRule(common.get(), name.c_str()), 0) << "refused while the load holds the level";
            EXPECT_EQ(lastReason(common.get()), msg(1777).str());
            EXPECT_EQ(errorTexts(capture).size(), 1u);
        }
        EXPECT_TRUE(profile->addFrequencyValue(6, "b", "m", 1)) << "the load goes on";
        if (endLoad) {
            EXPECT_TRUE(profile->endFrequencyDistribution(6));
        }
        profile.reset();
        const int id = addRule(common.get(), name.c_str());
        EXPECT_GT(id, 0) << lastReason(common.get());
    }
    // Inside a level of the caller's the write is the caller's to keep.
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    Owned<ProfileRepositoryDataAccess> profile(repo()->createProfileDataAccess());
    ASSERT_TRUE(profile->beginFrequencyDistribution(7, true, 2));
    EXPECT_GT(addRule(common.get(), "in the caller's level"), 0) << lastReason(common.get());
    EXPECT_TRUE(profile->endFrequencyDistribution(7));
    profile.reset();
    ASSERT_TRUE(backend()->endTransaction(true));
    EXPECT_EQ(rulesSeenElsewhere(),
              (std::vector<std::string>{"during a released load", "during an ended load", "in the caller's level"}));
}

// Every entry by which a write reaches the repository, beside a level held
// across calls (a distribution load, a business rule log batch) that no
// level of the caller's holds: each write is refused with 1777 and one
// record and changes nothing, or it is kept after the load is released
// open and after the load fails. The writes that do not come as a
// statement's text (a table definition's DDL, an index's, a bulk loader's
// rows, a big string's chunks) pass the same gate. A caller's own level
// begun there would sit inside the load's, so its begin is refused too,
// saying so (1744). What only reads runs. A row that fails ends the load,
// and its one record says that the load ended and its rows were rolled back.
TEST_P(OwnGround, NoWriteOfAnyEntryIsUndoneByALoad) {
    using Profile = ProfileRepositoryDataAccess;
    const KvbString foreign("_~_korvantaRef_1_~_");
    for (const char* made : {"gate_rows", "gate_made"}) exec(std::string("DROP TABLE IF EXISTS ") + made);
    exec("CREATE TABLE gate_rows (N INTEGER, T VARCHAR(40))");
    auto column = [](const char* name, int type) {
        ColumnInfo info;
        info.setName(name);
        info.type = type;
        info.length = type == KVB_STRING ? 40 : 0;
        return info;
    };
    const std::vector<ColumnInfo> gateColumns = {column("N", KVB_INT), column("T", KVB_STRING)};
    // The table the index DDL beside the load goes to, made before it.
    const KvbString indexed("GATEIX");
    exec("DROP TABLE IF EXISTS " + backend()->getTableName(indexed.c_str(), true, -1).str());
    ASSERT_TRUE(backend()->createTable(indexed, gateColumns)) << backend()->getLastError().str();
    // One table for each round's drop beside the load.
    std::vector<std::string> toDrop;
    for (int round = 0; round < 4; ++round) {
        toDrop.push_back("GATEDROP" + std::to_string(round));
        exec("DROP TABLE IF EXISTS " + backend()->getTableName(toDrop.back().c_str(), true, -1).str());
        ASSERT_TRUE(backend()->createTable(KvbString(toDrop.back()), gateColumns)) << backend()->getLastError().str();
    }
    std::map<int, std::string> dropped;  // by the number of its write
    const KvbString ruleTable = table("RULE");
    const KvbString key("GATE");
    int drawn = 0;
    KvbString why;
    ASSERT_TRUE(repo()->getNextId(key, &drawn, &why)) << why.str();
    auto gateRows = [&] { return rows("SELECT N FROM gate_rows ORDER BY N"); };
    auto madeTableExists = [&] {
        RepoPtr other(openAnother());
        ReposDataAccess* b = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
        CursorPtr cursor(b->paramSelect(KvbString("SELECT N FROM gate_made"), 0));
        return cursor != nullptr;
    };
    auto seenElsewhere = [&](const std::string& rule) {
        const std::vector<std::string> seen = rulesSeenElsewhere();
        return std::find(seen.begin(), seen.end(), rule) != seen.end();
    };
    auto contains = [](const std::vector<std::string>& list, int value) {
        return std::find(list.begin(), list.end(), std::to_string(value)) != list.end();
    };
    auto tableSeenElsewhere = [&](const std::string& name) {
        RepoPtr other(openAnother());
        std::vector<ColumnInfo> columns;
        return dynamic_cast<RepositoryImpl*>(other.get())->getBackend()->getTableColumns(KvbString(name), &columns) > 0;
    };
    auto indexSeenElsewhere = [&](const std::string& name) {
        RepoPtr other(openAnother());
        ReposDataAccess* b = dynamic_cast<RepositoryImpl*>(other.get())->getBackend();
        CursorPtr cursor(b->getTableIndexes(backend()->getTableName(indexed.c_str(), false, -1)));
        if (!cursor) return false;
        while (cursor->next() == FETCH_ROW)
            if (cursor->getString(0).equals(KvbString(name), false)) return true;
        return false;
    };
    // A big string whose first chunk begins with its number.
    auto bigText = [&](int n) {
        return KvbString("big" + std::to_string(n) + ":" +
                         std::string(static_cast<std::size_t>(backend()->getMaxTextLength()) * 3, 'b'));
    };
    auto cursorWrite = [&](const std::string& sql, std::string* reason) {
        KvbString error("");
        CursorPtr cursor(repo()->paramSelect(KvbString(sql), &error, 0));
        *reason = error.str();
        return cursor != nullptr;
    };

    struct Held {
        const char* what;
        std::function<bool(Profile*)> begin;
        std::function<bool(Profile*)> add;  // one row, or a failing one with the value given
        std::function<bool(Profile*, const KvbString&)> addValue;
    };
    int logId = 0;
    const Held helds[] = {
        {"a distribution load", [](Profile* p) { return p->beginFrequencyDistribution(6, true, 2); },
         [](Profile* p) { return p->addFrequencyValue(6, "a", "m", 1); },
         [](Profile* p, const KvbString& v) { return p->addFrequencyValue(6, v, "m", 1); }},
        {"a business rule log batch", [](Profile* p) { return p->beginBusinessRuleLog(); },
         [&](Profile* p) { return p->addBusinessRuleLogEntry(6, 1, 1, ++logId, 0, "a"); },
         [&](Profile* p, const KvbString& v) { return p->addBusinessRuleLogEntry(6, 1, 1, ++logId, 0, v); }},
    };

    // A write beside the load: whether it answered success (the reason
    // otherwise), and whether what it did is in the repository afterwards.
    struct Write {
        const char* what;
        std::function<bool(int n, std::string* reason)> write;
        std::function<bool(int n)> present;
        int refusal = 1777;  // the message of a refusal
    };
    int handedOut = 0;  // the id getNextId answered beside the load
    const std::vector<Write> writes = {
        {"an INSERT through paramSelect",
         [&](int n, std::string* r) { return cursorWrite("INSERT INTO gate_rows (N) VALUES (" + std::to_string(n) + ")", r); },
         [&](int n) { return contains(gateRows(), n); }},
        {"an UPDATE of the rule table through paramSelect",
         [&](int n, std::string* r) {
             return cursorWrite("UPDATE " + ruleTable.str() + " SET RU_DESC = 'changed " + std::to_string(n) +
                                    "' WHERE RU_DESC = 'before'",
                                r);
         },
         [&](int n) { return seenElsewhere("changed " + std::to_string(n)); }},
        {"a CREATE TABLE through paramSelect",
         [&](int, std::string* r) { return cursorWrite("CREATE TABLE gate_made (N INTEGER)", r); },
         [&](int) { return madeTableExists(); }},
        {"an INSERT through paramExec",
         [&](int n, std::string* r) {
             const bool done = backend()->paramExec(
                 KvbString("INSERT INTO gate_rows (N) VALUES (" + std::to_string(n) + ")"), nullptr, 0);
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return contains(gateRows(), n); }},
        {"a statement of createStatement, executed",
         [&](int n, std::string* r) {
             Owned<ReposDataAccessStatement> statement(
                 backend()->createStatement(KvbString("INSERT INTO gate_rows (N) VALUES (?)")));
             const bool done = statement != nullptr && statement->setParameter(0, KvbDatavar(n)) && statement->execute();
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return contains(gateRows(), n); }},
        {"a statement of createStatement, run as a query",
         [&](int n, std::string* r) {
             Owned<ReposDataAccessStatement> statement(
                 backend()->createStatement(KvbString("INSERT INTO gate_rows (N) VALUES (?) RETURNING N")));
             const bool done = statement != nullptr && statement->setParameter(0, KvbDatavar(n)) &&
                               CursorPtr(statement->select()) != nullptr;
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return contains(gateRows(), n); }},
        {"an id draw",
         [&](int, std::string* r) {
             KvbString error("");
             handedOut = 0;
             const bool done = repo()->getNextId(key, &handedOut, &error);
             *r = error.str();
             return done;
         },
         [&](int) {
             // Handed out stays handed out: the next draw comes above it.
             int next = 0;
             KvbString error("");
             if (handedOut <= 0 || !repo()->getNextId(key, &next, &error)) return false;
             return next > handedOut;
         }},
        {"a level of the caller's begun after the load",
         [&](int n, std::string* r) {
             if (!backend()->beginTransaction(true, nullptr)) {
                 *r = backend()->getLastError().str();
                 return false;
             }
             const int id = addRule(common.get(), ("in a level " + std::to_string(n)).c_str());
             return backend()->endTransaction(true) && id > 0;
         },
         [&](int n) { return seenElsewhere("in a level " + std::to_string(n)); }, 1744},
        {"a table of createTable",
         [&](int n, std::string* r) {
             const bool done = backend()->createTable(KvbString("GATEDEF" + std::to_string(n)), gateColumns);
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return tableSeenElsewhere("GATEDEF" + std::to_string(n)); }},
        {"a table dropped by dropTable",
         [&](int n, std::string* r) {
             const std::string name = toDrop.at(dropped.size());
             dropped[n] = name;
             const bool done = backend()->dropTable(backend()->getTableName(name.c_str(), false, -1));
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return !tableSeenElsewhere(dropped.at(n)); }},
        {"an index of createIndex",
         [&](int n, std::string* r) {
             const bool done =
                 backend()->createIndex(indexed, KvbString("N"), KvbString("gate_ix" + std::to_string(n)));
             *r = backend()->getLastError().str();
             return done;
         },
         [&](int n) { return indexSeenElsewhere("gate_ix" + std::to_string(n)); }},
        {"a row of the bulk loader",
         [&](int n, std::string* r) {
             if (!backend()->beginBulkLoad(10, KvbString("gate_rows"), &gateColumns)) {
                 *r = backend()->getLastError().str();
                 return false;
             }
             const KvbDatavar value(n);
             const KvbDatavar text(KvbString("bulk"));
             const bool added = backend()->addBulkLoadRow(2, &value, &text);
             *r = backend()->getLastError().str();
             const bool ended = backend()->endBulkLoad(added);
             if (added && !ended) *r = backend()->getLastError().str();
             return added && ended;
         },
         [&](int n) { return contains(gateRows(), n); }},
        {"a big string's chunks",
         [&](int n, std::string* r) {
             KvbString reference;
             KvbString error("");
             const bool done = backend()->writeBigString(bigText(n), &reference, &error);
             *r = error.str();
             return done;
         },
         [&](int n) {
             return !rows("SELECT BS_SEQ FROM " + table("BIGSTR").str() + " WHERE BS_DATA LIKE ?",
                           {KvbDatavar(KvbString("big" + std::to_string(n) + ":%"))})
                         .empty();
         }},
    };

    int n = 0;
    for (const Held& held : helds) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(held.what) + (fails ? ", which fails" : ", released open"));
            const int first = n + 1;
            std::vector<bool> answered;
            Owned<Profile> profile(repo()->createProfileDataAccess());
            ASSERT_TRUE(held.begin(profile.get())) << backend()->getLastError().str();
            ASSERT_TRUE(held.add(profile.get())) << backend()->getLastError().str();
            for (const Write& w : writes) {
                SCOPED_TRACE(w.what);
                std::string reason;
                std::vector<std::string> logged;
                {
                    KvlogCaptureScope capture;
                    answered.push_back(w.write(++n, &reason));
                    logged = errorRecords(capture);
                }
                if (!answered.back()) {
                    EXPECT_EQ(reason, msg(w.refusal).str());
                    EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
                }
            }
            // What only reads runs beside the load, and the load goes on.
            {
                KvbString error("");
                CursorPtr read(repo()->paramSelect(KvbString("SELECT COUNT(*) FROM ") + ruleTable, &error, 0));
                ASSERT_NE(read, nullptr) << error.str();
                EXPECT_EQ(read->next(), FETCH_ROW);
                Owned<ReposDataAccessStatement> statement(backend()->createStatement(KvbString("SELECT N FROM gate_rows")));
                ASSERT_NE(statement, nullptr) << backend()->getLastError().str();
                CursorPtr rowsRead(statement->select());
                EXPECT_NE(rowsRead, nullptr) << backend()->getLastError().str();
            }
            EXPECT_TRUE(held.add(profile.get())) << "the load goes on";
            if (fails) {
                KvlogCaptureScope capture;
                EXPECT_FALSE(held.addValue(profile.get(), foreign)) << "a failed row ends the load";
                KvbString kept("");
                profile->getErrorMessage(kept);
                const std::string reason = kept.str();
                EXPECT_EQ(reason.rfind(msg(1748).str().substr(0, 6), 0), 0u) << reason;
                EXPECT_NE(reason.find("rolled back"), std::string::npos) << reason;
                EXPECT_TRUE(kept.endsWith(msg(1723))) << "the row's reason: " << reason;
                EXPECT_EQ(errorTexts(capture), std::vector<std::string>{reason}) << "one record, the load's end";
            }
            profile.reset();
            for (std::size_t i = 0; i < writes.size(); ++i) {
                SCOPED_TRACE(writes[i].what);
                EXPECT_EQ(writes[i].present(first + static_cast<int>(i)), static_cast<bool>(answered[i]))
                    << (answered[i] ? "answered done, then undone by the load" : "refused, yet it changed");
            }
        }
    }
    for (const std::string& made : toDrop)
        exec("DROP TABLE IF EXISTS " + backend()->getTableName(made.c_str(), true, -1).str());
    exec("DROP TABLE " + backend()->getTableName(indexed.c_str(), true, -1).str());
}

// A value of the big-string reference form that this object did not hand
// out, bound to a writing text of any entry, is refused with 1723 and one
// record: a read would hand out another object's text in its place. A
// reading text may carry it.
TEST_P(OwnGround, AForeignReferenceIsStoredByNoEntry) {
    const KvbDatavar foreign(KvbString("_~_korvantaRef_1_~_"));
    exec("DROP TABLE IF EXISTS gate_refs");
    exec("CREATE TABLE gate_refs (T VARCHAR(40))");
    const KvbString insert("INSERT INTO gate_refs (T) VALUES (?)");
    const KvbString update = KvbString("UPDATE ") + table("KEYVAL") + " SET V_VALUE = ? WHERE V_KEY = 'none'";
    struct Entry {
        const char* what;
        std::function<bool()> write;
    };
    const Entry entries[] = {
        {"paramSelect INSERT", [&] { return CursorPtr(backend()->paramSelect(insert, 1, &foreign)) != nullptr; }},
        {"paramSelect UPDATE", [&] { return CursorPtr(backend()->paramSelect(update, 1, &foreign)) != nullptr; }},
        {"Repository::paramSelect",
         [&] {
             KvbString error("");
             return CursorPtr(repo()->paramSelect(insert, &error, 1, &foreign)) != nullptr;
         }},
        {"paramSingleton",
         [&] {
             int value = 0;
             return backend()->paramSingleton(KvbString("INSERT INTO gate_refs (T) VALUES (?) RETURNING 1"), &value,
                                              1, &foreign);
         }},
        {"paramExec", [&] { return backend()->paramExec(insert, nullptr, 1, &foreign); }},
        {"a statement of createStatement",
         [&] {
             Owned<ReposDataAccessStatement> statement(backend()->createStatement(insert));
             return statement != nullptr && statement->setParameter(0, foreign) && statement->execute();
         }},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.what);
        KvlogCaptureScope capture;
        EXPECT_FALSE(entry.write());
        EXPECT_EQ(backend()->getLastError(), msg(1723));
        EXPECT_EQ(errorTexts(capture).size(), 1u);
    }
    EXPECT_EQ(rows("SELECT T FROM gate_refs"), std::vector<std::string>{});
    CursorPtr read(backend()->paramSelect(KvbString("SELECT COUNT(*) FROM gate_refs WHERE T = ?"), 1, &foreign));
    ASSERT_NE(read, nullptr) << backend()->getLastError().str();
    EXPECT_EQ(read->next(), FETCH_ROW);
}

// A reference of a level that rolled back reads as a failure naming it, is
// no longer the object's own, and is never drawn again; a row that holds a
// reference whose chunks are gone fails its fetch instead of handing out
// the reference or a null.
TEST_P(OwnGround, ABigStringIsReadWholeOrTheReadFails) {
    const int longest = backend()->getMaxTextLength();
    const KvbString big(std::string(static_cast<std::size_t>(longest) * 3, 'q'));
    ASSERT_TRUE(backend()->beginTransaction(true, nullptr));
    KvbString gone;
    ASSERT_TRUE(backend()->writeBigString(big, &gone, nullptr)) << backend()->getLastError().str();
    ASSERT_TRUE(backend()->endTransaction(false));

    KvbString text;
    KvlogCaptureScope capture;
    EXPECT_FALSE(backend()->readBigString(gone, &text, nullptr));
    EXPECT_EQ(backend()->getLastError(), repostest::msg(1779, gone));
    KvbString next;
    ASSERT_TRUE(backend()->writeBigString(KvbString(std::string(static_cast<std::size_t>(longest) * 2, 'r')), &next,
                                          nullptr));
    EXPECT_NE(next, gone) << "a reference is handed out once";
    const KvbDatavar held(gone);
    EXPECT_FALSE(backend()->paramExec(KvbString("INSERT INTO ") + table("KEYVAL") + " (V_KEY, V_VALUE) VALUES ('k', ?)",
                                      nullptr, 1, &held))
        << "a rolled-back reference is no longer the object's own";

    // A row holding a reference whose chunks are gone: read live, cached,
    // and through a domain object's find (where the road stores the
    // expression as a reference), the fetch fails naming the reference.
    KvbString kept;
    ASSERT_TRUE(backend()->writeBigString(big, &kept, nullptr));
    const KvbDatavar keptValue(kept);
    ASSERT_TRUE(backend()->paramExec(KvbString("INSERT INTO ") + table("KEYVAL") + " (V_KEY, V_VALUE) VALUES ('k', ?)",
                                     nullptr, 1, &keptValue))
        << backend()->getLastError().str();
    const int id = addRule(common.get(), "long", big);
    ASSERT_GT(id, 0) << lastReason(common.get());
    exec("DELETE FROM " + table("BIGSTR").str());
    // The direct road's cached rows come back as stored, references
    // included: its cacheAll reads no text.
    for (const bool cached : {false, true}) {
        if (cached && road() == Road::DirectFile) continue;
        SCOPED_TRACE(cached ? "cached" : "live");
        CursorPtr cursor(backend()->paramSelect(KvbString("SELECT V_VALUE FROM ") + table("KEYVAL") +
                                                    " WHERE V_KEY = 'k'",
                                                0));
        ASSERT_NE(cursor, nullptr);
        if (cached) {
            ASSERT_TRUE(cursor->cacheAll());
        }
        EXPECT_EQ(cursor->next(), FETCH_ERROR);
        EXPECT_EQ(backend()->getLastError(), repostest::msg(1779, kept));
    }
    CursorPtr found(common->findRule(id, e, e));
    if (found != nullptr) {
        const int status = found->next();
        if (status == FETCH_ROW) {
            EXPECT_EQ(found->getString(3), big) << "a row is handed out only with its text";
        }
    }
}

// Another connection holds what a read needs: a find by id waits for it
// once and fails with its one record, the holder's busy words its reason;
// and on a server a row whose big string sits in a held chunk table fails
// its fetch with the busy words, never handing out the reference.
TEST_P(OwnGround, AHeldTableIsWaitedForOnce) {
    const int id = addRule(common.get(), "held");
    ASSERT_GT(id, 0) << lastReason(common.get());
    KvbString reference;
    ASSERT_TRUE(backend()->writeBigString(KvbString(std::string(
                                              static_cast<std::size_t>(backend()->getMaxTextLength()) * 2, 'h')),
                                          &reference, nullptr));
    const KvbDatavar value(reference);
    ASSERT_TRUE(backend()->paramExec(KvbString("INSERT INTO ") + table("KEYVAL") + " (V_KEY, V_VALUE) VALUES ('h', ?)",
                                     nullptr, 1, &value));

    repostest::SqliteLockHolder process;
    RepoPtr holder;
    auto hold = [&](const char* key) {
        if (!isPostgres()) {
            std::string why;
            ASSERT_TRUE(process.start(databaseFile(), 20000, &why)) << why;
            return;
        }
        holder.reset(openAnother());
        ASSERT_NE(holder, nullptr);
        ReposDataAccess* b = dynamic_cast<RepositoryImpl*>(holder.get())->getBackend();
        ASSERT_TRUE(b->beginTransaction(true, nullptr));
        ASSERT_TRUE(b->paramExec(KvbString("LOCK TABLE ") + table(key) + " IN ACCESS EXCLUSIVE MODE", nullptr, 0))
            << b->getLastError().str();
    };
    auto release = [&] {
        process.stop();
        holder.reset();
    };

    hold("RULE");
    {
        KvlogCaptureScope capture;
        CursorPtr found(common->findRule(id, KvbString("held"), e));
        EXPECT_EQ(found, nullptr);
        EXPECT_TRUE(kvbIsBusyText(KvbString(lastReason(common.get())))) << lastReason(common.get());
        EXPECT_EQ(errorTexts(capture).size(), 1u) << "one wait, one record";
    }
    release();

    if (!isPostgres()) return;  // a SQLite file is held whole: the row read fails first
    hold("BIGSTR");
    CursorPtr cursor(backend()->paramSelect(KvbString("SELECT V_VALUE FROM ") + table("KEYVAL") + " WHERE V_KEY = 'h'",
                                            0));
    ASSERT_NE(cursor, nullptr) << backend()->getLastError().str();
    EXPECT_EQ(cursor->next(), FETCH_ERROR);
    EXPECT_TRUE(kvbIsBusyText(backend()->getLastError())) << backend()->getLastError().str();
    cursor.reset();
    release();
}

INSTANTIATE_TEST_SUITE_P(Roads, OwnGround, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
