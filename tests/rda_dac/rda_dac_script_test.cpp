// Script mode of the connectivity backend: values written into the SQL, what
// runs and what fails, ids and long texts in the script, its output at switch
// off and close, and a script replayed on PostgreSQL giving the live rows.
#include "rda_dac_support.h"

using namespace dacbtest;

namespace {

// Each test starts in live mode on a new SQLite file with real, empty tables. Script mode begins
// when the test sets a callback, so the tables stay available for proving that a script changed
// nothing.
class DacScript : public ::testing::Test {
protected:
    void SetUp() override {
        config_.set("BASE/QUELDARO", "true");
        std::string why;
        rda_ = openDac(sqliteConnection(dir_.file("s.db")), KvbString(""), &why);
        ASSERT_NE(rda_, nullptr) << why;
        ASSERT_TRUE(createPlainTables(rda_, basicSchema(), &why)) << why;
    }
    // Runs before the members are destroyed, so the backend lets go of its file before dir_ goes.
    // The pointer is null after a failed opening and after a test that released the backend
    // itself.
    void TearDown() override {
        if (rda_ != nullptr) rda_->release();
    }

    rdatest::ConfigScope config_;
    rdatest::ScratchDir dir_;
    RDA_DAC* rda_ = nullptr;
};

// Returns the first id of the range. The count is passed on as given, zero and negative values
// included.
int firstId(ReposDataAccess* rda, const char* key, int count) {
    KvbDatavar id;
    EXPECT_TRUE(rda->getNextIds(key, count, &id, nullptr)) << rda->getLastError().str();
    return id.asInt();
}

}  // namespace

TEST_F(DacScript, ValuesWrittenIntoTheStatement) {
    // .5625 is 9/16 of a day, 13:30, and has an exact binary form, so its decimal text is exact as
    // well.
    const KvbDate when(45351.5625);
    // In the marker case the 1 must land behind 'a?b', so a value already written is not searched
    // for further markers. Surplus markers are left standing, while surplus values are an error.
    // 1099511627776 is 2 to the power of 40, beyond 32 bits.
    const struct {
        const char* name;
        const char* sql;
        std::vector<KvbDatavar> values;
        const char* expected;  // null: fails with 1288
    } cases[] = {
        {"quote doubled", "UPDATE T SET A=? WHERE B=?", {KvbDatavar("O'Neil"), KvbDatavar(3)},
         "UPDATE T SET A='O''Neil' WHERE B=3"},
        {"marker inside a value", "INSERT INTO T VALUES (?,?)", {KvbDatavar("a?b"), KvbDatavar(1)},
         "INSERT INTO T VALUES ('a?b',1)"},
        {"extra markers stay", "INSERT INTO T VALUES (?,?,?)", {KvbDatavar(1)}, "INSERT INTO T VALUES (1,?,?)"},
        {"too few markers", "INSERT INTO T VALUES (?)", {KvbDatavar(1), KvbDatavar(2)}, nullptr},
        {"nulls", "VALUES (?,?,?)", {KvbDatavar(), KvbDatavar(KVB_STRING), KvbDatavar(KVB_DATE)},
         "VALUES (NULL,NULL,NULL)"},
        {"date as its day number", "VALUES (?)", {KvbDatavar(when)}, "VALUES (45351.5625)"},
        {"reals read back exactly", "VALUES (?,?)", {KvbDatavar(0.1), KvbDatavar(1.0 / 3)},
         "VALUES (0.1,0.3333333333333333)"},
        {"bools as stored", "VALUES (?,?)", {KvbDatavar(true), KvbDatavar(false)}, "VALUES (1,0)"},
        {"wide int", "VALUES (?)", {KvbDatavar(std::int64_t{1} << 40)}, "VALUES (1099511627776)"},
        {"empty text", "VALUES (?)", {KvbDatavar("")}, "VALUES ('')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers refer to the values of the case, which live as long as the table of cases.
        std::vector<const KvbDatavar*> pointers;
        for (const KvbDatavar& v : c.values) pointers.push_back(&v);
        // The preset text shows that a refused substitution leaves out alone.
        KvbString out("untouched");
        const bool ok = rda_->substituteParameters(c.sql, pointers, &out);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rda_->getLastError().str(), message(1288));
            EXPECT_EQ(out.str(), "untouched");
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out.str(), c.expected);
        }
    }
}

