// Object lineage analysis: what a task, rule, data exploration or profile job
// uses becomes its dependency set.
//
// Every analysis gathers a list and ends in setDependencies, whose rewrite of
// the object's rows is all or nothing. Everything before it only reads and
// finds or stores resources, so a read that fails stops the analysis before
// the rewrite: a partial list handed to the rewrite would remove rows that
// are still true and report success.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "access/repos_owners.h"
#include "domain/base_rdaimpl_frame.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvdom/kvdom.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository.h"
#include "services/lineage/repimpact.h"

namespace {

constexpr const char* kSource = "repimpact_analysis";
// The resource ids an analysis draws at a time; at most one block less one
// id goes unused per analysis that stores anything.
constexpr int kResourceIdBlock = 64;

// Event documents come from callers and are read whole into memory; a
// document past this size is not read at all.
constexpr std::size_t kMaxEventDocumentBytes = 64u * 1024u;

template <class T>
using Owned = LineageOwned<T>;
using ResourcePtr = Owned<KvResource>;
using ListPtr = Owned<KvResourceList>;
using ManagerPtr = Owned<KvResourceManager>;
using CursorPtr = ReposCursorPtr;

// Distinct texts in the order they were met.
class DistinctTexts {
  public:
    void insert(std::string text) {
        if (seen_.insert(text).second) order_.push_back(std::move(text));
    }
    const std::vector<std::string>& items() const { return order_; }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> order_;
};

// A column's value as text; the backends give the text of a big string here.
KvbString textOf(ReposDataAccessCursor* cursor, int column) { return cursor->getValue(column).asString(); }

// What failed (words), then the text a domain object keeps of its last
// failure, which says why.
template <class Object>
KvbString objectError(Object* object, const char* words) {
    KvbString text;
    if (object != nullptr) object->getErrorMessage(text);
    return reposJoinReason(KvbString(words), text);
}

KvbString repositoryError(Repository* repository, const char* words) {
    return reposJoinReason(KvbString(words), repository->getErrorMessage());
}

bool isNamed(const KvbString& text, const char* name) { return text.compare(KvbString(name), true) == 0; }

// Every non-empty value of the columns called column (letter case ignored:
// the roads spell result columns differently) joins keys. False on a fetch
// error.
bool collectKeys(ReposDataAccessCursor* cursor, const char* column, DistinctTexts& keys) {
    std::vector<int> columns;
    for (int i = 0; i < cursor->getNumCols(); ++i)
        if (cursor->getColName(i).compare(KvbString(column), false) == 0) columns.push_back(i);
    return walkRows(cursor, [&] {
               for (int i : columns) {
                   const KvbString key = textOf(cursor, i);
                   if (!key.isEmpty()) keys.insert(key.str());
               }
           }) != RowWalk::Failed;
}

}  // namespace

// What an analysis gathers: the list it hands to setDependencies, and the
// identities the list holds, so that a resource met again (a database many
// tables name) costs neither a look-up nor a walk of the list.
struct RepositoryImpactAnalysisImpl::Gathered {
    explicit Gathered(KvResourceList* created) : list(created) {}
    ListPtr list;
    std::unordered_set<std::string> identities;
};

#define HERE __LINE__

namespace {

// Hands every row of a read that object opened to keep, which answers false
// when it could not keep the row (having set lastError). A read that could
// not be made (a null cursor) or that fails part-way sets lastError for line:
// words, then the reason. False on any failure: a row lost to a failed read
// would drop its dependency when the list is written.
template <class Object, class Keep>
bool keepEveryRow(RepositoryImpactAnalysisImpl& analysis, Object* object, ReposDataAccessCursor* cursor,
                  const char* words, int line, Keep&& keep) {
    if (cursor == nullptr) {
        analysis.setError(objectError(object, words), line);
        return false;
    }
    bool kept = true;
    const RowWalk walk = walkRows(cursor, [&] { return kept = keep(); });
    if (!kept) return false;
    if (walk == RowWalk::Failed) {
        analysis.setError(rowsFailure(cursor, objectError(object, words)), line);
        return false;
    }
    return true;
}

}  // namespace

