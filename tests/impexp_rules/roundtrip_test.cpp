// Round trips of each kind into a repository of another road, checked row by
// row in the target, and re-imports that must leave the target as it was.
#include <cstring>
#include <limits>

#include "kinds_fixture.h"

namespace domaintest {
namespace {

using RoundTripTest = KindsTest;

// The document is exported from the first repository and brought into the second by path, then by
// two updates and once more as new, so each later step runs over rows an earlier one has stored.
// F1 is put into the target beforehand to show which side wins when both know a field.
TEST_P(RoundTripTest, ARuleWithFieldsMetricsAndMappingsCrossesRoads) {
    seedRule();
    openTarget();
    // A field the target lists already keeps its own description.
    ASSERT_TRUE(secondCommon_->addField("F1", "kept there"));
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObjectByPath("Rule A", "Rule", doc, error)) << error.str();
    ASSERT_TRUE(secondManager_->importObjectToPath("Rule A", doc, error)) << error.str();

    // The expected rows are read from the exporting repository instead of being written out, so a
    // change to what seedRule stores needs no new list here. The replacement below then puts in
    // the one wanted difference: the target's F1 stays "kept there" although the document says
    // "field one". It matches the whole row text, so if that row ever looks different nothing is
    // replaced and the comparison fails.
    std::vector<std::string> expected = ruleRows(common_.get(), "Rule A");
    std::replace(expected.begin(), expected.end(), std::string("field F1|field one|1"),
                 std::string("field F1|kept there|1"));
    const std::vector<std::string> imported = ruleRows(secondCommon_.get(), "Rule A");
    EXPECT_EQ(imported, expected);
    // Checked apart from the equality above, which would also hold if this row were absent on both
    // sides: a metric field without a type has to arrive as null.
    EXPECT_NE(std::find(imported.begin(), imported.end(), "metric field Metric M plain|<null>"), imported.end());
    // The user column is filled with the user who runs the import.
    EXPECT_EQ(pick(secondCommon_->findRule(-1, "Rule A", ""), {"RU_CRUSR"}),
              std::vector<std::string>{getCurrentUserName().str()});

