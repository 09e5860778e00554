/*
 * Exercises the file functions and the text writer against real files in a new folder for each
 * fixture test. Most writer tests follow one path: prepare a target, open, put text, close or give
 * up, then compare the target's bytes and the folder's entries, which shows both a whole target
 * and a removed temporary. Steps that are hard to make fail for real are armed through
 * kvfFailNext; since that state is process-wide, TearDown clears it. Path joining needs no files
 * and is driven by a table.
 */
#include "kvfile/kvfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test under the build's test area.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("REPOS_TEST_TMP");
        // An unset and an empty variable both fall back to the system's temporary folder.
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        // mkdtemp() writes the chosen name over the X's in place, so the pattern must be a
        // writable string and holds the real folder afterwards.
        std::string pattern = (root / "kvfile_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // No armed failure may leak into the next test.
        for (KvfStep s :
             {KvfStep::Open, KvfStep::Write, KvfStep::Sync, KvfStep::Close, KvfStep::Rename})
            kvfFailNext(s, 0);
        // The error_code form keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Bare names of everything directly in the folder. Comparing the whole set catches a leftover
    // temporary under whatever name it was given.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    // A file that cannot be opened reads as "", so a test expecting an empty file must check
    // separately that it exists.
    static std::string readAll(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The stream is closed on return, so the bytes are in the file before the code under test
    // runs.
    static void writeAll(const std::string& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    }

    fs::path dir_;
};

// A missing part on the way counts as missing like the last name does, but a regular file used as
// a folder is ENOTDIR. Empty is missing, while null is an argument error.
TEST_F(FileTest, StatTellsExistingMissingAndOtherFailures) {
    writeAll(path("file"), "x");
    fs::create_directory(path("folder"));
    struct Case {
        const char* name;
        KvbString path;
        int expected;
    };
    const Case cases[] = {
        {"regular file", KvbString(path("file")), KVF_OK},
        {"folder", KvbString(path("folder")), KVF_OK},
        {"missing file", KvbString(path("none")), KVF_MISSING},
        {"missing folder on the way", KvbString(path("none/inner")), KVF_MISSING},
        {"empty path", KvbString(""), KVF_MISSING},
        {"parent is a regular file", KvbString(path("file/inner")), ENOTDIR},
        {"null path", KvbString(), EINVAL},
    };
    for (const Case& c : cases) EXPECT_EQ(kvfStat(c.path), c.expected) << c.name;
}

TEST_F(FileTest, ErrdescGivesATextForEveryCode) {
    EXPECT_EQ(kvfErrdesc(KVF_MISSING), KvbString("No such file or directory"));
    const KvbString notDir = kvfErrdesc(ENOTDIR);
    EXPECT_FALSE(notDir.isEmpty());
    EXPECT_NE(notDir, kvfErrdesc(KVF_MISSING));
    EXPECT_FALSE(kvfErrdesc(KVF_OK).isEmpty());
    // Only positive codes are looked up, so -1 goes straight to the fallback text; 100000 is
    // looked up, has no system text and ends there too. Either way the number must appear.
    for (int unknown : {-1, 100000}) {
        const KvbString text = kvfErrdesc(unknown);
        EXPECT_NE(text.find(KvbString(std::to_string(unknown))), KvbString::npos) << text.c_str();
    }
}

TEST_F(FileTest, WriterCreatesAndReplacesWithExactBytesAndNoTemporary) {
    const std::string target = path("out.txt");
    // Bytes pass unchanged: CR LF, a NUL, UTF-8, and more than one buffer's worth.
    std::string big(200 * 1024, 'a');
    // 7001 is not a multiple of 97, so the newlines fall differently in neighbouring pieces and
    // two swapped ones would show.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
    const std::string texts[] = {std::string("line\r\n\0tail \xC3\xA9", 13), big};
    for (const std::string& text : texts) {
        KvfTextWriter w;
        ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
        // Split into uneven pieces so buffering boundaries are crossed.
        for (std::size_t at = 0; at < text.size(); at += 7001)
            ASSERT_EQ(w.puts(std::string_view(text).substr(at, 7001)), KVF_OK);
        // For the big text puts() has flushed twice, at 70010 bytes each; the last 64780 stay
        // below the 65536 limit and are written only here.
        ASSERT_EQ(w.close(), KVF_OK);
        EXPECT_FALSE(w.isOpen());
        EXPECT_EQ(readAll(target), text);
        // The second round replaces the file left by the first, so both the new and the existing
        // target are covered.
        EXPECT_EQ(entries(), std::set<std::string>{"out.txt"});
    }
}

TEST_F(FileTest, WriterNothingVisibleBeforeCloseAndEmptyFileAllowed) {
    const std::string target = path("empty.txt");
    KvfTextWriter w;
    ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
    EXPECT_EQ(kvfStat(KvbString(target)), KVF_MISSING);
    // Sharing the target's path as a prefix puts the temporary in the same folder, where a rename
    // can replace the target in one step.
    EXPECT_TRUE(w.temporaryPath().startsWith(KvbString(target)));
    EXPECT_EQ(kvfStat(w.temporaryPath()), KVF_OK);
    ASSERT_EQ(w.close(), KVF_OK);
    // Needed beside the content check, because readAll() gives "" for a missing file as well.
    EXPECT_EQ(kvfStat(KvbString(target)), KVF_OK);
    EXPECT_EQ(readAll(target), "");
}

TEST_F(FileTest, WriterKeepsTheTargetsPermissions) {
    const std::string target = path("mode.txt");
    writeAll(target, "old");
    // Set with chmod(), which the umask does not narrow. Under a umask of 022 a temporary without
    // the copied mode would end up as 0644, so 0640 tells the two apart.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    KvfTextWriter w;
    ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
    ASSERT_EQ(w.puts("new"), KVF_OK);
    ASSERT_EQ(w.close(), KVF_OK);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readAll(target), "new");
}

