// The conformance suite on the connectivity backend: a SQLite file through
// the layer's native driver, and a fresh PostgreSQL database per test.
#include <map>

#include "rda_conformance.h"
#include "rda_dac_support.h"

namespace {

// The PostgreSQL database of the running test, dropped when the test ends.
std::unique_ptr<dactest::DacPgTestDatabase>& currentPgDatabase() {
    // Built at its first use and shared by the two PostgreSQL factories and the listener. It stays
    // null while SQLite tests run.
    static std::unique_ptr<dactest::DacPgTestDatabase> db;
    return db;
}

class DropTestDatabase : public ::testing::EmptyTestEventListener {
    // googletest calls this after it has destroyed the test object, so a backend owned by the
    // fixture is gone before the database is dropped. Resetting an empty pointer does nothing.
    void OnTestEnd(const ::testing::TestInfo&) override { currentPgDatabase().reset(); }
};

// The constant exists for its initializer, which registers the listener before main runs.
// googletest takes ownership of the listener.
const bool g_listenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DropTestDatabase);
    return true;
}();

ReposDataAccess* openOrExplain(const KvbString& connection, std::string* why) {
    return dacbtest::openDac(connection, KvbString(""), why);
}

// What both connectivity instantiations share.
RdaBackendTraits connectivity() {
    RdaBackendTraits traits;
    // The backend's table operations put the refused name into the last error.
    traits.rejectedNameError = [](const std::string& name) {
        // For the name "a b" the text ends in "Not a plain identifier: [a b]".
        return rdatest::message(1161) + " Not a plain identifier: [" + name + "]";
    };
    traits.compoundIndexInColumnOrder = true;
    return traits;
}

RdaBackendTraits nativeSqlite() {
    RdaBackendTraits traits = connectivity();
    traits.name = "NativeSqlite";
    traits.makeFresh = [](const rdatest::ScratchDir& dir, std::string* why) {
        return openOrExplain(dacbtest::sqliteConnection(dir.file("repo.db"), true), why);
    };
    // Names the same file as makeFresh, so the second backend sees what the first one stored.
    traits.openSecond = [](const rdatest::ScratchDir& dir, std::string* why) {
        return openOrExplain(dacbtest::sqliteConnection(dir.file("repo.db"), false), why);
    };
    return traits;
}

RdaBackendTraits postgres() {
    RdaBackendTraits traits = connectivity();
    traits.name = "PostgreSQL";
    traits.makeFresh = [](const rdatest::ScratchDir&, std::string* why) -> ReposDataAccess* {
        currentPgDatabase() = std::make_unique<dactest::DacPgTestDatabase>();
        // A database that could not be made stays in the holder until the test ends; its error
        // text goes to the caller.
        if (!currentPgDatabase()->ok()) {
            *why = currentPgDatabase()->error();
            return nullptr;
        }
        return openOrExplain(dacbtest::pgConnection(*currentPgDatabase()), why);
    };
    traits.openSecond = [](const rdatest::ScratchDir&, std::string* why) -> ReposDataAccess* {
        // Depends on makeFresh having run in the same test, since the listener empties the holder
        // in between.
        if (!currentPgDatabase()) {
            *why = "no database";
            return nullptr;
        }
        return openOrExplain(dacbtest::pgConnection(*currentPgDatabase()), why);
    };
    traits.preparesLazily = true;
    traits.keepsNul = false;
    // The SQLSTATE code for a unique violation.
    traits.duplicateKeyWords = "[23505]";
    // Each rule lets the statement succeed while it changes no row: the update of key LOSE and the
    // insert of key GONE are silently dropped.
    traits.counterSabotage = {
        "CREATE RULE lose AS ON UPDATE TO UCURID WHERE OLD.NI_KEY = 'LOSE' DO INSTEAD NOTHING",
        "CREATE RULE vanish AS ON INSERT TO UCURID WHERE NEW.NI_KEY = 'GONE' DO INSTEAD NOTHING;",
    };
    return traits;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dac, RdaConformance, ::testing::Values(nativeSqlite(), postgres()), rdaTraitsName);
