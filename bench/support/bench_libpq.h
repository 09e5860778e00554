#pragma once

// The careful raw program on PostgreSQL: libpq called directly, with the
// session settings the library's connection makes, so that both sides plan
// alike. Its writes go as COPY or multi-row INSERTs inside one transaction.

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/kvb_string.h"

namespace benchsupport {

// The libpq connection text for an ODBC connection string of the test
// servers ("DSN=name;...;Database=db;"): host, port and user from the DSN's
// section of the odbc.ini the run wrote (ODBCINI), the database from the
// string. Empty when the DSN cannot be found.
inline std::string libpqConnInfo(const KvbString& odbcConnection) {
    std::map<std::string, std::string> given;
    const std::string text = odbcConnection.str();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos) {
            std::string key = part.substr(0, eq);
            for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            given[key] = part.substr(eq + 1);
        }
        start = end + 1;
    }
    std::map<std::string, std::string> section;
    if (const char* ini = std::getenv("ODBCINI"); ini != nullptr && given.count("DSN") != 0) {
        std::ifstream in(ini);
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') {
                inside = line == "[" + given["DSN"] + "]";
                continue;
            }
            const std::size_t eq = line.find('=');
            if (inside && eq != std::string::npos) section[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (section.empty()) return "";
    const std::string database = given.count("DATABASE") != 0 ? given["DATABASE"] : section["Database"];
    return "host=" + section["Servername"] + " port=" + section["Port"] + " user=" + section["Username"] +
           " dbname=" + database;
}

// One connection with the library's session settings.
class RawPq {
  public:
    explicit RawPq(const KvbString& odbcConnection) {
        const std::string info = libpqConnInfo(odbcConnection);
        if (info.empty()) return;
        conn_ = PQconnectdb(info.c_str());
        ok_ = PQstatus(conn_) == CONNECTION_OK && exec("SET plan_cache_mode = force_custom_plan");
    }
    ~RawPq() {
        if (conn_ != nullptr) PQfinish(conn_);
    }
    RawPq(const RawPq&) = delete;
    RawPq& operator=(const RawPq&) = delete;

    bool ok() const { return ok_; }
    PGconn* get() const { return conn_; }
    const char* error() const { return conn_ != nullptr ? PQerrorMessage(conn_) : "no connection"; }

    // A statement without parameters (BEGIN, COMMIT, SET, VACUUM).
    bool exec(const char* sql) {
        PGresult* r = PQexec(conn_, sql);
        const ExecStatusType status = PQresultStatus(r);
        PQclear(r);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    // A statement prepared once under name (kept for the connection's life),
    // run with text values (null pointer: SQL null). rows (optional)
    // receives the result's rows, every value as text.
    bool run(const std::string& name, const std::string& sql, const std::vector<const char*>& values,
             std::vector<std::vector<std::string>>* rows = nullptr) {
        if (prepared_.count(name) == 0) {
            PGresult* p = PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr);
            const bool made = PQresultStatus(p) == PGRES_COMMAND_OK;
            PQclear(p);
            if (!made) return false;
            prepared_[name] = true;
        }
        PGresult* r = PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0);
        const ExecStatusType status = PQresultStatus(r);
        if (rows != nullptr && status == PGRES_TUPLES_OK) {
            const int n = PQntuples(r), columns = PQnfields(r);
            for (int i = 0; i < n; ++i) {
                std::vector<std::string> row;
                for (int c = 0; c < columns; ++c) row.emplace_back(PQgetvalue(r, i, c));
                rows->push_back(std::move(row));
            }
        }
        PQclear(r);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    // COPY table (columns) FROM STDIN with the rows given in text format
    // (tab between values, a line a row, already escaped).
    bool copy(const std::string& table, const std::string& columns, std::string_view data) {
        const std::string sql = "COPY " + table + " (" + columns + ") FROM STDIN";
        PGresult* r = PQexec(conn_, sql.c_str());
        const bool started = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!started) return false;
        if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) return false;
        if (PQputCopyEnd(conn_, nullptr) != 1) return false;
        bool ok = true;
        while (PGresult* done = PQgetResult(conn_)) {
            if (PQresultStatus(done) != PGRES_COMMAND_OK) ok = false;
            PQclear(done);
        }
        return ok;
    }

  private:
    PGconn* conn_ = nullptr;
    bool ok_ = false;
    std::map<std::string, bool> prepared_;
};

// sql with each "?" marker numbered as libpq numbers its parameters ($1...).
inline std::string numberedMarkers(const char* sql) {
    std::string text;
    int n = 0;
    for (const char* c = sql; *c != '\0'; ++c) {
        if (*c == '?')
            text += "$" + std::to_string(++n);
        else
            text += *c;
    }
    return text;
}

// count ids of key in one draw inside the caller's transaction: *first and
// the count-1 after it (the library's counter table, as the other raw sides
// draw them).
inline bool drawPqIds(RawPq& pq, const char* key, int count, int* first) {
    std::vector<std::vector<std::string>> rows;
    if (!pq.run("ids_select", "SELECT NI_VAL FROM UCURID WHERE NI_KEY=$1", {key}, &rows)) return false;
    const int current = rows.empty() ? 0 : std::atoi(rows[0][0].c_str());
    const std::string next = std::to_string(current + count);
    *first = current + 1;
    return rows.empty() ? pq.run("ids_insert", "INSERT INTO UCURID (NI_VAL, NI_KEY) VALUES ($1,$2)", {next.c_str(), key})
                        : pq.run("ids_update", "UPDATE UCURID SET NI_VAL=$1 WHERE NI_KEY=$2", {next.c_str(), key});
}

// A value in COPY's text format: backslash, tab, newline and carriage return
// escaped.
inline void appendCopyValue(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

}  // namespace benchsupport
