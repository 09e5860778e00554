#pragma once

// The NCOA data access object. Three families share one code path each,
// driven by tables of their members: the master rows of list owners,
// licensees and brokers; the snapshots of those parties taken for a PAF;
// and the PAF rows themselves. Runs are assembled in the run-column map and
// written as a header row plus one name/value row per statistic.
//
// The parts live in ncoa_rdaimpl.cpp (frame, map, masters, snapshots, PAFs,
// copies and PAF queries) and ncoa_rdaimpl_runs.cpp (runs).

#include <initializer_list>
#include <map>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/ncoa_repository_data_access.h"
#include "reposadmin/statement_param.h"

// One column of an NCOA run: the four columns of the run's header row
// followed by the run statistics, which are stored as name/value rows.
struct NCOARunColumn {
    KvbString name;
    KvbDatavar value;  // null until a run is read or written
    int type = 0;      // kvbType
    int size = 0;
};

// Keyed 0, 1, 2 ... in dictionary order: 0 to 3 the header columns RUN_ID,
// PAF_ID, GRP_ID and EX_DATE, then the statistics in list order.
using NCOARunColumnMap = std::map<int, NCOARunColumn>;

namespace ncoa {

// What a value column holds; dates are stored as day numbers (reals).
enum class Kind { Text, Int, Date };

// One column a caller's value goes to, in the table's column order. arg is
// the value's position among the operation's value arguments, which is not
// always the column order.
struct ValueColumn {
    const char* name;
    Kind kind;
    int arg;
    bool clamp;  // stored as 0 or 1
};

// A party: its master table and the table of its snapshots.
struct Member {
    const char* label;
    const char* masterTable;    // also its id key
    const char* masterKey;      // key column of the master table
    const char* snapshotTable;  // also its id key
    const char* snapshotKey;    // key column of the snapshot table
    const char* historyKey;     // id key of new histories
    const ValueColumn* columns;
    int columnCount;
    // The column of a snapshot that the PAF queries find by equality; null
    // when there is none.
    const char* equalityColumn;
    // addPAF<member> stores the caller's CRDATE (else now).
    bool addKeepsCrDate;
    // copyPAF<member> keeps the source's CRDATE (else now).
    bool copyKeepsCrDate;
};

extern const Member kListOwner;
extern const Member kLicensee;
extern const Member kBroker;

// A SQL text with its parameters, for statements whose text depends on the
// arguments given. Each piece knows whether it has its WHERE already: the
// text is never searched for it, since a table prefix may hold those letters.
class SqlPiece {
  public:
    explicit SqlPiece(KvbString start) : text_(std::move(start)) {}
    // " WHERE <condition>" for the first condition of this piece, else
    // " AND <condition>".
    void where(const char* condition);
    void append(const KvbString& tail) { text_ += tail; }
    void append(const char* tail) { text_ += tail; }
    const KvbString& text() const { return text_; }

  private:
    KvbString text_;
    bool hasWhere_ = false;
};

// The SET list of an update of the given values, in column order: the first
// " COL=?", each further ", COL=?".
class UpdateList {
  public:
    void add(const char* column, const KvbDatavar& value, Kind kind);
    bool empty() const { return params_.empty(); }
    const KvbString& text() const { return text_; }
    std::vector<StatementParam>& params() { return params_; }

