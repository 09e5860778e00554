#pragma once

// The value objects of impact analysis: one resource, a list of resources
// and a resource's property list. They hold no connection and do no I/O;
// the impact analysis service fills them from rows and from the caller's
// resource locator.

#include <cstddef>
#include <memory>
#include <vector>

#include "kvbase/kvb_datavar.h"
#include "kvbase/kvb_string.h"
#include "reposadmin/kv_resource.h"
#include "reposadmin/kv_resource_list.h"
#include "reposadmin/kv_resource_property_list.h"

// One element of a property list: name, then value.
struct StringPair {
    KvbString name;
    KvbString value;
};

class KvResourcePropertyListImpl final : public KvResourcePropertyList {
  public:
    KvResourcePropertyListImpl() = default;
    // Frees the pairs too: a list deleted without release() used to leak them.
    ~KvResourcePropertyListImpl() override = default;

    KvResourcePropertyListImpl(const KvResourcePropertyListImpl&) = delete;
    KvResourcePropertyListImpl& operator=(const KvResourcePropertyListImpl&) = delete;

    bool next() override;
    KvbString getName() override;
    KvbString getValue() override;
    void release() override { delete this; }
    bool appendEmpty() override;
    void setLast(const KvbString& name, const KvbString& value) override;

    // Every pair, whatever the position; the position is not touched.
    const std::vector<StringPair>& pairs() const { return pairs_; }

  private:
    const StringPair* currentPair() const;

    std::vector<StringPair> pairs_;
    std::size_t position_ = 0;
    bool started_ = false;
};

class KvResourceImpl final : public KvResource {
  public:
    KvResourceImpl() = default;
    ~KvResourceImpl() override;

    KvResourceImpl(const KvResourceImpl&) = delete;
    KvResourceImpl& operator=(const KvResourceImpl&) = delete;

    void release() override { delete this; }
    KvbString getId() override { return id_; }
    KvbString getName() override { return name_; }
    KvbString getType() override { return type_; }
    KvbString getIdentity() override { return identity_; }
    int getReservedValue() override { return reserved_; }
    // The list is made on first use: most resources of a long listing are
    // never asked for one. Null when it cannot be allocated.
    KvResourcePropertyList* getProperties() override;
    KvbDate getAccessDate() override { return accessDate_; }
    KvbString getLocation() override { return location_; }
    bool isResolved() override { return resolved_; }
    bool hasMacro() override { return macro_; }

    void setId(KvbString id) { id_ = std::move(id); }
    void setName(KvbString name) { name_ = std::move(name); }
    void setIdentity(KvbString identity) { identity_ = std::move(identity); }
    void setType(KvbString type) { type_ = std::move(type); }
    void setLocation(KvbString location) { location_ = std::move(location); }
    void setAccessDate(const KvbDate& date) { accessDate_ = date; }
    void setResolved(bool resolved) { resolved_ = resolved; }
    void setMacro(bool macro) { macro_ = macro; }

    // Copies every field of source and appends a copy of each of its
    // property pairs to this resource's list.
    void copyFrom(KvResource* source);

  private:
    KvbString type_;
    KvbString identity_;
    KvbString location_;
    KvbString name_;
    KvbString id_;
    KvbDate accessDate_;
    int reserved_ = 0;
    KvResourcePropertyListImpl* properties_ = nullptr;  // owned; made by getProperties
    bool resolved_ = true;
    bool macro_ = false;
};

class KvResourceListImpl final : public KvResourceList {
  public:
    KvResourceListImpl() = default;
    ~KvResourceListImpl();

    KvResourceListImpl(const KvResourceListImpl&) = delete;
    KvResourceListImpl& operator=(const KvResourceListImpl&) = delete;

    bool next() override;
    KvResource* current() override;
    void release() override { delete this; }
    bool appendEmpty() override;
    void setLast(int index, KvResource* source) override;
    bool contains(KvResource* resource) override;
    bool reset() override;

    std::size_t size() const { return entries_.size(); }
    // Appends a new empty resource for the caller to fill and returns it;
    // null (the list unchanged) when memory runs out. Unlike appendEmpty the
    // resource is placed in a block the list shares among many, so a listing
    // of thousands of rows makes a few allocations instead of one a row.
    KvResourceImpl* emplace();
    // Room for count more entries; a failed allocation is left to emplace.
    void reserve(long long count);

  private:
    // Frees an entry's resource: one placed in a block is only destroyed, the
    // block goes when the list does.
    struct EntryDelete {
        bool inBlock = false;
        void operator()(KvResourceImpl* resource) const;
    };
    using Entry = std::unique_ptr<KvResourceImpl, EntryDelete>;

    // Resources each entry holds; every list the library makes holds one.
    int entrySize_ = 1;
    // The blocks emplace places resources in, and how many the last holds.
    std::vector<void*> blocks_;
    std::size_t placedInLastBlock_ = 0;
    // Each entry owns its resource; entries never move a resource, so a
    // pointer from current() stays good until the list is released.
    std::vector<Entry> entries_;
    std::size_t position_ = 0;
    bool started_ = false;
};
