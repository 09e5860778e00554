// Profile job setups on every road: the per-folder name rule, the events of
// add and update, the lookup order of findProfileJob, clearing a job and
// deleting it with or without a report.
#include "fault_rda.h"
#include "profile_test_support.h"

namespace domaintest {
namespace {

// Runs the add, update, find, clear and delete calls for profile jobs against a real repository on
// each road, and compares return values, stored rows, recorded events and logged errors. The tests
// share the fixture's profile object p() and its recorder_, and they seed jobs with addJob and
// fillJob. Failure tests put a FaultingReposDataAccess around backend(), interpose it and then
// call remakeProfile(), because the first profile object was made before the wrapper was in place.
// A fault is armed by kind of call and ordinal just before the operation under test. The last test
// covers ids drawn in blocks from the UCURID counters.
class ProfileJobs : public ProfileTest {};

// Uniqueness is decided by name and folder together: J in folder 0 blocks a second J there, while
// folder 5 takes the same name.
TEST_P(ProfileJobs, NamesAreUniquePerFolder) {
    EXPECT_FALSE(p()->profileJobExists("J", 0)) << "an empty JSETUP has no job";
    const int first = addJob("J", 0);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(p()->profileJobExists("J", 0));
    EXPECT_FALSE(p()->profileJobExists("J", 5));
    const std::vector<std::string> before = writeTrace("JSETUP");
    {
        KvlogCaptureScope capture;
        // The uuid differs from that of the first job, so the name and folder alone cause the
        // refusal. The same uuid is then accepted in folder 5.
        EXPECT_EQ(addJob("J", 0, "U-other"), -1);
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"Profile job [J] already exists"});
    }
    EXPECT_EQ(writeTrace("JSETUP"), before) << "no row and no id for a refused job";
    const int second = addJob("J", 5, "U-other");
    EXPECT_GT(second, first);
    // Read after the second add, so this also shows that the J in folder 5 left the first row as
    // it was. The dates 46000.25 and 46001.5 are exact in binary, which keeps their text stable.
    EXPECT_EQ(rows("SELECT SU_ID, SU_NAME, SU_DESC, SU_UUID, SU_CRDAT, SU_EDDAT, SU_CRUSR, "
                   "SU_EDUSR, FLDR_ID FROM " +
                       table("JSETUP").str() + " WHERE SU_ID=?",
                   {KvbDatavar(first)}),
              std::vector<std::string>{std::to_string(first) +
                                       "|J|about J|U-J|46000.25|46001.5|ann|bob|0"});
}

TEST_P(ProfileJobs, CreatedGoesOutWithTheCommitThatStoresTheJob) {
    const int outside = addJob("A");
    ASSERT_GT(outside, 0);
    EXPECT_EQ(eventTexts(recorder_),
              std::vector<std::string>{"changed 0 ProfileJob " + std::to_string(outside) + " U-A"});
    EXPECT_EQ(recorder_.calls()[0].reposUUID, repositoryUUID());
    // Emptied between steps, because each comparison expects the complete list of events of its
    // own step.
    recorder_.clear();

    // Inside a caller's transaction the event waits for its commit, and a
    // rollback drops it with the job.
    ASSERT_TRUE(p()->beginTransaction(false, nullptr));
    const int kept = addJob("B");
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(eventTexts(recorder_).empty()) << "nothing before the commit";
    ASSERT_TRUE(p()->endTransaction(true));
    EXPECT_EQ(eventTexts(recorder_),
              std::vector<std::string>{"changed 0 ProfileJob " + std::to_string(kept) + " U-B"});
    recorder_.clear();
    ASSERT_TRUE(p()->beginTransaction(false, nullptr));
    // The add returns a positive id although its transaction is about to be rolled back; an id
    // alone does not mean that the job is stored.
    EXPECT_GT(addJob("C"), 0);
    ASSERT_TRUE(p()->endTransaction(false));
    // A is still in folder 0 from the first step, so this add is refused, and the check below
    // covers both the rollback and the refusal.
    EXPECT_EQ(addJob("A"), -1);
    EXPECT_TRUE(eventTexts(recorder_).empty()) << "none for a rolled-back add or a refused one";
}