    // Updating from the same document, twice, rewrites the memberships to
    // the same rows; importing it as new again finds the rule by its UUID.
    const int target = idOf(secondCommon_->findRule(-1, "Rule A", ""), "RU_ID");
    for (int round = 0; round < 2; ++round) {
        // A fresh listener for each round; its lines are not looked at here, the stored rows alone
        // decide.
        RecordingListener listener;
        ASSERT_TRUE(secondManager_->updateObjectOnImport(target, "Rule", "RULE-UUID-A", doc, 0, error, &listener))
            << error.str();
        // The second round starts from rows the first one has already rewritten, so memberships
        // that were added to rather than replaced would pile up and show here.
        EXPECT_EQ(ruleRows(secondCommon_.get(), "Rule A"), expected);
    }
    ASSERT_TRUE(secondManager_->importObject(doc, 0, error)) << error.str();
    // Comparing with a list of one element also checks the count: a second rule, or below a second
    // metric or a second F1, would add an element. By now the document has gone in four times, and
    // F1 must still have the target's description.
    EXPECT_EQ(pick(secondCommon_->getRules(), {"RU_DESC"}), std::vector<std::string>{"Rule A"});
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Metric M"});
    EXPECT_EQ(pick(secondCommon_->getField("F1"), {"FI_DESC"}), std::vector<std::string>{"kept there"});
}

// Two rules that use the same custom metric are written into one document and read back from one
// parse. The danger is that what belongs to a rule, its sequence numbers and field mappings, gets
// mixed with what belongs to the shared metric.
TEST_P(RoundTripTest, TwoRulesOfOneDocumentKeepTheirOwnSequencesAndMappings) {
    const int a = seedRule("Rule A", "UA", "Shared");
    const int b = common_->addRule("Rule B", "T", "e", "g", "m", "u", "UB", 0, "", "");
    // The seed made the metric, so its id is looked up by name to let Rule B use the same one
    // instead of a copy.
    const int shared = idOf(common_->getCustomMetrics("Shared"), "CM_ID");
    ASSERT_TRUE(common_->addRuleField(b, "F3", "field three"));
    // Sequence 7 instead of 1 makes any renumbering on import visible. The mapping on the next
    // line has to give the same 7, since it names its metric by rule, metric and sequence
    // together.
    ASSERT_TRUE(common_->addRuleCustomMetric(b, shared, 7));
    ASSERT_TRUE(common_->addCustomMetricFieldMap(b, shared, 7, "F3", "out1", "O"));

    // Both rules written in one operation of one context.
    RepositoryMetadataSerializationContext* ctx = impl_->serializationContext();
    // Everything from here to the second reset is one operation. A reset between the rules would
    // split it in two, and the case under test, both rules meeting the metric "Shared" in the same
    // context, would be gone.
    ctx->reset();
    // The bundle is only a holder with a child list named "Rules"; the same name is used below to
    // get the list back.
    RepositoryMetadataObject* bundle = ctx->createObject("Bundle", "BUNDLE");
    for (const auto& [id, uuid] : {std::pair<int, const char*>{a, "UA"}, {b, "UB"}}) {
        RepositoryMetadataObject* rule = ctx->createObject("Rule", uuid);
        // The UUID is given to the rule object and to its exporter alike, and both come from the
        // same pair as the id. The exporter lives for one turn of the loop, while the rule object
        // it fills goes on into the bundle.
        MetadataRecordPtr<MetadataExporter> exporter(createRuleExporter(impl_, repo(), id, uuid));
        ASSERT_NE(exporter, nullptr);
        KvbString error;
        ASSERT_TRUE(exporter->exportTo(rule, error)) << error.str();
        bundle->addChild("Rules", rule);
    }
    KvbString doc, error;
    ASSERT_TRUE(ctx->serialize(bundle, doc, error, false)) << error.str();
    ctx->reset();

    openTarget();
    // The context and the managers of each type are reached through the implementation class,
    // because the bundle is taken apart by hand here instead of being handed to importObject as a
    // whole.
    auto* there = dynamic_cast<RepositoryImportExportManagerImpl*>(secondManager_.get());
    RepositoryMetadataSerializationContext* targetCtx = there->serializationContext();
    RepositoryMetadataObject* parsed = targetCtx->parse(doc, error);
    ASSERT_NE(parsed, nullptr) << error.str();
    // The list is walked with next() before the first current(), and each rule goes to the
    // importer for "Rule" straight from the parsed document, with no reset between the two.
    MetadataChildrenPtr rules(parsed->getChildren("Rules"));
    ASSERT_NE(rules, nullptr);
    while (rules->next())
        ASSERT_TRUE(there->findObjectManager("Rule")->importObject(rules->current(), 0, "", error)) << error.str();
    // The list came from objects parsed in this context, so it is released before the context is
    // reset.
    rules.reset();
    targetCtx->reset();
    for (const char* name : {"Rule A", "Rule B"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ruleRows(secondCommon_.get(), name), ruleRows(common_.get(), name));
    }
    const std::vector<std::string> ruleB = ruleRows(secondCommon_.get(), "Rule B");
    // The equality above compares two repositories; these lines pin down the values themselves.
    // Rule B must have one mapping and one metric row, both with sequence 7, and the total of
    // seven rows leaves no room for a mapping that strayed over from Rule A.
    EXPECT_EQ(std::count(ruleB.begin(), ruleB.end(), "mapping Shared 7|F3|out1|O"), 1);
    EXPECT_EQ(std::count(ruleB.begin(), ruleB.end(), "metric Shared|pre|exp|post|7"), 1);
    EXPECT_EQ(ruleB.size(), 7u);
    // Both rules bring the metric along, yet it may be stored only once.
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), {"CM_DESC"}), std::vector<std::string>{"Shared"});
}

