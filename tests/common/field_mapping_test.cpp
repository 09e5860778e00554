// The field mapping objects on every road: mappings and their columns, and
// the write-back into a SQLite source file and a PostgreSQL table.
#include <functional>

#include "common_test_support.h"
#include "dac/dac.h"
#include "dac/dac_conncache.h"
#include "dac_test_support.h"
#include "domain/repmappingimpl.h"
#include "reposadmin/field_mapping_admin_object.h"

namespace domaintest {
namespace {

using AdminPtr = Owned<FieldMappingAdminObject>;
using MappingPtr = Owned<FieldMappingObject>;

// Runs statements on, and reads rows from, an outside database.
class OutsideDatabase {
  public:
    // Keeps the connection string only. Each call of exec() or rows() opens and closes its own
    // connection, so rows() sees what the mapping object wrote through a different one.
    explicit OutsideDatabase(const KvbString& connection) : connection_(connection) {}
    void exec(const std::string& sql) {
        // A failed ASSERT leaves this helper only, and the calling test goes on. The statement
        // itself is checked with EXPECT, so close() is still reached when it fails.
        std::string why;
        DacConnection* c = dactest::dacTestConnect(connection_, &why);
        ASSERT_NE(c, nullptr) << why;
        EXPECT_TRUE(c->execute(KvbString(sql), nullptr)) << sql << ": " << c->getErrorMessage().str();
        c->close();
    }
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        std::string why;
        DacConnection* c = dactest::dacTestConnect(connection_, &why);
        // ASSERT works only in functions returning void, so this one reports with EXPECT and then
        // returns early by hand. A failed connection or query thus gives an empty list along with
        // the recorded failure.
        EXPECT_NE(c, nullptr) << why;
        if (c == nullptr) return out;
        DacResultSet* result = c->query(KvbString(sql));
        EXPECT_NE(result, nullptr) << sql << ": " << c->getErrorMessage().str();
        // A fetch() result of 0 means a row was read. Its values become one string joined by bars,
        // so the row (1, 2, 'b') comes out as "1|2|b".
        while (result != nullptr && result->fetch() == 0)
            out.push_back(repostest::joinedRow(result->getColumnCount(),
                                               [&](int i) { return result->getValue(i); }));
        // The result is closed before the connection it was read through.
        if (result != nullptr) result->close();
        c->close();
        return out;
    }

  private:
    KvbString connection_;
};

// Adds the mapping admin object to the common fixture, with helpers that create mappings, load
// them and build a SQLite source to write back into.
class FieldMappingTest : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function only, so without this
        // check repo() would be used after a failed start.
        if (HasFatalFailure()) return;
        admin_.reset(repo()->createFieldMappingAdmin());
        ASSERT_NE(admin_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        // The admin object comes from the repository, so it goes before the base class tears that
        // down.
        admin_.reset();
        CommonTest::TearDown();
    }
    // The caller owns the returned object, and the tests hand it straight to a MappingPtr. A null
    // result is recorded here without stopping the test, so callers check it again before use.
    FieldMappingObject* load(int id) {
        KvbString error;
        FieldMappingObject* m = admin_->getMapping(&error, id);
        EXPECT_NE(m, nullptr) << error.str();
        return m;
    }
    // Each mapping gets folder 3 and user "ann", values the tests compare against. The id starts
    // at -1, which no check for a created mapping accepts.
    int newMapping(const char* name = "Map") {
        KvbString error;
        int id = -1;
        EXPECT_TRUE(admin_->addMapping(&error, name, "about", "ann", 3, &id)) << error.str();
        return id;
    }
    // A SQLite source file with CUST (ID1, ID2, NAME) and three rows.
    KvbString makeSourceFile() {
        // The same string both opens the file and serves as the data source under which the tests
        // register columns. ID1 = 1 and ID2 = 1 each match two of the three rows, so an update
        // that ignored one of the keys could change too many.
        const std::string path = dir_.file("source.db");
        const KvbString dsn("FILE=" + path + ";CREATE=TRUE;KVXTYPE=SQLITE");
        OutsideDatabase db(dsn);
        db.exec("CREATE TABLE CUST (ID1 INTEGER, ID2 INTEGER, NAME VARCHAR(40))");
        db.exec("INSERT INTO CUST VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c')");
        return dsn;
    }

