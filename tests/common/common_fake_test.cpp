// The common data access object over the recording fake backend: statement
// texts, marker order and declared types of the filtered statements, the
// lookup precedence, transactions and their rollbacks, and when events go out.
#include <functional>

#include "common_test_support.h"
#include "domain/common_rdaimpl.h"
#include "fake_rda.h"

namespace domaintest {
namespace {

// Checks the common data access object against a fake backend that records calls, hands out queued
// results and fails on request. The tests prepare the fake, run an operation, then compare the
// recorded statements, bound values and transaction log, along with the error records and events
// that came out. A result or failure has to be set up before the call that meets it, and
// clearCalls separates one case from the next. Most statement texts are compared literally, so a
// change in wording, column order or marker order shows up here.
struct ObjectRelease {
    void operator()(CommonRDAImpl* c) const { c->release(); }
};
using ObjectPtr = std::unique_ptr<CommonRDAImpl, ObjectRelease>;

// A null value is shown as <null>, which keeps it apart from an empty text: the latter leaves
// nothing between its commas, as in "3,D,,F,0" below.
std::string valuesText(const FakeCall& call) {
    std::string out;
    for (const KvbDatavar& v : call.values) {
        if (!out.empty()) out += ",";
        out += v.isNull() ? "<null>" : v.asString().str();
    }
    return out;
}

// The type codes stand side by side without a separator, in marker order. An id followed by a text
// reads "24" in the cases below.
std::string typesText(const FakeCall& call) {
    std::string out;
    for (int t : call.declaredTypes) out += std::to_string(t);
    return out;
}

// The fixture gives each test a backend and an object of its own, since GoogleTest builds a new
// one per test; queued results and planned failures do not carry over.
class CommonFake : public ::testing::Test {
  protected:
    // Has to be declared before object: members are destroyed in reverse order, so the object is
    // released while the backend it points to still exists.
    FakeReposDataAccess backend_;
    FakeReposDataAccess* fake = &backend_;
    ObjectPtr object{new CommonRDAImpl(fake)};
    // The tests call through the interface, while object keeps the ownership.
    CommonRepositoryDataAccess* c = object.get();
    // The queries and changes in order: "op: sql [values]".
    std::vector<std::string> trace() const {
        // One-shot and prepared statements both count. Other recorded calls, such as getNextId,
        // are left out, so an empty trace means that no statement ran, not that the backend was
        // left alone.
        std::vector<std::string> out;
        for (const FakeCall& call : fake->calls())
            if (call.op == "paramSelect" || call.op == "paramExec" || call.op == "paramSingleton" ||
                call.op == "statement.select" || call.op == "statement.execute")
                out.push_back(call.sql.str() + " [" + valuesText(call) + "]");
        return out;
    }
    // Answers the next count query with one row. For addRule, 0 means the name is free and 1 that
    // it is taken.
    void queueCount(int n) { fake->queueResult(FakeResult{{"N"}, {{KvbDatavar(n)}}, 0}); }
    void queueRows(int n) {
        FakeResult result{{"A"}, {}, 0};
        for (int i = 0; i < n; ++i) result.rows.push_back({KvbDatavar(i + 1)});
        fake->queueResult(result);
    }
};

// The columns are spelled out here and not asked from the backend, so a changed, missing or
// reordered column fails the test.
const std::string kGcfld = "GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS";
const std::string kMapcon = "MAP_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_TYPE, MAP_PK";
// The ordering comes after the last condition, also after the fixed MAP_PK=1 that no marker stands
// for.
const std::string kMapconOrder = " ORDER BY MAP_TYPE, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL";

// Each case runs one operation and expects exactly one statement. Its markers, values and types
// have to agree position by position: GC_ID=? AND MAP_DSN=? goes with "7,D" and "24".
TEST_F(CommonFake, FilteredStatementsBindInMarkerOrderWithDeclaredTypes) {
    // An empty text means no filter for that argument and adds no condition. The dsn and schema
    // case passes a null string for the table and expects the same. deleteFieldMappingColumn
    // differs: there an empty table is still bound, and just the catalog and schema are optional.
    const KvbString e("");
    const struct {
        const char* name;
        // The getters hand out a cursor, which the cases wrap in a temporary CursorPtr so that it
        // is given back at once.
        std::function<void()> run;
        // The include flag shows up in two ways: delete and exists bind it as a last marker, while
        // the update writes MAP_INC=1 or MAP_INC=0 into the text and binds just the conditions.
        std::string sql;
        std::string values;
        std::string types;  // declared kvbType per marker
        // Last and with a default, so that a case names a prefix only when it needs another one.
        std::string prefix = "P_";
    } cases[] = {
        {"fields of every category, no filter", [&] { CursorPtr(c->getGlobalCategoryFields(-1, e, e, e, e)); },
         "SELECT " + kGcfld + " FROM P_GCFLD", "", ""},
        {"fields of every category, table only", [&] { CursorPtr(c->getGlobalCategoryFields(-1, e, e, e, "T")); },
         "SELECT " + kGcfld + " FROM P_GCFLD WHERE MAP_TBL=?", "T", "4"},
        {"fields of every category, dsn and schema", [&] { CursorPtr(c->getGlobalCategoryFields(-1, "D", e, "S", KvbString())); },
         "SELECT " + kGcfld + " FROM P_GCFLD WHERE MAP_DSN=? AND MAP_SCH=?", "D,S", "44"},
        {"fields of one category, every filter", [&] { CursorPtr(c->getGlobalCategoryFields(7, "D", "C", "S", "T")); },
         "SELECT " + kGcfld + " FROM P_GCFLD WHERE GC_ID=? AND MAP_DSN=? AND MAP_CAT=? AND MAP_SCH=? AND MAP_TBL=?",
         "7,D,C,S,T", "24444"},
        // The first condition must still open with WHERE when the table
        // name holds the word already.
        {"prefix holding WHERE, table only", [&] { CursorPtr(c->getGlobalCategoryFields(-1, e, e, e, "T")); },
         "SELECT " + kGcfld + " FROM WHERE_GCFLD WHERE MAP_TBL=?", "T", "4", "WHERE_"},
        {"prefix holding WHERE, dsn and table",
         [&] { CursorPtr(c->getGlobalCategoryFields(-1, "D", e, e, "T")); },
         "SELECT " + kGcfld + " FROM WHERE_GCFLD WHERE MAP_DSN=? AND MAP_TBL=?", "D,T", "44", "WHERE_"},
        {"prefix holding WHERE, no filter", [&] { CursorPtr(c->getGlobalCategoryFields(-1, e, e, e, e)); },
         "SELECT " + kGcfld + " FROM WHERE_GCFLD", "", "", "WHERE_"},
        {"delete, catalog and field, included", [&] { c->deleteGlobalCategoryFields(7, e, "C", e, e, "F", true); },
         "DELETE FROM P_GCFLD WHERE GC_ID=? AND MAP_CAT=? AND MAP_FLD=? AND MAP_INC=?", "7,C,F,1", "2442"},
        {"delete, no filter, excluded", [&] { c->deleteGlobalCategoryFields(7, e, e, e, e, e, false); },
         "DELETE FROM P_GCFLD WHERE GC_ID=? AND MAP_INC=?", "7,0", "22"},
        {"include, no filter", [&] { c->setGlobalCategoryFieldsIncluded(7, e, e, e, e, e, true); },
         "UPDATE P_GCFLD SET MAP_INC=1 WHERE GC_ID=?", "7", "2"},
        {"exclude, dsn and table", [&] { c->setGlobalCategoryFieldsIncluded(7, "D", e, e, "T", e, false); },
         "UPDATE P_GCFLD SET MAP_INC=0 WHERE GC_ID=? AND MAP_DSN=? AND MAP_TBL=?", "7,D,T", "244"},
        {"exists, every filter", [&] { c->globalCategoryFieldExists(3, "D", "C", "S", "T", "F", false); },
         "SELECT " + kGcfld +
             " FROM P_GCFLD WHERE GC_ID=? AND MAP_DSN=? AND MAP_CAT=? AND MAP_SCH=? AND MAP_TBL=? AND MAP_FLD=? AND "
             "MAP_INC=?",
         "3,D,C,S,T,F,0", "2444442"},
        {"mapping columns, no filter", [&] { CursorPtr(c->getFieldMappingColumns(3, e, e, e, e, -1, false)); },
         "SELECT " + kMapcon + " FROM P_MAPCON WHERE MAP_ID=?" + kMapconOrder, "3", "2"},
        {"mapping key columns, filters and type",
         [&] { CursorPtr(c->getFieldMappingColumns(3, "D", "C", e, "T", 2, true)); },
         "SELECT " + kMapcon + " FROM P_MAPCON WHERE MAP_ID=? AND MAP_DSN=? AND MAP_CAT=? AND MAP_TBL=? AND " +
             "MAP_TYPE=? AND MAP_PK=1" + kMapconOrder,
         "3,D,C,T,2", "24442"},
        {"mapping columns, schema only", [&] { CursorPtr(c->getFieldMappingColumns(3, e, e, "S", e, -1, false)); },
         "SELECT " + kMapcon + " FROM P_MAPCON WHERE MAP_ID=? AND MAP_SCH=?" + kMapconOrder, "3,S", "24"},
        {"delete column, schema without catalog",
         [&] { c->deleteFieldMappingColumn(3, "D", e, "SCH1", "T", "F", 1); },
         "DELETE FROM P_MAPCON WHERE MAP_ID=? AND MAP_DSN=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_TYPE=? AND MAP_SCH=?",
         "3,D,T,F,1,SCH1", "244424"},
        {"delete column, catalog and schema",
         [&] { c->deleteFieldMappingColumn(3, "D", "CAT1", "SCH1", "T", "F", 1); },
         "DELETE FROM P_MAPCON WHERE MAP_ID=? AND MAP_DSN=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_TYPE=? AND "
         "MAP_CAT=? AND MAP_SCH=?",
         "3,D,T,F,1,CAT1,SCH1", "2444244"},
        {"delete column, empty table is still a condition",
         [&] { c->deleteFieldMappingColumn(3, "D", e, e, e, "F", 0); },
         "DELETE FROM P_MAPCON WHERE MAP_ID=? AND MAP_DSN=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_TYPE=?", "3,D,,F,0",
         "24442"},
    };
    for (const auto& k : cases) {
        fake->clearCalls();
        // Set for each case and before the run, because the prefix goes into the statement text.
        // This also brings back P_ after a case that used WHERE_.
        fake->setTablePrefix(k.prefix);
        k.run();
        // A case may read or change, so both kinds are gathered into one list. Its size then shows
        // that nothing ran besides the expected statement.
        std::vector<FakeCall> ran = fake->callsOf("statement.select");
        for (const FakeCall& call : fake->callsOf("statement.execute")) ran.push_back(call);
        // An assertion and not an expectation, since ran[0] below needs an element. It ends the
        // whole test, so later cases do not run after it fails.
        ASSERT_EQ(ran.size(), 1u) << k.name;
        EXPECT_EQ(ran[0].sql.str(), k.sql) << k.name;
        EXPECT_EQ(valuesText(ran[0]), k.values) << k.name;
        EXPECT_EQ(typesText(ran[0]), k.types) << k.name;
    }
}

// With no backend, each operation has to give the failure value of its return type: -1 for a new
// id, false for a yes/no answer, null for a cursor. It also has to log the reason once.
TEST_F(CommonFake, WithoutABackendEveryOperationFailsWithOneRecord) {
    ObjectPtr none(new CommonRDAImpl(nullptr));
    CommonRepositoryDataAccess* n = none.get();
    const KvbString e("");
    // A recognisable start value. The operations that take &id must leave it alone when they fail,
    // which is checked after the loop.
    int id = 5;
    const std::string text = "Repository Data Access object is null";
    const struct {
        const char* name;
        // True when the operation gave its failure value, so that ids, flags and cursors can share
        // one check.
        std::function<bool()> fails;
        // Not a plain count: 1 expects the text about the null object, while 2 also expects a
        // single record but leaves its text unchecked.
        int records;
    } cases[] = {
        {"addGlobalCategory", [&] { return n->addGlobalCategory("G", e) == -1; }, 1},
        {"addGlobalCategoryDefinition", [&] { return n->addGlobalCategoryDefinition(1, e, 1, e, 1, e, e) == -1; }, 1},
        {"addGlobalCategoryField", [&] { return !n->addGlobalCategoryField(1, e, e, e, e, e, true, e, 1, 1); }, 1},
        {"addGlobalCategoryRule", [&] { return !n->addGlobalCategoryRule(1, 2); }, 1},
        {"addRule", [&] { return n->addRule("R", e, e, e, e, e, e, 0, e, e) == -1; }, 1},
        {"addField", [&] { return !n->addField("F", e); }, 1},
        {"addCustomMetric", [&] { return n->addCustomMetric("M", e, e, e) == -1; }, 1},
        {"addCustomMetricField", [&] { return !n->addCustomMetricField(1, "F", "I"); }, 1},
        {"addCustomMetricFieldMap", [&] { return !n->addCustomMetricFieldMap(1, 1, 1, "F", "G", "I"); }, 1},
        {"addRuleCustomMetric", [&] { return !n->addRuleCustomMetric(1, 1, 1); }, 1},
        {"addNoteCategory", [&] { return !n->addNoteCategory("N", &id); }, 1},
        {"addFieldMapping", [&] { return !n->addFieldMapping("M", e, e, KvbDate(1.0), KvbDate(1.0), e, e, 0, &id); }, 1},
        {"addFieldMappingColumn", [&] { return !n->addFieldMappingColumn(1, e, e, e, e, e, 0, true); }, 1},
        {"clearRuleMembers", [&] { return !n->clearRuleMembers(1); }, 1},
        {"clearCustomMetric", [&] { return !n->clearCustomMetric(1); }, 1},
        {"getGlobalCategories", [&] { return n->getGlobalCategories() == nullptr; }, 1},
        {"getAllGlobalCategoryDefinitions", [&] { return n->getAllGlobalCategoryDefinitions() == nullptr; }, 1},
        {"getGlobalCategory", [&] { return n->getGlobalCategory(1) == nullptr; }, 1},
        {"findGlobalCategory", [&] { return n->findGlobalCategory(1, e, e) == nullptr; }, 1},
        {"getGlobalCategoryDefinitions", [&] { return n->getGlobalCategoryDefinitions(1) == nullptr; }, 1},
        {"getGlobalCategoryFields", [&] { return n->getGlobalCategoryFields(1, e, e, e, e) == nullptr; }, 1},
        {"getGlobalCategoryRules", [&] { return n->getGlobalCategoryRules(0) == nullptr; }, 1},
        {"findRule", [&] { return n->findRule(1, e, e) == nullptr; }, 1},
        {"getRules", [&] { return n->getRules() == nullptr; }, 1},
        {"getField", [&] { return n->getField("F") == nullptr; }, 1},
        {"getRuleFields", [&] { return n->getRuleFields(1) == nullptr; }, 1},
        {"getRuleCustomMetrics", [&] { return n->getRuleCustomMetrics(1) == nullptr; }, 1},
        {"getCustomMetricFields", [&] { return n->getCustomMetricFields(1) == nullptr; }, 1},
        {"getCustomMetricFields(-1)", [&] { return n->getCustomMetricFields(-1) == nullptr; }, 2},
        {"getCustomMetricFieldMaps", [&] { return n->getCustomMetricFieldMaps(1, 1) == nullptr; }, 1},
        {"getCustomMetrics", [&] { return n->getCustomMetrics(e) == nullptr; }, 1},
        {"findCustomMetric", [&] { return n->findCustomMetric(1, e, e) == nullptr; }, 1},
        {"getNoteCategories", [&] { return n->getNoteCategories() == nullptr; }, 1},
        {"getFieldMappings", [&] { return n->getFieldMappings(-1) == nullptr; }, 1},
        {"getFieldMappingColumns", [&] { return n->getFieldMappingColumns(1, e, e, e, e, -1, false) == nullptr; }, 1},
        {"getFieldMappingTables", [&] { return n->getFieldMappingTables(1) == nullptr; }, 1},
        {"deleteGlobalCategory", [&] { return !n->deleteGlobalCategory(1); }, 1},
        {"deleteGlobalCategoryDefinition", [&] { return !n->deleteGlobalCategoryDefinition(1); }, 1},
        {"deleteGlobalCategoryDefinition(-1)", [&] { return !n->deleteGlobalCategoryDefinition(-1); }, 2},
        {"deleteGlobalCategoryFields", [&] { return !n->deleteGlobalCategoryFields(1, e, e, e, e, e, true); }, 1},
        {"deleteGlobalCategoryRule", [&] { return !n->deleteGlobalCategoryRule(1, 1); }, 1},
        {"deleteRule", [&] { return !n->deleteRule(1); }, 1},
        {"deleteNoteCategory", [&] { return !n->deleteNoteCategory(1); }, 1},
        {"deleteCustomMetric", [&] { return !n->deleteCustomMetric(1); }, 2},
        {"setGlobalCategoryFieldsIncluded", [&] { return !n->setGlobalCategoryFieldsIncluded(1, e, e, e, e, e, true); }, 1},
        {"updateGlobalCategory", [&] { return !n->updateGlobalCategory(1, "G", e); }, 1},
        {"addRuleField", [&] { return !n->addRuleField(1, "F", e); }, 1},
        {"updateRule", [&] { return !n->updateRule(1, "R", e, e, e, e, e, 1.0, 2.0, e, e, 0, e, e); }, 1},
        {"updateNoteCategory", [&] { return !n->updateNoteCategory(1, "N"); }, 1},
        {"updateCustomMetric", [&] { return !n->updateCustomMetric(1, "M", e, e, e, e); }, 1},
        {"updateFieldMapping", [&] { return !n->updateFieldMapping(1, "M", e, e, 0); }, 1},
        {"deleteFieldMapping", [&] { return !n->deleteFieldMapping(1); }, 1},
        {"deleteFieldMappingColumn", [&] { return !n->deleteFieldMappingColumn(1, e, e, e, e, e, 0); }, 1},
        {"getGlobalCategoryId", [&] { return !n->getGlobalCategoryId("G", &id); }, 1},
        {"getGlobalCategoryDefinitionId", [&] { return !n->getGlobalCategoryDefinitionId(1, e, 1, 1, &id); }, 1},
        {"globalCategoryFieldExists", [&] { return !n->globalCategoryFieldExists(1, e, e, e, e, e, true); }, 1},
        {"globalCategoryRuleExists", [&] { return !n->globalCategoryRuleExists(1, 1); }, 1},
    };
    for (const auto& k : cases) {
        // A new capture for each case, so that a record logged by one operation is not counted for
        // the next.
        KvlogCaptureScope capture;
        EXPECT_TRUE(k.fails()) << k.name;
        const auto texts = domainTexts(capture, KVLOG_ERROR);
        // 2: one record, the call's own refusal, found before the backend
        // is needed.
        ASSERT_EQ(static_cast<int>(texts.size()), k.records == 2 ? 1 : k.records) << k.name;
        if (k.records == 1) {
            EXPECT_EQ(texts[0], text) << k.name;
        }
    }
    EXPECT_EQ(id, 5) << "out-parameters stay untouched";
}

// A category is found by a positive id, or else by its name. Both 0 and -1 count as no id, and a
// UUID alone leads to no query at all.
TEST_F(CommonFake, FindGlobalCategoryNeverQueriesByUuid) {
    const KvbString e("");
    // The two possible statements in full, down to the lower-case where, since the trace is
    // compared literally.
    const std::string byId = "SELECT GC_ID, GCNAME, GCDESC FROM P_GCATS where GC_ID=?";
    const std::string byName = "SELECT GC_ID, GCNAME, GCDESC FROM P_GCATS where GCNAME=?";
    const struct {
        const char* name;
        int gcId;
        KvbString catName, uuid;
        bool failFirst;
        bool found;
        // Holds every query the look-up may run, so a second attempt by name would fail the case
        // even if it succeeded.
        std::vector<std::string> trace;
    } cases[] = {
        {"nothing given", 0, e, e, false, false, {}},
        {"uuid only", -1, e, "U1", false, false, {}},
        {"id and name", 5, "X", e, false, true, {byId + " [5]"}},
        // A failed look-up is the answer: asking by name would wait for the
        // same holder again.
        {"id fails: no second query", 5, "X", e, true, false, {byId + " [5]"}},
        {"id fails without a name", 5, e, e, true, false, {byId + " [5]"}},
        {"uuid and name: the name", -1, "X", "U1", false, true, {byName + " [X]"}},
    };
    for (const auto& k : cases) {
        fake->clearCalls();
        // Planned after clearCalls and before the look-up, so that the failure meets this case's
        // query.
        if (k.failFirst) fake->failCall("paramSelect");
        KvlogCaptureScope capture;
        CursorPtr cursor(c->findGlobalCategory(k.gcId, k.catName, k.uuid));
        EXPECT_EQ(cursor != nullptr, k.found) << k.name;
        EXPECT_EQ(trace(), k.trace) << k.name;
        // One record when the answer is a failure: a query that failed with
        // no name to fall back on, or nothing to look up (a UUID selects
        // no category).
        const bool fails = k.failFirst || (k.gcId <= 0 && k.catName.isEmpty());
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR).size(), fails ? 1u : 0u) << k.name;
    }
}

