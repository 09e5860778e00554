#pragma once

// The fixed data of a new repository: the monitor event actions, the
// property values of executions, the default dimensions, threshold and report
// group of the dashboard (the 24 profile metric columns are the schema's:
// schema/repos_metric_columns.h).
// The operations that write them are RepositoryImpl's (versiondata.cpp).

#include "kvbase/kvb_datavar.h"
#include "schema/repos_metric_columns.h"

struct ReposEventAction {
    const char* code;
    const char* description;
    const char* isDefault;  // "Y" or "N"
};
inline constexpr int kReposEventActionCount = 11;
extern const ReposEventAction kReposEventActions[kReposEventActionCount];

struct ReposExecutionProperty {
    const char* name;
    const char* value;
};
inline constexpr int kReposExecutionPropertyCount = 10;
extern const ReposExecutionProperty kReposExecutionProperties[kReposExecutionPropertyCount];

// id -1: the id is drawn from UCURID when the dimension is inserted.
struct ReposDefaultDimension {
    int id;
    const char* name;
    const char* description;
};
inline constexpr int kReposDefaultDimensionCount = 6;
extern const ReposDefaultDimension kReposDefaultDimensions[kReposDefaultDimensionCount];

// One band of the default threshold (THRHLD row 1).
struct ReposThresholdBand {
    const char* name;
    double start;
    double end;
    bool endIsInt;  // the first two ends are stored as integers, the last as a real
    int color;
};
inline constexpr int kReposThresholdBandCount = 3;
extern const ReposThresholdBand kReposThresholdBands[kReposThresholdBandCount];
// The end of a band as it is bound.
KvbDatavar reposThresholdBandEnd(const ReposThresholdBand& band);

inline constexpr int kReposDefaultThresholdId = 1;
inline constexpr const char* kReposDefaultThresholdName = "Default";
inline constexpr const char* kReposDefaultThresholdDesc = "Default threshold";

inline constexpr int kReposDefaultGroupId = 1;
inline constexpr const char* kReposDefaultGroupName = "Default";
inline constexpr const char* kReposDefaultGroupDesc = "Default dashboard";
inline constexpr int kReposDefaultGroupIntervals = 7;
inline constexpr int kReposDefaultGroupIntervalLength = 24;

// ---------------------------------------------------------------- upgrade data
//
// The fixed data of the upgrade of an older repository (the operations are
// RepositoryImpl's, repositoryimpl_dataupgrade.cpp).

// The old next-id tables were keyed by a number; the unified one is keyed by
// table name. CURID held the profile counters, MCURID the monitor ones.
struct ReposOldCounterKey {
    int key;            // NI_KEY of the old table
    const char* table;  // NI_KEY of UCURID
};
inline constexpr int kReposProfileCounterKeyCount = 12;
extern const ReposOldCounterKey kReposProfileCounterKeys[kReposProfileCounterKeyCount];
inline constexpr int kReposMonitorCounterKeyCount = 11;
extern const ReposOldCounterKey kReposMonitorCounterKeys[kReposMonitorCounterKeyCount];

// Columns whose names were shortened: each statement (formatted with the
// table's quoted name) copies the old column into the new one, where the
// table still has the old column.
struct ReposRenamedColumn {
    const char* table;
    const char* oldColumn;
    const char* statement;
};
inline constexpr int kReposRenamedColumnCount = 7;
extern const ReposRenamedColumn kReposRenamedColumns[kReposRenamedColumnCount];

// One step that fills a column left empty by older versions: the select
// lists the keys of the rows lacking a value, the update gives each row
// its value (a fresh UUID, or the operating-system user for every row).
// Both texts are formatted with the table's quoted name.
struct ReposFillStep {
    const char* name;     // of the RepositoryImpl operation, for the log
    const char* logText;  // logged before the step; null for none
    const char* table;
    const char* select;
    const char* update;
    const char* column;  // the column update sets
    const char* key;     // the column select reads and update matches
    bool currentUser;  // the value is the user name rather than a new UUID
};
enum ReposFillStepIndex : int {
    kReposFillTaskUUIDs = 0,
    kReposFillRepositoryUUID,
    kReposFillRuleUUIDs,
    kReposFillRuleCreators,
    kReposFillCustomMetricUUIDs,
    kReposFillSourceUUIDs,
    kReposFillExplorationUUIDs,
    kReposFillStepCount
};
extern const ReposFillStep kReposFillSteps[kReposFillStepCount];