    AdminPtr admin_;
    // The mappings are locals of the test bodies, so they are released before this fixture member
    // and its directory go.
    dactest::DacTempDir dir_;
};

TEST_P(FieldMappingTest, AddAndLoadMappings) {
    const int id = newMapping();
    ASSERT_GT(id, 0);
    // The one user passed to addMapping() fills both the creator and the editor column.
    const auto row = rows("SELECT MAP_NAME, MAP_DESC, MAP_CRUS, MAP_EDUS, FLDR_ID FROM " + table("FLDMAP").str());
    EXPECT_EQ(row, (std::vector<std::string>{"Map|about|ann|ann|3"}));
    EXPECT_EQ(count("FLDMAP", "MAP_CRDT = MAP_EDDT"), 1);
    KvbString error;
    CursorPtr all(admin_->getMappings(&error));
    EXPECT_EQ(cursorRows(all.get()).size(), 1u);

    MappingPtr mapping(load(id));
    ASSERT_NE(mapping, nullptr) << "a mapping without columns loads";
    EXPECT_EQ(mapping->getId(), id);
    EXPECT_EQ(mapping->getName().str(), "Map");
    EXPECT_EQ(mapping->getDescription().str(), "about");
    EXPECT_EQ(mapping->getCreatedUser().str(), "ann");
    EXPECT_EQ(mapping->getModifiedUser().str(), "ann");
    EXPECT_EQ(mapping->getFolderId(), 3);
    // newMapping() passes no UUID, so this one was generated; 36 characters is the usual text form
    // with hyphens.
    EXPECT_EQ(mapping->getUUID().length(), 36u);
    // The clock moves on between the insert and this check, hence a tolerance. The two stored
    // dates are compared exactly, since both are set to the same moment.
    EXPECT_NEAR(mapping->getCreatedDate().asDouble(), KvbDate::currentDate().asDouble(), 0.01);
    EXPECT_EQ(mapping->getCreatedDate().asDouble(), mapping->getModifiedDate().asDouble());

    // Three different users show that each setter replaces the modifying user: the last call
    // leaves "dora".
    ASSERT_TRUE(mapping->setName(&error, "Renamed", "bob"));
    ASSERT_TRUE(mapping->setDescription(&error, "new", "carl"));
    ASSERT_TRUE(mapping->setFolderId(&error, 9, "dora"));
    EXPECT_EQ(mapping->getName().str(), "Renamed");
    EXPECT_EQ(mapping->getModifiedUser().str(), "dora");
    EXPECT_EQ(mapping->getFolderId(), 9);
    EXPECT_EQ(rows("SELECT MAP_NAME, MAP_EDUS, FLDR_ID FROM " + table("FLDMAP").str()),
              (std::vector<std::string>{"Map|ann|3"}))
        << "the setters change the object only";

    // Cleared so that the text compared below can come only from the failing call.
    error = KvbString("");
    KvlogCaptureScope capture;
    EXPECT_EQ(admin_->getMapping(&error, id + 100), nullptr);
    EXPECT_EQ(error, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1532, id + 100));
    // Counted before the second failing call, whose own log records would otherwise be included.
    EXPECT_EQ(capture.sink().records("KV.Repos.ReposAdmin").size(), 1u);
    EXPECT_EQ(admin_->getMapping(nullptr, id + 100), nullptr) << "no error output";
}

