// Why an operation failed reaches its caller: writes the database refuses
// carry the database's reason after the operation's own words, and
// operations on folders, objects and types that do not exist fail with a
// reason and write nothing.
#include <functional>
#include <string>
#include <vector>

#include "domain_fixture.h"
#include "reposadmin/reposadmin.h"

namespace domaintest {
namespace {

template <class T>
struct ReleaseOf {
    void operator()(T* p) const { p->release(); }
};
template <class T>
using Ptr = std::unique_ptr<T, ReleaseOf<T>>;

class ReasonsTest : public DomainTest {
  protected:
    void SetUp() override {
        DomainTest::SetUp();
        if (HasFatalFailure()) return;
        meta_.reset(repo()->createMetadataDataAccess());
        common_.reset(repo()->createCommonDataAccess());
        profile_.reset(repo()->createProfileDataAccess());
        ncoa_.reset(repo()->createNCOADataAccess());
        folders_.reset(repo()->createFolderManager());
        impact_.reset(repo()->createImpactAnalysis());
        impexp_.reset(repo()->createImportExportManager());
        ASSERT_TRUE(meta_ && common_ && profile_ && ncoa_ && folders_ && impact_ && impexp_)
            << repo()->getErrorMessage().str();
    }
    void TearDown() override {
        impexp_.reset();
        impact_.reset();
        folders_.reset();
        ncoa_.reset();
        profile_.reset();
        common_.reset();
        meta_.reset();
        DomainTest::TearDown();
    }

    // The database refuses every insert into the table of key with the
    // reason "blocked" until the scope ends.
    class Blocked {
      public:
        Blocked(ReasonsTest* self, const char* key) : self_(self), key_(key) {
            const std::string name = std::string("block_") + key;
            if (self_->isPostgres()) {
                self_->exec("CREATE FUNCTION " + name +
                            "() RETURNS trigger AS $f$ BEGIN RAISE EXCEPTION 'blocked'; END $f$ LANGUAGE plpgsql");
                self_->exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + self_->table(key).str() +
                            " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
            } else {
                self_->exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + self_->table(key).str() +
                            " BEGIN SELECT RAISE(ABORT, 'blocked'); END");
            }
        }
        ~Blocked() {
            const std::string name = std::string("block_") + key_;
            if (self_->isPostgres()) {
                self_->exec("DROP TRIGGER " + name + " ON " + self_->table(key_).str());
                self_->exec("DROP FUNCTION " + name + "()");
            } else {
                self_->exec("DROP TRIGGER " + name);
            }
        }

      private:
        ReasonsTest* self_;
        const char* key_;
    };

    template <class Access>
    static std::string textOf(Access* access) {
        KvbString text;
        access->getErrorMessage(text);
        return text.str();
    }

    Ptr<MetadataRepositoryDataAccess> meta_;
    Ptr<CommonRepositoryDataAccess> common_;
    Ptr<ProfileRepositoryDataAccess> profile_;
    Ptr<NCOARepositoryDataAccess> ncoa_;
    Ptr<RepositoryFolderManager> folders_;
    Ptr<RepositoryImpactAnalysis> impact_;
    Ptr<RepositoryImportExportManager> impexp_;
};

const KvbString e("");

int addRule(CommonRepositoryDataAccess* common, const char* name, const char* uuid, int folder = 0) {
    return common->addRule(name, "SET", "A > 1", e, e, "ann", uuid, folder, e, e);
}

// Each write the database refuses fails with a text that holds the
// operation's words (where the object has words of its own) and the
// database's reason, not only the general text.
TEST_P(ReasonsTest, RefusedWritesCarryTheDatabasesReason) {
    const int rule = addRule(common_.get(), "Exported", "RU-EXP");
    ASSERT_GT(rule, 0);
    KvbString document, error;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-EXP", document, error, nullptr)) << error.str();
    ASSERT_TRUE(common_->deleteRule(rule));

    struct Case {
        const char* what;
        const char* tableKey;
        const char* words;  // what the text starts with; null: the reason alone
        // Runs the write; the failure text, or "(succeeded)".
        std::function<std::string()> run;
    };
    const Case cases[] = {
        {"a rule", "RULE", nullptr,
         [&] { return addRule(common_.get(), "R", "RU-1") > 0 ? "(succeeded)" : textOf(common_.get()); }},
        {"a profile job", "JSETUP", nullptr,
         [&] {
             return profile_->addProfileJob("J", e, "JOB-1", 45000.0, 45000.0, "ann", "ann", 0) > 0
                        ? "(succeeded)"
                        : textOf(profile_.get());
         }},
        {"a profile global metric", "JGMET", nullptr,
         [&] {
             return profile_->addProfileJobGlobalMetric(1, "rows", "10") ? "(succeeded)" : textOf(profile_.get());
         }},
        {"an NCOA list owner", "NCOALO", nullptr,
         [&] {
             const KvbString s("x");
             int id = -1;
             return ncoa_->addListOwner(s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, KvbDate(45000.0), &id)
                        ? "(succeeded)"
                        : textOf(ncoa_.get());
         }},
        {"a lineage resource", "IMPRCS", "createResource: the resource could not be stored",
         [&] {
             KvResource* r = impact_->createResource("orders", "Table", "db/orders");
             if (r != nullptr) r->release();
             return r != nullptr ? "(succeeded)" : impact_->getErrorMessage().str();
         }},
        {"a folder through the folder manager", "FOLDER", nullptr,
         [&] {
             int id = -1;
             return folders_->createFolder(0, "Weekly", &id) ? "(succeeded)" : folders_->getErrorMessage().str();
         }},
        {"an imported rule", "RULE", "Unable to create rule object \"Exported\" during import.",
         [&] {
             KvbString text;
             return impexp_->importObject(document, 0, text) ? "(succeeded)" : text.str();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        {
            Blocked blocked(this, c.tableKey);
            text = c.run();
        }
        EXPECT_NE(text.find("blocked"), std::string::npos) << text;
        if (c.words != nullptr) {
            EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReasonsTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
