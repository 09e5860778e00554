#pragma once

// The statements of a raw id draw (drawRawIdBlock on SQLite, OdbcIdBlock on
// ODBC), prepared by the caller once: the counter's value, its update, and
// its first row for a key not used yet.

namespace benchsupport {

inline const char* const kRawBlockSelect = "SELECT NI_VAL FROM UCURID WHERE NI_KEY=?";
inline const char* const kRawBlockUpdate = "UPDATE UCURID SET NI_VAL=? WHERE NI_KEY=?";
inline const char* const kRawBlockInsert = "INSERT INTO UCURID (NI_VAL, NI_KEY) VALUES (?,?)";

}  // namespace benchsupport
