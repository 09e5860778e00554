#pragma once

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repos_ddl_callback.h"

// The NCOA data access object: the master rows of list owners (NCOALO),
// licensees (NCOALI) and brokers (NCOABR); PAF records (NCOAPA) and the
// snapshots of those parties taken for a PAF (NCOAPO, NCOAPL, NCOAPB); NCOA
// runs, each a header row (NCOAEX) with its 241 statistics stored as
// name/value rows (NCOAED).
//
// Made by Repository::createNCOADataAccess; the caller ends it with release().
// It shares the repository's connection (and its transactions) and keeps the
// repository open while it lives, even after the repository was released. One thread at a time uses one object:
// the run values assembled with setRunValue belong to the object.
//
// Results: false, null or an unchanged out-parameter on failure; nothing is
// thrown. Failures are logged at level 5 on "KV.Repos.ReposAdmin.BaseRDA"
// with the source name ncoa_rdaimpl; getErrorMessage says why the call
// failed. No repository events are sent.
//
// Parent ids: a PAF snapshot of a party refuses a PAF id of 0 or less, the
// answer of a failed add, with one level-5 record naming the argument
// (message 1761), and writes nothing; the party may be none (-1). The value
// alone decides: whether a positive id has a row is not checked. A run
// takes PAF 0 or less for a run of no PAF.
//
// Values: texts are KvbString, dates KvbDate (stored as day numbers), ids,
// types and flags ints. In adds and copies a null text or date stores NULL
// and an empty text ''. In updates a null text or date, and -1 for an int,
// mean "not given": only the given columns change, and an update with
// nothing given answers false, with that reason, without touching the
// database.
//
// Flags: COOPDB (every write of a list owner or list-owner snapshot) and
// EQUIVALT (a new PAF) are stored as 0 or 1: a negative value as 0, above 1
// as 1. updatePAF stores EQUIVALT and ACTIVE as given. LTYPE, BRTYPE,
// PAFTYPE and PROCFREQ are stored as given.
//
// Texts found again by equality (a PAF's LISTNAME and NCOAPAF, the BUSNAME
// of list-owner and broker snapshots, the PAFNCOA statistic of a run) may
// hold at most the backend's maximum text length: a longer one is refused
// and nothing is written. Every other text of any length is kept whole.
//
// Filters of the queries: -1 for an id, and a null or empty text, mean "any"
// (getRuns differs, see there). Queries return copies held in memory, with
// whole rows in the table's dictionary column order, except getPAFHistory
// (a live cursor of the connection) and getRuns. The caller ends each
// cursor with release().
//
// History: an add starts a history (a new HISTID); a copy keeps its
// source's HISTID, PAF_ID and master id, so a record's history is every row
// of its table with the same HISTID. Copying a PAF copies none of its
// snapshots. Deletes remove one row and leave its snapshots, runs and
// history.
//
// Transactions: adds, copies and addRun run in one transaction level:
// inside a caller's transaction they add a nested level, so a failure
// leaves nothing of the call behind and the caller's outcome decides the rest. An id out
// parameter may be null; it is written after the last write and before the
// commit, so a failed commit (false) may leave the new id in it.
//
// Every domain data access interface begins with the same six operations.
// The order of the operations is fixed.
class NCOARepositoryDataAccess {
  public:
    virtual ~NCOARepositoryDataAccess() = default;
    // Opens a transaction level on the repository's connection, as
    // ReposDataAccess::beginTransaction does: the outermost level begins the
    // database transaction, a nested one is a savepoint of it. immediate
    // asks for a SQLite file's write lock at once (on either SQLite road),
    // waited for at most 5 seconds; outBusy (when not null) then reports a
    // busy file. On PostgreSQL no lock is taken at a begin: a name or key
    // checked before its insert is locked at the check, until the outermost
    // transaction ends. A refused begin opens no level.
    virtual bool beginTransaction(bool immediate, bool* outBusy) = 0;
    // Closes the innermost level. The outermost commits (true) or rolls back
    // (false) the database transaction; a nested level keeps its work for
    // the level around it (true) or undoes exactly its own work (false), and
    // the level around it goes on. A level belongs to who opened it: while
    // a level the library holds across calls (an open load) is the
    // innermost, the end fails and changes nothing. Events of the object's
    // changes made inside a level go out with the outermost commit, and are
    // dropped with the rollback of the level they were made in.
    virtual bool endTransaction(bool commit) = 0;
    // text receives why this object's last failed call failed, and the same
    // text is returned: the object's own refusal, or the database's reason
    // for a statement that failed (passwords masked). It stays until this
    // object fails again, whatever the repository's other objects do on the
    // shared connection since; a later success does not change it. Empty
    // while the object has never failed.
    virtual KvbString getErrorMessage(KvbString& text) = 0;
    // Script mode: statements go to callback instead of the database.
    virtual void setDDLCallback(ReposDDLCallback* callback) = 0;
    // Deletes the object; the repository stays open.
    virtual void release() = 0;

