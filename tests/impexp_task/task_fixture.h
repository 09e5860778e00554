/*
 * Fills a repository with a task and the rows it refers to, reads such rows back as lines of text
 * that can be compared, and makes the database refuse chosen writes. Seeding goes through the
 * inherited data access objects and returns the new ids. The readers are static and take their
 * data access objects as arguments, so they also work on a second repository; where rows hold ids,
 * they load id-to-name maps first and then swap the ids for names while walking a cursor. Seed
 * before adding a trigger, because from then on the database rejects those writes, and nothing
 * here drops the trigger again.
 */
#pragma once

// The task every task test starts from, and its rows read back by names
// (never by ids, which differ between repositories).
//
// "Nightly" (code TASK-UUID, made by "creator") has three members:
//   Rule A  dimension Region,  threshold Levels  weight 2.5
//   Rule B  dimension Product, threshold Alarm   weight 1
//   Rule C  no dimension or threshold            weight 0.5
// and three events, stored with sequences 0, 5 and 9: E1 on Rule A, E2 on
// Rule D (a rule no member has) and E3 on Rule C. Rules A and B share the
// custom metric "Shared" with a mapping each of their own.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../impexp_rules/kinds_fixture.h"
#include "reposadmin/explorer_repository_data_access.h"

namespace domaintest {

class TaskTest : public KindsTest {
  protected:
    // Ids start at -1 until seedTask fills them in. They hold for the seeded repository alone, so
    // compare by name after an import.
    struct Seeded {
        int task = -1;
        int ruleA = -1, ruleB = -1, ruleC = -1, ruleD = -1;
        int region = -1, product = -1, levels = -1, alarm = -1;
    };

    // Rules, dimensions and thresholds come first because the members and events are added by
    // their ids. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
    // value: after a failed step seeding carries on, and the caller still gets a Seeded.
    Seeded seedTask() {
        Seeded s;
        s.ruleA = seedRule("Rule A", "RULE-A", "Shared");
        s.ruleB = common_->addRule("Rule B", "T", "b > 2", "grp", "", "someone", "RULE-B", 0, "", "");
        // Looked up by name, so Rule A must be seeded before this line. Reusing its id is what
        // makes the metric shared, not a second one of the same name.
        const int shared = idOf(common_->getCustomMetrics("Shared"), "CM_ID");
        EXPECT_TRUE(common_->addRuleField(s.ruleB, "F3", "field three"));
        EXPECT_TRUE(common_->addRuleCustomMetric(s.ruleB, shared, 7));
        EXPECT_TRUE(common_->addCustomMetricFieldMap(s.ruleB, shared, 7, "F3", "out1", "O"));
        s.ruleC = common_->addRule("Rule C", "T", "c", "", "", "someone", "RULE-C", 0, "", "");
        s.ruleD = common_->addRule("Rule D", "T", "d", "", "", "someone", "RULE-D", 0, "only an event", "");
        EXPECT_TRUE(monitor_->createDimension("Region", "by region", "someone", "DIM-R", 0, &s.region));
        EXPECT_TRUE(monitor_->createDimension("Product", "by product", "someone", "DIM-P", 0, &s.product));
        // Both thresholds read the same arrays, and the count passed with them says how far:
        // Levels takes low 0 to 0.5 and high 0.5 to 1, Alarm just low. The remaining slots are
        // default strings and zeros.
        const KvbString names[7] = {"low", "high"};
        const double starts[7] = {0.0, 0.5};
        const double ends[7] = {0.5, 1.0};
        const int colors[7] = {1, 2};
        EXPECT_TRUE(monitor_->createThreshold("Levels", "two levels", "someone", "THR-L", 0, 2, names, starts, ends,
                                              colors, &s.levels));
        EXPECT_TRUE(monitor_->createThreshold("Alarm", "one level", "someone", "THR-A", 0, 1, names, starts, ends,
                                              colors, &s.alarm));
        EXPECT_TRUE(monitor_->createTask("Nightly", "TASK-UUID", "creator", 0, "task comment", "shown", &s.task));
        EXPECT_TRUE(monitor_->addTaskRule(s.task, s.ruleA, s.region, s.levels, KvbReal(2.5)));
        EXPECT_TRUE(monitor_->addTaskRule(s.task, s.ruleB, s.product, s.alarm, KvbReal(1.0)));
        EXPECT_TRUE(monitor_->addTaskRule(s.task, s.ruleC, -1, -1, KvbReal(0.5)));
        EXPECT_TRUE(monitor_->addRuleEvent(s.task, s.ruleA, 0, "E1", "<event a/>"));
        // The sequences have gaps on purpose of comparison: taskRows prints EV_SEQ, so an import
        // that renumbered 0, 5, 9 to 0, 1, 2 would show.
        EXPECT_TRUE(monitor_->addRuleEvent(s.task, s.ruleD, 5, "E2", "<event d/>"));
        EXPECT_TRUE(monitor_->addRuleEvent(s.task, s.ruleC, 9, "E3", "<event c/>"));
        return s;
    }

