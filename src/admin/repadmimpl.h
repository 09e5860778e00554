#pragma once

#include <vector>

#include "access/repos_failure.h"
#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/table_columns.h"
#include "reposadmin/repository_admin.h"
#include "reposadmin/repository_status_callback.h"

class Logger;
class ReposDataAccess;
class RepositoryImpl;

// The callback every administration object and repository starts with: it
// never asks an operation to stop and ignores every message. One object for
// the whole process, so that a repository that outlives the administration
// object that made it never holds a callback that is gone.
RepositoryStatusCallback* reposDoNothingCallback();

// One repository of the list file, as last read (and, for kindText,
// versionText, version and type, as last probed).
struct RepositoryListEntry {
    KvbString name;
    KvbString connection;  // a connection string, or the path of a file repository
    KvbString tablePrefix;
    KvbString kindText;
    KvbString versionText;
    int version = -1;  // -1 until a probe read it
    int type = 0;      // a RepositoryType; 0 until a probe read it
    bool isDefault = false;
    bool fileBased = false;
};

// The only implementation of RepositoryAdmin.
class RepositoryAdminImpl final : public RepositoryAdmin {
  public:
    // With bit 0 of flags clear, listFile is kept and checked: a missing file
    // is fine (the first write creates it), one that cannot be reached sets
    // the error text (message 1294). With bit 0 set, listFile is ignored.
    RepositoryAdminImpl(int flags, const KvbString& listFile);
    ~RepositoryAdminImpl() override;

    RepositoryAdminImpl(const RepositoryAdminImpl&) = delete;
    RepositoryAdminImpl& operator=(const RepositoryAdminImpl&) = delete;

    KvbString getErrorMessage() override;
    void release() override;
    void setStatusCallback(RepositoryStatusCallback* cb) override;
    int getSchemaVersion() override;
    KvbString getConfigFilePath() override;

    bool loadRepositoryList(bool probe, bool currentOnly) override;
    bool getNextRepository(KvbString& name, bool& isDefault, KvbString& connection,
                           KvbString& tablePrefix, KvbString& kindText, KvbString& versionText,
                           bool& fileBased) override;
    bool createRepository(const KvbString& connection, const KvbString& tablePrefix) override;
    bool createFileRepository(const KvbString& path) override;
    bool deleteRepository(const KvbString& connection, const KvbString& tablePrefix) override;
    bool deleteFileRepository(const KvbString& path) override;
    bool addRepository(const KvbString& connection, const KvbString& tablePrefix,
                       const KvbString& name, bool fileBased) override;
    bool removeRepository(const KvbString& name) override;
    bool setDefaultRepository(const KvbString& name) override;
    Repository* openFileRepository(const KvbString& path, bool requireCurrent) override;
    Repository* openRepositoryByName(const KvbString& name, bool requireCurrent) override;
    Repository* openRepository(const KvbString& connection, const KvbString& tablePrefix,
                               bool requireCurrent) override;
    bool lookupRepository(const KvbString& name, KvbString& connection, KvbString& tablePrefix,
                          bool& fileBased) override;
    bool createRepositoryScript(const KvbString& connection, const KvbString& tablePrefix,
                                const KvbString& ddlFile) override;
    bool copyRepository(Repository* source, Repository* target) override;

    // The callback handed to every repository this object opens or creates;
    // never null.
    RepositoryStatusCallback* statusCallback() const { return statusCallback_; }

    // A new repository object started on target (backendSelect as for
    // RepositoryImpl::init), or null with the error text set; with
    // logFailure a failed start (a refused current one included) has one
    // level-5 record: the backend's where it recorded the failure, else this
    // object's. Callers whose own call goes on to succeed pass false.
    RepositoryImpl* startRepository(int backendSelect, const KvbString& target, const KvbString& tablePrefix,
                                    bool requireCurrent, bool logFailure);
    // Opens a repository through the connectivity layer, as startRepository
    // does. The table prefix must be a plain name (letters, digits, "_",
    // "$", "."), since it reaches SQL text.
    RepositoryImpl* openDacRepository(const KvbString& connection, const KvbString& tablePrefix,
                                      bool requireCurrent, bool logFailure);
    // Opens the repository file at path, as startRepository does; never
    // creates the file.
    RepositoryImpl* openFileRepositoryAt(const KvbString& path, bool requireCurrent,
                                         bool logFailure);

