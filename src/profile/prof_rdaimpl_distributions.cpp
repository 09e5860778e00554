// The profile data access object: loading frequency, pattern and match-code
// distributions, and dropping per-field frequency tables.
//
// A load is begin, adds, end. Where the backend has a bulk loader the rows
// go through it; otherwise one INSERT is prepared at the begin and rebound
// for every row. Loads into the shared FRQDST, PATDST and MCDIST hold one
// transaction level from begin to end in both modes: full bulk batches are
// written as they fill, so only the level makes a failed load leave none of
// its rows. A per-field load holds no level; its table is new, and a failed
// one keeps the table and the rows so far.
//
// Several loads open at once over one connection (loads of different
// objects, or of different kinds of one object) each keep their own rows:
// each has a bulk loader of its own, keyed by its state (repos_loads.h), and
// a load begins only where no other load's level can take its rows
// (loadMayBegin).
#include <new>
#include <string_view>
#include <thread>

#include "access/rda_impl.h"
#include "access/repos_column.h"
#include "access/repos_failure.h"
#include "access/repos_loads.h"
#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"

namespace {

constexpr int kDefaultBatchRows = 100;

}  // namespace

// ---------------------------------------------------------------- load state

ProfileRDAImpl::LoadState& ProfileRDAImpl::loadState(LoadKind kind) {
    switch (kind) {
        case LoadKind::Frequency: return frequencyLoad;
        case LoadKind::Pattern: return patternLoad;
        case LoadKind::MatchCode: break;
    }
    return matchCodeLoad;
}

ReposDataAccessStatement*& ProfileRDAImpl::loadStatement(LoadKind kind) {
    switch (kind) {
        case LoadKind::Frequency: return frequencyStatement;
        case LoadKind::Pattern: return patternStatement;
        case LoadKind::MatchCode: break;
    }
    return matchCodeStatement;
}

const char* ProfileRDAImpl::loadName(LoadKind kind) {
    switch (kind) {
        case LoadKind::Frequency: return "frequency";
        case LoadKind::Pattern: return "pattern";
        case LoadKind::MatchCode: break;
    }
    return "match-code";
}

void ProfileRDAImpl::abandonLoad(LoadKind kind) {
    LoadState& state = loadState(kind);
    ReposDataAccessStatement*& statement = loadStatement(kind);
    if (statement != nullptr) {
        statement->release();
        statement = nullptr;
    }
    // The loader first: its pending rows must not reach the database after
    // the level that was to hold them is gone.
    if (state.loading && state.bulk && backend != nullptr) reposEndBulkLoad(backend, &state, false);
    if (state.level) {
        state.level->rollback();
        state.level.reset();
    }
    state.loading = false;
    state.bulk = false;
    state.fieldId = -1;
    state.levelNumber = 0;
    state.thread = 0;
    state.life = ReposThreadLife();
}

void ProfileRDAImpl::abandonUnfinishedWork() {
    for (LoadKind kind : {LoadKind::Frequency, LoadKind::Pattern, LoadKind::MatchCode}) abandonLoad(kind);
    abandonRuleLog();
}

void ProfileRDAImpl::abandonRuleLog() {
    if (ruleLogStatement != nullptr) {
        ruleLogStatement->release();
        ruleLogStatement = nullptr;
    }
    if (ruleLogLevel) {
        ruleLogLevel->rollback();
        ruleLogLevel.reset();
    }
    ruleLogDepth = 0;
    ruleLogFailed = false;
    ruleLogThread = 0;
    ruleLogLife = ReposThreadLife();
}

bool ProfileRDAImpl::loadLevelEnded(LoadKind kind) {
    const LoadState& state = loadState(kind);
    // Levels nest and are numbered in the order they begin: while the
    // load's level is open, the innermost is that level or one begun inside
    // it, so an older innermost (or none) means it has ended.
    if (!state.loading || state.levelNumber == 0) return false;
    // A thread that ended took its levels along (they are rolled back), the
    // load's with them.
    if (state.thread != reposThreadKey()) return !state.life.alive();
    return reposInnermostLevel(backend) < state.levelNumber;
}

bool ProfileRDAImpl::loadInFocus(LoadKind kind, int line) {
    const LoadState& state = loadState(kind);
    if (!state.loading || reposInnermostLevel(backend) == state.levelNumber) return true;
    if (loadLevelEnded(kind)) {
        // Nothing can hold its rows any more: waiting would refuse its
        // every call for good, and a fresh begin of its kind with it.
        const std::string what = std::string(loadName(kind)) + " distribution load";
        abandonLoad(kind);
        return refuse(kSource, line, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1763, what.c_str()));
    }
    // Not abandoned: rolling the load's level back would take the caller's
    // level inside it along, and its rows in the caller's level would go
    // with the caller's rollback.
    const std::string what = std::string(loadName(kind)) + " distribution load";
    return refuse(kSource, line, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1742, what.c_str()));
}

