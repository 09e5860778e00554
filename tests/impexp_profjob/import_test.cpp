// Import of profile jobs: a job crossing roads row by row, what several
// parts of one document share, what is matched in the target, an update
// over a job, and imports that stop part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "reposadmin/repository_folder_manager.h"

namespace domaintest {
namespace {

class ProfJobImportTest : public ProfJobTest {
  protected:
    // The repository of openTarget, and its profile data access object.
    Repository* targetRepo() {
        return dynamic_cast<RepositoryImportExportManagerImpl*>(secondManager_.get())->getRepository();
    }
    void openTargetProfile() {
        openTarget();
        if (HasFatalFailure()) return;
        target_.reset(targetRepo()->createProfileDataAccess());
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        target_.reset();
        ProfJobTest::TearDown();
    }

    static int jobId(ProfileRepositoryDataAccess* p, const char* name) {
        return idOf(p->findProfileJob(-1, name, ""), "SU_ID");
    }

    // What an import of the seeded job under name writes, read from the
    // source: the name from the path, the importing user as editor, chart
    // properties numbered from 1, and only the field maps of the table
    // metric's own custom metric.
    std::vector<std::string> expectedCopy(int job, const std::string& name) {
        std::vector<std::string> out;
        for (std::string line : jobRows(profile_.get(), common_.get(), job)) {
            if (line.rfind("job ", 0) == 0) line = "job " + name + "|a job|creator|" + getCurrentUserName().str() + "|0";
            if (line == "chart property Chart one color|5|red") line = "chart property Chart one color|1|red";
            if (line == "chart property Chart one width|9|3") line = "chart property Chart one width|2|3";
            if (line.find("metric map") == 0 && line.find("Metric N") != std::string::npos) continue;
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }


    // Parses doc in the context of impl and imports it as a new job named
    // name in folder, listener hearing it.
    static bool importJob(RepositoryImportExportManagerImpl* impl, const std::string& doc, int folder,
                          const char* name, KvbString& error, RecordingListener* listener = nullptr) {
        RepositoryMetadataSerializationContext* ctx = impl->serializationContext();
        ctx->reset();
        RepositoryMetadataObject* root = ctx->parse(KvbString(doc), error);
        if (root == nullptr) return false;
        ctx->setListener(listener);
        const bool ok = impl->findObjectManager("ProfileJob")->importObject(root, folder, name, error);
        ctx->setListener(nullptr);
        return ok;
    }
    std::string exportJob(int job) {
        KvbString doc, error;
        EXPECT_TRUE(manager_->exportObject(job, "ProfileJob", "", doc, error, nullptr)) << error.str();
        return doc.str();
    }

    // A job document of one source "crm" with one table "T"; fill adds the
    // table's rules and metrics, more tables, or the job's own collections.
    using Fill = std::function<void(RepositoryMetadataSerializationContext*, RepositoryMetadataObject* job,
                                    RepositoryMetadataObject* dsn, RepositoryMetadataObject* table)>;
    std::string jobDocument(const Fill& fill) {
        return document("ProfileJob", "DOC-JOB", {{"SU_NAME", "Doc Job"}, {"SU_CRUSR", "someone"}},
                        [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* job) {
                            RepositoryMetadataObject* dsn = object(ctx, job, "DSNs", "DSN", {{"DSN_NAME", "crm"}});
                            RepositoryMetadataObject* table =
                                object(ctx, dsn, "Tables", "Table", {{"TBL_NAME", "T"}, {"TBL_SCH", "main"}});
                            if (fill) fill(ctx, job, dsn, table);
                        });
    }
    // A new object of type under collection of parent.
    static RepositoryMetadataObject* object(RepositoryMetadataSerializationContext* ctx,
                                            RepositoryMetadataObject* parent, const char* collection,
                                            const char* type,
                                            const std::vector<std::pair<std::string, std::string>>& attributes) {
        RepositoryMetadataObject* child = ctx->createObject(type, kvbGetUUID());
        for (const auto& [name, value] : attributes) child->setAttribute(KvbString(name), KvbString(value));
        if (parent != nullptr) parent->addChild(collection, child);
        return child;
    }

    // The database refuses every action ("INSERT", "DELETE") on the table
    // of key until allow(key).
    void refuse(const char* key, const char* action) {
        const std::string name = std::string("refuse_") + key;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + name +
                 "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + name + " BEFORE " + action + " ON " + table(key).str() +
                 " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
        } else {
            exec("CREATE TRIGGER " + name + " BEFORE " + action + " ON " + table(key).str() +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
    }
    void allow(const char* key) {
        const std::string name = std::string("refuse_") + key;
        exec(isPostgres() ? "DROP TRIGGER " + name + " ON " + table(key).str() : "DROP TRIGGER " + name);
        if (isPostgres()) exec("DROP FUNCTION " + name + "()");
    }

    ProfilePtr target_;
};

TEST_P(ProfJobImportTest, AJobCrossesRoadsRowByRow) {
    const SeededJob s = seedJob();
    openTargetProfile();
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObjectByPath("Job A", "ProfileJob", doc, error)) << error.str();
    const double before = KvbDate::currentDate().asDouble();
    ASSERT_TRUE(secondManager_->importObjectToPath("Copy of A", doc, error)) << error.str();
    const double after = KvbDate::currentDate().asDouble();

    const int copy = jobId(target_.get(), "Copy of A");
    ASSERT_GT(copy, 0);
    const std::vector<std::string> imported = jobRows(target_.get(), secondCommon_.get(), copy);
    EXPECT_EQ(imported, expectedCopy(s.job, "Copy of A"));
    // Sanity of the reading itself: every collection came through.
    for (const char* kind : {"chart property", "alert property", "field metric", "field property", "field link",
                             "table rule field", "table metric", "metric map", "rda field", "global metric",
                             "key value"})
        EXPECT_TRUE(std::any_of(imported.begin(), imported.end(),
                                [&](const std::string& l) { return l.rfind(kind, 0) == 0; }))
            << kind;

    // A fresh UUID, the document's creation date bit for bit, now as the
    // edit date.
    CursorPtr row(target_->getProfileJob(copy));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->next(), FETCH_ROW);
    const std::string uuid = row->getString(findColumn(row.get(), "SU_UUID")).str();
    EXPECT_FALSE(uuid.empty());
    EXPECT_NE(uuid, "JOB-UUID-A");
    EXPECT_EQ(row->getDouble(findColumn(row.get(), "SU_CRDAT")), kCreated);
    const double edited = row->getDouble(findColumn(row.get(), "SU_EDDAT"));
    EXPECT_GE(edited, before);
    EXPECT_LE(edited, after);

