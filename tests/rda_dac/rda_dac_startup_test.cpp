// Start-up of the connectivity backend: the traits of each real connection,
// failures at every step (through the trait double over native SQLite),
// transactions that fail in the driver, and what the log records show.
#include <algorithm>

#include "access/repos_failure.h"
#include "dac/dac_testdoubles.h"
#include "kvbase/kvb_util.h"
#include "rda_dac_support.h"

using namespace dacbtest;

namespace {

// A test sets up its trait scope first and opens the backend afterwards, because the traits are
// applied while the backend connects. Each backend opened through `start` uses the same t.db in
// the test's scratch directory, so a second start in one test sees what the first one committed.
class DacStartup : public ::testing::Test {
protected:
    void SetUp() override { config_.set("BASE/QUELDARO", "true"); }

    // Starts a backend over a SQLite file under the double's traits.
    RDA_DAC* start(const char* prefix, std::string* error) {
        // The factory always gets somewhere to put its error text, so a test that passes a null
        // `error` loses only the text, not the failure: that still shows as a null result.
        KvbString text;
        ReposDataAccess* rda = createReposDataAccess(BACKEND_CONNECTIVITY, sqliteConnection(dir_.file("t.db")),
                                                     KvbString(prefix), nullptr, &text);
        if (error) *error = text.str();
        // The cast is unchecked and relies on BACKEND_CONNECTIVITY producing this class. A null
        // from a failed start stays null, so callers can compare the result with nullptr.
        return static_cast<RDA_DAC*>(rda);
    }

    // Level-5 records of the backend's logger.
    std::vector<std::string> errors(KvlogCaptureScope& capture) {
        // The texts are copied out in the order the sink returns them. Tests index into this list,
        // so the order of records matters to them as much as the number.
        std::vector<std::string> out;
        for (const KvlogRecord& r : capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR)) out.push_back(r.text);
        return out;
    }

    rdatest::ConfigScope config_;
    rdatest::ScratchDir dir_;
};

}  // namespace

// ---------------------------------------------------------------- traits of the real connections

TEST_P(DacBothDb, TraitsOfTheRealConnection) {
    EXPECT_TRUE(rda_->isDAC());
    EXPECT_EQ(rda_->getQuoteChar().str(), "");
    EXPECT_FALSE(rda_->needsJoinParentheses());
    EXPECT_TRUE(rda_->checkDbmsSupported());
    EXPECT_EQ(rda_->getLastError().str(), "") << "a missing KEYVAL leaves no error behind";
    // The exact length depends on the driver, so both connections are held only to the range 1 to
    // 255; the branch below pins SQLite to 255.
    const int maxText = rda_->getMaxTextLength();
    EXPECT_GT(maxText, 0);
    EXPECT_LE(maxText, 255);
    if (GetParam() == Db::NativeSqlite) {
        EXPECT_TRUE(rda_->supportsIdReseed());
        EXPECT_FALSE(rda_->isBulkLoadAvailable());
        EXPECT_EQ(maxText, 255) << "the native driver knows no text length";
    } else {
        EXPECT_FALSE(rda_->supportsIdReseed());
        EXPECT_TRUE(rda_->isBulkLoadAvailable());
    }
}

TEST_P(DacBothDb, KeyvalSettingReplacesTheDriversLengthAfterReopen) {
    // 300 is above the 255 that the backend reports without a setting, so reading it back later
    // shows both that the row was used and that this limit does not apply to it.
    const KvbDatavar key("MAX_TEXT_LEN"), value("300");
    ASSERT_TRUE(rda_->paramExec("INSERT INTO KEYVAL (V_KEY, V_VALUE) VALUES (?,?)", nullptr, 2, &key, &value));
    EXPECT_EQ(rda_->getMaxTextLength(), 255) << "read at start-up only";
    // The running backend keeps its value; only a newly opened one reads the row. That is why each
    // change of KEYVAL in this test is followed by another open.
    RDA_DAC* again = db_->open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getMaxTextLength(), 300);
    // A setting of 0 or below is ignored.
    ASSERT_TRUE(again->paramExec("UPDATE KEYVAL SET V_VALUE = '0'", nullptr, 0));
    // With '0' stored, the third backend goes back to 255, the value from before the row existed,
    // and does not report 0 or keep the 300.
    RDA_DAC* third = db_->open();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->getMaxTextLength(), 255);
}

