// Impact analysis over lineage resources.
#include "services/lineage/repimpact.h"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "access/repos_failure.h"
#include "access/repos_memory_cursor.h"
#include "access/repos_owners.h"
#include "domain/base_rdaimpl_frame.h"
#include "domain/meta_rdaimpl.h"
#include "domain/repmappingimpl.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/repository.h"
#include "services/lineage/kvresourceimpl.h"

namespace {

constexpr const char* kSource = "repimpact";

constexpr const char* kNoMetadata = "The impact analysis has no metadata data access object.";
constexpr const char* kNoResource = "No resource was given.";
constexpr const char* kNotFoundToRename = "The impact resource could not be found to rename.";
constexpr const char* kStillUsed = "The resource could not be deleted.  It is still a dependency.";
constexpr const char* kNoManager = "The resource manager could not be made.";
// Resource ids drawn at once while the caller holds a transaction.
constexpr int kResourceIdBlock = 64;

using ResourcePtr = LineageOwned<KvResource>;
using ListPtr = LineageOwned<KvResourceList>;
using ManagerPtr = LineageOwned<KvResourceManager>;
using CursorPtr = ReposCursorPtr;


// "%%" followed later by another "%%".
bool holdsMacro(const KvbString& text) {
    const std::size_t open = text.find(KvbString("%%"));
    return open != KvbString::npos && text.find(KvbString("%%"), open + 2) != KvbString::npos;
}

// Distinct texts kept in the order they were met.
class OrderedSet {
  public:
    bool insert(const std::string& text) {
        if (!seen_.insert(text).second) return false;
        order_.push_back(text);
        return true;
    }
    bool contains(const std::string& text) const { return seen_.count(text) != 0; }
    const std::vector<std::string>& items() const { return order_; }
    bool empty() const { return order_.empty(); }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> order_;
};

// The backend a metadata object of this library works over. The service's
// own statements and transaction levels run over that same backend, so they
// share its levels, and a backend a test interposed under the repository's
// domain objects sees them too.
struct BackendOfDomainObject : BaseRDAImpl {
    static ReposDataAccess* of(BaseRDAImpl* object) { return object->*(&BackendOfDomainObject::backend); }
};

ReposDataAccess* backendOf(MetadataRepositoryDataAccess* metadata) {
    auto* object = dynamic_cast<BaseRDAImpl*>(metadata);
    return object != nullptr ? BackendOfDomainObject::of(object) : nullptr;
}

}  // namespace

#define HERE __LINE__

RepositoryImpactAnalysisImpl::RepositoryImpactAnalysisImpl(Repository* repositoryIn)
    : share(ReposShare::of(repositoryIn)), repository(repositoryIn) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.Lineage");
    if (repository != nullptr) {
        metadata = repository->createMetadataDataAccess();
        backend = backendOf(metadata);
        if (backend == nullptr) backend = repmappingBackendOf(repository);
    }
}

RepositoryImpactAnalysisImpl::~RepositoryImpactAnalysisImpl() {
    if (metadata != nullptr) metadata->release();
}

void RepositoryImpactAnalysisImpl::release() { delete this; }

// ---------------------------------------------------------------- errors and helpers

void RepositoryImpactAnalysisImpl::setError(const KvbString& text, int line, bool recorded) {
    lastError = text.isNull() ? KvbString("") : text;
    if (!lastError.isEmpty()) reposLog(logger, recorded ? KVLOG_INFO : KVLOG_ERROR, kSource, line, "%S", lastError);
}

void RepositoryImpactAnalysisImpl::takeBackendError(int line, const char* words) {
    const KvbString reason =
        backend != nullptr ? reposBackendText(backend) : KvbString("Repository Data Access object is null");
    setError(reposJoinReason(KvbString(words != nullptr ? words : ""), reason), line,
             reposBackendRecorded(backend, reason));
}

void RepositoryImpactAnalysisImpl::takeMetadataError(int line, const char* words) {
    KvbString text("");
    if (metadata != nullptr) metadata->getErrorMessage(text);
    // A metadata object that did not fail itself (the level's commit did)
    // has no reason to tell: the backend's is the one.
    if (text.isEmpty() && backend != nullptr) text = reposBackendText(backend);
    setError(reposJoinReason(KvbString(words != nullptr ? words : ""), text), line,
             BaseRDAImpl::recordedFailureOf(metadata, text) || reposBackendRecorded(backend, text));
}

