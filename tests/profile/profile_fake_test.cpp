// The profile object over the recording fake backend: statement texts,
// marker order, bound values and declared types of the lookups and of the
// statements whose text depends on their arguments, and the column a lookup
// reads found by name whatever its letter case.
#include <functional>

#include "fake_rda.h"
#include "profile_test_support.h"

namespace domaintest {
namespace {

// Hands the object back through its own release() instead of delete, so the smart pointer below
// can own it. A unique_ptr does not call its deleter for a null pointer, so no check is needed
// here.
struct ObjectRelease {
    void operator()(ProfileRDAImpl* p) const { p->release(); }
};
using ObjectPtr = std::unique_ptr<ProfileRDAImpl, ObjectRelease>;

// Joins the bound values with commas in binding order. Strings are quoted, numbers stay bare and
// nulls read <null>, so a number bound as text, or a null bound in place of an empty text, changes
// the result: 5, 3 and the text T give 5,3,'T'.
std::string valuesText(const FakeCall& call) {
    std::string out;
    for (const KvbDatavar& v : call.values) {
        if (!out.empty()) out += ",";
        if (v.isNull())
            out += "<null>";
        else if (v.getType() == KVB_STRING)
            out += "'" + v.asString().str() + "'";
        else
            out += v.asString().str();
    }
    return out;
}

// Runs the declared type codes together without a separator. In the expectations below an integer
// shows as 2 and a text as 4, so two integers followed by a text read 224. This stays unambiguous
// as long as each code has one digit.
std::string typesText(const FakeCall& call) {
    std::string out;
    for (int t : call.declaredTypes) out += std::to_string(t);
    return out;
}

class ProfileFake : public ::testing::Test {
  protected:
    // Declared before object because members are destroyed in reverse order: the profile object is
    // released while the backend it was built on still exists.
    FakeReposDataAccess backend_;
    FakeReposDataAccess* fake = &backend_;
    ObjectPtr object{new ProfileRDAImpl(fake)};
    // A plain view of what object owns, so the tests call through the interface. It is valid for
    // as long as object is not reset.
    ProfileRepositoryDataAccess* p = object.get();
    // The queries in order: "sql [values] types".
    std::vector<std::string> queries() const {
        // Takes just the selects, whether run directly or through a statement, and keeps their
        // order. Inserts and id draws that follow a missed lookup are left out, so a
        // find-or-insert call shows its lookup alone.
        std::vector<std::string> out;
        for (const FakeCall& call : fake->calls())
            if (call.op == "paramSelect" || call.op == "statement.select")
                out.push_back(call.sql.str() + " [" + valuesText(call) + "] " + typesText(call));
        return out;
    }
};

// The common start of each expected table lookup. The job number is its first bound value, which
// is why the value lists below open with 5.
const std::string kTableId = "SELECT TBL_ID FROM P_JTABLE WHERE SU_ID=?";

TEST_F(ProfileFake, TableIdLookupBindsTheGivenFiltersInOrder) {
    // An empty text and a null one; the first two cases expect the same statement for both,
    // because neither counts as a given filter.
    const KvbString e(""), n;
    // Each given filter adds one condition, one value and one type code, in the same order. A
    // source number of 0 or -1 adds nothing, while 3 adds DSN_ID=?. With source 3 and table T the
    // values are 5, 3 and 'T', typed 224.
    const struct {
        const char* what;
        int dsn;
        KvbString catalog, schema, table, filter, expression, sql, file;
        std::string expected;
    } cases[] = {
        {"nothing but the job", 0, e, e, e, e, e, e, e, kTableId + " [5] 2"},
        {"null texts are not given", -1, n, n, n, n, n, n, n, kTableId + " [5] 2"},
        {"source 3 and a table", 3, e, n, "T", e, n, e, n,
         kTableId + " AND DSN_ID=? AND TBL_NAME=? [5,3,'T'] 224"},
        {"every filter", 3, "C", "S", "T", "F", "E", "Q", "f.txt",
         kTableId + " AND DSN_ID=? AND TBL_CAT=? AND TBL_SCH=? AND TBL_NAME=? AND FLTR=? AND "
                    "FLTR_E=? AND FLTR_S=? AND "
                    "FNAME=? [5,3,'C','S','T','F','E','Q','f.txt'] 224444444"},
        {"a file without a table", 0, e, e, e, e, e, e, "f.txt",
         kTableId + " AND FNAME=? [5,'f.txt'] 24"},
    };
    for (const auto& c : cases) {
        fake->clearCalls();
        // A marker no lookup would produce. No result is queued, so the lookup finds no row,
        // returns false and must leave the caller's variable at -9.
        int out = -9;
        EXPECT_FALSE(p->getProfileJobTableId(5, c.dsn, c.catalog, c.schema, c.table, c.filter,
                                             c.expression, c.sql, c.file, &out))
            << c.what;
        EXPECT_EQ(out, -9) << c.what;
        EXPECT_EQ(queries(), std::vector<std::string>{c.expected}) << c.what;
        // The miss path has to close its cursor too, not just the path that finds a row.
        EXPECT_EQ(fake->openCursors(), 0) << c.what;
    }
}

// Statement texts of the find-or-insert lookups and of the reads whose text
// depends on their arguments; null texts go in as ''.
TEST_F(ProfileFake, LookupAndQueryTexts) {
    const KvbString n;
    const struct {
        const char* what;
        // The returned ids and flags are dropped, since this test compares statement texts alone.
        // The lambdas hold p and n by reference, so they may run only while this test body is
        // active.
        std::function<void()> run;
        std::vector<std::string> expected;
    } cases[] = {
        {"source",
         [&] { p->addProfileJobDSN(4, n, "c", "t"); },
         {"SELECT DSN_ID FROM P_JDSN WHERE SU_ID=? AND DSN_NAME=? [4,''] 24"}},
        {"table rule",
         [&] { p->addProfileJobTableRule(4, 6, 7, n, 0, 0, n); },
         {"SELECT SEQ_ID FROM P_JTBLRU WHERE SU_ID=? AND TBL_ID=? AND BR_ID=? [4,6,7] 222"}},
        {"alert",
         [&] {
             // The filter, the description and the text x do not take part in the lookup: alerts
             // that differ in these alone count as the same alert. The null user id does take part
             // and is bound as ''.
             p->addProfileJobAlert(4, "d", "c", "s", "t", "f", "filter", "desc", "r", "x", "A", n);
         },
         {"SELECT AL_ID FROM P_JALERT WHERE SU_ID=? AND AL_DSN=? AND AL_CAT=? AND AL_SCH=? AND "
          "AL_TBL=? AND "
          "AL_FLD=? AND AL_RULE=? and AL_UID=? AND AL_TYPE=? [4,'d','c','s','t','f','r','','A'] "
          "244444444"}},
        {"alert property",
         [&] { p->setProfileJobAlertProperty(4, 9, n, "v"); },
         {"SELECT AP_NAME FROM P_JALPRP WHERE AL_ID=? AND AP_NAME=? [9,''] 24"}},
        {"chart",
         [&] { p->addProfileJobChart(4, "d", "c", "s", "t", "f", n, "desc", "x"); },
         {"SELECT CH_ID FROM P_JCHART WHERE SU_ID=? AND CH_DSN=? AND CH_CAT=? AND CH_SCH=? AND "
          "CH_TBL=? AND "
          "CH_FLD=? AND CH_FLTR=? AND CH_DESC=? AND CH_TEXT=? "
          "[4,'d','c','s','t','f','','desc','x'] 244444444"}},
        {"configuration",
         [&] { p->addProfileJobRDAConfig(4, "cfg", "desc", "M", n, "L"); },
         {"SELECT CFG_ID, CFG_NAME, CFG_DESC, MC_DEF, MC_SENS, MC_LOC, SU_ID FROM P_JRCFGS WHERE "
          "CFG_NAME=? AND "
          "MC_DEF=? AND MC_SENS=? AND MC_LOC=? AND SU_ID=? ['cfg','M','','L',4] 44442"}},
        {"configuration field",
         [&] { p->addProfileJobRDAConfigField(4, 2, "d", "c", "s", "t", "f", n); },
         {"SELECT CFG_ID, FLD_DSN, FLD_CAT, FLD_SCH, FLD_TBL, FLD_NAME, SU_ID, DSN_TYPE FROM "
          "P_JFRDA WHERE SU_ID=? "
          "AND CFG_ID=? AND FLD_DSN=? AND FLD_CAT=? AND FLD_SCH=? AND FLD_TBL=? AND FLD_NAME=? AND "
          "DSN_TYPE=? "
          "[4,2,'d','c','s','t','f',''] 22444444"}},
        {"links of one type",
         [&] { CursorPtr(p->getProfileJobFieldLinks(3, "P")); },
         {"SELECT FLD_ID, LNK_DSN, LNK_SCH, LNK_TBL, LNK_NAME, LNK_TYPE, LNK_TEXT, SU_ID, LNK_CAT "
          "FROM P_JLNKFL "
          "WHERE FLD_ID=? AND LNK_TYPE=? [3,'P'] 24"}},
        {"links of every type",
         [&] { CursorPtr(p->getProfileJobFieldLinks(3, n)); },
         {"SELECT FLD_ID, LNK_DSN, LNK_SCH, LNK_TBL, LNK_NAME, LNK_TYPE, LNK_TEXT, SU_ID, LNK_CAT "
          "FROM P_JLNKFL "
          "WHERE FLD_ID=? [3] 2"}},
        {"source tables",
         [&] { CursorPtr(p->getProfileJobDSNTables(4)); },
         {"select distinct c.DSN_NAME, c.DSN_CONN, d.TBL_CAT, d.TBL_SCH, d.TBL_NAME, d.FNAME, "
          "c.DSN_TEXT, d.TBL_ID "
          "from  P_JDSN c, P_JTABLE d where c.DSN_ID=d.DSN_ID and c.SU_ID=? [4] 2"}},
    };
    for (const auto& c : cases) {
        fake->clearCalls();
        c.run();
        // Compares the whole list, so a second select issued by the same call fails the case as
        // surely as a changed text.
        EXPECT_EQ(queries(), c.expected) << c.what;
        // The cases that return a cursor wrap it in a temporary CursorPtr, which gives it up at
        // the end of the statement, before this count is taken.
        EXPECT_EQ(fake->openCursors(), 0) << c.what;
    }
}

// PostgreSQL hands column names back in the case it folded them to; the
// lookups find theirs by name whatever the case and wherever it stands.
TEST_F(ProfileFake, LookupsFindTheirColumnByNameIgnoringCase) {
    const struct {
        const char* what;
        // The name as the result set reports it, in lower or mixed case, while the statements ask
        // for it in capitals.
        const char* column;
        std::function<int()> run;
    } cases[] = {
        {"source", "dsn_id",
         [&] {
             // This lookup returns a flag and writes the id elsewhere. Folding the two into one
             // number lets all cases be compared with 77, and a miss shows as -1.
             int out = -1;
             return p->getProfileJobDSNId(1, "d", &out) ? out : -1;
         }},
        {"table", "Tbl_Id",
         [&] {
             int out = -1;
             return p->getProfileJobTableId(1, 0, "", "", "T", "", "", "", "", &out) ? out : -1;
         }},
        {"rule", "seq_id", [&] { return p->addProfileJobTableRule(1, 2, 3, "r", 0, 0, "u"); }},
        {"alert", "al_id",
         [&] { return p->addProfileJobAlert(1, "", "", "", "", "", "", "", "", "", "", ""); }},
        {"chart", "ch_id",
         [&] { return p->addProfileJobChart(1, "", "", "", "", "", "", "", ""); }},
    };
    for (const auto& c : cases) {
        fake->clearCalls();
        // The wanted column stands second, behind one holding 1. Reading by position would give 1
        // and comparing names by exact case would find nothing, so 77 proves a search by name that
        // ignores case.
        fake->queueResult(FakeResult{{"OTHER", c.column}, {{KvbDatavar(1), KvbDatavar(77)}}, 0});
        EXPECT_EQ(c.run(), 77) << c.what;
        EXPECT_TRUE(fake->callsOf("paramExec").empty())
            << c.what << ": found, so nothing is written";
        // An id drawn for a row that already exists would be wasted, so the counter must not be
        // touched either.
        EXPECT_TRUE(fake->callsOf("getNextId").empty()) << c.what;
        EXPECT_EQ(fake->openCursors(), 0) << c.what;
    }
}

// The results are queued in the order in which the delete asks for them; swapping them would give
// the failing fetch to the path lookup instead.
TEST_F(ProfileFake, AFetchErrorOnTheReportLookupRollsBackTheDelete) {
    // Path lookup (no row), then the report lookup, whose first fetch fails.
    fake->queueResult(FakeResult{{"A"}, {}, 0});
    // The row with report 3 is there, but the last member makes fetch number 1 fail, so the loop
    // ends in an error and not at the end of the rows.
    fake->queueResult(FakeResult{{"RPT_ID"}, {{KvbDatavar(3)}}, 1});
    EXPECT_FALSE(p->deleteProfileJob(5));
    // A failed fetch must not pass for a job without reports. The log has to show one rollback and
    // no commit.
    EXPECT_EQ(fake->transactionLog(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
    // The transaction must be closed as well as undone, or the next operation would run inside it.
    EXPECT_EQ(fake->depth(), 0);
    EXPECT_EQ(fake->openCursors(), 0);
}

}  // namespace
}  // namespace domaintest
