// File names as URIs for a resource locator, and file identities of paths
// written with either separator.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvres/kvres.h"

namespace {

TEST(FileUri, FixedEncodedForm) {
    const struct {
        KvbString file;
        const char* uri;
    } cases[] = {
        {"/data/job 1.xml", "file:///data/job%201.xml"},
        {"C:\\data\\job.xml", "file:///C:/data/job.xml"},
        {"c:/a:b/x", "file:///c:/a%3Ab/x"},
        {"jobs\\job.xml", "file:jobs/job.xml"},
        {"a%b#c?d", "file:a%25b%23c%3Fd"},
        {"\xC3\xA9t\xC3\xA9.xml", "file:%C3%A9t%C3%A9.xml"},
        {KvbString("x\0y", 3), "file:x%00y"},
    };
    for (const auto& c : cases) {
        KvbString uri;
        ASSERT_TRUE(generateURIReferenceFromFilename(c.file, uri)) << c.file.str();
        EXPECT_EQ(uri.str(), c.uri) << c.file.str();
    }
    // An empty and a null name are both refused, and the output string must keep its former value.
    for (const KvbString& empty : {KvbString(""), KvbString()}) {
        KvbString uri("kept");
        EXPECT_FALSE(generateURIReferenceFromFilename(empty, uri));
        EXPECT_EQ(uri.str(), "kept");
    }
}

TEST(FileUri, FileIdentityNamesTheFileAfterEitherSeparator) {
    struct Release {
        void operator()(KvResourceManager* m) const { m->release(); }
    };
    std::unique_ptr<KvResourceManager, Release> manager(createKvResourceManager());
    ASSERT_NE(manager, nullptr);
    // The third path mixes separators: the name starts after the last one of either kind, giving
    // run.xml and not sub/run.xml.
    for (const char* path : {"C:\\jobs\\run.xml", "/jobs/run.xml", "jobs\\sub/run.xml"}) {
        KvbString identity, name;
        ASSERT_TRUE(manager->getFileIdentity(path, "", identity)) << path;
        ASSERT_TRUE(manager->parseFileIdentity(identity, name)) << path;
        EXPECT_EQ(name.str(), "run.xml") << path;
    }
}

}  // namespace
