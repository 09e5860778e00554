// Redundancy analysis configurations and results, metric and rule outputs
// and the business-rule log on every road; statement forms on the fake.
#include <algorithm>
#include <functional>

#include "dist_test_support.h"

namespace domaintest {
namespace {

// Checks the stored set-ups and results of redundancy analysis, the outputs of metrics and rules,
// and the rule log, by writing through the profile object and reading rows back on each road.
// Filters given as -1 or as an empty string are left out of a query, and the tests run through
// combinations of them. Log entries need an open batch; batches nest, and the outermost end
// commits or reports a failure. The last test uses a fake backend to compare statement text and
// bound values.
class RdaTest : public ProfileDistTest {};

TEST_P(RdaTest, ConfigurationsWithAndWithoutAMatchCodeDefinition) {
    int none = -1;
    // A match code id of -1 means none: it is stored as -1, and the three columns taken from the
    // definition read as null.
    ASSERT_TRUE(prof()->addRDAConfig(4, "plain", "no match codes", -1, &none));
    EXPECT_EQ(all(prof()->getRDAConfigs(4)),
              (std::vector<std::string>{std::to_string(none) + "|plain|no match codes|-1|4|<null>|<null>|<null>"}));

    int mcId = -1;
    ASSERT_TRUE(prof()->addMatchCodeDefinition("Name", "2", "en", &mcId));
    int withMc = -1;
    ASSERT_TRUE(prof()->addRDAConfig(4, "named", "", mcId, &withMc));
    EXPECT_EQ(all(prof()->getRDAConfig(withMc)),
              (std::vector<std::string>{std::to_string(withMc) + "|named||" + std::to_string(mcId) + "|4|Name|2|en"}));
    EXPECT_EQ(column(prof()->getRDAConfigByName("named", 4), 0), (std::vector<std::string>{std::to_string(withMc)}));
    EXPECT_TRUE(all(prof()->getRDAConfigByName("named", 5)).empty()) << "names belong to their job";

    KvlogCaptureScope capture;
    int untouched = -7;
    // No definition has the id mcId + 100. The add is refused without storing a row or touching
    // the output, and one message is logged.
    EXPECT_FALSE(prof()->addRDAConfig(4, "unknown", "", mcId + 100, &untouched));
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(errorTexts(capture), (std::vector<std::string>{msg(1211).str()}));
    EXPECT_EQ(count("RDACFG"), 2);

    ASSERT_TRUE(prof()->updateRDAConfig(none, "renamed", "d", mcId + 100)) << "an update does not check MATCH";
    EXPECT_EQ(column(prof()->getRDAConfig(none), 3), (std::vector<std::string>{std::to_string(mcId + 100)}));
    ASSERT_TRUE(prof()->updateRDAConfig2(none, "again", "d", -1));
    std::vector<std::string> names = column(prof()->getRDAConfigs(4), 1);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"again", "named"}));
    ASSERT_TRUE(prof()->deleteRDAConfig(none));
    ASSERT_TRUE(prof()->deleteRDAConfig2(withMc));
    EXPECT_EQ(count("RDACFG"), 0);
}