    // Names by id of a repository's rules, dimensions, thresholds and report
    // groups; an id no row has prints as "#<id>".
    struct Names {
        std::map<int, std::string> rules, dimensions, thresholds, groups;
        // With 4 mapped to "Rule A", id 4 gives "Rule A" and id -1 gives "#-1", so a reference
        // that leads nowhere appears in the compared text.
        static std::string of(const std::map<int, std::string>& names, int id) {
            const auto found = names.find(id);
            return found != names.end() ? found->second : "#" + std::to_string(id);
        }
    };
    // A snapshot: load it again after an import, which may have added rows or given them new ids.
    static Names namesOf(CommonRepositoryDataAccess* common, MonitorRepositoryDataAccess* monitor) {
        Names n;
        // CursorPtr takes over the raw cursor. A null cursor leaves the map empty, and any fetch
        // result other than a row ends the loop.
        auto fill = [](ReposDataAccessCursor* cursor, const char* id, const char* name, std::map<int, std::string>& to) {
            CursorPtr rows(cursor);
            while (rows != nullptr && rows->next() == FETCH_ROW)
                to[rows->getInt(findColumn(rows.get(), id))] = rows->getString(findColumn(rows.get(), name)).str();
        };
        fill(common->getRules(), "RU_ID", "RU_DESC", n.rules);
        fill(monitor->getDimensions(-1, ""), "DIM_ID", "DIM_NAME", n.dimensions);
        fill(monitor->getThresholds(-1, ""), "THR_ID", "THR_NAME", n.thresholds);
        fill(monitor->getReportGroups(-1, ""), "GRP_ID", "GRP_NAME", n.groups);
        return n;
    }

    // The task row, its members and its events (in stored order), by names.
    static std::vector<std::string> taskRows(CommonRepositoryDataAccess* common, MonitorRepositoryDataAccess* monitor,
                                             const char* name) {
        std::vector<std::string> out;
        const int task = idOf(monitor->findTask(-1, name, ""), "JB_ID");
        // A missing task gives an empty list, which lets a test check for absence by comparing
        // with an empty vector.
        if (task < 0) return out;
        const Names n = namesOf(common, monitor);
        for (const std::string& r :
             pick(monitor->getTask(task), {"JB_DESC", "JB_CODE", "JB_CRUSR", "FLDR_ID", "JB_COMM", "JB_DISP"}))
            out.push_back("task " + r);
        CursorPtr members(monitor->getTaskRules(task));
        std::vector<std::string> memberLines;
        while (members != nullptr && members->next() == FETCH_ROW) {
            auto at = [&](const char* column) { return members->getInt(findColumn(members.get(), column)); };
            memberLines.push_back("member " + Names::of(n.rules, at("RU_ID")) + "|" +
                                  Names::of(n.dimensions, at("DIM_ID")) + "|" + Names::of(n.thresholds, at("THR_ID")) +
                                  "|" + members->getString(findColumn(members.get(), "WGHT")).str());
        }
        // Sorted by text, so the order the query returns members in does not matter. Events are
        // left as fetched, so a change in their order is noticed.
        std::sort(memberLines.begin(), memberLines.end());
        out.insert(out.end(), memberLines.begin(), memberLines.end());
        CursorPtr events(monitor->getRuleEvents(task));
        while (events != nullptr && events->next() == FETCH_ROW) {
            auto text = [&](const char* column) { return events->getString(findColumn(events.get(), column)).str(); };
            // Names come from the repository's rules, not from the members, so the event on Rule D
            // still reads "event 5|Rule D|E2|<event d/>".
            out.push_back("event " + text("EV_SEQ") + "|" +
                          Names::of(n.rules, events->getInt(findColumn(events.get(), "RU_ID"))) + "|" +
                          text("EV_CODE") + "|" + text("EV_DATA"));
        }
        return out;
    }

