// Big strings on the connectivity backend: chunk layout, round trips, the
// chunk markers of DBMS type 9, failed reads and writes, and the stored
// maximum text length.
#include "dac/dac_testdoubles.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "rda_dac_support.h"

using namespace dacbtest;

namespace {

using DacBigString = DacBothDb;

// One stored row of a long text, exactly as the table holds it, so a marker that the backend added
// is still part of data.
struct Chunk {
    int seq;
    std::string data;
};

// Takes the id out of the reference and reads the rows over the raw connection, past the backend's
// own reassembly. A bad reference or a failed query is recorded as a test failure and gives an
// empty list, so a caller that expects no rows cannot pass by accident.
std::vector<Chunk> chunksOf(DacConnection* raw, ReposDataAccess* rda, const KvbString& reference) {
    int id = -1;
    EXPECT_TRUE(rdaParseBigStringReference(reference, &id)) << reference.str();
    std::vector<Chunk> out;
    // Without the ORDER BY the database may return the rows in any order, and the callers below
    // compare positions and join the pieces as they come.
    DacResultSet* rs = raw->query(kvbStringFormat("SELECT BS_SEQ, BS_DATA FROM %S WHERE BS_REFID = %d ORDER BY BS_SEQ",
                                                  rda->getTableName("BIGSTR", true, -1), id));
    EXPECT_NE(rs, nullptr) << raw->getErrorMessage().str();
    if (rs == nullptr) return out;
    while (rs->fetch() == DAC_FETCH_ROW) out.push_back({rs->getValue(0).asInt(), rs->getValue(1).asString().str()});
    rs->close();
    return out;
}

// Walks the text character by character. A byte of 0x80 or more is not a whole UTF-8 character, so
// a length of 1 there means a broken sequence, such as a character cut in two by a chunk border.
bool validUtf8(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = kvbUtf8CharLength(text, pos);
        if (len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
        pos += len;
    }
    return true;
}

}  // namespace

// Each text is checked twice: as rows, to pin the layout, and through readBigString, to show that
// the rows give the text back. The calls after the loop cover input that involves no stored rows.
TEST_P(DacBigString, ChunkLayoutAndRoundTrips) {
    DacConnection* raw = db_->raw();
    ASSERT_NE(raw, nullptr);
    // Chunks are cut at 254 bytes: 600 gives 254 + 254 + 92. The 508 case is exactly 2 * 254 and
    // must not leave an empty third chunk.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::size_t> sizes;  // empty: only check validity and size bound
    } cases[] = {
        {"one-byte", std::string(600, 'a'), {254, 254, 92}},
        {"exactly two chunks", std::string(508, 'b'), {254, 254}},
        {"two-byte", [] {
             // 300 characters of two bytes are 600 bytes again. As 254 is even, a border falls
             // after 127 whole characters and the sizes equal those of the one-byte case.
             std::string t;
             for (int i = 0; i < 300; ++i) t += "\xC3\xA9";
             return t;
         }(), {254, 254, 92}},
        {"mixed widths", [] {
             // Each round adds 1 + 3 + 4 = 8 bytes. After 31 rounds (248 bytes) come x and the
             // three-byte character, up to 252, so the four-byte character lies across byte 254
             // and a plain cut there would split it.
             std::string t;
             for (int i = 0; i < 120; ++i) t += "x\xE2\x82\xAC\xF0\x9F\x98\x80";
             return t;
         }(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvbString reference, error;
        ASSERT_TRUE(rda_->writeBigString(KvbString(c.text), &reference, &error)) << error.str();
        const std::vector<Chunk> chunks = chunksOf(raw, rda_, reference);
        std::string joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Sequence numbers start at 0 and have no gaps.
            EXPECT_EQ(chunks[i].seq, static_cast<int>(i));
            EXPECT_TRUE(validUtf8(chunks[i].data)) << "chunk " << i;
            // 254 bytes plus room to finish a character: one that starts in the last of them has
            // 253 bytes before it and at most 4 of its own, which makes 257.
            EXPECT_LE(chunks[i].data.size(), 257u);
            joined += chunks[i].data;
        }
        EXPECT_EQ(joined, c.text);
        if (!c.sizes.empty()) {
            std::vector<std::size_t> sizes;
            for (const Chunk& chunk : chunks) sizes.push_back(chunk.data.size());
            EXPECT_EQ(sizes, c.sizes);
        }
        KvbString back;
        ASSERT_TRUE(rda_->readBigString(reference, &back, &error)) << error.str();
        EXPECT_EQ(back.str(), c.text);
    }
    // Plain text and texts at the limit pass unchanged.
    KvbString out;
    // Text that is not a reference is handed back as it is, and the error argument may be null.
    ASSERT_TRUE(rda_->readBigString("plain", &out, nullptr));
    EXPECT_EQ(out.str(), "plain");
    // At 255 bytes the out argument receives the text itself, not a reference, so a caller can
    // store whatever it gets back without asking which of the two it is.
    ASSERT_TRUE(rda_->writeBigString(KvbString(std::string(255, 'c')), &out, nullptr));
    EXPECT_EQ(out.str(), std::string(255, 'c'));
    // The reference is well formed, so it parses, but no rows were written under its id.
    EXPECT_FALSE(rda_->readBigString("_~_korvantaRef_999_~_", &out, nullptr))
        << "a reference without rows is a failure, not a null";
    EXPECT_NE(rda_->getLastError().str().find("[1779]"), std::string::npos) << rda_->getLastError().str();
    raw->close();
}