    // The body of the three creating operations (repcreate.cpp): checks the
    // prefix, opens the target, makes every table of both dictionaries and
    // of the table sets, and writes the initial data and INFO rows. With a
    // DDL file (which may be empty) the statements go to that script instead
    // and the target is not changed. False with the error text set; a failed
    // creation leaves no INFO rows behind, so the target reads as empty.
    bool createRepositoryTables(const KvbString& connection, const KvbString& tablePrefix,
                                const KvbString* ddlFile);

    // Repositories made by this object register here while they live; when
    // this object is released first, each is detached (detachAdmin).
    void attachRepository(RepositoryImpl* repository);
    void detachRepository(RepositoryImpl* repository);

    // The list file: the entries are a copy of it, reread by every list
    // operation but getNextRepository. Writing replaces the file as a whole
    // through "<list>.t", so a failure leaves the old list intact.
    bool readRepositoryList();
    bool writeRepositoryList();
    const std::vector<RepositoryListEntry>& listEntries() const { return entries_; }

  private:
    bool setError(const KvbString& text);
    // A failure is one level-5 record a public call (each starts with a
    // ReposPublicCall). recordFailure writes the record of errorText_, at
    // level 2 when reason (the part of it a backend, a table set or a data
    // access object gave) came with a record this call made already.
    // failedCall, where a public call fails, records errorText_ unless this
    // call has made its record. Both false.
    bool recordFailure(int line, const KvbString& reason);
    bool failedCall(int line);
    // The body of addRepository.
    bool addListEntry(const KvbString& connection, const KvbString& tablePrefix,
                      const KvbString& name, bool fileBased);
    // Sets the error text from a lexer result code.
    bool lexerError(int code, int statement);
    // Operations that later work fills in fail with this text.
    bool notAvailable(const char* operation);

    // The copy (repadmimpl_copy.cpp). The per-id steps work on the copy
    // source and target; the rest is handed the copy's context.
    struct CopyContext {
        RepositoryImpl* from = nullptr;
        RepositoryImpl* to = nullptr;
        KvbString sourceQuote;
        KvbString targetQuote;
        int maxTextLength = 0;  // the target's
    };
    bool copyHistoricalMetricTables();
    bool copyFrequencyTables();
    bool deleteRows(CopyContext& context, const std::vector<const ColumnSpec*>& table);
    bool copyRows(CopyContext& context, const std::vector<const ColumnSpec*>& table);
    KvbDatavar carryBigString(CopyContext& context, const KvbString& stored);
    bool keepBigStringCounter(CopyContext& context);
    // Sets the error text to catalogue message number with the statement
    // and the reason, logs and reports it; false.
    bool copyFailed(int number, const KvbString& sql, const KvbString& reason);
    // The body of copyRepository.
    bool copyRepositoryRows(Repository* source, Repository* target);

    ReposReasonText errorText_;  // on one line, as its record
    std::vector<RepositoryImpl*> repositories_;  // not owned
    std::vector<RepositoryListEntry> entries_;
    int enumIndex_ = 0;
    bool currentOnly_ = false;
    Logger* log_ = nullptr;
    Repository* copySource_ = nullptr;
    Repository* copyTarget_ = nullptr;
    KvbString listFilePath_;
    RepositoryStatusCallback* statusCallback_ = reposDoNothingCallback();
};

// text with every single quote doubled, for a value of the list file.
KvbString escapeQuotes(const KvbString& text);

// Why path cannot name a file, or empty when it can. A null path has its
// own text; a path holding a NUL is refused because every file call stops
// at it and would reach another file than the one given. what names the
// path in the text ("repository file", "backup folder").
KvbString reposPathFault(const KvbString& path, const char* what);

// Why a table prefix names no place the library can reach, or an empty text
// for one it can (the empty prefix included): a prefix is the beginning of
// the table names, or a schema, one "." and that beginning, each a plain
// identifier without quotes. Every call that takes a prefix (open, creation,
// delete) checks it here before anything is opened.
KvbString reposPrefixFault(const KvbString& prefix);
// The part of that check a prefix that holds a quote fails: why a prefix
// takes no quotes and how a schema that needs them is reached (the
// search path); empty for a prefix without quotes.
KvbString reposQuotedPrefixFault(const KvbString& prefix);

// The connection string that reaches a SQLite repository file through the
// connectivity layer. The path is quoted the way the layer's parser reads it
// back, so blanks at its ends, braces, ";" and "=" reach SQLite as given.
KvbString reposFileConnection(const KvbString& path);

