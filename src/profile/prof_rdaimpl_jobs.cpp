// The profile data access object: profile job setups (the JSETUP row and the
// job as a whole).
#include <string>
#include <string_view>

#include "access/repos_owners.h"
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"
#include "reposadmin/fetch_status.h"

namespace {

constexpr const char* kProfileJobType = "ProfileJob";
constexpr int kCreated = 0;
constexpr int kModified = 2;

}  // namespace

const std::vector<const char*>& ProfileRDAImpl::profileJobChildTables() {
    static const std::vector<const char*> tables = {
        "JFRDA", "JRCFGS", "JFLD",   "JTBLMA", "JTBLRU", "JLNKFL", "JFLDME", "JTABLE", "JDSN",
        "JGMET", "JKEYVL", "JCMDMA", "JTBLME", "JCHPRP", "JCHART", "JALPRP", "JALERT", "JFLDPR"};
    return tables;
}

int ProfileRDAImpl::addProfileJob(const KvbString& name, const KvbString& description,
                                  const KvbString& uuid, double createdDate, double editedDate,
                                  const KvbString& createdUser, const KvbString& editedUser,
                                  int folderId) {
    if (!checkBackend(kSource, __LINE__)) return -1;
    if (!equalityTextsFit(kSource, __LINE__, {{"SU_NAME", name}, {"SU_UUID", uuid}})) return -1;
    // The name check and the insert are one step: two callers adding one
    // name at once would both find it free.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return -1;
    }
    if (!lockNames("JSETUP", {name}, kSource, __LINE__)) return -1;
    // A look-up that failed stops the add with its own reason: neither
    // "already exists" nor a free name.
    const LookupRow taken = profileJobRow(name, folderId);
    if (lookupFailed(taken, __LINE__)) return -1;
    if (taken.status == FETCH_ROW) {
        refuse(kSource, __LINE__,
               kvbStringFormat("Profile job [%S] already exists", name.isNull() ? KvbString("") : name));
        return -1;
    }
    int id = 0;
    if (!nextId("JSETUP", &id, kSource, __LINE__)) return -1;
    const KvbString sql = kvbStringFormat(
        "INSERT INTO %S (SU_ID, SU_NAME, SU_DESC, SU_UUID, SU_CRDAT, SU_EDDAT, SU_CRUSR, SU_EDUSR, "
        "FLDR_ID) VALUES (?,?,?,?,?,?,?,?,?)",
        tableName("JSETUP"));
    if (!exec(kSource, __LINE__, sql, nullptr, KvbDatavar(id), text(name), text(description),
              text(uuid), KvbDatavar(createdDate), KvbDatavar(editedDate), text(createdUser),
              text(editedUser), KvbDatavar(folderId)))
        return -1;
    if (!transaction.commit()) {
        logBackendError(kSource, __LINE__);
        return -1;
    }
    postObjectChanged(kCreated, kProfileJobType, id, text(uuid).asString());
    return id;
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJobs() {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JSETUP", "");
}

ReposDataAccessCursor* ProfileRDAImpl::getProfileJob(int suId) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    return selectRows(kSource, __LINE__, "JSETUP", " WHERE SU_ID=?", KvbDatavar(suId));
}

ReposDataAccessCursor* ProfileRDAImpl::findProfileJob(int suId, const KvbString& name,
                                                      const KvbString& uuid) {
    if (!checkBackend(kSource, __LINE__)) return nullptr;
    const char* column = nullptr;
    KvbDatavar value;
    if (suId > 0) {
        column = "SU_ID";
        value = KvbDatavar(suId);
    } else if (!uuid.isEmpty()) {
        column = "SU_UUID";
        value = KvbDatavar(uuid);
    } else if (!name.isEmpty()) {
        column = "SU_NAME";
        value = KvbDatavar(name);
    } else {
        return nullptr;
    }
    const std::string tail = std::string(" WHERE ") + column + "=?";
    // One look-up, one answer: one that found nothing has answered, and one
    // that failed answers with its reason (asked again by name, it would
    // wait for the same holder twice and record twice).
    return selectRows(kSource, __LINE__, "JSETUP", tail.c_str(), value);
}

bool ProfileRDAImpl::deleteProfileJobRows(int suId, const char* tableKey) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const KvbString sql = kvbStringFormat("DELETE FROM %S WHERE SU_ID=?", tableName(tableKey));
    return exec(kSource, __LINE__, sql, nullptr, KvbDatavar(suId));
}

bool ProfileRDAImpl::clearProfileJob(int suId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    for (const char* table : profileJobChildTables())
        if (!deleteProfileJobRows(suId, table)) return false;  // the scope rolls back
    if (transaction.commit()) return true;
    logBackendError(kSource, __LINE__);
    return false;
}

