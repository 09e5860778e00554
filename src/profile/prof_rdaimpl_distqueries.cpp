// The profile data access object: reading distributions back, comparing two
// fields' values and measuring their overlap.
//
// Each query has up to three forms: the match-code distribution (MCDIST),
// the shared frequency table (FRQDST) and the per-field tables (FRQDSTn,
// which hold no FLD_ID: the id goes into the text as a literal column). The
// match-code flag wins over the shared-table flag.
#include <limits>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

namespace {

// Lists the values of side A that side B lacks. With A holding x and y and B holding x, only y
// comes back, with its count and a null. The first marker is the field of side A, so the caller
// picks the direction by the order it binds the ids. The FLD_ID conditions sit inside the
// subqueries on purpose: a test on B.FLD_ID in the outer WHERE would throw away the unmatched
// rows, where B is null.
constexpr const char* kUnmatchedShared =
    "SELECT A.FR_VAL, A.FR_CNT, B.FR_CNT FROM (SELECT FR_VAL, FR_CNT FROM %S WHERE FLD_ID=?) A LEFT OUTER JOIN "
    "(SELECT FR_VAL, FR_CNT FROM %S WHERE FLD_ID=?) B ON A.FR_VAL=B.FR_VAL WHERE B.FR_CNT IS NULL";

}  // namespace

// Counts and sums are built in 64 bits and handed out as int, and this check stands between the
// two. With a 32-bit int, 2147483647 passes and 2147483648 is refused with a message instead of
// wrapping to a negative number. The line is the caller's.
bool ProfileRDAImpl::figureFits(const char* operation, const char* figure, std::int64_t value, int line) {
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) return true;
    return refuse(kSource, line,
                  kvbStringFormat("%s: the %s (%lld) does not fit in an int", operation, figure,
                                  static_cast<long long>(value)));
}

// Returns the values of second that are missing in first, so second is bound as side A. With first
// holding a and b and second holding b and c, the result is c. getUnmatchedDistributionValues
// answers the opposite question for the same argument order.
ReposDataAccessCursor* ProfileRDAImpl::getUnmatchedFrequencyValues(int first, int second, bool shared) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    if (shared) {
        const KvbString table = tableName("FRQDST");
        return selectCached(kSource, __LINE__, kvbStringFormat(kUnmatchedShared, table, table), KvbDatavar(second),
                            KvbDatavar(first));
    }
    // The field is chosen by the table name here, so there is nothing to bind. The order of the
    // two names sets the direction: second is side A, as in the shared form.
    return selectCached(kSource, __LINE__,
                        kvbStringFormat("SELECT A.FR_VALUE, A.FR_COUNT, B.FR_COUNT FROM (SELECT FR_VALUE,FR_COUNT "
                                        "FROM %S) A LEFT OUTER JOIN (SELECT FR_VALUE, FR_COUNT FROM %S) B ON "
                                        "A.FR_VALUE=B.FR_VALUE WHERE B.FR_COUNT IS NULL",
                                        backend->getTableName("FRQDST", true, second),
                                        backend->getTableName("FRQDST", true, first)));
}

// The first four columns line up in the three forms: value, count, match code, field id. A reader
// can therefore use the same positions whichever table was read. Only the match-code form adds a
// fifth column, MC_ID, and only there does mcId matter; -1 leaves it unrestricted.
ReposDataAccessCursor* ProfileRDAImpl::getDistribution(int fieldId, bool shared, bool matchCode, int mcId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    std::vector<StatementParam> params;
    KvbString sql;
    if (matchCode) {
        sql = kvbStringFormat("SELECT FR_VAL, MC_COUNT, MC_VALUE, FLD_ID, MC_ID FROM %S WHERE FLD_ID=?",
                              tableName("MCDIST"));
        params.push_back(intParam(fieldId));
        if (mcId != -1) {
            sql.append(" AND MC_ID=?");
            params.push_back(intParam(mcId));
        }
        // Added after the optional MC_ID condition, because ORDER BY has to close the statement.
        sql.append(" ORDER BY MC_COUNT DESC");
    } else if (shared) {
        sql = kvbStringFormat("SELECT FR_VAL, FR_CNT, FR_MC, FLD_ID FROM %S WHERE FLD_ID=? ORDER BY FR_CNT DESC",
                              tableName("FRQDST"));
        params.push_back(intParam(fieldId));
    } else {
        // For field 42 the select list ends in the literal 42, which keeps the field id in the
        // fourth column although the table has no such column.
        sql = kvbStringFormat("SELECT FR_VALUE, FR_COUNT, FR_MCVAL, %d FROM %S ORDER BY FR_COUNT DESC", fieldId,
                              backend->getTableName("FRQDST", true, fieldId));
    }
    return queryPrepared(kSource, __LINE__, sql, params);
}

