// Failures of the six kinds, provoked through real seams: an id no row has,
// a backend that fails its queries, dropped tables, and documents the
// repository refuses.
#include "fault_rda.h"
#include "kinds_fixture.h"

namespace domaintest {
namespace {

constexpr const char* kLogger = "KV.Repos.ReposAdmin.ImportExport";

using FailureTest = KindsTest;

using Fill = std::function<void(RepositoryMetadataSerializationContext*, RepositoryMetadataObject*)>;

RepositoryMetadataObject* child(RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* parent,
                                const char* collection, const char* type,
                                const std::vector<std::pair<std::string, std::string>>& attributes) {
    RepositoryMetadataObject* object = ctx->createObject(type, KvbString(std::string(type) + "-" + attributes[0].second));
    for (const auto& [name, value] : attributes) object->setAttribute(KvbString(name), KvbString(value));
    parent->addChild(collection, object);
    return object;
}

// A rule document: field F1, and one custom metric per description given,
// each with an input field and a mapping to F1.
Fill ruleChildren(const std::vector<std::string>& metrics) {
    return [metrics](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* rule) {
        child(ctx, rule, "Fields", "Field", {{"FI_NAME", "F1"}, {"FI_DESC", "one"}});
        int n = 0;
        for (const std::string& desc : metrics) {
            RepositoryMetadataObject* metric = child(ctx, rule, "CustomMetrics", "CustomMetric",
                                                     {{"CM_DESC", desc}, {"CM_EXP", "e"}, {"RM_SEQ", std::to_string(++n)}});
            child(ctx, metric, "Fields", "CustomMetricField", {{"CM_FLDNM", "in" + std::to_string(n)}, {"CM_TYPE", "I"}});
            child(ctx, metric, "CustomMetricFieldMappings", "CustomMetricFieldMap",
                  {{"RM_SEQ", std::to_string(n)}, {"FI_NAME", "F1"}, {"CM_FLDNM", "in1"}, {"CM_TYPE", "I"}});
        }
    };
}

TEST_P(FailureTest, AnExportOfAnObjectThatIsNotThereSaysWhichOne) {
    struct Case {
        const char* type;
        std::string error;
        std::string listened;
    };
    auto notFound = [](const char* words) {
        return std::string("Unable to export ") + words + ", object not found with name=\"\" id=999";
    };
    const Case cases[] = {
        {"Rule", notFound("rule"), "0|" + notFound("rule")},
        {"CustomMetric", notFound("custom metric"), "0|" + notFound("custom metric")},
        {"Source", notFound("source"), "0|" + notFound("source")},
        {"Dimension", notFound("dimension"), "0|" + notFound("dimension")},
        {"Threshold", notFound("threshold"), "0|" + notFound("threshold")},
        // Without a row the filterless field look-up would list every
        // collection's fields: it is not run.
        {"Collection", "A collection was not found to export.", "0|Unable to find collection object with id=999"},
    };
    // Records at information level are kept only when asked for.
    config_.set("LOG/LEVEL/KV.Repos.ReposAdmin.ImportExport", "1");
    kvlogReloadLevels();
    const int otherCollection = common_->addGlobalCategory("Other", "");
    ASSERT_TRUE(common_->addGlobalCategoryField(otherCollection, "d", "", "", "t", "f", true, "", 0, 0));
    for (const bool queriesFail : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.type) + (queriesFail ? ", queries fail" : ", no row"));
            FaultingReposDataAccess faulty(backend());
            faulty.failCall(FaultOp::ParamSelect, 1, "the query failed");
            faulty.failCall(FaultOp::StatementSelect, 1, "the query failed");
            if (queriesFail) interposeBackend(&faulty);
            RecordingListener listener;
            impl_->serializationContext()->reset();
            impl_->serializationContext()->setListener(&listener);
            KvbString doc(""), error("");
            std::vector<KvlogRecord> records;
            {
                KvlogCaptureScope capture;
                EXPECT_FALSE(impl_->findObjectManager(c.type)->exportObject(999, "", doc, error));
                records = capture.sink().records(kLogger, KVLOG_INFO);
            }
            interposeBackend(nullptr);
            impl_->serializationContext()->setListener(nullptr);
            if (queriesFail) {
                EXPECT_GE(faulty.callCount(FaultOp::ParamSelect) + faulty.callCount(FaultOp::StatementSelect), 1);
            }
            EXPECT_TRUE(doc.isEmpty());
            if (queriesFail) {
                // A query that fails is no missing object: the reason is the database's.
                EXPECT_NE(error.str().find("the query failed"), std::string::npos) << error.str();
                EXPECT_EQ(error.str().find("not found"), std::string::npos) << error.str();
                EXPECT_EQ(listener.lines, std::vector<std::string>{"0|" + error.str()});
                continue;
            }
            EXPECT_EQ(error.str(), c.error);
            EXPECT_EQ(listener.lines, std::vector<std::string>{c.listened});
            if (std::string(c.type) != "Collection") {
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(records[0].text, c.error);
            }
        }
    }
}