// Each look-up leaves one query in the trace, and its condition shows which of the given keys was
// chosen.
TEST_F(CommonFake, FindRuleAndCustomMetricTryIdThenUuidThenName) {
    const KvbString e("");
    // The column list comes from the backend here, so this test fixes the choice of condition and
    // not the columns.
    const std::string rule = "SELECT " + std::string(fake->getColumnList("RULE", "").str()) + " FROM P_RULE where ";
    fake->failCall("paramSelect");
    // Both a UUID and a name are given and the UUID query fails. The single entry in the trace
    // shows that the name was not tried afterwards.
    EXPECT_EQ(c->findRule(0, "R1", "U1"), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{rule + "RU_UUID=? [U1]"}))
        << "the uuid first; its failure is the answer";
    fake->clearCalls();
    CursorPtr(c->findRule(0, "R1", e));
    EXPECT_EQ(trace(), (std::vector<std::string>{rule + "RU_DESC=? [R1]"}));
    fake->clearCalls();
    // With neither id, UUID nor name the answer is null, and no statement runs.
    EXPECT_EQ(c->findRule(0, e, e), nullptr);
    EXPECT_TRUE(trace().empty());

    const std::string metric = "SELECT " + std::string(fake->getColumnList("CUSTM", "").str()) + " FROM P_CUSTM WHERE ";
    // Two look-ups share one trace: id 4 wins over the UUID and the name, and with id 0 the UUID
    // wins over the name.
    CursorPtr(c->findCustomMetric(4, "M", "U"));
    CursorPtr(c->findCustomMetric(0, "M", "U"));
    EXPECT_EQ(trace(), (std::vector<std::string>{metric + "CM_ID=? [4]", metric + "CM_UUID=? [U]"}));
}

