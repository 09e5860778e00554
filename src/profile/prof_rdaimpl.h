#pragma once

// The profile data access object. Only its frame exists so far: the
// operations of ProfileRepositoryDataAccess past the common six come later.

#include "domain/base_rdaimpl_frame.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access_statement.h"

class ProfileRDAImpl final : public BaseRDAImpl, public ProfileRepositoryDataAccess {
  public:
    // Runs nothing against the database; only the allocation can fail.
    explicit ProfileRDAImpl(ReposDataAccess* backend);
    ~ProfileRDAImpl() override;

    bool beginTransaction(bool immediate, bool* outBusy) override;
    bool endTransaction(bool commit) override;
    KvbString getErrorMessage(KvbString& text) override;
    void setDDLCallback(ReposDDLCallback* callback) override;
    void release() override;

    bool usesSharedFrequencyTable() const { return sharedFrequencyTable; }
    int businessRuleLogDepth() const { return ruleLogDepth; }

  private:
    // Prepared while a distribution or the business-rule log is being
    // loaded; null otherwise. Owned: released with the object.
    ReposDataAccessStatement* frequencyStatement = nullptr;
    ReposDataAccessStatement* patternStatement = nullptr;
    ReposDataAccessStatement* matchCodeStatement = nullptr;
    ReposDataAccessStatement* ruleLogStatement = nullptr;
    bool sharedFrequencyTable = true;
    int ruleLogDepth = 0;
};