// Columns 0 to 3 describe the first field and 4 to 7 the second, in the order getDistribution
// uses. The match-code form appends the two MC_ID columns. Codes can be shared by several values,
// so that form returns pairs: a code with two values in one field and three in the other gives six
// rows.
ReposDataAccessCursor* ProfileRDAImpl::getMatchedDistributionValues(int first, int second, bool shared,
                                                                    bool matchCode, int mcId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    std::vector<StatementParam> params;
    KvbString sql;
    if (matchCode) {
        const KvbString table = tableName("MCDIST");
        sql = kvbStringFormat(
            "SELECT a.FR_VAL, a.MC_COUNT, a.MC_VALUE, a.FLD_ID, b.FR_VAL, b.MC_COUNT, b.MC_VALUE, b.FLD_ID, "
            "a.MC_ID, b.MC_ID FROM %S a, %S b WHERE a.MC_VALUE=b.MC_VALUE AND a.MC_ID=b.MC_ID AND a.FLD_ID=? AND "
            "b.FLD_ID=?",
            table, table);
        params = {intParam(first), intParam(second)};
        if (mcId != -1) {
            // Restricting side a is enough, since the join already demands equal MC_ID on both
            // sides.
            sql.append(" AND a.MC_ID=?");
            params.push_back(intParam(mcId));
        }
        sql.append(" ORDER BY a.MC_VALUE, a.FR_VAL");
    } else if (shared) {
        const KvbString table = tableName("FRQDST");
        sql = kvbStringFormat(
            "SELECT a.FR_VAL, a.FR_CNT, a.FR_MC, a.FLD_ID, b.FR_VAL, b.FR_CNT, b.FR_MC, b.FLD_ID FROM %S a, %S b "
            "WHERE a.FR_VAL=b.FR_VAL AND a.FLD_ID=? AND b.FLD_ID=? ORDER BY a.FR_VAL",
            table, table);
        params = {intParam(first), intParam(second)};
    } else {
        sql = kvbStringFormat(
            "SELECT a.FR_VALUE, a.FR_COUNT, a.FR_MCVAL, %d, b.FR_VALUE, b.FR_COUNT, b.FR_MCVAL, %d FROM %S a, %S b "
            "WHERE a.FR_VALUE=b.FR_VALUE ORDER BY a.FR_VALUE",
            first, second, backend->getTableName("FRQDST", true, first), backend->getTableName("FRQDST", true, second));
    }
    return queryPrepared(kSource, __LINE__, sql, params);
}

// Returns what first has and second lacks. The match-code form compares codes, not values: a value
// of first is listed when its code does not occur in second, even if several values share that
// code. That form needs a definite mcId, because it is bound on both sides as given and -1 is
// compared like any other number.
ReposDataAccessCursor* ProfileRDAImpl::getUnmatchedDistributionValues(int first, int second, bool shared,
                                                                      bool matchCode, int mcId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    if (matchCode) {
        const KvbString table = tableName("MCDIST");
        return selectCached(kSource, __LINE__,
                            kvbStringFormat("SELECT A.FR_VAL, A.MC_COUNT, B.MC_COUNT FROM (SELECT * FROM %S WHERE "
                                            "FLD_ID=? AND MC_ID=?) A LEFT OUTER JOIN (SELECT * FROM %S WHERE "
                                            "FLD_ID=? AND MC_ID=?) B ON A.MC_VALUE=B.MC_VALUE WHERE B.MC_COUNT IS "
                                            "NULL",
                                            table, table),
                            KvbDatavar(first), KvbDatavar(mcId), KvbDatavar(second), KvbDatavar(mcId));
    }
    // The same text as in getUnmatchedFrequencyValues, bound the other way round: first is side A
    // here.
    if (shared) {
        const KvbString table = tableName("FRQDST");
        return selectCached(kSource, __LINE__, kvbStringFormat(kUnmatchedShared, table, table), KvbDatavar(first),
                            KvbDatavar(second));
    }
    return selectCached(kSource, __LINE__,
                        kvbStringFormat("SELECT A.FR_VALUE, A.FR_COUNT, B.FR_COUNT FROM %S A LEFT OUTER JOIN %S B "
                                        "ON A.FR_VALUE=B.FR_VALUE WHERE B.FR_COUNT IS NULL",
                                        backend->getTableName("FRQDST", true, first),
                                        backend->getTableName("FRQDST", true, second)));
}

ReposDataAccessCursor* ProfileRDAImpl::getPatternDistribution(int fieldId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "PATDST", " WHERE FLD_ID=?", KvbDatavar(fieldId));
}

