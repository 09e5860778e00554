/*
 * Seeds a profile job that has rows in each child collection, exports it, and flattens a stored
 * job into sorted text lines that can be compared between two jobs. A test calls seedJob for the
 * ids, then either walks the parsed tree through exportAndParse, children and attr, or imports the
 * document and compares jobRows of both jobs. The lines name parents by their text rather than by
 * id, because ids differ from one job to the next. The profile data access made in SetUp serves
 * seedJob, while jobRows takes its data access objects as arguments.
 */
#pragma once

// One profile job holding every child collection, shared by the export and
// import tests, and a reader of the exported document's tree.

#include <map>
#include <string>
#include <vector>

#include "../impexp_rules/kinds_fixture.h"
#include "reposadmin/profile_repository_data_access.h"

namespace domaintest {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// The ids the seeded job got.
struct SeededJob {
    // Each id starts at -1, so a member that was not filled in cannot pass for the id of a row.
    int job = -1, chart = -1, alert = -1, dsn = -1, customers = -1, orders = -1, email = -1, customerId = -1,
        rule = -1, metric = -1, otherMetric = -1, tableMetric = -1, config = -1;
};

class ProfJobTest : public KindsTest {
  protected:
    // A fatal assertion in the base SetUp returns only from that function, so HasFatalFailure has
    // to be asked before repo() is used here.
    void SetUp() override {
        KindsTest::SetUp();
        if (HasFatalFailure()) return;
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(profile_, nullptr);
    }
    // Releases the data access before the base class takes down what it was made from, the reverse
    // of SetUp.
    void TearDown() override {
        profile_.reset();
        KindsTest::TearDown();
    }

    // Created and edited dates that a decimal text of few digits would
    // not carry exactly.
    static constexpr double kCreated = 46000.123456789012;
    // Doubles of this size lie about 7.3e-12 apart, so this is the next one after 46001: printed
    // with 15 significant digits it would come back as plain 46001.
    static constexpr double kEdited = 46001.000000000007;

