// The repository list file: reading, writing, editing, probing.
#include <sys/stat.h>

#include <functional>

#include "kvfile/kvfile.h"
#include "nplex/nplex.h"
#include "open_support.h"

namespace opentest {
namespace {

// Runs a repository administration object against a real list file in a fresh folder and compares
// both the entries it enumerates and the exact text it writes back. A typical test writes the
// list, loads it, drains the enumeration into Entry values, then makes an edit and reads the file
// again. The file is the state these steps share: an edit reads it anew, so it works without a
// load before it and fails when the text cannot be parsed. Faults are armed through free functions
// and have to be disarmed after a test. The closing suite adds and probes one entry on several
// kinds of backend.
struct Entry {
    std::string name, connection, prefix, kind, version;
    bool isDefault, fileBased;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry.
// A failed comparison then shows the fields as text; the two flags appear only when they are set.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.name << " | " << e.connection << " | " << e.prefix << " | " << e.kind << " | "
        << e.version << (e.isDefault ? " | default" : "") << (e.fileBased ? " | file" : "") << "}";
}

// Continues from wherever the object's enumeration stands and runs it to the end. After one
// getNextRepository call on a list of a, b and c, the result begins at b. Tests that want the
// whole list again load it first.
std::vector<Entry> enumerate(RepositoryAdmin& admin) {
    std::vector<Entry> out;
    KvbString name, connection, prefix, kind, version;
    bool isDefault = false, fileBased = false;
    while (admin.getNextRepository(name, isDefault, connection, prefix, kind, version, fileBased))
        out.push_back({name.str(), connection.str(), prefix.str(), kind.str(), version.str(),
                       isDefault, fileBased});
    return out;
}

// Members are destroyed in reverse order of declaration, so the administration object goes before
// the configuration scope it was created under.
class ListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = freshDir();
        list_ = dir_ / "repos.lst";
        fs::create_directories(dir_ / "sets");
        config_.set("REPOS/TABLE_LIST_PATH", KvbString((dir_ / "sets").string()));
        // Without this key a file entry is opened through the connectivity layer; a value that
        // reads as true would send it down the direct road.
        config_.clear("REPOS/FORCE_FILE_BASED");
        // Only the path is handed over here. The list file does not exist until a test writes it
        // or an edit creates it, which the missing-file and file-mode tests depend on.
        admin_.reset(createRepositoryAdmin(0, list_.c_str()));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    }
    // Runs even when a test stopped at a failed assertion. A fault that was armed but not yet met
    // would otherwise strike a later test in the same process.
    void TearDown() override {
        for (KvfStep s :
             {KvfStep::Open, KvfStep::Write, KvfStep::Sync, KvfStep::Close, KvfStep::Rename})
            kvfFailNext(s, 0);
        np_lex_fail_next_allocation(false);
    }
    // Gives access to listEntries(), which the interface calls used here do not offer. The cast is
    // not checked at run time, so it holds only while createRepositoryAdmin makes a
    // RepositoryAdminImpl.
    RepositoryAdminImpl& impl() { return *static_cast<RepositoryAdminImpl*>(admin_.get()); }

    // A SQLite repository file with the given INFO rows (none: no INFO).
    std::string makeFile(const std::string& name, const std::vector<InfoRow>& rows,
                         bool withInfo = true) {
        const std::string path = (dir_ / name).string();
        KvbString error;
        // The data access object is local and owned by this pointer, so it is released on return,
        // before the administration object under test opens the same file.
        RdaPtr rda(
            createReposDataAccess(BACKEND_SQLITE_CREATE, KvbString(path), "", nullptr, &error));
        EXPECT_NE(rda, nullptr) << error.str();
        // The path is returned even after a failed creation; the expectation above has already
        // marked the test as failed. With withInfo false the result is a database without an INFO
        // table.
        if (!rda || !withInfo) return path;
        EXPECT_TRUE(rda->paramExec(
            "CREATE TABLE INFO (I_TYPE VARCHAR(32), I_VERS INTEGER, I_MVER INTEGER)", nullptr, 0));
        for (const InfoRow& r : rows) {
            // The version is cut to an integer, and a negative minor number becomes a null of
            // integer type. The row {"NCOA", 1} leaves minor at its default of -1, so it is stored
            // as NCOA, 1, null.
            const KvbDatavar type{KvbString(r.type)}, version(static_cast<int>(r.version)),
                minor = r.minor < 0 ? KvbDatavar(KVB_INT) : KvbDatavar(r.minor);
            EXPECT_TRUE(rda->paramExec("INSERT INTO INFO (I_TYPE, I_VERS, I_MVER) VALUES (?,?,?)",
                                       nullptr, 3, &type, &version, &minor));
        }
        return path;
    }

