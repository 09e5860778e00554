#pragma once

#include "reposadmin/repository_status_callback.h"

// The status callback a backend uses when its caller gave none: it never
// cancels and discards every message, so a backend never holds a null
// callback once it is open.
class DefaultStatusCallback final : public RepositoryStatusCallback {
public:
    bool reportProgress(const KvbString&) override { return true; }
    void reportMessage(const KvbString&) override {}
};