    // The rule both tables name and its custom metric were created once,
    // with their fields and memberships.
    EXPECT_EQ(ruleRows(secondCommon_.get(), "Rule A"), ruleRows(common_.get(), "Rule A"));
    EXPECT_EQ(pick(secondCommon_->getRules(), {"RU_DESC"}), std::vector<std::string>{"Rule A"});
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Metric M"});
}

// One rule on two tables and one custom metric under two table metrics are
// resolved once; the same document imported into another folder reuses the
// rule (by its UUID) and the metric (by its description) while every job
// row is new.
TEST_P(ProfJobImportTest, SharedRulesAndMetricsAreResolvedOnce) {
    const SeededJob s = seedJob();
    ASSERT_GT(profile_->addProfileJobTableMetric(s.job, s.orders, s.metric, "Metric M", "TM-UID-2"), 0);
    openTargetProfile();
    Owned<RepositoryFolderManager> folders(targetRepo()->createFolderManager());
    ASSERT_NE(folders, nullptr);
    int first = -1, second = -1;
    ASSERT_TRUE(folders->createFolder(0, "First", &first));
    ASSERT_TRUE(folders->createFolder(0, "Second", &second));
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObjectByPath("Job A", "ProfileJob", doc, error)) << error.str();
    ASSERT_TRUE(secondManager_->importObjectToPath("First/Job A", doc, error)) << error.str();
    ASSERT_TRUE(secondManager_->importObjectToPath("Second/Job A", doc, error)) << error.str();