TEST_P(FailureTest, ACollectionWhoseFieldsCannotBeWrittenIsLeftAsItWas) {
    const std::string doc = document("Collection", "C-UUID", {{"GCNAME", "Colours"}, {"GCDESC", "d"}},
                                     [](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
                                         for (const char* loc : {"en", "de"})
                                             child(ctx, root, "CategoryDefitions", "GlobalCategoryDefinition",
                                                   {{"DEF_LOC", loc}, {"PL_ID", "1"}, {"PL_NM", "p"}, {"TKN_ID", "2"}});
                                         for (const char* field : {"a", "b"})
                                             child(ctx, root, "CategoryFields", "GlobalCategoryField",
                                                   {{"MAP_FLD", field}, {"MAP_DSN", "d"}, {"MAP_TBL", "t"}});
                                     });
    exec("DROP TABLE " + table("GCFLD").str());
    RecordingListener listener;
    KvbString error;
    const int target = common_->addGlobalCategory("Colours", "d");
    std::vector<KvlogRecord> records;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(manager_->updateObjectOnImport(target, "Collection", "", doc, 0, error, &listener));
        for (const KvlogRecord& r : capture.sink().records())
            if (r.level == KVLOG_ERROR) records.push_back(r);
    }
    EXPECT_EQ(error.str().rfind("Unable to create global category field: ", 0), 0u) << error.str();
    // The import stopped at the first field, with that field's reason (not
    // a later statement's, which a server's aborted transaction would give)
    // and its one record; the definitions written before it went with the
    // update, and the collection is as it was.
    EXPECT_NE(error.str().find(isPostgres() ? "42P01" : "no such table"), std::string::npos) << error.str();
    EXPECT_EQ(records.size(), 1u);
    int refused = 0;
    for (const std::string& line : listener.lines)
        refused += line.rfind("0|Unable to create global category field: ", 0) == 0;
    EXPECT_EQ(refused, 1);
    const int gc = idOf(common_->findGlobalCategory(-1, "Colours", ""), "GC_ID");
    EXPECT_EQ(pick(common_->findGlobalCategory(gc, "", ""), {"GCNAME", "GCDESC"}),
              std::vector<std::string>{"Colours|d"});
    EXPECT_EQ(pick(common_->getGlobalCategoryDefinitions(gc), {"DEF_LOC"}), std::vector<std::string>{});
}