TEST_P(FieldMappingTest, ColumnsOfAMappedTable) {
    MappingPtr mapping(load(newMapping()));
    ASSERT_NE(mapping, nullptr);
    KvbString error;
    auto add = [&](const char* column, bool key) {
        // The final 0 is the connection type, and getKeyColumns() below must pass the same value.
        return mapping->addColumn(&error, "D", "", "S", "CUST", column, key, 0);
    };
    ASSERT_TRUE(add("ID1", true)) << error.str();
    ASSERT_TRUE(add("id1", true)) << "stored already, letter case ignored";
    ASSERT_TRUE(add("NAME", false));
    ASSERT_TRUE(add("name", false));
    EXPECT_EQ(count("MAPCON"), 2);
    // CUST already has NAME as its non-key column, and a table takes only one, so a different
    // second one is refused. Repeating NAME above succeeded because it was already there.
    EXPECT_FALSE(add("OTHER", false));
    EXPECT_EQ(error, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1433, "OTHER"));
    ASSERT_TRUE(add("ID2", true)) << "a further key";
    ASSERT_TRUE(mapping->addColumn(&error, "D", "", "S", "OTHER_T", "V", false, 0)) << "another table";
    // ID1, ID2 and NAME for CUST, plus V for OTHER_T.
    EXPECT_EQ(count("MAPCON"), 4);

    CursorPtr keys(mapping->getKeyColumns(&error, "D", "", "S", "CUST", 0));
    EXPECT_EQ(cursorColumn(keys.get(), 5), (std::vector<std::string>{"ID1", "ID2"}));
    CursorPtr columns(mapping->getColumns(&error));
    EXPECT_EQ(cursorRows(columns.get()).size(), 4u);
    // CUST has three columns in the mapping but counts as one table.
    CursorPtr tables(mapping->getTables(&error));
    EXPECT_EQ(cursorColumn(tables.get(), 4).size(), 2u);

    MappingPtr again(load(mapping->getId()));
    EXPECT_NE(again, nullptr) << "a mapping with columns loads";
    EXPECT_EQ(count("MAPCON"), 4) << "loading writes nothing";
}

// A plain TEST, since it needs neither the fixture nor a road: init() accepts a null repository,
// and the calls after it report the lack of one.
TEST(FieldMappingWithoutRepository, EveryOperationGivesMessage3) {
    auto* admin = new FieldMappingAdminImpl();
    KvbString error;
    ASSERT_TRUE(admin->init(&error, nullptr));
    int id = 4;
    EXPECT_FALSE(admin->addMapping(&error, "M", "", "u", 0, &id));
    EXPECT_EQ(error, kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 3));
    EXPECT_EQ(admin->getMappings(&error), nullptr);
    EXPECT_EQ(admin->getMapping(&error, 1), nullptr);
    // A failed addMapping() leaves the caller's id as it was.
    EXPECT_EQ(id, 4);
    admin->release();
}