    ConfigScope config_;
    fs::path dir_;
    fs::path list_;
    AdminPtr admin_;
};

TEST_F(ListTest, ReadsEveryFormAndWritesItBackExactly) {
    // The input mixes what the reader accepts: CRLF and bare LF, a blank line, an unquoted entry,
    // doubled quotes, a lower-case mark, an entry with no mark, and a default line standing before
    // the entry it names.
    writeFile(list_,
              "$DEFAULTREPOS='second repos'\r\n"
              "'First'='DSN=pg;UID=u' 'P_' 'C'\r\n"
              "\r\n"
              "'second repos'='/data/r.db' '' 'F'\n"
              "Legacy = LegacyDsn\r\n"
              "'O''Brien r\xC3\xA9po'='/x/it''s \xE2\x82\xAC.db' '' 'f'\r\n"
              "'No mark'='DSN=two' 'Q_'\r\n");
    ASSERT_TRUE(admin_->loadRepositoryList(false, false)) << admin_->getErrorMessage().str();
    // Kind and version read "unknown" because the first argument of the load is false, so nothing
    // is probed. An entry without a mark counts as a data source name and is wrapped whatever it
    // holds: 'DSN=two' becomes DSN=DSN=two;KVXTYPE=ODBC;.
    const std::vector<Entry> expected = {
        {"First", "DSN=pg;UID=u", "P_", "unknown", "unknown", false, false},
        {"second repos", "/data/r.db", "", "unknown", "unknown", true, true},
        {"Legacy", "DSN=LegacyDsn;KVXTYPE=ODBC;", "", "unknown", "unknown", false, false},
        {"O'Brien r\xC3\xA9po", "/x/it's \xE2\x82\xAC.db", "", "unknown", "unknown", false, true},
        {"No mark", "DSN=DSN=two;KVXTYPE=ODBC;", "Q_", "unknown", "unknown", false, false},
    };
    EXPECT_EQ(enumerate(*admin_), expected);

    // Names match regardless of case, and the default line is written in the entry's own spelling,
    // not the caller's.
    ASSERT_TRUE(admin_->setDefaultRepository("SECOND REPOS")) << admin_->getErrorMessage().str();
    // Writing normalises the list: default line first, CRLF throughout, no blank lines, every
    // entry quoted with its prefix and an upper-case mark. Because the wrapped entries now carry
    // 'C', the next load does not wrap them a second time.
    EXPECT_EQ(readFile(list_),
              "$defaultrepos='second repos'\r\n"
              "'First'='DSN=pg;UID=u' 'P_' 'C'\r\n"
              "'second repos'='/data/r.db' '' 'F'\r\n"
              "'Legacy'='DSN=LegacyDsn;KVXTYPE=ODBC;' '' 'C'\r\n"
              "'O''Brien r\xC3\xA9po'='/x/it''s \xE2\x82\xAC.db' '' 'F'\r\n"
              "'No mark'='DSN=DSN=two;KVXTYPE=ODBC;' 'Q_' 'C'\r\n");
    // What was written reads back the same.
    ASSERT_TRUE(admin_->loadRepositoryList(false, false));
    EXPECT_EQ(enumerate(*admin_), expected);
}

TEST_F(ListTest, DefaultRules) {
    // The default line comes last here, so it has to apply to entries already read. 'DUP' matches
    // both Dup and dup, which marks two defaults.
    writeFile(
        list_,
        "'a'='/a' '' 'F'\r\n'Dup'='/1' '' 'F'\r\n'dup'='/2' '' 'F'\r\n$defaultrepos='DUP'\r\n");
    ASSERT_TRUE(admin_->loadRepositoryList(false, false));
    std::vector<bool> defaults;
    for (const Entry& e : enumerate(*admin_)) defaults.push_back(e.isDefault);
    EXPECT_EQ(defaults, (std::vector<bool>{false, true, true}));

    // Only the first of the two goes; the default line names the last marked.
    ASSERT_TRUE(admin_->removeRepository("DUP"));
    EXPECT_EQ(readFile(list_), "$defaultrepos='dup'\r\n'a'='/a' '' 'F'\r\n'dup'='/2' '' 'F'\r\n");
    // No match: the first entry becomes the default.
    ASSERT_TRUE(admin_->setDefaultRepository("nobody"));
    // An unmatched name is no error for this call: it reports success and moves the default from
    // dup to a.
    EXPECT_EQ(readFile(list_), "$defaultrepos='a'\r\n'a'='/a' '' 'F'\r\n'dup'='/2' '' 'F'\r\n");
    // An unknown name rewrites the list unchanged.
    ASSERT_TRUE(admin_->removeRepository("nobody"));
    EXPECT_EQ(readFile(list_), "$defaultrepos='a'\r\n'a'='/a' '' 'F'\r\n'dup'='/2' '' 'F'\r\n");
    ASSERT_TRUE(admin_->removeRepository("A"));
    ASSERT_TRUE(admin_->removeRepository("DUP"));
    // With no entries left, the default line goes too.
    EXPECT_EQ(readFile(list_), "") << "an empty list is an empty file";
}