bool RepositoryImpactAnalysisImpl::analyzeObject(KvResource* objectResource, const KvbString& repositoryIdentity,
                                                 const KvbString& objectType, const KvbString& objectId,
                                                 const KvbString& objectUUID) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Analyzing %S with id=%S and uuid=%S.", objectType, objectId,
             objectUUID);
    if (objectResource == nullptr) {
        setError("analyzeObject: No resource was given.", HERE);
        return false;
    }
    if (repository == nullptr || backend == nullptr) {
        setError("analyzeObject: the impact analysis has no repository.", HERE);
        return false;
    }
    enum class Kind { Task, Rule, DataExploration, ProfileJob, NothingToDo };
    static const struct {
        const char* type;
        Kind kind;
    } kKinds[] = {
        {"Task", Kind::Task},
        {"Rule", Kind::Rule},
        {"DataExploration", Kind::DataExploration},
        {"ProfileJob", Kind::ProfileJob},
        // These use nothing that lineage records.
        {"Source", Kind::NothingToDo},
        {"Field", Kind::NothingToDo},
        {"CustomMetric", Kind::NothingToDo},
        {"Collection", Kind::NothingToDo},
    };
    const auto* match = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) {
        return !objectType.isNull() && isNamed(objectType, k.type);
    });
    if (match == std::end(kKinds)) {
        setError(kvbStringFormat("The object type %S was not found to analyze", objectType), HERE);
        return false;
    }
    if (match->kind == Kind::NothingToDo) return true;

    bool isNumber = false;
    const int id = objectId.asInt(&isNumber);
    if (!isNumber) {
        setError(kvbStringFormat("analyzeObject: the %S id \"%S\" is not a number.", objectType, objectId), HERE);
        return false;
    }
    // The resources the analysis stores and the object's new dependency set
    // are one unit (the rewrite's own level sits inside it): an analysis
    // that fails part-way leaves the lineage as it was, and one that
    // succeeds pays for one commit.
    BaseRDAImpl::WriteUnit unit(backend);
    if (!unit.begin()) {
        setError(kvbStringFormat("analyzeObject: the analysis could not begin its transaction: %S", unit.reason()),
                 HERE);
        return false;
    }
    bool analysed = true;
    // The resources an analysis finds unstored are stored as they are met;
    // their ids come in blocks, so that the counter row is written once per
    // block. An analysis that stores nothing draws nothing.
    IdBlockScope resourceIds(idBlocksOf(metadata), "IMPRCS", kResourceIdBlock,
                             IdBlockScope::Refill{});
    switch (match->kind) {
        case Kind::Task: analysed = analyzeTask(objectResource, repositoryIdentity, id); break;
        case Kind::Rule: analysed = analyzeRule(objectResource, repositoryIdentity, id); break;
        case Kind::DataExploration: analysed = analyzeDataExploration(objectResource, id); break;
        case Kind::ProfileJob: analysed = analyzeProfileJob(objectResource, repositoryIdentity, id); break;
        case Kind::NothingToDo: break;
    }
    if (!analysed) return false;  // the unit rolls back
    if (unit.commit()) return true;
    setError(kvbStringFormat("analyzeObject: the analysis could not be committed: %S", unit.reason()), HERE);
    return false;
}

// ---------------------------------------------------------------- the four kinds

bool RepositoryImpactAnalysisImpl::analyzeTask(KvResource* objectResource, const KvbString& repositoryIdentity,
                                               int taskId) {
    Gathered list(createResourceList());
    if (!list.list) {
        setError("Out of memory while analysing a task.", HERE);
        return false;
    }
    DistinctTexts ruleKeys;
    {
        Owned<MonitorRepositoryDataAccess> monitor(repository->createMonitorDataAccess());
        if (!monitor) {
            setError(repositoryError(repository, "The monitor data access object could not be made."), HERE);
            return false;
        }
        CursorPtr rules(monitor->getTaskRules(taskId));
        if (!rules || !collectKeys(rules.get(), "RU_ID", ruleKeys)) {
            setError(objectError(monitor.get(), "The rules of the task could not be read."), HERE);
            return false;
        }
    }
    ManagerPtr manager(createKvResourceManager());
    if (!addDependentRules(manager.get(), repositoryIdentity, "RU_ID", ruleKeys.items(), list)) return false;
    if (!addDependentEventResources(manager.get(), taskId, ruleKeys.items(), list)) return false;
    return rewriteDependencies(objectResource, list.list.get(), true);
}

