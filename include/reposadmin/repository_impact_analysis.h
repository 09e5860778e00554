#pragma once

// Impact analysis over the lineage resources of a repository.
//
// KvImpactAnalysis is the general part of the interface, RepositoryImpact-
// Analysis the repository's. The order of the operations of both is fixed;
// later operations are appended to each.
class KvImpactAnalysis {
  public:
    virtual ~KvImpactAnalysis() = default;
    // Deletes the object.
    virtual void release() = 0;
};

// Made by Repository::createImpactAnalysis; the caller ends it with release()
// before the repository.
class RepositoryImpactAnalysis : public KvImpactAnalysis {};
