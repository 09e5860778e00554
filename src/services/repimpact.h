#pragma once

// Impact analysis over lineage resources. Only its frame exists so far: the
// analysis operations come with the metadata data access object.

#include "reposadmin/repository_impact_analysis.h"

class Logger;
class MetadataRepositoryDataAccess;
class Repository;

class RepositoryImpactAnalysisImpl final : public RepositoryImpactAnalysis {
  public:
    // repository may be null (an analysis without a repository); otherwise a
    // metadata data access object is taken from it, which may be null too.
    explicit RepositoryImpactAnalysisImpl(Repository* repository);
    ~RepositoryImpactAnalysisImpl() override;

    RepositoryImpactAnalysisImpl(const RepositoryImpactAnalysisImpl&) = delete;
    RepositoryImpactAnalysisImpl& operator=(const RepositoryImpactAnalysisImpl&) = delete;

    void release() override;

    MetadataRepositoryDataAccess* metadataAccess() const { return metadata; }

  private:
    Repository* repository = nullptr;              // not owned
    MetadataRepositoryDataAccess* metadata = nullptr;  // owned
    void* resourceLocator = nullptr;                   // none until the caller sets one
    Logger* logger = nullptr;
};