TEST_P(FieldMappingTest, WriteBackChangesExactlyTheKeyedRowOfASqliteFile) {
    const KvbString dsn = makeSourceFile();
    MappingPtr mapping(load(newMapping()));
    ASSERT_NE(mapping, nullptr);
    KvbString error;
    // Key columns in the order ID2, ID1: the keys bind in the table's order.
    for (const auto& [schema, column, key] : {std::tuple{"", "ID2", true}, {"", "ID1", true}, {"", "NAME", false},
                                              {"main", "ID1", true}, {"main", "ID2", true}, {"main", "NAME", false}})
        ASSERT_TRUE(mapping->addColumn(&error, dsn, "", schema, "CUST", column, key, 2)) << error.str();
    OutsideDatabase source(dsn);
    // The keys are matched to columns by name, ignoring case. ID1 = 1 and ID2 = 2 pick the row
    // holding 'b'. Binding by position to the registered order ID2, ID1 would pick ID2 = 1 and ID1
    // = 2 instead, and overwrite 'c'.
    const FieldMappingKey keys[] = {{"id1", KvbDatavar(1)}, {"ID2", KvbDatavar(2)}};
    ASSERT_TRUE(mapping->updateColumnValue(&error, KvbDatavar("z"), dsn, "", "", "CUST", 2, 2, keys)) << error.str();
    EXPECT_EQ(source.rows("SELECT ID1, ID2, NAME FROM CUST ORDER BY ID1, ID2"),
              (std::vector<std::string>{"1|1|a", "1|2|z", "2|1|c"}));

    const int opened = ConnCacheSingleton::connectCount();
    // Now the given order is the reverse of the registered one: under "main", ID1 was added first.
    // By name the row (2, 1) changes; by position it would be (1, 2), which holds 'z'.
    const FieldMappingKey other[] = {{"ID2", KvbDatavar(1)}, {"ID1", KvbDatavar(2)}};
    ASSERT_TRUE(mapping->updateColumnValue(&error, KvbDatavar("y"), dsn, "", "main", "CUST", 2, 2, other))
        << error.str();
    EXPECT_EQ(source.rows("SELECT ID1, ID2, NAME FROM CUST ORDER BY ID1, ID2"),
              (std::vector<std::string>{"1|1|a", "1|2|z", "2|1|y"}))
        << "through the schema";
    // source.rows() has opened a connection of its own since the count was taken, so the
    // comparison relies on that one not being counted.
    EXPECT_EQ(ConnCacheSingleton::connectCount(), opened) << "the object's cache kept the connection";
    const FieldMappingKey none[] = {{"ID1", KvbDatavar(9)}, {"ID2", KvbDatavar(9)}};
    EXPECT_TRUE(mapping->updateColumnValue(&error, KvbDatavar("x"), dsn, "", "", "CUST", 2, 2, none))
        << "an update that matches no row is a success";
    EXPECT_EQ(source.rows("SELECT COUNT(*) FROM CUST WHERE NAME = 'x'"), (std::vector<std::string>{"0"}));
}

TEST_P(FieldMappingTest, RefusedWriteBacksOpenNoConnectionAndChangeNothing) {
    const KvbString dsn = makeSourceFile();
    MappingPtr mapping(load(newMapping()));
    ASSERT_NE(mapping, nullptr);
    KvbString error;
    // Gives each refusal below a registration to run into. NOKEY has no key column and KEYSONLY
    // nothing but one, while the names with a semicolon, a space or dashes are accepted by
    // addColumn() and refused only at the write-back.
    const struct {
        const char* schema;
        const char* table;
        const char* column;
        bool key;
    } columns[] = {
        {"", "CUST", "ID1", true},        {"", "CUST", "ID2", true},   {"", "CUST", "NAME", false},
        {"", "NOKEY", "NAME", false},     {"", "KEYSONLY", "ID1", true}, {"", "CUST;DROP", "ID1", true},
        {"", "CUST;DROP", "NAME", false}, {"", "BADCOL", "ID1", true}, {"", "BADCOL", "NAME--", false},
        {"main x", "CUST", "ID1", true},  {"main x", "CUST", "NAME", false},
    };
    for (const auto& c : columns)
        ASSERT_TRUE(mapping->addColumn(&error, dsn, "", c.schema, c.table, c.column, c.key, 0)) << error.str();
    // CUST has the keys ID1 and ID2. The first list is complete, the second lacks ID2, and the
    // third holds the full key plus NAME, so the non-key column is all that is wrong with it.
    const FieldMappingKey both[] = {{"ID1", KvbDatavar(1)}, {"ID2", KvbDatavar(2)}};
    const FieldMappingKey one[] = {{"ID1", KvbDatavar(1)}};
    const FieldMappingKey byValue[] = {{"NAME", KvbDatavar("a")}, {"ID1", KvbDatavar(1)}, {"ID2", KvbDatavar(2)}};
    // Each case departs from a valid call in one respect. For instance, the second passes
    // connection type 1 although the columns were registered under 0.
    const struct {
        const char* name;
        KvbString dsn;
        const char* schema;
        const char* table;
        int type;
        int keyCount;
        const FieldMappingKey* keys;
    } cases[] = {
        {"unknown data source", KvbString("FILE=/nowhere.db;KVXTYPE=SQLITE"), "", "CUST", 0, 2, both},
        {"other connection type", dsn, "", "CUST", 1, 2, both},
        {"unknown table", dsn, "", "CUSTOMERS", 0, 2, both},
        {"a non-key column as key", dsn, "", "CUST", 0, 3, byValue},
        {"a key without a value", dsn, "", "CUST", 0, 1, one},
        {"no key column", dsn, "", "NOKEY", 0, 0, nullptr},
        {"no column to set", dsn, "", "KEYSONLY", 0, 1, one},
        {"unsafe table", dsn, "", "CUST;DROP", 0, 1, one},
        {"unsafe column", dsn, "", "BADCOL", 0, 1, one},
        {"unsafe schema", dsn, "main x", "CUST", 0, 1, one},
    };
    OutsideDatabase source(dsn);
    const auto before = source.rows("SELECT ID1, ID2, NAME FROM CUST ORDER BY ID1, ID2");
    for (const auto& k : cases) {
        // Taken anew for each case, so a connection opened by one refusal is reported under that
        // case's name.
        const int opened = ConnCacheSingleton::connectCount();
        error = KvbString("");
        // Lives for one pass of the loop, so the single record expected below belongs to this case
        // alone.
        KvlogCaptureScope capture;
        EXPECT_FALSE(mapping->updateColumnValue(&error, KvbDatavar("z"), k.dsn, "", k.schema, k.table, k.type,
                                                k.keyCount, k.keys))
            << k.name;
        // Only the message number is compared, since every refusal here shares it.
        EXPECT_TRUE(error.startsWith("[678] ")) << k.name << ": " << error.str();
        EXPECT_EQ(ConnCacheSingleton::connectCount(), opened) << k.name;
        const auto records = capture.sink().records("KV.Repos.ReposAdmin");
        ASSERT_EQ(records.size(), 1u) << k.name;
        EXPECT_EQ(records[0].level, KVLOG_ERROR) << k.name;
    }
    EXPECT_EQ(source.rows("SELECT ID1, ID2, NAME FROM CUST ORDER BY ID1, ID2"), before);
}

