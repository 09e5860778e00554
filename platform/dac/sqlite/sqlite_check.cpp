#include "sqlite_check.h"

#include <algorithm>
#include <string>
#include <thread>

namespace dacsqlite {

namespace {

// The connection that last gave up waiting on this thread, and after how
// long: the busy handler runs inside the call that then fails, on its thread.
thread_local const sqlite3* t_gaveUpOn = nullptr;
thread_local long long t_gaveUpAfterMs = 0;

// Sleeps in steps that grow as the wait goes on, so a short hold is noticed
// soon and a long one does not wake the process needlessly.
int waitWhileBusy(void* data, int count) {
    auto* busy = static_cast<BusyWait*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) busy->start = now;
    const long long waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - busy->start).count();
    if (waited >= busy->timeoutMs) {
        t_gaveUpOn = busy->db;
        t_gaveUpAfterMs = waited;
        return 0;
    }
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int step = kSteps[std::min<int>(count, static_cast<int>(std::size(kSteps)) - 1)];
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<long long>(step, busy->timeoutMs - waited)));
    return 1;
}

}  // namespace

void waitWhenBusy(Database& database, int timeoutMs) {
    database.busy = std::make_unique<BusyWait>();
    database.busy->db = database.db.get();
    database.busy->timeoutMs = timeoutMs;
    sqlite3_busy_handler(database.db.get(), waitWhileBusy, database.busy.get());
}

KvbString errorText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // errmsg may speak of an earlier call when rc came from elsewhere.
    if (db && sqlite3_errcode(db) != rc) message = sqlite3_errstr(rc);
    std::string text = std::string(message ? message : "unknown error") + " (SQLite code " +
                       std::to_string(rc) + ")";
    if ((rc & 0xff) == SQLITE_BUSY && db != nullptr) {
        // A connection that read in a transaction and then wants to write
        // while another writer waits for that read to end is refused at
        // once: waiting would never end.
        if (t_gaveUpOn == db) {
            t_gaveUpOn = nullptr;
            text += "; another connection kept the file busy for " +
                    std::to_string(t_gaveUpAfterMs) + " ms";
        } else {
            text +=
                "; another connection holds the file and this one read in a transaction first, so "
                "it could "
                "not wait";
        }
    }
    return KvbString(text);
}

bool check(int rc, sqlite3* db, KvbString* error) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    if (error) *error = errorText(db, rc);
    return false;
}

StmtHandle prepare(sqlite3* db, std::string_view sql, std::string_view* tail, int* rc) {
    sqlite3_stmt* raw = nullptr;
    const char* rest = nullptr;
    *rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &rest);
    StmtHandle handle(raw);
    if (tail) *tail = rest ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view();
    return handle;
}

}  // namespace dacsqlite
