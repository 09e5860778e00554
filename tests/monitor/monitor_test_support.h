#pragma once

// The monitoring object over each test's repository (released before it),
// with the event recorder installed, and the rows the monitoring tools would
// have written (rules, executions, triggers).

#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/monitor_repository_data_access.h"

namespace domaintest {

using MonitorPtr = Owned<MonitorRepositoryDataAccess>;

constexpr const char* kMonitorModule = "Monitor Repository";
inline KvbString monitorMsg(int number) {
    return kvb_get_message("test", 0, kMonitorModule, number);
}

// The events seen, one text each: "changed <type> <objectType> <id> <uuid>",
// "renamed <objectType> <id> <uuid> <old> <new>", "deleted <uri>".
inline std::vector<std::string> eventTexts(const KvresRecordingEventManager& recorder) {
    std::vector<std::string> out;
    for (const auto& c : recorder.calls()) {
        const std::string uuid = c.objectUUID.isNull() ? "<null>" : c.objectUUID.str();
        if (c.kind.str() == "objectChanged")
            out.push_back("changed " + std::to_string(c.changeType) + " " + c.objectType.str() +
                          " " + std::to_string(c.objectId) + " " + uuid);
        else if (c.kind.str() == "objectRenamed")
            out.push_back("renamed " + c.objectType.str() + " " + std::to_string(c.objectId) + " " +
                          uuid + " " + c.oldName.str() + " " + c.newName.str());
        else
            out.push_back("deleted " + c.uri.str());
    }
    return out;
}

class MonitorTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        monitor_.reset(repo()->createMonitorDataAccess());
        ASSERT_NE(monitor_, nullptr) << repo()->getErrorMessage().str();
        events_ = std::make_unique<KvresEventManagerScope>(&recorder_);
    }
    void TearDown() override {
        events_.reset();
        monitor_.reset();
        DomainTest::TearDown();
    }
    MonitorRepositoryDataAccess* monitor() { return monitor_.get(); }

    // A RULE row as the rule editor writes it.
    void insertRule(int id, const std::string& name) {
        exec("INSERT INTO " + table("RULE").str() +
                 " (RU_ID, RU_DESC, RU_COMM, RU_DISP, RU_UUID) VALUES (?,?,?,?,?)",
             {KvbDatavar(id), KvbDatavar(name), KvbDatavar("about " + name),
              KvbDatavar("show " + name), KvbDatavar("RU-" + std::to_string(id))});
    }
    // An EXEC row as a monitoring run writes it.
    void insertExecution(int id, int jobId, double date, int rows, int groupId) {
        exec("INSERT INTO " + table("EXEC").str() +
                 " (EX_ID, JB_ID, EX_DATE, EX_NROWS, GRP_ID) VALUES (?,?,?,?,?)",
             {KvbDatavar(id), KvbDatavar(jobId), KvbDatavar(date), KvbDatavar(rows),
              KvbDatavar(groupId)});
    }
    void insertTrigger(int executionId, int ruleId, int count) {
        exec("INSERT INTO " + table("TRIG").str() + " (EX_ID, RU_ID, TR_CNT) VALUES (?,?,?)",
             {KvbDatavar(executionId), KvbDatavar(ruleId), KvbDatavar(count)});
    }
    // The last id handed out under key.
    int counter(const char* key) {
        const auto r = rows("SELECT NI_VAL FROM " + table("UCURID").str() + " WHERE NI_KEY = ?",
                            {KvbDatavar(key)});
        return r.empty() ? -1 : std::stoi(r[0]);
    }
    int makeTask(const std::string& code) {
        int id = -1;
        EXPECT_TRUE(monitor()->createTask(KvbString("task " + code), KvbString(code), "ann", 0, "c",
                                          "d", &id))
            << code;
        return id;
    }

    KvresRecordingEventManager recorder_;

  private:
    MonitorPtr monitor_;
    std::unique_ptr<KvresEventManagerScope> events_;
};

}  // namespace domaintest
