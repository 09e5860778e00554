// The repository event queue on every road: what an event stores, who sees
// it, how old events go, and failures.
#include "domain/base_rdaimpl_frame.h"
#include "folder_services_fixture.h"
#include "services/folders/repeventqueue.h"

namespace domaintest {
namespace {

using EventQueueTest = FolderServicesTest;

// Column positions of an event row.
enum { kId, kSubject, kAction, kTime, kUser, kOther, kSource };

// Adds one event and reads it back column by column, so the values written by addEvent and the
// column order returned by getEvents are checked against each other.
TEST_P(EventQueueTest, AnAddedEventKeepsWhatItWasGiven) {
    QueuePtr queue(repo()->createEventQueueManager());
    ASSERT_NE(queue, nullptr);
    int id = -1;
    KvbString error("untouched");
    // The queue stamps the time itself, so no exact value can be expected. The clock is read here
    // and again at the check, and the stored time has to lie between the two readings.
    const double before = KvbDate::currentDate().asDouble();
    KvlogCaptureScope capture;
    ASSERT_TRUE(queue->addEvent("Rule:12", 4, "Old name", "editor-1", &id, &error));
    EXPECT_EQ(error.str(), "untouched");
    EXPECT_EQ(recordsOf(capture, kQueueLogger),
              (Records{{1, "Added EventId=" + std::to_string(id) + " to repository event queue"}}));

    // The reader's source must differ from "editor-1", since getEvents leaves out the events of
    // the source it is given. Time 0.0 lets the new event through.
    CursorPtr events(queue->getEvents(0, 0.0, "someone else", &error));
    ASSERT_NE(events, nullptr) << error.str();
    ASSERT_EQ(events->getNumCols(), 7);
    ASSERT_EQ(events->next(), FETCH_ROW);
    EXPECT_EQ(events->getInt(kId), id);
    EXPECT_EQ(events->getString(kSubject).str(), "Rule:12");
    // The action goes in as the number 4 and comes out as a word; the raw code is not what a
    // reader gets.
    EXPECT_EQ(events->getString(kAction).str(), "unlocked");
    EXPECT_GE(events->getDouble(kTime), before);
    EXPECT_LE(events->getDouble(kTime), KvbDate::currentDate().asDouble());
    EXPECT_EQ(events->getString(kUser), getCurrentUserName());
    EXPECT_EQ(events->getString(kOther).str(), "Old name");
    EXPECT_EQ(events->getString(kSource).str(), "editor-1");
    EXPECT_EQ(events->next(), FETCH_END);

    // A later event must draw a higher id, because readers use the id to order events that share a
    // time.
    int next = -1;
    ASSERT_TRUE(queue->addEvent("Rule:12", 2, "", "editor-1", &next, nullptr));
    EXPECT_GT(next, id);
    EXPECT_TRUE(queue->addEvent("Rule:12", 2, "", "editor-1", nullptr, nullptr)) << "outputs not wanted";
}

TEST_P(EventQueueTest, ReadersSeeOthersEventsByTimeThenId) {
    QueuePtr queue(repo()->createEventQueueManager());
    const struct {
        const char* subject;
        KvbString source;
        double time;
    } added[] = {
        {"mine", "A", 100.5}, {"late", "B", 101.0}, {"tie 1", "B", 100.5}, {"anonymous", KvbString(), 100.5},
        {"tie 2", "C", 100.5}, {"too old", "B", 99.0},
    };
    // Rows are added in table order, so ids rise from "mine" to "too old". The stamped time is
    // then overwritten to create exact ties that the real clock could not promise.
    for (const auto& e : added) {
        int id = -1;
        ASSERT_TRUE(queue->addEvent(e.subject, 0, "", e.source, &id, nullptr));
        exec("UPDATE " + table("REVENT").str() + " SET EVT_TIME = ? WHERE EVT_ID = ?",
             {KvbDatavar(e.time), KvbDatavar(id)});
    }
    // Reader "A" asks from time 100.0: "mine" is its own and "too old" lies at 99.0, so both drop
    // out. The three events left at 100.5 come in id order, then "late" at 101.0. The event with a
    // null source must still reach "A" and "B", which a plain SQL inequality would lose, and a
    // null reader has no events of its own to leave out.
    const struct {
        KvbString ownSource;
        std::vector<std::string> subjects;
    } readers[] = {
        {"A", {"tie 1", "anonymous", "tie 2", "late"}},
        {"B", {"mine", "anonymous", "tie 2"}},
        {KvbString(), {"mine", "tie 1", "anonymous", "tie 2", "late"}},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.ownSource.isNull() ? "<null>" : r.ownSource.str());
        KvbString error;
        // The event id does not narrow the selection.
        CursorPtr events(queue->getEvents(999999, 100.0, r.ownSource, &error));
        ASSERT_NE(events, nullptr) << error.str();
        EXPECT_EQ(cursorColumn(events.get(), kSubject), r.subjects);
    }
}

TEST_P(EventQueueTest, RemovalByIdTimeOrBoth) {
    // The six events get the times 5, 15, 25, 35, 45 and 55. Both limits are exclusive: with time
    // 35.0 the event at offset 3 stays. With both limits given an event must lie below each to go:
    // id offset 5 and time 25.0 remove offsets 0 and 1, while offset 2, at exactly 25.0, stays.
    const struct {
        const char* what;
        int beforeId;    // an offset from the first id; 0: not given
        double beforeTime;
        std::vector<int> left;  // offsets from the first id
    } cases[] = {
        {"by id", 3, 0.0, {3, 4, 5}},
        {"by time", 0, 35.0, {3, 4, 5}},
        {"by both", 5, 25.0, {2, 3, 4, 5}},
        {"by both, the id the narrower", 2, 55.0, {2, 3, 4, 5}},
    };
    QueuePtr queue(repo()->createEventQueueManager());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty table, but the ids drawn next are not assumed. Offsets
        // are therefore counted from the first id of the batch, which relies on the six ids being
        // consecutive.
        exec("DELETE FROM " + table("REVENT").str());
        int first = -1, id = -1;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(queue->addEvent("s", 0, "", "A", &id, nullptr));
            if (i == 0) first = id;
            exec("UPDATE " + table("REVENT").str() + " SET EVT_TIME = ? WHERE EVT_ID = ?",
                 {KvbDatavar(10.0 * i + 5.0), KvbDatavar(id)});
        }
        KvbString error("untouched");
        // Offset 0 is passed on as a plain 0, meaning no id limit. Adding it to the first id would
        // turn it into a real limit.
        ASSERT_TRUE(queue->removeEvents(c.beforeId == 0 ? 0 : first + c.beforeId, c.beforeTime, &error));
        EXPECT_EQ(error.str(), "untouched");
        std::vector<std::string> expected;
        for (int offset : c.left) expected.push_back(std::to_string(first + offset));
        EXPECT_EQ(rows("SELECT EVT_ID FROM " + table("REVENT").str() + " ORDER BY EVT_ID"), expected);
    }

    // With neither limit the call would mean deleting the whole queue, so it is refused. The row
    // count taken here shows that both refused calls below leave the rows of the last case in
    // place.
    const int left = count("REVENT");
    KvbString error;
    KvlogCaptureScope capture;
    EXPECT_FALSE(queue->removeEvents(0, 0.0, &error));
    const std::string refusal = "Remove repository events cannot remove events when neither date or id are specified.";
    EXPECT_EQ(error.str(), refusal);
    EXPECT_EQ(recordsOf(capture, kQueueLogger), (Records{{2, refusal}}));
    EXPECT_EQ(errorRecords(capture), std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: " + refusal});
    EXPECT_FALSE(queue->removeEvents(0, 0.0, nullptr)) << "the text not wanted";
    EXPECT_EQ(count("REVENT"), left);
}

