#pragma once

// What the tests of the six kinds share: an import/export manager on the
// test's repository (and on a second one, of the next road, for round trips
// that cross roads), the data access objects of either side, a listener that
// records each line, and the rows of a cursor narrowed to named columns.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "domain/base_rdaimpl_frame.h"
#include "domain_fixture.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/repository_import_export_manager.h"
#include "services/impexp/repimpexpmgr.h"
#include "services/impexp/repmetacommon.h"
#include "services/impexp/repmetaruleimpl.h"
#include "services/impexp/repobjmgr.h"

namespace domaintest {

struct ManagerRelease {
    void operator()(RepositoryImportExportManager* m) const { m->release(); }
};
using ManagerPtr = std::unique_ptr<RepositoryImportExportManager, ManagerRelease>;
using CommonPtr = Owned<CommonRepositoryDataAccess>;
using MonitorPtr = Owned<MonitorRepositoryDataAccess>;

class RecordingListener final : public RepositoryActionEvent {
  public:
    bool handleEvent(ActionEventLevel level, const KvbString&, const KvbString& message) override {
        lines.push_back(std::to_string(level) + "|" + message.str());
        return true;
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

// Rows of cursor, only the columns named (in that order), "|"-joined, nulls
// as "<null>"; sorted unless keepOrder. The cursor is released.
inline std::vector<std::string> pick(ReposDataAccessCursor* cursor, const std::vector<std::string>& columns,
                                     bool keepOrder = false) {
    CursorPtr rows(cursor);
    std::vector<std::string> out;
    if (rows == nullptr) return out;
    std::vector<int> at;
    for (const std::string& name : columns) at.push_back(findColumn(rows.get(), name.c_str()));
    while (rows->next() == FETCH_ROW) {
        std::string line;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (i > 0) line += "|";
            line += at[i] < 0 ? "<no column>" : rows->isNull(at[i]) ? "<null>" : rows->getString(at[i]).str();
        }
        out.push_back(line);
    }
    if (!keepOrder) std::sort(out.begin(), out.end());
    return out;
}

// The one id of a cursor's rows in column (-1 when none).
inline int idOf(ReposDataAccessCursor* cursor, const char* column) {
    CursorPtr rows(cursor);
    if (rows == nullptr || rows->next() != FETCH_ROW) return -1;
    return rows->getInt(findColumn(rows.get(), column));
}

class KindsTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        manager_.reset(repo()->createImportExportManager());
        ASSERT_NE(manager_, nullptr);
        impl_ = dynamic_cast<RepositoryImportExportManagerImpl*>(manager_.get());
        ASSERT_NE(impl_, nullptr);
        common_.reset(repo()->createCommonDataAccess());
        monitor_.reset(repo()->createMonitorDataAccess());
        ASSERT_NE(common_, nullptr);
        ASSERT_NE(monitor_, nullptr);
    }
    void TearDown() override {
        secondCommon_.reset();
        secondMonitor_.reset();
        secondManager_.reset();
        common_.reset();
        monitor_.reset();
        manager_.reset();
        DomainTest::TearDown();
    }

    // The second repository, on the road after this test's.
    void openTarget() {
        std::size_t self = 0;
        while (kRoads[self].road != road()) ++self;
        Repository* second = openSecondRepository(kRoads[(self + 1) % std::size(kRoads)].road);
        ASSERT_NE(second, nullptr);
        second_ = second;
        secondManager_.reset(second->createImportExportManager());
        secondCommon_.reset(second->createCommonDataAccess());
        secondMonitor_.reset(second->createMonitorDataAccess());
        ASSERT_NE(secondManager_, nullptr);
        ASSERT_NE(secondCommon_, nullptr);
        ASSERT_NE(secondMonitor_, nullptr);
    }