TEST_P(RoundTripTest, ARuleOfManyFieldsLinksEachFieldOnceInTheDocumentsOrder) {
    // Names whose sorted order is not the document's; one named twice.
    constexpr int kFields = 300;
    std::vector<std::string> names;
    // 7919 leaves 119 when divided by 300, and 119 shares no factor with 300, so the step visits
    // each number from 0 to 299 once. The names begin F0, F119, F238, F57. The largest product,
    // 299 * 7919 = 2367781, fits an int.
    for (int i = 0; i < kFields; ++i) names.push_back("F" + std::to_string(i * 7919 % kFields));
    // F5 is also among the document's names, so one of the 300 fields is already stored with a
    // description of its own when the import starts.
    ASSERT_TRUE(common_->addField("F5", "listed before"));
    const std::string doc = document(
        "Rule", "MANY-UUID", {{"RU_DESC", "Many"}, {"RU_TYPE", "T"}},
        [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
            for (const std::string& name : names) {
                // Fields are asked for by their name as the key, so naming one again refers to the
                // same field instead of describing another.
                RepositoryMetadataObject* field = ctx->getKeyedObject("Field", "FI_NAME", KvbString(name));
                field->setAttribute("FI_NAME", KvbString(name));
                field->setAttribute("FI_DESC", KvbString("about " + name));
                root->addChild("Fields", field);
            }
            // names[3] is F57, already the fourth child. It is added again as child 301 without
            // setting its attributes a second time, and must not give a second link.
            root->addChild("Fields", ctx->getKeyedObject("Field", "FI_NAME", KvbString(names[3])));
        });
    std::vector<std::string> expected;
    // Sequences count from one in the order of first mention: F0|1, F119|2, F238|3, F57|4. The
    // repeated F57 keeps its 4 and no row has 301.
    for (std::size_t i = 0; i < names.size(); ++i) expected.push_back(names[i] + "|" + std::to_string(i + 1));
    // The rows are compared in text order, so the document's order is checked through the RF_SEQ
    // value within each row and not through the position of the rows.
    std::sort(expected.begin(), expected.end());

    KvbString error;
    ASSERT_TRUE(manager_->importObject(KvbString(doc), 0, error)) << error.str();
    const int rule = idOf(common_->findRule(-1, "Many", ""), "RU_ID");
    // The id is used for the reads and the update that follow, so a rule that was not found ends
    // the test here.
    ASSERT_GT(rule, 0);
    EXPECT_EQ(pick(common_->getRuleFields(rule), {"FI_NAME", "RF_SEQ"}), expected);
    // F5 was stored before and keeps its text; F7 was new and takes the document's.
    EXPECT_EQ(pick(common_->getField("F5"), {"FI_DESC"}), std::vector<std::string>{"listed before"});
    EXPECT_EQ(pick(common_->getField("F7"), {"FI_DESC"}), std::vector<std::string>{"about F7"});

    // An update replaces a list that holds other fields and some of the same.
    ASSERT_TRUE(common_->addRuleField(rule, "OLD", "old field"));
    // names[0] is F0, which the rule already holds from the import, while OLD is not in the
    // document at all.
    ASSERT_TRUE(common_->addRuleField(rule, KvbString(names[0]), ""));
    ASSERT_TRUE(manager_->updateObjectOnImport(rule, "Rule", "MANY-UUID", KvbString(doc), 0, error, nullptr))
        << error.str();
    // The same list as after the first import: OLD is no longer linked and F0 has one row, with
    // sequence 1 again.
    EXPECT_EQ(pick(common_->getRuleFields(rule), {"FI_NAME", "RF_SEQ"}), expected);
}

// A metric exported on its own, without a rule around it, is imported as new, imported again, and
// then updated after its source has gained a field.
TEST_P(RoundTripTest, ACustomMetricWithTypedAndUntypedFields) {
    const int cm = common_->addCustomMetric("Metric C", "p", "e", "q");
    ASSERT_TRUE(common_->addCustomMetricField(cm, "in1", "I"));
    // This field is stored without a type, and the null has to survive the trip: it is read back
    // as "plain|<null>".
    ASSERT_TRUE(common_->addCustomMetricField(cm, "plain", KvbString()));
    // The metric was added without giving a UUID, so the stored one is read back for the export
    // calls. at(0) throws if the metric has no row, which ends the test.
    const std::string uuid = pick(common_->findCustomMetric(cm, "", ""), {"CM_UUID"}).at(0);
    openTarget();
    // Each call exports afresh, so the last one picks up the field added in between. EXPECT_TRUE
    // is used because the ASSERT macros return without a value and cannot stand in a lambda that
    // returns a document.
    auto exportIt = [&]() {
        KvbString doc, error;
        EXPECT_TRUE(manager_->exportObject(cm, "CustomMetric", KvbString(uuid), doc, error, nullptr)) << error.str();
        return doc;
    };
    const std::vector<std::string> columns{"CM_DESC", "CM_PREXP", "CM_EXP", "CM_POSTXP"};
    // The metric is looked up by name on each call, so the helper works before the target's id is
    // known to the test.
    auto fieldsThere = [&]() {
        return pick(secondCommon_->getCustomMetricFields(idOf(secondCommon_->getCustomMetrics("Metric C"), "CM_ID")),
                    {"CM_FLDNM", "CM_TYPE"});
    };
    KvbString error;
    ASSERT_TRUE(secondManager_->importObject(exportIt(), 0, error)) << error.str();
    // Whole lists are compared, so a second copy of the metric in the target would fail here as
    // well as a changed expression.
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), columns), pick(common_->getCustomMetrics(""), columns));
    EXPECT_EQ(fieldsThere(), (std::vector<std::string>{"in1|I", "plain|<null>"}));
    // Again, and with a field added since: the metric is found, the stored
    // fields stay single, only the new one is written.
    ASSERT_TRUE(secondManager_->importObject(exportIt(), 0, error)) << error.str();
    // The name in1 is used a second time with another type. Name and type together make a field,
    // so "in1|I" and "in1|O" must end up side by side.
    ASSERT_TRUE(common_->addCustomMetricField(cm, "in1", "O"));
    const int target = idOf(secondCommon_->getCustomMetrics("Metric C"), "CM_ID");
    RecordingListener listener;
    ASSERT_TRUE(secondManager_->updateObjectOnImport(target, "CustomMetric", "", exportIt(), 0, error, &listener))
        << error.str();
    EXPECT_EQ(pick(secondCommon_->getCustomMetrics(""), columns), pick(common_->getCustomMetrics(""), columns));
    EXPECT_EQ(fieldsThere(), (std::vector<std::string>{"in1|I", "in1|O", "plain|<null>"}));
}

