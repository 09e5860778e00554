// A copy into a target that keeps fewer bytes inline than the source: a name
// the repository finds again by equality and the target could not find is
// refused before anything is written; names that fit are found again.
#include "copy_support.h"
#include "kvlog/kvlog.h"
#include "reposadmin/common_repository_data_access.h"

namespace copytest {
namespace {

class CopyNames : public CopyFixture, public ::testing::Test {
  protected:
    void SetUp() override { prepare(); }
};

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Whether the target's own look-up by name finds the object.
bool foundByName(Repository* repository, bool rule, const std::string& name) {
    Owned<CommonRepositoryDataAccess> common(repository->createCommonDataAccess());
    if (!common) return false;
    CursorPtr rows(rule ? common->findRule(-1, KvbString(name), KvbString(""))
                        : common->findCustomMetric(-1, KvbString(name), KvbString("")));
    return rows && rows->next() == FETCH_ROW;
}

TEST_F(CopyNames, ANameTheTargetCouldNotFindAgainRefusesTheCopy) {
    RepositoryImpl* target = make(Road::Postgres, "target");
    ASSERT_NE(target, nullptr);
    const int limit = target->getBackend()->getMaxTextLength();
    ASSERT_GT(limit, 0);
    struct Case {
        const char* label;
        bool rule;  // else a custom metric
        std::string name;
        bool copied;
    } const cases[] = {
        {"a rule name of the limit", true, std::string(limit, 'r'), true},
        {"a rule name one byte over", true, std::string(limit + 1, 'r'), false},
        {"a rule name over the limit in bytes, within it in characters", true,
         repeat("\xC3\xA9", limit / 2 + 1), false},
        {"a custom metric name over the limit", false, std::string(limit + 45, 'm'), false},
    };
    Db t(target);
    t.exec("INSERT INTO " + t.table("NOTCAT").str() + " (NCAT_ID, NCAT_DSC) VALUES (9, 'target only')");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RepositoryImpl* source = make(Road::Direct, "source" + std::to_string(++index));
        ASSERT_NE(source, nullptr);
        Db s(source);
        if (c.rule)
            s.exec("INSERT INTO RULE (RU_ID, RU_DESC, RU_TYPE) VALUES (7, ?, 'ROW')", {KvbDatavar(KvbString(c.name))});
        else
            s.exec("INSERT INTO CUSTM (CM_ID, CM_DESC) VALUES (7, ?)", {KvbDatavar(KvbString(c.name))});
        ASSERT_TRUE(foundByName(source, c.rule, c.name)) << "the source finds it";

        const auto before = t.rows("SELECT NCAT_ID, NCAT_DSC FROM " + t.table("NOTCAT").str() + " ORDER BY NCAT_ID");
        const std::string bigStrings = t.one("SELECT COUNT(*) FROM " + t.table("BIGSTR").str());
        KvlogCaptureScope capture;
        const bool copied = admin_->copyRepository(source, target);
        std::vector<std::string> failures;
        for (const KvlogRecord& r : capture.sink().records())
            if (r.level == KVLOG_ERROR) failures.push_back(r.text);
        EXPECT_EQ(copied, c.copied) << admin_->getErrorMessage().str();
        if (c.copied) {
            EXPECT_TRUE(foundByName(target, c.rule, c.name)) << "the target finds it by its name";
            EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
        } else {
            const std::string shown = c.name.size() > 60 ? c.name.substr(0, 60) + "..." : c.name;
            const std::string refusal = msg(1774, c.rule ? "rule" : "custom metric", shown,
                                            static_cast<int>(c.name.size()), limit)
                                            .str();
            EXPECT_EQ(admin_->getErrorMessage().str(), refusal);
            EXPECT_EQ(failures, std::vector<std::string>{refusal});
            EXPECT_EQ(t.rows("SELECT NCAT_ID, NCAT_DSC FROM " + t.table("NOTCAT").str() + " ORDER BY NCAT_ID"),
                      before)
                << "nothing of the target changed";
            EXPECT_EQ(t.one("SELECT COUNT(*) FROM " + t.table("BIGSTR").str()), bigStrings);
            EXPECT_FALSE(foundByName(target, c.rule, c.name));
        }
    }
}

}  // namespace
}  // namespace copytest