// Follows addRule through its steps: count the name, draw an id, insert, send the event. A refusal
// after the count gives 0, unlike the -1 for a missing backend.
TEST_F(CommonFake, AddRuleGuardsTheNameAndSendsCreatedOnlyForAPositiveId) {
    KvresRecordingEventManager recorder;
    // Declared after the recorder, so the scope ends first and does not outlive the recorder it
    // points to.
    KvresEventManagerScope scope(&recorder);
    const KvbString e("");
    {
        KvlogCaptureScope capture;
        // A count of 1 makes the name taken, so the call has to stop before it draws an id.
        queueCount(1);
        EXPECT_EQ(c->addRule("R", e, e, e, e, "ann", "U", 0, e, e), 0);
        EXPECT_EQ(domainTexts(capture, KVLOG_ERROR), (std::vector<std::string>{monitorMsg(1385).str()}));
        EXPECT_TRUE(fake->callsOf("getNextId").empty()) << "no id drawn for a taken name";
    }
    queueCount(0);
    // The name is free but the id drawn is 0. addRule returns that 0, and no event may go out for
    // it.
    fake->setNextId("RULE", 0);
    EXPECT_EQ(c->addRule("R", e, e, e, e, "ann", "U", 0, e, e), 0);
    EXPECT_TRUE(recorder.calls().empty()) << "no event for id 0";
    // Every call asks for the count again, so each one needs its own queued answer.
    queueCount(0);
    fake->setNextId("RULE", 12);
    EXPECT_EQ(c->addRule("R", e, e, e, e, "ann", "U", 0, e, e), 12);
    // The last change recorded is the insert. Positions count from 0, so 7 and 8 are its eighth
    // and ninth values, the two dates, which must be equal for a new rule.
    const auto insert = fake->callsOf("paramExec").back();
    EXPECT_EQ(insert.values[7].getType(), KVB_REAL) << "dates are day numbers";
    EXPECT_EQ(insert.values[7].asDouble(), insert.values[8].asDouble());
    ASSERT_EQ(recorder.calls().size(), 1u);
    // A new rule is reported with 0; the update in the custom metric test below expects 2.
    EXPECT_EQ(recorder.calls()[0].changeType, 0);
    EXPECT_EQ(recorder.calls()[0].objectType.str(), "Rule");
    EXPECT_EQ(recorder.calls()[0].objectId, 12);
    EXPECT_EQ(recorder.calls()[0].objectUUID.str(), "U");

    // If the count fails, nobody can tell whether the name is free, so no rule is added.
    fake->failCall("paramSingleton");
    EXPECT_EQ(c->addRule("R", e, e, e, e, "ann", "U", 0, e, e), 0) << "a failed count";
}

