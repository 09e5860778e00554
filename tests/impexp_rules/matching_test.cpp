// Import as new against stored objects, the decisions of an update on
// import, and deletes with their events.
#include "kinds_fixture.h"

namespace domaintest {
namespace {

using MatchingTest = KindsTest;

// Parses doc in the manager's context and runs run on its root with the
// kind's object manager; the context keeps the root until the next reset.
template <class Run>
void withRoot(RepositoryImportExportManagerImpl* impl, const std::string& doc, const char* type, Run run) {
    // The context is shared with document() and holds one object graph at a time, so it is cleared
    // before the parse. The text in doc has to be finished before this call, since an object built
    // earlier in the context does not outlive the reset.
    RepositoryMetadataSerializationContext* ctx = impl->serializationContext();
    ctx->reset();
    KvbString error;
    RepositoryMetadataObject* root = ctx->parse(KvbString(doc), error);
    // A failed ASSERT leaves this helper only, not the test that called it. run is then skipped,
    // and the caller goes on with its next statement.
    ASSERT_NE(root, nullptr) << error.str();
    RepositoryObjectManagerImpl* kind = impl->findObjectManager(type);
    ASSERT_NE(kind, nullptr);
    // root belongs to the context, so run may use it only during this call. Whatever the caller
    // wants to check on root must be checked inside run, before the reset below.
    run(ctx, root, kind);
    ctx->reset();
}

// Stores one object per kind, then imports a bare document that matches it by UUID or by name. The
// import has to succeed, record the stored id as the target and leave the table's write trace as
// it was.
TEST_P(MatchingTest, ImportAsNewTakesTheStoredObjectAndWritesNothing) {
    const int rule = common_->addRule("R1", "T", "e", "", "", "u", "RU-1", 0, "", "");
    const int metric = common_->addCustomMetric("M1", "", "e", "");
    // addCustomMetric is given no UUID, so the one the stored row carries is read back here. at(0)
    // throws if the row is not found, which ends the test before a wrong expectation is built.
    const std::string metricUUID = pick(common_->findCustomMetric(metric, "", ""), {"CM_UUID"}).at(0);
    const int collection = common_->addGlobalCategory("C1", "d");
    int source = -1, dimension = -1, threshold = -1;
    ASSERT_TRUE(monitor_->createSource("S1", "SRC-1", "u", 0, &source));
    ASSERT_TRUE(monitor_->createDimension("D1", "d", "u", "DIM-1", 0, &dimension));
    ASSERT_TRUE(monitor_->createThreshold("T1", "d", "u", "THR-1", 0, 0, nullptr, nullptr, nullptr, nullptr,
                                          &threshold));
    // One document per row. uuid and expectedUUID are std::string because the metric's UUID is
    // known only at run time, and tableKey names the table whose write trace must stay unchanged.
    struct Case {
        const char* what;
        const char* type;
        const char* tableKey;
        std::string uuid;
        const char* nameAttribute;
        const char* name;
        int expectedId;
        std::string expectedUUID;  // the root's UUID afterwards
    };
    // In the rows matched by UUID the name differs from the stored one, and in the rows matched by
    // name the UUID is not stored, so just one of the two can lead to the object. After a match by
    // name the metric's root takes over the stored UUID, while collection, dimension and threshold
    // roots keep "NOT-STORED".
    const Case cases[] = {
        {"rule by UUID", "Rule", "RULE", "RU-1", "RU_DESC", "another name", rule, "RU-1"},
        {"metric by UUID", "CustomMetric", "CUSTM", metricUUID, "CM_DESC", "another name", metric, metricUUID},
        {"metric by name", "CustomMetric", "CUSTM", "NOT-STORED", "CM_DESC", "M1", metric, metricUUID},
        {"collection by name", "Collection", "GCATS", "NOT-STORED", "GCNAME", "C1", collection, "NOT-STORED"},
        {"source by UUID", "Source", "EXSRC", "SRC-1", "ES_NAME", "another name", source, "SRC-1"},
        {"dimension by UUID", "Dimension", "DIMENS", "DIM-1", "DIM_NAME", "another name", dimension, "DIM-1"},
        {"dimension by name", "Dimension", "DIMENS", "NOT-STORED", "DIM_NAME", "D1", dimension, "NOT-STORED"},
        {"threshold by UUID", "Threshold", "THRHLD", "THR-1", "THR_NAME", "another name", threshold, "THR-1"},
        {"threshold by name", "Threshold", "THRHLD", "NOT-STORED", "THR_NAME", "T1", threshold, "NOT-STORED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = document(c.type, c.uuid.c_str(), {{c.nameAttribute, c.name}});
        // Taken after the seeding above and just before the import, so that the comparison after
        // withRoot covers the import alone.
        const std::vector<std::string> before = writeTrace(c.tableKey);
        withRoot(impl_, doc, c.type,
                 [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root,
                     RepositoryObjectManagerImpl* kind) {
                     KvbString error;
                     // Calls the kind's object manager directly, in folder 0 and with an empty
                     // name, so the name in the document is the one that counts.
                     EXPECT_TRUE(kind->importObject(root, 0, "", error)) << error.str();
                     // Starts at -1 so that an id the import never recorded does not pass for the
                     // id of a stored row.
                     int id = -1;
                     ctx->getIntProperty(root, ImportTargetProperties::TargetId, id);
                     EXPECT_EQ(id, c.expectedId);
                     EXPECT_EQ(root->getUUID().str(), c.expectedUUID);
                 });
        EXPECT_EQ(writeTrace(c.tableKey), before);
    }
}

// Imports each kind to "Top/Named by path ...", with another name in the document. The last part
// of the path must become the stored name and the part before it the folder.
TEST_P(MatchingTest, ANameFromThePathReplacesTheDocumentsName) {
    struct Case {
        const char* type;
        const char* nameAttribute;
        std::function<std::vector<std::string>()> stored;
    };
    // Each look-up goes by UUID and not by name, so the row is found whichever name was stored,
    // and a wrong name shows up in the comparison. The UUIDs written here must agree with the
    // "NEW-" + type built in the loop.
    const Case cases[] = {
        {"Rule", "RU_DESC", [&] { return pick(common_->findRule(-1, "", "NEW-Rule"), {"RU_DESC", "FLDR_ID"}); }},
        {"Source", "ES_NAME", [&] { return pick(monitor_->findSource(-1, "", "NEW-Source"), {"ES_NAME", "FLDR_ID"}); }},
        {"Dimension", "DIM_NAME",
         [&] { return pick(monitor_->findDimension(-1, "", "NEW-Dimension"), {"DIM_NAME", "FLDR_ID"}); }},
        {"Threshold", "THR_NAME",
         [&] { return pick(monitor_->findThreshold(-1, "", "NEW-Threshold"), {"THR_NAME", "FLDR_ID"}); }},
    };
    // The folder must exist before the imports, as the paths start with it. Its id 1 is the
    // FLDR_ID expected in each stored row.
    insertFolderRow(1, KvbDatavar(0), "Top", "top");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string uuid = std::string("NEW-") + c.type;
        KvbString error;
        // document() is an argument, so it has finished, with its resets of the context, before
        // the import starts. The import receives nothing but the text.
        ASSERT_TRUE(manager_->importObjectToPath(KvbString(std::string("Top/Named by path ") + c.type),
                                                 KvbString(document(c.type, uuid.c_str(),
                                                                    {{c.nameAttribute, "name in document"}})),
                                                 error))
            << error.str();
        // For the rule the expected row is "Named by path Rule|1": the name from the path, then
        // the id of folder Top, joined as pick() does it.
        EXPECT_EQ(c.stored(), std::vector<std::string>{std::string("Named by path ") + c.type + "|1"});
    }
}

// The name line and each of the three UUID lines of an update, and the UUID
// a rule or custom metric then stores.
TEST_P(MatchingTest, UpdateOnImportSaysWhichNameAndUUIDItKeeps) {
    // Where the kind can hold a UUID, two objects are stored: "Target" with T-UUID, which the
    // updates are aimed at, and "Other" with O-UUID, which makes that UUID taken. The second
    // rule's id is not needed, as only its UUID matters.
    const int rule = common_->addRule("Target", "T", "e", "", "", "u", "T-UUID", 0, "", "");
    common_->addRule("Other", "T", "e", "", "", "u", "O-UUID", 0, "", "");
    const int metric = common_->addCustomMetric("Target", "", "e", "");
    const int otherMetric = common_->addCustomMetric("Other", "", "e", "");
    // addCustomMetric takes no UUID, so the known ones are set by an update. Without this step
    // O-UUID would be free among the metrics and the second branch below would expect the wrong
    // line.
    ASSERT_TRUE(common_->updateCustomMetric(metric, "Target", "", "e", "", "T-UUID"));
    ASSERT_TRUE(common_->updateCustomMetric(otherMetric, "Other", "", "e", "", "O-UUID"));
    const int collection = common_->addGlobalCategory("Target", "");
    int dimension = -1, otherDimension = -1;
    ASSERT_TRUE(monitor_->createDimension("Target", "d", "u", "T-UUID", 0, &dimension));
    ASSERT_TRUE(monitor_->createDimension("Other", "d", "u", "O-UUID", 0, &otherDimension));
    // One kind under test, with the id of its stored target. storedUUID is a callable so that it
    // reads the row anew after each branch, not once when the table is built.
    struct Kind {
        const char* type;
        const char* nameAttribute;
        int target;
        // The UUID stored for the target afterwards; null: the kind keeps none.
        std::function<std::string()> storedUUID;
        // Collections hold no UUID: no other collection can hold the document's.
        bool uuidHeldElsewhere;
    };
    const Kind kinds[] = {
        {"Rule", "RU_DESC", rule, [&] { return pick(common_->findRule(rule, "", ""), {"RU_UUID"}).at(0); }, true},
        {"CustomMetric", "CM_DESC", metric,
         [&] { return pick(common_->findCustomMetric(metric, "", ""), {"CM_UUID"}).at(0); }, true},
        {"Dimension", "DIM_NAME", dimension, nullptr, true},
        {"Collection", "GCNAME", collection, nullptr, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.type);
        const std::string type = k.type;
        struct Branch {
            const char* documentUUID;
            std::string line;
            const char* stored;
        };
        // The document's UUID meets the target's T-UUID in three ways: equal, held by another
        // object, or free. Equal keeps it, held elsewhere changes it to T-UUID, and free stores
        // the document's own. For a collection O-UUID counts as free, so it expects the same kind
        // of line as FREE-UUID. The leading "2|" is the event level that RecordingListener puts
        // before each message.
        const Branch branches[] = {
            {"T-UUID", "2|Using original '" + type + "' UUID \"T-UUID\" on import.", "T-UUID"},
            {"O-UUID",
             k.uuidHeldElsewhere ? "2|Changing '" + type + "' UUID from original \"O-UUID\" to new \"T-UUID\" on import."
                                 : "2|Reset '" + type + "' UUID to original \"O-UUID\" from new \"T-UUID\" on import.",
             k.uuidHeldElsewhere ? "T-UUID" : "O-UUID"},
            {"FREE-UUID", "2|Reset '" + type + "' UUID to original \"FREE-UUID\" from new \"T-UUID\" on import.",
             "FREE-UUID"},
        };
        for (const Branch& b : branches) {
            SCOPED_TRACE(b.documentUUID);
            // The document is named "Doc" in each branch while the update is told "Target", so the
            // line about the changed name is due every time, whatever happens to the UUID.
            const std::string doc = document(k.type, b.documentUUID, {{k.nameAttribute, "Doc"}});
            withRoot(impl_, doc, k.type,
                     [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root,
                         RepositoryObjectManagerImpl* kind) {
                         // The listener lives only as long as this lambda, while the context goes
                         // on being used. It must be taken off again before the lambda ends, or
                         // the context would keep a pointer to a destroyed object.
                         RecordingListener listener;
                         ctx->setListener(&listener);
                         KvbString error;
                         // EXPECT and not ASSERT: a fatal failure would return from the lambda at
                         // once and skip the setListener(nullptr) below.
                         EXPECT_TRUE(kind->updateObjectOnImport(root, k.target, "T-UUID", 0, "Target", error))
                             << error.str();
                         ctx->setListener(nullptr);
                         EXPECT_TRUE(listener.has("2|Changing '" + type +
                                                  "' name from original \"Doc\" to new \"Target\" on import."));
                         EXPECT_TRUE(listener.has(b.line)) << ::testing::PrintToString(listener.lines);
                     });
            // An empty std::function tests false, so for Dimension and Collection only the
            // recorded lines are checked and nothing is put back. For a rule the FREE-UUID branch
            // must leave FREE-UUID in the row, and the O-UUID branch must leave T-UUID.
            if (k.storedUUID) {
                EXPECT_EQ(k.storedUUID(), b.stored);
                // Put the target back for the next branch.
                if (type == "Rule")
                    ASSERT_TRUE(common_->updateRule(rule, "Target", "T", "e", "", "", "u", 1.0, 1.0, "u", "T-UUID", 0,
                                                    "", ""));
                else
                    ASSERT_TRUE(common_->updateCustomMetric(metric, "Target", "", "e", "", "T-UUID"));
            }
        }
    }
}

// Deletes one object of each of four kinds by its path, checks that the row is gone and compares
// the announced deletions with what the kind is expected to post.
TEST_P(MatchingTest, DeletesByPathPostOnlyTheRulesEvent) {
    const int rule = common_->addRule("Gone rule", "T", "e", "", "", "u", "RU-GONE", 0, "", "");
    int source = -1, dimension = -1, threshold = -1;
    ASSERT_TRUE(monitor_->createSource("Gone source", "SRC-GONE", "u", 0, &source));
    ASSERT_TRUE(monitor_->createDimension("Gone dimension", "d", "u", "DIM-GONE", 0, &dimension));
    ASSERT_TRUE(monitor_->createThreshold("Gone threshold", "d", "u", "THR-GONE", 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, &threshold));
    // Installed after the objects are created, so their creation is not recorded. The recorder is
    // declared before the scope and therefore destroyed after it, so it is still alive whenever
    // the scope has it installed.
    KvresRecordingEventManager events;
    KvresEventManagerScope installed(&events);
    struct Case {
        const char* path;
        const char* type;
        std::function<int()> left;
    };
    // Each left callable looks the row up by the id it was created with and counts the matches, so
    // 0 means the object is gone. The paths have no folder part because the objects were created
    // in folder 0.
    const Case cases[] = {
        {"Gone rule", "Rule", [&] { return static_cast<int>(pick(common_->findRule(rule, "", ""), {"RU_ID"}).size()); }},
        {"Gone source", "Source",
         [&] { return static_cast<int>(pick(monitor_->findSource(source, "", ""), {"ES_ID"}).size()); }},
        {"Gone dimension", "Dimension",
         [&] { return static_cast<int>(pick(monitor_->findDimension(dimension, "", ""), {"DIM_ID"}).size()); }},
        {"Gone threshold", "Threshold",
         [&] { return static_cast<int>(pick(monitor_->findThreshold(threshold, "", ""), {"THR_ID"}).size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Drops what the previous kind's deletion recorded, so that the counts below belong to
        // this case alone.
        events.clear();
        KvbString error;
        ASSERT_TRUE(manager_->deleteObjectByPath(c.path, c.type, error)) << error.str();
        EXPECT_EQ(c.left(), 0);
        std::vector<std::string> deleted;
        // Keeps only objectChanged calls with change type 1 for the case's own type, written as
        // type, id and UUID. Other calls recorded during the delete do not affect the result.
        for (const auto& call : events.calls())
            if (call.kind.str() == "objectChanged" && call.changeType == 1 && call.objectType.str() == c.type)
                deleted.push_back(call.objectType.str() + " " + std::to_string(call.objectId) + " " +
                                  call.objectUUID.str());
        // The rule's data access object and the manager each announce it;
        // the monitoring kinds' managers post nothing of their own.
        if (std::string(c.type) == "Rule") {
            // Only the presence of the line is required, not how often it occurs, because more
            // than one announcement is expected for a rule. Both id and UUID have to be right for
            // the line to match.
            EXPECT_NE(std::find(deleted.begin(), deleted.end(), "Rule " + std::to_string(rule) + " RU-GONE"),
                      deleted.end())
                << ::testing::PrintToString(deleted);
        } else {
            // A source's deletion is announced once, by its data access object.
            EXPECT_EQ(deleted.size(), std::string(c.type) == "Source" ? 1u : 0u) << ::testing::PrintToString(deleted);
        }
    }
}

// Custom metrics and collections are no object types of the folder
// listing: no path reaches them, their managers delete them.
TEST_P(MatchingTest, MetricsAndCollectionsAreDeletedByTheirManagersOnly) {
    // The metric has to survive its delete and the collection has to go, along with the definition
    // added to it here.
    const int metric = common_->addCustomMetric("Kept metric", "", "e", "");
    const int collection = common_->addGlobalCategory("Gone collection", "");
    ASSERT_GE(common_->addGlobalCategoryDefinition(collection, "en", 1, "p", 2, "t", ""), 0);
    KvbString error;
    // The first pair spells out its type so that the element type of the braced list can be
    // deduced; the second is then converted to it.
    for (const auto& [path, type] : {std::pair<const char*, const char*>{"Kept metric", "CustomMetric"},
                                     {"Gone collection", "Collection"}}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(manager_->deleteObjectByPath(path, type, error));
        EXPECT_FALSE(error.isEmpty());
        KvbString doc;
        EXPECT_FALSE(manager_->exportObjectByPath(path, type, doc, error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Installed after the refused path calls, so the recorder sees only the two deletes made
    // through the object managers.
    KvresRecordingEventManager events;
    KvresEventManagerScope installed(&events);
    // The repository keeps its custom metrics: the delete says so.
    error = KvbString("");
    EXPECT_FALSE(impl_->findObjectManager("CustomMetric")->deleteObject(metric, "M-UUID", error));
    EXPECT_FALSE(error.isEmpty());
    // The refused delete must leave the row in place and post nothing. The empty recorder checked
    // next also means that the calls read further down come from the collection's delete alone.
    EXPECT_EQ(pick(common_->getCustomMetrics("Kept metric"), {"CM_DESC"}), std::vector<std::string>{"Kept metric"});
    EXPECT_TRUE(events.calls().empty());
    // C-UUID is stored nowhere; it is simply handed in, and the event below must carry it as
    // given.
    ASSERT_TRUE(impl_->findObjectManager("Collection")->deleteObject(collection, "C-UUID", error)) << error.str();
    EXPECT_TRUE(pick(common_->getGlobalCategories(), {"GCNAME"}).empty());
    EXPECT_TRUE(pick(common_->getGlobalCategoryDefinitions(collection), {"DEF_ID"}).empty());
    // A copy of the recorded calls. The size is asserted before calls[0] is read, since indexing
    // an empty vector is undefined.
    const auto calls = events.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].objectType.str(), "Collection");
    EXPECT_EQ(calls[0].changeType, 1);
    EXPECT_EQ(calls[0].objectId, collection);
    EXPECT_EQ(calls[0].objectUUID.str(), "C-UUID");
}

// A collection new to the import is filled without asking the repository
// what it holds: what the import has written itself must answer as the
// adds' look-ups would. The adds into another collection are the reference:
// a definition is its locale, PL_ID and TKN_ID whatever its names; a mapped
// field's look-up leaves its empty naming texts out and tells the include
// flags apart; texts are compared in their letter case.
TEST_P(MatchingTest, ANewCollectionNamingRowsTwiceGetsTheRowsTheAddsWrite) {
    // Name is not part of the key but is among the compared columns, so the comparison also shows
    // which of two rows with the same key gave its name to the stored one.
    struct Definition {
        const char* locale;
        int pl, token;
        const char* name;
    };
    // Seven rows but five different keys: (en, 1, 2) and (empty, 1, 2) each occur twice, the
    // second time under another name.
    const Definition definitions[] = {
        {"en", 1, 2, "first"},    {"en", 1, 2, "same key"}, {"de", 1, 2, "other locale"}, {"en", 1, 3, "other token"},
        {"EN", 1, 2, "in capitals"}, {"", 1, 2, "no locale"},  {"", 1, 2, "no locale again"},
    };
    struct Field {
        const char *dsn, *catalog, *schema, *table, *field;
        bool include;
    };
    // The order matters, because a row is looked up among those before it. The fourth, d with
    // empty catalog and schema, t, a, included, is already answered by the first once the empty
    // texts are left out, while the fifth names catalog x and finds no such row. Moving rows can
    // change how many are written.
    const Field fields[] = {
        {"d", "c", "s", "t", "a", true},  {"d", "c", "s", "t", "a", true},  {"d", "c", "s", "t", "a", false},
        {"d", "", "", "t", "a", true},    {"d", "x", "", "t", "a", true},   {"d", "", "", "t", "b", true},
        {"d", "c", "s", "t", "b", true},  {"", "", "", "", "", false},      {"", "", "", "", "", true},
        {"D", "c", "s", "t", "a", true},  {"d", "c", "s", "T", "a", true},  {"d", "c", "s", "t", "a ", true},
        {"", "c", "", "t", "b", false},   {"", "c", "", "t", "b", true},    {"d", "c", "s", "", "b", true},
    };
    // Filled through the public adds, in the order of the tables, so the expected rows are what
    // the repository really stores and not a list kept by hand.
    const int reference = common_->addGlobalCategory("By the adds", "");
    for (const Definition& d : definitions)
        ASSERT_GE(common_->addGlobalCategoryDefinition(reference, d.locale, d.pl, d.name, d.token, "tok", ""), 0);
    // Type, length and position are the same constants as in the document below, so the naming
    // texts and the include flag are all that tells the fields apart.
    for (const Field& f : fields)
        ASSERT_TRUE(common_->addGlobalCategoryField(reference, f.dsn, f.catalog, f.schema, f.table, f.field, f.include,
                                                    "varchar", 8, 1));
    const std::string doc = document(
        "Collection", "C-NEW", {{"GCNAME", "Imported"}, {"GCDESC", ""}},
        [&](RepositoryMetadataSerializationContext* ctx, RepositoryMetadataObject* root) {
            // One counter runs through both loops, giving DEF-1 to DEF-7 and then FLD-8 to FLD-22,
            // so every child has a UUID of its own. Rows that repeat a key are therefore separate
            // objects in the document, and only their contents make them duplicates.
            int n = 0;
            for (const Definition& d : definitions) {
                RepositoryMetadataObject* o =
                    ctx->createObject("GlobalCategoryDefinition", KvbString("DEF-" + std::to_string(++n)));
                o->setAttribute("DEF_LOC", d.locale);
                o->setAttribute("PL_ID", KvbString::fromInt(d.pl));
                o->setAttribute("PL_NM", d.name);
                o->setAttribute("TKN_ID", KvbString::fromInt(d.token));
                o->setAttribute("TKN_NM", "tok");
                root->addChild("CategoryDefitions", o);
            }
            // Children are added in the same order as in the reference, so both sides meet a
            // repeated row after the one it repeats.
            for (const Field& f : fields) {
                RepositoryMetadataObject* o =
                    ctx->createObject("GlobalCategoryField", KvbString("FLD-" + std::to_string(++n)));
                o->setAttribute("MAP_DSN", f.dsn);
                o->setAttribute("MAP_CAT", f.catalog);
                o->setAttribute("MAP_SCH", f.schema);
                o->setAttribute("MAP_TBL", f.table);
                o->setAttribute("MAP_FLD", f.field);
                o->setAttribute("MAP_INC", f.include ? "1" : "0");
                o->setAttribute("FLD_TYPE", "varchar");
                o->setAttribute("FLD_LEN", "8");
                o->setAttribute("FLD_POS", "1");
                root->addChild("CategoryFields", o);
            }
        });
    KvbString error;
    // Goes through the manager with the document as text, so the collection and its children are
    // imported in one run. The collection named "Imported" must not exist before, as this test is
    // about one that is new.
    ASSERT_TRUE(manager_->importObject(KvbString(doc), 0, error)) << error.str();
    const int imported = idOf(common_->findGlobalCategory(-1, "Imported", ""), "GC_ID");
    ASSERT_GT(imported, 0);
    // The id columns are left out because they differ between the two collections even when the
    // rows agree.
    const std::vector<std::string> definitionColumns{"DEF_LOC", "PL_ID", "PL_NM", "TKN_ID", "TKN_NM"};
    const std::vector<std::string> fieldColumns{"MAP_DSN", "MAP_CAT", "MAP_SCH", "MAP_TBL", "MAP_FLD", "MAP_INC"};
    // pick() sorts the rows, so the two collections may return them in different orders and still
    // compare equal. Repeated rows are kept, so one written too often would show.
    const std::vector<std::string> expectedDefinitions =
        pick(common_->getGlobalCategoryDefinitions(reference), definitionColumns);
    const std::vector<std::string> expectedFields =
        pick(common_->getGlobalCategoryFields(reference, "", "", "", ""), fieldColumns);
    // The table above holds both kinds of answer.
    ASSERT_GT(expectedDefinitions.size(), 1u);
    // Fewer stored rows than table entries means that some adds were answered by an existing row.
    // Without such entries the comparison below would hold without exercising the look-up at all.
    ASSERT_LT(expectedDefinitions.size(), std::size(definitions));
    ASSERT_LT(expectedFields.size(), std::size(fields));
    EXPECT_EQ(pick(common_->getGlobalCategoryDefinitions(imported), definitionColumns), expectedDefinitions);
    EXPECT_EQ(pick(common_->getGlobalCategoryFields(imported, "", "", "", ""), fieldColumns), expectedFields);
}

// Runs each test above once for every entry of kRoads, with roadName supplying the suffix of the
// test's name. The TEST_P bodies do not run without an instantiation.
INSTANTIATE_TEST_SUITE_P(Roads, MatchingTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
