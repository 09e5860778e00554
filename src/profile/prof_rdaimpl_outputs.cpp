// The profile data access object: custom-metric and business-rule outputs
// (PCMOUT, PBROUT) and the business-rule row log (PBRLOG), written in
// nested batches.
#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"

namespace {

// Writes the output rows of custom metrics and business rules, reads them back by table, by report
// and trail, or by names, and keeps a batched log of rule rows. The log's begin, add and end share
// one statement, one transaction level, a depth counter and a failure flag. The outermost begin
// sets these up and nested ones only raise the depth; entries reuse the statement, and the end
// that brings the depth to zero commits. Each begin that succeeded needs its own end, even after
// an entry failed and the level was rolled back.
constexpr const char* kNoRuleLogBatch = "No business rule log batch is open";

}  // namespace

// Of the ids only the table's is checked; cmId is stored as given. The reads that join CUSTM for
// the description leave out a row whose CM_ID has no match there, while findCustomMetricOutputs,
// which does not join it, still returns the row.
bool ProfileRDAImpl::addCustomMetricOutput(int tblId, int cmId, int seq, const KvbString& outputField,
                                           const KvbString& outputName, const KvbString& outputValue,
                                           const KvbString& trailName, int rowCount) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"table", tblId}})) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("INSERT INTO %S (TBL_ID, CM_ID, PCM_SEQ, CM_FLDNM, PCM_OUTN, PCM_OUTV, TRAIL_NM, "
                                "ROW_CNT) VALUES (?,?,?,?,?,?,?,?)",
                                tableName("PCMOUT")),
                nullptr, KvbDatavar(tblId), KvbDatavar(cmId), KvbDatavar(seq), text(outputField), text(outputName),
                text(outputValue), text(trailName), KvbDatavar(rowCount));
}

// As with the metric outputs, only the table id is checked. getBusinessRuleOutputs and the trail
// join RULE on BR_ID = RU_ID, so a row with an unknown rule id is stored but shows up only in
// findBusinessRuleOutputs.
bool ProfileRDAImpl::addBusinessRuleOutput(int tblId, int ruleId, int seq, int failCount,
                                           const KvbString& trailName, const KvbString& fieldDescription,
                                           int rowCount) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"table", tblId}})) return false;
    return exec(kSource, __LINE__,
                kvbStringFormat("INSERT INTO %S (TBL_ID, BR_ID, PBR_SEQ, FAIL_CNT, TRAIL_NM, FLD_DESC, ROW_CNT) "
                                "VALUES (?,?,?,?,?,?,?)",
                                tableName("PBROUT")),
                nullptr, KvbDatavar(tblId), KvbDatavar(ruleId), KvbDatavar(seq), KvbDatavar(failCount),
                text(trailName), text(fieldDescription), KvbDatavar(rowCount));
}

ReposDataAccessCursor* ProfileRDAImpl::getCustomMetricOutputs(int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(kSource, __LINE__,
                        kvbStringFormat("SELECT A.CM_ID, B.CM_DESC, A.PCM_SEQ, A.CM_FLDNM, A.PCM_OUTN, A.PCM_OUTV, "
                                        "A.TRAIL_NM, A.ROW_CNT FROM %S A, %S B WHERE A.CM_ID=B.CM_ID AND A.TBL_ID=? "
                                        "ORDER BY A.PCM_SEQ, A.PCM_OUTN",
                                        tableName("PCMOUT"), tableName("CUSTM")),
                        KvbDatavar(tblId));
}

