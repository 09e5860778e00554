/*
 * Exercises KvDom from both ends: texts and files are parsed and walked node by node, and
 * documents built through nodes are written to disk or to a string and loaded again. Tests that
 * touch the disk work in a folder of their own, so they share no files. Failures are checked in
 * two parts, the false or null result and the message kept by the document. A document has to be
 * started or loaded before its root can be used or written. Two tests change process-wide settings
 * (file-size limit, signal handling, umask) and put them back before checking the outcome.
 */
#include "kvdom/kvdom.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    // REPOS_TEST_TMP overrides the system's temporary folder and may name one that does not exist
    // yet, hence create_directories.
    TempDir() {
        const char* base = std::getenv("REPOS_TEST_TMP");
        fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "kvdomXXXXXX").string();
        // mkdtemp replaces the six X's in place and returns a pointer into pattern, so pattern
        // must be writable and path_ takes its own copy.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // An empty name gives the folder itself with a trailing slash, which
    // LoadFailuresNameThePathAndPlace uses as a path that is not a file.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Lists folders as well as files, in no particular order; callers sort before comparing.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
    // Binary mode keeps CR and LF as given. The stream closes when the function returns, so the
    // text can be loaded right after the call.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> childNames(const KvDomNode& parent) {
    std::vector<std::string> names;
    for (KvDomNode c = parent.getFirstChild(); !c.isNull(); c = c.getNextSibling())
        names.push_back(c.getName().str());
    return names;
}

}  // namespace

TEST(KvDomRead, WalksElementsOnlyAndReadsTextAndAttributes) {
    KvDom dom;
    ASSERT_TRUE(dom.loadXML(
        "<?xml version=\"1.0\"?>\n<!-- head -->\n<root a=\"1\" empty=\"\">\n"
        "  <!-- c1 --> text <?pi data?>\n"
        "  <one>x<![CDATA[<y> & ]]>z</one>\n  <two/>\n  <!-- c2 --><three>  </three>\n</root>\n"))
        << dom.getErrorMessage().str();
    KvDomNode root = dom.getRoot();
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(root.getName().str(), "root");
    // The comments, the processing instruction and the loose text between the elements must not
    // show up as children.
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"one", "two", "three"}));

    KvDomNode one = root.getFirstChild();
    // Text and CDATA pieces join in document order: "x" + "<y> & " + "z". The <y> inside CDATA is
    // text, so the element has no child.
    EXPECT_EQ(one.getValue().str(), "x<y> & z");
    EXPECT_TRUE(one.getFirstChild().isNull());
    // Whitespace-only text of a leaf element is a value, not layout.
    EXPECT_EQ(one.getNextSibling().getNextSibling().getValue().str(), "  ");
    // An element without text has a value that is empty but not null; null is kept for things that
    // are absent, as with the attributes below.
    EXPECT_FALSE(one.getNextSibling().getValue().isNull());

    EXPECT_EQ(root.getAttributeValue("a").str(), "1");
    EXPECT_FALSE(root.getAttributeValue("empty").isNull());
    EXPECT_TRUE(root.getAttributeValue("empty").isEmpty());
    EXPECT_TRUE(root.getAttributeValue("missing").isNull());
    EXPECT_TRUE(root.getAttributeValue("A").isNull());  // names match exactly

    // A default-constructed node is null, and its getters answer null again, so chained calls need
    // no check at each step.
    KvDomNode none;
    EXPECT_TRUE(none.getName().isNull());
    EXPECT_TRUE(none.getFirstChild().isNull());
    EXPECT_TRUE(none.getAttributeValue("a").isNull());
}

TEST(KvDomRead, KeepsCarriageReturnsAndDecodesOnlyPredefinedEntities) {
    KvDom dom;
    ASSERT_TRUE(
        dom.loadXML("<!DOCTYPE r [<!ENTITY e \"boom\"><!ENTITY x SYSTEM \"/etc/passwd\">]>"
                    "<r><a>&e;&x;</a><b>1\r\n2\r3&#13;&lt;&#x41;</b></r>"))
        << dom.getErrorMessage().str();
    KvDomNode a = dom.getRoot().getFirstChild();
    // References to entities declared in the DOCTYPE stay as written, both the internal one and
    // the one naming a system file.
    EXPECT_EQ(a.getValue().str(), "&e;&x;");
    // The literal CRs survive without line-end normalisation, and the references decode: &#13; to
    // CR, &lt; to "<", &#x41; (65) to "A".
    EXPECT_EQ(a.getNextSibling().getValue().str(), "1\r\n2\r3\r<A");
}

