// The import/export manager on every road: its failure texts with where
// they go, type and path look-ups, the import log, the update hand-off, the
// listener's lifetime, and a manager without a context.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "fault_rda.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/repository_import_export_manager.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repobjmgr.h"
#include "services/impexp/repmetacommon.h"

namespace domaintest {
namespace {

// Captured records are filtered by this logger name and by KVLOG_ERROR, so an error written under
// another logger does not count in the tests that use it.
constexpr const char* kLogger = "KV.Repos.ReposAdmin.ImportExport";

// Managers are given back through release() rather than delete. unique_ptr does not call its
// deleter for a null pointer, so a creation that returned null needs no check here.
struct ManagerRelease {
    void operator()(RepositoryImportExportManager* m) const { m->release(); }
};
using ManagerPtr = std::unique_ptr<RepositoryImportExportManager, ManagerRelease>;

// Keeps every message as "level|source|text".
class RecordingListener final : public RepositoryActionEvent {
  public:
    bool handleEvent(ActionEventLevel level, const KvbString& source, const KvbString& message) override {
        // The level is written as its number: the expectations hold 2 for the "Starting ..." lines
        // and for the ACTION_EVENT_INFO messages of a recording kind, and 0 for failure texts, as
        // in "2|Top/Rule A|working".
        lines.push_back(std::to_string(level) + "|" + source.str() + "|" + message.str());
        return true;
    }
    std::vector<std::string> lines;
};

// A kind that records what the manager hands it: the arguments, and the
// target properties of the root at the moment of the hand-off. It answers
// with result and text, sends `say` to the listener first, and throws when
// asked to.
class RecordingKind final : public RepositoryObjectManagerImpl {
  public:
    using RepositoryObjectManagerImpl::RepositoryObjectManagerImpl;

    // The recording only notes the call and deletes nothing, so a row "deleted" through it can
    // still be found by later look-ups of the same test.
    bool deleteObject(int objectId, const KvbString& objectUUID, KvbString& errorText) override {
        return answer("delete " + std::to_string(objectId) + " " + objectUUID.str(), errorText);
    }
    bool exportObject(int objectId, const KvbString& objectUUID, KvbString& document, KvbString& errorText) override {
        // Filled before answer() runs, so the document is set even when the kind refuses or
        // throws. The path test reads this text back to see that the manager passes the kind's
        // document on to the caller.
        document = KvbString("<exported/>");
        return answer("export " + std::to_string(objectId) + " " + objectUUID.str(), errorText);
    }
    bool importObject(RepositoryMetadataObject* root, int folderId, const KvbString& newName,
                      KvbString& errorText) override {
        return answer("import " + root->getType().str() + " folder=" + std::to_string(folderId) + " name=" +
                          newName.str(),
                      errorText);
    }
    bool updateObjectOnImport(RepositoryMetadataObject* root, int targetId, const KvbString& targetUUID, int folderId,
                              const KvbString& targetName, KvbString& errorText) override {
        // Start values that no expectation uses, so they cannot pass for marks set by the manager:
        // even the metric updated with an empty UUID is expected to show "TARGETUUID=" and not
        // "none".
        int id = -1;
        KvbString uuid("none");
        // The properties are read from the context and not from the arguments because the two may
        // differ: an update called with UUID "GIVEN" hands over the stored "RULE-5" as an argument
        // and leaves "GIVEN" in the property.
        context()->getIntProperty(root, ImportTargetProperties::TargetId, id);
        context()->getStringProperty(root, ImportTargetProperties::TargetUUID, uuid);
        return answer("update " + std::to_string(targetId) + " " + targetUUID.str() + " folder=" +
                          std::to_string(folderId) + " name=" + targetName.str() + " TARGETID=" + std::to_string(id) +
                          " TARGETUUID=" + uuid.str(),
                      errorText);
    }

    std::vector<std::string> calls;
    bool result = true;
    std::string text;
    std::vector<std::string> say;
    bool raise = false;

