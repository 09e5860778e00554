/*
 * Lists the regular files of one folder and hands their names out one at a time. init reads the
 * whole folder into names_ and closes it before it returns, so a file that comes or goes later
 * does not change the listing. position_ counts from 1, so next must be called once before getName
 * or getFullPathName yields a name. A failed init returns false, leaves names_ empty and keeps the
 * reason in error_.
 */
#include "kvbase/kvb_dirlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"

namespace {

// Lets unique_ptr close the folder on each way out of init, the early returns included.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The result is built from the returned pointer, not from buf: the GNU strerror_r may answer with
// a fixed string and leave buf untouched.
KvbString errnoText(int err) {
    char buf[256];
    return KvbString(strerror_r(err, buf, sizeof buf));
}

}  // namespace

bool KvbDirectoryListing::init(const KvbString& folder, int mode) {
    folder_ = folder;
    names_.clear();
    position_ = 0;
    error_ = KvbString("");
    if (mode != kRegularFiles) {
        error_ = kvbStringFormat(
            "The folder \"%S\" cannot be listed: listing mode %d is not supported", folder, mode);
        return false;
    }
    if (folder.isEmpty()) {
        error_ = KvbString("A folder cannot be listed: no folder name was given");
        return false;
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        error_ =
            kvbStringFormat("The folder \"%S\" cannot be listed: %S", folder, errnoText(errno));
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is reset on each turn because a failed stat of the entry before may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                // Saved first, since the calls that follow may change errno.
                const int err = errno;
                // A listing cut short by an error is dropped whole, so it cannot pass for a
                // complete one.
                names_.clear();
                error_ = kvbStringFormat("The folder \"%S\" cannot be listed: %S", folder,
                                         errnoText(err));
                return false;
            }
            break;
        }
        KvbString name(entry->d_name);
        if (name == KvbString(".") || name == KvbString("..")) continue;
        // stat, not lstat: a link to a file counts as a file; a dangling link
        // or a link to a folder does not.
        struct stat st {};
        if (::stat(kvbConcatPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names_.push_back(std::move(name));
    }
    // The second comparison orders names that the first one calls equal; without it their order
    // could vary with the order readdir gave.
    std::sort(names_.begin(), names_.end(), [](const KvbString& a, const KvbString& b) {
        const int c = a.compare(b, false);
        return c != 0 ? c < 0 : a.compare(b, true) < 0;
    });
    return true;
}

bool KvbDirectoryListing::next() {
    // Stops one past the end: with 2 names position_ goes 1, 2, 3 and stays 3, so further calls
    // keep returning false.
    if (position_ <= names_.size()) ++position_;
    return position_ <= names_.size();
}

KvbString KvbDirectoryListing::getName() const {
    if (position_ == 0 || position_ > names_.size()) return KvbString();
    return names_[position_ - 1];
}

KvbString KvbDirectoryListing::getFullPathName() const {
    if (position_ == 0 || position_ > names_.size()) return KvbString();
    return kvbConcatPath(folder_, names_[position_ - 1]);
}
