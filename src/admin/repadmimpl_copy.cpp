// Copying every row of one open, current repository into another.
//
// Order: the per-id result tables (HSM/HCM, then FRQDST), then three passes
// over the main dictionary (BIGSTR emptied; every table but KEYVAL, INFO and
// BIGSTR replaced; INFO appended), then every NCOA table replaced.
//
// Invariants:
//  1. Everything the copy changes in the target happens inside one
//     transaction of the target's backend: a failure anywhere rolls it back
//     and the target is as it was before the call.
//  2. A copy is refused, touching nothing, when source and target are one
//     repository (one object, one connection and prefix, or one SQLite file
//     reached by either road): replacing the target's rows would empty it.
//  3. The copy reports success only when every row it read was written: a
//     fetch error, a failed bind or a failed insert ends it with false.
//  4. Big strings are written anew in the target; the target's BIGSTR
//     counter never falls below an id in use, even after UCURID was taken
//     over from the source.
//  5. Rows pass one at a time from the source's cursor to the target's kept
//     insert statement; nothing holds a table whole, so memory does not grow
//     with the table and a row costs the same in a table of any size.
//  6. A name the repository finds again by equality (kFoundByName) that is
//     longer than the target keeps inline refuses the copy before anything
//     is written: stored there as a big-string reference, no look-up by the
//     name would find it.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "access/repos_batch_insert.h"
#include "access/repos_failure.h"
#include "access/repos_owners.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repositoryimpl.h"
#include "admin/versiondata.h"
#include "dac/dac_support.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kSource = "repadmimpl_copy";
constexpr int kMetricColumnCount = 24;

using CursorPtr = ReposCursorPtr;

using Table = std::vector<const ColumnSpec*>;