KvbString RepositoryImpactAnalysisImpl::tableName(const char* key) const {
    return backend->getTableName(key, true, -1);
}

bool RepositoryImpactAnalysisImpl::storedId(KvResource* resource, int* id, const char* operation, int line) {
    if (resource == nullptr) {
        setError(kvbStringFormat("%s: %s", operation, kNoResource), line);
        return false;
    }
    bool ok = false;
    const int value = resource->getId().asInt(&ok);
    if (!ok || value <= 0) {
        setError(kvbStringFormat("%s: the %S resource \"%S\" is not stored (it has no id).", operation,
                                 resource->getType(), resource->getName()),
                 line);
        return false;
    }
    *id = value;
    return true;
}

bool RepositoryImpactAnalysisImpl::appendCopy(KvResourceList* list, KvResource* resource) {
    if (list == nullptr || resource == nullptr || !list->appendEmpty()) return false;
    list->setLast(0, resource);
    return true;
}

void RepositoryImpactAnalysisImpl::setResourceLocation(KvResourceImpl* resource) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Setting resource location and isResolved.");
    if (locator == nullptr || resource == nullptr) return;
    KvbString outName;
    KvbString outLocation;
    const KvbString name = resource->getName();
    const KvbString type = resource->getType();
    if (locator->resolveResource(name, resource->getIdentity(), type, outName, outLocation))
        resource->setResolved(true);
    else
        resource->setResolved(isLineageType(type, "Database") || isLineageType(type, "Table"));
    if (!outName.isEmpty() && outName.compare(name, true) != 0) resource->setName(outName);
    if (!outLocation.isEmpty()) resource->setLocation(outLocation);
}

KvResourceImpl* RepositoryImpactAnalysisImpl::resourceFromRow(ReposDataAccessCursor* cursor) {
    auto* resource = new (std::nothrow) KvResourceImpl();
    if (resource != nullptr) fillFromRow(resource, cursor);
    return resource;
}

void RepositoryImpactAnalysisImpl::fillFromRow(KvResourceImpl* resource, ReposDataAccessCursor* cursor) {
    resource->setId(cursor->getString(0));
    resource->setName(cursor->getString(1));
    resource->setIdentity(cursor->getString(2));
    resource->setType(cursor->getString(3));
    resource->setAccessDate(cursor->isNull(4) ? KvbDate() : KvbDate(cursor->getDouble(4)));
    setResourceLocation(resource);
    resource->setMacro(holdsMacro(resource->getIdentity()));
}

KvResourceList* RepositoryImpactAnalysisImpl::listFromCursor(ReposDataAccessCursor* cursorIn, bool backendText,
                                                             int line) {
    CursorPtr cursor(cursorIn);
    auto* list = new (std::nothrow) KvResourceListImpl();
    if (list == nullptr) return nullptr;
    if (!cursor) {
        if (backendText)
            takeBackendError(line);
        else
            takeMetadataError(line);
        return list;
    }
    if (auto* memory = dynamic_cast<ReposMemoryCursor*>(cursor.get())) list->reserve(memory->rowCount());
    const RowWalk walk = walkRows(cursor.get(), [&] {
        // The row's resource is made in the list: a copy of each of
        // thousands of users would only be thrown away.
        KvResourceImpl* resource = list->emplace();
        if (resource == nullptr) {
            setError("Out of memory while listing resources.", line);
            return false;
        }
        fillFromRow(resource, cursor.get());
        return true;
    });
    if (walk == RowWalk::Failed) {
        // Rows read before a failed fetch are not the answer: the list stays
        // empty, as for a query that failed at once.
        list->release();
        list = new (std::nothrow) KvResourceListImpl();
        if (backendText)
            takeBackendError(line);
        else
            takeMetadataError(line);
    }
    return list;
}

// ---------------------------------------------------------------- listings

