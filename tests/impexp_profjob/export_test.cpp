// Export of profile jobs: the document's layout, the job's failures, a
// child query that fails, and the listener's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fault_rda.h"
#include "job_fixture.h"
#include "kvlog/kvlog.h"

namespace domaintest {
namespace {

// Checks what a seeded profile job turns into when it is exported: the document's tree, the dates
// and keys in it, the reasons given for failures and the lines a listener hears. The layout tests
// export and parse back, then dump() flattens the object tree into indented text that is compared
// as one vector, so a missing, extra or moved object shows up as a line. The failure tests break
// the reading, by a faulty backend put in between or by dropping tables, and look at the error
// text, the empty document and the log. Each test runs once for every road in kRoads.
class ProfJobExportTest : public ProfJobTest {
  protected:
    // The tree below object, one line per object: its collection, type and
    // the attributes that tell it apart (absent ones left out), indented by
    // depth.
    void dump(RepositoryMetadataObject* object, const std::string& collection, int depth,
              std::vector<std::string>& out) {
        // Attributes print in the order listed here, not in the document's. Database ids and dates
        // are left out on purpose of this list, since they would tie the expected text to one run;
        // the first test checks those it needs by hand. A type that has no entry prints only its
        // collection and type.
        static const std::map<std::string, std::vector<const char*>> shown = {
            {"ProfileJob", {"SU_NAME", "SU_DESC", "SU_UUID", "SU_CRUSR", "SU_EDUSR"}},
            {"Chart", {"CH_DESC", "CH_TBL", "CH_FLTR", "CH_TEXT", "CH_CAT"}},
            {"ChartProperty", {"CP_NAME", "CP_SEQ", "CP_VAL"}},
            {"Alert", {"AL_DESC", "AL_RULE", "AL_TYPE", "AL_UID"}},
            {"AlertProperty", {"AP_NAME", "AP_VAL"}},
            {"DSN", {"DSN_NAME", "DSN_CONN"}},
            {"Table", {"TBL_NAME", "FLTR", "FLTR_E", "SAMP_INT", "DELIM", "MAX_ROW", "USE_BOM"}},
            {"TableMetric", {"CM_NAME", "CM_UID"}},
            {"CustomMetric", {"CM_DESC", "CM_EXP"}},
            {"CustomMetricField", {"CM_FLDNM", "CM_TYPE"}},
            {"CustomMetricFieldMap", {"FI_NAME", "CM_FLDNM"}},
            {"TableMetricFieldMap", {"CM_NAME", "CM_IN", "CM_OUT", "CM_FLD", "CM_TYPE"}},
            {"Field", {"FLD_NAME", "MET_OVRD", "ORD_POS", "FI_NAME"}},
            {"FieldMetric", {"MET_NAME", "MET_VAL"}},
            {"FieldProperty", {"PRP_NAME", "PRP_VAL"}},
            {"FieldLink", {"LNK_NAME", "LNK_TBL", "LNK_TYPE"}},
            {"TableRule", {"BR_NAME", "LOG_FLAG", "LOG_TH", "BR_UID"}},
            {"Rule", {"RU_DESC", "RU_UUID", "RU_EXPR"}},
            {"TableRuleField", {"BR_NAME", "FLD_NAME", "BR_FLD"}},
            {"FieldCfg", {"FLD_TBL", "FLD_NAME", "DSN_TYPE"}},
            {"GlobalMetric", {"MET_NAME", "MET_VAL"}},
            {"KeyValue", {"SU_KEY", "SU_VAL"}},
            {"RDACfg", {"CFG_NAME", "CFG_DESC", "MC_DEF", "MC_SENS", "MC_LOC"}},
        };
        // This order decides how siblings of different collections are sorted in the dump: under a
        // table, TableMetrics come before Fields and Fields before TableRules. The expected lines
        // below follow it, so moving an entry means moving them too. A collection not named here
        // is skipped together with everything below it, and no test would notice it.
        static const char* const collections[] = {
            "JobCharts",   "ChartProperties", "Alerts",          "AlertProperties",    "DSNs",
            "Tables",      "TableMetrics",    "CustomMetrics",   "TableMetricFieldMaps", "Fields",
            "FieldMetrics", "FieldProperties", "FieldLinks",     "TableRules",         "Rules",
            "CustomMetricFieldMappings", "TableRuleFields", "FieldCfgs", "GlobalMetrics", "KeyValues", "RDACfgs"};
        const std::string type = object->getType().str();
        // Two spaces a level: a Rule sits at depth 4 (job 0, DSN 1, Table 2, TableRule 3), hence
        // the eight spaces that start ruleTree.
        std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + collection + " " + type;
        const auto it = shown.find(type);
        // An attribute that is present but empty still prints, as in "FLTR=" of ORDERS, while an
        // absent one leaves nothing, as for the missing CM_TYPE of the field "plain". The dump
        // thus tells the two apart.
        if (it != shown.end())
            for (const char* name : it->second)
                if (const std::string value = attr(object, name); value != "<absent>")
                    line += std::string(" ") + name + "=" + value;
        // The object's own line goes in before its children, so a parent is directly above its
        // subtree.
        out.push_back(line);
        // Nothing remembers which objects were already printed: an object reached through two
        // parents is dumped under both, which is why Rule A shows up below CUST and again below
        // ORDERS.
        for (const char* c : collections)
            for (RepositoryMetadataObject* child : children(object, c)) dump(child, c, depth + 1, out);
    }
    // A null root gives an empty vector, so a comparison fails with a readable difference instead
    // of a crash.
    std::vector<std::string> dumpRoot(RepositoryMetadataObject* root) {
        std::vector<std::string> out;
        if (root != nullptr) dump(root, "root", 0, out);
        return out;
    }
};

TEST_P(ProfJobExportTest, TheDocumentHoldsEveryCollectionOfTheJob) {
    const SeededJob s = seedJob();
    KvbString error("");
    RepositoryMetadataObject* root = exportAndParse(s.job, error);
    // Has to stop the test, not just mark it failed, because the lines further down read
    // attributes and children straight from root.
    ASSERT_NE(root, nullptr) << error.str();
    // The rule both tables name is one object: its fields and metric come
    // once, whichever table rule shows it.
    const std::vector<std::string> ruleTree = {
        "        Rules Rule RU_DESC=Rule A RU_UUID=RULE-UUID-A RU_EXPR=expr > 1",
        "          CustomMetrics CustomMetric CM_DESC=Metric M CM_EXP=exp",
        "            Fields CustomMetricField CM_FLDNM=in1 CM_TYPE=I",
        "            Fields CustomMetricField CM_FLDNM=out1 CM_TYPE=O",
        "            Fields CustomMetricField CM_FLDNM=plain",
        "            CustomMetricFieldMappings CustomMetricFieldMap FI_NAME=F1 CM_FLDNM=in1",
        "          Fields Field FI_NAME=F1",
        "          Fields Field FI_NAME=F2",
    };
    // Chart properties keep their stored sequence numbers, 5 and 9, in the document; numbering
    // them from 1 is done by the import, not here.
    std::vector<std::string> expected = {
        "root ProfileJob SU_NAME=Job A SU_DESC=a job SU_UUID=JOB-UUID-A SU_CRUSR=creator SU_EDUSR=editor",
        "  JobCharts Chart CH_DESC=Chart one CH_TBL=CUST CH_FLTR=f1 CH_TEXT=c.txt CH_CAT=cat",
        "    ChartProperties ChartProperty CP_NAME=color CP_SEQ=5 CP_VAL=red",
        "    ChartProperties ChartProperty CP_NAME=width CP_SEQ=9 CP_VAL=3",
        "  Alerts Alert AL_DESC=Emails missing AL_RULE=Rule A AL_TYPE=FIELD AL_UID=AL-UID-1",
        "    AlertProperties AlertProperty AP_NAME=severity AP_VAL=high",
        "  DSNs DSN DSN_NAME=crm DSN_CONN=FILE=crm.db",
        "    Tables Table TBL_NAME=CUST FLTR=flt FLTR_E=A > 1 SAMP_INT=10 DELIM=, MAX_ROW=500 USE_BOM=Y",
        "      TableMetrics TableMetric CM_NAME=Metric M CM_UID=TM-UID-1",
        "        CustomMetrics CustomMetric CM_DESC=Metric M CM_EXP=exp",
        "          Fields CustomMetricField CM_FLDNM=in1 CM_TYPE=I",
        "          Fields CustomMetricField CM_FLDNM=out1 CM_TYPE=O",
        "          Fields CustomMetricField CM_FLDNM=plain",
        // Only the map of the metric's own custom metric.
        "        TableMetricFieldMaps TableMetricFieldMap CM_NAME=Metric M CM_IN=EMAIL CM_OUT= CM_FLD=in1 CM_TYPE=I",
        "      Fields Field FLD_NAME=EMAIL MET_OVRD=Y ORD_POS=3",
        "        FieldMetrics FieldMetric MET_NAME=PATTERN MET_VAL=Y",
        "        FieldMetrics FieldMetric MET_NAME=NULLS MET_VAL=N",
        "        FieldProperties FieldProperty PRP_NAME=mask PRP_VAL=x@y",
        "        FieldLinks FieldLink LNK_NAME=CUST_ID LNK_TBL=ORDERS LNK_TYPE=FK",
        "      TableRules TableRule BR_NAME=Rule A LOG_FLAG=1 LOG_TH=100 BR_UID=BR-UID",
    };
    // The rule's subtree goes between the TableRule line and its TableRuleFields because "Rules"
    // stands before "TableRuleFields" in the collections list of dump().
    expected.insert(expected.end(), ruleTree.begin(), ruleTree.end());
    for (const std::string& line : std::vector<std::string>{
             "        TableRuleFields TableRuleField BR_NAME=Rule A FLD_NAME=EMAIL BR_FLD=F1",
             "    Tables Table TBL_NAME=ORDERS FLTR= FLTR_E= SAMP_INT=0 DELIM= MAX_ROW=0 USE_BOM=N",
             "      Fields Field FLD_NAME=CUST_ID MET_OVRD=N ORD_POS=1",
             "      TableRules TableRule BR_NAME=Rule A LOG_FLAG=1 LOG_TH=100 BR_UID=BR-UID"})
        expected.push_back(line);
    // The same lines again for ORDERS: only the field mapping after them differs, F1 going to
    // CUST_ID here and to EMAIL under CUST.
    expected.insert(expected.end(), ruleTree.begin(), ruleTree.end());
    for (const std::string& line : std::vector<std::string>{
             "        TableRuleFields TableRuleField BR_NAME=Rule A FLD_NAME=CUST_ID BR_FLD=F1",
             "  FieldCfgs FieldCfg FLD_TBL=CUST FLD_NAME=ID DSN_TYPE=SQLITE",
             "  FieldCfgs FieldCfg FLD_TBL=ORDERS FLD_NAME=CUST_ID DSN_TYPE=SQLITE",
             "  GlobalMetrics GlobalMetric MET_NAME=ROWS MET_VAL=1.5e-7",
             "  KeyValues KeyValue SU_KEY=KEY-1 SU_VAL=value one",
             "  RDACfgs RDACfg CFG_NAME=Ids CFG_DESC=shared ids MC_DEF=def MC_SENS=85 MC_LOC=EN"})
        expected.push_back(line);
    EXPECT_EQ(dumpRoot(root), expected);

    // Dates read back bit for bit; a FieldCfg names its configuration by the
    // exporting repository's id, which is the RDACfg's key.
    bool ok = false;
    // Compared without a tolerance, so the text in the document must carry enough digits to give
    // back the very same double.
    EXPECT_EQ(KvbString(attr(root, "SU_CRDAT")).asDouble(&ok), kCreated);
    EXPECT_EQ(KvbString(attr(root, "SU_EDDAT")).asDouble(&ok), kEdited);
    // Both field configurations must lead to the one RDACfg object. The lookup uses the keys of
    // the document just parsed, so it has to happen before the context is reset.
    for (RepositoryMetadataObject* cfg : children(root, "FieldCfgs"))
        EXPECT_EQ(impl_->serializationContext()->getKeyedObject("RDACfg", "CFG_ID", KvbString(attr(cfg, "CFG_ID"))),
                  children(root, "RDACfgs").at(0));
    // The table metric's custom metric is found by its id, as the import
    // looks it up.
    RepositoryMetadataObject* metric = children(children(children(root, "DSNs")[0], "Tables")[0], "TableMetrics")[0];
    // A non-null result alone proves little, as the import tests use the same call to get a metric
    // they have yet to fill. The description read afterwards shows that the key leads to the
    // metric that came with the document.
    RepositoryMetadataObject* custom =
        impl_->serializationContext()->getKeyedObject("CustomMetric", "CM_ID", KvbString(attr(metric, "CM_ID")));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(attr(custom, "CM_DESC"), "Metric M");
}

TEST_P(ProfJobExportTest, AJobWithoutChildrenIsItsRowAlone) {
    const int job = profile_->addProfileJob("Bare", "", "JOB-BARE", kCreated, kEdited, "u", "u", 0);
    ASSERT_GT(job, 0);
    KvbString error("");
    RepositoryMetadataObject* root = exportAndParse(job, error);
    ASSERT_NE(root, nullptr) << error.str();
    // The empty description is still written, as "SU_DESC=", and none of the collections dump()
    // knows has an entry.
    EXPECT_EQ(dumpRoot(root), (std::vector<std::string>{"root ProfileJob SU_NAME=Bare SU_DESC= SU_UUID=JOB-BARE "
                                                        "SU_CRUSR=u SU_EDUSR=u"}));
}

// A job id no row has is not found; a job query that fails is a failure
// with its reason, never "not found". Neither writes a document.
TEST_P(ProfJobExportTest, AJobThatCannotBeReadFailsTheExport) {
    // The case without a row runs first, while nothing has been seeded, so 999 cannot be the id of
    // a job.
    for (const bool queryFails : {false, true}) {
        SCOPED_TRACE(queryFails ? "query fails" : "no row");
        // Seeding comes before the faulty backend is put in place; otherwise its own queries could
        // use up the failure meant for the export.
        const int job = queryFails ? seedJob().job : 999;
        FaultingReposDataAccess faulty(backend());
        // Both kinds of select are set to fail at their first call, so the test does not depend on
        // which of them reads the job row.
        faulty.failCall(FaultOp::ParamSelect, 1, "the query failed");
        faulty.failCall(FaultOp::StatementSelect, 1, "the query failed");
        if (queryFails) interposeBackend(&faulty);
        RecordingListener listener;
        // The object manager is called directly here, so the test itself resets the context and
        // sets the listener that manager_->exportObject would take as an argument.
        impl_->serializationContext()->reset();
        impl_->serializationContext()->setListener(&listener);
        KvbString doc(""), error("");
        EXPECT_FALSE(impl_->findObjectManager("ProfileJob")->exportObject(job, "", doc, error));
        // The wrapper and the listener are locals of this loop pass; both must be detached before
        // they go out of scope, or the next pass would use dead objects.
        interposeBackend(nullptr);
        impl_->serializationContext()->setListener(nullptr);
        // Shows that a select really went through the wrapper, so the failure is the injected one.
        if (queryFails) {
            EXPECT_GE(faulty.callCount(FaultOp::ParamSelect) + faulty.callCount(FaultOp::StatementSelect), 1);
        }
        EXPECT_TRUE(doc.isEmpty());
        if (queryFails) {
            EXPECT_NE(error.str().find("the query failed"), std::string::npos) << error.str();
            EXPECT_EQ(error.str().find("not found"), std::string::npos) << error.str();
            // Lines are "level|text". A failed query gives the listener the same words as the
            // error, whereas for a missing row the two differ: only the listener's line names the
            // id.
            EXPECT_EQ(listener.lines, std::vector<std::string>{"0|" + error.str()});
            continue;
        }
        EXPECT_EQ(error.str(), "A profile job was not found to export.");
        EXPECT_EQ(listener.lines,
                  std::vector<std::string>{"0|Unable to find profile job object with id=" + std::to_string(job)});
    }
}

// A table dropped under the repository in the middle of an export: the
// export answers false with the database's reason (after what it was
// reading) and writes no document; the failure has one level-5 record.
// Tables stay dropped, so each case drops one that the export reads before
// any dropped earlier.
TEST_P(ProfJobExportTest, AChildQueryThatFailsStopsTheExport) {
    const SeededJob s = seedJob();
    struct Case {
        const char* dropped;
        const char* reading;  // what the reason starts with
    };
    // Ordered from what the export reads last to what it reads first. A new case belongs where its
    // table falls in that order: placed too late, the export would stop at a table dropped earlier
    // and the reason would start with the wrong words.
    const Case cases[] = {
        {"JGMET", "Unable to read the profile job's GlobalMetrics"},
        {"RUFIME", "Reading the fields of rule id="},
        {"JTBLRU", "Unable to read the profile job's TableRules"},
        {"JTABLE", "Unable to read the profile job's Tables"},
        {"JCHART", "Unable to read the profile job's JobCharts"},
    };
    // PostgreSQL is recognised by its SQLSTATE for an undefined table, SQLite by its message text.
    const std::string missing = isPostgres() ? "42P01" : "no such table";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped);
        exec("DROP TABLE " + table(c.dropped).str());
        KvbString doc(""), error("");
        std::vector<std::string> logged;
        {
            // The inner block limits the capture to this one export, so neither the DROP nor an
            // earlier case adds records; they are copied out before the scope ends.
            KvlogCaptureScope capture;
            EXPECT_FALSE(manager_->exportObject(s.job, "ProfileJob", "", doc, error, nullptr));
            logged = errorRecords(capture);
        }
        EXPECT_TRUE(doc.isEmpty()) << doc.str();
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(error.str().rfind(c.reading, 0), 0u) << error.str();
        EXPECT_NE(error.str().find(missing), std::string::npos) << error.str();
        // Counts only records that carry the database's reason: it must be logged once, not again
        // by each layer that passes the failure on.
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::string& r) { return r.find(missing) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(logged);
    }
}