// Deleting a rule touches several tables in one transaction. The first half lets a delete fail,
// the second lets the commit fail; neither may send an event.
TEST_F(CommonFake, DeleteRuleRollsBackAtTheFirstFailureAndSendsNothing) {
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    // Failures are counted from 1, so four deletes go through and the fifth fails. The failing
    // call is recorded too, which gives five entries below.
    fake->failCall("paramExec", 5);  // RULEVT
    EXPECT_FALSE(c->deleteRule(8));
    EXPECT_EQ(fake->transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    // No transaction may stay open after the rollback, or the next operation would run inside it.
    EXPECT_EQ(fake->depth(), 0);
    const auto execs = fake->callsOf("paramExec");
    ASSERT_EQ(execs.size(), 5u) << "the tables after the failing one are not touched";
    EXPECT_EQ(execs[4].sql.str(), "DELETE FROM P_RULEVT WHERE RU_ID = 8");
    EXPECT_TRUE(execs[4].values.empty()) << "the id is in the text";
    EXPECT_TRUE(recorder.calls().empty());

    fake->clearCalls();
    // Here all the deletes run and just the commit fails, so the list below shows the complete
    // order.
    fake->failCall("endTransaction");
    EXPECT_FALSE(c->deleteRule(8)) << "a failed commit is a failure";
    EXPECT_TRUE(recorder.calls().empty());
    std::vector<std::string> tables;
    for (const auto& call : fake->callsOf("paramExec")) tables.push_back(call.sql.str());
    // The order is part of the check: the rule's own row goes last, after the rows in other tables
    // that carry its RU_ID.
    EXPECT_EQ(tables, (std::vector<std::string>{
                          "DELETE FROM P_RURSME WHERE RU_ID = 8", "DELETE FROM P_TRIG WHERE RU_ID = 8",
                          "DELETE FROM P_ROWLOG WHERE RU_ID = 8", "DELETE FROM P_JBRUME WHERE RU_ID = 8",
                          "DELETE FROM P_RULEVT WHERE RU_ID = 8", "DELETE FROM P_RUFIME WHERE RU_ID = 8",
                          "DELETE FROM P_RUCMME WHERE RU_ID = 8", "DELETE FROM P_CMFMAP WHERE RU_ID = 8",
                          "DELETE FROM P_RULE WHERE RU_ID = 8"}));
}

// Runs several operations with a failure at a chosen point and compares what each one adds to the
// transaction log. A failed change and a failed commit both end in a rollback.
TEST_F(CommonFake, UnitsOfWorkRollBackOrFailOnTheirCommit) {
    const struct {
        const char* name;
        std::function<bool()> run;
        const char* failing;
        // Which call of the named kind fails, counted from 1: 3 with paramExec lets two changes
        // through first.
        int nth;
        // Empty when the begin itself fails, because there is then no transaction to roll back.
        std::vector<std::string> log;
    } cases[] = {
        {"deleteGlobalCategory, GCRUL fails", [&] { return c->deleteGlobalCategory(3); }, "paramExec", 3,
         {"BEGIN", "ROLLBACK"}},
        {"deleteGlobalCategory, commit fails", [&] { return c->deleteGlobalCategory(3); }, "endTransaction", 1,
         {"BEGIN", "ROLLBACK"}},
        {"deleteFieldMapping, FLDMAP fails", [&] { return c->deleteFieldMapping(3); }, "paramExec", 2,
         {"BEGIN", "ROLLBACK"}},
        {"deleteFieldMapping, begin fails", [&] { return c->deleteFieldMapping(3); }, "beginTransaction", 1, {}},
        {"clearRuleMembers, RUFIME fails", [&] { return c->clearRuleMembers(3); }, "paramExec", 2,
         {"BEGIN", "ROLLBACK"}},
    };
    for (const auto& k : cases) {
        fake->clearCalls();
        fake->failCall(k.failing, k.nth);
        // The log is compared from this point on, so entries of earlier cases do not matter. If it
        // holds four entries before the run, the comparison starts at the fifth.
        const std::size_t before = fake->transactionLog().size();
        EXPECT_FALSE(k.run()) << k.name;
        const auto& log = fake->transactionLog();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()), k.log) << k.name;
        EXPECT_EQ(fake->depth(), 0) << k.name;
    }
    // The same operation without a planned failure, to show its order: the mapping's columns go
    // before the mapping itself.
    fake->clearCalls();
    EXPECT_TRUE(c->deleteFieldMapping(3));
    EXPECT_EQ(fake->statements(), (std::vector<std::string>{"DELETE FROM P_MAPCON WHERE MAP_ID=?",
                                                            "DELETE FROM P_FLDMAP WHERE MAP_ID=?"}));
}