    // A job with a chart (two properties numbered 5 and 9), an alert with a
    // property, one source with two tables and a field each (metrics,
    // properties, a link), one rule on both tables with rule fields, a table
    // metric with field maps of its own metric and of another, a global
    // metric, a key/value and a redundancy configuration with two fields.
    SeededJob seedJob(const char* name = "Job A", const char* uuid = "JOB-UUID-A") {
        // The checks below are EXPECT, not ASSERT, because gtest's fatal assertions need a
        // function that returns void. The steps after a failed check therefore still run.
        SeededJob s;
        ProfileRepositoryDataAccess* p = profile_.get();
        s.job = p->addProfileJob(name, "a job", uuid, kCreated, kEdited, "creator", "editor", 0);
        EXPECT_GT(s.job, 0);
        s.chart = p->addProfileJobChart(s.job, "crm", "cat", "main", "CUST", "EMAIL", "f1", "Chart one", "c.txt");
        EXPECT_TRUE(p->addProfileJobChartProperty(s.job, s.chart, "color", 5, "red"));
        // The gap between 5 and 9 is deliberate data: jobRows prints CP_SEQ, so an import that
        // numbered the properties 1 and 2 would give different lines.
        EXPECT_TRUE(p->addProfileJobChartProperty(s.job, s.chart, "width", 9, "3"));
        // The alert refers to its rule by the text "Rule A", not by id, so it can be added before
        // seedRule makes that rule.
        s.alert = p->addProfileJobAlert(s.job, "crm", "", "main", "CUST", "EMAIL", "", "Emails missing",
                                        "Rule A", "", "FIELD", "AL-UID-1");
        EXPECT_TRUE(p->setProfileJobAlertProperty(s.job, s.alert, "severity", "high"));
        s.dsn = p->addProfileJobDSN(s.job, "crm", "FILE=crm.db", "");
        // This table has most of its options set, with differing numbers so that swapped columns
        // show. ORDERS below leaves the same options empty or zero, which covers both forms.
        s.customers = p->addProfileJobTable(s.job, s.dsn, "", "main", "CUST", "flt", "A > 1", "", 10, "", ",",
                                            "\"", 1, 80, 500, "N", 2, 3, "Y");
        s.orders = p->addProfileJobTable(s.job, s.dsn, "", "main", "ORDERS", "", "", "", 0, "", "", "", 0, 0, 0,
                                         "N", 0, 0, "N");
        s.email = p->addProfileJobField(s.job, s.dsn, s.customers, "EMAIL", "Y", 3);
        s.customerId = p->addProfileJobField(s.job, s.dsn, s.orders, "CUST_ID", "N", 1);
        EXPECT_TRUE(p->addProfileJobFieldMetric(s.job, s.dsn, s.customers, s.email, "PATTERN", "Y"));
        EXPECT_TRUE(p->addProfileJobFieldMetric(s.job, s.dsn, s.customers, s.email, "NULLS", "N"));
        EXPECT_TRUE(p->addProfileJobFieldProperty(s.job, s.dsn, s.customers, s.email, "mask", "x@y"));
        // Only the near end of the link is an id. The far end is given as names, here
        // ORDERS.CUST_ID in source crm.
        EXPECT_TRUE(p->addProfileJobFieldLink(s.job, s.email, "crm", "", "main", "ORDERS", "CUST_ID", "FK", ""));
        s.rule = seedRule("Rule A", "RULE-UUID-A", "Metric M");
        // seedRule hands back the rule's id alone, so the id of the metric it made is looked up by
        // description.
        s.metric = idOf(common_->getCustomMetrics("Metric M"), "CM_ID");
        s.otherMetric = common_->addCustomMetric("Metric N", "p", "e", "q");
        for (const int table : {s.customers, s.orders}) {
            // The returned sequence number identifies this binding of the rule to this table, and
            // the field row below needs it.
            const int seq = p->addProfileJobTableRule(s.job, table, s.rule, "Rule A", 1, 100, "BR-UID");
            EXPECT_GT(seq, 0);
            // The rule's F1 is bound to EMAIL on CUST and to CUST_ID on ORDERS, so a field row
            // attached to the wrong table is visible in jobRows.
            EXPECT_TRUE(p->addProfileJobTableRuleField(s.job, seq, table, s.rule, "Rule A",
                                                       table == s.customers ? "EMAIL" : "CUST_ID", "F1"));
        }
        s.tableMetric = p->addProfileJobTableMetric(s.job, s.customers, s.metric, "Metric M", "TM-UID-1");
        EXPECT_TRUE(p->addProfileJobTableMetricFieldMap2(s.job, s.customers, s.metric, s.tableMetric, "Metric M",
                                                         "EMAIL", "", "in1", "I"));
        // This map hangs off the same table metric as the one above but carries the id of Metric
        // N. In jobRows its METRIC is therefore "Metric N" while its OF is still "TM-UID-1".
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
        // Set only after a successful export: when an export fails, document_ still holds the text
        // of the one before.
        document_ = doc.str();
        return impl_->serializationContext()->parse(doc, error);
    }