TEST_F(DacScript, ChangesGoToTheCallbackAndReadsFail) {
    ScriptSink sink;
    rda_->setDDLCallback(&sink);
    // Reports success without opening anything, so code that brackets its changes in a transaction
    // runs unaltered in script mode.
    EXPECT_TRUE(rda_->beginTransaction(false, nullptr));
    EXPECT_FALSE(rda_->inTransaction()) << "script mode leaves transactions alone";
    EXPECT_TRUE(rda_->endTransaction(true));
    EXPECT_TRUE(rda_->endTransaction(true)) << "not even an unmatched end is counted";

    const KvbDatavar id(5), name("it's");
    // One type letter per parameter. The values are written into the SQL, so the quote in it's
    // comes out doubled.
    ASSERT_TRUE(rda_->paramExecWTypes("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, "IS", 2, &id, &name));
    EXPECT_EQ(sink.lines, std::vector<std::string>{"INSERT INTO ROWS (R_ID, R_TEXT) VALUES (5,'it''s')"});
    // Two values for one marker: the statement is refused with 1288 and no line reaches the
    // script.
    EXPECT_FALSE(rda_->paramExec("INSERT INTO ROWS (R_ID) VALUES (?)", nullptr, 2, &id, &id));
    EXPECT_EQ(rda_->getLastError().str(), message(1288));

    // A script has no rows to give, so reads are refused instead of returning an empty result that
    // could pass for a real one.
    EXPECT_EQ(rda_->paramSelect("SELECT R_ID FROM ROWS", 0), nullptr);
    EXPECT_EQ(rda_->getLastError().str(), message(1161));
    EXPECT_EQ(rda_->paramSelectWTypes("SELECT R_ID FROM ROWS WHERE R_ID = ?", "I", 1, &id), nullptr);
    int value = 9;
    EXPECT_FALSE(rda_->paramSingleton("SELECT COUNT(*) FROM ROWS", &value, 0));
    // Unlike paramSelect above, a singleton in script mode fails without leaving an error text,
    // and value keeps its 9.
    EXPECT_EQ(rda_->getLastError().str(), "");
    EXPECT_EQ(value, 9);
    EXPECT_EQ(rda_->createStatement("SELECT R_ID FROM ROWS"), nullptr);
    EXPECT_FALSE(rda_->dropTable("ROWS"));
    // None of the refused calls added to the one line written by the insert.
    EXPECT_EQ(sink.lines.size(), 1u);

    // A null callback ends script mode; the statements below run on the database again.
    rda_->setDDLCallback(nullptr);
    EXPECT_TRUE(rows(rda_, "SELECT R_ID FROM ROWS").empty()) << "the database is unchanged";
    EXPECT_EQ(rows(rda_, "SELECT COUNT(*) FROM ROWS"), std::vector<std::string>{"0"});
}

TEST_F(DacScript, IdsLongTextsAndTheirOutput) {
    ScriptSink sink;
    rda_->setDDLCallback(&sink);
    // Counts of -1 and 0 both draw a single id. The three JOB calls take 1, then 2 to 4, then 5.
    EXPECT_EQ(firstId(rda_, "JOB", -1), 1);
    EXPECT_EQ(firstId(rda_, "JOB", 3), 2);
    EXPECT_EQ(firstId(rda_, "JOB", 0), 5);
    // Each key has a counter of its own.
    EXPECT_EQ(firstId(rda_, "ABC", 1), 1);

    const std::string text(600, 'L');
    const KvbDatavar id(1), longText(text);
    ASSERT_TRUE(rda_->paramExec("INSERT INTO ROWS (R_ID, R_TEXT) VALUES (?,?)", nullptr, 2, &id, &longText));
    ASSERT_TRUE(rda_->storeMaxTextLength());
    // The chunks come before the row that refers to them, and that row holds the reference in
    // place of the text. 600 bytes split into 254, 254 and 92.
    const std::vector<std::string> expected = {
        "INSERT INTO BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (1,0,'" + std::string(254, 'L') + "')",
        "INSERT INTO BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (1,1,'" + std::string(254, 'L') + "')",
        "INSERT INTO BIGSTR (BS_REFID, BS_SEQ, BS_DATA) VALUES (1,2,'" + std::string(92, 'L') + "')",
        "INSERT INTO ROWS (R_ID, R_TEXT) VALUES (1,'_~_korvantaRef_1_~_')",
        "DELETE FROM KEYVAL WHERE V_KEY='MAX_TEXT_LEN'",
        "INSERT INTO KEYVAL (V_KEY,V_VALUE) VALUES ('MAX_TEXT_LEN','255')",
    };
    EXPECT_EQ(sink.lines, expected);

    // Switching to another callback ends the first script with its ids.
    ScriptSink next;
    rda_->setDDLCallback(&next);
    // Sorted by key and not by first use, as JOB was drawn before ABC. BIGSTR appears because the
    // long text drew an id, and JOB stands at 5, the last id given out.
    const std::vector<std::string> ids = {
        "INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES ('ABC',1)",
        "INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES ('BIGSTR',1)",
        "INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES ('JOB',5)",
    };
    // The six lines checked above come first; what follows was added by the switch.
    EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 6, sink.lines.end()), ids);
    EXPECT_TRUE(next.lines.empty());
    // The new script counts from 1 again and writes its ids at close.
    EXPECT_EQ(firstId(rda_, "JOB", 2), 1);
    rda_->setDDLCallback(&next);
    EXPECT_TRUE(next.lines.empty()) << "setting the same callback again ends nothing";
    rda_->release();
    // Keeps TearDown from releasing the backend a second time.
    rda_ = nullptr;
    EXPECT_EQ(next.lines, std::vector<std::string>{"INSERT INTO UCURID (NI_KEY, NI_VAL) VALUES ('JOB',2)"});

    std::string why;
    // A new backend without a callback looks at the file itself. Empty UCURID and KEYVAL tables
    // show that ids and settings went to the script alone.
    RDA_DAC* check = openDac(sqliteConnection(dir_.file("s.db")), KvbString(""), &why);
    ASSERT_NE(check, nullptr) << why;
    for (const char* table : {"UCURID", "BIGSTR", "ROWS", "KEYVAL"})
        EXPECT_EQ(rows(check, std::string("SELECT COUNT(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    check->release();
}

// ---------------------------------------------------------------- replay on PostgreSQL

namespace {

// One short run of the kind a repository's creation makes.
void recordedSequence(RDA_DAC* rda) {
    // The sequence runs once live and once scripted, and the same calls must lead to the same
    // rows. A failed ASSERT leaves this function only; the calling test goes on.
    KvbDatavar first, range;
    ASSERT_TRUE(rda->getNextId("ROWS", &first));
    // Takes ids 2 to 4 after the 1 above; the second insert uses the first of them.
    ASSERT_TRUE(rda->getNextIds("ROWS", 3, &range, nullptr));
    std::string text;
    // Nine bytes a round, 1350 in all, so the text goes into chunks. 28 rounds fill 252 bytes and
    // the next accented letter covers bytes 254 and 255, so a plain cut at 254 would split it.
    for (int i = 0; i < 150; ++i) text += "r\xC3\xA9sum\xC3\xA9 ";
    const KvbDatavar longText(text), amount(1.0 / 3), when(KvbDate(45351.5625)), flag(true);
    ASSERT_TRUE(rda->paramExec("INSERT INTO " + rda->getTableName("ROWS", true, -1) +
                                   " (R_ID, R_TEXT, R_AMT, R_WHEN, R_FLAG) VALUES (?,?,?,?,?)",
                               nullptr, 5, &first, &longText, &amount, &when, &flag));
    // A question mark inside a value and a null that has a type are both easily lost when values
    // are written into SQL.
    const KvbDatavar quoted("O'Neil says ?"), nothing(KVB_DATE);
    ASSERT_TRUE(rda->paramExecWTypes("INSERT INTO " + rda->getTableName("ROWS", true, -1) +
                                         " (R_ID, R_TEXT, R_WHEN) VALUES (?,?,?)",
                                     nullptr, "ISD", 3, &range, &quoted, &nothing));
    ASSERT_TRUE(rda->storeMaxTextLength());
}

// Puts a heading before the rows of each table, so equal lists mean equal rows in the same tables.
// Sorting by the first two columns makes the order independent of how the rows were inserted.
std::vector<std::string> tableRows(DacConnection* raw, const std::string& schema) {
    std::vector<std::string> out;
    const std::pair<const char*, const char*> queries[] = {
        {"UCURID", "NI_KEY, NI_VAL"},
        {"BIGSTR", "BS_REFID, BS_SEQ, BS_DATA"},
        {"ROWS", "R_ID, R_TEXT, R_AMT, R_WHEN, R_FLAG"},
        {"KEYVAL", "V_KEY, V_VALUE"},
    };
    for (const auto& [table, columns] : queries) {
        out.push_back(std::string("-- ") + table);
        for (const std::string& row :
             rawRows(raw, std::string("SELECT ") + columns + " FROM " + schema + ".P_" + table + " ORDER BY 1, 2"))
            out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(DacScriptReplay, ReplayedScriptGivesTheLiveRows) {
    rdatest::ConfigScope config;
    config.set("BASE/QUELDARO", "true");
    DacDatabase db(Db::PostgreSQL);
    std::string why;
    ASSERT_TRUE(db.ok(&why)) << why;
    DacConnection* raw = db.raw();
    ASSERT_NE(raw, nullptr);
    // The schemas have to exist before a backend creates its tables in them.
    ASSERT_TRUE(raw->execute("CREATE SCHEMA LIVE", nullptr));
    ASSERT_TRUE(raw->execute("CREATE SCHEMA SCR", nullptr));

    RDA_DAC* live = db.open("live.p_");
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(createPlainTables(live, basicSchema(), &why)) << why;
    recordedSequence(live);
    db.close(live);

    RDA_DAC* scripted = db.open("scr.p_");
    ASSERT_NE(scripted, nullptr);
    ASSERT_TRUE(createPlainTables(scripted, basicSchema(), &why)) << why;
    ScriptSink sink;
    // Set after the tables were created, so the creation really happens and the script holds the
    // rows' statements alone.
    scripted->setDDLCallback(&sink);
    recordedSequence(scripted);
    // Closing ends the script and writes its id rows to the sink, so it has to come before
    // sink.lines is replayed.
    db.close(scripted);

    // An empty UCURID puts the BIGSTR heading directly behind its own, at index 1.
    EXPECT_TRUE(tableRows(raw, "SCR")[1] == "-- BIGSTR") << "the scripted run wrote nothing";
    for (const std::string& sql : sink.lines)
        ASSERT_TRUE(raw->execute(KvbString(sql), nullptr)) << sql << ": " << raw->getErrorMessage().str();
    const std::vector<std::string> liveRows = tableRows(raw, "LIVE");
    // Two empty schemas would compare equal with their four headings; more than eight entries show
    // that there were rows to compare.
    EXPECT_GT(liveRows.size(), 8u);
    EXPECT_EQ(tableRows(raw, "SCR"), liveRows);
    raw->close();
}