TEST_F(ListTest, ReadErrorsKeepTheEntriesBefore) {
    const std::string path = list_.string();
    struct Case {
        const char* name;
        std::string text;
        KvbString error;
        std::size_t kept;
    };
    // The line number in a message leaves out blank lines. In "four values" the bad entry is the
    // third physical line but is reported as 2; in "no value" it is the fourth and reported as 3.
    // The last column counts the entries read before the fault.
    const Case cases[] = {
        {"four values", "'a'='x' '' 'F'\r\n\r\n'b'='1' '2' '3' '4'\r\n'c'='y'\r\n",
         msg(1296, path, 2), 1},
        {"no value", "'a'='x'\r\n'b'='y'\r\n\r\n'c'=\r\n", msg(1297, path, 3), 2},
        {"unclosed quote", "'a'='x'\r\n'b'='unclosed\r\n", msg(1300, path, 2), 1},
        {"no separator", "'a'='x'\r\nnoequals\r\n", msg(1299), 1},
        {"no name", "='x'\r\n", msg(1299), 0},
        {"two separators", "'a'='x'='y'\r\n", msg(1299), 0},
    };
    for (const Case& c : cases) {
        writeFile(list_, c.text);
        EXPECT_FALSE(admin_->loadRepositoryList(false, false)) << c.name;
        EXPECT_EQ(admin_->getErrorMessage(), c.error) << c.name;
        EXPECT_EQ(impl().listEntries().size(), c.kept) << c.name;
        // An edit refuses to write over a list it cannot read.
        EXPECT_FALSE(admin_->setDefaultRepository("a")) << c.name;
        // In the first four cases "a" is among the entries kept in memory. An edit that worked
        // from those would succeed and write a shortened list, losing the rest of the file.
        EXPECT_EQ(readFile(list_), c.text) << c.name;
    }

    writeFile(list_, "'a'='x'\r\n");
    // The list is valid this time, so the failed allocation is the one reason the load can fail.
    np_lex_fail_next_allocation(true);
    EXPECT_FALSE(admin_->loadRepositoryList(false, false));
    EXPECT_EQ(admin_->getErrorMessage(), msg(1298));

    // A folder where the list should be can be opened but not read.
    fs::remove(list_);
    fs::create_directory(list_);
    EXPECT_FALSE(admin_->loadRepositoryList(false, false));
    EXPECT_EQ(admin_->getErrorMessage(), msg(1302, path));
}

TEST_F(ListTest, MissingFileIsAnEmptyList) {
    // Probing is switched on, yet a missing file still loads as success with no entries, and
    // reading does not create it.
    ASSERT_TRUE(admin_->loadRepositoryList(true, false));
    EXPECT_TRUE(enumerate(*admin_).empty());
    EXPECT_FALSE(fs::exists(list_));
}

TEST_F(ListTest, WithoutAListFileEveryListOperationFails) {
    AdminPtr admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    ASSERT_NE(admin, nullptr);
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"load", [&] { return admin->loadRepositoryList(false, false); }},
        {"add", [&] { return admin->addRepository("/x.db", "", "x", true); }},
        {"remove", [&] { return admin->removeRepository("x"); }},
        {"set the default", [&] { return admin->setDefaultRepository("x"); }},
    };
    for (const auto& [what, call] : calls) {
        // A fresh capture for each call keeps the records of one operation out of the count for
        // the next.
        KvlogCaptureScope capture;
        EXPECT_FALSE(call()) << what;
        EXPECT_EQ(admin->getErrorMessage(), msg(1295)) << what;
        EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{msg(1295).str()})
            << what << ": one record";
    }
}