  private:
    // The order matters to the tests: the call is recorded first, then the messages go out, then
    // the exception is thrown. A kind that raises has therefore still left its call and its
    // messages, but never its text. With an empty text errorText is left as it came in.
    bool answer(const std::string& call, KvbString& errorText) {
        calls.push_back(call);
        // The messages go to the context and not to a listener of the test, so they arrive only
        // where the manager has the context pointing at that moment.
        for (const std::string& s : say) context()->logMessage(ACTION_EVENT_INFO, KvbString(s));
        if (raise) throw std::runtime_error("kind failed");
        if (!text.empty()) errorText = KvbString(text);
        return result;
    }
};

// Builds the smallest document the tests need, one root object with a NAME, in a context of its
// own, so the manager's context is untouched and the document can be made even for a manager that
// has none. The name "from the document" can be told apart from names taken from a path ("Item")
// or from the target row ("Rule A").
std::string documentOf(const char* type, const char* uuid = "DOC-UUID") {
    std::unique_ptr<RepositoryMetadataSerializationContext, void (*)(RepositoryMetadataSerializationContext*)> c(
        createRepositoryMetadataSerializationContext(), [](RepositoryMetadataSerializationContext* x) { x->release(); });
    RepositoryMetadataObject* root = c->createObject(type, uuid);
    root->setAttribute("NAME", "from the document");
    KvbString doc, error;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_TRUE(c->serialize(root, doc, error, true)) << error.str();
    return doc.str();
}

class ImpExpTest : public DomainTest {
  public:
    // Puts a recording kind in the place of type's object manager.
    RecordingKind* record(const char* type) {
        // Each call installs a fresh recorder with no calls, result true and raise false.
        // Recording the same type again, as the failure table does with "Rule", moves the earlier
        // recorder to replaced_, where it stays alive until TearDown, so pointers a test still
        // holds to it remain valid.
        auto* kind = new RecordingKind(impl_);
        RepositoryObjectManagerImpl* previous = impl_->replaceObjectManager(type, kind);
        EXPECT_NE(previous, nullptr) << type;
        replaced_.push_back(previous);
        return kind;
    }

  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function. Without this
        // check the code below would go on with a repository that may not be there.
        if (HasFatalFailure()) return;
        manager_.reset(repo()->createImportExportManager());
        ASSERT_NE(manager_, nullptr);
        // The concrete class is needed for replaceObjectManager, findObjectManager and
        // serializationContext. impl_ owns nothing: it points at the object manager_ holds and
        // must not be used after manager_ is reset.
        impl_ = dynamic_cast<RepositoryImportExportManagerImpl*>(manager_.get());
        ASSERT_NE(impl_, nullptr);
    }
    void TearDown() override {
        // The manager goes first, then the kinds that were taken out of it, and the base fixture
        // last, so that the manager made from repo() is gone before the base takes down its own
        // state.
        manager_.reset();
        for (RepositoryObjectManagerImpl* m : replaced_) releaseObjectManager(m);
        DomainTest::TearDown();
    }

    // Folder "Top" (id 1) with "Inner" (id 2) under it.
    void folders() {
        // Parent 0 is the root: "Top" lies directly under it, so folder 2 has the path
        // "Top/Inner", and a path without a slash stands for an object in folder 0.
        insertFolderRow(1, KvbDatavar(0), "Top", "top");
        insertFolderRow(2, KvbDatavar(1), "Inner", "inner");
    }