TEST_P(ProfileJobs, UpdateSendsModifiedOrRenamedWithItsCommit) {
    const int job = addJob("Old", 0);
    ASSERT_GT(job, 0);
    recorder_.clear();
    const std::string id = std::to_string(job);

    // An unchanged name gives a plain change event of type 2, even though this call also moves the
    // job from folder 0 to folder 3.
    ASSERT_TRUE(p()->updateProfileJob(job, "Old", "same name", 47000.0, "cy", 3));
    ASSERT_TRUE(p()->updateProfileJob(job, "New", "renamed", 47001.0, "dee", 3));
    // Letter case counts for a rename, whatever the database compares.
    ASSERT_TRUE(p()->updateProfileJob(job, "NEW", "recased", 47002.0, "dee", 3));
    // Update events carry no uuid here. eventTexts still writes the separators around it, hence
    // the trailing blank in the first text and the double blank in the other two.
    EXPECT_EQ(eventTexts(recorder_),
              (std::vector<std::string>{"changed 2 ProfileJob " + id + " ",
                                        "renamed ProfileJob " + id + "  Old New",
                                        "renamed ProfileJob " + id + "  New NEW"}));
    // The uuid, creation date and creator stay as addJob wrote them; name, description, edit date,
    // editor and folder are those of the last update.
    EXPECT_EQ(rows("SELECT SU_NAME, SU_DESC, SU_UUID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, "
                   "FLDR_ID FROM " +
                   table("JSETUP").str()),
              std::vector<std::string>{"NEW|recased|U-Old|46000.25|47002|ann|dee|3"});

    // Inside a caller's transaction: sent by its commit, dropped by its rollback.
    for (bool commit : {false, true}) {
        // The rollback round comes first and puts the name back to NEW. The commit round then
        // reports a rename from NEW to Inner, which it could not do if the rolled-back name had
        // stuck.
        recorder_.clear();
        ASSERT_TRUE(p()->beginTransaction(false, nullptr));
        EXPECT_TRUE(p()->updateProfileJob(job, "Inner", "in a transaction", 47003.0, "eve", 3));
        EXPECT_TRUE(eventTexts(recorder_).empty()) << "nothing before the transaction ends";
        ASSERT_TRUE(p()->endTransaction(commit));
        EXPECT_EQ(eventTexts(recorder_), commit ? std::vector<std::string>{"renamed ProfileJob " + id + "  NEW Inner"}
                                                : std::vector<std::string>{})
            << commit;
    }
}

TEST_P(ProfileJobs, FindTakesIdThenUuidThenNameAndAsksOnce) {
    const int a = addJob("Alpha", 0, "UA");
    const int b = addJob("Beta", 0, "UB");
    ASSERT_GT(b, a);
    // Turns a look-up into text that keeps two outcomes apart: "<null>" when no cursor comes back,
    // and an empty string when a cursor comes back without rows.
    const auto found = [&](int id, const KvbString& name, const KvbString& uuid) {
        ReposDataAccessCursor* cursor = p()->findProfileJob(id, name, uuid);
        if (cursor == nullptr) return std::string("<null>");
        const std::vector<std::string> names = cursorColumn(cursor, 1);
        // The caller owns the returned cursor, so it is released here, after its names have been
        // copied out.
        cursor->release();
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
        return out;
    };
    // Where several keys are given they point at different jobs, so the name that comes back tells
    // which key was used. For 999 with Alpha, a retry by name would return Alpha instead of
    // nothing.
    const struct {
        const char* what;
        int id;
        KvbString name, uuid;
        std::string expected;
    } cases[] = {
        {"no key", 0, "", "", "<null>"},
        {"null keys", 0, KvbString(), KvbString(), "<null>"},
        {"name only", 0, "Beta", "", "Beta"},
        {"id wins over name and uuid", a, "Beta", "UB", "Alpha"},
        {"uuid wins over name", 0, "Alpha", "UB", "Beta"},
        {"an id that finds nothing is not retried", 999, "Alpha", "", ""},
        {"a uuid that finds nothing is not retried", 0, "Alpha", "nope", ""},
    };
    for (const auto& c : cases) {
        KvlogCaptureScope capture;
        EXPECT_EQ(found(c.id, c.name, c.uuid), c.expected) << c.what;
        // Missing keys and look-ups without a match are ordinary answers and log no error.
        EXPECT_TRUE(errorTexts(capture).empty()) << c.what;
    }

    FaultingReposDataAccess faulting(backend());
    interposeBackend(&faulting);
    remakeProfile();
    // A failed look-up is the answer, with one record: asked again by name
    // it would wait for the same holder twice.
    for (const auto& [id, uuid] : std::vector<std::pair<int, KvbString>>{{999, ""}, {0, "UB"}, {a, ""}}) {
        // Fails just the next parameterised SELECT. Alpha exists, so a second attempt by name
        // would succeed and return "Alpha" where "<null>" is expected.
        faulting.failCall(FaultOp::ParamSelect, 1, "lost connection");
        KvlogCaptureScope capture;
        EXPECT_EQ(found(id, "Alpha", uuid), "<null>") << id;
        EXPECT_EQ(errorTexts(capture).size(), 1u) << id;
    }
    interposeBackend(nullptr);
}

