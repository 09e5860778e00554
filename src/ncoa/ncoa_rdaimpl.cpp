// The NCOA data access object.
#include "ncoa/ncoa_rdaimpl.h"

#include <atomic>
#include <cstring>
#include <new>

#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"
#include "schema/repos_tables.h"

namespace {

constexpr const char* kSource = "ncoa_rdaimpl";
constexpr const char* kRunTable = "NCOAEX";

std::atomic<bool> gFailNextMap{false};

}  // namespace

void ncoaFailNextRunColumnMap() { gFailNextMap.store(true); }

NCOARDAImpl::NCOARDAImpl(ReposDataAccess* backend) : BaseRDAImpl(backend) {}

NCOARDAImpl::~NCOARDAImpl() = default;

bool NCOARDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    return BaseRDAImpl::beginTransaction(immediate, outBusy);
}

bool NCOARDAImpl::endTransaction(bool commit) { return BaseRDAImpl::endTransaction(commit); }

KvbString NCOARDAImpl::getErrorMessage(KvbString& text) {
    return BaseRDAImpl::getErrorMessage(text);
}

void NCOARDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    BaseRDAImpl::setDDLCallback(callback);
}

void NCOARDAImpl::release() { BaseRDAImpl::release(); }

bool NCOARDAImpl::buildRunColumnMap() {
    if (!runColumns.empty()) return true;
    try {
        if (gFailNextMap.exchange(false)) throw std::bad_alloc();
        int key = 0;
        // The header columns of the run table come from the table dictionary,
        // the statistics from the run-detail list; both walks end at two
        // records in a row without a column name (the closing end records).
        for (bool runDetails : {false, true}) {
            int unnamed = 0;
            for (int index = 0; unnamed < 2; ++index) {
                const ColumnSpec* spec = getNCOAColumnSpec(index, runDetails);
                if (spec->columnName == nullptr) {
                    ++unnamed;
                    continue;
                }
                unnamed = 0;
                if (spec->tableName == nullptr || std::strcmp(spec->tableName, kRunTable) != 0)
                    continue;
                runColumns.emplace(
                    key++, NCOARunColumn{KvbString(spec->columnName),
                                         KvbDatavar(static_cast<kvbType>(spec->type)), spec->type,
                                         spec->size});
            }
        }
    } catch (const std::bad_alloc&) {
        runColumns.clear();
        logger->logText(KVLOG_ERROR, kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 530));
        return false;
    }
    return true;
}
