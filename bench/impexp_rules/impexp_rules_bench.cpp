// Importing a collection through the import/export manager against the raw
// libraries doing the same work in the same run, with the ratios
// (bench_support.h) printed at the end.
//
// The document is what the library exports for a collection of 1,000
// definitions and 10,000 mapped fields. Imported as new, it costs one name
// lookup of the collection and its find-or-insert, then per definition a
// lookup, an id drawn from UCURID (GCDEF) and an insert, and per mapped field
// a lookup and an insert: 11,002 lookups, 1,001 ids and 11,001 inserts. Every
// statement commits on its own, as the data access objects run them outside
// a caller's transaction; the raw sides (sqlite3 on the same file, ODBC on
// the same PostgreSQL database) run the same statements, prepared once, with
// autocommit, from values held in plain vectors. The library also parses the
// document. The rows go again after each iteration (not timed), so every
// iteration of either side meets tables of the same size.
//
// The SQLite file lies in /dev/shm where there is one: each commit there
// costs what the code does, not a flush of the shared disk (about 14 ms a
// commit, minutes per import); the test server runs with fsync off for the
// same reason. The PostgreSQL case needs the server of tools/run_tests.sh
// --bench.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_odbc.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/fetch_status.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_import_export_manager.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::RawOdbc;

constexpr int kDefinitions = 1000;
constexpr int kTables = 100;
constexpr int kFieldsPerTable = 100;
constexpr int kFields = kTables * kFieldsPerTable;
constexpr long long kStatements = 5 + 4LL * kDefinitions + 2LL * kFields;
constexpr double kGoalSqlite = 2.0;
constexpr double kGoalPostgres = 2.5;

const char* const kCollection = "Customer data";
const char* const kCollectionDesc = "Where customer fields are kept";
const char* const kDsn = "warehouse";
const char* const kCatalog = "sales";
const char* const kSchema = "dbo";
const char* const kLocale = "en";
const char* const kFieldType = "varchar";

// What the document holds, made once so that the raw sides build no texts in
// their loops.
struct Definition {
    int plId, tokenId;
    std::string plName, tokenName, tokenDesc;
};
struct MappedField {
    std::string table, field;
    int include, length, position;
};
struct Content {
    std::vector<Definition> definitions;
    std::vector<MappedField> fields;
    Content() {
        for (int d = 0; d < kDefinitions; ++d)
            definitions.push_back({d + 1, 5000 + d, "definition " + std::to_string(d), "TOKEN_" + std::to_string(d),
                                   "token number " + std::to_string(d)});
        for (int t = 0; t < kTables; ++t)
            for (int f = 0; f < kFieldsPerTable; ++f)
                fields.push_back({"TABLE_" + std::to_string(t), "FIELD_" + std::to_string(f), f % 10 == 9 ? 0 : 1,
                                  40 + f % 7, f + 1});
    }
};
const Content& content() {
    static const Content c;
    return c;
}

struct Release {
    template <class T>
    void operator()(T* o) const {
        o->release();
    }
};

// A repository opened through the administration object, with the manager
// that imports and the common object that clears between iterations.
struct Target {
    std::unique_ptr<Repository, Release> repository;
    std::unique_ptr<RepositoryImportExportManager, Release> manager;
    std::unique_ptr<CommonRepositoryDataAccess, Release> common;
    bool open(Repository* opened) {
        repository.reset(opened);
        if (!repository) return false;
        manager.reset(repository->createImportExportManager());
        common.reset(repository->createCommonDataAccess());
        return manager && common;
    }
};

RepositoryAdmin* admin() {
    static RepositoryAdmin* const a = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    return a;
}

const fs::path& workDir() {
    static const fs::path dir = [] {
        const fs::path shm("/dev/shm");
        std::error_code ignored;
        fs::path d = fs::is_directory(shm, ignored) ? shm / ("impexp_rules_bench_" + std::to_string(::getpid()))
                                                    : benchsupport::makeWorkDir("impexp_rules_bench");
        fs::create_directories(d / "sets", ignored);
        return d;
    }();
    return dir;
}