TEST_P(ProfileJobs, ClearEmptiesEveryChildTableAndKeepsTheJobAndOtherJobs) {
    const int job = addJob("J");
    const int other = addJob("K");
    fillJob(job);
    fillJob(other);
    // One "TABLE=n" text per child table, in the order of profileJobChildTables(), so two such
    // lists can be compared whole.
    const std::vector<std::string> filled = childCounts(job);
    for (const std::string& c : filled)
        EXPECT_EQ(c.back(), '1') << c << ": the fixture fills every table";

    ASSERT_TRUE(p()->clearProfileJob(job));
    // Comparing from the equals sign onward tests the whole number: a count of 10 gives "=10" and
    // does not pass for "=0".
    for (const std::string& c : childCounts(job)) EXPECT_EQ(c.substr(c.find('=')), "=0") << c;
    EXPECT_EQ(childCounts(other), filled) << "the other job keeps its rows";
    EXPECT_EQ(count("JSETUP"), 2);
    EXPECT_TRUE(p()->clearProfileJob(job)) << "a job without child rows clears";
}

// Fails the first, a middle and the last DELETE. The last is the strictest case, since the deletes
// before it have already run and must be undone.
TEST_P(ProfileJobs, AFailedDeleteHalfWayThroughAClearLeavesEveryRow) {
    const int job = addJob("J");
    fillJob(job);
    const std::vector<std::string> filled = childCounts(job);
    FaultingReposDataAccess faulting(backend());
    interposeBackend(&faulting);
    remakeProfile();
    // Taken from the list that childCounts also uses, so the positions follow when a child table
    // is added. With 9 tables the rounds would fail DELETE 1, 4 and 9.
    const int tables = static_cast<int>(ProfileRDAImpl::profileJobChildTables().size());
    for (int nth : {1, tables / 2, tables}) {
        faulting.failCall(FaultOp::ParamExec, nth, "disk full");
        {
            KvlogCaptureScope capture;
            EXPECT_FALSE(p()->clearProfileJob(job)) << nth;
            EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"disk full"}) << nth;
        }
        EXPECT_FALSE(backend()->inTransaction()) << nth;
        // Each round needs the rows of the one before it, so this check also guards the starting
        // point of the next round.
        EXPECT_EQ(childCounts(job), filled) << "DELETE " << nth << " failed";
    }
    interposeBackend(nullptr);
}

TEST_P(ProfileJobs, DeleteWithoutAReportCommitsWithoutAnEvent) {
    const int job = addJob("J");
    const int other = addJob("K");
    fillJob(job);
    fillJob(other);
    const std::vector<std::string> kept = childCounts(other);
    // Drops the created events of J and K, so that an empty recorder at the end speaks for the
    // delete alone.
    recorder_.clear();
    ASSERT_TRUE(p()->deleteProfileJob(job));
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(rows("SELECT SU_NAME FROM " + table("JSETUP").str()), std::vector<std::string>{"K"});
    for (const std::string& c : childCounts(job)) EXPECT_EQ(c.substr(c.find('=')), "=0") << c;
    EXPECT_EQ(childCounts(other), kept);
    EXPECT_TRUE(eventTexts(recorder_).empty());
}

// An id without a row counts as already deleted: the call returns true and leaves no transaction
// open.
TEST_P(ProfileJobs, DeleteOfAnIdWithoutARowSucceedsWithoutAFailureRecord) {
    KvlogCaptureScope capture;
    EXPECT_TRUE(p()->deleteProfileJob(4242));
    // No path to announce is no failure of a delete that succeeds.
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{});
    EXPECT_FALSE(backend()->inTransaction());
}

