#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

// The values of a cursor's rows kept in memory, row after row: value c of
// row r is at r * columns + c.
//
// A 100k-row result is read and thrown away over and over, so the layout is
// about memory traffic: a value is a 16-byte cell (type, null flag and the
// int, the real or where its text lies), and texts are packed one after the
// other into text blocks, each prefixed by its length. Cells and texts are
// kept in fixed blocks that never move, so a growing result never copies what
// was read already, and a block stays below malloc's mmap threshold (64 KiB),
// so a store freed and filled again reuses the same pages instead of faulting
// in fresh ones.
//
// A value comes back as the KvbDatavar that went in: same type, same null
// state, same value (a null keeps its type; untyped values are always null).
// Overwriting a text (set) leaves the old bytes unused until clear.
class RdaRowStore {
public:
    RdaRowStore() = default;
    RdaRowStore(const RdaRowStore&) = delete;
    RdaRowStore& operator=(const RdaRowStore&) = delete;
    RdaRowStore(RdaRowStore&&) = default;
    RdaRowStore& operator=(RdaRowStore&&) = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(const KvbDatavar& value) { assign(append(), value); }
    void pushNull(kvbType type) {
        Cell& c = append();
        c.type = static_cast<std::uint8_t>(type);
        c.null = 1;
    }
    void pushInt(std::int64_t value) {
        Cell& c = append();
        c.i = value;
        c.type = KVB_INT;
        c.null = 0;
    }
    void pushReal(double value) {
        Cell& c = append();
        c.d = value;
        c.type = KVB_REAL;
        c.null = 0;
    }
    // A non-null text (empty allowed).
    void pushText(std::string_view text) {
        const char* stored = storeText(text);
        Cell& c = append();
        c.text = stored;
        c.type = KVB_STRING;
        c.null = 0;
    }
    // Appends n untyped nulls.
    void grow(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) pushNull(KVB_UNTYPED);
    }

    KvbDatavar get(std::size_t i) const {
        const Cell& c = cell(i);
        const kvbType type = static_cast<kvbType>(c.type);
        if (c.null) return KvbDatavar(type);
        switch (type) {
            case KVB_BOOL: return KvbDatavar(c.i != 0);
            case KVB_INT: return KvbDatavar(static_cast<std::int64_t>(c.i));
            case KVB_REAL: return KvbDatavar(c.d);
            case KVB_DATE: return KvbDatavar(KvbDate(c.d));
            case KVB_STRING: return KvbDatavar(KvbString(textAt(c.text)));
            default: return KvbDatavar();
        }
    }
    bool isNull(std::size_t i) const { return cell(i).null != 0; }
    void set(std::size_t i, const KvbDatavar& value) { assign(cell(i), value); }

    void clear() {
        cells_.clear();
        texts_.clear();
        size_ = 0;
        textUsed_ = kTextBlock;
    }

private:
    struct Cell {
        union {
            std::int64_t i;      // bool and int
            double d;            // real and date
            const char* text;    // string: a length-prefixed entry of a text block
        };
        std::uint8_t type;
        std::uint8_t null;
    };
    static_assert(sizeof(Cell) == 16);

    static constexpr std::size_t kCellShift = 12;  // 4096 cells, 64 KiB
    static constexpr std::size_t kCellBlock = std::size_t{1} << kCellShift;
    static constexpr std::size_t kTextBlock = 64 * 1024 - 64;  // leaves room for malloc's header
    static constexpr std::size_t kPrefix = sizeof(std::size_t);

    Cell& cell(std::size_t i) { return cells_[i >> kCellShift][i & (kCellBlock - 1)]; }
    const Cell& cell(std::size_t i) const { return cells_[i >> kCellShift][i & (kCellBlock - 1)]; }

    Cell& append() {
        if ((size_ & (kCellBlock - 1)) == 0) cells_.push_back(std::make_unique_for_overwrite<Cell[]>(kCellBlock));
        return cells_.back()[size_++ & (kCellBlock - 1)];
    }

    static std::string_view textAt(const char* entry) {
        std::size_t length;
        std::memcpy(&length, entry, kPrefix);
        return std::string_view(entry + kPrefix, length);
    }

    // Copies text into the text blocks; a text longer than a quarter block
    // gets a block of its own so the shared ones stay well used.
    const char* storeText(std::string_view text) {
        const std::size_t need = kPrefix + text.size();
        char* entry;
        if (need > kTextBlock / 4) {
            texts_.push_back(std::make_unique_for_overwrite<char[]>(need));
            entry = texts_.back().get();
            // The current shared block stays the last one written to.
            if (texts_.size() > 1 && textUsed_ < kTextBlock) std::swap(texts_.back(), texts_[texts_.size() - 2]);
        } else {
            if (kTextBlock - textUsed_ < need) {
                texts_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
                textUsed_ = 0;
            }
            entry = texts_.back().get() + textUsed_;
            textUsed_ += need;
        }
        const std::size_t length = text.size();
        std::memcpy(entry, &length, kPrefix);
        if (length > 0) std::memcpy(entry + kPrefix, text.data(), length);
        return entry;
    }

    void assign(Cell& c, const KvbDatavar& value) {
        const kvbType type = value.getType();
        c.type = static_cast<std::uint8_t>(type);
        c.null = value.isNull() ? 1 : 0;
        c.i = 0;
        if (c.null) return;
        switch (type) {
            case KVB_BOOL:
            case KVB_INT: c.i = value.asInt64(); break;
            case KVB_REAL:
            case KVB_DATE: c.d = value.asDouble(); break;
            case KVB_STRING: {
                const KvbString text = value.asString();
                c.text = storeText(text.view());
                break;
            }
            default: c.null = 1; break;  // an untyped value is always null
        }
    }

    std::vector<std::unique_ptr<Cell[]>> cells_;
    // Shared blocks and blocks of single long texts; the shared block being
    // filled is always the last.
    std::vector<std::unique_ptr<char[]>> texts_;
    std::size_t size_ = 0;
    std::size_t textUsed_ = kTextBlock;  // bytes used in the last shared block
};