    ManagerPtr manager_;
    RepositoryImportExportManagerImpl* impl_ = nullptr;
    std::vector<RepositoryObjectManagerImpl*> replaced_;
};

// ---------------------------------------------------------------- the failure table

struct FailureCase {
    const char* name;
    // Runs the operation with the listener (where it takes one).
    std::function<bool(ImpExpTest*, RepositoryImportExportManager*, KvbString&, RecordingListener*)> run;
    // The whole error text; "before: " first when the text is appended.
    std::string errorText;
    // The texts of the level-5 records of the import/export logger.
    std::vector<std::string> logged;
    // What the listener received.
    std::vector<std::string> heard;
};

class ImpExpFailureTest : public ImpExpTest {};

TEST_P(ImpExpFailureTest, EachFailureSaysWhyWhereTheManagerSendsIt) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    // An object that exists although no object manager handles its type. With it the "Dashboard"
    // cases can fail only on the type and not on a missing object.
    insertObject("Dashboard", 6, "Board", KvbDatavar(1), "BOARD-6");
    const std::string notDocument = "not a document";
    KvbString parseError;
    {
        std::unique_ptr<RepositoryMetadataSerializationContext, void (*)(RepositoryMetadataSerializationContext*)> c(
            createRepositoryMetadataSerializationContext(),
            [](RepositoryMetadataSerializationContext* x) { x->release(); });
        // The reason for the refusal is taken from a separate context instead of being spelled
        // out, so the table checks that the manager passes the parser's text on, whatever its
        // wording.
        EXPECT_EQ(c->parse(KvbString(notDocument), parseError), nullptr);
    }
    // Builds the expected text from the same catalogue message the manager is expected to use. The
    // type appears in it exactly as the caller wrote it, "rule" or "RULE", next to the operation
    // and the list of the nine known types.
    const auto unknown = [](const char* type, const char* operation) {
        return kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1781, type, operation,
                               "Task, Rule, CustomMetric, DataExploration, ProfileJob, Collection, Source, "
                               "Threshold, Dimension")
            .str();
    };
    const auto noFolder = [](const char* path) {
        return kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1782, path).str();
    };

    // The cases share one manager and run in this order. Recorders put in by a case stay for those
    // after it, which is why the three cases that replace the "Rule" kind stand last and the
    // others meet the kinds the manager came with.
    const std::vector<FailureCase> cases = {
        {"export without a type",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             KvbString doc;
             // The starting line is sent before the type is checked, so the listener hears two
             // lines. The double space in "[UNKNOWN  Id=-1 UUID=]" is where the empty type stands.
             return m->exportObject(-1, "", "", doc, e, l);
         },
         "Type not specified to export object.  You must specify a type for export.",
         {"Type not specified to export object.  You must specify a type for export."},
         {"2|[UNKNOWN  Id=-1 UUID=]|Starting serialization of Database object.",
          "0|[UNKNOWN  Id=-1 UUID=]|Type not specified to export object.  You must specify a type for export."}},
        {"export of a type differing in letter case",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             KvbString doc;
             // The unknown type is logged and returned, but the listener hears only the starting
             // line. The update cases further down differ: there the failure text is heard as
             // well.
             return m->exportObject(5, "rule", "RULE-5", doc, e, l);
         },
         unknown("rule", "export"),
         {unknown("rule", "export")},
         {"2|[UNKNOWN rule Id=5 UUID=RULE-5]|Starting serialization of Database object."}},
        {"export of an unknown type by path",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             KvbString doc;
             // "Top/Board" does exist as a Dashboard, so the refusal comes from the type and not
             // from the path.
             return m->exportObjectByPath("Top/Board", "Dashboard", doc, e);
         },
         unknown("Dashboard", "export"),
         {unknown("Dashboard", "export")},
         {}},
        {"export by path of a missing object",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             KvbString doc;
             // The folder exists and only the last part of the path does not, so the text quotes
             // the whole path. In the next case the folder is missing and the text names the
             // folder alone.
             return m->exportObjectByPath("Top/Rule B", "Rule", doc, e);
         },
         "Unable to find folder/object by path: \"Top/Rule B\"",
         {"Unable to find folder/object by path: \"Top/Rule B\""},
         {}},
        {"export by path of a missing folder",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             KvbString doc;
             // A missing folder leaves no level-5 record under this logger on export, unlike the
             // import to a missing folder below, which expects one.
             return m->exportObjectByPath("Nowhere/Rule A", "Rule", doc, e);
         },
         noFolder("Nowhere"),
         {},
         {}},
        {"delete of a type differing in letter case",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             return m->deleteObjectByPath("Top/Rule A", "RULE", e);
         },
         unknown("RULE", "delete"),
         {unknown("RULE", "delete")},
         {}},
        {"delete by path of a missing object",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             // "Rule A" lies in "Top" and not in "Top/Inner": the look-up takes the named folder
             // alone and does not fall back to the parent.
             return m->deleteObjectByPath("Top/Inner/Rule A", "Rule", e);
         },
         "Unable to find folder/object by path: \"Top/Inner/Rule A\"",
         {"Unable to find folder/object by path: \"Top/Inner/Rule A\""},
         {}},
        {"import of an unknown type",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             // importObject is given no type. The only place "Dashboard" can come from is the root
             // object of the document.
             return m->importObject(KvbString(documentOf("Dashboard")), 0, e);
         },
         unknown("Dashboard", "import"),
         {unknown("Dashboard", "import")},
         {}},
        {"import of a text that is no document",
         [notDocument](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             // The caller gets the parser's reason followed by the import log, here with no
             // entries, while the log record holds the reason alone.
             return m->importObject(KvbString(notDocument), 0, e);
         },
         parseError.str() + "\nImport Log:\n",
         {parseError.str()},
         {}},
        {"import to a taken path",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             // The folder is written "top" and still matches "Top", while the text quotes the path
             // as the caller gave it.
             return m->importObjectToPath("top/Rule A", KvbString(documentOf("Rule")), e);
         },
         "An object already exists at the path: top/Rule A",
         {"An object already exists at the path: top/Rule A"},
         {}},
        {"import to a missing folder",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             // The last part of the path is the name for the new object, so only "Top/Gone" is
             // looked up as a folder and named in the text.
             return m->importObjectToPath("Top/Gone/Rule A", KvbString(documentOf("Rule")), e);
         },
         noFolder("Top/Gone"),
         {noFolder("Top/Gone")},
         {}},
        {"import to a path of an unknown type",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             return m->importObjectToPath("Top/New", KvbString(documentOf("Dashboard")), e);
         },
         unknown("Dashboard", "import"),
         {unknown("Dashboard", "import")},
         {}},
        {"update with a document of another type",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             return m->updateObjectOnImport(5, "Task", "RULE-5", KvbString(documentOf("Rule")), 1, e, l);
         },
         "The object type \"Task\" appears to differ from imported object type \"Rule\".",
         {"The object type \"Task\" appears to differ from imported object type \"Rule\"."},
         {"2|[UNKNOWN Task Id=5 UUID=RULE-5]|Starting de-serialization of Database object.",
          "0|[UNKNOWN Task Id=5 UUID=RULE-5]|The object type \"Task\" appears to differ from imported object type "
          "\"Rule\"."}},
        {"update of a missing target",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             return m->updateObjectOnImport(99, "Rule", "GONE", KvbString(documentOf("Rule")), 1, e, l);
         },
         "The Rule object with id=99 and uuid=GONE does not exist and cannot be updated.",
         {"The Rule object with id=99 and uuid=GONE does not exist and cannot be updated."},
         {"2|[UNKNOWN Rule Id=99 UUID=GONE]|Starting de-serialization of Database object.",
          "0|[UNKNOWN Rule Id=99 UUID=GONE]|The Rule object with id=99 and uuid=GONE does not exist and cannot be "
          "updated."}},
        {"update of a registered type that has no object manager",
         [](ImpExpTest*, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             // The path "Top/Board" is found for the listener, since the repository knows the type
             // and holds the object. The failure comes only when a kind to hand the update to is
             // looked for.
             return m->updateObjectOnImport(6, "Dashboard", "BOARD-6", KvbString(documentOf("Dashboard")), 1, e, l);
         },
         unknown("Dashboard", "update on import"),
         {unknown("Dashboard", "update on import")},
         {"2|Top/Board|Starting de-serialization of Database object.",
          "0|Top/Board|" + unknown("Dashboard", "update on import")}},
        {"a kind that refuses",
         [](ImpExpTest* t, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             // The kind's own text replaces what the caller had in the error string and is logged,
             // but the listener does not get it.
             RecordingKind* kind = t->record("Rule");
             kind->result = false;
             kind->text = "NOT IMPLEMENTED.";
             KvbString doc;
             return m->exportObject(5, "Rule", "RULE-5", doc, e, l);
         },
         "NOT IMPLEMENTED.",
         {"NOT IMPLEMENTED."},
         {"2|Top/Rule A|Starting serialization of Database object."}},
        {"import that fails unexpectedly",
         [](ImpExpTest* t, RepositoryImportExportManager* m, KvbString& e, RecordingListener*) {
             RecordingKind* kind = t->record("Rule");
             // Both messages are sent before the exception, so the expected text shows that the
             // import log collected up to the failure still reaches the caller.
             kind->say = {"one", "two"};
             kind->raise = true;
             // After an exception the text is appended, so "before: " stays in front, and the log
             // record has a different, shorter wording than the caller's text.
             return m->importObject(KvbString(documentOf("Rule")), 1, e);
         },
         "before: The object could not be imported due to an unknown error.\nImport Log:\n() Info: one\n() Info: two",
         {"Error importing object."},
         {}},
        {"update that fails unexpectedly",
         [](ImpExpTest* t, RepositoryImportExportManager* m, KvbString& e, RecordingListener* l) {
             // The text is appended for the caller here too, but the listener gets it without the
             // "before: " in front, and this logger records nothing.
             t->record("Rule")->raise = true;
             return m->updateObjectOnImport(5, "Rule", "RULE-5", KvbString(documentOf("Rule")), 1, e, l);
         },
         "before: The object could not be updated on import due to an unknown error.",
         {},
         {"2|Top/Rule A|Starting de-serialization of Database object.",
          "0|Top/Rule A|The object could not be updated on import due to an unknown error."}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        // A fresh marker for each case: it is gone from the expected text where the manager
        // replaces the string and stays where the manager appends to it.
        KvbString error("before: ");
        std::vector<std::string> logged;
        {
            // The capture covers the operation alone. The message sent to the context further down
            // comes after it has ended and so cannot enter the comparison.
            KvlogCaptureScope capture;
            EXPECT_FALSE(c.run(this, manager_.get(), error, &listener));
            for (const KvlogRecord& r : capture.sink().records(kLogger, KVLOG_ERROR)) logged.push_back(r.text);
        }
        EXPECT_EQ(error.str(), c.errorText);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(listener.lines, c.heard);
        // Whatever the path, the listener is the caller's again afterwards.
        impl_->serializationContext()->logMessage(ACTION_EVENT_ERROR, "after the operation");
        // The listener lives only for one turn of the loop. A context that still held it would
        // call into a destroyed object in the next case.
        EXPECT_EQ(listener.lines, c.heard);
    }
}

