/*
 * Turns the XML table-definition documents of a folder into table sets held in memory. Once init
 * has listed the folder, loadAll passes the names ending in ".xml" to loadFile, which checks the
 * root element and gives its children to parseTableSet; from there the parsers descend to
 * statements, columns and rows. Macros are collected before a set's other children are read,
 * because those parsers expand their texts from the same set. Trouble travels up as false from
 * fail, which keeps the text for getErrorMessage. Sets and tables are built as copies and stored
 * when complete, so a failed element leaves the earlier state alone.
 */
#include "schema/repos_tables_xml.h"

#include <string>
#include <utility>

#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"
#include "kvdom/kvdom.h"
#include "kvlog/kvlog.h"

// Failures are texts for the caller, never log records: the repository
// decides how loudly a broken definition folder is reported.
#define XML_MESSAGE(...) kvb_get_message(__FILE__, __LINE__, KVB_MODULE_REPOSITORY, __VA_ARGS__)

namespace {

// Stands on both sides of a macro key: with a macro REG of value "EU", the text "T_%%REG%%"
// becomes "T_EU".
constexpr const char* kMacroDelimiter = "%%";
// Both name limits count characters, not bytes, and are tested on the name as the document writes
// it.
constexpr std::size_t kMaxTableNameChars = 6;
constexpr std::size_t kMaxColumnNameChars = 8;
constexpr std::int32_t kDefaultStringLength = 255;

bool isNamed(const KvDomNode& node, const char* name) {
    return node.getName().compare(KvbString(name), false) == 0;
}

// An absent attribute reads as an empty text.
KvbString attribute(const KvDomNode& node, const char* name) {
    // Null becomes empty here so that callers can test isEmpty for "absent or blank" and compare
    // without a null check.
    KvbString value = node.getAttributeValue(KvbString(name));
    return value.isNull() ? KvbString("") : value;
}

// True only for a text that reads as the boolean true.
bool readsTrue(const KvbString& text) {
    bool error = false;
    const bool value = KvbDatavar(text).asBool(&error);
    return !error && value;
}

// The boolean a text reads as, or fallback when it reads as none.
bool boolOr(const KvbString& text, bool fallback) {
    bool error = false;
    const bool value = KvbDatavar(text).asBool(&error);
    return error ? fallback : value;
}

// A text that is not an integer raises no error, and the number is not checked for range: a set
// version of "two" is loaded as 0.
std::int32_t intOr(const KvbString& text, std::int32_t fallback) {
    bool ok = false;
    const int value = text.asInt(&ok);
    return ok ? value : fallback;
}

// Works with the macros the set holds at the moment of the call, so parseMacros has to run first.
// A merged set also brings the macros of earlier documents.
KvbString expanded(const XMLTableSet& set, const KvbString& text) {
    return XMLTableDefinitions::expandMacros(text, KvbString(kMacroDelimiter), &set.macros);
}

// Plain ASCII ranges, independent of the locale: the bytes of an accented UTF-8 character are
// neither letter nor digit, so reposIsTableIdentifier refuses a name containing one.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Rewrites one marker per round and searches again from the same position. With X = "%%Y%%" and Y
// = "1", "a%%X%%b" has open 1, close 4 and a marker of 5 bytes; it becomes "a%%Y%%b" and, in the
// next round, "a1b".
KvbString reposExpandDelimited(const KvbString& text, const KvbString& delimiter,
                               const ReposMarkerResolver& resolve,
                               ReposUnpairedDelimiter unpaired) {
    if (text.isNull() || delimiter.isEmpty()) return text;
    const std::string_view d = delimiter.view();
    std::string current = text.str();
    std::size_t scan = 0;
    std::size_t replacements = 0;
    for (;;) {
        const std::size_t open = current.find(d, scan);
        if (open == std::string::npos) break;
        // Two delimiters in a row enclose an empty word, which is offered to resolve like any
        // other.
        const std::size_t close = current.find(d, open + d.size());
        if (close == std::string::npos) {
            // Returns the untouched parameter, not current. With A = "x", the text "%%A%% 50%%"
            // first becomes "x 50%%"; the last delimiter then has no partner, and "%%A%% 50%%"
            // comes back.
            if (unpaired == ReposUnpairedDelimiter::RestoreInput) return text;
            break;
        }
        const std::size_t wordStart = open + d.size();
        const KvbString word(std::string_view(current).substr(wordStart, close - wordStart));
        KvbString replacement("");
        if (!resolve(word, &replacement)) {
            // Skips the closing delimiter too, so it cannot serve as the opening one of the next
            // marker. If U is unknown in "%%U%%A%%", the scan resumes at 5 and finds an unpaired
            // delimiter at 6, not a marker around A.
            scan = close + d.size();
            continue;
        }
        const std::size_t markerLength = close + d.size() - open;
        // Both bounds leave the loop with the text reached so far, even under RestoreInput, which
        // applies to unpaired delimiters alone. The count is tested after resolve, so a resolver
        // may be asked once more without its answer being used.
        if (replacements >= kReposMaxMarkerReplacements) break;
        // Replacements that do not grow the text pass regardless of its size. Otherwise the new
        // size decides: 1048570 bytes less a marker of 5 plus a value of 12 gives 1048577, one
        // above the limit, so the marker stays.
        if (replacement.length() > markerLength &&
            current.size() - markerLength + replacement.length() > kReposMaxExpandedBytes)
            break;
        current.replace(open, markerLength, replacement.str());
        ++replacements;
        // The scan position stays: the inserted text is scanned again.
    }
    return KvbString(std::move(current));
}

// Lower-case letters pass as well, so upper-casing is left to the caller. "_1A$" is accepted,
// "1AB" and "$A" are not.
bool reposIsTableIdentifier(const KvbString& name) {
    if (name.isEmpty()) return false;
    const std::string& s = name.str();
    if (!isLetter(s[0]) && s[0] != '_') return false;
    for (char c : s)
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != '$') return false;
    return true;
}

