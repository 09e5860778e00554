// A unit stops at its first failed statement, and a failure value is never
// stored as a key. A find-or-add whose look-up fails answers the look-up's
// reason with its one record and goes on to nothing (no id drawn, no row);
// an add given a parent id of 0 or less (what a refused add answers) is
// refused with one record naming the argument and stores nothing; an import
// that waits out another writer's name claim keeps the busy text a caller
// retries on.
#include <functional>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "admin/repositoryimpl.h"
#include "every_object_fixture.h"

namespace domaintest {
namespace {

const KvbString e("");

class UnitsTest : public EveryObjectTest {
  protected:
    // The table of key is renamed away for the life of the scope: every
    // statement that names it fails, the look-ups first.
    class Missing {
      public:
        Missing(UnitsTest* self, const char* key) : self_(self), name_(self->table(key).str()), gone_(name_) {
            // The direct road quotes its names.
            gone_.insert(gone_.back() == '"' ? gone_.size() - 1 : gone_.size(), "_gone");
            self_->exec("ALTER TABLE " + name_ + " RENAME TO " + repostest::bareTableName(gone_));
        }
        ~Missing() { self_->exec("ALTER TABLE " + gone_ + " RENAME TO " + repostest::bareTableName(name_)); }

      private:
        UnitsTest* self_;
        std::string name_;
        std::string gone_;
    };

