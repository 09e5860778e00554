// What a failed open or creation leaves in the log and tells its caller: a
// record is one line named by its file's base name, whatever the driver's
// text holds, and the texts of a newcomer's first mistakes say what happened
// and what to do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dac/dac_support.h"
#include "open_support.h"

namespace opentest {
namespace {

// A port of 127.0.0.1 where nothing listens: one the kernel handed out and
// that its socket gave back.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

class RecordsAndTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = repostest::freshDir("records_texts");
        admin_.reset(createRepositoryAdmin(0, (dir_ / "repos.lst").c_str()));
        ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    }
    std::string adminError() { return admin_->getErrorMessage().str(); }

    fs::path dir_;
    AdminPtr admin_;
};

// A server that is down: the driver's reason spans two lines ("...\n\tIs
// the server running ..."). The caller reads it on one line, as the log
// gets it in one record, and every record of the call, the connectivity
// layer's included, names its source file by its base name.
TEST_F(RecordsAndTexts, ADriversTwoLineReasonIsOneRecordOfOneLine) {
    const int port = closedPort();
    ASSERT_GT(port, 0);
    ConfigScope levels(true);
    levels.set("LOG/LEVEL", KvbString("1"));
    kvlogReloadLevels();
    const KvbString connection(
        "DRIVER={PostgreSQL};Servername=127.0.0.1;Port=" + std::to_string(port) +
        ";Database=postgres;Username=postgres");
    KvlogCaptureScope capture;
    Owned<Repository> opened(admin_->openRepository(connection, KvbString(""), false));
    EXPECT_EQ(opened, nullptr);
    const std::string told = adminError();
    EXPECT_EQ(told.find_first_of("\r\n"), std::string::npos) << told;
    EXPECT_NE(told.find(std::string(kKvlogLineSeparator) + "Is the server running"), std::string::npos) << told;

    const std::vector<KvlogRecord> records = capture.sink().records();
    int failures = 0;
    bool fromTheLayer = false;
    for (const KvlogRecord& r : records) {
        SCOPED_TRACE(r.logger + " " + r.sourceFile + ":" + std::to_string(r.line) + " " + r.text);
        EXPECT_EQ(r.text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(r.sourceFile.find('/'), std::string::npos);
        if (r.level >= KVLOG_ERROR) ++failures;
        fromTheLayer = fromTheLayer || r.logger == "KV.DAC";
    }
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(fromTheLayer) << "the connectivity layer's records were among them";
    const std::vector<std::string> failed = errorRecordTexts(capture);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(std::string(kKvlogLineSeparator) + "Is the server running"), std::string::npos)
        << failed[0];
}

// A creation its status callback cancels says so, not that the database
// reported an error, with its one record.
TEST_F(RecordsAndTexts, ACancelledCreationSaysTheCallbackCancelledIt) {
    for (const char* step : {"Table FLD", "Installing initial Profile data"}) {
        SCOPED_TRACE(step);
        const fs::path file = dir_ / "cancelled.db";
        fs::remove(file);
        RecordingCallback callback;
        callback.cancelAt = step;
        admin_->setStatusCallback(&callback);
        KvlogCaptureScope capture;
        EXPECT_FALSE(admin_->createFileRepository(KvbString(file.string())));
        admin_->setStatusCallback(nullptr);
        EXPECT_EQ(adminError(), msg(1783, KvbString(step)).str());
        EXPECT_EQ(errorRecordTexts(capture), std::vector<std::string>{adminError()});
    }
}

// The texts of a newcomer's first mistakes on the SQLite roads, each with
// its one record: a connection string without CREATE to a file that is not
// there, and a folder named where a file belongs, on both roads.
TEST_F(RecordsAndTexts, MistakesOfTheFirstStepsSayWhatToDo) {
    const std::string missing = (dir_ / "missing.db").string();
    const std::string folder = (dir_ / "a_folder").string();
    fs::create_directories(folder);
    const KvbString inFolder = msg(1784, KvbString(folder));
    const struct {
        const char* what;
        bool direct;  // REPOS_FORCE_FILE_BASED
        std::function<Repository*()> open;
        KvbString says;
    } cases[] = {
        {"a missing file without CREATE", false,
         [&] { return admin_->openRepository(KvbString("FILE=" + missing + ";KVXTYPE=SQLITE"), KvbString(""), false); },
         dacMessage(6, KvbString(missing))},
        {"a folder as the file, through the layer", false,
         [&] { return admin_->openFileRepository(KvbString(folder), false); }, inFolder},
        {"a folder as the file, directly", true, [&] { return admin_->openFileRepository(KvbString(folder), false); },
         inFolder},
        {"a folder in a connection string", false,
         [&] { return admin_->openRepository(KvbString("FILE=" + folder + ";KVXTYPE=SQLITE"), KvbString(""), false); },
         inFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigScope config;
        config.set("REPOS/FORCE_FILE_BASED", KvbString(c.direct ? "true" : "false"));
        KvlogCaptureScope capture;
        Owned<Repository> opened(c.open());
        EXPECT_EQ(opened, nullptr);
        const std::string told = adminError();
        EXPECT_NE(told.find(c.says.str()), std::string::npos) << told;
        EXPECT_EQ(told.find("unable to open database file"), std::string::npos) << told;
        EXPECT_EQ(errorRecordTexts(capture).size(), 1u) << ::testing::PrintToString(errorRecordTexts(capture));
    }
    EXPECT_FALSE(fs::exists(missing)) << "nothing was created";
}

}  // namespace
}  // namespace opentest