bool RepositoryImpactAnalysisImpl::analyzeRule(KvResource* objectResource, const KvbString& repositoryIdentity,
                                               int ruleId) {
    Gathered list(createResourceList());
    if (!list.list) {
        setError("Out of memory while analysing a rule.", HERE);
        return false;
    }
    // Without the object, or with a query that fails, the list would miss
    // what the rule uses and the rewrite would wipe its recorded lineage.
    Owned<CommonRepositoryDataAccess> common(repository->createCommonDataAccess());
    if (!common) {
        setError(repositoryError(repository, "The common data access object could not be made."), HERE);
        return false;
    }
    ManagerPtr manager(createKvResourceManager());
    {
        CursorPtr metrics(common->getRuleCustomMetrics(ruleId));
        if (!keepEveryRow(*this, common.get(), metrics.get(), "The custom metrics of the rule could not be read.",
                          HERE, [&] {
                              const KvbString metricId = textOf(metrics.get(), 0);
                              return metricId.isEmpty() || addCustomMetricResource(common.get(), manager.get(),
                                                                                   repositoryIdentity, metricId, list);
                          }))
            return false;
    }
    {
        // Fields that could not be read would leave the rule's lineage
        // without its members once the rewrite runs.
        CursorPtr fields(common->getRuleFields(ruleId));
        if (!keepEveryRow(*this, common.get(), fields.get(), "The fields of the rule could not be read.", HERE, [&] {
                const KvbString field = textOf(fields.get(), 0);
                return field.isEmpty() || addFieldResource(manager.get(), repositoryIdentity, field, list);
            }))
            return false;
    }
    common.reset();
    return rewriteDependencies(objectResource, list.list.get(), true);
}

bool RepositoryImpactAnalysisImpl::analyzeDataExploration(KvResource* objectResource, int projectId) {
    Gathered list(createResourceList());
    if (!list.list) {
        setError("Out of memory while analysing a data exploration.", HERE);
        return false;
    }
    {
        Owned<ExplorerRepositoryDataAccess> explorer(repository->createExplorerDataAccess());
        if (!explorer) {
            setError(repositoryError(repository, "The exploration data access object could not be made."), HERE);
            return false;
        }
        CursorPtr tables(explorer->getProjectTables(projectId));
        ManagerPtr manager(createKvResourceManager());
        if (!keepEveryRow(*this, explorer.get(), tables.get(), "The tables of the data exploration could not be read.",
                          HERE, [&] {
                              // PRJ_ID, TBL_NM, TBL_SCH, CON_CNSTR, TBL_CAT
                              return addDatabaseAndTable(manager.get(), textOf(tables.get(), 3),
                                                         textOf(tables.get(), 4), textOf(tables.get(), 2),
                                                         textOf(tables.get(), 1), list);
                          }))
            return false;
    }
    return rewriteDependencies(objectResource, list.list.get(), true);
}

bool RepositoryImpactAnalysisImpl::analyzeProfileJob(KvResource* objectResource, const KvbString& repositoryIdentity,
                                                     int jobId) {
    Gathered list(createResourceList());
    if (!list.list) {
        setError("Out of memory while analysing a profile job.", HERE);
        return false;
    }
    // The analysis knows these kinds completely; the others (files recorded
    // from events, for one) are carried over as they are.
    static const std::vector<std::string> kReplacedTypes = {"Rule", "Table", "CustomMetric", "Database"};
    if (!keepOtherDependencies(objectResource, kReplacedTypes, list)) return false;

    Owned<ProfileRepositoryDataAccess> profile(repository->createProfileDataAccess());
    if (!profile) {
        setError(repositoryError(repository, "The profile data access object could not be made."), HERE);
        return false;
    }
    DistinctTexts ruleKeys;
    {
        CursorPtr rules(profile->getAllProfileJobTableRules(jobId));
        if (!rules || !collectKeys(rules.get(), "BR_ID", ruleKeys)) {
            setError(rowsFailure(rules.get(),
                                 objectError(profile.get(), "The table rules of the profile job could not be read.")),
                     HERE);
            return false;
        }
    }
    ManagerPtr manager(createKvResourceManager());
    if (!addDependentRules(manager.get(), repositoryIdentity, "RU_ID", ruleKeys.items(), list)) return false;
    if (!addProfileJobTables(profile.get(), manager.get(), repositoryIdentity, jobId, list)) return false;
    profile.reset();
    return rewriteDependencies(objectResource, list.list.get(), true);
}

