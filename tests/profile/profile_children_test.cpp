// The children of a profile job on every road: which arguments each
// find-or-insert compares, the rows the plain adds write, the reads, and the
// texts (null as '', quotes, multibyte) as they are stored.
#include "fault_rda.h"
#include "profile_test_support.h"

namespace domaintest {
namespace {

// Adds two helpers to the profile fixture: one adds a table with most arguments fixed, so that a
// test shows only what its lookup compares, the other reads whole stored rows for comparison.
class ProfileChildren : public ProfileTest {
  protected:
    // Only job, source, schema, name, filter and file vary. The catalog and the two texts after
    // the filter are always empty, and the remaining settings are constants, which is why they can
    // be spelled out in the expected JTABLE row.
    int addTable(int job, int dsn, const KvbString& schema, const KvbString& name,
                 const KvbString& filter, const KvbString& file = "") {
        return p()->addProfileJobTable(job, dsn, "", schema, name, filter, "", "", 5, file, ",",
                                       "\"", 1, 0, 100, "Y", 1, 2, "N");
    }
    // Takes a table key, not a table name, and an optional raw SQL condition. The query has no
    // ORDER BY, so the rows are sorted here, as text rather than by number.
    std::vector<std::string> all(const char* key, const std::string& where = "") {
        std::vector<std::string> out =
            rows("SELECT * FROM " + table(key).str() + (where.empty() ? "" : " WHERE " + where));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A source is identified by job and name. Connection and text are no part of the key: a second add
// with other values returns the first id and changes nothing, while the same name in another job
// gets its own row.
TEST_P(ProfileChildren, SourcesAreFoundByNamePerJob) {
    const int dsn = p()->addProfileJobDSN(1, "src", "DSN=a", "text a");
    ASSERT_GT(dsn, 0);
    EXPECT_EQ(p()->addProfileJobDSN(1, "src", "DSN=b", "text b"), dsn)
        << "the stored source is kept";
    const int other = p()->addProfileJobDSN(2, "src", "DSN=b", "");
    EXPECT_GT(other, dsn);
    // The columns are id, name, connection, text and job. The first row still has DSN=a and "text
    // a", which shows that the second add didn't update it.
    EXPECT_EQ(all("JDSN"), (std::vector<std::string>{std::to_string(dsn) + "|src|DSN=a|text a|1",
                                                     std::to_string(other) + "|src|DSN=b||2"}));
    // The lookup returns false for job 3 and must leave the output alone; -5 can't be a real id,
    // so any write to it would be seen.
    int found = -5;
    EXPECT_FALSE(p()->getProfileJobDSNId(3, "src", &found));
    EXPECT_EQ(found, -5) << "untouched when nothing matches";
    EXPECT_TRUE(p()->getProfileJobDSNId(2, "src", &found));
    EXPECT_EQ(found, other);
}

// In a table lookup an empty schema or filter and a source of 0 mean "don't compare this", whereas
// a given value has to be equal. A caller that leaves them out may therefore get a table with a
// different filter or source.
TEST_P(ProfileChildren, TablesMatchOnTheGivenTextsAndSource) {
    const int t = addTable(1, 3, "sch", "T", "F");
    ASSERT_GT(t, 0);
    // Each case searches job 1, which holds the single table t, and changes at most a few
    // arguments. The file name is given in the last case only: "f.txt" doesn't match the empty one
    // stored.
    const struct {
        const char* what;
        int dsn;
        KvbString schema, name, filter, file;
        bool same;
    } cases[] = {
        {"all the same", 3, "sch", "T", "F", "", true},
        {"no filter name matches any filter", 3, "sch", "T", "", "", true},
        {"no schema matches any schema", 3, "", "T", KvbString(), "", true},
        {"source 0 matches any source", 0, "sch", "T", "F", "", true},
        {"another source", 4, "sch", "T", "F", "", false},
        {"another schema", 3, "s2", "T", "F", "", false},
        {"another filter", 3, "sch", "T", "G", "", false},
        {"a file name the stored table lacks", 3, "sch", "T", "F", "f.txt", false},
    };
    for (const auto& c : cases) {
        int found = -5;
        EXPECT_EQ(p()->getProfileJobTableId(1, c.dsn, "", c.schema, c.name, c.filter, "", "",
                                            c.file, &found),
                  c.same)
            << c.what;
        // On a miss the output keeps its start value, so callers must look at the return value
        // before using the id.
        EXPECT_EQ(found, c.same ? t : -5) << c.what;
    }
    int found = -5;
    EXPECT_FALSE(p()->getProfileJobTableId(2, 3, "", "sch", "T", "F", "", "", "", &found))
        << "another job";
    EXPECT_EQ(found, -5);
    // The add without a filter doesn't create an unfiltered table next to the filtered one: the
    // empty filter matches F and t comes back. The add with source 0 works the same way, and
    // source 4 is the first to give a new row.
    EXPECT_EQ(addTable(1, 3, "sch", "T", ""), t) << "an add finds it with the same rule";
    EXPECT_EQ(addTable(1, 0, "sch", "T", "F"), t);
    EXPECT_GT(addTable(1, 4, "sch", "T", "F"), t);
    // The row still shows source 3 and filter F, so the adds that were answered with t wrote
    // nothing over it.
    EXPECT_EQ(
        all("JTABLE", "TBL_ID=" + std::to_string(t)),
        std::vector<std::string>{std::to_string(t) + "|3|T|sch|F|||5||,|\"|1|0|100|Y|1|2|N|1|"});
}

// These adds don't look for an existing row, so calling one again with the same arguments stores a
// duplicate. Whoever repeats a profile step must expect doubled rows here, unlike with sources or
// tables.
TEST_P(ProfileChildren, FieldsMetricsPropertiesLinksAndKeyValuesAlwaysInsert) {
    const int f1 = p()->addProfileJobField(1, 2, 3, "F", "N", 1);
    const int f2 = p()->addProfileJobField(1, 2, 3, "F", "N", 1);
    ASSERT_GT(f1, 0);
    EXPECT_GT(f2, f1);
    // Two rounds with identical arguments; each read further down must then give two rows.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(p()->addProfileJobFieldMetric(1, 2, 3, f1, "m", "v"));
        ASSERT_TRUE(p()->addProfileJobFieldProperty(1, 2, 3, f1, "p", "v"));
        ASSERT_TRUE(p()->addProfileJobKeyValue(1, "k", "v"));
    }
    // Two links of the same field that differ in type, P and R, for the type filter tested below.
    ASSERT_TRUE(p()->addProfileJobFieldLink(1, f1, "d", "c", "s", "t", "n", "P", "x"));
    ASSERT_TRUE(p()->addProfileJobFieldLink(1, f1, "d", "c", "s", "t", "n", "R", ""));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobFields(2, 3)).get()).size(), 2u);
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobFieldMetrics(2, 3, f1)).get()),
              (std::vector<std::string>(2, std::to_string(f1) + "|2|3|m|v|1")));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobFieldProperties(2, 3, f1)).get()).size(), 2u);
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobKeyValues(1)).get()),
              (std::vector<std::string>(2, "k|v|1")));
    // Returns the link types read for f1, sorted because the order of the rows isn't part of what
    // is tested.
    const auto links = [&](const KvbString& type) {
        std::vector<std::string> out =
            cursorColumn(CursorPtr(p()->getProfileJobFieldLinks(f1, type)).get(), 5);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(links("P"), std::vector<std::string>{"P"});
    // An empty type and a null one both switch the filter off, so both links are returned.
    EXPECT_EQ(links(""), (std::vector<std::string>{"P", "R"}));
    EXPECT_EQ(links(KvbString()), (std::vector<std::string>{"P", "R"}));
}