// The resolver captures the map by pointer, which is enough because the expansion finishes before
// this call returns. Letter case is ignored through the map's own ordering, not by converting the
// word.
KvbString XMLTableDefinitions::expandMacros(const KvbString& text, const KvbString& delimiter,
                                            const XMLMacroMap* macros) {
    if (macros == nullptr || text.find(delimiter) == KvbString::npos) return text;
    return reposExpandDelimited(
        text, delimiter,
        [macros](const KvbString& word, KvbString* replacement) {
            auto it = macros->find(word);
            if (it == macros->end()) return false;
            *replacement = it->second;
            return true;
        },
        ReposUnpairedDelimiter::RestoreInput);
}

void destroyXMLTableDefinitions(XMLTableDefinitions* definitions) { delete definitions; }

// Returns false so that a parser can record the reason and leave in one statement. The text is not
// cleared by later successes, so it has meaning only after a call that failed.
bool XMLTableDefinitions::fail(const KvbString& text) {
    lastError = text;
    return false;
}

bool XMLTableDefinitions::init(const KvbString& folderName) {
    logger = kvlogGetLogger("KV.Repos.ReposAdmin.XML");
    folder = folderName;
    initialised = listing.init(folderName, KvbDirectoryListing::kRegularFiles);
    if (!initialised) return fail(listing.getErrorMessage());
    return true;
}

// A repeated call carries on from where the listing stands instead of starting over. On failure
// count is not written, while the sets stored before the fault remain reachable through
// getTableSet.
bool XMLTableDefinitions::loadAll(int* count) {
    // Resuming after a failed file would report success while that file's
    // sets are missing or half-read, so a failure is final for this object.
    if (failed) return false;
    if (initialised) {
        while (listing.next()) {
            const KvbString name = listing.getName();
            if (name.length() < 4 || !name.endsWith(KvbString(".xml"), false)) continue;
            if (!loadFile(listing.getFullPathName())) {
                failed = true;
                return false;
            }
        }
    }
    // Counts sets, not files: two documents that both define the set "CORE" add one.
    if (count != nullptr) *count = static_cast<int>(tableSets.size());
    return true;
}

