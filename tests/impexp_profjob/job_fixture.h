#pragma once

// One profile job holding every child collection, shared by the export and
// import tests, and a reader of the exported document's tree.

#include <string>
#include <vector>

#include "../impexp_rules/kinds_fixture.h"
#include "reposadmin/profile_repository_data_access.h"

namespace domaintest {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// The ids the seeded job got.
struct SeededJob {
    int job = -1, chart = -1, alert = -1, dsn = -1, customers = -1, orders = -1, email = -1, customerId = -1,
        rule = -1, metric = -1, otherMetric = -1, tableMetric = -1, config = -1;
};

class ProfJobTest : public KindsTest {
  protected:
    void SetUp() override {
        KindsTest::SetUp();
        if (HasFatalFailure()) return;
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(profile_, nullptr);
    }
    void TearDown() override {
        profile_.reset();
        KindsTest::TearDown();
    }

    // Created and edited dates that a decimal text of few digits would
    // not carry exactly.
    static constexpr double kCreated = 46000.123456789012;
    static constexpr double kEdited = 46001.000000000007;

    // A job with a chart (two properties numbered 5 and 9), an alert with a
    // property, one source with two tables and a field each (metrics,
    // properties, a link), one rule on both tables with rule fields, a table
    // metric with field maps of its own metric and of another, a global
    // metric, a key/value and a redundancy configuration with two fields.
    SeededJob seedJob(const char* name = "Job A", const char* uuid = "JOB-UUID-A") {
        SeededJob s;
        ProfileRepositoryDataAccess* p = profile_.get();
        s.job = p->addProfileJob(name, "a job", uuid, kCreated, kEdited, "creator", "editor", 0);
        EXPECT_GT(s.job, 0);
        s.chart = p->addProfileJobChart(s.job, "crm", "cat", "main", "CUST", "EMAIL", "f1", "Chart one", "c.txt");
        EXPECT_TRUE(p->addProfileJobChartProperty(s.job, s.chart, "color", 5, "red"));
        EXPECT_TRUE(p->addProfileJobChartProperty(s.job, s.chart, "width", 9, "3"));
        s.alert = p->addProfileJobAlert(s.job, "crm", "", "main", "CUST", "EMAIL", "", "Emails missing",
                                        "Rule A", "", "FIELD", "AL-UID-1");
        EXPECT_TRUE(p->setProfileJobAlertProperty(s.job, s.alert, "severity", "high"));
        s.dsn = p->addProfileJobDSN(s.job, "crm", "FILE=crm.db", "");
        s.customers = p->addProfileJobTable(s.job, s.dsn, "", "main", "CUST", "flt", "A > 1", "", 10, "", ",",
                                            "\"", 1, 80, 500, "N", 2, 3, "Y");
        s.orders = p->addProfileJobTable(s.job, s.dsn, "", "main", "ORDERS", "", "", "", 0, "", "", "", 0, 0, 0,
                                         "N", 0, 0, "N");
        s.email = p->addProfileJobField(s.job, s.dsn, s.customers, "EMAIL", "Y", 3);
        s.customerId = p->addProfileJobField(s.job, s.dsn, s.orders, "CUST_ID", "N", 1);
        EXPECT_TRUE(p->addProfileJobFieldMetric(s.job, s.dsn, s.customers, s.email, "PATTERN", "Y"));
        EXPECT_TRUE(p->addProfileJobFieldMetric(s.job, s.dsn, s.customers, s.email, "NULLS", "N"));
        EXPECT_TRUE(p->addProfileJobFieldProperty(s.job, s.dsn, s.customers, s.email, "mask", "x@y"));
        EXPECT_TRUE(p->addProfileJobFieldLink(s.job, s.email, "crm", "", "main", "ORDERS", "CUST_ID", "FK", ""));
        s.rule = seedRule("Rule A", "RULE-UUID-A", "Metric M");
        s.metric = idOf(common_->getCustomMetrics("Metric M"), "CM_ID");
        s.otherMetric = common_->addCustomMetric("Metric N", "p", "e", "q");
        for (const int table : {s.customers, s.orders}) {
            const int seq = p->addProfileJobTableRule(s.job, table, s.rule, "Rule A", 1, 100, "BR-UID");
            EXPECT_GT(seq, 0);
            EXPECT_TRUE(p->addProfileJobTableRuleField(s.job, seq, table, s.rule, "Rule A",
                                                       table == s.customers ? "EMAIL" : "CUST_ID", "F1"));
        }
        s.tableMetric = p->addProfileJobTableMetric(s.job, s.customers, s.metric, "Metric M", "TM-UID-1");
        EXPECT_TRUE(p->addProfileJobTableMetricFieldMap2(s.job, s.customers, s.metric, s.tableMetric, "Metric M",
                                                         "EMAIL", "", "in1", "I"));
        EXPECT_TRUE(p->addProfileJobTableMetricFieldMap2(s.job, s.customers, s.otherMetric, s.tableMetric,
                                                         "Metric N", "EMAIL", "", "x", "I"));
        EXPECT_TRUE(p->addProfileJobGlobalMetric(s.job, "ROWS", "1.5e-7"));
        EXPECT_TRUE(p->addProfileJobKeyValue(s.job, "KEY-1", "value one"));
        s.config = p->addProfileJobRDAConfig(s.job, "Ids", "shared ids", "def", "85", "EN");
        EXPECT_TRUE(p->addProfileJobRDAConfigField(s.job, s.config, "crm", "", "main", "CUST", "ID", "SQLITE"));
        EXPECT_TRUE(
            p->addProfileJobRDAConfigField(s.job, s.config, "crm", "", "main", "ORDERS", "CUST_ID", "SQLITE"));
        return s;
    }

    // The document of job, parsed back into the manager's context (null on
    // failure, the reason in error).
    RepositoryMetadataObject* exportAndParse(int job, KvbString& error, RepositoryActionEvent* listener = nullptr) {
        KvbString doc("");
        if (!manager_->exportObject(job, "ProfileJob", "", doc, error, listener)) return nullptr;
        document_ = doc.str();
        return impl_->serializationContext()->parse(doc, error);
    }

    static std::vector<RepositoryMetadataObject*> children(RepositoryMetadataObject* parent, const char* collection) {
        std::vector<RepositoryMetadataObject*> out;
        if (parent == nullptr) return out;
        MetadataChildrenPtr it(parent->getChildren(collection));
        while (it != nullptr && it->next())
            if (RepositoryMetadataObject* child = it->current()) out.push_back(child);
        return out;
    }
    static std::string attr(RepositoryMetadataObject* object, const char* name) {
        KvbString value("");
        if (!object->getAttribute(name, value)) return "<absent>";
        return value.str();
    }

    ProfilePtr profile_;
    std::string document_;
};

}  // namespace domaintest
