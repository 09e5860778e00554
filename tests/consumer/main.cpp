// Uses the library as an outside program does: the umbrella header, the
// exported entry points and the value types, nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <reposadmin/reposadmin.h>

namespace {

// Exercises the library from a separate program's main and turns the result into an exit status. A
// failed check adds to one counter and the run goes on, so one run can report several broken
// expectations; a function returns early where the object it needs next is null. main creates one
// admin object and lends it to the event, file and server checks, which release the repositories
// they open. The admin itself is released before the value types and the schema description are
// tried.
int failures = 0;

// The text is printed at once and not kept, so callers may pass c_str() of a temporary string: it
// lives until the full expression with the call ends.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

class Progress : public RepositoryStatusCallback {
public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString&) override {}
};

// The program's own event manager: it keeps each event as one line of text.
class EventLog final : public RepositoryEventManager {
public:
    // Gives lines such as "changed 0 Rule 17 RU-OUT-1". With an empty object UUID the line ends in
    // a blank, which the expected text must have too.
    void objectChanged(const KvbString& reposUUID, int changeType, const KvbString& objectType, int objectId,
                       const KvbString& objectUUID) override {
        add(reposUUID, "changed " + std::to_string(changeType) + " " + objectType.str() + " " +
                           std::to_string(objectId) + " " + objectUUID.str());
    }
    // The unnamed fourth argument does not reach the line, so no comparison of lines can notice a
    // change in it.
    void objectRenamed(const KvbString& reposUUID, const KvbString& objectType, int objectId, const KvbString&,
                       const KvbString& oldName, const KvbString& newName) override {
        add(reposUUID, "renamed " + objectType.str() + " " + std::to_string(objectId) + " " + oldName.str() +
                           " " + newName.str());
    }
    void objectDeleted(const KvbString& reposUUID, const KvbString& uri, int flags,
                       const KvbString& resourceIdentity) override {
        add(reposUUID, "deleted " + uri.str() + " " + std::to_string(flags) + " " + resourceIdentity.str());
    }
    // Swapping under the lock empties the list in the same step, so a second call gives only what
    // arrived after the first.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    // Must be set before the object is installed: add() compares it with the UUID of each event,
    // and the assignment itself takes no lock.
    std::string repository;  // the UUID every event must carry

private:
    // An event from another repository is kept and marked rather than dropped. The added tail
    // makes the line differ from the expected one, so the comparison fails and prints where the
    // event came from.
    void add(const KvbString& reposUUID, std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reposUUID.str() != repository) line += " (from repository " + reposUUID.str() + ")";
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Order and number of the lines count as well as their text. Both lists go to stderr on a
// difference, since check() prints just one fixed text.
bool sameLines(const std::vector<std::string>& got, const std::vector<std::string>& expected, const char* what) {
    if (got == expected) return true;
    std::fprintf(stderr, "%s: got\n", what);
    for (const std::string& line : got) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "expected\n");
    for (const std::string& line : expected) std::fprintf(stderr, "  %s\n", line.c_str());
    return false;
}