// The read joins each table of the job to its source. A source without tables gives no row, and a
// source with two tables appears twice.
TEST_P(ProfileChildren, SourceTablesGiveOneRowPerTable) {
    const int d1 = p()->addProfileJobDSN(1, "one", "DSN=one", "txt");
    // Has no tables, so it must be missing from the result.
    p()->addProfileJobDSN(1, "empty", "DSN=e", "");
    const int t1 = addTable(1, d1, "s", "A", "");
    const int t2 = addTable(1, d1, "s", "B", "", "b.txt");
    // The same source name in job 2: its table C must not slip into job 1 through a join by name.
    addTable(2, p()->addProfileJobDSN(2, "one", "DSN=one", "txt"), "s", "C", "");
    std::vector<std::string> got = cursorRows(CursorPtr(p()->getProfileJobDSNTables(1)).get());
    std::sort(got.begin(), got.end());
    // Each row carries source name, connection, catalog, schema, table, file, source text and
    // table id. The third column is empty because addTable passes no catalog.
    EXPECT_EQ(got, (std::vector<std::string>{"one|DSN=one||s|A||txt|" + std::to_string(t1),
                                             "one|DSN=one||s|B|b.txt|txt|" + std::to_string(t2)}));
    EXPECT_TRUE(cursorRows(CursorPtr(p()->getProfileJobDSNTables(9)).get()).empty());
}

