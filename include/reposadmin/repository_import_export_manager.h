#pragma once

// Export and import of repository objects (profile jobs, rules, tasks and
// the like). Made by Repository::createImportExportManager; the caller ends
// it with release() (never delete) before the repository.
//
// The order of the operations is fixed; later operations are appended.
class RepositoryImportExportManager {
  public:
    // Deletes the manager.
    virtual void release() = 0;

  protected:
    ~RepositoryImportExportManager() = default;
};
