#include "access/repos_failure.h"

#include "dac/dac.h"
#include "kvlog/kvlog.h"

KvbString reposBackendReason(ReposDataAccess* backend) {
    const KvbString detail = backend->getLastError();
    if (detail.isEmpty()) return backend->getErrorMessage();
    return dacMaskPasswords(detail);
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
struct RecordedFailure {
    bool noted = false;
    KvbString text;
};
thread_local RecordedFailure t_recorded;
}  // namespace

void reposNoteRecordedFailure(const KvbString& text) {
    t_recorded.noted = true;
    t_recorded.text = text;
}

bool reposWasRecorded(const KvbString& text) {
    if (!t_recorded.noted || t_recorded.text.isEmpty()) return false;
    return text.endsWith(dacMaskPasswords(t_recorded.text));
}

bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text) {
    if (reposWasRecorded(text)) {
        reposLog(logger, KVLOG_INFO, sourceFile, line, "%S", text);
        return false;
    }
    reposLog(logger, KVLOG_ERROR, sourceFile, line, "%S", text);
    reposNoteRecordedFailure(text);
    return true;
}
