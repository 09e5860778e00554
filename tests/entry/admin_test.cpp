// The entry points createRepositoryAdmin / getRepositoryAdminError and the
// administration object's own operations.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "admin/repadmimpl.h"
#include "kvbase/kvb_message.h"
#include "reposadmin/reposadmin.h"
#include "test_dir.h"

namespace {

namespace fs = std::filesystem;

struct AdminDeleter {
    void operator()(RepositoryAdmin* admin) const { admin->release(); }
};
using AdminPtr = std::unique_ptr<RepositoryAdmin, AdminDeleter>;

const char* const kNoListFile = "No repository config file specified";

KvbString message1294(const std::string& path) {
    return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1294, path);
}

// Leaves a failure text in the error buffer, so that every case shows what it
// writes there rather than what an earlier case left.
void dirtyErrorBuffer(const fs::path& dir) {
    writeFile(dir / "plain", "x");
    ASSERT_EQ(createRepositoryAdmin(0, (dir / "plain" / "dirty").c_str()), nullptr);
    ASSERT_STRNE(getRepositoryAdminError(), "");
}

enum class PathKind { Null, Existing, Missing, MissingFolders, UnderRegularFile };

struct CreateCase {
    const char* name;
    int flags;
    PathKind path;
    bool created;
    // For a created object: whether it keeps the path. For a failure: the
    // text expected in the error buffer ("1294" for the catalogue text).
    bool keepsPath;
    const char* error;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

const CreateCase kCreateCases[] = {
    {"NullPathWithoutFlag", 0, PathKind::Null, false, false, kNoListFile},
    {"NullPathOtherBitsOnly", 6, PathKind::Null, false, false, kNoListFile},
    {"NullPathWithFlag", 1, PathKind::Null, true, false, ""},
    {"FlagIgnoresPath", 1, PathKind::Existing, true, false, ""},
    {"FlagIgnoresBadPath", 1, PathKind::UnderRegularFile, true, false, ""},
    {"ExistingFile", 0, PathKind::Existing, true, true, ""},
    {"MissingFile", 0, PathKind::Missing, true, true, ""},
    {"MissingFolders", 0, PathKind::MissingFolders, true, true, ""},
    {"ParentIsRegularFile", 0, PathKind::UnderRegularFile, false, false, "1294"},
};

class CreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateTest, Case) {
    const CreateCase& c = GetParam();
    const fs::path dir = freshTestDir();
    dirtyErrorBuffer(dir);

    std::string path;
    switch (c.path) {
        case PathKind::Null: break;
        case PathKind::Existing:
            path = (dir / "repos.lst").string();
            writeFile(path, "");
            break;
        case PathKind::Missing: path = (dir / "repos.lst").string(); break;
        case PathKind::MissingFolders: path = (dir / "a" / "b" / "repos.lst").string(); break;
        case PathKind::UnderRegularFile: path = (dir / "plain" / "repos.lst").string(); break;
    }

    AdminPtr admin(createRepositoryAdmin(c.flags, c.path == PathKind::Null ? nullptr : path.c_str()));
    const std::string expectedError = std::strcmp(c.error, "1294") == 0 ? message1294(path).str() : c.error;
    EXPECT_EQ(getRepositoryAdminError(), expectedError);
    ASSERT_EQ(admin != nullptr, c.created);
    if (!admin) return;

    EXPECT_EQ(admin->getConfigFilePath().str(), c.keepsPath ? path : "");
    EXPECT_TRUE(admin->getErrorMessage().isEmpty());
    EXPECT_EQ(admin->getSchemaVersion(), 5);
    // Accepting a missing list file creates nothing yet.
    if (c.path == PathKind::Missing || c.path == PathKind::MissingFolders) {
        EXPECT_FALSE(fs::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Entry, CreateTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer holds 255 bytes and a zero; a longer text is cut at a whole
// UTF-8 character, so the reader never sees half a character at the end.
TEST(CreateError, LongTextIsCutAtAWholeCharacter) {
    const fs::path dir = freshTestDir();
    writeFile(dir / "plain", "x");

    const std::string euro = "\xE2\x82\xAC";  // three bytes
    std::string component;
    for (int i = 0; i < 40; ++i) component += euro;

    // Pad until byte 255 of the message falls inside a character, so that a
    // byte-wise cut would split it.
    std::string path;
    KvbString full;
    for (int pad = 0; pad < 3; ++pad) {
        path = (dir / "plain").string() + "/" + std::string(pad, 'a') + component + "/" + component;
        full = message1294(path);
        if ((static_cast<unsigned char>(full.str()[255]) & 0xC0) == 0x80) break;
    }
    ASSERT_GT(full.length(), 256u);
    ASSERT_EQ(static_cast<unsigned char>(full.str()[255]) & 0xC0, 0x80) << "fixture does not split a character";

    EXPECT_EQ(createRepositoryAdmin(0, path.c_str()), nullptr);
    const std::string got = getRepositoryAdminError();
    EXPECT_LE(got.size(), 255u);
    EXPECT_GE(got.size(), 253u);
    EXPECT_EQ(full.str().substr(0, got.size()), got);
    EXPECT_NE(static_cast<unsigned char>(full.str()[got.size()]) & 0xC0, 0x80) << "cut inside a character";
}

TEST(CreateError, BufferIsClearedBySuccess) {
    const fs::path dir = freshTestDir();
    dirtyErrorBuffer(dir);
    AdminPtr admin(createRepositoryAdmin(0, (dir / "repos.lst").c_str()));
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(getRepositoryAdminError(), "");
}

class CountingCallback : public RepositoryStatusCallback {
public:
    bool reportProgress(const KvbString&) override {
        ++progress;
        return false;
    }
    void reportMessage(const KvbString&) override { ++messages; }
    int progress = 0;
    int messages = 0;
};

TEST(AdminObject, NullCallbackRestoresTheBuiltInOne) {
    AdminPtr admin(createRepositoryAdmin(1, nullptr));
    ASSERT_NE(admin, nullptr);
    auto* impl = dynamic_cast<RepositoryAdminImpl*>(admin.get());
    ASSERT_NE(impl, nullptr);

    RepositoryStatusCallback* builtIn = impl->statusCallback();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_TRUE(builtIn->reportProgress("Table X"));

    CountingCallback mine;
    admin->setStatusCallback(&mine);
    EXPECT_EQ(impl->statusCallback(), &mine);

    admin->setStatusCallback(nullptr);
    EXPECT_EQ(impl->statusCallback(), builtIn);
    impl->statusCallback()->reportMessage("ignored");
    EXPECT_TRUE(impl->statusCallback()->reportProgress("Table X"));
    EXPECT_EQ(mine.progress + mine.messages, 0);
}

// A copy without repositories fails with its reason and touches neither
// the list nor the folder.
TEST(AdminCopy, WithoutRepositoriesFailsCleanly) {
    const fs::path dir = freshTestDir();
    const fs::path list = dir / "repos.lst";
    AdminPtr admin(createRepositoryAdmin(0, list.c_str()));
    ASSERT_NE(admin, nullptr);
    writeFile(dir / "keep.db", "keep");

    EXPECT_FALSE(admin->copyRepository(nullptr, nullptr));
    EXPECT_EQ(admin->getErrorMessage(), kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1307));
    EXPECT_EQ(entriesIn(dir), 1) << "only keep.db may be there";
}

}  // namespace
