// Deleting a repository's file: the whole file goes, with its journal and
// WAL, once it is known to be a repository's and to be the file that was
// checked. Everything in the file goes with it, an application's own
// objects included; deleteRepository keeps those.
#include <cerrno>
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "access/repos_transaction.h"
#include "admin/repadmimpl.h"
#include "admin/repcreate.h"
#include "admin/repositoryimpl.h"
#include "admin/repplace.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvfile/kvfile.h"

using namespace reposcreate;

namespace {

constexpr const char* kSource = "repdeletefile";

// A name of its own beside path, in the same folder, for the file a delete
// takes away from the path before it unlinks it.
KvbString privateNameBeside(const KvbString& path) {
    const std::string text = path.str();
    const std::size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    return KvbString(folder + ".deleting-" + kvbGetUUID().str());
}

}  // namespace

bool RepositoryAdminImpl::deleteFileRepository(const KvbString& path) {
    const ReposPublicCall publicCall;
    const KvbString fault = reposPathFault(path, "repository file");
    if (!fault.isEmpty()) return setError(fault) || failedCall(__LINE__);
    const KvbString deleting = kvbStringFormat("Delete file %S", path);
    if (kvfStat(path) == KVF_MISSING) {
        statusCallback_->reportMessage(deleting);
        return true;
    }

    // The file goes only when it is a repository's, decided under its write
    // lock: another program's database or any other file stays as it was,
    // and a repository that another connection is writing into is busy, not
    // gone under the writer. A file that SQLite cannot read (a text file)
    // fails the open with SQLite's reason.
    RepositoryHold repository(openFileRepositoryAt(path, false, true));
    if (!repository) return false;
    ReposDataAccess* backend = repository->getBackend();
    auto* rda = dynamic_cast<RDA_BaseImpl*>(backend);
    // In WAL mode a connection that merely has the file open holds no write
    // lock, yet goes on writing into the WAL of a file that is gone: the
    // file held alone is SQLite's own test that no other connection has it.
    if (rda != nullptr && !rda->holdFileAlone()) {
        setError(reposBackendFailure(backend));
        return recordFailure(__LINE__, errorText_);
    }
    ReposTransaction transaction(backend);
    if (!transaction.begin()) {
        setError(reposBackendFailure(backend));
        return recordFailure(__LINE__, errorText_);
    }
    if (!repository->readVersions()) {
        setError(repository->getErrorMessage());
        return recordFailure(__LINE__, errorText_);
    }
    int type = REPOSITORY_TYPE_NONE;
    repository->getVersionInfo(nullptr, &type, nullptr, nullptr);
    if (type == REPOSITORY_TYPE_NONE) {
        // What a creation that stopped half-way leaves (the whole dictionary,
        // or a database with no table at all) is a repository's; anything
        // else belongs to someone else.
        std::vector<PlaceRelation> place;
        KvbString reason;
        if (!reposListPlace(backend, PlaceCatalogue::SQLite, "", false, &place, &reason)) {
            setError(reason);
            return recordFailure(__LINE__, errorText_);
        }
        std::vector<std::string> tables;
        for (const PlaceRelation& relation : place) tables.push_back(relation.name);
        if (!tables.empty() && !holdsWholeDictionary(backend, dictionaryTables())) {
            setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1776, path,
                                     nameList(tables)));
            return recordFailure(__LINE__, errorText_);
        }
    }

    statusCallback_->reportMessage(deleting);
    // What was checked is the file the lock is held on; the path may name
    // another file by now (a restore or an editor's save renames one there).
    // The path's file is taken away to a name of this call's own, where
    // nothing can replace it, and is unlinked only when it is the file the
    // lock is held on; otherwise it goes back to the path.
    KvfIdentity checked;
    const int descriptor = rda != nullptr ? rda->openFileDescriptor() : -1;
    int code = descriptor >= 0 ? kvfIdentityOfDescriptor(descriptor, &checked) : EBADF;
    if (code != KVF_OK) {
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    const KvbString taken = privateNameBeside(path);
    code = kvfRenameNoReplace(path, taken);
    if (code != KVF_OK) {
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    KvfIdentity found;
    bool isLink = false;
    code = kvfIdentityOf(taken, &found, &isLink);
    if (code != KVF_OK || !(found == checked)) {
        // A link left dangling, or another file: back to the path, unless a
        // newer file took the path meanwhile; that one is not replaced.
        const int back = kvfRenameNoReplace(taken, path);
        const KvbString where =
            back == KVF_OK ? KvbString("That file was left at the path as it was.")
                           : kvbStringFormat("That file is now at \"%S\", as the path could not be given back to it (%S).",
                                             taken, kvfErrdesc(back));
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1795, path, where));
        return recordFailure(__LINE__, errorText_);
    }
    // A symbolic link goes by itself: its target is a file of its own name,
    // which SQLite opened by that name, and stays with its journal.
    code = kvfUnlink(taken);
    if (code != KVF_OK) {
        kvfRenameNoReplace(taken, path);
        setError(kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1778, path, kvfErrdesc(code)));
        return recordFailure(__LINE__, errorText_);
    }
    // The journal and WAL go with the file (a later creation at this path
    // must never meet a hot journal of the old one), after it: what is left
    // after a failure is then never a repository without its journal. The
    // write lock is held until the file is gone.
    if (!isLink)
        for (const char* suffix : {"-journal", "-wal", "-shm"}) kvfUnlink(path + KvbString(suffix));
    transaction.rollback();
    return true;
}