    const std::vector<std::string> jobs = pick(target_->getProfileJobs(), {"SU_ID", "FLDR_ID", "SU_UUID"});
    ASSERT_EQ(jobs.size(), 2u);
    std::vector<int> ids;
    std::vector<std::string> uuids;
    for (const std::string& line : pick(target_->getProfileJobs(), {"SU_ID"})) ids.push_back(std::stoi(line));
    for (const std::string& line : pick(target_->getProfileJobs(), {"SU_UUID"})) uuids.push_back(line);
    EXPECT_NE(uuids[0], uuids[1]);
    for (const std::string& uuid : uuids) EXPECT_NE(uuid, "JOB-UUID-A");
    // Apart from the folder, both jobs hold the same rows: those of the
    // source, the ORDERS metric included.
    std::vector<std::string> expected = expectedCopy(s.job, "Job A");
    for (int id : ids) {
        std::vector<std::string> rows = jobRows(target_.get(), secondCommon_.get(), id);
        ASSERT_FALSE(rows.empty());
        for (std::string& line : rows)
            if (line.rfind("job ", 0) == 0) line = line.substr(0, line.rfind('|')) + "|0";
        EXPECT_EQ(rows, expected) << "job " << id;
    }
    EXPECT_EQ(pick(secondCommon_->getRules(), {"RU_DESC", "RU_UUID", "FLDR_ID"}),
              std::vector<std::string>{"Rule A|RULE-UUID-A|" + std::to_string(first)});
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Metric M"});
    std::vector<std::string> members = ruleRows(secondCommon_.get(), "Rule A");
    std::vector<std::string> sourceMembers = ruleRows(common_.get(), "Rule A");
    members.erase(members.begin());  // the rule's own row: its folder differs
    sourceMembers.erase(sourceMembers.begin());
    EXPECT_EQ(members, sourceMembers);
}

// How the rule of a table rule is found, or made, in the target; two table
// rules share one rule object, and the second takes what the first found.
TEST_P(ProfJobImportTest, DependentRulesAreMatchedByUUIDThenNameOrCreated) {
    struct Case {
        const char* what;
        const char* storedName;  // a rule already in the target (null: none)
        const char* storedUUID;
        const char* documentName;
        const char* documentUUID;
        const char* usedName;  // BR_NAME of both table rules, and the rule's name
        const char* line;      // what the listener hears of it
    };
    const Case cases[] = {
        {"found by UUID under another name", "Renamed", "U-1", "Rule One", "U-1", "Renamed",
         "2|Using existing rule \"Rule One\"."},
        {"found by name", "Rule Two", "U-OTHER", "Rule Two", "U-2", "Rule Two", "2|Using existing rule \"Rule Two\"."},
        {"created under a normalised name", nullptr, nullptr, "Rule/Three", "U-3", "Rule_Three",
         "2|Changing target dependent rule name from \"Rule/Three\" to \"Rule_Three\"."},
        {"created under its UUID when it has no name", nullptr, nullptr, "", "U-4", "U-4",
         "1|Creating dependent rule \"U-4\"."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.storedName != nullptr) {
            ASSERT_GT(common_->addRule(c.storedName, "T", "e", "g", "m", "u", c.storedUUID, 0, "", ""), 0);
        }
        const std::string doc = jobDocument([&](RepositoryMetadataSerializationContext* ctx,
                                                RepositoryMetadataObject*, RepositoryMetadataObject*,
                                                RepositoryMetadataObject* table) {
            RepositoryMetadataObject* rule = ctx->createObject("Rule", c.documentUUID);
            rule->setAttribute("RU_DESC", c.documentName);
            rule->setAttribute("RU_UUID", c.documentUUID);
            rule->setAttribute("RU_EXPR", "x > 0");
            for (const char* field : {"A", "B"}) {
                RepositoryMetadataObject* tableRule =
                    object(ctx, table, "TableRules", "TableRule", {{"BR_NAME", c.documentName}, {"LOG_FLAG", "1"}});
                tableRule->addChild("Rules", rule);
                object(ctx, tableRule, "TableRuleFields", "TableRuleField",
                       {{"BR_NAME", c.documentName}, {"FLD_NAME", field}, {"BR_FLD", "IN"}});
            }
        });
        const std::string name = "Job " + std::to_string(++n);
        RecordingListener listener;
        KvbString error;
        ASSERT_TRUE(importJob(impl_, doc, 0, name.c_str(), error, &listener)) << error.str();
        const int job = jobId(profile_.get(), name.c_str());
        const std::string used = c.usedName;
        EXPECT_EQ(jobRows(profile_.get(), common_.get(), job),
                  (std::vector<std::string>{"dsn crm||", "job " + name + "||someone|" + getCurrentUserName().str() + "|0",
                                            "table crm |main|T||||0||||0|0|0||0|0|",
                                            "table rule crm/T " + used + "|1|0||" + used,
                                            "table rule field crm/T " + std::string(c.documentName) + "|A|IN|" + used,
                                            "table rule field crm/T " + std::string(c.documentName) + "|B|IN|" + used}));
        EXPECT_EQ(pick(common_->findRule(-1, c.usedName, ""), {"RU_UUID"}),
                  std::vector<std::string>{c.storedUUID != nullptr ? c.storedUUID : c.documentUUID});
        EXPECT_TRUE(listener.has(c.line));
        // The second table rule asks nothing of the repository.
        EXPECT_TRUE(listener.has("2|Using existing rule \"" + used + "\"."));
    }
}

// Custom metrics of table metrics: an existing one is reused unchanged; a
// metric is present only when one row holds both its custom metric and its
// unique id; a stored field map with no input or output field stands for
// any, a document map with none only for none.
TEST_P(ProfJobImportTest, TableMetricsAndFieldMapsMatchWhatTheJobHolds) {
    const int kept = common_->addCustomMetric("Metric X", "", "kept", "");
    ASSERT_GT(kept, 0);
    struct MapCase {
        const char* what;
        const char* firstIn;
        const char* firstOut;
        const char* secondIn;
        const char* secondOut;
        bool secondWritten;
    };
    const MapCase maps[] = {
        {"a stored empty input matches any", "", "O", "I", "O", false},
        {"a document's empty input matches only an empty one", "I", "O", "", "O", true},
        {"a stored empty output matches any", "I", "", "I", "O", false},
        {"a document's empty output matches only an empty one", "I", "O", "I", "", true},
        {"equal maps", "I", "O", "I", "O", false},
    };
    const std::string doc = jobDocument([&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject*,
                                            RepositoryMetadataObject* dsn, RepositoryMetadataObject* table) {
        auto metric = [&](RepositoryMetadataObject* on, const char* id, const char* desc, const char* uid) {
            RepositoryMetadataObject* m =
                object(ctx, on, "TableMetrics", "TableMetric", {{"CM_ID", id}, {"CM_NAME", desc}, {"CM_UID", uid}});
            RepositoryMetadataObject* custom = ctx->getKeyedObject("CustomMetric", "CM_ID", id);
            custom->setAttribute("CM_ID", id);
            custom->setAttribute("CM_DESC", desc);
            custom->setAttribute("CM_EXP", "from the document");
            m->addChild("CustomMetrics", custom);
            return m;
        };
        auto map = [&](RepositoryMetadataObject* m, const char* in, const char* out) {
            object(ctx, m, "TableMetricFieldMaps", "TableMetricFieldMap",
                   {{"CM_NAME", "Metric X"}, {"CM_IN", in}, {"CM_OUT", out}, {"CM_FLD", "f"}, {"CM_TYPE", "I"}});
        };
        // X on U1, Y on U2, then X on U2: other rows match it a value each.
        map(metric(table, "101", "Metric X", "U1"), "A", "");
        metric(table, "102", "Metric Y", "U2");
        metric(table, "101", "Metric X", "U2");
        // X on U1 again is present: its new map goes under the first one.
        map(metric(table, "101", "Metric X", "U1"), "B", "B");
        int n = 0;
        for (const MapCase& c : maps) {
            const std::string name = "M" + std::to_string(++n);
            RepositoryMetadataObject* other = object(ctx, dsn, "Tables", "Table", {{"TBL_NAME", name}});
            RepositoryMetadataObject* m = metric(other, "101", "Metric X", "U1");
            map(m, c.firstIn, c.firstOut);
            map(m, c.secondIn, c.secondOut);
        }
    });
    KvbString error;
    ASSERT_TRUE(importJob(impl_, doc, 0, "Metrics", error)) << error.str();
    const std::vector<std::string> rows = jobRows(profile_.get(), common_.get(), jobId(profile_.get(), "Metrics"));
    auto of = [&](const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : rows)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    };
    EXPECT_EQ(of("table metric crm/T "), (std::vector<std::string>{"Metric X|U1|Metric X", "Metric X|U2|Metric X",
                                                                    "Metric Y|U2|Metric Y"}));
    EXPECT_EQ(of("metric map crm/T "), (std::vector<std::string>{"Metric X|A||f|I|Metric X|U1",
                                                                  "Metric X|B|B|f|I|Metric X|U1"}));
    int n = 0;
    for (const MapCase& c : maps) {
        SCOPED_TRACE(c.what);
        const std::string first = std::string("Metric X|") + c.firstIn + "|" + c.firstOut + "|f|I|Metric X|U1";
        const std::string second = std::string("Metric X|") + c.secondIn + "|" + c.secondOut + "|f|I|Metric X|U1";
        std::vector<std::string> expected{first};
        if (c.secondWritten) expected.push_back(second);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(of("metric map crm/M" + std::to_string(++n) + " "), expected);
    }
    // The stored metric was taken as it is; the document's second one made.
    EXPECT_EQ(pick(common_->getCustomMetrics(""), {"CM_ID", "CM_DESC", "CM_EXP"}),
              (std::vector<std::string>{std::to_string(kept) + "|Metric X|kept",
                                        std::to_string(idOf(common_->getCustomMetrics("Metric Y"), "CM_ID")) +
                                            "|Metric Y|from the document"}));
}

