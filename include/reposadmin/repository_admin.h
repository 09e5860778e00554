#pragma once

#include "kvbase/kvb_string.h"
#include "reposadmin/repository_status_callback.h"

class Repository;

// The administration object: the repository list file, and creating, opening,
// deleting and copying repositories. Obtained from createRepositoryAdmin
// (entry_points.h); the caller owns it and ends it with release().
//
// Failures are reported by a false or null result; the reason is then in
// getErrorMessage(). No operation clears the error text on success.
//
// Not thread-safe: use one object from one thread at a time. Any number of
// objects may exist at once, each with its own list and error text.
//
// The order of the virtual operations is part of the binary interface and
// must not change.
class RepositoryAdmin {
public:
    // Prefer release(); deleting through this type is equivalent.
    virtual ~RepositoryAdmin() = default;

    // A copy of the text of the last failed operation; empty when nothing
    // has failed yet.
    virtual KvbString getErrorMessage() = 0;
    // Deletes the object. Repositories it opened and the status callback
    // belong to the caller and are not touched.
    virtual void release() = 0;
    // Progress and messages of later operations go to cb, which is not owned
    // and must outlive this object and every repository it opens. Null
    // restores the built-in callback that ignores everything.
    virtual void setStatusCallback(RepositoryStatusCallback* cb) = 0;
    // The major schema version this library creates (5).
    virtual int getSchemaVersion() = 0;
    // The repository list file given at creation; empty when the object was
    // created to work without one.
    virtual KvbString getConfigFilePath() = 0;

    // Rereads the list file and restarts the enumeration; with probe, every
    // entry is opened to describe it; with currentOnly, the enumeration skips
    // repositories that are not current.
    virtual bool loadRepositoryList(bool probe, bool currentOnly) = 0;
    // The next entry of the enumeration; false after the last. The outputs
    // are written only when true is returned.
    virtual bool getNextRepository(KvbString& name, bool& isDefault, KvbString& connection,
                                   KvbString& tablePrefix, KvbString& kindText,
                                   KvbString& versionText, bool& fileBased) = 0;
    // Creates a repository in a database reached through a connection string.
    // Where a repository is already (its version rows), it fails and changes
    // nothing. It drops and makes only tables it knows to be a repository's:
    // where tables with the names it would use are there and no repository
    // is (docs/creating.md), or in a SQLite file that holds another
    // program's tables, it fails naming them and writes nothing. On a
    // server the repository's schema is the prefix's schema part (unquoted
    // SQL, so folded to lower case), else the first schema of the search
    // path as the call connects; it is kept by name, so one that needs
    // quoting ("Sales") serves like any other. The session's temporary
    // schema is refused (1764), and so are a prefix that names a schema and
    // no table part, a prefix with quotes (a schema that needs them is
    // reached through the search path) and one with two dots (a prefix
    // names at most one schema), each with a text saying why. A creation
    // the server refuses at its first statement writes one level-5 record
    // holding the server's reason.
    virtual bool createRepository(const KvbString& connection, const KvbString& tablePrefix) = 0;
    // Creates a SQLite file repository. Where a repository is already, or in
    // an existing file that holds tables and no repository (whatever their
    // names), it fails and writes nothing; a file in a missing folder fails
    // naming the folder.
    virtual bool createFileRepository(const KvbString& path) = 0;
    // Drops every table of the repository, of whichever generation, the
    // per-id tables included. It decides before its first drop and is
    // refused with nothing dropped where an object of the database that
    // stands on its own depends on one of its tables (a view, an inheriting
    // table, a foreign key, a function of its row type; on SQLite a view or
    // another table's trigger; 1790), or where one of its dictionary
    // tables or frequency tables (FRQDST<n>) holds a column no version of
    // the library gives it (1791; a metric table's further columns are
    // its run's, and go with it). What hangs on a repository table (its triggers, rules,
    // indexes, policies, statistics, publication membership, sequences its
    // columns own) goes with it, as DROP TABLE takes it. Only tables of their own
    // holding the library's columns go: a view, a partitioned or foreign
    // table, a partition or an inheriting table bearing a repository's name
    // stays, and so does a per-id name without the library's columns, each
    // named at level 4. The per-id tables go in batches of their own
    // transactions, then the rest in one, version rows last: a delete that
    // fails or is stopped after its first batch leaves a repository still
    // recognised, which a second delete removes. A prefix that holds nothing
    // gives true; one whose tables bear a repository's names but hold no
    // repository (no version rows, and not the whole dictionary an
    // interrupted creation leaves) is refused (1775) and nothing is dropped.
    virtual bool deleteRepository(const KvbString& connection, const KvbString& tablePrefix) = 0;
    // Deletes a repository file with everything in it (an application's own
    // tables, views and triggers there too, which deleteRepository of the
    // same file would refuse to drop) and its journal, WAL and shared-memory
    // files, after handing "Delete file <path>" to the status callback; a
    // path with nothing there gives true. Only the file checked under the
    // write lock goes: another program's file, a repository another
    // connection is writing into or has open in WAL mode (busy), and a file
    // moved to the path meanwhile (1795) are refused and left as they are.
    // A symbolic link goes by itself; its target stays.
    virtual bool deleteFileRepository(const KvbString& path) = 0;
    // Adds an entry to the list file. A database entry is connected to
    // first: the repository at that connection and prefix is opened (an
    // older one too) and its DBMS checked, and a failure adds nothing. A
    // file entry is checked for its path only.
    virtual bool addRepository(const KvbString& connection, const KvbString& tablePrefix,
                               const KvbString& name, bool fileBased) = 0;
    // Removes an entry from the list file.
    virtual bool removeRepository(const KvbString& name) = 0;
    // Marks the default entry of the list file.
    virtual bool setDefaultRepository(const KvbString& name) = 0;
    // Opens a SQLite file repository; with requireCurrent, an older
    // repository is refused. The caller releases the result.
    virtual Repository* openFileRepository(const KvbString& path, bool requireCurrent) = 0;
    // Opens a repository named in the file of the configuration key
    // "REPOS/CONFIG_FILE" (see lookupRepository).
    virtual Repository* openRepositoryByName(const KvbString& name, bool requireCurrent) = 0;
    // Opens a repository through a connection string.
    virtual Repository* openRepository(const KvbString& connection, const KvbString& tablePrefix,
                                       bool requireCurrent) = 0;
    // Finds a named repository definition in the file of the configuration
    // key "REPOS/CONFIG_FILE" (letter case ignored). The names of the
    // repository list file are not such names. The outputs are written only
    // when true is returned.
    virtual bool lookupRepository(const KvbString& name, KvbString& connection,
                                  KvbString& tablePrefix, bool& fileBased) = 0;
    // Writes the creation DDL to ddlFile instead of executing it.
    virtual bool createRepositoryScript(const KvbString& connection, const KvbString& tablePrefix,
                                        const KvbString& ddlFile) = 0;
    // Copies every row of source into target; both must come from this library.
    // A rule or custom metric whose name is longer than the target keeps
    // inline (getMaxTextLength of the target) refuses the copy before
    // anything is written: the target could not find it by its name.
    virtual bool copyRepository(Repository* source, Repository* target) = 0;
};