TEST_P(DacBigString, StoredMaximumTextLength) {
    ASSERT_TRUE(rda_->storeMaxTextLength()) << rda_->getLastError().str();
    ASSERT_TRUE(rda_->storeMaxTextLength()) << "the row is replaced, not doubled";
    EXPECT_EQ(rows(rda_, "SELECT V_KEY, V_VALUE FROM KEYVAL"), std::vector<std::string>{"MAX_TEXT_LEN|255"});
    // With the table gone, the first statement of the next storeMaxTextLength fails.
    ASSERT_TRUE(rda_->paramExec("DROP TABLE KEYVAL", nullptr, 0));
    rdatest::RecordingCallback callback;
    // Opening has to succeed even though KEYVAL no longer exists; the failure belongs to the call
    // that needs the table.
    RDA_DAC* reported = db_->open("", &callback);
    ASSERT_NE(reported, nullptr);
    EXPECT_FALSE(reported->storeMaxTextLength());
    // One failure gives two messages: the first holds the SQL that failed, the second the reason.
    // The statement named is the DELETE, which runs before the INSERT.
    ASSERT_EQ(callback.messages.size(), 2u);
    // Named in the repository's own schema.
    EXPECT_NE(callback.messages[0].find("DELETE FROM "), std::string::npos) << callback.messages[0];
    // The dot shows that the name carries a schema although the backend was opened with an empty
    // prefix.
    EXPECT_NE(callback.messages[0].find(".KEYVAL WHERE"), std::string::npos) << callback.messages[0];
    // The caller's reason is on one line; the callback's message is the driver's text.
    EXPECT_EQ(kvlogOneLine(callback.messages[1]), reported->getLastError().str());
}

INSTANTIATE_TEST_SUITE_P(Real, DacBigString, ::testing::Values(Db::NativeSqlite, Db::PostgreSQL), dbName);

// ---------------------------------------------------------------- through the double

namespace {

// Adds nothing to its base. googletest names a TEST_F suite after the fixture class, so these
// tests need a class of their own.
class DacBigStringDouble : public DacDoubleTest {};

}  // namespace

TEST_F(DacBigStringDouble, MarkersOfDbmsType9KeepEdgesAndUserText) {
    DacTraitConfig config;
    config.dbmsType = 9;
    // Has to exist before start() opens the connection, and has to outlive the backend, which is
    // why each test releases the backend before the scope ends.
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start();
    ASSERT_NE(rda, nullptr);
    // Borrowed from the backend, so the test does not close it.
    DacConnection* raw = rda->nativeConnection();
    // Chunks of 254 one-byte characters: white space and the marker itself at
    // both ends of chunks.
    std::string text = " starts with a blank";
    // The opening words take 20 bytes, so 233 of x and one blank fill up the first 254: white
    // space stands at both ends.
    text += std::string(254 - text.size() - 1, 'x') + " ";
    // The marker's own three bytes as user text, right behind the blank. Reading must tell them
    // from the markers that writing adds.
    text += "_@_" + std::string(200, 'y') + "_@_";
    // The three bytes are U+3000, a white space character outside ASCII, followed by a marker in
    // the middle of ordinary text.
    text += std::string(100, 'z') + "\xE3\x80\x80" + "end_@_mid";
    KvbString reference;
    ASSERT_TRUE(rda->writeBigString(KvbString(text), &reference, nullptr)) << rda->getLastError().str();
    const std::vector<Chunk> chunks = chunksOf(raw, rda, reference);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_TRUE(rdatest::startsWith(chunks[0].data, "_@_ starts")) << chunks[0].data;
    // The added markers count towards the 254 bytes, so a marked chunk holds less of the text than
    // an unmarked one.
    for (const Chunk& chunk : chunks) EXPECT_LE(chunk.data.size(), 254u);
    KvbString back;
    ASSERT_TRUE(rda->readBigString(reference, &back, nullptr));
    EXPECT_EQ(back.str(), text);

    // Chunks stored in the older form (markers only around white space) still read.
    ASSERT_TRUE(raw->execute("INSERT INTO BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (77, 0, '_@_ lead'), "
                             "(77, 1, 'trail _@_'), (77, 2, 'plain')",
                             nullptr));
    // The rows give ' lead', 'trail ' and 'plain' once the markers are taken off, and the blanks
    // beside the markers survive the joining.
    ASSERT_TRUE(rda->readBigString("_~_korvantaRef_77_~_", &back, nullptr));
    EXPECT_EQ(back.str(), " leadtrail plain");
    rda->release();
}