// The negative test must precede the cast, which would turn -1 into a huge index. A null out
// merely asks whether the index exists; ownership of the set stays here.
bool XMLTableDefinitions::getTableSet(int index, XMLTableSet** out) {
    if (index < 0 || static_cast<std::size_t>(index) >= tableSets.size()) return false;
    if (out != nullptr) *out = tableSets[static_cast<std::size_t>(index)].get();
    return true;
}

// Root name and class ignore letter case, but the version must be exactly the text "1.0", so "1"
// or "1.00" is refused. Table sets are stored one by one: when the second of a document fails, the
// first is already in place.
bool XMLTableDefinitions::loadFile(const KvbString& path) {
    KvDom dom;
    if (!dom.loadFile(path)) return fail(dom.getErrorMessage());
    const KvDomNode root = dom.getRoot();
    if (root.isNull() || !isNamed(root, "korvantadocument")) return fail(XML_MESSAGE(288));
    if (attribute(root, "class").compare(KvbString("ReposTableCreateSpec"), false) != 0)
        return fail(XML_MESSAGE(1684));
    if (attribute(root, "version").compare(KvbString("1.0"), true) != 0)
        return fail(XML_MESSAGE(290));
    for (KvDomNode child = root.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
        if (!isNamed(child, "tableset")) return fail(XML_MESSAGE(1396, child.getName()));
        if (!parseTableSet(child)) return false;
    }
    return true;
}

bool XMLTableDefinitions::parseTableSet(const KvDomNode& element) {
    const KvbString rawName = attribute(element, "name");
    if (rawName.isEmpty()) return fail(XML_MESSAGE(1415, "name"));
    // The set's own attributes are taken without macro expansion, since its macros have not been
    // read yet.
    const KvbString name = rawName.upper();

    // A set of the same name is merged: work on a copy so that a failure
    // half-way leaves the loaded set as it was.
    XMLTableSet* existing = nullptr;
    for (auto& loaded : tableSets)
        if (loaded->name.compare(name, false) == 0) existing = loaded.get();
    // The copy brings the tables, statements and macros loaded so far, and the children add to
    // them. The attributes below are assigned anew instead: a later document without a description
    // empties the earlier one, and an absent flag resets to false.
    XMLTableSet set = existing ? *existing : XMLTableSet{};
    set.name = name;

    const KvbString version = attribute(element, "version");
    if (version.isEmpty()) return fail(XML_MESSAGE(1415, "version"));
    set.version = intOr(version, 0);
    set.ignoreCustomErrors = readsTrue(attribute(element, "ignorecustomerrors"));
    set.insertDataFirst = readsTrue(attribute(element, "insertdatafirst"));
    set.description = attribute(element, "description");
    set.indexPrefix = attribute(element, "indexprefix");
    // The prefix starts index names in DDL text.
    if (!set.indexPrefix.isEmpty() && !reposIsTableIdentifier(set.indexPrefix))
        return fail(XML_MESSAGE(1396, set.indexPrefix));

    // Macros apply to the whole element wherever they stand in it.
    for (KvDomNode child = element.getFirstChild(); !child.isNull(); child = child.getNextSibling())
        if (isNamed(child, "macros") && !parseMacros(child, set)) return false;

    // The second pass goes in document order and passes over the macros elements, which the first
    // pass has consumed.
    for (KvDomNode child = element.getFirstChild(); !child.isNull();
         child = child.getNextSibling()) {
        bool ok = true;
        if (isNamed(child, "tabledef"))
            ok = parseTableDef(child, set);
        else if (isNamed(child, "pre"))
            ok = parsePre(child, set);
        else if (isNamed(child, "post"))
            ok = parsePost(child, set);
        else if (!isNamed(child, "macros"))
            return fail(XML_MESSAGE(1396, child.getName()));
        if (!ok) return false;
    }

    // The pointer found above is still good, because nothing in between adds to tableSets.
    if (existing != nullptr)
        *existing = std::move(set);  // in place: handed-out pointers stay valid
    else
        tableSets.push_back(std::make_unique<XMLTableSet>(std::move(set)));
    return true;
}