// An output row knows only its table, so the report is reached through the joins: table to DSN,
// DSN to job, and the job's RPT_ID. The names passed to the format fill the %S places in the order
// A to E and must keep that order.
ReposDataAccessCursor* ProfileRDAImpl::getCustomMetricOutputTrail(int rptId, const KvbString& trailName) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(
        kSource, __LINE__,
        kvbStringFormat("SELECT E.JOB_ID, E.JOB_DATE, A.TBL_ID, A.CM_ID, B.CM_DESC, A.PCM_SEQ, A.CM_FLDNM, "
                        "A.PCM_OUTN, A.PCM_OUTV, A.TRAIL_NM, A.ROW_CNT FROM (((%S A INNER JOIN %S B ON A.CM_ID = "
                        "B.CM_ID) INNER JOIN %S C ON A.TBL_ID = C.TBL_ID) INNER JOIN %S D ON C.DSN_ID = D.DSN_ID) "
                        "INNER JOIN %S E ON D.JOB_ID = E.JOB_ID WHERE E.RPT_ID=? AND A.TRAIL_NM=? ORDER BY E.JOB_ID, "
                        "A.TBL_ID",
                        tableName("PCMOUT"), tableName("CUSTM"), tableName("TBL"), tableName("DSN"), tableName("JOB")),
        KvbDatavar(rptId), text(trailName));
}

namespace {

// The optional schema and catalog terms of the two finds, then the order.
void appendFindTail(KvbString& sql, std::vector<StatementParam>& params, const KvbString& catalog,
                    const KvbString& schema, int textLength, const char* orderBy) {
    // An empty schema or catalog adds no term, so it matches tables with whatever value there, not
    // just those with an empty one.
    if (!schema.isEmpty()) {
        sql.append(" AND T.TBL_SCH=?");
        // Each term appends its "?" and its parameter together, since parameters are bound by
        // position. With a schema and no catalog, the four parameters of the find become five and
        // the schema is the fifth.
        params.push_back(textParam(KvbDatavar(schema), textLength));
    }
    if (!catalog.isEmpty()) {
        sql.append(" AND T.TBL_CAT=?");
        params.push_back(textParam(KvbDatavar(catalog), textLength));
    }
    // Comes last because SQL takes no further WHERE terms after ORDER BY.
    sql.append(orderBy);
}

}  // namespace

ReposDataAccessCursor* ProfileRDAImpl::findCustomMetricOutputs(int jobId, const KvbString& source,
                                                               const KvbString& catalog, const KvbString& schema,
                                                               const KvbString& tableName_,
                                                               const KvbString& trailName) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const int length = backend->getMaxTextLength();
    KvbString sql = kvbStringFormat(
        "SELECT D.DSN_ID, D.JOB_ID, T.TBL_ID, C.CM_ID, C.PCM_SEQ, C.CM_FLDNM, C.PCM_OUTN, C.PCM_OUTV, C.TRAIL_NM, "
        "C.ROW_CNT FROM %S D, %S T, %S C WHERE D.DSN_ID=T.DSN_ID AND T.TBL_ID=C.TBL_ID AND D.DSN_NAME=? AND "
        "T.TBL_NM=? AND C.TRAIL_NM=? AND D.JOB_ID=?",
        tableName("DSN"), tableName("TBL"), tableName("PCMOUT"));
    // In the order of the "?" marks: source, table, trail, job. The optional terms must be
    // appended after these four, never between them.
    std::vector<StatementParam> params = {textParam(text(source), length), textParam(text(tableName_), length),
                                          textParam(text(trailName), length), intParam(jobId)};
    appendFindTail(sql, params, catalog, schema, length, " ORDER BY C.TBL_ID, C.CM_ID, C.PCM_SEQ");
    return queryPrepared(kSource, __LINE__, sql, params);
}