// An import into a folder that does not exist is refused as a move there
// is, naming the folder: no rule and no metric are written, and the
// refusal has one level-5 record.
TEST_P(FailureTest, AnImportIntoAMissingFolderWritesNothing) {
    const struct {
        int folder;
        std::string error;
    } cases[] = {
        {4242, "The Rule object cannot be imported into folder 4242: no such folder"},
        {-3, "Folder id -3 is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string name = "Homeless " + std::to_string(c.folder);
        KvbString error("");
        std::vector<std::string> logged;
        {
            KvlogCaptureScope capture;
            EXPECT_FALSE(manager_->importObject(
                KvbString(document("Rule", name.c_str(), {{"RU_DESC", name}, {"RU_TYPE", "T"}},
                                   ruleChildren({"Homeless metric"}))),
                c.folder, error));
            for (const KvlogRecord& r : capture.sink().records())
                if (r.level == KVLOG_ERROR) logged.push_back(r.text);
        }
        EXPECT_EQ(error.str(), c.error);
        EXPECT_EQ(logged, std::vector<std::string>{c.error});
        EXPECT_EQ(idOf(common_->findRule(-1, KvbString(name), ""), "RU_ID"), -1);
        EXPECT_EQ(pick(common_->getCustomMetrics("Homeless metric"), {"CM_DESC"}), std::vector<std::string>{});
    }
}

TEST_P(FailureTest, RuleImportsThatStopPartWay) {
    common_->addCustomMetric("Stored", "", "x", "");
    struct Case {
        const char* name;
        std::vector<std::string> metrics;
        const char* droppedTable;  // null: none
        const char* refusedTable;  // inserts the database refuses in this case; null: none
        bool result;
        std::string errorPrefix;
        // What the rule holds afterwards: its fields and its metrics.
        std::vector<std::string> fields;
        std::vector<std::string> ruleMetrics;
    };
    // A failed import leaves no rule: fields and metrics are only looked at
    // for the imports that succeed.
    const Case cases[] = {
        // The second child names the metric the first one linked.
        {"Twice", {"Twice", "Twice"}, nullptr, nullptr, false, "Error mapping custom metric to Rule: ", {}, {}},
        // An empty description is no stored metric: a metric of its own is
        // made, never "Stored".
        {"EmptyDescription", {""}, nullptr, nullptr, true, "", {"F1"}, {"|1"}},
        // A metric whose fields are refused, or cannot be looked for, fails
        // the whole import: no rule, and no metric without its fields.
        {"RefusedMetricFields", {"Refused"}, nullptr, "CMFLD", false, "Error creating field for custom metric: ", {},
         {}},
        // Tables dropped stay dropped for the cases after.
        {"NoMetricFields", {"Unfielded"}, "CMFLD", nullptr, false, "Reading the stored fields of custom metric=", {},
         {}},
        {"NoMappings", {"Unmapped"}, "CMFMAP", nullptr, false, "Error clearing existing rule: ", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.droppedTable != nullptr) exec("DROP TABLE " + table(c.droppedTable).str());
        if (c.refusedTable != nullptr) {
            if (isPostgres()) {
                exec("CREATE FUNCTION refuse_insert() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ "
                     "LANGUAGE plpgsql");
                exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table(c.refusedTable).str() +
                     " FOR EACH ROW EXECUTE FUNCTION refuse_insert()");
            } else {
                exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table(c.refusedTable).str() +
                     " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            }
        }
        KvbString error("");
        const bool result = manager_->importObject(
            KvbString(document("Rule", c.name, {{"RU_DESC", c.name}, {"RU_TYPE", "T"}}, ruleChildren(c.metrics))), 0,
            error);
        if (c.refusedTable != nullptr) {
            exec(isPostgres() ? "DROP TRIGGER refuse_insert ON " + table(c.refusedTable).str()
                              : std::string("DROP TRIGGER refuse_insert"));
            if (isPostgres()) exec("DROP FUNCTION refuse_insert()");
        }
        EXPECT_EQ(result, c.result) << error.str();
        EXPECT_EQ(error.str().rfind(c.errorPrefix, 0), 0u) << error.str();
        const int rule = idOf(common_->findRule(-1, c.name, ""), "RU_ID");
        if (!c.result) {
            EXPECT_EQ(rule, -1) << "a failed import leaves no rule";
            for (const std::string& metric : c.metrics)
                EXPECT_EQ(pick(common_->getCustomMetrics(KvbString(metric)), {"CM_DESC"}), std::vector<std::string>{})
                    << "nor the metric it made";
            continue;
        }
        ASSERT_GT(rule, 0);
        EXPECT_EQ(pick(common_->getRuleFields(rule), {"FI_NAME"}), c.fields);
        if (c.droppedTable == nullptr || std::string(c.droppedTable) != "CMFMAP") {
            EXPECT_EQ(pick(common_->getRuleCustomMetrics(rule), {"CM_DESC", "RM_SEQ"}), c.ruleMetrics);
        }
    }
}

// A field the rule cannot take stops the import, and the caller is told why,
// not only the listener: one without a name (refused before anything of it
// is written) and one the field table cannot hold.
TEST_P(FailureTest, ARuleFieldThatCannotBeAddedGivesTheCallerItsReason) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> field;
        const char* error;
    };
    const Case cases[] = {
        {"Nameless", {{"FI_DESC", "no name"}}, "Error adding field to rule: a field of the document has no name."},
        {"Unlisted", {{"FI_NAME", "F1"}, {"FI_DESC", "one"}}, "Error adding field mapping to rule: "},
    };
    // The rule's field rows cannot be written.
    if (isPostgres()) {
        exec("CREATE FUNCTION refuse_insert() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ "
             "LANGUAGE plpgsql");
        exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table("RUFIME").str() +
             " FOR EACH ROW EXECUTE FUNCTION refuse_insert()");
    } else {
        exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON RUFIME BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    for (const bool byPath : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (byPath ? " by path" : "");
            SCOPED_TRACE(name);
            const std::string doc = document("Rule", name.c_str(), {{"RU_DESC", name}, {"RU_TYPE", "T"}},
                                             [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* rule) {
                                                 child(ctx, rule, "Fields", "Field", c.field);
                                             });
            KvbString error("");
            const bool result = byPath ? manager_->importObjectToPath(KvbString(name), KvbString(doc), error)
                                       : manager_->importObject(KvbString(doc), 0, error);
            EXPECT_FALSE(result);
            EXPECT_EQ(error.str().rfind(c.error, 0), 0u) << error.str();
        }
    }
    // The nameless field left no unnamed field behind.
    EXPECT_EQ(pick(common_->getField(""), {"FI_NAME"}), std::vector<std::string>{});
}