// A rule is found again by job, table and rule id. Name, numbers and user may differ, and the
// stored ones are kept. Table metrics have no such lookup and gain a row with every add.
TEST_P(ProfileChildren, TableRulesAreReusedMetricsAreNot) {
    const int r = p()->addProfileJobTableRule(1, 4, 7, "rule", 1, 10, "U1");
    ASSERT_GT(r, 0);
    // Same job 1, table 4 and rule id 7 as before, everything else changed: the first id comes
    // back, and the read below still shows "rule", 1, 10 and U1.
    EXPECT_EQ(p()->addProfileJobTableRule(1, 4, 7, "renamed", 0, 99, "U2"), r);
    EXPECT_GT(p()->addProfileJobTableRule(1, 5, 7, "rule", 1, 10, "U1"), r) << "another table";
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobTableRules(4)).get()),
              std::vector<std::string>{std::to_string(r) + "|4|rule|1|10|U1|1|7"});
    EXPECT_EQ(cursorRows(CursorPtr(p()->getAllProfileJobTableRules(1)).get()).size(), 2u);
    ASSERT_TRUE(p()->addProfileJobTableRuleField(1, r, 4, 7, "rule", "F", "in"));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobTableRuleFields(4, 7, r)).get()),
              std::vector<std::string>{std::to_string(r) + "|4|rule|F|in|1|7"});

    // Identical arguments, yet the second metric gets a higher id and the table ends up with two.
    const int m1 = p()->addProfileJobTableMetric(1, 4, 3, "cm", "CMU");
    const int m2 = p()->addProfileJobTableMetric(1, 4, 3, "cm", "CMU");
    ASSERT_GT(m1, 0);
    EXPECT_GT(m2, m1);
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobTableMetrics(4)).get()).size(), 2u);
    ASSERT_TRUE(p()->addProfileJobGlobalMetric(1, "g", "1"));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobGlobalMetrics(1)).get()),
              std::vector<std::string>{"g|1|1"});
}

// Both adds write to the same columns but take their numbers in a different order: the first wants
// the metric id before 4 and 3, the second after them. All are ints, so a mix-up compiles and only
// the stored row reveals it.
TEST_P(ProfileChildren, TheTwoMetricMapAddsWriteTheSameRowAndInputsJoinByUid) {
    const int m = p()->addProfileJobTableMetric(1, 4, 3, "cm", "CMU");
    ASSERT_TRUE(p()->addProfileJobTableMetricFieldMap(1, m, 4, 3, "cm", "in1", "out", "mf", "I"));
    ASSERT_TRUE(p()->addProfileJobTableMetricFieldMap2(1, 4, 3, m, "cm", "in1", "out", "mf", "I"));
    // Type O marks a field that isn't an input; it must show up in the maps but not in the input
    // fields.
    ASSERT_TRUE(p()->addProfileJobTableMetricFieldMap2(1, 4, 3, m, "cm", "res", "out", "mf", "O"));
    const std::string row = std::to_string(m) + "|4|cm|in1|out|mf|I|1|3";
    std::vector<std::string> maps =
        cursorRows(CursorPtr(p()->getProfileJobTableMetricFieldMaps(4, m, "cm")).get());
    std::sort(maps.begin(), maps.end());
    // The row of in1 appears twice, because neither add looks for an equal row first.
    EXPECT_EQ(maps,
              (std::vector<std::string>{row, row, std::to_string(m) + "|4|cm|res|out|mf|O|1|3"}));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getAllProfileJobTableMetricFieldMaps(1, 4)).get()).size(),
              3u);
    EXPECT_TRUE(
        cursorRows(CursorPtr(p()->getAllProfileJobTableMetricFieldMaps(2, 4)).get()).empty());
    // The uid CMU leads to the metric m and from there to its maps of type I. Both copies of in1
    // are returned, as duplicates aren't merged, and res is left out.
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobTableMetricInputFields("CMU")).get()),
              (std::vector<std::string>{"in1", "in1"}));
    // A uid without a metric gives a real cursor that ends at the first fetch, not a null one, so
    // callers can loop without a special case.
    CursorPtr none(p()->getProfileJobTableMetricInputFields("nobody"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->next(), FETCH_END);
}

