// The statements and cursors of every backend: their public operations,
// each under the owner's object lock, and the cursor's copy and cache of
// rows over a backend's live fetch.
#include <new>
#include <stdexcept>

#include "access/rda_impl.h"
#include "access/rda_public_call.h"
#include "kvbase/kvb_message.h"

// ---------------------------------------------------------------- statements

RDA_BaseStatementImpl::RDA_BaseStatementImpl(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), sql_(sql), number_(RDA_BaseImpl::nextObjectNumber()), logger_(owner->getLogger()) {}

KvbString RDA_BaseStatementImpl::logName() const {
    return kvbStringFormat("%s%d_%s%d", kTagRepo, owner_->getObjectNumber(), kTagStatement, number_);
}

#define RDA_STMT_LOCK() RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagStatement, number_)
// What runs the statement waits its turn while another thread's levels are
// open (rda_levels.cpp, invariant 8).
#define RDA_STMT_TURN_OR(failure)                                                                          \
    RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagStatement, number_, RdaLockScope::TakeTurn{}); \
    if (rdaLockScope_.refused()) return failure

void RDA_BaseStatementImpl::setParameterInfo(int index, int type, int maxLength) {
    RDA_STMT_LOCK();
    setParameterInfo_INT(index, type, maxLength);
}

bool RDA_BaseStatementImpl::setParameter(int index, const KvbDatavar& value) {
    RDA_STMT_LOCK();
    // The statement may write the value: a reference look-alike is refused.
    if (!owner_->acceptValue(&value, true)) return false;
    return setParameter_INT(index, value);
}

// The write gate of the frame (RDA_BaseImpl::passWriteGate_INT) at every
// run of the statement, execute or select alike; its values were checked
// as they were bound.
bool RDA_BaseStatementImpl::execute() {
    RDA_STMT_TURN_OR(false);
    if (!owner_->passWriteGate_INT({}, [&] { return writes_INT(); })) return false;
    return callerStatement(owner_, false, [&] { return execute_INT(); });
}

ReposDataAccessCursor* RDA_BaseStatementImpl::select() {
    RDA_STMT_TURN_OR(nullptr);
    if (!owner_->passWriteGate_INT({}, [&] { return writes_INT(); })) return nullptr;
    return callerStatement(owner_, false, [&] { return select_INT(); });
}

KvbString RDA_BaseStatementImpl::getErrorMessage() {
    RDA_STMT_LOCK();
    return reposOneLine(getErrorMessage_INT());
}

void RDA_BaseStatementImpl::release() {
    {
        RDA_STMT_LOCK();
        release_INT();
    }
    delete this;
}

#undef RDA_STMT_LOCK
#undef RDA_STMT_TURN_OR

// ---------------------------------------------------------------- cursors

RDA_BaseCursorImpl::RDA_BaseCursorImpl(RDA_BaseImpl* owner, const KvbString& sql)
    : owner_(owner), sql_(sql), logger_(owner->getLogger()), number_(RDA_BaseImpl::nextObjectNumber()) {}

RDA_BaseCursorImpl::~RDA_BaseCursorImpl() = default;

KvbString RDA_BaseCursorImpl::logName() const {
    return kvbStringFormat("%s%d_%s%d", kTagRepo, owner_->getObjectNumber(), kTagCursor, number_);
}

template <class Run, class Result>
Result RDA_BaseCursorImpl::withinMemory(Run&& run, Result failure) {
    return reposWithinMemory(run, [&](const std::exception& e) {
        failMemory(e);
        return failure;
    });
}

void RDA_BaseCursorImpl::failMemory(const std::exception& failure) {
    // The values read so far are given back before the record is made.
    resolved_.clear();
    const RdaStatementScope inHand(owner_, sql_);
    owner_->fail(RDA_HERE, kvb_get_message(RDA_HERE, KVB_MODULE_REPOSITORY, 1797, failure.what()));
}

#define RDA_CURS_LOCK() RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagCursor, number_)
// A fetch reads the connection, inside whatever transaction is open on it:
// it waits its turn while another thread's levels are open. The values of
// the row in hand are read without one.
#define RDA_CURS_TURN_OR(failure)                                                                       \
    RdaLockScope rdaLockScope_(owner_, RDA_HERE, kTagCursor, number_, RdaLockScope::TakeTurn{}); \
    if (rdaLockScope_.refused()) return failure

int RDA_BaseCursorImpl::next() {
    RDA_CURS_TURN_OR(FETCH_ERROR);
    const int status = withinMemory([&] { return next_INT(); }, static_cast<int>(FETCH_ERROR));
    fetchFailed_ = status == FETCH_ERROR;
    return status;
}

int RDA_BaseCursorImpl::getNumCols() {
    RDA_CURS_LOCK();
    return getNumCols_INT();
}

KvbString RDA_BaseCursorImpl::getColName(int column) {
    RDA_CURS_LOCK();
    return withinMemory([&] { return getColName_INT(column); }, KvbString());
}

// The values were copied, where a copy can fail, by the fetch: what is
// handed out here shares them (a long text) or is a short copy.
KvbString RDA_BaseCursorImpl::getString(int column) {
    RDA_CURS_LOCK();
    if (fetchFailed_) return KvbString();
    return withinMemory([&] { return getString_INT(column); }, KvbString());
}

KvbDatavar RDA_BaseCursorImpl::getValue(int column) {
    RDA_CURS_LOCK();
    if (fetchFailed_) return KvbDatavar();
    return withinMemory([&] { return getValue_INT(column); }, KvbDatavar());
}

bool RDA_BaseCursorImpl::cacheAll() {
    RDA_CURS_TURN_OR(false);
    return withinMemory([&] { return cacheAll_INT(); }, false);
}