// A source, dimension or threshold the database refuses to store fails its
// import with the reason in the caller's error text.
TEST_P(FailureTest, AMonitorObjectThatCannotBeStoredGivesTheCallerItsReason) {
    struct Case {
        const char* type;
        const char* table;
        const char* nameAttribute;
        std::string error;
    };
    const Case cases[] = {
        {"Source", "EXSRC", "ES_NAME", "Unable to create source object \"Refused\" during import:  "},
        {"Dimension", "DIMENS", "DIM_NAME", "Unable to create dimension object \"Refused\" during import:  "},
        {"Threshold", "THRHLD", "THR_NAME", "Unable to create threshold object \"Refused\" during import:  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string trigger = std::string("refuse_") + c.table;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ "
                 "LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(c.table).str() + " FOR EACH ROW EXECUTE FUNCTION " +
                 trigger + "()");
        } else {
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + c.table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        const std::string doc = document(c.type, (std::string(c.type) + "-UUID").c_str(), {{c.nameAttribute, "Refused"}});
        for (const bool byPath : {false, true}) {
            KvbString error("");
            EXPECT_FALSE(byPath ? manager_->importObjectToPath("Refused", KvbString(doc), error)
                                : manager_->importObject(KvbString(doc), 0, error));
            EXPECT_EQ(error.str().rfind(c.error, 0), 0u) << error.str();
            EXPECT_GT(error.str().size(), c.error.size()) << "the database's reason follows";
        }
    }
}

// A source, dimension or threshold the database refuses to delete fails the
// delete with the reason in the caller's error text, and stays.
TEST_P(FailureTest, AMonitorObjectThatCannotBeDeletedGivesTheCallerItsReason) {
    int source = -1, dimension = -1, threshold = -1;
    ASSERT_TRUE(monitor_->createSource("Kept", "S-KEPT", "u", 0, &source));
    ASSERT_TRUE(monitor_->createDimension("Kept", "d", "u", "D-KEPT", 0, &dimension));
    const KvbString names[7] = {"n"};
    const double starts[7] = {0.0}, ends[7] = {1.0};
    const int colors[7] = {1};
    ASSERT_TRUE(monitor_->createThreshold("Kept", "d", "u", "T-KEPT", 0, 1, names, starts, ends, colors, &threshold));
    struct Case {
        const char* type;
        const char* table;
        int id;
    };
    const Case cases[] = {
        {"Source", "EXSRC", source},
        {"Dimension", "DIMENS", dimension},
        {"Threshold", "THRHLD", threshold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string trigger = std::string("keep_") + c.table;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused'; END $f$ "
                 "LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON " + table(c.table).str() +
                 " FOR EACH ROW EXECUTE FUNCTION " + trigger + "()");
        } else {
            exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON " + c.table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        KvbString error("");
        EXPECT_FALSE(impl_->findObjectManager(c.type)->deleteObject(c.id, "", error));
        const std::string prefix = std::string("Unable to delete ") + c.type + " id=" + std::to_string(c.id) + ": ";
        EXPECT_EQ(error.str().rfind(prefix, 0), 0u) << error.str();
        EXPECT_GT(error.str().size(), prefix.size()) << "the database's reason follows";
    }
    EXPECT_EQ(pick(monitor_->findSource(source, "", ""), {"ES_NAME"}), std::vector<std::string>{"Kept"});
}

