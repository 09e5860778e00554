#pragma once

// Identities of lineage resources, as KvResourceManager builds and parses
// them, and the names of data sources. Included by "kvres/kvres.h".
//
// Forms (parts separated by "|"; a "|" or "\" inside a part is written
// "\|" or "\\", so every part comes back as it went in):
//
//     database|<type>|<connection>
//     table|<type>|<connection>|<catalog>|<schema>|<table>
//     file|<path>|<file name>
//     <repositoryIdentity>|<objectType>|<objectId>|<objectUUID>   (getObjectIdentity, see kvres.h)
//
// Rules:
//  - Equal inputs give equal identities; the parsers give false on any text
//    not of these forms.
//  - A connection is stored without credentials: its "PWD=" and "PASSWORD="
//    entries (key letter case ignored) are dropped, blanks around entries and
//    empty entries too ("DSN=a;PWD=x;" is stored as "DSN=a"). Entries are
//    split at ";" outside "{...}". So the connection parseTableIdentity gives
//    back builds, with its type, the identity of the table's database.
//  - An identity longer than 255 bytes is refused (false): the repository
//    stores identities in a column of 255 and finds them by equality.
//  - getDatabaseIdentity needs a connection that keeps an entry once the
//    credentials are dropped; getTableIdentity a table name; getFileIdentity
//    a path (an empty file name is taken from the path's last part).
//  - Connection texts hold a configuration macro ("%%KEY%%") as plain text.
//
// getDataSourceName gives, for any connection that is not empty: the DSN
// value; else SERVER and DATABASE joined by "/" (or the one given); else the
// name part of the FILE path; else the connection without credentials, or
// "data source" when nothing else is left. It never gives a credential.
// getDataSourceType sets type to the connection's KVXTYPE value when it has
// a non-empty one and leaves it otherwise. parseDatabaseIdentity gives the
// data source name of the stored connection, the connection and the type.
//
// Every operation of the manager, and getComponentsFromFilesystemPath, is
// recorded with its arguments (kvresTestRecordedCalls).

#include "kvbase/kvb_string.h"

// The directory (everything before the last "/" or "\", without it; empty
// when there is none) and the name after it. False for an empty path and for
// a path that ends in a separator.
bool getComponentsFromFilesystemPath(const KvbString& path, KvbString& directory, KvbString& name);

// The URI by which a resource locator knows the file named file. "\\" counts
// as "/"; every byte but ASCII letters, digits, "-", ".", "_", "~" and "/" is
// written as "%XX" (upper-case hex), and so is a ":" other than a drive's:
//
//     /data/job 1.xml     ->  file:///data/job%201.xml
//     C:\data\job.xml     ->  file:///C:/data/job.xml
//     jobs/job.xml        ->  file:jobs/job.xml        (relative: no authority)
//
// Equal names give equal URIs. False, with uri untouched, for an empty name.
bool generateURIReferenceFromFilename(const KvbString& file, KvbString& uri);

// While set, the named operation ("getDatabaseIdentity", "getObjectIdentity",
// "parseTableIdentity", "getComponentsFromFilesystemPath", ...) gives false
// without touching its outputs; for tests. getDataSourceType, which gives
// nothing, is not affected.
void kvresTestSetOperationFails(const char* operation, bool fail);
void kvresTestClearOperationFailures();