TEST_P(DacBothDb, NativeConnectionOutlivesTheBackendUntilClosed) {
    // getNativeConnection hands the caller a reference that it must give back with close().
    // nativeConnection(), compared below, returns the same pointer but adds nothing to close.
    auto* native = static_cast<DacConnection*>(rda_->getNativeConnection());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native, rda_->nativeConnection());
    db_->close(rda_);
    // The backend is gone after the close above, so the fixture's pointer is cleared and nothing
    // can reach it through rda_ again.
    rda_ = nullptr;
    // Still the caller's: usable, then freed by its own close (ASan checks both).
    EXPECT_TRUE(native->execute("INSERT INTO ROWS (R_ID) VALUES (1)", nullptr)) << native->getErrorMessage().str();
    native->close();
}

// Runs each DacBothDb test twice, once per database, with dbName forming the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Real, DacBothDb, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dbName);

// Counts what the test above can only show by use: one connection is open after the backend's
// release, and none after the caller's close. A reference too many would leave the count at 1, one
// too few would bring it to 0 early.
TEST_F(DacStartup, NativeConnectionReferencesAreBalanced) {
    DacTraitOverrideScope traits(DacTraitConfig{});
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr);
    auto* native = static_cast<DacConnection*>(rda->getNativeConnection());
    ASSERT_NE(native, nullptr);
    rda->release();
    EXPECT_EQ(traits.openConnections(), 1) << "the caller's reference keeps it open";
    native->close();
    EXPECT_EQ(traits.openConnections(), 0);
}

// ---------------------------------------------------------------- start-up failures

TEST_F(DacStartup, NoDataSource) {
    DacTraitConfig config;
    config.noDataSource = true;
    DacTraitOverrideScope traits(config);
    KvlogCaptureScope capture;
    std::string error;
    EXPECT_EQ(start("", &error), nullptr);
    // The caller and the log get different texts: the caller sees general message 1584 followed by
    // the reason 1049, while the single log record holds the reason alone.
    EXPECT_EQ(error, message(1584) + " " + message(1049));
    const std::vector<std::string> records = errors(capture);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], message(1049));
}

// No trait double is installed here, so the connection string goes to the real driver layer and
// the failure text is the driver's own. The test therefore checks how that text begins and what it
// must not contain, not its full wording.
TEST_F(DacStartup, UnresolvedDsnFailsWithTheDriversTextAndMaskedCredentials) {
    KvlogCaptureScope capture;
    // The test needs the init_INT record that carries the connection string, so the logger is set
    // to INFO for the duration.
    rdatest::LevelScope info(rdatest::kRdaLogger, KVLOG_INFO);
    KvbString error("untouched");
    // The keys are in mixed case and one value is braced with a semicolon inside. Masking that
    // stopped at the first semicolon would leave `b}` in the text, and a case-sensitive match
    // would miss `PwD`.
    const KvbString connection("DSN=repos_no_such_dsn;UID=someone;PwD=s3cr3t;Password={a;b};KVXTYPE=ODBC;");
    EXPECT_EQ(createReposDataAccess(BACKEND_CONNECTIVITY, connection, "P_", nullptr, &error), nullptr);
    // rfind with position 0 looks only at the start of the string, so this is a prefix test. It
    // also proves that the initial "untouched" was replaced.
    EXPECT_EQ(error.str().rfind(message(1584) + " ", 0), 0u) << error.str();
    EXPECT_EQ(error.str().find("s3cr3t"), std::string::npos) << error.str();
    ASSERT_FALSE(errors(capture).empty());
    EXPECT_FALSE(errors(capture)[0].empty());
    bool sawConnection = false;
    // All loggers' records are searched, not just the backend's, so a password logged by another
    // layer fails the test too.
    for (const KvlogRecord& r : capture.sink().records()) {
        EXPECT_FALSE(rdatest::contains(r.text, "s3cr3t")) << r.text;
        EXPECT_FALSE(rdatest::contains(r.text, "a;b")) << r.text;
        if (rdatest::contains(r.text, "RDA_DAC::init_INT")) {
            sawConnection = true;
            EXPECT_TRUE(rdatest::contains(r.text, "PwD=****;Password=****;")) << r.text;
            EXPECT_TRUE(rdatest::contains(r.text, "prefix [P_]")) << r.text;
        }
    }
    // Without this flag the checks inside the loop would pass unnoticed if the record with the
    // connection string were never written.
    EXPECT_TRUE(sawConnection);
}