// A rule's field list and a new collection's definitions and fields go to a
// server in batches of 100 rows: one row, a full batch, one past it and
// several batches land whole and in the document's order; a row refused in
// the middle of a later batch fails the import with the database's reason
// and leaves nothing of it.
TEST_P(FailureTest, RowsInBatchesLandWholeOrNotAtAll) {
    auto name = [](const char* prefix, int i) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%04d", prefix, i);
        return std::string(text);
    };
    // Refuses the insert of one row of key's table: the one whose column is value.
    auto refuseOne = [&](const char* key, const char* column, const std::string& value) {
        const std::string trigger = std::string("refuse_") + key;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN IF NEW." + column + " = '" + value +
                 "' THEN RAISE EXCEPTION 'refused " + value + "'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(key).str() +
                 " FOR EACH ROW EXECUTE FUNCTION " + trigger + "()");
        } else {
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(key).str() + " WHEN NEW." + column +
                 " = '" + value + "' BEGIN SELECT RAISE(ABORT, 'refused " + value + "'); END");
        }
    };
    struct Case {
        int rows;
        int refused;  // the row refused, 0 for none
    };
    int round = 0;
    for (const Case c : {Case{1, 0}, Case{100, 0}, Case{101, 0}, Case{250, 0}, Case{250, 150}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, refused " + std::to_string(c.refused));
        const std::string rule = "Rule " + std::to_string(++round), collection = "Collection " + std::to_string(round);
        if (c.refused != 0) {
            refuseOne("RUFIME", "FI_NAME", name("F", c.refused));
            refuseOne("GCFLD", "MAP_FLD", name("f", c.refused));
        }
        std::vector<std::string> fields, positions, definitions;
        for (int i = 1; i <= c.rows; ++i) {
            fields.push_back(name("F", i) + "|" + std::to_string(i));
            positions.push_back(name("f", i) + "|" + std::to_string(i));
            definitions.push_back(std::to_string(i));
        }
        KvbString error("");
        const bool ruleImported = manager_->importObject(
            KvbString(document("Rule", rule.c_str(), {{"RU_DESC", rule}, {"RU_TYPE", "T"}},
                               [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
                                   for (int i = 1; i <= c.rows; ++i)
                                       child(ctx, root, "Fields", "Field", {{"FI_NAME", name("F", i)}});
                               })),
            0, error);
        const std::string ruleError = error.str();
        error = KvbString("");
        const bool collectionImported = manager_->importObject(
            KvbString(document("Collection", collection.c_str(), {{"GCNAME", collection}, {"GCDESC", "d"}},
                               [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
                                   for (int i = 1; i <= c.rows; ++i) {
                                       const std::string n = std::to_string(i);
                                       child(ctx, root, "CategoryDefitions", "GlobalCategoryDefinition",
                                             {{"DEF_LOC", "l" + n}, {"PL_ID", n}, {"PL_NM", "p"}, {"TKN_ID", n}});
                                       child(ctx, root, "CategoryFields", "GlobalCategoryField",
                                             {{"MAP_FLD", name("f", i)}, {"MAP_DSN", "d"}, {"MAP_TBL", "t"},
                                              {"FLD_POS", n}, {"MAP_INC", "true"}});
                                   }
                               })),
            0, error);
        const std::string collectionError = error.str();

        const int ruleId = idOf(common_->findRule(-1, KvbString(rule), ""), "RU_ID");
        const int gc = idOf(common_->findGlobalCategory(-1, KvbString(collection), ""), "GC_ID");
        if (c.refused != 0) {
            EXPECT_FALSE(ruleImported);
            EXPECT_EQ(ruleError.rfind("Error adding field mapping to rule: ", 0), 0u) << ruleError;
            EXPECT_NE(ruleError.find("refused F0150"), std::string::npos) << ruleError;
            EXPECT_FALSE(collectionImported);
            EXPECT_EQ(collectionError.rfind("Unable to create global category field: ", 0), 0u) << collectionError;
            EXPECT_NE(collectionError.find("refused f0150"), std::string::npos) << collectionError;
            EXPECT_EQ(ruleId, -1);
            EXPECT_EQ(gc, -1);
            fields.clear();
            positions.clear();
            definitions.clear();
        } else {
            ASSERT_TRUE(ruleImported) << ruleError;
            ASSERT_TRUE(collectionImported) << collectionError;
        }
        const std::string ruleKey = std::to_string(ruleId), gcKey = std::to_string(gc);
        EXPECT_EQ(rows("SELECT FI_NAME, RF_SEQ FROM " + table("RUFIME").str() + " WHERE RU_ID = " + ruleKey +
                       " ORDER BY RF_SEQ"),
                  fields);
        EXPECT_EQ(rows("SELECT MAP_FLD, FLD_POS FROM " + table("GCFLD").str() + " WHERE GC_ID = " + gcKey +
                       " ORDER BY FLD_POS"),
                  positions);
        // Definition ids follow the document's order.
        EXPECT_EQ(rows("SELECT PL_ID FROM " + table("GCDEF").str() + " WHERE GC_ID = " + gcKey + " ORDER BY DEF_ID"),
                  definitions);
    }
    // The refused imports left no row of theirs anywhere.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + table("RUFIME").str() + " WHERE RU_ID NOT IN (SELECT RU_ID FROM " +
                   table("RULE").str() + ")"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM " + table("GCFLD").str() + " WHERE GC_ID NOT IN (SELECT GC_ID FROM " +
                   table("GCATS").str() + ")"),
              std::vector<std::string>{"0"});
}

