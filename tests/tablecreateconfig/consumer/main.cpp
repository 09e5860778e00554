// Reads a table-creation specification through the exported factory, as a
// program of another tool would.
#include <cstdio>
#include <fstream>
#include <string>

#include <reposadmin/reposadmin.h>

// Writes a one-table specification beside the scratch path, loads it through the factory's
// document and checks the command that comes back for a matching table name. Failed checks are
// reported and the run goes on, so one run can show several; the exit status is 2 for wrong usage,
// 1 for a failure and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: consumer <scratch file>\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + ".spec.xml";
    // The unnamed stream closes at the end of this statement, so the text is on disk before load
    // reads it.
    std::ofstream(path) << "<korvantadocument class=\"KvCreateSpec\" version=\"1.0\"><dbtype name=\"*\">"
                           "<schemaspec name=\"*\"><tablespec name=\"FRQ*\"><value>CREATE TABLE %t (%f)</value>"
                           "</tablespec></schemaspec></dbtype></korvantadocument>";

    KvTableCreateNS::KvCreateSpecDoc* doc = getTableCreationSpec();
    if (doc == nullptr) return 1;
    int status = 0;
    if (!doc->load(KvbString(path.c_str()))) {
        std::fprintf(stderr, "FAILED: load: %s\n", doc->getErrorMessage().c_str());
        status = 1;
    }
    // FRQDST7 falls under the pattern FRQ*, and %t and %f become the table name and the column
    // list.
    KvTableCreateNS::KvCommandCursor* commands = doc->getTableCommands(
        KvbString("FRQDST7"), KvbString(""), KvbString(""), KvbString("PostgreSQL"), KvbString("A INTEGER"));
    // The order matters: null is ruled out first, next must precede getCommand, and the last next
    // proves there is no second command.
    if (commands == nullptr || !commands->next() ||
        commands->getCommand() != KvbString("CREATE TABLE FRQDST7 (A INTEGER)") || commands->next()) {
        std::fprintf(stderr, "FAILED: table commands\n");
        status = 1;
    }
    if (commands != nullptr) commands->release();
    if (doc->getTableCommands(KvbString("A*B"), KvbString(""), KvbString(""), KvbString(""), KvbString("")) !=
        nullptr) {
        std::fprintf(stderr, "FAILED: an invalid lookup name gives null\n");
        status = 1;
    }
    doc->release();
    if (status == 0) std::printf("specification read through the installed package\n");
    return status;
}
