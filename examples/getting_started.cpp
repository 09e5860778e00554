// A first program: makes a repository on one of the three roads, adds a
// folder, a rule and a small profile job, exports the job and imports it
// again under another folder, analyses the job's lineage and reads the event
// queue. Build it against the installed package:
//
//   g++ -std=c++20 getting_started.cpp $(pkg-config --cflags --libs reposadmin)
//
//   ./a.out file   /tmp/first.db             # a SQLite file, opened directly
//   ./a.out layer  /tmp/first.db             # the same file through the connectivity layer
//   ./a.out server "DSN=reposdb;" FIRST_     # PostgreSQL through ODBC, under a table prefix
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <reposadmin/reposadmin.h>

namespace {

// Everything the library hands out is ended with release(), never delete.
struct Release {
    template <class T>
    void operator()(T* object) const { object->release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Release>;

int fail(const char* step, const KvbString& why) {
    std::fprintf(stderr, "getting_started: %s failed: %s\n", step, why.c_str());
    return 1;
}

int run(RepositoryAdmin& admin, const std::string& road, const std::string& where, const std::string& prefix) {
    // Road 1 and 2 are the same file call; the configuration key
    // REPOS/FORCE_FILE_BASED picks the direct backend or the layer's driver.
    const bool onFile = road != "server";
    if (onFile) setenv("REPOS_FORCE_FILE_BASED", road == "file" ? "true" : "false", 1);
    // Start afresh: a run cut short leaves its repository behind, and a
    // creation refuses a place that holds one already.
    if (onFile) std::remove(where.c_str());
    else if (!admin.deleteRepository(where.c_str(), prefix.c_str()))
        return fail("clearing the table prefix", admin.getErrorMessage());
    const bool made = onFile ? admin.createFileRepository(where.c_str())
                             : admin.createRepository(where.c_str(), prefix.c_str());
    if (!made) return fail("creating the repository", admin.getErrorMessage());
    Owned<Repository> repository(onFile ? admin.openFileRepository(where.c_str(), true)
                                        : admin.openRepository(where.c_str(), prefix.c_str(), true));
    if (!repository) return fail("opening the repository", admin.getErrorMessage());
    std::printf("%s: repository %s\n", road.c_str(), repository->getRepositoryUUID().c_str());

    // A folder, and a rule filed in it.
    Owned<RepositoryFolderManager> folders(repository->createFolderManager());
    int quality = -1, copies = -1;
    if (!folders->createFolder(0, "Quality", &quality) || !folders->createFolder(quality, "Copies", &copies))
        return fail("createFolder", folders->getErrorMessage());
    Owned<CommonRepositoryDataAccess> common(repository->createCommonDataAccess());
    KvbString error;
    const int rule = common->addRule("Email present", "ROW", "LEN(EMAIL) > 0", "", "", "me",
                                     "8E1C6C52-0000-4000-8000-000000000001", quality, "", "Email present");
    if (rule <= 0 || !common->addRuleField(rule, "EMAIL", "an e-mail address"))
        return fail("addRule", common->getErrorMessage(error));

    // A profile job in the same folder: one source, one table, two fields,
    // the rule on the table.
    Owned<ProfileRepositoryDataAccess> profile(repository->createProfileDataAccess());
    const double now = KvbDate::currentDate().asDouble();
    const int job = profile->addProfileJob("Customers", "A first look at the customers",
                                           "8E1C6C52-0000-4000-8000-000000000002", now, now, "me", "me", quality);
    // Kind "N": a database source, whose tables lineage records.
    const int source = profile->addProfileJobDSN(job, "crm", "FILE=crm.db;KVXTYPE=SQLITE", "N");
    const int table = profile->addProfileJobTable(job, source, "", "main", "CUSTOMER", "", "", "", 0, "", "", "",
                                                  0, 0, 0, "N", 0, 0, "N");
    const int email = profile->addProfileJobField(job, source, table, "EMAIL", "N", 1);
    const int name = profile->addProfileJobField(job, source, table, "NAME", "N", 2);
    const int check = profile->addProfileJobTableRule(job, table, rule, "Email present", 1, 10,
                                                      "8E1C6C52-0000-4000-8000-000000000003");
    if (job <= 0 || source <= 0 || table <= 0 || email <= 0 || name <= 0 || check <= 0 ||
        !profile->addProfileJobTableRuleField(job, check, table, rule, "Email present", "EMAIL", "EMAIL"))
        return fail("building the profile job", profile->getErrorMessage(error));

    // Export the job by its path and import the document under another folder.
    Owned<RepositoryImportExportManager> exchange(repository->createImportExportManager());
    KvbString document;
    if (!exchange->exportObjectByPath("Quality/Customers", "ProfileJob", document, error))
        return fail("exportObjectByPath", error);
    if (!exchange->importObjectToPath("Quality/Copies/Customers", document, error))
        return fail("importObjectToPath", error);
    int copyFolder = -1, copy = -1;
    if (!folders->resolveObjectPath("Quality/Copies/Customers", "ProfileJob", &copyFolder, &copy, nullptr, nullptr,
                                    &error) ||
        copy < 0)
        return fail("finding the imported job", error);
    std::printf("%s: profile job %d exported (%zu bytes) and imported as job %d\n", road.c_str(), job,
                document.str().size(), copy);

    // Lineage: what the imported job uses (its rule, its source's database
    // and its table).
    Owned<RepositoryImpactAnalysis> lineage(repository->createImpactAnalysis());
    const KvbString identity = repository->getRepositoryUUID();
    const KvbString copyId(std::to_string(copy).c_str());
    Owned<KvResource> resource(lineage->getObjectResource(identity, "ProfileJob", "Customers", copyId, ""));
    if (!resource || !lineage->analyzeObject(resource.get(), identity, "ProfileJob", copyId, ""))
        return fail("analyzeObject", lineage->getErrorMessage());
    Owned<KvResourceList> used(lineage->getDependentResources(resource.get(), 0));
    std::printf("%s: the job uses", road.c_str());
    while (used && used->next())
        std::printf(" %s \"%s\";", used->current()->getType().c_str(), used->current()->getName().c_str());
    std::printf("\n");

    // The event queue: one program instance leaves a notice, another reads it.
    Owned<RepositoryEventQueueManager> queue(repository->createEventQueueManager());
    int event = -1;
    if (!queue->addEvent("Quality/Copies/Customers", 0, "imported", "importer", &event, &error))
        return fail("addEvent", error);
    Owned<ReposDataAccessCursor> events(queue->getEvents(0, now - 1.0, "viewer", &error));
    if (!events) return fail("getEvents", error);
    while (events->next() == 1)
        std::printf("%s: event %d: %s %s from %s\n", road.c_str(), events->getInt(0), events->getString(1).c_str(),
                    events->getString(2).c_str(), events->getString(6).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string road = argc > 2 ? argv[1] : "";
    if ((road != "file" && road != "layer" && road != "server") || (road == "server" && argc < 4)) {
        std::fprintf(stderr, "usage: %s file|layer <file> | server <connection> <table prefix>\n", argv[0]);
        return 2;
    }
    // Flag 1: no repository list file.
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!admin) return fail("createRepositoryAdmin", getRepositoryAdminError());
    const int status = run(*admin, road, argv[2], argc > 3 ? argv[3] : "");
    if (road == "server") admin->deleteRepository(argv[2], argv[3]);
    return status;
}