bool ProfileRDAImpl::loadMayBegin(const char* what, int line) {
    // The levels of one connection are one stack: a load's level, or the
    // level around a per-field load, begun while another load's held level
    // is open lies inside that level. Its end could then only release a
    // savepoint, and a failure or release of the other load would roll its
    // rows back after its end had answered true; nor can the outer load end
    // first, its level not being the innermost. One held level shared by
    // both, ended with the last load, does not help: the first end would
    // still answer true for rows the other's failure takes back. Holding
    // both truthfully would need a transaction of each load's own, which
    // one connection cannot give, and a load begun inside a caller's level
    // is to join it. So the later begin is refused with nothing written, on
    // every road alike. A load that holds no level (a per-field load),
    // open when another begins, goes on: its rows wait (1742) while the
    // other's level is the innermost, and then go into its own.
    if (!reposHeldLevelOpen(backend)) return true;
    return refuse(kSource, line, kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1743, what));
}

bool ProfileRDAImpl::beginLoad(LoadKind kind, const char* tableKey, int suffix,
                               const std::vector<ColumnInfo>& columns, bool holdsLevel, int batchRows) {
    const std::string what = std::string(loadName(kind)) + " distribution load";
    if (!loadMayBegin(what.c_str(), __LINE__)) return false;
    // A per-field load writes a table of its own, made before the load.
    if (suffix >= 0 && !backend->createTable(kvbStringFormat("%s%d", tableKey, suffix), columns)) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    const RdaLoadWork work;
    LoadState& state = loadState(kind);
    const bool bulk = backend->isBulkLoadAvailable();
    std::unique_ptr<ReposTransaction> level;
    if (holdsLevel) {
        level = std::make_unique<ReposTransaction>(backend);
        if (!level->beginHeld(true)) {
            logBeginFailure(kSource, __LINE__, *level);
            return false;
        }
    }
    if (bulk) {
        const int rows = batchRows > 0 ? batchRows : kDefaultBatchRows;
        if (!reposBeginBulkLoad(backend, &state, rows, backend->getTableName(tableKey, false, suffix), &columns)) {
            logBackendError(kSource, __LINE__);
            return false;  // the scope rolls its level back
        }
    } else {
        const KvbString quote = backend->getQuoteChar();
        KvbString names("");
        KvbString markers("");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                names.append(", ");
                markers.append(", ");
            }
            names.append(quote.isNull() ? KvbString("") : quote);
            names.append(std::string_view(columns[i].name));
            names.append(quote.isNull() ? KvbString("") : quote);
            markers.append("?");
        }
        const KvbString sql = kvbStringFormat("INSERT INTO %S (%S) VALUES (%S)",
                                              backend->getTableName(tableKey, true, suffix), names, markers);
        ReposDataAccessStatement* statement = backend->createStatement(sql);
        if (statement == nullptr) {
            logBackendError(kSource, __LINE__);
            return false;
        }
        for (std::size_t i = 0; i < columns.size(); ++i)
            statement->setParameterInfo(static_cast<int>(i), columns[i].type, columns[i].length);
        loadStatement(kind) = statement;
    }
    state.loading = true;
    state.bulk = bulk;
    state.level = std::move(level);
    state.levelNumber = reposInnermostLevel(backend);
    state.thread = reposThreadKey();
    state.life = ReposThreadLife::current();
    return true;
}

bool ProfileRDAImpl::addLoadRow(LoadKind kind, const std::vector<KvbDatavar>& values, int line) {
    const RdaLoadWork work;
    LoadState& state = loadState(kind);
    if (!state.loading)
        return refuse(kSource, line,
                      kvbStringFormat("No %s distribution load is open", loadName(kind)));
    if (!loadInFocus(kind, line)) return false;
    bool ok;
    {
        // A row that fails ends the load: the failure's one record is the
        // load's end below, which carries the row's reason.
        const ReposExpectedFailures endsTheLoad;
        if (state.bulk) {
            ok = reposAddBulkLoadRow(backend, &state, values);
        } else {
            ReposDataAccessStatement* statement = loadStatement(kind);
            ok = true;
            for (std::size_t i = 0; i < values.size() && ok; ++i)
                ok = statement->setParameter(static_cast<int>(i), values[i]);
            if (ok) ok = statement->execute();
        }
    }
    if (ok) return true;
    const KvbString why = backendError();
    const std::string what = std::string(loadName(kind)) + " distribution load";
    const char* rows = state.level ? "the rows it had taken were rolled back with its transaction level"
                                   : "the rows it had written before stay in its table, and those still waiting "
                                     "for their batch were dropped";
    abandonLoad(kind);
    return refuse(kSource, line,
                  kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1748, what.c_str(), rows, why.str().c_str()));
}

