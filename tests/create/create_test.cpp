// Creating repositories on both roads: the tables of both dictionaries, the
// initial rows, the refusals, and what a failed or cancelled creation leaves.
#include <algorithm>
#include <functional>
#include <set>

#include "admin/repcreate.h"
#include "admin/versiondata.h"
#include "create_support.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

namespace createtest {
namespace {

// The tables of a dictionary as (name, columns in order), MET_0..MET_23 in
// place of the metric placeholder.
using TableList = std::vector<std::pair<std::string, std::vector<std::string>>>;

template <class At>
TableList walk(At at) {
    TableList out;
    bool open = false;
    for (int i = 0;; ++i) {
        const ColumnSpec* spec = at(i);
        if (isEndRecord(spec)) {
            if (!open) break;  // a second end record closes the dictionary
            open = false;
            continue;
        }
        if (!open) out.emplace_back(spec->tableName, std::vector<std::string>());
        open = true;
        if ((spec->flags & MetricColumns) != 0) {
            for (int m = 0; m < kReposMetricColumnCount; ++m)
                out.back().second.push_back("MET_" + std::to_string(m));
        } else {
            out.back().second.push_back(spec->columnName);
        }
    }
    return out;
}

TableList dictionaryTables() {
    TableList all = walk([](int i) { return getColumnSpec(i); });
    const TableList ncoa = walk([](int i) { return getNCOAColumnSpec(i, false); });
    all.insert(all.end(), ncoa.begin(), ncoa.end());
    return all;
}

class Creation : public CreateTest {};

// The texts of the level-5 records of every logger, in order.
std::vector<std::string> errorTexts(KvlogCaptureScope& capture) {
    std::vector<std::string> out;
    for (const KvlogRecord& r : capture.sink().records())
        if (r.level >= KVLOG_ERROR) out.push_back(r.text);
    return out;
}

TEST_P(Creation, MakesEveryDictionaryTableInOrderAndOpensAsCurrent) {
    RecordingCallback callback;
    admin_->setStatusCallback(&callback);
    ASSERT_TRUE(create()) << adminError();
    admin_->setStatusCallback(nullptr);

    const TableList tables = dictionaryTables();
    std::vector<std::string> expectedProgress;
    for (const auto& [name, columns] : tables) {
        SCOPED_TRACE(name);
        expectedProgress.push_back("Table " + name);
        EXPECT_EQ(columnsOf(name), columns);
    }
    std::vector<std::string> tableProgress;
    for (const std::string& p : callback.progress)
        if (p.rfind("Table ", 0) == 0) tableProgress.push_back(p);
    EXPECT_EQ(tableProgress, expectedProgress);

    RepoPtr repo(open(true));
    ASSERT_NE(repo, nullptr) << adminError();
    EXPECT_TRUE(repo->isNCOACurrent());
    EXPECT_EQ(rows("SELECT V_VALUE FROM " + tbl("KEYVAL") + " WHERE V_KEY='MAX_TEXT_LEN'"),
              std::vector<std::string>{std::to_string(repo->getMaxTextLength())});
    repo.reset();

    if (!isPostgres()) {
        // The same file through the direct SQLite backend.
        config_.set("REPOS/FORCE_FILE_BASED", "true");
        RepoPtr direct(open(true));
        ASSERT_NE(direct, nullptr) << adminError();
        int isDac = -1;
        direct->getVersionInfo(&isDac, nullptr, nullptr, nullptr);
        EXPECT_EQ(isDac, 0);
    }
}

TEST_P(Creation, InitialRowsAreThoseOfTheStaticTables) {
    ASSERT_TRUE(create()) << adminError();

    EXPECT_EQ(rows("SELECT NCAT_ID, NCAT_DSC FROM " + tbl("NOTCAT")),
              std::vector<std::string>{"0|General"});
    EXPECT_EQ(rows("SELECT FLDR_ID, FLDR_NAM, NAM_NORM FROM " + tbl("FOLDER")),
              std::vector<std::string>{"0|Profiling Reports|profiling reports"});

    std::vector<std::string> events, properties, dimensions, links;
    for (const ReposEventAction& a : kReposEventActions)
        events.push_back(std::string(a.code) + "|" + a.description + "|" + a.isDefault);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(rows("SELECT EV_CODE, EV_DESC, EV_ISDEF FROM " + tbl("EVENT") + " ORDER BY EV_CODE"),
              events);
    for (const ReposExecutionProperty& p : kReposExecutionProperties)
        properties.push_back(std::string(p.name) + "|" + p.value);
    std::sort(properties.begin(), properties.end());
    EXPECT_EQ(rows("SELECT PR_NAME, PR_VALUE FROM " + tbl("EXPRTP") + " ORDER BY PR_NAME, PR_VALUE"),
              properties);

    EXPECT_EQ(rows("SELECT GRP_ID, GRP_NAME, GRP_DESC, INTNUM, INTLEN, THR_ID, FLDR_ID FROM " +
                   tbl("RPTGRP")),
              std::vector<std::string>{"1|Default|Default dashboard|7|24|1|0"});
    for (int i = 0; i < kReposDefaultDimensionCount; ++i) {
        dimensions.push_back(std::to_string(i + 1) + "|" + kReposDefaultDimensions[i].name);
        links.push_back(std::to_string(i + 1) + "|1|1|1");
    }
    EXPECT_EQ(rows("SELECT DIM_ID, DIM_NAME FROM " + tbl("DIMENS") + " ORDER BY DIM_ID"),
              dimensions);
    EXPECT_EQ(rows("SELECT DIM_ID, GRP_ID, THR_ID, WGHT FROM " + tbl("DIMGRP") + " ORDER BY DIM_ID"),
              links);
    std::string bands = "1|Default|Default threshold";
    for (const ReposThresholdBand& b : kReposThresholdBands)
        bands += "|" + std::string(b.name) + "|" + KvbString::fromDouble(b.start).str() + "|" +
                 KvbString::fromDouble(b.end).str() + "|" + std::to_string(b.color);
    EXPECT_EQ(rows("SELECT THR_ID, THR_NAME, THR_DESC, NAME_0, START_0, END_0, COLOR_0, NAME_1, "
                   "START_1, END_1, COLOR_1, NAME_2, START_2, END_2, COLOR_2 FROM " +
                   tbl("THRHLD")),
              std::vector<std::string>{bands});

    EXPECT_EQ(infoRows(), (std::vector<std::string>{"KVREPOSITORY|5", "NCOA|1"}));
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    const KvbString uuid = repo->getRepositoryUUID();
    EXPECT_EQ(uuid.length(), 36u);
    EXPECT_EQ(rows("SELECT I_DESC, I_UUID, I_MVER FROM " + tbl("INFO") +
                   " WHERE I_TYPE='KVREPOSITORY'"),
              std::vector<std::string>{"Korvanta Repository|" + uuid.str() + "|13"});

    // One row per key; the initial rows' ids 0 only where ids are re-seeded.
    std::vector<std::string> counters = {"DIMENS|6", "RPTGRP|1", "THRHLD|1"};
    if (GetParam().idReseed) counters = {"DIMENS|6", "FOLDER|0", "NOTCAT|0", "RPTGRP|1", "THRHLD|1"};
    EXPECT_EQ(rows("SELECT NI_KEY, NI_VAL FROM " + tbl("UCURID") + " ORDER BY NI_KEY"), counters);
}

TEST_P(Creation, ARepositoryInPlaceIsRefusedAndKept) {
    ASSERT_TRUE(create()) << adminError();
    RepoPtr before(open());
    ASSERT_NE(before, nullptr);
    const KvbString uuid = before->getRepositoryUUID();
    before.reset();

    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(create());
        EXPECT_EQ(admin_->getErrorMessage(), msg(1304));
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{msg(1304).str()});
    }
    RepoPtr after(open(true));
    ASSERT_NE(after, nullptr) << adminError();
    EXPECT_EQ(after->getRepositoryUUID(), uuid);
}

