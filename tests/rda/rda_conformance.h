#pragma once

// One suite of ReposDataAccess behaviours, run against every backend. A
// backend joins by instantiating RdaConformance with its traits (see
// rda_conformance_sqlite_file.cpp); differences between backends belong in
// the traits, not in ifs across the test bodies.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "rda_test_support.h"
#include "reposadmin/table_columns.h"
#include "reposadmin/repos_data_access.h"

struct RdaBackendTraits {
    std::string name;
    // A started backend over a fresh, empty repository kept under dir; null
    // with a reason when it cannot be made (that fails the test).
    std::function<ReposDataAccess*(const rdatest::ScratchDir& dir, std::string* why)> makeFresh;
    // A second backend (its own connection) over the repository makeFresh made.
    std::function<ReposDataAccess*(const rdatest::ScratchDir& dir, std::string* why)> openSecond;
    // The driver checks a statement's SQL only when it runs (psqlODBC), so a
    // statement over a missing table is made and fails at select.
    bool preparesLazily = false;
    // The last error after a name from outside was refused; unset: message
    // 1161 alone (the rejected text goes to the log only).
    std::function<std::string(const std::string& name)> rejectedNameError;
    // A compound index made from a column list covers its columns in the
    // table's order, not in the order the list names them.
    bool compoundIndexInColumnOrder = false;
    // The database keeps a text's bytes after a NUL (SQLite); a server
    // behind ODBC would cut the text there, so such texts are refused.
    bool keepsNul = true;
    // Words of the database's reason for a row that repeats a primary key.
    std::string duplicateKeyWords = "UNIQUE constraint failed";
    // SQL that makes every update of UCURID's row for key LOSE touch no row,
    // and the insert of a row for key GONE leave no row (a trigger or a rule).
    std::vector<std::string> counterSabotage = {
        "CREATE TRIGGER lose BEFORE UPDATE ON UCURID WHEN OLD.NI_KEY = 'LOSE' BEGIN SELECT RAISE(IGNORE); END",
        "CREATE TRIGGER vanish BEFORE INSERT ON UCURID WHEN NEW.NI_KEY = 'GONE' BEGIN SELECT RAISE(IGNORE); END;",
    };
};

// Names the case in ctest's list and in failure messages.
inline void PrintTo(const RdaBackendTraits& traits, std::ostream* os) { *os << traits.name; }

class RdaConformance : public ::testing::TestWithParam<RdaBackendTraits> {
protected:
    void SetUp() override;
    void TearDown() override;
    // A second connection; released by TearDown.
    ReposDataAccess* second();
    // The rows of a one-column query, as text.
    std::vector<std::string> column(ReposDataAccess* backend, const char* sql);
    long long count(ReposDataAccess* backend, const char* sql);
    bool insertRow(int id, const char* name);
    // The text the last error must hold after name was refused.
    std::string rejectedNameError(const std::string& name);

    rdatest::ScratchDir dir_;
    rdatest::ConfigScope config_;
    ReposDataAccess* rda_ = nullptr;
    ReposDataAccess* second_ = nullptr;
};

inline std::string rdaTraitsName(const ::testing::TestParamInfo<RdaBackendTraits>& info) { return info.param.name; }
