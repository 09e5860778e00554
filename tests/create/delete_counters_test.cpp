// Deleting repositories and files, and the UCURID counters (ensureCounters)
// on every backend.
#include <cerrno>
#include <limits>

#include "create_support.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"

namespace createtest {
namespace {

// The columns the library gives each kind of per-id table.
const std::string kFrequencyColumns = " (FR_VALUE VARCHAR(255), FR_COUNT INTEGER, FR_MCVAL VARCHAR(255))";
const std::string kHsmColumns =
    " (FIELDIDX INTEGER, GRPFLD1 VARCHAR(64), GRPFLD2 VARCHAR(64), GRPFLD3 VARCHAR(64), GRPFLD4 VARCHAR(64), "
    "GRPFLD5 VARCHAR(64), MET VARCHAR(64))";
const std::string kHcmColumns =
    " (GRPFLD1 VARCHAR(64), GRPFLD2 VARCHAR(64), GRPFLD3 VARCHAR(64), GRPFLD4 VARCHAR(64), GRPFLD5 VARCHAR(64))";
std::string perIdColumnsOf(const std::string& name) {
    const std::string upper = KvbString(name).upper().str();
    if (upper.find("FRQDST") != std::string::npos) return kFrequencyColumns;
    if (upper.find("HSM") != std::string::npos) return kHsmColumns;
    return kHcmColumns;
}

class Deleting : public CreateTest {};

TEST_P(Deleting, DropsPerIdAndSetTablesButNotFrqdst0) {
    writeSets("del.xml", "<tableset name=\"delset\" version=\"1\">"
                         "<tabledef name=\"DLT\"><column name=\"A\" type=\"int\"/></tabledef>"
                         "<post><deleterepos><stmt><sql>CREATE TABLE IF NOT EXISTS $$DELMRK$$ (A INTEGER)</sql>"
                         "</stmt></deleterepos></post></tableset>");
    ASSERT_TRUE(create()) << adminError();
    for (int id : {1, 2, 3}) {
        exec("INSERT INTO " + tbl("FLD") + " (FLD_ID) VALUES (" + std::to_string(id) + ")");
        exec("CREATE TABLE " + db().getTableName("FRQDST", true, id).str() + kFrequencyColumns);
    }
    exec("CREATE TABLE " + db().getTableName("FRQDST", true, 0).str() + kFrequencyColumns);
    for (int id : {1, 2}) {
        exec("INSERT INTO " + tbl("HGMETA") + " (HGM_ID) VALUES (" + std::to_string(id) + ")");
        exec("CREATE TABLE " + db().getTableName("HSM", true, id).str() + kHsmColumns);
        exec("CREATE TABLE " + db().getTableName("HCM", true, id).str() + kHcmColumns);
    }
    closeDb();

    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    for (const char* key : {"FRQDST1", "FRQDST2", "FRQDST3", "HSM1", "HSM2", "HCM1", "HCM2", "DLT",
                            "INFO", "FLD", "UCURID", "NCOAEX", "KEYVAL"})
        EXPECT_FALSE(tableExists(key)) << key;
    EXPECT_TRUE(tableExists("FRQDST0"));
    EXPECT_TRUE(tableExists("DELMRK")) << "the set's delete statements ran";
    closeDb();

    // Nothing is left to drop; the result is that of the table sets.
    EXPECT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_NONE);
}

// The per-id tables to drop come from the catalogue, not from every id up
// to the highest: with the highest at INT_MAX a walk of the range would not
// end.
TEST_P(Deleting, TheHighestIdAtIntMaxDropsWhatExistsAtOnce) {
    ASSERT_TRUE(create()) << adminError();
    constexpr int kTop = std::numeric_limits<int>::max();
    for (int id : {1, kTop}) {
        exec("INSERT INTO " + tbl("FLD") + " (FLD_ID) VALUES (" + std::to_string(id) + ")");
        exec("INSERT INTO " + tbl("HGMETA") + " (HGM_ID) VALUES (" + std::to_string(id) + ")");
    }
    const std::vector<std::string> made = {db().getTableName("FRQDST", true, 1).str(),
                                           db().getTableName("FRQDST", true, kTop).str(),
                                           db().getTableName("HSM", true, kTop).str(),
                                           db().getTableName("HCM", true, 1).str()};
    for (const std::string& name : made) exec("CREATE TABLE " + name + perIdColumnsOf(name));
    closeDb();

    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    for (const char* key : {"FRQDST1", "FRQDST2147483647", "HSM2147483647", "HCM1", "FLD", "HGMETA"})
        EXPECT_FALSE(tableExists(key)) << key;
}

// Per-id tables go whatever FLD and HGMETA still hold (a field whose row is
// gone keeps its distribution table until the repository goes), and so
// does every other table of the repository: the place is left empty.
TEST_P(Deleting, LeavesNoTableOfTheRepositoryEvenPerIdTablesWithoutRows) {
    ASSERT_TRUE(create()) << adminError();
    for (const auto& [key, id] : std::vector<std::pair<const char*, int>>{
             {"FRQDST", 5}, {"FRQDST", 70}, {"HSM", 3}, {"HCM", 4}, {"HCM", 9}})
        exec("CREATE TABLE " + db().getTableName(key, true, id).str() + perIdColumnsOf(key));
    closeDb();

    ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
    EXPECT_EQ(count(GetParam().countTables), 0);
}

// A delete of a place that holds no repository has nothing to do: it
// succeeds without a warning or error record, so a clean slate made by
// "delete, then create" shows nothing alarming.
TEST_P(Deleting, AnEmptyPlaceIsDeletedWithoutRecords) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never made" : "deleted before");
        KvlogCaptureScope capture;
        EXPECT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        for (const KvlogRecord& r : capture.sink().records())
            EXPECT_LT(r.level, KVLOG_WARNING) << r.logger << ": " << r.text;
        if (round == 0) {
            ASSERT_TRUE(create()) << adminError();
            ASSERT_TRUE(admin_->deleteRepository(connection_, prefix_)) << adminError();
        }
    }
}

