#pragma once

#include <string>
#include <string_view>

#include "kvbase/kvb_string.h"

// The file layer: status of a path, error texts, and a text writer that
// replaces its target only when the whole text reached the disk.
//
// Codes: 0 is success and KVF_MISSING (3) means the path, or a folder on the
// way to it, does not exist. Every other code is the operating system's error
// number (ENOTDIR, EACCES, EISDIR, ENOSPC, ...). ENOENT is always reported as
// KVF_MISSING, so callers need only test one value for "not there".

inline constexpr int KVF_OK = 0;
inline constexpr int KVF_MISSING = 3;
// kvfPathCat only: the joined path does not fit the caller's buffer. The
// number is ECHILD's, which no file operation gives, so it cannot be mistaken
// for an error of the operating system here.
inline constexpr int KVF_PATH_TOO_LONG = 10;

// 0 when something exists at path (file, folder or other), KVF_MISSING when it
// does not, another code when the answer cannot be had (e.g. ENOTDIR when a
// folder on the way is a regular file). A null path gives EINVAL.
int kvfStat(const KvbString& path);

// The text of a code of this layer; never null, for any value.
KvbString kvfErrdesc(int code);

// Joins folder and name into out, a buffer of size bytes: one "/" between
// them (none added when folder ends with one; an empty folder gives name
// alone), NUL-terminated. 0, or KVF_PATH_TOO_LONG when the path and its NUL
// do not fit; out then holds an empty string (when size > 0). EINVAL for a
// null out, a null or empty name.
int kvfPathCat(const KvbString& folder, const KvbString& name, char* out, std::size_t size);

// Writes a text file by way of a temporary beside the target: open() creates
// the temporary in the target's folder, puts() appends to it, and close()
// flushes, syncs and closes it and renames it over the target. The target is
// therefore either untouched or wholly replaced; it is never seen half-written.
//
// Failures: every call returns 0 or a code. The first failure is kept: later
// puts() calls write nothing and return it, and close() returns it too. When
// close() returns non-zero, or the writer is destroyed or discarded without a
// successful close(), the temporary is removed and the target is as it was.
//
// One writer is used by one thread at a time. It may be opened again after
// close() or discard().
class KvfTextWriter {
  public:
    KvfTextWriter() = default;
    ~KvfTextWriter();
    KvfTextWriter(const KvfTextWriter&) = delete;
    KvfTextWriter& operator=(const KvfTextWriter&) = delete;

    // Creates the temporary for path. An existing target keeps its permission
    // bits in the replacement. Fails with EBUSY when the writer is already
    // open, EISDIR when path is a folder, EINVAL for a null or empty path,
    // KVF_MISSING when the folder does not exist.
    int open(const KvbString& path);

    // As open(path), but the temporary has the fixed name temporary (a file
    // beside the target, e.g. path + ".t"), which is replaced when a stale one
    // is left over from an earlier run. The name must not be the target's.
    // A symbolic link at temporary is refused (ELOOP) rather than followed.
    int open(const KvbString& path, const KvbString& temporary);

    // Appends bytes exactly as given (no line-end translation). EBADF when
    // not open.
    int puts(std::string_view text);
    int puts(const KvbString& text) { return puts(text.view()); }
    int puts(const char* text) { return puts(std::string_view(text ? text : "")); }

    // Finishes the file and renames it over the target; returns the first
    // failure of the whole write (EBADF when not open). Either way the writer
    // is closed afterwards.
    int close();

    // Drops the temporary; the target stays as it was.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    const KvbString& targetPath() const { return target_; }
    // The temporary's path while open, for diagnostics.
    const KvbString& temporaryPath() const { return temporary_; }

  private:
    int openFile(const KvbString& path, const KvbString* fixedTemporary);
    int flushBuffer();
    void fail(int code);

    int fd_ = -1;
    int error_ = 0;
    KvbString target_;
    KvbString temporary_;
    std::string buffer_;
};

// Removes the file at path: 0, KVF_MISSING when there is none, another code
// otherwise (a folder is not removed).
int kvfUnlink(const KvbString& path);

// Renames from over to in one step (to is replaced when it exists): 0 or a
// code. The Rename step of the test seam below applies.
int kvfRename(const KvbString& from, const KvbString& to);

// Renames from to to only when nothing is at to (EEXIST otherwise, both left
// as they were): 0 or a code. A symbolic link at from is renamed, not what it
// points to.
int kvfRenameNoReplace(const KvbString& from, const KvbString& to);

// Which file a path or an open descriptor names: two names of one file, and
// a descriptor open on it, have the same identity.
struct KvfIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const KvfIdentity&) const = default;
};
// The identity of the file at path, a symbolic link followed; *isLink (may be
// null) tells whether path itself is a symbolic link. 0, KVF_MISSING (also
// for a link whose target is gone) or another code.
int kvfIdentityOf(const KvbString& path, KvfIdentity* out, bool* isLink = nullptr);
// The identity of the file open on descriptor fd: 0 or a code.
int kvfIdentityOfDescriptor(int fd, KvfIdentity* out);

// Test seam: makes the next operation of the given step, in any writer of the
// process, fail with code (non-zero) instead of doing it; 0 cancels. Each armed
// failure fires once. Tests use it to reach failures a real disk rarely gives.
enum class KvfStep {
    Open,    // creating the temporary
    Write,   // the next puts(), or writing out buffered text at close()
    Sync,    // fsync of the temporary
    Close,   // closing the temporary
    Rename,  // renaming the temporary over the target, or kvfRename
};
void kvfFailNext(KvfStep step, int code);
// Shorthand for kvfFailNext(KvfStep::Write, code).
void kvfSetFailNextWrite(int code);