// The tables of a dictionary, walked by index so that no shared walking
// position is touched: a table is the run of records up to an end record,
// and an end record where a table should begin ends the dictionary.
template <class Get>
std::vector<Table> collectTables(Get get) {
    std::vector<Table> tables;
    Table current;
    for (int index = 0;; ++index) {
        const ColumnSpec* spec = get(index);
        if (isEndRecord(spec)) {
            if (current.empty()) break;
            tables.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(spec);
    }
    return tables;
}

bool isTable(const Table& table, const char* name) {
    return KvbString(table.front()->tableName).equals(KvbString(name), false);
}

// The SQLite file a repository works on, by either road; empty for a server.
KvbString sqliteFileOf(RepositoryImpl* repository) {
    KvbString connection(""), prefix("");
    repository->getConnectionInfo(connection, prefix);
    int isDac = 0;
    repository->getVersionInfo(&isDac, nullptr, nullptr, nullptr);
    if (isDac == 0) return connection;
    std::vector<DacConnAttr> attributes;
    KvbString reason;
    if (!dacParseConnectionString(connection, &attributes, &reason)) return KvbString("");
    const KvbString type = dacFindAttr(attributes, "KVXTYPE");
    if (type.isNull() || !type.trim().equals(KvbString("SQLITE"), false)) return KvbString("");
    const KvbString file = dacFindAttr(attributes, "FILE");
    return file.isNull() ? KvbString("") : file;
}

bool sameFile(const KvbString& a, const KvbString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The copy's inserts are few statements run thousands of times each. The
// session plans every execution for its values (set for look-ups over
// skewed data), which for a 2,000-value batch INSERT cost the server more
// than writing its rows; for the rest of the copy's transaction on a
// PostgreSQL target (a caller's transaction the copy joins: until its end)
// the server may keep a generic plan where it is as good
// (a 100,000-row copy: 4.6 s -> 3.2 s). The guard keeps a server without the
// setting from an error that would end the transaction.
void planInsertsOnce(RepositoryImpl* target, ReposDataAccess* backend) {
    int isDac = 0;
    target->getVersionInfo(&isDac, nullptr, nullptr, nullptr);
    if (isDac == 0) return;
    auto* connection = static_cast<DacConnection*>(backend->getNativeConnection());
    if (connection == nullptr) return;
    // Straight to the connection: a caller's text may not set a setting, and
    // the library's own statement is no caller's text.
    if (connection->getDbmsType() == DAC_DBMS_POSTGRESQL)
        connection->execute(KvbString("SELECT set_config('plan_cache_mode', 'auto', true) WHERE "
                                      "current_setting('plan_cache_mode', true) IS NOT NULL"),
                            nullptr);
    connection->close();  // the reference getNativeConnection added
}

bool sameRepository(RepositoryImpl* a, RepositoryImpl* b) {
    if (a == b) return true;
    KvbString connectionA(""), prefixA(""), connectionB(""), prefixB("");
    a->getConnectionInfo(connectionA, prefixA);
    b->getConnectionInfo(connectionB, prefixB);
    if (connectionA.equals(connectionB) && prefixA.equals(prefixB, false)) return true;
    return sameFile(sqliteFileOf(a), sqliteFileOf(b));
}

// The ids to visit from 0 to max: all of them when the catalogue could not
// be listed, else only those of tables that exist.
std::vector<int> idsUpTo(int max, const std::optional<std::set<int>>& a, const std::optional<std::set<int>>& b) {
    std::vector<int> ids;
    if (max < 0) return ids;
    if (!a || !b) {
        for (int i = 0; i <= max; ++i) ids.push_back(i);
        return ids;
    }
    std::set<int> both(a->begin(), a->end());
    both.insert(b->begin(), b->end());
    for (int id : both)
        if (id >= 0 && id <= max) ids.push_back(id);
    return ids;
}

bool holds(const std::optional<std::set<int>>& ids, int id) { return !ids || ids->count(id) != 0; }

// Names a repository finds again by equality, in columns of unlimited text:
// a text longer than the target keeps inline is stored there as a big-string
// reference, which no look-up by the name matches. (The names in columns of
// a fixed size are refused by the target's own column, with its reason.)
struct FoundByName {
    const char* table;
    const char* column;
    const char* what;
};
constexpr FoundByName kFoundByName[] = {
    {"RULE", "RU_DESC", "rule"},
    {"CUSTM", "CM_DESC", "custom metric"},
};

// The refusal of a copy whose source holds a name the target could not find
// again, empty when every name fits; empty with *reason set when the source
// could not be read.
KvbString namesBeyond(ReposDataAccess* source, int limit, KvbString* reason) {
    if (limit <= 0) return KvbString("");
    for (const FoundByName& name : kFoundByName) {
        // LENGTH counts characters on both databases, and a UTF-8 character
        // is at most 4 bytes: every name over the limit in bytes is among
        // these rows, and the bytes are counted here.
        const KvbDatavar fewest((limit + 3) / 4);
        ReposCursorPtr rows(source->paramSelect(
            kvbStringFormat("SELECT %s FROM %S WHERE LENGTH(%s) > ?", name.column,
                            source->getTableName(name.table, true, -1), name.column),
            1, &fewest));
        if (!rows) {
            *reason = reposBackendText(source);
            return KvbString();
        }
        int status;
        while ((status = rows->next()) == FETCH_ROW) {
            const KvbString text = rows->getString(0);
            if (text.length() <= static_cast<std::size_t>(limit)) continue;
            // The start of the name says which one; all of it would flood the text.
            const std::size_t cut = kvbUtf8CutPoint(text.view(), 60);
            const KvbString shown = cut < text.length()
                                        ? KvbString(std::string(text.view().substr(0, cut)) + "...")
                                        : text;
            return kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1774, name.what, shown,
                                   static_cast<int>(text.length()), limit);
        }
        if (status != FETCH_END) {
            *reason = reposBackendText(source);
            return KvbString();
        }
    }
    return KvbString("");
}

}  // namespace

bool RepositoryAdminImpl::copyFailed(int number, const KvbString& sql, const KvbString& reason) {
    errorText_ = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, number, sql, reason);
    // The backend recorded a database's refusal already, with its reason.
    recordFailure(__LINE__, reason);
    statusCallback_->reportMessage(errorText_);
    return false;
}