// ---------------------------------------------------------------- what the kinds use

bool RepositoryImpactAnalysisImpl::addDependentRules(KvResourceManager* manager, const KvbString& repositoryIdentity,
                                                     const char* keyColumn, const std::vector<std::string>& keys,
                                                     Gathered& list) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Adding dependent business rules.");
    const bool byId = KvbString(keyColumn).compare(KvbString("RU_ID"), false) == 0;
    const KvbString sql =
        kvbStringFormat("SELECT RU_UUID,RU_ID,RU_DESC FROM %S WHERE %s=?", tableName("RULE"), keyColumn);
    struct Rule {
        KvbString uuid, id, description;
    };
    for (const std::string& key : keys) {
        KvbDatavar value{KvbString(key)};
        if (byId) {
            bool isNumber = false;
            const int id = KvbString(key).asInt(&isNumber);
            if (!isNumber) {
                reposLog(logger, KVLOG_WARNING, kSource, HERE, "The rule key \"%s\" is not a number; it is left out.",
                         key.c_str());
                continue;
            }
            value = KvbDatavar(id);
        }
        // The rows are read before anything is stored, so no backend cursor
        // stays open across the writes.
        std::vector<Rule> rules;
        {
            CursorPtr cursor(backend->paramSelect(sql, 1, &value));
            if (!cursor) {
                takeBackendError(HERE);
                return false;
            }
            if (walkRows(cursor.get(), [&] {
                    rules.push_back({textOf(cursor.get(), 0), textOf(cursor.get(), 1), textOf(cursor.get(), 2)});
                }) == RowWalk::Failed) {
                takeBackendError(HERE);
                return false;
            }
        }
        for (const Rule& rule : rules) {
            KvbString identity;
            if (manager == nullptr ||
                !manager->getObjectIdentity(repositoryIdentity, "Rule", rule.id, rule.uuid, identity) ||
                identity.isEmpty()) {
                reposLog(logger, KVLOG_INFO, kSource, HERE, "No identity for the rule %S; it is left out.", rule.id);
                continue;
            }
            if (!addResourceToList(list, rule.description, "Rule", identity)) return false;
        }
    }
    return true;
}

bool RepositoryImpactAnalysisImpl::addDependentEventResources(KvResourceManager* manager, int taskId,
                                                              const std::vector<std::string>& ruleIds,
                                                              Gathered& list) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Adding dependent event objects.");
    const KvbString sql = kvbStringFormat("SELECT EV_CODE, EV_DATA FROM %S WHERE JB_ID=? AND RU_ID=?",
                                          tableName("RULEVT"));
    const KvbDatavar task(taskId);
    for (const std::string& key : ruleIds) {
        bool isNumber = false;
        const KvbDatavar rule(KvbString(key).asInt(&isNumber));
        if (!isNumber) continue;  // logged by addDependentRules
        std::vector<KvbString> documents;
        {
            CursorPtr cursor(backend->paramSelect(sql, 2, &task, &rule));
            if (!cursor) {
                takeBackendError(HERE);
                return false;
            }
            if (walkRows(cursor.get(), [&] { documents.push_back(textOf(cursor.get(), 1)); }) ==
                RowWalk::Failed) {
                takeBackendError(HERE);
                return false;
            }
        }
        for (const KvbString& document : documents) {
            // A document that cannot be read adds nothing and the task is
            // still analysed; a resource that cannot be stored fails it.
            bool storeFailed = false;
            addResourcesFromEvent(manager, list, document, &storeFailed);
            if (storeFailed) return false;
        }
    }
    return true;
}