  private:
    KvbString text_{""};
    std::vector<StatementParam> params_;
};

// 0 or 1: a negative value as 0, above 1 as 1.
inline int clamp01(int value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

// The parameter record of a value of a kind: ints declared as ints, dates as
// reals, texts as texts of 255.
StatementParam param(const KvbDatavar& value, Kind kind);

}  // namespace ncoa

class NCOARDAImpl final : public BaseRDAImpl, public NCOARepositoryDataAccess {
  public:
    explicit NCOARDAImpl(ReposDataAccess* backend);
    ~NCOARDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    bool addListOwner(const KvbString& busName, const KvbString& addr, const KvbString& city,
                      const KvbString& state, const KvbString& zip, const KvbString& telNo,
                      const KvbString& naics, const KvbString& mailId, const KvbString& email,
                      const KvbString& parName, const KvbString& mktgName, const KvbString& custom1,
                      const KvbString& custom2, const KvbString& custom3, const KvbString& website,
                      int coopDb, const KvbString& signName, const KvbString& signTitle,
                      const KvbDate& signDate, int* outLoId) override;
    bool addPAFListOwner(const KvbString& busName, const KvbString& addr, const KvbString& city,
                         const KvbString& state, const KvbString& zip, const KvbString& telNo,
                         const KvbString& naics, const KvbString& mailId, const KvbString& email,
                         const KvbString& parName, const KvbString& mktgName,
                         const KvbString& custom1, const KvbString& custom2,
                         const KvbString& custom3, const KvbString& website, int coopDb,
                         const KvbString& signName, const KvbString& signTitle,
                         const KvbDate& signDate, const KvbDate& crDate, int pafId, int loId,
                         int* outPafLo) override;
    bool addLicensee(const KvbString& ncoaId, const KvbString& busName, const KvbString& telNo,
                     const KvbString& tin, int lType, const KvbString& email, const KvbString& fax,
                     const KvbString& custom1, const KvbString& custom2, const KvbString& custom3,
                     const KvbString& signName, const KvbString& signTitle, const KvbDate& signDate,
                     int* outLicId) override;
    bool addPAFLicensee(const KvbString& ncoaId, const KvbString& busName, const KvbString& telNo,
                        const KvbString& tin, int lType, const KvbString& email,
                        const KvbString& fax, const KvbString& custom1, const KvbString& custom2,
                        const KvbString& custom3, const KvbString& signName,
                        const KvbString& signTitle, const KvbDate& signDate, const KvbDate& crDate,
                        int pafId, int licId, int* outPafLic) override;
    bool addBroker(const KvbString& busName, const KvbString& addr, const KvbString& city,
                   const KvbString& state, const KvbString& zip, const KvbString& telNo,
                   const KvbString& fax, const KvbString& email, const KvbString& naics,
                   const KvbString& custom1, const KvbString& custom2, const KvbString& custom3,
                   int brType, const KvbString& signName, const KvbString& signTitle,
                   const KvbDate& signDate, int* outBrId) override;
    bool addPAFBroker(const KvbString& busName, const KvbString& addr, const KvbString& city,
                      const KvbString& state, const KvbString& zip, const KvbString& telNo,
                      const KvbString& fax, const KvbString& email, const KvbString& naics,
                      const KvbString& custom1, const KvbString& custom2, const KvbString& custom3,
                      int brType, const KvbString& signName, const KvbString& signTitle,
                      const KvbDate& signDate, const KvbDate& crDate, int pafId, int brId,
                      int* outPafBr) override;
    bool addPAF(const KvbString& custom1, const KvbString& custom2, const KvbString& custom3,
                int pafType, int procFreq, const KvbDate& expDate, int equivalent,
                const KvbString& listName, const KvbString& ncoaPaf, int* outPafId) override;

    bool addRun(int unused, int pafId, int* outRunId) override;