int RDA_BaseCursorImpl::getInt(int column) { return getValue(column).asInt(); }

double RDA_BaseCursorImpl::getDouble(int column) { return getValue(column).asDouble(); }

bool RDA_BaseCursorImpl::isNull(int column) { return getValue(column).isNull(); }

void RDA_BaseCursorImpl::release() {
    {
        RDA_CURS_LOCK();
        release_INT();
        freeCache();
    }
    delete this;
}

int RDA_BaseCursorImpl::copyRemainingRows(RdaRowStore& out, int count) {
    if (owner_->lockTraced()) {
        int status;
        while ((status = next()) == FETCH_ROW)
            for (int i = 0; i < count; ++i) out.push_back(getValue(i));
        return status;
    }
    RDA_CURS_TURN_OR(FETCH_ERROR);
    return withinMemory([&] { return copyRows_INT(out, count); }, static_cast<int>(FETCH_ERROR));
}

#undef RDA_CURS_LOCK
#undef RDA_CURS_TURN_OR

int RDA_BaseCursorImpl::copyRows_INT(RdaRowStore& out, int count) {
    int status;
    // The trace wants a line per next and per value: the plain loop writes them.
    if (rowsCached_ || logger_->enabled(KVLOG_TRACE) || liveColumnCount_INT() <= 0) {
        while ((status = next_INT()) == FETCH_ROW)
            for (int i = 0; i < count; ++i) out.push_back(getValue_INT(i));
        return status;
    }
    while ((status = fetchLive_INT()) == FETCH_ROW)
        if (!appendLiveRow_INT(out, count, true)) return FETCH_ERROR;
    return status;
}

bool RDA_BaseCursorImpl::readReference(std::string_view stored, bool* isReference, KvbString* outText) {
    // Only a text that starts like a reference is copied to be parsed.
    *isReference = stored.starts_with(kBigStringReferencePrefix) &&
                   rdaParseBigStringReference(KvbString(stored), nullptr);
    if (!*isReference) return true;
    if (!owner_->readBigString_INT(KvbString(stored), outText, nullptr)) return false;
    // Every value call hands out this one copy of the text.
    outText->share();
    return true;
}

bool RDA_BaseCursorImpl::resolveRow(int count) {
    resolved_.clear();
    for (int column = 0; column < count; ++column) {
        bool isReference = false;
        KvbString text;
        if (!readReference(storedText_INT(column), &isReference, &text)) return false;
        if (isReference) resolved_.emplace_back(column, KvbDatavar(std::move(text)));
    }
    return true;
}

const KvbDatavar* RDA_BaseCursorImpl::resolvedValue(int column) const {
    for (const auto& [at, value] : resolved_)
        if (at == column) return &value;
    return nullptr;
}

bool RDA_BaseCursorImpl::cacheLiveRows() {
    if (rowsCached_) {
        if (cacheFailure_.isNull()) return true;
        const RdaStatementScope inHand(owner_, sql_);
        owner_->fail(RDA_HERE, cacheFailure_);
        return false;
    }
    const int count = liveColumnCount_INT();
    if (count <= 0) return false;
    rowsCached_ = true;
    columnCount_ = count;
    currentRow_ = -1;
    cachedNames_.clear();
    for (int i = 0; i < count; ++i) cachedNames_.push_back(liveColumnName_INT(i));
    cacheFailure_ = KvbString();
    int status = FETCH_ERROR;
    // Values as stored: whether a cached big-string reference reads as its
    // text is the backend's getValue_INT's to say.
    const auto fill = [&] {
        int fetched;
        while ((fetched = fetchLive_INT()) == FETCH_ROW)
            if (!appendLiveRow_INT(cachedValues_, count, false)) return static_cast<int>(FETCH_ERROR);
        return fetched;
    };
    status = withinMemory(fill, static_cast<int>(FETCH_ERROR));
    resolved_.clear();
    if (status == FETCH_END) return true;
    // Some rows only: none is handed out as if they were all.
    freeCache();
    cacheFailure_ = owner_->getLastErrorUnlocked();
    if (cacheFailure_.isEmpty()) cacheFailure_ = owner_->getErrorMessageUnlocked();
    return false;
}

void RDA_BaseCursorImpl::disposeUnlocked() {
    release_INT();
    freeCache();
    delete this;
}

int RDA_BaseCursorImpl::nextCached() {
    if (!cacheFailure_.isNull()) {
        const RdaStatementScope inHand(owner_, sql_);
        owner_->fail(RDA_HERE, cacheFailure_);
        return FETCH_ERROR;
    }
    if (columnCount_ <= 0) return FETCH_ERROR;
    const long long rows = static_cast<long long>(cachedValues_.size()) / columnCount_;
    currentRow_ = currentRow_ < 0 ? 0 : currentRow_ + 1;
    if (currentRow_ >= rows) {
        currentRow_ = -1;
        resolved_.clear();
        return FETCH_END;
    }
    return resolveRow(columnCount_) ? FETCH_ROW : FETCH_ERROR;
}

KvbDatavar RDA_BaseCursorImpl::cachedValue(int column) const {
    if (currentRow_ < 0 || column < 0 || column >= columnCount_) return KvbDatavar();
    if (const KvbDatavar* text = resolvedValue(column)) return *text;
    return cachedValues_.get(static_cast<std::size_t>(currentRow_ * columnCount_ + column));
}

std::string_view RDA_BaseCursorImpl::cachedText(int column) const {
    if (currentRow_ < 0 || column < 0 || column >= columnCount_) return {};
    return cachedValues_.textView(static_cast<std::size_t>(currentRow_ * columnCount_ + column));
}

void RDA_BaseCursorImpl::freeCache() {
    cachedValues_.clear();
    cachedNames_.clear();
    currentRow_ = -1;
}