// A creation that succeeds writes no error record: its own probes of tables
// a new database does not have yet (INFO, KEYVAL) are expected to miss.
TEST_P(Creation, ASuccessfulCreationLogsNoError) {
    // Warnings are written too: a normal creation has none to give.
    ConfigScope levels(true);
    levels.set("LOG/LEVEL", KvbString("4"));
    kvlogReloadLevels();
    KvlogCaptureScope capture;
    ASSERT_TRUE(create()) << adminError();
    for (const KvlogRecord& r : capture.sink().records()) {
        EXPECT_LT(r.level, KVLOG_WARNING)
            << r.logger << " " << r.sourceFile << ":" << r.line << ": " << r.text;
    }
}

// A SQLite file of another program is no place for a repository: both ways
// to create one there are refused with a text that names the file and its
// tables, and the file is left byte for byte as it was. Its open names no
// repository without sending the caller to create one there.
TEST(ForeignFiles, ACreateIntoAnotherProgramsDatabaseIsRefusedAndWritesNothing) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    const std::string file = (dir / "customers.db").string();
    {
        KvbString error;
        RdaPtr other(
            createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(file), "", nullptr, &error));
        ASSERT_NE(other, nullptr) << error.str();
        execOn(*other, "CREATE TABLE customers (id INTEGER, name VARCHAR(40))");
        execOn(*other, "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brook')");
        execOn(*other, "CREATE TABLE orders (id INTEGER)");
    }
    const std::string before = readFile(file);
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    const std::string refusal = msg(1771, file, "customers, orders").str();
    const std::pair<const char*, std::function<bool()>> creates[] = {
        {"createFileRepository", [&] { return admin->createFileRepository(KvbString(file)); }},
        {"createRepository",
         [&] {
             return admin->createRepository(
                 KvbString("FILE=" + file + ";CREATE=TRUE;KVXTYPE=SQLITE"), "");
         }},
    };
    for (const auto& [name, run] : creates) {
        SCOPED_TRACE(name);
        KvlogCaptureScope capture;
        EXPECT_FALSE(run());
        EXPECT_EQ(admin->getErrorMessage().str(), refusal);
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{refusal});
        EXPECT_EQ(readFile(file), before) << "the file is unchanged";
    }
    EXPECT_EQ(admin->openFileRepository(KvbString(file), true), nullptr);
    EXPECT_EQ(admin->getErrorMessage(), msg(1052, msg(1727, "the database")));
    EXPECT_EQ(admin->getErrorMessage().find(KvbString("create"), 0, false), KvbString::npos);

    KvbString error;
    RdaPtr check(createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(file), "", nullptr, &error));
    ASSERT_NE(check, nullptr) << error.str();
    EXPECT_EQ(rowsOn(*check, "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"customers", "orders"}));
    EXPECT_EQ(rowsOn(*check, "SELECT id, name FROM customers ORDER BY id"),
              (std::vector<std::string>{"1|Ada", "2|Brook"}));
}

// Texts that name what is wrong: the folder missing from a new file's path,
// and the data source that the ODBC configuration does not define. Each
// failure is recorded once.
TEST(CreationTexts, AMissingFolderAndAnUnknownDataSourceAreNamed) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    const std::string folder = (dir / "no" / "such").string();
    const std::string file = folder + "/repos.db";
    const std::string missingFolder = msg(1772, folder, file).str();
    const KvbString unknownDsn("DSN=no_such_repository_dsn;KVXTYPE=ODBC;");
    struct Case {
        const char* name;
        std::function<bool()> run;
        std::string text;  // the error text, or a part of it with inText
        bool inText;
    } const cases[] = {
        {"a file in a missing folder", [&] { return admin->createFileRepository(KvbString(file)); },
         missingFolder, false},
        {"a connection to a file in a missing folder",
         [&] {
             return admin->createRepository(
                 KvbString("FILE=" + file + ";CREATE=TRUE;KVXTYPE=SQLITE"), "");
         },
         missingFolder, false},
        {"an unknown data source", [&] { return admin->createRepository(unknownDsn, "abc"); },
         "\"no_such_repository_dsn\"", true},
        {"an open of an unknown data source",
         [&] {
             RepoPtr repo(admin->openRepository(unknownDsn, "abc", false));
             return repo != nullptr;
         },
         "\"no_such_repository_dsn\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvlogCaptureScope capture;
        EXPECT_FALSE(c.run());
        const std::string error = admin->getErrorMessage().str();
        if (c.inText)
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        else
            EXPECT_EQ(error, c.text);
        EXPECT_EQ(errorTexts(capture).size(), 1u) << ::testing::PrintToString(errorTexts(capture));
    }
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// Paths as the layer's connection-string parser would trim or unbrace them
// name their own file, created and opened again by the same text on both
// file roads.
TEST(FileRepositoryPaths, ReachSQLiteByteForByte) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    config.clear("REPOS/FORCE_FILE_BASED");
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    // A blank at the start of a path needs it relative.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const char* const names[] = {"{x.db}", " y.db", "z.db ", "a;b.db", "c=d.db", "e}.db"};
    for (const char* name : names) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        ASSERT_TRUE(admin->createFileRepository(KvbString(name))) << admin->getErrorMessage().str();
        EXPECT_TRUE(fs::is_regular_file(dir / name));
        for (const char* force : {"false", "true"}) {
            ConfigScope road;
            road.set("REPOS/FORCE_FILE_BASED", force);
            RepoPtr repo(admin->openFileRepository(KvbString(name), true));
            EXPECT_NE(repo, nullptr) << force << ": " << admin->getErrorMessage().str();
        }
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.insert(e.path().filename().string());
    fs::current_path(before);
    EXPECT_EQ(files, std::set<std::string>(std::begin(names), std::end(names)));
}

// A path with a NUL would name another file at every file call, and a null
// path names none: both are refused with their own text before any file is
// touched.
TEST(FileRepositoryPaths, NulAndNullPathsAreRefused) {
    const fs::path dir = freshDir();
    ConfigScope config;
    emptyTableSets(config, dir);
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    auto nul = [&](const char* cut) { return KvbString((dir / cut).string() + std::string("\0.x", 3)); };
    const KvbString target("FILE=" + (dir / "target.db").string() + ";CREATE=TRUE;KVXTYPE=SQLITE");
    writeFile(dir / "kept.db", "kept");

    struct Case {
        const char* name;
        std::function<bool(const KvbString&)> run;
        const char* what;
        const char* cut;  // the file the cut path names
        bool cutExists;
    } const cases[] = {
        {"create", [&](const KvbString& p) { return admin->createFileRepository(p); }, "repository file",
         "made.db", false},
        {"delete", [&](const KvbString& p) { return admin->deleteFileRepository(p); }, "repository file",
         "kept.db", true},
        {"script", [&](const KvbString& p) { return admin->createRepositoryScript(target, "", p); },
         "script file", "made.sql", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KvbString path = nul(c.cut);
        EXPECT_FALSE(c.run(path));
        EXPECT_EQ(admin->getErrorMessage(), reposPathFault(path, c.what));
        EXPECT_NE(admin->getErrorMessage().find("NUL"), KvbString::npos);
        EXPECT_EQ(fs::exists(dir / c.cut), c.cutExists);
        if (c.cutExists) {
            EXPECT_EQ(readFile(dir / c.cut), "kept");
        }
        if (std::string(c.name) == "script") continue;  // a null script name is an empty one
        EXPECT_FALSE(c.run(KvbString()));
        EXPECT_EQ(admin->getErrorMessage(), KvbString("No repository file path was given"));
    }
    EXPECT_FALSE(fs::exists(dir / "target.db")) << "the target is not opened";
}

// The prefix is checked before anything is opened: a target that cannot be
// reached shows which check came first.
TEST(CreationPrefix, IsCheckedBeforeTheTargetIsOpened) {
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    const KvbString unreachable("DSN=no_such_repository_dsn;KVXTYPE=ODBC;");
    for (const char* prefix : {"1abc", "_x", "-", " a"}) {
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(admin->createRepository(unreachable, KvbString(prefix)));
        EXPECT_EQ(admin->getErrorMessage(), msg(1303));
        EXPECT_FALSE(admin->createRepositoryScript(unreachable, KvbString(prefix), "x.sql"));
        EXPECT_EQ(admin->getErrorMessage(), msg(1303));
    }
    EXPECT_FALSE(admin->createRepository(unreachable, KvbString("abc")));
    EXPECT_NE(admin->getErrorMessage(), msg(1303));
}

TEST(CreationPrefix, FirstCharacterIsALetterOfAnyScript) {
    struct Case {
        const char* text;
        bool letter;
    } const cases[] = {{"a", true},    {"Z9", true},    {"\xC3\xA9t", true},  // é
                       {"\xCE\xB1", true},                                    // α
                       {"9", false},   {"_", false},    {"\xC2\xA0x", false},  // no-break space
                       {"", false},    {"$", false}};
    for (const Case& c : cases)
        EXPECT_EQ(reposStartsWithLetter(KvbString(c.text)), c.letter) << c.text;
}

// A file repository has no prefix: these run where one is given.
class PrefixedCreation : public CreateTest {};

TEST_P(PrefixedCreation, PrefixesWithDigitsAndTheEmptyPrefixAreAccepted) {
    for (const char* prefix : {"a1b2_", ""}) {
        SCOPED_TRACE(prefix);
        ASSERT_TRUE(admin_->createRepository(connection_, KvbString(prefix))) << adminError();
        RepoPtr repo(admin_->openRepository(connection_, KvbString(prefix), true));
        EXPECT_NE(repo, nullptr) << adminError();
    }
}

// A cancel or a failing statement anywhere in the creation rolls all of it
// back: no table is left (the table sets' ones included), the log says so,
// and a new creation goes through.
TEST_P(Creation, AFailedOrCancelledCreationLeavesNoTable) {
    const std::string ncoaTable = getNCOAColumnSpec(0, false)->tableName;
    struct Case {
        std::string name;
        std::string cancelAt;  // empty: a table set's statement fails instead
    } const cases[] = {
        {"cancel in the main dictionary", "Table FLD"},
        {"cancel in the NCOA dictionary", "Table " + ncoaTable},
        {"cancel before the initial data", "Installing initial Profile data"},
        {"failing table-set statement", ""},
    };
    // The note of what is left is information beside the failure's one record.
    ConfigScope levels(true);
    levels.set("LOG/LEVEL/KV.Repos.ReposAdmin.RepositoryAdminImpl", KvbString("2"));
    kvlogReloadLevels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cancelAt.empty())
            writeSets("failing.xml",
                      "<tableset name=\"failing\" version=\"1\">"
                      "<tabledef name=\"FST\"><column name=\"A\" type=\"int\"/></tabledef>"
                      "<post><createrepos><stmt><sql>INSERT INTO $$NOSUCHTABLE$$ (A) VALUES (1)</sql>"
                      "</stmt></createrepos></post></tableset>");
        RecordingCallback callback;
        callback.cancelAt = c.cancelAt;
        admin_->setStatusCallback(&callback);
        KvlogCaptureScope capture;
        EXPECT_FALSE(create());
        admin_->setStatusCallback(nullptr);
        if (c.cancelAt.empty()) {
            EXPECT_TRUE(callback.saw("INSERT INTO " + tbl("NOSUCHTABLE") + " (A) VALUES (1)"))
                << "the failure came after the set's table was made";
            fs::remove(sets_ / "failing.xml");
        }
        EXPECT_EQ(count(GetParam().countTables), 0);
        closeDb();
        EXPECT_EQ(repositoryType(), REPOSITORY_TYPE_NONE);
        bool rolledBack = false;
        for (const auto& r : capture.sink().records("KV.Repos.ReposAdmin.RepositoryAdminImpl"))
            rolledBack = rolledBack || r.text.find("rolled back") != std::string::npos;
        EXPECT_TRUE(rolledBack);
        EXPECT_EQ(errorTexts(capture).size(), 1u) << ::testing::PrintToString(errorTexts(capture));
        if (!isPostgres()) {
            EXPECT_TRUE(fs::exists(file_)) << "no file is deleted";
        }
    }
    ASSERT_TRUE(create()) << adminError();
    RepoPtr repo(open(true));
    EXPECT_NE(repo, nullptr) << adminError();
}

