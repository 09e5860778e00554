// Resources, resource lists and property lists as values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/lineage/kvresourceimpl.h"

// Kept outside the anonymous namespace, where gtest finds it by argument-dependent lookup. A null
// string prints as <null> without quotes and an empty one as "", so a failed comparison shows
// which of the two it met.
inline void PrintTo(const KvbString& text, std::ostream* os) {
    *os << (text.isNull() ? std::string("<null>") : "\"" + text.str() + "\"");
}

namespace {

// The deleters end an object through its own release() instead of delete. unique_ptr skips the
// deleter for a null pointer, so release() needs no check here.
struct ListRelease {
    void operator()(KvResourceListImpl* l) const { l->release(); }
};
using ListPtr = std::unique_ptr<KvResourceListImpl, ListRelease>;
struct ResourceRelease {
    void operator()(KvResource* r) const { r->release(); }
};
using ResourcePtr = std::unique_ptr<KvResource, ResourceRelease>;

// The caller owns the result. Tests often pass resource(...).get() straight into a call: the
// temporary dies at the end of that statement, so a list has to copy what it wants to keep.
ResourcePtr resource(const char* id, const char* name, const char* type, const char* identity) {
    auto* r = new KvResourceImpl();
    r->setId(id);
    r->setName(name);
    r->setType(type);
    r->setIdentity(identity);
    return ResourcePtr(r);
}

// Adding takes two steps: appendEmpty makes the entry, setLast fills the newest one. A failed
// ASSERT_TRUE leaves only this helper, and the calling test runs on.
void append(KvResourceList* list, KvResource* r) {
    ASSERT_TRUE(list->appendEmpty());
    list->setLast(0, r);
}

// Starts behind the present position, not at the front, and leaves the list at its end. On a list
// a, b, c standing on a, it returns b and c; a second call without reset returns nothing.
std::vector<std::string> walk(KvResourceList* list) {
    std::vector<std::string> out;
    while (list->next()) out.push_back(list->current()->getName().str());
    return out;
}

TEST(ResourceList, NewOneEntryAndResetLists) {
    ListPtr list(new KvResourceListImpl());
    EXPECT_FALSE(list->next());
    EXPECT_EQ(list->current(), nullptr);
    list->setLast(0, resource("1", "a", "File", "x").get());  // an empty list: nothing
    EXPECT_EQ(list->size(), 0u);

    ListPtr fresh(new KvResourceListImpl());
    EXPECT_EQ(fresh->current(), nullptr) << "before the first next";
    append(fresh.get(), resource("1", "a", "File", "ia").get());
    EXPECT_EQ(fresh->current(), nullptr) << "still before the first next";
    EXPECT_TRUE(fresh->next());
    EXPECT_EQ(fresh->current()->getName(), "a");
    EXPECT_FALSE(fresh->next());
    EXPECT_EQ(fresh->current(), nullptr);
    EXPECT_FALSE(fresh->next()) << "never beyond the end";

    // The list stands at its end when b is added, so the walk below needs the reset to see both
    // entries.
    append(fresh.get(), resource("2", "b", "File", "ib").get());
    EXPECT_TRUE(fresh->reset());
    EXPECT_EQ(walk(fresh.get()), (std::vector<std::string>{"a", "b"}));
    fresh->reset();
    EXPECT_TRUE(fresh->next());
    EXPECT_EQ(fresh->current()->getName(), "a") << "reset goes back to the first entry";
}

TEST(ResourceList, ContainsMatchesTheIdentityAloneAndLeavesThePositionOnTheMatch) {
    ListPtr list(new KvResourceListImpl());
    // All three entries share the id 1 and the type Table, so an id or a type cannot tell them
    // apart; the identities are id-a, id-b and id-c.
    for (const char* n : {"a", "b", "c"}) append(list.get(), resource("1", n, "Table", (std::string("id-") + n).c_str()).get());

    // The first case differs from entry b in name and type and is still found. The others repeat
    // b's name and type and must miss because of the identity: wrong case, a mere prefix, and
    // empty.
    const struct {
        const char* name;
        const char* type;
        const char* identity;
        bool found;
    } cases[] = {
        {"other name", "Database", "id-b", true},
        {"b", "Table", "ID-B", false},  // identities compare byte for byte
        {"b", "Table", "id-", false},
        {"b", "Table", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list->contains(resource("9", c.name, c.type, c.identity).get()), c.found) << c.identity;
    EXPECT_FALSE(list->contains(nullptr));

    // A walk under way goes on behind the match.
    list->reset();
    ASSERT_TRUE(list->next());
    // The list stood on a; the search moves it to b, so the walk that follows yields c alone.
    ASSERT_TRUE(list->contains(resource("9", "x", "x", "id-b").get()));
    EXPECT_EQ(walk(list.get()), (std::vector<std::string>{"c"}));
    // After a miss the walk is at its end until reset.
    list->reset();
    ASSERT_TRUE(list->next());
    EXPECT_FALSE(list->contains(resource("9", "x", "x", "none").get()));
    EXPECT_TRUE(walk(list.get()).empty());
    list->reset();
    EXPECT_EQ(walk(list.get()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ResourceList, ACopyKeepsEveryFieldAndOutlivesItsSource) {
    auto* source = new KvResourceImpl();
    source->setId("17");
    source->setName("orders");
    source->setType("Table");
    source->setIdentity("table|ODBC|DSN=%%D%%|||orders");
    source->setLocation("db1");
    source->setAccessDate(KvbDate(45000.5));
    // Both flags are set to the opposite of what a new resource has, so a copy that left them at
    // their defaults would fail.
    source->setResolved(false);
    source->setMacro(true);
    for (const char* p : {"owner", "sales"}) {
        ASSERT_TRUE(source->getProperties()->appendEmpty());
        source->getProperties()->setLast(p, std::string(p) + "-value");
    }
    ASSERT_TRUE(source->getProperties()->next());  // the source's position does not limit the copy

    ListPtr list(new KvResourceListImpl());
    append(list.get(), source);
    // The source is gone before the first field is read, so a list that had kept the pointer, or
    // shared the property list, would now read freed memory.
    source->release();  // the copy is the list's own

    ASSERT_TRUE(list->next());
    KvResource* copy = list->current();
    EXPECT_EQ(copy->getId(), "17");
    EXPECT_EQ(copy->getName(), "orders");
    EXPECT_EQ(copy->getType(), "Table");
    EXPECT_EQ(copy->getIdentity(), "table|ODBC|DSN=%%D%%|||orders");
    EXPECT_EQ(copy->getLocation(), "db1");
    EXPECT_DOUBLE_EQ(copy->getAccessDate().asDouble(), 45000.5);
    EXPECT_FALSE(copy->isResolved());
    EXPECT_TRUE(copy->hasMacro());
    EXPECT_EQ(copy->getReservedValue(), 0);
    KvResourcePropertyList* properties = copy->getProperties();
    std::vector<std::string> pairs;
    while (properties->next()) pairs.push_back(properties->getName().str() + "=" + properties->getValue().str());
    EXPECT_EQ(pairs, (std::vector<std::string>{"owner=owner-value", "sales=sales-value"}));
}

TEST(ResourceValues, ANewResourceAndItsPropertyList) {
    ResourcePtr r(new KvResourceImpl());
    EXPECT_TRUE(r->getId().isNull());
    EXPECT_TRUE(r->getLocation().isNull());
    EXPECT_TRUE(r->getAccessDate().isNull());
    EXPECT_TRUE(r->isResolved());
    EXPECT_FALSE(r->hasMacro());

    KvResourcePropertyList* list = r->getProperties();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->getName().isNull()) << "before the first next";
    list->setLast("ignored", "on an empty list");
    EXPECT_FALSE(list->next());
    EXPECT_TRUE(list->getValue().isNull()) << "at the end";
    // Appending does not move the position: the list has an entry now, but without next() the name
    // is still null.
    ASSERT_TRUE(list->appendEmpty());
    EXPECT_TRUE(list->getName().isNull());
}

// Deleting a property list without release() used to leave its pairs
// behind; the sanitizer build shows a leak when it does.
TEST(ResourceValues, PropertyListsFreeTheirPairsEitherWay) {
    // Held through the interface type, so the delete below has to reach the implementation's
    // destructor through the base class.
    KvResourcePropertyList* viaDelete = new KvResourcePropertyListImpl();
    KvResourcePropertyList* viaRelease = new KvResourcePropertyListImpl();
    for (KvResourcePropertyList* l : {viaDelete, viaRelease}) {
        ASSERT_TRUE(l->appendEmpty());
        l->setLast(std::string(64, 'n'), std::string(64, 'v'));
    }
    delete viaDelete;
    viaRelease->release();
}

}  // namespace
