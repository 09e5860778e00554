// Importing a collection through the import/export manager against the
// careful raw program writing the same rows, in the same run, with the
// ratios (bench_support.h) printed at the end.
//
// The document is what the library exports for a collection of 1,000
// definitions and 10,000 mapped fields. The library imports it as a caller
// would, with no transaction of the caller's. The careful program starts
// from the same text (RawDocument): parsed with pugixml, then the same rows
// written in one transaction, the collection's name looked up once (a name
// already taken is refused), one block of ids per counter, every row
// inserted once with its texts bound where the parse left them. A second
// raw side (RawRows) writes the same rows from values held in plain vectors,
// with no document, for the statements' share of the distance. The rows go
// again after each iteration (not timed), so every iteration of every side
// meets tables of the same size.
//
// The SQLite file lies in the temporary folder (TMPDIR), an ordinary disk
// where a commit waits for the flush. PostgreSQL: the server with fsync on
// (REPOS_BENCH_PG_FSYNC_DSN) of tools/run_tests.sh --bench; there the
// careful program is libpq with the library's session settings, each table's
// rows as one COPY (RawPqDocument), and raw ODBC one call a row is a line
// without a goal. Sides interleave; the tables are vacuumed after each
// iteration of every side.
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
#include <string_view>
#include <utility>
#include <vector>

#include "bench_document_objects.h"
#include "bench_durable_pg.h"
#include "bench_libpq.h"
#include "bench_odbc.h"
#include "bench_owned.h"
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
// The rows an import writes.
constexpr long long kRows = 1 + kDefinitions + kFields;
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

using benchsupport::Release;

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
    static const fs::path dir = benchsupport::makeWorkDir("impexp_rules_bench");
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
    benchsupport::DurablePgDatabase database;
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
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sqlite_CollectionImport_Library(benchmark::State& state) {
    libraryImport(state, sqliteTarget(), SQL_NULL_HANDLE);
}

void BM_PgFsync_CollectionImport_Library(benchmark::State& state) {
    PgTarget* pg = pgTarget();
    if (!pg) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    RawOdbc maintenance(pg->connection);
    if (!maintenance.ok) return state.SkipWithError("maintenance connect failed");
    libraryImport(state, pg->target, maintenance.dbc);
}

// ---- the statements of the careful program

const char* const kCollectionId = "SELECT GC_ID FROM GCATS WHERE GCNAME=?";
const char* const kCollectionInsert = "INSERT INTO GCATS (GC_ID, GCNAME, GCDESC) VALUES (?,?,?)";
const char* const kDefinitionInsert =
    "INSERT INTO GCDEF (DEF_ID, GC_ID, DEF_LOC, PL_ID, PL_NM, TKN_ID, TKN_NM, TKN_DESC) VALUES (?,?,?,?,?,?,?,?)";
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

// The values a raw side writes, as texts it reads in place: from the
// vectors of Content (the rows-only side) or from the parsed document.
struct DefinitionRow {
    std::string_view locale, plName, tokenName, tokenDesc;
    int plId, tokenId;
};
struct FieldRow {
    std::string_view dsn, catalog, schema, table, field, type;
    int include, length, position;
};
struct CollectionRows {
    std::string_view name, description;
    std::vector<DefinitionRow> definitions;
    std::vector<FieldRow> fields;
};

// The rows-only side's values, made once before it is timed.
const CollectionRows& contentRows() {
    static const CollectionRows rows = [] {
        CollectionRows out{kCollection, kCollectionDesc, {}, {}};
        for (const Definition& d : content().definitions)
            out.definitions.push_back({kLocale, d.plName, d.tokenName, d.tokenDesc, d.plId, d.tokenId});
        for (const MappedField& f : content().fields)
            out.fields.push_back({kDsn, kCatalog, kSchema, f.table, f.field, kFieldType, f.include, f.length,
                                  f.position});
        return out;
    }();
    return rows;
}