// Rows the same document brings twice: a chart of the same description
// takes the second one's properties (numbered from 1 again), a source of the
// same name takes the second one's tables, and a name/value pair of a name
// already written is skipped whatever its value.
// A field named twice in its table is one field with the metrics and
// properties of both; a table named again under its source finds the fields
// the first one wrote, and only their new metrics are added.
TEST_P(ProfJobImportTest, WhatTheDocumentBringsTwiceIsWrittenOnce) {
    const std::string doc = jobDocument([](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* job,
                                           RepositoryMetadataObject*, RepositoryMetadataObject* table) {
        using Pairs = std::vector<std::pair<const char*, const char*>>;
        auto field = [&](RepositoryMetadataObject* in, const char* name, const Pairs& metrics, const Pairs& properties) {
            RepositoryMetadataObject* f = object(ctx, in, "Fields", "Field", {{"FLD_NAME", name}});
            for (const auto& [metric, value] : metrics)
                object(ctx, f, "FieldMetrics", "FieldMetric", {{"MET_NAME", metric}, {"MET_VAL", value}});
            for (const auto& [property, value] : properties)
                object(ctx, f, "FieldProperties", "FieldProperty", {{"PRP_NAME", property}, {"PRP_VAL", value}});
        };
        field(table, "F", {{"M", "1"}}, {{"P", "a"}});
        field(table, "F", {{"M", "2"}, {"N", "3"}}, {{"P", "b"}});
        for (const char* property : {"first", "second"}) {
            RepositoryMetadataObject* chart =
                object(ctx, job, "JobCharts", "Chart", {{"CH_DESC", "Same chart"}, {"CH_TBL", property}});
            object(ctx, chart, "ChartProperties", "ChartProperty", {{"CP_NAME", property}, {"CP_SEQ", "7"}});
        }
        RepositoryMetadataObject* again = object(ctx, job, "DSNs", "DSN", {{"DSN_NAME", "crm"}, {"DSN_CONN", "other"}});
        object(ctx, again, "Tables", "Table", {{"TBL_NAME", "U"}, {"TBL_SCH", "main"}});
        RepositoryMetadataObject* sameTable =
            object(ctx, again, "Tables", "Table", {{"TBL_NAME", "T"}, {"TBL_SCH", "main"}});
        field(sameTable, "F", {{"M", "9"}, {"O", "4"}}, {});
        field(sameTable, "G", {}, {});
        for (const char* value : {"1", "2"}) {
            object(ctx, job, "GlobalMetrics", "GlobalMetric", {{"MET_NAME", "ROWS"}, {"MET_VAL", value}});
            object(ctx, job, "KeyValues", "KeyValue", {{"SU_KEY", "K"}, {"SU_VAL", value}});
        }
    });
    RecordingListener listener;
    KvbString error;
    ASSERT_TRUE(importJob(impl_, doc, 0, "Twice", error, &listener)) << error.str();
    std::vector<std::string> rows = jobRows(profile_.get(), common_.get(), jobId(profile_.get(), "Twice"));
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const std::string& l) { return l.rfind("job ", 0) == 0; }),
               rows.end());
    std::vector<std::string> expected = {"chart property Same chart first|1|",
                                         "chart property Same chart second|1|",
                                         "chart |||first|||Same chart|",
                                         "dsn crm||",
                                         "global metric ROWS|1",
                                         "key value K|1",
                                         "table crm |main|T||||0||||0|0|0||0|0|",
                                         "table crm |main|U||||0||||0|0|0||0|0|",
                                         "field crm/T F||0",
                                         "field crm/T G||0",
                                         "field metric crm/T/F M|1",
                                         "field metric crm/T/F N|3",
                                         "field metric crm/T/F O|4",
                                         "field property crm/T/F P|a"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    for (const char* line : {"2|Found existing chart Same chart", "3|Use existing DSN for profile import, DSN=\"crm\".",
                             "3|Existing profile global metric was found, name=\"ROWS\", value=\"2\".",
                             "3|Found existing profile key/value key=\"K\", value=\"2\"."})
        EXPECT_TRUE(listener.has(line)) << line;
}

