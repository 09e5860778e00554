// The profile data access object: match code definitions (stored once and
// reused) and the text-file formats of profiled files, with their fields.
#include "kvbase/kvb_format.h"
#include "kvlog/kvlog.h"
#include "profile/prof_rdaimpl.h"

// Stores match code definitions and the text-file formats of profiled tables, and reads them back
// as cursors. The methods check the backend first and give false or nullptr when that fails; the
// adds also check that the texts later used in equality searches fit. A definition is looked up by
// name, sensitivity and locale and inserted only when no row matches. A format and its field rows
// share the table name as their key, so they are deleted together. HERE expands to two arguments,
// so it works only inside an argument list.
#define HERE kSource, __LINE__

namespace {

// MC_SENS is an int column; a sensitivity that is not exactly a decimal
// integer names no definition.
bool readSensitivity(const KvbString& text, int* value) {
    // The value is written even when the text does not parse, so a caller must test the result
    // before using it. Both callers leave on false.
    bool ok = false;
    *value = text.asDecimalInt(&ok);
    return ok;
}

}  // namespace

// Gives true both for a reused definition and for a new one; the caller cannot tell them apart.
// Adding the same name, sensitivity "85" and locale a second time inserts nothing and hands back
// the MC_ID of the first row. outId may be null when the id is not wanted.
bool ProfileRDAImpl::addMatchCodeDefinition(const KvbString& name, const KvbString& sensitivity,
                                            const KvbString& locale, int* outId) {
    if (!checkBackend(HERE)) return false;
    int sens = 0;
    if (!readSensitivity(sensitivity, &sens))
        return refuse(HERE, kvbStringFormat("Match code sensitivity is not an integer: '%s'",
                                            sensitivity.c_str()));
    if (!equalityTextsFit(HERE, {{"MC_DEF", name}, {"MC_LOC", locale}})) return false;
    // An identical definition is reused. A failed lookup fails the add:
    // stored anew, the definition could be a second copy.
    const LookupRow found = firstRow(
        select(HERE,
               kvbStringFormat("SELECT MC_ID FROM %S WHERE MC_DEF=? AND MC_SENS=? AND MC_LOC=?",
                               tableName("MATCH")),
               text(name), KvbDatavar(sens), text(locale)),
        nullptr);
    if (lookupFailed(found, __LINE__)) return false;
    // MC_ID is the only column selected, so the row's value is the id to hand back.
    if (found.found) {
        if (outId != nullptr) *outId = found.value;
        return true;
    }
    // An id is drawn only after the look-up found nothing, so reusing a definition uses up none.
    int id = 0;
    if (!nextId("MATCH", &id, HERE)) return false;
    if (!exec(HERE,
              kvbStringFormat("INSERT INTO %S (MC_ID, MC_DEF, MC_SENS, MC_LOC) VALUES (?,?,?,?)",
                              tableName("MATCH")),
              nullptr, KvbDatavar(id), text(name), KvbDatavar(sens), text(locale)))
        return false;
    // Set only once the row is stored: an add that fails leaves the caller's variable as it was.
    if (outId != nullptr) *outId = id;
    return true;
}

// Only the table name is checked for fit, because it is the key that the field read and the delete
// compare with. The eleven parameters must stay in the order of the column list, as they are bound
// by position. The two flags are stored as "Y" or "N", one character wide.
bool ProfileRDAImpl::addTextFileInfo(const KvbString& tableNameText, const KvbString& fileName,
                                     const KvbString& delimiter, const KvbString& textQualifier,
                                     int skippedRows, int recordWidth, int maxRows, bool truncate,
                                     int endOfLine, int encoding, bool byteOrderMark) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"TBL_NM", tableNameText}})) return false;
    // A table keeps one format; the caller deletes the old one first.
    return executePrepared(
        HERE,
        kvbStringFormat(
            "INSERT INTO %S (TBL_NM, TF_FN, TF_DLIM, TF_TQ, TF_SROWS, TF_RWID, "
            "TF_MROWS, TF_TRUNC, TF_EOL, TF_ENC, TF_BOM) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
            tableName("TFINF")),
        {textArg(tableNameText), textArg(fileName), textParam(text(delimiter), 32),
         textParam(text(textQualifier), 32), intParam(KvbDatavar(skippedRows)),
         intParam(KvbDatavar(recordWidth)), intParam(KvbDatavar(maxRows)),
         textParam(KvbDatavar(truncate ? "Y" : "N"), 1), intParam(KvbDatavar(endOfLine)),
         intParam(KvbDatavar(encoding)), textParam(KvbDatavar(byteOrderMark ? "Y" : "N"), 1)});
}

