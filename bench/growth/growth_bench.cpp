// How the cost of an item grows with the number of items: each path below at
// three sizes, on a SQLite file on the ordinary disk and on PostgreSQL, in a
// child process of its own per size, printing the time per item and the
// child's peak resident memory (VmHWM).
//
//   job-export, job-import            a profile job of n fields, 100 a table
//   job1-export, job1-import          the same with every field in one table
//   task-import                       a task of n members, a rule each
//   rule-import                       a rule of n fields
//   unmatched                         unmatched values and overlap of two
//                                     distributions of n values, half shared
//   lineage-clear                     a user's n dependencies rewritten to none
//   resources                         n createResource calls in one transaction
//
// The export child opens a repository the job was written into by another
// child and exports it to a text; the import child reads that text from a
// file and imports it into an empty repository in one transaction (as one
// unit of work: the disk's commit cost is paid once, not per statement).
// Their peaks therefore hold the process, the open repository, the document
// and the operation, nothing of the seeding. "base MB" is the child's
// resident memory just before the timed part (the task and job imports hold
// their document then).
//
//   growth_bench [--full] [--path=NAME[,NAME...]] [--road=sqlite|pg]
//
// Without --full the two smaller sizes of each path are run (a few minutes);
// --full adds the largest (the PostgreSQL side needs the server that
// tools/run_tests.sh --bench starts).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_owned.h"
#include "bench_support.h"
#include "bench_task_document.h"
#include "dac_test_support.h"
#include "kvbase/kvb_config.h"
#include "kvlog/kvlog.h"
#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"
#include "reposadmin/common_repository_data_access.h"
#include "reposadmin/entry_points.h"
#include "reposadmin/monitor_repository_data_access.h"
#include "reposadmin/profile_repository_data_access.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_data_access_cursor.h"
#include "reposadmin/repository.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_impact_analysis.h"
#include "reposadmin/repository_import_export_manager.h"
#include "services/lineage/repimpact.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchsupport::Owned;

[[noreturn]] void fail(const char* what, const KvbString& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::fflush(stderr);
    _exit(2);
}

template <class T>
KvbString why(const T& object) {
    KvbString text;
    object->getErrorMessage(text);
    return text;
}

// ---------------------------------------------------------------- memory

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// ---------------------------------------------------------------- a road

struct Road {
    const char* name;
    bool pg;
    fs::path dir;                                   // SQLite: the files' folder
    std::vector<std::unique_ptr<dactest::DacPgTestDatabase>> databases;  // PostgreSQL: one per repository
};

// A new empty repository on the road; its locator for open().
std::string newRepository(Road& road, const std::string& name) {
    Owned<RepositoryAdmin> admin(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!admin) fail("admin", "");
    if (!road.pg) {
        const std::string file = (road.dir / (name + ".db")).string();
        fs::remove(file);
        if (!admin->createFileRepository(KvbString(file))) fail("create", admin->getErrorMessage());
        return file;
    }
    road.databases.push_back(std::make_unique<dactest::DacPgTestDatabase>());
    if (!road.databases.back()->ok()) fail("PostgreSQL", "the test server cannot be reached");
    const std::string connection = road.databases.back()->connectionString().str() + "KVXTYPE=ODBC;";
    if (!admin->createRepository(KvbString(connection), "")) fail("create", admin->getErrorMessage());
    return connection;
}

struct Open {
    Owned<RepositoryAdmin> admin;
    Owned<Repository> repository;
};

Open open(const Road& road, const std::string& locator) {
    Open o;
    o.admin.reset(createRepositoryAdmin(REPOSADMIN_NO_LIST_FILE, nullptr));
    if (!o.admin) fail("admin", "");
    o.repository.reset(road.pg ? o.admin->openRepository(KvbString(locator), "", true)
                               : o.admin->openFileRepository(KvbString(locator), true));
    if (!o.repository) fail("open", o.admin->getErrorMessage());
    return o;
}

