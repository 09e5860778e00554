// Creation scripts: the line form, the file's failures, the target left as it
// was, and scripts that the databases' own clients run into repositories.
#include <cerrno>
#include <cstdlib>

#include "admin/repcreate.h"
#include "create_support.h"
#include "kvfile/kvfile.h"
#include "schema/repos_tables.h"

namespace createtest {
namespace {

TEST(DDLLineBreaks, DecodesCaretPOnly) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"^p", "\n"},     {"GO^p", "GO\n"}, {"^", "^"},         {"a^", "a^"},
        {"^^p", "^\n"},   {"^P", "^P"},     {"x^py^p", "x\ny\n"}, {";", ";"},
        {"^p/", "\n/"},   {"", ""},
    };
    for (const Case& c : cases) {
        KvbString out("unchanged");
        const KvbString in(c.in);
        DDLCB::decodeLineBreaks(in.c_str(), static_cast<int>(in.cStrSize()), &out);
        EXPECT_EQ(out.str(), c.out) << "[" << c.in << "]";
    }
    // Only the bytes the size names are read.
    KvbString out;
    DDLCB::decodeLineBreaks("ab^pcd", 3, &out);
    EXPECT_EQ(out.str(), "ab");
    DDLCB::decodeLineBreaks("^p", 3, nullptr);
}

// The statements of a script: the lines as the sink wrote them.
struct LineCase {
    const char* label;
    const char* prefix;  // null: not configured
    const char* suffix;
    const char* lineStart;  // every statement line starts with it
    const char* after;      // every statement is followed by it (before the next)
};

class Scripts : public CreateTest {
  protected:
    fs::path script() const { return dir_ / "create.sql"; }
    bool writeScript(const KvbString& target, const KvbString& prefix) {
        return admin_->createRepositoryScript(target, prefix, KvbString(script().string()));
    }
    // A target of the road that holds nothing: a new file, or a prefix of its own.
    KvbString emptyTarget() const {
        if (isPostgres()) return connection_;
        return KvbString("FILE=" + (dir_ / "target.db").string() + ";CREATE=TRUE;KVXTYPE=SQLITE");
    }
};

// The line form does not depend on the target: one road shows it.
class ScriptLines : public Scripts {};

TEST_P(ScriptLines, CarryTheConfiguredPrefixAndSuffix) {
    const LineCase cases[] = {
        {"plain", nullptr, nullptr, "", "\n"},
        {"semicolon", nullptr, ";", "", ";\n"},
        {"slash line", nullptr, "^p/", "", "\n/\n"},
        {"lone caret", "^", nullptr, "^", "\n"},
        {"both", "GO^p", ";", "GO\n", ";\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        ConfigScope config;
        if (c.prefix) config.set("BASE/REPOS_DDL_LINE_PREFIX", c.prefix);
        if (c.suffix) config.set("BASE/REPOS_DDL_LINE_SUFFIX", c.suffix);
        ASSERT_TRUE(writeScript(emptyTarget(), "")) << adminError();
        const std::string text = readFile(script());
        ASSERT_FALSE(text.empty());
        // Cut the text into statements by the line form and check each.
        const std::string start(c.lineStart), after(c.after);
        std::size_t pos = 0;
        int statements = 0;
        while (pos < text.size()) {
            ASSERT_EQ(text.compare(pos, start.size(), start), 0) << "at byte " << pos;
            const std::size_t end = text.find(after, pos + start.size());
            ASSERT_NE(end, std::string::npos);
            const std::string statement = text.substr(pos + start.size(), end - pos - start.size());
            EXPECT_EQ(statement.find('\n'), std::string::npos) << statement;
            pos = end + after.size();
            ++statements;
        }
        EXPECT_GT(statements, 127);
    }
}

TEST_P(Scripts, APathThatCannotBeOpenedFails) {
    const fs::path missing = dir_ / "no" / "create.sql";
    EXPECT_FALSE(admin_->createRepositoryScript(emptyTarget(), prefix_, missing.string()));
    EXPECT_EQ(admin_->getErrorMessage(), kvfErrdesc(KVF_MISSING));
    EXPECT_FALSE(admin_->createRepositoryScript(emptyTarget(), prefix_, dir_.string()));
    EXPECT_FALSE(adminError().empty());
    EXPECT_FALSE(admin_->createRepositoryScript(emptyTarget(), prefix_, ""));
    EXPECT_FALSE(adminError().empty());
}

TEST_P(Scripts, AFailedWriteLeavesTheOlderScriptWhole) {
    writeFile(script(), "older script\n");
    kvfSetFailNextWrite(ENOSPC);
    EXPECT_FALSE(writeScript(emptyTarget(), prefix_));
    kvfSetFailNextWrite(0);
    EXPECT_EQ(admin_->getErrorMessage(), kvfErrdesc(ENOSPC));
    EXPECT_EQ(readFile(script()), "older script\n");
    EXPECT_FALSE(fs::exists(script().string() + ".t"));
}

TEST_P(Scripts, TheTargetIsNotChangedEvenWhenItHoldsARepository) {
    ASSERT_TRUE(create()) << adminError();
    const std::vector<std::string> info =
        rows("SELECT I_TYPE, I_VERS, I_UUID FROM " + tbl("INFO") + " ORDER BY I_TYPE");
    const std::vector<std::string> counters =
        rows("SELECT NI_KEY, NI_VAL FROM " + tbl("UCURID") + " ORDER BY NI_KEY");
    const int events = count("SELECT COUNT(*) FROM " + tbl("EVENT"));
    writeSets("script.xml", "<tableset name=\"scriptset\" version=\"1\">"
                            "<tabledef name=\"SCRT\"><column name=\"A\" type=\"int\"/></tabledef>"
                            "</tableset>");

    ASSERT_TRUE(writeScript(connection_, prefix_)) << adminError();
    EXPECT_EQ(rows("SELECT I_TYPE, I_VERS, I_UUID FROM " + tbl("INFO") + " ORDER BY I_TYPE"), info);
    EXPECT_EQ(rows("SELECT NI_KEY, NI_VAL FROM " + tbl("UCURID") + " ORDER BY NI_KEY"), counters);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("EVENT")), events);
    EXPECT_FALSE(tableExists("SCRT"));
    // The script is whole nonetheless: it makes the set's table too.
    EXPECT_NE(readFile(script()).find("CREATE TABLE " + db().getTableName("SCRT", false, -1).str()),
              std::string::npos);
}