// A job of the same name in the folder: the path is refused before
// anything is written; the manager's own import is refused by the data
// access object, which gives the refusal its one level-5 record; the import
// puts its words before the object's reason.
TEST_P(ProfJobImportTest, ASecondJobOfTheSameNameIsRefused) {
    const SeededJob s = seedJob();
    const std::string doc = exportJob(s.job);
    KvbString error;
    EXPECT_FALSE(manager_->importObjectToPath("Job A", KvbString(doc), error));
    EXPECT_EQ(error.str(), "An object already exists at the path: Job A");
    std::vector<KvlogRecord> records;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(importJob(impl_, doc, 0, "Job A", error));
        for (const KvlogRecord& r : capture.sink().records())
            if (r.level == KVLOG_ERROR) records.push_back(r);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "KV.Repos.ReposAdmin.BaseRDA");
    EXPECT_EQ(records[0].text, "Profile job [Job A] already exists");
    EXPECT_EQ(error.str(), "Error creating profile job: Profile job [Job A] already exists");
    EXPECT_EQ(pick(profile_->getProfileJobs(), {"SU_NAME"}), std::vector<std::string>{"Job A"});
}

// Writing a document over an existing job: its old children go, the
// document's come, and the job keeps its name, UUID and creator.
TEST_P(ProfJobImportTest, AnUpdateRewritesTheChildrenAndKeepsTheTarget) {
    const SeededJob s = seedJob();
    const std::string doc = exportJob(s.job);
    const int target = profile_->addProfileJob("Target Job", "old", "TARGET-UUID", kCreated, kEdited, "owner",
                                               "owner", 0);
    ASSERT_GT(target, 0);
    ASSERT_TRUE(profile_->addProfileJobGlobalMetric(target, "OLD", "1"));
    ASSERT_GT(profile_->addProfileJobDSN(target, "old source", "", ""), 0);
    std::vector<std::string> expected;
    for (std::string line : expectedCopy(s.job, "Target Job")) {
        if (line.rfind("job ", 0) == 0) line = "job Target Job|a job|owner|" + getCurrentUserName().str() + "|0";
        expected.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    // Twice: the second run finds the rows of the first and writes the same.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RecordingListener listener;
        KvbString error;
        ASSERT_TRUE(manager_->updateObjectOnImport(target, "ProfileJob", "TARGET-UUID", KvbString(doc), 0, error,
                                                   &listener))
            << error.str();
        EXPECT_EQ(jobRows(profile_.get(), common_.get(), target), expected);
        EXPECT_TRUE(listener.has("2|Changing 'ProfileJob' name from original \"Job A\" to new \"Target Job\" on import."));
        EXPECT_EQ(pick(profile_->getProfileJob(target), {"SU_UUID"}), std::vector<std::string>{"TARGET-UUID"});
    }
    EXPECT_EQ(pick(common_->getRules(), {"RU_DESC"}), std::vector<std::string>{"Rule A"});
}

