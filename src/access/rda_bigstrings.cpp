// The big-string writer of every backend: a text longer than the longest
// text column is stored in BIGSTR chunks under a reference. The backends
// only store the chunks (RdaBigStringChunks); the reference's id is drawn
// through the ids module like every other id, so that inside a caller's
// level on a server it comes from the ids' second connection (no level of
// the caller's holds the BIGSTR counter row) and on a SQLite file above the
// transaction's high-water mark (a nested level that rolled back does not
// hand its reference out again).
#include <string_view>
#include <utility>

#include "access/rda_impl.h"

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
    // The chunks pass the write gate before the text's first write (the
    // reference's draw, which passes it again where ids are drawn), so a
    // refused text draws no id and leaves no chunk. Chunks on a connection
    // of their own land in no level of this one.
    if (!passWriteGate_INT({}, [&] { return !chunks->apart(); })) return failed();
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
