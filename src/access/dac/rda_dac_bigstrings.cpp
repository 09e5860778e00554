// The connectivity backend's big strings: where the chunks of a text longer
// than the longest text column are stored (the frame's writer cuts the text
// and draws the reference, rda_bigstrings.cpp), on the second connection
// when the driver asks for one, and how they are read back whole.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "access/dac/rda_dac.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

// A DBMS type code the backend branches on (other than those dac.h names).
constexpr int kDbmsTrimsChunks = 9;

}  // namespace

// ---------------------------------------------------------------- big strings

namespace {

// The chunks of one text on the big strings' connection: in the writer's
// level when that is the main connection, in a transaction of their own on
// the second connection the driver asked for; written to the script in
// script mode.
class DacBigStringChunks final : public RdaBigStringChunks {
public:
    DacBigStringChunks(RDA_DAC* owner, DacConnection* target, bool apart, bool script, KvbString sql, int maxLength)
        : owner_(owner), target_(target), apart_(apart), script_(script), sql_(std::move(sql)), maxLength_(maxLength) {}
    ~DacBigStringChunks() override {
        insert_.reset();
        if (open_) target_->endTransaction(false);
    }
    bool apart() const override { return apart_; }
    bool markers() const override { return target_ != nullptr && target_->getDbmsType() == kDbmsTrimsChunks; }
    bool begin() override {
        if (script_) return true;
        if (target_ == nullptr) return failed(kvb_get_message(RDA_HERE, kModule, 1161));
        if (apart_) {
            if (!target_->beginTransaction()) return failed(target_->getErrorMessage());
            open_ = true;
        }
        insert_.reset(target_->prepare(sql_));
        if (!insert_) return failed(target_->getErrorMessage());
        if (!insert_->setParameterInfo(0, KVB_INT, 0, 0) || !insert_->setParameterInfo(1, KVB_INT, 0, 0) ||
            !insert_->setParameterInfo(2, KVB_STRING, maxLength_, 0))
            return failed(kvb_get_message(RDA_HERE, kModule, 687, 0, insert_->getErrorMessage()));
        return true;
    }
    bool put(int id, int seq, KvbString stored) override {
        if (script_) {
            const KvbDatavar values[] = {KvbDatavar(id), KvbDatavar(seq), KvbDatavar(std::move(stored))};
            const KvbDatavar* pointers[] = {&values[0], &values[1], &values[2]};
            KvbString sql;
            if (!owner_->substituteParameters(sql_, pointers, &sql)) return false;
            owner_->scriptCallback()->writeDDL(sql);
            return true;
        }
        if (insert_->setParameter(0, KvbDatavar(id)) && insert_->setParameter(1, KvbDatavar(seq)) &&
            insert_->setParameter(2, KvbDatavar(std::move(stored))) && insert_->execute(nullptr))
            return true;
        return failed(insert_->getErrorMessage());
    }
    bool finish() override {
        insert_.reset();
        if (!open_) return true;
        open_ = false;
        if (target_->endTransaction(true)) return true;
        const KvbString why = target_->getErrorMessage();
        target_->endTransaction(false);  // whatever the failed commit left open
        return failed(why);
    }

private:
    bool failed(const KvbString& text) {
        owner_->fail(RDA_HERE, text);
        return false;
    }

    RDA_DAC* owner_;
    DacConnection* target_;
    bool apart_;
    bool script_;
    KvbString sql_;
    int maxLength_;
    bool open_ = false;  // the transaction apart
    DacStatementPtr insert_;
};

}  // namespace

std::unique_ptr<RdaBigStringChunks> RDA_DAC::bigStringChunks_INT() {
    DacConnection* target = bigStringConnection();
    const KvbString sql = kvbStringFormat("INSERT INTO %S (BS_REFID, BS_SEQ, BS_DATA) VALUES (?,?,?)",
                                          getTableName_INT("BIGSTR", true, -1));
    return std::make_unique<DacBigStringChunks>(this, target, target != nullptr && target != connection.get(),
                                                ddlCallback != nullptr, sql, maxTextLength);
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
    // A text cut short must not pass for the whole value, and a reference
    // whose chunks are gone (its level rolled back) not for a null.
    if (status != DAC_FETCH_END) return failed(result->getErrorMessage());
    if (text.isNull()) return failed(kvb_get_message(RDA_HERE, kModule, 1779, stored));
    if (outText != nullptr) *outText = text;
    return true;
}