TEST_P(RdaTest, ConfigurationFieldsArePairsStoredOnce) {
    ASSERT_TRUE(prof()->addRDAConfigField(4, 10, 1));
    ASSERT_TRUE(prof()->addRDAConfigField(4, 10, 1)) << "an existing pair is success";
    ASSERT_TRUE(prof()->addRDAConfigField(4, 11, 1));
    ASSERT_TRUE(prof()->addRDAConfigField(4, 10, 2));
    EXPECT_EQ(count("FLDRDA"), 3);
    // The argument order differs between the checks: rdaConfigFieldExists takes the configuration
    // first, isFieldInRDAConfig takes the field first. addRDAConfigField above takes job, field
    // and configuration.
    EXPECT_TRUE(prof()->rdaConfigFieldExists(1, 11));
    EXPECT_FALSE(prof()->rdaConfigFieldExists(2, 11));
    EXPECT_TRUE(impl(prof())->isFieldInRDAConfig(10, 2));
    EXPECT_EQ(column(prof()->getRDAConfigFields(1), 0), (std::vector<std::string>{"10", "11"}));

    // A first filter of findRDAConfigFields is a match-code definition, read
    // through the configurations made under it.
    insertRow("RDACFG", {{"RDACFGID", 1}, {"MC_ID", 7}, {"JOB_ID", 4}});
    insertRow("RDACFG", {{"RDACFGID", 2}, {"MC_ID", 8}, {"JOB_ID", 4}});
    insertRow("FLDRDA", {{"FLD_ID", 12}, {"RDACFGID", 1}, {"JOB_ID", 4}});
    // The stored pairs are now fields 10, 11 and 12 in configuration 1, made under 7, and field 10
    // in configuration 2, made under 8. With no filter, field 10 therefore comes twice. Filters 8
    // and 11 together find nothing, because configuration 2 holds field 10 alone, and no
    // configuration was made under 9.
    struct Case {
        int mcId, fieldId;
        std::vector<std::string> fields;
    } cases[] = {{-1, -1, {"10", "10", "11", "12"}}, {-1, 10, {"10", "10"}}, {7, -1, {"10", "11", "12"}},
                 {7, 10, {"10"}},                    {8, 11, {}},             {9, -1, {}}};
    for (const Case& c : cases) {
        std::vector<std::string> found = column(prof()->findRDAConfigFields(c.mcId, c.fieldId), 0);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.fields) << c.mcId << " " << c.fieldId;
    }
    EXPECT_EQ(column(prof()->getRDAConfigsOfField(10), 0), (std::vector<std::string>{"1", "2"}));

    ASSERT_TRUE(prof()->deleteRDAConfigFields2(1, 11));
    EXPECT_FALSE(prof()->rdaConfigFieldExists(1, 11));
    ASSERT_TRUE(prof()->deleteRDAConfigField(1, 10));
    ASSERT_TRUE(prof()->deleteRDAConfigFields2(1, -1));
    EXPECT_EQ(count("FLDRDA", "RDACFGID = 1"), 0);
    ASSERT_TRUE(prof()->deleteRDAConfigFields(2));
    EXPECT_EQ(count("FLDRDA"), 0);
}

