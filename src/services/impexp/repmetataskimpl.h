#pragma once

// The "Task" kind of the import/export document: an MJOB row, its rule
// members ("JobRuleMembers", keyed by RU_ID) and its rule events
// ("RuleEvents", each holding its rule under "Rule"). The rule, dimension
// and threshold of a member are keyed objects that no collection holds; a
// member names them by the text of its RU_ID, DIM_ID and THR_ID.
//
// The records serve the task object manager only: build one per task, call
// its entry once, free it with MetadataRecordDeleter.

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "services/impexp/repmetacommon.h"

class MonitorRepositoryDataAccess;

class TaskExporter final : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    // The task objectId with its members and events; a task no row has is an
    // error with the reason in errorText.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
    bool exportMembers(RepositoryMetadataObject* root, int taskId, KvbString& errorText);
    bool exportMemberRule(int ruleId, KvbString& errorText);
    bool exportMemberDimension(int dimensionId, KvbString& errorText);
    bool exportMemberThreshold(int thresholdId, KvbString& errorText);
    bool exportRuleEvents(RepositoryMetadataObject* root, int taskId, KvbString& errorText);

  private:
    // The keyed "Rule" object of ruleId filled from its RULE row; null when
    // there is no row or no object. The rule exporter runs on an object only
    // the first time it is met in the operation, since each run appends the
    // rule's children again.
    RepositoryMetadataObject* exportKeyedRule(int ruleId, const char* includeText, bool& result,
                                              KvbString& errorText);
    bool exportMemberMonitorObject(int id, bool dimension, KvbString& errorText);
    // The record's monitoring data access object, taken on first use.
    MonitorRepositoryDataAccess* monitorAccess();

    struct MonitorRelease {
        void operator()(MonitorRepositoryDataAccess* monitor) const;
    };
    std::unique_ptr<MonitorRepositoryDataAccess, MonitorRelease> monitor;
};

// Rewrites the members and events of the stored task (the import object's
// TARGETID): rules, dimensions and thresholds are found by UUID or name, or
// created once per document; each member's dimension and threshold are
// mapped into every dashboard (report group) that lacks them.
class TaskImporter final : public MetadataImporter {
  public:
    TaskImporter(RepositoryImportExportManagerImpl* manager, Repository* repository,
                 RepositoryMetadataObject* importObject);
    ~TaskImporter() override;
    bool importChildren(int folderId, KvbString& errorText) override;
    bool importRules(KvbString& errorText);
    bool importMembers(KvbString& errorText);
    bool importRuleEvents(KvbString& errorText);
    // ruleId gets the row of rule: the one resolved before in this document,
    // a stored rule of its UUID or name, or a new one with its children.
    bool importDependentRule(RepositoryMetadataObject* rule, int& ruleId, KvbString& errorText);
    // Through the dimension and threshold object managers; a null object is
    // no failure and leaves id as it was.
    bool importDependentDimension(RepositoryMetadataObject* dimension, int& dimensionId, KvbString& errorText);
    bool importDependentThreshold(RepositoryMetadataObject* threshold, int& thresholdId, KvbString& errorText);
    // Links the dimension, with the threshold, to every report group that
    // does not hold that pair yet; stops at the first failed link.
    bool mapDashboards(int dimensionId, int thresholdId, KvbString& errorText);

  private:
    bool importMonitorDependent(RepositoryMetadataObject* object, bool dimension, int& id, KvbString& errorText);
    // Whether a row of the task's members has ruleId. The rows are read
    // once per import and kept up to date by its own writes: a read per
    // member would grow with the square of the task. False, with the reason
    // in errorText and *unread set, when the rows cannot be read: an
    // unread row is no answer either way.
    bool isTaskMember(int ruleId, bool* unread, KvbString& errorText);
    void rememberMember(int ruleId);

    int folderId = 0;
    MonitorRepositoryDataAccess* monitor = nullptr;  // owned

    bool membersRead = false;
    std::set<int> members;
    // The report groups, and per dimension the (group, threshold) links
    // stored for it, likewise read once and kept up to date.
    bool groupsRead = false;
    std::vector<int> groups;
    std::map<int, std::set<std::pair<int, int>>> dimensionLinks;
};