// Values are stored unexpanded, and markers inside them are resolved when a text uses the macro. A
// value may therefore refer to a macro defined further down.
bool XMLTableDefinitions::parseMacros(const KvDomNode& element, XMLTableSet& set) {
    for (KvDomNode child = element.getFirstChild(); !child.isNull();
         child = child.getNextSibling()) {
        if (!isNamed(child, "macro")) return fail(XML_MESSAGE(1396, child.getName()));
        const KvbString key = attribute(child, "key");
        if (key.isEmpty()) continue;
        // A later key replaces an earlier one that differs only in case,
        // spelling included.
        set.macros.erase(key);
        // The value emplace would not overwrite an existing key, which is why the old entry has to
        // be erased first. Texts expanded from an earlier document keep the old value.
        set.macros.emplace(key, attribute(child, "value"));
    }
    return true;
}

bool XMLTableDefinitions::parsePre(const KvDomNode& element, XMLTableSet& set) {
    return parsePrePost(element, set, true);
}

bool XMLTableDefinitions::parsePost(const KvDomNode& element, XMLTableSet& set) {
    return parsePrePost(element, set, false);
}

// The flag and the phase element together select one of six lists: "updaterepos" inside "post"
// fills postUpdate. Statements are appended, so those of a merged document follow the ones already
// loaded.
bool XMLTableDefinitions::parsePrePost(const KvDomNode& element, XMLTableSet& set, bool pre) {
    for (KvDomNode phase = element.getFirstChild(); !phase.isNull();
         phase = phase.getNextSibling()) {
        std::vector<XMLStatement>* list = nullptr;
        if (isNamed(phase, "createrepos"))
            list = pre ? &set.preCreate : &set.postCreate;
        else if (isNamed(phase, "updaterepos"))
            list = pre ? &set.preUpdate : &set.postUpdate;
        else if (isNamed(phase, "deleterepos"))
            list = pre ? &set.preDelete : &set.postDelete;
        else
            return fail(XML_MESSAGE(1396, phase.getName()));
        for (KvDomNode stmt = phase.getFirstChild(); !stmt.isNull(); stmt = stmt.getNextSibling()) {
            // The one element name whose letter case matters.
            if (stmt.getName().compare(KvbString("stmt"), true) != 0)
                return fail(XML_MESSAGE(1396, phase.getName()));
            XMLStatement statement;
            if (!parseStatement(stmt, set, statement)) return false;
            // Element text keeps its blanks, so blank-only SQL counts as none.
            if (!statement.sql.trim().isEmpty()) list->push_back(std::move(statement));
        }
    }
    return true;
}

// Parameters keep document order, while a second "sql" element replaces the text of the first.
bool XMLTableDefinitions::parseStatement(const KvDomNode& element, const XMLTableSet& set,
                                         XMLStatement& statement) {
    for (KvDomNode child = element.getFirstChild(); !child.isNull();
         child = child.getNextSibling()) {
        if (isNamed(child, "sql")) {
            statement.sql = expanded(set, child.getValue());
        } else if (isNamed(child, "param")) {
            XMLStatementParam param;
            const KvbString name = attribute(child, "name");
            if (name.isEmpty()) return fail(XML_MESSAGE(1415, "name"));
            const KvbString typeText = attribute(child, "type");
            if (typeText.isEmpty()) return fail(XML_MESSAGE(1415, "type"));
            param.name = expanded(set, name);
            const KvbString typeName = expanded(set, typeText);
            kvbType type = KVB_UNTYPED;
            if (!kvbTypeFromString(typeName, &type)) return fail(XML_MESSAGE(1396, typeName));
            param.type = type;
            param.length = type == KVB_STRING ? intOr(expanded(set, attribute(child, "length")),
                                                      kDefaultStringLength)
                                              : 0;
            // Unlike the name, type and length, the value is kept as written: macro markers in it
            // are not expanded, and it is not converted to the declared type.
            param.value = KvbDatavar(child.getValue());
            statement.params.push_back(std::move(param));
        } else {
            return fail(XML_MESSAGE(1396, child.getName()));
        }
    }
    return true;
}

