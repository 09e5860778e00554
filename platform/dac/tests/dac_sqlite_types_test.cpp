// Column types the native SQLite driver reads back from declared types: the
// repository's four words as written, anything else by SQLite's affinity.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dac/dac.h"
#include "dac_test_support.h"

namespace {

// Checks which value type a column gets from the type text it was declared with. The test turns
// kDeclared into one table with a column per entry, reads the table's definition back and compares
// it entry by entry.
struct DeclaredCase {
    const char* declared;
    int type;
};

// An entry's position is its column number. STRING shows why the four words come first: by
// SQLite's affinity rules it would be numeric, not text. VARCHAR(40) is text through the CHAR in
// it.
const DeclaredCase kDeclared[] = {
    {"INTEGER", KVB_INT},        {"FLOAT", KVB_REAL},        {"VARCHAR", KVB_STRING},
    {"STRING", KVB_STRING},      {"VARCHAR(40)", KVB_STRING}, {"TEXT", KVB_STRING},
    {"CLOB", KVB_STRING},        {"NCHAR(5)", KVB_STRING},   {"BIGINT", KVB_INT},
    {"REAL", KVB_REAL},          {"DOUBLE", KVB_REAL},       {"DOUBLE PRECISION", KVB_REAL},
    {"BLOB", KVB_INT},           {"", KVB_INT},              {"DATE", KVB_INT},
    {"BOOLEAN", KVB_INT},        {"NUMERIC", KVB_INT},       {"text", KVB_STRING},
};

TEST(DacSqliteTypes, DeclaredTypesReadByTheFourWordsThenByAffinity) {
    dactest::DacTempDir dir;
    std::string why;
    DacConnection* conn = dactest::dacTestConnect(
        KvbString("KVXTYPE=SQLITE;FILE=" + dir.file("types.db") + ";CREATE=TRUE"), &why);
    ASSERT_NE(conn, nullptr) << why;
    // Declared after dir, so the connection closes before the folder is removed, also when an
    // ASSERT returns early.
    std::unique_ptr<DacConnection, void (*)(DacConnection*)> owner(conn,
                                                                  [](DacConnection* c) { c->close(); });
    // The empty entry becomes "C13 " with no type, which SQLite accepts.
    std::string create = "CREATE TABLE T (";
    for (std::size_t i = 0; i < std::size(kDeclared); ++i)
        create += (i > 0 ? ", C" : "C") + std::to_string(i) + " " + kDeclared[i].declared;
    ASSERT_TRUE(conn->execute(KvbString(create + ")"), nullptr)) << conn->getErrorMessage().str();

    DacTableDefinition* def = conn->getTableDefinition(KvbString("T"), KvbString(""), KvbString(""));
    ASSERT_NE(def, nullptr) << conn->getErrorMessage().str();
    std::unique_ptr<DacTableDefinition, void (*)(DacTableDefinition*)> defOwner(
        def, [](DacTableDefinition* d) { d->release(); });
    // Must stop the test on a mismatch, since the loop indexes kDeclared by column number.
    ASSERT_EQ(def->getColumnCount(), static_cast<int>(std::size(kDeclared)));
    for (int c = 0; c < def->getColumnCount(); ++c)
        EXPECT_EQ(def->getColumn(c)->type, kDeclared[c].type) << "declared \"" << kDeclared[c].declared << "\"";
}

}  // namespace
