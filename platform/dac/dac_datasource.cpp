// The data source: resolves connection strings and picks the driver.
#include <mutex>

#include "dac_drivers.h"

namespace {

// Checks a connection string, rewrites it in a canonical form and opens it with the SQLite or the
// ODBC driver. Connecting resolves its input again, so callers may pass either a raw or a resolved
// string, and both steps report failure through one error text that each call resets. Data sources
// come from a process-wide factory if one is installed, otherwise from the default here; a mutex
// guards that factory.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
// Hold factoryMutex() for as long as the returned reference is used.
DacDataSourceFactory& installedFactory() {
    static DacDataSourceFactory f;
    return f;
}

bool isTrue(const KvbString& v) { return v.equals(KvbString("TRUE"), false); }
bool isFalse(const KvbString& v) { return v.equals(KvbString("FALSE"), false); }

// release() deletes the object, so instances must come from new and must not be used after it.
class DataSource : public DacDataSource {
public:
    bool resolveConnection(const KvbString& connection, KvbString* resolved, int, int) override {
        error_ = KvbString("");
        std::vector<DacConnAttr> attrs;
        KvbString reason;
        if (!dacParseConnectionString(connection, &attrs, &reason)) return fail(dacMessage(1, reason));
        const KvbString type = dacFindAttr(attrs, "KVXTYPE");
        KvbString out;
        if (type.isNull() || type.equals(KvbString("ODBC"), false)) {
            std::vector<DacConnAttr> odbc;
            // The ODBC driver takes a string without KVX* keys: "KVXTYPE=ODBC;DSN=x" becomes
            // "DSN=x;". Resolving that again finds no KVXTYPE and lands in this branch once more.
            for (const DacConnAttr& a : attrs)
                if (!a.key.startsWith(KvbString("KVX"), false)) odbc.push_back(a);
            if (dacFindAttr(odbc, "DSN").isEmpty() && dacFindAttr(odbc, "DRIVER").isEmpty() &&
                dacFindAttr(odbc, "FILEDSN").isEmpty())
                return fail(dacMessage(5));
            out = dacJoinConnectionString(odbc);
        } else if (type.equals(KvbString("SQLITE"), false)) {
            const KvbString file = dacFindAttr(attrs, "FILE");
            if (file.isEmpty()) return fail(dacMessage(3));
            KvbString create = dacFindAttr(attrs, "CREATE");
            if (create.isNull()) create = KvbString("FALSE");
            // CREATE must be TRUE or FALSE in any case; something like "yes" is an error, not a
            // silent FALSE.
            if (!isTrue(create) && !isFalse(create)) return fail(dacMessage(4, create));
            // Only these three keys survive, in this order: "kvxtype=sqlite;file=a.db" becomes
            // "KVXTYPE=SQLITE;FILE=a.db;CREATE=FALSE;".
            out = dacJoinConnectionString({{KvbString("KVXTYPE"), KvbString("SQLITE")},
                                           {KvbString("FILE"), file},
                                           {KvbString("CREATE"), KvbString(isTrue(create) ? "TRUE" : "FALSE")}});
        } else {
            return fail(dacMessage(2, type));
        }
        if (resolved) *resolved = out;
        return true;
    }

    DacConnection* connect(const KvbString& resolved, int, int) override {
        error_ = KvbString("");
        // Accept an unresolved string too: resolving is idempotent.
        KvbString canonical;
        // On failure resolveConnection has already set error_.
        if (!resolveConnection(resolved, &canonical, 0, 0)) return nullptr;
        std::vector<DacConnAttr> attrs;
        dacParseConnectionString(canonical, &attrs, nullptr);
        reposLog(dacLogger(), KVLOG_INFO, __FILE__, __LINE__, "connect [%s]", dacMaskPasswords(canonical));
        KvbString error;
        DacConnection* conn = nullptr;
        // A canonical ODBC string has lost its KVXTYPE, so finding SQLITE here is enough to choose
        // the driver.
        if (dacFindAttr(attrs, "KVXTYPE").equals(KvbString("SQLITE"), false))
            conn = dacSqliteConnect(dacFindAttr(attrs, "FILE"), isTrue(dacFindAttr(attrs, "CREATE")), &error);
        else
            conn = dacOdbcConnect(canonical, &error);
        if (conn == nullptr) {
            reposLog(dacLogger(), KVLOG_INFO, __FILE__, __LINE__, "connect [%s] failed: %s",
                     dacMaskPasswords(canonical), error);
            fail(error);
            return nullptr;
        }
        return conn;
    }

    KvbString getErrorMessage() override { return error_; }
    void release() override { delete this; }

private:
    bool fail(const KvbString& text) {
        error_ = text;
        return false;
    }
    KvbString error_{""};
};

}  // namespace

DacDataSource* dacCreateDefaultDataSource(int flags) {
    if (flags != 0) return nullptr;
    return new DataSource;
}

DacDataSource* dacCreateDataSource(int flags) {
    DacDataSourceFactory factory;
    {
        std::lock_guard<std::mutex> guard(factoryMutex());
        // Copied under the lock but called after it is released, so a factory may itself call
        // dacSetDataSourceFactory or dacCreateDataSource without deadlocking on the non-recursive
        // mutex.
        factory = installedFactory();
    }
    if (factory) return factory(flags);
    return dacCreateDefaultDataSource(flags);
}

// Returns the factory that was installed before, so a caller can put it back later; an empty one
// brings back the default data source.
DacDataSourceFactory dacSetDataSourceFactory(DacDataSourceFactory factory) {
    std::lock_guard<std::mutex> guard(factoryMutex());
    DacDataSourceFactory previous = std::move(installedFactory());
    installedFactory() = std::move(factory);
    return previous;
}
