// Reading distributions back and comparing two fields on every road, in the
// three storage forms; figures beyond an int on the fake backend.
#include <climits>
#include <cstdint>

#include "dist_test_support.h"

namespace domaintest {
namespace {

// Checks how stored value counts of two fields are read back and compared, first through the
// backend on each road and then on a fake that returns prepared rows. The fixture's two loaders
// fill fields 1 and 2 with small fixed sets, and the expected figures can be worked out from those
// sets. A load is finished with its end call before the reads. The fake test queues one result
// ahead of each call, to bring in figures that exceed an int.
class QueryTest : public ProfileDistTest {
  protected:
    // Field 1: x 3, y 1, '' 2. Field 2: x 5, z 4, '' 7. In the shared table
    // or in one table per field.
    void loadFrequencies(bool shared) {
        const struct {
            int field;
            const char* value;
            int count;
        } rows[] = {{1, "x", 3}, {1, "y", 1}, {1, "", 2}, {2, "x", 5}, {2, "z", 4}, {2, "", 7}};
        // Each field gets its own begin and end, and its rows are picked out of the mixed list
        // between them. A failed assertion here leaves only this helper, not the calling test.
        for (int field : {1, 2}) {
            ASSERT_TRUE(prof()->beginFrequencyDistribution(field, shared, 0));
            for (const auto& r : rows)
                if (r.field == field) {
                    ASSERT_TRUE(prof()->addFrequencyValue(field, r.value, "", r.count));
                }
            ASSERT_TRUE(prof()->endFrequencyDistribution(field));
        }
    }
    // Field 1: (a1, M1, 2, def 7), (a2, M1, 3, def 7), (a3, M2, 1, def 9).
    // Field 2: (b1, M1, 4, def 7), (b2, M3, 5, def 7).
    void loadMatchCodes() {
        // One begin and end pair covers both fields here, unlike the frequency loader.
        ASSERT_TRUE(prof()->beginMatchCodeDistribution(0));
        ASSERT_TRUE(prof()->addMatchCodeValue(1, "a1", "M1", 2, 7));
        ASSERT_TRUE(prof()->addMatchCodeValue(1, "a2", "M1", 3, 7));
        ASSERT_TRUE(prof()->addMatchCodeValue(1, "a3", "M2", 1, 9));
        ASSERT_TRUE(prof()->addMatchCodeValue(2, "b1", "M1", 4, 7));
        ASSERT_TRUE(prof()->addMatchCodeValue(2, "b2", "M3", 5, 7));
        ASSERT_TRUE(prof()->endMatchCodeDistribution(0));
    }
    std::vector<int> overlap(bool matchCode, bool shared) {
        // The -1 fill makes an output that was never written stand out from a real zero.
        std::vector<int> out(7, -1);
        EXPECT_TRUE(prof()->getDistributionOverlap(1, 2, matchCode, 0, shared, &out[0], &out[1], &out[2], &out[3],
                                                   &out[4], &out[5], &out[6]));
        return out;
    }
};

TEST_P(QueryTest, FrequencyFormsReadAndCompareTheSame) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "per-field");
        loadFrequencies(shared);
        EXPECT_EQ(all(prof()->getDistribution(1, shared, false, -1)),
                  (std::vector<std::string>{"x|3||1", "|2||1", "y|1||1"}))
            << "largest count first; the per-field form names its field in a literal column";
        EXPECT_EQ(all(prof()->getUnmatchedFrequencyValues(1, 2, shared)), (std::vector<std::string>{"z|4|<null>"}))
            << "the second field's values the first lacks";
        EXPECT_EQ(all(prof()->getUnmatchedDistributionValues(1, 2, shared, false, -1)),
                  (std::vector<std::string>{"y|1|<null>"}))
            << "the first field's values the second lacks";
        EXPECT_EQ(all(prof()->getMatchedDistributionValues(1, 2, shared, false, -1)),
                  (std::vector<std::string>{"|2||1||7||2", "x|3||1|x|5||2"}));
        // Field 1 has 3 values summing to 3+1+2=6 and field 2 has 3 summing to 5+4+7=16. The
        // common values are x and the blank, so 2 match, with 3+2=5 on the first side and 5+7=12
        // on the second.
        EXPECT_EQ(overlap(false, shared), (std::vector<int>{3, 6, 3, 16, 2, 5, 12}));
        // Both stores are emptied whichever form was loaded, so the second pass cannot read rows
        // left by the first.
        ASSERT_TRUE(impl(prof())->dropFieldFrequencyTables({1, 2}));
        exec("DELETE FROM " + table("FRQDST").str());
    }
}