TEST_P(ProfileJobs, AJobWithAReportGoesWithItsReport) {
    const int job = addJob("J");
    fillJob(job);
    // SU_ID ties the report to the job. This link separates the case from the delete without a
    // report, which sends no event.
    exec("INSERT INTO " + table("REPORT").str() + " (RPT_ID, SU_ID, RPT_NAME) VALUES (?,?,?)",
         {KvbDatavar(77), KvbDatavar(job), KvbDatavar("R")});
    EXPECT_TRUE(p()->deleteProfileJob(job));
    EXPECT_FALSE(backend()->inTransaction());
    EXPECT_EQ(count("JSETUP"), 0);
    EXPECT_EQ(count("REPORT"), 0);
    for (const std::string& c : childCounts(job)) EXPECT_EQ(c.substr(c.find('=')), "=0") << c;
    // The recorder is not cleared in this test, so the add's event is part of the count.
    EXPECT_EQ(eventTexts(recorder_).size(), 2u) << "the add's created and the delete's deleted";
}

TEST_P(ProfileJobs, AFetchErrorOnTheReportLookupRollsBack) {
    // Both jobs are filled alike, so that deleting one takes as many fetches as deleting the
    // other.
    const int dry = addJob("Dry");
    const int job = addJob("J");
    fillJob(dry);
    fillJob(job);
    const std::vector<std::string> before = childCounts(job);
    FaultingReposDataAccess faulting(backend());
    interposeBackend(&faulting);
    remakeProfile();
    // A delete of a job shaped alike counts the fetches; the last one is the
    // report lookup's.
    int fetches = faulting.callCount(FaultOp::CursorNext);
    ASSERT_TRUE(p()->deleteProfileJob(dry));
    // Subtracting the earlier count leaves the fetches of one delete: 3 before and 7 after would
    // give 4, and the fault is then armed for the fourth fetch from here.
    fetches = faulting.callCount(FaultOp::CursorNext) - fetches;
    ASSERT_GT(fetches, 0);
    faulting.failCall(FaultOp::CursorNext, fetches, "connection reset");
    {
        KvlogCaptureScope capture;
        EXPECT_FALSE(p()->deleteProfileJob(job));
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"connection reset"});
    }
    EXPECT_TRUE(faulting.allFired());
    // Taken out before the checks, so that the rows are read without the wrapper.
    interposeBackend(nullptr);
    EXPECT_FALSE(backend()->inTransaction());
    // Dry is absent because the measuring delete really removed it; J must have survived the
    // failed one.
    EXPECT_EQ(rows("SELECT SU_NAME FROM " + table("JSETUP").str()), std::vector<std::string>{"J"});
    EXPECT_EQ(childCounts(job), before);
}

TEST_P(ProfileJobs, AFailedBeginClosesItsLevelSoLaterTransactionsCommit) {
    const int job = addJob("J");
    fillJob(job);
    FaultingReposDataAccess faulting(backend());
    interposeBackend(&faulting);
    remakeProfile();
    // Both operations open a transaction of their own, so each must give its level back when the
    // begin fails.
    for (const auto& [what, run] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"clearProfileJob", [&] { return p()->clearProfileJob(job); }},
             {"deleteProfileJob", [&] { return p()->deleteProfileJob(job); }}}) {
        faulting.failCall(FaultOp::BeginTransaction, 1, "cannot begin");
        KvlogCaptureScope capture;
        EXPECT_FALSE(run()) << what;
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"cannot begin"}) << what;
        // A level left open here would turn the transaction below into an inner one, whose commit
        // does not reach the database.
        EXPECT_FALSE(backend()->inTransaction()) << what;
    }
    // The next transaction is the outermost again: its commit reaches the
    // database, so a second connection would see the row gone.
    ASSERT_TRUE(p()->beginTransaction(false, nullptr));
    // The job still has its rows after the two failed calls, so this clear has work to do, and it
    // runs inside the caller's level.
    ASSERT_TRUE(p()->clearProfileJob(job));
    ASSERT_TRUE(p()->endTransaction(true));
    EXPECT_FALSE(backend()->inTransaction());
    interposeBackend(nullptr);
    for (const std::string& c : childCounts(job)) EXPECT_EQ(c.substr(c.find('=')), "=0") << c;
}

