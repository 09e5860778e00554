#pragma once

// The profile object over each test's repository (released before it), and
// the rows a profiling run writes through it: a report with a run, a source
// and a table, fields, and the global and note categories other tools own.

#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "reposadmin/profile_repository_data_access.h"

namespace domaintest {

using ProfilePtr = Owned<ProfileRepositoryDataAccess>;

class ProfileReportsTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        profile_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(profile_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        profile_.reset();
        DomainTest::TearDown();
    }
    ProfileRepositoryDataAccess* prof() { return profile_.get(); }

    // The rows of a cursor the object handed out, which must not be null;
    // the cursor is released.
    std::vector<std::string> take(ReposDataAccessCursor* cursor) {
        EXPECT_NE(cursor, nullptr) << backend()->getLastError().str();
        CursorPtr owned(cursor);
        return cursorRows(owned.get());
    }

    // One profiling run of a table: a report, a run of it, the source and
    // the table, written through the object.
    struct Run {
        int report = -1, job = -1, dsn = -1, table = -1;
    };
    Run addRun(const char* report, const char* source = "src", const char* catalog = "cat",
               const char* schema = "dbo", const char* table = "CUST", int suId = -1,
               double date = 45000.0, const char* dsnType = "N", const char* filter = "") {
        Run r;
        EXPECT_TRUE(prof()->addReport(suId, 0, report, date, "ann", &r.report));
        r.job = addJob(r.report, date);
        EXPECT_TRUE(prof()->addDSN(r.job, source, "DSN=x", dsnType, &r.dsn));
        EXPECT_TRUE(prof()->addTable(r.dsn, catalog, schema, table, filter, "", "", 1, &r.table));
        return r;
    }
    int addJob(int report, double date) {
        int job = -1;
        EXPECT_TRUE(prof()->addReportJob("run", date, report, &job));
        return job;
    }
    int addField(const Run& r, const char* name, const char* type = "S") {
        int id = -1;
        EXPECT_TRUE(prof()->addField(r.dsn, r.table, name, type, &id));
        return id;
    }
    // Rows of tools outside this object.
    void insertCategory(int id, const std::string& name) {
        exec("INSERT INTO " + table("GCATS").str() + " (GC_ID, GCNAME, GCDESC) VALUES (?,?,?)",
             {KvbDatavar(id), KvbDatavar(name), KvbDatavar("about " + name)});
    }
    void insertNoteCategory(int id, const std::string& text) {
        exec("INSERT INTO " + table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (?,?)",
             {KvbDatavar(id), KvbDatavar(text)});
    }

    ProfilePtr profile_;
};

}  // namespace domaintest
