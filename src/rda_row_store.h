#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "kvbase/kvb_datavar.h"

// The values of a cursor's rows kept in memory, row after row: value c of
// row r is at r * columns + c. Kept in fixed blocks, so a growing result
// never moves or copies the values already read (a 100k-row copy otherwise
// spends its time reallocating).
class RdaRowStore {
public:
    static constexpr std::size_t kBlock = 1024;  // 64 KiB: stays below malloc's mmap threshold

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(KvbDatavar value) {
        if (size_ % kBlock == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(std::move(value));
        ++size_;
    }
    // Appends n null values.
    void grow(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) push_back(KvbDatavar());
    }
    KvbDatavar& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const KvbDatavar& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::vector<KvbDatavar>> blocks_;
    std::size_t size_ = 0;
};