// Covers the list of all jobs, the read by id and the link from a report to its job.
TEST_P(ProfileJobs, ReadsAndTheReportLink) {
    const int a = addJob("A");
    const int b = addJob("B", 2);
    CursorPtr all(p()->getProfileJobs());
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->getNumCols(), 9);
    EXPECT_EQ(all->getColName(0).str(), "SU_ID");
    std::vector<std::string> names = cursorColumn(all.get(), 1);
    // Sorted first, so the test does not depend on the order in which the cursor returns jobs.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    // The temporary CursorPtr lives until the end of the full expression, so the cursor stays
    // valid while cursorRows reads it.
    EXPECT_EQ(
        cursorRows(CursorPtr(p()->getProfileJob(b)).get()),
        std::vector<std::string>{std::to_string(b) + "|B|about B|U-B|46000.25|46001.5|ann|bob|2"});
    EXPECT_TRUE(cursorRows(CursorPtr(p()->getProfileJob(-3)).get()).empty());

    exec("INSERT INTO " + table("REPORT").str() + " (RPT_ID, RPT_NAME) VALUES (?,?)",
         {KvbDatavar(8), KvbDatavar("R")});
    // Takes the job id first and the report id second; the report was inserted without a job.
    ASSERT_TRUE(p()->updateReportProfileJob2(a, 8));
    EXPECT_EQ(rows("SELECT SU_ID FROM " + table("REPORT").str()),
              std::vector<std::string>{std::to_string(a)});
}

// Ids drawn ahead in a block: the counter moves by the whole block at once
// and not again while the block lasts, the block's ids go out in order to
// the adds of its key only, and once it is released nothing left of it is
// handed out.
TEST_P(ProfileJobs, FieldIdsComeFromOneBlockWhileItLasts) {
    const int job = addJob("J");
    const int dsn = p()->addProfileJobDSN(job, "src", "DSN=src", "");
    const int tbl = p()->addProfileJobTable(job, dsn, "", "sch", "T", "", "", "", 0, "", "", "", 0, 0, 0, "N", 0,
                                            0, "N");
    ASSERT_GT(tbl, 0);
    // Reads the stored counter of a key, with 0 standing for a key that has no row yet.
    auto counter = [&](const char* key) {
        const auto found = rows("SELECT NI_VAL FROM " + table("UCURID").str() + " WHERE NI_KEY=?", {KvbDatavar(KvbString(key))});
        return found.empty() ? 0 : std::stoi(found.front());
    };
    IdBlockOwner* frame = idBlocksOf(p());
    ASSERT_NE(frame, nullptr);
    const int before = counter("JFLD");
    const int tables = counter("JTABLE");
    std::vector<int> ids;
    {
        // Reserves before+1 to before+5 at once. Three fields take the first three ids; before+4
        // and before+5 are given up when the scope ends, so the next field gets before+6.
        IdBlockScope block(frame, "JFLD", 5);
        EXPECT_EQ(counter("JFLD"), before + 5);
        for (const char* name : {"A", "B", "C"}) ids.push_back(p()->addProfileJobField(job, dsn, tbl, name, "N", 1));
        EXPECT_GT(p()->addProfileJobTable(job, dsn, "", "sch", "U", "", "", "", 0, "", "", "", 0, 0, 0, "N", 0, 0,
                                          "N"),
                  0);
        EXPECT_EQ(counter("JTABLE"), tables + 1) << "another key draws as ever";
        EXPECT_EQ(counter("JFLD"), before + 5);
    }
    EXPECT_EQ(ids, (std::vector<int>{before + 1, before + 2, before + 3}));
    EXPECT_EQ(p()->addProfileJobField(job, dsn, tbl, "D", "N", 1), before + 6) << "the rest of the block is left";
    EXPECT_EQ(counter("JFLD"), before + 6);

    // Blocks drawn as they are used up: none before the first id, the next
    // one only when the last is spent.
    ids.clear();
    {
        IdBlockScope blocks(frame, "JFLD", 2, IdBlockScope::Refill{});
        EXPECT_EQ(counter("JFLD"), before + 6);
        for (const char* name : {"E", "G", "H"}) {
            ids.push_back(p()->addProfileJobField(job, dsn, tbl, name, "N", 1));
            // ids already holds the new id at this point: sizes 1 and 2 mean one block drawn, size
            // 3 means two.
            EXPECT_EQ(counter("JFLD"), before + 6 + (ids.size() <= 2 ? 2 : 4)) << name;
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{before + 7, before + 8, before + 9}));
    EXPECT_EQ(p()->addProfileJobField(job, dsn, tbl, "I", "N", 1), before + 11);
}

// A TEST_P body runs only through an instantiation; this one repeats the whole suite for each
// entry of kRoads and names it with roadName.
INSTANTIATE_TEST_SUITE_P(Roads, ProfileJobs, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