// Works on the shared table only, and in the direction of getUnmatchedFrequencyValues: values of
// second that first lacks. If first holds a and second holds a, b and c with counts 4, 3 and 2,
// count is 2 and sum is 5. No such value gives 0 and 0 and still succeeds.
bool ProfileRDAImpl::countUnmatchedFrequencyValues(int first, int second, int* count, int* sum) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const KvbString table = tableName("FRQDST");
    ReposCursorPtr cursor(select(kSource, __LINE__, kvbStringFormat(kUnmatchedShared, table, table),
                                 KvbDatavar(second), KvbDatavar(first)));
    if (!cursor) return false;
    std::int64_t rows = 0;
    std::int64_t total = 0;
    if (!readRows(kSource, __LINE__, cursor.get(), [&] {
            ++rows;
            total += cursor->getValue(1).asInt64();
        }))
        return false;
    // Both figures are checked before either is stored, so the caller never gets one of them
    // without the other.
    if (!figureFits("countUnmatchedFrequencyValues", "count", rows, __LINE__) ||
        !figureFits("countUnmatchedFrequencyValues", "sum", total, __LINE__))
        return false;
    if (count != nullptr) *count = static_cast<int>(rows);
    if (sum != nullptr) *sum = static_cast<int>(total);
    return true;
}

// Walks the first field's values, each joined to its equal in the second. With x:3, y:2 and an
// empty value:1 in first, and x:5 and an empty value:4 in second, the figures are 3 rows, sum 6, 1
// match, and matched sums 3 and 5. The empty value counts as a row but not as a match.
bool ProfileRDAImpl::countFrequencyOverlap(int first, int second, int* rows, int* rowSum, int* matched,
                                           int* matchedSumFirst, int* matchedSumSecond) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const KvbString table = tableName("FRQDST");
    ReposCursorPtr cursor(select(kSource, __LINE__,
                                 kvbStringFormat("SELECT a.fr_val, b.fr_val, a.fr_cnt, b.fr_cnt FROM (SELECT FR_VAL, "
                                                 "FR_CNT FROM %S WHERE FLD_ID=?) a LEFT OUTER JOIN (SELECT FR_VAL, "
                                                 "FR_CNT FROM %S WHERE FLD_ID=?) b ON a.fr_val=b.fr_val",
                                                 table, table),
                                 KvbDatavar(first), KvbDatavar(second)));
    if (!cursor) return false;
    // name, value
    struct Figure {
        const char* name;
        std::int64_t value;
        int* out;
    } figures[] = {{"row count", 0, rows},
                   {"sum of counts", 0, rowSum},
                   {"matched count", 0, matched},
                   {"first field's matched sum", 0, matchedSumFirst},
                   {"second field's matched sum", 0, matchedSumSecond}};
    // The indexes used in the callback follow the order of the figures array, so reordering that
    // array means changing them too. Columns 2 and 3 are the counts of the first and the second
    // field.
    const bool read = readRows(kSource, __LINE__, cursor.get(), [&] {
        const std::int64_t firstCount = cursor->getValue(2).asInt64();
        ++figures[0].value;
        figures[1].value += firstCount;
        // Blank values are kept out of the matches: an empty value is no
        // value to compare.
        if (!cursor->isNull(0) && !cursor->isNull(1) && !cursor->getString(0).isEmpty() &&
            !cursor->getString(1).isEmpty()) {
            ++figures[2].value;
            figures[3].value += firstCount;
            figures[4].value += cursor->getValue(3).asInt64();
        }
    });
    if (!read) return false;
    for (const Figure& f : figures)
        if (!figureFits("countFrequencyOverlap", f.name, f.value, __LINE__)) return false;
    // Runs only after the loop above has accepted the five figures, so a refused one leaves the
    // outputs as they were. Outputs the caller does not want may be null.
    for (const Figure& f : figures)
        if (f.out != nullptr) *f.out = static_cast<int>(f.value);
    // False also means that the first field has no rows. In that case the outputs have been set to
    // 0, unlike after a failure, which leaves them alone.
    return figures[0].value > 0;
}