KvResourceList* RepositoryImpactAnalysisImpl::getUsedByResources(KvResource* resource, int /*reserved*/) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Get used by resources.");
    int id = 0;
    if (metadata == nullptr || !storedId(resource, &id, "getUsedByResources", HERE)) return createResourceList();
    return listFromCursor(metadata->getUsedByResources(id), true, HERE);
}

KvResourceList* RepositoryImpactAnalysisImpl::getDependentResources(KvResource* resource, int /*reserved*/) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Get dependent resources.");
    int id = 0;
    if (metadata == nullptr || !storedId(resource, &id, "getDependentResources", HERE))
        return createResourceList();
    // A link whose look-up failed ends the listing with that reason, as a
    // listing that cannot be read does (an empty list, lastError set): read
    // on after it, a server's aborted transaction would give a reason of its
    // own. A link whose writes failed is left for a later listing.
    bool unread = false;
    if (isLineageType(resource->getType(), "Table") && !linkTableToDatabase(resource, &unread) && unread)
        return createResourceList();
    KvResourceList* list = listFromCursor(metadata->getDependentResources(id), false, HERE);
    if (list == nullptr) return nullptr;
    const KvbString identity = resource->getIdentity();
    if (holdsMacro(identity)) {
        ResourcePtr twin(getMacroResolvedResource(resource->getType(), identity));
        if (twin) appendCopy(list, twin.get());
    }
    return list;
}

KvResourceList* RepositoryImpactAnalysisImpl::getDependentResourcesByType(KvResource* resource,
                                                                          const KvbString& type) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Get dependent resources by type.");
    int id = 0;
    if (metadata == nullptr || !storedId(resource, &id, "getDependentResourcesByType", HERE))
        return createResourceList();
    return listFromCursor(metadata->getDependentResourcesByType(id, type), false, HERE);
}

KvResourceList* RepositoryImpactAnalysisImpl::getResourcesByType(const KvbString& type) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Get resources by type.");
    if (metadata == nullptr) return createResourceList();
    return listFromCursor(metadata->getResourcesByType(type), false, HERE);
}

KvResourceList* RepositoryImpactAnalysisImpl::createResourceList() {
    return new (std::nothrow) KvResourceListImpl();
}

// ---------------------------------------------------------------- finding and storing

KvResource* RepositoryImpactAnalysisImpl::findResource(const KvbString& type, const KvbString& identity) {
    bool failed = false;
    return lookUp(type, identity, failed);
}

KvResource* RepositoryImpactAnalysisImpl::lookUp(const KvbString& type, const KvbString& identity, bool& failed) {
    failed = true;
    if (metadata == nullptr) {
        setError(kNoMetadata, HERE);
        return nullptr;
    }
    CursorPtr cursor(metadata->findResource(identity, type));
    if (!cursor) {
        takeMetadataError(HERE);
        return nullptr;
    }
    const int status = cursor->next();
    if (status == FETCH_ERROR) {
        takeMetadataError(HERE);
        return nullptr;
    }
    failed = false;
    if (status != FETCH_ROW) return nullptr;
    return resourceFromRow(cursor.get());
}