// What a careful program reads of the document: the collection's name and
// description, then each definition's and mapped field's values, every text
// left in the parsed document.
bool readDocument(benchsupport::DocumentObjects& doc, std::string_view text, CollectionRows* out) {
    using benchsupport::DocumentObjects;
    std::vector<pugi::xml_node> nodes;
    if (!doc.load(text)) return false;
    const pugi::xml_node root = doc.root();
    out->name = DocumentObjects::text(root, "GCNAME");
    out->description = DocumentObjects::text(root, "GCDESC");
    out->definitions.clear();
    out->fields.clear();
    if (!doc.children(root, "CategoryDefitions", nodes)) return false;
    static const char* const definition[] = {"DEF_LOC", "PL_NM", "TKN_NM", "TKN_DESC", "PL_ID", "TKN_ID"};
    for (pugi::xml_node d : nodes) {
        const auto v = DocumentObjects::texts(d, definition);
        out->definitions.push_back({v[0], v[1], v[2], v[3], std::atoi(v[4]), std::atoi(v[5])});
    }
    if (!doc.children(root, "CategoryFields", nodes)) return false;
    static const char* const field[] = {"MAP_DSN", "MAP_CAT", "MAP_SCH", "MAP_TBL", "MAP_FLD",
                                        "FLD_TYPE", "MAP_INC", "FLD_LEN", "FLD_POS"};
    for (pugi::xml_node f : nodes) {
        const auto v = DocumentObjects::texts(f, field);
        out->fields.push_back(
            {v[0], v[1], v[2], v[3], v[4], v[5], std::atoi(v[6]), std::atoi(v[7]), std::atoi(v[8])});
    }
    return true;
}

// ---- raw sqlite3