// A clear that fails leaves the job's rows as they were and says why.
TEST_P(ProfJobImportTest, AFailedClearStopsTheImport) {
    const SeededJob s = seedJob();
    const std::string doc = exportJob(s.job);
    std::vector<std::string> before = jobRows(profile_.get(), common_.get(), s.job);
    before.erase(before.begin() + static_cast<long>(
                     std::find_if(before.begin(), before.end(), [](const std::string& l) { return l.rfind("job ", 0) == 0; }) -
                     before.begin()));
    refuse("JGMET", "DELETE");
    RecordingListener listener;
    KvbString error;
    EXPECT_FALSE(manager_->updateObjectOnImport(s.job, "ProfileJob", "JOB-UUID-A", KvbString(doc), 0, error,
                                                &listener));
    const std::string prefix = "Error clearing existing profile job for import: ";
    EXPECT_EQ(error.str().rfind(prefix, 0), 0u) << error.str();
    EXPECT_NE(error.str().find("refused", prefix.size()), std::string::npos)
        << "the database's reason follows: " << error.str();
    EXPECT_TRUE(listener.has("0|" + error.str()));
    // The job row itself was updated before the clear; its children stay.
    auto children = [&]() {
        std::vector<std::string> rows = jobRows(profile_.get(), common_.get(), s.job);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const std::string& l) { return l.rfind("job ", 0) == 0; }),
                   rows.end());
        return rows;
    };
    EXPECT_EQ(children(), before);
}

