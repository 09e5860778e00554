// The file road: an old single-file profile repository opened directly is
// moved to "<path>.backup", created again and refilled. Its failures before
// and after the rename, and the object a failed road leaves.
#include "old_profile_file.h"
#include "upgrade_support.h"

namespace upgradetest {
namespace {

class FileRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = freshDir("fileroad");
        file_ = (dir_ / "old.db").string();
        backup_ = file_ + ".backup";
        config_.set("REPOS/FORCE_FILE_BASED", "true");
        const fs::path sets = dir_ / "table_sets";
        fs::create_directories(sets);
        config_.set("REPOS/TABLE_LIST_PATH", KvbString(sets.string()));
        oldprofile::OldFileOptions options;
        options.version = 1.9;
        std::string error;
        ASSERT_TRUE(oldprofile::writeOldProfileFile(file_, options, &error)) << error;
        original_ = readFile(file_);
        admin_.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
        admin_->setStatusCallback(&callback_);
    }

    RepositoryImpl* open() {
        Repository* repo = admin_->openFileRepository(KvbString(file_), false);
        EXPECT_NE(repo, nullptr) << admin_->getErrorMessage().str();
        int type = 0, isDac = -1;
        if (repo != nullptr) repo->getVersionInfo(&isDac, &type, nullptr, nullptr);
        EXPECT_EQ(type, REPOSITORY_TYPE_PROFILE);
        EXPECT_EQ(isDac, 0);
        return dynamic_cast<RepositoryImpl*>(repo);
    }

    // What a repository object left without a backend answers.
    static void expectNoBackend(Repository& repo) {
        EXPECT_EQ(repo.getMaxTextLength(), 0);
        EXPECT_FALSE(repo.upgrade());
        EXPECT_EQ(repo.createMetadataDataAccess(), nullptr);
        EXPECT_TRUE(repo.getRepositoryUUID().isEmpty());
    }

    std::string keptNote() const {
        return "The original repository file is kept at \"" + backup_ + "\".";
    }

    ConfigScope config_;
    RecordingCallback callback_;
    fs::path dir_;
    std::string file_;
    std::string backup_;
    std::string original_;
    AdminPtr admin_;
};

TEST_F(FileRoadTest, TheOldFileIsKeptAsBackupAndItsRowsMoveIntoANewRepository) {
    std::ofstream(backup_) << "an earlier backup";  // replaced
    RepositoryImpl* impl = open();
    RepoPtr repo(impl);
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->upgrade()) << repo->getErrorMessage().str();
    EXPECT_EQ(readFile(backup_), original_);
    EXPECT_TRUE(repo->isCurrent());
    EXPECT_TRUE(repo->isMinorCurrent());
    EXPECT_GT(impl->getRowsMoved(), 0);
    EXPECT_GT(repo->getMaxTextLength(), 0);
    EXPECT_FALSE(repo->getRepositoryUUID().isEmpty());
    // The repository works on the new file.
    int id = 0;
    EXPECT_TRUE(repo->getNextId("JOB", &id, nullptr)) << repo->getErrorMessage().str();
    repo.reset();

    oldprofile::RawDb check(file_);
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check.text("SELECT I_VERS || '.' || I_MVER FROM INFO WHERE I_TYPE='KVREPOSITORY'"),
              "5.13");
    EXPECT_GT(check.count("JOB"), 0);
}

// Before the rename nothing changes: a name that cannot be taken (a folder
// with a file in it) gives 1315, a repository whose administration object
// was released is refused. Both leave the old file in place.
TEST_F(FileRoadTest, AFailureBeforeTheRenameLeavesTheFileInPlace) {
    struct Case {
        const char* name;
        bool blockBackup;
        bool releaseAdmin;
    };
    for (const Case c : {Case{"backup name taken", true, false},
                         Case{"administration released", false, true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (HasFatalFailure()) return;
        if (c.blockBackup) {
            fs::create_directories(fs::path(backup_) / "inside");
            std::ofstream(fs::path(backup_) / "inside" / "file") << "x";
        }
        RepoPtr repo(open());
        ASSERT_NE(repo, nullptr);
        if (c.releaseAdmin) admin_.reset();
        EXPECT_FALSE(repo->upgrade());
        const std::string error = repo->getErrorMessage().str();
        if (c.blockBackup)
            EXPECT_EQ(error, msg(1315, file_, backup_));
        else
            EXPECT_NE(error.find("administration object"), std::string::npos) << error;
        EXPECT_EQ(readFile(file_), original_);
        if (c.releaseAdmin) {
            EXPECT_FALSE(fs::exists(backup_));
            // Nothing was touched: the repository still answers.
            EXPECT_GT(repo->getMaxTextLength(), 0);
        } else {
            expectNoBackend(*repo);
        }
        repo.reset();
    }
}

// Past the rename the original is only under the backup name: the callback
// is told where, and the object has no backend left.
TEST_F(FileRoadTest, ACancelPastTheRenameSaysWhereTheOriginalIs) {
    callback_.cancelPrefix = "Table ";
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->upgrade());
    EXPECT_TRUE(callback_.saw(keptNote()));
    EXPECT_EQ(readFile(backup_), original_);
    expectNoBackend(*repo);
    repo.reset();
}

// A new file that cannot be created: a folder in its place once the old
// file is renamed is out of reach, so the creation is made to fail by a
// table set whose statement is refused.
TEST_F(FileRoadTest, AFailedCreationPastTheRenameSaysWhereTheOriginalIs) {
    std::ofstream(dir_ / "table_sets" / "bad.xml")
        << "<korvantadocument class=\"ReposTableCreateSpec\" version=\"1.0\">"
           "<tableset name=\"bad\" version=\"1\"><tabledef name=\"BAD\">"
           "<column name=\"A\" type=\"int\"/></tabledef>"
           "<pre><createrepos><stmt><sql>THIS IS NOT SQL</sql></stmt></createrepos></pre>"
           "</tableset></korvantadocument>";
    RepoPtr repo(open());
    ASSERT_NE(repo, nullptr);
    EXPECT_FALSE(repo->upgrade());
    EXPECT_FALSE(repo->getErrorMessage().isEmpty());
    EXPECT_TRUE(callback_.saw(keptNote()));
    EXPECT_EQ(readFile(backup_), original_);
    expectNoBackend(*repo);
}

}  // namespace
}  // namespace upgradetest