// A collection travels with two lists of its own, definitions and mapped fields. After each stage
// the same check compares both lists with the source.
TEST_P(RoundTripTest, ACollectionWithDefinitionsAndMappedFields) {
    const int gc = common_->addGlobalCategory("Colours", "of things");
    // A definition is accepted with any result from zero up, whereas the calls that add fields
    // answer true or false.
    ASSERT_GE(common_->addGlobalCategoryDefinition(gc, "en", 1, "pl one", 2, "tok", "token two"), 0);
    ASSERT_GE(common_->addGlobalCategoryDefinition(gc, "de", 3, "pl drei", 4, "tok4", ""), 0);
    ASSERT_TRUE(common_->addGlobalCategoryField(gc, "dsn", "cat", "sch", "tbl", "colour", true, "C", 10, 1));
    // The counterpart of the field above: no catalogue, schema or type, not included, and length
    // zero, so empty and false values are carried across too.
    ASSERT_TRUE(common_->addGlobalCategoryField(gc, "dsn", "", "", "tbl", "shade", false, "", 0, 2));
    // Another collection's fields stay out of the document.
    const int other = common_->addGlobalCategory("Other", "");
    ASSERT_TRUE(common_->addGlobalCategoryField(other, "dsn", "", "", "tbl", "foreign", true, "", 0, 0));
    openTarget();
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObject(gc, "Collection", "", doc, error, nullptr)) << error.str();
    const std::vector<std::string> defColumns{"DEF_LOC", "PL_ID", "PL_NM", "TKN_ID", "TKN_NM", "TKN_DESC"};
    const std::vector<std::string> fieldColumns{"MAP_DSN", "MAP_CAT", "MAP_SCH", "MAP_TBL", "MAP_FLD",
                                                "MAP_INC", "FLD_TYPE", "FLD_LEN", "FLD_POS"};
    // The target is looked up by name each time and its id returned, which the update below needs.
    auto check = [&]() {
        const int target = idOf(secondCommon_->findGlobalCategory(-1, "Colours", ""), "GC_ID");
        EXPECT_EQ(pick(secondCommon_->getGlobalCategories(), {"GCNAME", "GCDESC"}),
                  std::vector<std::string>{"Colours|of things"});
        // The sizes come first because the comparisons below would also hold if both repositories
        // gave no rows at all.
        EXPECT_EQ(pick(secondCommon_->getGlobalCategoryDefinitions(target), defColumns).size(), 2u);
        EXPECT_EQ(pick(secondCommon_->getGlobalCategoryFields(target, "", "", "", ""), fieldColumns).size(), 2u);
        EXPECT_EQ(pick(secondCommon_->getGlobalCategoryDefinitions(target), defColumns),
                  pick(common_->getGlobalCategoryDefinitions(gc), defColumns));
        EXPECT_EQ(pick(secondCommon_->getGlobalCategoryFields(target, "", "", "", ""), fieldColumns),
                  pick(common_->getGlobalCategoryFields(gc, "", "", "", ""), fieldColumns));
        return target;
    };
    ASSERT_TRUE(secondManager_->importObject(doc, 0, error)) << error.str();
    const int target = check();
    // Imported again as new (found by name) and as an update: nothing doubles.
    ASSERT_TRUE(secondManager_->importObject(doc, 0, error)) << error.str();
    RecordingListener listener;
    ASSERT_TRUE(secondManager_->updateObjectOnImport(target, "Collection", "", doc, 0, error, &listener))
        << error.str();
    check();
}

