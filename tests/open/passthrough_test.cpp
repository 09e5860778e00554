// The Repository forwarders, and the seeds of the objects its factories make.
#include <functional>

#include "kvlog/kvlog.h"
#include "ncoa/ncoa_rdaimpl.h"
#include "open_support.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/ncoa_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_event_queue_manager.h"
#include "reposadmin/repository_folder_manager.h"
#include "reposadmin/repository_impact_analysis.h"
#include "reposadmin/repository_import_export_manager.h"
#include "schema/repos_tables.h"
#include "services/lineage/repimpact.h"
#include "services/impexp/repimpexpmgr.h"

namespace opentest {
namespace {

// Every TEST_P on this fixture runs once for each value of kRoads, so one body has to hold on each
// way of opening a repository.
class PassThroughTest : public RoadTest {
  protected:
    // The id table is made by hand and holds no row, so the first draw for a key has to work
    // without a stored counter. Tests that draw ids call this before open().
    void makeIdTable() {
        exec("CREATE TABLE " + table("UCURID").str() + " (NI_KEY VARCHAR(32), NI_VAL INTEGER)");
    }
};

// Draws ids one at a time and as a block, closes the repository and draws again. The counter has
// to live in the table, kept apart by key, for the last draw to carry on from the first ones.
TEST_P(PassThroughTest, IdsRunConsecutivelyAndPersist) {
    makeIdTable();
    int first = -1, block = -1, after = -1;
    KvbString error;
    {
        // The repository is held only by this inner block. It is released at the closing brace, so
        // the draw after the second open() cannot be answered from the first object's memory.
        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        ASSERT_TRUE(repo->getNextId("JOB", &first, &error)) << error.str();
        ASSERT_TRUE(repo->getNextIds("JOB", 5, &block, &error)) << error.str();
        // getNextIds hands back the first id of the block: with first = 10, the five ids are 11 to
        // 15.
        EXPECT_EQ(block, first + 1);
        ASSERT_TRUE(repo->getNextId("JOB", nullptr, &error)) << "the id is taken without an output";
        // A draw under another key must not move the JOB counter, or the sum at the end would be
        // off by one.
        int other = -1;
        ASSERT_TRUE(repo->getNextId("RULE", &other, &error));
    }
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->getNextId("JOB", &after, &error)) << error.str();
    // With first = 10, the block takes 11 to 15, the draw without an output takes 16, and this one
    // gets 17, which is first + 7.
    EXPECT_EQ(after, first + 7);
}

TEST_P(PassThroughTest, ParamSelectBindsParametersAndReportsErrors) {
    // The MYSET row with 4 is the one the select below must find; KVREPOSITORY and NCOA are
    // filtered out by the type.
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}, {"MYSET", 4}});
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    KvbString info, error;
    ASSERT_TRUE(repo->getQualifiedTableName("INFO", true, &info, &error));
    const KvbDatavar type("MYSET"), minimum(2);
    // The 2 is the number of KvbDatavar addresses that follow it. They bind to the question marks
    // in order, so the query asks for I_TYPE = MYSET and I_VERS > 2, and the row with 4 matches.
    CursorPtr cursor(repo->paramSelect(KvbString("SELECT I_TYPE, I_VERS FROM ") + info +
                                           KvbString(" WHERE I_TYPE = ? AND I_VERS > ?"),
                                       &error, 2, &type, &minimum));
    ASSERT_NE(cursor, nullptr) << error.str();
    ASSERT_EQ(cursor->next(), FETCH_ROW);
    EXPECT_EQ(cursor->getString(0), KvbString("MYSET"));
    EXPECT_EQ(cursor->getInt(1), 4);
    EXPECT_EQ(cursor->next(), FETCH_END);
    cursor.reset();

    // Emptied first, so that text found here afterwards can only come from the failing select. The
    // same text must also be kept on the repository, and a null error pointer must not stop the
    // call from returning null.
    error = KvbString("");
    EXPECT_EQ(repo->paramSelect("SELECT NOPE FROM NOWHERE_AT_ALL", &error, 0), nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(repo->getErrorMessage(), error);
    EXPECT_EQ(repo->paramSelect("SELECT NOPE FROM NOWHERE_AT_ALL", nullptr, 0), nullptr);
}