// ---------------------------------------------------------------- one measurement

struct Figure {
    bool ok = false;
    double microsPerItem = 0;
    long peakKb = 0;
    long baseKb = 0;  // resident before the timed part
    long documentBytes = -1;
};

// What a child measures: returns the seconds of the timed part; baseKb is
// taken by the child just before it (see Timer).
struct Timer {
    Clock::time_point begin;
    long baseKb = 0;
    void start() {
        baseKb = statusKb("VmRSS");
        begin = Clock::now();
    }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - begin).count(); }
};

// Runs body in a child; body returns the seconds of its timed part and sets
// the timer's base. The child's VmHWM is its peak.
Figure inChild(int items, const std::function<double(Timer&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe", "");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork", "");
    if (pid == 0) {
        ::close(fds[0]);
        Timer timer;
        const double seconds = body(timer);
        char line[128];
        const int n = std::snprintf(line, sizeof line, "%.9f %ld %ld\n", seconds, statusKb("VmHWM"), timer.baseKb);
        if (::write(fds[1], line, static_cast<std::size_t>(n)) != n) _exit(3);
        _exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[128];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Figure f;
    double seconds = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %ld %ld", &seconds, &f.peakKb, &f.baseKb) != 3)
        return f;
    f.ok = true;
    f.microsPerItem = seconds * 1e6 / items;
    return f;
}

// A child that only prepares (seeds) and reports nothing but success.
void prepareInChild(const std::function<void()>& body) {
    if (!inChild(1, [&](Timer& t) {
             body();
             t.start();
             return 0.0;
         }).ok)
        fail("preparation", "a child failed");
}

// ---------------------------------------------------------------- profile jobs

std::string fieldName(int f) { return "FIELD_" + std::to_string(f); }

// A job of `fields` fields, `perTable` a table, each with two metrics and a
// property; every table with a rule (and its rule field) and a custom metric
// (and its field map), out of 20 rules and 10 custom metrics.
void seedJob(Repository* r, int fields, int perTable) {
    Owned<ProfileRepositoryDataAccess> p(r->createProfileDataAccess());
    Owned<CommonRepositoryDataAccess> c(r->createCommonDataAccess());
    if (!p || !c) fail("objects", r->getErrorMessage());
    std::vector<int> rules, metrics;
    for (int i = 0; i < 20; ++i) {
        rules.push_back(c->addRule(KvbString("Rule " + std::to_string(i)), "T", "x > 0", "g", "m", "u",
                                   KvbString("GROWTH-RULE-" + std::to_string(i)), 0, "", ""));
        if (rules.back() <= 0 || !c->addRuleField(rules.back(), "RF", "rule field")) fail("rule", why(c));
    }
    for (int i = 0; i < 10; ++i) {
        metrics.push_back(c->addCustomMetric(KvbString("Metric " + std::to_string(i)), "", "e", ""));
        if (metrics.back() <= 0 || !c->addCustomMetricField(metrics.back(), "in", "I")) fail("metric", "");
    }
    if (!p->beginTransaction(false, nullptr)) fail("begin", why(p));
    const int job = p->addProfileJob("Growth Job", "the job", "GROWTH-JOB", 46000.25, 46000.5, "u", "u", 0);
    const int dsn = p->addProfileJobDSN(job, "crm", "FILE=crm.db", "");
    if (job <= 0 || dsn <= 0) fail("job", why(p));
    int table = -1;
    for (int f = 0; f < fields; ++f) {
        const int t = f / perTable;
        if (f % perTable == 0) {
            table = p->addProfileJobTable(job, dsn, "", "main", KvbString("T" + std::to_string(100 + t)), "", "", "",
                                          0, "", "", "", 0, 0, 0, "N", 0, 0, "N");
            if (table <= 0) fail("table", why(p));
        }
        const int field = p->addProfileJobField(job, dsn, table, KvbString(fieldName(f)), "N", f);
        if (field <= 0 || !p->addProfileJobFieldMetric(job, dsn, table, field, "PATTERN", "Y") ||
            !p->addProfileJobFieldMetric(job, dsn, table, field, "NULLS", "N") ||
            !p->addProfileJobFieldProperty(job, dsn, table, field, "mask", "x"))
            fail("field", why(p));
        if (f % perTable == perTable - 1 || f == fields - 1) {
            const int ri = t % 20, mi = t % 10;
            const KvbString rule("Rule " + std::to_string(ri)), metric("Metric " + std::to_string(mi));
            const int seq = p->addProfileJobTableRule(job, table, rules[ri], rule, 1, 0, "");
            const int tm = p->addProfileJobTableMetric(job, table, metrics[mi], metric,
                                                       KvbString("TM-" + std::to_string(t)));
            if (seq <= 0 || tm <= 0 ||
                !p->addProfileJobTableRuleField(job, seq, table, rules[ri], rule, KvbString(fieldName(f - f % perTable)),
                                                "RF") ||
                !p->addProfileJobTableMetricFieldMap2(job, table, metrics[mi], tm, metric, KvbString(fieldName(f)), "",
                                                      "in", "I"))
                fail("table rule or metric", why(p));
        }
    }
    if (!p->endTransaction(true)) fail("commit", why(p));
}

int jobId(Repository* r) {
    Owned<ProfileRepositoryDataAccess> p(r->createProfileDataAccess());
    Owned<ReposDataAccessCursor> rows(p->findProfileJob(-1, KvbString(""), "GROWTH-JOB"));
    int id = -1;
    if (rows)
        while (rows->next() == FETCH_ROW)
            for (int c = 0; c < rows->getNumCols(); ++c)
                if (rows->getColName(c).equals("SU_ID", false)) id = rows->getInt(c);
    if (id <= 0) fail("job", "the seeded job is not found");
    return id;
}

// An import as one unit of work: in a caller's transaction, committed at the
// end, so that the disk's commit cost is paid once and not per statement.
void importInOneTransaction(Repository* r, RepositoryImportExportManager* m, const KvbString& document) {
    Owned<ProfileRepositoryDataAccess> p(r->createProfileDataAccess());
    if (!p || !p->beginTransaction(false, nullptr)) fail("begin", p ? why(p) : KvbString(""));
    KvbString error;
    if (!m->importObject(document, 0, error)) fail("import", error);
    if (!p->endTransaction(true)) fail("commit", why(p));
}

// Export and import of one size; both figures.
void measureJob(Road& road, int fields, int perTable, Figure& exported, Figure& imported) {
    const std::string source = newRepository(road, "job_source");
    const std::string target = newRepository(road, "job_target");
    const std::string documentFile = (road.dir / "job.xml").string();
    prepareInChild([&] {
        Open o = open(road, source);
        seedJob(o.repository.get(), fields, perTable);
    });
    exported = inChild(fields, [&](Timer& t) {
        Open o = open(road, source);
        const int job = jobId(o.repository.get());
        Owned<RepositoryImportExportManager> m(o.repository->createImportExportManager());
        KvbString document, error;
        t.start();
        if (!m->exportObject(job, "ProfileJob", "", document, error, nullptr)) fail("export", error);
        const double s = t.seconds();
        std::ofstream(documentFile, std::ios::binary) << document.str();
        return s;
    });
    exported.documentBytes = static_cast<long>(fs::file_size(documentFile));
    imported = inChild(fields, [&](Timer& t) {
        Open o = open(road, target);
        Owned<RepositoryImportExportManager> m(o.repository->createImportExportManager());
        std::string text;
        {
            std::ifstream in(documentFile, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            text = std::move(all).str();
        }
        const KvbString document(std::move(text));
        t.start();
        importInOneTransaction(o.repository.get(), m.get(), document);
        return t.seconds();
    });
    imported.documentBytes = exported.documentBytes;
}

// ---------------------------------------------------------------- tasks

// A task of n members, each with a rule of its own, over 10 dimensions and
// 5 thresholds, written as an export writes it.
KvbString taskDocument(int members) {
    benchsupport::TaskDocumentShape shape;
    shape.members = members;
    shape.tag = "GROWTH";
    shape.words = "growth";
    shape.creator = "bench";
    KvbString out, error;
    if (!benchsupport::writeTaskDocument(shape, &out, &error)) fail("task document", error);
    return out;
}

// Timed: the import of a document of n items, written beforehand by a child
// (this process's memory is what every child starts with), into an empty
// repository in one transaction.
Figure measureImport(Road& road, int items, const char* name, KvbString (*write)(int)) {
    const std::string target = newRepository(road, std::string(name) + "_target");
    const std::string documentFile = (road.dir / (std::string(name) + ".xml")).string();
    prepareInChild([&] { std::ofstream(documentFile, std::ios::binary) << write(items).str(); });
    Figure f = inChild(items, [&](Timer& t) {
        Open o = open(road, target);
        Owned<RepositoryImportExportManager> m(o.repository->createImportExportManager());
        std::ifstream in(documentFile, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        const KvbString document(std::move(all).str());
        t.start();
        importInOneTransaction(o.repository.get(), m.get(), document);
        return t.seconds();
    });
    f.documentBytes = static_cast<long>(fs::file_size(documentFile));
    return f;
}

Figure measureTask(Road& road, int members) { return measureImport(road, members, "task", taskDocument); }

// ---------------------------------------------------------------- rules

// A rule of n fields, none of them in the target's field list yet, written
// as an export writes it.
KvbString ruleDocument(int fields) {
    Owned<RepositoryMetadataSerializationContext> ctx(createRepositoryMetadataSerializationContext());
    if (!ctx) fail("rule document", "no serialization context");
    RepositoryMetadataObject* rule = ctx->createObject("Rule", "GROWTH-RULE");
    rule->setAttribute("RU_DESC", "Growth Rule");
    rule->setAttribute("RU_TYPE", "T");
    rule->setAttribute("RU_EXPR", "x > 0");
    for (int f = 0; f < fields; ++f) {
        const KvbString name(fieldName(f));
        RepositoryMetadataObject* field = ctx->getKeyedObject("Field", "FI_NAME", name);
        field->setAttribute("FI_NAME", name);
        field->setAttribute("FI_DESC", "a field of the rule");
        rule->addChild("Fields", field);
    }
    KvbString out, error;
    if (!ctx->serialize(rule, out, error, true)) fail("rule document", error);
    return out;
}

Figure measureRule(Road& road, int fields) { return measureImport(road, fields, "rule", ruleDocument); }

// ---------------------------------------------------------------- distributions

// Field 7 holds values 0..n-1, field 8 values n/2..n/2+n-1: half of each is
// in the other. Timed: every unmatched value read, the unmatched count and
// the overlap.
Figure measureUnmatched(Road& road, int values) {
    const std::string target = newRepository(road, "distributions");
    return inChild(values, [&](Timer& t) {
        Open o = open(road, target);
        Owned<ProfileRepositoryDataAccess> p(o.repository->createProfileDataAccess());
        for (int field : {7, 8}) {
            const int from = field == 7 ? 0 : values / 2;
            if (!p->beginFrequencyDistribution(field, true, 0)) fail("distribution", why(p));
            for (int i = 0; i < values; ++i)
                if (!p->addFrequencyValue(field, KvbString("value " + std::to_string(from + i)), "MC", 1 + i % 7))
                    fail("value", why(p));
            if (!p->endFrequencyDistribution(field)) fail("distribution", why(p));
        }
        t.start();
        Owned<ReposDataAccessCursor> rows(p->getUnmatchedFrequencyValues(7, 8, true));
        if (!rows) fail("unmatched", why(p));
        int read = 0;
        while (rows->next() == FETCH_ROW) ++read;
        int count = 0, sum = 0, r = 0, rs = 0, m = 0, m1 = 0, m2 = 0;
        if (!p->countUnmatchedFrequencyValues(7, 8, &count, &sum) ||
            !p->countFrequencyOverlap(7, 8, &r, &rs, &m, &m1, &m2))
            fail("overlap", why(p));
        if (read != values / 2 || count != values / 2) fail("unmatched", "an unexpected count of unmatched values");
        return t.seconds();
    });
}

// ---------------------------------------------------------------- lineage

std::string identityOf(int i) {
    return "file|/data/input/part" + std::to_string(i) + ".csv|part" + std::to_string(i) + ".csv";
}

// Timed: the rewrite of a user's n dependencies to an empty list.
Figure measureLineageClear(Road& road, int dependencies) {
    const std::string target = newRepository(road, "lineage");
    return inChild(dependencies, [&](Timer& t) {
        Open o = open(road, target);
        Owned<RepositoryImpactAnalysis> service(o.repository->createImpactAnalysis());
        ReposDataAccess* backend = dynamic_cast<RepositoryImpactAnalysisImpl*>(service.get())->getBackend();
        Owned<KvResource> user(service->createResource("report", "File", "file|/out/report.csv|report.csv"));
        Owned<KvResourceList> used(service->createResourceList()), none(service->createResourceList());
        if (!user || !used || !none) fail("lineage", service->getErrorMessage());
        if (!backend->beginTransaction(false, nullptr)) fail("begin", backend->getLastError());
        for (int i = 0; i < dependencies; ++i) {
            Owned<KvResource> r(service->createResource(KvbString("part" + std::to_string(i)), "File",
                                                        KvbString(identityOf(i))));
            if (!r || !used->appendEmpty()) fail("resource", service->getErrorMessage());
            used->setLast(0, r.get());
        }
        if (!backend->endTransaction(true)) fail("commit", backend->getLastError());
        if (!service->setDependencies(user.get(), used.get())) fail("dependencies", service->getErrorMessage());
        t.start();
        if (!service->setDependencies(user.get(), none.get())) fail("rewrite", service->getErrorMessage());
        return t.seconds();
    });
}

// Timed: n resources created in one transaction.
Figure measureResources(Road& road, int resources) {
    const std::string target = newRepository(road, "resources");
    return inChild(resources, [&](Timer& t) {
        Open o = open(road, target);
        Owned<RepositoryImpactAnalysis> service(o.repository->createImpactAnalysis());
        ReposDataAccess* backend = dynamic_cast<RepositoryImpactAnalysisImpl*>(service.get())->getBackend();
        t.start();
        if (!backend->beginTransaction(false, nullptr)) fail("begin", backend->getLastError());
        for (int i = 0; i < resources; ++i) {
            Owned<KvResource> r(service->createResource(KvbString("part" + std::to_string(i)), "File",
                                                        KvbString(identityOf(i))));
            if (!r) fail("resource", service->getErrorMessage());
        }
        if (!backend->endTransaction(true)) fail("commit", backend->getLastError());
        return t.seconds();
    });
}

// ---------------------------------------------------------------- the table

struct Path {
    const char* name;
    const char* title;
    int sizes[3];
    // One size (its index and item count) on a road.
    std::function<Figure(Road&, int, int)> measure;
};

void printFigure(const char* road, const char* title, int size, const Figure& f) {
    if (!f.ok) {
        std::printf("%-8s %-34s %7d  failed\n", road, title, size);
    } else {
        std::printf("%-8s %-34s %7d %12.1f %10.1f %10.1f", road, title, size, f.microsPerItem, f.peakKb / 1024.0,
                    f.baseKb / 1024.0);
        if (f.documentBytes >= 0) std::printf(" %10.1f", f.documentBytes / 1048576.0);
        std::printf("\n");
    }
    std::fflush(stdout);
}

bool chosen(const std::string& list, const char* name) {
    if (list.empty()) return true;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool full = false;
    std::string paths, roads;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") full = true;
        else if (a.rfind("--path=", 0) == 0) paths = a.substr(7);
        else if (a.rfind("--road=", 0) == 0) roads = a.substr(7);
        else {
            std::fprintf(stderr, "usage: %s [--full] [--path=NAME[,NAME...]] [--road=sqlite|pg]\n", argv[0]);
            return 2;
        }
    }
    const fs::path dir = benchsupport::makeWorkDir("growth_bench");
    kvbGetConfigOptions()->setValue("LOG/LEVEL", KvbDatavar(KVLOG_ERROR));
    kvbGetConfigOptions()->setValue("REPOS/FORCE_FILE_BASED", KvbDatavar("true"));
    kvbGetConfigOptions()->setValue("REPOS/TABLE_LIST_PATH", KvbDatavar(KvbString((dir / "sets").string())));

    // The job paths measure export and import in one go; the import's figure
    // waits here until its row is printed.
    Figure pendingImport[3];
    auto job = [&](int perTable) {
        return [&, perTable](Road& r, int s, int n) {
            Figure e;
            measureJob(r, n, perTable == 0 ? n : perTable, e, pendingImport[s]);
            return e;
        };
    };
    auto pending = [&](Road&, int s, int) { return pendingImport[s]; };
    auto plain = [](Figure (*f)(Road&, int)) { return [f](Road& r, int, int n) { return f(r, n); }; };
    const std::vector<Path> table = {
        {"job-export", "profile job export, 100 a table", {100, 1000, 10000}, job(100)},
        {"job-import", "profile job import, 100 a table", {100, 1000, 10000}, pending},
        {"job1-export", "profile job export, one table", {100, 1000, 10000}, job(0)},
        {"job1-import", "profile job import, one table", {100, 1000, 10000}, pending},
        {"task-import", "task import", {100, 1000, 10000}, plain(measureTask)},
        {"rule-import", "rule import", {250, 2000, 20000}, plain(measureRule)},
        {"unmatched", "unmatched values and overlap", {1000, 4000, 16000}, plain(measureUnmatched)},
        {"lineage-clear", "lineage rewrite to an empty set", {100, 1000, 10000}, plain(measureLineageClear)},
        {"resources", "createResource in one transaction", {100, 1000, 10000}, plain(measureResources)},
    };
    // An import row is measured by the export row before it, which runs
    // when either is chosen.
    auto isJobImport = [](const Path& p) { return p.name[0] == 'j' && std::strstr(p.name, "-import") != nullptr; };

    std::printf("%-8s %-34s %7s %12s %10s %10s %10s\n", "road", "path", "items", "us/item", "peak MB", "base MB",
                "doc MB");
    for (const bool pg : {false, true}) {
        Road road{pg ? "pg" : "sqlite", pg, dir, {}};
        if (!roads.empty() && roads != road.name) continue;
        if (pg && !dactest::DacPgTestDatabase().ok()) {
            std::printf("%-8s (no PostgreSQL server: tools/run_tests.sh --bench starts one)\n", road.name);
            continue;
        }
        for (std::size_t p = 0; p < table.size(); ++p) {
            const Path& path = table[p];
            const bool importChosen = p + 1 < table.size() && isJobImport(table[p + 1]) &&
                                      chosen(paths, table[p + 1].name);
            const bool run = isJobImport(path) ? chosen(paths, path.name) || chosen(paths, table[p - 1].name)
                                               : chosen(paths, path.name) || importChosen;
            if (!run) continue;
            const bool print = chosen(paths, path.name);
            for (int s = 0; s < (full ? 3 : 2); ++s) {
                const Figure f = path.measure(road, s, path.sizes[s]);
                if (print) printFigure(road.name, path.title, path.sizes[s], f);
                road.databases.clear();
            }
        }
    }
    fs::remove_all(dir);
    return 0;
}
