#pragma once

// The "Rule" kind of the import/export document: a RULE row with its fields
// ("Fields"), its custom metrics ("CustomMetrics", each with its "Fields")
// and each metric's field mappings ("CustomMetricFieldMappings").
//
// The records serve the rule object manager and every kind that carries
// rules (profile jobs, tasks): build one per rule, call its entry once, free
// it with MetadataRecordDeleter.

#include <string>
#include <unordered_set>

#include "services/impexp/repmetacommon.h"

class RuleExporter : public MetadataExporter {
  public:
    using MetadataExporter::MetadataExporter;
    // The rule found by id (above 0), else by root's UUID, else by its
    // RU_DESC; none is an error with the reason in errorText.
    bool exportTo(RepositoryMetadataObject* root, KvbString& errorText) override;
    bool exportFields(RepositoryMetadataObject* root, int ruleId, KvbString& errorText);
    // Each metric of the rule is an object of its own, so rules sharing a
    // metric keep their own sequences and mappings.
    bool exportCustomMetrics(RepositoryMetadataObject* root, KvbString& errorText);
    bool exportFieldMappings(RepositoryMetadataObject* metric, int cmId, KvbString& errorText);
    // RU_ID of the rule found by the last exportTo.
    int foundId() const { return objectId; }
};

// Rewrites the memberships of the stored rule (the import object's
// TARGETID): its fields, custom metrics and their field mappings. Fields and
// metrics already stored are reused, never changed.
class RuleImporter : public MetadataImporter {
  public:
    using MetadataImporter::MetadataImporter;
    bool importChildren(int folderId, KvbString& errorText) override;
    // The rule was created by this operation, in its transaction, just
    // before: it has no memberships yet, so none are cleared, and its
    // fields are the ones this importer added.
    void setNewRule() { newRule = true; }
    bool importFields(KvbString& errorText);
    // Fails the import for a field the rule's list could not take, with the reason.
    bool linkFailed(KvbString& errorText);
    bool importCustomMetrics(KvbString& errorText);
    bool importFieldMappings(RepositoryMetadataObject* metric, int cmId, KvbString& errorText);

  private:
    bool newRule = false;
    std::unordered_set<std::string> fieldsAdded;  // linked by this import
};