TEST_F(ListTest, AddChecksNamesAndDatabasesButNotFiles) {
    const std::string missing = (dir_ / "later.db").string();
    ASSERT_TRUE(admin_->addRepository(KvbString(missing), "", "Later", true))
        << admin_->getErrorMessage().str();
    EXPECT_FALSE(fs::exists(missing)) << "a file entry is neither opened nor created";
    const std::string before = readFile(list_);
    // The first entry added to an empty list becomes the default.
    EXPECT_EQ(before, "$defaultrepos='Later'\r\n'Later'='" + missing + "' '' 'F'\r\n");

    // The duplicate check ignores case, and the message repeats the caller's spelling, not the one
    // stored as Later.
    EXPECT_FALSE(admin_->addRepository("/other.db", "", "LATER", true));
    EXPECT_EQ(admin_->getErrorMessage(), msg(1305, "LATER"));
    EXPECT_FALSE(admin_->addRepository("DSN=NoSuchDataSource_list;", "", "gone", false));
    EXPECT_FALSE(admin_->getErrorMessage().isEmpty());
    // This is a file entry, which is not opened, so the refusal comes from the name: its line
    // break would split the entry across two lines.
    EXPECT_FALSE(admin_->addRepository("/x.db", "", "two\r\nlines", true));
    EXPECT_FALSE(admin_->addRepository("DSN=x", "bad prefix", "p", false));
    EXPECT_EQ(readFile(list_), before);

    // A database entry is opened and checked first.
    const std::string db = makeFile("db.db", {{"KVREPOSITORY", 5, 13}});
    // CREATE=FALSE makes the check open the existing file instead of making one.
    const std::string connection = "FILE=" + db + ";CREATE=FALSE;KVXTYPE=SQLITE";
    ASSERT_TRUE(admin_->addRepository(KvbString(connection), "", "Db", false))
        << admin_->getErrorMessage().str();
    // The connection text is stored as given. The mark is 'C' although the target is a SQLite
    // file, because it follows the fileBased argument. The default stays with Later.
    EXPECT_EQ(readFile(list_), before + "'Db'='" + connection + "' '' 'C'\r\n");
}

// Texts the list file cannot give back as written are refused, and the list
// stays as it was: the default keyword as a name (read back, it would set the
// default and lose the entry), a NUL anywhere (the entry would end there),
// and a file entry without a path.
TEST_F(ListTest, AddRefusesWhatTheFileCannotGiveBack) {
    ASSERT_TRUE(admin_->addRepository(KvbString((dir_ / "a.db").string()), "", "A", true))
        << admin_->getErrorMessage().str();
    const std::string before = readFile(list_);
    // The explicit length keeps the NUL and the y behind it; built from the bare literal, the
    // string would end after x.
    const std::string nul("x\0y", 3);
    struct Case {
        const char* label;
        KvbString connection, prefix, name;
        bool fileBased;
        const char* says;  // a part of the error text
    } const cases[] = {
        {"keyword", KvbString((dir_ / "b.db").string()), "", "$defaultrepos", true, "$defaultrepos"},
        {"keyword in capitals", KvbString((dir_ / "b.db").string()), "", "$DefaultRepos", true, "$DefaultRepos"},
        {"NUL in the name", KvbString((dir_ / "b.db").string()), "", KvbString(nul), true, "NUL"},
        {"NUL in the path", KvbString((dir_ / "b.db").string() + nul), "", "B", true, "NUL"},
        {"NUL in the connection", KvbString("DSN=" + nul), "", "B", false, "NUL"},
        {"NUL in the prefix", KvbString("DSN=x"), KvbString(nul), "B", false, "NUL"},
        {"null path", KvbString(), "", "B", true, "No repository file path was given"},
    };
    // Matching on part of the text shows which rule refused the entry. "DSN=x" with a NUL in the
    // prefix must complain of the NUL, not of a data source that cannot be reached.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(admin_->addRepository(c.connection, c.prefix, c.name, c.fileBased));
        EXPECT_NE(admin_->getErrorMessage().find(c.says), KvbString::npos) << admin_->getErrorMessage().str();
        EXPECT_EQ(readFile(list_), before);
    }
    ASSERT_TRUE(admin_->loadRepositoryList(false, false));
    const auto entries = enumerate(*admin_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "A");
    EXPECT_TRUE(entries[0].isDefault);
}