// Filter, description and text file are left out of the comparison, so an add that changes only
// these returns the old alert. Job and type are compared, and a change in either makes a new one.
TEST_P(ProfileChildren, AlertsMatchWithoutFilterDescriptionAndTextFile) {
    // Fixes job, field and rule, leaving the three texts that don't count for a match and the
    // type, which does.
    const auto add = [&](const KvbString& filter, const KvbString& description,
                         const KvbString& text, const KvbString& type) {
        return p()->addProfileJobAlert(1, "d", "c", "s", "t", "f", filter, description, "f > 1",
                                       text, type, "UID");
    };
    const int a = add("F", "first", "x.txt", "A");
    ASSERT_GT(a, 0);
    // All three uncompared texts differ from the first add here, and still the id is a.
    EXPECT_EQ(add("G", "second", "", "A"), a);
    EXPECT_GT(add("F", "first", "x.txt", "B"), a) << "another type";
    EXPECT_EQ(p()->addProfileJobAlert(2, "d", "c", "s", "t", "f", "F", "first", "f > 1", "x.txt",
                                      "A", "UID") > a,
              true)
        << "another job";
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobAlerts(1)).get()).size(), 2u);

    ASSERT_TRUE(p()->setProfileJobAlertProperty(1, a, "level", "low"));
    // Same alert and property name under job 9: the row is found by alert and name alone, its
    // value becomes "high", and its job stays 1.
    ASSERT_TRUE(p()->setProfileJobAlertProperty(9, a, "level", "high"));
    // A property of another alert id, which must not appear when the properties of a are read.
    ASSERT_TRUE(p()->setProfileJobAlertProperty(1, a + 100, "level", "other"));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobAlertProperties(a)).get()),
              std::vector<std::string>{std::to_string(a) + "|level|high|1"})
        << "one row, the second value, the first SU_ID";
    EXPECT_TRUE(cursorRows(CursorPtr(p()->getProfileJobAlertProperties(a + 1)).get()).empty());
}

// Unlike an alert, a chart compares its description too, so "other desc" gives a second chart.
// Properties are plain inserts: setting color twice keeps both rows.
TEST_P(ProfileChildren, ChartsMatchOnEveryValueAndPropertiesRepeat) {
    const int c = p()->addProfileJobChart(1, "d", "c", "s", "t", "f", "", "desc", "");
    ASSERT_GT(c, 0);
    // Null in place of the two empty texts finds the same chart.
    EXPECT_EQ(p()->addProfileJobChart(1, "d", "c", "s", "t", "f", KvbString(), "desc", KvbString()),
              c);
    EXPECT_GT(p()->addProfileJobChart(1, "d", "c", "s", "t", "f", "", "other desc", ""), c);
    ASSERT_TRUE(p()->addProfileJobChartProperty(1, c, "color", 1, "red"));
    ASSERT_TRUE(p()->addProfileJobChartProperty(1, c, "color", 2, "blue"));
    std::vector<std::string> props =
        cursorRows(CursorPtr(p()->getProfileJobChartProperties(c)).get());
    std::sort(props.begin(), props.end());
    EXPECT_EQ(props, (std::vector<std::string>{std::to_string(c) + "|color|1|red|1",
                                               std::to_string(c) + "|color|2|blue|1"}));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobCharts(1)).get()).size(), 2u);
}

