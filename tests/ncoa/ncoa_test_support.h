#pragma once

// The NCOA object over each test's repository (released before it), the
// three parties described once for table-driven tests, and row readers that
// name every value by its column.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "reposadmin/ncoa_repository_data_access.h"

namespace domaintest {

using NcoaPtr = Owned<NCOARepositoryDataAccess>;

// One row: column name -> value text as cursorRows prints it.
using Row = std::map<std::string, std::string>;

inline std::string valueText(const KvbDatavar& v) {
    if (v.isNull()) return "<null>";
    if (v.getType() == KVB_REAL || v.getType() == KVB_DATE) {
        const double d = v.asDouble();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return std::to_string(static_cast<long long>(d));
    }
    return v.asString().str();
}

// Every row of a cursor (released) by column name.
inline std::vector<Row> namedRows(ReposDataAccessCursor* raw) {
    CursorPtr cursor(raw);
    std::vector<Row> out;
    if (!cursor) return out;
    while (cursor->next() == FETCH_ROW) {
        Row row;
        for (int c = 0; c < cursor->getNumCols(); ++c)
            row[cursor->getColName(c).upper().str()] = valueText(cursor->getValue(c));
        out.push_back(row);
    }
    return out;
}

// A party (list owner, licensee, broker) as a caller sees it: its value
// arguments in the order the operations take them, and each operation with
// those arguments spread out.
struct Party {
    const char* name;
    const char* masterTable;
    const char* masterKey;
    const char* snapshotTable;
    const char* snapshotKey;
    // The columns of the text arguments, in argument order.
    std::vector<std::string> textColumns;
    const char* intColumn;  // COOPDB, LTYPE, BRTYPE
    bool clamps;            // the int column is stored as 0 or 1
    // A snapshot add stores the caller's CRDATE (else the time of the call).
    bool addKeepsCrDate;
    // A snapshot copy keeps its source's CRDATE (else the time of the copy).
    bool copyKeepsCrDate;
    // The arguments: texts in textColumns order, the int, the date.
    using Texts = std::vector<KvbString>;
    std::function<bool(NCOARepositoryDataAccess*, const Texts&, int, const KvbDate&, int*)> add;
    std::function<bool(NCOARepositoryDataAccess*, const Texts&, int, const KvbDate&,
                       const KvbDate& crDate, int pafId, int masterId, int*)>
        addSnapshot;
    std::function<bool(NCOARepositoryDataAccess*, int id, const Texts&, int, const KvbDate&)>
        update;
    std::function<bool(NCOARepositoryDataAccess*, int key, const Texts&, int, const KvbDate&,
                       const KvbDate& crDate, int pafId, int masterId)>
        updateSnapshot;
    std::function<ReposDataAccessCursor*(NCOARepositoryDataAccess*, int)> get;
    std::function<ReposDataAccessCursor*(NCOARepositoryDataAccess*, int key, int pafId, int histId)>
        getSnapshots;
    std::function<bool(NCOARepositoryDataAccess*, int, int*)> copySnapshot;
    std::function<bool(NCOARepositoryDataAccess*, int)> remove;
    std::function<bool(NCOARepositoryDataAccess*, int)> removeSnapshot;
};

const std::vector<Party>& parties();

// Texts naming their own column ("ZIP-7" for ZIP with tag "7"): a value in
// the wrong column shows at once.
inline Party::Texts textsFor(const Party& p, const std::string& tag) {
    Party::Texts out;
    for (const std::string& c : p.textColumns) out.emplace_back(c + "-" + tag);
    return out;
}
// Every text null.
inline Party::Texts nullTexts(const Party& p) { return Party::Texts(p.textColumns.size()); }

class NcoaTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        ncoa_.reset(repo()->createNCOADataAccess());
        ASSERT_NE(ncoa_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        ncoa_.reset();
        DomainTest::TearDown();
    }
    NCOARepositoryDataAccess* ncoa() { return ncoa_.get(); }

    // A PAF with distinct values; its id.
    int makePAF(const std::string& tag, int equivalent = 0) {
        int id = -1;
        EXPECT_TRUE(ncoa()->addPAF(KvbString("c1-" + tag), KvbString("c2-" + tag),
                                   KvbString("c3-" + tag), 3, 4, KvbDate(46000.5), equivalent,
                                   KvbString("list-" + tag), KvbString("paf-" + tag), &id))
            << backend()->getLastError().str();
        return id;
    }
    // A snapshot of party p for PAF pafId with BUSNAME busName; its key.
    int makeSnapshot(const Party& p, int pafId, const std::string& busName, int masterId = 1) {
        Party::Texts texts = textsFor(p, busName);
        for (std::size_t i = 0; i < p.textColumns.size(); ++i)
            if (p.textColumns[i] == "BUSNAME") texts[i] = KvbString(busName);
        int key = -1;
        EXPECT_TRUE(p.addSnapshot(ncoa(), texts, 1, KvbDate(45000.0), KvbDate(45001.0), pafId,
                                  masterId, &key))
            << backend()->getLastError().str();
        return key;
    }
    // Sets a PAF's CRDATE, so that orders by date are known.
    void setPafDate(int pafId, double date) {
        exec("UPDATE " + table("NCOAPA").str() + " SET CRDATE=? WHERE PAF_ID=?",
             {KvbDatavar(date), KvbDatavar(pafId)});
    }
    static double today() { return KvbDate::currentDate().asDouble(); }

  private:
    NcoaPtr ncoa_;
};

}  // namespace domaintest
