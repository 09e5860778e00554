// Change-type texts, identities, URIs, the recording event manager and the
// factory seams.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvres/kvres.h"

namespace {

// The factories hand out raw pointers that are given back through release(), so the smart pointers
// in these tests need this deleter in place of delete. unique_ptr doesn't call its deleter on
// null, so a factory that returns nullptr fails the ASSERT_NE without a call through a null
// pointer.
struct ManagerRelease {
    void operator()(KvResourceManager* m) const { m->release(); }
};
struct UriRelease {
    void operator()(KvReposURI* u) const { u->release(); }
};

TEST(ResourcesEvents, ChangeTypeTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "created"}, {1, "deleted"},  {2, "modified"}, {3, "locked"},
                 {4, "unlocked"}, {5, "unknown"}, {-1, "unknown"}, {1000, "unknown"}};
    // Codes 0 to 4 have their own text; the values just past the range, below zero and far outside
    // it must all give "unknown".
    for (const auto& c : cases)
        EXPECT_EQ(getRepositoryEventChangeTypeString(c.code).str(), c.text) << "code " << c.code;
}

TEST(ResourcesEvents, IdentityForms) {
    std::unique_ptr<KvResourceManager, ManagerRelease> manager(createKvResourceManager());
    ASSERT_NE(manager, nullptr);
    KvbString identity;
    // An empty first part is dropped together with its separator, so the result starts at "Rule"
    // and not with a bar.
    ASSERT_TRUE(manager->getObjectIdentity("", "Rule", "12", "U-1", identity));
    EXPECT_EQ(identity.str(), "Rule|12|U-1");
    // An empty last part keeps its separator, hence the trailing bar. The same string is passed in
    // again, so the call must replace the earlier identity, not append to it.
    ASSERT_TRUE(manager->getObjectIdentity("R1", "Task", "3", KvbString(), identity));
    EXPECT_EQ(identity.str(), "R1|Task|3|");
}

TEST(ResourcesEvents, UriForms) {
    const struct {
        const char* server;
        const char* path;
        const char* type;
        const char* uri;
    } cases[] = {
        {"", "Top/Sub/R1", "Rule", "repos:///Top/Sub/R1?type=Rule"},
        {"host", "/Top/R1", "Task", "repos://host/Top/R1?type=Task"},
        {"", "A b?c#d%", "Rule", "repos:///A%20b%3Fc%23d%25?type=Rule"},
        {"", "\xC3\xA9t\xC3\xA9", "Source", "repos:///%C3%A9t%C3%A9?type=Source"},
        {"", "", "Rule", "repos:///?type=Rule"},
    };
    // The path gets exactly one leading slash whether or not it came with one, and its inner
    // slashes stay as they are. Escaping works byte by byte: the two UTF-8 bytes C3 A9 become
    // %C3%A9.
    for (const auto& c : cases) {
        std::unique_ptr<KvReposURI, UriRelease> uri(getReposURIFromComponents(c.server, c.path, c.type));
        ASSERT_NE(uri, nullptr);
        EXPECT_EQ(uri->toString().str(), c.uri) << c.path;
    }
}

TEST(ResourcesEvents, RecordsCallsAndFailsOnRequest) {
    // The call record outlives the objects and is shared by the whole process, so calls left by
    // earlier tests would upset the count below.
    kvresTestClearRecordedCalls();
    {
        std::unique_ptr<KvResourceManager, ManagerRelease> manager(createKvResourceManager());
        KvbString identity;
        manager->getObjectIdentity("", "Rule", "1", "U", identity);
        std::unique_ptr<KvReposURI, UriRelease> uri(getReposURIFromComponents("", "P", "Rule"));
    }
    // Both objects are released by now, so the count of three also shows that release() adds no
    // entry.
    const auto calls = kvresTestRecordedCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function.str(), "createKvResourceManager");
    EXPECT_EQ(calls[1].function.str(), "getObjectIdentity");
    ASSERT_EQ(calls[1].arguments.size(), 4u);
    EXPECT_EQ(calls[1].arguments[1].str(), "Rule");
    EXPECT_EQ(calls[2].function.str(), "getReposURIFromComponents");
    EXPECT_EQ(calls[2].arguments[1].str(), "P");

    // The first flag makes the manager factory return null, the second the URI factory.
    kvresTestSetFactoriesFail(true, false);
    EXPECT_EQ(createKvResourceManager(), nullptr);
    kvresTestSetFactoriesFail(false, true);
    EXPECT_EQ(getReposURIFromComponents("", "P", "Rule"), nullptr);
    // The flags stay set until changed, so both must be reset or later tests would get null from
    // the factories.
    kvresTestSetFactoriesFail(false, false);
    KvResourceManager* manager = createKvResourceManager();
    ASSERT_NE(manager, nullptr);
    manager->release();
    kvresTestClearRecordedCalls();
    EXPECT_TRUE(kvresTestRecordedCalls().empty());
}

// A process runs for months and builds identities all the while: only the
// newest calls are kept.
TEST(ResourcesEvents, KeepsOnlyTheNewestRecordedCalls) {
    kvresTestClearRecordedCalls();
    std::unique_ptr<KvResourceManager, ManagerRelease> manager(createKvResourceManager());
    KvbString identity;
    for (int i = 0; i < 5000; ++i) manager->getObjectIdentity("", "Rule", KvbString(std::to_string(i)), "U", identity);
    // The loop and the factory call make 5001 calls. Keeping 4096 drops the oldest 905: the
    // factory call and identities 0 to 903, so the front entry is 904.
    const auto calls = kvresTestRecordedCalls();
    ASSERT_EQ(calls.size(), 4096u);
    ASSERT_EQ(calls.back().arguments.size(), 4u);
    EXPECT_EQ(calls.back().arguments[2].str(), "4999");
    EXPECT_EQ(calls.front().arguments[2].str(), std::to_string(5000 - 4096));
    kvresTestClearRecordedCalls();
}

TEST(ResourcesEvents, RecordingManagerInstalledForAScope) {
    EXPECT_EQ(getRepositoryEventManager(), nullptr) << "none is installed by default";
    // Declared outside the inner block so that it outlives its installation and its calls can
    // still be read afterwards.
    KvresRecordingEventManager recorder;
    {
        KvresEventManagerScope scope(&recorder);
        RepositoryEventManager* manager = getRepositoryEventManager();
        ASSERT_EQ(manager, &recorder);
        manager->objectChanged("R", 3, "Rule", 7, "U7");
        manager->objectRenamed("R", "Task", 8, "U8", "old", "new");
        manager->objectDeleted("R", "repos:///x?type=Rule", 1, "Rule|7|U7");
    }
    // Leaving the block ends the scope object, which puts back the null that was there before.
    EXPECT_EQ(getRepositoryEventManager(), nullptr);
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind.str(), "objectChanged");
    EXPECT_EQ(calls[0].changeType, 3);
    EXPECT_EQ(calls[0].objectId, 7);
    EXPECT_EQ(calls[1].oldName.str(), "old");
    EXPECT_EQ(calls[1].newName.str(), "new");
    EXPECT_EQ(calls[2].flags, 1);
    EXPECT_EQ(calls[2].resourceIdentity.str(), "Rule|7|U7");
    recorder.clear();
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