// A configuration is identified by job, name and its matching settings, not by its description.
// Its fields are stored once per configuration and data source type.
TEST_P(ProfileChildren, RedundancyConfigurationsAndTheirFields) {
    const int c1 = p()->addProfileJobRDAConfig(1, "cfg", "first", "Name", "85", "ENUSA");
    ASSERT_GT(c1, 0);
    EXPECT_EQ(p()->addProfileJobRDAConfig(1, "cfg", "another description", "Name", "85", "ENUSA"),
              c1);
    // Sensitivity 90 instead of 85 is enough for a configuration of its own, even with the same
    // name and description.
    const int c2 = p()->addProfileJobRDAConfig(1, "cfg", "first", "Name", "90", "ENUSA");
    EXPECT_GT(c2, c1) << "another sensitivity";
    // The description read back is "first", so the add with another description found the row and
    // left it as it was.
    EXPECT_EQ(
        cursorRows(
            CursorPtr(p()->getProfileJobRDAConfigByName(1, "cfg", "Name", "85", "ENUSA")).get()),
        std::vector<std::string>{std::to_string(c1) + "|cfg|first|Name|85|ENUSA|1"});
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobRDAConfigs(1)).get()).size(), 2u);

    // The add returns true whether it inserts the field or finds it there, so success doesn't tell
    // the caller that a row was written.
    EXPECT_TRUE(p()->addProfileJobRDAConfigField(1, c1, "d", "c", "s", "t", "f", "ODBC"));
    EXPECT_TRUE(p()->addProfileJobRDAConfigField(1, c1, "d", "c", "s", "t", "f", "ODBC"));
    EXPECT_EQ(count("JFRDA"), 1) << "the same field once";
    // With FILE instead of ODBC the same field counts as a different one, which brings c1 to two
    // fields.
    EXPECT_TRUE(p()->addProfileJobRDAConfigField(1, c1, "d", "c", "s", "t", "f", "FILE"));
    EXPECT_TRUE(p()->addProfileJobRDAConfigField(1, c2, "d", "c", "s", "t", "g", "ODBC"));
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobRDAConfigFields(1, c1)).get()).size(), 2u);
    // -1 as configuration id asks for the fields of every configuration of the job: two of c1 and
    // one of c2 make 3. The job still limits the result, as job 2 gets none.
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobRDAConfigFields(1, -1)).get()).size(), 3u);
    EXPECT_TRUE(cursorRows(CursorPtr(p()->getProfileJobRDAConfigFields(2, -1)).get()).empty());

    // Field g belongs to c2 only, and the call names no configuration: the check covers the whole
    // job.
    EXPECT_TRUE(p()->profileJobRDAConfigFieldExists(1, "d", "c", "s", "t", "g"))
        << "any configuration";
    EXPECT_FALSE(p()->profileJobRDAConfigFieldExists(2, "d", "c", "s", "t", "g"))
        << "not another job";
    EXPECT_FALSE(p()->profileJobRDAConfigFieldExists(1, "d", "c", "s", "t", "h"));
}

// A null text and an empty one are the same key: each add finds the row the
// other wrote, and the stored text is ''.
TEST_P(ProfileChildren, NullAndEmptyTextsFindEachOthersRows) {
    // A default-constructed KvbString is the null text, and one made from "" is the empty text.
    const KvbString n, e("");
    const struct {
        const char* what;
        const char* tableKey;
        // Adds one row with the given text in its text arguments and returns the id, so adds that
        // return an id and those that return a bool can share the loop.
        std::function<int(const KvbString&)> add;
    } cases[] = {
        {"source", "JDSN", [&](const KvbString& t) { return p()->addProfileJobDSN(1, t, t, t); }},
        {"table", "JTABLE",
         [&](const KvbString& t) {
             // Name and source stay fixed at T and 2, so that null against empty is the only
             // difference between the two adds.
             return p()->addProfileJobTable(1, 2, t, t, "T", t, t, t, 0, t, t, t, 0, 0, 0, t, 0, 0,
                                            t);
         }},
        {"alert", "JALERT",
         [&](const KvbString& t) {
             return p()->addProfileJobAlert(1, t, t, t, t, t, t, t, t, t, t, t);
         }},
        {"chart", "JCHART",
         [&](const KvbString& t) { return p()->addProfileJobChart(1, t, t, t, t, t, t, t, t); }},
        {"configuration", "JRCFGS",
         [&](const KvbString& t) { return p()->addProfileJobRDAConfig(1, t, t, t, t, t); }},
        {"configuration field", "JFRDA",
         [&](const KvbString& t) {
             // This add reports only success, so true becomes 1. The id comparison then says
             // little, and it is the row count that proves the field was found again.
             return p()->addProfileJobRDAConfigField(1, 5, t, t, t, t, t, t) ? 1 : -1;
         }},
    };
    for (const auto& c : cases) {
        // Both orders are tried, null first and empty first, since a lookup could handle one
        // direction and miss the other.
        for (const auto& [first, second] : {std::pair{n, e}, std::pair{e, n}}) {
            // Emptying the table makes the first add an insert in each round; otherwise it could
            // find the row of the round before.
            exec("DELETE FROM " + table(c.tableKey).str());
            const int id = c.add(first);
            ASSERT_GT(id, 0) << c.what;
            EXPECT_EQ(c.add(second), id) << c.what;
            // A comparison that treated null as different from '' would leave two rows here.
            EXPECT_EQ(count(c.tableKey), 1) << c.what;
        }
    }
    EXPECT_EQ(count("JDSN", "DSN_NAME IS NULL OR DSN_CONN IS NULL"), 0) << "stored as ''";
    EXPECT_EQ(count("JALERT", "AL_RULE IS NULL OR AL_DESC IS NULL"), 0);
}