// An insert the database refuses part way: the step's text with the
// database's reason, the rows written before it kept, nothing after it.
TEST_P(ProfJobImportTest, AnInsertThatFailsKeepsWhatWasWritten) {
    const SeededJob s = seedJob();
    const std::string doc = exportJob(s.job);
    struct Case {
        const char* what;
        const char* refusedTable;
        bool ruleMustBeCreated;
        const char* text;
        std::vector<std::string> kept;  // prefixes of the rows that remain
    };
    const Case cases[] = {
        {"a field property", "JFLDPR", false, "Error inserting job field properties into profile job: ",
         {"alert", "chart", "dsn ", "field crm/CUST ", "field metric ", "job ", "table crm |main|CUST|"}},
        // The rule is made and its table rule row written; its members fail.
        {"a member of a created rule", "RUFIME", true, "Error adding field mapping to rule: ",
         {"alert", "chart", "dsn ", "field crm/CUST ", "field link ", "field metric ", "field property ", "job ",
          "table crm |main|CUST|", "table rule crm/CUST "}},
    };
    // Read before the rule is deleted, as every case writes it back.
    const std::vector<std::string> whole = expectedCopy(s.job, "Copy");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ruleMustBeCreated) {
            ASSERT_TRUE(common_->deleteRule(s.rule));
        }
        refuse(c.refusedTable, "INSERT");
        const std::string name = "Copy " + std::to_string(++n);
        RecordingListener listener;
        KvbString error;
        EXPECT_FALSE(importJob(impl_, doc, 0, name.c_str(), error, &listener));
        allow(c.refusedTable);
        EXPECT_EQ(error.str().rfind(c.text, 0), 0u) << error.str();
        EXPECT_NE(error.str().find("refused", std::string(c.text).size()), std::string::npos)
            << "the database's reason follows: " << error.str();
        EXPECT_TRUE(listener.has("0|" + error.str()));
        std::vector<std::string> expected;
        for (std::string line : whole) {
            if (line.rfind("job ", 0) == 0) line = "job " + name + line.substr(line.find('|'));
            for (const std::string& prefix : c.kept)
                if (line.rfind(prefix, 0) == 0) {
                    expected.push_back(line);
                    break;
                }
        }
        EXPECT_EQ(jobRows(profile_.get(), common_.get(), jobId(profile_.get(), name.c_str())), expected);
    }
}

// A table's many fields and their metrics go to a server in batches (100
// rows): around the batch's size every row arrives, in the document's order;
// a metric refused in the middle of a batch fails the import, and the
// import's unit leaves nothing of it.
TEST_P(ProfJobImportTest, ManyFieldsArriveInOrderAndARefusedBatchLeavesNothing) {
    auto manyFields = [&](int n, int badAt) {
        return jobDocument([&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject*,
                               RepositoryMetadataObject*, RepositoryMetadataObject* table) {
            for (int i = 0; i < n; ++i) {
                const std::string at = std::to_string(i);
                RepositoryMetadataObject* field =
                    object(ctx, table, "Fields", "Field", {{"FLD_NAME", "F" + at}, {"ORD_POS", at}});
                object(ctx, field, "FieldMetrics", "FieldMetric", {{"MET_NAME", "PATTERN"}, {"MET_VAL", "p" + at}});
                object(ctx, field, "FieldMetrics", "FieldMetric",
                       {{"MET_NAME", "NULLS"}, {"MET_VAL", i == badAt ? "bad" : "n" + at}});
                object(ctx, field, "FieldProperties", "FieldProperty", {{"PRP_NAME", "mask"}, {"PRP_VAL", at}});
            }
        });
    };
    auto column = [&](const char* key, const char* name, int job) {
        return rows("SELECT " + std::string(name) + " FROM " + table(key).str() + " WHERE SU_ID=?",
                    {KvbDatavar(job)});
    };
    for (const int n : {1, 100, 101}) {
        SCOPED_TRACE(std::to_string(n) + " fields");
        const std::string name = "Many " + std::to_string(n);
        KvbString error;
        ASSERT_TRUE(manager_->importObjectToPath(KvbString(name), KvbString(manyFields(n, -1)), error)) << error.str();
        const int job = jobId(profile_.get(), name.c_str());
        ASSERT_GT(job, 0);
        std::vector<std::string> fields, metrics, properties;
        for (int i = 0; i < n; ++i) {
            const std::string at = std::to_string(i);
            fields.push_back("F" + at);
            metrics.insert(metrics.end(), {"p" + at, "n" + at});
            properties.push_back(at);
        }
        EXPECT_EQ(column("JFLD", "FLD_NAME", job), fields);
        EXPECT_EQ(column("JFLDME", "MET_VAL", job), metrics);
        EXPECT_EQ(column("JFLDPR", "PRP_VAL", job), properties);
    }

    refuseInsertsOf("JFLDME", "MET_VAL", "bad");
    // The rows; the id counters are the id blocks' to keep (a block drawn
    // for the import may stay drawn).
    const std::string allFields = "SELECT * FROM " + table("JFLD").str() + " ORDER BY FLD_ID";
    const std::vector<std::string> before = rows(allFields);
    const int metricsBefore = count("JFLDME");
    // In the first batch of metrics, and in the last one, written at the end.
    for (const int badAt : {20, 100}) {
        SCOPED_TRACE("refused at field " + std::to_string(badAt));
        KvbString error;
        EXPECT_FALSE(manager_->importObjectToPath("Refused", KvbString(manyFields(101, badAt)), error));
        EXPECT_EQ(error.str().rfind("Error inserting job field metrics into profile job: ", 0), 0u) << error.str();
        EXPECT_NE(error.str().find("refused"), std::string::npos) << error.str();
        EXPECT_EQ(jobId(profile_.get(), "Refused"), -1);
        EXPECT_EQ(rows(allFields), before);
        EXPECT_EQ(count("JFLDME"), metricsBefore);
    }
}

