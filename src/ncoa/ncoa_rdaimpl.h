#pragma once

// The NCOA data access object. Only its frame and the run-column map exist
// so far: the operations of NCOARepositoryDataAccess past the common six come
// later.

#include <map>

#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/ncoa_repository_data_access.h"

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

class NCOARDAImpl final : public BaseRDAImpl, public NCOARepositoryDataAccess {
  public:
    explicit NCOARDAImpl(ReposDataAccess* backend);
    ~NCOARDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    // Fills the run-column map from the NCOA dictionaries when it is empty;
    // a filled map is left as it is. False (message 530 at level 5, the map
    // emptied) when memory runs out: a partial map would misplace the values
    // of every run.
    bool buildRunColumnMap();
    const NCOARunColumnMap& runColumnMap() const { return runColumns; }

  private:
    NCOARunColumnMap runColumns;
};

// Test seam: the next buildRunColumnMap of the process fails as if an entry
// could not be allocated.
void ncoaFailNextRunColumnMap();
