/*
 * Reports POSIX file results as int codes and replaces text files whole. A writer's open() creates
 * a temporary, puts() gathers bytes in a buffer, and close() writes out the rest, syncs, closes
 * and renames the temporary over the target, so new text shows only at that last step. The first
 * error is kept in error_, stops later writing and is what close() returns; a failed or discarded
 * write removes its temporary. Failures armed through kvfFailNext sit in one process-wide table
 * and are used up by the step that meets them.
 */
#include "kvfile/kvfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Text is gathered up to this size before it goes to the temporary.
constexpr std::size_t kBufferLimit = 64 * 1024;

// Indexed by the value of KvfStep, 0 meaning nothing armed; a step added with the value 5 or more
// needs a larger array.
std::atomic<int> gFailNext[5];

std::atomic<int>& failSlot(KvfStep step) { return gFailNext[static_cast<int>(step)]; }

// The armed failure for step, consumed; 0 when none.
int takeFailure(KvfStep step) { return failSlot(step).exchange(0); }

// An errno of 0 becomes EIO, so a failed call never comes back as 0, which fail() would take for
// success.
int codeOf(int err) {
    if (err == ENOENT) return KVF_MISSING;
    return err != 0 ? err : EIO;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable. A failure here comes after the target was
// already replaced whole, so it is not reported.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

// Only a null path is an argument error; an empty one goes to stat() and comes back as
// KVF_MISSING. Links are followed, so a dangling link is missing too.
int kvfStat(const KvbString& path) {
    if (path.isNull()) return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return KVF_OK;
    return codeOf(errno);
}

KvbString kvfErrdesc(int code) {
    if (code == KVF_OK) return KvbString("Success");
    if (code == KVF_PATH_TOO_LONG) return KvbString("The path is longer than its buffer allows");
    const int err = code == KVF_MISSING ? ENOENT : code;
    if (err > 0) {
        // Null for a number the C library does not know, which then falls to the numbered text
        // below.
        if (const char* text = strerrordesc_np(err)) return KvbString(text);
    }
    return KvbString("Unknown file error " + std::to_string(code));
}

int kvfPathCat(const KvbString& folder, const KvbString& name, char* out, std::size_t size) {
    if (out == nullptr || name.isEmpty()) return EINVAL;
    std::string joined = folder.isNull() ? std::string() : folder.str();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name.view();
    // The NUL counts: "/ab" and "t" make 5 characters and need a size of 6. With too small a
    // buffer out becomes "", or stays untouched when size is 0.
    if (joined.size() + 1 > size) {
        if (size > 0) out[0] = '\0';
        return KVF_PATH_TOO_LONG;
    }
    std::memcpy(out, joined.data(), joined.size());
    out[joined.size()] = '\0';
    return KVF_OK;
}

int kvfUnlink(const KvbString& path) {
    if (path.isEmpty()) return EINVAL;
    if (::unlink(path.c_str()) != 0) return codeOf(errno);
    return KVF_OK;
}

int kvfRename(const KvbString& from, const KvbString& to) {
    if (from.isEmpty() || to.isEmpty()) return EINVAL;
    // Checked after the arguments, so a refused call leaves the failure armed. The writer's
    // close() takes from the same slot.
    if (const int injected = takeFailure(KvfStep::Rename)) return injected;
    if (::rename(from.c_str(), to.c_str()) != 0) return codeOf(errno);
    return KVF_OK;
}

int kvfRenameNoReplace(const KvbString& from, const KvbString& to) {
    if (from.isEmpty() || to.isEmpty()) return EINVAL;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return KVF_OK;
    // Only these two codes lead to the fallback; others, such as EEXIST for a taken name, are
    // final.
    if (errno != EINVAL && errno != ENOSYS) return codeOf(errno);
    // A file system without the flag: a second name that cannot replace
    // anything, then the first name goes. link() names a symbolic link
    // itself, as the rename would.
    if (::link(from.c_str(), to.c_str()) != 0) return codeOf(errno);
    // If the old name cannot go, the new one is taken back so the file keeps a single name. The
    // code is saved first, since the second unlink() may change errno.
    if (::unlink(from.c_str()) != 0) {
        const int code = codeOf(errno);
        (void)::unlink(to.c_str());
        return code;
    }
    return KVF_OK;
}

namespace {
// Inode numbers are unique only within one file system, so the device belongs to the identity.
KvfIdentity identityOf(const struct stat& st) {
    KvfIdentity id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return id;
}
}  // namespace

int kvfIdentityOf(const KvbString& path, KvfIdentity* out, bool* isLink) {
    if (path.isEmpty() || out == nullptr) return EINVAL;
    struct stat st;
    // lstat() sees the link itself, the stat() below its target. For a dangling link isLink is set
    // to true and the result is KVF_MISSING, with out untouched.
    if (isLink != nullptr) {
        if (::lstat(path.c_str(), &st) != 0) return codeOf(errno);
        *isLink = S_ISLNK(st.st_mode);
    }
    if (::stat(path.c_str(), &st) != 0) return codeOf(errno);
    *out = identityOf(st);
    return KVF_OK;
}

int kvfIdentityOfDescriptor(int fd, KvfIdentity* out) {
    if (fd < 0 || out == nullptr) return EINVAL;
    struct stat st;
    if (::fstat(fd, &st) != 0) return codeOf(errno);
    *out = identityOf(st);
    return KVF_OK;
}

// A code of 0 disarms the step; arming again replaces the earlier code.
void kvfFailNext(KvfStep step, int code) { failSlot(step).store(code); }

void kvfSetFailNextWrite(int code) { kvfFailNext(KvfStep::Write, code); }

// ---------------------------------------------------------------- KvfTextWriter

KvfTextWriter::~KvfTextWriter() { discard(); }

// Keeps the first failure. A code of 0 changes nothing, so flushBuffer()'s result can be passed
// straight in.
void KvfTextWriter::fail(int code) {
    if (error_ == 0) error_ = code;
}

int KvfTextWriter::open(const KvbString& path) { return openFile(path, nullptr); }

int KvfTextWriter::open(const KvbString& path, const KvbString& temporary) {
    // Opening the temporary truncates it, so using the target's own name would empty the target
    // before close().
    if (temporary.isEmpty() || temporary == path) return EINVAL;
    return openFile(path, &temporary);
}

// Members are set only once the temporary is open, so a failed open leaves the writer as it was.
int KvfTextWriter::openFile(const KvbString& path, const KvbString* fixedTemporary) {
    if (isOpen()) return EBUSY;
    if (path.isEmpty()) return EINVAL;

    struct stat target;
    bool keepMode = false;
    if (::stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return EISDIR;
        keepMode = S_ISREG(target.st_mode);
    } else if (errno != ENOENT) {
        return codeOf(errno);
    }

    if (const int injected = takeFailure(KvfStep::Open)) return injected;

    int fd = -1;
    std::string temporary;
    if (fixedTemporary != nullptr) {
        // A fixed name is the caller's choice; a leftover of a crashed run is
        // simply overwritten, but a link planted there is never followed.
        temporary = fixedTemporary->str();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return codeOf(errno);
    } else {
        // A name no other writer of this or another process picks at the same
        // time; O_EXCL keeps us from ever writing into someone else's file.
        static std::atomic<unsigned> counter{0};
        // For process 42 the first name is the path plus ".tmp42_0", in the target's folder so the
        // rename stays on one file system. A taken name moves on to the next number; any other
        // error ends the search.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary =
                path.str() + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return codeOf(errno);
        }
        if (fd < 0) return EEXIST;
    }
    // The rename puts the temporary's inode in the target's place, so its permissions must be
    // copied here; fchmod() is not narrowed by the umask.
    if (keepMode) (void)::fchmod(fd, target.st_mode & 07777);

    fd_ = fd;
    error_ = 0;
    target_ = path;
    temporary_ = KvbString(temporary);
    buffer_.clear();
    return KVF_OK;
}