// The whole table is one test for each road, so a case that fails is told from the others by its
// SCOPED_TRACE name.
INSTANTIATE_TEST_SUITE_P(Roads, ImpExpFailureTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- look-ups and hand-offs

TEST_P(ImpExpTest, EveryTypeOfTheTableIsKnownExactly) {
    // The same nine names, in the same order, as in the text for an unknown type in the failure
    // table. A type added to the manager has to be added in both places.
    for (const char* type : {"Task", "Rule", "CustomMetric", "DataExploration", "ProfileJob", "Collection", "Source",
                             "Threshold", "Dimension"}) {
        SCOPED_TRACE(type);
        ASSERT_NE(impl_->findObjectManager(type), nullptr);
        // A known type reaches its kind (a stub until it is built).
        const std::string t = type;
        // t is a std::string so that == compares characters; on the const char* itself it would
        // compare addresses.
        if (t == "DataExploration") {
            KvbString error;
            EXPECT_FALSE(manager_->importObject(KvbString(documentOf(type)), 0, error));
            EXPECT_EQ(error.str(), "NOT IMPLEMENTED.");
        }
        if (t == "Task") {
            KvbString error;
            EXPECT_TRUE(manager_->importObject(KvbString(documentOf(type)), 0, error)) << error.str();
        }
        // Each name of the table has capitals, so its lower-case form is a different string and
        // must not be found.
        EXPECT_EQ(impl_->findObjectManager(KvbString(type).lower()), nullptr);
        // Appends a zero byte and an "x", with the length 2 given so that the zero byte is kept.
        // "Task" becomes six characters that a comparison stopping at the zero byte would still
        // take for "Task".
        EXPECT_EQ(impl_->findObjectManager(KvbString(std::string(type) + std::string("\0x", 2))), nullptr);
    }
    EXPECT_EQ(impl_->findObjectManager("Dashboard"), nullptr);
    EXPECT_EQ(impl_->findObjectManager(""), nullptr);
    EXPECT_EQ(impl_->findObjectManager(KvbString()), nullptr);
}

TEST_P(ImpExpTest, PathsMatchFoldersIgnoringCaseAndNamesExactly) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(2), "RULE-5");
    insertObject("Source", 7, "Feed", KvbDatavar(1), "SRC-7");
    RecordingKind* rules = record("Rule");
    RecordingKind* sources = record("Source");
    KvbString doc, error;
    EXPECT_TRUE(manager_->exportObjectByPath("tOP/inner/Rule A", "Rule", doc, error)) << error.str();
    EXPECT_EQ(doc.str(), "<exported/>");
    // The folder part is right and only the letter case of the name differs, so this failure shows
    // that names are compared exactly.
    EXPECT_FALSE(manager_->exportObjectByPath("Top/Inner/rule a", "Rule", doc, error));
    EXPECT_EQ(error.str(), "Unable to find folder/object by path: \"Top/Inner/rule a\"");
    EXPECT_TRUE(manager_->deleteObjectByPath("TOP/INNER/Rule A", "Rule", error));
    // A type the folder listing does not cover is still found by path.
    EXPECT_TRUE(manager_->deleteObjectByPath("top/Feed", "Source", error));
    // Three calls were made for a Rule, but only two are recorded: the one whose path was not
    // found never reached the kind.
    EXPECT_EQ(rules->calls, (std::vector<std::string>{"export 5 RULE-5", "delete 5 RULE-5"}));
    EXPECT_EQ(sources->calls, (std::vector<std::string>{"delete 7 SRC-7"}));
    // Collections are no registered type: the folder manager cannot resolve
    // their paths, and its reason is the answer.
    EXPECT_FALSE(manager_->deleteObjectByPath("Top/Colours", "Collection", error));
    EXPECT_FALSE(error.isEmpty());
    // Collection does have an object manager, so the refusal must not be the text for an unknown
    // type. Its wording is otherwise left open.
    EXPECT_EQ(error.str().find("not a known type"), std::string::npos) << error.str();
}