// The name contains both kinds of quotes and multibyte characters. It has to survive the insert,
// the comparison of the lookup and the read, which would fail if a text were pasted into SQL
// without quoting or cut by characters.
TEST_P(ProfileChildren, QuotesAndMultibyteTextsRoundTrip) {
    const KvbString name("O'Brien \"quoted\" \xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80");
    const int dsn = p()->addProfileJobDSN(1, name, name, name);
    ASSERT_GT(dsn, 0);
    // Found by the awkward name alone; the empty connection and text don't matter and don't
    // replace the stored ones.
    EXPECT_EQ(p()->addProfileJobDSN(1, name, "", ""), dsn);
    const int tbl = p()->addProfileJobTable(1, dsn, name, name, name, name, name, name, 0, name, "",
                                            "", 0, 0, 0, "", 0, 0, "");
    ASSERT_GT(tbl, 0);
    // Here the same text goes through six compared or stored columns at once, so the second add
    // finds the table only if it compares equal in each that counts.
    EXPECT_EQ(p()->addProfileJobTable(1, dsn, name, name, name, name, name, name, 0, name, "", "",
                                      0, 0, 0, "", 0, 0, ""),
              tbl);
    const std::string n = name.str();
    EXPECT_EQ(cursorRows(CursorPtr(p()->getProfileJobDSNs(1)).get()),
              std::vector<std::string>{std::to_string(dsn) + "|" + n + "|" + n + "|" + n + "|1"});
    EXPECT_EQ(cursorColumn(CursorPtr(p()->getProfileJobTables(dsn)).get(), 6),
              std::vector<std::string>{n});
}

TEST_P(ProfileChildren, BadIdsGiveEmptyCursors) {
    // Zero and negative ids aren't refused with a null pointer: each read gives a cursor that is
    // already at its end. The list is built before the loop starts, so all the cursors are open at
    // the same time.
    for (ReposDataAccessCursor* cursor :
         {p()->getProfileJobKeyValues(-1), p()->getProfileJobDSNs(0), p()->getProfileJobTables(-7),
          p()->getProfileJobFields(-1, -1), p()->getProfileJobFieldMetrics(0, 0, 0),
          p()->getProfileJobFieldProperties(-1, 0, 0), p()->getProfileJobFieldLinks(-1, "P"),
          p()->getProfileJobTableMetrics(-1), p()->getProfileJobTableRules(-1),
          p()->getProfileJobAlerts(-1), p()->getProfileJobCharts(-1),
          p()->getProfileJobChartProperties(-1), p()->getProfileJobRDAConfigs(-1),
          p()->getProfileJobGlobalMetrics(-1), p()->getProfileJobAlertProperties(-1)}) {
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->next(), FETCH_END);
        // These are raw pointers from the reads, not wrapped in a CursorPtr as elsewhere, so each
        // has to be released by hand.
        cursor->release();
    }
}

