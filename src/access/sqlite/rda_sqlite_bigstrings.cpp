// The direct SQLite backend's big strings: where the chunks of a text
// longer than the longest text column are stored (the frame's writer cuts
// the text and draws the reference, rda_bigstrings.cpp), and how they are
// read back whole.
#include <memory>
#include <utility>

#include "access/sqlite/rda_sqlite.h"
#include "kvbase/kvb_message.h"

namespace {

constexpr const char* kModule = KVB_MODULE_REPOSITORY;

}  // namespace

// ---------------------------------------------------------------- big strings

bool RDA_Sqlite::readBigString_INT(const KvbString& stored, KvbString* outText, KvbString* outError) {
    auto failed = [&](const KvbString& text) {
        fail(RDA_HERE, text);
        if (outText != nullptr) *outText = stored;
        if (outError != nullptr) *outError = lastError;
        return false;
    };
    if (maxTextLength <= 0) return failed(kvb_get_message(RDA_HERE, kModule, 740));
    int id = 0;
    if (!rdaParseBigStringReference(stored, &id)) return failed(kvb_get_message(RDA_HERE, kModule, 57, stored));
    const KvbString sql = kvbStringFormat("SELECT BS_DATA FROM %s WHERE BS_REFID = %d ORDER BY BS_SEQ",
                                          getTableName_INT("BIGSTR", true, -1), id);
    std::unique_ptr<SqliteResultSet> result = database->query(sql);
    if (!result) return failed(database->getErrorMessage());
    KvbString text;
    int status;
    int chunks = 0;
    while ((status = result->step()) == 1) {
        text.append(result->getText(0).view());
        ++chunks;
    }
    // A text cut short must not pass for the whole value, and a reference
    // whose chunks are gone (its level rolled back) not for an empty one.
    if (status != 0) return failed(result->getErrorMessage());
    if (chunks == 0) return failed(kvb_get_message(RDA_HERE, kModule, 1779, stored));
    if (outText != nullptr) *outText = text;
    return true;
}

namespace {

// The chunks go into the writer's level on the file's one connection.
class SqliteBigStringChunks final : public RdaBigStringChunks {
public:
    SqliteBigStringChunks(RDA_Sqlite* owner, SqliteDatabase* database, KvbString sql)
        : owner_(owner), database_(database), sql_(std::move(sql)) {}
    bool apart() const override { return false; }
    bool markers() const override { return false; }
    bool begin() override {
        insert_ = database_->prepare(sql_);
        if (insert_) return true;
        owner_->fail(RDA_HERE, database_->getErrorMessage());
        return false;
    }
    bool put(int id, int seq, KvbString stored) override {
        insert_->bindInt(0, id);
        insert_->bindInt(1, seq);
        insert_->bindText(2, stored);
        if (insert_->execute(nullptr)) return true;
        owner_->fail(RDA_HERE, insert_->getErrorMessage());
        return false;
    }
    bool finish() override {
        insert_.reset();
        return true;
    }

private:
    RDA_Sqlite* owner_;
    SqliteDatabase* database_;
    KvbString sql_;
    std::unique_ptr<SqliteStatement> insert_;
};

}  // namespace

std::unique_ptr<RdaBigStringChunks> RDA_Sqlite::bigStringChunks_INT() {
    return std::make_unique<SqliteBigStringChunks>(
        this, database.get(),
        kvbStringFormat("INSERT INTO %s (BS_REFID, BS_SEQ, BS_DATA) VALUES (?,?,?)",
                        getTableName_INT("BIGSTR", true, -1)));
}
