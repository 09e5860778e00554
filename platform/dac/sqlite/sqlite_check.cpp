#include "sqlite_check.h"

#include <string>

namespace dacsqlite {

KvbString errorText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // errmsg may speak of an earlier call when rc came from elsewhere.
    if (db && sqlite3_errcode(db) != rc) message = sqlite3_errstr(rc);
    return KvbString(std::string(message ? message : "unknown error") + " (SQLite code " +
                     std::to_string(rc) + ")");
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