TEST_P(ImpExpTest, ObjectPathsOfTheListenerAndTheUnknownStandIn) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(2), "RULE-5");
    insertObject("Rule", 8, "Loose", KvbDatavar(0), "RULE-8");
    // With a recorder in place the export itself does no work, and the test is left with the name
    // the manager finds for the object.
    record("Rule");
    struct Case {
        int id;
        const char* type;
        const char* uuid;
        std::string source;
        bool logs1591;
    };
    const Case cases[] = {
        {5, "Rule", "RULE-5", "Top/Inner/Rule A", false},
        {8, "Rule", "RULE-8", "Loose", false},
        {99, "Rule", "U-99", "[UNKNOWN Rule Id=99 UUID=U-99]", true},
        // A type with "%" is a value of the message, never its format.
        {3, "Ru%sle%d", "U%s", "[UNKNOWN Ru%sle%d Id=3 UUID=U%s]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RecordingListener listener;
        KvbString doc, error;
        std::vector<KvlogRecord> records;
        {
            KvlogCaptureScope capture;
            // The result is ignored on purpose: the recorder accepts even id 99, while the type
            // "Ru%sle%d" is refused. Only the first line heard and the log records matter here.
            manager_->exportObject(c.id, c.type, c.uuid, doc, error, &listener);
            records = capture.sink().records(kLogger, KVLOG_ERROR);
        }
        ASSERT_FALSE(listener.lines.empty());
        EXPECT_EQ(listener.lines[0], "2|" + c.source + "|Starting serialization of Database object.");
        // The stand-in is a name for the messages, no failure: message
        // 1591 is information, never a level-5 record.
        const std::string expected = kvb_get_message("t", 0, KVB_MODULE_REPOSITORY, 1591, c.type, c.id).str();
        if (c.logs1591) {
            // Makes sure the expected message really names the type. Were it some other text, the
            // comparison with the records below would hold without proving anything.
            EXPECT_NE(expected.find(c.type), std::string::npos) << expected;
        }
        for (const KvlogRecord& r : records) EXPECT_NE(r.text, expected);
    }
}

TEST_P(ImpExpTest, AnExportGoesOnWhenTheDatabaseCannotPlaceTheObject) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    RecordingKind* rules = record("Rule");
    FaultingReposDataAccess faulty(backend());
    // Three kinds of read are armed to fail on their first call, so the test does not depend on
    // which of them the path look-up uses on a given road.
    for (const FaultOp op : {FaultOp::ParamSelect, FaultOp::StatementSelect, FaultOp::CursorNext})
        faulty.failCall(op, 1, "the path look-up failed");
    // Put in only after the rows are written and the recorder is set, so that the armed failures
    // are not used up by the preparation.
    interposeBackend(&faulty);
    RecordingListener listener;
    KvbString doc, error;
    std::vector<std::string> logged;
    {
        KvlogCaptureScope capture;
        // EXPECT and not ASSERT: an early return would skip the call that takes the faulting
        // backend out again, while faulty is a local object that ends with this test.
        EXPECT_TRUE(manager_->exportObject(5, "Rule", "RULE-5", doc, error, &listener)) << error.str();
        logged = errorRecords(capture);
    }
    interposeBackend(nullptr);
    ASSERT_FALSE(listener.lines.empty());
    EXPECT_EQ(listener.lines[0], "2|[UNKNOWN Rule Id=5 UUID=RULE-5]|Starting serialization of Database object.");
    // The read that failed is recorded once, where it failed; the stand-in
    // name adds none.
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_NE(logged[0].find("the path look-up failed"), std::string::npos) << logged[0];
    // The kind is given the id and UUID the caller passed in, so the export can go on without the
    // path that could not be read.
    EXPECT_EQ(rules->calls, (std::vector<std::string>{"export 5 RULE-5"}));
}