TEST_F(DacStartup, CredentialMaskingCases) {
    // Keys match whole and in any case, so XPWD and PWDX are left alone; the key's spelling and a
    // blank before it are kept. In `{x;y}};z}` the doubled brace stands for a literal one, so the
    // value runs to the last brace and the result is `PASSWORD=****;DSN=a`. An empty value is
    // masked as well.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DSN=a;PWD=x;UID=u", "DSN=a;PWD=****;UID=u"},
        {"pwd=x", "pwd=****"},
        {"PASSWORD={x;y}};z};DSN=a", "PASSWORD=****;DSN=a"},
        {"DSN=a; Password=x", "DSN=a; Password=****"},
        {"XPWD=x;PWDX=y", "XPWD=x;PWDX=y"},
        {"PWD=", "PWD=****"},
    };
    for (const auto& c : cases) EXPECT_EQ(rdaMaskCredentials(c.in).str(), c.out) << c.in;
    // A null string stays null and does not become an empty one.
    EXPECT_TRUE(rdaMaskCredentials(KvbString()).isNull());
}

TEST_F(DacStartup, UnsupportedDbmsNamesInAnyCase) {
    for (const char* name : {"SAP", "sap", "Base", "BASE"}) {
        SCOPED_TRACE(name);
        DacTraitConfig config;
        config.dbmsName = name;
        // Asking for a second connection makes the refusal happen with two open, so the count of 0
        // below covers the cleanup of both.
        config.separateConnection = 1;
        DacTraitOverrideScope traits(config);
        KvlogCaptureScope capture;
        EXPECT_EQ(start("", nullptr), nullptr);
        EXPECT_EQ(traits.connects(), 2);
        EXPECT_EQ(traits.openConnections(), 0) << "both connections are closed";
        const std::vector<std::string> records = errors(capture);
        ASSERT_EQ(records.size(), 2u);
        // The record repeats the name in the case the driver reported it, although the comparison
        // ignores case. The general record 290 follows the specific one.
        EXPECT_EQ(records[0], messageWith(1541, name));
        EXPECT_EQ(records[1], message(290));
    }
    DacTraitConfig config;
    // SAPPHIRE begins with a refused name, so a comparison by prefix would wrongly turn it away.
    config.dbmsName = "SAPPHIRE";
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr) << "only the exact names are refused";
    rda->release();
}

