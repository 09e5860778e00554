#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"

namespace rda_row_store_detail {

// Every cell block and shared text block is one 64 KiB piece: below malloc's
// mmap threshold, and all alike so freed pieces serve either use.
inline constexpr std::size_t kBlockBytes = 64 * 1024;

// Pieces freed by one store are kept, up to kKeptBlocks for the whole
// process, for the next store to fill. A program reading result after result
// then writes into pages it already has; otherwise malloc hands the freed
// heap top back to the system after every result and each new one faults its
// pages in again, which costs more than reading the rows. Sanitizer builds
// keep nothing, so a stale read of a freed store is still caught.
class RdaBlockPool {
public:
    static constexpr std::size_t kKeptBlocks = 128;  // 8 MiB

    static RdaBlockPool& instance() {
        // Never destroyed: stores may be freed during static destruction.
        static RdaBlockPool* pool = new RdaBlockPool;
        return *pool;
    }
    void* take() {
#if !defined(__SANITIZE_ADDRESS__)
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!kept_.empty()) {
                void* block = kept_.back();
                kept_.pop_back();
                return block;
            }
        }
#endif
        return ::operator new(kBlockBytes);
    }
    void give(void* block) {
#if !defined(__SANITIZE_ADDRESS__)
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (kept_.size() < kKeptBlocks) {
                kept_.push_back(block);
                return;
            }
        }
#endif
        ::operator delete(block);
    }

private:
    RdaBlockPool() { kept_.reserve(kKeptBlocks); }
    std::mutex mutex_;
    std::vector<void*> kept_;
};

}  // namespace rda_row_store_detail

// The values of a cursor's rows kept in memory, row after row: value c of
// row r is at r * columns + c.
//
// A 100k-row result is read and thrown away over and over, so the layout is
// about memory traffic: a value is a 16-byte cell (type, null flag, and the
// int, the real, or where its text lies and its length), and texts are packed
// one after the other into shared text blocks. Cells and texts are kept in
// fixed blocks that never move, so a growing result never copies what was
// read already; freed blocks go back to RdaBlockPool.
//
// A value comes back as the KvbDatavar that went in: same type, same null
// state, same value (a null keeps its type; untyped values are always null).
// A long text is kept as a shared KvbString and handed out as a copy of it,
// which allocates nothing: a value the store holds is handed out as often as
// it is asked for without a copy that could fail for want of memory.
// Overwriting a text (set) leaves the old bytes unused until clear.
class RdaRowStore {
public:
    RdaRowStore() = default;
    ~RdaRowStore() { clear(); }
    RdaRowStore(const RdaRowStore&) = delete;
    RdaRowStore& operator=(const RdaRowStore&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // A value's cell is made whole before it is added or set, so a text
    // that could not be stored (no memory) leaves no half-made value behind.
    void push_back(const KvbDatavar& value) {
        const Cell made = cellOf(value);
        append() = made;
    }
    void pushNull(kvbType type) {
        Cell& c = append();
        c.i = 0;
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
        const Cell made = textCell(text, nullptr);
        append() = made;
    }
    // The same; a long text is shared with text, not copied.
    void pushText(const KvbString& text) {
        const Cell made = textCell(text.view(), &text);
        append() = made;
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
            case KVB_STRING:
                if (c.length == kLong) return KvbDatavar(longTexts_[static_cast<std::size_t>(c.i)]);
                return KvbDatavar(KvbString(textOf(c)));
            default: return KvbDatavar();
        }
    }
    bool isNull(std::size_t i) const { return cell(i).null != 0; }
    // The text of cell i where it lies; empty for a null or any other type.
    std::string_view textView(std::size_t i) const {
        const Cell& c = cell(i);
        return c.null == 0 && c.type == KVB_STRING ? textOf(c) : std::string_view();
    }
    void set(std::size_t i, const KvbDatavar& value) {
        const Cell made = cellOf(value);
        cell(i) = made;
    }