// Each monitoring kind in this repository, exported and imported into the
// other road; the columns an import carries must match.
TEST_P(RoundTripTest, SourcesDimensionsAndThresholdsCrossRoads) {
    int source = -1, dimension = -1, threshold = -1;
    ASSERT_TRUE(monitor_->createSource("Feed", "SRC-UUID", "someone", 0, &source));
    ASSERT_TRUE(monitor_->createDimension("Region", "by region", "someone", "DIM-UUID", 0, &dimension));
    // The call takes arrays of seven slots, of which the count passed below, two, are in use; the
    // rest are filled up with empty names and zeros.
    const KvbString names[7] = {"low", "mid", "", "", "", "", ""};
    // Bounds whose shortest decimal texts are long: they must come back bit
    // for bit.
    const double starts[7] = {0.1, 1.0 / 3.0};
    // A very small negative number and the largest double; a text with few digits or a narrow
    // exponent range would not bring them back.
    const double ends[7] = {-2.5e-300, std::numeric_limits<double>::max()};
    const int colors[7] = {255, 0};
    ASSERT_TRUE(monitor_->createThreshold("Levels", "two used slots", "someone", "THR-UUID", 0, 2, names, starts,
                                          ends, colors, &threshold));
    openTarget();
    struct Case {
        const char* type;
        int id;  // 0: exported by UUID alone
        const char* uuid;
        // The lookup takes the data access object as an argument, so the same function reads the
        // source row and the imported one.
        std::function<ReposDataAccessCursor*(MonitorRepositoryDataAccess*)> find;
        std::vector<std::string> columns;
    };
    // The START_ and END_ columns are missing from this text comparison on purpose; they are
    // compared as doubles after the loop.
    std::vector<std::string> thresholdColumns{"THR_NAME", "THR_DESC", "UUID"};
    for (int i = 0; i < 7; ++i)
        for (const char* c : {"NAME_", "COLOR_"}) thresholdColumns.push_back(c + std::to_string(i));
    const Case cases[] = {
        {"Source", 0, "SRC-UUID", [](MonitorRepositoryDataAccess* m) { return m->findSource(-1, "", "SRC-UUID"); },
         {"ES_NAME", "ES_UUID", "ES_DESC"}},
        {"Dimension", dimension, "DIM-UUID",
         [](MonitorRepositoryDataAccess* m) { return m->findDimension(-1, "", "DIM-UUID"); },
         {"DIM_NAME", "DIM_DESC", "UUID"}},
        {"Threshold", threshold, "THR-UUID",
         [](MonitorRepositoryDataAccess* m) { return m->findThreshold(-1, "", "THR-UUID"); }, thresholdColumns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        KvbString doc, error;
        ASSERT_TRUE(manager_->exportObject(c.id, c.type, c.uuid, doc, error, nullptr)) << error.str();
        ASSERT_TRUE(secondManager_->importObject(doc, 0, error)) << error.str();
        const auto there = pick(c.find(secondMonitor_.get()), c.columns);
        // Without this the next comparison would pass on two empty lists.
        ASSERT_EQ(there.size(), 1u);
        EXPECT_EQ(there, pick(c.find(monitor_.get()), c.columns));
        // Sources name this column with a prefix of their own. All three objects were created by
        // "someone", but the imported row has the current user.
        const std::string crusr = std::strcmp(c.type, "Source") == 0 ? "ES_CRUSR" : "CRUSR";
        EXPECT_EQ(pick(c.find(secondMonitor_.get()), {crusr}), std::vector<std::string>{getCurrentUserName().str()});
    }
    CursorPtr rows(secondMonitor_->findThreshold(-1, "", "THR-UUID"));
    ASSERT_EQ(rows->next(), FETCH_ROW);
    for (int i = 0; i < 2; ++i) {
        // Exact equality with no tolerance: 1.0 / 3.0 written with six digits would come back as
        // 0.333333 and fail.
        EXPECT_EQ(rows->getDouble(findColumn(rows.get(), ("START_" + std::to_string(i)).c_str())), starts[i]);
        EXPECT_EQ(rows->getDouble(findColumn(rows.get(), ("END_" + std::to_string(i)).c_str())), ends[i]);
    }
    // The third slot lies beyond the two in use, so it is stored as null and not as the zero that
    // filled up the array.
    EXPECT_TRUE(rows->isNull(findColumn(rows.get(), "START_2")));
}

// Slots are read from 0 up to the first one whose four attributes are all
// empty.
TEST_P(RoundTripTest, ThresholdRangesAreReadUpToTheFirstEmptySlot) {
    // Builds the four attributes of one slot with its number as suffix: slot(0, "a", "1.5", "2.5",
    // "3") gives NAME_0, START_0, END_0 and COLOR_0.
    auto slot = [](int i, const std::string& name, const std::string& start, const std::string& end,
                   const std::string& color) {
        const std::string n = std::to_string(i);
        return std::vector<std::pair<std::string, std::string>>{
            {"NAME_" + n, name}, {"START_" + n, start}, {"END_" + n, end}, {"COLOR_" + n, color}};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<std::string, std::string>>> slots;
        std::vector<std::string> stored;  // NAME_i|START_i|END_i|COLOR_i of slots 0..6
    };
    std::vector<std::vector<std::pair<std::string, std::string>>> seven;
    std::vector<std::string> sevenStored;
    for (int i = 0; i < 7; ++i) {
        // Quarters are exact in binary, so the bounds come back as the same text. Slot 3, for
        // example, is expected as r3|3.25|3.75|13.
        seven.push_back(slot(i, "r" + std::to_string(i), std::to_string(i) + ".25", std::to_string(i) + ".75",
                             std::to_string(i + 10)));
        sevenStored.push_back("r" + std::to_string(i) + "|" + std::to_string(i) + ".25|" + std::to_string(i) +
                              ".75|" + std::to_string(i + 10));
    }
    const std::string none = "<null>|<null>|<null>|<null>";
    // Gap leaves slot 1 empty, so the filled slot 2 behind it must not be stored. Seven has no
    // empty slot, and reading has to end after the last one. Nothing carries no slot attributes at
    // all and gives seven null slots.
    const Case cases[] = {
        {"Gap", {slot(0, "a", "1.5", "2.5", "3"), slot(1, "", "", "", ""), slot(2, "c", "5", "6", "7")},
         {"a|1.5|2.5|3", none, none, none, none, none, none}},
        {"Seven", seven, sevenStored},
        // Empty bounds and colour read as zero while the name keeps the slot.
        {"NameOnly", {slot(0, "only", "", "", "")}, {"only|0|0|0", none, none, none, none, none, none}},
        {"Nothing", {}, {none, none, none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also the threshold's name and part of its UUID, so each case makes an
        // object of its own and the lookup below finds that one.
        std::vector<std::pair<std::string, std::string>> attributes{{"THR_NAME", c.name}, {"THR_DESC", "d"}};
        for (const auto& s : c.slots) attributes.insert(attributes.end(), s.begin(), s.end());
        KvbString error;
        ASSERT_TRUE(manager_->importObject(KvbString(document("Threshold", (std::string("U-") + c.name).c_str(),
                                                              attributes)),
                                           0, error))
            << error.str();
        CursorPtr rows(monitor_->findThreshold(-1, c.name, ""));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->next(), FETCH_ROW);
        std::vector<std::string> stored;
        for (int i = 0; i < 7; ++i) {
            std::string line;
            for (const char* p : {"NAME_", "START_", "END_", "COLOR_"}) {
                const int col = findColumn(rows.get(), (p + std::to_string(i)).c_str());
                if (!line.empty()) line += "|";
                // Null is written as a word of its own, since a slot that was not stored must
                // differ from one stored with zeros, as in NameOnly.
                line += rows->isNull(col) ? "<null>" : columnText(rows.get(), col).str();
            }
            stored.push_back(line);
        }
        EXPECT_EQ(stored, c.stored);
    }
}

// Each test above runs once for each entry of kRoads, and roadName gives the run its name.
INSTANTIATE_TEST_SUITE_P(Roads, RoundTripTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