TEST_P(QueryTest, OverlapCountsOfTheSharedTable) {
    loadFrequencies(true);
    int rows = -1, rowSum = -1, matched = -1, first = -1, second = -1;
    // Here x is the sole match, giving 1 value with 3 against 5, while the blank still counts
    // among field 1's 3 rows and its sum of 6. getDistributionOverlap treats the blank as a match,
    // so the two results are not interchangeable.
    ASSERT_TRUE(prof()->countFrequencyOverlap(1, 2, &rows, &rowSum, &matched, &first, &second));
    EXPECT_EQ((std::vector<int>{rows, rowSum, matched, first, second}), (std::vector<int>{3, 6, 1, 3, 5}))
        << "blank values are no match";
    EXPECT_TRUE(prof()->countFrequencyOverlap(1, 2, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(prof()->countFrequencyOverlap(1, 99, &rows, &rowSum, &matched, &first, &second));
    EXPECT_EQ((std::vector<int>{rows, rowSum, matched, first, second}), (std::vector<int>{3, 6, 0, 0, 0}))
        << "the first field's rows join to nothing";
    EXPECT_FALSE(prof()->countFrequencyOverlap(98, 2, &rows, &rowSum, &matched, &first, &second))
        << "no rows at all";
    // The false return still writes zeros, so callers cannot rely on their old values surviving
    // this case.
    EXPECT_EQ((std::vector<int>{rows, rowSum, matched, first, second}), (std::vector<int>{0, 0, 0, 0, 0}));

    int count = -1, sum = -1;
    ASSERT_TRUE(prof()->countUnmatchedFrequencyValues(1, 2, &count, &sum));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sum, 4);
}

TEST_P(QueryTest, MatchCodeFormWinsAndFiltersByDefinition) {
    loadMatchCodes();
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        // The shared flag makes no difference once match codes are asked for. Definition 7 drops
        // a3, which was stored under 9, and a2 leads with 3 against 2.
        EXPECT_EQ(all(prof()->getDistribution(1, shared, true, 7)),
                  (std::vector<std::string>{"a2|3|M1|1|7", "a1|2|M1|1|7"}));
    }
    EXPECT_EQ(column(prof()->getDistribution(1, true, true, -1), 0), (std::vector<std::string>{"a2", "a1", "a3"}));
    EXPECT_EQ(all(prof()->getMatchedDistributionValues(1, 2, true, true, 7)),
              (std::vector<std::string>{"a1|2|M1|1|b1|4|M1|2|7|7", "a2|3|M1|1|b1|4|M1|2|7|7"}));
    EXPECT_EQ(all(prof()->getUnmatchedDistributionValues(2, 1, false, true, 7)),
              (std::vector<std::string>{"b2|5|<null>"}));
    EXPECT_TRUE(all(prof()->getUnmatchedDistributionValues(1, 2, false, true, 7)).empty());
    // The codes are what is compared: field 1 has M1 with 2+3=5 and M2 with 1, field 2 has M1 with
    // 4 and M3 with 5. That makes 2 codes summing to 6, 2 summing to 9, and one match with 5
    // against 4.
    EXPECT_EQ(overlap(true, true), (std::vector<int>{2, 6, 2, 9, 1, 5, 4}))
        << "a value's counts are summed over its rows before the fields are compared";
}

