#pragma once

#include <cstddef>
#include <vector>

#include "kvbase/kvb_string.h"

// The files of one folder, read once at init and handed out one at a time.
//
// Mode 1 (the only mode) lists regular files, following symbolic links, with
// no recursion. The entries are sorted by name ignoring ASCII letter case,
// byte order breaking ties, so that whatever depends on the order (merging
// definitions read from several files) is the same on every machine.
class KvbDirectoryListing {
  public:
    static constexpr int kRegularFiles = 1;

    // Takes a snapshot of the folder. False, with getErrorMessage, when the
    // folder cannot be read or the mode is not 1; the listing is then empty.
    bool init(const KvbString& folder, int mode);

    // Moves to the next entry (the first on the first call); false past the end.
    bool next();

    // The current entry's file name, and the folder joined with it; null
    // before the first next() and past the end.
    KvbString getName() const;
    KvbString getFullPathName() const;

    KvbString getErrorMessage() const { return error_; }

  private:
    KvbString folder_;
    std::vector<KvbString> names_;
    std::size_t position_ = 0;  // 1-based position of the current entry; 0 before the first
    KvbString error_;
};
