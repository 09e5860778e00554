#pragma once

#include "kvbase/kvb_string.h"

// The caller's progress sink for long operations (creating, upgrading,
// copying and deleting repositories).
//
// The caller owns its callback and keeps it alive for as long as any
// administration object, repository or backend it was handed to is alive:
// the library keeps plain pointers and never deletes one.
//
// The destructor is protected and not virtual, so the interface keeps exactly
// its two slots and a callback can never be deleted through this type.
class RepositoryStatusCallback {
public:
    // One step of a long operation (for example "Table %s" per table
    // created). Returning false asks the running operation to stop.
    virtual bool reportProgress(const KvbString& text) = 0;
    // A detail line: a statement before it runs, a row count, an error text.
    virtual void reportMessage(const KvbString& text) = 0;

protected:
    ~RepositoryStatusCallback() = default;
};
