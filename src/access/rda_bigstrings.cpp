// The big-string writer of every backend: a text longer than the longest
// text column is stored in BIGSTR chunks under a reference. The backends
// only store the chunks (RdaBigStringChunks); the reference's id is drawn
// through the ids module like every other id, so that inside a caller's
// level on a server it comes from the ids' second connection (no level of
// the caller's holds the BIGSTR counter row) and on a SQLite file above the
// transaction's high-water mark (a nested level that rolled back does not
// hand its reference out again). Beside the writer: the texts of a
// reference and the cutting of chunks, which its readers undo.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "access/rda_impl.h"
#include "kvbase/kvb_util.h"

bool RDA_BaseImpl::writeBigString_INT(const KvbString& text, KvbString* outReference, KvbString* outError) {
    if (maxTextLength <= 0 || text.length() <= static_cast<std::size_t>(maxTextLength)) {
        if (outReference != nullptr) *outReference = text;
        return true;
    }
    auto failed = [&]() {
        if (outReference != nullptr) *outReference = text;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    std::unique_ptr<RdaBigStringChunks> chunks = bigStringChunks_INT();
    if (!chunks) return failed();
    // The id and every chunk in one level (nested in the caller's, when one
    // is open): one commit or sync for the whole text instead of one per
    // chunk, and a failure leaves no chunk behind. Chunks on a connection of
    // their own get a transaction there instead.
    // Immediate: on a SQLite file the id draw reads before it writes, and a
    // level that read first could only be refused, not queued, if another
    // writer held the file.
    ReposTransaction level(this, ReposTransaction::Unlocked{});
    if (!chunks->apart() && !level.begin(true)) return failed();
    // Ends what was opened with a rollback; the failure's text stays the
    // last error.
    auto abandon = [&]() {
        const KvbString why = lastError;
        chunks.reset();
        level.rollback();
        lastError = why;
        return failed();
    };
    // A whole rollback takes a SQLite file's counter back: a reference of a
    // level that rolled back is drawn past, never handed out a second time.
    KvbDatavar idValue;
    do {
        if (!drawIds_INT(KvbString("BIGSTR"), -1, &idValue, nullptr)) return abandon();
    } while (retiredReferences.count(idValue.asInt()) != 0);
    const int id = idValue.asInt();
    if (!chunks->begin()) return abandon();
    const bool markers = chunks->markers();
    std::string_view rest = text.view();
    for (int seq = 0; !rest.empty(); ++seq) {
        RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
        if (!chunks->put(id, seq, std::move(chunk.stored))) return abandon();
        rest.remove_prefix(chunk.consumed);
    }
    if (!chunks->finish()) return abandon();
    if (!chunks->apart() && !level.commit()) return failed();
    if (!levels.empty()) levelReferences.push_back(id);
    if (outReference != nullptr) *outReference = rdaMakeBigStringReference(id);
    return true;
}

// ---------------------------------------------------------------- references and chunks

namespace {

bool isWhiteSpace(std::string_view text, std::size_t pos) { return kvbUtf8IsSpace(text, pos); }

// Characters whose start offset lies below limit (at least one), in bytes,
// and the start offset of the last of them.
std::size_t takeCharacters(std::string_view text, long long limit, std::size_t* lastStart) {
    const std::size_t bound = limit > 0 ? std::min(text.size(), static_cast<std::size_t>(limit)) : 0;
    std::size_t pos = 0;
    *lastStart = 0;
    while (pos < text.size() && (pos < bound || pos == 0)) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            // A run of ASCII is a character a byte: taken eight bytes at a
            // time. A chunk of a big string is megabytes, and a call per
            // character made the cut cost as much as writing the chunk.
            std::size_t end = pos + 1;
            std::uint64_t word = 0;
            while (end + sizeof word <= bound &&
                   (std::memcpy(&word, text.data() + end, sizeof word), (word & 0x8080808080808080ull) == 0))
                end += sizeof word;
            while (end < bound && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            *lastStart = end - 1;
            pos = end;
            continue;
        }
        *lastStart = pos;
        const std::size_t step = kvbUtf8CharLength(text, pos);
        pos += step == 0 ? 1 : step;
    }
    return pos;
}

}  // namespace

KvbString rdaMakeBigStringReference(int id) {
    // Written from the same two texts the parser below reads.
    return kvbStringFormat("%s%d%s", kBigStringReferencePrefix, id, kBigStringReferenceEnd);
}

bool rdaParseBigStringReference(const KvbString& text, int* id) {
    const std::string_view prefix = kBigStringReferencePrefix;
    const std::string_view end = kBigStringReferenceEnd;
    const std::string_view view = text.view();
    if (text.isNull() || view.substr(0, prefix.size()) != prefix) return false;
    std::size_t pos = prefix.size();
    long long value = 0;
    while (pos < view.size() && view[pos] >= '0' && view[pos] <= '9') {
        // A reference id never exceeds an int; longer runs are not references.
        if (value > 214748364) return false;
        value = value * 10 + (view[pos] - '0');
        ++pos;
    }
    if (value > 2147483647LL) return false;
    if (view.substr(pos, end.size()) != end) return false;
    if (id != nullptr) *id = static_cast<int>(value);
    return true;
}

RdaBigStringChunk rdaNextBigStringChunk(std::string_view rest, int maxTextLength, bool markers) {
    RdaBigStringChunk chunk;
    if (rest.empty()) {
        chunk.stored = KvbString("");
        return chunk;
    }
    const std::string_view marker = kBigStringChunkMarker;
    std::size_t lastStart = 0;
    if (!markers) {
        chunk.consumed = takeCharacters(rest, static_cast<long long>(maxTextLength) - 1, &lastStart);
        chunk.stored = KvbString(rest.substr(0, chunk.consumed));
        return chunk;
    }
    const bool front = isWhiteSpace(rest, 0) || rest.substr(0, marker.size()) == marker;
    const long long room = front ? 3 : 0;
    std::size_t taken = takeCharacters(rest, maxTextLength - room - 1, &lastStart);
    std::string_view body = rest.substr(0, taken);
    const bool back = isWhiteSpace(rest, lastStart) ||
                      (body.size() >= marker.size() && body.substr(body.size() - marker.size()) == marker);
    if (back) {
        taken = takeCharacters(rest, maxTextLength - room - 4, &lastStart);
        body = rest.substr(0, taken);
    }
    std::string stored;
    stored.reserve(body.size() + 6);
    if (front) stored.append(marker);
    stored.append(body);
    if (back) stored.append(marker);
    chunk.consumed = taken;
    chunk.stored = KvbString(std::move(stored));
    return chunk;
}

KvbString rdaStripChunkMarkers(const KvbString& chunk) {
    if (chunk.isNull()) return chunk;
    std::string_view view = chunk.view();
    const std::string_view marker = kBigStringChunkMarker;
    if (view.substr(0, marker.size()) == marker) view.remove_prefix(marker.size());
    if (view.size() >= marker.size() && view.substr(view.size() - marker.size()) == marker)
        view.remove_suffix(marker.size());
    return KvbString(view);
}
