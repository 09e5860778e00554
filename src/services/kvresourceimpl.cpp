// The value objects of impact analysis.
#include "services/kvresourceimpl.h"

#include <new>

// ---------------------------------------------------------------- property list

bool KvResourcePropertyListImpl::next() {
    // The first call stands on pair 0 and later ones step forward, stopping at the size. With two
    // pairs the position goes 0, 1, 2 and the results are true, true, false; further calls stay at
    // 2.
    if (!started_) {
        started_ = true;
        position_ = 0;
    } else if (position_ < pairs_.size()) {
        ++position_;
    }
    return position_ < pairs_.size();
}

const StringPair* KvResourcePropertyListImpl::currentPair() const {
    // Null before the first next() and once the position is past the end, which is why the getters
    // return a default string there.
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

// Completes appendEmpty: it fills the newest pair, whatever the reading position, and does nothing
// on an empty list.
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

// The plain fields are replaced but the pairs are appended: copying a source with 2 pairs twice
// leaves 4. The source must not be null.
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
        // getProperties() is tested last so that an empty source never causes a list to be made
        // here. Past this line properties_ is set.
        if (same->properties_ == nullptr || same->properties_->pairs().empty() || getProperties() == nullptr) return;
        for (const StringPair& pair : same->properties_->pairs()) {
            if (!properties_->appendEmpty()) return;
            properties_->setLast(pair.name, pair.value);
        }
        return;
    }
    KvResourcePropertyList* from = source->getProperties();
    if (from == nullptr || getProperties() == nullptr) return;
    // This moves the source's own position. A list of three already standing on its first pair
    // yields only the other two.
    while (from->next()) {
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

bool KvResourceListImpl::appendEmpty() {
    try {
        entries_.push_back(std::make_unique<KvResourceImpl>());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Ownership passes in either case: when the list cannot grow, the resource is destroyed with the
// parameter.
bool KvResourceListImpl::adopt(std::unique_ptr<KvResourceImpl> resource) {
    try {
        entries_.push_back(std::move(resource));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void KvResourceListImpl::reserve(long long count) {
    // A negative count must stop here, as the cast below would turn it into a huge unsigned one.
    if (count <= 0) return;
    try {
        // Only a hint, so failures are swallowed: both lack of memory and a length beyond the
        // vector's limit.
        entries_.reserve(entries_.size() + static_cast<std::size_t>(count));
    } catch (const std::exception&) {
    }
}

void KvResourceListImpl::setLast(int /*index*/, KvResource* source) {
    if (entries_.empty() || source == nullptr) return;
    entries_.back()->copyFrom(source);
}

// The search runs on the list's own position, so it disturbs a walk in progress: a hit leaves it
// on the match, a miss or null at the end.
bool KvResourceListImpl::contains(KvResource* resource) {
    if (resource == nullptr) {
        position_ = entries_.size();
        return false;
    }
    const KvbString identity = resource->getIdentity();
    for (position_ = 0; position_ < entries_.size(); ++position_)
        if (entries_[position_]->getIdentity().compare(identity, true) == 0) return true;
    return false;
}

// Goes back to before the first entry, so next() must be called before current() gives anything;
// the entries stay.
bool KvResourceListImpl::reset() {
    started_ = false;
    position_ = 0;
    return true;
}