bool RepositoryAdminImpl::copyRepository(Repository* source, Repository* target) {
    const ReposPublicCall publicCall;
    return copyRepositoryRows(source, target) || failedCall(__LINE__);
}

bool RepositoryAdminImpl::copyRepositoryRows(Repository* source, Repository* target) {
    copySource_ = copyTarget_ = nullptr;
    // Only this library's repositories can be copied; any other counts as none.
    auto* from = dynamic_cast<RepositoryImpl*>(source);
    auto* to = dynamic_cast<RepositoryImpl*>(target);
    if (from == nullptr) return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1307));
    if (to == nullptr) return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1308));
    if (!from->isCurrent()) return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1310));
    if (!to->isCurrent()) return setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1309));
    if (sameRepository(from, to))
        return setError(
            "The source and the target of the copy are the same repository; copying it onto itself would "
            "empty it");
    ReposDataAccess* sourceBackend = from->getBackend();
    ReposDataAccess* targetBackend = to->getBackend();
    if (sourceBackend == nullptr || targetBackend == nullptr)
        return setError("A repository of the copy has no open database connection");
    copySource_ = from;
    copyTarget_ = to;

    CopyContext context;
    context.from = from;
    context.to = to;
    context.sourceQuote = sourceBackend->getQuoteChar();
    context.targetQuote = targetBackend->getQuoteChar();
    context.maxTextLength = targetBackend->getMaxTextLength();

    // Before anything of the target changes.
    KvbString unread;
    const KvbString beyond = namesBeyond(sourceBackend, context.maxTextLength, &unread);
    if (!unread.isEmpty()) return setError(unread);
    if (!beyond.isEmpty()) return setError(beyond);

    ReposTransaction transaction(targetBackend);
    if (!transaction.begin()) return setError(reposBackendText(targetBackend));
    planInsertsOnce(to, targetBackend);

    // A per-id failure leaves its reason in the target's text; it is the
    // copy's reason too.
    if (!copyHistoricalMetricTables() || !copyFrequencyTables()) return setError(to->getErrorMessage());

    const std::vector<Table> tables = collectTables(getColumnSpec);
    for (const Table& table : tables)
        if (isTable(table, "BIGSTR") && !deleteRows(context, table)) return false;
    for (const Table& table : tables) {
        if (isTable(table, "KEYVAL") || isTable(table, "INFO") || isTable(table, "BIGSTR")) continue;
        if (!deleteRows(context, table) || !copyRows(context, table)) return false;
        if (isTable(table, "UCURID") && !keepBigStringCounter(context)) return false;
    }
    for (const Table& table : tables)
        if (isTable(table, "INFO") && !copyRows(context, table)) return false;

    const std::vector<Table> ncoaTables = collectTables([](int index) { return getNCOAColumnSpec(index, false); });
    for (const Table& table : ncoaTables)
        if (!deleteRows(context, table) || !copyRows(context, table)) return false;

    if (!transaction.commit()) return setError(reposBackendText(targetBackend));
    return true;
}

bool RepositoryAdminImpl::deleteRows(CopyContext& context, const Table& table) {
    ReposDataAccess* target = context.to->getBackend();
    const KvbString remove =
        kvbStringFormat("DELETE FROM %s", target->getTableName(table.front()->tableName, true, -1));
    statusCallback_->reportMessage(remove);
    if (!target->paramExec(remove, nullptr, 0)) return copyFailed(1311, remove, reposBackendText(target));
    return true;
}

