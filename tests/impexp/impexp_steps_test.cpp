// The steps every object kind shares (delete with its event, the export
// frame, the path of an imported object, the update's name and UUID
// decision), the record frame and its row helpers, and the collecting
// listener.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetacommon.h"
#include "services/impexp/repobjmgr.h"

namespace domaintest {
namespace {

// Drives the shared import and export steps directly instead of through a whole import: a subclass
// publishes them, and the fixture builds it on a manager taken from the repository, with rule 5
// filed in folder Top as the data. The parameterized tests work through the manager's
// serialization context: objects are created or parsed in it, target ids are stored on them, and a
// listener attached to it collects the messages. Such a listener lives on a test's stack and must
// be detached before it goes, just as the kind must be released before its manager. The last two
// tests do without a repository.
constexpr const char* kLogger = "KV.Repos.ReposAdmin.ImportExport";

// Lets a unique_ptr end the manager through its own release() instead of delete, so an early
// return from a failed ASSERT still gives it back.
struct ManagerRelease {
    void operator()(RepositoryImportExportManager* m) const { m->release(); }
};
using ManagerPtr = std::unique_ptr<RepositoryImportExportManager, ManagerRelease>;
struct ContextRelease {
    void operator()(RepositoryMetadataSerializationContext* c) const { c->release(); }
};
using ContextHolder = std::unique_ptr<RepositoryMetadataSerializationContext, ContextRelease>;

// Flattens each event into one "level|source|message" string, so a single vector comparison checks
// level, source, text and order together. An import of rule 5 gives "2|Top/Rule A|Created rule
// import object". The context is handed only a pointer to it, so a test has to set the listener
// back to null before this object is destroyed.
class RecordingListener final : public RepositoryActionEvent {
  public:
    bool handleEvent(ActionEventLevel level, const KvbString& source, const KvbString& message) override {
        lines.push_back(std::to_string(level) + "|" + source.str() + "|" + message.str());
        return true;
    }
    std::vector<std::string> lines;
};

// A kind that only lends the shared steps to the tests.
class StepKind final : public RepositoryObjectManagerImpl {
  public:
    using RepositoryObjectManagerImpl::decideUpdateIdentity;
    using RepositoryObjectManagerImpl::deleteWithEvent;
    using RepositoryObjectManagerImpl::exportWithRecord;
    using RepositoryObjectManagerImpl::firstRowId;
    using RepositoryObjectManagerImpl::lastRowId;
    using RepositoryObjectManagerImpl::recordImported;
    using RepositoryObjectManagerImpl::RepositoryObjectManagerImpl;
    using RepositoryObjectManagerImpl::UpdateIdentity;

    // The tests never call these four operations. They refuse everything, which leaves the steps
    // published above as the only behaviour under test.
    bool deleteObject(int, const KvbString&, KvbString&) override { return false; }
    bool exportObject(int, const KvbString&, KvbString&, KvbString&) override { return false; }
    bool importObject(RepositoryMetadataObject*, int, const KvbString&, KvbString&) override { return false; }
    bool updateObjectOnImport(RepositoryMetadataObject*, int, const KvbString&, int, const KvbString&,
                              KvbString&) override {
        return false;
    }
};
struct KindRelease {
    void operator()(StepKind* k) const { releaseObjectManager(k); }
};

// Writes the rule row the record was made for, through the common data
// access object the frame gave it; fails with a text when asked to.
class RuleRowExporter final : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    // Finds the rule by the record's objectId and copies the current row onto root, with RU_ID
    // named as the id column. Only the requested failure sets errorText; a missing data access
    // object, no row or a failed write returns false and leaves the text as it was.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override {
        if (fail) {
            errorText = KvbString("the record refused");
            return false;
        }
        if (common == nullptr) return false;
        CursorPtr rows(common->findRule(objectId, "", ""));
        // Anything but FETCH_ROW ends the export, so a rule that is not there and a fetch that
        // fails are treated alike.
        if (rows == nullptr || rows->next() != FETCH_ROW) return false;
        int id = -1;
        if (!writeRowInColumnOrder(rows.get(), root, "RU_ID", &id)) return false;
        readId = id;
        return true;
    }
    bool fail = false;
    int readId = -1;
};

class ImpExpStepsTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // asked for here; otherwise the lines below would use a repository that may not exist.
        if (HasFatalFailure()) return;
        manager_.reset(repo()->createImportExportManager());
        // The steps under test need the implementation class, not the interface. impl_ only
        // borrows the object; manager_ stays the owner.
        impl_ = dynamic_cast<RepositoryImportExportManagerImpl*>(manager_.get());
        ASSERT_NE(impl_, nullptr);
        kind_.reset(new StepKind(impl_));
        // Folder 1 "Top" and rule 5 inside it give the path "Top/Rule A", which the import
        // messages are compared with.
        insertFolderRow(1, KvbDatavar(0), "Top", "top");
        insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    }
    void TearDown() override {
        // The kind was built on impl_, which manager_ owns, so it goes first. The manager came
        // from the repository and therefore goes before the base fixture is torn down.
        kind_.reset();
        manager_.reset();
        DomainTest::TearDown();
    }
    RepositoryMetadataSerializationContext* context() { return impl_->serializationContext(); }

    ManagerPtr manager_;
    RepositoryImportExportManagerImpl* impl_ = nullptr;
    std::unique_ptr<StepKind, KindRelease> kind_;
};

// An event needs both a kind that posts and a deletion that worked. The caller's error text
// changes only when the deletion is refused and the kind copies texts: the third row turns
// "before" into "the data access text", while the fourth keeps "before".
TEST_P(ImpExpStepsTest, DeletePostsItsEventOnlyForKindsThatPostOne) {
    struct Case {
        const char* name;
        bool posts;
        bool copiesText;
        bool deleted;
        bool result;
        std::string errorText;
        std::size_t events;
    };
    const Case cases[] = {
        {"deleted, posting kind", true, true, true, true, "before", 1},
        {"deleted, silent kind", false, true, true, true, "before", 0},
        {"refused, text copied", true, true, false, false, "the data access text", 0},
        {"refused, text kept", false, false, false, false, "before", 0},
    };
    KvresRecordingEventManager events;
    // Declared after the event manager it points to, so the installation is undone before that
    // manager is destroyed.
    KvresEventManagerScope installed(&events);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One event manager serves all rows; without clearing it, the count of a later row would
        // include the event of the first.
        events.clear();
        KvbString error("before");
        EXPECT_EQ(kind_->deleteWithEvent("Rule", c.posts, c.copiesText, 5, "RULE-5", error,
                                         [&](KvbString& accessError) {
                                             if (!c.deleted) accessError = KvbString("the data access text");
                                             return c.deleted;
                                         }),
                  c.result);
        EXPECT_EQ(error.str(), c.errorText);
        const auto calls = events.calls();
        // Has to be fatal, because calls[0] is read below and would be out of range if no event
        // had arrived.
        ASSERT_EQ(calls.size(), c.events);
        if (c.events == 1) {
            EXPECT_EQ(calls[0].kind.str(), "objectChanged");
            EXPECT_EQ(calls[0].reposUUID.str(), repositoryUUID().str());
            EXPECT_EQ(calls[0].changeType, 1);
            EXPECT_EQ(calls[0].objectType.str(), "Rule");
            EXPECT_EQ(calls[0].objectId, 5);
            EXPECT_EQ(calls[0].objectUUID.str(), "RULE-5");
        }
    }
}