// An id of -1 means no filter on that column; with both at -1 the outputs of all jobs are
// returned.
ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleOutputs(int jobId, int tblId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    KvbString sql = kvbStringFormat(
        "SELECT A.TBL_ID, A.BR_ID, B.RU_DESC, A.PBR_SEQ, A.FAIL_CNT, A.TRAIL_NM, A.FLD_DESC, A.ROW_CNT FROM ((%S A "
        "INNER JOIN %S B ON A.BR_ID = B.RU_ID) INNER JOIN %S C ON A.TBL_ID = C.TBL_ID) INNER JOIN %S D ON C.DSN_ID "
        "= D.DSN_ID",
        tableName("PBROUT"), tableName("RULE"), tableName("TBL"), tableName("DSN"));
    std::vector<StatementParam> params;
    if (jobId != -1) {
        sql.append(" WHERE D.JOB_ID=?");
        params.push_back(intParam(jobId));
    }
    if (tblId != -1) {
        // The first filter present must open the WHERE. Job 7 with table 12 gives "WHERE
        // D.JOB_ID=? AND A.TBL_ID=?"; job -1 with table 12 gives just "WHERE A.TBL_ID=?".
        sql.append(jobId != -1 ? " AND A.TBL_ID=?" : " WHERE A.TBL_ID=?");
        params.push_back(intParam(tblId));
    }
    sql.append(" ORDER BY A.TBL_ID, A.PBR_SEQ");
    return queryPrepared(kSource, __LINE__, sql, params);
}

ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleLog(int tblId, int seq, bool firstEntryOnly) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    KvbString sql = kvbStringFormat("SELECT BR_ID, PBR_SEQ, LOG_ID, LOG_DATA FROM %S WHERE TBL_ID=? AND PBR_SEQ=?",
                                    tableName("PBRLOG"));
    // Keeps the entry numbered 0, not a single row: an entry may have several rows that differ in
    // LOG_SEQ, and they all come back in that order.
    if (firstEntryOnly) sql.append(" AND LOG_ID=0");
    sql.append(" ORDER BY LOG_ID, LOG_SEQ");
    return selectCached(kSource, __LINE__, sql, KvbDatavar(tblId), KvbDatavar(seq));
}

ReposDataAccessCursor* ProfileRDAImpl::getBusinessRuleOutputTrail(int rptId, const KvbString& trailName) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectCached(
        kSource, __LINE__,
        kvbStringFormat("SELECT E.JOB_ID, E.JOB_DATE, A.TBL_ID, A.BR_ID, B.RU_DESC, A.PBR_SEQ, A.FAIL_CNT, "
                        "A.TRAIL_NM, A.FLD_DESC, A.ROW_CNT FROM (((%S A INNER JOIN %S B ON A.BR_ID = B.RU_ID) INNER "
                        "JOIN %S C ON A.TBL_ID = C.TBL_ID) INNER JOIN %S D ON C.DSN_ID = D.DSN_ID) INNER JOIN %S E ON "
                        "D.JOB_ID = E.JOB_ID WHERE E.RPT_ID=? AND A.TRAIL_NM=? ORDER BY E.JOB_ID, A.TBL_ID",
                        tableName("PBROUT"), tableName("RULE"), tableName("TBL"), tableName("DSN"), tableName("JOB")),
        KvbDatavar(rptId), text(trailName));
}

// The counterpart of findCustomMetricOutputs over PBROUT: source, table, trail and job must match
// exactly, while an empty catalog or schema is left out of the search.
ReposDataAccessCursor* ProfileRDAImpl::findBusinessRuleOutputs(int jobId, const KvbString& source,
                                                               const KvbString& catalog, const KvbString& schema,
                                                               const KvbString& tableName_,
                                                               const KvbString& trailName) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const int length = backend->getMaxTextLength();
    KvbString sql = kvbStringFormat(
        "SELECT D.DSN_ID, D.JOB_ID, T.TBL_ID, B.BR_ID, B.PBR_SEQ, B.FAIL_CNT, B.TRAIL_NM, B.FLD_DESC, B.ROW_CNT FROM "
        "%S D, %S T, %S B WHERE D.DSN_ID=T.DSN_ID AND T.TBL_ID=B.TBL_ID AND D.DSN_NAME=? AND T.TBL_NM=? AND "
        "B.TRAIL_NM=? AND D.JOB_ID=?",
        tableName("DSN"), tableName("TBL"), tableName("PBROUT"));
    std::vector<StatementParam> params = {textParam(text(source), length), textParam(text(tableName_), length),
                                          textParam(text(trailName), length), intParam(jobId)};
    appendFindTail(sql, params, catalog, schema, length, " ORDER BY B.TBL_ID, B.BR_ID, B.PBR_SEQ");
    return queryPrepared(kSource, __LINE__, sql, params);
}

