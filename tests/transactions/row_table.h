#pragma once

// A table of the transaction tests' own, with a key, for rows the tests
// write inside and outside levels and count afterwards.

#include <string>
#include <vector>

#include "../impexp_task/task_fixture.h"

namespace domaintest {

class RowTableTest : public TaskTest {
  protected:
    void makeRowTable() {
        ASSERT_TRUE(backend()->paramExec("CREATE TABLE TXROWS (ID INTEGER PRIMARY KEY)", nullptr, 0))
            << backend()->getLastError().str();
    }
    bool insertRow(int id) {
        const KvbDatavar value(id);
        return backend()->paramExec("INSERT INTO TXROWS (ID) VALUES (?)", nullptr, 1, &value);
    }
    std::vector<std::string> storedRows() { return rows("SELECT ID FROM TXROWS ORDER BY ID"); }
};

}  // namespace domaintest