// Every step of a write that can fail: the writer reports the injected code,
// the target is absent or whole, and no temporary is left.
struct FailureCase {
    const char* name;
    KvfStep step;
    bool armAfterPuts;  // reach the step at close() rather than at puts()
};

// The test library finds this by its name and argument type, and prints the case's name instead of
// its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The bool says whether the target already exists, so each failing step is tried both for a new
// file and over an old one.
class WriterFailure : public FileTest,
                      public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(WriterFailure, LeavesTargetAbsentOrWholeAndNoTemporary) {
    const auto& [c, targetExists] = GetParam();
    const std::string target = path("t.txt");
    if (targetExists) writeAll(target, "old contents\r\n");
    const int code = ENOSPC;

    KvfTextWriter w;
    int result = KVF_OK;
    // An armed Write failure passes through open() unused, because open() takes only from the Open
    // slot. An armed Open failure ends the attempt there, and the block below is skipped.
    if (!c.armAfterPuts) kvfFailNext(c.step, code);
    result = w.open(KvbString(target));
    if (result == KVF_OK) {
        EXPECT_EQ(w.puts("first "), c.step == KvfStep::Write && !c.armAfterPuts ? code : KVF_OK);
        // Once failed, later text is refused with the first code.
        const int second = w.puts("second");
        // The first puts() used up the armed failure, so the code can come only from the error the
        // writer kept.
        if (c.step == KvfStep::Write && !c.armAfterPuts) {
            EXPECT_EQ(second, code);
        }
        // The 12 bytes put so far are still in the buffer, so a Write failure armed here is met by
        // the flush inside close().
        if (c.armAfterPuts) kvfFailNext(c.step, code);
        result = w.close();
    }
    EXPECT_EQ(result, code) << c.name;
    EXPECT_FALSE(w.isOpen());
    if (targetExists) {
        EXPECT_EQ(readAll(target), "old contents\r\n") << c.name;
        EXPECT_EQ(entries(), std::set<std::string>{"t.txt"}) << c.name;
    } else {
        // Covers the temporary and the target at once: neither may exist.
        EXPECT_TRUE(entries().empty()) << c.name;
    }
}

// Write is listed twice because puts() and the flush take from the same slot; the flag decides
// which of them meets the failure.
const FailureCase kFailureCases[] = {
    {"open", KvfStep::Open, false},
    {"write at puts", KvfStep::Write, false},
    {"write of buffered text at close", KvfStep::Write, true},
    {"sync", KvfStep::Sync, true},
    {"close", KvfStep::Close, true},
    {"rename", KvfStep::Rename, true},
};

