// The lineage of profile jobs: their tables by the kind letter of the data
// source, the rules and custom metrics on the tables, what is carried over,
// and reads that fail.
#include <string>
#include <vector>

#include "analysis_support.h"

namespace analysistest {
namespace {

// Builds the chain a profile job analysis walks: a job, its data sources, their tables, and the
// metrics, field maps and rules on each table. The helpers return the ids that the next step
// needs.
class ProfileJobTest : public AnalysisTest {
  protected:
    int addJob(const std::string& name) {
        const int id = profile()->addProfileJob(KvbString(name), "", KvbString("JOB-" + name), 1.0, 1.0, "tester",
                                                "tester", 0);
        // EXPECT is used because ASSERT cannot return from a function that yields a value. An id
        // of zero or less counts as a failed insert.
        EXPECT_GT(id, 0) << name << ": " << backend()->getLastError().str();
        return id;
    }
    // A source of the job with one table; its TBL_ID.
    int addTable(int job, const std::string& source, const KvbString& connection, const KvbString& kind,
                 const std::string& table, const KvbString& fileName = KvbString("")) {
        // Each call adds a new data source, even under a name already used. Two tables on "sales"
        // thus come from two sources with the same connection.
        const int dsn = profile()->addProfileJobDSN(job, KvbString(source), connection, kind);
        EXPECT_GT(dsn, 0) << source;
        const int id = profile()->addProfileJobTable(job, dsn, "cat", "dbo", KvbString(table), "", "", "", 0,
                                                     fileName, "", "", 0, 0, 0, "", 0, 0, "");
        EXPECT_GT(id, 0) << table;
        return id;
    }
    // The job's table tbl runs metric and the rule; a field map of the
    // table names mappedMetric.
    void addMembers(int job, int tbl, int metric, int mappedMetric, int rule) {
        // The returned sequence number ties the field map below to this metric on the table, so
        // the metric has to be added first.
        const int seq = profile()->addProfileJobTableMetric(job, tbl, metric, "metric", "CMUID");
        EXPECT_GT(seq, 0);
        EXPECT_TRUE(profile()->addProfileJobTableMetricFieldMap(job, seq, tbl, mappedMetric, "metric", "in", "out",
                                                                "value", "I"));
        EXPECT_GT(profile()->addProfileJobTableRule(job, tbl, rule, "rule", 0, 0, "BRUID"), 0);
    }
    // Makes the rows say that r uses these resources.
    void record(KvResource* r, const std::vector<std::vector<const char*>>& resources) {
        ListPtr list(svc()->createResourceList());
        for (const auto& v : resources) {
            // Each entry is type, name, identity, while createResource() takes the name first:
            // {"File", "input.csv", ...} becomes createResource("input.csv", "File", ...).
            ResourcePtr used(svc()->createResource(v[1], v[0], v[2]));
            ASSERT_NE(used, nullptr);
            ASSERT_TRUE(list->appendEmpty());
            list->setLast(0, used.get());
        }
        ASSERT_TRUE(svc()->setDependencies(r, list.get()));
    }
};

// The kind letter decides whether a connection or a file name is used, or whether the table is
// passed over with a log record that gives the reason.
TEST_P(ProfileJobTest, EachKindOfDataSourceRecordsItsTable) {
    Logger* lineage = kvlogGetLogger("KV.Repos.ReposAdmin.Lineage");
    // Kept so that the level can be put back after the loop. The info level is needed because most
    // of the reasons for passing over a table are logged as information.
    const int level = lineage->getLevel();
    lineage->setLevel(KVLOG_INFO);
    // N, D and S take database and table from the connection, and with an empty connection the
    // table remains alone. Y takes the path from the file name unchanged, mixed separators
    // included, while the name "orders" is that of the table. "n" is treated as unknown, so the
    // letter must be upper case.
    const struct {
        const char* kind;
        const char* connection;
        const char* fileName;
        std::vector<std::string> expected;
        int level;  // of the record that says why nothing is recorded; 0: none
        const char* record;
    } cases[] = {
        {"N", "DSN=sales;PWD=secret", "", {"Database:sales", "Table:orders"}, 0, nullptr},
        {"D", "SERVER=db1;DATABASE=dwh", "", {"Database:db1/dwh", "Table:orders"}, 0, nullptr},
        {"S", "FILE=/d/shop.db;KVXTYPE=SQLITE", "", {"Database:shop.db", "Table:orders"}, 0, nullptr},
        {"N", "", "", {"Table:orders"}, 0, nullptr},
        {"Y", "", "/data/in\\orders.csv", {"File:orders@/data/in\\orders.csv"}, 0, nullptr},
        {"Y", "", "", {}, KVLOG_WARNING, "Found file based table without filename for lineage of profile."},
        {"C", "DSN=sales", "", {}, KVLOG_INFO,
         "Found table global category (Collection) in profile, not recording lineage"},
        {"", "DSN=sales", "", {}, KVLOG_INFO, "Unable to determine Lineage DNS Type for profile"},
        {"Q", "DSN=sales", "", {}, KVLOG_INFO, "Unable to determine Lineage DNS Type(\"Q\") for profile"},
        {"n", "DSN=sales", "", {}, KVLOG_INFO, "Unable to determine Lineage DNS Type(\"n\") for profile"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("kind \"") + c.kind + "\" over \"" + c.connection + "\"");
        // A new job for each case, so that its uses come from this one table.
        const int job = addJob("job " + std::to_string(++n));
        addTable(job, "source", c.connection, c.kind, "orders", c.fileName);
        ResourcePtr r = objectResource("ProfileJob", job);
        // Opened after the setup, so that only records of the analysis are counted.
        KvlogCaptureScope capture;
        // A table that is passed over is not an error: the analysis succeeds with an empty set.
        EXPECT_TRUE(analyze(r.get(), "ProfileJob", job)) << svc()->getErrorMessage().str();
        EXPECT_EQ(uses(r.get()), c.expected);
        std::vector<std::string> records;
        // Asking for KVLOG_INFO returns warnings too, as the case without a file name needs. The
        // level is put in front of the text so that the comparison covers both.
        for (const KvlogRecord& rec : capture.sink().records("KV.Repos.ReposAdmin.Lineage", KVLOG_INFO))
            records.push_back(std::to_string(rec.level) + " " + rec.text);
        if (c.record != nullptr) {
            // The whole list is compared, so a second record beside the expected one fails the
            // case.
            EXPECT_EQ(records, (std::vector<std::string>{std::to_string(c.level) + " " + c.record}));
        } else {
            // The message is evaluated only when the check fails, and then there is a first record
            // to show.
            EXPECT_TRUE(records.empty()) << records.front();
        }
    }
    lineage->setLevel(level);
    // Runs after the loop and so covers the rows of all the cases, among them the one whose
    // connection has a password.
    for (const std::string& row : rows("SELECT RCS_NM, RCS_IDTY FROM " + table("IMPRCS").str()))
        EXPECT_EQ(row.find("secret"), std::string::npos) << row;
}

// On PostgreSQL the result columns come back in upper case: the rules are
// found through BR_ID and RU_ID and the metrics through CM_ID there too.
TEST_P(ProfileJobTest, RulesAndCustomMetricsOfEveryTable) {
    const int job = addJob("customers");
    const int orders = addTable(job, "sales", "DSN=sales", "N", "orders");
    // Same source name and connection as for orders, so the database must be listed once although
    // two sources lead to it.
    const int lines = addTable(job, "sales", "DSN=sales", "N", "lines");
    const int onTable = addMetric("on table");
    const int mapped = addMetric("mapped");
    const int other = addMetric("other");
    // A metric counts as used whether it runs on the table itself or is only named in a field map;
    // the two ids here test one way each.
    addMembers(job, orders, onTable, mapped, addRule("valid"));
    addMembers(job, lines, other, 9999, addRule("complete"));  // a metric that is not there is left out
    ResourcePtr r = objectResource("ProfileJob", job);
    ASSERT_TRUE(analyze(r.get(), "ProfileJob", job)) << svc()->getErrorMessage().str();
    EXPECT_EQ(uses(r.get()), (std::vector<std::string>{"CustomMetric:mapped", "CustomMetric:on table",
                                                       "CustomMetric:other", "Database:sales", "Rule:complete",
                                                       "Rule:valid", "Table:lines", "Table:orders"}));
}

// The analysis derives rules, tables, custom metrics and databases itself and replaces what was
// recorded of them. A file or field recorded by other means is not found that way and has to be
// carried over, or it would be lost at the rewrite.
TEST_P(ProfileJobTest, OtherKindsRecordedBeforeAreKeptAndTheRestReplaced) {
    const int job = addJob("customers");
    const int orders = addTable(job, "sales", "DSN=sales", "N", "orders");
    addMembers(job, orders, addMetric("now"), addMetric("now too"), addRule("current"));
    ResourcePtr r = objectResource("ProfileJob", job);
    // Two entries of types that are kept, and one for each of the four types that are replaced.
    // None of the old ones matches something the job uses now, so one that survived would show up
    // by name.
    record(r.get(), {{"File", "input.csv", "file|/in/input.csv|input.csv"},
                     {"Field", "amount", "REPOS-1|Field|amount|"},
                     {"Rule", "old rule", "REPOS-1|Rule|77|X"},
                     {"Table", "old table", "table|ODBC|DSN=old|||old"},
                     {"CustomMetric", "old metric", "REPOS-1|CustomMetric|78|Y"},
                     {"Database", "old", "database|ODBC|DSN=old"}});
    ASSERT_TRUE(analyze(r.get(), "ProfileJob", job)) << svc()->getErrorMessage().str();
    EXPECT_EQ(uses(r.get()), (std::vector<std::string>{"CustomMetric:now", "CustomMetric:now too", "Database:sales",
                                                       "Field:amount", "File:input.csv@/in/input.csv",
                                                       "Rule:current", "Table:orders"}));
}

// Each kind of select the analysis makes fails once. The set is rewritten as a whole, so a list
// cut short by a failed read must not reach the rewrite.
TEST_P(ProfileJobTest, AFailedReadLeavesTheRecordedRowsAsTheyWere) {
    const int job = addJob("customers");
    const int orders = addTable(job, "sales", "DSN=sales", "N", "orders");
    addMembers(job, orders, addMetric("on table"), addMetric("mapped"), addRule("valid"));
    ResourcePtr r = objectResource("ProfileJob", job);
    // Gives the first select something to lose: if its failure were taken for "nothing recorded
    // before", the carried-over file would vanish from the rows.
    record(r.get(), {{"File", "input.csv", "file|/in/input.csv|input.csv"}});
    // Has to succeed before the snapshot, because it stores the resources the job leads to. In the
    // runs below these are found by a select, which keeps the numbering of the cases fixed.
    ASSERT_TRUE(analyze(r.get(), "ProfileJob", job)) << svc()->getErrorMessage().str();
    const std::vector<std::string> before = dependencyRows();

    FaultingReposDataAccess& fault = faulting();
    // One resource object serves all the passes, so a failed analysis must also leave it fit for
    // the next.
    ResourcePtr again(svc()->findResource("ProfileJob", r->getIdentity()));
    ASSERT_NE(again, nullptr);
    // The selects in the order the analysis makes them; every resource it
    // finds is stored already.
    const struct {
        const char* read;
        // Counted from failCall(). For 5, the selects for the old dependencies, the table rules,
        // the rule and the rule's resource succeed, and the one for the job's tables fails. A new
        // select in the analysis shifts the numbers after it.
        int nth;
        bool ownText;  // see the same table in analysis_test.cpp
    } cases[] = {
        {"the dependencies recorded before", 1, true},
        {"the table rules", 2, true},
        {"the rule", 3, true},
        {"the rule's resource", 4, false},
        {"the job's tables", 5, true},
        {"the database's resource", 6, false},
        {"the table's resource", 7, false},
        {"the table's metrics", 8, true},
        {"the table's metric field maps", 9, true},
        {"a custom metric", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        fault.failCall(FaultOp::ParamSelect, c.nth, KvbString(std::string("refused: ") + c.read));
        EXPECT_FALSE(analyze(again.get(), "ProfileJob", job));
        // A number beyond the last select would leave the failure armed, and it would then strike
        // in a later pass.
        EXPECT_TRUE(fault.allFired());
        if (c.ownText) {
            // The reason ends the text, after the service's words where it has any.
            const std::string text = svc()->getErrorMessage().str();
            const std::string reason = std::string("refused: ") + c.read;
            EXPECT_TRUE(text.ends_with(reason)) << text;
        }
        // Holds for the resource lookups too, where the reason may be that of the insert that
        // follows and only its presence is checked.
        EXPECT_FALSE(svc()->getErrorMessage().isEmpty());
        EXPECT_EQ(dependencyRows(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProfileJobTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

}  // namespace
}  // namespace analysistest