    // ---- adds. MODDATE of a master row is the time of the call.

    // A new list owner; its LO_ID in *outLoId.
    virtual bool addListOwner(const KvbString& busName, const KvbString& addr,
                              const KvbString& city, const KvbString& state, const KvbString& zip,
                              const KvbString& telNo, const KvbString& naics,
                              const KvbString& mailId, const KvbString& email,
                              const KvbString& parName, const KvbString& mktgName,
                              const KvbString& custom1, const KvbString& custom2,
                              const KvbString& custom3, const KvbString& website, int coopDb,
                              const KvbString& signName, const KvbString& signTitle,
                              const KvbDate& signDate, int* outLoId) = 0;
    // A list-owner snapshot of PAF pafId taken from master row loId, with a
    // new history; crDate is stored as given. Its PAF_LO in *outPafLo.
    virtual bool addPAFListOwner(const KvbString& busName, const KvbString& addr,
                                 const KvbString& city, const KvbString& state,
                                 const KvbString& zip, const KvbString& telNo,
                                 const KvbString& naics, const KvbString& mailId,
                                 const KvbString& email, const KvbString& parName,
                                 const KvbString& mktgName, const KvbString& custom1,
                                 const KvbString& custom2, const KvbString& custom3,
                                 const KvbString& website, int coopDb, const KvbString& signName,
                                 const KvbString& signTitle, const KvbDate& signDate,
                                 const KvbDate& crDate, int pafId, int loId, int* outPafLo) = 0;
    // A new licensee; its LIC_ID in *outLicId.
    virtual bool addLicensee(const KvbString& ncoaId, const KvbString& busName,
                             const KvbString& telNo, const KvbString& tin, int lType,
                             const KvbString& email, const KvbString& fax, const KvbString& custom1,
                             const KvbString& custom2, const KvbString& custom3,
                             const KvbString& signName, const KvbString& signTitle,
                             const KvbDate& signDate, int* outLicId) = 0;
    // A licensee snapshot with a new history. crDate is not read: CRDATE is
    // the time of the call.
    virtual bool addPAFLicensee(const KvbString& ncoaId, const KvbString& busName,
                                const KvbString& telNo, const KvbString& tin, int lType,
                                const KvbString& email, const KvbString& fax,
                                const KvbString& custom1, const KvbString& custom2,
                                const KvbString& custom3, const KvbString& signName,
                                const KvbString& signTitle, const KvbDate& signDate,
                                const KvbDate& crDate, int pafId, int licId, int* outPafLic) = 0;
    // A new broker; its BR_ID in *outBrId.
    virtual bool addBroker(const KvbString& busName, const KvbString& addr, const KvbString& city,
                           const KvbString& state, const KvbString& zip, const KvbString& telNo,
                           const KvbString& fax, const KvbString& email, const KvbString& naics,
                           const KvbString& custom1, const KvbString& custom2,
                           const KvbString& custom3, int brType, const KvbString& signName,
                           const KvbString& signTitle, const KvbDate& signDate, int* outBrId) = 0;
    // A broker snapshot with a new history. crDate is not read: CRDATE is
    // the time of the call.
    virtual bool addPAFBroker(const KvbString& busName, const KvbString& addr,
                              const KvbString& city, const KvbString& state, const KvbString& zip,
                              const KvbString& telNo, const KvbString& fax, const KvbString& email,
                              const KvbString& naics, const KvbString& custom1,
                              const KvbString& custom2, const KvbString& custom3, int brType,
                              const KvbString& signName, const KvbString& signTitle,
                              const KvbDate& signDate, const KvbDate& crDate, int pafId, int brId,
                              int* outPafBr) = 0;
    // A new PAF with a new history: CRDATE now, ACTIVE 1. Its PAF_ID in
    // *outPafId.
    virtual bool addPAF(const KvbString& custom1, const KvbString& custom2,
                        const KvbString& custom3, int pafType, int procFreq, const KvbDate& expDate,
                        int equivalent, const KvbString& listName, const KvbString& ncoaPaf,
                        int* outPafId) = 0;

