// The event documents of a task's rules: what each root and key records, and
// documents that must record nothing.
#include <string>
#include <vector>

#include "analysis_support.h"

namespace analysistest {
namespace {

// One row of the table: the documents of a case all go to a single rule of a single task, and the
// uses of that task are compared as a whole. A document that should record nothing can thus stand
// beside one that should.
struct EventCase {
    const char* name;
    std::vector<std::string> documents;
    // Whether the service is given a resource locator for this case. Without one, a prog cannot be
    // turned into the resource it names and is left out.
    bool locator;
    // What the task uses besides its rule, as describe() prints it.
    std::vector<std::string> expected;
};

// A document of n bytes or more: a job file padded with a comment.
std::string padded(std::size_t n) {
    // The markup around the filler adds 52 bytes, so padded(60 * 1024) is 61492 bytes long and
    // padded(64 * 1024) is 65588. A parser skips the comment, so both documents name big.job and
    // only their size tells them apart.
    return "<treljob><!--" + std::string(n, 'x') + "--><jobname>big.job</jobname></treljob>";
}

const std::vector<EventCase>& eventCases() {
    // Built on the first call and shared by later ones, so the returned reference stays valid. A
    // file is printed as name@path, where the name is what follows the last separator; "jobs/" has
    // nothing after it and keeps its whole text as name. Path and program are joined without
    // adding a separator, hence "/var/logload.log". A connection without a table records nothing,
    // not even its database, and a broken document does not stop the next one.
    static const std::vector<EventCase> cases = {
        {"progexec: the directory and the program are joined as they come",
         {"<progexec><path>/var/log/</path><prog>run.log</prog></progexec>",
          "<progexec><path>/var/log</path><prog>load.log</prog></progexec>"},
         false,
         {"File:load.log@/var/logload.log", "File:run.log@/var/log/run.log"}},
        {"filelog", {"<filelog><path>C:\\logs\\</path><name>load.log</name></filelog>"}, false,
         {"File:load.log@C:\\logs\\load.log"}},
        {"filelog without path or name", {"<filelog><path/><name/></filelog>"}, false, {}},
        {"treljob on either separator, and without a directory",
         {"<treljob><jobname>/jobs/a.job</jobname></treljob>", "<treljob><jobname>C:\\jobs\\b.job</jobname></treljob>",
          "<treljob><jobname>c.job</jobname></treljob>", "<treljob><jobname>jobs/</jobname></treljob>"},
         false,
         {"File:a.job@/jobs/a.job", "File:b.job@C:\\jobs\\b.job", "File:c.job@c.job", "File:jobs/@jobs/"}},
        {"a key given twice: the last counts",
         {"<treljob><jobname>first.job</jobname><jobname>last.job</jobname></treljob>"}, false,
         {"File:last.job@last.job"}},
        {"profile with an empty prog and a log file without directory",
         {"<profile><prog></prog><logfile>p.log</logfile></profile>"}, false, {"File:p.log@p.log"}},
        {"profile: the located prog, the variable file and the log file",
         {"<profile><prog>jobs/customers.pjb</prog><varfile>/v/vars.txt</varfile><logdir>/logs/</logdir>"
          "<logfile>p.log</logfile></profile>"},
         true,
         {"File:p.log@/logs/p.log", "File:vars.txt@/v/vars.txt", "ProfileJob:customers"}},
        {"profile without a locator",
         {"<profile><prog>jobs/customers.pjb</prog><varfile>C:\\v\\vars.txt</varfile></profile>"}, false,
         {"File:vars.txt@C:\\v\\vars.txt"}},
        {"trellon: the prog found by its URI",
         {"<trellon><prog>/bin/trellon job.xml</prog><varfile>vars.txt</varfile><logfile>t.log</logfile></trellon>"},
         true,
         {"File:t.log@t.log", "File:vars.txt@vars.txt", "Task:trellon job"}},
        {"trellon: a prog the locator does not know", {"<trellon><prog>/bin/unknown.xml</prog></trellon>"}, true,
         {}},
        {"trellon without a locator", {"<trellon><prog>/bin/trellon job.xml</prog><varfile>v.txt</varfile></trellon>"},
         false,
         {"File:v.txt@v.txt"}},
        {"tablewrite without a table, and without a connection",
         {"<tablewrite><connect>DSN=sales</connect></tablewrite>",
          "<tablewrite><schema>dbo</schema><table>orders</table></tablewrite>"},
         false,
         {"Table:orders"}},
        {"tablewrite: the connection's own type", {"<tablewrite><connect>FILE=/d/shop.db;KVXTYPE=SQLITE</connect>"
                                                  "<table>items</table></tablewrite>"},
         false,
         {"Database:shop.db", "Table:items"}},
        {"an unknown root", {"<export><jobname>a.job</jobname><prog>p</prog></export>"}, true, {}},
        {"texts that are not documents, and one that is",
         {"not xml at all", "", "<treljob><jobname>a.job</jobname>", "<treljob><jobname>ok.job</jobname></treljob>"},
         false,
         {"File:ok.job@ok.job"}},
        {"a declared entity is not expanded",
         {"<!DOCTYPE treljob [<!ENTITY j \"secret.job\">]><treljob><jobname>&j;</jobname></treljob>",
          "<!DOCTYPE treljob [<!ENTITY k SYSTEM \"file:///etc/hostname\">]><treljob><jobname>k&k;</jobname></treljob>"},
         false,
         {"File:&j;@&j;", "File:k&k;@k&k;"}},
        {"an oversized document", {padded(64 * 1024)}, false, {}},
        {"a document under the size limit", {padded(60 * 1024)}, false, {"File:big.job@big.job"}},
    };
    return cases;
}

// Adds nothing to the fixture. The separate name makes this a suite of its own, with its own
// instantiation below.
class EventTest : public AnalysisTest {};

TEST_P(EventTest, EachRootAndKeyRecordsItsResources) {
    // Declared outside the loop because the service is handed a pointer to it, and because asked
    // must gather the requests of the whole run.
    KnownUriLocator locator;
    locator.know("jobs/customers.pjb", "customers", "ProfileJob", "REPOS-1|ProfileJob|5|P");
    // The document says "/bin/trellon job.xml", but the key is the file URI with the space written
    // as %20. The profile job above is known by the plain text of its prog.
    locator.know("file:///bin/trellon%20job.xml", "trellon job", "Task", "REPOS-1|Task|77|T");
    int n = 0;
    for (const EventCase& c : eventCases()) {
        SCOPED_TRACE(c.name);
        if (c.locator) {
            // Set again in each such case, because renewService() at the end of an earlier one has
            // replaced the service.
            locator.service = svc();
            svc()->setResourceLocator(&locator);
        }
        // Objects of earlier cases stay in the store, so the number keeps names apart.
        const std::string suffix = std::to_string(++n);
        const int rule = addRule("rule " + suffix);
        const int task = addTask("task " + suffix);
        ASSERT_TRUE(monitor()->addRuleToTask(task, rule));
        int sequence = 0;
        for (const std::string& document : c.documents) addEvent(task, rule, ++sequence, KvbString(document));

        ResourcePtr r = objectResource("Task", task);
        // Success is expected for malformed and oversized documents too: they are passed over and
        // do not fail the analysis.
        EXPECT_TRUE(analyze(r.get(), "Task", task)) << svc()->getErrorMessage().str();
        std::vector<std::string> expected = c.expected;
        // The rule is in each result, and its place depends on the other entries, for instance
        // after a ProfileJob and before a Table. The list is therefore sorted after it is added.
        expected.push_back("Rule:rule " + suffix);
        EXPECT_EQ(uses(r.get()), sorted(expected));
        // If the locator stayed, the case "profile without a locator" would record
        // ProfileJob:customers as well.
        if (c.locator) renewService();  // forgets the locator
    }
    // The case with the unknown prog expects no resources, which would also hold if the locator
    // had not been consulted. Only this check tells the two apart.
    EXPECT_NE(std::find(locator.asked.begin(), locator.asked.end(), "file:///bin/unknown.xml"), locator.asked.end())
        << "the locator is asked by URI";
}

INSTANTIATE_TEST_SUITE_P(Roads, EventTest, ::testing::ValuesIn(domaintest::kRoads), domaintest::roadName);

}  // namespace
}  // namespace analysistest