    // Every dashboard mapping: dimension|group|threshold|weight, by names.
    static std::vector<std::string> dashboardRows(CommonRepositoryDataAccess* common,
                                                  MonitorRepositoryDataAccess* monitor) {
        const Names n = namesOf(common, monitor);
        std::vector<std::string> out;
        CursorPtr rows(monitor->getDimensionGroups(-1, -1));
        while (rows != nullptr && rows->next() == FETCH_ROW) {
            auto at = [&](const char* column) { return rows->getInt(findColumn(rows.get(), column)); };
            out.push_back(Names::of(n.dimensions, at("DIM_ID")) + "|" + Names::of(n.groups, at("GRP_ID")) + "|" +
                          Names::of(n.thresholds, at("THR_ID")) + "|" +
                          rows->getString(findColumn(rows.get(), "WGHT")).str());
        }
        // Sorting after the ids became names keeps the order independent of them. Duplicates stay,
        // so a mapping stored twice shows as two equal lines.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Dimensions and thresholds with what an import carries, by name.
    static std::vector<std::string> monitorObjectRows(MonitorRepositoryDataAccess* monitor) {
        std::vector<std::string> out;
        for (const std::string& r : pick(monitor->getDimensions(-1, ""), {"DIM_NAME", "DIM_DESC", "UUID"}))
            out.push_back("dimension " + r);
        // Three fixed columns plus four for each of seven levels, NAME_0 to COLOR_6, make 31.
        // Unused levels are read too, so stray values in them show up.
        std::vector<std::string> columns{"THR_NAME", "THR_DESC", "UUID"};
        for (int i = 0; i < 7; ++i)
            for (const char* c : {"NAME_", "START_", "END_", "COLOR_"}) columns.push_back(c + std::to_string(i));
        for (const std::string& r : pick(monitor->getThresholds(-1, ""), columns)) out.push_back("threshold " + r);
        return out;
    }

    // The code is built from the name, "X" giving "GRP-X", so use a different name for each group
    // in a repository.
    static int createReportGroup(MonitorRepositoryDataAccess* monitor, const char* name) {
        int id = -1;
        EXPECT_TRUE(monitor->createReportGroup(name, "d", 1, 1, 1, KvbDate(), "someone", std::string("GRP-") + name, 0,
                                               &id));
        return id;
    }

    // Makes every insert into the table of key fail, with a reason.
    void refuseInserts(const char* key) {
        // The name is fixed by the key, as in "refuse_JBRUME", and CREATE does not replace, so
        // call this once per table and repository.
        const std::string trigger = std::string("refuse_") + key;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused " + key +
                 "'; END $f$ LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(key).str() + " FOR EACH ROW EXECUTE FUNCTION " +
                 trigger + "()");
        } else {
            // In SQLite, ABORT undoes the failing statement but keeps the transaction and its
            // earlier rows until a rollback. In PostgreSQL the exception leaves the transaction
            // unusable until it is rolled back, at least to a savepoint.
            exec("CREATE TRIGGER " + trigger + " BEFORE INSERT ON " + table(key).str() +
                 " BEGIN SELECT RAISE(ABORT, 'refused " + key + "'); END");
        }
    }
    // The trigger fires per row, so a delete that matches no rows still succeeds: the table needs
    // rows of the task for the refusal to happen. The separate name prefix lets one table refuse
    // both inserts and deletes.
    void refuseDeletes(const char* key) {
        const std::string trigger = std::string("refuse_delete_") + key;
        if (isPostgres()) {
            exec("CREATE FUNCTION " + trigger + "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'refused " + key +
                 "'; END $f$ LANGUAGE plpgsql");
            exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON " + table(key).str() + " FOR EACH ROW EXECUTE FUNCTION " +
                 trigger + "()");
        } else {
            exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON " + table(key).str() +
                 " BEGIN SELECT RAISE(ABORT, 'refused " + key + "'); END");
        }
    }
};

}  // namespace domaintest