// Each find-or-add whose lookup fails on its own query stops there: the
// lookup's failure is the add's reason and its one record, and no row is
// added (taken for "not found", it would add a second row of what is there,
// or fail again for the lookup's sake).
TEST_P(ProfileChildren, AFailedLookupStopsTheAdd) {
    // The rows are made before any fault is set up and with the same arguments the cases use
    // later. A lookup that worked would therefore find them, and one taken for "not found" would
    // add a visible second row.
    const int dsn = p()->addProfileJobDSN(1, "d", "", "");
    const int tbl = addTable(1, dsn, "s", "T", "");
    const int rule = p()->addProfileJobTableRule(1, tbl, 7, "r", 0, 0, "");
    const int alert = p()->addProfileJobAlert(1, "d", "", "s", "T", "F", "", "", "r", "", "A", "U");
    const int chart = p()->addProfileJobChart(1, "d", "", "s", "T", "F", "", "", "");
    const int cfg = p()->addProfileJobRDAConfig(1, "c", "", "", "", "");
    ASSERT_TRUE(p()->addProfileJobRDAConfigField(1, cfg, "d", "", "s", "T", "F", "D"));
    ASSERT_TRUE(p()->setProfileJobAlertProperty(1, alert, "p", "1"));
    FaultingReposDataAccess faulting(backend());
    // The faulting access goes in front of the real backend first, and the profile is made anew
    // afterwards so that it works through it.
    interposeBackend(&faulting);
    remakeProfile();
    const struct {
        const char* what;
        // The kind of call the lookup uses. The table lookup is a StatementSelect, the others are
        // ParamSelects; with the wrong kind the fault would not hit the lookup.
        FaultOp op;
        const char* tableKey;
        int existing;
        std::function<int()> add;
    } cases[] = {
        {"source", FaultOp::ParamSelect, "JDSN", dsn,
         [&] { return p()->addProfileJobDSN(1, "d", "", ""); }},
        {"table", FaultOp::StatementSelect, "JTABLE", tbl,
         [&] { return addTable(1, dsn, "s", "T", ""); }},
        {"rule", FaultOp::ParamSelect, "JTBLRU", rule,
         [&] { return p()->addProfileJobTableRule(1, tbl, 7, "r", 0, 0, ""); }},
        {"alert", FaultOp::ParamSelect, "JALERT", alert,
         [&] {
             return p()->addProfileJobAlert(1, "d", "", "s", "T", "F", "", "", "r", "", "A", "U");
         }},
        {"chart", FaultOp::ParamSelect, "JCHART", chart,
         [&] { return p()->addProfileJobChart(1, "d", "", "s", "T", "F", "", "", ""); }},
        {"configuration", FaultOp::ParamSelect, "JRCFGS", cfg,
         [&] { return p()->addProfileJobRDAConfig(1, "c", "", "", "", ""); }},
        {"configuration field", FaultOp::ParamSelect, "JFRDA", 0,
         [&] {
             return p()->addProfileJobRDAConfigField(1, cfg, "d", "", "s", "T", "F", "D") ? 1 : -1;
         }},
        {"alert property", FaultOp::ParamSelect, "JALPRP", 0,
         [&] { return p()->setProfileJobAlertProperty(1, alert, "p", "2") ? 1 : -1; }},
    };
    for (const auto& c : cases) {
        // Fails the first call of this kind, which is the lookup the add starts with.
        faulting.failCall(c.op, 1, "lookup lost");
        const int before = count(c.tableKey);
        KvlogCaptureScope capture;
        const int id = c.add();
        // Adds with an id must not return a positive one, and those with a bool have their false
        // turned into -1 by the case, so one check fits both.
        EXPECT_LE(id, 0) << c.what;
        EXPECT_EQ(count(c.tableKey), before) << c.what;
        // Exactly one record: neither the lookup and the add both logging the failure nor a later
        // statement failing after it would pass.
        EXPECT_EQ(errorTexts(capture), std::vector<std::string>{"lookup lost"}) << c.what;
        KvbString reason;
        p()->getErrorMessage(reason);
        EXPECT_EQ(reason.str(), "lookup lost") << c.what;
    }
    // The faulting object is a local of this test, so it must be taken out of the path before it
    // is destroyed.
    interposeBackend(nullptr);
}