// ---------------------------------------------------------------- counters

class Counters : public CreateTest {
  protected:
    // UCURID as rows "key|value" in key order.
    std::vector<std::string> counters() {
        return rows("SELECT NI_KEY, NI_VAL FROM " + tbl("UCURID") + " ORDER BY NI_KEY, NI_VAL");
    }
    void setCounters(const std::vector<std::pair<const char*, int>>& values) {
        exec("DELETE FROM " + tbl("UCURID"));
        for (const auto& [key, value] : values)
            exec("INSERT INTO " + tbl("UCURID") + " (NI_KEY, NI_VAL) VALUES ('" + key + "', " +
                 std::to_string(value) + ")");
    }
};

TEST_P(Counters, RaiseKeepLargerMergeAndKeepUnknownKeys) {
    ASSERT_TRUE(create()) << adminError();
    exec("INSERT INTO " + tbl("FLD") + " (FLD_ID) VALUES (25)");
    const std::vector<std::pair<const char*, int>> before = {
        {"FLD", 10}, {"RPTGRP", 30}, {"THRHLD", 3}, {"THRHLD", 7}, {"NOSUCH", 4}};

    // The connectivity backend on this road, then (for the file) the direct one.
    std::vector<bool> direct = {false};
    if (!isPostgres()) direct.push_back(true);
    for (bool forceFile : direct) {
        SCOPED_TRACE(forceFile ? "direct SQLite" : "connectivity");
        setCounters(before);
        closeDb();
        ConfigScope config;
        if (forceFile) config.set("REPOS/FORCE_FILE_BASED", "true");
        std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
        ASSERT_NE(repo, nullptr);
        EXPECT_TRUE(repo->ensureCounters());
        repo.reset();
        if (GetParam().idReseed) {
            // DIMENS, FOLDER and NOTCAT come from the rows of the initial data.
            EXPECT_EQ(counters(), (std::vector<std::string>{"DIMENS|6", "FLD|25", "FOLDER|0",
                                                            "NOSUCH|4", "NOTCAT|0", "RPTGRP|30",
                                                            "THRHLD|7"}));
        } else {
            EXPECT_EQ(counters(), (std::vector<std::string>{"FLD|10", "NOSUCH|4", "RPTGRP|30",
                                                            "THRHLD|3", "THRHLD|7"}));
        }
    }
}

// Only a backend that re-seeds ids rewrites the counters.
class RewrittenCounters : public Counters {};

TEST_P(RewrittenCounters, AllOrNothing) {
    ASSERT_TRUE(create()) << adminError();
    exec("INSERT INTO " + tbl("FLD") + " (FLD_ID) VALUES (25)");
    setCounters({{"FLD", 10}, {"NOSUCH", 4}});
    for (const char* sql : GetParam().refuseInsert)
        if (*sql != '\0') exec(kvbStringFormat(sql, table("UCURID")).str());
    closeDb();
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->ensureCounters());
    repo.reset();
    EXPECT_EQ(counters(), (std::vector<std::string>{"FLD|10", "NOSUCH|4"}));
}

// A script is for an empty database: nothing is read or written.
TEST_P(Counters, ScriptModeDoesNothing) {
    ASSERT_TRUE(create()) << adminError();
    const std::vector<std::string> before = counters();
    closeDb();
    struct Sink final : ReposDDLCallback {
        void writeDDL(const KvbString& sql) override { statements.push_back(sql.str()); }
        std::vector<std::string> statements;
    } sink;
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr);
    repo->setDDLCallback(&sink);
    EXPECT_TRUE(repo->ensureCounters());
    EXPECT_EQ(sink.statements, std::vector<std::string>());
    repo.reset();
    EXPECT_EQ(counters(), before);
}

INSTANTIATE_TEST_SUITE_P(Roads, Deleting, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, Counters, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, RewrittenCounters, ::testing::ValuesIn(roadsWhere(reseedsIds)),
                         roadName);

}  // namespace
}  // namespace createtest
