// The connectivity backend's big strings: a text longer than the longest
// text column is stored in BIGSTR chunks under a reference, on the second
// connection when the driver asks for one, and read back whole.
#include <string>
#include <string_view>

#include "access/dac/rda_dac.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// A DBMS type code the backend branches on (other than those dac.h names).
constexpr int kDbmsTrimsChunks = 9;

}  // namespace

// ---------------------------------------------------------------- big strings

bool RDA_DAC::writeBigString_INT(const KvbString& text, KvbString* outReference, KvbString* outError) {
    if (maxTextLength <= 0 || text.length() <= static_cast<std::size_t>(maxTextLength)) {
        if (outReference != nullptr) *outReference = text;
        return true;
    }
    auto failed = [&]() {
        if (outReference != nullptr) *outReference = text;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    DacConnection* target = bigStringConnection();
    // The id and every chunk in one transaction level (the caller's, when one
    // is open): one commit for the whole text instead of one per chunk, and a
    // failure leaves no chunk behind. Chunks on the second connection get a
    // transaction of their own there; the id is drawn on the main one.
    const bool ownConnection = target != nullptr && target != connection.get();
    ReposTransaction level(this, ReposTransaction::Unlocked{});
    if (!ownConnection && !level.begin(true)) return failed();
    // Ends what was opened with a rollback; the failure's text stays the last error.
    bool chunksOpen = false;
    auto abandon = [&]() {
        const KvbString why = lastError;
        if (chunksOpen) target->endTransaction(false);
        level.rollback();
        lastError = why;
        return failed();
    };
    KvbDatavar idValue;
    if (!getNextIdsUnlocked("BIGSTR", -1, &idValue, nullptr)) return abandon();
    const int id = idValue.asInt();
    const KvbString table = getTableName_INT("BIGSTR", true, -1);
    const KvbString insertSql = kvbStringFormat("INSERT INTO %S (BS_REFID, BS_SEQ, BS_DATA) VALUES (?,?,?)", table);
    const bool markers = target != nullptr && target->getDbmsType() == kDbmsTrimsChunks;

    if (ddlCallback != nullptr) {
        std::string_view rest = text.view();
        for (int seq = 0; !rest.empty(); ++seq) {
            const RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
            const KvbDatavar values[] = {KvbDatavar(id), KvbDatavar(seq), KvbDatavar(chunk.stored)};
            const KvbDatavar* pointers[] = {&values[0], &values[1], &values[2]};
            KvbString sql;
            if (!substituteParameters(insertSql, pointers, &sql)) return abandon();
            ddlCallback->writeDDL(sql);
            rest.remove_prefix(chunk.consumed);
        }
        if (!ownConnection) level.commit();  // nothing to commit in script mode
        if (outReference != nullptr) *outReference = rdaMakeBigStringReference(id);
        return true;
    }

    if (target == nullptr) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 1161));
        return abandon();
    }
    if (ownConnection) {
        if (!target->beginTransaction()) {
            fail(RDA_HERE, target->getErrorMessage());
            return abandon();
        }
        chunksOpen = true;
    }
    DacStatementPtr insert(target->prepare(insertSql));
    if (!insert) {
        fail(RDA_HERE, target->getErrorMessage());
        return abandon();
    }
    if (!insert->setParameterInfo(0, KVB_INT, 0, 0) || !insert->setParameterInfo(1, KVB_INT, 0, 0) ||
        !insert->setParameterInfo(2, KVB_STRING, maxTextLength, 0)) {
        fail(RDA_HERE, kvb_get_message(RDA_HERE, kModule, 687, 0, insert->getErrorMessage()));
        return abandon();
    }
    std::string_view rest = text.view();
    for (int seq = 0; !rest.empty(); ++seq) {
        RdaBigStringChunk chunk = rdaNextBigStringChunk(rest, maxTextLength, markers);
        if (!insert->setParameter(0, KvbDatavar(id)) || !insert->setParameter(1, KvbDatavar(seq)) ||
            !insert->setParameter(2, KvbDatavar(std::move(chunk.stored))) || !insert->execute(nullptr)) {
            fail(RDA_HERE, insert->getErrorMessage());
            insert.reset();
            return abandon();
        }
        rest.remove_prefix(chunk.consumed);
    }
    insert.reset();
    if (ownConnection) {
        chunksOpen = false;
        if (!target->endTransaction(true)) {
            fail(RDA_HERE, target->getErrorMessage());
            target->endTransaction(false);  // whatever the failed commit left open
            return failed();
        }
    } else if (!level.commit()) {
        return failed();
    }
    if (outReference != nullptr) *outReference = rdaMakeBigStringReference(id);
    return true;
}


bool RDA_DAC::readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) {
    int id = 0;
    if (maxTextLength <= 0 || !rdaParseBigStringReference(stored, &id)) {
        if (outText != nullptr) *outText = stored;
        return true;
    }
    auto failed = [&](const KvbString& text) {
        fail(RDA_HERE, text);
        if (outText != nullptr) *outText = stored;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    DacConnection* source = bigStringConnection();
    if (source == nullptr) return failed(kvb_get_message(RDA_HERE, kModule, 1161));
    const KvbString sql = kvbStringFormat("SELECT BS_DATA FROM %S WHERE BS_REFID = %d ORDER BY BS_SEQ",
                                          getTableName_INT("BIGSTR", true, -1), id);
    DacResultSetPtr result(source->query(sql));
    if (!result) return failed(source->getErrorMessage());
    const bool markers = source->getDbmsType() == kDbmsTrimsChunks;
    KvbString text;  // null until a row is read
    int status;
    while ((status = result->fetch()) == DAC_FETCH_ROW) {
        KvbString chunk = result->getValue(0).asString();
        if (markers) chunk = rdaStripChunkMarkers(chunk);
        if (text.isNull()) text = KvbString("");
        text.append(chunk);
    }
    // A text cut short must not pass for the whole value.
    if (status != DAC_FETCH_END) return failed(result->getErrorMessage());
    if (outText != nullptr) *outText = text;
    return true;
}