// Six cases, each with and without an old target, make 12 tests.
INSTANTIATE_TEST_SUITE_P(Steps, WriterFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailureCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string n = std::string(std::get<0>(info.param).name) +
                                             (std::get<1>(info.param) ? "_over_old" : "_new");
                             // Test names may hold only letters, digits and underscores: "write at
                             // puts" over an old file becomes "write_at_puts_over_old".
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(FileTest, ShorthandSeamFailsTheNextWriteOnce) {
    const std::string target = path("s.txt");
    kvfSetFailNextWrite(EIO);
    KvfTextWriter w;
    ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
    EXPECT_EQ(w.puts("x"), EIO);
    // Nothing is armed any more; close() returns the error kept from puts() and resets it, which
    // is why the same writer can open again below.
    EXPECT_EQ(w.close(), EIO);
    // The failure fired once: the next write goes through.
    ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
    EXPECT_EQ(w.puts("y"), KVF_OK);
    EXPECT_EQ(w.close(), KVF_OK);
    EXPECT_EQ(readAll(target), "y");
}

TEST_F(FileTest, WriterRealFailuresAndMisuse) {
    writeAll(path("file"), "keep");
    fs::create_directory(path("folder"));
    struct Case {
        const char* name;
        std::string target;
        int expected;
    };
    // These fail at different points. The missing folder passes the look at the target, which may
    // be absent, and fails when the temporary is created; a regular file as parent fails at that
    // first look already.
    const Case cases[] = {
        {"folder missing", path("none/t.txt"), KVF_MISSING},
        {"parent is a regular file", path("file/t.txt"), ENOTDIR},
        {"target is a folder", path("folder"), EISDIR},
        {"empty path", "", EINVAL},
    };
    for (const Case& c : cases) {
        KvfTextWriter w;
        EXPECT_EQ(w.open(KvbString(c.target)), c.expected) << c.name;
        EXPECT_FALSE(w.isOpen()) << c.name;
    }
    // Refused opens must leave no temporary behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"file", "folder"}));
    EXPECT_EQ(readAll(path("file")), "keep");

    KvfTextWriter w;
    EXPECT_EQ(w.puts("x"), EBADF);
    EXPECT_EQ(w.close(), EBADF);
    ASSERT_EQ(w.open(KvbString(path("a.txt"))), KVF_OK);
    // The refused second open must not disturb the write in progress: the target stays a.txt and
    // its text still arrives.
    EXPECT_EQ(w.open(KvbString(path("b.txt"))), EBUSY);
    EXPECT_EQ(w.targetPath(), KvbString(path("a.txt")));
    EXPECT_EQ(w.puts("a"), KVF_OK);
    EXPECT_EQ(w.close(), KVF_OK);
    // The first close() ended the write, so a second one is misuse and not a repeat of the old
    // result.
    EXPECT_EQ(w.close(), EBADF);
    EXPECT_EQ(readAll(path("a.txt")), "a");
}

TEST_F(FileTest, DestroyOrDiscardWithoutCloseLeavesTargetAsItWas) {
    const std::string target = path("d.txt");
    writeAll(target, "old");
    {
        // The inner scope ends with the writer still open, so its destructor has to drop the
        // buffered text and remove the temporary.
        KvfTextWriter w;
        ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
        ASSERT_EQ(w.puts("new text"), KVF_OK);
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"d.txt"});

    KvfTextWriter w;
    ASSERT_EQ(w.open(KvbString(target)), KVF_OK);
    ASSERT_EQ(w.puts("new text"), KVF_OK);
    w.discard();
    // After discard() nothing is open, so the destructor that runs later finds no work.
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"d.txt"});
}

}  // namespace

