#pragma once

// Impact analysis over the lineage resources of a repository.
//
// The lineage graph is kept in two tables: IMPRCS holds the resources (one
// row each, known by type and identity together) and IMPDEP the
// dependencies, each row saying that one resource (the user) uses another.
// Callers ask who uses a resource (the impact of changing it) and what a
// resource uses, create, find, rename and remove resources, and record the
// complete dependency set of a user.
//
// Ownership: every resource and list an operation returns belongs to the
// caller, who ends it with release(); a resource a list hands out belongs to
// the list. Resources and lists given to an operation stay the caller's.
//
// Failures: false, null, or an empty list (listings never give null but for
// a failed allocation); the reason is kept for getErrorMessage and logged at
// level 5 on "KV.Repos.ReposAdmin.Lineage". Entry records go to the same
// logger at level 1. No repository events are sent.
//
// Resource identities are built by the repository resources layer; an
// identity may hold configuration macros, "%%KEY%%", which
// getDependentResources resolves through the configuration options.
//
// KvImpactAnalysis is the general part of the interface, RepositoryImpact-
// Analysis the repository's. The order of the operations of both is fixed.

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/data_source_description.h"
#include "reposadmin/kv_resource.h"
#include "reposadmin/kv_resource_list.h"
#include "reposadmin/kv_resource_locator.h"

class KvImpactAnalysis {
  public:
    virtual ~KvImpactAnalysis() = default;
    // Deletes the object; the repository and the locator stay.
    virtual void release() = 0;
    // The resources that use resource (the impact of changing it). reserved
    // is not read (pass 0).
    virtual KvResourceList* getUsedByResources(KvResource* resource, int reserved) = 0;
    // What resource uses. A "Table" is first linked to its stored
    // "Database" (once; see setDependencies); when the identity holds macros
    // that all resolve, the resource of the resolved identity (found, else
    // stored) comes last. reserved is not read (pass 0).
    virtual KvResourceList* getDependentResources(KvResource* resource, int reserved) = 0;
    // What resource uses, of one type.
    virtual KvResourceList* getDependentResourcesByType(KvResource* resource, const KvbString& type) = 0;
    virtual KvResourceList* getResourcesByType(const KvbString& type) = 0;
    // Does nothing; false.
    virtual bool notImplemented() = 0;
    // Deletes every resource that no dependency names on either side, in one
    // transaction (none is opened when there is nothing to delete).
    virtual bool removeUnusedResources() = 0;
    // Deletes every dependency and every resource, together or not at all.
    virtual bool removeAllResources() = 0;
    // The stored resource of (type, identity), or null.
    virtual KvResource* findResource(const KvbString& type, const KvbString& identity) = 0;
    // Makes used the complete dependency set of user: resources of the list
    // are found or stored (a stored one with another name is the same
    // resource), missing rows are added and rows of resources not in the
    // list removed, all in one transaction or not at all. The same set again
    // writes nothing. Then every "Table" of the list whose access date is
    // unset is linked once to the stored "Database" it lives in, and its
    // access date set (removeDependentResources unsets it). The stores, the
    // rows and the links are one change (inside a caller's level, a level of
    // its own): a resource of the list that can be neither found nor stored
    // (an identity over the text limit) gives false with the reason, and
    // nothing of the call is written. A null user: true and nothing done; a
    // null list: false.
    virtual bool setDependencies(KvResource* user, KvResourceList* used) = 0;
    // A new empty list.
    virtual KvResourceList* createResourceList() = 0;
    // The stored resource of (type, identity); when there is none a row is
    // inserted with name. A stored resource comes back unchanged (its name
    // is not updated). Type and identity must not be empty; an identity
    // longer than the repository's text limit is refused.
    virtual KvResource* createResource(const KvbString& name, const KvbString& type, const KvbString& identity) = 0;
    // As removeResourceIfNotUsed.
    virtual bool removeResource(KvResource* resource) = 0;
    // Stores date as the resource's access date; the object keeps its old one.
    virtual bool setAccessDate(KvResource* resource, const KvbDate& date) = 0;
};

// Made by Repository::createImpactAnalysis; the caller ends it with release().
// It keeps the repository open while it lives, even after the repository was
// released.
class RepositoryImpactAnalysis : public KvImpactAnalysis {
  public:
    // A copy of the text of the last failure.
    virtual KvbString getErrorMessage() = 0;
    // The resource of a repository object (found, else stored under name);
    // null when its identity cannot be built.
    virtual KvResource* getObjectResource(const KvbString& repositoryIdentity, const KvbString& objectType,
                                          const KvbString& name, const KvbString& objectId,
                                          const KvbString& objectUUID) = 0;
    // Records what a repository object uses as its complete dependency set
    // (setDependencies), for objectType (exact letter case) and objectId:
    //  - "Task": its rules, and what the event documents of its rules name
    //    (databases and tables written, log, job and variable files, objects
    //    the locator finds);
    //  - "Rule": its custom metrics and fields;
    //  - "DataExploration": the databases and tables of its project;
    //  - "ProfileJob": the rules on its tables, its tables (databases and
    //    tables, or files) and their custom metrics; dependencies of other
    //    types recorded before are kept.
    // "Source", "Field", "CustomMetric" and "Collection": true, nothing done.
    // Any other type: false with "The object type <type> was not found to
    // analyze". A null resource, an id that is not a number, or a read that
    // fails: false, and the object's recorded rows stay as they were.
    // objectResource is the object's own resource (getObjectResource);
    // repositoryIdentity enters the identities of the rules, custom metrics
    // and fields found; objectUUID is not read.
    virtual bool analyzeObject(KvResource* objectResource, const KvbString& repositoryIdentity,
                               const KvbString& objectType, const KvbString& objectId,
                               const KvbString& objectUUID) = 0;
    // The locator asked about every resource handed out from then on; null
    // is ignored. Without a locator every resource counts as resolved. With
    // one, a resource it does not resolve counts as resolved only when it is
    // a "Database" or a "Table"; the name and location it reports change the
    // object handed out, never the stored row.
    virtual void setResourceLocator(KvResourceLocator* locator) = 0;
    // Removes every dependency in which the stored resource is the user and
    // unsets its access date; the resource itself stays.
    virtual bool removeDependentResources(KvResource* resource) = 0;
    // The resource of a described data source: a "Database" named after the
    // data source when the description names no table, else a "Table" named
    // after the table; found, else stored.
    virtual KvResource* getDataResource(DataSourceDescription* description) = 0;
    virtual bool renameResource(const KvbString& type, const KvbString& identity, const KvbString& newName) = 0;
    // Deletes the stored resource when nothing uses it and it uses nothing,
    // then every other resource that no dependency names (the sweep of
    // removeUnusedResources), all in one transaction. A resource that is not
    // stored: true.
    virtual bool removeResourceIfNotUsed(KvResource* resource) = 0;
};