TEST_F(DacStartup, PrefixMustLeaveTwelveCharactersOfTheIdentifierLength) {
    // The longest prefix allowed is the identifier length less 12: with 30, 18 characters start
    // and 19 fail. A limit of 0 or no value at all means no check, so 26 characters pass. A limit
    // of 12 still admits the empty prefix, as 12 characters remain.
    const struct {
        std::optional<int> maxIdentifier;
        const char* prefix;
        bool starts;
    } cases[] = {
        {30, "ABCDEFGHIJKLMNOPQR", true},    // 18
        {30, "ABCDEFGHIJKLMNOPQRS", false},  // 19
        {0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {std::nullopt, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
        {12, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " / " + (c.maxIdentifier ? std::to_string(*c.maxIdentifier) : "none"));
        DacTraitConfig config;
        config.maxIdentifier = c.maxIdentifier;
        DacTraitOverrideScope traits(config);
        KvlogCaptureScope capture;
        RDA_DAC* rda = start(c.prefix, nullptr);
        EXPECT_EQ(rda != nullptr, c.starts);
        if (rda != nullptr) {
            rda->release();
        } else {
            ASSERT_EQ(errors(capture).size(), 1u);
            // The message names the driver's identifier limit, 30 in the failing case, and not the
            // prefix.
            EXPECT_EQ(errors(capture)[0], messageWith(1533, *c.maxIdentifier));
        }
        // Holds for both outcomes: a refused start has to close the connection it had already
        // opened.
        EXPECT_EQ(traits.openConnections(), 0);
    }
}

TEST_F(DacStartup, SeparateBigStringConnectionWhenTheDriverAsks) {
    {
        DacTraitConfig config;
        config.separateConnection = 1;
        DacTraitOverrideScope traits(config);
        RDA_DAC* rda = start("", nullptr);
        ASSERT_NE(rda, nullptr);
        EXPECT_EQ(traits.openConnections(), 2);
        // Big strings get a connection of their own. The backend owns both, so its release alone
        // brings the count back to 0.
        EXPECT_NE(rda->bigStringConnection(), rda->nativeConnection());
        rda->release();
        EXPECT_EQ(traits.openConnections(), 0);
    }
    {
        DacTraitConfig config;
        config.separateConnection = 1;
        // Lets the first connect succeed and fails the second. The backend then starts on one
        // connection and uses it for big strings too.
        config.failConnect = 2;
        DacTraitOverrideScope traits(config);
        RDA_DAC* rda = start("", nullptr);
        ASSERT_NE(rda, nullptr) << "a failed second connect is not fatal";
        EXPECT_EQ(traits.openConnections(), 1);
        EXPECT_EQ(rda->bigStringConnection(), rda->nativeConnection());
        rda->release();
    }
    // A driver that answers 0 and one that gives no answer are treated alike: a second connect is
    // not even tried, as connects() shows.
    for (std::optional<int> info : {std::optional<int>(0), std::optional<int>()}) {
        DacTraitConfig config;
        config.separateConnection = info;
        DacTraitOverrideScope traits(config);
        RDA_DAC* rda = start("", nullptr);
        ASSERT_NE(rda, nullptr);
        EXPECT_EQ(traits.connects(), 1);
        EXPECT_EQ(rda->bigStringConnection(), rda->nativeConnection());
        rda->release();
    }
}

TEST_F(DacStartup, MaximumTextLengthFromTheDriver) {
    // Type 16 takes the driver's 4000 as it is, while types 0 and 12 are capped, so 4000 and even
    // 256 become 255. A value below the cap, such as 100, is kept, and a driver without an answer
    // yields 255 for either kind.
    const struct {
        int dbmsType;
        std::optional<int> maxText;
        int expected;
    } cases[] = {
        {16, 4000, 4000}, {0, 4000, 255}, {12, 256, 255}, {16, std::nullopt, 255}, {0, 100, 100}, {0, std::nullopt, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dbmsType) + "/" + (c.maxText ? std::to_string(*c.maxText) : "none"));
        DacTraitConfig config;
        config.dbmsType = c.dbmsType;
        config.maxText = c.maxText;
        DacTraitOverrideScope traits(config);
        RDA_DAC* rda = start("", nullptr);
        ASSERT_NE(rda, nullptr);
        EXPECT_EQ(rda->getMaxTextLength(), c.expected);
        rda->release();
    }
}

TEST_F(DacStartup, TraitsFromTheDouble) {
    DacTraitConfig config;
    // Type 1 is what turns on the parentheses around joins here; neither real connection needs
    // them.
    config.dbmsType = 1;
    config.connectionMode = DAC_MODE_BULK_LOAD;
    config.quote = "\"";
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr);
    EXPECT_TRUE(rda->needsJoinParentheses());
    EXPECT_TRUE(rda->isBulkLoadAvailable());
    EXPECT_FALSE(rda->supportsIdReseed());
    EXPECT_EQ(rda->getQuoteChar().str(), "\"");
    rda->release();
}

// ---------------------------------------------------------------- names