// Callers may pass null for any output they don't want; the call must still do its work and report
// success.
TEST_P(PassThroughTest, NullOutputsAreSkipped) {
    makeIdTable();
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    repo->getVersionInfo(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(repo->getQualifiedTableName("INFO", true, nullptr, nullptr));
    EXPECT_TRUE(repo->getSchemaName(nullptr, nullptr));
    EXPECT_TRUE(repo->getTablePrefix(true, nullptr, nullptr));
    EXPECT_TRUE(repo->getTypeVersion("X", nullptr, nullptr));
    // The ids are still drawn from the table although nobody receives them, which is why this test
    // needs makeIdTable().
    EXPECT_TRUE(repo->getNextIds("JOB", 3, nullptr, nullptr));
    KvbString name;
    EXPECT_TRUE(repo->getQualifiedTableName("INFO", false, &name, nullptr));
    // The unquoted name must equal what the setup object answers for the same key, so the
    // forwarder adds nothing of its own.
    EXPECT_EQ(name, setup_->getTableName("INFO", false, -1));
    EXPECT_GT(repo->getMaxTextLength(), 0);
    KvbString reference, text, error;
    // A text this short comes back as its own reference, unchanged.
    EXPECT_TRUE(repo->writeBigString("short", &reference, &error)) << error.str();
    EXPECT_EQ(reference, KvbString("short"));
}

// Makes and releases one object of each kind, and after each one commits a row through a new
// profile object. An object that left the repository's backend unusable on release would show up
// as a failed begin, insert or commit under its own name.
TEST_P(PassThroughTest, AfterEachSeedIsReleasedTheRepositoryStillCommits) {
    exec("CREATE TABLE " + table("SEEDS").str() + " (S_NAME VARCHAR(32))");
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    // Each entry returns false when its factory gives null, so the failure is reported with the
    // entry's name and the repository's error text instead of a crash on release().
    const std::vector<std::pair<const char*, std::function<bool()>>> seeds = {
        {"profile",
         [&] {
             auto* o = repo->createProfileDataAccess();
             if (!o) return false;
             o->release();
             return true;
         }},
        {"ncoa",
         [&] {
             auto* o = repo->createNCOADataAccess();
             if (!o) return false;
             o->release();
             return true;
         }},
        {"folders",
         [&] {
             auto* o = repo->createFolderManager();
             if (!o) return false;
             o->release();
             return true;
         }},
        {"events",
         [&] {
             auto* o = repo->createEventQueueManager();
             if (!o) return false;
             o->release();
             return true;
         }},
        {"impact",
         [&] {
             auto* o = repo->createImpactAnalysis();
             if (!o) return false;
             o->release();
             return true;
         }},
        {"import",
         [&] {
             auto* o = repo->createImportExportManager();
             if (!o) return false;
             o->release();
             return true;
         }},
    };
    const KvbString insert =
        KvbString("INSERT INTO ") + table("SEEDS") + KvbString(" (S_NAME) VALUES (?)");
    for (const auto& [name, makeAndRelease] : seeds) {
        ASSERT_TRUE(makeAndRelease()) << name << ": " << repo->getErrorMessage().str();
        // The transaction is begun and ended on the profile object, while the insert goes straight
        // to the repository's backend.
        ProfileRepositoryDataAccess* profile = repo->createProfileDataAccess();
        ASSERT_NE(profile, nullptr);
        ASSERT_TRUE(profile->beginTransaction(false, nullptr)) << name;
        // The braces matter: with round brackets this line would declare a function taking a
        // KvbString called name, not a variable.
        const KvbDatavar value{KvbString(name)};
        ASSERT_TRUE(repo->getBackend()->paramExec(insert, nullptr, 1, &value)) << name;
        ASSERT_TRUE(profile->endTransaction(true)) << name;
        profile->release();
    }
    // The rows were inserted in the order of the seeds, profile first; ORDER BY makes the expected
    // list alphabetical. A missing name means that its commit did not last.
    EXPECT_EQ(
        rows("SELECT S_NAME FROM " + table("SEEDS").str() + " ORDER BY S_NAME"),
        (std::vector<std::string>{"events", "folders", "impact", "import", "ncoa", "profile"}));
}

TEST_P(PassThroughTest, ProfileSeed) {
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    ProfileRepositoryDataAccess* profile = repo->createProfileDataAccess();
    ASSERT_NE(profile, nullptr);
    auto* impl = dynamic_cast<ProfileRDAImpl*>(profile);
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->usesSharedFrequencyTable());
    EXPECT_EQ(impl->businessRuleLogDepth(), 0);
    EXPECT_EQ(impl->getLogger(), kvlogGetLogger("KV.Repos.ReposAdmin.BaseRDA"));
    // An object that never failed has no reason to tell, whatever the
    // backend met before it was made.
    KvbString text("x");
    // The text starts as "x" to prove that the call overwrites the argument as well as returning
    // the empty message.
    EXPECT_EQ(profile->getErrorMessage(text), KvbString(""));
    EXPECT_EQ(text, KvbString(""));
    profile->release();
}