// The name is not expanded, so a macro marker in it is refused: "%" is no identifier character.
// Children are read in document order, and rows see just the columns read before them, so a column
// belongs ahead of the tablerows element that relies on its type or key.
bool XMLTableDefinitions::parseTableDef(const KvDomNode& element, XMLTableSet& set) {
    const KvbString rawName = attribute(element, "name");
    if (rawName.isEmpty()) return fail(XML_MESSAGE(1415, "name"));
    if (kvbUtf8Count(rawName.view()) > kMaxTableNameChars) return fail(XML_MESSAGE(1396, rawName));
    const KvbString name = rawName.upper();
    if (!reposIsTableIdentifier(name)) return fail(XML_MESSAGE(1396, name));

    XMLTableDef* existing = nullptr;
    for (XMLTableDef& loaded : set.tableDefs)
        if (loaded.name.compare(name, false) == 0) existing = &loaded;
    // Works on a copy, as parseTableSet does; columns and rows from an earlier definition of the
    // table stay and are added to.
    XMLTableDef def = existing ? *existing : XMLTableDef{};
    def.name = name;
    def.description = attribute(element, "description");

    for (KvDomNode child = element.getFirstChild(); !child.isNull();
         child = child.getNextSibling()) {
        bool ok = true;
        if (isNamed(child, "column"))
            ok = parseColumn(child, set, def);
        else if (isNamed(child, "tablerows"))
            ok = parseTableRows(child, set, def);
        else
            return fail(XML_MESSAGE(1396, child.getName()));
        if (!ok) return false;
    }

    // Every row up to the first one whose key is generated must carry each
    // key column itself.
    if (!def.rows.empty()) {
        // Runs after all children, so rows and columns merged from earlier definitions are checked
        // as well.
        for (const XMLColumnDef& column : def.columns) {
            if (!column.primaryKey) continue;
            // The map iterates by ascending row number. If row 2 generates its key, rows 0 and 1
            // are checked and row 3 is not.
            for (const auto& [number, row] : def.rows) {
                if (row.generateId) break;
                auto it = row.values.find(column.name);
                if (it == row.values.end() || it->second.isNull()) return fail(XML_MESSAGE(696));
            }
        }
    }

    if (existing != nullptr)
        *existing = std::move(def);
    else
        set.tableDefs.push_back(std::move(def));
    return true;
}

bool XMLTableDefinitions::parseColumn(const KvDomNode& element, const XMLTableSet& set,
                                      XMLTableDef& def) {
    XMLColumnDef column;
    const KvbString rawName = attribute(element, "name");
    if (rawName.isEmpty()) return fail(XML_MESSAGE(1415, "name"));
    // The limit applies to the name as written; a macro may make it longer.
    if (kvbUtf8Count(rawName.view()) > kMaxColumnNameChars) return fail(XML_MESSAGE(1396, rawName));
    // Expansion comes before upper-casing so that macro text is raised too: with P = "usr",
    // "%%P%%id" is 7 characters as written and becomes "USRID".
    column.name = expanded(set, rawName).upper();
    if (!reposIsTableIdentifier(column.name)) return fail(XML_MESSAGE(1396, column.name));
    // The copy includes columns of earlier definitions, so a merged document can add columns but
    // not redefine one.
    for (const XMLColumnDef& other : def.columns)
        if (other.name.compare(column.name, false) == 0) return fail(XML_MESSAGE(1509));

    const KvbString typeText = attribute(element, "type");
    if (typeText.isEmpty()) return fail(XML_MESSAGE(1415, "type"));
    const KvbString typeName = expanded(set, typeText);
    kvbType type = KVB_UNTYPED;
    if (!kvbTypeFromString(typeName, &type)) return fail(XML_MESSAGE(1396, typeName));
    column.type = type;
    if (type == KVB_STRING) {
        column.length = intOr(expanded(set, attribute(element, "length")), kDefaultStringLength);
        column.useMaxLength = readsTrue(expanded(set, attribute(element, "usemaxlength")));
    }

    const KvbString primaryKey = expanded(set, attribute(element, "primarykey"));
    // An absent attribute means no key. A text that is no boolean fails the load here, whereas
    // isnullable quietly falls back to true.
    if (!primaryKey.isEmpty()) {
        bool error = false;
        column.primaryKey = KvbDatavar(primaryKey).asBool(&error);
        if (error) return fail(XML_MESSAGE(1415, "primarykey"));
    }
    column.indexNumber = intOr(expanded(set, attribute(element, "indexnum")), 0);
    column.nullable = boolOr(expanded(set, attribute(element, "isnullable")), true);
    column.description = expanded(set, attribute(element, "description"));
    def.columns.push_back(std::move(column));
    return true;
}

