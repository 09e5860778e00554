// The direct SQLite backend's transactions: the file's side of the frame's
// levels (the outermost a SQLite transaction, the others savepoints).
#include "access/sqlite/rda_sqlite.h"

#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

// ---------------------------------------------------------------- transactions

bool RDA_Sqlite::beginDatabase_INT(bool immediate, bool* outBusy) {
    int code = 0;
    if (database->execute(immediate ? "BEGIN IMMEDIATE TRANSACTION" : "BEGIN TRANSACTION", &code)) return true;
    if (outBusy != nullptr) *outBusy = code == KVSQLITE_BUSY;
    fail(RDA_HERE, database->getErrorMessage());
    return false;
}

bool RDA_Sqlite::endDatabase_INT(bool commit) {
    if (database->execute(commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION")) return true;
    const KvbString databaseText = database->getErrorMessage();
    fail(RDA_HERE, lastError.isEmpty() ? kvb_get_message(RDA_HERE, kModule, 1067, databaseText)
                                       : kvb_get_message(RDA_HERE, kModule, 1066, lastError, databaseText));
    // A failed commit leaves SQLite's transaction open with its write lock;
    // no level is left to close it.
    database->execute("ROLLBACK TRANSACTION");
    return false;
}

bool RDA_Sqlite::savepoint_INT(SavepointStep step, const KvbString& name) {
    const char* verb = step == SavepointStep::Set       ? "SAVEPOINT "
                       : step == SavepointStep::Release ? "RELEASE SAVEPOINT "
                                                        : "ROLLBACK TO SAVEPOINT ";
    if (database->execute(KvbString(verb) + name)) return true;
    fail(RDA_HERE, database->getErrorMessage());
    return false;
}

bool RDA_Sqlite::holdFileAlone_INT() {
    if (database->execute("PRAGMA locking_mode = EXCLUSIVE")) return true;
    fail(RDA_HERE, database->getErrorMessage());
    return false;
}
