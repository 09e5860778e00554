// Uses the library as an outside program does: the umbrella header, the
// exported entry points and the value types, nothing else.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <reposadmin/reposadmin.h>

namespace {

int failures = 0;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: consumer <description file>\n");
        return 2;
    }

    check(createRepositoryAdmin(0, nullptr) == nullptr, "create without a list file fails");
    check(std::strcmp(getRepositoryAdminError(), "No repository config file specified") == 0,
          "error text of a create without a list file");

    RepositoryAdmin* admin = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    check(admin != nullptr, "create with flag 1");
    if (admin == nullptr) return 1;
    check(getRepositoryAdminError()[0] == '\0', "error text empty after success");
    check(admin->getSchemaVersion() == 5, "schema version");
    check(admin->getConfigFilePath().isEmpty(), "no list file path");
    Progress progress;
    admin->setStatusCallback(&progress);
    check(!admin->loadRepositoryList(false, false), "list operations fail without a list file");
    check(!admin->getErrorMessage().isEmpty(), "a failed operation leaves a text");
    admin->release();

    // The exported value types work on their own.
    KvbString text("  42 ");
    check(text.trim().asInt() == 42, "KvbString");
    KvbDatavar value(text.trim());
    check(value.setType(KVB_INT) && value.asInt() == 42, "KvbDatavar");
    check(std::strcmp(kvbTypeToString(KVB_STRING), "string") == 0, "kvbTypeToString");

    check(writeRepositorySchemaInfo(argv[1]) == 0, "writeRepositorySchemaInfo");
    std::ifstream in(argv[1], std::ios::binary);
    const std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(description.rfind("KORVANTA REPOSITORY SCHEMA - VERSION 5\r\n", 0) == 0, "description header");

    if (failures == 0) std::printf("consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