// Builds the expected columns from the dictionaries independently and compares them with the map
// one by one, then checks what happens when the map cannot be built.
TEST_P(PassThroughTest, NcoaMapMatchesTheDictionaries) {
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    NCOARepositoryDataAccess* ncoa = repo->createNCOADataAccess();
    ASSERT_NE(ncoa, nullptr);
    auto* impl = dynamic_cast<NCOARDAImpl*>(ncoa);
    ASSERT_NE(impl, nullptr);
    // The run table's columns of the table dictionary, then every statistic.
    std::vector<const ColumnSpec*> expected;
    // The false pass comes before the true pass because the map's keys follow that order. One end
    // record does not stop the loop, only two in a row do: with ends at 10, 20 and 21, index 10 is
    // skipped, 11 to 19 are read and the loop stops at 20.
    for (bool details : {false, true})
        for (int i = 0; !isEndRecord(getNCOAColumnSpec(i, details)) ||
                        !isEndRecord(getNCOAColumnSpec(i + 1, details));
             ++i) {
            const ColumnSpec* s = getNCOAColumnSpec(i, details);
            if (!isEndRecord(s) && std::string(s->tableName) == "NCOAEX") expected.push_back(s);
        }
    const NCOARunColumnMap& map = impl->runColumnMap();
    // Equal sizes, together with keys that run from 0 without a gap, keep the index into expected
    // within its range below.
    ASSERT_EQ(map.size(), expected.size());
    // The fixed number catches a change in the dictionaries themselves, which the comparison above
    // would follow without noticing.
    EXPECT_EQ(map.size(), 245u);
    int key = 0;
    for (const auto& [k, column] : map) {
        ASSERT_EQ(k, key);
        const ColumnSpec* s = expected[static_cast<std::size_t>(key)];
        EXPECT_EQ(column.name, KvbString(s->columnName)) << key;
        EXPECT_EQ(column.type, s->type) << key;
        EXPECT_EQ(column.size, s->size) << key;
        EXPECT_TRUE(column.value.isNull()) << key;
        ++key;
    }
    EXPECT_EQ(map.at(3).name, KvbString("EX_DATE"));
    EXPECT_TRUE(impl->buildRunColumnMap());
    EXPECT_EQ(impl->runColumnMap().size(), 245u) << "a filled map is left as it is";
    ncoa->release();

    // A map that could not be built gives no object at all.
    ncoaFailNextRunColumnMap();
    // Capturing starts after the good object is gone, so the single error record counted below
    // belongs to the failed creation.
    KvlogCaptureScope capture;
    EXPECT_EQ(repo->createNCOADataAccess(), nullptr);
    // No object is returned that could be asked for the reason, so it has to be found on the
    // repository.
    EXPECT_EQ(repo->getErrorMessage(), msg(530));
    EXPECT_EQ(capture.sink().records("KV.Repos.ReposAdmin.BaseRDA", KVLOG_ERROR).size(), 1u);
}

