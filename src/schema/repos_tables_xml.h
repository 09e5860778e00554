#pragma once

// Table sets read from the table-definition documents of a configuration
// folder: tables with their columns and seed rows, statements to run around
// creating, upgrading and deleting a repository, macros, a version and flags.
// Plain data and code: nothing here touches a database or writes a log.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_dirlist.h"
#include "kvbase/kvb_string.h"

class Logger;
class KvDomNode;

// Macro keys and row value columns are names: letter case is ignored, so a
// key or column written "id" and one written "ID" are the same entry.
using XMLMacroMap = std::map<KvbString, KvbString, KvbStringLessNoCase>;
using XMLValueMap = std::map<KvbString, KvbDatavar, KvbStringLessNoCase>;

struct XMLStatementParam {
    KvbString name;
    std::int32_t type = 0;    // kvbType
    std::int32_t length = 0;  // 255 by default for strings, 0 for other types
    KvbDatavar value;         // the element's text, as a string
};

struct XMLStatement {
    KvbString sql;  // expanded; null until a "sql" element is read
    std::vector<XMLStatementParam> params;
};

struct XMLColumnDef {
    KvbString name;         // upper-cased
    std::int32_t type = 0;  // kvbType
    bool primaryKey = false;
    std::int32_t indexNumber = 0;
    std::int32_t length = 0;
    KvbString description;
    bool nullable = true;
    bool useMaxLength = false;
};

struct XMLTableRow {
    bool generateId = false;
    KvbString idColumn;  // the column that gets the generated id; empty otherwise
    // Keyed by the column as written: null for isnull, a real number for a
    // current date, text otherwise.
    XMLValueMap values;
};

struct XMLTableDef {
    KvbString name;  // upper-cased, at most 6 characters
    KvbString description;
    bool deleteExisting = false;
    std::vector<XMLColumnDef> columns;
    std::map<std::int32_t, XMLTableRow> rows;  // by row number
};

struct XMLTableSet {
    KvbString name;  // upper-cased
    KvbString description;
    std::int32_t version = 0;
    KvbString indexPrefix;
    std::vector<XMLTableDef> tableDefs;  // in first-definition order
    std::vector<XMLStatement> preCreate;
    std::vector<XMLStatement> preUpdate;
    std::vector<XMLStatement> preDelete;
    std::vector<XMLStatement> postCreate;
    std::vector<XMLStatement> postUpdate;
    std::vector<XMLStatement> postDelete;
    XMLMacroMap macros;
    bool ignoreCustomErrors = false;
    bool insertDataFirst = false;
};

// Expansion of delimited markers (D word D) is bounded: a macro whose value
// leads back to itself would otherwise expand for ever, and one that grows
// would exhaust memory. Expansion stops after this many replacements, or
// before a replacement that would make the text longer than this many bytes,
// and the text reached at that point is the result.
inline constexpr std::size_t kReposMaxMarkerReplacements = 1000;
inline constexpr std::size_t kReposMaxExpandedBytes = 1024 * 1024;

// Decides a marker's fate: true with *replacement set to replace the marker
// (the inserted text is scanned again), false to leave it and scan on after it.
using ReposMarkerResolver = std::function<bool(const KvbString& word, KvbString* replacement)>;

// What an opening delimiter without a closing one does to the expansion.
enum class ReposUnpairedDelimiter {
    RestoreInput,  // the result is the input text, every replacement undone
    KeepExpanded,  // the result is the text reached so far
};

// The one expansion loop of the library: every D word D marker of text is
// offered to resolve, scanning from the start, within the bounds above. A
// null text stays null; an empty delimiter leaves the text unchanged.
KvbString reposExpandDelimited(const KvbString& text, const KvbString& delimiter,
                               const ReposMarkerResolver& resolve, ReposUnpairedDelimiter unpaired);

// A table name or column name, after expansion and upper-casing: a letter or
// "_", then letters, digits, "_" or "$". Such names go into SQL text.
bool reposIsTableIdentifier(const KvbString& name);

// The table sets of one folder. Owned by the repository object; one caller
// at a time.
class XMLTableDefinitions {
  public:
    XMLTableDefinitions() = default;
    ~XMLTableDefinitions() = default;
    XMLTableDefinitions(const XMLTableDefinitions&) = delete;
    XMLTableDefinitions& operator=(const XMLTableDefinitions&) = delete;

    // Lists the folder; nothing is read yet. False, with the listing's text,
    // when the folder cannot be listed (loadAll then reports no sets).
    bool init(const KvbString& folder);

    // Reads the documents (files ending in ".xml", any letter case) not read
    // before, in the listing's order, merging same-named sets. count, when
    // given, receives the number of sets held. The first document that fails
    // ends the call with false and getErrorMessage names the fault; every
    // later call fails the same way (a new object retries).
    bool loadAll(int* count);

    // The set at index; false for an index outside [0, count). The pointer
    // stays valid, and points at the same set, across later loadAll calls
    // until the object is destroyed.
    bool getTableSet(int index, XMLTableSet** out);

    KvbString getErrorMessage() const { return lastError; }

    // Replaces every delimiter-key-delimiter marker whose key (letter case
    // ignored) is a macro by its value; the value is scanned again. A marker
    // of an unknown key stays. An opening delimiter without a closing one
    // gives back the input text unchanged. A null map leaves the text as is.
    static KvbString expandMacros(const KvbString& text, const KvbString& delimiter,
                                  const XMLMacroMap* macros);

  private:
    bool fail(const KvbString& text);
    bool loadFile(const KvbString& path);
    bool parseTableSet(const KvDomNode& element);
    bool parseMacros(const KvDomNode& element, XMLTableSet& set);
    bool parsePre(const KvDomNode& element, XMLTableSet& set);
    bool parsePost(const KvDomNode& element, XMLTableSet& set);
    bool parsePrePost(const KvDomNode& element, XMLTableSet& set, bool pre);
    bool parseStatement(const KvDomNode& element, const XMLTableSet& set, XMLStatement& statement);
    bool parseTableDef(const KvDomNode& element, XMLTableSet& set);
    bool parseColumn(const KvDomNode& element, const XMLTableSet& set, XMLTableDef& def);
    bool parseTableRows(const KvDomNode& element, const XMLTableSet& set, XMLTableDef& def);

    KvbString folder;
    KvbString lastError;
    Logger* logger = nullptr;
    KvbDirectoryListing listing;
    // Held by pointer so that a set's address outlives later loads.
    std::vector<std::unique_ptr<XMLTableSet>> tableSets;
    bool initialised = false;
    bool failed = false;  // a load failed: every later loadAll repeats it
};

// Destroys and frees the object; null is ignored.
void destroyXMLTableDefinitions(XMLTableDefinitions* definitions);