KvResource* RepositoryImpactAnalysisImpl::createResource(const KvbString& name, const KvbString& type,
                                                         const KvbString& identity) {
    if (type.isEmpty() || identity.isEmpty()) {
        setError("A resource needs a type and an identity.", HERE);
        return nullptr;
    }
    // A stored resource comes back as it is: its name is not updated.
    bool lookupFailed = false;
    if (KvResource* stored = lookUp(type, identity, lookupFailed)) return stored;
    // Not knowing whether the row exists, an insert could only store it twice
    // or fail with a text that hides why the look-up failed.
    if (lookupFailed || metadata == nullptr || backend == nullptr) return nullptr;
    // Missing a moment ago: another writer may be storing it right now. The
    // second look-up and the insert are one step under the resource's lock
    // (the one the insert's own check takes), so a resource stored in
    // between is found and handed back, never refused as a clash.
    // Asked before the level below opens: blocks serve a caller's own
    // transaction only.
    drawResourceIdsInBlocks();
    ReposTransaction level(backend);
    if (!level.begin(true)) {
        setError(kvbStringFormat("createResource: the resource could not be stored: %S", level.reason()), HERE,
                 reposBackendRecorded(backend, level.reason()));
        return nullptr;
    }
    if (!BaseRDAImpl::lockNamesOn(backend, "IMPRCS", {resourceLockName(type, identity)})) {
        takeBackendError(HERE, "createResource: the resource could not be stored");
        return nullptr;
    }
    if (KvResource* stored = lookUp(type, identity, lookupFailed)) {
        if (level.commit()) return stored;
        stored->release();
        takeBackendError(HERE, "createResource: the resource could not be stored");
        return nullptr;
    }
    if (lookupFailed) return nullptr;
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Creating %S resource named \"%S\"", type, name);
    int id = -1;
    if (!metadata->addResource(name, identity, type, &id)) {
        // addResource gave every failure of its own its one level-5 record
        // (a refusal too, which the backend never saw): the service's words
        // go with it as information.
        KvbString reason("");
        metadata->getErrorMessage(reason);
        setError(reposJoinReason(KvbString("createResource: the resource could not be stored"), reason), HERE,
                 true);
        return nullptr;
    }
    CursorPtr cursor(metadata->getResource(id));
    const int status = cursor ? cursor->next() : FETCH_ERROR;
    if (status == FETCH_ERROR) takeBackendError(HERE);
    if (status != FETCH_ROW) return nullptr;
    if (!level.commit()) {
        takeBackendError(HERE, "createResource: the resource could not be stored");
        return nullptr;
    }
    return resourceFromRow(cursor.get());
}

void RepositoryImpactAnalysisImpl::drawResourceIdsInBlocks() {
    // A caller that stores many resources in one transaction would write the
    // counter row once per resource; on a server every such write leaves a
    // version of the row that each later draw of the transaction walks, so
    // a draw costs more the more came before it. There the ids come in
    // blocks (the frame drops what is left of one when its transaction
    // ends). Outside a transaction each resource draws its own id, leaving
    // no gaps behind.
    IdBlockOwner* frame = idBlocksOf(metadata);
    if (frame == nullptr || backend == nullptr) return;
    const bool blocks = frame->drawsIdBlock("IMPRCS");
    // The level of a whole call of the service's own is no caller's.
    if (backend->inTransaction() && (callLevel == nullptr || callLevel->callers)) {
        if (!blocks) frame->refillIdBlocks("IMPRCS", kResourceIdBlock);
    } else if (blocks) {
        frame->releaseIdBlock();
    }
}

bool RepositoryImpactAnalysisImpl::setAccessDate(KvResource* resource, const KvbDate& date) {
    if (metadata == nullptr) {
        setError(kNoMetadata, HERE);
        return false;
    }
    int id = 0;
    if (!storedId(resource, &id, "setAccessDate", HERE)) return false;
    if (metadata->setResourceAccessDate(id, date.asDouble())) return true;
    takeMetadataError(HERE, "setAccessDate: the access date could not be stored");
    return false;
}

KvResource* RepositoryImpactAnalysisImpl::getObjectResource(const KvbString& repositoryIdentity,
                                                            const KvbString& objectType, const KvbString& name,
                                                            const KvbString& objectId,
                                                            const KvbString& objectUUID) {
    ManagerPtr manager(createKvResourceManager());
    if (!manager) {
        setError(kNoManager, HERE);
        return nullptr;
    }
    KvbString identity;
    if (!manager->getObjectIdentity(repositoryIdentity, objectType, objectId, objectUUID, identity) ||
        identity.isEmpty()) {
        setError(kvbStringFormat("The identity of the %S object %S could not be built.", objectType, objectId),
                 HERE);
        return nullptr;
    }
    if (KvResource* stored = findResource(objectType, identity)) return stored;
    return createResource(name, objectType, identity);
}

