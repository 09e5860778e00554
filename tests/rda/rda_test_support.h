#pragma once

// Shared helpers of the data access tests: scratch folders, configuration
// and logger scopes, and a status callback that records what it is told.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kvbase/kvb_config.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "repos_test_support.h"
#include "reposadmin/repository_status_callback.h"

namespace rdatest {

inline constexpr const char* kRdaLogger = "KV.Repos.ReposAdmin.RDA";
inline constexpr const char* kLockTraceLogger = "KV.Repos.ReposAdmin.RDA.LockTrace";

// A fresh folder per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const char* root = std::getenv("REPOS_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("rda_") + std::to_string(::getpid()) + "_" +
                           (info ? std::string(info->test_suite_name()) + "_" + info->name() : "x");
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets program configuration values for the life of the scope.
using repostest::ConfigScope;

// Sets a logger's level for the life of the scope.
class LevelScope {
public:
    LevelScope(const char* name, int level) : logger_(kvlogGetLogger(name)), previous_(logger_->getLevel()) {
        logger_->setLevel(level);
    }
    ~LevelScope() { logger_->setLevel(previous_); }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    Logger* logger_;
    int previous_;
};

// Records progress lines and messages; cancels at the progress line number
// cancelAt (counting from 1) when it is set.
class RecordingCallback final : public RepositoryStatusCallback {
public:
    bool reportProgress(const KvbString& text) override {
        progress.push_back(text.str());
        return cancelAt == 0 || static_cast<int>(progress.size()) < cancelAt;
    }
    void reportMessage(const KvbString& text) override { messages.push_back(text.str()); }

    std::vector<std::string> progress;
    std::vector<std::string> messages;
    int cancelAt = 0;
};

inline std::string message(int number) {
    return kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, number).str();
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace rdatest