    void clear() {
        auto& pool = rda_row_store_detail::RdaBlockPool::instance();
        for (Cell* block : cells_) pool.give(block);
        for (char* block : texts_) pool.give(block);
        cells_.clear();
        texts_.clear();
        longTexts_.clear();
        size_ = 0;
        textUsed_ = kTextBlock;
    }

private:
    struct Cell {
        union {
            std::int64_t i;      // bool and int
            double d;            // real and date
            const char* text;    // string
        };
        std::uint32_t length;    // of a string; kLong: text is longTexts_[i]
        std::uint8_t type;
        std::uint8_t null;
    };
    static_assert(sizeof(Cell) == 16);

    static constexpr std::size_t kCellShift = 12;  // 4096 cells
    static constexpr std::size_t kCellBlock = std::size_t{1} << kCellShift;
    static_assert(kCellBlock * sizeof(Cell) == rda_row_store_detail::kBlockBytes);
    static constexpr std::size_t kTextBlock = rda_row_store_detail::kBlockBytes;
    static constexpr std::uint32_t kLong = 0xFFFFFFFFu;

    Cell& cell(std::size_t i) { return cells_[i >> kCellShift][i & (kCellBlock - 1)]; }
    const Cell& cell(std::size_t i) const { return cells_[i >> kCellShift][i & (kCellBlock - 1)]; }

    Cell& append() {
        if ((size_ & (kCellBlock - 1)) == 0) {
            if (cells_.size() == cells_.capacity()) cells_.reserve(cells_.size() * 2 + 16);
            cells_.push_back(static_cast<Cell*>(rda_row_store_detail::RdaBlockPool::instance().take()));
        }
        return cells_.back()[size_++ & (kCellBlock - 1)];
    }

    std::string_view textOf(const Cell& c) const {
        if (c.length == kLong) return longTexts_[static_cast<std::size_t>(c.i)].view();
        return std::string_view(c.text, c.length);
    }

    // A text's cell, its bytes copied into the shared text blocks. A text
    // longer than a quarter block is kept apart, so the shared ones stay well
    // used, as a shared KvbString: whole's own when it is given (no copy), a
    // copy otherwise.
    Cell textCell(std::string_view text, const KvbString* whole) {
        Cell c;
        c.type = KVB_STRING;
        c.null = 0;
        if (text.size() > kTextBlock / 4) {
            KvbString held = whole != nullptr ? *whole : KvbString(text);
            held.share();
            if (longTexts_.size() == longTexts_.capacity()) longTexts_.reserve(longTexts_.size() * 2 + 4);
            c.i = static_cast<std::int64_t>(longTexts_.size());
            longTexts_.push_back(std::move(held));
            c.length = kLong;
            return c;
        }
        if (text.empty()) {
            c.text = "";
            c.length = 0;
            return c;
        }
        if (kTextBlock - textUsed_ < text.size()) {
            if (texts_.size() == texts_.capacity()) texts_.reserve(texts_.size() * 2 + 16);
            texts_.push_back(static_cast<char*>(rda_row_store_detail::RdaBlockPool::instance().take()));
            textUsed_ = 0;
        }
        char* entry = texts_.back() + textUsed_;
        std::memcpy(entry, text.data(), text.size());
        textUsed_ += text.size();
        c.text = entry;
        c.length = static_cast<std::uint32_t>(text.size());
        return c;
    }

    Cell cellOf(const KvbDatavar& value) {
        const kvbType type = value.getType();
        if (type == KVB_STRING && !value.isNull()) {
            const KvbString* text = value.stringValue();
            return textCell(text->view(), text);
        }
        Cell c;
        c.type = static_cast<std::uint8_t>(type);
        c.null = value.isNull() ? 1 : 0;
        c.length = 0;
        c.i = 0;
        if (c.null) return c;
        switch (type) {
            case KVB_BOOL:
            case KVB_INT: c.i = value.asInt64(); break;
            case KVB_REAL:
            case KVB_DATE: c.d = value.asDouble(); break;
            default: c.null = 1; break;  // an untyped value is always null
        }
        return c;
    }

    std::vector<Cell*> cells_;
    std::vector<char*> texts_;  // the last one is being filled
    std::vector<KvbString> longTexts_;
    std::size_t size_ = 0;
    std::size_t textUsed_ = kTextBlock;  // bytes used in the last text block
};