// A table set that is not well-formed fails the creation with one record,
// the set's, naming its file.
TEST_P(Creation, ABrokenTableSetIsOneRecord) {
    writeSets("broken.xml", "<tableset name=\"broken\" version=\"1\"><tabledef name=");
    KvlogCaptureScope capture;
    EXPECT_FALSE(create());
    const std::vector<std::string> records = errorTexts(capture);
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    EXPECT_NE(records[0].find("broken.xml"), std::string::npos) << records[0];
    EXPECT_EQ(records[0], adminError());
}

// Every INFO row is attempted; one refused row fails the creation, which then
// leaves nothing behind.
TEST_P(Creation, ARefusedInfoRowFailsTheCreation) {
    std::string post;
    for (const char* sql : GetParam().refuseInfo)
        if (*sql != '\0')
            post += "<stmt><sql>" + kvbStringFormat(sql, "$$INFO$$").str() + "</sql></stmt>";
    writeSets("refuse.xml", "<tableset name=\"refused\" version=\"2\">"
                            "<tabledef name=\"RFT\"><column name=\"A\" type=\"int\"/></tabledef>"
                            "<post><createrepos>" +
                                post + "</createrepos></post></tableset>");
    RecordingCallback callback;
    admin_->setStatusCallback(&callback);
    EXPECT_FALSE(create());
    admin_->setStatusCallback(nullptr);
    EXPECT_FALSE(adminError().empty());
    EXPECT_EQ(count(GetParam().countTables), 0);
    // The rows after the refused one were still attempted.
    EXPECT_NE(std::find(callback.messages.begin(), callback.messages.end(),
                        "INSERT INTO " + tbl("INFO") + " (I_TYPE, I_VERS) VALUES (?,?)"),
              callback.messages.end());
}

