// Version records: reading INFO in every layout and writing it back after an
// upgrade, on every road.
#include "open_support.h"

namespace opentest {
namespace {

// One layout of INFO together with everything a repository opened over it must report. The rows go
// in as listed, and the numbers and flags below are compared one by one with the getters of the
// opened repository.
struct VersionCase {
    const char* name;
    const char* versionColumn;  // null: no INFO table at all
    std::vector<InfoRow> rows;
    // In the table below type is 0 when no row is recognised, 1 for a profile row alone, 2 for a
    // monitor row alone, 3 as soon as a KVREPOSITORY or NCOA row exists, and 4 for profile and
    // monitor together. Only type 4 fills secondVersion: version is then the profile's (3) and
    // secondVersion the monitor's (2).
    int type, version, secondVersion, minor, ncoa;
    // The three flags are independent: version 4 with I_MVER 13 is minor-current without being
    // current, and an NCOA row alone is NCOA-current at version 0. In these cases they are true at
    // version 5, minor 13 and NCOA 1.
    bool current, minorCurrent, ncoaCurrent;
    bool profileVersion = false;  // version is an older profile version, read per road
};

// A -1 in a row stands for a null column, and a row without a third value has no minor version;
// both must read as minor 0. Type names match by exact case, so a lower-case kvrepository row
// leaves type and version at 0.
const VersionCase kVersionCases[] = {
    {"no INFO", nullptr, {}, 0, 0, 0, 0, 0, false, false, false},
    {"empty INFO", "I_VERS", {}, 0, 0, 0, 0, 0, false, false, false},
    {"current", "I_VERS", {{"KVREPOSITORY", 5, 13}, {"NCOA", 1}}, 3, 5, 0, 13, 1, true, true, true},
    {"minor 12",
     "I_VERS",
     {{"KVREPOSITORY", 5, 12}, {"NCOA", 1}},
     3,
     5,
     0,
     12,
     1,
     true,
     false,
     true},
    {"older column name", "I_VERSION", {{"KVREPOSITORY", 5}}, 3, 5, 0, 0, 0, true, false, false},
    {"lower-case type is a table set",
     "I_VERS",
     {{"kvrepository", 5, 13}},
     0,
     0,
     0,
     0,
     0,
     false,
     false,
     false},
    {"NCOA alone is unified of version 0",
     "I_VERS",
     {{"NCOA", 1}, {"PROFILE_RESULTSET", 3}, {"MONITOR", 2}},
     3,
     0,
     0,
     0,
     1,
     false,
     false,
     true},
    {"version 3 ignores I_MVER",
     "I_VERS",
     {{"KVREPOSITORY", 3, 13}},
     3,
     3,
     0,
     0,
     0,
     false,
     false,
     false},
    {"version 4 reads I_MVER",
     "I_VERS",
     {{"KVREPOSITORY", 4, 13}},
     3,
     4,
     0,
     13,
     0,
     false,
     true,
     false},
    {"null I_MVER", "I_VERS", {{"KVREPOSITORY", 5, -1}}, 3, 5, 0, 0, 0, true, false, false},
    {"profile", "I_VERS", {{"PROFILE_RESULTSET", 3}}, 1, 3, 0, 0, 0, false, false, false, true},
    {"monitor", "I_VERS", {{"MONITOR", 2}}, 2, 2, 0, 0, 0, false, false, false},
    {"profile and monitor",
     "I_VERS",
     {{"PROFILE_RESULTSET", 3}, {"MONITOR", 2}},
     4,
     3,
     2,
     0,
     0,
     false,
     false,
     false,
     true},
    {"older profile column name",
     "I_VERSION",
     {{"PROFILE_RESULTSET", 2}},
     1,
     2,
     0,
     0,
     0,
     false,
     false,
     false,
     true},
};

class VersionTest : public RoadTest {
  protected:
    // The cases of a loop share one database, so the table of the case before has to go before the
    // next layout is made. The result is ignored because the drop fails when no INFO exists.
    void resetInfo() {
        setup_->paramExec(KvbString("DROP TABLE ") + table("INFO"), nullptr,
                          0);  // may not be there
    }
};

TEST_P(VersionTest, ReadsEveryLayout) {
    for (const VersionCase& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        resetInfo();
        // A null column name leaves INFO dropped, which differs from the "empty INFO" case, where
        // the table exists without rows. Both must open and give the same zeros.
        if (c.versionColumn != nullptr) {
            makeInfo(c.versionColumn);
            for (const InfoRow& r : c.rows) insertInfo(r, c.versionColumn);
        }
        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        // No expected type or version is negative, so a value the call leaves unset shows up as a
        // mismatch instead of passing for 0.
        int isDac = -1, type = -1, version = -1, second = -1;
        repo->getVersionInfo(&isDac, &type, &version, &second);
        EXPECT_EQ(isDac, GetParam().isDac);
        EXPECT_EQ(type, c.type);
        // Roads differ in the unit of an older profile version. The table holds the stored number
        // and the road's scale turns it into the expected one: with a scale of 10, a stored 3 must
        // read as 30.
        EXPECT_EQ(version, c.profileVersion ? c.version * GetParam().profileScale : c.version);
        EXPECT_EQ(second, c.secondVersion);
        EXPECT_EQ(repo->getMinorVersion(), c.minor);
        EXPECT_EQ(static_cast<RepositoryImpl*>(repo.get())->getNCOAVersion(), c.ncoa);
        EXPECT_EQ(repo->isCurrent(), c.current);
        EXPECT_EQ(repo->isMinorCurrent(), c.minorCurrent);
        EXPECT_EQ(repo->isNCOACurrent(), c.ncoaCurrent);
        // The older types always have their entries.
        const auto& map = static_cast<RepositoryImpl*>(repo.get())->getTypeVersions();
        // Both entries must be in the map even when INFO has no such row or does not exist, so
        // code may look them up without testing for them first.
        EXPECT_EQ(map.count("PROFILE_RESULTSET"), 1u);
        EXPECT_EQ(map.count("MONITOR"), 1u);
    }
}

// Lookups by name are exact in case: MYSET gives 7 and myset gives 0. An unknown name is no
// failure, it returns true with version 0, so the return value can't be used to test whether a
// type exists.
TEST_P(VersionTest, TypeVersionsOfTableSetsAndMissingNames) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"MYSET", 7}, {"kvrepository", 9}});
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    struct Case {
        const char* name;
        int expected;
    } cases[] = {{"MYSET", 7},        {"myset", 0},   {"kvrepository", 9},
                 {"KVREPOSITORY", 5}, {"MONITOR", 0}, {"NOPE", 0}};
    for (const Case& c : cases) {
        // Starting from -1 proves that the 0 of a missing name was written by the call. The text
        // argument, in contrast, must come back as it went in.
        int v = -1;
        KvbString unused("untouched");
        EXPECT_TRUE(repo->getTypeVersion(c.name, &v, &unused)) << c.name;
        EXPECT_EQ(v, c.expected) << c.name;
        EXPECT_EQ(unused, KvbString("untouched"));
    }
    EXPECT_TRUE(repo->getTypeVersion("MYSET", nullptr, nullptr));
}