    ReposDataAccessCursor* getListOwners(int loId) override;
    ReposDataAccessCursor* getPAFListOwners(int pafLo, int pafId, int histId) override;
    ReposDataAccessCursor* getLicensees(int licId) override;
    ReposDataAccessCursor* getPAFLicensees(int pafLic, int pafId, int histId) override;
    ReposDataAccessCursor* getBrokers(int brId) override;
    ReposDataAccessCursor* getPAFBrokers(int pafBr, int pafId, int histId) override;
    ReposDataAccessCursor* getBrokersByType(int brType) override;
    ReposDataAccessCursor* findPAFs(const KvbString& ncoaPaf, const KvbString& listName,
                                    const KvbString& ownerBusName, const KvbString& brokerBusName,
                                    bool ascending, int active) override;
    ReposDataAccessCursor* getPAFHistory(int histId, bool ascending) override;
    ReposDataAccessCursor* getPAFsWithListOwner(int pafId, int loId, const KvbString& busName,
                                                int active, bool sameHistory) override;
    ReposDataAccessCursor* getRuns(const KvbDate& from, const KvbDate& to, const KvbString& pafNcoa,
                                   int runId, int pafId, int grpId) override;
    bool clearRunValues() override;
    bool setRunValue(int key, const KvbDatavar& value) override;

    bool updateListOwner(int loId, const KvbString& busName, const KvbString& addr,
                         const KvbString& city, const KvbString& state, const KvbString& zip,
                         const KvbString& telNo, const KvbString& naics, const KvbString& mailId,
                         const KvbString& email, const KvbString& parName,
                         const KvbString& mktgName, const KvbString& custom1,
                         const KvbString& custom2, const KvbString& custom3,
                         const KvbString& website, int coopDb, const KvbString& signName,
                         const KvbString& signTitle, const KvbDate& signDate) override;
    bool updatePAFListOwner(int pafLo, const KvbString& busName, const KvbString& addr,
                            const KvbString& city, const KvbString& state, const KvbString& zip,
                            const KvbString& telNo, const KvbString& naics, const KvbString& mailId,
                            const KvbString& email, const KvbString& parName,
                            const KvbString& mktgName, const KvbString& custom1,
                            const KvbString& custom2, const KvbString& custom3,
                            const KvbString& website, int coopDb, const KvbString& signName,
                            const KvbString& signTitle, const KvbDate& signDate,
                            const KvbDate& crDate, int pafId, int loId) override;
    bool copyPAFListOwner(int pafLo, int* outNewPafLo) override;
    bool deleteListOwner(int loId) override;
    bool deletePAFListOwner(int pafLo) override;

    bool updateLicensee(int licId, const KvbString& ncoaId, const KvbString& busName,
                        const KvbString& telNo, const KvbString& tin, int lType,
                        const KvbString& email, const KvbString& fax, const KvbString& custom1,
                        const KvbString& custom2, const KvbString& custom3,
                        const KvbString& signName, const KvbString& signTitle,
                        const KvbDate& signDate) override;
    bool updatePAFLicensee(int pafLic, const KvbString& ncoaId, const KvbString& busName,
                           const KvbString& telNo, const KvbString& tin, int lType,
                           const KvbString& email, const KvbString& fax, const KvbString& custom1,
                           const KvbString& custom2, const KvbString& custom3,
                           const KvbString& signName, const KvbString& signTitle,
                           const KvbDate& signDate, const KvbDate& crDate, int pafId,
                           int licId) override;
    bool copyPAFLicensee(int pafLic, int* outNewPafLic) override;
    bool deleteLicensee(int licId) override;
    bool deletePAFLicensee(int pafLic) override;

    bool updateBroker(int brId, const KvbString& busName, const KvbString& addr,
                      const KvbString& city, const KvbString& state, const KvbString& zip,
                      const KvbString& telNo, const KvbString& fax, const KvbString& email,
                      const KvbString& naics, const KvbString& custom1, const KvbString& custom2,
                      const KvbString& custom3, int brType, const KvbString& signName,
                      const KvbString& signTitle, const KvbDate& signDate) override;
    bool updatePAFBroker(int pafBr, const KvbString& busName, const KvbString& addr,
                         const KvbString& city, const KvbString& state, const KvbString& zip,
                         const KvbString& telNo, const KvbString& fax, const KvbString& email,
                         const KvbString& naics, const KvbString& custom1, const KvbString& custom2,
                         const KvbString& custom3, int brType, const KvbString& signName,
                         const KvbString& signTitle, const KvbDate& signDate, const KvbDate& crDate,
                         int pafId, int brId) override;
    bool copyPAFBroker(int pafBr, int* outNewPafBr) override;
    bool deleteBroker(int brId) override;
    bool deletePAFBroker(int pafBr) override;