bool RepositoryImpactAnalysisImpl::addProfileJobTables(ProfileRepositoryDataAccess* profile,
                                                       KvResourceManager* manager,
                                                       const KvbString& repositoryIdentity, int jobId,
                                                       Gathered& list) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Adding profile job tables.");
    struct Table {
        KvbString connection, catalog, schema, name, fileName, kind;
        int id = 0;
    };
    std::vector<Table> tables;
    {
        CursorPtr cursor(profile->getProfileJobDSNTables(jobId));
        if (!keepEveryRow(*this, profile, cursor.get(), "The tables of the profile job could not be read.", HERE, [&] {
                // DSN_NAME, DSN_CONN, TBL_CAT, TBL_SCH, TBL_NAME, FNAME, DSN_TEXT, TBL_ID
                tables.push_back({textOf(cursor.get(), 1), textOf(cursor.get(), 2), textOf(cursor.get(), 3),
                                  textOf(cursor.get(), 4), textOf(cursor.get(), 5), textOf(cursor.get(), 6),
                                  cursor->getInt(7)});
                return true;
            }))
            return false;
    }
    Owned<CommonRepositoryDataAccess> common;
    DistinctTexts metricIds;
    for (const Table& table : tables) {
        const KvbString& kind = table.kind;
        if (kind.isEmpty()) {
            reposLog(logger, KVLOG_INFO, kSource, HERE, "Unable to determine Lineage DNS Type for profile");
        } else if (isNamed(kind, "N") || isNamed(kind, "D") || isNamed(kind, "S")) {
            if (!addDatabaseAndTable(manager, table.connection, table.catalog, table.schema, table.name, list))
                return false;
        } else if (isNamed(kind, "Y")) {
            KvbString identity;
            if (table.fileName.isEmpty()) {
                reposLog(logger, KVLOG_WARNING, kSource, HERE,
                         "Found file based table without filename for lineage of profile.");
            } else if (manager != nullptr && manager->getFileIdentity(table.fileName, table.name, identity)) {
                if (!addResourceToList(list, table.name, "File", identity)) return false;
            }
        } else if (isNamed(kind, "C")) {
            reposLog(logger, KVLOG_INFO, kSource, HERE,
                     "Found table global category (Collection) in profile, not recording lineage");
        } else {
            reposLog(logger, KVLOG_INFO, kSource, HERE, "Unable to determine Lineage DNS Type(\"%S\") for profile",
                     kind);
        }

        // The custom metrics on the table, and those its field maps name.
        for (int pass = 0; pass < 2; ++pass) {
            CursorPtr cursor(pass == 0 ? profile->getProfileJobTableMetrics(table.id)
                                       : profile->getAllProfileJobTableMetricFieldMaps(jobId, table.id));
            if (!cursor) {
                setError(objectError(profile, "The custom metrics of a profile job table could not be read."),
                         HERE);
                return false;
            }
            int column = -1;
            for (int i = 0; i < cursor->getNumCols() && column < 0; ++i)
                if (isNamed(cursor->getColName(i), "CM_ID")) column = i;
            if (column < 0) continue;
            // A metric row lost to a failed read would drop its dependency.
            if (walkRows(cursor.get(), [&] {
                    const KvbString metricId = textOf(cursor.get(), column);
                    if (!metricId.isEmpty()) metricIds.insert(metricId.str());
                }) == RowWalk::Failed) {
                setError(rowsFailure(cursor.get(), objectError(profile, "The custom metrics of a profile job "
                                                                        "table could not be read.")),
                         HERE);
                return false;
            }
        }
    }
    if (metricIds.items().empty()) return true;
    common.reset(repository->createCommonDataAccess());
    if (!common) {
        setError(repositoryError(repository, "The common data access object could not be made."), HERE);
        return false;
    }
    for (const std::string& metricId : metricIds.items())
        if (!addCustomMetricResource(common.get(), manager, repositoryIdentity, KvbString(metricId), list))
            return false;
    return true;
}

bool RepositoryImpactAnalysisImpl::addCustomMetricResource(CommonRepositoryDataAccess* common,
                                                           KvResourceManager* manager,
                                                           const KvbString& repositoryIdentity,
                                                           const KvbString& customMetricId, Gathered& list) {
    bool isNumber = false;
    const int id = customMetricId.asInt(&isNumber);
    if (!isNumber || id <= 0) {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "The custom metric id \"%S\" names no metric; it is left out.",
                 customMetricId);
        return true;
    }
    // A metric that cannot be looked up fails the analysis; one that is
    // not there is only left out.
    CursorPtr cursor(common->findCustomMetric(id, KvbString(""), KvbString("")));
    if (!cursor) {
        setError(objectError(common, "The custom metric could not be read."), HERE);
        return false;
    }
    const int status = firstRow(cursor.get());
    if (status == FETCH_ERROR) {
        setError(rowsFailure(cursor.get(), objectError(common, "The custom metric could not be read.")), HERE);
        return false;
    }
    if (status == FETCH_END) {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "The custom metric %d was not found; it is left out.", id);
        return true;
    }
    // CM_ID, CM_DESC, CM_PREXP, CM_EXP, CM_POSTXP, CM_UUID
    KvbString identity;
    if (manager == nullptr ||
        !manager->getObjectIdentity(repositoryIdentity, "CustomMetric", textOf(cursor.get(), 0),
                                    textOf(cursor.get(), 5), identity) ||
        identity.isEmpty()) {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "No identity for the custom metric %d; it is left out.", id);
        return true;
    }
    return addResourceToList(list, textOf(cursor.get(), 1), "CustomMetric", identity);
}