bool ProfileRDAImpl::deleteProfileJob(int suId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    // The level first: on a busy repository the call then waits once, not
    // once for the read of the path and again for the writes.
    ReposTransaction transaction(backend);
    if (!transaction.begin(true)) {
        logBeginFailure(kSource, __LINE__, transaction);
        return false;
    }
    // Path and identity are read while the row is still there.
    const DeleteNotice notice = prepareObjectDeleted(
        kProfileJobType, suId, "Error building path for profile=%d", kSource, __LINE__);
    if (!clearProfileJob(suId)) return false;
    const KvbString deleteJob =
        kvbStringFormat("DELETE FROM %S WHERE SU_ID=?", tableName("JSETUP"));
    if (!exec(kSource, __LINE__, deleteJob, nullptr, KvbDatavar(suId))) return false;

    const KvbString reportSql =
        kvbStringFormat("SELECT RPT_ID FROM %S WHERE SU_ID=?", tableName("REPORT"));
    ReposDataAccessCursor* reports = select(kSource, __LINE__, reportSql, KvbDatavar(suId));
    if (reports == nullptr) return false;
    const LookupRow report = firstRow(reports, nullptr);
    if (report.status == FETCH_END) {
        if (transaction.commit()) return true;
        logBackendError(kSource, __LINE__);
        return false;
    }
    if (report.status != FETCH_ROW) {
        // Committing here would report the job gone while its report stays.
        logBackendError(kSource, __LINE__);
        return false;
    }
    // Only the first report of the job goes with it, in this level: the
    // event is posted inside it and goes with its commit.
    postObjectDeleted(notice);
    // A report row without an id names no report to take along; asked for
    // report -1, the public delete refuses and records the refusal.
    if (report.value != -1 && !deleteReportJobs(-1, -1, report.value, false)) return false;
    if (transaction.commit()) return true;
    logBackendError(kSource, __LINE__);
    return false;
}

bool ProfileRDAImpl::updateReportProfileJob2(int suId, int rptId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const KvbString sql =
        kvbStringFormat("UPDATE %S SET SU_ID=? WHERE RPT_ID=?", tableName("REPORT"));
    return exec(kSource, __LINE__, sql, nullptr, KvbDatavar(suId), KvbDatavar(rptId));
}

bool ProfileRDAImpl::updateProfileJob(int suId, const KvbString& name, const KvbString& description,
                                      double editedDate, const KvbString& editedUser,
                                      int folderId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    if (!equalityTextsFit(kSource, __LINE__, {{"SU_NAME", name}})) return false;
    // The stored name decides between a change and a rename.
    KvbString storedName;
    {
        const KvbString sql =
            kvbStringFormat("SELECT SU_NAME FROM %S WHERE SU_ID=?", tableName("JSETUP"));
        ReposCursorPtr cursor(select(kSource, __LINE__, sql, KvbDatavar(suId)));
        if (!cursor) return false;
        // Unread, the name would send a rename event for a change.
        const int status = ::firstRow(cursor.get());
        if (status == FETCH_ERROR) {
            logBackendError(kSource, __LINE__);
            return false;
        }
        if (status == FETCH_ROW) storedName = cursor->getValue(0).asString();
    }
    const KvbString sql = kvbStringFormat(
        "UPDATE %S SET SU_NAME=?, SU_DESC=?, SU_EDDAT=?, SU_EDUSR=?, FLDR_ID=? WHERE SU_ID=?",
        tableName("JSETUP"));
    if (!exec(kSource, __LINE__, sql, nullptr, text(name), text(description),
              KvbDatavar(editedDate), text(editedUser), KvbDatavar(folderId), KvbDatavar(suId)))
        return false;
    const KvbString newName = text(name).asString();
    if (storedName.isNull() || storedName.compare(newName, true) == 0)
        postObjectChanged(kModified, kProfileJobType, suId, KvbString(""));
    else
        postObjectRenamed(kProfileJobType, suId, KvbString(""), storedName, newName);
    return true;
}

bool ProfileRDAImpl::profileJobExists(const KvbString& name, int folderId) {
    if (!checkBackend(kSource, __LINE__)) return false;
    const LookupRow row = profileJobRow(name, folderId);
    lookupFailed(row, __LINE__);
    return row.status == FETCH_ROW;
}

ProfileRDAImpl::LookupRow ProfileRDAImpl::profileJobRow(const KvbString& name, int folderId) {
    return firstRow(select(kSource, __LINE__, wholeRowsSql("JSETUP", " WHERE SU_NAME=? AND FLDR_ID=?"), text(name),
                           KvbDatavar(folderId)),
                    nullptr);
}
