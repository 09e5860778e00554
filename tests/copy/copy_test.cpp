// Copying a repository: the checks and their order, the refusal of a copy
// onto itself, what each dictionary pass does, the per-id result tables, big
// strings, and a failed copy leaving the target as it was.
#include <algorithm>

#include "copy_support.h"

namespace copytest {
namespace {

// Every message the copy reports.
class RecordingCallback final : public RepositoryStatusCallback {
  public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }
    std::vector<std::string> messages;
};

// ---------------------------------------------------------------- checks

class CopyChecks : public CopyFixture, public ::testing::Test {
  protected:
    void SetUp() override { prepare(); }
};

// A repository that is not this library's.
class ForeignRepository final : public Repository {
  public:
    KvbString getErrorMessage() override { return KvbString(""); }
    void release() override {}
    void getVersionInfo(int*, int*, int*, int*) override {}
    void getConnectionInfo(KvbString&, KvbString&) override {}
    bool isCurrent() override { return true; }
    bool isNCOACurrent() override { return true; }
    bool isMinorCurrent() override { return true; }
    bool placeholder8(int) override { return true; }
    bool placeholder9(int, int) override { return true; }
    bool placeholder10() override { return true; }
    bool upgrade() override { return true; }
    bool upgradeNCOA() override { return true; }
    int getMaxTextLength() override { return 0; }
    bool placeholder14(int, int, int, int, int) override { return true; }
    bool backupFrequencyTablesByDate(const KvbDate&, const KvbDate&, const KvbString&, bool) override { return true; }
    bool backupFrequencyTablesById(int, int, const KvbString&, bool) override { return true; }
    bool backupStandardMetricTablesByDate(const KvbDate&, const KvbDate&, const KvbString&, bool) override {
        return true;
    }
    bool backupStandardMetricTablesById(int, int, const KvbString&, bool) override { return true; }
    bool backupCustomMetricTablesByDate(const KvbDate&, const KvbDate&, const KvbString&, bool) override {
        return true;
    }
    bool backupCustomMetricTablesById(int, int, const KvbString&, bool) override { return true; }
    bool restoreTable(const KvbString&) override { return true; }
    bool placeholder22(int) override { return true; }
    CommonRepositoryDataAccess* createCommonDataAccess() override { return nullptr; }
    ProfileRepositoryDataAccess* createProfileDataAccess() override { return nullptr; }
    ExplorerRepositoryDataAccess* createExplorerDataAccess() override { return nullptr; }
    MetadataRepositoryDataAccess* createMetadataDataAccess() override { return nullptr; }
    MonitorRepositoryDataAccess* createMonitorDataAccess() override { return nullptr; }
    RepositoryFolderManager* createFolderManager() override { return nullptr; }
    RepositoryImpactAnalysis* createImpactAnalysis() override { return nullptr; }
    KvbString getRepositoryUUID() override { return KvbString(""); }
    RepositoryImportExportManager* createImportExportManager() override { return nullptr; }
    bool placeholder32(int, int) override { return false; }
    bool placeholder33(int, int) override { return false; }
    void* placeholder34() override { return nullptr; }
    RepositoryEventQueueManager* createEventQueueManager() override { return nullptr; }
    NCOARepositoryDataAccess* createNCOADataAccess() override { return nullptr; }
    FieldMappingAdminObject* createFieldMappingAdmin() override { return nullptr; }
    int getMinorVersion() override { return 13; }
    bool getTypeVersion(const KvbString&, int*, KvbString*) override { return true; }
    bool getNextId(const KvbString&, int*, KvbString*) override { return false; }
    bool getNextIds(const KvbString&, int, int*, KvbString*) override { return false; }
    void* getNativeConnection() override { return nullptr; }
    bool getQualifiedTableName(const KvbString&, bool, KvbString*, KvbString*) override { return false; }
    bool getSchemaName(KvbString*, KvbString*) override { return false; }
    bool getTablePrefix(bool, KvbString*, KvbString*) override { return false; }
    bool readBigString(const KvbString&, KvbString*, KvbString*) override { return false; }
    bool writeBigString(const KvbString&, KvbString*, KvbString*) override { return false; }
    ReposDataAccessCursor* paramSelect(const KvbString&, KvbString*, int, ...) override { return nullptr; }
};

TEST_F(CopyChecks, RefusesInOrderTouchingNothing) {
    RepositoryImpl* current = make(Road::Direct, "current");
    RepositoryImpl* other = make(Road::Direct, "other");
    ASSERT_TRUE(current && other);
    // An older profile repository: its INFO says so.
    RepositoryImpl* old = make(Road::Direct, "old");
    ASSERT_NE(old, nullptr);
    Db(old).exec("DELETE FROM INFO");
    Db(old).exec("INSERT INTO INFO (I_TYPE, I_VERS) VALUES ('PROFILE_RESULTSET', 19)");
    RepoPtr oldReopened(places_.back()->open(false));
    ASSERT_NE(oldReopened, nullptr);
    ForeignRepository foreign;

    struct Case {
        const char* label;
        Repository* source;
        Repository* target;
        int message;
    };
    const Case cases[] = {
        {"no source", nullptr, current, 1307},
        {"no source and no target", nullptr, nullptr, 1307},
        {"foreign source", &foreign, current, 1307},
        {"no target", current, nullptr, 1308},
        {"foreign target", current, &foreign, 1308},
        {"old source before old target", oldReopened.get(), oldReopened.get(), 1310},
        {"old source", oldReopened.get(), current, 1310},
        {"old target", current, oldReopened.get(), 1309},
    };
    Db target(current);
    target.exec("INSERT INTO NOTCAT (NCAT_ID, NCAT_DSC) VALUES (9, 'kept')");
    for (const Case& c : cases) {
        EXPECT_FALSE(admin_->copyRepository(c.source, c.target)) << c.label;
        EXPECT_EQ(admin_->getErrorMessage(), msg(c.message)) << c.label;
    }
    EXPECT_EQ(target.one("SELECT NCAT_DSC FROM NOTCAT WHERE NCAT_ID=9"), "kept");
}

TEST_F(CopyChecks, RefusesACopyOntoItselfByEveryRoad) {
    RepositoryImpl* direct = make(Road::Direct, "self");
    ASSERT_NE(direct, nullptr);
    RepoPtr sameRoad(places_.back()->open());
    ASSERT_NE(sameRoad, nullptr);
    // The same file through the connectivity layer, and through a path
    // spelled another way.
    RepoPtr layer(admin_->openRepository(KvbString("FILE=" + places_.back()->file() + ";KVXTYPE=SQLITE"),
                                         KvbString(""), true));
    ASSERT_NE(layer, nullptr) << admin_->getErrorMessage().str();
    const std::string detour = (dir_ / "." / "self.db").string();
    ConfigScope scope;
    scope.set("REPOS/FORCE_FILE_BASED", "true");
    RepoPtr spelled(admin_->openFileRepository(KvbString(detour), true));
    ASSERT_NE(spelled, nullptr);

    Db db(direct);
    db.exec("INSERT INTO NOTCAT (NCAT_ID, NCAT_DSC) VALUES (9, 'kept')");
    for (Repository* other : {static_cast<Repository*>(direct), sameRoad.get(), layer.get(), spelled.get()}) {
        EXPECT_FALSE(admin_->copyRepository(direct, other));
        EXPECT_NE(admin_->getErrorMessage().find(KvbString("same repository")), KvbString::npos)
            << admin_->getErrorMessage().str();
        EXPECT_FALSE(admin_->copyRepository(other, direct));
    }
    EXPECT_EQ(db.one("SELECT NCAT_DSC FROM NOTCAT WHERE NCAT_ID=9"), "kept");
}

// ---------------------------------------------------------------- copies across pairs

struct Pair {
    const char* name;
    Road source;
    Road target;
};

const Pair kPairs[] = {
    {"FileToPostgres", Road::Direct, Road::Postgres},
    {"PostgresToLayerFile", Road::Postgres, Road::SqliteLayer},
    {"FileToFile", Road::Direct, Road::Direct},
};

void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class CopyAcross : public CopyFixture, public ::testing::TestWithParam<Pair> {
  protected:
    void SetUp() override {
        prepare();
        admin_->setStatusCallback(&callback_);
        source_ = make(GetParam().source, "source");
        target_ = make(GetParam().target, "target");
        ASSERT_TRUE(source_ && target_);
    }

    // Per-id tables HSM<id>/HCM<id> with one row naming their id.
    static void makeMetricTables(RepositoryImpl* r, int upTo, const char* tag) {
        Db db(r);
        for (int id = 0; id <= upTo; ++id) {
            db.exec("INSERT INTO " + db.table("HGMETA").str() +
                        " (HGM_ID, EX_ID, GRP1, GRP2, GRP3) VALUES (?,?,?,?,?)",
                    {KvbDatavar(id), KvbDatavar(1), KvbDatavar("g1"), KvbDatavar("g2"), KvbDatavar(KVB_STRING)});
            for (const char* prefix : {"HSM", "HCM"}) {
                // The layouts the profiler makes: HSM leads with FIELDIDX.
                const bool hsm = prefix[1] == 'S';
                std::vector<ColumnInfo> columns;
                auto add = [&](const char* name, int type) {
                    columns.push_back(reposColumn(name, type, type == KVB_STRING ? 32 : 0));
                };
                if (hsm) add("FIELDIDX", KVB_INT);
                for (const char* g : {"GRPFLD1", "GRPFLD2", "GRPFLD3", "GRPFLD4", "GRPFLD5"}) add(g, KVB_STRING);
                add("VAL", KVB_REAL);
                const std::string name = prefix + std::to_string(id);
                ASSERT_TRUE(r->getBackend()->createTable(KvbString(name), columns))
                    << r->getBackend()->getLastError().str();
                db.exec("INSERT INTO " + db.table(name.c_str()).str() + " (" + (hsm ? "FIELDIDX, " : "") +
                            "GRPFLD1, GRPFLD2, VAL) VALUES (" + (hsm ? "?," : "") + "?,?,?)",
                        hsm ? std::vector<KvbDatavar>{KvbDatavar(id), KvbDatavar(tag), KvbDatavar(KVB_STRING),
                                                      KvbDatavar(id + 0.25)}
                            : std::vector<KvbDatavar>{KvbDatavar(tag), KvbDatavar(KVB_STRING), KvbDatavar(id + 0.25)});
            }
        }
    }

    static void makeFrequencyTable(RepositoryImpl* r, int fieldId) {
        std::vector<ColumnInfo> columns(2);
        columns[0].setName("fr_value"), columns[0].type = KVB_STRING, columns[0].length = 255;
        columns[1].setName("fr_count"), columns[1].type = KVB_INT;
        const std::string name = "FRQDST" + std::to_string(fieldId);
        ASSERT_TRUE(r->getBackend()->createTable(KvbString(name), columns));
        Db db(r);
        db.exec("INSERT INTO " + db.table(name.c_str()).str() + " (fr_value, fr_count) VALUES (?,?)",
                {KvbDatavar("a"), KvbDatavar(3)});
        db.exec("INSERT INTO " + db.table(name.c_str()).str() + " (fr_value, fr_count) VALUES (?,?)",
                {KvbDatavar(""), KvbDatavar(KVB_INT)});
    }

    static void insertField(RepositoryImpl* r, int id, const std::string& metricTag) {
        Db db(r);
        std::string columns = "DSN_ID, TBL_ID, FLD_ID, FLD_TYPE, FLD_NAME";
        std::string marks = "?,?,?,?,?";
        for (int n = 0; n < 24; ++n) {
            columns += ", MET_" + std::to_string(n);
            marks += ",'" + metricTag + std::to_string(n) + "'";
        }
        db.exec("INSERT INTO " + db.table("FLD").str() + " (" + columns + ", DOM_ID, RDACFGID) VALUES (" + marks +
                    ",?,?)",
                {KvbDatavar(1), KvbDatavar(1), KvbDatavar(id), KvbDatavar("S"), KvbDatavar("field"),
                 KvbDatavar(11), KvbDatavar(12)});
    }

    RecordingCallback callback_;
    RepositoryImpl* source_ = nullptr;
    RepositoryImpl* target_ = nullptr;
};

TEST_P(CopyAcross, CopiesEveryPassAndThePerIdTables) {
    Db s(source_), t(target_);
    const std::string longText = std::string(70000, 'x') + "end";
    s.exec("INSERT INTO " + s.table("JOB").str() + " (JOB_ID, RPT_ID, JOB_DATE, JOB_DESC) VALUES (?,?,?,?)",
           {KvbDatavar(1), KvbDatavar(1), KvbDatavar(45000.5), KvbDatavar(KvbString(longText))});
    // FLD with every metric and the two integer columns after them; the
    // sixth value fills RDACFGID.
    s.exec("INSERT INTO " + s.table("FLD").str() +
               " (DSN_ID, TBL_ID, FLD_ID, FLD_TYPE, FLD_NAME, DOM_ID, RDACFGID) VALUES (?,?,?,?,?,?,12)",
           {KvbDatavar(1), KvbDatavar(1), KvbDatavar(7), KvbDatavar("S"), KvbDatavar("field"), KvbDatavar(11)});
    for (int n = 0; n < 24; ++n)
        s.exec("UPDATE " + s.table("FLD").str() + " SET MET_" + std::to_string(n) + " = ? WHERE FLD_ID = 7",
               {KvbDatavar(KvbString("m" + std::to_string(n)))});
    s.exec("INSERT INTO " + s.table("KEYVAL").str() + " (V_KEY, V_VALUE) VALUES ('SRCONLY', 'x')");
    makeMetricTables(source_, 2, "source");
    makeFrequencyTable(source_, 7);
    ASSERT_TRUE(source_->getBackend()->createFrequencyIndexes(7));

    // The target has more per-id tables, a field id 3 with its table, a row
    // in ALERT (empty in the source) and its own NOTCAT row.
    makeMetricTables(target_, 5, "target");
    insertField(target_, 3, "t");
    makeFrequencyTable(target_, 3);
    t.exec("INSERT INTO " + t.table("ALERT").str() + " (AL_ID, JOB_ID) VALUES (1, 1)");
    t.exec("INSERT INTO " + t.table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (9, 'target only')");
    const std::vector<std::string> keyvalBefore = t.rows("SELECT V_KEY, V_VALUE FROM " + t.table("KEYVAL").str() +
                                                         " ORDER BY V_KEY");
    const std::vector<std::string> targetInfo =
        t.rows("SELECT I_TYPE, I_UUID FROM " + t.table("INFO").str() + " ORDER BY I_TYPE");
    const std::vector<std::string> sourceInfo =
        s.rows("SELECT I_TYPE, I_UUID FROM " + s.table("INFO").str() + " ORDER BY I_TYPE");

    ASSERT_TRUE(admin_->copyRepository(source_, target_)) << admin_->getErrorMessage().str();

    // KEYVAL untouched; INFO holds the target's rows and then the source's.
    EXPECT_EQ(t.rows("SELECT V_KEY, V_VALUE FROM " + t.table("KEYVAL").str() + " ORDER BY V_KEY"), keyvalBefore);
    std::vector<std::string> bothInfo = targetInfo;
    bothInfo.insert(bothInfo.end(), sourceInfo.begin(), sourceInfo.end());
    std::sort(bothInfo.begin(), bothInfo.end());
    EXPECT_EQ(t.rows("SELECT I_TYPE, I_UUID FROM " + t.table("INFO").str() + " ORDER BY I_TYPE, I_UUID"), bothInfo);
    EXPECT_EQ(t.one("SELECT COUNT(*) FROM " + t.table("INFO").str() + " WHERE I_TYPE = 'KVREPOSITORY'"), "2");

    // The FLD row: all 24 metrics and the two integer columns after them.
    std::string metrics = "FLD_ID";
    std::string expected = "7";
    for (int n = 0; n < 24; ++n) {
        metrics += ", MET_" + std::to_string(n);
        expected += "|m" + std::to_string(n);
    }
    EXPECT_EQ(t.one("SELECT " + metrics + ", DOM_ID, RDACFGID FROM " + t.table("FLD").str()), expected + "|11|12");
    {
        CursorPtr c(target_->getBackend()->paramSelect(KvbString("SELECT DOM_ID, RDACFGID FROM ") + t.table("FLD"), 0));
        ASSERT_EQ(c->next(), FETCH_ROW);
        EXPECT_EQ(c->getValue(0).getType(), KVB_INT);
        EXPECT_EQ(c->getValue(1).getType(), KVB_INT);
    }

    // The long text is a new reference of the target whose chunks read back whole.
    EXPECT_EQ(t.one("SELECT JOB_DESC FROM " + t.table("JOB").str()), longText);
    EXPECT_EQ(t.one("SELECT COUNT(*) FROM " + t.table("JOB").str() + " WHERE JOB_DESC LIKE '!_~!_korvantaRef!_%' "
                    "ESCAPE '!'"),
              "1");
    EXPECT_NE(t.one("SELECT COUNT(*) FROM " + t.table("BIGSTR").str()), "0");
    // Big strings written after the copy do not reuse the copied ones' ids.
    KvbString reference, error;
    ASSERT_TRUE(target_->writeBigString(KvbString(std::string(70000, 'y')), &reference, &error)) << error.str();
    EXPECT_EQ(t.one("SELECT JOB_DESC FROM " + t.table("JOB").str()), longText);

    // Per-id tables: 0 to 5 dropped, 0 to 2 made from the source; FRQDST3
    // dropped, FRQDST7 made with its rows.
    for (int id = 0; id <= 5; ++id)
        for (const char* prefix : {"HSM", "HCM"}) {
            const std::string name = prefix + std::to_string(id);
            if (id <= 2)
                EXPECT_EQ(t.rows(std::string("SELECT ") + (prefix[1] == 'S' ? "FIELDIDX, " : "") +
                                 "GRPFLD1, GRPFLD2, VAL FROM " + t.table(name.c_str()).str()),
                          std::vector<std::string>{(prefix[1] == 'S' ? std::to_string(id) + "|" : std::string()) +
                                                   "source|<null>|" + KvbDatavar(id + 0.25).asString().str()})
                    << name;
            else
                EXPECT_FALSE(t.hasTable(name)) << name;
        }
    EXPECT_FALSE(t.hasTable("FRQDST3"));
    EXPECT_EQ(t.rows("SELECT fr_value, fr_count FROM " + t.table("FRQDST7").str() + " ORDER BY fr_value"),
              (std::vector<std::string>{"|<null>", "a|3"}));
    {
        CursorPtr indexes(target_->getBackend()->getTableIndexes(target_->getBackend()->getTableName("HSM2", false, -1)));
        ASSERT_NE(indexes, nullptr);
        int count = 0;
        while (indexes->next() == FETCH_ROW) ++count;
        EXPECT_EQ(count, 3) << "FIELDIDX and two group columns";
    }

    // Replaced tables: the source's rows only; an empty one stays empty.
    EXPECT_EQ(t.rows("SELECT NCAT_ID FROM " + t.table("NOTCAT").str() + " ORDER BY NCAT_ID"),
              s.rows("SELECT NCAT_ID FROM " + s.table("NOTCAT").str() + " ORDER BY NCAT_ID"));
    EXPECT_EQ(t.one("SELECT COUNT(*) FROM " + t.table("ALERT").str()), "0");
    EXPECT_NE(std::find(callback_.messages.begin(), callback_.messages.end(), "Inserted: 0 rows"),
              callback_.messages.end());
}

// Tables pass row by row from the source's cursor to the target's insert:
// an empty table, a single row, a long run, and big strings in the first and
// the last row of a table, read from the source and written to the target
// while the cursor is still open.
TEST_P(CopyAcross, StreamsTablesOfEverySizeWithBigStringsAtTheirEnds) {
    Db s(source_), t(target_);
    insertField(source_, 1, "only");
    constexpr int kLongRun = 300;
    for (int id = 1; id <= kLongRun; ++id)
        s.exec("INSERT INTO " + s.table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (?,?)",
               {KvbDatavar(id), KvbDatavar(KvbString("category " + std::to_string(id)))});
    const std::string first = std::string(70000, 'a') + "first";
    const std::string last = std::string(90000, 'z') + "last";
    const std::vector<std::pair<int, std::string>> jobs = {{1, first}, {2, "short"}, {3, last}};
    for (const auto& [id, text] : jobs)
        s.exec("INSERT INTO " + s.table("JOB").str() + " (JOB_ID, RPT_ID, JOB_DATE, JOB_DESC) VALUES (?,?,?,?)",
               {KvbDatavar(id), KvbDatavar(1), KvbDatavar(45000.5), KvbDatavar(KvbString(text))});
    insertField(target_, 9, "t");
    t.exec("INSERT INTO " + t.table("ALERT").str() + " (AL_ID, JOB_ID) VALUES (1, 1)");
    // Creation's own NOTCAT rows come along with the run.
    const std::string notcatCount = s.one("SELECT COUNT(*) FROM " + s.table("NOTCAT").str());
    ASSERT_GE(std::stoi(notcatCount), kLongRun);

    ASSERT_TRUE(admin_->copyRepository(source_, target_)) << admin_->getErrorMessage().str();
    // The copy lets a server plan its inserts once, for its own transaction
    // only: the session's look-ups are planned for their values again.
    if (GetParam().target == Road::Postgres) {
        EXPECT_EQ(t.one("SHOW plan_cache_mode"), "force_custom_plan");
    }

    EXPECT_EQ(t.one("SELECT COUNT(*) FROM " + t.table("ALERT").str()), "0");
    EXPECT_EQ(t.rows("SELECT FLD_ID, MET_0, MET_23 FROM " + t.table("FLD").str()),
              std::vector<std::string>{"1|only0|only23"});
    EXPECT_EQ(t.rows("SELECT NCAT_ID, NCAT_DSC FROM " + t.table("NOTCAT").str() + " ORDER BY NCAT_ID"),
              s.rows("SELECT NCAT_ID, NCAT_DSC FROM " + s.table("NOTCAT").str() + " ORDER BY NCAT_ID"));
    std::vector<std::string> expectedJobs;
    for (const auto& [id, text] : jobs) expectedJobs.push_back(std::to_string(id) + "|" + text);
    EXPECT_EQ(t.rows("SELECT JOB_ID, JOB_DESC FROM " + t.table("JOB").str() + " ORDER BY JOB_ID"), expectedJobs);
    for (const std::string& count :
         {std::string("Inserted: 0 rows"), std::string("Inserted: 1 rows"), std::string("Inserted: 3 rows"),
          "Inserted: " + notcatCount + " rows"})
        EXPECT_NE(std::find(callback_.messages.begin(), callback_.messages.end(), count), callback_.messages.end())
            << count;
}

// A failure part-way leaves every table of the target as it was.
TEST_P(CopyAcross, AFailurePartWayLeavesTheTargetUnchanged) {
    Db s(source_), t(target_);
    makeMetricTables(target_, 1, "target");
    insertField(target_, 3, "t");
    makeFrequencyTable(target_, 3);
    makeMetricTables(source_, 1, "source");
    t.exec("INSERT INTO " + t.table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (9, 'target only')");
    // The bad row sits in the middle of its table, so rows of that table are
    // already written when it is refused.
    for (int id = 1; id <= 40; ++id)
        s.exec("INSERT INTO " + s.table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (?,?)",
               {KvbDatavar(id), KvbDatavar(KvbString(id == 20 ? "bad" : "ok " + std::to_string(id)))});

    // The target refuses the source's row 'bad' of NOTCAT, late in the copy.
    if (GetParam().target == Road::Postgres) {
        t.exec("CREATE FUNCTION refuse_bad() RETURNS trigger AS $f$ BEGIN IF NEW.ncat_dsc = 'bad' THEN "
               "RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
        t.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON " + t.table("NOTCAT").str() +
               " FOR EACH ROW EXECUTE FUNCTION refuse_bad()");
    } else {
        t.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON NOTCAT WHEN NEW.NCAT_DSC = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    auto snapshot = [&]() {
        std::vector<std::string> all;
        for (const char* table : {"NOTCAT", "FLD", "HSM0", "HCM1", "FRQDST3", "INFO", "HGMETA", "EVENT"}) {
            const auto r = t.rows("SELECT * FROM " + t.table(table).str());
            all.push_back(std::string(table) + ":" + std::to_string(r.size()));
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    };
    const auto before = snapshot();
    std::vector<std::string> failures;
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(admin_->copyRepository(source_, target_));
        for (const KvlogRecord& r : capture.sink().records())
            if (r.level == KVLOG_ERROR) failures.push_back(r.logger + ": " + r.text);
    }
    EXPECT_NE(admin_->getErrorMessage().str().find("refused"), std::string::npos) << admin_->getErrorMessage().str();
    // The refusal is one failure record, the one with the database's reason.
    EXPECT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CopyAcross, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

// A source row that fails while it is read (a view whose second row
// overflows) ends the copy with nothing of it kept.
TEST_F(CopyChecks, ARowThatCannotBeReadEndsTheCopyAndKeepsTheTarget) {
    RepositoryImpl* source = make(Road::Direct, "source");
    RepositoryImpl* target = make(Road::SqliteLayer, "target");
    ASSERT_TRUE(source && target);
    Db s(source), t(target);
    std::vector<ColumnInfo> alertColumns;
    source->getBackend()->getTableColumns(KvbString("ALERT"), &alertColumns);
    ASSERT_FALSE(alertColumns.empty());
    s.exec("DROP TABLE ALERT");
    // The view names every ALERT column, so the copy's SELECT prepares and
    // fails only when it steps onto the second row.
    std::string view = "CREATE VIEW ALERT AS SELECT ";
    for (std::size_t i = 0; i < alertColumns.size(); ++i)
        view += std::string(i > 0 ? ", " : "") + (i == 0 ? "abs(v)" : "NULL") + " AS " + alertColumns[i].name;
    s.exec(view + " FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775807 - 1)");
    t.exec("INSERT INTO NOTCAT (NCAT_ID, NCAT_DSC) VALUES (9, 'target only')");
    const auto before = t.rows("SELECT * FROM NOTCAT ORDER BY NCAT_ID");

    EXPECT_FALSE(admin_->copyRepository(source, target));
    EXPECT_TRUE(admin_->getErrorMessage().startsWith(KvbString("[1311]"))) << admin_->getErrorMessage().str();
    EXPECT_EQ(t.rows("SELECT * FROM NOTCAT ORDER BY NCAT_ID"), before);
}

// A per-id table the target cannot make (a view holds its name) ends the
// copy with the target's reason, and the target keeps what it had.
TEST_F(CopyChecks, APerIdTableTheTargetCannotMakeEndsTheCopyWithItsReason) {
    RepositoryImpl* source = make(Road::Direct, "source");
    RepositoryImpl* target = make(Road::SqliteLayer, "target");
    ASSERT_TRUE(source && target);
    Db s(source), t(target);
    s.exec("INSERT INTO HGMETA (HGM_ID, EX_ID) VALUES (0, 1)");
    s.exec("CREATE TABLE HSM0 (VAL REAL)");
    s.exec("INSERT INTO HSM0 (VAL) VALUES (1.5)");
    t.exec("CREATE VIEW HSM0 AS SELECT 1 AS VAL");
    t.exec("INSERT INTO NOTCAT (NCAT_ID, NCAT_DSC) VALUES (9, 'target only')");
    const auto before = t.rows("SELECT * FROM NOTCAT ORDER BY NCAT_ID");

    EXPECT_FALSE(admin_->copyRepository(source, target));
    EXPECT_NE(admin_->getErrorMessage().find(KvbString("already exists")), KvbString::npos)
        << admin_->getErrorMessage().str();
    EXPECT_EQ(admin_->getErrorMessage(), target->getErrorMessage());
    EXPECT_EQ(t.rows("SELECT * FROM NOTCAT ORDER BY NCAT_ID"), before);
    EXPECT_EQ(t.one("SELECT type FROM sqlite_master WHERE name = 'HSM0'"), "view");
}

}  // namespace
}  // namespace copytest