// ---------------------------------------------------------------- the rule log

bool ProfileRDAImpl::beginBusinessRuleLog() {
    const RdaLoadWork work;
    if (!checkBackend(kSource, __LINE__)) return false;
    // Must come before the depth test: the ended thread's batch still has a depth above zero, and
    // this call would otherwise join it as a nested begin. Once it is abandoned, the call goes on
    // to open a batch of its own.
    if (ruleLogThreadEnded()) {
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "A business rule log batch whose thread ended with it open is abandoned");
        abandonRuleLog();
    }
    // A nested begin opens no level and no statement; its entries go into the outer batch and are
    // committed or rolled back with it.
    if (ruleLogDepth > 0) {
        ++ruleLogDepth;
        return true;
    }
    // A batch's rows inside another load's level would go with that level.
    if (!loadMayBegin("business rule log batch", __LINE__)) return false;
    // A begin that fails opens no batch, so the caller ends none.
    auto level = std::make_unique<ReposTransaction>(backend);
    if (!level->beginHeld(true)) {
        logBeginFailure(kSource, __LINE__, *level);
        return false;
    }
    // Prepared once for the whole batch; each entry only binds new values and executes it again.
    ReposDataAccessStatement* statement = backend->createStatement(
        kvbStringFormat("INSERT INTO %S (TBL_ID, BR_ID, PBR_SEQ, LOG_ID, LOG_SEQ, LOG_DATA) VALUES (?,?,?,?,?,?)",
                        tableName("PBRLOG")));
    if (statement == nullptr) {
        logBackendError(kSource, __LINE__);
        return false;  // the scope rolls its level back
    }
    // Parameters 0 to 4 are the integer ids and sequence numbers, and 5 is the log text. The
    // entry's value array follows the same order.
    for (int i = 0; i < 5; ++i) statement->setParameterInfo(i, KVB_INT, 0);
    statement->setParameterInfo(5, KVB_STRING, backend->getMaxTextLength());
    // The members are set only when nothing can fail any more. A begin that returned false earlier
    // leaves the depth at zero, and its local level ends with the scope.
    ruleLogStatement = statement;
    ruleLogLevel = std::move(level);
    ruleLogFailed = false;
    ruleLogDepth = 1;
    // Noted by the outermost begin only; a nested begin leaves the owner of the batch unchanged.
    ruleLogThread = reposThreadKey();
    ruleLogLife = ReposThreadLife::current();
    return true;
}

// True means the batch has just been dropped and the refusal recorded, so the caller only has to
// return false. The begin does not use this, because it can carry on with a new batch. The line
// passed in is the caller's, so the record points there.
bool ProfileRDAImpl::ruleLogAbandoned(int line) {
    if (!ruleLogThreadEnded()) return false;
    abandonRuleLog();
    refuse(kSource, line,
           kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1763, "business rule log batch"));
    return true;
}

// With no level there is nothing to be out of focus, so the answer is true; whether a batch is
// open at all is for the caller to test by the depth.
bool ProfileRDAImpl::ruleLogInFocus(int line) {
    // As a load's: the batch writes into its own level only, and stays as
    // it is while a level begun after it is open.
    if (!ruleLogLevel || ruleLogLevel->isInnermost()) return true;
    return refuse(kSource, line,
                  kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1742, "business rule log batch"));
}