[[noreturn]] void fail(const char* what, const KvbString& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

std::string& sqliteFile() {
    static std::string file = (workDir() / "collection.db").string();
    return file;
}

Target& sqliteTarget() {
    static Target t = [] {
        Target x;
        if (admin() == nullptr || !admin()->createFileRepository(KvbString(sqliteFile())))
            fail("create", admin() ? admin()->getErrorMessage() : KvbString("no administration object"));
        if (!x.open(admin()->openFileRepository(KvbString(sqliteFile()), true)))
            fail("open", admin()->getErrorMessage());
        return x;
    }();
    return t;
}

// The document: the collection written once through the library's own
// export, then removed again.
const KvbString& document() {
    static const KvbString doc = [] {
        Target& t = sqliteTarget();
        CommonRepositoryDataAccess* c = t.common.get();
        const Content& in = content();
        c->beginTransaction(false, nullptr);
        const int gc = c->addGlobalCategory(kCollection, kCollectionDesc);
        if (gc <= 0) fail("seed", "collection");
        for (const Definition& d : in.definitions)
            if (c->addGlobalCategoryDefinition(gc, kLocale, d.plId, KvbString(d.plName), d.tokenId,
                                               KvbString(d.tokenName), KvbString(d.tokenDesc)) < 0)
                fail("seed", "definition");
        for (const MappedField& f : in.fields)
            if (!c->addGlobalCategoryField(gc, kDsn, kCatalog, kSchema, KvbString(f.table), KvbString(f.field),
                                           f.include != 0, kFieldType, f.length, f.position))
                fail("seed", "field");
        c->endTransaction(true);
        KvbString text, error;
        if (!t.manager->exportObject(gc, "Collection", "", text, error, nullptr)) fail("export", error);
        if (!c->deleteGlobalCategory(gc)) fail("seed", "delete");
        return text;
    }();
    return doc;
}

// PostgreSQL: a database of its own with a repository in it; null without
// a server.
struct PgTarget {
    dactest::DacPgTestDatabase database;
    KvbString connection;
    Target target;
};
std::unique_ptr<PgTarget>& pgHolder() {
    static std::unique_ptr<PgTarget> holder;
    return holder;
}
PgTarget* pgTarget() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto p = std::make_unique<PgTarget>();
        if (!p->database.ok()) {
            std::fprintf(stderr, "PostgreSQL left out: %s\n", p->database.error().c_str());
            return nullptr;
        }
        p->connection = p->database.connectionString();
        const KvbString layer = p->connection + KvbString("KVXTYPE=ODBC;");
        if (!admin()->createRepository(layer, KvbString("")) ||
            !p->target.open(admin()->openRepository(layer, KvbString(""), true))) {
            std::fprintf(stderr, "PostgreSQL repository not made: %s\n", admin()->getErrorMessage().c_str());
            return nullptr;
        }
        pgHolder() = std::move(p);
    }
    return pgHolder().get();
}

// PostgreSQL keeps an iteration's deleted rows until a vacuum; without one
// every later iteration would scan more dead rows than the one before.
bool vacuumPg(SQLHDBC dbc) {
    SQLHSTMT stmt = SQL_NULL_HANDLE;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const bool done = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"VACUUM GCATS, GCDEF, GCFLD, UCURID", SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return done;
}

// ---- the library