// Walks through the ways the export can end: no record gives the second text, a refusing record
// gives its own text, a context that is missing gives the first text, and a good record gives a
// document that is parsed back and compared with the stored row.
TEST_P(ImpExpStepsTest, ExportFrameWritesTheRecordsRowOrSaysWhy) {
    const char* first = "Unable to create export metadata object for rule.";
    const char* second = "Unable to create rule export object.";
    // Returns a factory, not a record: the export step decides when to call it. The record is a
    // raw pointer that nothing in this test deletes.
    auto build = [&](bool fail) {
        return [this, fail]() -> MetadataExporter* {
            auto* r = new RuleRowExporter(impl_, repo(), 5, "RULE-5");
            r->fail = fail;
            return r;
        };
    };
    KvbString doc, error;
    EXPECT_FALSE(kind_->exportWithRecord("Rule", "RULE-5", doc, error, first, second, [] {
        return static_cast<MetadataExporter*>(nullptr);
    }));
    EXPECT_EQ(error.str(), second);
    EXPECT_FALSE(kind_->exportWithRecord("Rule", "RULE-5", doc, error, first, second, build(true)));
    EXPECT_EQ(error.str(), "the record refused");
    EXPECT_TRUE(doc.isNull()) << "no document from a refused record";

    for (const bool indent : {true, false}) {
        SCOPED_TRACE(indent ? "indented" : "compact");
        // The layout is a setting of the manager, while the text is produced by the kind, so this
        // also shows that the kind follows its manager.
        manager_->setSerializeFlag(indent);
        context()->reset();
        KvbString written;
        ASSERT_TRUE(kind_->exportWithRecord("Rule", "RULE-5", written, error, first, second, build(false)))
            << error.str();
        // Compares two booleans, so the line break and tab must be present in the indented round
        // and absent in the compact one.
        EXPECT_EQ(written.str().find("\n\t<Object") != std::string::npos, indent);
        KvbString parseError;
        RepositoryMetadataObject* root = context()->parse(written, parseError);
        ASSERT_NE(root, nullptr) << parseError.str();
        EXPECT_EQ(root->getType().str(), "Rule");
        EXPECT_EQ(root->getUUID().str(), "RULE-5");
        KvbString name;
        int id = -1;
        EXPECT_TRUE(root->getAttribute("RU_DESC", name));
        EXPECT_EQ(name.str(), "Rule A");
        EXPECT_TRUE(root->getIntAttribute("RU_ID", id));
        EXPECT_EQ(id, 5);
    }

    // Without a context there is no root object to fill.
    kvresTestSetSerializationContextFail(true);
    ManagerPtr bare(repo()->createImportExportManager());
    // Switched back at once, so that only the manager made in between is left without a context.
    kvresTestSetSerializationContextFail(false);
    std::unique_ptr<StepKind, KindRelease> bareKind(
        new StepKind(dynamic_cast<RepositoryImportExportManagerImpl*>(bare.get())));
    // The factory would build a working record here, so the failure can only come from the absent
    // root object.
    EXPECT_FALSE(bareKind->exportWithRecord("Rule", "RULE-5", doc, error, first, second, build(false)));
    EXPECT_EQ(error.str(), first);
}

// Records the same root twice. The second call overwrites the target id, so 77 remains. Rule 5
// resolves to its folder path, but no rule 77 exists, so its message falls back to a placeholder
// made of type, id and UUID.
TEST_P(ImpExpStepsTest, AnImportedObjectGetsItsIdAndPath) {
    RecordingListener listener;
    RepositoryMetadataObject* root = context()->createObject("Rule", "DOC-U");
    context()->setListener(&listener);
    std::vector<KvlogRecord> logged;
    {
        KvlogCaptureScope capture;
        kind_->recordImported(root, "Rule", 5, "DOC-U", "Created rule import object");
        kind_->recordImported(root, "Rule", 77, "DOC-U", "Created rule import object");
        logged = capture.sink().records(kLogger, KVLOG_ERROR);
    }
    context()->setListener(nullptr);
    int id = -1;
    EXPECT_TRUE(context()->getIntProperty(root, ImportTargetProperties::TargetId, id));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"2|Top/Rule A|Created rule import object",
                                                        "2|[UNKNOWN Rule Id=77 UUID=DOC-U]|Created rule import object"}));
    // A name for the messages that cannot be found is no failure.
    EXPECT_TRUE(logged.empty());
}