TEST_P(QueryTest, MissingPerFieldTablesAndNullOutputs) {
    KvlogCaptureScope capture;
    EXPECT_EQ(prof()->getDistribution(99, false, false, -1), nullptr);
    EXPECT_EQ(prof()->getMatchedDistributionValues(98, 99, false, false, -1), nullptr);
    EXPECT_EQ(prof()->getUnmatchedFrequencyValues(98, 99, false), nullptr);
    std::vector<int> kept(7, -1);
    EXPECT_FALSE(prof()->getDistributionOverlap(98, 99, false, 0, false, &kept[0], &kept[1], &kept[2], &kept[3],
                                                &kept[4], &kept[5], &kept[6]));
    EXPECT_EQ(kept, std::vector<int>(7, -1)) << "nothing written";
    EXPECT_EQ(errorRecords(capture).size(), 4u) << "one record each";
    EXPECT_TRUE(prof()->getDistributionOverlap(1, 2, false, 0, true, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    EXPECT_EQ(all(prof()->getPatternDistribution(1)), std::vector<std::string>{});
    expectTransactionsCommit();
}

INSTANTIATE_TEST_SUITE_P(Roads, QueryTest, ::testing::ValuesIn(kRoads), roadName);

// ---------------------------------------------------------------- on the fake

TEST(QueryFake, FiguresBeyondAnIntFailAndWriteNothing) {
    // Widening comes before the addition, because INT_MAX + 1 in int arithmetic would overflow.
    const std::int64_t big = std::int64_t{INT_MAX} + 1;
    FakeReposDataAccess fake;
    ProfileRDAImpl object(&fake);
    KvlogCaptureScope capture;

    // The 3 fits an int and the figure beside it does not; even the one that fits must stay
    // unwritten.
    fake.queueResult({{"A", "B"}, {{KvbDatavar(3), KvbDatavar(big)}}});
    std::vector<int> out(7, -1);
    EXPECT_FALSE(object.getDistributionOverlap(1, 2, false, 0, true, &out[0], &out[1], &out[2], &out[3], &out[4],
                                               &out[5], &out[6]));
    EXPECT_EQ(out, std::vector<int>(7, -1));

    // Each single count fits, but the AC column adds up to INT_MAX + 1, so the check has to cover
    // the total and not just the values read.
    fake.queueResult({{"AV", "BV", "AC", "BC"},
                      {{KvbDatavar("x"), KvbDatavar("x"), KvbDatavar(INT_MAX), KvbDatavar(1)},
                       {KvbDatavar("y"), KvbDatavar(), KvbDatavar(1), KvbDatavar()}}});
    int rows = -1, sum = -1, matched = -1, first = -1, second = -1;
    EXPECT_FALSE(object.countFrequencyOverlap(1, 2, &rows, &sum, &matched, &first, &second));
    EXPECT_EQ((std::vector<int>{rows, sum, matched, first, second}), std::vector<int>(5, -1));

    fake.queueResult({{"V", "A", "B"}, {{KvbDatavar("x"), KvbDatavar(big), KvbDatavar()}}});
    int count = -1;
    EXPECT_FALSE(object.countUnmatchedFrequencyValues(1, 2, &count, &sum));
    EXPECT_EQ(count, -1);

    std::vector<std::string> named;
    // The text before the first colon is the operation's name, so the list shows that each of the
    // three calls reported its own failure once, in order.
    for (const std::string& text : errorTexts(capture))
        if (text.find("does not fit") != std::string::npos) named.push_back(text.substr(0, text.find(':')));
    EXPECT_EQ(named, (std::vector<std::string>{"getDistributionOverlap", "countFrequencyOverlap",
                                                "countUnmatchedFrequencyValues"}));
}

}  // namespace
}  // namespace domaintest