TEST_P(RdaTest, ResultsReadInEitherOrderAndDeleteOneSided) {
    // (left, right, leftCount, leftSum, rightCount, rightSum, matches, dl, dr)
    ASSERT_TRUE(prof()->addRDAResult(4, 1, 5, 9, 1, 2, 3, 4, 5, 6, 7));
    ASSERT_TRUE(prof()->addRDAResult(4, 1, 9, 5, 11, 12, 13, 14, 15, 16, 17));
    ASSERT_TRUE(prof()->addRDAResult(4, 1, 5, 8, 21, 22, 23, 24, 25, 26, 27));
    ASSERT_TRUE(prof()->addRDAResult(4, 2, 5, 9, 31, 32, 33, 34, 35, 36, 37));
    // Both stored orders of the pair are found in configuration 1. The columns are regrouped on
    // reading: the two counts 1 and 3 come first, then the sums 2 and 4, where they were passed as
    // 1, 2, 3, 4.
    EXPECT_EQ(all(prof()->getRDAResults(1, 5, 9, false)),
              (std::vector<std::string>{"5|9|1|3|2|4|5|6|7|4|1", "9|5|11|13|12|14|15|16|17|4|1"}));
    // The rows keep their order and exchange their sides, so 1|3|2|4 reads 3|1|4|2. The match
    // count 5 belongs to both sides and stays, while 6 and 7 change places.
    EXPECT_EQ(all(prof()->getRDAResults(1, 9, 5, true)),
              (std::vector<std::string>{"9|5|3|1|4|2|5|7|6|4|1", "5|9|13|11|14|12|15|17|16|4|1"}))
        << "swapped: the right side in the left columns";
    EXPECT_EQ(all(prof()->getRDAResults(1, 5, -1, false)).size(), 3u) << "one field alone does not filter";

    ASSERT_TRUE(prof()->deleteRDAResult(5, 9));
    EXPECT_EQ(count("RDARES", "FLD_IDL = 9 AND FLD_IDR = 5"), 1) << "the other order stays";
    EXPECT_EQ(count("RDARES", "FLD_IDL = 5 AND FLD_IDR = 9"), 0) << "of every configuration";
    // Three results are stored again: 9-5, 5-8 and this 5-9. The next delete takes 5-9, the one
    // after it 9-5, and the last, with both fields -1, takes 5-8.
    ASSERT_TRUE(prof()->addRDAResult(4, 1, 5, 9, 1, 2, 3, 4, 5, 6, 7));
    ASSERT_TRUE(prof()->deleteRDAResults(1, -1, 9));
    EXPECT_EQ(count("RDARES"), 2) << "configuration 1's results whose right field is 9";
    ASSERT_TRUE(prof()->deleteRDAResults(1, 9, -1));
    ASSERT_TRUE(prof()->deleteRDAResults(1, -1, -1));
    EXPECT_EQ(count("RDARES"), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, RdaTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- outputs and the rule log

class OutputTest : public ProfileDistTest {
  protected:
    // A job of report 1 with a source "src" and a table "tbl" (id 3), a
    // custom metric 41 and a rule 51.
    void SetUp() override {
        ProfileDistTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the inserts would run on a half-built fixture.
        if (HasFatalFailure()) return;
        insertReport(1);
        // The rows form a chain from table 3 through source 2 and job 2 to report 1, which lets
        // outputs stored by table id be found by job and source name.
        insertRow("JOB", {{"JOB_ID", 2}, {"RPT_ID", 1}, {"JOB_DATE", 45000.0}});
        insertRow("DSN", {{"DSN_ID", 2}, {"JOB_ID", 2}, {"DSN_NAME", "src"}});
        insertRow("TBL", {{"TBL_ID", 3}, {"DSN_ID", 2}, {"TBL_NM", "tbl"}, {"TBL_SCH", "s"}, {"TBL_CAT", "c"}});
        insertRow("CUSTM", {{"CM_ID", 41}, {"CM_DESC", "metric"}, {"CM_UUID", "CM-41"}});
        insertRow("RULE", {{"RU_ID", 51}, {"RU_DESC", "rule"}, {"RU_UUID", "RU-51"}});
    }
};

TEST_P(OutputTest, OutputsByTableTrailAndFind) {
    // Sequence 2 is stored before 1 so that the read has to sort by sequence rather than echo the
    // order of insertion.
    ASSERT_TRUE(prof()->addCustomMetricOutput(3, 41, 2, "OUT", "b", "v2", "trail", 10));
    ASSERT_TRUE(prof()->addCustomMetricOutput(3, 41, 1, "OUT", "a", "v1", "trail", 10));
    ASSERT_TRUE(prof()->addBusinessRuleOutput(3, 51, 1, 4, "rtrail", "f1, f2", 10));
    EXPECT_EQ(all(prof()->getCustomMetricOutputs(3)),
              (std::vector<std::string>{"41|metric|1|OUT|a|v1|trail|10", "41|metric|2|OUT|b|v2|trail|10"}));
    EXPECT_EQ(all(prof()->getCustomMetricOutputTrail(1, "trail")).size(), 2u);
    EXPECT_EQ(all(prof()->getBusinessRuleOutputTrail(1, "rtrail")),
              (std::vector<std::string>{"2|45000|3|51|rule|1|4|rtrail|f1, f2|10"}));

    // Schema and catalog narrow the finds only when given.
    struct Case {
        const char* catalog;
        const char* schema;
        std::size_t found;
    } cases[] = {{"", "", 2}, {"c", "s", 2}, {"", "s", 2}, {"other", "", 0}, {"", "other", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalog) + "/" + c.schema);
        EXPECT_EQ(all(prof()->findCustomMetricOutputs(2, "src", c.catalog, c.schema, "tbl", "trail")).size(), c.found);
        EXPECT_EQ(all(prof()->findBusinessRuleOutputs(2, "src", c.catalog, c.schema, "tbl", "rtrail")).size(),
                  c.found / 2);
    }
    struct Filter {
        int jobId, tblId;
        std::size_t found;
    } filters[] = {{-1, -1, 1}, {2, -1, 1}, {-1, 3, 1}, {2, 3, 1}, {9, 3, 0}, {2, 9, 0}, {-1, 9, 0}};
    // Filters are joined by AND: job 9 with table 3 finds nothing although table 3 alone has a
    // row.
    for (const Filter& f : filters)
        EXPECT_EQ(all(prof()->getBusinessRuleOutputs(f.jobId, f.tblId)).size(), f.found) << f.jobId << " " << f.tblId;
}

TEST_P(OutputTest, RuleLogBatchesNestAndCommitOnce) {
    ASSERT_TRUE(prof()->beginBusinessRuleLog());
    ASSERT_TRUE(prof()->beginBusinessRuleLog());
    EXPECT_TRUE(backend()->inTransaction());
    // The last two numbers are the entry and the piece within it. They are written here as 1/0,
    // 0/1 and 0/0, so the read must sort by entry and then by piece.
    ASSERT_TRUE(prof()->addBusinessRuleLogEntry(3, 51, 1, 1, 0, "second entry"));
    ASSERT_TRUE(prof()->addBusinessRuleLogEntry(3, 51, 1, 0, 1, "first, piece 2"));
    ASSERT_TRUE(prof()->addBusinessRuleLogEntry(3, 51, 1, 0, 0, "first, piece 1"));
    ASSERT_TRUE(prof()->endBusinessRuleLog());
    EXPECT_TRUE(backend()->inTransaction()) << "the inner end commits nothing";
    ASSERT_TRUE(prof()->endBusinessRuleLog());
    EXPECT_EQ(impl(prof())->businessRuleLogDepth(), 0);
    expectTransactionsCommit();
    EXPECT_EQ(column(prof()->getBusinessRuleLog(3, 1, false), 3),
              (std::vector<std::string>{"first, piece 1", "first, piece 2", "second entry"}));
    EXPECT_EQ(column(prof()->getBusinessRuleLog(3, 1, true), 3),
              (std::vector<std::string>{"first, piece 1", "first, piece 2"}));
}

TEST_P(OutputTest, RuleLogWithoutABatchAndAfterFailures) {
    KvlogCaptureScope capture;
    EXPECT_FALSE(prof()->addBusinessRuleLogEntry(3, 51, 1, 0, 0, "x"));
    EXPECT_FALSE(prof()->endBusinessRuleLog());
    EXPECT_EQ(errorTexts(capture),
              (std::vector<std::string>{"No business rule log batch is open", "No business rule log batch is open"}));
    EXPECT_EQ(impl(prof())->businessRuleLogDepth(), 0);
    expectTransactionsCommit();

    // A failed begin opens no batch.
    fault().failCall(FaultOp::BeginTransaction);
    EXPECT_FALSE(faulty()->beginBusinessRuleLog());
    // A depth left at 1 here would make the next batch look nested, and its end would then commit
    // nothing.
    EXPECT_EQ(impl(faulty())->businessRuleLogDepth(), 0);
    fault().failCall(FaultOp::CreateStatement);
    EXPECT_FALSE(faulty()->beginBusinessRuleLog());
    EXPECT_EQ(impl(faulty())->businessRuleLogDepth(), 0);
    expectTransactionsCommit();

    // A failed entry ends the batch's level once; the batch takes no more.
    ASSERT_TRUE(faulty()->beginBusinessRuleLog());
    ASSERT_TRUE(faulty()->beginBusinessRuleLog());
    ASSERT_TRUE(faulty()->addBusinessRuleLogEntry(3, 51, 1, 0, 0, "rolled back"));
    fault().failCall(FaultOp::StatementExecute);
    // The failure closes the transaction at once instead of waiting for the ends, and it takes the
    // earlier entry with it. The depth still counts both begins, so the caller owes two ends.
    EXPECT_FALSE(faulty()->addBusinessRuleLogEntry(3, 51, 1, 1, 0, "fails"));
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_FALSE(faulty()->addBusinessRuleLogEntry(3, 51, 1, 2, 0, "refused"));
    EXPECT_TRUE(faulty()->endBusinessRuleLog());
    EXPECT_FALSE(faulty()->endBusinessRuleLog()) << "the outermost end reports the failure";
    EXPECT_EQ(count("PBRLOG"), 0);
    expectTransactionsCommit();
    ASSERT_TRUE(faulty()->beginBusinessRuleLog());
    ASSERT_TRUE(faulty()->addBusinessRuleLogEntry(3, 51, 1, 0, 0, "kept"));
    ASSERT_TRUE(faulty()->endBusinessRuleLog());
    EXPECT_EQ(count("PBRLOG"), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, OutputTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- statement forms on the fake

TEST(OutputFake, FindsBindFourOrSixParametersAndRuleOutputsJoinTheirFilters) {
    // Expected values stand in placeholder order, which differs from argument order: source,
    // table, trail and job come first, then schema ahead of catalog although the call passes
    // catalog first. A default-constructed schema is left out just as an empty one is. For rule
    // outputs, table 12 with job -1 gives one condition, and -1 for both gives no WHERE at all.
    struct Case {
        const char* what;
        std::function<ReposDataAccessCursor*(ProfileRDAImpl&)> run;
        std::string tail;
        std::vector<std::string> values;
    } cases[] = {
        {"custom, neither",
         [](ProfileRDAImpl& p) { return p.findCustomMetricOutputs(7, "d", "", "", "t", "tr"); },
         "D.JOB_ID=? ORDER BY C.TBL_ID, C.CM_ID, C.PCM_SEQ", {"d", "t", "tr", "7"}},
        {"custom, both",
         [](ProfileRDAImpl& p) { return p.findCustomMetricOutputs(7, "d", "cat", "sch", "t", "tr"); },
         "D.JOB_ID=? AND T.TBL_SCH=? AND T.TBL_CAT=? ORDER BY C.TBL_ID, C.CM_ID, C.PCM_SEQ",
         {"d", "t", "tr", "7", "sch", "cat"}},
        {"rule, catalog only",
         [](ProfileRDAImpl& p) { return p.findBusinessRuleOutputs(7, "d", "cat", KvbString(), "t", "tr"); },
         "D.JOB_ID=? AND T.TBL_CAT=? ORDER BY B.TBL_ID, B.BR_ID, B.PBR_SEQ", {"d", "t", "tr", "7", "cat"}},
        {"rule outputs of a table", [](ProfileRDAImpl& p) { return p.getBusinessRuleOutputs(-1, 12); },
         "D.DSN_ID WHERE A.TBL_ID=? ORDER BY A.TBL_ID, A.PBR_SEQ", {"12"}},
        {"rule outputs of a job's table", [](ProfileRDAImpl& p) { return p.getBusinessRuleOutputs(7, 12); },
         "D.DSN_ID WHERE D.JOB_ID=? AND A.TBL_ID=? ORDER BY A.TBL_ID, A.PBR_SEQ", {"7", "12"}},
        {"every rule output", [](ProfileRDAImpl& p) { return p.getBusinessRuleOutputs(-1, -1); },
         "D.DSN_ID ORDER BY A.TBL_ID, A.PBR_SEQ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case keeps the recorded calls of one case out of the next, which the
        // check for a single select depends on.
        FakeReposDataAccess fake;
        ProfileRDAImpl object(&fake);
        // The caller owns the returned cursor. Declared after the object and the fake, it is
        // destroyed before them.
        CursorPtr cursor(c.run(object));
        ASSERT_NE(cursor, nullptr);
        const std::vector<FakeCall> selects = fake.callsOf("statement.select");
        ASSERT_EQ(selects.size(), 1u);
        const std::string sql = selects[0].sql.str();
        // The smaller of the two lengths guards the subtraction. A statement shorter than the
        // expected tail is then compared whole and fails the check, instead of the unsigned
        // difference wrapping round and substr throwing.
        EXPECT_EQ(sql.substr(sql.size() - std::min(sql.size(), c.tail.size())), c.tail) << sql;
        std::vector<std::string> values;
        for (const KvbDatavar& v : selects[0].values) values.push_back(v.asString().str());
        EXPECT_EQ(values, c.values);
    }
}

}  // namespace
}  // namespace domaintest
