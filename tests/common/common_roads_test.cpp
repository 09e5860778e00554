// The common data access object on every road: global categories, rules and
// their fields, custom metrics, note categories and field-mapping rows.
#include <algorithm>
#include <cmath>

#include "common_test_support.h"
#include "dac_test_support.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repository_admin.h"

namespace domaintest {
namespace {

class CommonRoadTest : public CommonTest {};

// ---------------------------------------------------------------- global categories

TEST_P(CommonRoadTest, GlobalCategoryAddsReturnExistingIdsAndDrawNone) {
    const int names = common()->addGlobalCategory("Names", "people's names");
    ASSERT_GT(names, 0);
    EXPECT_EQ(common()->addGlobalCategory("Names", "other text"), names);
    const int places = common()->addGlobalCategory("Places", "");
    EXPECT_EQ(places, names + 1) << "the repeated add drew no id";
    EXPECT_EQ(rows("SELECT GC_ID, GCNAME, GCDESC FROM " + table("GCATS").str() + " ORDER BY GC_ID"),
              (std::vector<std::string>{std::to_string(names) + "|Names|people's names",
                                        std::to_string(places) + "|Places|"}));

    const int def = common()->addGlobalCategoryDefinition(names, "ENUSA", 4, "Name", 2, "Given", "given name");
    ASSERT_GT(def, 0);
    EXPECT_EQ(common()->addGlobalCategoryDefinition(names, "ENUSA", 4, "Other", 2, "Other", "x"), def)
        << "names and description do not matter";
    const int def2 = common()->addGlobalCategoryDefinition(names, "ENUSA", 4, "Name", 3, "Family", "family name");
    EXPECT_EQ(def2, def + 1);
    int found = -1;
    ASSERT_TRUE(common()->getGlobalCategoryDefinitionId(names, "ENUSA", 4, 3, &found));
    EXPECT_EQ(found, def2);
    EXPECT_FALSE(common()->getGlobalCategoryDefinitionId(names, "DEDEU", 4, 3, &found));
    ASSERT_TRUE(common()->getGlobalCategoryId("Places", &found));
    EXPECT_EQ(found, places);
    EXPECT_FALSE(common()->getGlobalCategoryId("Nowhere", nullptr));

    CursorPtr categories(common()->getGlobalCategories());
    std::vector<std::string> listed = cursorColumn(categories.get(), 1);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Names", "Places"}));

    CursorPtr all(common()->getAllGlobalCategoryDefinitions());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(cursorRows(all.get()).size(), 2u);
    EXPECT_EQ(all->getNumCols(), 6);
    CursorPtr defs(common()->getGlobalCategoryDefinitions(names));
    EXPECT_EQ(cursorColumn(defs.get(), 6), (std::vector<std::string>{"Given", "Family"}));

    EXPECT_TRUE(common()->updateGlobalCategory(places, "Towns", "where"));
    CursorPtr one(common()->getGlobalCategory(places));
    EXPECT_EQ(cursorRows(one.get()), (std::vector<std::string>{std::to_string(places) + "|Towns|where"}));
    EXPECT_FALSE(common()->deleteGlobalCategoryDefinition(-1));
    EXPECT_TRUE(common()->deleteGlobalCategoryDefinition(def));
    EXPECT_EQ(count("GCDEF"), 1);
}

TEST_P(CommonRoadTest, GlobalCategoryFieldsAreKeyedByTheIncludeFlag) {
    const int gc = common()->addGlobalCategory("Names", "");
    auto add = [&](const char* tableName, const char* field, bool include) {
        return common()->addGlobalCategoryField(gc, "DSN1", "", "S", tableName, field, include, "VARCHAR", 40, 2);
    };
    ASSERT_TRUE(add("T", "F", true));
    ASSERT_TRUE(add("T", "F", true));
    EXPECT_EQ(count("GCFLD"), 1) << "the same mapping is not added twice";
    ASSERT_TRUE(add("T", "F", false));
    EXPECT_EQ(count("GCFLD"), 2) << "the other include flag is a second row";
    ASSERT_TRUE(add("U", "G", true));
    ASSERT_TRUE(common()->addGlobalCategoryField(77, "DSN2", "", "", "T", "F", true, "INT", 4, 1));

    EXPECT_TRUE(common()->globalCategoryFieldExists(gc, "DSN1", "", "S", "T", "F", false));
    EXPECT_FALSE(common()->globalCategoryFieldExists(gc, "DSN1", "", "S", "T", "G", false));
    CursorPtr everything(common()->getGlobalCategoryFields(-1, "", "", "", ""));
    EXPECT_EQ(cursorRows(everything.get()).size(), 4u);
    CursorPtr byTable(common()->getGlobalCategoryFields(-1, "", "", "", "T"));
    EXPECT_EQ(cursorColumn(byTable.get(), 0).size(), 3u) << "gcId -1 and a table filter";
    CursorPtr ofCategory(common()->getGlobalCategoryFields(gc, "DSN1", "", "S", "U"));
    EXPECT_EQ(cursorRows(ofCategory.get()),
              (std::vector<std::string>{std::to_string(gc) + "|DSN1||S|U|G|1|VARCHAR|40|2"}));

    ASSERT_TRUE(common()->setGlobalCategoryFieldsIncluded(gc, "", "", "", "T", "", false));
    EXPECT_EQ(count("GCFLD", "MAP_INC = 0"), 2);
    ASSERT_TRUE(common()->deleteGlobalCategoryFields(gc, "", "", "", "T", "F", false));
    EXPECT_EQ(count("GCFLD"), 2) << "both rows of T.F had the flag 0 now";
    ASSERT_TRUE(common()->deleteGlobalCategoryFields(gc, "", "", "", "", "", true));
    EXPECT_EQ(count("GCFLD"), 1) << "only category 77's row is left";
}

TEST_P(CommonRoadTest, GlobalCategoryRulesAndTheAtomicDelete) {
    const int gc = common()->addGlobalCategory("Names", "");
    const int other = common()->addGlobalCategory("Other", "");
    ASSERT_TRUE(common()->addGlobalCategoryRule(gc, 5));
    ASSERT_TRUE(common()->addGlobalCategoryRule(gc, 5));
    ASSERT_TRUE(common()->addGlobalCategoryRule(other, 6));
    EXPECT_EQ(count("GCRUL"), 2);
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(common()->globalCategoryRuleExists(gc, 6));
        EXPECT_EQ(errorRecords(capture), std::vector<std::string>{})
            << "an absent pair is an answer";
    }
    CursorPtr a(common()->getGlobalCategoryRules(0)), b(common()->getGlobalCategoryRules(99));
    EXPECT_EQ(cursorRows(a.get()), cursorRows(b.get()));
    ASSERT_TRUE(common()->addGlobalCategoryRule(gc, 7));
    ASSERT_TRUE(common()->deleteGlobalCategoryRule(gc, 7));
    EXPECT_TRUE(common()->deleteGlobalCategoryRule(gc, 8)) << "no such link: nothing to delete";
    EXPECT_EQ(count("GCRUL"), 2);
    EXPECT_TRUE(common()->globalCategoryRuleExists(gc, 5));
    common()->addGlobalCategoryDefinition(gc, "ENUSA", 1, "P", 1, "T", "");
    common()->addGlobalCategoryField(gc, "D", "", "", "T", "F", true, "", 0, 0);