// Texts a lookup compares: one byte over the backend's maximum text length
// is refused with nothing written; the limit itself is stored and found
// again, and free texts go past it.
TEST_P(ProfileChildren, OverLongKeyTextsAreRefusedFreeTextsAreNot) {
    const int job = addJob("J");
    // The property case below needs an alert that exists, so that only the length of the property
    // name can be the reason for a refusal.
    const int alert =
        p()->addProfileJobAlert(job, "d", "", "s", "t", "f", "", "", "r", "", "A", "U");
    ASSERT_GT(alert, 0);
    // The setup has made its own announcements; clearing them lets the check after the cases count
    // only those of the refused writes.
    recorder_.clear();
    using P = ProfileRepositoryDataAccess;
    using T = const KvbString&;
    const KvbString e("");
    // Hides the fixture's table() within this test. It puts the long text into one of the five
    // compared texts and keeps the rest short, so each case tests one column.
    const auto table = [&](P* p, T cat, T sch, T name, T filter, T file) {
        return p->addProfileJobTable(job, 1, cat, sch, name, filter, e, e, 0, file, e, e, 0, 0, 0,
                                     e, 0, 0, e) > 0;
    };
    // Each case names the method, the column that is too long, the table that must stay unchanged
    // and the call. Some of these methods look nothing up themselves; their texts are limited
    // because a read compares them later, such as LNK_TYPE in getProfileJobFieldLinks or CM_UID in
    // getProfileJobTableMetricInputFields.
    const std::vector<EqualityTextCase<P>> cases = {
        {"addProfileJob", "SU_NAME", "JSETUP",
         [](P* p, T t) { return p->addProfileJob(t, "", "U", 1, 1, "", "", 0) > 0; }},
        {"addProfileJob", "SU_UUID", "JSETUP",
         [](P* p, T t) { return p->addProfileJob("K", "", t, 1, 1, "", "", 0) > 0; }},
        {"updateProfileJob", "SU_NAME", "JSETUP",
         [&](P* p, T t) { return p->updateProfileJob(job, t, "", 1, "", 0); }},
        {"addProfileJobDSN", "DSN_NAME", "JDSN",
         [&](P* p, T t) { return p->addProfileJobDSN(job, t, "", "") > 0; }},
        {"addProfileJobTable", "TBL_CAT", "JTABLE",
         [&](P* p, T t) { return table(p, t, e, "T", e, e); }},
        {"addProfileJobTable", "TBL_SCH", "JTABLE",
         [&](P* p, T t) { return table(p, e, t, "T", e, e); }},
        {"addProfileJobTable", "TBL_NAME", "JTABLE",
         [&](P* p, T t) { return table(p, e, e, t, e, e); }},
        {"addProfileJobTable", "FLTR", "JTABLE",
         [&](P* p, T t) { return table(p, e, e, "T", t, e); }},
        {"addProfileJobTable", "FNAME", "JTABLE",
         [&](P* p, T t) { return table(p, e, e, "T", e, t); }},
        {"addProfileJobFieldLink", "LNK_TYPE", "JLNKFL",
         [&](P* p, T t) { return p->addProfileJobFieldLink(job, 1, "", "", "", "", "", t, ""); }},
        {"addProfileJobTableMetric", "CM_UID", "JTBLME",
         [&](P* p, T t) { return p->addProfileJobTableMetric(job, 1, 1, "m", t) > 0; }},
        {"addProfileJobTableMetricFieldMap", "CM_NAME", "JCMDMA",
         [&](P* p, T t) {
             return p->addProfileJobTableMetricFieldMap(job, 1, 1, 1, t, "", "", "", "I");
         }},
        {"addProfileJobTableMetricFieldMap2", "CM_TYPE", "JCMDMA",
         [&](P* p, T t) {
             return p->addProfileJobTableMetricFieldMap2(job, 1, 1, 1, "m", "", "", "", t);
         }},
        {"addProfileJobAlert", "AL_TBL", "JALERT",
         [&](P* p, T t) {
             return p->addProfileJobAlert(job, "d", "", "s", t, "f", "", "", "r", "", "A", "U") > 0;
         }},
        {"addProfileJobAlert", "AL_UID", "JALERT",
         [&](P* p, T t) {
             return p->addProfileJobAlert(job, "d", "", "s", "t", "f", "", "", "r", "", "A", t) > 0;
         }},
        {"setProfileJobAlertProperty", "AP_NAME", "JALPRP",
         [&](P* p, T t) { return p->setProfileJobAlertProperty(job, alert, t, "v"); }},
        {"addProfileJobChart", "CH_DESC", "JCHART",
         [&](P* p, T t) {
             return p->addProfileJobChart(job, "d", "", "s", "t", "f", "", t, "") > 0;
         }},
        {"addProfileJobRDAConfig", "MC_SENS", "JRCFGS",
         [&](P* p, T t) { return p->addProfileJobRDAConfig(job, "c", "", "M", t, "L") > 0; }},
        {"addProfileJobRDAConfigField", "DSN_TYPE", "JFRDA",
         [&](P* p, T t) {
             return p->addProfileJobRDAConfigField(job, 1, "d", "", "s", "t", "f", t);
         }},
    };
    expectOverLongRefused(p(), cases);
    EXPECT_TRUE(recorder_.calls().empty()) << "a refused write announces nothing";

    // The name is exactly as long as allowed, and the connection is 700 over the limit. Both go
    // into one add, so the row shows that the limit holds for the compared column and not for the
    // free one.
    const KvbString name = textOf(maxTextLength(), 'n');
    const KvbString connection = textOf(maxTextLength() + 700, 'c');
    const int dsn = p()->addProfileJobDSN(job, name, connection, "");
    ASSERT_GT(dsn, 0) << backend()->getLastError().str();
    EXPECT_EQ(p()->addProfileJobDSN(job, name, "", ""), dsn)
        << "a name at the limit is found again";
    // The connection comes back whole, so it was neither refused nor cut to the limit.
    EXPECT_EQ(cursorColumn(CursorPtr(p()->getProfileJobDSNs(job)).get(), 2),
              std::vector<std::string>{connection.str()});
}

// Every test above runs once per road in kRoads, so an expectation that holds on one backend only
// has to be made dependent on the road.
INSTANTIATE_TEST_SUITE_P(Roads, ProfileChildren, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