TEST_P(PassThroughTest, ServicesStartEmpty) {
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();

    RepositoryFolderManager* folders = repo->createFolderManager();
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->getErrorMessage(), KvbString(""));
    folders->release();
    auto* exporter =
        dynamic_cast<RepositoryImportExportManagerImpl*>(repo->createImportExportManager());
    ASSERT_NE(exporter, nullptr);
    // Unlike the folder manager's empty message, the exporter is expected to be equipped from the
    // start: a context, an object manager for "Rule" and the flag set.
    EXPECT_NE(exporter->serializationContext(), nullptr);
    EXPECT_NE(exporter->findObjectManager("Rule"), nullptr);
    EXPECT_TRUE(exporter->serializeFlag());
    exporter->release();
    // An analysis needs no repository at all.
    (new RepositoryImpactAnalysisImpl(nullptr))->release();

    // These calls have fixed answers whatever their arguments: true up to placeholder22, false for
    // 32 and 33, null for 34.
    EXPECT_TRUE(repo->placeholder8(1));
    EXPECT_TRUE(repo->placeholder9(1, 2));
    EXPECT_TRUE(repo->placeholder10());
    EXPECT_TRUE(repo->placeholder14(1, 2, 3, 4, 5));
    EXPECT_TRUE(repo->placeholder22(1));
    EXPECT_FALSE(repo->placeholder32(1, 2));
    EXPECT_FALSE(repo->placeholder33(1, 2));
    EXPECT_EQ(repo->placeholder34(), nullptr);
}

