#pragma once

// The exported entry points of libreposadmin. Plain C names, so a program may
// also look them up with dlsym.

#include "reposadmin/repository_admin.h"

#define REPOSADMIN_API __attribute__((visibility("default")))

// Bit 0 of the flags of createRepositoryAdmin: the object works without a
// repository list file (the path, if any, is ignored).
inline constexpr int REPOSADMIN_NO_LIST_FILE = 1;

extern "C" {

// Creates the administration object. listFile is the repository list file;
// it need not exist yet, but it must be reachable. Null is accepted only with
// REPOSADMIN_NO_LIST_FILE. On failure returns null and leaves the reason in
// getRepositoryAdminError(); on success that text becomes empty.
//
// The error text is process-wide and unguarded: do not call this from two
// threads at once.
REPOSADMIN_API RepositoryAdmin* createRepositoryAdmin(int flags, const char* listFile);

// The reason of the last failed createRepositoryAdmin, at most 255 bytes
// (cut at a whole UTF-8 character). Never null; empty after a success.
REPOSADMIN_API const char* getRepositoryAdminError();

// Writes a plain-text description of every table the library creates (CR LF
// line ends) to path, replacing the file as a whole. Returns 0, or the file
// layer's non-zero error code; on failure an earlier file at path is left
// whole and no temporary file remains. Must not run while the same thread
// walks the schema dictionary.
REPOSADMIN_API int writeRepositorySchemaInfo(const char* path);

}  // extern "C"