// Three queries fill seven figures: slots 0 and 1 hold the totals of the first field, 2 and 3
// those of the second, 4 to 6 the values in common. Fields with nothing in common still return
// true, where countFrequencyOverlap returns false for an empty first field.
bool ProfileRDAImpl::getDistributionOverlap(int first, int second, bool matchCode, int, bool shared,
                                            int* firstValues, int* firstSum, int* secondValues, int* secondSum,
                                            int* commonValues, int* commonSumFirst, int* commonSumSecond) {
    if (!checkBackend(kSource, __LINE__)) return false;
    struct Figure {
        const char* name;
        std::int64_t value;
        int* out;
    } figures[] = {{"first field's value count", 0, firstValues},   {"first field's sum", 0, firstSum},
                   {"second field's value count", 0, secondValues}, {"second field's sum", 0, secondSum},
                   {"common value count", 0, commonValues},         {"first field's common sum", 0, commonSumFirst},
                   {"second field's common sum", 0, commonSumSecond}};
    // Reads the first row's columns into figures[from...]; false when the
    // query fails.
    auto read = [&](ReposDataAccessCursor* raw, int from, int columns) {
        // Takes over the cursor and releases it on return. Since the calls are chained with &&,
        // each query starts only after the previous cursor is gone, and the first failure stops
        // the chain.
        ReposCursorPtr cursor(raw);
        if (!cursor) return false;
        const int status = cursor->next();
        if (status == FETCH_ERROR) {
            logBackendError(kSource, __LINE__);
            return false;
        }
        if (status == FETCH_ROW)
            for (int c = 0; c < columns; ++c) figures[from + c].value = cursor->getValue(c).asInt64();
        return true;
    };
    bool ok;
    if (matchCode) {
        const KvbString table = tableName("MCDIST");
        // Several values can share a code, so DISTINCT counts codes, which makes the figure
        // comparable with the common count below. MC_ID is not restricted; codes are told apart by
        // MC_VALUE alone.
        const KvbString totals =
            kvbStringFormat("SELECT COUNT(DISTINCT MC_VALUE), SUM(MC_COUNT) FROM %S WHERE FLD_ID=?", table);
        // The third query sums per code before joining. If a code has counts 2 and 3 in first and
        // 4 and 1 in second, joining the raw rows would give four pairs and a sum of 10 on each
        // side; grouped first, it is one row with 5 and 5.
        ok = read(select(kSource, __LINE__, totals, KvbDatavar(first)), 0, 2) &&
             read(select(kSource, __LINE__, totals, KvbDatavar(second)), 2, 2) &&
             read(select(kSource, __LINE__,
                         kvbStringFormat("SELECT COUNT(*), SUM(a.ACOUNT), SUM(b.BCOUNT) FROM (SELECT MC_VALUE, "
                                         "SUM(MC_COUNT) AS ACOUNT FROM %S WHERE FLD_ID=? GROUP BY MC_VALUE) a, "
                                         "(SELECT MC_VALUE, SUM(MC_COUNT) AS BCOUNT FROM %S WHERE FLD_ID=? GROUP BY "
                                         "MC_VALUE) b WHERE a.MC_VALUE=b.MC_VALUE",
                                         table, table),
                         KvbDatavar(first), KvbDatavar(second)),
                  4, 3);
    } else if (shared) {
        const KvbString table = tableName("FRQDST");
        // COUNT(FR_VAL) skips null values, while SUM(FR_CNT) still adds their counts. Empty
        // strings are not filtered out here, as they are from the matches in
        // countFrequencyOverlap.
        const KvbString totals = kvbStringFormat("SELECT COUNT(FR_VAL), SUM(FR_CNT) FROM %S WHERE FLD_ID=?", table);
        ok = read(select(kSource, __LINE__, totals, KvbDatavar(first)), 0, 2) &&
             read(select(kSource, __LINE__, totals, KvbDatavar(second)), 2, 2) &&
             read(select(kSource, __LINE__,
                         kvbStringFormat("SELECT COUNT(*), SUM(a.FR_CNT), SUM(b.FR_CNT) FROM %S a, %S b WHERE "
                                         "a.FLD_ID=? AND b.FLD_ID=? AND a.FR_VAL=b.FR_VAL",
                                         table, table),
                         KvbDatavar(first), KvbDatavar(second)),
                  4, 3);
    } else {
        // The table names stand in for the field ids, so these three queries take no parameters.
        const KvbString a = backend->getTableName("FRQDST", true, first);
        const KvbString b = backend->getTableName("FRQDST", true, second);
        ok = read(select(kSource, __LINE__, kvbStringFormat("SELECT COUNT(FR_VALUE), SUM(FR_COUNT) FROM %S", a)), 0,
                  2) &&
             read(select(kSource, __LINE__, kvbStringFormat("SELECT COUNT(FR_VALUE), SUM(FR_COUNT) FROM %S", b)), 2,
                  2) &&
             read(select(kSource, __LINE__,
                         kvbStringFormat("SELECT COUNT(*), SUM(a.FR_COUNT), SUM(b.FR_COUNT) FROM %S a, %S b WHERE "
                                         "a.FR_VALUE=b.FR_VALUE",
                                         a, b)),
                  4, 3);
    }
    if (!ok) return false;
    // The seven figures are checked in one pass and stored in a second, so a single one out of
    // range keeps the whole set from the caller.
    for (const Figure& f : figures)
        if (!figureFits("getDistributionOverlap", f.name, f.value, __LINE__)) return false;
    for (const Figure& f : figures)
        if (f.out != nullptr) *f.out = static_cast<int>(f.value);
    return true;
}
