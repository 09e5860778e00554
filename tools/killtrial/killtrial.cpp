// One step of a kill trial (killtrial.sh runs the trials):
//
//   killtrial prepare <target> <folder>  a repository holding a profile job
//                                        of 3,000 fields ("Trial Job") and
//                                        its rules and custom metrics; the
//                                        documents of the three imports in
//                                        folder
//   killtrial run <kind> <target> <folder>
//                                        prints "ready", runs the import of
//                                        kind, then prints "done <ms>"
//   killtrial state <target>             opens the repository (the file
//                                        passes PRAGMA integrity_check
//                                        first) and prints one line that
//                                        tells the repository's objects
//                                        apart: every table an import
//                                        writes, the id counter aside, by
//                                        its row count
//
// kind: "profile" imports a 3,000-field job as "New Job"; "task" imports a
// task of 1,000 members, each with a rule of its own, and 1,000 events;
// "update" writes a job of another shape (3,000 fields named G...) over
// "Trial Job". target: "file:<path>" or "pg:<connection string>". Exit 0 on
// success; 2 on a failure, with the reason on stderr.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "bench_owned.h"
#include "bench_task_document.h"
#include "kvbase/kvb_config.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/backend_kind.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_import_export_manager.h"

namespace {

constexpr int kRules = 20;
constexpr int kCustomMetrics = 10;
constexpr int kTaskMembers = 1000;

using benchsupport::Owned;

[[noreturn]] void fail(const std::string& what, const KvbString& why) {
    std::fprintf(stderr, "killtrial: %s: %s\n", what.c_str(), why.c_str());
    std::exit(2);
}

struct Target {
    bool file = false;
    std::string where;  // the path, or the connection string
};

Target parseTarget(const std::string& text) {
    Target t;
    if (text.rfind("file:", 0) == 0) {
        t.file = true;
        t.where = text.substr(5);
    } else if (text.rfind("pg:", 0) == 0) {
        t.where = text.substr(3);
        if (!t.where.empty() && t.where.back() != ';') t.where += ';';
    } else {
        fail("target", KvbString("neither file:<path> nor pg:<connection string>: " + text));
    }
    return t;
}

// The connection's error text of a data access object.
template <class T>
KvbString reason(T* object) {
    KvbString text;
    return object->getErrorMessage(text);
}

RepositoryAdmin* admin() {
    static RepositoryAdmin* const a = createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr);
    if (a == nullptr) fail("admin", "not made");
    return a;
}

Owned<Repository> open(const Target& t) {
    Repository* r = t.file ? admin()->openFileRepository(KvbString(t.where), true)
                           : admin()->openRepository(KvbString(t.where + "KVXTYPE=ODBC;"), "", true);
    if (r == nullptr) fail("open", admin()->getErrorMessage());
    return Owned<Repository>(r);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("read", KvbString(path));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const KvbString& text) {
    std::ofstream out(path, std::ios::binary);
    out << text.str();
    if (!out) fail("write", KvbString(path));
}

// A job of tables x fields fields whose names start with prefix, each field
// with two metrics and a property, each table with one of the rules (and a
// rule field) and one of the custom metrics (and a field map).
int seedJob(ProfileRepositoryDataAccess* p, const std::string& name, int tables, int fields, const std::string& prefix,
            const std::vector<int>& rules, const std::vector<int>& metrics) {
    const int job = p->addProfileJob(KvbString(name), "a trial job", KvbString("UUID-" + name), 46000.25, 46000.5,
                                     "trial", "trial", 0);
    const int dsn = job > 0 ? p->addProfileJobDSN(job, "crm", "FILE=crm.db", "") : -1;
    if (dsn <= 0) fail("seed job", reason(p));
    for (int t = 0; t < tables; ++t) {
        const int table = p->addProfileJobTable(job, dsn, "", "main", KvbString("T" + std::to_string(100 + t)), "", "",
                                                "", 0, "", "", "", 0, 0, 0, "N", 0, 0, "N");
        if (table <= 0) fail("seed table", reason(p));
        for (int f = 0; f < fields; ++f) {
            const int field = p->addProfileJobField(job, dsn, table, KvbString(prefix + std::to_string(10 + f)), "N", f);
            if (field <= 0 || !p->addProfileJobFieldMetric(job, dsn, table, field, "PATTERN", "Y") ||
                !p->addProfileJobFieldMetric(job, dsn, table, field, "NULLS", "N") ||
                !p->addProfileJobFieldProperty(job, dsn, table, field, "mask", "x"))
                fail("seed field", reason(p));
        }
        const int r = t % kRules, m = t % kCustomMetrics;
        const KvbString ruleName("Rule " + std::to_string(r)), metricName("Metric " + std::to_string(m));
        const int seq = p->addProfileJobTableRule(job, table, rules[static_cast<std::size_t>(r)], ruleName, 1, 0, "");
        const int metric = p->addProfileJobTableMetric(job, table, metrics[static_cast<std::size_t>(m)], metricName,
                                                       KvbString("TM-" + std::to_string(t)));
        if (seq <= 0 || metric <= 0 ||
            !p->addProfileJobTableRuleField(job, seq, table, rules[static_cast<std::size_t>(r)], ruleName,
                                            KvbString(prefix + "10"), "RF") ||
            !p->addProfileJobTableMetricFieldMap2(job, table, metrics[static_cast<std::size_t>(m)], metric, metricName,
                                                  KvbString(prefix + "11"), "", "in", "I"))
            fail("seed table rule or metric", reason(p));
    }
    return job;
}

