#pragma once

// The table-creation specification: a site's own DDL command templates, per
// DBMS, schema and table, read from an XML file. The connectivity backend
// runs them in place of the statements it would build itself; other programs
// read the same document through getTableCreationSpec.
//
// The file:
//   <korvantadocument class="KvCreateSpec" version="1.0">
//     <dbtype name="POSTGRESQL">            DBMS name pattern
//       <schemaspec name="*">               schema name pattern
//         <tablespec name="FRQ*">           table name pattern
//           <value idx="0">CREATE TABLE %s.%t (%f)</value>
//           <indexspec>
//             <value idx="0">CREATE INDEX %i ON %t (%f)</value>
//           </indexspec>
//         </tablespec>
//       </schemaspec>
//     </dbtype>
//   </korvantadocument>
//
// Names are upper-cased when read and when looked up, so matching ignores
// letter case. In a pattern "*" matches any run of characters, "?" one
// character and "\" makes the next character literal; the first entry in
// document order that matches wins. Placeholders: %t table, %s schema,
// %f field list, %c the caller's extra value, and in index commands %i the
// index name.
//
// Threads: a document has no lock; one caller at a time.

#include "kvbase/kvb_string.h"

#ifndef REPOSADMIN_API
#define REPOSADMIN_API __attribute__((visibility("default")))
#endif

namespace KvTableCreateNS {

// Commands in the order they are to run.
class KvCommandCursor {
public:
    // Frees the cursor and its commands.
    virtual void release() = 0;
    // The first call moves to the first command, later calls to the next;
    // true while a command is current.
    virtual bool next() = 0;
    // The current command; empty before the first next and past the end.
    virtual KvbString getCommand() = 0;

protected:
    virtual ~KvCommandCursor() = default;
};

class KvCreateSpecDoc {
public:
    // Frees the document and everything it holds.
    virtual void release() = 0;
    // Reads the file at path, replacing what an earlier load read. False with
    // a text in getErrorMessage; the entries read before the fault stay.
    virtual bool load(const KvbString& path) = 0;
    // The text of the last failure; empty after a lookup that worked.
    virtual KvbString getErrorMessage() = 0;
    // The expanded table commands for a table of a schema on a DBMS: a new
    // cursor the caller releases, empty when the document has none. Null when
    // a lookup name is not valid (a "*" other than first or last, or "**").
    // A null name reads as an empty one.
    virtual KvCommandCursor* getTableCommands(const KvbString& table, const KvbString& schema,
                                              const KvbString& cValue, const KvbString& dbmsName,
                                              const KvbString& fieldList) = 0;
    // The same for the index commands of the table's entry.
    virtual KvCommandCursor* getIndexCommands(const KvbString& indexName, const KvbString& table,
                                              const KvbString& schema, const KvbString& cValue,
                                              const KvbString& dbmsName, const KvbString& fieldList) = 0;

protected:
    virtual ~KvCreateSpecDoc() = default;
};

}  // namespace KvTableCreateNS

extern "C" {

// A new, empty document, or null when memory is exhausted. The caller loads
// it and ends it with release.
REPOSADMIN_API KvTableCreateNS::KvCreateSpecDoc* getTableCreationSpec();

}  // extern "C"