    // ---- runs (with getRuns, clearRunValues and setRunValue below)

    // Writes the run assembled with setRunValue for PAF pafId: one NCOAEX
    // row (RUN_ID new, PAF_ID, GRP_ID as set with key 2, EX_DATE now) and one
    // NCOAED row per statistic, set or not (an unset one stores NULL), in
    // one transaction level. Statistics are stored as text: ints in decimal,
    // reals and dates as the shortest text that reads back exactly. The
    // assembled values are cleared afterwards whatever the outcome (not when
    // there is no backend). The first argument is not read.
    virtual bool addRun(int unused, int pafId, int* outRunId) = 0;

    // ---- queries

    virtual ReposDataAccessCursor* getListOwners(int loId) = 0;
    // Each filter -1 = any; highest PAF_LO first.
    virtual ReposDataAccessCursor* getPAFListOwners(int pafLo, int pafId, int histId) = 0;
    virtual ReposDataAccessCursor* getLicensees(int licId) = 0;
    virtual ReposDataAccessCursor* getPAFLicensees(int pafLic, int pafId, int histId) = 0;
    virtual ReposDataAccessCursor* getBrokers(int brId) = 0;
    virtual ReposDataAccessCursor* getPAFBrokers(int pafBr, int pafId, int histId) = 0;
    // The brokers of one BRTYPE (-1 is a type like any other).
    virtual ReposDataAccessCursor* getBrokersByType(int brType) = 0;
    // NCOAPA rows by NCOAPAF, LISTNAME, the BUSNAME of a list-owner snapshot
    // and of a broker snapshot, and ACTIVE (stored as 0 or 1 when not -1).
    // A PAF comes once per pair of one of its list-owner snapshots and one
    // of its broker snapshots (a PAF without one of the kinds counting it
    // as one), ordered by CRDATE and then PAF_ID.
    virtual ReposDataAccessCursor* findPAFs(const KvbString& ncoaPaf, const KvbString& listName,
                                            const KvbString& ownerBusName,
                                            const KvbString& brokerBusName, bool ascending,
                                            int active) = 0;
    // The NCOAPA rows of one history (-1 is a HISTID like any other) by
    // CRDATE: a live cursor of the connection, which keeps the repository
    // open until it is released.
    virtual ReposDataAccessCursor* getPAFHistory(int histId, bool ascending) = 0;
    // Pairs of a PAF and one of its list-owner snapshots: the 13 NCOAPA
    // columns, then the 24 NCOAPO columns; PAFs without a list-owner
    // snapshot do not appear. Newest CRDATE first, then highest PAF_ID.
    // With sameHistory, pafId is required and the pairs of every PAF of its
    // history come back (no PAF_ID filter); a PAF that is not there gives
    // null.
    virtual ReposDataAccessCursor* getPAFsWithListOwner(int pafId, int loId,
                                                        const KvbString& busName, int active,
                                                        bool sameHistory) = 0;
    // One row per run in RUN_ID order, 245 columns named after the run
    // column keys: RUN_ID, PAF_ID, GRP_ID, EX_DATE, then the statistics from
    // PAFNCOA to PROCS, each read back in its own type (a text that does not
    // read as that type stays text). Null dates and negative ids mean any;
    // pafNcoa filters on the PAFNCOA statistic unless null (an empty text
    // selects runs whose PAFNCOA is empty). No match gives the 245 columns
    // and no row.
    virtual ReposDataAccessCursor* getRuns(const KvbDate& from, const KvbDate& to,
                                           const KvbString& pafNcoa, int runId, int pafId,
                                           int grpId) = 0;
    // Forgets every value assembled for the next run; always true.
    virtual bool clearRunValues() = 0;
    // Sets one value of the next run: key 0-3 the header columns (0, 1 and
    // 3 are overwritten by addRun; 2 is GRP_ID), key 4-244 the statistics
    // (key - 4 is the SEQ_ID). False for any other key. A text longer than
    // the statistic's size, or given to a statistic that is not a text, is
    // stored all the same with a warning (level 4).
    virtual bool setRunValue(int key, const KvbDatavar& value) = 0;

    // ---- updates of the given values, copies, deletes