    // The last delete of the unit fails: everything before it comes back.
    dropTable("GCRUL");
    EXPECT_FALSE(common()->deleteGlobalCategory(gc));
    EXPECT_EQ(count("GCDEF"), 1);
    EXPECT_EQ(count("GCFLD"), 1);
    EXPECT_EQ(count("GCATS"), 2);
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(CommonRoadTest, DeleteGlobalCategoryTakesItsRows) {
    const int gc = common()->addGlobalCategory("Names", "");
    const int other = common()->addGlobalCategory("Other", "");
    for (int id : {gc, other}) {
        common()->addGlobalCategoryDefinition(id, "ENUSA", 1, "P", 1, "T", "");
        common()->addGlobalCategoryField(id, "D", "", "", "T", "F", true, "", 0, 0);
        common()->addGlobalCategoryRule(id, 3);
    }
    ASSERT_TRUE(common()->deleteGlobalCategory(gc));
    for (const char* key : {"GCATS", "GCDEF", "GCFLD", "GCRUL"}) {
        EXPECT_EQ(count(key), 1) << key;
        EXPECT_EQ(count(key, "GC_ID = " + std::to_string(other)), 1) << key;
    }
}

TEST_P(CommonRoadTest, FindGlobalCategoryByIdThenName) {
    const int gc = common()->addGlobalCategory("Names", "d");
    CursorPtr byId(common()->findGlobalCategory(gc, "Other", ""));
    EXPECT_EQ(cursorColumn(byId.get(), 1), (std::vector<std::string>{"Names"}));
    CursorPtr missing(common()->findGlobalCategory(gc + 10, "Names", ""));
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(cursorRows(missing.get()).empty()) << "an id without a row does not fall back to the name";
    CursorPtr byName(common()->findGlobalCategory(0, "Names", "ANY-UUID"));
    EXPECT_EQ(cursorColumn(byName.get(), 0), (std::vector<std::string>{std::to_string(gc)}));
    EXPECT_EQ(common()->findGlobalCategory(-1, "", "ANY-UUID"), nullptr) << "GCATS has no UUID";
}

// A table prefix that contains WHERE must not change the filtered select.
TEST(CommonPrefixTest, FieldFiltersUnderAPrefixContainingWhere) {
    dactest::DacPgTestDatabase pg;
    ASSERT_TRUE(pg.ok()) << pg.error();
    const char* tmp = std::getenv("REPOS_TEST_TMP");
    const std::string dir = (tmp != nullptr && *tmp ? std::string(tmp) : std::string("/tmp")) + "/common_prefix";
    std::filesystem::create_directories(dir);
    RepositoryAdmin* admin = createRepositoryAdmin(0, (dir + "/repos.lst").c_str());
    ASSERT_NE(admin, nullptr);
    const KvbString connection = pg.connectionString() + KvbString("KVXTYPE=ODBC;");
    ASSERT_TRUE(admin->createRepository(connection, "WHERE_")) << admin->getErrorMessage().str();
    Repository* repo = admin->openRepository(connection, "WHERE_", true);
    ASSERT_NE(repo, nullptr) << admin->getErrorMessage().str();
    {
        CommonPtr common(repo->createCommonDataAccess());
        const int gc = common->addGlobalCategory("Names", "");
        ASSERT_TRUE(common->addGlobalCategoryField(gc, "D", "", "", "T", "F", true, "", 0, 0));
        ASSERT_TRUE(common->addGlobalCategoryField(gc, "D", "", "", "U", "F", true, "", 0, 0));
        CursorPtr fields(common->getGlobalCategoryFields(-1, "", "", "", "T"));
        ASSERT_NE(fields, nullptr) << "the text holds WHERE in its table name";
        EXPECT_EQ(cursorColumn(fields.get(), 4), (std::vector<std::string>{"T"}));
    }
    repo->release();
    admin->release();
}

// ---------------------------------------------------------------- rules and fields

TEST_P(CommonRoadTest, AddRuleRefusesATakenNameAndSendsItsEvent) {
    KvresEventManagerScope scope(&recorder_);
    const int id = addRule("R1", 0, "RU-1");
    ASSERT_GT(id, 0);
    {
        KvlogCaptureScope capture;
        EXPECT_EQ(addRule("R1"), 0);
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR), (std::vector<std::string>{monitorMsg(1385).str()}));
    }
    EXPECT_EQ(addRule("R2"), id + 1) << "the refused add drew no id";
    EXPECT_EQ(rows("SELECT RU_DESC, RU_TYPE, RU_USER, RU_CRUSR, RU_UUID, RU_COMM, RU_DISP FROM " + table("RULE").str() +
                   " WHERE RU_ID = " + std::to_string(id)),
              (std::vector<std::string>{"R1|SET|ann|ann|RU-1|about|Display"}));
    EXPECT_EQ(count("RULE", "RU_CRDAT = RU_EDDAT"), 2);
    const auto created = rows("SELECT RU_CRDAT FROM " + table("RULE").str() + " WHERE RU_ID = " + std::to_string(id));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NEAR(std::stod(created[0]), KvbDate::currentDate().asDouble(), 0.01);

