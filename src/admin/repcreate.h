#pragma once

// The sink of script mode for the creation of a repository: each statement
// the backend produces becomes one line of a DDL script file.

#include "kvbase/kvb_string.h"
#include "kvfile/kvfile.h"
#include "reposadmin/repos_ddl_callback.h"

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
