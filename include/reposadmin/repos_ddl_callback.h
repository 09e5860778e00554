#pragma once

#include "kvbase/kvb_string.h"

// The sink of script mode: installed with ReposDataAccess::setDDLCallback, it
// receives each statement instead of the database. The caller owns it and
// keeps it alive while it is installed; the library never deletes one.
class ReposDDLCallback {
public:
    virtual void writeDDL(const KvbString& sql) = 0;

protected:
    ~ReposDDLCallback() = default;
};