    const auto calls = recorder_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].changeType, 0);
    EXPECT_EQ(calls[0].objectType.str(), "Rule");
    EXPECT_EQ(calls[0].objectId, id);
    EXPECT_EQ(calls[0].objectUUID.str(), "RU-1");
    EXPECT_EQ(calls[0].reposUUID, repositoryUUID());

    ASSERT_TRUE(common()->addField("F1", "first"));
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(common()->addField("F1", "again"));
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR), (std::vector<std::string>{monitorMsg(924).str()}));
    }
}

TEST_P(CommonRoadTest, AddRuleFieldKeepsTheStoredOrderAndPutsTheNewFieldLast) {
    const int rule = addRule("R1");
    // Stored out of sequence order: F1 holds 9 and comes first in the table.
    exec("INSERT INTO " + table("MFLD").str() + " (FI_NAME, FI_DESC) VALUES ('F1', 'one')");
    exec("INSERT INTO " + table("MFLD").str() + " (FI_NAME, FI_DESC) VALUES ('F2', 'two')");
    exec("INSERT INTO " + table("RUFIME").str() + " (RU_ID, FI_NAME, RF_SEQ) VALUES (?, 'F1', 9)", {KvbDatavar(rule)});
    exec("INSERT INTO " + table("RUFIME").str() + " (RU_ID, FI_NAME, RF_SEQ) VALUES (?, 'F2', 4)", {KvbDatavar(rule)});
    ASSERT_TRUE(common()->addRuleField(rule, "F3", "three"));
    const std::string byName = "SELECT FI_NAME, RF_SEQ FROM " + table("RUFIME").str() + " ORDER BY FI_NAME";
    EXPECT_EQ(rows(byName), (std::vector<std::string>{"F1|2", "F2|1", "F3|3"}));
    EXPECT_EQ(rows("SELECT FI_DESC FROM " + table("MFLD").str() + " WHERE FI_NAME = 'F3'"),
              (std::vector<std::string>{"three"}));

    ASSERT_TRUE(common()->addRuleField(rule, "F3", "changed"));
    EXPECT_EQ(rows(byName), (std::vector<std::string>{"F1|2", "F2|1", "F3|3"})) << "the rule has F3 already";
    const int other = addRule("R2");
    ASSERT_TRUE(common()->addRuleField(other, "F3", "changed"));
    EXPECT_EQ(rows("SELECT FI_DESC FROM " + table("MFLD").str() + " WHERE FI_NAME = 'F3'"),
              (std::vector<std::string>{"three"}))
        << "a field in the list keeps its description";
    CursorPtr fields(common()->getRuleFields(other));
    EXPECT_EQ(cursorRows(fields.get()), (std::vector<std::string>{"F3|three|1"}));
    CursorPtr field(common()->getField("F1"));
    EXPECT_EQ(cursorRows(field.get()), (std::vector<std::string>{"F1|one"}));
}

