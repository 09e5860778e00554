// Creates the administration object without a repository list file, prints
// the schema version, and writes the schema description file.
//
//   repos_demo [description-file]
//
// Without an argument the file goes into the build tree.
#include <cstdio>

#include "reposadmin/reposadmin.h"

#ifndef REPOS_DEMO_DEFAULT_OUTPUT
#define REPOS_DEMO_DEFAULT_OUTPUT "repository_schema.txt"
#endif

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : REPOS_DEMO_DEFAULT_OUTPUT;

    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    if (admin == nullptr) {
        std::fprintf(stderr, "createRepositoryAdmin failed: %s\n", getRepositoryAdminError());
        return 1;
    }
    std::printf("Repository schema version: %d\n", admin->getSchemaVersion());
    admin->release();

    const int rc = writeRepositorySchemaInfo(output);
    if (rc != 0) {
        std::fprintf(stderr, "writeRepositorySchemaInfo(\"%s\") failed with code %d\n", output, rc);
        return 1;
    }
    std::printf("Schema description written to %s\n", output);
    return 0;
}
