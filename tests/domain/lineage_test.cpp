// Lineage resources and their dependencies on every road.
#include "domain/meta_rdaimpl.h"
#include "fake_rda.h"
#include "meta_test_support.h"

namespace domaintest {
namespace {

// Each case stores resources through add and reads results back through names, so it can compare
// plain ids and sorted name lists.
class LineageTest : public MetaTest {
  protected:
    // A refused add marks the test failed but lets it run on; the -1 start value is then what the
    // caller gets unless the call wrote an id.
    int add(const char* name, const char* identity, const char* type) {
        int id = -1;
        EXPECT_TRUE(meta()->addResource(KvbString(name), KvbString(identity), KvbString(type), &id)) << name;
        return id;
    }
    // Takes over the cursor, which owned holds until the return. Column 1 is RCS_NM. The names are
    // sorted here because the selects that ArgumentOrders pins down have no ORDER BY, so row order
    // must not decide a test.
    std::vector<std::string> names(ReposDataAccessCursor* cursor) {
        CursorPtr owned(cursor);
        auto out = cursorColumn(cursor, 1);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_P(LineageTest, ResourcesAreKnownByIdentityAndType) {
    const int db = add("sales", "<db name='sales'/>", "Database");
    EXPECT_GT(db, 0);
    // 55 is a marker: a refused add has to leave the caller's variable as it was.
    int id = 55;
    EXPECT_FALSE(meta()->addResource("again", "<db name='sales'/>", "Database", &id));
    EXPECT_EQ(id, 55);
    EXPECT_EQ(count("IMPRCS"), 1);
    // Identity and type form the key together, so the same identity under "Table" is a second
    // resource with its own id.
    const int sameIdentity = add("sales table", "<db name='sales'/>", "Table");
    EXPECT_NE(sameIdentity, db);

    // findResource takes the identity first, resourceExists the type first.
    EXPECT_EQ(names(meta()->findResource("<db name='sales'/>", "Table")), (std::vector<std::string>{"sales table"}));
    EXPECT_TRUE(meta()->resourceExists("Database", "<db name='sales'/>"));
    EXPECT_FALSE(meta()->resourceExists("<db name='sales'/>", "Database"));
    EXPECT_EQ(names(meta()->getResourcesByType("Database")), (std::vector<std::string>{"sales"}));

    CursorPtr row(meta()->getResource(db));
    EXPECT_EQ(cursorRows(row.get()),
              (std::vector<std::string>{std::to_string(db) + "|sales|<db name='sales'/>|Database|<null>"}))
        << "no access date until one is set";
    // The quarter is exact in binary, so it comes back unrounded, and a store that kept whole
    // numbers would show.
    ASSERT_TRUE(meta()->setResourceAccessDate(db, 45000.25));
    CursorPtr after(meta()->getResource(db));
    ASSERT_EQ(after->next(), FETCH_ROW);
    EXPECT_DOUBLE_EQ(after->getDouble(4), 45000.25);
}

// The graph has report in the middle: it uses orders and summary, and feed uses it. Each query
// below must therefore pick one side of report.
TEST_P(LineageTest, DependenciesRunBothWays) {
    const int report = add("report", "r", "File");
    const int table = add("orders", "t", "Table");
    const int view = add("summary", "v", "View");
    const int other = add("feed", "f", "Table");
    ASSERT_TRUE(meta()->addResourceDependency(report, table));  // report uses orders
    ASSERT_TRUE(meta()->addResourceDependency(report, view));
    ASSERT_TRUE(meta()->addResourceDependency(other, report));  // feed uses report
    // The local int called table hides the fixture's method of that name, hence this->table.
    EXPECT_EQ(rows("SELECT RCS_ID, RCS_USED FROM " + this->table("IMPDEP").str() + " WHERE RCS_USED = " +
                   std::to_string(other)),
              (std::vector<std::string>{std::to_string(report) + "|" + std::to_string(other)}))
        << "RCS_ID is the used resource, RCS_USED the user";

    // getDependentResources returns what the given resource uses, so feed, which uses report, must
    // not turn up here.
    EXPECT_EQ(names(meta()->getDependentResources(report)), (std::vector<std::string>{"orders", "summary"}));
    EXPECT_EQ(names(meta()->getUsedByResources(table)), (std::vector<std::string>{"report"}));
    EXPECT_EQ(names(meta()->getDependentResourcesByType(report, "Table")), (std::vector<std::string>{"orders"}));
    EXPECT_TRUE(names(meta()->getDependentResourcesByType(report, "File")).empty());

    ASSERT_TRUE(meta()->removeResourceDependency(report, table));
    EXPECT_EQ(names(meta()->getDependentResources(report)), (std::vector<std::string>{"summary"}));
    // Clears the rows in which report is the user. Only summary is left on that side by now, and
    // the feed row has report on the other side.
    ASSERT_TRUE(meta()->removeResourceDependencies(report));
    EXPECT_TRUE(names(meta()->getDependentResources(report)).empty());
    EXPECT_EQ(names(meta()->getUsedByResources(report)), (std::vector<std::string>{"feed"}))
        << "relations where the resource is used stay";
}

INSTANTIATE_TEST_SUITE_P(Roads, LineageTest, ::testing::ValuesIn(kRoads), roadName);

// Runs against a fake, so the exact statement text and the order of bound values are what is
// compared, without a database.
TEST(LineageSql, ArgumentOrders) {
    FakeReposDataAccess fake;
    MetadataRDAImpl* meta = new MetadataRDAImpl(&fake);
    // The user comes first in the call but the used resource is bound first: (10, 20) stores
    // RCS_ID 20 and RCS_USED 10.
    meta->addResourceDependency(10, 20);
    meta->removeResourceDependency(10, 20);
    meta->setResourceAccessDate(10, 1.5);
    CursorPtr(meta->getDependentResourcesByType(10, "Table"));
    CursorPtr(meta->getUsedByResources(10));
    // The fake is a local that outlives the object, so its recorded calls can still be read after
    // this.
    meta->release();
    const auto calls = fake.calls();
    std::vector<std::string> seen;
    for (const auto& c : calls) {
        // Calls recorded without a statement are left out of the comparison.
        if (c.sql.isNull()) continue;
        std::string line = c.sql.str() + " <-";
        // Each bound value is written as value:type code, so 20 bound as an int reads "20:2" and
        // the text Table reads "Table:4".
        for (std::size_t i = 0; i < c.values.size(); ++i)
            line += " " + c.values[i].asString().str() + ":" + std::to_string(c.declaredTypes[i]);
        seen.push_back(line);
    }
    const std::string cols = "RCS_ID, RCS_NM, RCS_IDTY, RCS_TYPE, RCS_ADAT";
    // The by-type select binds the type before the id, the reverse of the order in the call.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "INSERT INTO P_IMPDEP (RCS_ID,RCS_USED) VALUES (?,?) <- 20:2 10:2",
                        "DELETE FROM P_IMPDEP WHERE RCS_ID = ? AND RCS_USED = ? <- 20:2 10:2",
                        "UPDATE P_IMPRCS SET RCS_ADAT = ? WHERE RCS_ID = ? <- 1.5:3 10:2",
                        "SELECT " + cols + " FROM P_IMPRCS WHERE RCS_TYPE = ? AND RCS_ID IN (SELECT RCS_ID FROM "
                        "P_IMPDEP WHERE RCS_USED = ?) <- Table:4 10:2",
                        "SELECT " + cols + " FROM P_IMPRCS WHERE P_IMPRCS.RCS_ID IN (SELECT P_IMPDEP.RCS_USED FROM "
                        "P_IMPDEP WHERE P_IMPDEP.RCS_ID = ?) <- 10:2",
                    }));
}

}  // namespace
}  // namespace domaintest
