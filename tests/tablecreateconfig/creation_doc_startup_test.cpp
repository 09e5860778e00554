// Start-up of both backends with a specification file, and the frame's
// running of its commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "access/rda_impl.h"
#include "rda_test_support.h"
#include "reposadmin/backend_kind.h"

namespace {

// Runs each test against two backends over a fresh SQLite file, one opened directly and one
// through the connectivity layer. A test writes a specification, sets its path in the
// configuration and only then opens the backend, which reads the document as it starts. The
// commands are then run by table name and judged by their results, the resulting schema and the
// captured log records.
struct Backend {
    const char* name;
    int kind;
};

class SpecStartupTest : public ::testing::TestWithParam<Backend> {
protected:
    // The backend over a fresh SQLite file, straight or through the layer.
    RDA_BaseImpl* open() {
        const std::string file = dir_.file("repo.db");
        // The layer takes a connection string that names the driver type and file; the direct
        // backend takes the bare path.
        const std::string target =
            GetParam().kind == BACKEND_CONNECTIVITY ? "KVXTYPE=SQLITE;FILE=" + file + ";CREATE=TRUE" : file;
        KvbString error;
        ReposDataAccess* rda =
            createReposDataAccess(GetParam().kind, KvbString(target), KvbString(""), nullptr, &error);
        EXPECT_NE(rda, nullptr) << error.str();
        // The cast is unchecked and relies on the factory returning an RDA_BaseImpl for both
        // kinds; null stays null, so callers assert on it before use.
        return static_cast<RDA_BaseImpl*>(rda);
    }
    std::string writeSpec(const std::string& body) {
        const std::string path = dir_.file("spec.xml");
        std::ofstream(path) << "<korvantadocument class=\"KvCreateSpec\" version=\"1.0\">" << body
                            << "</korvantadocument>";
        return path;
    }

    // Members are destroyed in reverse order, so the configuration scope ends before the folder it
    // points into.
    rdatest::ScratchDir dir_;
    rdatest::ConfigScope config_;
};

TEST_P(SpecStartupTest, AFileThatIsNoSpecificationLeavesStartUpWorking) {
    const std::string path = dir_.file("not-a-spec.xml");
    std::ofstream(path) << "<tableset/>";
    config_.set("REPOS/CREATE_SPEC_PATH", path.c_str());
    // Capturing has to begin before open, because the error is logged while the backend starts.
    KvlogCaptureScope capture;
    RDA_BaseImpl* rda = open();
    ASSERT_NE(rda, nullptr);
    int specErrors = 0;
    for (const auto& record : capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR))
        if (record.text == rdatest::message(288)) ++specErrors;
    // Every backend reads the document at its start, the direct one too.
    EXPECT_EQ(specErrors, 1);
    // Nothing of the document: the backend builds its own statements.
    EXPECT_FALSE(rda->runSpecTableCommands(KvbString("SQLite"), KvbString(""), KvbString("T"), KvbString("A INTEGER")));
    rda->release();
}

TEST_P(SpecStartupTest, TableCommandsRunInOrderAndAFailureStops) {
    // The index command stands first in the text but has idx 1, and it can only succeed once idx 0
    // has made the table. The type is written SQLITE here and looked up as SQLite below, so the
    // match must ignore case.
    config_.set("REPOS/CREATE_SPEC_PATH",
                writeSpec("<dbtype name=\"SQLITE\"><schemaspec name=\"*\">"
                          "<tablespec name=\"GOOD\"><value idx=\"1\">CREATE INDEX GOOD_I ON %t (A)</value>"
                          "<value idx=\"0\">CREATE TABLE %t (%f)</value>"
                          "<indexspec><value>CREATE INDEX %i ON %t (%f)</value></indexspec></tablespec>"
                          "<tablespec name=\"BAD\"><value idx=\"0\">CREATE TABLE %t (%f)</value>"
                          "<value idx=\"1\">NOT SQL AT ALL</value><value idx=\"2\">CREATE TABLE NEVER_MADE (X INTEGER)</value>"
                          "</tablespec>"
                          "</schemaspec></dbtype>")
                    .c_str());
    RDA_BaseImpl* rda = open();
    ASSERT_NE(rda, nullptr);
    EXPECT_TRUE(rda->runSpecTableCommands(KvbString("SQLite"), KvbString(""), KvbString("GOOD"),
                                          KvbString("A INTEGER, B VARCHAR")));
    // With %i, %t and %f filled in, this runs CREATE INDEX GOOD_B ON GOOD (B).
    EXPECT_TRUE(rda->runSpecIndexCommands(KvbString("SQLite"), KvbString(""), KvbString("GOOD"), KvbString("GOOD_B"),
                                          KvbString("B")));
    // In sqlite_master, tbl_name holds the owning table for indexes too, so one query finds the
    // table and both its indexes.
    ReposDataAccessCursor* names =
        rda->paramSelect(KvbString("SELECT name FROM sqlite_master WHERE tbl_name='GOOD' ORDER BY name"), 0);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> seen;
    while (names->next() == 1) seen.push_back(names->getString(0).str());
    names->release();
    EXPECT_EQ(seen, (std::vector<std::string>{"GOOD", "GOOD_B", "GOOD_I"}));

    // Started after the GOOD commands, so the count below covers only the BAD run.
    KvlogCaptureScope capture;
    EXPECT_FALSE(rda->runSpecTableCommands(KvbString("SQLite"), KvbString(""), KvbString("BAD"), KvbString("A INTEGER")));
    EXPECT_FALSE(rda->getLastError().isEmpty());
    // One record: the failed command's, with the database's reason and the command.
    const auto failures = capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR);
    // An assertion that ends the test, since the next line reads failures[0].
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(rdatest::startsWith(failures[0].text, rda->getLastError().str())) << failures[0].text;
    // The command with idx 2 would have made this table; a null cursor shows it was not reached.
    EXPECT_EQ(rda->paramSelect(KvbString("SELECT X FROM NEVER_MADE"), 0), nullptr) << "stopped at the failure";

    // An invalid lookup name: the document's text is logged, nothing runs.
    KvlogCaptureScope capture2;
    EXPECT_FALSE(rda->runSpecTableCommands(KvbString("SQLite"), KvbString(""), KvbString("G*D"), KvbString("A INTEGER")));
    ASSERT_FALSE(capture2.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).empty());
    EXPECT_TRUE(rdatest::startsWith(capture2.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).back().text, "[1685]"));
    rda->release();
}

// The last argument turns the name field into the test's suffix, which GoogleTest requires to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Backends, SpecStartupTest,
                         ::testing::Values(Backend{"SqliteFile", BACKEND_SQLITE_CREATE},
                                           Backend{"ThroughTheLayer", BACKEND_CONNECTIVITY}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