bool ProfileRDAImpl::addBusinessRuleLogEntry(int tblId, int ruleId, int seq, int logId, int logSeq,
                                             const KvbString& data) {
    const RdaLoadWork work;
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!parentIdsValid(kSource, __LINE__, {{"table", tblId}})) return false;
    if (ruleLogAbandoned(__LINE__)) return false;
    if (ruleLogDepth == 0 || ruleLogStatement == nullptr)
        return refuse(kSource, __LINE__, KvbString(kNoRuleLogBatch));
    // The level is already rolled back at this point, so executing the statement again would write
    // a row outside the batch.
    if (ruleLogFailed)
        return refuse(kSource, __LINE__,
                      KvbString("An entry of this business rule log batch failed; the batch is "
                                "rolled back and takes "
                                "no more entries"));
    // A refusal here leaves the batch open and its earlier entries in place; entries are taken
    // again once the inner level has ended.
    if (!ruleLogInFocus(__LINE__)) return false;
    const KvbDatavar values[] = {KvbDatavar(tblId), KvbDatavar(ruleId), KvbDatavar(seq),
                                 KvbDatavar(logId), KvbDatavar(logSeq), text(data)};
    bool ok = true;
    {
        // An entry that fails ends the batch: the failure's one record is
        // the batch's end below, which carries the entry's reason.
        const ReposExpectedFailures endsTheBatch;
        // Stops at the first value that cannot be bound, and the statement is then not executed,
        // so no row is written from partly bound values.
        for (int i = 0; i < 6 && ok; ++i) ok = ruleLogStatement->setParameter(i, values[i]);
        if (ok) ok = ruleLogStatement->execute();
    }
    if (ok) return true;
    // Read before the rollback, which works on the same backend and could replace the error.
    const KvbString why = backendError();
    // The batch's level ends here, once; the outermost end then has none
    // left to end.
    ruleLogLevel->rollback();
    // The depth and the statement stay as they are: the begins still open each expect their end,
    // and the outermost one releases the statement.
    ruleLogFailed = true;
    return refuse(kSource, __LINE__,
                  kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1748, "business rule log batch",
                                  "the entries it had taken were rolled back with its transaction level, and it "
                                  "takes no more (endBusinessRuleLog closes it)",
                                  why.str().c_str()));
}

bool ProfileRDAImpl::endBusinessRuleLog() {
    const RdaLoadWork work;
    if (!checkBackend(kSource, __LINE__)) return false;
    if (ruleLogAbandoned(__LINE__)) return false;
    if (ruleLogDepth == 0) return refuse(kSource, __LINE__, KvbString(kNoRuleLogBatch));
    // Only the end that would commit needs its level to be innermost. It is tested before the
    // depth changes, so a refused end leaves the batch open and can be called again. A failed
    // batch skips the test, having nothing left to commit.
    if (ruleLogDepth == 1 && !ruleLogFailed && !ruleLogInFocus(__LINE__)) return false;
    // After two begins, the first end takes the depth from 2 to 1 and returns true with nothing
    // committed; the second takes it to 0 and goes on. An inner end's true therefore does not say
    // that the rows are stored, or that no entry failed.
    if (--ruleLogDepth > 0) return true;
    if (ruleLogStatement != nullptr) {
        ruleLogStatement->release();
        ruleLogStatement = nullptr;
    }
    // Moved into a local so that the member is empty on every way out and the next begin starts
    // without an old level.
    std::unique_ptr<ReposTransaction> level = std::move(ruleLogLevel);
    const bool failed = ruleLogFailed;
    ruleLogFailed = false;
    // The rollback happened when the entry failed; here the outermost caller learns of it, since
    // the inner ends returned true.
    if (failed || !level)
        return refuse(kSource, __LINE__,
                      KvbString("An entry of this business rule log batch failed; the batch was "
                                "rolled back"),
                      false);
    if (level->commit()) return true;
    logBackendError(kSource, __LINE__);
    return false;
}