// Stores the seed rows by position and settles the values that depend on the column, namely
// current dates and generated ids.
bool XMLTableDefinitions::parseTableRows(const KvDomNode& element, const XMLTableSet& set,
                                         XMLTableDef& def) {
    def.deleteExisting = readsTrue(expanded(set, attribute(element, "deleteexisting")));

    // Counted up front because an id can be generated only where a single column forms the key;
    // with a composite key the generateid attribute has no effect.
    int keyColumns = 0;
    for (const XMLColumnDef& column : def.columns)
        if (column.primaryKey) ++keyColumns;

    // Numbering starts at 0 for each tablerows element, so a row replaces an earlier one of the
    // table with the same number.
    std::int32_t number = 0;
    for (KvDomNode rowNode = element.getFirstChild(); !rowNode.isNull();
         rowNode = rowNode.getNextSibling(), ++number) {
        if (!isNamed(rowNode, "row")) return fail(XML_MESSAGE(1396, rowNode.getName()));
        XMLTableRow row;
        for (KvDomNode valueNode = rowNode.getFirstChild(); !valueNode.isNull();
             valueNode = valueNode.getNextSibling()) {
            if (!isNamed(valueNode, "value")) return fail(XML_MESSAGE(1396, valueNode.getName()));
            // The name is not checked against the table's columns. One that matches none still has
            // its value stored, without the date and id handling.
            const KvbString columnName = expanded(set, attribute(valueNode, "column"));
            if (row.values.count(columnName) != 0) return fail(XML_MESSAGE(1509));
            const KvbString isNullText = expanded(set, attribute(valueNode, "isnull"));
            bool error = false;
            const bool isNull = KvbDatavar(isNullText).asBool(&error);
            if (error) return fail(XML_MESSAGE(1396, isNullText));
            KvbDatavar value = isNull ? KvbDatavar::nullOf(KVB_STRING)
                                      : KvbDatavar(expanded(set, valueNode.getValue()));

            for (const XMLColumnDef& column : def.columns) {
                if (column.name.compare(columnName, false) != 0) continue;
                if (column.type == KVB_DATE) {
                    // Takes precedence over both the element's text and isnull.
                    if (readsTrue(expanded(set, attribute(valueNode, "setcurdate"))))
                        value = KvbDatavar(KvbDate::currentDate().asDouble());
                } else if (column.type == KVB_INT && column.primaryKey && keyColumns == 1) {
                    if (readsTrue(expanded(set, attribute(valueNode, "generateid"))) &&
                        !row.generateId) {
                        // Any text given for the key is dropped. The null marks the place, and
                        // idColumn records which column is to receive the id.
                        value = KvbDatavar::nullOf(KVB_INT);
                        row.generateId = true;
                        row.idColumn = column.name;
                    }
                }
                break;
            }
            row.values.emplace(columnName, std::move(value));
        }
        def.rows[number] = std::move(row);
    }
    return true;
}