bool ProfileRDAImpl::endLoad(LoadKind kind, int line) {
    const RdaLoadWork work;
    LoadState& state = loadState(kind);
    if (!state.loading)
        return refuse(kSource, line,
                      kvbStringFormat("No %s distribution load is open", loadName(kind)));
    // The load ends only in its level: with a level of the caller's still
    // open inside it, the load stays as it is.
    if (!loadInFocus(kind, line)) return false;
    bool ok = true;
    if (state.bulk) {
        ok = reposEndBulkLoad(backend, &state, true);
        state.bulk = false;  // closed either way
        if (!ok) logBackendError(kSource, line);
    }
    ReposDataAccessStatement*& statement = loadStatement(kind);
    if (statement != nullptr) {
        statement->release();
        statement = nullptr;
    }
    if (ok && state.level) {
        ok = state.level->commit();
        if (!ok) logBackendError(kSource, line);
    }
    if (state.level) {
        state.level->rollback();
        state.level.reset();
    }
    state.loading = false;
    return ok;
}

// ---------------------------------------------------------------- operations

bool ProfileRDAImpl::deleteMatchCodeDistribution(int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return exec(kSource, __LINE__, kvbStringFormat("DELETE FROM %S WHERE FLD_ID=?", tableName("MCDIST")), nullptr,
                KvbDatavar(fieldId));
}

bool ProfileRDAImpl::beginFrequencyDistribution(int fieldId, bool shared, int batchRows) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // An unfinished load under a level begun after it stays as it is.
    if (!loadLevelEnded(LoadKind::Frequency) && !loadInFocus(LoadKind::Frequency, __LINE__)) return false;
    if (frequencyLoad.loading) {
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "A frequency distribution load was begun while another was unfinished; the unfinished one is "
                 "abandoned");
        abandonLoad(LoadKind::Frequency);
    }
    sharedFrequencyTable = shared;
    const int text = backend->getMaxTextLength();
    if (shared)
        return beginLoad(LoadKind::Frequency, "FRQDST", -1,
                         {reposColumn("FLD_ID", KVB_INT, 0), reposColumn("FR_VAL", KVB_STRING, text),
                          reposColumn("FR_MC", KVB_STRING, text), reposColumn("FR_CNT", KVB_INT, 0)},
                         true, batchRows);
    // The key flag only matters to backends whose createTable declares a
    // key column; ours declare none.
    const std::vector<ColumnInfo> columns = {reposColumn("FR_VALUE", KVB_STRING, text, true),
                                             reposColumn("FR_COUNT", KVB_INT, 0), reposColumn("FR_MCVAL", KVB_STRING, text)};
    if (!beginLoad(LoadKind::Frequency, "FRQDST", fieldId, columns, false, batchRows)) return false;
    frequencyLoad.fieldId = fieldId;
    return true;
}

bool ProfileRDAImpl::beginPatternDistribution(int batchRows) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // An unfinished load under a level begun after it stays as it is.
    if (!loadLevelEnded(LoadKind::Pattern) && !loadInFocus(LoadKind::Pattern, __LINE__)) return false;
    if (patternLoad.loading) {
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "A pattern distribution load was begun while another was unfinished; the unfinished one is "
                 "abandoned");
        abandonLoad(LoadKind::Pattern);
    }
    const int text = backend->getMaxTextLength();
    return beginLoad(LoadKind::Pattern, "PATDST", -1,
                     {reposColumn("FLD_ID", KVB_INT, 0), reposColumn("PA_VALUE", KVB_STRING, text),
                      reposColumn("PA_COUNT", KVB_INT, 0)},
                     true, batchRows);
}

bool ProfileRDAImpl::beginMatchCodeDistribution(int batchRows) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // An unfinished load under a level begun after it stays as it is.
    if (!loadLevelEnded(LoadKind::MatchCode) && !loadInFocus(LoadKind::MatchCode, __LINE__)) return false;
    if (matchCodeLoad.loading) {
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "A match-code distribution load was begun while another was unfinished; the unfinished one is "
                 "abandoned");
        abandonLoad(LoadKind::MatchCode);
    }
    const int text = backend->getMaxTextLength();
    return beginLoad(LoadKind::MatchCode, "MCDIST", -1,
                     {reposColumn("FLD_ID", KVB_INT, 0), reposColumn("MC_VALUE", KVB_STRING, text),
                      reposColumn("MC_COUNT", KVB_INT, 0), reposColumn("MC_ID", KVB_INT, 0),
                      reposColumn("FR_VAL", KVB_STRING, text)},
                     true, batchRows);
}

