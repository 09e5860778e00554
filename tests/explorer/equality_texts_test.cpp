// Texts the exploration object later finds again by equality (project names,
// identification definition names and locales) on every road: one byte over
// the backend's maximum text length is refused with nothing written, the
// limit itself is stored and found, and free texts keep no limit.
#include "explorer_test_support.h"

namespace domaintest {
namespace {

class ExplorerEqualityTextTest : public ExplorerTest {};

using Case = EqualityTextCase<ExplorerRepositoryDataAccess>;

TEST_P(ExplorerEqualityTextTest, OverLongNamesAreRefusedFreeTextsAreNot) {
    const int project = makeProject("Survey");
    recorder_.clear();
    int id = -1;

    using E = ExplorerRepositoryDataAccess;
    using T = const KvbString&;
    const std::vector<Case> cases = {
        {"createProject", "PRJ_NM", "MPRJ", [&](E* e, T t) { return e->createProject(t, "", "ann", 0, 0, &id); }},
        {"updateProject", "PRJ_NM", "MPRJ", [&](E* e, T t) { return e->updateProject(project, t, ""); }},
        {"addIdentificationDefinition", "IDENT_NM", "MIDDEF",
         [&](E* e, T t) { return e->addIdentificationDefinition(project, 1, t, true, "ENUSA", &id); }},
        {"addIdentificationDefinition", "LOCALE", "MIDDEF",
         [&](E* e, T t) { return e->addIdentificationDefinition(project, 1, "Name", true, t, &id); }},
    };
    expectOverLongRefused(explorer(), cases);
    EXPECT_EQ(id, -1) << "no id reaches the caller";
    EXPECT_TRUE(recorder_.calls().empty()) << "a refused write announces nothing";

    // The limit itself is stored as given and found again; free texts go
    // past it.
    const KvbString name = textOf(maxTextLength(), 'p');
    const KvbString comment = textOf(maxTextLength() + 800, 'c');
    int stored = -1;
    ASSERT_TRUE(explorer()->createProject(name, comment, "ann", 0, 0, &stored)) << backend()->getLastError().str();
    EXPECT_TRUE(explorer()->projectNameExists(name, 0));
    EXPECT_FALSE(explorer()->createProject(name, "", "ann", 0, 0, &id)) << "the stored name meets its duplicate";
    CursorPtr row(explorer()->getProject(stored));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->next(), FETCH_ROW);
    EXPECT_EQ(row->getString(1).str(), name.str());
    EXPECT_EQ(row->getString(3).str(), comment.str());
}

INSTANTIATE_TEST_SUITE_P(Roads, ExplorerEqualityTextTest, ::testing::ValuesIn(kRoads), roadName);

}  // namespace
}  // namespace domaintest
