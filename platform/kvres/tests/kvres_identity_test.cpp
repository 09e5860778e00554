// Identities of databases, tables and files, and data source names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvres/kvres.h"

// Checks how the resource manager builds, parses and refuses the text identities of databases,
// tables and files, how it names and types data sources, and how a path splits. The fixture gives
// a test its own manager; the tests build identities through its two helpers or directly, then
// compare the texts or feed them back to the parse methods. Forced failures and recorded calls sit
// behind the free kvresTest functions, outside the manager, so the fixture clears them. PrintTo
// lets a failed comparison tell a null text from an empty one.
void PrintTo(const KvbString& text, std::ostream* os) { *os << (text.isNull() ? "<null>" : "\"" + text.str() + "\""); }

namespace {

// The manager is given back through release(), not delete. unique_ptr skips its deleter for a null
// pointer, so a factory that returned null needs no check here.
struct ManagerRelease {
    void operator()(KvResourceManager* m) const { m->release(); }
};
using ManagerPtr = std::unique_ptr<KvResourceManager, ManagerRelease>;

class IdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kvresTestClearOperationFailures();
        manager_.reset(createKvResourceManager());
        ASSERT_NE(manager_, nullptr);
        // Comes after the creation, so that a test which counts calls starts from an empty record
        // whatever the factory did.
        kvresTestClearRecordedCalls();
    }
    // Runs after a failed ASSERT too, so an operation set to fail in one test does not fail in the
    // next.
    void TearDown() override { kvresTestClearOperationFailures(); }

    // EXPECT is used because ASSERT needs a function returning void. After a failure the test goes
    // on with whatever the id then holds.
    KvbString database(const char* connection, const char* type = "ODBC") {
        KvbString id;
        EXPECT_TRUE(manager_->getDatabaseIdentity(connection, type, id)) << connection;
        return id;
    }
    KvbString table(const KvbString& connection, const KvbString& catalog, const KvbString& schema,
                    const KvbString& name, const char* type = "ODBC") {
        KvbString id;
        EXPECT_TRUE(manager_->getTableIdentity(connection, type, catalog, schema, name, id)) << name.str();
        return id;
    }
    ManagerPtr manager_;
};

TEST_F(IdentityTest, EqualInputsGiveEqualIdentitiesAndDifferentInputsDiffer) {
    EXPECT_EQ(database("DSN=sales"), database("DSN=sales"));
    EXPECT_EQ(database("DSN=sales;"), database(" DSN=sales ;;")) << "blanks and empty entries do not count";
    // The type is part of the identity: the same connection under another type is another
    // database.
    EXPECT_NE(database("DSN=sales"), database("DSN=sales", "SQLITE"));
    EXPECT_NE(database("DSN=sales"), database("DSN=stock"));
    EXPECT_EQ(table("DSN=a", "c", "s", "t"), table("DSN=a", "c", "s", "t"));
    // Without escaping, moving a "|" between parts would give the same text.
    EXPECT_NE(table("DSN=a", "c|s", "", "t"), table("DSN=a", "c", "s", "t"));
    EXPECT_NE(table("DSN=a", "c", "s", "t"), database("DSN=a"));
}

