// The directory listing the definitions are read through: which entries it
// gives and in what order.

#include <unistd.h>

#include <filesystem>

#include "kvbase/kvb_dirlist.h"
#include "xmldefs_fixture.h"

namespace {

// Drains the listing from wherever it stands: entries already taken with next() are missing from
// the result, and the listing is left at its end.
std::vector<std::string> list(KvbDirectoryListing& listing) {
    std::vector<std::string> names;
    while (listing.next()) names.push_back(listing.getName().str());
    return names;
}

TEST(DirectoryListing, RegularFilesSortedIgnoringCaseBytesBreakingTies) {
    TempDir dir;
    // In ASCII "_" (0x5F) lies between the capitals and the small letters, so its place shows
    // which way case is folded. A.xml and a.xml tie once folded, and their bytes (0x41 before
    // 0x61) then decide.
    for (const char* name : {"b.xml", "a.xml", "A.xml", "abc", "c.XML", "x.xml.bak", "_u", "B.xml"})
        dir.write(name, "x");
    std::filesystem::create_directory(dir.file("sub.xml"));
    dir.write("sub.xml/inner.xml", "x");
    // The links differ in their target: the one to a file is expected under its own name, while
    // the dangling one and the one to a folder must not appear.
    ASSERT_EQ(::symlink(dir.file("abc").c_str(), dir.file("link.xml").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dead.xml").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("sub.xml").c_str(), dir.file("dirlink").c_str()), 0);

    KvbDirectoryListing listing;
    ASSERT_TRUE(listing.init(dir.path(), 1)) << listing.getErrorMessage().str();
    EXPECT_TRUE(listing.getName().isNull());
    ASSERT_TRUE(listing.next());
    EXPECT_EQ(listing.getFullPathName().str(), dir.file("_u"));
    dir.write("zz.xml", "x");  // the snapshot was taken at init
    std::vector<std::string> rest = list(listing);
    // The first entry was taken before list() ran, so it is put back by hand. A name still set
    // after the end would put "?" here and fail the comparison.
    rest.insert(rest.begin(), listing.getName().isNull() ? "_u" : "?");
    // Lower-cased, "_" sorts before the letters.
    EXPECT_EQ(rest, (std::vector<std::string>{"_u", "A.xml", "a.xml", "abc", "B.xml", "b.xml",
                                              "c.XML", "link.xml", "x.xml.bak"}));
    EXPECT_FALSE(listing.next());
    EXPECT_TRUE(listing.getName().isNull());
    EXPECT_TRUE(listing.getFullPathName().isNull());

    // Trailing separators do not double up in full paths.
    KvbDirectoryListing slash;
    ASSERT_TRUE(slash.init(dir.path() + "/", 1));
    ASSERT_TRUE(slash.next());
    EXPECT_EQ(slash.getFullPathName().str(), dir.file("_u"));
}

TEST(DirectoryListing, ErrorsNameTheFolder) {
    TempDir dir;
    dir.write("file", "x");
    struct Case {
        const char* name;
        std::string folder;
        int mode;
    };
    // OtherMode uses a folder that exists, so only the mode can cause its refusal.
    const Case cases[] = {
        {"Missing", dir.file("missing"), 1},
        {"NotAFolder", dir.file("file"), 1},
        {"OtherMode", dir.path(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvbDirectoryListing listing;
        EXPECT_FALSE(listing.init(c.folder, c.mode));
        EXPECT_NE(listing.getErrorMessage().str().find(c.folder), std::string::npos)
            << listing.getErrorMessage().str();
        EXPECT_FALSE(listing.next());
    }
    // An empty path gives no folder name to search for in the message.
    KvbDirectoryListing empty;
    EXPECT_FALSE(empty.init("", 1));
    EXPECT_FALSE(empty.getErrorMessage().isEmpty());
}

}  // namespace