TEST_P(CommonRoadTest, UpdateRuleRewritesItAndSendsModified) {
    KvresEventManagerScope scope(&recorder_);
    const int rule = addRule("R1");
    ASSERT_TRUE(common()->updateRule(rule, "R1b", "ROW", "B < 2", "G", "<m/>", "bob", 40000.5, 40001.25, "carl",
                                     "RU-X", 3, "c", "D"));
    EXPECT_EQ(rows("SELECT RU_DESC, RU_TYPE, RU_EXPR, RU_GROUP, RU_USER, RU_CRDAT, RU_EDDAT, RU_CRUSR, RU_UUID, "
                   "FLDR_ID, RU_COMM, RU_DISP FROM " +
                   table("RULE").str()),
              (std::vector<std::string>{"R1b|ROW|B < 2|G|bob|40000.5|40001.25|carl|RU-X|3|c|D"}));
    const auto calls = recorder_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].changeType, 2);
    EXPECT_EQ(calls[1].objectUUID.str(), "RU-X");
    CursorPtr all(common()->getRules());
    EXPECT_EQ(cursorRows(all.get()).size(), 1u);
}

class RuleDeleteTest : public CommonRoadTest {
  protected:
    // A rule in folder "Rules" with a row in each of the tables its delete
    // clears, a lock and a category link (which stay), and a second rule.
    int seedRule() {
        insertFolderRow(5, KvbDatavar(0), "Rules", "rules");
        const int rule = addRule("R1", 5, "RU-1");
        keep_ = addRule("Keep");
        for (int id : {rule, keep_}) {
            const KvbDatavar r(id);
            exec("INSERT INTO " + table("RURSME").str() + " (RU_ID, RS_ID) VALUES (?, 1)", {r});
            exec("INSERT INTO " + table("TRIG").str() + " (EX_ID, RU_ID, TR_CNT) VALUES (1, ?, 2)", {r});
            exec("INSERT INTO " + table("ROWLOG").str() + " (RU_ID, EX_ID, RL_ROWID, RL_SEQ, RL_DATA) VALUES (?, 1, 1, 1, 'x')", {r});
            exec("INSERT INTO " + table("JBRUME").str() + " (JB_ID, RU_ID) VALUES (1, ?)", {r});
            exec("INSERT INTO " + table("RULEVT").str() + " (JB_ID, RU_ID, EV_SEQ, EV_CODE) VALUES (1, ?, 1, 'E')", {r});
            EXPECT_TRUE(common()->addRuleField(id, "F1", "one"));
            EXPECT_TRUE(common()->addRuleCustomMetric(id, 3, 1));
            EXPECT_TRUE(common()->addCustomMetricFieldMap(id, 3, 1, "F1", "IN", "I"));
            EXPECT_TRUE(common()->addGlobalCategoryRule(1, id));
        }
        exec("INSERT INTO " + table("OBJLCK").str() + " (LCK_ID, OBJ_ID, OBJ_TYPE, OBJ_UUID, LCK_USR) VALUES (1, ?, 'Rule', 'RU-1', 'ann')",
             {KvbDatavar(rule)});
        return rule;
    }
    std::vector<int> counts() {
        std::vector<int> out;
        for (const char* key : kTables) out.push_back(count(key));
        return out;
    }
    static constexpr const char* kTables[] = {"RURSME", "TRIG", "ROWLOG", "JBRUME", "RULEVT", "RUFIME",
                                              "RUCMME", "CMFMAP", "RULE", "OBJLCK", "GCRUL"};
    int keep_ = 0;
};

