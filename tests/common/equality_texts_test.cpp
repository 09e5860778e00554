// Texts the common object later finds again by equality (names, UUIDs, field
// and mapping keys) on every road: one byte over the backend's maximum text
// length is refused with nothing written, the limit itself is stored and
// found, and free texts keep no limit.
#include "common_test_support.h"

namespace domaintest {
namespace {

// Adds nothing to CommonTest. The separate type gives the suite its own name, under which the
// instantiation at the end runs the test once for each value in kRoads.
class CommonEqualityTextTest : public CommonTest {};

using Case = EqualityTextCase<CommonRepositoryDataAccess>;

TEST_P(CommonEqualityTextTest, OverLongNamesAndKeysAreRefusedFreeTextsAreNot) {
    // The rows made here are the targets of the update and child-row cases below, which capture
    // their ids by reference.
    const int category = common()->addGlobalCategory("Names", "");
    const int rule = addRule("Rule one");
    const int metric = common()->addCustomMetric("Metric one", "", "A", "");
    int note = -1, mapping = -1;
    ASSERT_TRUE(common()->addNoteCategory("Notes", &note));
    ASSERT_TRUE(common()->addFieldMapping("Map", "", "MAP-U", KvbDate::currentDate(), KvbDate::currentDate(), "ann",
                                          "ann", 0, &mapping));
    // Stops here if a row is missing: a case run with a bad id could fail for that reason and pass
    // for a refused text.
    ASSERT_GT(category, 0);
    ASSERT_GT(rule, 0);
    ASSERT_GT(metric, 0);

    using C = CommonRepositoryDataAccess;
    using T = const KvbString&;
    // Each case names a method, the column and table keys its text goes to, and a call that passes
    // the text and turns the result into true for success. The methods report failure differently:
    // some return -1 instead of an id, addRule returns 0, others return a bool. The other
    // arguments stay short, so the text under test is the one thing that can be refused for its
    // length.
    const std::vector<Case> cases = {
        {"addGlobalCategory", "GCNAME", "GCATS", [](C* c, T t) { return c->addGlobalCategory(t, "") != -1; }},
        {"updateGlobalCategory", "GCNAME", "GCATS",
         [&](C* c, T t) { return c->updateGlobalCategory(category, t, ""); }},
        {"addGlobalCategoryDefinition", "DEF_LOC", "GCDEF",
         [&](C* c, T t) { return c->addGlobalCategoryDefinition(category, t, 1, "P", 1, "T", "") != -1; }},
        {"addGlobalCategoryField", "MAP_DSN", "GCFLD",
         [&](C* c, T t) { return c->addGlobalCategoryField(category, t, "", "", "T", "F", true, "INT", 4, 1); }},
        {"addGlobalCategoryField", "MAP_FLD", "GCFLD",
         [&](C* c, T t) { return c->addGlobalCategoryField(category, "D", "", "", "T", t, true, "INT", 4, 1); }},
        {"addRule", "RU_DESC", "RULE",
         [](C* c, T t) { return c->addRule(t, "SET", "A > 1", "", "", "ann", "U-new", 0, "", "") > 0; }},
        {"addRule", "RU_UUID", "RULE",
         [](C* c, T t) { return c->addRule("Rule two", "SET", "A > 1", "", "", "ann", t, 0, "", "") > 0; }},
        {"updateRule", "RU_DESC", "RULE",
         [&](C* c, T t) {
             // "U-Rule one" is the UUID that addRule built for this rule from "U-" and its name,
             // so the update keeps the stored UUID and tries a new name only.
             return c->updateRule(rule, t, "SET", "A > 1", "", "", "ann", 1.0, 2.0, "ann", "U-Rule one", 0, "", "");
         }},
        {"addField", "FI_NAME", "MFLD", [](C* c, T t) { return c->addField(t, ""); }},
        {"addRuleField", "FI_NAME", "RUFIME", [&](C* c, T t) { return c->addRuleField(rule, t, ""); }},
        {"addCustomMetric", "CM_DESC", "CUSTM", [](C* c, T t) { return c->addCustomMetric(t, "", "A", "") != -1; }},
        {"updateCustomMetric", "CM_UUID", "CUSTM",
         [&](C* c, T t) { return c->updateCustomMetric(metric, "Metric one", "", "A", "", t); }},
        {"addCustomMetricField", "CM_FLDNM", "CMFLD",
         [&](C* c, T t) { return c->addCustomMetricField(metric, t, "INT"); }},
        {"addCustomMetricFieldMap", "FI_NAME", "CMFMAP",
         [&](C* c, T t) { return c->addCustomMetricFieldMap(rule, metric, 1, t, "M", "INT"); }},
        {"addNoteCategory", "NCAT_DSC", "NOTCAT", [](C* c, T t) { return c->addNoteCategory(t, nullptr); }},
        {"updateNoteCategory", "NCAT_DSC", "NOTCAT", [&](C* c, T t) { return c->updateNoteCategory(note, t); }},
        {"addFieldMapping", "MAP_NAME", "FLDMAP",
         [](C* c, T t) {
             // "MAP-2" differs from the stored "MAP-U", so a clash of UUIDs can't be what refuses
             // the call.
             return c->addFieldMapping(t, "", "MAP-2", KvbDate::currentDate(), KvbDate::currentDate(), "ann", "ann",
                                       0, nullptr);
         }},
        {"addFieldMapping", "MAP_UUID", "FLDMAP",
         [](C* c, T t) {
             // Likewise the name differs from the stored "Map", which leaves the UUID as the sole
             // reason for a refusal.
             return c->addFieldMapping("Map two", "", t, KvbDate::currentDate(), KvbDate::currentDate(), "ann",
                                       "ann", 0, nullptr);
         }},
        {"updateFieldMapping", "MAP_NAME", "FLDMAP",
         [&](C* c, T t) { return c->updateFieldMapping(mapping, t, "", "ann", 0); }},
        {"addFieldMappingColumn", "MAP_TBL", "MAPCON",
         [&](C* c, T t) { return c->addFieldMappingColumn(mapping, "D", "", "", t, "F", 1, true); }},
    };
    expectOverLongRefused(common(), cases);

    // The limit itself is stored as given and found again; free texts go
    // past it.
    const KvbString name = textOf(maxTextLength(), 'r');
    // The two free texts differ in both letter and length, so a swap of the columns or a cut at
    // the limit would show in the comparisons below.
    const KvbString expression = textOf(maxTextLength() + 1000, 'e');
    const KvbString comment = textOf(maxTextLength() + 700, 'c');
    ASSERT_GT(common()->addRule(name, "SET", expression, "", "", "ann", "U-long", 0, comment, ""), 0)
        << backend()->getLastError().str();
    // The UUID is new, so only the name can clash.
    EXPECT_EQ(common()->addRule(name, "SET", "A", "", "", "ann", "U-other", 0, "", ""), 0)
        << "the stored name meets its duplicate";

    CursorPtr found(common()->findRule(0, name, ""));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->next(), FETCH_ROW);
    std::string storedExpression, storedComment;
    // Columns are looked up by name, so their order in the cursor doesn't matter. If one were
    // absent, its string would stay empty and fail the comparison.
    for (int c = 0; c < found->getNumCols(); ++c) {
        if (found->getColName(c).view() == "RU_EXPR") storedExpression = found->getString(c).str();
        if (found->getColName(c).view() == "RU_COMM") storedComment = found->getString(c).str();
    }
    EXPECT_EQ(storedExpression, expression.str());
    EXPECT_EQ(storedComment, comment.str());
    // Exactly one row matches: the refused duplicate left none behind.
    EXPECT_EQ(found->next(), FETCH_END);
}

INSTANTIATE_TEST_SUITE_P(Roads, CommonEqualityTextTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
