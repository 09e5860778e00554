#pragma once

// Export and import of repository objects: profile jobs, rules, tasks, data
// explorations, custom metrics, collections (global categories), sources,
// dimensions and thresholds.

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_action_event.h"

// Made by Repository::createImportExportManager; the caller ends it with
// release() (never delete). It keeps the repository open while it lives,
// even after the repository was released.
//
// Documents: an export produces one XML 1.0 document in UTF-8 text holding
// the object and everything it depends on; an import reads only documents of
// that format (anything else is refused with a reason and changes nothing).
//
// Types are the names "Task", "Rule", "CustomMetric", "DataExploration",
// "ProfileJob", "Collection", "Source", "Threshold" and "Dimension", matched
// exactly (letter case counts). Paths are "<folder path>/<object name>", the
// folder names matched ignoring letter case, the object name exactly; an
// object in the root folder is its name alone.
//
// Failure: every operation reports by its result and puts the reason into
// errorText; messages also go to the logger
// "KV.Repos.ReposAdmin.ImportExport" and, where a listener is given, to the
// listener while the operation runs (never after it returned). Nothing is
// thrown. One caller at a time; no locks are taken.
//
// The order of the operations is part of the binary interface.
class RepositoryImportExportManager {
  public:
    // Deletes the manager.
    virtual void release() = 0;
    // Writes the object objectId of objectType into document. listener (may
    // be null) receives the messages of the export; it stays the caller's.
    // A query of the object or of its children that fails fails the export
    // with the database's reason in errorText; document is then not written.
    virtual bool exportObject(int objectId, const KvbString& objectType, const KvbString& objectUUID,
                              KvbString& document, KvbString& errorText, RepositoryActionEvent* listener) = 0;
    // The same for the object at objectPath. A path that names no object of
    // that type fails.
    virtual bool exportObjectByPath(const KvbString& objectPath, const KvbString& objectType,
                                    KvbString& document, KvbString& errorText) = 0;
    // Imports document as a new object at objectPath (folder path plus the
    // name the new object takes). A path already holding a folder-listed
    // object of the document's type fails.
    virtual bool importObjectToPath(const KvbString& objectPath, const KvbString& document,
                                    KvbString& errorText) = 0;
    // Deletes the object of objectType at objectPath.
    virtual bool deleteObjectByPath(const KvbString& objectPath, const KvbString& objectType,
                                    KvbString& errorText) = 0;
    // True (the default) writes indented documents, false compact ones.
    virtual void setSerializeFlag(bool flag) = 0;
    // Imports document as a new object into the folder folderId. On failure
    // errorText ends with "\nImport Log:\n" and the messages of the import,
    // one per line.
    virtual bool importObject(const KvbString& document, int folderId, KvbString& errorText) = 0;
    // Writes document over the existing object targetId of objectType,
    // which must be the document's type. listener as for exportObject.
    virtual bool updateObjectOnImport(int targetId, const KvbString& objectType, const KvbString& targetUUID,
                                      const KvbString& document, int folderId, KvbString& errorText,
                                      RepositoryActionEvent* listener) = 0;

  protected:
    ~RepositoryImportExportManager() = default;
};
