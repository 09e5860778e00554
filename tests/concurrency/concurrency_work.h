#pragma once

// What one writer does to a shared repository, run either in a process of its
// own (concurrency_worker.cpp) or in a thread of the test, each with a
// Repository of its own; and the tally it reports.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvbase/kvb_config.h"
#include "kvbase/kvb_datavar.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_event_queue_manager.h"
#include "reposadmin/repository_import_export_manager.h"

namespace conctest {

// Operations that reported success and did what they said, that failed, and
// that reported success but left the repository otherwise. The reasons of
// the failures and wrong results, one line each.
struct Tally {
    int ok = 0;
    int failed = 0;
    int wrong = 0;
    // Rounds given up on the busy text where a caller would try again.
    int busy = 0;
    std::vector<std::string> reasons;
    // Further values a task reports (ids, events seen).
    std::vector<int> values;

    void fail(const std::string& why) {
        ++failed;
        reasons.push_back(oneLine(why));
    }
    void wrongResult(const std::string& why) {
        ++wrong;
        reasons.push_back(oneLine(why));
    }
    void add(const Tally& other) {
        ok += other.ok;
        failed += other.failed;
        wrong += other.wrong;
        busy += other.busy;
        reasons.insert(reasons.end(), other.reasons.begin(), other.reasons.end());
        values.insert(values.end(), other.values.begin(), other.values.end());
    }
    std::string text() const {
        std::ostringstream out;
        out << "ok " << ok << "\nfailed " << failed << "\nwrong " << wrong << "\nbusy " << busy << "\n";
        for (const std::string& r : reasons) out << "reason " << r << "\n";
        for (const int v : values) out << "value " << v << "\n";
        return out.str();
    }
    static Tally parse(const std::string& text) {
        Tally t;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            const std::string word = line.substr(0, space), rest = line.substr(space + 1);
            if (word == "ok")
                t.ok = std::stoi(rest);
            else if (word == "failed")
                t.failed = std::stoi(rest);
            else if (word == "wrong")
                t.wrong = std::stoi(rest);
            else if (word == "busy")
                t.busy = std::stoi(rest);
            else if (word == "reason")
                t.reasons.push_back(rest);
            else if (word == "value")
                t.values.push_back(std::stoi(rest));
        }
        return t;
    }
    std::string reasonText() const {
        std::string out;
        for (const std::string& r : reasons) out += "\n  " + r;
        return out;
    }

  private:
    static std::string oneLine(std::string text) {
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        return text;
    }
};

// A repository opened on a road ("DirectFile", "SqliteThroughLayer" or
// "Postgres") with an administration object of its own.
class OpenedRepository {
  public:
    OpenedRepository(const std::string& road, const std::string& connection,
                     const std::string& prefix, const std::string& listFile) {
        admin_ = createRepositoryAdmin(0, listFile.c_str());
        if (admin_ == nullptr) {
            error_ = getRepositoryAdminError();
            return;
        }
        repo_ = road == "Postgres"
                    ? admin_->openRepository(KvbString(connection), KvbString(prefix), true)
                    : admin_->openFileRepository(KvbString(connection), true);
        if (repo_ == nullptr) error_ = admin_->getErrorMessage().str();
    }
    ~OpenedRepository() {
        if (repo_ != nullptr) repo_->release();
        if (admin_ != nullptr) admin_->release();
    }
    OpenedRepository(const OpenedRepository&) = delete;
    OpenedRepository& operator=(const OpenedRepository&) = delete;

    Repository* repo() const { return repo_; }
    const std::string& error() const { return error_; }

  private:
    RepositoryAdmin* admin_ = nullptr;
    Repository* repo_ = nullptr;
    std::string error_;
};

struct CommonRelease {
    void operator()(CommonRepositoryDataAccess* c) const { c->release(); }
};

struct ImportExportRelease {
    void operator()(RepositoryImportExportManager* m) const { m->release(); }
};
using ImportExportPtr = std::unique_ptr<RepositoryImportExportManager, ImportExportRelease>;

// rounds times: imports the profile job document as "<tag>-<round>", checks
// it is there, deletes it and checks it is gone.
inline Tally importAndDeleteJobs(Repository* repo, const KvbString& document,
                                 const std::string& tag, int rounds) {
    Tally t;
    ImportExportPtr manager(repo->createImportExportManager());
    if (!manager) {
        t.fail("no import/export manager: " + repo->getErrorMessage().str());
        return t;
    }
    for (int round = 0; round < rounds; ++round) {
        const KvbString path(tag + "-" + std::to_string(round));
        KvbString error, exported;
        if (!manager->importObjectToPath(path, document, error)) {
            t.fail("import " + path.str() + ": " + error.str());
            continue;
        }
        if (!manager->exportObjectByPath(path, KvbString("ProfileJob"), exported, error)) {
            t.wrongResult("imported " + path.str() + " is not found: " + error.str());
            continue;
        }
        if (!manager->deleteObjectByPath(path, KvbString("ProfileJob"), error)) {
            t.fail("delete " + path.str() + ": " + error.str());
            continue;
        }
        if (manager->exportObjectByPath(path, KvbString("ProfileJob"), exported, error)) {
            t.wrongResult("deleted " + path.str() + " is still there");
            continue;
        }
        ++t.ok;
    }
    return t;
}

struct QueueRelease {
    void operator()(RepositoryEventQueueManager* q) const { q->release(); }
};
using QueuePtr = std::unique_ptr<RepositoryEventQueueManager, QueueRelease>;

// count events with the subject "<tag>:<n>"; the ids they got are the values.
inline Tally addEvents(Repository* repo, const std::string& tag, int count) {
    Tally t;
    QueuePtr queue(repo->createEventQueueManager());
    if (!queue) {
        t.fail("no event queue: " + repo->getErrorMessage().str());
        return t;
    }
    for (int n = 0; n < count; ++n) {
        int id = -1;
        KvbString error;
        if (!queue->addEvent(KvbString(tag + ":" + std::to_string(n)), 2, KvbString(""),
                             KvbString(tag), &id, &error)) {
            t.fail("add " + std::to_string(n) + ": " + error.str());
            continue;
        }
        ++t.ok;
        t.values.push_back(id);
    }
    return t;
}

// One read of every event; the ids are the values, a failed read a failure.
inline Tally readEvents(RepositoryEventQueueManager* queue) {
    Tally t;
    KvbString error;
    ReposDataAccessCursor* events = queue->getEvents(0, 0.0, KvbString(), &error);
    if (events == nullptr) {
        t.fail("read events: " + error.str());
        return t;
    }
    int status;
    while ((status = events->next()) == FETCH_ROW) t.values.push_back(events->getValue(0).asInt());
    events->release();
    if (status != FETCH_END)
        t.fail("reading events stopped part way");
    else
        ++t.ok;
    return t;
}

}  // namespace conctest