TEST_P(ImpExpTest, ImportToPathTakesTheNameOfThePathUnlessTheTypeHoldsIt) {
    folders();
    insertObject("Rule", 5, "Item", KvbDatavar(1), "RULE-5");
    RecordingKind* jobs = record("ProfileJob");
    RecordingKind* metrics = record("CustomMetric");
    KvbString error;
    // Only an object of the document's own type takes the path.
    EXPECT_TRUE(manager_->importObjectToPath("Top/Item", KvbString(documentOf("ProfileJob")), error)) << error.str();
    // A path without a slash has no folder part, so the object goes to folder 0 under the name
    // "Item".
    EXPECT_TRUE(manager_->importObjectToPath("Item", KvbString(documentOf("CustomMetric")), error)) << error.str();
    // The name is "Item", from the path, and not the "from the document" that the document
    // carries.
    EXPECT_EQ(jobs->calls, (std::vector<std::string>{"import ProfileJob folder=1 name=Item"}));
    EXPECT_EQ(metrics->calls, (std::vector<std::string>{"import CustomMetric folder=0 name=Item"}));
    EXPECT_FALSE(manager_->importObjectToPath("Top/Item", KvbString(documentOf("Rule")), error));
    EXPECT_EQ(error.str(), "An object already exists at the path: Top/Item");
    // A differing name (letter case) is another name.
    record("Rule");
    // "Item" is taken by a Rule, yet "Top/item" is free for one. The recorder is in place because
    // only the manager's decision counts here, not a real import.
    EXPECT_TRUE(manager_->importObjectToPath("Top/item", KvbString(documentOf("Rule")), error)) << error.str();
}

TEST_P(ImpExpTest, UpdateFindsItsTargetAndMarksTheRootBeforeTheHandOff) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    CommonRepositoryDataAccess* common = repo()->createCommonDataAccess();
    ASSERT_NE(common, nullptr);
    const int metric = common->addCustomMetric("Metric M", "", "x", "");
    const int collection = common->addGlobalCategory("Colours", "of things");
    KvbString metricUUID;
    {
        // The metric was added without a UUID given by the test, so the stored one is read back
        // for the comparison below. The column is found by its name and not by a fixed position,
        // and the block ends the cursor before common is released.
        CursorPtr rows(common->findCustomMetric(metric, "", ""));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->next(), FETCH_ROW);
        for (int i = 0; i < rows->getNumCols(); ++i)
            if (rows->getColName(i).equals("CM_UUID", false)) metricUUID = rows->getString(i);
    }
    common->release();
    // Checked after the release, so that a failed check does not leave common unreleased.
    ASSERT_GT(metric, 0);
    ASSERT_GT(collection, 0);

    RecordingKind* rules = record("Rule");
    RecordingKind* metrics = record("CustomMetric");
    RecordingKind* collections = record("Collection");
    KvbString error;
    // "GIVEN" differs from the stored "RULE-5" and is still accepted: the target is found by its
    // id.
    EXPECT_TRUE(manager_->updateObjectOnImport(5, "Rule", "GIVEN", KvbString(documentOf("Rule")), 1, error, nullptr));
    EXPECT_TRUE(manager_->updateObjectOnImport(metric, "CustomMetric", "", KvbString(documentOf("CustomMetric")), 0,
                                               error, nullptr));
    EXPECT_TRUE(manager_->updateObjectOnImport(collection, "Collection", "G", KvbString(documentOf("Collection")), 0,
                                               error, nullptr));
    // The name "Rule A" is that of the target row and not the one in the document. The stored UUID
    // travels as the argument, the caller's as the property.
    EXPECT_EQ(rules->calls,
              (std::vector<std::string>{"update 5 RULE-5 folder=1 name=Rule A TARGETID=5 TARGETUUID=GIVEN"}));
    EXPECT_EQ(metrics->calls, (std::vector<std::string>{"update " + std::to_string(metric) + " " + metricUUID.str() +
                                                        " folder=0 name=Metric M TARGETID=" + std::to_string(metric) +
                                                        " TARGETUUID="}));
    // The two spaces after the id enclose an empty UUID: for a Collection none is handed over as
    // an argument, although the caller's "G" is still set as the property.
    EXPECT_EQ(collections->calls, (std::vector<std::string>{"update " + std::to_string(collection) +
                                                            "  folder=0 name=Colours TARGETID=" +
                                                            std::to_string(collection) + " TARGETUUID=G"}));
    // Each kind refuses an id its table does not hold.
    EXPECT_FALSE(manager_->updateObjectOnImport(metric + 100, "CustomMetric", "", KvbString(documentOf("CustomMetric")),
                                                0, error, nullptr));
    EXPECT_EQ(error.str(), "The CustomMetric object with id=" + std::to_string(metric + 100) +
                               " and uuid= does not exist and cannot be updated.");
    EXPECT_FALSE(manager_->updateObjectOnImport(collection + 100, "Collection", "", KvbString(documentOf("Collection")),
                                                0, error, nullptr));
    // The counts stay at one, so the two refused updates never reached their kinds.
    EXPECT_EQ(metrics->calls.size(), 1u);
    EXPECT_EQ(collections->calls.size(), 1u);
}

