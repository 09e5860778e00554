#pragma once

// The profile object over each test's repository, a second one over a
// fault-injecting decorator when a test asks for it, and raw inserts of the
// result rows a report job owns.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "fake_rda.h"
#include "fault_rda.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/profile_repository_data_access.h"
#include "schema/repos_tables.h"

namespace domaintest {

using ProfPtr = Owned<ProfileRepositoryDataAccess>;

class ProfileDistTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        prof_.reset(repo()->createProfileDataAccess());
        ASSERT_NE(prof_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        faultyProf_.reset();
        prof_.reset();
        if (fault_) interposeBackend(nullptr);
        fault_.reset();
        DomainTest::TearDown();
    }
    ProfileRepositoryDataAccess* prof() { return prof_.get(); }
    ProfileRDAImpl* impl(ProfileRepositoryDataAccess* p) { return dynamic_cast<ProfileRDAImpl*>(p); }

    // A profile object whose backend fails the calls armed on fault().
    ProfileRepositoryDataAccess* faulty() {
        if (!faultyProf_) {
            fault_ = std::make_unique<FaultingReposDataAccess>(backend());
            interposeBackend(fault_.get());
            faultyProf_.reset(repo()->createProfileDataAccess());
        }
        return faultyProf_.get();
    }
    FaultingReposDataAccess& fault() {
        faulty();
        return *fault_;
    }
    // The call that writes a load's row on this road.
    FaultOp rowWrite() const { return isPostgres() ? FaultOp::AddBulkLoadRow : FaultOp::StatementExecute; }
    // The call that opens a load's writer on this road.
    FaultOp loadOpen() const { return isPostgres() ? FaultOp::BeginBulkLoad : FaultOp::CreateStatement; }

    // One row in the table of key: the named values, every other column a
    // value of its type (0, 0.0 or "x").
    void insertRow(const char* key, const std::map<std::string, KvbDatavar>& values) {
        std::string names, markers;
        std::vector<KvbDatavar> bound;
        for (int i = 0; i < kReposTableColumnCount; ++i) {
            const ColumnSpec* spec = getColumnSpec(i);
            if (isEndRecord(spec) || spec->columnName == nullptr || std::string(spec->tableName) != key) continue;
            if (!names.empty()) {
                names += ", ";
                markers += ",";
            }
            names += spec->columnName;
            markers += "?";
            auto given = values.find(spec->columnName);
            if (given != values.end())
                bound.push_back(given->second);
            else
                bound.push_back(spec->type == KVB_INT    ? KvbDatavar(0)
                                : spec->type == KVB_REAL ? KvbDatavar(0.0)
                                                         : KvbDatavar("x"));
        }
        ASSERT_FALSE(names.empty()) << key;
        ASSERT_LE(bound.size(), 20u) << key;
        std::vector<const KvbDatavar*> p;
        for (const KvbDatavar& v : bound) p.push_back(&v);
        p.resize(20, nullptr);
        const KvbString sql("INSERT INTO " + table(key).str() + " (" + names + ") VALUES (" + markers + ")");
        ASSERT_TRUE(backend()->paramExec(sql, nullptr, static_cast<int>(bound.size()), p[0], p[1], p[2], p[3], p[4],
                                         p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15],
                                         p[16], p[17], p[18], p[19]))
            << sql.str() << ": " << backend()->getLastError().str();
    }

    // A report, a job of it and one source, table and field under the job.
    struct JobRows {
        int job, dsn, tbl, fld;
    };
    void insertReport(int rptId) { insertRow("REPORT", {{"RPT_ID", rptId}, {"RPT_NAME", "report"}}); }
    JobRows insertJob(int rptId, int job, int base) {
        JobRows r{job, base + 1, base + 2, base + 3};
        insertRow("JOB", {{"JOB_ID", job}, {"RPT_ID", rptId}});
        insertRow("DSN", {{"DSN_ID", r.dsn}, {"JOB_ID", job}});
        insertRow("TBL", {{"TBL_ID", r.tbl}, {"DSN_ID", r.dsn}});
        insertRow("FLD", {{"FLD_ID", r.fld}, {"TBL_ID", r.tbl}, {"DSN_ID", r.dsn}});
        return r;
    }

    // Every value of one column of a query, as text.
    std::vector<std::string> column(ReposDataAccessCursor* cursor, int c) {
        CursorPtr owned(cursor);
        EXPECT_NE(owned, nullptr) << backend()->getLastError().str();
        return cursorColumn(owned.get(), c);
    }
    std::vector<std::string> all(ReposDataAccessCursor* cursor) {
        CursorPtr owned(cursor);
        EXPECT_NE(owned, nullptr) << backend()->getLastError().str();
        return cursorRows(owned.get());
    }

    // Whether a transaction begun now is the outermost: a row written in it
    // survives a later rolled-back level.
    void expectTransactionsCommit() {
        EXPECT_FALSE(backend()->inTransaction()) << "a level was left open";
        const int before = count("FOLDER", "FLDR_ID >= 900000");
        ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
        const std::string name = "probe" + std::to_string(before);
        insertFolderRow(900000 + before, KvbDatavar(0), KvbString(name), KvbString(name));
        ASSERT_TRUE(backend()->endTransaction(true));
        ASSERT_TRUE(backend()->beginTransaction(false, nullptr));
        ASSERT_TRUE(backend()->endTransaction(false));
        EXPECT_EQ(count("FOLDER", "FLDR_ID >= 900000"), before + 1) << "the commit reached the database";
    }

    ProfPtr prof_;
    std::unique_ptr<FaultingReposDataAccess> fault_;
    ProfPtr faultyProf_;
};

}  // namespace domaintest
