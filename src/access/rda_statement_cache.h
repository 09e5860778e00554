#pragma once

// The prepared statements a backend keeps for the SQL texts it runs again.
// Preparing costs more than running (a parse on a file, a round trip to a
// server), and the library runs the same few hundred texts over and over.
//
// Invariants:
//  1. A statement in use is out of the cache: take() hands the kept one over
//     and its entry stays, empty, for keep() to refill without copying the
//     text again. No two users share one statement.
//  2. An entry whose statement is in use holds none; a second statement of
//     the same text, kept while the entry is full, is dropped: two users of
//     one text at once are rare, and one kept statement serves the next.
//  3. At most `capacity` entries; when a new text comes and the cache is
//     full, the entry kept longest ago goes, even one whose statement is in
//     use: that statement, kept again, takes a new entry.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "kvbase/kvb_string.h"

// Room for the statements of a profiling run's field writes in rotation
// (the id draw, the insert and 24 metric updates): with 16 each one was
// pushed out before its turn came again and parsed anew every time.
constexpr std::size_t kRdaStatementCacheSize = 64;

// Statement: a move-only owner that tests false when empty (a unique_ptr).
template <class Statement>
class RdaStatementCache {
public:
    explicit RdaStatementCache(std::size_t capacity) : capacity_(capacity) {}

    // The kept statement of sql, out of the cache; an empty owner when none
    // is kept. Kept texts are never empty, so a null sql matches none.
    Statement take(std::string_view sql) {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->statement && it->sql.view() == sql) return std::move(it->statement);
        return Statement();
    }

    // Keeps statement for the next user of sql (invariants 2 and 3).
    void keep(const KvbString& sql, Statement statement) {
        if (!statement || sql.isEmpty()) return;
        const std::string_view text = sql.view();
        ++tick_;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->sql.view() != text) continue;
            if (it->statement) return;
            it->statement = std::move(statement);
            it->kept = tick_;
            return;
        }
        if (entries_.size() >= capacity_)
            entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                            [](const Entry& a, const Entry& b) { return a.kept < b.kept; }));
        entries_.push_back({sql, std::move(statement), tick_});
    }

    // Whether a statement of sql is kept, ready to be taken.
    bool holds(std::string_view sql) const {
        for (const Entry& entry : entries_)
            if (entry.statement && entry.sql.view() == sql) return true;
        return false;
    }

    // Whether sql has an entry, its statement kept or in use.
    bool knows(std::string_view sql) const {
        for (const Entry& entry : entries_)
            if (entry.sql.view() == sql) return true;
        return false;
    }

    // Ends every kept statement: before the connection they belong to closes,
    // or when a schema change made their plans stale.
    void clear() { entries_.clear(); }

private:
    struct Entry {
        KvbString sql;
        Statement statement;
        unsigned long long kept = 0;  // tick_ when last kept
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;
    unsigned long long tick_ = 0;
};