// A program installs its own event manager and hears of the changes made in
// a folder of a file repository: a rule created there, locked, unlocked and
// deleted (with the folder's path in the URI). Once removed, it hears nothing.
void checkEvents(RepositoryAdmin* admin, const char* file) {
    // Clears a file left by an earlier run. The result is ignored because a missing file is the
    // normal case.
    std::remove(file);
    check(admin->createFileRepository(file), "createFileRepository");
    Repository* repository = admin->openFileRepository(file, true);
    check(repository != nullptr, "openFileRepository");
    if (repository == nullptr) return;
    MetadataRepositoryDataAccess* metadata = repository->createMetadataDataAccess();
    CommonRepositoryDataAccess* common = repository->createCommonDataAccess();
    check(metadata != nullptr && common != nullptr, "domain objects");
    if (metadata != nullptr && common != nullptr) {
        // The manager is installed by its address and lives only in this block, so it has to be
        // taken out again before the block ends.
        EventLog events;
        events.repository = repository->getRepositoryUUID().str();
        check(!events.repository.empty(), "repository UUID");
        // The call returns the manager that was installed before, so null here shows that this one
        // replaces nothing.
        check(kvresSetRepositoryEventManager(&events) == nullptr, "no event manager installed by default");

        // Starts at -1 so that a call that reports success without storing an id still fails the
        // test for an id above 0.
        int folder = -1;
        check(metadata->createFolder(0, "Outside Events", &folder) && folder > 0, "createFolder");
        const KvbString e("");
        const int rule = common->addRule("Rule A", "SET", "A > 1", e, e, "consumer", "RU-OUT-1", folder, e, e);
        check(rule > 0, "addRule");
        check(metadata->lockObject(rule, "Rule", "consumer", "RU-OUT-1"), "lockObject");
        check(metadata->unlockObject(rule, "Rule"), "unlockObject");
        check(common->deleteRule(rule), "deleteRule");
        const std::string id = std::to_string(rule);
        // The whole list is compared, so creating the folder must add no line. Type 0 comes from
        // the creation, 3 from the lock and 4 from the unlock, which carries no object UUID and so
        // leaves a trailing blank. In the URI the blanks of "Outside Events" and "Rule A" become
        // %20, and the identity joins type, id and UUID with bars.
        check(sameLines(events.take(),
                        {"changed 0 Rule " + id + " RU-OUT-1", "changed 3 Rule " + id + " RU-OUT-1",
                         "changed 4 Rule " + id + " ",
                         "deleted repos:///Outside%20Events/Rule%20A?type=Rule 1 Rule|" + id + "|RU-OUT-1"},
                        "events of the folder's rule"),
              "events reach the installed manager");

        // Passing null uninstalls. The returned pointer proves that the log was still the
        // installed manager up to here.
        check(kvresSetRepositoryEventManager(nullptr) == &events, "the hook gives back the installed manager");
        // The same kind of call gave an event above, so an empty list after it comes from the
        // removal and not from a call that reports nothing.
        check(common->addRule("Rule B", "SET", "B > 1", e, e, "consumer", "RU-OUT-2", folder, e, e) > 0,
              "addRule after removal");
        check(events.take().empty(), "a removed manager hears nothing");
    }
    // Either object may be null when the other was made, so each is tested on its own, outside the
    // block. Both are released before the repository that created them.
    if (common != nullptr) common->release();
    if (metadata != nullptr) metadata->release();
    repository->release();
}

// One repository made and opened the way the README shows for a road, then
// used through the objects the repository hands out: a folder is made and
// found again, and a refusal says why. isDac is what the repository must
// report: 0 for the direct SQLite file, 1 through the connectivity layer.
void useRepository(Repository* repository, int isDac, const std::string& road) {
    // -1 is neither expected answer, so a call that leaves the output untouched fails the
    // comparison.
    int dac = -1;
    repository->getVersionInfo(&dac, nullptr, nullptr, nullptr);
    check(dac == isDac, (road + ": the road the repository was reached by").c_str());
    MetadataRepositoryDataAccess* metadata = repository->createMetadataDataAccess();
    RepositoryFolderManager* folders = repository->createFolderManager();
    check(metadata != nullptr && folders != nullptr, (road + ": objects of the repository").c_str());
    if (metadata != nullptr && folders != nullptr) {
        int folder = -1;
        check(folders->createFolder(0, "Road Check", &folder) && folder > 0, (road + ": createFolder").c_str());
        // The path must lead back to the id that createFolder stored, which ties the two calls
        // together.
        int found = -1;
        check(folders->getIdFromPath("Road Check", &found) && found == folder, (road + ": getIdFromPath").c_str());
        // The id was not handed out here. The error text is read right after the refusal, before
        // another call on the same object could change it.
        check(!folders->renameFolder(987654, "Nowhere"), (road + ": a missing folder is not renamed").c_str());
        check(folders->getErrorMessage().str().find("no such folder") != std::string::npos,
              (road + ": the refusal says why").c_str());
    }
    if (folders != nullptr) folders->release();
    if (metadata != nullptr) metadata->release();
    repository->release();
}

// A SQLite file, opened directly or through the connectivity layer as the
// configuration key REPOS/FORCE_FILE_BASED says (here from the environment).
void checkFileRoad(RepositoryAdmin* admin, const std::string& path, bool direct) {
    const std::string road = direct ? "direct SQLite file" : "SQLite file through the connectivity layer";
    // Set before the file is created and opened, so that both calls run under the chosen road; the
    // last argument replaces a value already present. It is unset at the end so that
    // checkServerRoad runs without it.
    setenv("REPOS_FORCE_FILE_BASED", direct ? "true" : "false", 1);
    // Both roads use the same path, so the second call would otherwise meet the repository of the
    // first.
    std::remove(path.c_str());
    check(admin->createFileRepository(path.c_str()), (road + ": createFileRepository").c_str());
    Repository* repository = admin->openFileRepository(path.c_str(), true);
    check(repository != nullptr, (road + ": openFileRepository " + admin->getErrorMessage().str()).c_str());
    if (repository != nullptr) useRepository(repository, direct ? 0 : 1, road);
    unsetenv("REPOS_FORCE_FILE_BASED");
}