int KvfTextWriter::flushBuffer() {
    // Returns before the armed failure is looked at, so an empty flush does not use it up.
    if (buffer_.empty()) return KVF_OK;
    if (const int injected = takeFailure(KvfStep::Write)) return injected;
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        // write() may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return codeOf(errno);
        }
        // Without this a write that takes nothing would loop forever.
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return KVF_OK;
}

int KvfTextWriter::puts(std::string_view text) {
    if (!isOpen()) return EBADF;
    if (error_ != 0) return error_;
    if (const int injected = takeFailure(KvfStep::Write)) {
        fail(injected);
        return error_;
    }
    buffer_.append(text);
    // Tested after the append, so the buffer may pass 65536 bytes: pieces of 7001 are flushed
    // together at the tenth, at 70010.
    if (buffer_.size() >= kBufferLimit) fail(flushBuffer());
    return error_;
}

int KvfTextWriter::close() {
    if (!isOpen()) return EBADF;
    if (error_ == 0) fail(flushBuffer());
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (error_ == 0) {
        if (const int injected = takeFailure(KvfStep::Sync))
            fail(injected);
        else if (::fsync(fd_) != 0)
            fail(codeOf(errno));
    }
    // The descriptor is released whatever happened before; a failed close can
    // mean the data never reached the disk, so it counts as a failure.
    const int closed = ::close(fd_);
    // Saved at once, before later calls can change errno.
    const int closeErr = errno;
    fd_ = -1;
    if (const int injected = takeFailure(KvfStep::Close))
        fail(injected);
    else if (closed != 0)
        fail(codeOf(closeErr));
    if (error_ == 0) {
        if (const int injected = takeFailure(KvfStep::Rename))
            fail(injected);
        else if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            fail(codeOf(errno));
    }

    // Kept aside because the state is reset below, which lets the same writer be opened again.
    const int result = error_;
    if (result != 0)
        ::unlink(temporary_.c_str());
    else
        syncFolder(folderOf(target_.str()));
    error_ = 0;
    buffer_.clear();
    temporary_.setNull();
    return result;
}

// Does nothing once the writer is closed, so the destructor cannot touch a finished target.
void KvfTextWriter::discard() {
    if (!isOpen()) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    error_ = 0;
    buffer_.clear();
    temporary_.setNull();
}