TEST(KvDomRead, LoadFailuresNameThePathAndPlace) {
    TempDir dir;
    const std::string bad = dir.file("bad.xml");
    // The mismatch shows only at </root> on the third line, where <a> is still open, so that is
    // the line the message must give.
    writeFile(bad, "<root>\n  <a>\n</root>\n");
    KvDom dom;
    EXPECT_FALSE(dom.loadFile(bad));
    const std::string msg = dom.getErrorMessage().str();
    EXPECT_NE(msg.find(bad), std::string::npos) << msg;
    EXPECT_NE(msg.find("line 3"), std::string::npos) << msg;
    EXPECT_TRUE(dom.getRoot().isNull());

    const std::string missing = dir.file("missing.xml");
    EXPECT_FALSE(dom.loadFile(missing));
    EXPECT_NE(dom.getErrorMessage().str().find(missing), std::string::npos);

    EXPECT_FALSE(dom.loadFile(dir.file("")));  // a folder, not a file
    EXPECT_FALSE(dom.loadXML(""));
    EXPECT_FALSE(dom.loadXML("<a/><b/>"));
    EXPECT_NE(dom.getErrorMessage().str().find("root"), std::string::npos);
}

struct RoundTripCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits
    // only.
    const char* name;
    std::string text;
};

class KvDomRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(KvDomRoundTrip, WrittenTextReadsBackIdentically) {
    TempDir dir;
    const std::string& text = GetParam().text;
    // Both layouts are tried because indentation adds blanks to the file that must not leak into
    // values.
    for (bool indent : {true, false}) {
        KvDom out;
        ASSERT_TRUE(out.startNewDocument("kvTable"));
        KvDomNode root = out.getRoot();
        KvDomNode data = root.addChild("data");
        KvDomNode row = data.addChild("row");
        KvDomNode value = row.addChild("value");
        ASSERT_FALSE(value.isNull());
        // The same text goes into an attribute, a leaf's value and a value beside a child element,
        // as each place has its own escaping or layout risk.
        ASSERT_TRUE(value.setAttributeValue("is_null", text));
        ASSERT_TRUE(value.setValue(text));
        // Text beside child elements must not pick up the layout's blanks.
        ASSERT_TRUE(data.setValue(text));
        // An empty second "value" makes the row hold two children of one name; the count is
        // checked after loading.
        row.addChild("value");
        const std::string path = dir.file("t.xml");
        ASSERT_TRUE(out.createFile(path, indent)) << out.getErrorMessage().str();

        KvDom in;
        ASSERT_TRUE(in.loadFile(path)) << in.getErrorMessage().str();
        KvDomNode d = in.getRoot().getFirstChild();
        // Steps from data through row to the first "value", the one that carries the text.
        KvDomNode v = d.getFirstChild().getFirstChild();
        EXPECT_EQ(v.getValue().str(), text) << "indent " << indent;
        EXPECT_EQ(v.getAttributeValue("is_null").str(), text) << "indent " << indent;
        EXPECT_EQ(d.getValue().str(), text) << "indent " << indent;
        EXPECT_EQ(childNames(d.getFirstChild()), (std::vector<std::string>{"value", "value"}));

        // The same document written to a text reads back alike.
        KvbString written;
        ASSERT_TRUE(out.writeToString(written, indent)) << out.getErrorMessage().str();
        KvDom fromText;
        ASSERT_TRUE(fromText.loadXML(written)) << fromText.getErrorMessage().str();
        KvDomNode t = fromText.getRoot().getFirstChild().getFirstChild().getFirstChild();
        EXPECT_EQ(t.getValue().str(), text) << "indent " << indent;
        EXPECT_EQ(t.getAttributeValue("is_null").str(), text) << "indent " << indent;
    }
}

TEST(KvDomWrite, WritingToATextNeedsADocument) {
    KvDom none;
    // Filled beforehand to show that a refused write leaves the caller's string alone.
    KvbString text("untouched");
    EXPECT_FALSE(none.writeToString(text));
    EXPECT_EQ(text.str(), "untouched");
    EXPECT_FALSE(none.getErrorMessage().isEmpty());
    ASSERT_TRUE(none.startNewDocument("r"));
    ASSERT_TRUE(none.getRoot().addChild("c").setValue("v"));
    ASSERT_TRUE(none.writeToString(text, false));
    // Without indentation there is no line break at all, not even after the declaration or at the
    // end.
    EXPECT_EQ(text.str(), "<?xml version=\"1.0\"?><r><c>v</c></r>");
}

