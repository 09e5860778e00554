// The message catalogue: our own English texts, keyed by (module, number).
// Each text begins with its number in brackets so a reader can find it here.
#include <cstring>
#include <string>

#include "kvbase/kvb_message.h"

namespace {

// One row of the catalogue. Its pointers refer to string literals, so a row owns nothing, and a
// format handed out from it stays valid until the program ends. The module and the number together
// make the key; neither is enough alone.
struct MessageText {
    // Compared by content, not by address, so a caller may pass its own copy of the name. It must
    // not be null in any row, because the look-up hands it to strcmp.
    const char* module;
    // Unique only within its module: 3 is a missing FILE= under "Connectivity Library" and a
    // missing data access object under "Repository Library". The number is written a second time
    // in the brackets of the text, and nothing in the look-up compares the two, so a change must
    // be made in both places.
    int number;
    // The markers are a contract with the callers, which pass their arguments in the same order.
    // %d needs an integer and %s needs a text or a null; another kind shows up as "<bad
    // argument>". Row 35 takes its byte count through %s, so that count has to arrive as text,
    // while its column number has to arrive as an integer. Swapping markers or changing their type
    // means changing the calls as well. A literal percent sign in a text must be written as "%%".
    const char* format;
};

// These names are look-up keys as well as labels. The comparison is exact, down to capital letters
// and blanks, so a caller that spells a name differently gets the fallback text instead of the
// message. Under this module the numbers 27 and 30 have no row, and asking for either of them
// leads to that fallback too.
constexpr const char* kDac = "Connectivity Library";
// The rows of this module have no markers, so arguments passed along with them do not appear in
// the message.
constexpr const char* kMonitorAdmin = "Monitor Admin";
// Shares the number 1211 with "Repository Library", where it means that a match-code definition
// does not exist; here it reports an object or entry that exists already. Passing the wrong module
// with this number gives a well-formed but false message.
constexpr const char* kMonitorRepos = "Monitor Repository";
// Its one number, 29, is also used by "Connectivity Library" for a table definition without
// columns, so the module name alone decides between the two texts.
constexpr const char* kProfileEngine = "Profile Engine";
// Renaming a module here changes the key of all its rows at once. Code that still passes the
// former name then finds no row, and its messages shrink to the number, the module name and the
// bare arguments.
constexpr const char* kRepos = "Repository Library";

// Keep the table sorted by module, then number.
const MessageText kMessages[] = {
    {kDac, 1, "[1] The connection string is malformed: %s."},
    {kDac, 2, "[2] The connection type KVXTYPE=%s is not known; it must be ODBC or SQLITE."},
    {kDac, 3, "[3] A SQLite connection string needs FILE=<path>."},
    {kDac, 4, "[4] CREATE must be TRUE or FALSE, not \"%s\"."},
    {kDac, 5, "[5] The connection string names no ODBC data source: give DSN=, DRIVER= or FILEDSN=."},
    {kDac, 6, "[6] The SQLite file \"%s\" does not exist, and the connection string does not ask to create it: its CREATE is FALSE, or absent, which means FALSE. Give CREATE=TRUE to create a new file."},
    {kDac, 7, "[7] \"%s\" cannot be opened as a SQLite database: %s"},
    {kDac, 8, "[8] The data source factory made no data source."},
    {kDac, 9, "[9] Parameter %d is out of range: the statement has %d parameters."},
    {kDac, 10, "[10] A parameter value is untyped; give it a type."},
    {kDac, 11, "[11] Column %d is out of range: the result has %d columns."},
    {kDac, 12, "[12] There is no current row: fetch one first."},
    {kDac, 13, "[13] The result set ended because its statement was executed again."},
    {kDac, 14, "[14] \"%s\" is not a plain identifier (letters, digits, _ and $)."},
    {kDac, 15, "[15] The table definition has no name."},
    {kDac, 16, "[16] There is no indexed column at position %d; the definition has %d."},
    {kDac, 17, "[17] No column of the table definition carries the compound-index mark."},
    {kDac, 18, "[18] There is no added column at position %d."},
    {kDac, 19, "[19] A bulk-load select must read \"SELECT columns FROM table\": %s"},
    {kDac, 20, "[20] Bulk-load column %d is out of range: the loader has %d columns."},
    {kDac, 21, "[21] The catalogue \"%s\" is not the connection's current catalogue \"%s\"; switching catalogues is not supported."},
    {kDac, 22, "[22] A transaction is already open on this connection."},
    {kDac, 23, "[23] No transaction is open on this connection."},
    {kDac, 24, "[24] Parameter %d cannot be declared with type %d."},
    {kDac, 25, "[25] A parameter scale of %d is not supported; give 0."},
    {kDac, 26, "[26] The connection cache was asked for connection kind %d; kinds are 0 to 3."},
    {kDac, 28, "[28] The SQL text holds no statement."},
    {kDac, 29, "[29] The table definition has no columns."},
    {kDac, 31, "[31] A prepared text may hold one statement only."},
    {kDac, 32, "[32] Parameter %d has no value."},
    {kDac, 33, "[33] The SQLite file \"%s\" is locked by another connection; it stayed busy for %d ms: %s"},
    {kDac, 34, "[34] The transaction was rolled back, not committed: a statement in it had failed: %s"},
    {kDac, 35, "[35] The value of column %d could not be held in memory (%s bytes): %s. The row cannot be read."},
    {kMonitorAdmin, 924, "[924] A field of that name is already in the field list."},
    {kMonitorAdmin, 1356, "[1356] The custom metric, its field or its link to the rule exists already."},
    {kMonitorAdmin, 1385, "[1385] A rule of that name exists already."},
    {kMonitorRepos, 1085, "[1085] An object with that code or UUID exists already in the repository."},
    {kMonitorRepos, 1088, "[1088] The task has executions; a task that has run cannot be deleted."},
    {kMonitorRepos, 1211, "[1211] An object of that name, or that entry, exists already."},
    {kMonitorRepos, 1663, "[1663] \"%s\" is not a valid value for that execution property."},
    {kProfileEngine, 29, "[29] Memory for a distribution value could not be allocated."},
    {kRepos, 3, "[3] The object has no repository data access object: it was made without a repository."},
    {kRepos, 57, "[57] The text is not a big string reference: %s"},
    {kRepos, 233, "[233] The list of a table's indexes could not be read."},
    {kRepos, 244, "[244] Column %s is not in the table."},
    {kRepos, 288, "[288] The XML document has no root element \"korvantadocument\"."},
    {kRepos, 290, "[290] The version or kind of the document or database is not supported."},
    {kRepos, 292, "[292] The configuration options could not be read: %s"},
    {kRepos, 482, "[482] The backup file path cannot be built (file error %d: %s, code %d)."},
    {kRepos, 485, "[485] A counter of the old next-id table could not be read."},
    {kRepos, 530, "[530] Memory could not be allocated."},
    {kRepos, 678, "[678] The field mapping cannot write the value back: %s."},
    {kRepos, 687, "[687] Parameter %d could not be bound: %s"},
    {kRepos, 696, "[696] A table row has no value for a primary key column."},
    {kRepos, 740, "[740] Big strings cannot be read: the maximum text length is 0 or below."},
    {kRepos, 1044, "[1044] The repository list file could not be written: %s"},
    {kRepos, 1049, "[1049] No data source could be created for the connection."},
    {kRepos, 1050, "[1050] The repository has no INFO or KEYVAL table: create the repository before upgrading it."},
    {kRepos, 1052, "[1052] The repository cannot be opened as a current one: %s"},
    {kRepos, 1053, "[1053] The query returned no row."},
    {kRepos, 1054, "[1054] Table %s does not exist."},
    {kRepos, 1055, "[1055] The table definition of %s has no column at the position asked for."},
    {kRepos, 1056, "[1056] Column %d of the table definition is not named %s."},
    {kRepos, 1062, "[1062] Column type %d is not one of the value types 1 to 5."},
    {kRepos, 1063, "[1063] An index on table %s could not be created: %s"},
    {kRepos, 1065, "[1065] A transaction was ended that had not been begun."},
    {kRepos, 1066, "[1066] The transaction could not be ended after the error \"%s\": %s"},
    {kRepos, 1067, "[1067] The transaction could not be ended: %s"},
    {kRepos, 1068, "[1068] A transaction was ended that had not been begun; the last error was: %s"},
    {kRepos, 1157, "[1157] The delete names a key list it does not keep: %s."},
    {kRepos, 1161, "[1161] An argument is missing or not valid."},
    {kRepos, 1167, "[1167] The folder tree is broken: a folder names a parent folder that does not exist."},
    {kRepos, 1211, "[1211] The match-code definition does not exist."},
    {kRepos, 1257, "[1257] The folder tree is broken: a folder's chain of parents leads back to a folder already passed."},
    {kRepos, 1284, "[1284] The repository database file could not be created: %s (file \"%s\")"},
    {kRepos, 1285, "[1285] The repository database file could not be opened: %s (file \"%s\")"},
    {kRepos, 1286, "[1286] The columns of table %s could not be read."},
    {kRepos, 1287, "[1287] The list of tables could not be read."},
    {kRepos, 1288, "[1288] The statement has fewer parameter markers than values."},
    {kRepos, 1289, "[1289] The old profile repository file has no PROFILE_RESULTSET version in its info table."},
    {kRepos, 1290, "[1290] Table %s could not be read from the old profile repository file; it is skipped."},
    {kRepos, 1291, "[1291] Reading table %s from the old profile repository file failed; its rows are not copied."},
    {kRepos, 1292, "[1292] Frequency table %s could not be read from the old profile repository file."},
    {kRepos, 1293, "[1293] Reading frequency table %s from the old profile repository file failed."},
    {kRepos, 1294, "[1294] The repository list file \"%s\" cannot be accessed."},
    {kRepos, 1295, "[1295] This administration object was created without a repository list file."},
    {kRepos, 1296, "[1296] Repository list file \"%s\", statement %d: more than three values after \"=\"."},
    {kRepos, 1297, "[1297] Repository list file \"%s\", statement %d: no value after \"=\"."},
    {kRepos, 1298, "[1298] Memory ran out while the repository list file was read."},
    {kRepos, 1299, "[1299] The repository list file could not be read: a line is not of the form name = values."},
    {kRepos, 1300, "[1300] Repository list file \"%s\", statement %d: a quote is not closed or not doubled."},
    {kRepos, 1301, "[1301] The repository list file \"%s\" cannot be opened."},
    {kRepos, 1302, "[1302] The repository list file \"%s\" cannot be read."},
    {kRepos, 1303, "[1303] A table prefix must begin with a letter."},
    {kRepos, 1304, "[1304] A repository already exists in that place."},
    {kRepos, 1305, "[1305] The repository list already holds an entry named \"%s\"."},
    {kRepos, 1306, "[1306] No repository named \"%s\" is configured."},
    {kRepos, 1307, "[1307] No source repository was given for the copy."},
    {kRepos, 1308, "[1308] No target repository was given for the copy."},
    {kRepos, 1309, "[1309] The target repository is not current; upgrade it before copying into it."},
    {kRepos, 1310, "[1310] The source repository is not current; upgrade it before copying from it."},
    {kRepos, 1311, "[1311] A statement of the copy failed: %s (%s)"},
    {kRepos, 1312, "[1312] The insert statement of the copy could not be prepared: %s (%s)"},
    {kRepos, 1313, "[1313] Not supported: %s (at %d)."},
    {kRepos, 1314, "[1314] The repository is up to date: its major, minor and table-set versions are current, so there is nothing to upgrade."},
    {kRepos, 1315, "[1315] The repository file \"%s\" could not be renamed to \"%s\"; it was not upgraded."},
    {kRepos, 1316, "[1316] The rows of the query could not be read into memory."},
    {kRepos, 1395, "[1395] The XML document lacks a required \"%s\" element."},
    {kRepos, 1396, "[1396] The XML document holds an unexpected element or an invalid value: %s"},
    {kRepos, 1415, "[1415] A required attribute is missing from the XML document: %s"},
    {kRepos, 1433, "[1433] Column %s cannot be added: the mapped table has its non-key column already."},
    {kRepos, 1509, "[1509] A column is given more than once."},
    {kRepos, 1532, "[1532] There is no field mapping with id %d."},
    {kRepos, 1533, "[1533] The table prefix is too long: the database allows identifiers of %d characters and a prefix must leave 12 of them."},
    {kRepos, 1541, "[1541] The database system \"%s\" is not supported."},
    {kRepos, 1584, "[1584] The repository database reported an error; the log and the last error hold the details."},
    {kRepos, 1591, "[1591] Unable to determine the path of %s object with id=%d"},
    {kRepos, 1684, "[1684] The XML document's root element does not carry the class this kind of document needs."},
    {kRepos, 1685, "[1685] \"%s\" is not a valid lookup name: \"*\" may stand only first or last, and not as \"**\" alone."},
    {kRepos, 1686, "[1686] The XML element \"%s\" has no \"%s\" attribute."},
    {kRepos, 1720, "[1720] Key \"%s\" has no ids left: %d more after %d would pass the largest id, 2147483647."},
    {kRepos, 1721, "[1721] A SQL text may hold one statement only: another one begins at byte %d."},
    {kRepos, 1722, "[1722] The text holds a NUL character at byte %d, where the database would cut it; it is refused."},
    {kRepos, 1723, "[1723] The text has the form of a big-string reference (\"_~_korvantaRef_<number>_~_\"), which the storage reserves for itself; it cannot be stored."},
    {kRepos, 1724, "[1724] No id could be reserved for key \"%s\": other writers changed its counter first on each of %d attempts."},
    {kRepos, 1725, "[1725] The next-id row of key \"%s\" vanished right after it was inserted."},
    {kRepos, 1726, "[1726] A row could not be read, and the database gave no reason."},
    // The cases message 1052 ends with.
    {kRepos, 1727, "[1727] There is no repository here: %s holds no INFO table with a repository's version rows."},
    {kRepos, 1728, "[1728] It is a repository of version %d.%d, newer than version %d.%d of this library, which cannot open it."},
    {kRepos, 1729, "[1729] It is a repository older than version %d.%d, which this library requires; upgrade it first."},
    // Transaction levels and the caller's statements.
    {kRepos, 1730, "[1730] A caller's SQL may not control the transaction (it begins with %s): levels are begun and ended by beginTransaction and endTransaction. Nothing was run."},
    {kRepos, 1731, "[1731] The level to end is not the innermost open level: a level begun inside it is still open and must end first. Nothing was ended."},
    {kRepos, 1732, "[1732] The innermost open level is not the caller's: the library holds it open across calls (a load or a batch that has not ended). Nothing was ended."},
    {kRepos, 1733, "[1733] The bulk load was begun in another transaction level than the innermost one now open, and writes only into its own. Nothing was done."},
    {kRepos, 1734, "[1734] No bulk load is open."},
    {kRepos, 1735, "[1735] The level around this one was abandoned by its owner and is rolled back: what this commit kept is undone with it."},
    {kRepos, 1736, "[1736] A caller's SQL may not change a setting of the session or the file that the library relies on (it uses %s): the library keeps its time-outs, transaction characteristics, search path, string syntax and journal. Nothing was run."},
    {kRepos, 1737, "[1737] The SQL text cannot be read with certainty (%s, at byte %d): the database or its driver could read more into it than one statement. Nothing was run. Bind the value as a parameter (\"?\") instead of writing it into the text; a LIKE pattern's escape character can be one other than the backslash."},
    // Ids drawn on a connection of their own.
    {kRepos, 1740, "[1740] Ids cannot be drawn inside the transaction: the second connection that draws them could not be opened: %s"},
    {kRepos, 1741, "[1741] The transaction levels of this repository belong to another thread until its outermost level ends, and this call's turn did not come: %s. Nothing was done."},
    {kRepos, 1742, "[1742] The %s was begun before the transaction level now innermost, which is still open: its rows and its end cannot go on until that level has ended: call again then. Nothing was done."},
    {kRepos, 1743, "[1743] The %s was not begun: another load or business rule log batch over this repository's connection holds a transaction level open, and this one's rows would land in it, to be undone with it if that one fails or is abandoned after this one had ended. End the other first. Nothing was done."},
    {kRepos, 1744, "[1744] No transaction level was begun: a load or business rule log batch holds this connection's transaction level open across calls with no level of the caller's around it, and a level begun now would lie inside the load's, to be committed or undone with it. End the load first, or begin the level before the load. Nothing was done."},
    // A row that a load could not write ends the load.
    {kRepos, 1748, "[1748] The %s ended at a row that could not be written: %s. The row's reason: %s"},
    {kRepos, 1745, "[1745] \"%s\" is not an id key: a key is 1 to %d characters long and holds no NUL character."},
    // Levels whose thread ended with them open.
    {kRepos, 1746, "[1746] The transaction levels of a thread that ended without ending them were rolled back (%d open): nothing that thread did in them is kept, and this call went on."},
    {kRepos, 1747, "[1747] The transaction levels of a thread that ended without ending them (%d open) were rolled back, but a step of the rollback failed: %s. No transaction is left open, and nothing that thread did in them was committed."},
    // Start-up of a server repository.
    {kRepos, 1760, "[1760] The database names no current schema for the table prefix (none on the search path exists); name the schema in the prefix, or create one."},
    {kRepos, 1764, "[1764] The schema \"%s\" is the session's temporary schema: tables made there vanish when the connection that made them closes, so no repository is made, kept or found there. Name another schema in the table prefix, or put another one first on the search path."},
    // A table prefix the library reads as no place, and a place that refuses the creation.
    {kRepos, 1765, "[1765] The table prefix %s holds a quote: a prefix is written without quotes, as the beginning of the table names (\"R_\") or as a schema, one \".\" and that beginning (\"sales.R_\"), and the server takes a schema named there in lower case. A schema whose name needs quotes (capital letters, blanks) is reached through the search path: put it first on the search path of the connection's user or database, and give the prefix without a schema. Nothing was done."},
    {kRepos, 1766, "[1766] The table prefix \"%s\" has more than one \".\": a prefix is the beginning of the table names (\"R_\"), or a schema, one \".\" and that beginning (\"sales.R_\"). A database is not named in a prefix: the connection string names it. Nothing was done."},
    {kRepos, 1767, "[1767] The repository's tables could not be made in %s, which does not exist: create the schema first, or name in the table prefix a schema that exists and where the connection's user may create tables (or no schema, for the first one of the search path). The server takes a schema named in a prefix in lower case: one whose name has capital letters is reached through the search path. Nothing was made; the server's reason:"},
    {kRepos, 1768, "[1768] The repository's tables could not be made in %s: the connection's user lacks a right there that the creation needs. Grant the user CREATE on the schema (and the ownership of tables of an earlier repository there), or name in the table prefix a schema where the user may create tables. Nothing was made; the server's reason:"},
    // Arguments of the data access objects that can name no row.
    {kRepos, 1761, "[1761] The %s id %d is not an id: ids start at 1, and 0 or less is what a failed add or look-up answers. Nothing was written."},
    {kRepos, 1762, "[1762] No id or name to look up: a collection is found by its id or its name (collections have no UUID)."},
    // A load whose level (the caller's, around a per-field load) ended before the load did.
    {kRepos, 1763, "[1763] The %s was begun inside a transaction level that has ended since, before the load did: the load is abandoned, and rows it had not yet written are dropped. Begin it again."},
    // Opening and creating: what could not be read, and places a repository is not made in.
    {kRepos, 1770, "[1770] The repository's version rows could not be read, so its version is not known and it was not opened: %s"},
    {kRepos, 1771, "[1771] The file \"%s\" is a database of another program: it holds tables (%s) and none of a repository. No repository was created in it: name a new file for the repository."},
    {kRepos, 1772, "[1772] The folder \"%s\" does not exist, so the repository file \"%s\" cannot be created: create the folder first, or name a file in an existing folder."},
    {kRepos, 1773, "[1773] The database already holds tables (%s) that no repository made, with the names a repository at table prefix \"%s\" would give its tables in %s: a creation there would drop them. No repository was created and nothing was changed: choose another table prefix or schema."},
    {kRepos, 1775, "[1775] No repository was deleted at table prefix \"%s\" in %s: the tables there (%s) bear a repository's names, but no repository made them (there are no version rows), so they were left as they are."},
    {kRepos, 1776, "[1776] The file \"%s\" was not deleted: it is not a repository. It holds tables (%s) and no repository's version rows, so it belongs to another program and was left as it is."},
    {kRepos, 1777, "[1777] Nothing was written: a load is open with no transaction level of the caller's around it, and this write would land in the load's level, to be undone if the load fails or is abandoned. End the load first, or begin a transaction level of your own before the load."},
    {kRepos, 1778, "[1778] The repository file \"%s\" could not be deleted: %s."},
    {kRepos, 1774, "[1774] The copy was refused and nothing was written: the %s \"%s\" of the source has a name of %d bytes, and the target finds a name again only up to %d bytes (a longer one would be stored where no look-up by name reaches it). Shorten the name in the source, then copy again."},
    // Texts that name what was wrong and what the caller may give instead.
    {kRepos, 1779, "[1779] The long text stored under the reference %s could not be read: the repository holds no part of it (the transaction level that stored it was rolled back, or its rows were deleted)."},
    {kRepos, 1780, "[1780] The log level %s=\"%s\" is not a level: give 1 (everything), 2, 4, 5 (failures only) or off (nothing). It is not used."},
    {kRepos, 1781, "[1781] The object type \"%s\" is not a known type to %s; the known types are %s."},
    {kRepos, 1782, "[1782] Unable to determine folder id from path \"%s\": no such folder."},
    // Texts that say what happened where the database's own words do not.
    {kRepos, 1783, "[1783] The creation of the repository was cancelled by its status callback: reportProgress answered false at \"%s\"."},
    {kRepos, 1784, "[1784] \"%s\" is a folder, not a file: name the database file itself, not the folder it is in."},
    {kRepos, 1785, "[1785] There is nothing to upgrade: this is not a repository. %s Nothing was changed; a repository is made by createRepository or createFileRepository, in a new file or under a table prefix of its own."},
    {kRepos, 1786, "[1786] The database holds a version table (%s) with a repository's version row but not a repository's columns, so no repository can be read from it or made over it. Nothing was created or changed: choose another file or table prefix."},
    {kRepos, 1787, "[1787] The SQL text holds no statement: it is empty, or only blanks, comments and \";\". Nothing was run."},
    {kRepos, 1790, "[1790] The repository at table prefix \"%s\" was not deleted: other objects of the database depend on its tables (%s), so dropping those tables would fail or take the objects with them. Nothing was dropped: remove the dependent objects, or what ties them to the repository's tables, and delete again."},
    {kRepos, 1791, "[1791] The repository at table prefix \"%s\" was not deleted: its table %s holds the column %s, which no version of the library gives it, so another program keeps data there. Nothing was dropped: drop that column (after keeping its data elsewhere) and delete again."},
    {kRepos, 1795, "[1795] The file \"%s\" was not deleted: another file was moved to its path while the repository file there was being checked, and only the file that was checked is ever deleted. %s"},
    {kRepos, 1796, "[1796] The database file was deleted or moved after this connection opened it, so nothing more can be written through it: open the repository again where its file now is."},
    {kRepos, 1797, "[1797] A value of the row could not be held in memory: %s. The fetch failed; read fewer or shorter values at a time."},
};

}  // namespace