TEST_P(Creation, DashboardDefaultsAreAllOrNothing) {
    ASSERT_TRUE(create()) << adminError();
    exec("DELETE FROM " + tbl("DIMENS") + " WHERE DIM_NAME='Validity'");
    exec("DELETE FROM " + tbl("THRHLD"));
    for (const char* sql : GetParam().refuseInsert)
        if (*sql != '\0') exec(kvbStringFormat(sql, table("THRHLD")).str());
    closeDb();

    std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->ensureDashboardDefaults());
    EXPECT_FALSE(repo->getErrorMessage().isEmpty());
    repo.reset();
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("DIMENS") + " WHERE DIM_NAME='Validity'"), 0);
}

TEST_P(Creation, DashboardDefaultsRepairAndRefresh) {
    ASSERT_TRUE(create()) << adminError();
    // A second group, dimension 1 under the old default name, a changed
    // description and band, and a lost link.
    exec("INSERT INTO " + tbl("RPTGRP") + " (GRP_ID, GRP_NAME) VALUES (2, 'Second')");
    exec("UPDATE " + tbl("DIMENS") + " SET DIM_NAME='Default' WHERE DIM_ID=1");
    exec("UPDATE " + tbl("RPTGRP") + " SET GRP_DESC='changed' WHERE GRP_ID=1");
    exec("UPDATE " + tbl("THRHLD") + " SET NAME_0='changed'");
    exec("DELETE FROM " + tbl("DIMGRP") + " WHERE DIM_ID=3");
    closeDb();

    // On the file road the repair runs on the direct SQLite backend and the
    // refresh through the connectivity layer.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ConfigScope config;
        if (run == 0 && !isPostgres()) config.set("REPOS/FORCE_FILE_BASED", "true");
        std::unique_ptr<RepositoryImpl, RepoRelease> repo(openImpl());
        ASSERT_NE(repo, nullptr);
        ASSERT_TRUE(repo->ensureDashboardDefaults()) << repo->getErrorMessage().str();
        repo.reset();
        EXPECT_EQ(rows("SELECT DIM_ID, DIM_NAME FROM " + tbl("DIMENS") + " WHERE DIM_ID=1"),
                  std::vector<std::string>{"1|Accuracy"});
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("DIMENS")), kReposDefaultDimensionCount);
        // Each default dimension linked to each group once.
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("DIMGRP")), 2 * kReposDefaultDimensionCount);
        EXPECT_EQ(count("SELECT COUNT(DISTINCT DIM_ID) FROM " + tbl("DIMGRP") + " WHERE GRP_ID=2"),
                  kReposDefaultDimensionCount);
        EXPECT_EQ(rows("SELECT GRP_DESC FROM " + tbl("RPTGRP") + " WHERE GRP_ID=1"),
                  std::vector<std::string>{"Default dashboard"});
        EXPECT_EQ(rows("SELECT NAME_0 FROM " + tbl("THRHLD")), std::vector<std::string>{"Low"});
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("THRHLD")), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + tbl("UCURID") + " WHERE NI_KEY='DIMENS'"), 1);
        closeDb();
    }
}