bool RepositoryImpactAnalysisImpl::addFieldResource(KvResourceManager* manager, const KvbString& repositoryIdentity,
                                                    const KvbString& fieldName, Gathered& list) {
    KvbString identity;
    if (manager == nullptr ||
        !manager->getObjectIdentity(repositoryIdentity, "Field", fieldName, KvbString(""), identity) ||
        identity.isEmpty()) {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "No identity for the field %S; it is left out.", fieldName);
        return true;
    }
    return addResourceToList(list, fieldName, "Field", identity);
}

bool RepositoryImpactAnalysisImpl::addDatabaseAndTable(KvResourceManager* manager, const KvbString& connection,
                                                       const KvbString& catalog, const KvbString& schema,
                                                       const KvbString& table, Gathered& list) {
    if (manager == nullptr) return true;
    KvbString type("ODBC");
    manager->getDataSourceType(connection, type);
    if (!connection.isEmpty() && !type.isEmpty()) {
        KvbString identity;
        if (manager->getDatabaseIdentity(connection, type, identity) && !identity.isEmpty()) {
            KvbString name;
            if (!manager->getDataSourceName(connection, name)) name = connection;
            if (!addResourceToList(list, name, "Database", identity)) return false;
        } else {
            // The connection is not logged: it may hold a password.
            reposLog(logger, KVLOG_INFO, kSource, HERE, "No identity for the database of table %S; it is left out.",
                     table);
        }
    }
    KvbString identity;
    if (!manager->getTableIdentity(connection, type, catalog, schema, table, identity) || identity.isEmpty()) {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "No identity for the table %S; it is left out.", table);
        return true;
    }
    return addResourceToList(list, table, "Table", identity);
}

bool RepositoryImpactAnalysisImpl::addResourceToList(Gathered& list, const KvbString& name,
                                                     const KvbString& type, const KvbString& identity) {
    if (identity.isEmpty()) return true;
    // A resource the list holds already (a database that many tables name)
    // needs no second look-up.
    if (list.identities.count(identity.str()) != 0) return true;
    lastError = KvbString("");
    ResourcePtr stored(createResource(name, type, identity));
    if (!stored) {
        if (lastError.isEmpty())
            setError(kvbStringFormat("The %S resource \"%S\" could be neither found nor stored.", type, name), HERE);
        return false;
    }
    if (appendCopy(list.list.get(), stored.get())) {
        list.identities.insert(identity.str());
        return true;
    }
    setError("Out of memory while gathering resources.", HERE);
    return false;
}

bool RepositoryImpactAnalysisImpl::makeLogFileResource(KvResourceManager* manager, const KvbString& directory,
                                                       const KvbString& fileName, KvbString& outName,
                                                       KvbString& outType, KvbString& outIdentity) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Adding log file resource.");
    // Directory and name are joined as they come, with no separator between
    // them: the identities of log files recorded so far were made this way,
    // and a changed form would record every log file a second time.
    const KvbString path(directory.str() + fileName.str());
    KvbString identity;
    if (path.isEmpty() || manager == nullptr || !manager->getFileIdentity(path, fileName, identity)) return false;
    outName = fileName;
    outType = KvbString("File");
    outIdentity = identity;
    return true;
}