TEST_P(ImpExpTest, ListenersAreHeardOnlyDuringTheirOperation) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    RecordingKind* rules = record("Rule");
    rules->say = {"working"};
    RecordingListener exportListener, updateListener;
    KvbString doc, error;
    ASSERT_TRUE(manager_->exportObject(5, "Rule", "RULE-5", doc, error, &exportListener)) << error.str();
    ASSERT_TRUE(manager_->updateObjectOnImport(5, "Rule", "RULE-5", KvbString(documentOf("Rule")), 1, error,
                                               &updateListener))
        << error.str();
    // The list is compared after the update has also run: its messages went to the other listener
    // and added nothing here.
    EXPECT_EQ(exportListener.lines,
              (std::vector<std::string>{"2|Top/Rule A|Starting serialization of Database object.",
                                        "2|Top/Rule A|working"}));
    EXPECT_EQ(updateListener.lines.size(), 2u);
    // An import's collecting listener is gone with the import as well.
    ASSERT_TRUE(manager_->importObject(KvbString(documentOf("Rule")), 1, error)) << error.str();
    // Sent when no operation is running. Both listeners must stay at two lines, the starting one
    // and "working".
    impl_->serializationContext()->logMessage(ACTION_EVENT_ERROR, "later");
    EXPECT_EQ(exportListener.lines.size(), 2u);
    EXPECT_EQ(updateListener.lines.size(), 2u);
}

