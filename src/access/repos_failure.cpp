#include "access/repos_failure.h"

#include <vector>

#include "dac/dac.h"
#include "kvlog/kvlog.h"

KvbString reposBackendReason(ReposDataAccess* backend) {
    const KvbString detail = backend->getLastError();
    if (detail.isEmpty()) return backend->getErrorMessage();
    return dacMaskPasswords(detail);
}

KvbString reposOneLine(const KvbString& text) {
    const std::string_view view = text.view();
    if (text.isNull() || view.find_first_of("\r\n") == std::string_view::npos) return text;
    return KvbString(kvlogOneLine(view));
}

KvbString reposJoinReason(const KvbString& words, const KvbString& reason) {
    if (reason.isEmpty()) return words.isNull() ? KvbString("") : words;
    if (words.isEmpty()) return reason;
    if (words.endsWith(reason)) return words;
    const KvbString separator = words.endsWith(KvbString(":")) || words.endsWith(KvbString("."))
                                    ? KvbString(" ")
                                    : KvbString(": ");
    return words + separator + reason;
}

KvbString reposBackendFailure(ReposDataAccess* backend) {
    const KvbString general = backend->getErrorMessage();
    const KvbString detail = backend->getLastError();
    if (detail.isEmpty() || detail.equals(general)) return general;
    if (general.isEmpty()) return dacMaskPasswords(detail);
    return general + KvbString(" ") + dacMaskPasswords(detail);
}

namespace {
thread_local int t_expectedFailureScopes = 0;
thread_local int t_publicCalls = 0;
// kvlogErrorRecordCount() when the outermost public call began.
thread_local std::uint64_t t_callRecordsAtEntry = 0;
}  // namespace

namespace {
std::atomic<std::uint64_t> g_nextThreadKey{1};
// Set once the calling thread's life below is destroyed: it is not touched
// again (a thread-local destroyed at the thread's end is not made anew).
thread_local bool t_lifeEnded = false;

struct ThreadLifeFlag {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::weak_ptr<ReposThreadEndListener>> listeners;
    ~ThreadLifeFlag() {
        // The life reads over before anyone is told, so that whoever is told
        // and looks finds it over.
        flag->store(false, std::memory_order_release);
        t_lifeEnded = true;
        for (const auto& kept : listeners)
            if (const auto listener = kept.lock()) listener->threadEnded();
    }
};
thread_local ThreadLifeFlag t_life;
}  // namespace

void reposTellAtThreadEnd(const std::shared_ptr<ReposThreadEndListener>& listener) {
    if (t_lifeEnded || listener == nullptr) return;
    auto& listeners = t_life.listeners;
    // Listeners that are gone leave room; a thread registers with few
    // objects, so the look for the same one stays short.
    std::erase_if(listeners, [](const auto& kept) { return kept.expired(); });
    for (const auto& kept : listeners)
        if (kept.lock() == listener) return;
    listeners.push_back(listener);
}

std::uint64_t reposDrawThreadKey() {
    if (t_reposThreadKey == 0) t_reposThreadKey = g_nextThreadKey.fetch_add(1, std::memory_order_relaxed);
    return t_reposThreadKey;
}

ReposThreadLife ReposThreadLife::current() {
    // A thread past its end keeps what it touches under a life already over.
    if (t_lifeEnded) return ReposThreadLife();
    return ReposThreadLife(t_life.flag);
}

bool reposBackendRecorded(ReposDataAccess* backend, const KvbString& text) {
    auto* source = dynamic_cast<ReposRecordedFailures*>(backend);
    if (source == nullptr || text.isEmpty()) return false;
    const KvbString last = backend->getLastError();
    // Either side may have been kept on one line already.
    if (last.isEmpty() || !reposOneLine(dacMaskPasswords(text)).endsWith(reposOneLine(dacMaskPasswords(last))))
        return false;
    return source->lastErrorRecorded();
}

ReposPublicCall::ReposPublicCall() {
    if (t_publicCalls++ == 0) t_callRecordsAtEntry = kvlogErrorRecordCount();
}

ReposPublicCall::~ReposPublicCall() { --t_publicCalls; }

bool reposCallRecorded() { return t_publicCalls > 0 && kvlogErrorRecordCount() != t_callRecordsAtEntry; }

bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text,
                        bool recordedBelow) {
    reposLog(logger, recordedBelow ? KVLOG_INFO : KVLOG_ERROR, sourceFile, line, "%S", text);
    return !recordedBelow;
}

bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text) {
    return reposRecordFailure(logger, sourceFile, line, text, reposCallRecorded());
}

void reposRecordNotice(Logger* logger, const char* sourceFile, int line, const KvbString& text) {
    const std::uint64_t before = kvlogErrorRecordCount();
    reposLog(logger, KVLOG_ERROR, sourceFile, line, "%S", text);
    t_callRecordsAtEntry += kvlogErrorRecordCount() - before;
}

ReposExpectedFailures::ReposExpectedFailures() { ++t_expectedFailureScopes; }
ReposExpectedFailures::~ReposExpectedFailures() { --t_expectedFailureScopes; }
bool reposFailuresExpected() { return t_expectedFailureScopes > 0; }