bool ProfileRDAImpl::addFrequencyValue(int fieldId, const KvbString& value, const KvbString& matchCodeValue,
                                       std::int64_t count) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"field", fieldId}})) return false;
    // A longer value would be refused by PostgreSQL and turned into a
    // reference elsewhere; it is cut at the last whole character that fits.
    KvbDatavar bound = text(value);
    const int limit = backend->getMaxTextLength();
    if (limit >= 1 && value.length() >= static_cast<std::size_t>(limit)) {
        const std::size_t cut = kvbUtf8CutPoint(value.view(), static_cast<std::size_t>(limit));
        try {
            if (cut < value.length()) bound = KvbDatavar(value.substring(0, cut));
        } catch (const std::bad_alloc&) {
            refuse(kSource, __LINE__, kvb_get_message(kSource, __LINE__, "Profile Engine", 29));
            abandonLoad(LoadKind::Frequency);
            return false;
        }
    }
    if (sharedFrequencyTable)
        return addLoadRow(LoadKind::Frequency, {KvbDatavar(fieldId), bound, text(matchCodeValue), KvbDatavar(count)},
                          __LINE__);
    return addLoadRow(LoadKind::Frequency, {bound, KvbDatavar(count), text(matchCodeValue)}, __LINE__);
}

bool ProfileRDAImpl::addPatternValue(int fieldId, const KvbString& pattern, std::int64_t count) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"field", fieldId}})) return false;
    return addLoadRow(LoadKind::Pattern, {KvbDatavar(fieldId), text(pattern), KvbDatavar(count)}, __LINE__);
}

bool ProfileRDAImpl::addMatchCodeValue(int fieldId, const KvbString& frequencyValue,
                                       const KvbString& matchCodeValue, std::int64_t count, int mcId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"field", fieldId}})) return false;
    return addLoadRow(LoadKind::MatchCode,
                      {KvbDatavar(fieldId), text(matchCodeValue), KvbDatavar(count), KvbDatavar(mcId),
                       text(frequencyValue)},
                      __LINE__);
}

bool ProfileRDAImpl::endFrequencyDistribution(int) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // A per-field table loaded row by row gets its indexes once the rows are
    // in; one loaded in bulk gets none.
    const bool indexes = frequencyLoad.loading && !frequencyLoad.bulk && !frequencyLoad.level;
    const int fieldId = frequencyLoad.fieldId;
    if (!endLoad(LoadKind::Frequency, __LINE__)) return false;
    frequencyLoad.fieldId = -1;
    if (indexes && !backend->createFrequencyIndexes(fieldId)) {
        logBackendError(kSource, __LINE__);
        return false;
    }
    return true;
}

bool ProfileRDAImpl::endPatternDistribution(int) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return endLoad(LoadKind::Pattern, __LINE__);
}

bool ProfileRDAImpl::endMatchCodeDistribution(int) {
    if (!checkBackend(kSource, __LINE__)) return false;
    return endLoad(LoadKind::MatchCode, __LINE__);
}

bool ProfileRDAImpl::dropFieldFrequencyTables(std::vector<int> fieldIds) {
    if (!checkBackend(kSource, __LINE__)) return true;
    // A field whose frequencies never had a table of their own has nothing
    // to drop: a drop that fails is expected, a note at level 2 and no
    // failure of the delete that asked for it (nor this object's reason).
    auto* base = dynamic_cast<RDA_BaseImpl*>(backend);
    if (base != nullptr) base->setFailureExpected(true);
    for (int fieldId : fieldIds) {
        const KvbString name = backend->getTableName("FRQDST", false, fieldId);
        // Each drop in a level of its own: a table or index already gone is
        // undone alone, not with the transaction around it.
        if (!reposMayFail(backend, [&] { return backend->dropFrequencyIndexes(name, fieldId); }))
            logger->logText(KVLOG_INFO, kSource, __LINE__, backendError());
        if (!reposMayFail(backend, [&] { return backend->dropTable(name); }))
            logger->logText(KVLOG_INFO, kSource, __LINE__, backendError());
    }
    if (base != nullptr) base->setFailureExpected(false);
    return true;
}