// Runs the database's own client on the script; its exit status.
int runClient(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

TEST_P(Scripts, TheScriptMakesARepositoryThatOpensAsCurrent) {
    // Seed rows with generated ids, so that the script's counters must cover
    // ids of a table set as well.
    writeSets("seed.xml",
              "<tableset name=\"seeded\" version=\"3\">"
              "<tabledef name=\"SEED\"><column name=\"ID\" type=\"int\" primarykey=\"true\"/>"
              "<column name=\"NAME\" type=\"string\" length=\"20\"/>"
              "<tablerows><row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/>"
              "<value column=\"NAME\" isnull=\"false\">one</value></row>"
              "<row><value column=\"ID\" isnull=\"false\" generateid=\"true\"/>"
              "<value column=\"NAME\" isnull=\"false\">two</value></row></tablerows>"
              "</tabledef></tableset>");
    // The clients need each statement ended.
    config_.set("BASE/REPOS_DDL_LINE_SUFFIX", ";");
    const KvbString scriptPrefix(isPostgres() ? "s1_" : "");
    ASSERT_TRUE(writeScript(emptyTarget(), scriptPrefix)) << adminError();

    if (isPostgres()) {
        ASSERT_FALSE(env("REPOS_TEST_PG_PORT").empty())
            << "REPOS_TEST_PG_PORT is not set: run the tests through tools/run_tests.sh";
        const std::string command = "PGOPTIONS='-c client_min_messages=warning' psql -q -X -v ON_ERROR_STOP=1 -h " + env("REPOS_TEST_PG_HOST") +
                                    " -p " + env("REPOS_TEST_PG_PORT") + " -U " +
                                    env("REPOS_TEST_PG_USER") + " -d " + pg_->name() + " -f '" +
                                    script().string() + "' >/dev/null";
        ASSERT_EQ(runClient(command), 0) << command;
        prefix_ = scriptPrefix;
    } else {
        const std::string command =
            "sqlite3 -bail '" + file_ + "' < '" + script().string() + "' >/dev/null";
        ASSERT_EQ(runClient(command), 0) << command;
    }

    RepoPtr repo(open(true));
    ASSERT_NE(repo, nullptr) << adminError();
    EXPECT_TRUE(repo->isNCOACurrent());
    EXPECT_EQ(rows("SELECT ID, NAME FROM " + tbl("SEED") + " ORDER BY ID"),
              (std::vector<std::string>{"1|one", "2|two"}));
    EXPECT_EQ(infoRows(),
              (std::vector<std::string>{"KVREPOSITORY|5", "NCOA|1", "SEEDED|3"}));

    // Each counter once, and at or above every id its table holds.
    EXPECT_EQ(rows("SELECT NI_KEY FROM " + tbl("UCURID") + " GROUP BY NI_KEY HAVING COUNT(*) > 1"),
              std::vector<std::string>());
    std::map<std::string, int> counters;
    for (const std::string& row : rows("SELECT NI_KEY, NI_VAL FROM " + tbl("UCURID")))
        counters[row.substr(0, row.find('|'))] = std::stoi(row.substr(row.find('|') + 1));
    EXPECT_EQ(counters["SEED"], 2);
    EXPECT_EQ(counters["DIMENS"], 6);
    for (int i = 0; i < kReposTableColumnCount; ++i) {
        const ColumnSpec* spec = getColumnSpec(i);
        if (isEndRecord(spec) || spec->columnName == nullptr) continue;
        if ((spec->flags & PrimaryKey) == 0 || spec->type != KVB_INT) continue;
        const std::vector<std::string> top = rows(std::string("SELECT MAX(") + spec->columnName +
                                                  ") FROM " + tbl(spec->tableName));
        if (top.empty() || top[0] == "<null>" || std::stoi(top[0]) <= 0) continue;
        EXPECT_GE(counters[spec->tableName], std::stoi(top[0])) << spec->tableName;
    }
    int next = 0;
    EXPECT_TRUE(repo->getNextId("DIMENS", &next, nullptr));
    EXPECT_EQ(next, 7);
}

INSTANTIATE_TEST_SUITE_P(Roads, Scripts, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, ScriptLines, ::testing::ValuesIn(roadsWhere(isFileRoad)),
                         roadName);

}  // namespace
}  // namespace createtest