    virtual bool updateListOwner(int loId, const KvbString& busName, const KvbString& addr,
                                 const KvbString& city, const KvbString& state,
                                 const KvbString& zip, const KvbString& telNo,
                                 const KvbString& naics, const KvbString& mailId,
                                 const KvbString& email, const KvbString& parName,
                                 const KvbString& mktgName, const KvbString& custom1,
                                 const KvbString& custom2, const KvbString& custom3,
                                 const KvbString& website, int coopDb, const KvbString& signName,
                                 const KvbString& signTitle, const KvbDate& signDate) = 0;
    // HISTID never changes.
    virtual bool updatePAFListOwner(int pafLo, const KvbString& busName, const KvbString& addr,
                                    const KvbString& city, const KvbString& state,
                                    const KvbString& zip, const KvbString& telNo,
                                    const KvbString& naics, const KvbString& mailId,
                                    const KvbString& email, const KvbString& parName,
                                    const KvbString& mktgName, const KvbString& custom1,
                                    const KvbString& custom2, const KvbString& custom3,
                                    const KvbString& website, int coopDb, const KvbString& signName,
                                    const KvbString& signTitle, const KvbDate& signDate,
                                    const KvbDate& crDate, int pafId, int loId) = 0;
    // A copy of snapshot pafLo with a new key, CRDATE now, in its history.
    virtual bool copyPAFListOwner(int pafLo, int* outNewPafLo) = 0;
    virtual bool deleteListOwner(int loId) = 0;
    virtual bool deletePAFListOwner(int pafLo) = 0;

    virtual bool updateLicensee(int licId, const KvbString& ncoaId, const KvbString& busName,
                                const KvbString& telNo, const KvbString& tin, int lType,
                                const KvbString& email, const KvbString& fax,
                                const KvbString& custom1, const KvbString& custom2,
                                const KvbString& custom3, const KvbString& signName,
                                const KvbString& signTitle, const KvbDate& signDate) = 0;
    virtual bool updatePAFLicensee(int pafLic, const KvbString& ncoaId, const KvbString& busName,
                                   const KvbString& telNo, const KvbString& tin, int lType,
                                   const KvbString& email, const KvbString& fax,
                                   const KvbString& custom1, const KvbString& custom2,
                                   const KvbString& custom3, const KvbString& signName,
                                   const KvbString& signTitle, const KvbDate& signDate,
                                   const KvbDate& crDate, int pafId, int licId) = 0;
    // A copy of snapshot pafLic with a new key; it keeps its source's CRDATE.
    virtual bool copyPAFLicensee(int pafLic, int* outNewPafLic) = 0;
    virtual bool deleteLicensee(int licId) = 0;
    virtual bool deletePAFLicensee(int pafLic) = 0;

    virtual bool updateBroker(int brId, const KvbString& busName, const KvbString& addr,
                              const KvbString& city, const KvbString& state, const KvbString& zip,
                              const KvbString& telNo, const KvbString& fax, const KvbString& email,
                              const KvbString& naics, const KvbString& custom1,
                              const KvbString& custom2, const KvbString& custom3, int brType,
                              const KvbString& signName, const KvbString& signTitle,
                              const KvbDate& signDate) = 0;
    virtual bool updatePAFBroker(int pafBr, const KvbString& busName, const KvbString& addr,
                                 const KvbString& city, const KvbString& state,
                                 const KvbString& zip, const KvbString& telNo, const KvbString& fax,
                                 const KvbString& email, const KvbString& naics,
                                 const KvbString& custom1, const KvbString& custom2,
                                 const KvbString& custom3, int brType, const KvbString& signName,
                                 const KvbString& signTitle, const KvbDate& signDate,
                                 const KvbDate& crDate, int pafId, int brId) = 0;
    // A copy of snapshot pafBr with a new key, CRDATE now, in its history.
    virtual bool copyPAFBroker(int pafBr, int* outNewPafBr) = 0;
    virtual bool deleteBroker(int brId) = 0;
    virtual bool deletePAFBroker(int pafBr) = 0;

    virtual bool updatePAF(int pafId, const KvbString& custom1, const KvbString& custom2,
                           const KvbString& custom3, int pafType, int procFreq,
                           const KvbDate& expDate, int equivalent, const KvbString& listName,
                           int active, const KvbString& ncoaPaf) = 0;
    // A copy of PAF pafId with a new key in its history: CRDATE now, ACTIVE
    // 1, EQUIVALT as 0 or 1, the other values as stored (NULLs stay NULL).
    // Its snapshots are not copied. A missing PAF gives false.
    virtual bool copyPAF(int pafId, int* outNewPafId) = 0;
    virtual bool deletePAF(int pafId) = 0;
};
