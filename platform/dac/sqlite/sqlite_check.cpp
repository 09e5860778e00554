#include "sqlite_check.h"

#include <algorithm>
#include <string>

#include "kvsqlite/kvsqlite.h"

namespace dacsqlite {

void waitWhenBusy(Database& database) {
    database.busy = std::make_unique<KvbBusyWait>();
    database.busy->owner = database.db.get();
    sqlite3_busy_handler(database.db.get(), kvbWaitWhileBusy, database.busy.get());
}

KvbString errorText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // errmsg may speak of an earlier call when rc came from elsewhere.
    if (db && sqlite3_errcode(db) != rc) message = sqlite3_errstr(rc);
    const std::string code = " (SQLite code " + std::to_string(rc) + ")";
    std::string text = std::string(message ? message : "unknown error") + code;
    text += kvsqliteMovedNote(db, rc).view();
    if ((rc & 0xff) == SQLITE_BUSY && db != nullptr) {
        // A connection that read in a transaction and then wants to write
        // while another writer waits for that read to end is refused at
        // once: waiting would never end.
        long long waited = 0;
        if (kvbTakeBusyGiveUp(db, &waited)) {
            text = std::string(kvbBusyText(waited).view()) + code;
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