// The target's name wins unless it is empty, and names compare by case, so "doc" counts as a
// change from "Doc". An empty or equal target UUID keeps the document's. A different one is taken
// only if another object holds the document's UUID (7) or the kind has no look-up (-2); if nobody
// holds it (-1), or the updated object 5 itself does, the document's UUID is restored.
TEST_P(ImpExpStepsTest, UpdateDecidesNameAndUuidWithOneTextEach) {
    struct Case {
        const char* docName;
        const char* targetName;
        const char* docUUID;
        const char* targetUUID;
        int holder;       // what the UUID look-up finds; -2: the kind has no look-up
        std::string name;
        std::string uuid;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Doc", "", "D", "", -1, "Doc", "D",
         {"Using original 'Rule' name \"Doc\" on import.", "Using original 'Rule' UUID \"D\" on import."}},
        {"Doc", "Doc", "D", "D", -1, "Doc", "D",
         {"Using original 'Rule' name \"Doc\" on import.", "Using original 'Rule' UUID \"D\" on import."}},
        {"Doc", "doc", "D", "T", 7, "doc", "T",
         {"Changing 'Rule' name from original \"Doc\" to new \"doc\" on import.",
          "Changing 'Rule' UUID from original \"D\" to new \"T\" on import."}},
        {"Doc", "Stored", "D", "T", -1, "Stored", "D",
         {"Changing 'Rule' name from original \"Doc\" to new \"Stored\" on import.",
          "Reset 'Rule' UUID to original \"D\" from new \"T\" on import."}},
        {"Doc", "", "D", "T", 5, "Doc", "D",
         {"Using original 'Rule' name \"Doc\" on import.",
          "Reset 'Rule' UUID to original \"D\" from new \"T\" on import."}},
        {"Doc", "", "D", "T", -2, "Doc", "T",
         {"Using original 'Rule' name \"Doc\" on import.",
          "Changing 'Rule' UUID from original \"D\" to new \"T\" on import."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.targetName) + "/" + c.targetUUID + "/" + std::to_string(c.holder));
        RecordingListener listener;
        context()->setListener(&listener);
        std::vector<std::string> asked;
        // Left empty for -2, which is how a kind without a look-up is presented to the step.
        std::function<int(const KvbString&)> finder;
        if (c.holder != -2)
            finder = [&](const KvbString& uuid) {
                asked.push_back(uuid.str());
                return c.holder;
            };
        const StepKind::UpdateIdentity decided =
            kind_->decideUpdateIdentity("Rule", 5, c.docName, c.docUUID, c.targetName, c.targetUUID, finder);
        context()->setListener(nullptr);
        EXPECT_EQ(decided.name.str(), c.name);
        EXPECT_EQ(decided.uuid.str(), c.uuid);
        std::vector<std::string> texts;
        for (const std::string& l : listener.lines) {
            EXPECT_EQ(l.substr(0, 2), "2|") << l;
            // Drops level and source by searching for the bar after the leading "2|". In
            // "2|Top/Rule A|text" it stands at index 12, so "text" remains. A source containing a
            // bar would break this.
            texts.push_back(l.substr(l.find('|', 2) + 1));
        }
        EXPECT_EQ(texts, c.lines);
        // The look-up is expected once, with the document's UUID, and only when the target UUID is
        // set and different; otherwise it must not be asked at all.
        const bool differs = std::strlen(c.targetUUID) > 0 && std::string(c.targetUUID) != c.docUUID;
        EXPECT_EQ(asked, (differs && c.holder != -2 ? std::vector<std::string>{c.docUUID} : std::vector<std::string>{}));
    }
}

TEST_P(ImpExpStepsTest, DependentObjectsResolveOncePerOperation) {
    RepositoryMetadataObject* rule = context()->getKeyedObject("Rule", "RU_ID", "3");
    int runs = 0;
    auto create = [&](int& id) {
        ++runs;
        // Each run yields another id, 41 and then 42, so a second run would show in the id as well
        // as in the counter.
        id = 40 + runs;
        return true;
    };
    int first = -1, again = -1;
    EXPECT_TRUE(resolveDependentObject(context(), rule, first, create));
    EXPECT_TRUE(resolveDependentObject(context(), rule, again, create));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(first, 41);
    EXPECT_EQ(again, 41);
    // TARGETID 0 is a resolved id: only -1 means "not yet".
    RepositoryMetadataObject* zero = context()->createObject("Rule", "");
    context()->setIntProperty(zero, ImportTargetProperties::TargetId, 0);
    int id = -1;
    EXPECT_TRUE(resolveDependentObject(context(), zero, id, create));
    EXPECT_EQ(id, 0);
    RepositoryMetadataObject* refused = context()->createObject("Rule", "");
    EXPECT_FALSE(resolveDependentObject(context(), refused, id, [](int&) { return false; }));
    int unset = -1;
    // A refusal must store no target id, or a later call would take the object for resolved.
    EXPECT_FALSE(context()->getIntProperty(refused, ImportTargetProperties::TargetId, unset));
    EXPECT_EQ(runs, 1);
}

