// The frame every domain data access object shares.
#include "base_rdaimpl_frame.h"

#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"

namespace {

// Passed both to the logger and to the message lookup, so a logged line and its message text name
// the same source.
constexpr const char* kSource = "base_rdaimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.BaseRDA";

}  // namespace

BaseRDAImpl::BaseRDAImpl(ReposDataAccess* backendIn) {
    logger = kvlogGetLogger(kLoggerName);
    backend = backendIn;
}

BaseRDAImpl::~BaseRDAImpl() = default;

bool BaseRDAImpl::beginTransaction(bool immediate, bool* outBusy) {
    // On this path outBusy is left unwritten, so a caller that reads it after a false return must
    // have set it beforehand.
    if (backend == nullptr) {
        logger->logText(KVLOG_ERROR, kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return false;
    }
    return backend->beginTransaction(immediate, outBusy);
}

bool BaseRDAImpl::endTransaction(bool commit) {
    if (backend == nullptr) {
        logger->logText(KVLOG_ERROR, kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return false;
    }
    return backend->endTransaction(commit);
}

KvbString BaseRDAImpl::getErrorMessage(KvbString& text) {
    // Both branches assign, so old content of text never survives the call. Message 1161 goes to
    // the log alone and does not show up here.
    text = backend != nullptr ? backend->getErrorMessage() : KvbString("");
    return text;
}

void BaseRDAImpl::setDDLCallback(ReposDDLCallback* callback) {
    if (backend == nullptr) {
        logger->logText(KVLOG_ERROR, kSource, __LINE__,
                        kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161));
        return;
    }
    // The callback is handed to the shared backend and not kept here, so release() does not
    // withdraw it.
    backend->setDDLCallback(callback);
}

void BaseRDAImpl::release() {
    backend = nullptr;
    // The object must come from plain new, and no member may be touched afterwards. The virtual
    // destructor lets this delete destroy a derived object whole.
    delete this;
}

Logger* BaseRDAImpl::getLogger() { return logger; }