TEST_P(RuleDeleteTest, ClearsNineTablesAndSendsTheDeletionWithItsPath) {
    const int rule = seedRule();
    KvresEventManagerScope scope(&recorder_);
    ASSERT_TRUE(common()->deleteRule(rule));
    EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2})) << "the lock and category links stay";
    EXPECT_EQ(count("RULE", "RU_ID = " + std::to_string(keep_)), 1);
    const auto calls = recorder_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind.str(), "objectDeleted");
    KvReposURI* uri = getReposURIFromComponents("", "Rules/R1", "Rule");
    EXPECT_EQ(calls[0].uri, uri->toString());
    uri->release();
    EXPECT_EQ(calls[0].resourceIdentity.str(), "Rule|" + std::to_string(rule) + "|RU-1");
    EXPECT_EQ(calls[0].reposUUID, repositoryUUID());
}

TEST_P(RuleDeleteTest, RollsEverythingBackWhenOneDeleteFails) {
    const int rule = seedRule();
    const auto before = counts();
    // The database refuses to delete the rule's RULEVT row, half-way through.
    if (isPostgres()) {
        exec("CREATE FUNCTION refuse_delete() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ "
             "LANGUAGE plpgsql");
        exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON " + table("RULEVT").str() +
             " FOR EACH ROW EXECUTE FUNCTION refuse_delete()");
    } else {
        exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON RULEVT BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    KvresEventManagerScope scope(&recorder_);
    EXPECT_FALSE(common()->deleteRule(rule));
    EXPECT_EQ(counts(), before);
    EXPECT_TRUE(recorder_.calls().empty());
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(RuleDeleteTest, AnIdWithoutARowDeletesNothingElseAndSendsNothing) {
    seedRule();
    const auto before = counts();
    KvresEventManagerScope scope(&recorder_);
    KvlogCaptureScope capture;
    EXPECT_TRUE(common()->deleteRule(999));
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{}) << "a success has no failure record";
    EXPECT_EQ(counts(), before);
    EXPECT_TRUE(recorder_.calls().empty());
}

TEST_P(RuleDeleteTest, ClearRuleMembersTakesMapsLinksAndMetrics) {
    const int rule = seedRule();
    ASSERT_TRUE(common()->clearRuleMembers(rule));
    EXPECT_EQ(counts(), (std::vector<int>{2, 2, 2, 2, 2, 1, 1, 1, 2, 1, 2}));
    EXPECT_TRUE(common()->clearRuleMembers(rule)) << "a rule without members";
}