    static std::string notAnId(const char* argument, int id) {
        return kvb_get_message("test", 0, KVB_MODULE_REPOSITORY, 1761, argument, id).str();
    }
    // The id counters, sorted: a unit that stopped drew no id.
    std::vector<std::string> counters() {
        std::vector<std::string> out = rows("SELECT * FROM " + table("UCURID").str());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The text of a failed int-answering add (0 or less), "(succeeded)" else.
    template <class Access>
    static std::string failedId(int id, Access* access) {
        return id > 0 ? std::string("(succeeded)") : errorTextOf(access);
    }
    template <class Access>
    static std::string failed(bool ok, Access* access) {
        return ok ? std::string("(succeeded)") : errorTextOf(access);
    }
};

// Each find-or-add whose look-up fails (its table went missing) stops
// there: the reason is the look-up's (not a later statement's, such as a
// server's "current transaction is aborted"), one level-5 record, and no id
// is drawn.
TEST_P(UnitsTest, AFindOrAddStopsAtItsFailedLookUp) {
    const int gc = common_->addGlobalCategory("Colours", e);
    ASSERT_GT(gc, 0) << errorTextOf(common_.get());
    const int job = profile_->addProfileJob("Job", e, "JOB-1", 45000.0, 45000.0, "ann", "ann", 0);
    ASSERT_GT(job, 0) << errorTextOf(profile_.get());
    const int dsn = profile_->addProfileJobDSN(job, "crm", "DSN=crm", e);
    ASSERT_GT(dsn, 0) << errorTextOf(profile_.get());
    const int tbl = profile_->addProfileJobTable(job, dsn, e, "main", "CUST", e, e, e, 0, e, e, e, 0, 0, 0, "N", 0,
                                                 0, "N");
    ASSERT_GT(tbl, 0) << errorTextOf(profile_.get());
    const int alert = profile_->addProfileJobAlert(job, "crm", e, "main", "CUST", "A", e, "d", "r", e, "FIELD", "U1");
    ASSERT_GT(alert, 0) << errorTextOf(profile_.get());
    int id = -1;

    struct Case {
        const char* what;
        const char* tableKey;  // the table whose look-up fails
        std::function<std::string()> run;
    };
    ProfileRepositoryDataAccess* p = profile_.get();
    CommonRepositoryDataAccess* c = common_.get();
    const Case cases[] = {
        {"addGlobalCategory", "GCATS", [&] { return failedId(c->addGlobalCategory("Sizes", e), c); }},
        {"addGlobalCategoryDefinition", "GCDEF",
         [&] { return failedId(c->addGlobalCategoryDefinition(gc, "en", 1, "p", 2, "t", "d"), c); }},
        {"addGlobalCategoryField", "GCFLD",
         [&] { return failed(c->addGlobalCategoryField(gc, "crm", e, "main", "CUST", "COLOUR", true, "S", 10, 1), c); }},
        {"addProfileJob", "JSETUP",
         [&] { return failedId(p->addProfileJob("Other", e, "JOB-2", 1.0, 1.0, "ann", "ann", 0), p); }},
        {"addProfileJobDSN", "JDSN", [&] { return failedId(p->addProfileJobDSN(job, "erp", "DSN=erp", e), p); }},
        {"addProfileJobTable", "JTABLE",
         [&] {
             return failedId(p->addProfileJobTable(job, dsn, e, "main", "ORDERS", e, e, e, 0, e, e, e, 0, 0, 0, "N", 0,
                                                   0, "N"),
                             p);
         }},
        {"addProfileJobTableRule", "JTBLRU",
         [&] { return failedId(p->addProfileJobTableRule(job, tbl, 7, "Rule", 1, 100, "BR-1"), p); }},
        {"addProfileJobAlert", "JALERT",
         [&] {
             return failedId(p->addProfileJobAlert(job, "crm", e, "main", "CUST", "B", e, "d", "r", e, "FIELD", "U2"),
                             p);
         }},
        {"setProfileJobAlertProperty", "JALPRP",
         [&] { return failed(p->setProfileJobAlertProperty(job, alert, "colour", "red"), p); }},
        {"addProfileJobChart", "JCHART",
         [&] { return failedId(p->addProfileJobChart(job, "crm", e, "main", "CUST", "A", e, "d", e), p); }},
        {"addProfileJobRDAConfig", "JRCFGS",
         [&] { return failedId(p->addProfileJobRDAConfig(job, "cfg", "d", "Name", "80", "en"), p); }},
        {"addProfileJobRDAConfigField", "JFRDA",
         [&] { return failed(p->addProfileJobRDAConfigField(job, 1, "crm", e, "main", "CUST", "A", "N"), p); }},
        {"addMatchCodeDefinition", "MATCH", [&] { return failed(p->addMatchCodeDefinition("Name", "80", "en", &id), p); }},
        {"addRDAConfigField", "FLDRDA", [&] { return failed(p->addRDAConfigField(1, 1, 1), p); }},
        {"createProject", "MPRJ",
         [&] { return failed(explorer_->createProject("Survey", e, "ann", 0, 0, &id), explorer_.get()); }},
        {"lockObject", "OBJLCK", [&] { return failed(meta_->lockObject(1, "Rule", "ann", "RU-1"), meta_.get()); }},
    };
    const std::string missing = isPostgres() ? "42P01" : "no such table";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int rowsBefore = count(k.tableKey);
        const std::vector<std::string> drawn = counters();
        std::string text;
        std::vector<std::string> logged;
        {
            Missing gone(this, k.tableKey);
            KvlogCaptureScope capture;
            text = k.run();
            logged = errorRecords(capture);
        }
        EXPECT_NE(text.find(missing), std::string::npos) << text << ": the look-up's reason";
        EXPECT_EQ(text.find("25P02"), std::string::npos) << text;
        ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
        EXPECT_NE(logged[0].find(missing), std::string::npos) << logged[0];
        EXPECT_EQ(count(k.tableKey), rowsBefore);
        EXPECT_EQ(counters(), drawn) << "no id was drawn";
    }
}

// The pattern of a caller that goes on after a refused addProfileJob: each
// child add is refused on its parent's id alone, with one record naming the
// argument, and no child row is stored.
TEST_P(UnitsTest, ChildrenOfARefusedJobAreRefusedAndStoreNothing) {
    ASSERT_GT(profile_->addProfileJob("Job", e, "JOB-1", 1.0, 1.0, "ann", "ann", 0), 0) << errorTextOf(profile_.get());
    const int before[] = {count("JDSN"), count("JTABLE"), count("JFLD")};
    ProfileRepositoryDataAccess* p = profile_.get();
    std::vector<std::string> logged;
    int job = 0, dsn = 0, tbl = 0, fld = 0;
    {
        KvlogCaptureScope capture;
        job = p->addProfileJob("Job", e, "JOB-2", 1.0, 1.0, "ann", "ann", 0);
        dsn = p->addProfileJobDSN(job, "crm", "DSN=crm", e);
        const std::string dsnText = errorTextOf(p);
        tbl = p->addProfileJobTable(job, dsn, e, "main", "CUST", e, e, e, 0, e, e, e, 0, 0, 0, "N", 0, 0, "N");
        const std::string tableText = errorTextOf(p);
        fld = p->addProfileJobField(job, dsn, tbl, "EMAIL", "Y", 1);
        EXPECT_EQ(dsnText, notAnId("profile job", -1));
        EXPECT_EQ(tableText, notAnId("profile job", -1));
        EXPECT_EQ(errorTextOf(p), notAnId("profile job", -1));
        logged = errorRecords(capture);
    }
    EXPECT_EQ(job, -1);
    EXPECT_EQ(dsn, -1);
    EXPECT_EQ(tbl, -1);
    EXPECT_EQ(fld, -1);
    // The refused job, then one record per refused child.
    ASSERT_EQ(logged.size(), 4u) << ::testing::PrintToString(logged);
    for (std::size_t i = 1; i < logged.size(); ++i)
        EXPECT_EQ(logged[i], "KV.Repos.ReposAdmin.BaseRDA: " + notAnId("profile job", -1));
    const int after[] = {count("JDSN"), count("JTABLE"), count("JFLD")};
    EXPECT_EQ(std::vector<int>(std::begin(after), std::end(after)),
              std::vector<int>(std::begin(before), std::end(before)));
}

// Every add that takes the id of the row it belongs to refuses 0 or less
// (the value alone shows it) with message 1761 naming the argument, one
// record, and nothing stored.
TEST_P(UnitsTest, EveryAddRefusesAParentIdOfZeroOrLess) {
    const KvbString s("x");
    const KvbDate d(45000.0);
    int out = -1;
    ProfileRepositoryDataAccess* p = profile_.get();
    CommonRepositoryDataAccess* c = common_.get();
    MonitorRepositoryDataAccess* m = monitor_.get();
    ExplorerRepositoryDataAccess* x = explorer_.get();
    NCOARepositoryDataAccess* n = ncoa_.get();
    MetadataRepositoryDataAccess* md = meta_.get();
    struct Case {
        const char* what;
        const char* tableKey;  // the table the add writes
        const char* argument;  // how the text names the refused argument
        int id;
        std::function<std::string()> run;
    };
    const Case cases[] = {
        // profile jobs
        {"addProfileJobKeyValue", "JKEYVL", "profile job", -1, [&] { return failed(p->addProfileJobKeyValue(-1, s, s), p); }},
        {"addProfileJobDSN", "JDSN", "profile job", 0, [&] { return failedId(p->addProfileJobDSN(0, s, s, s), p); }},
        {"addProfileJobTable of no source", "JTABLE", "source", -1,
         [&] { return failedId(p->addProfileJobTable(1, -1, s, s, s, s, s, s, 0, s, s, s, 0, 0, 0, s, 0, 0, s), p); }},
        {"addProfileJobField of no table", "JFLD", "table", 0,
         [&] { return failedId(p->addProfileJobField(1, 1, 0, s, s, 1), p); }},
        {"addProfileJobFieldMetric", "JFLDME", "field", -1,
         [&] { return failed(p->addProfileJobFieldMetric(1, 1, 1, -1, s, s), p); }},
        {"addProfileJobFieldProperty", "JFLDPR", "profile job", -1,
         [&] { return failed(p->addProfileJobFieldProperty(-1, 1, 1, 1, s, s), p); }},
        {"addProfileJobFieldLink", "JLNKFL", "field", -1,
         [&] { return failed(p->addProfileJobFieldLink(1, -1, s, s, s, s, s, s, s), p); }},
        {"addProfileJobTableMetric", "JTBLME", "table", -1,
         [&] { return failedId(p->addProfileJobTableMetric(1, -1, 1, s, s), p); }},
        {"addProfileJobTableMetricFieldMap", "JCMDMA", "table metric", -1,
         [&] { return failed(p->addProfileJobTableMetricFieldMap(1, -1, 1, 1, s, s, s, s, s), p); }},
        {"addProfileJobTableRule", "JTBLRU", "profile job", -1,
         [&] { return failedId(p->addProfileJobTableRule(-1, 1, 1, s, 1, 1, s), p); }},
        {"addProfileJobTableRuleField", "JTBLMA", "table rule", -1,
         [&] { return failed(p->addProfileJobTableRuleField(1, -1, 1, 1, s, s, s), p); }},
        {"addProfileJobGlobalMetric", "JGMET", "profile job", -1,
         [&] { return failed(p->addProfileJobGlobalMetric(-1, s, s), p); }},
        {"addProfileJobAlert", "JALERT", "profile job", -1,
         [&] { return failedId(p->addProfileJobAlert(-1, s, s, s, s, s, s, s, s, s, s, s), p); }},
        {"setProfileJobAlertProperty", "JALPRP", "alert", -1,
         [&] { return failed(p->setProfileJobAlertProperty(1, -1, s, s), p); }},
        {"addProfileJobChart", "JCHART", "profile job", -1,
         [&] { return failedId(p->addProfileJobChart(-1, s, s, s, s, s, s, s, s), p); }},
        {"addProfileJobChartProperty", "JCHPRP", "chart", -1,
         [&] { return failed(p->addProfileJobChartProperty(1, -1, s, 1, s), p); }},
        {"addProfileJobRDAConfig", "JRCFGS", "profile job", -1,
         [&] { return failedId(p->addProfileJobRDAConfig(-1, s, s, s, s, s), p); }},
        {"addProfileJobRDAConfigField", "JFRDA", "configuration", -1,
         [&] { return failed(p->addProfileJobRDAConfigField(1, -1, s, s, s, s, s, s), p); }},
        // runs and their results
        {"addReportJob", "JOB", "report", -1, [&] { return failed(p->addReportJob(s, 1.0, -1, &out), p); }},
        {"addDSN", "DSN", "run", -1, [&] { return failed(p->addDSN(-1, s, s, s, &out), p); }},
        {"addTable", "TBL", "source", -1, [&] { return failed(p->addTable(-1, s, s, s, s, s, s, 0, &out), p); }},
        {"addField", "FLD", "table", -1, [&] { return failed(p->addField(1, -1, s, s, &out), p); }},
        {"addFieldNote", "FLDNOT", "field", -1, [&] { return failed(p->addFieldNote(-1, s, s, 1, &out), p); }},
        {"addFieldProperty", "FLDPRP", "field", 0, [&] { return failed(p->addFieldProperty(1, 1, 0, s, s), p); }},
        {"addAlert", "ALERT", "run", -1,
         [&] { return failed(p->addAlert(-1, s, s, s, s, s, s, s, s, s, s, s, s, &out), p); }},
        {"addChart", "CHT", "report", -1, [&] { return failed(p->addChart(-1, 1, s, s, &out), p); }},
        {"addRDAConfig", "RDACFG", "run", -1, [&] { return failed(p->addRDAConfig(-1, s, s, -1, &out), p); }},
        {"addBusinessRuleOutput", "PBROUT", "table", -1,
         [&] { return failed(p->addBusinessRuleOutput(-1, 1, 1, 1, s, s, 1), p); }},
        // common
        {"addGlobalCategoryDefinition", "GCDEF", "collection", -1,
         [&] { return failedId(c->addGlobalCategoryDefinition(-1, s, 1, s, 1, s, s), c); }},
        {"addGlobalCategoryField", "GCFLD", "collection", 0,
         [&] { return failed(c->addGlobalCategoryField(0, s, s, s, s, s, true, s, 1, 1), c); }},
        {"addGlobalCategoryRule", "GCRUL", "rule", -1, [&] { return failed(c->addGlobalCategoryRule(1, -1), c); }},
        {"addCustomMetricField", "CMFLD", "custom metric", -1,
         [&] { return failed(c->addCustomMetricField(-1, s, s), c); }},
        {"addRuleCustomMetric", "RUCMME", "rule", -1, [&] { return failed(c->addRuleCustomMetric(-1, 1, 1), c); }},
        {"addFieldMappingColumn", "MAPCON", "field mapping", -1,
         [&] { return failed(c->addFieldMappingColumn(-1, s, s, s, s, s, 1, false), c); }},
        {"addRuleField", "RUFIME", "rule", -1, [&] { return failed(c->addRuleField(-1, s, s), c); }},
        // monitoring, lineage, exploration, NCOA
        {"addRuleToTask", "JBRUME", "task", -1, [&] { return failed(m->addRuleToTask(-1, 1), m); }},
        {"addDimensionToGroup", "DIMGRP", "report group", -1,
         [&] { return failed(m->addDimensionToGroup(-1, 1, 1, KvbReal(1.0)), m); }},
        {"addResourceDependency", "IMPDEP", "used resource", -1,
         [&] { return failed(md->addResourceDependency(1, -1), md); }},
        {"addTable of an exploration", "MTABLE", "connection", -1,
         [&] { return failed(x->addTable(-1, s, s, s, s, &out), x); }},
        {"addProjectTable", "MPJTBL", "project", -1, [&] { return failed(x->addProjectTable(-1, 1), x); }},
        {"addPAFBroker", "NCOAPB", "PAF", -1,
         [&] {
             return failed(n->addPAFBroker(s, s, s, s, s, s, s, s, s, s, s, s, 1, s, s, d, d, -1, 1, &out), n);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int rowsBefore = count(k.tableKey);
        std::string text;
        std::vector<std::string> logged;
        {
            KvlogCaptureScope capture;
            text = k.run();
            logged = errorRecords(capture);
        }
        EXPECT_EQ(text, notAnId(k.argument, k.id));
        EXPECT_EQ(logged, std::vector<std::string>{"KV.Repos.ReposAdmin.BaseRDA: " + notAnId(k.argument, k.id)});
        EXPECT_EQ(count(k.tableKey), rowsBefore) << "nothing is stored";
    }
}

// An import that waits out another writer's claim (of the rule's name, of
// the path it imports to) fails with the busy text a caller retries on,
// after its own words, in one record. Claims are taken on a server only.
// The SQLite roads take the file's write lock, not claims.
class ServerUnitsTest : public UnitsTest {};

TEST_P(ServerUnitsTest, AnImportBlockedByAClaimKeepsTheBusyText) {
    const int rule = common_->addRule("Exported", "SET", "A > 1", e, e, "ann", "RU-EXP", 0, e, e);
    ASSERT_GT(rule, 0) << errorTextOf(common_.get());
    KvbString document, error;
    ASSERT_TRUE(impexp_->exportObject(rule, "Rule", "RU-EXP", document, error, nullptr)) << error.str();
    ASSERT_TRUE(common_->deleteRule(rule));

    Owned<Repository> other(openAnother());
    ASSERT_NE(other, nullptr);
    auto* holder = dynamic_cast<RDA_BaseImpl*>(dynamic_cast<RepositoryImpl*>(other.get())->getBackend());
    ASSERT_NE(holder, nullptr);
    struct Case {
        const char* what;
        const char* tableKey;  // what the other writer claims
        const char* claimed;
        std::string words;  // the import's words in front of the reason
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"the rule's name", "RULE", "Exported", "Unable to claim the rule's name. ",
         [&] { return impexp_->importObject(document, 0, error); }},
        {"the path", "FOLDER", "0\nRule\nFresh", "Unable to claim the path Fresh: ",
         [&] { return impexp_->importObjectToPath("Fresh", document, error); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(holder->beginTransaction(true, nullptr));
        ASSERT_TRUE(holder->lockNames(c.tableKey, {KvbString(c.claimed)}));
        const int rulesBefore = count("RULE");
        std::vector<KvlogRecord> logged;
        bool imported = true;
        {
            KvlogCaptureScope capture;
            imported = c.run();
            for (const KvlogRecord& r : capture.sink().records())
                if (r.level == KVLOG_ERROR) logged.push_back(r);
        }
        EXPECT_TRUE(holder->endTransaction(false));
        EXPECT_FALSE(imported);
        const std::string text = error.str();
        ASSERT_EQ(text.rfind(c.words, 0), 0u) << text;
        // After the words, the connection's reason: the server's lock
        // time-out with the time waited. Its one record is the
        // connection's, which tells the same (and the statement).
        const std::string reason = text.substr(c.words.size());
        EXPECT_NE(reason.find("55P03"), std::string::npos) << reason;
        EXPECT_NE(reason.find("busy"), std::string::npos) << reason;
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].logger, "KV.Repos.ReposAdmin.RDA");
        // A record is one line: the driver's line breaks are written as " | ".
        const std::string firstLine = reason.substr(0, reason.find('\n'));
        EXPECT_EQ(logged[0].text.rfind(firstLine, 0), 0u) << logged[0].text;
        EXPECT_EQ(count("RULE"), rulesBefore);
    }
}

// The dependencies of a table not yet linked to its database: the link's
// look-up that fails ends the listing with that reason and its one record,
// rather than reading on to a second failure.
TEST_P(UnitsTest, AListingStopsAtItsFailedLinkLookUp) {
    KvResource* made = impact_->createResource("orders", "Table", "db/orders");
    ASSERT_NE(made, nullptr) << impact_->getErrorMessage().str();
    Owned<KvResource> table(made);
    std::vector<std::string> logged;
    {
        Missing gone(this, "IMPRCS");
        KvlogCaptureScope capture;
        Owned<KvResourceList> list(impact_->getDependentResources(table.get(), 0));
        logged = errorRecords(capture);
    }
    const std::string text = impact_->getErrorMessage().str();
    EXPECT_NE(text.find(isPostgres() ? "42P01" : "no such table"), std::string::npos) << text;
    EXPECT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
}

INSTANTIATE_TEST_SUITE_P(Roads, UnitsTest, ::testing::ValuesIn(kRoads), roadName);
INSTANTIATE_TEST_SUITE_P(Server, ServerUnitsTest, ::testing::Values(kRoads[2]), roadName);

}  // namespace
}  // namespace domaintest