KvResource* RepositoryImpactAnalysisImpl::getDataResource(DataSourceDescription* description) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Get data resource.");
    if (repository == nullptr) return nullptr;
    if (description == nullptr) {
        setError("No data source description was given.", HERE);
        return nullptr;
    }
    const KvbString table = description->getTable();
    ManagerPtr manager(createKvResourceManager());
    if (!manager) {
        setError(kNoManager, HERE);
        return nullptr;
    }
    const KvbString connection = description->getConnection();
    const KvbString sourceType = description->getDataSourceType();
    KvbString identity;
    const bool isDatabase = table.isEmpty();
    const KvbString type(isDatabase ? "Database" : "Table");
    const bool built = isDatabase
                           ? manager->getDatabaseIdentity(connection, sourceType, identity)
                           : manager->getTableIdentity(connection, sourceType, description->getCatalog(),
                                                       description->getSchema(), table, identity);
    if (!built || identity.isEmpty()) {
        setError(kvbStringFormat("The identity of the %S resource could not be built.", type), HERE);
        return nullptr;
    }
    if (KvResource* stored = findResource(type, identity)) return stored;
    KvbString name = table;
    if (isDatabase && !manager->getDataSourceName(connection, name)) name = connection;
    return createResource(name, type, identity);
}

bool RepositoryImpactAnalysisImpl::renameResource(const KvbString& type, const KvbString& identity,
                                                  const KvbString& newName) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Renaming %S resource to %S", type, newName);
    if (repository == nullptr || backend == nullptr) return false;
    lastError = KvbString("");
    ResourcePtr stored(findResource(type, identity));
    if (!stored) {
        // A look-up that failed keeps its reason: it found nothing missing.
        if (lastError.isEmpty()) setError(kNotFoundToRename, HERE);
        return false;
    }
    const KvbString sql = kvbStringFormat("UPDATE %S SET RCS_NM = ? WHERE RCS_ID = ?", tableName("IMPRCS"));
    const KvbDatavar name(newName);
    const KvbDatavar id(stored->getId().asInt());
    if (backend->paramExec(sql, nullptr, 2, &name, &id)) return true;
    takeBackendError(HERE, "renameResource: the resource could not be renamed");
    return false;
}

void RepositoryImpactAnalysisImpl::setResourceLocator(KvResourceLocator* locatorIn) {
    if (locatorIn != nullptr) locator = locatorIn;
}

// ---------------------------------------------------------------- removal

bool RepositoryImpactAnalysisImpl::deleteUnused() {
    const KvbString resources = tableName("IMPRCS");
    const KvbString dependencies = tableName("IMPDEP");
    const KvbString sql = kvbStringFormat(
        "SELECT RCS_ID FROM %S WHERE RCS_ID NOT IN (SELECT DISTINCT RCS_ID FROM %S UNION SELECT DISTINCT RCS_USED "
        "FROM %S)",
        resources, dependencies, dependencies);
    OrderedSet ids;
    {
        CursorPtr cursor(backend->paramSelect(sql, 0));
        if (!cursor) {
            takeBackendError(HERE);
            return false;
        }
        if (walkRows(cursor.get(), [&] { ids.insert(cursor->getString(0).str()); }) == RowWalk::Failed) {
            takeBackendError(HERE);
            return false;
        }
    }
    if (ids.empty()) return true;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        setError(transaction.reason().isEmpty() ? reposBackendText(backend) : transaction.reason(), HERE);
        return false;
    }
    const KvbString remove = kvbStringFormat("DELETE FROM %S WHERE RCS_ID = ?", resources);
    for (const std::string& text : ids.items()) {
        const KvbDatavar id(KvbString(text).asInt());
        if (!backend->paramExec(remove, nullptr, 1, &id)) {
            takeBackendError(HERE, "An unused resource could not be deleted");
            return false;
        }
    }
    if (transaction.commit()) return true;
    takeBackendError(HERE, "The removal of the unused resources could not be committed");
    return false;
}

bool RepositoryImpactAnalysisImpl::removeUnusedResources() {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Removing unused resources.");
    if (repository == nullptr) return true;
    if (backend == nullptr) {
        takeBackendError(HERE);
        return false;
    }
    return deleteUnused();
}

bool RepositoryImpactAnalysisImpl::removeAllResources() {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Removing all resources.");
    if (repository == nullptr) return true;
    if (backend == nullptr) {
        takeBackendError(HERE);
        return false;
    }
    // Both tables go together: a failure between the two deletes used to
    // leave the dependencies gone and the resources in place.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        setError(transaction.reason().isEmpty() ? reposBackendText(backend) : transaction.reason(), HERE);
        return false;
    }
    for (const char* key : {"IMPDEP", "IMPRCS"}) {
        if (!backend->paramExec(kvbStringFormat("DELETE FROM %S", tableName(key)), nullptr, 0)) {
            takeBackendError(HERE, "removeAllResources: the resources could not be deleted");
            return false;
        }
    }
    if (transaction.commit()) return true;
    takeBackendError(HERE, "removeAllResources: the removal could not be committed");
    return false;
}