TEST_F(DacStartup, PhysicalNames) {
    // The prefix is upper-cased and split at the dot into schema and name prefix. An unquoted
    // request drops the schema and the quote characters; a quoted one adds the schema, or `main`
    // if there is none, and quotes each part separately. So `sch.p_` with FRQDST and 12 becomes
    // `"SCH"."P_FRQDST12"`, while `main` itself stays bare.
    const struct {
        const char* prefix;
        const char* quote;
        const char* name;
        bool quoted;
        // -1 means no suffix. 0 is a real suffix and gives P_HSM0.
        int suffix;
        const char* expected;
    } cases[] = {
        {"p_", "", "FLD", false, -1, "P_FLD"},
        // Over SQLite a name in SQL text is the main database's: no
        // temporary table of the caller's can take it.
        {"p_", "", "FLD", true, -1, "main.P_FLD"},
        {"p_", "\"", "FLD", true, -1, "main.\"P_FLD\""},
        {"sch.p_", "", "FLD", false, -1, "P_FLD"},
        {"sch.p_", "", "FLD", true, -1, "SCH.P_FLD"},
        {"sch.p_", "\"", "FLD", true, -1, "\"SCH\".\"P_FLD\""},
        {"sch.p_", "\"", "FRQDST", true, 12, "\"SCH\".\"P_FRQDST12\""},
        {"sch.p_", "\"", "HSM", false, 0, "P_HSM0"},
        {"", "\"", "FLD", true, -1, "main.\"FLD\""},
        {"", "", "FLD", false, 7, "FLD7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " quote[" + c.quote + "] " + c.name);
        DacTraitConfig config;
        config.quote = c.quote;
        DacTraitOverrideScope traits(config);
        RDA_DAC* rda = start(c.prefix, nullptr);
        ASSERT_NE(rda, nullptr);
        EXPECT_EQ(rda->getTableName(c.name, c.quoted, c.suffix).str(), c.expected);
        rda->release();
    }

    // Index names never carry the schema. They begin with the name prefix, or with KV if that is
    // empty, which is also the case for `sch.`: a schema with nothing after the dot.
    const struct {
        const char* prefix;
        const char* schema;  // null: none
        const char* index;
        const char* withSchema;
        const char* withoutSchema;
    } prefixes[] = {
        {"sch.p_", "SCH", "P_RTEST115", "SCH.P_", "P_"},
        {"p_", nullptr, "P_RTEST115", "P_", "P_"},
        {"", nullptr, "KVRTEST115", "", ""},
        {"sch.", "SCH", "KVRTEST115", "SCH.", ""},
    };
    for (const auto& c : prefixes) {
        SCOPED_TRACE(c.prefix);
        DacTraitOverrideScope traits(DacTraitConfig{});
        RDA_DAC* rda = start(c.prefix, nullptr);
        ASSERT_NE(rda, nullptr);
        const KvbString schema = rda->getSchemaName();
        // Without a schema the result is null, which callers can tell apart from an empty name.
        if (c.schema == nullptr) {
            EXPECT_TRUE(schema.isNull());
        } else {
            EXPECT_EQ(schema.str(), c.schema);
        }
        EXPECT_EQ(rda->getIndexName(115, "RTEST").str(), c.index);
        // The last argument starts as "x" to show that getTablePrefix leaves it untouched in both
        // calls. Passing true omits the schema from the prefix, passing false includes it.
        KvbString prefix, unused("x");
        EXPECT_TRUE(rda->getTablePrefix(false, &prefix, &unused));
        EXPECT_EQ(prefix.str(), c.withSchema);
        EXPECT_TRUE(rda->getTablePrefix(true, &prefix, &unused));
        EXPECT_EQ(prefix.str(), c.withoutSchema);
        EXPECT_EQ(unused.str(), "x");
        rda->release();
    }
}

// ---------------------------------------------------------------- transactions in the driver

TEST_F(DacStartup, FailedBeginLeavesNoLevel) {
    DacTraitConfig config;
    // Fails the first begin only. The attempt still counts, so begins() is 2 at the end of the
    // test.
    config.failBegin = 1;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER)", nullptr, 0));
    // Starts as true so that the check for false proves the call wrote the flag.
    bool busy = true;
    EXPECT_FALSE(rda->beginTransaction(true, &busy));
    EXPECT_FALSE(busy) << "a refusal that is no busy database";
    EXPECT_EQ(rda->getLastError().str(), "injected failure");
    EXPECT_FALSE(rda->inTransaction()) << "nothing is left for the caller to close";
    EXPECT_FALSE(rda->endTransaction(false)) << "an unmatched end fails";
    // The next pair is a real transaction.
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->paramExec("INSERT INTO T VALUES (1)", nullptr, 0));
    ASSERT_TRUE(rda->endTransaction(false));
    int rows = -1;
    ASSERT_TRUE(rda->paramSingleton("SELECT COUNT(*) FROM T", &rows, 0));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(traits.begins(), 2);
    rda->release();
}