// Documents that are not whole: what fails, and with which text.
TEST_P(ProfJobImportTest, PartsMissingFromTheDocument) {
    using Ctx = RepositoryMetadataSerializationContext;
    using Obj = RepositoryMetadataObject;
    struct Case {
        const char* what;
        std::function<void(Ctx*, Obj* job, Obj* dsn, Obj* table)> fill;
        const char* error;  // null: the import succeeds
        std::vector<std::string> rows;
    };
    const std::string job = "job Doc Job||someone|" + getCurrentUserName().str() + "|0";
    const std::string dsnRow = "dsn crm||";
    const std::string tableRow = "table crm |main|T||||0||||0|0|0||0|0|";
    const Case cases[] = {
        {"a job without children",
         [](Ctx*, Obj* job, Obj*, Obj*) { job->setAttribute("SU_DESC", "bare"); }, nullptr, {}},
        // A field's link to a configuration the import did not make would be
        // lost without a word.
        {"a field configuration naming a configuration the document lacks",
         [](Ctx* ctx, Obj* job, Obj*, Obj*) {
             object(ctx, job, "FieldCfgs", "FieldCfg", {{"CFG_ID", "77"}, {"FLD_NAME", "A"}});
         },
         "Error RDA field mapping for profile job: the field \"A\" names no RDA configuration of the document "
         "(CFG_ID \"77\").",
         {dsnRow, tableRow}},
        {"a field configuration naming no configuration",
         [](Ctx* ctx, Obj* job, Obj*, Obj*) { object(ctx, job, "FieldCfgs", "FieldCfg", {{"FLD_NAME", "B"}}); },
         "Error RDA field mapping for profile job: the field \"B\" names no RDA configuration of the document "
         "(CFG_ID \"\").",
         {dsnRow, tableRow}},
        {"a table rule without its rule",
         [](Ctx* ctx, Obj*, Obj*, Obj* table) {
             object(ctx, table, "TableRules", "TableRule", {{"BR_NAME", "Rule Z"}});
         },
         "Error finding business rule for table to insert into profile job: Rule Z", {dsnRow, tableRow}},
        {"a table metric whose custom metric is not in the document",
         [](Ctx* ctx, Obj*, Obj*, Obj* table) {
             object(ctx, table, "TableMetrics", "TableMetric", {{"CM_ID", "55"}, {"CM_NAME", "Gone"}});
         },
         "Error adding table metrics to profile job, unable to find custom metric name=", {dsnRow, tableRow}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = n == 0 ? document("ProfileJob", "DOC-JOB", {{"SU_NAME", "Doc Job"},
                                                                            {"SU_CRUSR", "someone"}})
                                       : jobDocument(c.fill);
        const std::string name = "Doc " + std::to_string(++n);
        RecordingListener listener;
        KvbString error;
        EXPECT_EQ(importJob(impl_, doc, 0, name.c_str(), error, &listener), c.error == nullptr) << error.str();
        std::vector<std::string> errors;
        for (const std::string& line : listener.lines)
            if (line.rfind("0|", 0) == 0) errors.push_back(line.substr(2));
        EXPECT_EQ(errors, c.error == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        if (c.error != nullptr) {
            EXPECT_EQ(error.str(), c.error);
        }
        std::vector<std::string> expected = c.rows;
        std::string jobLine = job;
        jobLine.replace(4, 7, name);
        expected.push_back(jobLine);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(jobRows(profile_.get(), common_.get(), jobId(profile_.get(), name.c_str())), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProfJobImportTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