// Finds the raw format of a message, with its markers still in place, or null if there is none.
// The pointer belongs to the catalogue: the caller must not free it and may keep it.
// kvbGetMessageArgs uses the null answer to switch to its fallback text.
const char* kvbMessageFormat(const char* module, int number) {
    // strcmp must not be given a null pointer, so a missing module is answered before the search,
    // in the same way as an unknown one.
    if (module == nullptr) return nullptr;
    // Goes through the rows from the top and depends on no order, so a row that is out of sequence
    // is still found. The number is tested first, which limits the text comparison to rows with
    // the right number. For 29 of "Profile Engine" the "Connectivity Library" row matches the
    // number but fails on the name, and the search goes on to the right row. If two rows had the
    // same key, the first would win and the second could not be reached.
    for (const MessageText& m : kMessages)
        if (m.number == number && std::strcmp(m.module, module) == 0) return m.format;
    // Null stands for an unknown module, an unknown number, and a number that exists only under
    // another module; the caller cannot tell these apart.
    return nullptr;
}

// Turns a message key and its arguments into the finished text. A known key is formatted from the
// catalogue; an unknown one gives a plain text that still names the number, the module and the
// arguments, so the caller gets something to show in both cases. The source file and line are
// accepted but not used, and they do not appear in the result.
KvbString kvbGetMessageArgs(const char* /*sourceFile*/, int /*line*/, const char* module, int number,
                            std::span<const KvbFormatArg> args) {
    // Message 9 of "Connectivity Library" with the integers 5 and 3 gives "[9] Parameter 5 is out
    // of range: the statement has 3 parameters." With the 5 alone, the second number reads
    // "<missing>"; a third argument would be dropped without a trace. A mismatch between the
    // arguments and the markers therefore shows in the text, if at all, and does not lead to the
    // fallback below.
    if (const char* format = kvbMessageFormat(module, number)) return kvbStringFormatArgs(format, args);
    // An unknown number still tells the reader what was meant.
    std::string text = "Message " + std::to_string(number) + " of module " + (module ? module : "(null)");
    // Adds the arguments in the order given, each after one blank. Number 27 of "Connectivity
    // Library" with the integer 5 and a null gives "Message 27 of module Connectivity Library 5
    // (null)". Without arguments the text ends after the module name. Here no argument is lost for
    // want of a marker, unlike in a message from the catalogue.
    for (const KvbFormatArg& arg : args) {
        text += ' ';
        // Each kind must be read through its own accessor, so the kind is tested before the value
        // is touched. There is no default: a kind added later without a case here would leave only
        // its blank in the text.
        switch (arg.kind()) {
            // std::to_string, which serves for the integers, would print a real number with six
            // decimals, and 0.0000001 would read "0.000000".
            case KvbFormatArg::Kind::Real: text += KvbString::fromDouble(arg.asReal()).str(); break;
            case KvbFormatArg::Kind::Int: text += std::to_string(arg.asInt()); break;
            // Kept apart from the signed case so that a value above 9223372036854775807 is written
            // as it is and not as a negative number.
            case KvbFormatArg::Kind::UInt: text += std::to_string(arg.asUInt()); break;
            // Added whole and without quotes, so a text that contains blanks runs into its
            // neighbours, and an empty one shows only as the blank before it.
            case KvbFormatArg::Kind::Text: text += arg.asText(); break;
            // The same word that the formatter writes for a null under %s, so a null argument
            // reads alike in both kinds of text and differs from an empty one.
            case KvbFormatArg::Kind::Null: text += "(null)"; break;
        }
    }
    // The text is handed over as it stands and is not used as a format, so a percent sign in an
    // argument or in the module name stays what it is.
    return KvbString(std::move(text));
}
