#pragma once

// The profile object over each test's repository (released before it), the
// event recorder installed, and a job with one row in each child table.

#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/profile_repository_data_access.h"

namespace domaintest {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

// The events seen, one text each: "changed <type> <objectType> <id> <uuid>",
// "renamed <objectType> <id> <uuid> <old> <new>", "deleted <uri>".
inline std::vector<std::string> eventTexts(const KvresRecordingEventManager& recorder) {
    std::vector<std::string> out;
    for (const auto& c : recorder.calls()) {
        if (c.kind.str() == "objectChanged")
            out.push_back("changed " + std::to_string(c.changeType) + " " + c.objectType.str() +
                          " " + std::to_string(c.objectId) + " " + c.objectUUID.str());
        else if (c.kind.str() == "objectRenamed")
            out.push_back("renamed " + c.objectType.str() + " " + std::to_string(c.objectId) + " " +
                          c.objectUUID.str() + " " + c.oldName.str() + " " + c.newName.str());
        else
            out.push_back("deleted " + c.uri.str());
    }
    return out;
}

class ProfileTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(profile_, nullptr) << repo()->getErrorMessage().str();
        events_ = std::make_unique<KvresEventManagerScope>(&recorder_);
    }
    void TearDown() override {
        events_.reset();
        profile_.reset();
        DomainTest::TearDown();
    }
    ProfileRepositoryDataAccess* p() { return profile_.get(); }
    // A new profile object over whatever the repository hands out now (an
    // interposed backend, say), in place of the first.
    void remakeProfile() {
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(profile_, nullptr);
    }

    int addJob(const std::string& name, int folder = 0, const std::string& uuid = "") {
        return p()->addProfileJob(KvbString(name), "about " + name,
                                  KvbString(uuid.empty() ? "U-" + name : uuid), 46000.25, 46001.5,
                                  "ann", "bob", folder);
    }
    // One row of the job in every child table, through the add operations.
    void fillJob(int job) {
        const int dsn = p()->addProfileJobDSN(job, "src", "DSN=src", "");
        const int tbl = p()->addProfileJobTable(job, dsn, "", "sch", "T", "", "", "", 0, "", "", "",
                                                0, 0, 0, "N", 0, 0, "N");
        const int fld = p()->addProfileJobField(job, dsn, tbl, "F", "N", 1);
        ASSERT_GT(fld, 0);
        ASSERT_TRUE(p()->addProfileJobKeyValue(job, "k", "v"));
        ASSERT_TRUE(p()->addProfileJobFieldMetric(job, dsn, tbl, fld, "m", "1"));
        ASSERT_TRUE(p()->addProfileJobFieldProperty(job, dsn, tbl, fld, "p", "1"));
        ASSERT_TRUE(p()->addProfileJobFieldLink(job, fld, "src", "", "sch", "U", "G", "P", ""));
        const int metric =
            p()->addProfileJobTableMetric(job, tbl, 3, "cm", "CMU-" + std::to_string(job));
        ASSERT_TRUE(
            p()->addProfileJobTableMetricFieldMap(job, metric, tbl, 3, "cm", "F", "", "x", "I"));
        const int rule = p()->addProfileJobTableRule(job, tbl, 7, "rule", 1, 10, "BRU");
        ASSERT_TRUE(p()->addProfileJobTableRuleField(job, rule, tbl, 7, "rule", "F", "in"));
        ASSERT_TRUE(p()->addProfileJobGlobalMetric(job, "g", "1"));
        const int alert = p()->addProfileJobAlert(job, "src", "", "sch", "T", "F", "", "d", "F > 1",
                                                  "", "A", "AU");
        ASSERT_TRUE(p()->setProfileJobAlertProperty(job, alert, "level", "high"));
        const int chart = p()->addProfileJobChart(job, "src", "", "sch", "T", "F", "", "d", "");
        ASSERT_TRUE(p()->addProfileJobChartProperty(job, chart, "color", 1, "red"));
        const int cfg = p()->addProfileJobRDAConfig(job, "cfg", "d", "", "", "");
        ASSERT_TRUE(p()->addProfileJobRDAConfigField(job, cfg, "src", "", "sch", "T", "F", "D"));
    }
    // Rows of each child table that belong to job.
    std::vector<std::string> childCounts(int job) {
        std::vector<std::string> out;
        for (const char* t : ProfileRDAImpl::profileJobChildTables())
            out.push_back(std::string(t) + "=" +
                          std::to_string(count(t, "SU_ID=" + std::to_string(job))));
        return out;
    }
    // The id counters as they stand.
    std::vector<std::string> counters() {
        return rows("SELECT NI_KEY, NI_VAL FROM " + table("UCURID").str());
    }

    KvresRecordingEventManager recorder_;

  private:
    ProfilePtr profile_;
    std::unique_ptr<KvresEventManagerScope> events_;
};

}  // namespace domaintest