TEST_F(FileTest, WriterWithFixedTemporaryReplacesALeftoverAndRefusesALink) {
    const std::string target = path("list");
    const std::string temporary = path("list.t");
    writeAll(target, "old");
    // Longer than the new text on purpose: without truncation its tail would remain after
    // "new\r\n".
    writeAll(temporary, "stale leftover that is longer than the new text");

    KvfTextWriter w;
    ASSERT_EQ(w.open(KvbString(target), KvbString(temporary)), KVF_OK);
    EXPECT_EQ(w.temporaryPath(), KvbString(temporary));
    EXPECT_EQ(readAll(target), "old") << "nothing visible before close";
    ASSERT_EQ(w.puts("new\r\n"), KVF_OK);
    ASSERT_EQ(w.close(), KVF_OK);
    EXPECT_EQ(readAll(target), "new\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"list"});

    // A link planted at the temporary's name is not followed into its target.
    writeAll(path("victim"), "victim");
    ASSERT_EQ(::symlink(path("victim").c_str(), temporary.c_str()), 0);
    // O_NOFOLLOW makes open() fail with ELOOP when the last part of the path is a link, before
    // anything is truncated.
    EXPECT_EQ(w.open(KvbString(target), KvbString(temporary)), ELOOP);
    EXPECT_EQ(readAll(path("victim")), "victim");

    // Both names are refused before any file is opened, so the target is not truncated.
    EXPECT_EQ(w.open(KvbString(target), KvbString(target)), EINVAL);
    EXPECT_EQ(w.open(KvbString(target), KvbString("")), EINVAL);
}

TEST_F(FileTest, WriterWithFixedTemporaryFailureKeepsTheTarget) {
    const std::string target = path("list");
    writeAll(target, "old");
    // The fixed name is used again in each round, so a round that left its temporary would show in
    // the entries.
    for (KvfStep step : {KvfStep::Write, KvfStep::Close, KvfStep::Rename}) {
        KvfTextWriter w;
        ASSERT_EQ(w.open(KvbString(target), KvbString(path("list.t"))), KVF_OK);
        ASSERT_EQ(w.puts("new"), KVF_OK);
        // Armed after puts(), whose 3 bytes are still buffered, so all three steps are met inside
        // close().
        kvfFailNext(step, EIO);
        EXPECT_EQ(w.close(), EIO);
        EXPECT_EQ(readAll(target), "old");
        EXPECT_EQ(entries(), std::set<std::string>{"list"});
    }
}

TEST_F(FileTest, UnlinkAndRenameReportTheirResults) {
    writeAll(path("a"), "a");
    writeAll(path("b"), "b");
    fs::create_directory(path("folder"));

    // An existing target is replaced, and the old name is gone, which the next rename from it
    // relies on.
    EXPECT_EQ(kvfRename(KvbString(path("a")), KvbString(path("b"))), KVF_OK);
    EXPECT_EQ(readAll(path("b")), "a");
    EXPECT_EQ(kvfRename(KvbString(path("a")), KvbString(path("c"))), KVF_MISSING);
    EXPECT_EQ(kvfRename(KvbString(path("b")), KvbString(path("folder"))), EISDIR);
    EXPECT_EQ(kvfRename(KvbString(), KvbString(path("c"))), EINVAL);

    // EXDEV is what a rename between two file systems gives, which cannot happen for real within
    // one folder.
    kvfFailNext(KvfStep::Rename, EXDEV);
    EXPECT_EQ(kvfRename(KvbString(path("b")), KvbString(path("c"))), EXDEV);
    EXPECT_EQ(readAll(path("b")), "a") << "an injected failure does nothing";

    EXPECT_EQ(kvfUnlink(KvbString(path("b"))), KVF_OK);
    EXPECT_EQ(kvfUnlink(KvbString(path("b"))), KVF_MISSING);
    // No exact code is expected, since systems differ on unlinking a folder: Linux gives EISDIR,
    // POSIX names EPERM.
    EXPECT_NE(kvfUnlink(KvbString(path("folder"))), KVF_OK);
    EXPECT_EQ(kvfUnlink(KvbString("")), EINVAL);
    EXPECT_EQ(entries(), std::set<std::string>{"folder"});
}

// What a delete relies on to unlink the very file it checked: a rename that
// never replaces, and identities that tell one file from another across
// names and descriptors.
TEST_F(FileTest, RenameWithoutReplacingAndIdentitiesOfNamesAndDescriptors) {
    writeAll(path("a"), "a");
    writeAll(path("b"), "b");
    // The relative target is resolved from the link's own folder, so it does not depend on the
    // working directory. It dangles once "a" is renamed.
    ASSERT_EQ(::symlink("a", path("link").c_str()), 0);

    KvfIdentity a, b, viaLink, renamed, held;
    // Starts as true so that the first check proves the call really wrote false.
    bool isLink = true;
    ASSERT_EQ(kvfIdentityOf(KvbString(path("a")), &a, &isLink), KVF_OK);
    EXPECT_FALSE(isLink);
    ASSERT_EQ(kvfIdentityOf(KvbString(path("b")), &b), KVF_OK);
    EXPECT_NE(a, b);
    ASSERT_EQ(kvfIdentityOf(KvbString(path("link")), &viaLink, &isLink), KVF_OK);
    EXPECT_TRUE(isLink);
    EXPECT_EQ(viaLink, a) << "a link names its target";

    // Kept open across the rename below, so that the file found under the new name can be compared
    // with the one held here.
    const int fd = ::open(path("a").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(kvfIdentityOfDescriptor(fd, &held), KVF_OK);
    EXPECT_EQ(held, a);
    EXPECT_EQ(kvfIdentityOfDescriptor(-1, &held), EINVAL);

    // A refused rename must leave both files with their own contents.
    EXPECT_EQ(kvfRenameNoReplace(KvbString(path("a")), KvbString(path("b"))), EEXIST);
    EXPECT_EQ(readAll(path("a")), "a");
    EXPECT_EQ(readAll(path("b")), "b");
    EXPECT_EQ(kvfRenameNoReplace(KvbString(path("a")), KvbString(path("c"))), KVF_OK);
    ASSERT_EQ(kvfIdentityOf(KvbString(path("c")), &renamed), KVF_OK);
    EXPECT_EQ(renamed, held) << "a rename keeps the file the descriptor is open on";
    EXPECT_EQ(kvfIdentityOf(KvbString(path("a")), &renamed), KVF_MISSING);
    // The link itself is found, but the identity is that of its target, which has moved to "c".
    EXPECT_EQ(kvfIdentityOf(KvbString(path("link")), &renamed), KVF_MISSING) << "a dangling link";
    ::close(fd);

    // The link itself moves; its target stays where it is.
    EXPECT_EQ(kvfRenameNoReplace(KvbString(path("link")), KvbString(path("moved"))), KVF_OK);
    EXPECT_TRUE(fs::is_symlink(path("moved")));
    EXPECT_EQ(kvfRenameNoReplace(KvbString(path("nothing")), KvbString(path("d"))), KVF_MISSING);
    EXPECT_EQ(kvfRenameNoReplace(KvbString(), KvbString(path("d"))), EINVAL);
    // "a" became "c" and "link" became "moved"; the refused calls created no "d".
    EXPECT_EQ(entries(), (std::set<std::string>{"b", "c", "moved"}));
}

namespace {

struct PathCatCase {
    const char* folder;  // null for a null folder
    const char* name;
    std::size_t size;
    int code;
    // Null where out is not compared, as bad arguments return before it is written.
    const char* joined;
};

// Exactly one slash joins the parts, whether or not the folder ends in one; an empty or null
// folder adds none, so the name stays relative.
const PathCatCase kPathCatCases[] = {
    {"/a/b", "t.xml", 1024, KVF_OK, "/a/b/t.xml"},
    {"/a/b/", "t.xml", 1024, KVF_OK, "/a/b/t.xml"},
    {"", "t.xml", 1024, KVF_OK, "t.xml"},
    {nullptr, "t.xml", 1024, KVF_OK, "t.xml"},
    {"/", "t.xml", 1024, KVF_OK, "/t.xml"},
    // "/ab/t" and its NUL take exactly 6 bytes.
    {"/ab", "t", 6, KVF_OK, "/ab/t"},
    {"/ab", "t", 5, KVF_PATH_TOO_LONG, ""},
    {"/ab", "", 1024, EINVAL, nullptr},
};

}  // namespace

TEST(KvfPathCat, JoinsWithinTheBufferOrSaysTooLong) {
    for (const PathCatCase& c : kPathCatCases) {
        char out[1024];
        // The filler holds no NUL, so the string comparison succeeds only if the function ends the
        // text itself.
        std::memset(out, 'x', sizeof out);
        const KvbString folder = c.folder != nullptr ? KvbString(c.folder) : KvbString();
        // Streaming a null folder is allowed here: the test library prints a null pointer as
        // "(null)".
        EXPECT_EQ(kvfPathCat(folder, KvbString(c.name), out, c.size), c.code)
            << c.folder << " + " << c.name << " in " << c.size;
        if (c.joined != nullptr) {
            EXPECT_STREQ(out, c.joined);
        }
    }
    // A folder of 1020 characters leaves no room for "/name.xml" in 1024.
    const std::string longFolder(1020, 'd');
    char out[1024];
    // 1020 + 9 + 1 for the NUL makes 1030 bytes, 6 more than there are.
    EXPECT_EQ(kvfPathCat(KvbString(longFolder), KvbString("name.xml"), out, sizeof out),
              KVF_PATH_TOO_LONG);
    EXPECT_EQ(kvfPathCat(KvbString("/a"), KvbString("b"), nullptr, 10), EINVAL);
    // The code has its own text, not the operating system's for that number.
    EXPECT_EQ(kvfErrdesc(KVF_PATH_TOO_LONG), KvbString("The path is longer than its buffer allows"));
}