// Adds one field per call and does not look for a format row of the same table. The order argument
// goes to TFF_ORD, by which getTextFileFieldInfos sorts, so it decides the sequence in which the
// fields come back.
bool ProfileRDAImpl::addTextFileFieldInfo(const KvbString& tableNameText,
                                          const KvbString& fieldName, const KvbString& fieldType,
                                          int length, int startPosition, int order) {
    if (!checkBackend(HERE)) return false;
    if (!equalityTextsFit(HERE, {{"TBL_NM", tableNameText}})) return false;
    return executePrepared(
        HERE,
        kvbStringFormat("INSERT INTO %S (TBL_NM, TFF_FN, TFF_TYPE, TFF_LEN, TFF_SPOS, TFF_ORD) "
                        "VALUES (?,?,?,?,?,?)",
                        tableName("TFFINF")),
        {textArg(tableNameText), textArg(fieldName), textParam(text(fieldType), 32),
         intParam(KvbDatavar(length)), intParam(KvbDatavar(startPosition)),
         intParam(KvbDatavar(order))});
}

ReposDataAccessCursor* ProfileRDAImpl::getMatchCodeDefinition(int mcId) {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "MATCH", " WHERE MC_ID=?", KvbDatavar(mcId));
}

ReposDataAccessCursor* ProfileRDAImpl::getMatchCodeDefinitionByName(const KvbString& name,
                                                                    const KvbString& sensitivity,
                                                                    const KvbString& locale) {
    if (!checkBackend(HERE)) return nullptr;
    int sens = 0;
    // Refused before any query, as in the add; the null cursor then means a bad argument, not a
    // definition that was not found.
    if (!readSensitivity(sensitivity, &sens)) {
        refuse(HERE, kvbStringFormat("Match code sensitivity is not an integer: '%s'",
                                     sensitivity.c_str()));
        return nullptr;
    }
    return selectRows(HERE, "MATCH", " WHERE MC_DEF=? AND MC_SENS=? AND MC_LOC=?", text(name),
                      KvbDatavar(sens), text(locale));
}

ReposDataAccessCursor* ProfileRDAImpl::getTextFileInfos() {
    if (!checkBackend(HERE)) return nullptr;
    return selectRows(HERE, "TFINF", "");
}

// TFF_ORD only sorts the rows and is not among the columns returned. A caller that reads by
// position gets name, type, length and start position, in that order.
ReposDataAccessCursor* ProfileRDAImpl::getTextFileFieldInfos(const KvbString& tableNameText) {
    if (!checkBackend(HERE)) return nullptr;
    return selectCached(
        HERE,
        kvbStringFormat(
            "SELECT TFF_FN, TFF_TYPE, TFF_LEN, TFF_SPOS FROM %S WHERE TBL_NM=? ORDER BY "
            "TFF_ORD",
            tableName("TFFINF")),
        text(tableNameText));
}

bool ProfileRDAImpl::deleteTextFileInfo(const KvbString& tableNameText) {
    if (!checkBackend(HERE)) return false;
    const KvbDatavar table = text(tableNameText);
    // The fields and the format go together.
    return inLevel(__LINE__, [&] {
        // The second delete runs only if the first succeeded, and the lambda's result tells
        // inLevel whether both did.
        return exec(HERE, kvbStringFormat("DELETE FROM %S WHERE TBL_NM=?", tableName("TFFINF")),
                    nullptr, table) &&
               exec(HERE, kvbStringFormat("DELETE FROM %S WHERE TBL_NM=?", tableName("TFINF")),
                    nullptr, table);
    });
}
