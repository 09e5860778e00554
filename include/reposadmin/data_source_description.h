#pragma once

#include "kvbase/kvb_string.h"

// The caller's description of a data source, given to
// RepositoryImpactAnalysis::getDataResource. The caller owns it.
//
// The order of the operations is fixed. The library calls only the last
// five; the ten before them are never called and may be left as they are.
class DataSourceDescription {
  public:
    virtual ~DataSourceDescription() = default;
    // Not called by this library.
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
    virtual void reserved7() {}
    virtual void reserved8() {}
    virtual void reserved9() {}
    virtual void reserved10() {}
    // The connection string of the data source (credentials in it never
    // reach a stored identity or name).
    virtual KvbString getConnection() = 0;
    // A type such as "ODBC"; the connection's KVXTYPE overrides it.
    virtual KvbString getDataSourceType() = 0;
    virtual KvbString getCatalog() = 0;
    virtual KvbString getSchema() = 0;
    // Null or empty: the description names the database itself.
    virtual KvbString getTable() = 0;
};