TEST_P(CommonRoadTest, FindRuleByIdUuidOrName) {
    const int r1 = addRule("R1", 0, "U1");
    const int r2 = addRule("R2", 0, "U2");
    const struct {
        int id;
        const char* description;
        const char* uuid;
        std::vector<std::string> found;
    } cases[] = {
        {r2, "R1", "U1", {"R2"}},
        {0, "R1", "U2", {"R2"}},
        {0, "R1", "", {"R1"}},
        {-1, "", "U1", {"R1"}},
        {0, "R1", "NOPE", {}},
    };
    for (const auto& k : cases) {
        CursorPtr cursor(common()->findRule(k.id, k.description, k.uuid));
        ASSERT_NE(cursor, nullptr) << k.description << "/" << k.uuid;
        EXPECT_EQ(cursorColumn(cursor.get(), 1), k.found) << k.id << "/" << k.description << "/" << k.uuid;
    }
    EXPECT_EQ(common()->findRule(0, "", ""), nullptr);
    (void)r1;
}

// ---------------------------------------------------------------- custom metrics

TEST_P(CommonRoadTest, CustomMetricAddsAreGuarded) {
    KvresEventManagerScope scope(&recorder_);
    const int cm = common()->addCustomMetric("Ratio", "pre", "a/b", "post");
    ASSERT_GT(cm, 0);
    {
        KvlogCaptureScope capture;
        EXPECT_EQ(common()->addCustomMetric("Ratio", "", "", ""), -1);
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR), (std::vector<std::string>{monitorMsg(1356).str()}));
    }
    EXPECT_EQ(count("CUSTM"), 1);
    EXPECT_EQ(count("CUSTM", "CM_COMM IS NULL AND CM_UUID IS NOT NULL"), 1);
    const auto uuid = rows("SELECT CM_UUID FROM " + table("CUSTM").str());
    ASSERT_EQ(uuid.size(), 1u);
    EXPECT_EQ(uuid[0].size(), 36u);

    ASSERT_TRUE(common()->addCustomMetricField(cm, "X", "O"));
    ASSERT_TRUE(common()->addCustomMetricField(cm, "X", "I"));
    ASSERT_TRUE(common()->addCustomMetricField(cm, "A", "I"));
    EXPECT_FALSE(common()->addCustomMetricField(cm, "X", "I"));
    CursorPtr fields(common()->getCustomMetricFields(cm));
    EXPECT_EQ(cursorColumn(fields.get(), 0), (std::vector<std::string>{"A", "X", "X"}));

    ASSERT_TRUE(common()->addRuleCustomMetric(7, cm, 1));
    EXPECT_FALSE(common()->addRuleCustomMetric(7, cm, 2)) << "the pair exists whatever its sequence";
    const int other = common()->addCustomMetric("Alpha", "", "x", "");
    ASSERT_TRUE(common()->addRuleCustomMetric(7, other, 2));
    CursorPtr ofRule(common()->getRuleCustomMetrics(7));
    EXPECT_EQ(cursorColumn(ofRule.get(), 1), (std::vector<std::string>{"Alpha", "Ratio"}));

    ASSERT_TRUE(common()->addCustomMetricFieldMap(7, cm, 1, "F", "X", "I"));
    ASSERT_TRUE(common()->addCustomMetricFieldMap(7, cm, 1, "F", "X", "I"));
    ASSERT_TRUE(common()->addCustomMetricFieldMap(7, cm, 1, "G", "A", "I"));
    ASSERT_TRUE(common()->addCustomMetricFieldMap(8, cm, 1, "G", "A", "I"));
    CursorPtr maps(common()->getCustomMetricFieldMaps(7, cm));
    EXPECT_EQ(cursorColumn(maps.get(), 4), (std::vector<std::string>{"A", "X", "X"})) << "equal rows are allowed";
    EXPECT_EQ(common()->getCustomMetricFieldMaps(7, -1), nullptr);
    EXPECT_TRUE(recorder_.calls().empty()) << "adds send no events";
}