    bool updatePAF(int pafId, const KvbString& custom1, const KvbString& custom2,
                   const KvbString& custom3, int pafType, int procFreq, const KvbDate& expDate,
                   int equivalent, const KvbString& listName, int active,
                   const KvbString& ncoaPaf) override;
    bool copyPAF(int pafId, int* outNewPafId) override;
    bool deletePAF(int pafId) override;

    // Fills the run-column map from the NCOA dictionaries when it is empty;
    // a filled map is left as it is. False (message 530 at level 5, the map
    // emptied) when memory runs out: a partial map would misplace the values
    // of every run.
    bool buildRunColumnMap();
    const NCOARunColumnMap& runColumnMap() const { return runColumns; }

  private:
    using Values = std::vector<KvbDatavar>;

    // Masters (list owner, licensee, broker).
    bool addMaster(const ncoa::Member& m, Values args, int* outId, int line);
    ReposDataAccessCursor* getMasters(const ncoa::Member& m, int id, int line);
    bool updateMaster(const ncoa::Member& m, int id, const Values& args, int line);
    bool deleteRow(const char* table, const char* keyColumn, int id, int line);

    // Snapshots. A snapshot row is, in column order: its key, the member's
    // value columns, CRDATE, HISTID, PAF_ID and the master id.
    bool addSnapshot(const ncoa::Member& m, Values args, const KvbDate& crDate, int pafId,
                     int masterId, int* outId, int line);
    ReposDataAccessCursor* getSnapshots(const ncoa::Member& m, int key, int pafId, int histId,
                                        int line);
    bool updateSnapshot(const ncoa::Member& m, int key, const Values& args, const KvbDate& crDate,
                        int pafId, int masterId, int line);
    bool copySnapshot(const ncoa::Member& m, int key, int* outId, int line);
    // The first row of a copy's source current in cursor; false when it
    // cannot be read (logged for line) or there is none (missing becomes
    // the backend's last error, unlogged).
    bool atCopySource(ReposDataAccessCursor* cursor, const KvbString& missing, int line);
    // The snapshot row of key in column order; false when there is none or
    // it cannot be read (the query has logged).
    bool readSnapshotRow(const ncoa::Member& m, int key, Values* row);
    bool insertSnapshotRow(const ncoa::Member& m, Values row, int line);

    // PAFs. A PAF row is, in column order: PAF_ID, PAFTYPE, PROCFREQ,
    // CUSTM1-3, CRDATE, EXPDATE, EQUIVALT, LISTNAME, ACTIVE, NCOAPAF, HISTID.
    bool readPAFRow(int pafId, Values* row);
    // Inserts a new PAF row: CRDATE now, ACTIVE 1, EQUIVALT as 0 or 1 (null
    // stays null).
    bool insertPAFRow(int key, const Values& row, int line);

    // addRun and getRuns inside their catch of an allocation failure.
    bool writeRun(int pafId, int* outRunId);
    ReposDataAccessCursor* readRuns(const KvbDate& from, const KvbDate& to,
                                    const KvbString& pafNcoa, int runId, int pafId, int grpId);
    // Whether the map holds every run column; 530 at level 5 when not.
    bool runMapComplete(int line);
    // Ends an open add, copy or run: the new id into *outId, then the
    // commit; a failed commit is logged and answers false.
    bool commitWithId(ReposTransaction& transaction, int id, int* outId, int line);

    NCOARunColumnMap runColumns;
};

// Test seam: the next buildRunColumnMap of the process fails as if an entry
// could not be allocated.
void ncoaFailNextRunColumnMap();
