// The value objects of impact analysis.
#include "services/lineage/kvresourceimpl.h"

#include <new>

#include "access/rda_row_store.h"

namespace {

// Resources a list places in one block. The blocks are those the row stores
// of cursors use: their pool keeps freed blocks for the next user, so a
// program listing over and over writes into memory it already has instead of
// taking fresh pages from the system every time.
using BlockPool = rda_row_store_detail::RdaBlockPool;
// The division rounds down: if a block had 1000 bytes and a resource took 300, 3 would fit and 100
// bytes stay unused.
constexpr std::size_t kResourcesPerBlock = rda_row_store_detail::kBlockBytes / sizeof(KvResourceImpl);
// With none per block, emplace would place a resource beyond the block's end.
static_assert(kResourcesPerBlock > 0);
// Resources are built in raw blocks, so their type must not need stricter alignment than plain
// operator new provides.
static_assert(alignof(KvResourceImpl) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

}  // namespace

// ---------------------------------------------------------------- property list

bool KvResourcePropertyListImpl::next() {
    // started_ tells "before the first pair" from "on pair 0", since position_ is 0 in both
    // states.
    if (!started_) {
        started_ = true;
        position_ = 0;
    } else if (position_ < pairs_.size()) {
        ++position_;
    }
    return position_ < pairs_.size();
}

const StringPair* KvResourcePropertyListImpl::currentPair() const {
    return started_ && position_ < pairs_.size() ? &pairs_[position_] : nullptr;
}

KvbString KvResourcePropertyListImpl::getName() {
    const StringPair* pair = currentPair();
    return pair != nullptr ? pair->name : KvbString();
}

KvbString KvResourcePropertyListImpl::getValue() {
    const StringPair* pair = currentPair();
    return pair != nullptr ? pair->value : KvbString();
}

bool KvResourcePropertyListImpl::appendEmpty() {
    try {
        pairs_.push_back(StringPair{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Goes with appendEmpty, which has to succeed first; otherwise the previous pair would be
// overwritten.
void KvResourcePropertyListImpl::setLast(const KvbString& name, const KvbString& value) {
    if (pairs_.empty()) return;
    pairs_.back().name = name;
    pairs_.back().value = value;
}

// ---------------------------------------------------------------- resource

KvResourcePropertyList* KvResourceImpl::getProperties() {
    if (properties_ == nullptr) properties_ = new (std::nothrow) KvResourcePropertyListImpl();
    return properties_;
}

KvResourceImpl::~KvResourceImpl() {
    if (properties_ != nullptr) properties_->release();
}

void KvResourceImpl::copyFrom(KvResource* source) {
    id_ = source->getId();
    accessDate_ = source->getAccessDate();
    name_ = source->getName();
    identity_ = source->getIdentity();
    type_ = source->getType();
    location_ = source->getLocation();
    resolved_ = source->isResolved();
    macro_ = source->hasMacro();
    // A list of our own is copied whole without moving its position (and
    // none is made for a source that never had one); any other is walked
    // from where it stands, the only way its interface allows.
    if (auto* same = dynamic_cast<KvResourceImpl*>(source)) {
        // The order of the tests matters: a list is made here only once the source is known to
        // have pairs.
        if (same->properties_ == nullptr || same->properties_->pairs().empty() || getProperties() == nullptr) return;
        for (const StringPair& pair : same->properties_->pairs()) {
            if (!properties_->appendEmpty()) return;
            properties_->setLast(pair.name, pair.value);
        }
        return;
    }
    KvResourcePropertyList* from = source->getProperties();
    if (from == nullptr || getProperties() == nullptr) return;
    while (from->next()) {
        // When memory runs out the copy ends with the pairs taken so far.
        if (!properties_->appendEmpty()) return;
        properties_->setLast(from->getName(), from->getValue());
    }
}

// ---------------------------------------------------------------- list

bool KvResourceListImpl::next() {
    if (!started_) {
        started_ = true;
        position_ = 0;
    } else if (position_ < entries_.size()) {
        ++position_;
    }
    return position_ < entries_.size();
}

KvResource* KvResourceListImpl::current() {
    return started_ && position_ < entries_.size() ? entries_[position_].get() : nullptr;
}

void KvResourceListImpl::EntryDelete::operator()(KvResourceImpl* resource) const {
    // A placed resource has no allocation of its own, so delete on its address would corrupt the
    // heap.
    if (inBlock)
        resource->~KvResourceImpl();
    else
        delete resource;
}

KvResourceListImpl::~KvResourceListImpl() {
    // The resources first: some live in the blocks.
    entries_.clear();
    for (void* block : blocks_) BlockPool::instance().give(block);
}

bool KvResourceListImpl::appendEmpty() {
    try {
        // The empty entry goes in first, so that the vector has grown before there is a resource
        // to lose. Its deleter is fixed here, since reset() changes only the pointer.
        entries_.push_back(Entry(nullptr, EntryDelete{false}));
    } catch (const std::bad_alloc&) {
        return false;
    }
    entries_.back().reset(new (std::nothrow) KvResourceImpl());
    if (entries_.back()) return true;
    // Takes the empty entry away again, keeping the rule that every entry holds a resource.
    entries_.pop_back();
    return false;
}

// Secures the entry and the block space first and builds the resource last, so running out of
// memory in those steps leaves the entries as they were.
KvResourceImpl* KvResourceListImpl::emplace() {
    try {
        entries_.push_back(Entry(nullptr, EntryDelete{true}));
        if (blocks_.empty() || placedInLastBlock_ == kResourcesPerBlock) {
            // Room for the pointer is made before the block is taken: a push_back that threw
            // afterwards would lose the block.
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(BlockPool::instance().take());
            placedInLastBlock_ = 0;
        }
    } catch (const std::bad_alloc&) {
        // Either step may have thrown. If the entry was not added, the last one holds a resource
        // and stays; if no block could be had, the last one is null and is removed.
        if (!entries_.empty() && !entries_.back()) entries_.pop_back();
        return nullptr;
    }
    // Slots follow each other without gaps: with resources of 200 bytes and 3 already placed, the
    // next starts at byte 600.
    void* slot = static_cast<char*>(blocks_.back()) + placedInLastBlock_ * sizeof(KvResourceImpl);
    auto* resource = new (slot) KvResourceImpl();
    ++placedInLastBlock_;
    // The entry was made with inBlock true, so it will destroy this resource without freeing it.
    entries_.back().reset(resource);
    return resource;
}

// Makes room for the entries only; blocks are still taken one by one in emplace.
void KvResourceListImpl::reserve(long long count) {
    if (count <= 0) return;
    try {
        entries_.reserve(entries_.size() + static_cast<std::size_t>(count));
    } catch (const std::exception&) {
    }
}

// The index is ignored and the newest entry is the target. As copyFrom appends pairs, this is
// meant to follow appendEmpty, whose entry has none yet.
void KvResourceListImpl::setLast(int /*index*/, KvResource* source) {
    if (entries_.empty() || source == nullptr) return;
    entries_.back()->copyFrom(source);
}

bool KvResourceListImpl::contains(KvResource* resource) {
    if (resource == nullptr) {
        // Null counts as a miss and leaves the position where a fruitless search would.
        position_ = entries_.size();
        return false;
    }
    const KvbString identity = resource->getIdentity();
    // position_ itself is the loop counter, so a match stays selected for current() if a walk has
    // been started with next().
    for (position_ = 0; position_ < entries_.size(); ++position_)
        if (entries_[position_]->getIdentity().compare(identity, true) == 0) return true;
    return false;
}

// Only the walk starts over; entries, blocks and pointers already handed out are unaffected.
bool KvResourceListImpl::reset() {
    started_ = false;
    position_ = 0;
    return true;
}
