/*
 * Extends the domain fixture so that a test starts with nine ready objects made by one repository
 * and can run the same check over each of them. SetUp fills the owning pointers and fails the test
 * if one stays null; TearDown empties them before the base class releases the repository they came
 * from.
 */
#pragma once

// A repository on each road with one of every object a caller asks it for:
// the data access objects and the services. The objects go before the
// repository does.

#include "domain_fixture.h"
#include "reposadmin/reposadmin.h"

namespace domaintest {

class EveryObjectTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so without this
        // test the next line would call through a null repository.
        if (HasFatalFailure()) return;
        meta_.reset(repo()->createMetadataDataAccess());
        common_.reset(repo()->createCommonDataAccess());
        profile_.reset(repo()->createProfileDataAccess());
        ncoa_.reset(repo()->createNCOADataAccess());
        monitor_.reset(repo()->createMonitorDataAccess());
        explorer_.reset(repo()->createExplorerDataAccess());
        folders_.reset(repo()->createFolderManager());
        impact_.reset(repo()->createImpactAnalysis());
        impexp_.reset(repo()->createImportExportManager());
        ASSERT_TRUE(meta_ && common_ && profile_ && ncoa_ && monitor_ && explorer_ && folders_ && impact_ &&
                    impexp_)
            << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        // The members would otherwise live until the fixture itself is destroyed, which is after
        // DomainTest::TearDown has released the repository.
        impexp_.reset();
        impact_.reset();
        folders_.reset();
        explorer_.reset();
        monitor_.reset();
        ncoa_.reset();
        profile_.reset();
        common_.reset();
        meta_.reset();
        DomainTest::TearDown();
    }

    // What getErrorMessage of an object tells.
    template <class Access>
    static std::string errorTextOf(Access* access) {
        KvbString text;
        access->getErrorMessage(text);
        return text.str();
    }

    Owned<MetadataRepositoryDataAccess> meta_;
    Owned<CommonRepositoryDataAccess> common_;
    Owned<ProfileRepositoryDataAccess> profile_;
    Owned<NCOARepositoryDataAccess> ncoa_;
    Owned<MonitorRepositoryDataAccess> monitor_;
    Owned<ExplorerRepositoryDataAccess> explorer_;
    Owned<RepositoryFolderManager> folders_;
    Owned<RepositoryImpactAnalysis> impact_;
    Owned<RepositoryImportExportManager> impexp_;
};

}  // namespace domaintest