TEST_F(DacBigStringDouble, PartialReadFailsTheFetch) {
    DacTraitConfig config;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start();
    ASSERT_NE(rda, nullptr);
    const KvbDatavar text(std::string(700, 'p'));
    const KvbDatavar id(1);
    ASSERT_TRUE(rda->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &text));
    // Read past the backend, ROWS holds one row with whatever was stored for the text; its 700
    // bytes need three chunks, so a second chunk exists to fail on.
    const std::vector<std::string> stored = rawRows(rda->nativeConnection(), "SELECT R_TEXT FROM ROWS");
    ASSERT_EQ(stored.size(), 1u);
    rda->release();

    DacTraitConfig failing;
    failing.failFetch = 4;  // the KEYVAL read, the cursor's row, the first chunk, then the second
    DacTraitOverrideScope traits2(failing);
    std::string why;
    // Opens the same file again, so the fetches are counted from the start of this backend.
    rda = openDac(sqliteConnection(dir_.file("t.db")), KvbString(""), &why);
    ASSERT_NE(rda, nullptr) << why;
    ReposDataAccessCursor* cursor = rda->paramSelect("SELECT R_TEXT FROM ROWS", 0);
    ASSERT_NE(cursor, nullptr);
    // Starts after the opening, so the single record expected below can come from the cursor's
    // fetch alone.
    KvlogCaptureScope capture;
    // The text is read at the row's fetch: a cut one fails the fetch, and
    // neither the reference nor a part of the text passes for the value.
    EXPECT_EQ(cursor->next(), FETCH_ERROR);
    EXPECT_EQ(rda->getLastError().str(), "injected failure");
    EXPECT_EQ(capture.sink().records(rdatest::kRdaLogger, KVLOG_ERROR).size(), 1u);
    cursor->release();
    rda->release();
}

TEST_F(DacBigStringDouble, ExplicitReadReportsTheFailure) {
    KvbString reference;
    {
        // The block ends the harmless overrides before the failing ones begin; the database file
        // and the reference carry over.
        DacTraitOverrideScope setup(DacTraitConfig{});
        RDA_DAC* rda = start();
        ASSERT_NE(rda, nullptr);
        ASSERT_TRUE(rda->writeBigString(KvbString(std::string(600, 'r')), &reference, nullptr));
        rda->release();
    }
    DacTraitConfig failing;
    failing.failFetch = 3;  // the KEYVAL read, the first chunk, then the second
    DacTraitOverrideScope traits(failing);
    std::string why;
    RDA_DAC* rda = openDac(sqliteConnection(dir_.file("t.db")), KvbString(""), &why);
    ASSERT_NE(rda, nullptr) << why;
    // The preset value shows that a failed read does write to out.
    KvbString out("untouched"), error;
    EXPECT_FALSE(rda->readBigString(reference, &out, &error));
    // A failure hands back the reference, not the 254 bytes that had already been read.
    EXPECT_EQ(out, reference);
    EXPECT_EQ(error.str(), "injected failure");
    EXPECT_EQ(rda->getLastError().str(), "injected failure");
    rda->release();
}