// An importer that only shows what the frame read for it.
class PeekImporter final : public MetadataImporter {
  public:
    using MetadataImporter::MetadataImporter;
    bool importChildren(int, KvbString&) override { return true; }
    int id() const { return targetId; }
    KvbString uuid() const { return targetUUID; }
};

TEST_P(ImpExpStepsTest, RecordsReadTheirTargetAndRowsKeepEveryValue) {
    RepositoryMetadataObject* marked = context()->createObject("Rule", "");
    context()->setIntProperty(marked, ImportTargetProperties::TargetId, 12);
    context()->setStringProperty(marked, ImportTargetProperties::TargetUUID, "T-12");
    {
        MetadataRecordPtr<PeekImporter> importer(new PeekImporter(impl_, repo(), marked));
        EXPECT_EQ(importer->id(), 12);
        EXPECT_EQ(importer->uuid().str(), "T-12");
        // Without stored properties the importer reads 0 and an empty text, not the -1 that marks
        // an unresolved id elsewhere.
        MetadataRecordPtr<PeekImporter> bare(new PeekImporter(impl_, repo(), context()->createObject("Rule", "")));
        EXPECT_EQ(bare->id(), 0);
        EXPECT_EQ(bare->uuid().str(), "");
    }
    // The factories build their records; without a repository they cannot.
    for (MetadataExporter* built :
         {createRuleExporter(impl_, repo(), 5, "RULE-5"), createMonitorObjectExporter(impl_, repo(), 5, "RULE-5")}) {
        EXPECT_NE(built, nullptr);
        deleteMetadataRecord(built);
    }
    EXPECT_EQ(createRuleExporter(impl_, nullptr, 5, "RULE-5"), nullptr);
    EXPECT_EQ(createMonitorObjectExporter(impl_, nullptr, 5, "RULE-5"), nullptr);

    // A date with a long fraction survives the text of a document bit for bit.
    const double date = 45123.123456789012345;
    exec("UPDATE " + table("RULE").str() + " SET RU_CRDAT = ?, RU_COMM = NULL WHERE RU_ID = 5", {KvbDatavar(date)});
    CommonRepositoryDataAccess* common = repo()->createCommonDataAccess();
    ASSERT_NE(common, nullptr);
    CursorPtr rows(common->findRule(5, "", ""));
    // Released before the assertions, so that a failing one leaks nothing; the cursor is read
    // afterwards and has to outlive the object that made it.
    common->release();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->next(), FETCH_ROW);
    const int dateColumn = findColumn(rows.get(), "ru_crdat");
    ASSERT_GE(dateColumn, 0) << "column names are matched ignoring case";
    EXPECT_EQ(columnText(rows.get(), dateColumn).asDouble(), date);
    EXPECT_TRUE(columnText(rows.get(), findColumn(rows.get(), "RU_COMM")).isNull());

    RowValues row(rows.get());
    std::vector<std::string> names;
    for (const auto& [name, value] : row.values()) names.push_back(name.str());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(row["RU_DESC"].str(), "Rule A");
    EXPECT_EQ(row.values().count("NO_SUCH"), 0u);
    // Looking up a missing column inserts it, as the count going from 0 to 1 shows. The row
    // written below therefore carries a NO_SUCH attribute too.
    EXPECT_TRUE(row["NO_SUCH"].isEmpty());
    EXPECT_FALSE(row["NO_SUCH"].isNull()) << "a missing column is looked up as an empty text";
    EXPECT_EQ(row.values().count("NO_SUCH"), 1u);

    RepositoryMetadataObject* child = context()->createObject("Rule", "");
    ASSERT_TRUE(writeRowByName(row, child));
    KvbString text;
    EXPECT_TRUE(child->getAttribute("NO_SUCH", text));
    EXPECT_FALSE(child->getAttribute("RU_COMM", text)) << "a null value leaves the attribute absent";
    EXPECT_TRUE(child->getAttribute("RU_CRDAT", text));
    EXPECT_EQ(text.asDouble(), date);
}

// The TEST_P bodies above run only through this line, once for each entry of kRoads.
INSTANTIATE_TEST_SUITE_P(Roads, ImpExpStepsTest, ::testing::ValuesIn(kRoads), roadName);