    // Every row of job and what hangs off it, one line per row, sorted: the
    // values an import carries, with each parent named by its name instead
    // of its id (so a child bound to the wrong parent shows), and " SU_ID=n"
    // after a child row that belongs to another job.
    static std::vector<std::string> jobRows(ProfileRepositoryDataAccess* p, CommonRepositoryDataAccess* c, int job) {
        using Row = std::map<std::string, std::string>;
        // Copies all rows out before the caller goes on to nested queries. A null cursor gives no
        // rows, and any answer other than FETCH_ROW ends the reading.
        auto read = [](ReposDataAccessCursor* cursor) {
            CursorPtr rows(cursor);
            std::vector<Row> out;
            while (rows != nullptr && rows->next() == FETCH_ROW) {
                Row row;
                // Column names are put in upper case so that the look-ups below do not depend on
                // the case a backend reports. A null becomes "<null>", which keeps it apart from
                // an empty string.
                for (int i = 0; i < rows->getNumCols(); ++i)
                    row[rows->getColName(i).upper().str()] = rows->isNull(i) ? "<null>" : rows->getString(i).str();
                out.push_back(row);
            }
            return out;
        };
        // Joins the values with bars, so ROWS and 1.5e-7 give "ROWS|1.5e-7". A column the row
        // lacks is printed as empty, since operator[] inserts it, which is also why the row is not
        // const.
        auto join = [](Row& row, const std::vector<const char*>& columns) {
            std::string line;
            for (const char* column : columns) line += (column == columns.front() ? "" : "|") + row[column];
            return line;
        };
        std::vector<std::string> out;
        auto add = [&](const std::string& what, Row& row, const std::vector<const char*>& columns) {
            std::string line = what + " " + join(row, columns);
            // count comes first because operator[] would add an empty SU_ID, and each row without
            // that column would then be marked as another job's.
            if (row.count("SU_ID") != 0 && row["SU_ID"] != std::to_string(job)) line += " SU_ID=" + row["SU_ID"];
            out.push_back(line);
        };
        // Falls back to a text such as "<rule 7>" unless exactly one rule is found. The id must be
        // numeric: std::stoi throws on "<null>".
        auto ruleName = [&](const std::string& id) {
            const std::vector<std::string> names = pick(c->findRule(std::stoi(id), "", ""), {"RU_DESC"});
            return names.size() == 1 ? names[0] : "<rule " + id + ">";
        };
        auto metricName = [&](const std::string& id) {
            const std::vector<std::string> names = pick(c->findCustomMetric(std::stoi(id), "", ""), {"CM_DESC"});
            return names.size() == 1 ? names[0] : "<metric " + id + ">";
        };
        // The created and edited dates are not in this line, so a test about them has to compare
        // them separately.
        for (Row& r : read(p->getProfileJob(job))) add("job", r, {"SU_NAME", "SU_DESC", "SU_CRUSR", "SU_EDUSR", "FLDR_ID"});
        for (Row& chart : read(p->getProfileJobCharts(job))) {
            add("chart", chart, {"CH_DSN", "CH_CAT", "CH_SCH", "CH_TBL", "CH_FLD", "CH_FLTR", "CH_DESC", "CH_TEXT"});
            // Properties are labelled with the chart's description, so charts need distinct
            // descriptions for a misplaced property to show.
            for (Row& r : read(p->getProfileJobChartProperties(std::stoi(chart["CH_ID"]))))
                add("chart property " + chart["CH_DESC"], r, {"CP_NAME", "CP_SEQ", "CP_VAL"});
        }
        for (Row& alert : read(p->getProfileJobAlerts(job))) {
            add("alert", alert,
                {"AL_DSN", "AL_CAT", "AL_SCH", "AL_TBL", "AL_FLD", "AL_FLTR", "AL_DESC", "AL_RULE", "AL_TEXT",
                 "AL_TYPE", "AL_UID"});
            for (Row& r : read(p->getProfileJobAlertProperties(std::stoi(alert["AL_ID"]))))
                add("alert property " + alert["AL_DESC"], r, {"AP_NAME", "AP_VAL"});
        }
        for (Row& dsn : read(p->getProfileJobDSNs(job))) {
            add("dsn", dsn, {"DSN_NAME", "DSN_CONN", "DSN_TEXT"});
            const int dsnId = std::stoi(dsn["DSN_ID"]);
            for (Row& table : read(p->getProfileJobTables(dsnId))) {
                // For the seeded job this prefix is "crm/CUST", and f below extends it to
                // "crm/CUST/EMAIL".
                const std::string t = dsn["DSN_NAME"] + "/" + table["TBL_NAME"];
                const int tableId = std::stoi(table["TBL_ID"]);
                add("table " + dsn["DSN_NAME"], table,
                    {"TBL_CAT", "TBL_SCH", "TBL_NAME", "FLTR", "FLTR_E", "FLTR_S", "SAMP_INT", "FNAME", "DELIM",
                     "TXT_QUAL", "SKIP_ROW", "REC_WDTH", "MAX_ROW", "TRUNC", "EOL", "ENC", "USE_BOM"});
                for (Row& field : read(p->getProfileJobFields(dsnId, tableId))) {
                    const std::string f = t + "/" + field["FLD_NAME"];
                    const int fieldId = std::stoi(field["FLD_ID"]);
                    add("field " + t, field, {"FLD_NAME", "MET_OVRD", "ORD_POS"});
                    for (Row& r : read(p->getProfileJobFieldMetrics(dsnId, tableId, fieldId)))
                        add("field metric " + f, r, {"MET_NAME", "MET_VAL"});
                    for (Row& r : read(p->getProfileJobFieldProperties(dsnId, tableId, fieldId)))
                        add("field property " + f, r, {"PRP_NAME", "PRP_VAL"});
                    for (Row& r : read(p->getProfileJobFieldLinks(fieldId, "")))
                        add("field link " + f, r,
                            {"LNK_DSN", "LNK_CAT", "LNK_SCH", "LNK_TBL", "LNK_NAME", "LNK_TYPE", "LNK_TEXT"});
                }
                // Maps a table metric's sequence number to its CM_UID, for this table only. The
                // metric loop has to fill it before the field maps are read.
                std::map<std::string, std::string> metricOfSeq;
                for (Row& rule : read(p->getProfileJobTableRules(tableId))) {
                    // RULE is no column of the query: it is added to the row so that join can
                    // print the rule's name in place of its id.
                    rule["RULE"] = ruleName(rule["BR_ID"]);
                    add("table rule " + t, rule, {"BR_NAME", "LOG_FLAG", "LOG_TH", "BR_UID", "RULE"});
                    // The sequence number is passed along with the rule's id, which keeps two
                    // bindings of one rule to the same table apart.
                    for (Row& r : read(p->getProfileJobTableRuleFields(tableId, std::stoi(rule["BR_ID"]),
                                                                       std::stoi(rule["SEQ_ID"])))) {
                        r["RULE"] = ruleName(r["BR_ID"]);
                        add("table rule field " + t, r, {"BR_NAME", "FLD_NAME", "BR_FLD", "RULE"});
                    }
                }
                for (Row& metric : read(p->getProfileJobTableMetrics(tableId))) {
                    metric["METRIC"] = metricName(metric["CM_ID"]);
                    metricOfSeq[metric["SEQ_ID"]] = metric["CM_UID"];
                    add("table metric " + t, metric, {"CM_NAME", "CM_UID", "METRIC"});
                }
                // Read for the whole table rather than per metric, so a map whose sequence number
                // matches no table metric is still listed, with OF as "<seq 4>" for number 4.
                for (Row& r : read(p->getAllProfileJobTableMetricFieldMaps(job, tableId))) {
                    r["METRIC"] = metricName(r["CM_ID"]);
                    r["OF"] = metricOfSeq.count(r["SEQ_ID"]) != 0 ? metricOfSeq[r["SEQ_ID"]] : "<seq " + r["SEQ_ID"] + ">";
                    add("metric map " + t, r, {"CM_NAME", "CM_IN", "CM_OUT", "CM_FLD", "CM_TYPE", "METRIC", "OF"});
                }
            }
        }
        for (Row& config : read(p->getProfileJobRDAConfigs(job))) {
            add("rda config", config, {"CFG_NAME", "CFG_DESC", "MC_DEF", "MC_SENS", "MC_LOC"});
            for (Row& r : read(p->getProfileJobRDAConfigFields(job, std::stoi(config["CFG_ID"]))))
                add("rda field " + config["CFG_NAME"], r,
                    {"FLD_DSN", "FLD_CAT", "FLD_SCH", "FLD_TBL", "FLD_NAME", "DSN_TYPE"});
        }
        for (Row& r : read(p->getProfileJobGlobalMetrics(job))) add("global metric", r, {"MET_NAME", "MET_VAL"});
        for (Row& r : read(p->getProfileJobKeyValues(job))) add("key value", r, {"SU_KEY", "SU_VAL"});
        // Rows are read in an order that may follow their ids, so sorting makes two jobs
        // comparable. Duplicates stay, and a child written twice shows as an extra line.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Accepts a null parent and returns an empty list, so the result of a failed look-up can be
    // passed straight in. The pointers are not freed here.
    static std::vector<RepositoryMetadataObject*> children(RepositoryMetadataObject* parent, const char* collection) {
        std::vector<RepositoryMetadataObject*> out;
        if (parent == nullptr) return out;
        MetadataChildrenPtr it(parent->getChildren(collection));
        while (it != nullptr && it->next())
            if (RepositoryMetadataObject* child = it->current()) out.push_back(child);
        return out;
    }
    // Tells a missing attribute, "<absent>", from one that is present but empty. Unlike children,
    // it needs a non-null object.
    static std::string attr(RepositoryMetadataObject* object, const char* name) {
        KvbString value("");
        if (!object->getAttribute(name, value)) return "<absent>";
        return value.str();
    }

    ProfilePtr profile_;
    std::string document_;
};

}  // namespace domaintest