bool RepositoryImpactAnalysisImpl::removeResource(KvResource* resource) { return removeResourceIfNotUsed(resource); }

bool RepositoryImpactAnalysisImpl::removeResourceIfNotUsed(KvResource* resource) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Removing resource if not used.");
    if (repository == nullptr) return true;
    if (resource == nullptr) {
        setError(kvbStringFormat("removeResourceIfNotUsed: %s", kNoResource), HERE);
        return false;
    }
    if (backend == nullptr) {
        takeBackendError(HERE);
        return false;
    }
    lastError = KvbString("");
    ResourcePtr stored(findResource(resource->getType(), resource->getIdentity()));
    if (!stored) return lastError.isEmpty();  // not stored: nothing to do; a failed lookup is no success
    const KvbDatavar id(stored->getId().asInt());
    const KvbString dependencies = tableName("IMPDEP");
    const KvbString countSql = kvbStringFormat(
        "SELECT COUNT(*) FROM %S WHERE RCS_ID IN (SELECT RCS_USED FROM %S WHERE RCS_ID = ? UNION SELECT RCS_ID "
        "FROM %S WHERE RCS_USED = ?)",
        tableName("IMPRCS"), dependencies, dependencies);
    int uses = 1;
    {
        CursorPtr cursor(backend->paramSelect(countSql, 2, &id, &id));
        if (!cursor) {
            takeBackendError(HERE);
            return false;
        }
        const int status = cursor->next();
        if (status == FETCH_ERROR) {
            takeBackendError(HERE);
            return false;
        }
        if (status == FETCH_ROW) uses = cursor->getInt(0);
    }
    if (uses != 0) {
        setError(kStillUsed, HERE);
        return false;
    }
    // The resource and the sweep that follows it go together.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        setError(transaction.reason().isEmpty() ? reposBackendText(backend) : transaction.reason(), HERE);
        return false;
    }
    if (!backend->paramExec(kvbStringFormat("DELETE FROM %S WHERE RCS_ID = ?", tableName("IMPRCS")), nullptr, 1,
                            &id)) {
        takeBackendError(HERE, "removeResourceIfNotUsed: the resource could not be deleted");
        return false;
    }
    if (!deleteUnused()) return false;
    if (transaction.commit()) return true;
    takeBackendError(HERE, "removeResourceIfNotUsed: the removal could not be committed");
    return false;
}

bool RepositoryImpactAnalysisImpl::removeDependentResources(KvResource* resource) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Removing dependent resources.");
    if (resource == nullptr) {
        setError(kvbStringFormat("removeDependentResources: %s", kNoResource), HERE);
        return false;
    }
    if (metadata == nullptr || backend == nullptr) {
        setError(kNoMetadata, HERE);
        return false;
    }
    lastError = KvbString("");
    ResourcePtr stored(findResource(resource->getType(), resource->getIdentity()));
    if (!stored) {
        if (lastError.isEmpty())
            setError(kvbStringFormat("The %S resource \"%S\" is not stored.", resource->getType(), resource->getName()),
                     HERE);
        return false;
    }
    int id = 0;
    if (!storedId(stored.get(), &id, "removeDependentResources", HERE)) return false;
    // Unsetting the date re-arms the table's database link; the two writes
    // go together.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        setError(transaction.reason().isEmpty() ? reposBackendText(backend) : transaction.reason(), HERE);
        return false;
    }
    if (!setAccessDate(stored.get(), KvbDate(0.0))) return false;
    if (!metadata->removeResourceDependencies(id)) {
        takeMetadataError(HERE, "removeDependentResources: the dependencies could not be deleted");
        return false;
    }
    if (transaction.commit()) return true;
    takeBackendError(HERE, "removeDependentResources: the removal could not be committed");
    return false;
}