// Custom metrics and collections live in no folder: exporting one and
// importing the document again succeed without a single failure record (the
// path the listener names is the stand-in, as nothing is missing).
TEST_P(FailureTest, ObjectsOutsideFoldersTravelWithoutFailureRecords) {
    seedRule();
    const int metric = idOf(common_->getCustomMetrics("Metric M"), "CM_ID");
    ASSERT_GT(metric, 0);
    const int collection = common_->addGlobalCategory("Colours", "of things");
    ASSERT_GE(common_->addGlobalCategoryDefinition(collection, "en", 1, "pl one", 2, "tok", "token two"), 0);
    const struct {
        const char* type;
        int id;
    } cases[] = {{"CustomMetric", metric}, {"Collection", collection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        KvlogCaptureScope capture;
        KvbString doc(""), error("");
        ASSERT_TRUE(manager_->exportObject(c.id, c.type, "", doc, error, nullptr)) << error.str();
        ASSERT_TRUE(manager_->updateObjectOnImport(c.id, c.type, "", doc, 0, error, nullptr)) << error.str();
        EXPECT_EQ(errorRecords(capture), std::vector<std::string>{});
    }
}

// A table dropped under the repository in the middle of an export: the
// export answers false with the database's reason and writes no document,
// and the failure has one level-5 record. Tables stay dropped for the cases
// after, so each case drops one that its export reads before any dropped
// earlier.
TEST_P(FailureTest, AnExportWhoseQueryFailsStopsWithTheReason) {
    const int rule = seedRule();
    const int metric = idOf(common_->getCustomMetrics("Metric M"), "CM_ID");
    ASSERT_GT(metric, 0);
    const int collection = common_->addGlobalCategory("Colours", "of things");
    ASSERT_GE(common_->addGlobalCategoryDefinition(collection, "en", 1, "pl one", 2, "tok", "token two"), 0);
    ASSERT_TRUE(common_->addGlobalCategoryField(collection, "dsn", "", "", "tbl", "colour", true, "", 0, 1));
    struct Case {
        const char* what;
        const char* dropped;
        const char* type;
        int id;
    };
    const Case cases[] = {
        {"collection fields", "GCFLD", "Collection", collection},
        {"collection definitions", "GCDEF", "Collection", collection},
        {"a rule's field maps", "CMFMAP", "Rule", rule},
        {"custom metric fields", "CMFLD", "CustomMetric", metric},
        {"a rule's custom metrics", "RUCMME", "Rule", rule},
        {"rule fields", "RUFIME", "Rule", rule},
    };
    // Each road's words for a table that is not there.
    const std::string missing = isPostgres() ? "42P01" : "no such table";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DROP TABLE " + table(c.dropped).str());
        KvbString doc(""), error("");
        std::vector<std::string> logged;
        {
            KvlogCaptureScope capture;
            EXPECT_FALSE(manager_->exportObject(c.id, c.type, "", doc, error, nullptr));
            logged = errorRecords(capture);
        }
        EXPECT_TRUE(doc.isEmpty()) << doc.str();
        EXPECT_NE(error.str().find(missing), std::string::npos) << error.str();
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::string& r) { return r.find(missing) != std::string::npos; }),
                  1)
            << ::testing::PrintToString(logged);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, FailureTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
