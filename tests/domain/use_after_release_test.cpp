// Objects a repository handed out, used after a careless caller released the
// repository first (twice, even): each keeps the repository open and works, and the last
// release closes the connection. Run under REPOS_SANITIZE=ON this also shows
// that no call touches freed memory and that nothing is left behind.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "domain_fixture.h"
#include "reposadmin/reposadmin.h"

namespace domaintest {
namespace {

// This process's open descriptors on path: a SQLite connection keeps its
// database file open for exactly as long as it lives.
int openDescriptors(const std::string& path) {
    namespace fs = std::filesystem;
    // Links under /proc/self/fd hold absolute, resolved paths, so the argument is resolved the
    // same way before comparing. The weak form also accepts a path whose last parts do not exist
    // yet.
    const fs::path target = fs::weakly_canonical(path);
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path link = fs::read_symlink(entry.path(), ec);
        // A descriptor whose link cannot be read is skipped instead of throwing. Only an exact
        // path match counts, so sockets, pipes and files beside the database with a suffix on
        // their name add nothing.
        if (!ec && link == target) ++n;
    }
    return n;
}

// One kind of object a repository hands out. make takes the object from the
// repository (releasing any helper it needed on the way); use calls it after
// the repository was released and says whether the call worked, the reason
// in *why when it did not.
struct KeptKind {
    // Shown through SCOPED_TRACE, so a failure inside the loop tells which kind it belongs to.
    const char* name;
    // Gives an empty pointer when the object could not be made; otherwise the pointer's deleter
    // calls release() on the object.
    std::function<std::shared_ptr<void>(Repository*)> make;
    // Borrows the object and must get the pointer that make of the same entry returned, because
    // the void* is cast back without a check.
    std::function<bool(void*, std::string*)> use;
};

// Hides T behind void* so that unrelated classes fit in one vector. Both lambdas are built from
// the same T, which is what makes the static_cast in use valid.
template <class T>
KeptKind kind(const char* name, std::function<T*(Repository*)> make, std::function<bool(T*, std::string*)> use) {
    return {name,
            [make](Repository* repository) -> std::shared_ptr<void> {
                T* object = make(repository);
                // A shared_ptr built from a null pointer with a custom deleter still runs that
                // deleter, which would call release() through null. Returning an empty one avoids
                // this and lets the test report the failure.
                if (object == nullptr) return nullptr;
                // The deleter is stored with the original T*, so release() is called on the right
                // type although the pointer handed out is void.
                return std::shared_ptr<void>(object, [](T* o) { o->release(); });
            },
            [use](void* object, std::string* why) { return use(static_cast<T*>(object), why); }};
}

// Takes over the cursor, so callers pass a fresh result straight in and must not use it again. A
// null cursor counts as having no row.
bool hasRow(ReposDataAccessCursor* cursor) {
    CursorPtr owned(cursor);
    return owned != nullptr && owned->next() == FETCH_ROW;
}

std::vector<KeptKind> keptKinds() {
    // Shared by the two lambdas of the import and export entry: make stores the id of the rule it
    // adds, use exports that rule. A plain int captured by value would still be -1 in use.
    auto ruleId = std::make_shared<int>(-1);
    return {
        kind<CommonRepositoryDataAccess>(
            "common data access", [](Repository* r) { return r->createCommonDataAccess(); },
            [](CommonRepositoryDataAccess* common, std::string* why) {
                const int id = common->addGlobalCategory("Kept", "added after the release");
                int found = -1;
                *why = "addGlobalCategory gave " + std::to_string(id);
                // The category is read back by name and must give the same id, so an insert that
                // returned 7 passes only if the lookup also finds 7.
                return id > 0 && common->getGlobalCategoryId("Kept", &found) && found == id;
            }),
        kind<ProfileRepositoryDataAccess>(
            "profile data access", [](Repository* r) { return r->createProfileDataAccess(); },
            [](ProfileRepositoryDataAccess* profile, std::string* why) {
                const int id = profile->addProfileJob("Kept job", "", "KEPT-JOB", 0, 0, "u", "u", 0);
                *why = "addProfileJob gave " + std::to_string(id);
                return id > 0 && hasRow(profile->getProfileJob(id));
            }),
        kind<ExplorerRepositoryDataAccess>(
            "exploration data access", [](Repository* r) { return r->createExplorerDataAccess(); },
            [](ExplorerRepositoryDataAccess* explorer, std::string* why) {
                int id = -1;
                const bool added = explorer->addConnection("KeptDb", "DSN=kept", "ODBC", &id);
                *why = "addConnection gave id " + std::to_string(id);
                return added && id > 0;
            }),
        kind<MetadataRepositoryDataAccess>(
            "metadata data access", [](Repository* r) { return r->createMetadataDataAccess(); },
            [](MetadataRepositoryDataAccess* metadata, std::string* why) {
                int id = -1;
                *why = "createFolder failed";
                // The folder is looked up only after createFolder succeeded; the preset reason
                // stands for a failure of either step.
                return metadata->createFolder(0, "KeptByMetadata", &id) &&
                       hasRow(metadata->getChildFolderByName(0, "KeptByMetadata"));
            }),
        kind<MonitorRepositoryDataAccess>(
            "monitoring data access", [](Repository* r) { return r->createMonitorDataAccess(); },
            [](MonitorRepositoryDataAccess* monitor, std::string* why) {
                *why = "addExecutionPropertyType failed";
                return monitor->addExecutionPropertyType("KEPT", "1") &&
                       hasRow(monitor->getExecutionPropertyTypes());
            }),
        kind<NCOARepositoryDataAccess>(
            "NCOA data access", [](Repository* r) { return r->createNCOADataAccess(); },
            [](NCOARepositoryDataAccess* ncoa, std::string* why) {
                CursorPtr history(ncoa->getPAFHistory(-1, true));
                *why = "getPAFHistory failed";
                // No history is expected for id -1, so a working query gives a cursor that ends at
                // once. A null cursor or any other fetch result is a failure.
                return history != nullptr && history->next() == FETCH_END;
            }),
        kind<RepositoryFolderManager>(
            "folder manager", [](Repository* r) { return r->createFolderManager(); },
            [](RepositoryFolderManager* folders, std::string* why) {
                int id = -1;
                KvbString path, name;
                // The name is read back through the id that createFolder filled in, so the order
                // of the two calls matters.
                const bool ok = folders->createFolder(0, "KeptByManager", &id) &&
                                folders->getPathFromId(id, &path, &name) && name == KvbString("KeptByManager");
                *why = folders->getErrorMessage().str();
                return ok;
            }),
        kind<RepositoryEventQueueManager>(
            "event queue", [](Repository* r) { return r->createEventQueueManager(); },
            [](RepositoryEventQueueManager* queue, std::string* why) {
                int id = -1;
                KvbString error;
                const bool ok = queue->addEvent("kept", 0, "", "one", &id, &error) &&
                                hasRow(queue->getEvents(0, 0.0, KvbString(), &error));
                *why = error.str();
                return ok;
            }),
        kind<RepositoryImpactAnalysis>(
            "impact analysis", [](Repository* r) { return r->createImpactAnalysis(); },
            [](RepositoryImpactAnalysis* analysis, std::string* why) {
                Owned<KvResource> made(analysis->createResource("kept", "File", "file|/kept|kept"));
                Owned<KvResource> found(analysis->findResource("File", "file|/kept|kept"));
                *why = analysis->getErrorMessage().str();
                return made != nullptr && found != nullptr;
            }),
        kind<RepositoryImportExportManager>(
            "import and export",
            [ruleId](Repository* r) -> RepositoryImportExportManager* {
                // The data access is needed only to add the rule. It is released when this lambda
                // returns, so it cannot be what keeps the repository open later.
                Owned<CommonRepositoryDataAccess> common(r->createCommonDataAccess());
                *ruleId = common->addRule("Kept rule", "T", "e", "", "", "u", "KEPT-RULE", 0, "", "");
                return r->createImportExportManager();
            },
            [ruleId](RepositoryImportExportManager* manager, std::string* why) {
                KvbString document, error;
                const bool ok = manager->exportObject(*ruleId, "Rule", "KEPT-RULE", document, error, nullptr);
                *why = error.str();
                // Looking for the rule's name in the document shows that the stored rule was
                // really read, not just that the call returned true.
                return ok && document.str().find("Kept rule") != std::string::npos;
            }),
        kind<FieldMappingAdminObject>(
            "field-mapping administration", [](Repository* r) { return r->createFieldMappingAdmin(); },
            [](FieldMappingAdminObject* mappings, std::string* why) {
                KvbString error;
                int id = -1;
                const bool ok = mappings->addMapping(&error, "KeptByAdmin", "", "u", 0, &id) &&
                                Owned<FieldMappingObject>(mappings->getMapping(&error, id)) != nullptr;
                *why = error.str();
                return ok;
            }),
        kind<FieldMappingObject>(
            "field mapping",
            [](Repository* r) -> FieldMappingObject* {
                // The administration object is released on return, so the mapping has to keep the
                // repository open by itself.
                Owned<FieldMappingAdminObject> mappings(r->createFieldMappingAdmin());
                KvbString error;
                int id = -1;
                // Null reaches the test as an empty pointer and fails its check that the object
                // was made.
                if (!mappings->addMapping(&error, "KeptMapping", "", "u", 0, &id)) return nullptr;
                return mappings->getMapping(&error, id);
            },
            [](FieldMappingObject* mapping, std::string* why) {
                KvbString error;
                const bool ok = mapping->setName(&error, "RenamedMapping", "u");
                *why = error.str();
                return ok && mapping->getName() == KvbString("RenamedMapping");
            }),
        kind<ReposDataAccessCursor>(
            "cursor of the repository",
            [](Repository* r) -> ReposDataAccessCursor* {
                KvbString info;
                if (!r->getQualifiedTableName("INFO", true, &info, nullptr)) return nullptr;
                // The cursor is handed back unread; its first fetch happens in use, after the
                // repository was released.
                return r->paramSelect(KvbString("SELECT I_TYPE FROM ") + info, nullptr, 0);
            },
            [](ReposDataAccessCursor* cursor, std::string* why) {
                *why = "no INFO row";
                // The fetch must come first, since getString reads from the row it made current.
                return cursor->next() == FETCH_ROW && !cursor->getString(0).isEmpty();
            }),
        kind<ReposDataAccessCursor>(
            "live cursor of a field metric",
            [](Repository* r) -> ReposDataAccessCursor* {
                Owned<ProfileRepositoryDataAccess> profile(r->createProfileDataAccess());
                // The cursor outlives both the data access that produced it and the repository. No
                // metric is expected for id -1, so use waits for the end of the rows.
                return profile->getFieldMetric(-1, 0);
            },
            [](ReposDataAccessCursor* cursor, std::string* why) {
                *why = "the cursor failed";
                return cursor->next() == FETCH_END;
            }),
        kind<ReposDataAccessCursor>(
            "live cursor of a PAF history",
            [](Repository* r) -> ReposDataAccessCursor* {
                Owned<NCOARepositoryDataAccess> ncoa(r->createNCOADataAccess());
                // Passes false where the NCOA data access entry passes true, and leaves the first
                // fetch until the data access and the repository are both released.
                return ncoa->getPAFHistory(-1, false);
            },
            [](ReposDataAccessCursor* cursor, std::string* why) {
                *why = "the cursor failed";
                return cursor->next() == FETCH_END;
            }),
    };
}

class UseAfterReleaseTest : public DomainTest {};

// All kinds write to the same database, one after another, and their rows stay. The names they add
// therefore have to differ, and the counts at the end rely on that.
TEST_P(UseAfterReleaseTest, EveryObjectKeepsItsRepositoryOpenAndWorksUntilItIsReleased) {
    const bool file = !isPostgres();
    for (const KeptKind& k : keptKinds()) {
        SCOPED_TRACE(k.name);
        // Other connections may already have the file open, so counts are compared with this
        // baseline. If it is 1, the count must exceed 1 while the object lives and be 1 again
        // after its release. On PostgreSQL there is no local file to count.
        const int before = file ? openDescriptors(databaseFile()) : 0;
        Repository* repository = openAnother();
        ASSERT_NE(repository, nullptr);
        std::shared_ptr<void> object = k.make(repository);
        repository->release();
        // A careless caller's second release gives up nothing of the
        // object's share: the object still works on an open repository.
        repository->release();
        // Checked only after the repository was released, because a failed ASSERT leaves the test
        // at once and would otherwise leave the repository open.
        ASSERT_NE(object, nullptr) << "the object could not be made";

        std::string why;
        EXPECT_TRUE(k.use(object.get(), &why)) << why;
        if (file) {
            EXPECT_GT(openDescriptors(databaseFile()), before) << "the object keeps the file open";
        }
        // Runs the deleter set in kind, which releases the object; the descriptors can only be
        // compared after this.
        object.reset();
        if (file) {
            EXPECT_EQ(openDescriptors(databaseFile()), before) << "the last release closed the file";
        }
    }
    // What the kept objects wrote was committed: another connection sees it.
    EXPECT_EQ(count("GCATS", "GCNAME='Kept'"), 1);
    EXPECT_EQ(count("FOLDER", "FLDR_NAM IN ('KeptByMetadata', 'KeptByManager')"), 2);
}

// Three objects share one repository and are released one at a time, with a survivor used after
// each step, so an early close would show up at the next call.
TEST_P(UseAfterReleaseTest, TheLastOfSeveralObjectsClosesTheConnection) {
    const bool file = !isPostgres();
    const int before = file ? openDescriptors(databaseFile()) : 0;
    Repository* repository = openAnother();
    ASSERT_NE(repository, nullptr);
    Owned<ProfileRepositoryDataAccess> profile(repository->createProfileDataAccess());
    Owned<RepositoryFolderManager> folders(repository->createFolderManager());
    KvbString info;
    ASSERT_TRUE(repository->getQualifiedTableName("INFO", true, &info, nullptr));
    CursorPtr cursor(repository->paramSelect(KvbString("SELECT I_TYPE FROM ") + info, nullptr, 0));
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(folders, nullptr);
    ASSERT_NE(cursor, nullptr);
    // From here on only the folder manager, the data access and the cursor hold the repository.
    repository->release();

    // Released in any order, each leaves the others working.
    folders.reset();
    EXPECT_GT(profile->addProfileJob("After", "", "AFTER-JOB", 0, 0, "u", "u", 0), 0);
    profile.reset();
    if (file) {
        // The cursor is the only holder left, and it alone must keep the file open.
        EXPECT_GT(openDescriptors(databaseFile()), before);
    }
    // This is the cursor's first fetch, made after the repository and both other objects were
    // released.
    EXPECT_EQ(cursor->next(), FETCH_ROW);
    cursor.reset();
    if (file) {
        EXPECT_EQ(openDescriptors(databaseFile()), before) << "the last release closed the file";
    }
}

// Runs both tests once for each entry of kRoads; the descriptor checks apply only where
// isPostgres() is false.
INSTANTIATE_TEST_SUITE_P(Roads, UseAfterReleaseTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
