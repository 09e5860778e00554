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

    bool endsWith(const KvbString& other) const {
        if (!noted || text.isEmpty()) return false;
        return other.endsWith(dacMaskPasswords(text));
    }
};
// The backend's last record, and the last record of an object or service
// above it, kept apart: see reposWasRecordedByBackend.
thread_local RecordedFailure t_recorded;
thread_local RecordedFailure t_objectRecorded;
thread_local int t_expectedFailureScopes = 0;
}  // namespace

void reposNoteRecordedFailure(const KvbString& text) {
    t_recorded.noted = true;
    t_recorded.text = text;
}

void reposNoteObjectFailure(const KvbString& text) {
    t_objectRecorded.noted = true;
    t_objectRecorded.text = text;
}

void reposForgetRecordedFailures() {
    t_recorded = RecordedFailure{};
    t_objectRecorded = RecordedFailure{};
}

bool reposWasRecorded(const KvbString& text) { return t_recorded.endsWith(text) || t_objectRecorded.endsWith(text); }

bool reposWasRecordedByBackend(const KvbString& text) { return t_recorded.endsWith(text); }

bool reposRecordFailure(Logger* logger, const char* sourceFile, int line, const KvbString& text) {
    if (reposWasRecorded(text)) {
        reposLog(logger, KVLOG_INFO, sourceFile, line, "%S", text);
        return false;
    }
    reposLog(logger, KVLOG_ERROR, sourceFile, line, "%S", text);
    reposNoteObjectFailure(text);
    return true;
}

ReposExpectedFailures::ReposExpectedFailures() { ++t_expectedFailureScopes; }
ReposExpectedFailures::~ReposExpectedFailures() { --t_expectedFailureScopes; }
bool reposFailuresExpected() { return t_expectedFailureScopes > 0; }