TEST_P(ImpExpTest, WithoutAContextOnlyDeleteWorks) {
    folders();
    insertObject("Rule", 5, "Rule A", KvbDatavar(1), "RULE-5");
    // The switch is on only while this one manager is created. It must be off again before
    // documentOf, which needs a context of its own to build the document.
    kvresTestSetSerializationContextFail(true);
    ManagerPtr bare(repo()->createImportExportManager());
    kvresTestSetSerializationContextFail(false);
    ASSERT_NE(bare, nullptr);
    auto* impl = dynamic_cast<RepositoryImportExportManagerImpl*>(bare.get());
    ASSERT_EQ(impl->serializationContext(), nullptr);
    // The five operations that need a context are all expected to give this same text, although
    // the object, the paths and the document used with them are valid.
    const std::string text = "The serialization context could not be created.";
    const std::string document = documentOf("Rule");
    const std::vector<std::pair<const char*, std::function<bool(KvbString&)>>> cases = {
        {"export",
         [&](KvbString& e) {
             KvbString doc;
             return bare->exportObject(5, "Rule", "RULE-5", doc, e, nullptr);
         }},
        {"export by path",
         [&](KvbString& e) {
             KvbString doc;
             return bare->exportObjectByPath("Top/Rule A", "Rule", doc, e);
         }},
        {"import", [&](KvbString& e) { return bare->importObject(KvbString(document), 0, e); }},
        {"import to a path", [&](KvbString& e) { return bare->importObjectToPath("Top/New", KvbString(document), e); }},
        {"update",
         [&](KvbString& e) { return bare->updateObjectOnImport(5, "Rule", "", KvbString(document), 1, e, nullptr); }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        KvbString error;
        // Declared inside the loop, so each operation is judged by its own records and not by
        // those of the one before.
        KvlogCaptureScope capture;
        EXPECT_FALSE(run(error));
        EXPECT_EQ(error.str(), text);
        const auto records = capture.sink().records(kLogger, KVLOG_ERROR);
        ASSERT_FALSE(records.empty());
        // Only the last record is compared, so an operation may log something else before the
        // reason.
        EXPECT_EQ(records.back().text, text);
    }
    // Delete by path needs no context: it reaches the kind.
    KvbString error;
    // The bare manager has its own kinds and no recorder was put into it, so this delete is a real
    // one and the row must be gone afterwards.
    EXPECT_TRUE(bare->deleteObjectByPath("Top/Rule A", "Rule", error)) << error.str();
    EXPECT_EQ(count("RULE", "RU_ID = 5"), 0);
}

// A document is UTF-8: the bytes FF FE in an XML attribute or in an
// object's attribute value are refused by every entry that reads a document,
// with a text naming the element, before anything is written or an id drawn.
// The same document with a well-formed character in their place imports.
TEST_P(ImpExpTest, ADocumentThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    folders();
    CommonRepositoryDataAccess* common = repo()->createCommonDataAccess();
    ASSERT_NE(common, nullptr);
    // The two marks end up in different places of the exported document: the UUID in an XML
    // attribute of the object, the name in the text of an attribute value. Replacing one mark
    // therefore damages exactly the place under test.
    const int rule = common->addRule("Rule MARK-TEXT", "T", "x > 0", "", "", "u", "UUID-MARK-ATTR", 1, "", "");
    common->release();
    ASSERT_GT(rule, 0);
    KvbString exported, error;
    ASSERT_TRUE(manager_->exportObject(rule, "Rule", "UUID-MARK-ATTR", exported, error, nullptr)) << error.str();
    // Replaces the first occurrence of the mark in a fresh copy of the export, so each case starts
    // from the undamaged document. A mark that is not found is reported and the text comes back
    // unchanged.
    auto with = [&](const std::string& mark, const std::string& bytes) {
        std::string text = exported.str();
        const std::size_t at = text.find(mark);
        EXPECT_NE(at, std::string::npos) << mark << "\n" << text;
        if (at != std::string::npos) text.replace(at, mark.size(), bytes);
        return KvbString(text);
    };
    struct Place {
        const char* what;
        std::string mark;
        std::string element;  // named in the reason
    };
    const Place places[] = {
        {"an XML attribute of an object", "MARK-ATTR", "\"Object\""},
        {"the text of an object's attribute", "MARK-TEXT", "\"Attr\""},
    };
    using Entry = std::function<bool(const KvbString&, KvbString&)>;
    const std::pair<const char*, Entry> entries[] = {
        {"importObject", [&](const KvbString& d, KvbString& e) { return manager_->importObject(d, 1, e); }},
        {"importObjectToPath",
         [&](const KvbString& d, KvbString& e) { return manager_->importObjectToPath("Top/Other", d, e); }},
        {"updateObjectOnImport",
         [&](const KvbString& d, KvbString& e) {
             return manager_->updateObjectOnImport(rule, "Rule", "UUID-MARK-ATTR", d, 1, e, nullptr);
         }},
    };
    // Taken once, after the rule was added and exported. Each refused call has to leave this trace
    // exactly as it was.
    const std::vector<std::string> before = writeTrace("RULE");
    for (const Place& place : places)
        for (const auto& [name, run] : entries) {
            SCOPED_TRACE(std::string(name) + ", " + place.what);
            KvbString why;
            // The bytes FF and FE occur nowhere in well-formed UTF-8, so the document is invalid
            // whatever stands around them.
            EXPECT_FALSE(run(with(place.mark, "\xFF\xFE"), why));
            EXPECT_NE(why.str().find("not valid UTF-8"), std::string::npos) << why.str();
            EXPECT_NE(why.str().find(place.element), std::string::npos) << why.str();
            EXPECT_EQ(writeTrace("RULE"), before) << "no row written and no id drawn";
        }
    // A new rule (another UUID) with the well-formed character in its name.
    std::string good = with("MARK-TEXT", "\xC3\xA9").str();
    // Replaces each occurrence of the nine-character mark, so the UUID is changed wherever the
    // document repeats it. The loop ends because the new bytes do not contain the mark. The UUID
    // now differs from that of the exported rule.
    for (std::size_t at = good.find("MARK-ATTR"); at != std::string::npos; at = good.find("MARK-ATTR"))
        good.replace(at, 9, "\xC3\xA9");
    EXPECT_TRUE(manager_->importObject(KvbString(good), 1, error)) << error.str();
    int imported = 0;
    // The comparison is done before the addition, so each matching row adds one. The exported rule
    // keeps "MARK-TEXT" in its name and is not counted. The "|" can follow \xA9 directly because
    // it is no hex digit and does not extend the escape.
    for (const std::string& row : writeTrace("RULE")) imported += row.find("Rule \xC3\xA9|") != std::string::npos;
    EXPECT_EQ(imported, 1);
}

TEST_P(ImpExpTest, ASecondRepositoryOnThisRoadOrAnother) {
    // The loop needs no bound because road() is one of the values of kRoads, from which the suite
    // is instantiated.
    std::size_t self = 0;
    while (kRoads[self].road != road()) ++self;
    // Takes the next road and wraps round at the end: with two roads, index 1 gives (1 + 1) % 2 =
    // 0. With a single road it gives the test's own road again.
    const Road other = kRoads[(self + 1) % std::size(kRoads)].road;
    Repository* second = openSecondRepository(other);
    ASSERT_NE(second, nullptr);
    // Differing UUIDs show that this is a second repository and not the first one opened once
    // more.
    EXPECT_NE(second->getRepositoryUUID().str(), repo()->getRepositoryUUID().str());
    ManagerPtr there(second->createImportExportManager());
    ASSERT_NE(there, nullptr);
    KvbString error;
    // The path has no folder part, so the look-up goes to the root of the second repository, and
    // its plain "not found" answer shows that the manager works there.
    EXPECT_FALSE(there->deleteObjectByPath("Nothing", "Rule", error));
    EXPECT_EQ(error.str(), "Unable to find folder/object by path: \"Nothing\"");
}

// Needed besides the instantiation above: the tests of ImpExpTest and of the class derived from it
// are separate suites, and instantiating one does not run the other.
INSTANTIATE_TEST_SUITE_P(Roads, ImpExpTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