// Levels 0 to 4 have a prefix of their own and anything outside falls back to "Unknown: ". The
// line break goes in front of each line but the first, so the collected text starts "() Unknown:
// m", breaks, and goes on with "() Error: m", without a break at the end.
TEST(ActionEventString, PrefixesAndLineBreaksBetweenLinesOnly) {
    const std::pair<int, const char*> prefixes[] = {{-1, "Unknown: "}, {0, "Error: "}, {1, "Warn: "}, {2, "Info: "},
                                                    {3, "Debug: "},    {4, "Trace: "},  {5, "Unknown: "},
                                                    {7, "Unknown: "}};
    RepositoryActionEventStringImpl collected;
    std::string expected;
    for (const auto& [level, prefix] : prefixes) {
        SCOPED_TRACE(level);
        RepositoryActionEventStringImpl one;
        EXPECT_TRUE(one.handleEvent(static_cast<ActionEventLevel>(level), "Top/Item", "text"));
        EXPECT_EQ(one.getText().str(), std::string("(Top/Item) ") + prefix + "text");
        collected.handleEvent(static_cast<ActionEventLevel>(level), "", "m");
        expected += std::string(expected.empty() ? "" : "\n") + "() " + prefix + "m";
    }
    EXPECT_EQ(collected.getText().str(), expected);
    EXPECT_EQ(RepositoryActionEventStringImpl().getText().str(), "");
    // Released through the base interface, the way a caller that knows only RepositoryActionEvent
    // would do it.
    RepositoryActionEvent* made = new RepositoryActionEventStringImpl();
    made->release();
}

}  // namespace
}  // namespace domaintest

namespace domaintest {
namespace {

// A manager made without a repository fails every operation that needs one,
// each with a reason, and never crashes.
TEST(ImpExpWithoutRepository, EveryOperationSaysWhy) {
    auto* bare = new RepositoryImportExportManagerImpl(nullptr);
    ManagerPtr manager(bare);
    // Filled with values that cannot be the answer, so the checks prove that the call itself
    // resets every output.
    int folderId = 7, objectId = 7;
    KvbString item("x"), uuid("x"), error;
    // Finding nothing is not reported as a failure here: the call returns true, and only the ids
    // of -1 and the empty texts tell.
    EXPECT_TRUE(bare->resolveObjectPath("Top/A", "Rule", &folderId, &objectId, &item, &uuid, &error));
    EXPECT_EQ(folderId, -1);
    EXPECT_EQ(objectId, -1);
    EXPECT_EQ(item.str(), "");
    EXPECT_EQ(uuid.str(), "");

    KvbString document;
    // Made with a context of its own, since the manager has no repository. A well-formed rule
    // document is needed to get the import as far as the repository check; an empty one stops
    // earlier, as the last case shows.
    const std::string doc = [] {
        ContextHolder c(createRepositoryMetadataSerializationContext());
        KvbString text, why;
        c->serialize(c->createObject("Rule", "U"), text, why, false);
        return text.str();
    }();
    struct Case {
        const char* name;
        std::function<bool(KvbString&)> run;
        std::string text;
    };
    const Case cases[] = {
        {"export by path",
         [&](KvbString& e) { return manager->exportObjectByPath("Top/A", "Rule", document, e); },
         "Unable to find folder/object by path: \"Top/A\""},
        {"delete by path", [&](KvbString& e) { return manager->deleteObjectByPath("Top/A", "Rule", e); },
         "Unable to find folder/object by path: \"Top/A\""},
        {"import to a path", [&](KvbString& e) { return manager->importObjectToPath("Top/A", KvbString(doc), e); },
         "The import/export manager has no repository."},
        {"update",
         [&](KvbString& e) { return manager->updateObjectOnImport(3, "Rule", "U", KvbString(doc), 0, e, nullptr); },
         "The Rule object with id=3 and uuid=U does not exist and cannot be updated."},
        {"import of no document", [&](KvbString& e) { return manager->importObject(KvbString(), 0, e); },
         "No document was given to import."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh text for each case, so a failure that gives no reason cannot pass with the one
        // before it.
        KvbString why;
        EXPECT_FALSE(c.run(why));
        EXPECT_EQ(why.str(), c.text);
    }
}

}  // namespace
}  // namespace domaintest
