/*
 * Tests how configuration values are looked up among program settings, the environment and the
 * file named by KV_CONFIG_FILE. Each test writes its files into a fresh temporary directory,
 * points the variable at one through EnvVar and then asks kvbGetConfigOptions for the options.
 * That call reads the file, so the environment has to be set before it. Program values outlast a
 * single request, so they are cleared between cases and after each test.
 */
#include "kvbase/kvb_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kvb_test_print.h"

namespace fs = std::filesystem;

namespace {

// Sets or clears one environment variable for the life of the object.
class EnvVar {
public:
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv that follows. A value of nullopt clears the variable, which differs from setting it
    // to "".
    EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    // A variable that was absent before is removed again, not left empty. Objects for the same
    // name restore correctly because locals are destroyed in reverse order.
    ~EnvVar() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // REPOS_TEST_TMP picks the root for test files; unset or empty, it gives way to the
        // system's temporary directory.
        const char* base = std::getenv("REPOS_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string pattern = (root / "kvconfig_XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so pattern must be writable and
        // afterwards holds the real directory name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        // The options object lives for the process; leave it as found.
        if (KvbConfigOptions* o = kvbGetConfigOptions()) o->clearAll();
    }
    std::string writeFile(const std::string& text) {
        const std::string path = (dir_ / ("conf" + std::to_string(files_++))).string();
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned. Binary mode keeps "\r\n" and a missing last line feed as
        // written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path dir_;
    // Numbers the files conf0, conf1 and so on, so that a test can have several at once.
    int files_ = 0;
};

// One key present in some of the four places; the first place in the order
// program, environment (key as is), environment ("/" as "_"), file wins.
TEST_F(ConfigTest, LookupOrder) {
    struct Case {
        const char* name;
        // nullopt leaves the key out of that place, while "" puts it there with an empty value,
        // which has to count as present.
        std::optional<std::string> program, envExact, envUnderscored, file;
        std::optional<std::string> expected;  // nullopt: absent
    };
    const Case cases[] = {
        {"nowhere", {}, {}, {}, {}, {}},
        {"file only", {}, {}, {}, "f", "f"},
        {"underscored env over file", {}, {}, "u", "f", "u"},
        {"exact env over underscored", {}, "e", "u", "f", "e"},
        {"program over all", "p", "e", "u", "f", "p"},
        {"program over file", "p", {}, {}, "f", "p"},
        {"empty file value is present", {}, {}, {}, "", ""},
        {"empty env value is present and wins", {}, {}, "", "f", ""},
        {"empty program value wins", "", "e", {}, {}, ""},
    };
    // "/" is legal in an environment name for setenv, so the key itself can be tested.
    const std::string key = "REPOS/TEST/ORDER";
    for (const Case& c : cases) {
        std::string fileText = "# comment line\n\nOTHER=1\n";
        // The blanks around the key and the value and the CR before the line feed must all be
        // dropped, since the case expects plain "f".
        if (c.file) fileText += "  " + key + " =  " + *c.file + "  \r\n";
        // The three variables last until the end of the loop body, so no case sees the settings of
        // the one before.
        EnvVar file("KV_CONFIG_FILE", writeFile(fileText));
        EnvVar exact(key, c.envExact);
        EnvVar underscored("REPOS_TEST_ORDER", c.envUnderscored);
        KvbConfigOptions* options = kvbGetConfigOptions();
        ASSERT_NE(options, nullptr) << c.name << ": " << kvbGetConfigError().c_str();
        // Removes program values left by an earlier case. The file's values must survive this
        // call, or "file only" would find nothing.
        options->clearAll();
        if (c.program) options->setValue(KvbString(key), KvbDatavar(KvbString(*c.program)));

        // Starting from "stale" shows that an empty result was really written and is not just an
        // untouched variable.
        KvbDatavar value("stale");
        const bool present = options->getValue(KvbString(key), value);
        EXPECT_EQ(present, c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_FALSE(value.isNull()) << c.name;
            EXPECT_EQ(value.asString(), KvbString(*c.expected)) << c.name;
        }
    }
}

TEST_F(ConfigTest, ProgramValuesCanBeClearedAndKeepTheirType) {
    KvbConfigOptions* options = kvbGetConfigOptions();
    ASSERT_NE(options, nullptr);
    const KvbString key("REPOS/TEST/PROGRAM");
    options->setValue(key, KvbDatavar(3));
    KvbDatavar value;
    ASSERT_TRUE(options->getValue(key, value));
    EXPECT_EQ(value.asInt(), 3);
    options->clearValue(key);
    EXPECT_FALSE(options->getValue(key, value));
    // An empty key and a null key are both looked up without harm and found absent.
    EXPECT_FALSE(options->getValue(KvbString(""), value));
    EXPECT_FALSE(options->getValue(KvbString(), value));
}

TEST_F(ConfigTest, NoFileNamedIsNoError) {
    EnvVar file("KV_CONFIG_FILE", std::nullopt);
    EXPECT_NE(kvbGetConfigOptions(), nullptr);
    // Set but empty must act like unset. This object saves the unset state made by the one above
    // and puts it back first.
    EnvVar empty("KV_CONFIG_FILE", std::string());
    EXPECT_NE(kvbGetConfigOptions(), nullptr);
}

TEST_F(ConfigTest, BadFileGivesNullAndAReason) {
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        std::string path;
        const char* reasonHas;
    };
    const Case cases[] = {
        {"missing file", (dir_ / "none").string(), "none"},
        {"a folder", (dir_ / "folder").string(), "folder"},
        {"line without =", writeFile("A=1\n# fine\nJUST A WORD\nB=2\n"), "line 3"},
    };
    for (const Case& c : cases) {
        // The variable is set anew for each case, and the error text is read right after the
        // request that failed.
        EnvVar file("KV_CONFIG_FILE", c.path);
        EXPECT_EQ(kvbGetConfigOptions(), nullptr) << c.name;
        const KvbString reason = kvbGetConfigError();
        EXPECT_FALSE(reason.isEmpty()) << c.name;
        EXPECT_NE(reason.find(KvbString(c.reasonHas)), KvbString::npos) << c.name << ": " << reason.c_str();
    }
    // Mending the file makes the options readable again, with its values.
    EnvVar file("KV_CONFIG_FILE", writeFile("REPOS_TEST_MENDED = yes\n"));
    KvbConfigOptions* options = kvbGetConfigOptions();
    ASSERT_NE(options, nullptr);
    KvbDatavar value;
    ASSERT_TRUE(options->getValue(KvbString("REPOS_TEST_MENDED"), value));
    // "yes" read from the file has to convert to true.
    EXPECT_TRUE(value.asBool());
}

TEST_F(ConfigTest, FileValuesFollowTheFile) {
    // Covers a second = inside a value, a commented-out key and a last line without a line feed.
    const std::string path = writeFile("REPOS_TEST_A=1\nREPOS_TEST_B=x=y\n#REPOS_TEST_C=3\nREPOS_TEST_LAST=z");
    EnvVar file("KV_CONFIG_FILE", path);
    KvbConfigOptions* options = kvbGetConfigOptions();
    ASSERT_NE(options, nullptr);
    KvbDatavar value;
    ASSERT_TRUE(options->getValue(KvbString("REPOS_TEST_B"), value));
    EXPECT_EQ(value.asString(), KvbString("x=y")) << "only the first = splits";
    EXPECT_FALSE(options->getValue(KvbString("REPOS_TEST_C"), value)) << "a # line is a comment";
    EXPECT_FALSE(options->getValue(KvbString("#REPOS_TEST_C"), value));
    ASSERT_TRUE(options->getValue(KvbString("REPOS_TEST_LAST"), value)) << "last line without LF";
    EXPECT_EQ(value.asString(), KvbString("z"));

    // The file is read again on every request.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "REPOS_TEST_A=2\n";
    // The options are requested again after the rewrite, because that request is what reads the
    // file.
    options = kvbGetConfigOptions();
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(options->getValue(KvbString("REPOS_TEST_A"), value));
    EXPECT_EQ(value.asInt(), 2);
    // B is gone from the rewritten file, so a new read must replace the old values, not add to
    // them.
    EXPECT_FALSE(options->getValue(KvbString("REPOS_TEST_B"), value));
}

}  // namespace