// "Controls" includes the byte 1, which XML 1.0 does not allow, yet it must survive the round
// trip. The "Utf8" literal is split before "e" because the compiler would otherwise read that
// letter as another hex digit of \x9F.
INSTANTIATE_TEST_SUITE_P(
    Texts, KvDomRoundTrip,
    ::testing::Values(RoundTripCase{"Empty", ""}, RoundTripCase{"Blanks", "   "},
                      RoundTripCase{"LeadTrail", "  a b  "},
                      RoundTripCase{"Controls", "a\r\nb\tc\rd\n\ne\x01"},
                      RoundTripCase{"OnlyNewlines", "\r\n\r\n"},
                      RoundTripCase{"Markup", "<a href=\"x\">&amp; 'q' ]]> &lt;/a>"},
                      RoundTripCase{"Utf8",
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x9C\x93 \xF0\x9D\x84\x9E"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(KvDomWrite, RefusesBadNamesAndNulText) {
    KvDom dom;
    EXPECT_FALSE(dom.startNewDocument("1root"));
    EXPECT_FALSE(dom.getErrorMessage().isEmpty());
    EXPECT_FALSE(dom.startNewDocument(""));
    ASSERT_TRUE(dom.startNewDocument("root"));
    KvDomNode root = dom.getRoot();
    for (const char* bad : {"", "a b", "<x>", "-a", "a=b"}) {
        EXPECT_TRUE(root.addChild(bad).isNull()) << bad;
        EXPECT_FALSE(root.setAttributeValue(bad, "v")) << bad;
    }
    // The explicit length 3 carries the NUL and the "b" into the string; a plain literal would end
    // at the NUL.
    EXPECT_FALSE(root.setValue(KvbString("a\0b", 3)));
    EXPECT_FALSE(root.setAttributeValue("a", KvbString("a\0b", 3)));
    // The calls failed on a node, but the reason is read from the document that owns it.
    EXPECT_NE(dom.getErrorMessage().str().find("NUL"), std::string::npos);
    // Colon, hyphen, digit, dot and underscore are fine after the first character, while "-a" and
    // "1root" above are refused for how they start.
    EXPECT_FALSE(root.addChild("ns:el-1.x_").isNull());
}

TEST(KvDomWrite, FailedWritesLeaveTheTargetWholeAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("keep.xml");
    KvDom dom;
    ASSERT_TRUE(dom.startNewDocument("root"));
    dom.getRoot().addChild("a").setValue("old");
    ASSERT_TRUE(dom.createFile(path));
    // Kept to compare byte for byte at the end, after every failing write has been tried.
    const std::string old = readFile(path);

    KvDom none;
    EXPECT_FALSE(none.createFile(path));  // no document

    EXPECT_FALSE(dom.createFile(dir.file("no/such/folder/x.xml")));
    EXPECT_NE(dom.getErrorMessage().str().find("no/such/folder"), std::string::npos);

    ::mkdir(dir.file("adir").c_str(), 0755);
    EXPECT_FALSE(dom.createFile(dir.file("adir")));  // cannot replace a folder

    // A file-size limit makes the write itself fail half-way.
    KvDom big;
    ASSERT_TRUE(big.startNewDocument("root"));
    big.getRoot().setValue(std::string(64 * 1024, 'x'));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when the limit is passed; ignored, it lets the write
    // return an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The 65536
    // characters of text exceed 4096 bytes, so the write cannot complete.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is held until the limit and the signal handler are restored, so that a failing
    // check cannot leave them changed for later tests.
    const bool written = big.createFile(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(big.getErrorMessage().isEmpty());

    EXPECT_EQ(readFile(path), old);
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    // "adir" is the folder made above and "keep.xml" the target; a leftover temporary would appear
    // as a third entry.
    EXPECT_EQ(names, (std::vector<std::string>{"adir", "keep.xml"}));
}

// Rewriting a file that its owner restricted must not widen its permissions;
// a new file gets the usual ones.
TEST(KvDomWrite, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    KvDom dom;
    ASSERT_TRUE(dom.startNewDocument("root"));
    const std::string kept = dir.file("kept.xml");
    writeFile(kept, "<old/>");
    // 0600 differs from the 0644 a new file gets below, so a replacement with default permissions
    // would be noticed.
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    ASSERT_TRUE(dom.createFile(kept)) << dom.getErrorMessage().str();
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // st_mode also holds the file type; the mask 07777 leaves only the permission and special
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(readFile(kept).find("<root"), std::string::npos);

    // A fixed umask makes the result independent of the environment: 0666 without the bits of 022
    // is 0644. It is put back before the first check that could leave the test.
    const mode_t mask = ::umask(022);
    const std::string fresh = dir.file("fresh.xml");
    const bool written = dom.createFile(fresh);
    ::umask(mask);
    ASSERT_TRUE(written) << dom.getErrorMessage().str();
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(KvDomRead, NamesAndAttributesCanBeMatchedIgnoringCase) {
    KvDom dom;
    ASSERT_TRUE(dom.loadXML("<KvTable><Value IS_NULL=\"1\" is_null=\"0\"/></KvTable>"));
    const KvDomNode root = dom.getRoot();
    EXPECT_TRUE(root.nameIs("kvtable", false));
    EXPECT_FALSE(root.nameIs("kvtable"));
    EXPECT_TRUE(root.nameIs("KvTable"));
    // One letter short of "KvTable": ignoring case must not turn into matching a prefix.
    EXPECT_FALSE(root.nameIs("kvtabl", false));
    EXPECT_FALSE(KvDomNode().nameIs("x", false));
    const KvDomNode value = root.getFirstChild();
    // Without exactness the first attribute in document order wins.
    EXPECT_EQ(value.getAttributeValue(KvbString("is_null"), false), KvbString("1"));
    EXPECT_EQ(value.getAttributeValue(KvbString("is_null"), true), KvbString("0"));
    EXPECT_TRUE(value.getAttributeValue(KvbString("len"), false).isNull());
}