// The list holds connection strings with their passwords: a list the library
// makes is its owner's alone, and a list that exists keeps the mode its owner
// gave it.
TEST_F(ListTest, ANewListIsTheOwnersAloneAnExistingOneKeepsItsMode) {
    // Under this mask a file created with the usual mode 0666 would end up as 0644, readable by
    // others. Finding 0600 below therefore shows that the library narrowed the mode itself.
    const mode_t previous = ::umask(022);
    ASSERT_FALSE(fs::exists(list_));
    EXPECT_TRUE(admin_->addRepository(KvbString((dir_ / "a.db").string()), "", "A", true))
        << admin_->getErrorMessage().str();
    EXPECT_EQ(fs::status(list_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Group read is a bit that a new list does not get. The edit replaces the file through a
    // temporary, so 0640 survives only if the old mode is carried over to the replacement.
    fs::permissions(list_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(admin_->addRepository(KvbString((dir_ / "b.db").string()), "", "B", true))
        << admin_->getErrorMessage().str();
    EXPECT_EQ(fs::status(list_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ::umask(previous);
}

TEST_F(ListTest, ProbeDescribesEveryEntryAndCurrentOnlyFilters) {
    const std::string unified = makeFile("unified.db", {{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    const std::string minor12 = makeFile("minor12.db", {{"KVREPOSITORY", 5, 12}});
    const std::string old = makeFile("old.db", {{"PROFILE_RESULTSET", 3}, {"MONITOR", 2}});
    const std::string monitor = makeFile("monitor.db", {{"MONITOR", 4}});
    const std::string empty = makeFile("empty.db", {}, false);
    const std::string missing = (dir_ / "missing.db").string();
    // The order of the entries matters: the expected texts below are matched to them by position.
    writeFile(list_, "'u'='" + unified + "' '' 'F'\r\n'm12'='" + minor12 + "' '' 'F'\r\n'old'='" +
                         old + "' '' 'F'\r\n'mon'='" + monitor + "' '' 'F'\r\n'empty'='" + empty +
                         "' '' 'F'\r\n'gone'='" + missing +
                         "' '' 'F'\r\n'nodsn'='DSN=NoSuchDataSource_probe;' '' 'C'\r\n");
    {
        // An entry that cannot be opened (a missing file, a data source
        // that does not exist) is described: the listing succeeds and no
        // logger records a failure.
        KvlogCaptureScope capture;
        ASSERT_TRUE(admin_->loadRepositoryList(true, false)) << admin_->getErrorMessage().str();
        EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{});
    }
    const std::vector<Entry> all = enumerate(*admin_);
    ASSERT_EQ(all.size(), 7u);
    // The version text shows the major number alone, so 5.13 and 5.12 read the same. Two older
    // rows are joined with the profile first. A database that opens but has no INFO is "No
    // repository", while one that cannot be opened is "Failed to connect".
    const std::pair<std::string, std::string> texts[] = {
        {"Korvanta repository", "Unified v.5"},
        {"Korvanta repository", "Unified v.5"},
        {"Korvanta repository", "Profile v.3/Monitor v.2"},
        {"Korvanta repository", "Monitor v.4"},
        {"No repository", "n/a"},
        {"Failed to connect", "n/a"},
        {"Failed to connect", "n/a"},
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].kind, texts[i].first) << all[i].name;
        EXPECT_EQ(all[i].version, texts[i].second) << all[i].name;
    }
    EXPECT_FALSE(fs::exists(missing)) << "probing never creates a file";
    EXPECT_FALSE(admin_->getErrorMessage().isEmpty()) << "the last failed probe's reason";

    // The minor version plays no part in the filter; failed probes are skipped.
    ASSERT_TRUE(admin_->loadRepositoryList(true, true));
    std::vector<std::string> names;
    for (const Entry& e : enumerate(*admin_)) names.push_back(e.name);
    // Of the five files that open, old and mon hold only older kinds and empty holds none, which
    // leaves the two unified ones.
    EXPECT_EQ(names, (std::vector<std::string>{"u", "m12"}));
}

TEST_F(ListTest, EditsKeepTheEnumerationGoing) {
    writeFile(list_, "'a'='/a' '' 'F'\r\n'b'='/b' '' 'F'\r\n'c'='/c' '' 'F'\r\n");
    ASSERT_TRUE(admin_->loadRepositoryList(false, false));
    KvbString name, connection, prefix, kind, version;
    bool isDefault = false, fileBased = false;
    ASSERT_TRUE(
        admin_->getNextRepository(name, isDefault, connection, prefix, kind, version, fileBased));
    EXPECT_EQ(name, KvbString("a"));
    // This edit rereads the list while the enumeration stands after a. The position has to survive
    // that, so the rest is b, c and the newly appended d, with a not repeated.
    ASSERT_TRUE(admin_->addRepository("/d", "", "d", true));
    std::vector<std::string> rest;
    for (const Entry& e : enumerate(*admin_)) rest.push_back(e.name + ":" + e.kind);
    // Reread entries carry no probe texts until the next load.
    EXPECT_EQ(rest, (std::vector<std::string>{"b:", "c:", "d:"}));
}

// The list is replaced in one checked step: a failure anywhere leaves the
// old file whole and no temporary behind.
TEST_F(ListTest, FailedWriteLeavesTheOldList) {
    // The text is already in the form the writer produces, so the successful add at the end can be
    // checked as this text plus one line.
    const std::string old = "$defaultrepos='a'\r\n'a'='/a' '' 'F'\r\n";
    writeFile(list_, old);
    // A leftover temporary from an interrupted write must not block a new one. The final add has
    // to succeed and leave none behind.
    writeFile(dir_ / "repos.lst.t", "stale");
    struct Case {
        const char* name;
        KvfStep step;
        KvbString error;
    } cases[] = {
        {"open", KvfStep::Open, kvfErrdesc(ENOSPC)},
        {"write", KvfStep::Write, msg(1044, kvfErrdesc(ENOSPC))},
        {"close", KvfStep::Close, kvfErrdesc(ENOSPC)},
        {"rename", KvfStep::Rename, kvfErrdesc(ENOSPC)},
    };
    for (const Case& c : cases) {
        kvfFailNext(c.step, ENOSPC);
        // The same name can be tried in each round because a failed write leaves no b in the file,
        // so the duplicate check has nothing to find.
        EXPECT_FALSE(admin_->addRepository("/b", "", "b", true)) << c.name;
        EXPECT_EQ(admin_->getErrorMessage(), c.error) << c.name;
        EXPECT_EQ(readFile(list_), old) << c.name;
        // When the open itself fails, the temporary was not touched, so the stale one may remain.
        // After a failure at a later step it must be gone.
        EXPECT_FALSE(fs::exists(dir_ / "repos.lst.t") && c.step != KvfStep::Open) << c.name;
    }
    ASSERT_TRUE(admin_->addRepository("/b", "", "b", true));
    EXPECT_EQ(readFile(list_), old + "'b'='/b' '' 'F'\r\n");
    EXPECT_FALSE(fs::exists(dir_ / "repos.lst.t"));
}

// A database entry on each road: added after its open and check, and probed.
class ListRoadTest : public RoadTest {};

TEST_P(ListRoadTest, DatabaseEntryIsAddedAndProbed) {
    makeInfoWith({{"KVREPOSITORY", 5, 13}, {"NCOA", 1}});
    const bool fileBased = road() == Road::Direct;
    // The SQLite file is given as a bare path on the direct road but as a connection string on the
    // layer road, where it is added as a database entry. That covers opening and checking before
    // the add without a server.
    const KvbString where = road() == Road::SqliteLayer
                                ? KvbString("FILE=" + file_ + ";CREATE=FALSE;KVXTYPE=SQLITE")
                                : (fileBased ? KvbString(file_) : connection_);
    ASSERT_TRUE(admin_->addRepository(where, prefix_, "Here", fileBased))
        << admin_->getErrorMessage().str();
    // Filtering to current repositories is on, so the entry shows up only because its INFO row
    // says 5.13; an older major version would leave the enumeration empty.
    ASSERT_TRUE(admin_->loadRepositoryList(true, true)) << admin_->getErrorMessage().str();
    KvbString name, connection, prefix, kind, version;
    // The flags start opposite to what is expected, isDefault on all roads and isFile on the two
    // database roads, so an output left unset there would be noticed.
    bool isDefault = false, isFile = true;
    ASSERT_TRUE(
        admin_->getNextRepository(name, isDefault, connection, prefix, kind, version, isFile));
    EXPECT_EQ(name, KvbString("Here"));
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(connection, where);
    EXPECT_EQ(prefix, prefix_);
    EXPECT_EQ(isFile, fileBased);
    EXPECT_EQ(kind, KvbString("Korvanta repository"));
    EXPECT_EQ(version, KvbString("Unified v.5"));
}

// The suite runs once for each element of kRoads, and roadName supplies the suffix of the test
// name, such as DirectFile or Postgres.
INSTANTIATE_TEST_SUITE_P(Roads, ListRoadTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace opentest