bool RepositoryAdminImpl::copyRows(CopyContext& context, const Table& table) {
    ReposDataAccess* source = context.from->getBackend();
    ReposDataAccess* target = context.to->getBackend();
    const char* name = table.front()->tableName;

    // One bound position per column; the metric placeholder takes 24.
    struct Position {
        int type;
        int length;
        bool unlimited;
    };
    std::vector<Position> positions;
    std::vector<std::string> targetColumns;
    KvbString selectList(""), insertList("");
    auto addColumn = [&](const KvbString& sourceText, const KvbString& targetText, Position position) {
        if (!positions.empty()) {
            selectList.append(',');
            insertList.append(',');
        }
        selectList.append(sourceText);
        insertList.append(targetText);
        targetColumns.push_back(targetText.str());
        positions.push_back(position);
    };
    for (const ColumnSpec* spec : table) {
        if ((spec->flags & MetricColumns) != 0) {
            for (int n = 0; n < kMetricColumnCount; ++n) {
                const KvbString metric = kvbStringFormat("MET_%d", n);
                addColumn(metric, metric, {KVB_STRING, reposMetricColumnWidth(n, context.maxTextLength), false});
            }
            continue;
        }
        const bool unlimited = spec->type == KVB_STRING && (spec->flags & UnlimitedText) != 0;
        const KvbString column(spec->columnName);
        addColumn(context.sourceQuote + column + context.sourceQuote,
                  context.targetQuote + column + context.targetQuote,
                  unlimited ? Position{KVB_STRING, context.maxTextLength, true}
                            : Position{spec->type, spec->size, false});
    }
    const std::size_t width = positions.size();
    std::string marks;
    for (std::size_t i = 0; i < width; ++i) marks += i > 0 ? ",?" : "?";
    const KvbString select = KvbString("SELECT ") + selectList +
                             kvbStringFormat(" FROM %s", source->getTableName(name, true, -1));
    const KvbString insert = kvbStringFormat("INSERT INTO %S (", target->getTableName(name, true, -1)) +
                             insertList + ") " + " VALUES (" + KvbString(marks) + ") ";

    statusCallback_->reportMessage(insert);
    // A server takes the rows in batches (one statement for many rows); the
    // target's own statement is prepared once per batch size.
    ReposBatchInserter batches(target, target->getTableName(name, true, -1), targetColumns);
    for (std::size_t i = 0; i < width; ++i)
        batches.declareColumn(static_cast<int>(i), positions[i].type, positions[i].length);

    statusCallback_->reportMessage(select);
    // Streamed: the target's rows are written while the source's cursor is
    // open, on the two repositories' own connections (a copy onto itself is
    // refused above), so no snapshot of the table is needed first.
    CursorPtr rows(source->paramSelect(select, 0));
    if (!rows) return copyFailed(1311, select, reposBackendText(source));

    auto writeFailed = [&]() {
        errorText_ = kvbStringFormat("%S [%S]", batches.reason(), insert);
        recordFailure(__LINE__, batches.reason());
        statusCallback_->reportMessage(errorText_);
        return false;
    };
    int count = 0;
    int status;
    std::vector<KvbDatavar> row(width);
    while ((status = rows->next()) == FETCH_ROW) {
        for (std::size_t c = 0; c < width; ++c) {
            KvbDatavar value = rows->getValue(static_cast<int>(c));
            if (positions[c].unlimited && !value.isNull() && value.getType() == KVB_STRING)
                value = carryBigString(context, value.asString());
            row[c] = std::move(value);
        }
        if (!batches.add(row.data(), width)) return writeFailed();
        ++count;
    }
    if (status != FETCH_END) return copyFailed(1311, select, reposBackendText(source));
    if (!batches.flush()) return writeFailed();
    statusCallback_->reportMessage(kvbStringFormat("Inserted: %d rows", count));
    return true;
}

KvbDatavar RepositoryAdminImpl::carryBigString(CopyContext& context, const KvbString& stored) {
    KvbString text = stored;
    int id = 0;
    // Rows read from a backend already carry the text of their references;
    // a reference that is still one is read here.
    if (rdaParseBigStringReference(stored, &id)) {
        KvbString full, ignored;
        if (context.from->getBackend()->readBigString(stored, &full, &ignored)) text = full;
    }
    if (static_cast<long long>(text.length()) <= context.maxTextLength) return KvbDatavar(text);
    KvbString reference, ignored;
    if (context.to->getBackend()->writeBigString(text, &reference, &ignored)) return KvbDatavar(reference);
    return KvbDatavar(text);
}