struct RawSqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt *idSelect = nullptr, *idUpdate = nullptr, *idInsert = nullptr, *collectionId = nullptr,
                 *collectionInsert = nullptr, *definitionInsert = nullptr, *fieldInsert = nullptr;
    bool ok = false;
    explicit RawSqlite(const std::string& file) : db(benchsupport::openRawSqlite(file)) {
        if (!db) return;
        ok = true;
        for (auto [sql, stmt] : {std::pair{benchsupport::kRawBlockSelect, &idSelect},
                                 {benchsupport::kRawBlockUpdate, &idUpdate},
                                 {benchsupport::kRawBlockInsert, &idInsert},
                                 {kCollectionId, &collectionId},
                                 {kCollectionInsert, &collectionInsert},
                                 {kDefinitionInsert, &definitionInsert},
                                 {kFieldInsert, &fieldInsert}})
            ok = ok && sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK;
    }
    ~RawSqlite() {
        for (sqlite3_stmt* s : {idSelect, idUpdate, idInsert, collectionId, collectionInsert, definitionInsert, fieldInsert})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    static bool step(sqlite3_stmt* s) {
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // The import in one transaction; the new collection's id in *gc. A name
    // already taken is refused.
    bool import(const CollectionRows& in, int* gc) {
        int definition = 0;
        text(collectionId, 1, in.name);
        if (!exec("BEGIN")) return false;
        const bool taken = sqlite3_step(collectionId) == SQLITE_ROW;
        sqlite3_reset(collectionId);
        if (taken || !benchsupport::drawRawIdBlock(idSelect, idUpdate, idInsert, "GCATS", 1, gc) ||
            !benchsupport::drawRawIdBlock(idSelect, idUpdate, idInsert, "GCDEF",
                                          static_cast<int>(in.definitions.size()), &definition))
            return exec("ROLLBACK") && false;
        sqlite3_bind_int(collectionInsert, 1, *gc);
        text(collectionInsert, 2, in.name);
        text(collectionInsert, 3, in.description);
        bool ok = step(collectionInsert);
        for (const DefinitionRow& d : in.definitions) {
            sqlite3_stmt* s = definitionInsert;
            sqlite3_bind_int(s, 1, definition++);
            sqlite3_bind_int(s, 2, *gc);
            text(s, 3, d.locale);
            sqlite3_bind_int(s, 4, d.plId);
            text(s, 5, d.plName);
            sqlite3_bind_int(s, 6, d.tokenId);
            text(s, 7, d.tokenName);
            text(s, 8, d.tokenDesc);
            ok = ok && step(s);
        }
        for (const FieldRow& f : in.fields) {
            sqlite3_stmt* s = fieldInsert;
            sqlite3_bind_int(s, 1, *gc);
            text(s, 2, f.dsn);
            text(s, 3, f.catalog);
            text(s, 4, f.schema);
            text(s, 5, f.table);
            text(s, 6, f.field);
            sqlite3_bind_int(s, 7, f.include);
            text(s, 8, f.type);
            sqlite3_bind_int(s, 9, f.length);
            sqlite3_bind_int(s, 10, f.position);
            ok = ok && step(s);
        }
        return ok ? exec("COMMIT") : exec("ROLLBACK") && false;
    }
    static void text(sqlite3_stmt* s, int i, std::string_view v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
};

// rows gives the values of an iteration, timed with its import.
template <class Rows>
void rawSqliteLoop(benchmark::State& state, Rows rows) {
    sqliteTarget();
    document();
    RawSqlite raw(sqliteFile());
    if (!raw.ok) return state.SkipWithError("raw prepare failed");
    benchsupport::DocumentObjects doc;
    CollectionRows read;
    for (auto _ : state) {
        int gc = 0;
        const CollectionRows* in = rows(doc, read);
        if (in == nullptr) return state.SkipWithError("raw document not read");
        if (!raw.import(*in, &gc)) return state.SkipWithError("raw import failed");
        state.PauseTiming();
        const bool cleared = clearRaw(gc, [&](const char* sql) { return raw.exec(sql); });
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The careful program from the document text, as the library starts.
const CollectionRows* fromDocument(benchsupport::DocumentObjects& doc, CollectionRows& read) {
    return readDocument(doc, document().view(), &read) ? &read : nullptr;
}
// The same rows given, no document.
const CollectionRows* givenRows(benchsupport::DocumentObjects&, CollectionRows&) { return &contentRows(); }

void BM_Sqlite_CollectionImport_RawDocument(benchmark::State& state) { rawSqliteLoop(state, fromDocument); }
void BM_Sqlite_CollectionImport_RawRows(benchmark::State& state) { rawSqliteLoop(state, givenRows); }

// ---- raw ODBC

struct RawPg {
    SQLHDBC dbc;
    benchsupport::OdbcIdBlock ids;
    benchsupport::OdbcStatement collectionId, collectionInsert, definitionInsert, fieldInsert;
    explicit RawPg(SQLHDBC connection)
        : dbc(connection),
          ids(dbc),
          collectionId(dbc, kCollectionId, "t"),
          collectionInsert(dbc, kCollectionInsert, "itt"),
          definitionInsert(dbc, kDefinitionInsert, "iitititt"),
          fieldInsert(dbc, kFieldInsert, "itttttitii") {}
    bool end(SQLSMALLINT how) {
        const bool done = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, how));
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        return done;
    }
    // The import in one transaction; the new collection's id in *gc. A name
    // already taken is refused.
    bool import(const CollectionRows& in, int* gc) {
        int definition = 0;
        collectionId.set(1, in.name);
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)) ||
            !collectionId.findsNothing() || !ids.draw("GCATS", 1, gc) ||
            !ids.draw("GCDEF", static_cast<int>(in.definitions.size()), &definition))
            return end(SQL_ROLLBACK) && false;
        collectionInsert.set(1, *gc);
        collectionInsert.set(2, in.name);
        collectionInsert.set(3, in.description);
        bool ok = collectionInsert.run();
        definitionInsert.set(2, *gc);
        for (const DefinitionRow& d : in.definitions) {
            benchsupport::OdbcStatement& s = definitionInsert;
            s.set(1, definition++);
            s.set(3, d.locale);
            s.set(4, d.plId);
            s.set(5, d.plName);
            s.set(6, d.tokenId);
            s.set(7, d.tokenName);
            s.set(8, d.tokenDesc);
            ok = ok && s.run();
        }
        fieldInsert.set(1, *gc);
        for (const FieldRow& f : in.fields) {
            benchsupport::OdbcStatement& s = fieldInsert;
            s.set(2, f.dsn);
            s.set(3, f.catalog);
            s.set(4, f.schema);
            s.set(5, f.table);
            s.set(6, f.field);
            s.set(7, f.include);
            s.set(8, f.type);
            s.set(9, f.length);
            s.set(10, f.position);
            ok = ok && s.run();
        }
        return ok ? end(SQL_COMMIT) : end(SQL_ROLLBACK) && false;
    }
};

