/*
 * Gives a domain test a ready metadata object, made once the base fixture has opened the
 * repository it comes from.
 */
#pragma once

// The metadata object over each test's repository, released before it.

#include <memory>

#include "domain_fixture.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "reposadmin/metadata_repository_data_access.h"
#include "reposadmin/object_info_row.h"

namespace domaintest {

using MetaPtr = Owned<MetadataRepositoryDataAccess>;

class MetaTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        // A fatal failure in the base SetUp only returns from that method, so without this check
        // the next line could use a repository that was never opened.
        if (HasFatalFailure()) return;
        meta_.reset(repo()->createMetadataDataAccess());
        ASSERT_NE(meta_, nullptr) << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        meta_.reset();
        DomainTest::TearDown();
    }
    MetadataRepositoryDataAccess* meta() { return meta_.get(); }

    int makeFolder(int parent, const char* name) {
        int id = -1;
        EXPECT_TRUE(meta()->createFolder(parent, KvbString(name), &id)) << name;
        return id;
    }

    MetaPtr meta_;
};

}  // namespace domaintest
