/*
 * Gives the lineage tests a new impact analysis service per test and short ways to state what
 * should be stored. SetUp takes the service from the test repository, make() and listOf() build
 * the resources and lists handed to it, and the row helpers read IMPRCS and IMPDEP with SQL, so an
 * assertion on rows does not lean on the service's own listings. The service is released before
 * the repository fixture goes down, and a test that swaps the backend replaces it through
 * renewService().
 */
#pragma once

// An impact analysis service over each test's repository, and helpers that
// make resources, lists and dependency rows readable in assertions.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "kvres/kvres.h"
#include "reposadmin/repository_impact_analysis.h"
#include "services/lineage/kvresourceimpl.h"
#include "services/lineage/repimpact.h"

// GoogleTest calls this when an assertion prints a KvbString. Null prints as <null> and empty as a
// pair of quotes, so the two stay apart in a failure message.
inline void PrintTo(const KvbString& text, std::ostream* os) {
    *os << (text.isNull() ? std::string("<null>") : "\"" + text.str() + "\"");
}

namespace lineagetest {

using domaintest::Owned;
using ResourcePtr = Owned<KvResource>;
using ListPtr = Owned<KvResourceList>;
using ServicePtr = Owned<RepositoryImpactAnalysis>;
using ManagerPtr = Owned<KvResourceManager>;

// The names of the resources of a list, in list order, the list released.
inline std::vector<std::string> namesOf(KvResourceList* listIn) {
    ListPtr list(listIn);
    std::vector<std::string> out;
    if (!list) return out;
    // Rewinds first, so a list that was already walked still gives all its names.
    list->reset();
    while (list->next()) out.push_back(list->current()->getName().str());
    return out;
}

// For comparing rows or listings whose order is not fixed, such as a SELECT without ORDER BY.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A resource the caller made itself, never stored (no id).
inline ResourcePtr unstored(const char* name, const char* type, const char* identity) {
    auto* r = new KvResourceImpl();
    r->setName(name);
    r->setType(type);
    r->setIdentity(identity);
    return ResourcePtr(r);
}

// Identities as the resources layer builds them.
inline KvbString databaseIdentity(const char* connection) {
    ManagerPtr manager(createKvResourceManager());
    KvbString id;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros only compile in functions
    // returning void.
    EXPECT_TRUE(manager->getDatabaseIdentity(connection, "ODBC", id));
    return id;
}
inline KvbString tableIdentity(const char* connection, const char* table) {
    ManagerPtr manager(createKvResourceManager());
    KvbString id;
    EXPECT_TRUE(manager->getTableIdentity(connection, "ODBC", "", "dbo", table, id));
    return id;
}
inline KvbString fileIdentity(const char* path, const char* name) {
    ManagerPtr manager(createKvResourceManager());
    KvbString id;
    EXPECT_TRUE(manager->getFileIdentity(path, name, id));
    return id;
}

class LineageStoreTest : public domaintest::DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so without this check
        // repo() would be used on a fixture that is not set up.
        if (HasFatalFailure()) return;
        service_.reset(repo()->createImpactAnalysis());
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        service_.reset();
        kvresTestClearOperationFailures();
        kvresTestSetFactoriesFail(false, false);
        DomainTest::TearDown();
    }

    RepositoryImpactAnalysis* svc() { return service_.get(); }
    RepositoryImpactAnalysisImpl* impl() { return dynamic_cast<RepositoryImpactAnalysisImpl*>(service_.get()); }

    // A new service, made after a backend was interposed.
    void renewService() {
        // Two steps on purpose: reset() with the new pointer alone would create the new service
        // while the old one still exists.
        service_.reset();
        service_.reset(repo()->createImpactAnalysis());
        ASSERT_NE(service_, nullptr);
    }

    ResourcePtr make(const char* name, const char* type, const KvbString& identity) {
        ResourcePtr r(svc()->createResource(KvbString(name), KvbString(type), identity));
        EXPECT_NE(r, nullptr) << name << ": " << svc()->getErrorMessage().str();
        return r;
    }
    ListPtr listOf(std::initializer_list<KvResource*> resources) {
        ListPtr list(svc()->createResourceList());
        for (KvResource* r : resources) {
            EXPECT_TRUE(list->appendEmpty());
            list->setLast(0, r);
        }
        return list;
    }
    // The names of what user uses, from the rows.
    std::vector<std::string> usesOf(KvResource* user) {
        // The columns read the other way round from what one expects: RCS_USED holds the user's id
        // and RCS_ID the id of the resource it uses.
        const std::string sql = "SELECT r.RCS_NM FROM " + table("IMPRCS").str() + " r, " + table("IMPDEP").str() +
                                " d WHERE d.RCS_ID = r.RCS_ID AND d.RCS_USED = ?";
        std::vector<std::string> out = rows(sql, {KvbDatavar(user->getId().asInt())});
        return sorted(out);
    }
    // Every IMPDEP row as "used|user", sorted.
    std::vector<std::string> dependencyRows() {
        return sorted(rows("SELECT RCS_ID, RCS_USED FROM " + table("IMPDEP").str()));
    }
    std::vector<std::string> resourceNames() {
        return sorted(rows("SELECT RCS_NM FROM " + table("IMPRCS").str()));
    }
    double storedDate(KvResource* r) {
        auto v = rows("SELECT RCS_ADAT FROM " + table("IMPRCS").str() + " WHERE RCS_ID = ?",
                      {KvbDatavar(r->getId().asInt())});
        // A missing row, a null date and a stored 0 all give 0.0, so this tells only whether a
        // date is set.
        return v.size() == 1 && v[0] != "<null>" ? std::stod(v[0]) : 0.0;
    }

    ServicePtr service_;
};

}  // namespace lineagetest