// A prefix that names no place the library reaches (a schema in quotes, a
// database before the schema) is refused by the library's own check at the
// creation, the script, the open and the delete alike, with one record
// saying why and what to do, before anything is opened: nothing is made.
TEST_P(Creation, APrefixWithQuotesOrTwoDotsIsRefusedSayingWhatToDo) {
    const struct {
        const char* prefix;
        bool notALetterFirst;  // the creation's first check answers too
        int number;
    } cases[] = {
        {"\"Sales\".R_", true, 1765},
        {"sales.\"R_\"", false, 1765},
        {"a.b.R_", false, 1766},
    };
    const fs::path script = dir_ / "made.sql";
    for (const auto& c : cases) {
        const KvbString prefix(c.prefix);
        const KvbString why = msg(c.number, prefix);
        const KvbString atCreation = c.notALetterFirst ? reposJoinReason(msg(1303), why) : why;
        const struct {
            const char* name;
            std::function<bool()> run;
            const KvbString& says;
        } calls[] = {
            {"create", [&] { return admin_->createRepository(connection_, prefix); }, atCreation},
            {"script",
             [&] { return admin_->createRepositoryScript(connection_, prefix, KvbString(script.string())); },
             atCreation},
            {"open", [&] { return RepoPtr(admin_->openRepository(connection_, prefix, false)) != nullptr; }, why},
            {"delete", [&] { return admin_->deleteRepository(connection_, prefix); }, why},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(c.prefix) + " " + call.name);
            KvlogCaptureScope capture;
            EXPECT_FALSE(call.run());
            EXPECT_EQ(adminError(), call.says.str());
            EXPECT_EQ(errorTexts(capture), std::vector<std::string>{call.says.str()});
        }
    }
    EXPECT_FALSE(fs::exists(script));
    if (isPostgres()) {
        EXPECT_EQ(count(GetParam().countTables), 0);
    } else {
        EXPECT_FALSE(fs::exists(file_)) << "the target was not opened";
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, Creation, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Roads, PrefixedCreation, ::testing::ValuesIn(roadsWhere(hasPrefix)),
                         roadName);

}  // namespace
}  // namespace createtest