void libraryImport(benchmark::State& state, Target& target, SQLHDBC maintenance) {
    const KvbString& doc = document();
    for (auto _ : state) {
        KvbString error;
        if (!target.manager->importObject(doc, 0, error)) return state.SkipWithError(error.c_str());
        state.PauseTiming();
        int gc = -1;
        const bool cleared = target.common->getGlobalCategoryId(kCollection, &gc) &&
                             target.common->deleteGlobalCategory(gc) &&
                             (maintenance == SQL_NULL_HANDLE || vacuumPg(maintenance));
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

void BM_Sqlite_CollectionImport_Library(benchmark::State& state) {
    libraryImport(state, sqliteTarget(), SQL_NULL_HANDLE);
}

void BM_Pg_CollectionImport_Library(benchmark::State& state) {
    PgTarget* pg = pgTarget();
    if (!pg) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    RawOdbc maintenance(pg->connection);
    if (!maintenance.ok) return state.SkipWithError("maintenance connect failed");
    libraryImport(state, pg->target, maintenance.dbc);
}

// ---- the statements both raw sides run, as the library words them

const char* const kFindCollection = "SELECT GC_ID, GCNAME, GCDESC FROM GCATS where GCNAME=?";
const char* const kCollectionId = "SELECT GC_ID FROM GCATS WHERE GCNAME=?";
const char* const kCollectionInsert = "INSERT INTO GCATS (GC_ID, GCNAME, GCDESC) VALUES (?,?,?)";
const char* const kDefinitionLookup = "SELECT DEF_ID FROM GCDEF WHERE GC_ID=? AND DEF_LOC=? AND PL_ID=? AND TKN_ID=?";
const char* const kDefinitionInsert =
    "INSERT INTO GCDEF (DEF_ID, GC_ID, DEF_LOC, PL_ID, PL_NM, TKN_ID, TKN_NM, TKN_DESC) VALUES (?,?,?,?,?,?,?,?)";
const char* const kFieldLookup =
    "SELECT GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS FROM GCFLD "
    "WHERE GC_ID=? AND MAP_DSN=? AND MAP_CAT=? AND MAP_SCH=? AND MAP_TBL=? AND MAP_FLD=? AND MAP_INC=?";
const char* const kFieldInsert =
    "INSERT INTO GCFLD (GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";
const char* const kClear[] = {"DELETE FROM GCDEF WHERE GC_ID=%d", "DELETE FROM GCFLD WHERE GC_ID=%d",
                              "DELETE FROM GCRUL WHERE GC_ID=%d", "DELETE FROM GCATS WHERE GC_ID=%d"};

// The collection's rows removed again, outside the timed part.
template <class Run>
bool clearRaw(int gc, Run run) {
    for (const char* format : kClear) {
        char sql[64];
        std::snprintf(sql, sizeof sql, format, gc);
        if (!run(sql)) return false;
    }
    return true;
}

// ---- raw sqlite3

struct RawSqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt *idSelect = nullptr, *idUpdate = nullptr, *findCollection = nullptr, *collectionId = nullptr,
                 *collectionInsert = nullptr, *definitionLookup = nullptr, *definitionInsert = nullptr,
                 *fieldLookup = nullptr, *fieldInsert = nullptr;
    bool ok = false;
    explicit RawSqlite(const std::string& file) : db(benchsupport::openRawSqlite(file)) {
        if (!db) return;
        ok = true;
        for (auto [sql, stmt] : {std::pair{benchsupport::kRawIdSelect, &idSelect},
                                 {benchsupport::kRawIdUpdate, &idUpdate},
                                 {kFindCollection, &findCollection},
                                 {kCollectionId, &collectionId},
                                 {kCollectionInsert, &collectionInsert},
                                 {kDefinitionLookup, &definitionLookup},
                                 {kDefinitionInsert, &definitionInsert},
                                 {kFieldLookup, &fieldLookup},
                                 {kFieldInsert, &fieldInsert}})
            ok = ok && sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK;
    }
    ~RawSqlite() {
        for (sqlite3_stmt* s : {idSelect, idUpdate, findCollection, collectionId, collectionInsert, definitionLookup,
                                definitionInsert, fieldLookup, fieldInsert})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    static bool step(sqlite3_stmt* s) {
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }
    // A lookup that finds nothing in this workload; false when it fails or
    // finds a row.
    static bool findsNothing(sqlite3_stmt* s) { return step(s); }
};

void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
}
void literal(sqlite3_stmt* s, int i, const char* v) { sqlite3_bind_text(s, i, v, -1, SQLITE_STATIC); }

void BM_Sqlite_CollectionImport_Raw(benchmark::State& state) {
    sqliteTarget();
    document();
    RawSqlite raw(sqliteFile());
    if (!raw.ok) return state.SkipWithError("raw prepare failed");
    const Content& in = content();
    for (auto _ : state) {
        literal(raw.findCollection, 1, kCollection);
        literal(raw.collectionId, 1, kCollection);
        if (!RawSqlite::findsNothing(raw.findCollection) || !RawSqlite::findsNothing(raw.collectionId))
            return state.SkipWithError("raw collection lookup");
        int gc = 0;
        if (!benchsupport::drawRawId(raw.idSelect, raw.idUpdate, "GCATS", &gc)) return state.SkipWithError("raw id");
        sqlite3_bind_int(raw.collectionInsert, 1, gc);
        literal(raw.collectionInsert, 2, kCollection);
        literal(raw.collectionInsert, 3, kCollectionDesc);
        if (!RawSqlite::step(raw.collectionInsert)) return state.SkipWithError("raw collection insert");
        for (const Definition& d : in.definitions) {
            sqlite3_stmt* s = raw.definitionLookup;
            sqlite3_bind_int(s, 1, gc);
            literal(s, 2, kLocale);
            sqlite3_bind_int(s, 3, d.plId);
            sqlite3_bind_int(s, 4, d.tokenId);
            if (!RawSqlite::findsNothing(s)) return state.SkipWithError("raw definition lookup");
            int id = 0;
            if (!benchsupport::drawRawId(raw.idSelect, raw.idUpdate, "GCDEF", &id))
                return state.SkipWithError("raw id");
            s = raw.definitionInsert;
            sqlite3_bind_int(s, 1, id);
            sqlite3_bind_int(s, 2, gc);
            literal(s, 3, kLocale);
            sqlite3_bind_int(s, 4, d.plId);
            text(s, 5, d.plName);
            sqlite3_bind_int(s, 6, d.tokenId);
            text(s, 7, d.tokenName);
            text(s, 8, d.tokenDesc);
            if (!RawSqlite::step(s)) return state.SkipWithError("raw definition insert");
        }
        for (const MappedField& f : in.fields) {
            sqlite3_stmt* s = raw.fieldLookup;
            sqlite3_bind_int(s, 1, gc);
            literal(s, 2, kDsn);
            literal(s, 3, kCatalog);
            literal(s, 4, kSchema);
            text(s, 5, f.table);
            text(s, 6, f.field);
            sqlite3_bind_int(s, 7, f.include);
            if (!RawSqlite::findsNothing(s)) return state.SkipWithError("raw field lookup");
            s = raw.fieldInsert;
            sqlite3_bind_int(s, 1, gc);
            literal(s, 2, kDsn);
            literal(s, 3, kCatalog);
            literal(s, 4, kSchema);
            text(s, 5, f.table);
            text(s, 6, f.field);
            sqlite3_bind_int(s, 7, f.include);
            literal(s, 8, kFieldType);
            sqlite3_bind_int(s, 9, f.length);
            sqlite3_bind_int(s, 10, f.position);
            if (!RawSqlite::step(s)) return state.SkipWithError("raw field insert");
        }
        state.PauseTiming();
        const bool cleared =
            clearRaw(gc, [&](const char* sql) { return sqlite3_exec(raw.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; });
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

// ---- raw ODBC

struct RawPg {
    benchsupport::OdbcStatement idSelect, idUpdate, findCollection, collectionId, collectionInsert, definitionLookup,
        definitionInsert, fieldLookup, fieldInsert;
    explicit RawPg(SQLHDBC dbc)
        : idSelect(dbc, benchsupport::kRawIdSelect, "t"),
          idUpdate(dbc, benchsupport::kRawIdUpdate, "iti"),
          findCollection(dbc, kFindCollection, "t"),
          collectionId(dbc, kCollectionId, "t"),
          collectionInsert(dbc, kCollectionInsert, "itt"),
          definitionLookup(dbc, kDefinitionLookup, "itii"),
          definitionInsert(dbc, kDefinitionInsert, "iitititt"),
          fieldLookup(dbc, kFieldLookup, "ittttti"),
          fieldInsert(dbc, kFieldInsert, "itttttitii") {}
    bool drawId(const char* key, int* id) {
        idSelect.set(1, key);
        int current = 0;
        bool ok = false;
        if (!idSelect.fetchInt(&current, &ok)) return false;
        idUpdate.set(1, current + 1);
        idUpdate.set(2, key);
        idUpdate.set(3, current);
        SQLLEN changed = 0;
        if (!idUpdate.run() || !SQL_SUCCEEDED(SQLRowCount(idUpdate.stmt, &changed)) || changed != 1) return false;
        *id = current + 1;
        return true;
    }
};

void BM_Pg_CollectionImport_RawOdbc(benchmark::State& state) {
    PgTarget* pg = pgTarget();
    if (!pg) return state.SkipWithError("no PostgreSQL (run through tools/run_tests.sh --bench)");
    document();
    RawOdbc odbc(pg->connection);
    RawOdbc maintenance(pg->connection);
    if (!odbc.ok || !maintenance.ok) return state.SkipWithError("raw connect failed");
    const Content& in = content();
    {
        RawPg raw(odbc.dbc);
        // The texts every row shares, set once.
        raw.findCollection.set(1, kCollection);
        raw.collectionId.set(1, kCollection);
        raw.collectionInsert.set(2, kCollection);
        raw.collectionInsert.set(3, kCollectionDesc);
        raw.definitionLookup.set(2, kLocale);
        raw.definitionInsert.set(3, kLocale);
        for (benchsupport::OdbcStatement* s : {&raw.fieldLookup, &raw.fieldInsert}) {
            s->set(2, kDsn);
            s->set(3, kCatalog);
            s->set(4, kSchema);
        }
        raw.fieldInsert.set(8, kFieldType);
        for (auto _ : state) {
            if (!raw.findCollection.findsNothing() || !raw.collectionId.findsNothing())
                return state.SkipWithError("raw collection lookup");
            int gc = 0;
            if (!raw.drawId("GCATS", &gc)) return state.SkipWithError("raw id");
            raw.collectionInsert.set(1, gc);
            if (!raw.collectionInsert.run()) return state.SkipWithError("raw collection insert");
            raw.definitionLookup.set(1, gc);
            raw.definitionInsert.set(2, gc);
            for (const Definition& d : in.definitions) {
                raw.definitionLookup.set(3, d.plId);
                raw.definitionLookup.set(4, d.tokenId);
                if (!raw.definitionLookup.findsNothing()) return state.SkipWithError("raw definition lookup");
                int id = 0;
                if (!raw.drawId("GCDEF", &id)) return state.SkipWithError("raw id");
                benchsupport::OdbcStatement& s = raw.definitionInsert;
                s.set(1, id);
                s.set(4, d.plId);
                s.set(5, d.plName);
                s.set(6, d.tokenId);
                s.set(7, d.tokenName);
                s.set(8, d.tokenDesc);
                if (!s.run()) return state.SkipWithError("raw definition insert");
            }
            raw.fieldLookup.set(1, gc);
            raw.fieldInsert.set(1, gc);
            for (const MappedField& f : in.fields) {
                benchsupport::OdbcStatement& l = raw.fieldLookup;
                l.set(5, f.table);
                l.set(6, f.field);
                l.set(7, f.include);
                if (!l.findsNothing()) return state.SkipWithError("raw field lookup");
                benchsupport::OdbcStatement& s = raw.fieldInsert;
                s.set(5, f.table);
                s.set(6, f.field);
                s.set(7, f.include);
                s.set(9, f.length);
                s.set(10, f.position);
                if (!s.run()) return state.SkipWithError("raw field insert");
            }
            state.PauseTiming();
            const bool cleared = clearRaw(gc,
                                          [&](const char* sql) {
                                              SQLHSTMT clear = SQL_NULL_HANDLE;
                                              SQLAllocHandle(SQL_HANDLE_STMT, maintenance.dbc, &clear);
                                              // A delete that meets no row (GCRUL) gives SQL_NO_DATA.
                                              const SQLRETURN rc = SQLExecDirect(clear, (SQLCHAR*)sql, SQL_NTS);
                                              const bool done = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
                                              SQLFreeHandle(SQL_HANDLE_STMT, clear);
                                              return done;
                                          }) &&
                                 vacuumPg(maintenance.dbc);
            state.ResumeTiming();
            if (!cleared) return state.SkipWithError("raw clear failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

BENCHMARK(BM_Sqlite_CollectionImport_Library)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_CollectionImport_Raw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Pg_CollectionImport_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pg_CollectionImport_RawOdbc)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    // Locking on, as a shared backend would run.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, collection import (1,000 definitions, 10,000 mapped fields) against the raw library:",
        {{"BM_Sqlite_CollectionImport_Library/iterations:2", "BM_Sqlite_CollectionImport_Raw/iterations:2",
          kGoalSqlite, "the library also parses the document"},
         {"BM_Pg_CollectionImport_Library/iterations:1", "BM_Pg_CollectionImport_RawOdbc/iterations:1",
          kGoalPostgres, "the library also parses the document"}},
        {48, 44});
    pgHolder().reset();
    if (admin() != nullptr) admin()->release();
    std::error_code ignored;
    fs::remove_all(workDir(), ignored);
    return 0;
}