TEST_P(CommonRoadTest, CustomMetricQueriesUpdateAndStubs) {
    KvresEventManagerScope scope(&recorder_);
    const int cm = common()->addCustomMetric("Ratio", "pre", "a/b", "post");
    common()->addCustomMetric("Other", "", "", "");
    CursorPtr all(common()->getCustomMetrics(""));
    EXPECT_EQ(cursorRows(all.get()).size(), 2u);
    CursorPtr one(common()->getCustomMetrics("Ratio"));
    EXPECT_EQ(cursorColumn(one.get(), 0), (std::vector<std::string>{std::to_string(cm)}));
    CursorPtr found(common()->findCustomMetric(0, "Other", ""));
    EXPECT_EQ(cursorColumn(found.get(), 1), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(common()->findCustomMetric(0, "", ""), nullptr);

    ASSERT_TRUE(common()->updateCustomMetric(cm, "Ratio2", "p", "e", "q", "CM-U"));
    EXPECT_EQ(rows("SELECT CM_DESC, CM_PREXP, CM_EXP, CM_POSTXP, CM_UUID FROM " + table("CUSTM").str() +
                   " WHERE CM_ID = " + std::to_string(cm)),
              (std::vector<std::string>{"Ratio2|p|e|q|CM-U"}));
    const auto calls = recorder_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].objectType.str(), "CustomMetric");
    EXPECT_EQ(calls[0].changeType, 2);
    EXPECT_EQ(calls[0].objectId, cm);

    const auto before = rows("SELECT * FROM " + table("CUSTM").str() + " ORDER BY CM_ID");
    Logger* logger = kvlogGetLogger("KV.Repos.ReposAdmin.BaseRDA");
    const int level = logger->getLevel();
    logger->setLevel(KVLOG_INFO);
    {
        KvlogCaptureScope capture;
        EXPECT_TRUE(common()->clearCustomMetric(cm));
        EXPECT_EQ(domainTexts(capture, KVLOG_INFO),
                  (std::vector<std::string>{"clearCustomMetric has no implementation yet.  Unsure of what to clear here!"}));
    }
    logger->setLevel(level);
    EXPECT_FALSE(common()->deleteCustomMetric(cm));
    EXPECT_EQ(rows("SELECT * FROM " + table("CUSTM").str() + " ORDER BY CM_ID"), before);
}

// ---------------------------------------------------------------- note categories and mapping rows

TEST_P(CommonRoadTest, NoteCategories) {
    const int before = count("NOTCAT");
    ASSERT_TRUE(common()->addNoteCategory("Loose", nullptr));
    int id = -1;
    ASSERT_TRUE(common()->addNoteCategory("Urgent", &id));
    EXPECT_EQ(count("NOTCAT"), before + 2);
    ASSERT_TRUE(common()->updateNoteCategory(id, "Very urgent"));
    CursorPtr all(common()->getNoteCategories());
    const auto names = cursorColumn(all.get(), 1);
    EXPECT_NE(std::find(names.begin(), names.end(), "Very urgent"), names.end());
    ASSERT_TRUE(common()->deleteNoteCategory(id));
    EXPECT_EQ(count("NOTCAT"), before + 1);
}