    // A document built in the manager's context: one root of type with
    // uuid and attributes, then whatever fill adds.
    std::string document(const char* type, const char* uuid,
                         const std::vector<std::pair<std::string, std::string>>& attributes,
                         const std::function<void(RepositoryMetadataSerializationContext*, RepositoryMetadataObject*)>&
                             fill = nullptr) {
        RepositoryMetadataSerializationContext* ctx = impl_->serializationContext();
        ctx->reset();
        RepositoryMetadataObject* root = ctx->createObject(type, uuid);
        for (const auto& [name, value] : attributes) root->setAttribute(KvbString(name), KvbString(value));
        if (fill) fill(ctx, root);
        KvbString doc, error;
        EXPECT_TRUE(ctx->serialize(root, doc, error, false)) << error.str();
        ctx->reset();
        return doc.str();
    }

    // A rule with two fields and one custom metric (typed and untyped
    // fields, one mapping) in this repository; its RU_ID.
    int seedRule(const char* name = "Rule A", const char* uuid = "RULE-UUID-A", const char* metric = "Metric M") {
        const int rule = common_->addRule(name, "T", "expr > 1", "grp", "meta", "someone else", uuid, 0, "a comment",
                                          "shown");
        EXPECT_GT(rule, 0);
        EXPECT_TRUE(common_->addRuleField(rule, "F1", "field one"));
        EXPECT_TRUE(common_->addRuleField(rule, "F2", "field two"));
        int cm = idOf(common_->getCustomMetrics(metric), "CM_ID");
        if (cm < 0) {
            cm = common_->addCustomMetric(metric, "pre", "exp", "post");
            EXPECT_TRUE(common_->addCustomMetricField(cm, "in1", "I"));
            EXPECT_TRUE(common_->addCustomMetricField(cm, "out1", "O"));
            EXPECT_TRUE(common_->addCustomMetricField(cm, "plain", KvbString()));
        }
        EXPECT_TRUE(common_->addRuleCustomMetric(rule, cm, 3));
        EXPECT_TRUE(common_->addCustomMetricFieldMap(rule, cm, 3, "F1", "in1", "I"));
        return rule;
    }

    // Everything of a rule that an import carries, by name (ids left out).
    static std::vector<std::string> ruleRows(CommonRepositoryDataAccess* common, const char* name) {
        std::vector<std::string> out;
        const int rule = idOf(common->findRule(-1, name, ""), "RU_ID");
        if (rule < 0) return out;
        for (const std::string& r :
             pick(common->findRule(rule, "", ""), {"RU_DESC", "RU_TYPE", "RU_EXPR", "RU_GROUP", "RU_META", "RU_UUID",
                                                   "FLDR_ID", "RU_COMM", "RU_DISP"}))
            out.push_back("rule " + r);
        for (const std::string& r : pick(common->getRuleFields(rule), {"FI_NAME", "FI_DESC", "RF_SEQ"}))
            out.push_back("field " + r);
        CursorPtr metrics(common->getRuleCustomMetrics(rule));
        std::vector<std::pair<int, std::string>> ids;
        while (metrics != nullptr && metrics->next() == FETCH_ROW)
            ids.emplace_back(metrics->getInt(findColumn(metrics.get(), "CM_ID")),
                             metrics->getString(findColumn(metrics.get(), "CM_DESC")).str());
        for (const std::string& r : pick(common->getRuleCustomMetrics(rule),
                                         {"CM_DESC", "CM_PREXP", "CM_EXP", "CM_POSTXP", "RM_SEQ"}))
            out.push_back("metric " + r);
        for (const auto& [cm, desc] : ids) {
            for (const std::string& r : pick(common->getCustomMetricFields(cm), {"CM_FLDNM", "CM_TYPE"}))
                out.push_back("metric field " + desc + " " + r);
            for (const std::string& r :
                 pick(common->getCustomMetricFieldMaps(rule, cm), {"RM_SEQ", "FI_NAME", "CM_FLDNM", "CM_TYPE"}))
                out.push_back("mapping " + desc + " " + r);
        }
        return out;
    }

    ManagerPtr manager_;
    RepositoryImportExportManagerImpl* impl_ = nullptr;
    CommonPtr common_;
    MonitorPtr monitor_;
    ManagerPtr secondManager_;
    Repository* second_ = nullptr;  // the fixture's, while the test runs
    CommonPtr secondCommon_;
    MonitorPtr secondMonitor_;
};

}  // namespace domaintest
