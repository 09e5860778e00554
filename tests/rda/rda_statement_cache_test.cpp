// The statement cache both backends keep their prepared statements in, over a
// stand-in statement that counts its ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/rda_statement_cache.h"

namespace {

struct Probe {
    Probe(std::string name, int* ended) : name(std::move(name)), ended(ended) {}
    ~Probe() { ++*ended; }
    std::string name;
    int* ended;
};
using Cache = RdaStatementCache<std::unique_ptr<Probe>>;

class RdaStatementCacheTest : public ::testing::Test {
protected:
    std::unique_ptr<Probe> probe(const char* name) { return std::make_unique<Probe>(name, &ended_); }
    static std::string nameOf(const std::unique_ptr<Probe>& p) { return p ? p->name : std::string("(none)"); }
    int ended_ = 0;
};

}  // namespace

// A statement in use is out of the cache; one kept text holds one statement,
// and a second of the same text, kept while the first is back, is ended.
TEST_F(RdaStatementCacheTest, OneUserPerStatementAndOneStatementPerText) {
    Cache cache(4);
    cache.keep(KvbString("SELECT 1"), probe("first"));
    EXPECT_TRUE(cache.holds("SELECT 1"));
    std::unique_ptr<Probe> taken = cache.take("SELECT 1");
    EXPECT_EQ(nameOf(taken), "first");
    EXPECT_EQ(nameOf(cache.take("SELECT 1")), "(none)") << "a statement in use is handed to no one else";
    EXPECT_FALSE(cache.holds("SELECT 1")) << "no statement is ready while the one kept is in use";
    EXPECT_TRUE(cache.knows("SELECT 1")) << "the entry stays while its statement is in use";

    cache.keep(KvbString("SELECT 1"), probe("second"));  // a second user prepared its own
    cache.keep(KvbString("SELECT 1"), std::move(taken));
    EXPECT_EQ(ended_, 1) << "the statement kept while the entry is full is ended";
    std::unique_ptr<Probe> again = cache.take("SELECT 1");
    EXPECT_EQ(nameOf(again), "second");
    EXPECT_EQ(nameOf(cache.take("SELECT 1")), "(none)") << "no second entry of one text";

    // No text, no entry: nothing kept under it, nothing taken by it.
    cache.keep(KvbString(), probe("untexted"));
    cache.keep(KvbString(""), probe("empty"));
    EXPECT_EQ(ended_, 3);
    EXPECT_EQ(nameOf(cache.take("")), "(none)");
    EXPECT_FALSE(cache.knows(""));
    EXPECT_FALSE(cache.knows("SELECT 2"));
    EXPECT_FALSE(cache.holds("SELECT 2"));
}

// When a new text comes to a full cache the entry kept longest ago goes, a
// use counting as a keep when the statement comes back, and an entry whose
// statement is in use included.
TEST_F(RdaStatementCacheTest, FullCacheLetsTheEntryKeptLongestAgoGo) {
    Cache cache(3);
    cache.keep(KvbString("a"), probe("a"));
    cache.keep(KvbString("b"), probe("b"));
    cache.keep(KvbString("c"), probe("c"));
    cache.keep(KvbString("a"), cache.take("a"));  // a is now the newest
    cache.keep(KvbString("d"), probe("d"));
    EXPECT_FALSE(cache.knows("b"));
    EXPECT_EQ(ended_, 1) << "b's statement ended with its entry";
    for (const char* text : {"a", "c", "d"}) EXPECT_TRUE(cache.knows(text)) << text;

    std::unique_ptr<Probe> c = cache.take("c");  // in use, kept longest ago
    cache.keep(KvbString("e"), probe("e"));
    EXPECT_FALSE(cache.knows("c"));
    EXPECT_EQ(ended_, 1) << "the statement in use is its user's";
    cache.keep(KvbString("c"), std::move(c));  // back: a new entry, a goes
    EXPECT_FALSE(cache.knows("a"));
    EXPECT_EQ(nameOf(cache.take("c")), "c");
    EXPECT_EQ(ended_, 3) << "a's statement, and c's taken out last";
}

// clear ends every kept statement at once, as before the connection closes.
TEST_F(RdaStatementCacheTest, ClearEndsEveryKeptStatement) {
    Cache cache(8);
    for (const char* text : {"a", "b", "c"}) cache.keep(KvbString(text), probe(text));
    std::unique_ptr<Probe> inUse = cache.take("b");
    cache.clear();
    EXPECT_EQ(ended_, 2);
    EXPECT_FALSE(cache.knows("a"));
    EXPECT_EQ(nameOf(inUse), "b") << "a statement in use is its user's to end";
}