TEST_F(DacStartup, FailedCommitReportsWithAndWithoutAnEarlierError) {
    DacTraitConfig config;
    config.failCommit = 1;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER)", nullptr, 0));
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->paramExec("INSERT INTO T VALUES (1)", nullptr, 0));
    // Even though the commit fails, the level is closed, so the caller must not end it a second
    // time. The driver's text is wrapped in message 1067.
    EXPECT_FALSE(rda->endTransaction(true));
    EXPECT_EQ(rda->getLastError().str(), messageWith(1067, "injected failure"));
    EXPECT_FALSE(rda->inTransaction());

    // The first scope's one commit failure is used up, so the second case installs its own. The
    // first backend stays open meanwhile on the same file.
    DacTraitConfig second;
    second.failCommit = 1;
    DacTraitOverrideScope traits2(second);
    RDA_DAC* other = start("", nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->beginTransaction(false, nullptr));
    EXPECT_FALSE(other->paramExec("INSERT INTO NOWHERE VALUES (1)", nullptr, 0));
    // Read before the transaction ends, because the failed commit replaces the last error. The new
    // text, message 1066, joins this earlier error with the commit's own.
    const std::string earlier = other->getLastError().str();
    EXPECT_FALSE(other->endTransaction(true));
    EXPECT_EQ(other->getLastError().str(), messageWith(1066, earlier, "injected failure"));
    // Nothing stays open: a new transaction begins and commits.
    ASSERT_TRUE(other->beginTransaction(false, nullptr));
    ASSERT_TRUE(other->paramExec("INSERT INTO T VALUES (2)", nullptr, 0));
    ASSERT_TRUE(other->endTransaction(true));
    int rows = -1;
    ASSERT_TRUE(other->paramSingleton("SELECT COUNT(*) FROM T", &rows, 0));
    // Only the row with 2 counts. The 1 inserted through the first backend went with its failed
    // commit, otherwise the count would be 2.
    EXPECT_EQ(rows, 1);
    other->release();
    rda->release();
}

TEST_F(DacStartup, ReleaseWithALevelOpenRollsBack) {
    DacTraitOverrideScope traits(DacTraitConfig{});
    RDA_DAC* rda = start("", nullptr);
    ASSERT_NE(rda, nullptr);
    ASSERT_TRUE(rda->paramExec("CREATE TABLE T (A INTEGER)", nullptr, 0));
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    // A second begin on the same backend only nests. Release has to deal with both levels at once.
    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->paramExec("INSERT INTO T VALUES (1)", nullptr, 0));
    // Capture starts just before the release, so the one warning expected belongs to it: one
    // record in total, not one per open level.
    KvlogCaptureScope capture;
    rda->release();
    EXPECT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_WARNING).size(), 1u);
    // The table is reopened through a new backend, which sees only what was committed: the table
    // itself, created before the first begin, but not the row.
    RDA_DAC* again = start("", nullptr);
    ASSERT_NE(again, nullptr);
    int rows = -1;
    ASSERT_TRUE(again->paramSingleton("SELECT COUNT(*) FROM T", &rows, 0));
    EXPECT_EQ(rows, 0);
    again->release();
}

// ---------------------------------------------------------------- the ids' second connection

class DacServerOnly : public DacBothDb {};