TEST_P(ProfJobExportTest, DeleteRemovesTheJob) {
    const SeededJob s = seedJob();
    KvbString error("");
    EXPECT_TRUE(impl_->findObjectManager("ProfileJob")->deleteObject(s.job, "", error)) << error.str();
    // A job that is gone still gives a cursor; it is the first next() that tells, by returning
    // something other than FETCH_ROW.
    CursorPtr job(profile_->getProfileJob(s.job));
    ASSERT_NE(job, nullptr);
    EXPECT_NE(job->next(), FETCH_ROW);
}

// The listener hears one line per exported row, in the order the job is
// walked, at debug level, and the rule lines at information level.
TEST_P(ProfJobExportTest, TheListenerHearsTheExportInOrder) {
    const SeededJob s = seedJob();
    RecordingListener listener;
    KvbString doc(""), error("");
    ASSERT_TRUE(manager_->exportObject(s.job, "ProfileJob", "", doc, error, &listener)) << error.str();
    const std::string cfgLine = "3|RDA field config=";
    // The value after "config=" is replaced by a fixed word so the lines can be compared. A line
    // with nothing after the sign is left alone and so fails the comparison.
    for (std::string& line : listener.lines)
        if (line.rfind(cfgLine, 0) == 0 && line.size() > cfgLine.size()) line = cfgLine + "<uuid>";
    const std::vector<std::string> metricFields = {
        "3|Including custom metric field in export, name=in1",
        "3|Including custom metric field in export, name=out1",
        "3|Including custom metric field in export, name=plain",
    };
    // The chart's two properties are in the document but have no line of their own here; the
    // alert's property has one.
    std::vector<std::string> expected = {
        "2|Starting serialization of Database object.",
        "3|Chart desc=Chart one",
        "3|Alert configuration desc=Emails missing",
        "3|Alert property name=severity",
        "3|Data source name=crm",
        "3|Table name=CUST",
        "3|Table metric name=Metric M",
        "2|Export custom metric desc=Metric M",
    };
    expected.insert(expected.end(), metricFields.begin(), metricFields.end());
    for (const char* line : {"3|Table metric \"Metric M\" mapping field=in1", "3|Table field name=EMAIL",
                             "3|Table field metric name=PATTERN", "3|Table field metric name=NULLS",
                             "3|Field property name=mask", "3|Table field key analysis name=CUST_ID",
                             "2|Included table rule \"Rule A\".", "2|Included dependent rule \"Rule A\".",
                             "3|Including field in rule export, field name=F1",
                             "3|Including field in rule export, field name=F2",
                             "3|Including custom metric in rule export, name=Metric M"})
        expected.push_back(line);
    // The metric's fields are heard a second time, now below the rule: being exported under the
    // table metric does not silence them.
    expected.insert(expected.end(), metricFields.begin(), metricFields.end());
    // The second table rule names the same rule: its content is not walked
    // again.
    for (const char* line :
         {"3|Including field from Rule/Table mapping \"F1\" to \"EMAIL\".", "3|Table name=ORDERS",
          "3|Table field name=CUST_ID", "2|Included table rule \"Rule A\".", "2|Included dependent rule \"Rule A\".",
          "3|Including field from Rule/Table mapping \"F1\" to \"CUST_ID\".", "3|RDA field config=<uuid>",
          "3|RDA field config=<uuid>", "3|Global Metric name=ROWS", "3|Key/value UUID=KEY-1", "3|RDA CFG name=Ids"})
        expected.push_back(line);
    EXPECT_EQ(listener.lines, expected);
}

// Gives the TEST_P bodies above their parameter; without it they would have no road to run on.
INSTANTIATE_TEST_SUITE_P(Roads, ProfJobExportTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