TEST_F(DacBigStringDouble, FailedWriteRemovesItsChunks) {
    {
        // This run leaves the tables behind and draws no id, so the write below has to insert its
        // counter row before it can update it.
        DacTraitOverrideScope setup(DacTraitConfig{});
        RDA_DAC* rda = start();
        ASSERT_NE(rda, nullptr);
        rda->release();
    }
    DacTraitConfig failing;
    failing.failExecute = 4;  // UCURID insert, UCURID update, chunk 0, then chunk 1 fails
    DacTraitOverrideScope traits(failing);
    std::string why;
    RDA_DAC* rda = openDac(sqliteConnection(dir_.file("t.db")), KvbString(""), &why);
    ASSERT_NE(rda, nullptr) << why;
    const KvbString text(std::string(800, 'w'));
    KvbString reference, error;
    EXPECT_FALSE(rda->writeBigString(text, &reference, &error));
    // On failure the out argument holds the original text, so there is no reference to chunks that
    // do not exist.
    EXPECT_EQ(reference, text);
    EXPECT_EQ(error.str(), "injected failure");
    // Chunk 0 had been inserted before the failure; a count of 0 shows that it was undone.
    EXPECT_EQ(rows(rda, "SELECT COUNT(*) FROM BIGSTR"), std::vector<std::string>{"0"});
    EXPECT_EQ(traits.executes(), 4) << "the rollback took the chunks: no clean-up statement";
    rda->release();
}

// A text of many chunks is one transaction, not one per chunk; inside the
// caller's transaction it opens none of its own.
TEST_F(DacBigStringDouble, ChunksShareOneTransaction) {
    DacTraitOverrideScope traits(DacTraitConfig{});
    RDA_DAC* rda = start();
    ASSERT_NE(rda, nullptr);
    const KvbString text(std::string(2000, 'c'));
    KvbString reference;
    // Taken after start(), so that transactions of the start-up are left out of the differences.
    const int begins = traits.begins(), commits = traits.commits();
    ASSERT_TRUE(rda->writeBigString(text, &reference, nullptr)) << rda->getLastError().str();
    EXPECT_EQ(traits.begins() - begins, 1);
    EXPECT_EQ(traits.commits() - commits, 1);
    // 2000 bytes are 7 * 254 = 1778 and a rest of 222, hence eight chunks under a single begin and
    // commit.
    EXPECT_GE(chunksOf(rda->nativeConnection(), rda, reference).size(), 8u);

    ASSERT_TRUE(rda->beginTransaction(false, nullptr));
    ASSERT_TRUE(rda->writeBigString(text, &reference, nullptr)) << rda->getLastError().str();
    // The second begin is the caller's own. The commit count stays at 1 because the write leaves
    // the ending to the caller too.
    EXPECT_EQ(traits.begins() - begins, 2);
    EXPECT_EQ(traits.commits() - commits, 1);
    ASSERT_TRUE(rda->endTransaction(false));
    EXPECT_TRUE(chunksOf(rda->nativeConnection(), rda, reference).empty()) << "the caller's rollback took them";
    rda->release();
}

TEST_F(DacBigStringDouble, SeparateConnectionCarriesTheChunks) {
    // Outside a transaction only: on a SQLite file the second connection would
    // wait for the first one's write lock.
    DacTraitConfig config;
    config.separateConnection = 1;
    DacTraitOverrideScope traits(config);
    RDA_DAC* rda = start();
    ASSERT_NE(rda, nullptr);
    ASSERT_NE(rda->bigStringConnection(), rda->nativeConnection());
    const std::string text = std::string(300, 's') + "\xE2\x82\xAC" + std::string(300, 't');
    const KvbDatavar id(1), value(text);
    ASSERT_TRUE(rda->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &value))
        << rda->getLastError().str();
    // 300 + 3 + 300 = 603 bytes make three chunks, of 254, 254 and 95. The three-byte character at
    // offset 300 is clear of both borders.
    EXPECT_EQ(rawRows(rda->bigStringConnection(), "SELECT COUNT(*) FROM BIGSTR"), std::vector<std::string>{"3"});
    EXPECT_EQ(rows(rda, "SELECT R_TEXT FROM ROWS"), std::vector<std::string>{text});
    KvbString reference, back;
    ASSERT_TRUE(rda->writeBigString(KvbString(text), &reference, nullptr)) << rda->getLastError().str();
    ASSERT_TRUE(rda->readBigString(reference, &back, nullptr)) << rda->getLastError().str();
    EXPECT_EQ(back.str(), text);
    rda->release();
    // Releasing the backend has to close the second connection as well as the first.
    EXPECT_EQ(traits.openConnections(), 0);
}