TEST_P(EventQueueTest, FailuresLeaveNoRowAndSayWhy) {
    FaultingReposDataAccess faulty(backend());
    QueuePtr queue = queueOver(faulty);
    ASSERT_NE(queue, nullptr);
    const struct {
        const char* what;
        FaultOp op;
        std::string text;
    } cases[] = {
        {"insert", FaultOp::ParamExec, "create repository event error: injected failure"},
        {"begin", FaultOp::BeginTransaction, "create repository event error: injected failure"},
        // A lost id: the connection's reason, which the rollback keeps.
        {"id", FaultOp::GetNextId, "injected failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault hits one backend call, a different step of addEvent in each row. The caller's
        // id must keep its -7 and no event row may remain, whichever step was lost.
        faulty.failCall(c.op);
        int id = -7;
        KvbString error;
        KvlogCaptureScope capture;
        EXPECT_FALSE(queue->addEvent("Rule:1", 0, "", "A", &id, &error));
        EXPECT_TRUE(faulty.allFired());
        EXPECT_EQ(id, -7);
        EXPECT_EQ(error.str(), c.text);
        EXPECT_EQ(recordsOf(capture, kQueueLogger), (Records{{2, c.text}}));
        // (The fault double's begin leaves no level to close: the rollback
        // of the closing step has a record of its own on the connection.)
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{c.text});
        EXPECT_EQ(count("REVENT"), 0);
    }
    faulty.failCall(FaultOp::ParamExec);
    EXPECT_FALSE(queue->addEvent("Rule:1", 0, "", "A", nullptr, nullptr)) << "the text not wanted";
    {
        // Readers leave out their own events by source: one too long to
        // compare is refused before anything is written.
        KvbString error;
        // One character over the limit is enough for the refusal. The message has to name the
        // column, so the caller can tell which argument was too long.
        EXPECT_FALSE(queue->addEvent("Rule:1", 0, "", textOf(maxTextLength() + 1, 's'), nullptr, &error));
        EXPECT_NE(error.str().find("EVT_SRC"), std::string::npos) << error.str();
        EXPECT_EQ(count("REVENT"), 0);
    }

    faulty.failCall(FaultOp::ParamSelect);
    KvbString error;
    {
        KvlogCaptureScope capture;
        EXPECT_EQ(queue->getEvents(0, 1.5, "A", &error), nullptr);
        EXPECT_EQ(error.str(), "Error getting repository events since eventTime=1.5: injected failure");
        EXPECT_EQ(recordsOf(capture, kQueueLogger), (Records{{2, error.str()}}));
        EXPECT_EQ(errorRecords(capture), std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: " + error.str()});
    }
    int id = -1;
    ASSERT_TRUE(queue->addEvent("Rule:1", 0, "", "A", &id, nullptr));
    faulty.failCall(FaultOp::ParamExec);
    // The limit id + 1 covers the one stored event, so a working delete would have removed it. The
    // count of 1 afterwards therefore proves that the failed delete changed nothing.
    EXPECT_FALSE(queue->removeEvents(id + 1, 0.0, &error));
    EXPECT_EQ(error.str(), "Error removing repository events: injected failure");
    EXPECT_EQ(count("REVENT"), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, EventQueueTest, ::testing::ValuesIn(kRoads), roadName);

// With a null metadata object the queue has nothing to work on: calls return false or null, leave
// the outputs as they were and log nothing. Callers get no reason in the error text here.
TEST(EventQueueWithoutMetadata, EveryOperationFailsSilently) {
    auto* queue = new RepositoryEventQueueManagerImpl(nullptr);
    KvlogCaptureScope capture;
    int id = 4;
    KvbString error("kept");
    EXPECT_FALSE(queue->addEvent("s", 0, "", "A", &id, &error));
    EXPECT_EQ(queue->getEvents(0, 0.0, "A", &error), nullptr);
    EXPECT_FALSE(queue->removeEvents(1, 0.0, &error));
    EXPECT_EQ(id, 4);
    EXPECT_EQ(error.str(), "kept");
    EXPECT_TRUE(capture.sink().records().empty());
    queue->release();
}

}  // namespace
}  // namespace domaintest