// An old SQLite profile repository stores its version as a real number of
// tenths; only the direct road reads it so.
TEST_P(VersionTest, RealProfileVersionIsTenthsOnTheDirectRoadOnly) {
    // The version column is made a floating-point one so that 1.9 keeps its fraction in the table.
    makeInfo("I_VERS", "DOUBLE PRECISION");
    insertInfo({"PROFILE_RESULTSET", 1.9});
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    int type = -1, version = -1;
    repo->getVersionInfo(nullptr, &type, &version, nullptr);
    EXPECT_EQ(type, 1);
    // The stored 1.9 becomes 19 on the direct road, while the other roads drop the fraction and
    // report 1.
    EXPECT_EQ(version, road() == Road::Direct ? 19 : 1);
}

// A full write replaces the two older rows by a KVREPOSITORY and an NCOA row and leaves the
// foreign MYSET row alone. The new KVREPOSITORY row gets version 5 but a null I_MVER, which reads
// as 0 and so isn't minor-current.
TEST_P(VersionTest, WriteTurnsAnOlderRepositoryUnified) {
    makeInfoWith({{"PROFILE_RESULTSET", 3}, {"MONITOR", 2}, {"MYSET", 4}});
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    ASSERT_TRUE(repo->writeVersionInfo(false)) << repo->getErrorMessage().str();
    EXPECT_EQ(infoRows(), (std::vector<std::string>{"KVREPOSITORY|5|<null>", "MYSET|4|<null>",
                                                    "NCOA|1|<null>"}));
    // Current but not minor-current until an upgrade sets I_MVER.
    ASSERT_TRUE(repo->readVersions());
    EXPECT_TRUE(repo->isCurrent());
    EXPECT_FALSE(repo->isMinorCurrent());
    EXPECT_TRUE(repo->isNCOACurrent());
}