template <class Rows>
void rawPgLoop(benchmark::State& state, Rows rows) {
    PgTarget* pg = pgTarget();
    if (!pg) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    document();
    RawOdbc odbc(pg->connection);
    RawOdbc maintenance(pg->connection);
    if (!odbc.ok || !maintenance.ok) return state.SkipWithError("raw connect failed");
    {
        RawPg raw(odbc.dbc);
        benchsupport::DocumentObjects doc;
        CollectionRows read;
        for (auto _ : state) {
            int gc = 0;
            const CollectionRows* in = rows(doc, read);
            if (in == nullptr) return state.SkipWithError("raw document not read");
            if (!raw.import(*in, &gc)) return state.SkipWithError("raw import failed");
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
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PgFsync_CollectionImport_RawOdbcDocument(benchmark::State& state) { rawPgLoop(state, fromDocument); }
void BM_PgFsync_CollectionImport_RawOdbcRows(benchmark::State& state) { rawPgLoop(state, givenRows); }

// ---- libpq

// The import in one transaction through libpq: the name looked up, one
// block of ids per counter, each table's rows as one COPY; the new
// collection's id in *gc. A name already taken is refused.
bool pqImport(benchsupport::RawPq& pq, const CollectionRows& in, int* gc) {
    std::vector<std::vector<std::string>> found;
    const std::string name(in.name);
    int definition = 0;
    bool ok = pq.exec("BEGIN") &&
              pq.run("collection_id", benchsupport::numberedMarkers(kCollectionId), {name.c_str()}, &found) &&
              found.empty() && benchsupport::drawPqIds(pq, "GCATS", 1, gc) &&
              benchsupport::drawPqIds(pq, "GCDEF", static_cast<int>(in.definitions.size()), &definition);
    std::string rows;
    auto value = [&](std::string_view text, char end) {
        benchsupport::appendCopyValue(rows, text);
        rows += end;
    };
    auto number = [&](int n, char end) { value(std::to_string(n), end); };
    if (ok) {
        number(*gc, '\t');
        value(in.name, '\t');
        value(in.description, '\n');
        ok = pq.copy("GCATS", "GC_ID, GCNAME, GCDESC", rows);
    }
    rows.clear();
    for (const DefinitionRow& d : in.definitions) {
        number(definition++, '\t');
        number(*gc, '\t');
        value(d.locale, '\t');
        number(d.plId, '\t');
        value(d.plName, '\t');
        number(d.tokenId, '\t');
        value(d.tokenName, '\t');
        value(d.tokenDesc, '\n');
    }
    ok = ok && pq.copy("GCDEF", "DEF_ID, GC_ID, DEF_LOC, PL_ID, PL_NM, TKN_ID, TKN_NM, TKN_DESC", rows);
    rows.clear();
    for (const FieldRow& f : in.fields) {
        number(*gc, '\t');
        value(f.dsn, '\t');
        value(f.catalog, '\t');
        value(f.schema, '\t');
        value(f.table, '\t');
        value(f.field, '\t');
        number(f.include, '\t');
        value(f.type, '\t');
        number(f.length, '\t');
        number(f.position, '\n');
    }
    ok = ok && pq.copy("GCFLD", "GC_ID, MAP_DSN, MAP_CAT, MAP_SCH, MAP_TBL, MAP_FLD, MAP_INC, FLD_TYPE, FLD_LEN, FLD_POS",
                       rows);
    return pq.exec(ok ? "COMMIT" : "ROLLBACK") && ok;
}

void BM_PgFsync_CollectionImport_RawPqDocument(benchmark::State& state) {
    PgTarget* pg = pgTarget();
    if (!pg) return state.SkipWithError("no PostgreSQL with fsync on (run through tools/run_tests.sh --bench)");
    document();
    benchsupport::RawPq pq(pg->connection);
    if (!pq.ok()) return state.SkipWithError(pq.error());
    benchsupport::DocumentObjects doc;
    CollectionRows read;
    for (auto _ : state) {
        int gc = 0;
        const CollectionRows* in = fromDocument(doc, read);
        if (in == nullptr) return state.SkipWithError("raw document not read");
        if (!pqImport(pq, *in, &gc)) return state.SkipWithError(pq.error());
        state.PauseTiming();
        const bool cleared = clearRaw(gc, [&](const char* sql) { return pq.exec(sql); }) &&
                             pq.exec("VACUUM GCATS, GCDEF, GCFLD, UCURID");
        state.ResumeTiming();
        if (!cleared) return state.SkipWithError("raw clear failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// An import that commits each statement takes minutes: one iteration a
// repetition, three repetitions.
BENCHMARK(BM_Sqlite_CollectionImport_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_CollectionImport_RawDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sqlite_CollectionImport_RawRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_CollectionImport_Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_CollectionImport_RawPqDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_CollectionImport_RawOdbcDocument)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgFsync_CollectionImport_RawOdbcRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// What the library does beyond the careful program reading the document.
const char* const kNote =
    "both parse the document and write its rows in one transaction; the library also checks that the text is "
    "UTF-8, builds an object per element and reads each value through it, looks the name up twice, logs each "
    "row to the import log and matches each definition and mapped field against those it has written";
// The second raw line: the same rows with no document, for the distance on
// statements alone.
const char* const kRowsNote =
    "the raw side is given the rows, no document: the statements' share";

// The raw ODBC line: the same program one driver call a row.
const char* const kOdbcNote = "raw ODBC, one call a row, the document parsed the same way";

int main(int argc, char** argv) {
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((workDir() / "sets").string())));
    // Locking on, as a shared backend would run.
    kvbGetConfigOptions()->setValue("BASE/QUELDARO", KvbDatavar("true"));
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, collection import (1,000 definitions, 10,000 mapped fields) against the careful program:",
        {{"BM_Sqlite_CollectionImport_Library", "BM_Sqlite_CollectionImport_RawDocument", kGoalSqlite, kNote},
         {"BM_Sqlite_CollectionImport_Library", "BM_Sqlite_CollectionImport_RawRows", benchsupport::kNoTarget,
          kRowsNote},
         {"BM_PgFsync_CollectionImport_Library", "BM_PgFsync_CollectionImport_RawPqDocument", kGoalPostgres, kNote},
         {"BM_PgFsync_CollectionImport_Library", "BM_PgFsync_CollectionImport_RawOdbcDocument", benchsupport::kNoTarget,
          kOdbcNote},
         {"BM_PgFsync_CollectionImport_Library", "BM_PgFsync_CollectionImport_RawOdbcRows", benchsupport::kNoTarget,
          kRowsNote}},
        {36, 43}, 3, benchsupport::Sides::Interleaved);
    pgHolder().reset();
    if (admin() != nullptr) admin()->release();
    std::error_code ignored;
    fs::remove_all(workDir());
    return 0;
}