TEST_P(CommonRoadTest, FieldMappingRowsStoreRealDatesAndIntegerKeyFlags) {
    int id = -1;
    ASSERT_TRUE(common()->addFieldMapping("Map", "about", "MAP-U", KvbDate(40000.25), KvbDate(40001.5), "ann", "bob",
                                          4, &id));
    ASSERT_TRUE(common()->addFieldMapping("Map2", "", "MAP-V", KvbDate(1.0), KvbDate(1.0), "x", "x", 0, nullptr));
    EXPECT_EQ(rows("SELECT MAP_NAME, MAP_DESC, MAP_UUID, MAP_CRDT, MAP_EDDT, MAP_CRUS, MAP_EDUS, FLDR_ID FROM " +
                   table("FLDMAP").str() + " WHERE MAP_ID = " + std::to_string(id)),
              (std::vector<std::string>{"Map|about|MAP-U|40000.25|40001.5|ann|bob|4"}));
    CursorPtr every(common()->getFieldMappings(-1));
    EXPECT_EQ(cursorRows(every.get()).size(), 2u);
    CursorPtr one(common()->getFieldMappings(id));
    EXPECT_EQ(cursorColumn(one.get(), 1), (std::vector<std::string>{"Map"}));

    // Added out of order: the cursor sorts by type, dsn, catalog, schema, table.
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D2", "", "S", "T", "K", 1, true));
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D1", "", "S", "U", "V", 1, false));
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D1", "", "S", "T", "K", 1, true));
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D1", "", "S", "T", "V", 0, false));
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D1", "", "S", "T", "K", 1, true));
    EXPECT_EQ(count("MAPCON"), 5) << "an equal row is stored again";
    EXPECT_EQ(count("MAPCON", "MAP_PK = 1"), 3);
    CursorPtr sorted(common()->getFieldMappingColumns(id, "", "", "", "", -1, false));
    std::vector<std::string> order;
    while (sorted->next() == FETCH_ROW)
        order.push_back(std::to_string(sorted->getInt(6)) + sorted->getString(1).str() + sorted->getString(4).str());
    EXPECT_EQ(order, (std::vector<std::string>{"0D1T", "1D1T", "1D1T", "1D1U", "1D2T"}));
    CursorPtr first(common()->getFieldMappingColumns(id, "D1", "", "", "T", 0, false));
    EXPECT_EQ(cursorRows(first.get()), (std::vector<std::string>{std::to_string(id) + "|D1||S|T|V|0|0"}))
        << "whole MAPCON rows, the key flag stored as 0 or 1";
    CursorPtr keys(common()->getFieldMappingColumns(id, "D1", "", "S", "T", 1, true));
    EXPECT_EQ(cursorColumn(keys.get(), 5), (std::vector<std::string>{"K", "K"}));
    CursorPtr tables(common()->getFieldMappingTables(id));
    EXPECT_EQ(cursorRows(tables.get()).size(), 4u) << "one row per source table and type";

    ASSERT_TRUE(common()->deleteFieldMappingColumn(id, "D1", "", "", "T", "K", 1));
    EXPECT_EQ(count("MAPCON"), 3) << "both equal rows go";
    ASSERT_TRUE(common()->deleteFieldMappingColumn(id, "D1", "", "OTHER", "U", "V", 1));
    EXPECT_EQ(count("MAPCON"), 3) << "a given schema is a condition";
    ASSERT_TRUE(common()->addFieldMappingColumn(id, "D1", "", "S", "", "V", 1, false));
    ASSERT_TRUE(common()->deleteFieldMappingColumn(id, "D1", "", "", "", "V", 1));
    EXPECT_EQ(count("MAPCON"), 3) << "an empty table matches only the empty table";
}

TEST_P(CommonRoadTest, UpdateFieldMappingKeepsTheCreationColumns) {
    int id = -1;
    ASSERT_TRUE(common()->addFieldMapping("Map", "about", "MAP-U", KvbDate(40000.25), KvbDate(40000.25), "ann", "ann",
                                          4, &id));
    ASSERT_TRUE(common()->updateFieldMapping(id, "Map B", "new", "bob", 6));
    const auto row = rows("SELECT MAP_NAME, MAP_DESC, MAP_UUID, MAP_CRDT, MAP_CRUS, MAP_EDUS, FLDR_ID FROM " +
                          table("FLDMAP").str());
    EXPECT_EQ(row, (std::vector<std::string>{"Map B|new|MAP-U|40000.25|ann|bob|6"}));
    const auto edited = rows("SELECT MAP_EDDT FROM " + table("FLDMAP").str());
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_NEAR(std::stod(edited[0]), KvbDate::currentDate().asDouble(), 0.01);
}

TEST_P(CommonRoadTest, DeleteFieldMappingIsOneUnit) {
    int id = -1, other = -1;
    ASSERT_TRUE(common()->addFieldMapping("Map", "", "U1", KvbDate(1.0), KvbDate(1.0), "a", "a", 0, &id));
    ASSERT_TRUE(common()->addFieldMapping("Map2", "", "U2", KvbDate(1.0), KvbDate(1.0), "a", "a", 0, &other));
    for (int m : {id, other}) {
        ASSERT_TRUE(common()->addFieldMappingColumn(m, "D", "", "", "T", "K", 0, true));
        ASSERT_TRUE(common()->addFieldMappingColumn(m, "D", "", "", "T", "V", 0, false));
    }
    ASSERT_TRUE(common()->deleteFieldMapping(id));
    EXPECT_EQ(count("FLDMAP"), 1);
    EXPECT_EQ(count("MAPCON"), 2);
    EXPECT_EQ(count("MAPCON", "MAP_ID = " + std::to_string(other)), 2);

    dropTable("FLDMAP");
    EXPECT_FALSE(common()->deleteFieldMapping(other));
    EXPECT_EQ(count("MAPCON"), 2) << "the columns stay with their mapping";
    EXPECT_FALSE(backend()->inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Roads, CommonRoadTest, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, RuleDeleteTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