TEST_F(IdentityTest, PartsRoundTripAndTheTablesDatabaseIsTheDatabaseResource) {
    struct Case {
        const char* connection;
        const char* catalog;
        const char* schema;
        const char* table;
    };
    // The rows carry what a separator-based text could damage: a ";" inside braces, a "|" and a
    // backslash in table names, and empty catalogs and schemas, which must come back empty and not
    // shift the parts after them.
    const Case cases[] = {
        {"DSN=sales;UID=bob;PWD=secret", "main", "dbo", "orders"},
        {"DRIVER={PostgreSQL};SERVER=db1;DATABASE=shop;PASSWORD={a;b}", "", "public", "line|items"},
        {"FILE=C:\\data\\x.db;KVXTYPE=SQLITE", "", "", "back\\slash"},
        {"DSN=%%SALES_DSN%%", "", "", "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const KvbString id = table(c.connection, c.catalog, c.schema, c.table);
        KvbString connection, type, catalog, schema, name;
        ASSERT_TRUE(manager_->parseTableIdentity(id, connection, type, catalog, schema, name));
        // The type is the one passed in. The third row says KVXTYPE=SQLITE in its connection and
        // still gives ODBC.
        EXPECT_EQ(type, "ODBC");
        EXPECT_EQ(catalog, c.catalog);
        EXPECT_EQ(schema, c.schema);
        EXPECT_EQ(name, c.table);
        // The parsed connection is not compared with the given one, as credentials do not survive.
        // Instead both must lead to the same database identity, which is what ties a table to its
        // database.
        EXPECT_EQ(database(connection.c_str(), type.c_str()), database(c.connection));

        KvbString dbName, dbConnection, dbType;
        ASSERT_TRUE(manager_->parseDatabaseIdentity(database(c.connection), dbName, dbConnection, dbType));
        EXPECT_EQ(dbConnection, connection);
        EXPECT_EQ(dbType, "ODBC");
        KvbString expectedName;
        ASSERT_TRUE(manager_->getDataSourceName(c.connection, expectedName));
        EXPECT_EQ(dbName, expectedName);
    }

    KvbString file, fileName;
    ASSERT_TRUE(manager_->getFileIdentity("/logs/run|1.log", "run|1.log", file));
    ASSERT_TRUE(manager_->parseFileIdentity(file, fileName));
    EXPECT_EQ(fileName, "run|1.log");
    // The path here uses backslashes, so the name is what follows the last of them.
    ASSERT_TRUE(manager_->getFileIdentity("C:\\jobs\\nightly.job", "", file));
    ASSERT_TRUE(manager_->parseFileIdentity(file, fileName));
    EXPECT_EQ(fileName, "nightly.job") << "an empty file name comes from the path";
}

TEST_F(IdentityTest, ParsersRefuseTextTheyDidNotMake) {
    const KvbString tableId = table("DSN=a", "c", "s", "t");
    const KvbString databaseId = database("DSN=a");
    KvbString fileId;
    ASSERT_TRUE(manager_->getFileIdentity("/a/b.txt", "b.txt", fileId));
    KvbString objectId;
    ASSERT_TRUE(manager_->getObjectIdentity("", "Rule", "4", "U", objectId));
    // The accepted form is table|ODBC|DSN=a|c|s|t. The entries depart from it by too few parts, a
    // seventh part, a backslash at the end or before an ordinary letter, an upper-case kind, or
    // the kind of another resource.
    const KvbString foreign[] = {"", "orders", "table|x", "table|ODBC|DSN=a|c|s|t|extra", "table|ODBC|DSN=a|c|s|t\\",
                                 "table|ODBC|DSN=a|c|s|t\\x", "TABLE|ODBC|DSN=a|c|s|t", "database|ODBC|", objectId,
                                 databaseId, fileId};
    for (const KvbString& text : foreign) {
        SCOPED_TRACE(text.str());
        // The outputs start as "keep" to show that a refused text leaves the caller's value alone.
        KvbString a("keep"), b("keep"), c("keep"), d("keep"), e("keep");
        EXPECT_FALSE(manager_->parseTableIdentity(text, a, b, c, d, e));
        EXPECT_EQ(a, "keep");
    }
    for (const KvbString& text : {tableId, fileId, objectId, KvbString("database|x")}) {
        SCOPED_TRACE(text.str());
        KvbString a, b, c;
        EXPECT_FALSE(manager_->parseDatabaseIdentity(text, a, b, c));
    }
    for (const KvbString& text : {tableId, databaseId, objectId, KvbString("file|a")}) {
        SCOPED_TRACE(text.str());
        KvbString a("keep");
        EXPECT_FALSE(manager_->parseFileIdentity(text, a));
        EXPECT_EQ(a, "keep");
    }
}

TEST_F(IdentityTest, NoCredentialReachesAnIdentityOrAName) {
    const char* connections[] = {
        "DSN=sales;UID=bob;PWD=hunter2",
        "DSN=sales;pwd = hunter2;UID=bob",
        "DRIVER={x};SERVER=db;Password={hun;ter2};DATABASE=shop",
        "PWD=hunter2",
        "FILE=/d/x.db;PASSWORD=hunter2",
        "UID=bob;PWD=hunter2",
    };
    for (const char* connection : connections) {
        SCOPED_TRACE(connection);
        KvbString id, tableId, name;
        // The result is kept, not asserted, because "PWD=hunter2" has nothing left to identify a
        // database by. The table identity and the name must still succeed for it.
        const bool built = manager_->getDatabaseIdentity(connection, "ODBC", id);
        ASSERT_TRUE(manager_->getTableIdentity(connection, "ODBC", "", "", "t", tableId));
        ASSERT_TRUE(manager_->getDataSourceName(connection, name)) << "every non-empty connection has a name";
        EXPECT_FALSE(name.isEmpty());
        for (const KvbString& text : {id, tableId, name}) EXPECT_EQ(text.str().find("hunter2"), std::string::npos) << text.str();
        // Works out the expected result from the keys in the text: "PWD=hunter2" has none of the
        // four and gives false, the other five have at least one and give true.
        EXPECT_EQ(built, KvbString(connection).find(KvbString("UID")) != KvbString::npos ||
                             KvbString(connection).find(KvbString("DSN")) != KvbString::npos ||
                             KvbString(connection).find(KvbString("FILE")) != KvbString::npos ||
                             KvbString(connection).find(KvbString("SERVER")) != KvbString::npos)
            << "a connection of credentials only names no database";
    }
}

TEST_F(IdentityTest, DataSourceNamesAndTypes) {
    // The rows show the precedence: DSN wins over SERVER, then server/database, then the database
    // alone, then the last part of FILE. Failing these, the connection without its credentials is
    // the name, and "data source" stands in when nothing is left.
    const struct {
        const char* connection;
        const char* name;
    } names[] = {
        {"DSN=sales;SERVER=x", "sales"},
        {"DRIVER={PostgreSQL};SERVER=db1;DATABASE=shop;UID=u", "db1/shop"},
        {"DRIVER={x};DATABASE=shop", "shop"},
        {"FILE=/data/repos/x.db;KVXTYPE=SQLITE", "x.db"},
        {"FILE=C:\\data\\y.db", "y.db"},
        {"DRIVER={x};HOST=h;PWD=p", "DRIVER={x};HOST=h"},
        {"PWD=p", "data source"},
    };
    for (const auto& c : names) {
        KvbString name;
        EXPECT_TRUE(manager_->getDataSourceName(c.connection, name));
        EXPECT_EQ(name, c.name) << c.connection;
    }
    KvbString name("keep");
    EXPECT_FALSE(manager_->getDataSourceName("", name));
    EXPECT_EQ(name, "keep");

    KvbString type("ODBC");
    manager_->getDataSourceType("FILE=x.db;KVXTYPE=SQLITE", type);
    EXPECT_EQ(type, "SQLITE");
    // The type is read and written through the same argument, so it still holds SQLITE from the
    // call before.
    manager_->getDataSourceType("DSN=a;KVXTYPE=", type);
    EXPECT_EQ(type, "SQLITE") << "an empty KVXTYPE leaves the type";
    // Set back first, or the last check would see the SQLITE left over from above.
    type = KvbString("ODBC");
    manager_->getDataSourceType("DSN=a", type);
    EXPECT_EQ(type, "ODBC");
}

TEST_F(IdentityTest, IdentitiesOver255BytesAreRefused) {
    // The fixed part is 19 bytes, so the name gets 236 and the whole is exactly 255. One more "t"
    // must be refused.
    const std::string fits(255 - std::string("table|ODBC|DSN=a|||").size(), 't');
    KvbString id;
    ASSERT_TRUE(manager_->getTableIdentity("DSN=a", "ODBC", "", "", fits, id));
    EXPECT_EQ(id.length(), 255u);
    KvbString kept("keep");
    EXPECT_FALSE(manager_->getTableIdentity("DSN=a", "ODBC", "", "", fits + "t", kept));
    EXPECT_FALSE(manager_->getDatabaseIdentity("DSN=" + std::string(300, 'd'), "ODBC", kept));
    EXPECT_FALSE(manager_->getFileIdentity("/" + std::string(300, 'f'), "f", kept));
    EXPECT_EQ(kept, "keep");
    // Escapes count: a name of 130 "|" is 260 bytes once written.
    EXPECT_FALSE(manager_->getTableIdentity("DSN=a", "ODBC", "", "", std::string(130, '|'), kept));
}

TEST_F(IdentityTest, PathsSplitOnEitherSeparator) {
    // The split is at the last separator of either kind: "mixed/dir\run.log" splits at the
    // backslash. A path that ends in a separator has no file name and is refused, while a bare
    // name is accepted with an empty directory.
    const struct {
        const char* path;
        bool ok;
        const char* directory;
        const char* name;
    } cases[] = {
        {"/var/log/run.log", true, "/var/log", "run.log"},
        {"C:\\logs\\run.log", true, "C:\\logs", "run.log"},
        {"mixed/dir\\run.log", true, "mixed/dir", "run.log"},
        {"run.log", true, "", "run.log"},
        {"/var/log/", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        KvbString directory("keep"), name("keep");
        EXPECT_EQ(getComponentsFromFilesystemPath(c.path, directory, name), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST_F(IdentityTest, SeamsRecordEveryCallAndFailANamedOperation) {
    KvbString id("keep");
    kvresTestSetOperationFails("getTableIdentity", true);
    EXPECT_FALSE(manager_->getTableIdentity("DSN=a", "ODBC", "", "", "t", id));
    EXPECT_EQ(id, "keep");
    EXPECT_TRUE(manager_->getDatabaseIdentity("DSN=a", "ODBC", id)) << "only the named operation fails";
    kvresTestSetOperationFails("getObjectIdentity", true);
    EXPECT_FALSE(manager_->getObjectIdentity("", "Rule", "1", "u", id));
    kvresTestClearOperationFailures();
    EXPECT_TRUE(manager_->getTableIdentity("DSN=a", "ODBC", "", "", "t", id));

    const auto calls = kvresTestRecordedCalls();
    // Failed calls are recorded as well: two forced failures and two successes make four. Clearing
    // the failures did not clear the record.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].function, "getTableIdentity");
    EXPECT_EQ(calls[0].arguments, (std::vector<KvbString>{"DSN=a", "ODBC", "", "", "t"}));
    EXPECT_EQ(calls[1].function, "getDatabaseIdentity");
    EXPECT_EQ(calls[2].function, "getObjectIdentity");

    kvresTestSetFactoriesFail(true, false);
    EXPECT_EQ(createKvResourceManager(), nullptr);
    // Must be put back here, or the SetUp of a later test could get no manager.
    kvresTestSetFactoriesFail(false, false);
}

}  // namespace