bool RepositoryImpactAnalysisImpl::addResourcesFromEvent(KvResourceManager* manager, Gathered& list,
                                                         const KvbString& document, bool* storeFailed) {
    reposLog(logger, KVLOG_TRACE, kSource, HERE, "Adding resources from event.");
    *storeFailed = false;
    if (manager == nullptr) return true;
    if (document.length() > kMaxEventDocumentBytes) {
        reposLog(logger, KVLOG_WARNING, kSource, HERE, "An event document of %zu bytes is over the limit of %zu; it is not read.",
                 document.length(), kMaxEventDocumentBytes);
        return false;
    }
    KvDom dom;
    if (!dom.loadXML(document)) {
        reposLog(logger, KVLOG_WARNING, kSource, HERE, "An event document could not be read: %S",
                 dom.getErrorMessage());
        return false;
    }
    const KvDomNode root = dom.getRoot();
    std::map<std::string, KvbString> values;  // a key given twice: the last counts
    for (KvDomNode child = root.getFirstChild(); !child.isNull(); child = child.getNextSibling())
        values[child.getName().str()] = child.getValue();
    auto value = [&values](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? KvbString("") : found->second;
    };

    auto add = [&](const KvbString& name, const KvbString& type, const KvbString& identity) {
        if (!addResourceToList(list, name, type, identity)) *storeFailed = true;
        return !*storeFailed;
    };
    auto addLogFile = [&](const KvbString& directory, const KvbString& fileName) {
        KvbString name, type, identity;
        return !makeLogFileResource(manager, directory, fileName, name, type, identity) ||
               add(name, type, identity);
    };
    auto addNamedFile = [&](const KvbString& path) {
        KvbString directory, name, identity;
        kvbParsePath(path, directory, name);
        if (name.isEmpty()) name = path;
        return !manager->getFileIdentity(path, name, identity) || add(name, KvbString("File"), identity);
    };
    auto addLocated = [&](const KvbString& uri) {
        if (locator == nullptr) return true;
        // The locator hands the resource over; it is released here.
        ResourcePtr located(locator->findResourceByURI(uri));
        return !located || add(located->getName(), located->getType(), located->getIdentity());
    };
    auto addVariableAndLogFiles = [&] {
        const KvbString varfile = value("varfile");
        const KvbString logfile = value("logfile");
        return (varfile.isEmpty() || addNamedFile(varfile)) &&
               (logfile.isEmpty() || addLogFile(value("logdir"), logfile));
    };

    if (root.nameIs("progexec")) {
        addLogFile(value("path"), value("prog"));
    } else if (root.nameIs("filelog")) {
        addLogFile(value("path"), value("name"));
    } else if (root.nameIs("tablewrite")) {
        const KvbString table = value("table");
        if (!table.isEmpty())
            *storeFailed = !addDatabaseAndTable(manager, value("connect"), value("catalog"), value("schema"), table,
                                                list);
    } else if (root.nameIs("treljob")) {
        const KvbString job = value("jobname");
        if (!job.isEmpty()) addNamedFile(job);
    } else if (root.nameIs("profile")) {
        const KvbString prog = value("prog");
        if (prog.isEmpty() || addLocated(prog)) addVariableAndLogFiles();
    } else if (root.nameIs("trellon")) {
        const KvbString prog = value("prog");
        bool ok = true;
        if (!prog.isEmpty()) {
            KvbString uri;
            if (generateURIReferenceFromFilename(prog, uri))
                ok = uri.isEmpty() || addLocated(uri);
            else
                ok = addNamedFile(prog);
        }
        if (ok) addVariableAndLogFiles();
    } else {
        reposLog(logger, KVLOG_INFO, kSource, HERE, "The event document \"%S\" records no lineage.", root.getName());
    }
    return !*storeFailed;
}

bool RepositoryImpactAnalysisImpl::keepOtherDependencies(KvResource* resource,
                                                         const std::vector<std::string>& replacedTypes,
                                                         Gathered& list) {
    // A failed read must not pass for "nothing to keep": the rewrite would
    // then drop every carried-over row.
    lastError = KvbString("");
    ListPtr current(getDependentResources(resource, 0));
    if (!current) {
        setError("Out of memory while reading the current dependencies.", HERE);
        return false;
    }
    if (!lastError.isEmpty()) return false;
    current->reset();
    while (current->next()) {
        KvResource* used = current->current();
        const KvbString type = used->getType();
        if (type.isEmpty()) continue;
        const bool replaced = std::any_of(replacedTypes.begin(), replacedTypes.end(),
                                          [&](const std::string& t) { return isNamed(type, t.c_str()); });
        if (replaced) continue;
        if (!appendCopy(list.list.get(), used)) {
            setError("Out of memory while gathering resources.", HERE);
            return false;
        }
        list.identities.insert(used->getIdentity().str());
    }
    return true;
}