// A task of kTaskMembers members, each with a rule of its own, sharing 10
// dimensions and 5 thresholds, and an event on every rule.
KvbString taskDocument() {
    benchsupport::TaskDocumentShape shape;
    shape.members = kTaskMembers;
    shape.tag = "TRIAL";
    shape.words = "trial";
    shape.creator = "trial";
    shape.weight = "1.0";
    shape.thresholdRanges = true;
    shape.events = true;
    KvbString out, error;
    if (!benchsupport::writeTaskDocument(shape, &out, &error)) fail("task document", error);
    return out;
}

int prepare(const Target& t, const std::string& folder) {
    if (t.file ? !admin()->createFileRepository(KvbString(t.where))
               : !admin()->createRepository(KvbString(t.where + "KVXTYPE=ODBC;"), ""))
        fail("create", admin()->getErrorMessage());
    Owned<Repository> repository = open(t);
    Owned<CommonRepositoryDataAccess> common(repository->createCommonDataAccess());
    Owned<ProfileRepositoryDataAccess> profile(repository->createProfileDataAccess());
    Owned<RepositoryImportExportManager> manager(repository->createImportExportManager());
    if (!common || !profile || !manager) fail("objects", repository->getErrorMessage());
    // One transaction for the seed: the trials measure the imports, not this.
    if (!common->beginTransaction(false, nullptr)) fail("begin", reason(common.get()));
    std::vector<int> rules, metrics;
    for (int r = 0; r < kRules; ++r) {
        rules.push_back(common->addRule(KvbString("Rule " + std::to_string(r)), "T", "x > 0", "g", "m", "u",
                                        KvbString("RULE-UUID-" + std::to_string(r)), 0, "", ""));
        if (rules.back() <= 0 || !common->addRuleField(rules.back(), "RF", "rule field"))
            fail("seed rule", reason(common.get()));
    }
    for (int m = 0; m < kCustomMetrics; ++m) {
        metrics.push_back(common->addCustomMetric(KvbString("Metric " + std::to_string(m)), "", "e", ""));
        if (metrics.back() <= 0 || !common->addCustomMetricField(metrics.back(), "in", "I"))
            fail("seed custom metric", reason(common.get()));
    }
    const int job = seedJob(profile.get(), "Trial Job", 75, 40, "F", rules, metrics);
    const int other = seedJob(profile.get(), "Other Shape", 50, 60, "G", rules, metrics);
    if (!common->endTransaction(true)) fail("commit", reason(common.get()));
    KvbString doc, error;
    if (!manager->exportObject(job, "ProfileJob", "", doc, error, nullptr)) fail("export", error);
    writeFile(folder + "/job.xml", doc);
    if (!manager->exportObject(other, "ProfileJob", "", doc, error, nullptr)) fail("export", error);
    writeFile(folder + "/job_other.xml", doc);
    if (!profile->deleteProfileJob(other)) fail("delete", reason(profile.get()));
    writeFile(folder + "/task.xml", taskDocument());
    return 0;
}