// The server refuses the connection that draws ids inside a caller's level:
// the draw fails with what the connection was for and the server's reason,
// in one error record, and the caller's level goes on with its work; once
// the server takes connections again, the next draw opens it.
TEST_P(DacServerOnly, RefusedIdsConnectionFailsTheDrawAndTheNextDrawOpensIt) {
    std::string why;
    KvbDatavar id;
    // This draw happens outside a transaction and before the refusal. It shows that drawing works
    // and settles which id comes next.
    ASSERT_TRUE(rda_->getNextId("ROWS", &id)) << rda_->getLastError().str();
    const std::vector<std::string> name = rows(rda_, "SELECT current_database()");
    ASSERT_EQ(name.size(), 1u);
    // Refused to every user, the server's owner included, while it is off.
    DacConnectionPtr admin(dactest::dacTestConnect(dactest::pgBaseConnectionString(&why), &why));
    ASSERT_NE(admin, nullptr) << why;
    auto allowConnections = [&](bool on) {
        return admin->execute(
            KvbString("ALTER DATABASE " + name[0] + " ALLOW_CONNECTIONS " + (on ? "true" : "false")), nullptr);
    };
    ASSERT_TRUE(allowConnections(false)) << admin->getErrorMessage().str();

    ASSERT_TRUE(rda_->beginTransaction(false, nullptr));
    // Set by hand and far from the drawn ids, so it cannot collide with the id inserted later.
    const KvbDatavar written(100);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID) VALUES (?)", nullptr, 1, &written));
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(rda_->getNextId("ROWS", &id));
        const std::string error = rda_->getLastError().str();
        EXPECT_EQ(error.rfind(messageWith(1740, ""), 0), 0u) << error;
        EXPECT_NE(error.find("not currently accepting connections"), std::string::npos) << error;
        const auto records = capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].text.find("not currently accepting connections"), std::string::npos)
            << records[0].text;
        // That one record is this failure's: whoever took the reason from
        // the backend writes no second one.
        EXPECT_TRUE(reposBackendRecorded(rda_, rda_->getLastError()));
    }
    ASSERT_TRUE(allowConnections(true)) << admin->getErrorMessage().str();
    ASSERT_TRUE(rda_->getNextId("ROWS", &id)) << rda_->getLastError().str();
    // The refused draw used up no id: the value after the first draw is 2.
    EXPECT_EQ(id.asInt(), 2);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID) VALUES (?)", nullptr, 1, &id));
    ASSERT_TRUE(rda_->endTransaction(true)) << rda_->getLastError().str();
    // Row 100 was written before the refusal and is still committed. An error on the caller's own
    // connection would have aborted its PostgreSQL transaction, so this shows that the failure
    // stayed on the other one.
    EXPECT_EQ(rows(rda_, "SELECT R_ID FROM ROWS ORDER BY R_ID"), (std::vector<std::string>{"2", "100"}));
}

// DacServerOnly is a suite of its own so that it can be limited to PostgreSQL; tests placed in
// DacBothDb would run on SQLite as well.
INSTANTIATE_TEST_SUITE_P(Real, DacServerOnly, ::testing::Values(Db::PostgreSQL), dbName);

// ---------------------------------------------------------------- white space of the chunk markers

TEST(DacUtf8, WhiteSpaceIncludesUnicodeSpaceSeparators) {
    // Accepted are the ASCII blanks and the Unicode space separators, with both ends of the run
    // U+2000 to U+200A. U+200B just past it is refused, as is the line separator U+2028. A lone
    // lead byte and an empty string give false, so the function must cope with text that ends
    // early.
    const struct {
        const char* text;
        bool space;
    } cases[] = {
        {" ", true},          {"\t", true},         {"\n", true},          {"\r", true},
        {"\v", true},         {"\f", true},         {"\xC2\xA0", true},    {"\xE1\x9A\x80", true},
        {"\xE2\x80\x80", true}, {"\xE2\x80\x8A", true}, {"\xE2\x80\xAF", true}, {"\xE2\x81\x9F", true},
        {"\xE3\x80\x80", true}, {"a", false},       {"\xE2\x80\x8B", false}, {"\xC2", false},
        {"\xE2\x80\xA8", false}, {"", false},        {"\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kvbUtf8IsSpace(c.text, 0), c.space) << "[" << c.text << "]";
}