// The name goes into a caller's SQL text: only a plain key makes one.
TEST_P(PassThroughTest, QualifiedNamesOnlyFromPlainKeys) {
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    // The message is fetched with this file's position, so the comparison below holds only as long
    // as str() gives the text without a position.
    const std::string refused = kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, 1161).str();
    // The explicit length 6 keeps the zero byte and the X after it. Without it the string would
    // end at the zero byte and become the plain key INFO, which is accepted.
    const KvbString names[] = {KvbString("A B"), KvbString("X\"Y"), KvbString("T; DROP TABLE INFO"),
                               KvbString(""), KvbString(std::string("INFO\0X", 6)), KvbString()};
    for (const KvbString& name : names) {
        SCOPED_TRACE(std::string(name.view()));
        for (bool quoted : {false, true}) {
            // The output is preset to "o" and must keep that value: a refusal reports the error
            // and leaves the name alone.
            KvbString out("o"), error;
            EXPECT_FALSE(repo->getQualifiedTableName(name, quoted, &out, &error));
            EXPECT_EQ(error.str(), refused);
            EXPECT_EQ(out, KvbString("o"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PassThroughTest, ::testing::ValuesIn(kRoads), roadName);

// A repository whose start-up failed has no backend: every forwarder fails
// with a text, never a crash.
TEST(PassThroughWithoutBackend, EveryForwarderFailsCleanly) {
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(new RepositoryImpl());
    KvbString error;
    // The failed init is the precondition of all that follows: the object stays alive, can be
    // called and still has to be released. Capturing starts only afterwards, so errors logged by
    // init itself don't count.
    ASSERT_FALSE(repo->init(0, nullptr, 7, "x.db", "", nullptr, &error));
    KvlogCaptureScope capture;
    // Each entry returns true when its forwarder failed as it should. The name beside it is also
    // searched for in the error text, so it must be the one the forwarder reports.
    const std::vector<std::pair<const char*, std::function<bool(KvbString*)>>> calls = {
        {"getNextIds",
         [&](KvbString* e) {
             // getNextId reports its failure under the name getNextIds, hence the label. The 5
             // must survive, as a failed draw leaves the output untouched.
             int id = 5;
             return !repo->getNextId("K", &id, e) && id == 5;
         }},
        {"getQualifiedTableName",
         [&](KvbString* e) {
             KvbString o("o");
             return !repo->getQualifiedTableName("INFO", true, &o, e) && o == "o";
         }},
        {"getSchemaName",
         [&](KvbString* e) {
             KvbString o;
             return !repo->getSchemaName(&o, e);
         }},
        {"getTablePrefix",
         [&](KvbString* e) {
             KvbString o;
             return !repo->getTablePrefix(false, &o, e);
         }},
        {"readBigString",
         [&](KvbString* e) {
             KvbString o;
             return !repo->readBigString("r", &o, e);
         }},
        {"writeBigString",
         [&](KvbString* e) {
             KvbString o;
             return !repo->writeBigString("w", &o, e);
         }},
        {"paramSelect",
         [&](KvbString* e) { return repo->paramSelect("SELECT 1", e, 0) == nullptr; }},
    };
    for (const auto& [name, call] : calls) {
        KvbString e("");
        EXPECT_TRUE(call(&e)) << name;
        EXPECT_NE(e.find(name), KvbString::npos) << name << ": " << e.str();
        EXPECT_EQ(repo->getErrorMessage(), e) << name;
    }
    // These calls take no error output, so the reason can only be read from the repository.
    // Looking for each call's own name proves that it replaced the message left by the call
    // before.
    const std::vector<std::pair<const char*, std::function<bool()>>> plain = {
        {"getMaxTextLength", [&] { return repo->getMaxTextLength() == 0; }},
        {"getRepositoryUUID", [&] { return repo->getRepositoryUUID().isNull(); }},
        {"getNativeConnection", [&] { return repo->getNativeConnection() == nullptr; }},
        {"createProfileDataAccess", [&] { return repo->createProfileDataAccess() == nullptr; }},
        {"createNCOADataAccess", [&] { return repo->createNCOADataAccess() == nullptr; }},
        {"writeVersionInfo", [&] { return !repo->writeVersionInfo(false); }},
    };
    for (const auto& [name, call] : plain) {
        EXPECT_TRUE(call()) << name;
        EXPECT_NE(repo->getErrorMessage().find(name), KvbString::npos) << name;
    }
    // Reading the versions succeeds even here. The type starts at -1, so the 0 below shows that it
    // was really written.
    EXPECT_TRUE(repo->readVersions());
    int type = -1;
    repo->getVersionInfo(nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(capture.sink().records("KV.Repos.ReposAdmin.RepositoryImpl", KVLOG_ERROR).empty());
}

// The frame of the domain objects over no backend.
TEST(PassThroughWithoutBackend, DomainFrameLogs1161) {
    KvlogCaptureScope capture;
    // Made without a factory, since one would refuse to create it over no backend.
    auto* profile = new ProfileRDAImpl(nullptr);
    EXPECT_FALSE(profile->beginTransaction(true, nullptr));
    EXPECT_FALSE(profile->endTransaction(true));
    profile->setDDLCallback(nullptr);
    // Its own reason for the refused begin and end, not an empty text.
    KvbString text("x");
    EXPECT_EQ(profile->getErrorMessage(text), text);
    EXPECT_FALSE(text.isEmpty());
    profile->release();
    const auto records = capture.sink().records("KV.Repos.ReposAdmin.BaseRDA", KVLOG_ERROR);
    // One record each for the begin, the end and setDDLCallback; asking for the error message adds
    // none.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r.text, msg(1161).str());
}

}  // namespace
}  // namespace opentest