TEST_P(VersionTest, WriteUpdatesAndNeverLowers) {
    struct Case {
        const char* name;
        std::vector<InfoRow> rows;
        // Passed to writeVersionInfo. When true, only the NCOA row is written, and an older row
        // such as MONITOR stays; a full write removes it.
        bool ncoaOnly;
        std::vector<std::string> after;
        // Expected from the same object straight after the write, with no reread in between, so
        // the write must keep the object's own number in step with the table.
        int ncoaVersion;
    };
    // An existing KVREPOSITORY row is raised to 5 and 13, from 4 and 10 as well as from nulls, but
    // 6 and 20 stay. A full write over an existing unified row adds no NCOA row, hence the 0 of
    // the second case.
    const Case cases[] = {
        {"older unified brought up",
         {{"KVREPOSITORY", 4, 10}, {"NCOA", 1}, {"MONITOR", 2}},
         false,
         {"KVREPOSITORY|5|13", "NCOA|1|<null>"},
         1},
        {"null versions filled", {{"KVREPOSITORY", -1, -1}}, false, {"KVREPOSITORY|5|13"}, 0},
        {"newer unified kept",
         {{"KVREPOSITORY", 6, 20}, {"NCOA", 3}, {"PROFILE_RESULTSET", 1}},
         false,
         {"KVREPOSITORY|6|20", "NCOA|3|<null>"},
         3},
        {"NCOA row updated",
         {{"KVREPOSITORY", 5, 13}, {"NCOA", 0}, {"MONITOR", 2}},
         true,
         {"KVREPOSITORY|5|13", "MONITOR|2|<null>", "NCOA|1|<null>"},
         1},
        {"NCOA row inserted",
         {{"KVREPOSITORY", 5, 13}},
         true,
         {"KVREPOSITORY|5|13", "NCOA|1|<null>"},
         1},
        {"newer NCOA kept",
         {{"KVREPOSITORY", 5, 13}, {"NCOA", 2}},
         true,
         {"KVREPOSITORY|5|13", "NCOA|2|<null>"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_->paramExec(KvbString("DROP TABLE ") + table("INFO"), nullptr, 0);
        makeInfoWith(c.rows);
        std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
        ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        ASSERT_TRUE(repo->writeVersionInfo(c.ncoaOnly)) << repo->getErrorMessage().str();
        EXPECT_EQ(infoRows(), c.after);
        EXPECT_EQ(repo->getNCOAVersion(), c.ncoaVersion);
    }
}

// Statements that already ran stay done; the first failure ends the write
// with the database's text, which the status callback also receives.
TEST_P(VersionTest, WriteStopsAtTheFirstFailure) {
    makeInfoWith({{"PROFILE_RESULTSET", 3}});
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    // INFO goes away only after the repository is open, so the open succeeds and it is the write
    // that meets the missing table.
    exec("DROP TABLE " + table("INFO").str());
    EXPECT_FALSE(repo->writeVersionInfo(false));
    EXPECT_FALSE(repo->getErrorMessage().isEmpty());
}

// When the count of NCOA rows fails, the row is inserted. The count is made
// to fail by a view over the real table that refuses to be read but takes
// inserts.
TEST_P(VersionTest, NcoaInsertAfterAFailedCount) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}});
    // Opened while INFO is still the real table, because once the view takes its place no version
    // could be read through it.
    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr) << admin_->getErrorMessage().str();
    const std::string info = table("INFO").str(), base = table("INFOB").str();
    // The new name in a RENAME TO takes no schema, so the qualified name is cut down to the bare
    // one.
    exec("ALTER TABLE " + info + " RENAME TO " + repostest::bareTableName(base));
    // PostgreSQL lets an insert through a simple view reach its base table without testing the
    // view's WHERE, so the raising function stops reads only. The base holds one row, which is
    // enough for a count to call it.
    if (isPostgres()) {
        const std::string refuse = table("INFOF").str();
        exec("CREATE FUNCTION " + refuse +
             "() RETURNS boolean LANGUAGE plpgsql AS "
             "'BEGIN RAISE EXCEPTION ''reading refused''; END'");
        exec("CREATE VIEW " + info + " AS SELECT * FROM " + base + " WHERE " + refuse + "()");
    } else {
        // SQLite's abs() raises an integer overflow for the smallest 64-bit integer, as its
        // positive counterpart doesn't fit, so a read of the view ends in an error.
        exec("CREATE VIEW " + info + " AS SELECT * FROM " + base +
             " WHERE abs(-9223372036854775808) > 0");
        // Views are read-only in SQLite; this trigger is what carries an insert on to the base
        // table. It passes on the type and version columns only.
        exec("CREATE TRIGGER INFOB_INS INSTEAD OF INSERT ON " + repostest::bareTableName(info) +
             " BEGIN INSERT INTO " + repostest::bareTableName(base) +
             " (I_TYPE, I_VERS) VALUES (NEW.I_TYPE, NEW.I_VERS); END");
    }
    // Without this check the test could pass by the ordinary path, where the count succeeds with 0
    // and the row is inserted for that reason.
    ASSERT_FALSE(
        setup_->paramSingleton(KvbString("SELECT COUNT(*) FROM ") + KvbString(info), nullptr, 0))
        << "the view must refuse the count";
    ASSERT_TRUE(repo->writeVersionInfo(true)) << repo->getErrorMessage().str();
    // Read from the base table, since the view refuses every SELECT that reaches a row.
    EXPECT_EQ(rows("SELECT I_TYPE, I_VERS FROM " + base + " ORDER BY I_TYPE"),
              (std::vector<std::string>{"KVREPOSITORY|5", "NCOA|1"}));
    EXPECT_EQ(repo->getNCOAVersion(), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, VersionTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace opentest