// Adding a field rewrites the rule's whole field list, so the stored order has to be read first
// and kept.
TEST_F(CommonFake, AddRuleFieldReadsTheStoredOrderAndRenumbers) {
    // Results are handed out in the order they are queued: first the count for the field's name,
    // then the rule's present fields.
    queueCount(1);  // the field is in MFLD
    // F2 stands before F1 on purpose: sorting by name instead of keeping the stored order would
    // give another result.
    fake->queueResult(FakeResult{{"FI_NAME"}, {{KvbDatavar("F2")}, {KvbDatavar("F1")}}, 0});
    ASSERT_TRUE(c->addRuleField(4, "F3", "third"));
    const auto selects = fake->callsOf("paramSelect");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].sql.str(), "SELECT FI_NAME FROM P_RUFIME WHERE RU_ID=? ORDER BY RF_SEQ");
    std::vector<std::string> inserts;
    for (const auto& call : fake->callsOf("paramExec")) inserts.push_back(valuesText(call));
    // The first change binds just the rule id; the inserts after it number the fields from 1. F2
    // gets 1, F1 gets 2, and the new F3 goes to the end with 3.
    EXPECT_EQ(inserts, (std::vector<std::string>{"4", "4,F2,1", "4,F1,2", "4,F3,3"}));
    EXPECT_EQ(fake->transactionLog(), (std::vector<std::string>{"BEGIN", "COMMIT"}));

    fake->clearCalls();
    EXPECT_FALSE(c->addRuleField(4, "", "x")) << "an empty name";
    EXPECT_FALSE(c->addRuleField(4, KvbString(), "x"));
    // Checks all recorded calls and not just statements: an empty or null name has to be refused
    // before the backend is asked anything.
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(CommonFake, CustomMetricEventsAndStubs) {
    KvresRecordingEventManager recorder;
    KvresEventManagerScope scope(&recorder);
    const KvbString e("");
    // The failure is meant for the first update alone, so the same call repeated below goes
    // through and sends the one event.
    fake->failCall("paramExec");
    EXPECT_FALSE(c->updateCustomMetric(3, "M", e, e, e, "U"));
    EXPECT_TRUE(recorder.calls().empty()) << "no event after a failed update";
    ASSERT_TRUE(c->updateCustomMetric(3, "M", e, e, e, "U"));
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].objectType.str(), "CustomMetric");
    EXPECT_EQ(recorder.calls()[0].changeType, 2);
    EXPECT_EQ(recorder.calls()[0].objectId, 3);

    fake->clearCalls();
    // Answers the check for an existing name with 0, so that M2 counts as free.
    queueCount(0);
    EXPECT_GT(c->addCustomMetric("M2", e, e, e), 0);
    // The count is still the one from the update above, since the recorder is not cleared in
    // between.
    EXPECT_EQ(recorder.calls().size(), 1u) << "adding a metric sends nothing";
    // No UUID is passed in, so one has to be made. 36 is the length of a UUID written with its
    // hyphens; its value changes from run to run and cannot be compared.
    EXPECT_EQ(fake->callsOf("paramExec").back().values[5].asString().length(), 36u) << "a new UUID";

    // Cleared once more, so that the last check covers just the four calls below.
    fake->clearCalls();
    EXPECT_EQ(c->getCustomMetricFieldMaps(7, -1), nullptr);
    EXPECT_EQ(c->getCustomMetricFields(-1), nullptr);
    EXPECT_FALSE(c->deleteCustomMetric(3));
    EXPECT_TRUE(c->clearCustomMetric(3));
    EXPECT_TRUE(fake->calls().empty()) << "no SQL";
}

}  // namespace
}  // namespace domaintest