bool RepositoryAdminImpl::keepBigStringCounter(CopyContext& context) {
    // UCURID now holds the source's counters, but BIGSTR holds the chunks
    // written so far under the target's: the next big string must not reuse
    // one of their ids.
    ReposDataAccess* target = context.to->getBackend();
    const KvbString bigStrings = target->getTableName("BIGSTR", true, -1);
    const KvbString counters = target->getTableName("UCURID", true, -1);
    CursorPtr highest(target->paramSelect(kvbStringFormat("SELECT MAX(BS_REFID) FROM %S", bigStrings), 0));
    if (!highest) return copyFailed(1311, KvbString("SELECT MAX(BS_REFID)"), reposBackendText(target));
    if (highest->next() != FETCH_ROW || highest->isNull(0)) return true;
    const KvbDatavar top(highest->getInt(0));
    highest.reset();
    const KvbDatavar key("BIGSTR");
    int present = 0;
    const KvbString count = kvbStringFormat("SELECT COUNT(*) FROM %S WHERE NI_KEY=?", counters);
    if (!target->paramSingleton(count, &present, 1, &key)) return copyFailed(1311, count, reposBackendText(target));
    const KvbString raise = present > 0
                                ? kvbStringFormat("UPDATE %S SET NI_VAL=? WHERE NI_KEY=? AND NI_VAL<?", counters)
                                : kvbStringFormat("INSERT INTO %S (NI_VAL, NI_KEY) VALUES (?,?)", counters);
    const bool ok = present > 0 ? target->paramExec(raise, nullptr, 3, &top, &key, &top)
                                : target->paramExec(raise, nullptr, 2, &top, &key);
    if (!ok) return copyFailed(1311, raise, reposBackendText(target));
    return true;
}

bool RepositoryAdminImpl::copyHistoricalMetricTables() {
    auto* to = static_cast<RepositoryImpl*>(copyTarget_);
    auto* from = static_cast<RepositoryImpl*>(copySource_);
    if (to == nullptr || from == nullptr) return true;

    const int targetMax = to->getMaxHistoricalMetricId();
    if (targetMax >= 0) {
        const auto hsm = to->listPerIdTables("HSM");
        const auto hcm = to->listPerIdTables("HCM");
        // Results not looked at: most ids have no tables to drop.
        for (int id : idsUpTo(targetMax, hsm, hcm)) to->dropHistoricalMetricTables(id);
    }
    const int sourceMax = from->getMaxHistoricalMetricId();
    if (sourceMax < 0) return true;
    const auto hsm = from->listPerIdTables("HSM");
    const auto hcm = from->listPerIdTables("HCM");
    // The whole copy is rolled back on a failure, so the first one ends it.
    for (int id : idsUpTo(sourceMax, hsm, hcm)) {
        if (holds(hsm, id) && !to->copyMetricTable(from, "HSM", id)) return false;
        if (holds(hcm, id) && !to->copyMetricTable(from, "HCM", id)) return false;
    }
    return true;
}

bool RepositoryAdminImpl::copyFrequencyTables() {
    auto* to = static_cast<RepositoryImpl*>(copyTarget_);
    auto* from = static_cast<RepositoryImpl*>(copySource_);
    if (to == nullptr || from == nullptr) return true;

    const int targetMax = to->getMaxFieldId();
    if (targetMax >= 0) {
        const auto tables = to->listPerIdTables("FRQDST");
        for (int id : idsUpTo(targetMax, tables, tables)) to->dropFrequencyTable(id);
    }
    const int sourceMax = from->getMaxFieldId();
    if (sourceMax < 0) return true;
    const auto tables = from->listPerIdTables("FRQDST");
    for (int id : idsUpTo(sourceMax, tables, tables))
        if (!to->copyFrequencyTable(from, id)) return false;
    return true;
}
