// Where a caller's SQL text ends (rda_sql_text.h), and the plain names that
// may reach SQL text the library builds. A server text is read by its one
// reader (rda_sql_tokens.cpp), a SQLite text by its own (rda_sql_sqlite.cpp).
// Nothing here touches a connection.
#include <cstring>
#include <string>
#include <vector>

#include "access/rda_sql_text.h"

#include "access/rda_impl.h"
#include "access/rda_sql_sqlite.h"
#include "access/rda_sql_tokens.h"

namespace {

bool isAsciiIdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A server text's first statement and what follows it, on its tokens: a
// second statement is any token after a ";" but another ";".
RdaSqlScan scanServerText(std::string_view sql) {
    RdaServerLexer lexer(sql);
    RdaSqlToken token;
    std::size_t semicolon = std::string_view::npos;
    RdaSqlScan scan;
    while (lexer.next(&token)) {
        if (token.kind == RdaSqlToken::Symbol && token.name == ";") {
            if (semicolon == std::string_view::npos) semicolon = token.at;
        } else if (semicolon != std::string_view::npos) {
            scan.verdict = RdaSqlScan::Several;
            scan.at = token.at;
            return scan;
        }
    }
    if (lexer.unclear() != nullptr) {
        // After the first statement a token begun is a second statement,
        // however it ends; a comment without its end swallows what rides
        // behind the text.
        if (semicolon != std::string_view::npos && lexer.unclearTokenAt() != std::string_view::npos) {
            scan.verdict = RdaSqlScan::Several;
            scan.at = lexer.unclearTokenAt();
        } else {
            scan.verdict = RdaSqlScan::Unclear;
            scan.at = lexer.unclearAt();
            scan.unclear = lexer.unclear();
        }
        return scan;
    }
    scan.length = semicolon != std::string_view::npos ? semicolon : sql.size();
    return scan;
}

}  // namespace

std::vector<const KvbDatavar*> rdaCollectParams(int n, va_list parameters) {
    std::vector<const KvbDatavar*> out;
    if (n > 0) {
        out.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) out.push_back(va_arg(parameters, const KvbDatavar*));
    }
    return out;
}

bool rdaIsPlainIdentifier(std::string_view name, bool allowDot) {
    if (name.empty()) return false;
    for (char c : name) {
        if (isAsciiIdentifierChar(c)) continue;
        if (c == '.' && allowDot) continue;
        return false;
    }
    return name.front() != '.' && name.back() != '.';
}

bool rdaIsIdentifierList(std::string_view names) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = names.find(',', start);
        std::string_view item = names.substr(start, comma == std::string_view::npos ? names.npos : comma - start);
        while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
        while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
        if (!rdaIsPlainIdentifier(item, false)) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

RdaSqlScan rdaScanSql(std::string_view sql, RdaSqlDialect dialect) {
    RdaSqlScan scan;
    scan.length = sql.size();
    if (sql.empty()) return scan;
    if (const void* nul = std::memchr(sql.data(), '\0', sql.size())) {
        scan.verdict = RdaSqlScan::Nul;
        scan.at = static_cast<std::size_t>(static_cast<const char*>(nul) - sql.data());
        return scan;
    }
    if (dialect == RdaSqlDialect::Server) return scanServerText(sql);
    return rdaScanSqliteText(sql);
}
