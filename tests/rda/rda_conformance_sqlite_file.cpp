// The conformance suite on a repository in a SQLite file, reached directly.
#include "access/rda_impl.h"
#include "rda_conformance.h"
#include "reposadmin/backend_kind.h"

namespace {

// Both factories come through here with the same file name, repo.db under dir, so the second
// backend opens the file the first one made. Only the kind differs, and why is written only when
// null is returned.
ReposDataAccess* openFile(const rdatest::ScratchDir& dir, std::string* why, int kind) {
    KvbString error;
    ReposDataAccess* rda = createReposDataAccess(kind, KvbString(dir.file("repo.db")), KvbString(""), nullptr, &error);
    if (rda == nullptr) *why = error.str();
    return rda;
}

// Traits not set here keep the defaults of RdaBackendTraits, which already hold SQLite's
// duplicate-key words and its RAISE(IGNORE) triggers.
RdaBackendTraits sqliteFile() {
    RdaBackendTraits traits;
    traits.name = "SqliteFile";
    traits.makeFresh = [](const rdatest::ScratchDir& dir, std::string* why) {
        return openFile(dir, why, BACKEND_SQLITE_CREATE);
    };
    traits.openSecond = [](const rdatest::ScratchDir& dir, std::string* why) {
        return openFile(dir, why, BACKEND_SQLITE_OPEN);
    };
    return traits;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Direct, RdaConformance, ::testing::Values(sqliteFile()), rdaTraitsName);