// The outside database is PostgreSQL whatever road the repository takes.
TEST_P(FieldMappingTest, WriteBackIntoAPostgresTable) {
    // Declared first and so destroyed last, after the other locals that use its connection string.
    dactest::DacPgTestDatabase pg;
    ASSERT_TRUE(pg.ok()) << pg.error();
    const KvbString dsn = pg.connectionString();
    OutsideDatabase outside(dsn);
    // PostgreSQL folds unquoted names to lower case. The mapping below registers them in upper
    // case, so this also checks that the write-back still reaches the table.
    outside.exec("CREATE TABLE src_cust (id1 integer, id2 integer, name varchar(40))");
    outside.exec("INSERT INTO src_cust VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c')");
    MappingPtr mapping(load(newMapping()));
    ASSERT_NE(mapping, nullptr);
    KvbString error;
    for (const auto& [column, key] : {std::pair{"ID1", true}, {"ID2", true}, {"NAME", false}})
        ASSERT_TRUE(mapping->addColumn(&error, dsn, "", "public", "SRC_CUST", column, key, 1)) << error.str();
    const FieldMappingKey keys[] = {{"ID1", KvbDatavar(1)}, {"ID2", KvbDatavar(2)}};
    // Type 1 here must equal the type given to addColumn() above, as a different one would find no
    // registered columns.
    ASSERT_TRUE(mapping->updateColumnValue(&error, KvbDatavar("z"), dsn, "", "public", "SRC_CUST", 1, 2, keys))
        << error.str();
    EXPECT_EQ(outside.rows("SELECT id1, id2, name FROM src_cust ORDER BY id1, id2"),
              (std::vector<std::string>{"1|1|a", "1|2|z", "2|1|c"}));
    mapping.reset();  // its cached connection closes before the database goes
}

// Runs every TEST_P above once per road; the plain TEST isn't part of this suite.
INSTANTIATE_TEST_SUITE_P(Roads, FieldMappingTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