int jobId(Repository* repository, const char* name) {
    Owned<ProfileRepositoryDataAccess> profile(repository->createProfileDataAccess());
    Owned<ReposDataAccessCursor> jobs(profile ? profile->getProfileJobs() : nullptr);
    if (!jobs) fail("jobs", repository->getErrorMessage());
    int nameColumn = -1, idColumn = -1;
    for (int c = 0; c < jobs->getNumCols(); ++c) {
        if (jobs->getColName(c) == KvbString("SU_NAME")) nameColumn = c;
        if (jobs->getColName(c) == KvbString("SU_ID")) idColumn = c;
    }
    while (nameColumn >= 0 && idColumn >= 0 && jobs->next() > 0)
        if (jobs->getString(nameColumn) == KvbString(name)) return jobs->getInt(idColumn);
    fail("job", KvbString(std::string("no job named ") + name));
}

int run(const std::string& kind, const Target& t, const std::string& folder) {
    Owned<Repository> repository = open(t);
    Owned<RepositoryImportExportManager> manager(repository->createImportExportManager());
    if (!manager) fail("manager", repository->getErrorMessage());
    const bool update = kind == "update";
    const int target = update ? jobId(repository.get(), "Trial Job") : -1;
    const KvbString doc(readFile(folder + (kind == "task" ? "/task.xml" : update ? "/job_other.xml" : "/job.xml")));
    std::printf("ready\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    KvbString error;
    bool ok = false;
    if (kind == "profile")
        ok = manager->importObjectToPath("New Job", doc, error);
    else if (kind == "task")
        ok = manager->importObject(doc, 0, error);
    else if (update)
        ok = manager->updateObjectOnImport(target, "ProfileJob", "", doc, 0, error, nullptr);
    else
        fail("kind", KvbString(kind));
    if (!ok) fail("import", error);
    std::printf("done %.0f\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

// Every table an import of the three kinds writes, the id counter aside.
const char* const kTables[] = {"JSETUP", "JDSN",   "JTABLE", "JFLD",   "JFLDME", "JFLDPR", "JTBLRU", "JTBLMA",
                               "JTBLME", "JCMDMA", "JLNKFL", "JFRDA",  "JGMET",  "JKEYVL", "JRCFGS", "JCHART",
                               "JCHPRP", "JALERT", "JALPRP", "MJOB",   "JBRUME", "RULEVT", "RULE",   "RUFIME",
                               "RUCMME", "CMFMAP", "DIMENS", "THRHLD", "DIMGRP", "CUSTM",  "CMFLD",  "FOLDER"};

int state(const Target& t) {
    std::ostringstream line;
    if (t.file) {
        // Before the library opens the file; a hot journal left by the kill
        // is rolled back by whichever connection comes first.
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(t.where.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("sqlite open", KvbString(sqlite3_errmsg(db)));
        sqlite3_stmt* check = nullptr;
        std::string verdict;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK)
            while (sqlite3_step(check) == SQLITE_ROW)
                verdict += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        sqlite3_finalize(check);
        sqlite3_close(db);
        line << "integrity=" << (verdict == "ok" ? "ok" : "FAILED(" + verdict + ")") << ' ';
    }
    // The repository opens as a caller opens it.
    open(t);
    KvbString error;
    ReposDataAccess* rda = t.file ? createReposDataAccess(BACKEND_SQLITE_OPEN, KvbString(t.where), "", nullptr, &error)
                                  : createReposDataAccess(BACKEND_CONNECTIVITY, KvbString(t.where + "KVXTYPE=ODBC;"),
                                                          "", nullptr, &error);
    if (rda == nullptr) fail("backend", error);
    for (const char* table : kTables) {
        int count = -1;
        if (!rda->paramSingleton(KvbString(std::string("SELECT COUNT(*) FROM ") + table), &count, 0))
            fail(std::string("count ") + table, rda->getLastError());
        line << table << '=' << count << ' ';
    }
    int shaped = -1;
    if (!rda->paramSingleton("SELECT COUNT(*) FROM JFLD WHERE FLD_NAME LIKE 'G%'", &shaped, 0))
        fail("count G fields", rda->getLastError());
    line << "JFLD_G=" << shaped;
    rda->release();
    std::printf("%s\n", line.str().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "prepare") return prepare(parseTarget(args[1]), args[2]);
    if (args.size() == 4 && args[0] == "run") return run(args[1], parseTarget(args[2]), args[3]);
    if (args.size() == 2 && args[0] == "state") return state(parseTarget(args[1]));
    std::fprintf(stderr,
                 "usage: killtrial prepare <target> <folder> | run profile|task|update <target> <folder> | "
                 "state <target>\n  target: file:<path> or pg:<connection string>\n");
    return 2;
}
