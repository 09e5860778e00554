#pragma once

// The sink of script mode for the creation of a repository: each statement
// the backend produces becomes one line of a DDL script file. And what a
// creation makes and recognises as a repository's, which the delete
// (repdelete.cpp, repdeletefile.cpp) shares: a delete takes only what a
// creation would take over.

#include <memory>
#include <string>
#include <vector>

#include "kvbase/kvb_string.h"
#include "kvfile/kvfile.h"
#include "reposadmin/repos_data_access.h"
#include "reposadmin/repos_ddl_callback.h"

class RepositoryImpl;

// Writes to "<path>.t" and replaces path only on a successful close(), so a
// failed or cancelled creation leaves an older script whole. Each line is the
// configured prefix (when not empty), the statement, the configured suffix
// (when not empty) and "\n". The first failed write is kept and reported by
// close().
class DDLCB final : public ReposDDLCallback {
  public:
    DDLCB() = default;
    ~DDLCB() = default;  // an unclosed file is discarded
    DDLCB(const DDLCB&) = delete;
    DDLCB& operator=(const DDLCB&) = delete;

    // Creates the temporary beside path and reads the line prefix and suffix
    // ("BASE/REPOS_DDL_LINE_PREFIX", "BASE/REPOS_DDL_LINE_SUFFIX"). False with
    // the file layer's text in *error (when not null).
    bool open(const KvbString& path, KvbString* error);

    // out = text with every "^p" replaced by a line break; any other "^"
    // stays. size is the byte size of the text including its terminating
    // zero, as KvbString::cStrSize gives it. Nothing happens when out is null.
    static void decodeLineBreaks(const char* text, int size, KvbString* out);

    void writeDDL(const KvbString& sql) override;

    // Finishes the script and renames it over the target: 0, or the first
    // failure of the whole write (a file layer code for kvfErrdesc).
    int close();
    // Drops the temporary; the target stays as it was.
    void discard();

    const KvbString& linePrefix() const { return prefix_; }
    const KvbString& lineSuffix() const { return suffix_; }

  private:
    KvfTextWriter file_;
    KvbString prefix_;
    KvbString suffix_;
};

// True when the first UTF-8 character of text is a letter (of any script).
bool reposStartsWithLetter(const KvbString& text);

namespace reposcreate {

// A repository a creation or a delete opened, released when it ends.
struct RepositoryRelease {
    void operator()(RepositoryImpl* r) const;
};
using RepositoryHold = std::unique_ptr<RepositoryImpl, RepositoryRelease>;

// Whether the backend's DBMS commits after each DDL statement run inside a
// transaction: its tables outlive a rollback.
bool commitsDdl(ReposDataAccess* backend);

// A table of the dictionaries with its columns (the metric placeholder as
// its columns MET_0 ...), all in lower case.
struct DictionaryTable {
    const char* key;
    std::vector<std::string> columns;
};
std::vector<DictionaryTable> dictionaryTables();

// The name a table of key has in the catalogue's listing, in lower case.
std::string physicalName(ReposDataAccess* backend, const char* key);

// Whether every table of the dictionaries is there with the dictionary's
// columns: what only a creation of this library leaves.
bool holdsWholeDictionary(ReposDataAccess* backend, const std::vector<DictionaryTable>& tables);

// The name lock that a creation and a delete of one place take inside their
// transaction; on a SQLite file the transaction's write lock holds the file.
bool holdTarget(ReposDataAccess* backend);

// The tables of the table sets that load, by the names their definitions
// give (those that are plain table identifiers).
std::vector<KvbString> setTableNames(RepositoryImpl* repository);

// A few names say whose tables they are; all of them would flood the text.
KvbString nameList(const std::vector<std::string>& names);

// The refusal of a creation at the target, empty when the creation may go
// on; empty with *reason set when the target could not be read. *outInTheWay
// (may be null) receives the tables of the target that a creation would drop.
KvbString refusalAt(RepositoryImpl* repository, const KvbString& file, const KvbString& prefix,
                    KvbString* reason, std::vector<std::string>* outInTheWay = nullptr);

}  // namespace reposcreate
