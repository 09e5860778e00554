// The administration object and the library's entry points.
#include "repadmimpl.h"

#include <cstring>
#include <memory>

#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvfile/kvfile.h"
#include "kvlog/kvlog.h"
#include "reposadmin/entry_points.h"
#include "version.h"

namespace {

constexpr const char* kSource = "repadmimpl";
constexpr const char* kLoggerName = "KV.Repos.ReposAdmin.RepositoryAdminImpl";

// The reason of the last failed createRepositoryAdmin. Process-wide and, like
// the function that fills it, unguarded.
constexpr std::size_t kAdminErrorSize = 256;
char g_adminError[kAdminErrorSize];

// Copies at most 255 bytes of text, zero-terminated, cutting at a whole UTF-8
// character so that a reader never gets half a character at the end.
void setAdminError(std::string_view text) {
    const std::size_t n = kvbUtf8CutPoint(text, kAdminErrorSize - 1);
    std::memcpy(g_adminError, text.data(), n);
    g_adminError[n] = '\0';
}

// The allocation-failure text needs no allocation itself.
void setOutOfMemoryError() {
    const char* text = kvbMessageFormat(KVB_MODULE_REPOSITORY, 530);
    setAdminError(text != nullptr ? text : "Memory could not be allocated.");
}

}  // namespace

RepositoryAdminImpl::RepositoryAdminImpl(int flags, const KvbString& listFile)
    : errorText_(""), listFilePath_("") {
    log_ = kvlogGetLogger(kLoggerName);
    if ((flags & REPOSADMIN_NO_LIST_FILE) != 0) return;

    listFilePath_ = listFile.isNull() ? KvbString("") : listFile;
    // A missing list file is an empty list that the first write creates;
    // anything else that keeps us from the path is an error now rather than
    // at the first list operation.
    const int code = kvfStat(listFilePath_);
    if (code != KVF_OK && code != KVF_MISSING) {
        errorText_ = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1294, listFilePath_);
    }
}

RepositoryAdminImpl::~RepositoryAdminImpl() = default;

KvbString RepositoryAdminImpl::getErrorMessage() { return errorText_; }

void RepositoryAdminImpl::release() { delete this; }

void RepositoryAdminImpl::setStatusCallback(RepositoryStatusCallback* cb) {
    // Repositories call the callback without checking it; a null one would
    // crash them later, far from the call that caused it.
    statusCallback_ = cb != nullptr ? cb : &dummyCallback_;
}

int RepositoryAdminImpl::getSchemaVersion() { return REPOS_MAJOR_VERSION; }

KvbString RepositoryAdminImpl::getConfigFilePath() { return listFilePath_; }

bool RepositoryAdminImpl::notAvailable(const char* operation) {
    errorText_ = kvbStringFormat("%s: not available yet", operation);
    return false;
}

bool RepositoryAdminImpl::loadRepositoryList(bool, bool) { return notAvailable("loadRepositoryList"); }

bool RepositoryAdminImpl::getNextRepository(KvbString&, bool&, KvbString&, KvbString&, KvbString&,
                                            KvbString&, bool&) {
    return notAvailable("getNextRepository");
}

bool RepositoryAdminImpl::createRepository(const KvbString&, const KvbString&) {
    return notAvailable("createRepository");
}

bool RepositoryAdminImpl::createFileRepository(const KvbString&) {
    return notAvailable("createFileRepository");
}

bool RepositoryAdminImpl::deleteRepository(const KvbString&, const KvbString&) {
    return notAvailable("deleteRepository");
}

bool RepositoryAdminImpl::deleteFileRepository(const KvbString&) {
    return notAvailable("deleteFileRepository");
}

bool RepositoryAdminImpl::addRepository(const KvbString&, const KvbString&, const KvbString&, bool) {
    return notAvailable("addRepository");
}

bool RepositoryAdminImpl::removeRepository(const KvbString&) { return notAvailable("removeRepository"); }

bool RepositoryAdminImpl::setDefaultRepository(const KvbString&) {
    return notAvailable("setDefaultRepository");
}

Repository* RepositoryAdminImpl::openFileRepository(const KvbString&, bool) {
    notAvailable("openFileRepository");
    return nullptr;
}

Repository* RepositoryAdminImpl::openRepositoryByName(const KvbString&, bool) {
    notAvailable("openRepositoryByName");
    return nullptr;
}

Repository* RepositoryAdminImpl::openRepository(const KvbString&, const KvbString&, bool) {
    notAvailable("openRepository");
    return nullptr;
}

bool RepositoryAdminImpl::lookupRepository(const KvbString&, KvbString&, KvbString&, bool&) {
    return notAvailable("lookupRepository");
}

bool RepositoryAdminImpl::createRepositoryScript(const KvbString&, const KvbString&, const KvbString&) {
    return notAvailable("createRepositoryScript");
}

bool RepositoryAdminImpl::copyRepository(Repository*, Repository*) {
    return notAvailable("copyRepository");
}

extern "C" REPOSADMIN_API RepositoryAdmin* createRepositoryAdmin(int flags, const char* listFile) {
    if (listFile == nullptr && (flags & REPOSADMIN_NO_LIST_FILE) == 0) {
        // Only the start of the buffer is replaced, as callers have always seen it.
        static constexpr char kNoFile[] = "No repository config file specified";
        std::memcpy(g_adminError, kNoFile, sizeof kNoFile);
        return nullptr;
    }
    std::memset(g_adminError, 0, sizeof g_adminError);

    // Nothing may throw across the library boundary: an allocation failure
    // anywhere in the construction gives null and message 530.
    try {
        std::unique_ptr<RepositoryAdminImpl> admin(
            new RepositoryAdminImpl(flags, KvbString(listFile != nullptr ? listFile : "")));
        const KvbString error = admin->getErrorMessage();
        if (!error.isEmpty()) {
            setAdminError(error.view());
            return nullptr;
        }
        return admin.release();
    } catch (...) {
        // Allocation is the only thing the construction can fail at.
        setOutOfMemoryError();
    }
    return nullptr;
}

extern "C" REPOSADMIN_API const char* getRepositoryAdminError() { return g_adminError; }
