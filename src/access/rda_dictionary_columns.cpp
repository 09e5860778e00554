// The column lists of the compiled dictionaries, beside the dictionary they
// are read from: what the data access objects select by when they name a
// table's columns (RDA_BaseImpl::getColumnListUnlocked).
#include <string>
#include <unordered_map>
#include <vector>

#include "access/rda_impl.h"
#include "schema/repos_tables.h"

namespace {

// The column names of every table of a compiled dictionary, in dictionary
// order, with the metric placeholder standing for MET_0 ... MET_23 in its
// place. The dictionaries never change, so each is walked once per process
// instead of once per column list (the data access objects ask for one with
// nearly every query).
class DictionaryColumns {
public:
    template <class Get>
    explicit DictionaryColumns(Get get) {
        bool previousEnd = false;
        for (int index = 0;; ++index) {
            const ColumnSpec* spec = get(index);
            if (isEndRecord(spec)) {
                if (previousEnd || index == 0) break;
                previousEnd = true;
                continue;
            }
            previousEnd = false;
            std::vector<std::string>& names = tables_[spec->tableName];
            if ((spec->flags & MetricColumns) != 0) {
                for (int i = 0; i < 24; ++i) names.push_back("MET_" + std::to_string(i));
            } else if (spec->columnName != nullptr) {
                names.emplace_back(spec->columnName);
            }
        }
        for (const auto& [table, names] : tables_) {
            KvbString list("");
            for (const std::string& name : names) {
                if (!list.isEmpty()) list.append(", ");
                list.append(std::string_view(name));
            }
            lists_.emplace(table, list);
        }
    }

    // Appends the columns of tableKey, each behind "alias." when an alias is
    // given; nothing for a table the dictionary lacks.
    void append(const KvbString& tableKey, const char* alias, KvbString* result) const {
        if (tableKey.isNull()) return;
        const std::string key(tableKey.view());
        const bool withAlias = alias != nullptr && alias[0] != '\0';
        if (!withAlias) {
            const auto found = lists_.find(key);
            if (found != lists_.end()) result->append(found->second);
            return;
        }
        const auto found = tables_.find(key);
        if (found == tables_.end()) return;
        for (const std::string& name : found->second) {
            if (!result->isEmpty()) result->append(", ");
            result->append(std::string_view(alias));
            result->append('.');
            result->append(std::string_view(name));
        }
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> tables_;
    std::unordered_map<std::string, KvbString> lists_;
};

const DictionaryColumns& mainDictionaryColumns() {
    static const DictionaryColumns columns([](int i) { return getColumnSpec(i); });
    return columns;
}

const DictionaryColumns& ncoaDictionaryColumns() {
    static const DictionaryColumns columns([](int i) { return getNCOAColumnSpec(i, false); });
    return columns;
}

}  // namespace

KvbString RDA_BaseImpl::getColumnListUnlocked(const KvbString& tableKey, const char* alias) {
    KvbString result("");
    mainDictionaryColumns().append(tableKey, alias, &result);
    if (result.isEmpty()) ncoaDictionaryColumns().append(tableKey, alias, &result);
    if (result.isEmpty()) {
        if (alias != nullptr && alias[0] != '\0') {
            result = KvbString(alias);
            result.append(".*");
        } else {
            result = KvbString("*");
        }
    }
    return result;
}
