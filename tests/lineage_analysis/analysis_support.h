#pragma once

// Objects set up through the public domain interfaces, an impact analysis
// service over each test's repository, and readings of what an analysis
// recorded: the IMPRCS/IMPDEP rows and getDependentResources.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "domain_fixture.h"
#include "fault_rda.h"
#include "kvres/kvres.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/explorer_repository_data_access.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repository_impact_analysis.h"

namespace analysistest {

using domaintest::FaultingReposDataAccess;
using domaintest::FaultOp;
using domaintest::CursorPtr;
using domaintest::Owned;
using ResourcePtr = Owned<KvResource>;
using ListPtr = Owned<KvResourceList>;
using ManagerPtr = Owned<KvResourceManager>;

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// "Type:name", and for a file "@" and the path its identity holds, so the
// form of the path (separators, the log file's joined directory) shows.
inline std::string describe(KvResource* r) {
    std::string out = r->getType().str() + ":" + r->getName().str();
    const std::string identity = r->getIdentity().str();
    if (r->getType().str() == "File" && identity.rfind("file|", 0) == 0) {
        // The path part, its "\\" and "\|" escapes undone.
        out += "@";
        for (std::size_t i = 5; i < identity.size() && identity[i] != '|'; ++i)
            out += identity[i] == '\\' && i + 1 < identity.size() ? identity[++i] : identity[i];
    }
    return out;
}

// The descriptions of a list, sorted; the list is released.
inline std::vector<std::string> describeAll(KvResourceList* listIn) {
    ListPtr list(listIn);
    std::vector<std::string> out;
    if (!list) return out;
    list->reset();
    while (list->next()) out.push_back(describe(list->current()));
    return sorted(out);
}

// A locator that knows some URIs, answering with a resource that service
// stores (the receiver releases it), and keeps every URI asked.
class KnownUriLocator final : public KvResourceLocator {
  public:
    void know(const std::string& uri, const char* name, const char* type, const char* identity) {
        known_[uri] = {name, type, identity};
    }
    KvResource* findResourceByURI(const KvbString& uri) override {
        asked.push_back(uri.str());
        const auto found = known_.find(uri.str());
        if (found == known_.end()) return nullptr;
        const auto& [name, type, identity] = found->second;
        return service->createResource(KvbString(name), KvbString(type), KvbString(identity));
    }
    bool resolveResource(const KvbString&, const KvbString&, const KvbString&, KvbString&, KvbString&) override {
        return true;
    }
    std::vector<std::string> asked;
    RepositoryImpactAnalysis* service = nullptr;

  private:
    std::map<std::string, std::tuple<std::string, std::string, std::string>> known_;
};

class AnalysisTest : public domaintest::DomainTest {
  protected:
    static constexpr const char* kRepository = "REPOS-1";

    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        renewService();
    }
    void TearDown() override {
        service_.reset();
        common_.reset();
        monitor_.reset();
        explorer_.reset();
        profile_.reset();
        interposeBackend(nullptr);
        kvresTestClearOperationFailures();
        kvresTestSetFactoriesFail(false, false);
        DomainTest::TearDown();
        fault_.reset();
    }

    RepositoryImpactAnalysis* svc() { return service_.get(); }
    void renewService() {
        service_.reset();
        service_.reset(repo()->createImpactAnalysis());
        ASSERT_NE(service_, nullptr);
    }
    // Every domain object made from now on (the service's too) works over a
    // decorator of the repository's backend that can fail a chosen call.
    FaultingReposDataAccess& faulting() {
        if (!fault_) {
            fault_ = std::make_unique<FaultingReposDataAccess>(backend());
            interposeBackend(fault_.get());
            renewService();
        }
        return *fault_;
    }

    CommonRepositoryDataAccess* common() {
        if (!common_) common_.reset(repo()->createCommonDataAccess());
        return common_.get();
    }
    MonitorRepositoryDataAccess* monitor() {
        if (!monitor_) monitor_.reset(repo()->createMonitorDataAccess());
        return monitor_.get();
    }
    ExplorerRepositoryDataAccess* explorer() {
        if (!explorer_) explorer_.reset(repo()->createExplorerDataAccess());
        return explorer_.get();
    }
    ProfileRepositoryDataAccess* profile() {
        if (!profile_) profile_.reset(repo()->createProfileDataAccess());
        return profile_.get();
    }

    // ---- objects
    int addRule(const std::string& name) {
        const int id = common()->addRule(KvbString(name), "T", "x > 0", "", "", "tester",
                                         KvbString("UUID-" + name), 0, "", "");
        EXPECT_GT(id, 0) << name;
        return id;
    }
    int addMetric(const std::string& name) {
        const int id = common()->addCustomMetric(KvbString(name), "", "1", "");
        EXPECT_GT(id, 0) << name;
        return id;
    }
    int addTask(const std::string& name) {
        int id = -1;
        EXPECT_TRUE(monitor()->createTask(KvbString(name), KvbString("CODE-" + name), "tester", 0, "", "", &id));
        return id;
    }
    void addEvent(int task, int rule, int sequence, const KvbString& document) {
        EXPECT_TRUE(monitor()->addRuleEvent(task, rule, sequence, "EV", document));
    }

    // ---- the object's resource and its analysis
    ResourcePtr objectResource(const char* type, int id, const std::string& name = "object") {
        ResourcePtr r(svc()->getObjectResource(kRepository, type, KvbString(name), KvbString(std::to_string(id)),
                                               KvbString("U-" + std::to_string(id))));
        EXPECT_NE(r, nullptr) << svc()->getErrorMessage().str();
        return r;
    }
    bool analyze(KvResource* r, const char* type, int id) {
        return svc()->analyzeObject(r, kRepository, type, KvbString(std::to_string(id)), KvbString(""));
    }
    // What r uses, through the service.
    std::vector<std::string> uses(KvResource* r) { return describeAll(svc()->getDependentResources(r, 0)); }
    // The identities of rules, metrics and fields, as the analysis builds them.
    static KvbString objectIdentity(const char* type, const std::string& id, const std::string& uuid) {
        return KvbString(std::string(kRepository) + "|" + type + "|" + id + "|" + uuid);
    }

    // ---- rows
    std::vector<std::string> dependencyRows() {
        return sorted(rows("SELECT RCS_ID, RCS_USED FROM " + table("IMPDEP").str()));
    }
    std::vector<std::string> resourceRows() {
        return sorted(rows("SELECT RCS_TYPE, RCS_NM FROM " + table("IMPRCS").str()));
    }

    std::unique_ptr<FaultingReposDataAccess> fault_;
    Owned<RepositoryImpactAnalysis> service_;
    Owned<CommonRepositoryDataAccess> common_;
    Owned<MonitorRepositoryDataAccess> monitor_;
    Owned<ExplorerRepositoryDataAccess> explorer_;
    Owned<ProfileRepositoryDataAccess> profile_;
};

}  // namespace analysistest