// A PostgreSQL database through ODBC: the DSN of the test server
// (REPOS_TEST_PG_DSN, a DSN name or a whole connection string), under a table
// prefix of this run, removed again at the end.
void checkServerRoad(RepositoryAdmin* admin) {
    const char* dsn = std::getenv("REPOS_TEST_PG_DSN");
    check(dsn != nullptr && *dsn != '\0', "REPOS_TEST_PG_DSN names the test server (run through tools/run_tests.sh)");
    if (dsn == nullptr || *dsn == '\0') return;
    std::string connection(dsn);
    // A text without "=" is taken as a bare DSN name: "pgtest" becomes "DSN=pgtest;KVXTYPE=ODBC;".
    // A whole connection string is kept and gets only a missing final semicolon and the type.
    // back() needs a text that is not empty, which the return above ensures.
    if (connection.find('=') == std::string::npos) connection = "DSN=" + connection;
    if (connection.back() != ';') connection += ';';
    connection += "KVXTYPE=ODBC;";
    // Process 4711 gets the prefix "C4711_", which keeps runs at the same time on one server
    // apart.
    const std::string prefix = "C" + std::to_string(getpid()) + "_";
    check(admin->createRepository(connection.c_str(), prefix.c_str()),
          ("PostgreSQL: createRepository " + admin->getErrorMessage().str()).c_str());
    Repository* repository = admin->openRepository(connection.c_str(), prefix.c_str(), true);
    check(repository != nullptr, ("PostgreSQL: openRepository " + admin->getErrorMessage().str()).c_str());
    if (repository != nullptr) useRepository(repository, 1, "PostgreSQL");
    // Comes after useRepository has released the repository, and runs even when opening failed, so
    // that the tables of this prefix do not stay on the server.
    check(admin->deleteRepository(connection.c_str(), prefix.c_str()),
          ("PostgreSQL: deleteRepository " + admin->getErrorMessage().str()).c_str());
}

}  // namespace

// Ends with 2 on missing arguments, 1 on a failed check and 0 otherwise. The first path is
// written; the second is deleted and made anew, and so is the same path with ".road" added.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: consumer <description file> <repository file>\n");
        return 2;
    }

    // A failed creation leaves no object to ask, so the reason comes from the free function.
    check(createRepositoryAdmin(0, nullptr) == nullptr, "create without a list file fails");
    check(std::strcmp(getRepositoryAdminError(), "No repository config file specified") == 0,
          "error text of a create without a list file");

    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    check(admin != nullptr, "create with flag 1");
    if (admin == nullptr) return 1;
    // The creation above left a text, so this shows that a success clears it.
    check(getRepositoryAdminError()[0] == '\0', "error text empty after success");
    check(admin->getSchemaVersion() == 5, "schema version");
    check(admin->getConfigFilePath().isEmpty(), "no list file path");
    // Installed by address, so it must outlive its use by the admin, which is released further
    // down while this object still exists.
    Progress progress;
    admin->setStatusCallback(&progress);
    check(!admin->loadRepositoryList(false, false), "list operations fail without a list file");
    check(!admin->getErrorMessage().isEmpty(), "a failed operation leaves a text");
    checkEvents(admin, argv[2]);
    const std::string roads = std::string(argv[2]) + ".road";
    checkFileRoad(admin, roads, true);
    checkFileRoad(admin, roads, false);
    checkServerRoad(admin);
    admin->release();

    // The exported value types work on their own.
    KvbString text("  42 ");
    check(text.trim().asInt() == 42, "KvbString");
    KvbDatavar value(text.trim());
    // setType converts the text "42" in place; the number is read only if that succeeded.
    check(value.setType(KVB_INT) && value.asInt() == 42, "KvbDatavar");
    check(std::strcmp(kvbTypeToString(KVB_STRING), "string") == 0, "kvbTypeToString");

    check(writeRepositorySchemaInfo(argv[1]) == 0, "writeRepositorySchemaInfo");
    // Binary mode keeps the CR LF pair that the header check expects.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With start position 0, rfind can match only at the beginning, so this is a prefix test that
    // does not search the rest.
    check(description.rfind("KORVANTA REPOSITORY SCHEMA - VERSION 5\r\n", 0) == 0, "description header");

    if (failures == 0) std::printf("consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
