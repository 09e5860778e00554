// The serialization context of export and import documents.
#include "kvres/kvres_serialization.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvdom/kvdom_reader.h"
#include "kvres/kvres.h"

namespace {

std::atomic<bool> gFailContext{false};

constexpr const char* kRootName = "RepositoryMetadata";
constexpr const char* kFormatVersion = "1";
constexpr const char* kBase64 = "base64";

// ---------------------------------------------------------------- text checks and base64

// Length of the valid UTF-8 sequence at s[i] holding an XML character, or 0.
// Surrogates, overlong forms, values past U+10FFFF and U+FFFE/U+FFFF are
// refused: XML 1.0 cannot carry them.
std::size_t xmlCharLength(std::string_view s, std::size_t i) {
    char32_t cp = 0;
    const std::size_t n = kvbUtf8ValidLength(s, i, &cp);
    return cp == 0xFFFE || cp == 0xFFFF ? 0 : n;
}

// Whether text can be written as it is: as element text (TAB and LF kept;
// CR is not, since a conforming reader turns it into LF) or as an XML
// attribute value (no control character at all: readers turn TAB and LF
// into blanks there).
bool writableAsIs(std::string_view s, bool inAttribute) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20) {
            if (inAttribute || (c != '\t' && c != '\n')) return false;
            ++i;
            continue;
        }
        if (c < 0x80) {  // the rest of ASCII, nearly every byte, without the call
            ++i;
            continue;
        }
        const std::size_t n = xmlCharLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Names of attributes and collections: printable UTF-8 only.
bool acceptableName(const KvbString& name) { return !name.isEmpty() && writableAsIs(name.view(), true); }

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict: whole groups of four, padding only at the end.
bool fromBase64(std::string_view in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) return false;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;
            v[k] = base64Value(c);
            if (v[k] < 0) return false;
        }
        const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return true;
}

// ---------------------------------------------------------------- objects

class ContextImpl;

// The attribute texts of a context's objects, packed into blocks that live
// until the objects go: a document of a quarter of a million attributes
// would otherwise hold a string object and often a heap block for each.
class TextArena {
  public:
    // A copy of text that stays until clear().
    std::string_view store(std::string_view text) {
        if (text.empty()) return {};
        char* place;
        if (text.size() > kBlock / 4) {
            blocks_.push_back(std::make_unique<char[]>(text.size()));
            place = blocks_.back().get();
        } else {
            if (text.size() > free_) {
                blocks_.push_back(std::make_unique<char[]>(kBlock));
                next_ = blocks_.back().get();
                free_ = kBlock;
            }
            place = next_;
            next_ += text.size();
            free_ -= text.size();
        }
        std::memcpy(place, text.data(), text.size());
        return {place, text.size()};
    }
    void clear() {
        blocks_.clear();
        next_ = nullptr;
        free_ = 0;
    }

  private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

// One attribute: its name, shared by every object of the context that has
// one of that name, and its value in the context's arena.
struct Attribute {
    const std::string* name;
    std::string_view value;
};

class ObjectImpl final : public RepositoryMetadataObject {
  public:
    ObjectImpl(ContextImpl* context, KvbString type, KvbString uuid)
        : context_(context), type_(std::move(type)), uuid_(std::move(uuid)) {}

    bool setAttribute(const KvbString& name, const KvbString& value) override;
    bool getAttribute(const KvbString& name, KvbString& value) override {
        const Attribute* found = find(name.view());
        if (found == nullptr) return false;
        value = KvbString(found->value);
        return true;
    }
    bool getIntAttribute(const KvbString& name, int& value) override {
        const Attribute* found = find(name.view());
        if (found == nullptr) return false;
        bool ok = false;
        const int v = KvbString(found->value).asInt(&ok);
        if (ok) value = v;
        return ok;
    }
    bool getRealAttribute(const KvbString& name, double& value) override {
        const Attribute* found = find(name.view());
        if (found == nullptr) return false;
        bool ok = false;
        const double v = KvbString(found->value).asDouble(&ok);
        if (ok) value = v;
        return ok;
    }
    bool getBoolAttribute(const KvbString& name, bool& value) override {
        const Attribute* found = find(name.view());
        if (found == nullptr) return false;
        const KvbString text = KvbString(found->value).trim();
        for (const char* t : {"true", "yes", "on", "1", "y"})
            if (text.equals(t, false)) {
                value = true;
                return true;
            }
        for (const char* f : {"false", "no", "off", "0", "n"})
            if (text.equals(f, false)) {
                value = false;
                return true;
            }
        return false;
    }
    bool addChild(const KvbString& collection, RepositoryMetadataObject* child) override;
    RepositoryMetadataObjectIterator* getChildren(const KvbString& collection) override;
    KvbString getUUID() override { return uuid_; }
    void setUUID(const KvbString& uuid) override { uuid_ = uuid; }
    KvbString getType() override { return type_; }

    ContextImpl* context() const { return context_; }
    // The attribute of exactly that name, or null.
    const Attribute* find(std::string_view name) const;

    ContextImpl* context_;
    KvbString type_;
    KvbString uuid_;
    bool keyed_ = false;
    KvbString keyName_;
    KvbString keyValue_;
    std::vector<Attribute> attributes_;
    std::vector<std::pair<KvbString, std::vector<ObjectImpl*>>> collections_;
    std::vector<std::pair<KvbString, KvbString>> stringProperties_;
    std::vector<std::pair<KvbString, int>> intProperties_;
    // Set while one serialize runs: the object's ref, 0 when not yet listed.
    std::size_t ref_ = 0;
    std::uint64_t refGeneration_ = 0;
};

class IteratorImpl final : public RepositoryMetadataObjectIterator {
  public:
    explicit IteratorImpl(std::vector<ObjectImpl*> children) : children_(std::move(children)) {}
    bool next() override {
        current_ = position_ < children_.size() ? children_[position_++] : nullptr;
        return current_ != nullptr;
    }
    RepositoryMetadataObject* current() override { return current_; }
    void release() override { delete this; }

  private:
    ~IteratorImpl() = default;
    // A copy: children added later do not disturb a running walk.
    std::vector<ObjectImpl*> children_;
    std::size_t position_ = 0;
    ObjectImpl* current_ = nullptr;
};

using Key = std::tuple<KvbString, KvbString, KvbString>;

// Equal keys as KvbString compares them: the same bytes, null apart from empty.
struct KeyHash {
    std::size_t operator()(const Key& key) const {
        std::size_t h = 0;
        for (const KvbString* part : {&std::get<0>(key), &std::get<1>(key), &std::get<2>(key)})
            h = h * 31 + (part->isNull() ? 0x9e3779b9u : std::hash<std::string_view>{}(part->view()));
        return h;
    }
};

// Attribute names are looked up by the text a reader or caller holds,
// without a string made for each look-up.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class ContextImpl final : public RepositoryMetadataSerializationContext {
  public:
    RepositoryMetadataObject* createObject(const KvbString& type, const KvbString& uuid) override {
        try {
            return make(type, uuid);
        } catch (...) {
            return nullptr;
        }
    }

    RepositoryMetadataObject* getKeyedObject(const KvbString& type, const KvbString& keyName,
                                             const KvbString& keyValue) override {
        try {
            Key key{type, keyName, keyValue};
            const auto found = keyed_.find(key);
            if (found != keyed_.end()) return found->second;
            if (parsed_) {
                // One walk of the document per (type, attribute) asked for:
                // an importer looks up every child's reference, and a walk
                // per look-up would grow with the square of the document.
                auto& index = attributeIndex_[std::make_pair(type, keyName)];
                if (!index.built) {
                    for (ObjectImpl* o : documentOrder_) {
                        if (o->type_.compare(type, true) != 0) continue;
                        if (const Attribute* a = o->find(keyName.view()))
                            index.first.try_emplace(std::string(a->value), o);
                    }
                    index.built = true;
                }
                const auto hit = keyValue.isNull() ? index.first.end() : index.first.find(keyValue.str());
                if (hit == index.first.end()) return nullptr;
                keyed_.emplace(std::move(key), hit->second);
                return hit->second;
            }
            if (!acceptableName(keyName) || keyValue.isNull()) return nullptr;
            ObjectImpl* o = make(type, KvbString(""));
            o->keyed_ = true;
            o->keyName_ = keyName;
            o->keyValue_ = keyValue;
            keyed_.emplace(std::move(key), o);
            keyedOrder_.push_back(o);
            return o;
        } catch (...) {
            return nullptr;
        }
    }

    void release() override { delete this; }

    bool serialize(RepositoryMetadataObject* root, KvbString& document, KvbString& errorText, bool flag) override;
    RepositoryMetadataObject* parse(const KvbString& document, KvbString& errorText) override;

    void setStringProperty(RepositoryMetadataObject* object, const KvbString& name,
                           const KvbString& value) override {
        ObjectImpl* o = own(object);
        if (o == nullptr) return;
        for (auto& p : o->stringProperties_)
            if (p.first.compare(name, true) == 0) {
                p.second = value;
                return;
            }
        o->stringProperties_.emplace_back(name, value);
    }
    void setIntProperty(RepositoryMetadataObject* object, const KvbString& name, int value) override {
        ObjectImpl* o = own(object);
        if (o == nullptr) return;
        for (auto& p : o->intProperties_)
            if (p.first.compare(name, true) == 0) {
                p.second = value;
                return;
            }
        o->intProperties_.emplace_back(name, value);
    }
    void getStringProperty(RepositoryMetadataObject* object, const KvbString& name, KvbString& value) override {
        ObjectImpl* o = own(object);
        if (o == nullptr) return;
        for (const auto& p : o->stringProperties_)
            if (p.first.compare(name, true) == 0) value = p.second;
    }
    bool getIntProperty(RepositoryMetadataObject* object, const KvbString& name, int& value) override {
        ObjectImpl* o = own(object);
        if (o == nullptr) return false;
        for (const auto& p : o->intProperties_)
            if (p.first.compare(name, true) == 0) {
                value = p.second;
                return true;
            }
        return false;
    }

    void reset() override {
        clearObjects();
        path_ = KvbString("");
        pathType_ = KvbString("");
        listener_ = nullptr;
    }
    void setObjectPath(const KvbString& path, const KvbString& type) override {
        path_ = path;
        pathType_ = type;
    }
    void setListener(RepositoryActionEvent* listener) override { listener_ = listener; }
    void logMessage(ActionEventLevel level, const KvbString& text) override {
        if (listener_ != nullptr) listener_->handleEvent(level, path_, text);
    }
    bool listening() override { return listener_ != nullptr; }
    bool isFirstWrite(RepositoryMetadataObject* object) override {
        ObjectImpl* o = own(object);
        if (o == nullptr) return false;
        try {
            return written_.insert(o).second;
        } catch (...) {
            return false;
        }
    }

    // The object when this context made it, else null.
    ObjectImpl* own(RepositoryMetadataObject* object) {
        auto* o = static_cast<ObjectImpl*>(object);
        if (o == nullptr || o->context() != this) return nullptr;
        return o;
    }

    // The one copy of an attribute name, made on first use; null from
    // knownName when no object of the context ever had that name.
    const std::string* name(std::string_view text) {
        if (const std::string* known = knownName(text)) return known;
        const std::string* made = &*names_.emplace(text).first;
        nameCache_[cacheSlot(text)] = made;
        return made;
    }
    const std::string* knownName(std::string_view text) const {
        const std::string*& cached = nameCache_[cacheSlot(text)];
        if (cached != nullptr && *cached == text) return cached;
        const auto found = names_.find(text);
        if (found == names_.end()) return nullptr;
        cached = &*found;
        return cached;
    }
    std::string_view storeText(std::string_view text) { return texts_.store(text); }
    // Whether name (one of names_) passed setAttribute's check lately.
    bool acceptedLately(const std::string* name) const { return acceptedNames_[cacheSlot(*name)] == name; }
    void markAccepted(const std::string* name) { acceptedNames_[cacheSlot(*name)] = name; }

  private:
    ~ContextImpl() = default;

    void clearObjects() {
        keyed_.clear();
        keyedOrder_.clear();
        documentOrder_.clear();
        written_.clear();
        attributeIndex_.clear();
        objects_.clear();
        texts_.clear();
        names_.clear();
        std::fill(std::begin(nameCache_), std::end(nameCache_), nullptr);
        std::fill(std::begin(acceptedNames_), std::end(acceptedNames_), nullptr);
        parsed_ = false;
    }

    ObjectImpl* make(KvbString type, KvbString uuid) {
        return &objects_.emplace_back(this, std::move(type), std::move(uuid));
    }

    bool fail(KvbString& errorText, const KvbString& why) {
        errorText = why;
        return false;
    }

    // Taken in blocks, not one allocation an object; a deque never moves
    // what it holds, so the objects handed out stay where they are.
    std::deque<ObjectImpl> objects_;
    std::unordered_set<std::string, NameHash, std::equal_to<>> names_;  // nodes: their addresses stay
    // The names last looked up, by a slot cheap to compute: a document and
    // the importers reading it name the same few dozen attributes over and
    // over, and a full hash of each name cost more than the rest of a
    // look-up.
    static constexpr std::size_t kNameCacheSlots = 64;
    static std::size_t cacheSlot(std::string_view text) {
        if (text.empty()) return 0;
        return (text.size() * 31u + static_cast<unsigned char>(text.front()) * 7u +
                static_cast<unsigned char>(text.back()) + static_cast<unsigned char>(text[text.size() / 2]) * 3u) %
               kNameCacheSlots;
    }
    mutable const std::string* nameCache_[kNameCacheSlots] = {};
    const std::string* acceptedNames_[kNameCacheSlots] = {};
    TextArena texts_;
    std::unordered_map<Key, ObjectImpl*, KeyHash> keyed_;
    std::vector<ObjectImpl*> keyedOrder_;     // made by getKeyedObject, or read as keyed
    std::vector<ObjectImpl*> documentOrder_;  // read by the last parse
    std::unordered_set<ObjectImpl*> written_;
    // After a parse: per (type, attribute), the first object in document
    // order for each value.
    struct AttributeIndex {
        bool built = false;
        std::unordered_map<std::string, ObjectImpl*> first;
    };
    std::map<std::pair<KvbString, KvbString>, AttributeIndex> attributeIndex_;
    bool parsed_ = false;
    KvbString path_{""};
    KvbString pathType_{""};
    RepositoryActionEvent* listener_ = nullptr;
    std::uint64_t generation_ = 0;
};

// static_cast in own() is only safe for objects of this library: every
// RepositoryMetadataObject is an ObjectImpl, the interface has no other
// implementation, and the context pointer tells whose it is.

const Attribute* ObjectImpl::find(std::string_view name) const {
    const std::string* known = context_->knownName(name);
    if (known == nullptr) return nullptr;
    for (const Attribute& a : attributes_)
        if (a.name == known) return &a;
    return nullptr;
}

bool ObjectImpl::setAttribute(const KvbString& name, const KvbString& value) {
    try {
        // Rows written as objects name the same few columns over and over:
        // a name is checked again only when it is not among those that
        // passed lately (a parsed document's names were never checked).
        const std::string* key = context_->knownName(name.view());
        if (key == nullptr || !context_->acceptedLately(key)) {
            if (!acceptableName(name)) return false;
            if (key == nullptr && !value.isNull()) key = context_->name(name.view());
            if (key != nullptr) context_->markAccepted(key);
        }
        for (auto it = attributes_.begin(); key != nullptr && it != attributes_.end(); ++it) {
            if (it->name != key) continue;
            if (value.isNull()) {
                attributes_.erase(it);
            } else if (value.length() <= it->value.size()) {
                // Written over in place: no other attribute shares its bytes.
                char* place = const_cast<char*>(it->value.data());
                if (!value.isEmpty()) std::memcpy(place, value.c_str(), value.length());
                it->value = std::string_view(place, value.length());
            } else {
                it->value = context_->storeText(value.view());
            }
            return true;
        }
        if (value.isNull()) return true;
        // A row written as an object brings its columns one at a time: room
        // for a short row at once rather than a growth step every few.
        if (attributes_.capacity() == 0) attributes_.reserve(8);
        attributes_.push_back(Attribute{key, context_->storeText(value.view())});
        return true;
    } catch (...) {
        return false;
    }
}

bool ObjectImpl::addChild(const KvbString& collection, RepositoryMetadataObject* child) {
    ObjectImpl* c = context_->own(child);
    if (c == nullptr || !acceptableName(collection)) return false;
    try {
        for (auto& entry : collections_)
            if (entry.first.compare(collection, true) == 0) {
                entry.second.push_back(c);
                return true;
            }
        collections_.emplace_back(collection, std::vector<ObjectImpl*>{c});
        return true;
    } catch (...) {
        return false;
    }
}

RepositoryMetadataObjectIterator* ObjectImpl::getChildren(const KvbString& collection) {
    for (const auto& entry : collections_)
        if (entry.first.compare(collection, true) == 0) {
            if (entry.second.empty()) return nullptr;
            return new (std::nothrow) IteratorImpl(entry.second);
        }
    return nullptr;
}

// ---------------------------------------------------------------- writing

// The document is written straight from the objects into its text, with
// no tree of it in between, in two passes over the objects: the first
// counts the bytes, the second writes them into a text of exactly that size.
// A document of tens of megabytes is then held once, never beside a tree
// of it nor beside a half-grown copy. The layout is the one a DOM writer
// gives: a declaration, one element a line indented by tabs when indent is
// asked for, "<e />" for an empty element (compact: "<e/>").

// Counts what it is given.
class ByteCount {
  public:
    void put(char) { ++size_; }
    void put(std::string_view s) { size_ += s.size(); }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_ = 0;
};

// Appends what it is given.
class TextSink {
  public:
    explicit TextSink(std::string& out) : out_(out) {}
    void put(char c) { out_ += c; }
    void put(std::string_view s) { out_.append(s); }

  private:
    std::string& out_;
};

// Escapes as XML needs: in an attribute value &, < and the quote, in text
// &, < and >; any control character left (none is, as values that hold one
// go as base64) as a character reference.
template <class Out>
void putEscaped(Out& out, std::string_view s, bool attribute) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* replacement = nullptr;
        char reference[6];
        if (c == '&') replacement = "&amp;";
        else if (c == '<') replacement = "&lt;";
        else if (c == '>' && !attribute) replacement = "&gt;";
        else if (c == '"' && attribute) replacement = "&quot;";
        else if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
            reference[0] = '&';
            reference[1] = '#';
            reference[2] = static_cast<char>('0' + c / 10);
            reference[3] = static_cast<char>('0' + c % 10);
            reference[4] = ';';
            reference[5] = '\0';
            replacement = reference;
        }
        if (replacement == nullptr) continue;
        out.put(s.substr(plain, i - plain));
        out.put(std::string_view(replacement));
        plain = i + 1;
    }
    out.put(s.substr(plain));
}

// ` name="value"`, in base64 with the companion "<name>Enc" before it when
// the value cannot be written as it is.
template <class Out>
void putAttribute(Out& out, std::string_view name, std::string_view value) {
    auto put = [&](std::string_view n, std::string_view v) {
        out.put(' ');
        out.put(n);
        out.put("=\"");
        putEscaped(out, v, true);
        out.put('"');
    };
    if (writableAsIs(value, true)) return put(name, value);
    put(std::string(name) + "Enc", kBase64);
    put(name, toBase64(value));
}

template <class Out>
void putNewLine(Out& out, bool indent, int depth) {
    if (!indent) return;
    out.put('\n');
    for (int i = 0; i < depth; ++i) out.put('\t');
}

template <class Out>
void putDocument(Out& out, const std::vector<ObjectImpl*>& order, bool indent) {
    const std::string_view emptyEnd = indent ? " />" : "/>";
    out.put("<?xml version=\"1.0\"?>");
    if (indent) out.put('\n');
    out.put('<');
    out.put(kRootName);
    putAttribute(out, "formatVersion", kFormatVersion);
    putAttribute(out, "root", "1");
    out.put('>');
    std::string number;
    for (const ObjectImpl* o : order) {
        putNewLine(out, indent, 1);
        out.put("<Object");
        number = std::to_string(o->ref_);
        putAttribute(out, "ref", number);
        putAttribute(out, "type", o->type_.view());
        if (!o->uuid_.isNull()) putAttribute(out, "uuid", o->uuid_.view());
        if (o->keyed_) {
            putAttribute(out, "keyName", o->keyName_.view());
            putAttribute(out, "keyValue", o->keyValue_.view());
        }
        bool parts = !o->attributes_.empty();
        for (const auto& entry : o->collections_) parts = parts || !entry.second.empty();
        if (!parts) {
            out.put(emptyEnd);
            continue;
        }
        out.put('>');
        for (const auto& a : o->attributes_) {
            putNewLine(out, indent, 2);
            out.put("<Attr");
            putAttribute(out, "name", *a.name);
            const std::string_view value = a.value;
            if (value.empty()) {
                out.put(emptyEnd);
                continue;
            }
            if (!writableAsIs(value, false)) {
                putAttribute(out, "enc", kBase64);
                out.put('>');
                out.put(toBase64(value));
            } else if (value.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) {
                // Blank-only text goes into CDATA: a reader keeps blank-only
                // text only as an element's sole child.
                out.put(">");
                out.put("<![CDATA[");
                out.put(value);
                out.put("]]>");
            } else {
                out.put('>');
                putEscaped(out, value, false);
            }
            out.put("</Attr>");
        }
        for (const auto& entry : o->collections_) {
            if (entry.second.empty()) continue;
            putNewLine(out, indent, 2);
            out.put("<Collection");
            putAttribute(out, "name", entry.first.view());
            out.put('>');
            for (const ObjectImpl* child : entry.second) {
                putNewLine(out, indent, 3);
                out.put("<Child");
                number = std::to_string(child->ref_);
                putAttribute(out, "ref", number);
                out.put(emptyEnd);
            }
            putNewLine(out, indent, 2);
            out.put("</Collection>");
        }
        putNewLine(out, indent, 1);
        out.put("</Object>");
    }
    putNewLine(out, indent, 0);
    out.put("</");
    out.put(kRootName);
    out.put('>');
    if (indent) out.put('\n');
}

bool ContextImpl::serialize(RepositoryMetadataObject* root, KvbString& document, KvbString& errorText,
                            bool flag) {
    try {
        ObjectImpl* top = own(root);
        if (top == nullptr)
            return fail(errorText, root == nullptr ? KvbString("No root object was given to serialize.")
                                                   : KvbString("The root object belongs to another context."));
        // Objects in the order they are written: the root, what it reaches
        // (breadth first, each once), then keyed objects nothing reached.
        ++generation_;
        std::vector<ObjectImpl*> order;
        auto list = [&](ObjectImpl* o) {
            if (o->refGeneration_ == generation_) return;
            o->refGeneration_ = generation_;
            order.push_back(o);
            o->ref_ = order.size();
        };
        list(top);
        for (std::size_t i = 0; i < order.size(); ++i) {
            for (const auto& entry : order[i]->collections_)
                for (ObjectImpl* child : entry.second) list(child);
            if (i + 1 == order.size())
                for (ObjectImpl* k : keyedOrder_) list(k);
        }
        ByteCount count;
        putDocument(count, order, flag);
        std::string text;
        text.reserve(count.size());
        TextSink sink(text);
        putDocument(sink, order, flag);
        document = KvbString(std::move(text));
        return true;
    } catch (const std::bad_alloc&) {
        return fail(errorText, KvbString("The document could not be written: out of memory."));
    } catch (...) {
        return fail(errorText, KvbString("The document could not be written."));
    }
}

// ---------------------------------------------------------------- reading

// One XML attribute an element is read for: its value goes into *value
// (null when absent), decoded from base64 when its companion
// "<name>Enc" = "base64" says so.
struct Wanted {
    const char* name;
    bool required;
    KvbString* value;
};

// Reads the attributes wanted of the element the reader has just begun, in
// one pass over its attributes, the first of each name counting. False with
// a reason when a value is missing (and required) or its encoding is bad.
template <std::size_t N>
bool readAttributes(const KvXmlReader& node, const Wanted (&wanted)[N], KvbString& why) {
    std::string_view text[N], enc[N];
    bool has[N] = {}, encoded[N] = {};
    for (std::size_t i = 0, n = node.attributeCount(); i < n; ++i) {
        const std::string_view a = node.attributeName(i);
        for (std::size_t w = 0; w < N; ++w) {
            const std::string_view name(wanted[w].name);
            if (!has[w] && a == name) {
                has[w] = true;
                text[w] = node.attributeValue(i);
                break;
            }
            if (!encoded[w] && a.size() == name.size() + 3 && a.starts_with(name) && a.ends_with("Enc")) {
                encoded[w] = true;
                enc[w] = node.attributeValue(i);
                break;
            }
        }
    }
    for (std::size_t w = 0; w < N; ++w) {
        KvbString& value = *wanted[w].value;
        const char* name = wanted[w].name;
        value = has[w] ? KvbString(text[w]) : KvbString();
        if (!has[w]) {
            if (!wanted[w].required && !encoded[w]) continue;
            why = kvbStringFormat("an element \"%s\" has no attribute \"%s\"", std::string(node.name()).c_str(), name);
            return false;
        }
        if (!encoded[w]) continue;
        std::string decoded;
        if (KvbString(enc[w]).compare(kBase64, true) != 0 || !fromBase64(text[w], decoded)) {
            why = kvbStringFormat("the attribute \"%s\" of an element \"%s\" is not valid base64", name,
                                  std::string(node.name()).c_str());
            return false;
        }
        value = KvbString(std::move(decoded));
    }
    return true;
}

bool readAttribute(const KvXmlReader& node, const char* name, bool required, KvbString& value, KvbString& why) {
    const Wanted wanted[] = {{name, required, &value}};
    return readAttributes(node, wanted, why);
}

// The first character reference of text that names no XML character
// (&#0;, &#1;, a surrogate ...), or npos. XML forbids them; the reader would
// decode them into bytes, a NUL cutting the value short.
std::size_t forbiddenReference(std::string_view text) {
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex) ++i;
        unsigned long value = 0;
        std::size_t digits = 0;
        for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
            const char c = text[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) break;
            value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            if (value > 0x10FFFF) break;
        }
        const bool allowed = digits > 0 && i < text.size() && text[i] == ';' &&
                             (value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                              (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF));
        if (!allowed) return at;
    }
    return std::string_view::npos;
}

// Whether text holds "<!DOCTYPE" anywhere. Sought by its '!', a byte rare in
// a document, rather than by its '<', which begins every tag.
bool holdsDoctype(std::string_view text) {
    for (std::size_t at = text.find("!DOCTYPE"); at != std::string_view::npos; at = text.find("!DOCTYPE", at + 1))
        if (at > 0 && text[at - 1] == '<') return true;
    return false;
}

bool refused(KvbString& errorText, const KvbString& why) {
    errorText = KvbString("The text is not a repository metadata document: ") + why + ".";
    return false;
}

// The objects of a document being read, by ref. A writer numbers its
// objects 1, 2, 3 ...: such a ref is an index into a table, found without
// hashing; any other text goes into a map. "07" is not "7", so only the
// canonical decimal form is a number.
class Refs {
  public:
    // No number above what the document could hold goes into the table.
    explicit Refs(std::size_t documentLength) : limit_(documentLength) {}
    // False when ref is taken.
    bool add(std::string_view ref, ObjectImpl* o) {
        const std::size_t n = number(ref);
        if (n == 0) return others_.emplace(std::string(ref), o).second;
        if (n >= numbered_.size()) numbered_.resize(std::max(n + 1, numbered_.size() * 2), nullptr);
        if (numbered_[n] != nullptr) return false;
        numbered_[n] = o;
        return true;
    }
    // Null when no object has that ref.
    ObjectImpl* find(std::string_view ref) const {
        const std::size_t n = number(ref);
        if (n != 0) return n < numbered_.size() ? numbered_[n] : nullptr;
        const auto found = others_.find(std::string(ref));
        return found == others_.end() ? nullptr : found->second;
    }

  private:
    // The ref's number, or 0 when it is not one the table takes.
    std::size_t number(std::string_view ref) const {
        if (ref.empty() || ref.size() > 9 || ref[0] == '0') return 0;
        std::size_t n = 0;
        for (const char c : ref) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return n <= limit_ ? n : 0;
    }

    std::size_t limit_;
    std::vector<ObjectImpl*> numbered_;
    std::unordered_map<std::string, ObjectImpl*> others_;
};

// The document is read in one pass, straight into objects: no tree of the
// whole text is built beside them, so an import holds the caller's text and
// the objects, not a third copy. Child refs are resolved once every object
// is known, which lets a collection name an object written after it.
RepositoryMetadataObject* ContextImpl::parse(const KvbString& document, KvbString& errorText) {
    try {
        clearObjects();

        if (document.isEmpty()) {
            refused(errorText, KvbString("the text is empty"));
            return nullptr;
        }
        // A document type declaration could define entities; none is
        // accepted, so no entity text can ever be expanded into a value.
        // Written documents hold no "<!" outside CDATA of blanks.
        if (holdsDoctype(document.view())) {
            refused(errorText, KvbString("it holds a document type declaration"));
            return nullptr;
        }
        if (forbiddenReference(document.view()) != std::string_view::npos) {
            refused(errorText, KvbString("it holds a character reference to no XML character"));
            return nullptr;
        }

        KvXmlReader xml(document.view());
        KvbString why;
        // A text that is not well-formed XML (or has more than one root) is
        // refused as such wherever the fault lies, before what it says is
        // judged: the rest is read through for it.
        auto bad = [&](const KvbString& reason) -> RepositoryMetadataObject* {
            clearObjects();
            KvXmlReader::Event rest = KvXmlReader::START;
            while (rest != KvXmlReader::DONE && rest != KvXmlReader::FAILED) rest = xml.next();
            refused(errorText, rest == KvXmlReader::FAILED ? xml.errorMessage() : reason);
            return nullptr;
        };
        // Skips the element just begun, with everything in it.
        auto skipElement = [&]() {
            const std::size_t depth = xml.depth();
            for (KvXmlReader::Event e = xml.next();; e = xml.next()) {
                if (e == KvXmlReader::FAILED || e == KvXmlReader::DONE) return false;
                if (e == KvXmlReader::END && xml.depth() < depth) return true;
            }
        };

        KvXmlReader::Event e = xml.next();
        if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());
        if (e != KvXmlReader::START) return bad(KvbString("Cannot parse the XML text: No document element found"));
        if (xml.name() != kRootName)
            return bad(kvbStringFormat("its root element is \"%s\", not \"%s\"", std::string(xml.name()).c_str(),
                                       kRootName));
        const KvbString version = xml.attribute("formatVersion");
        if (version.compare(kFormatVersion, true) != 0)
            return bad(version.isNull() ? KvbString("it has no format version")
                                        : kvbStringFormat("its format version \"%S\" is not known", version));
        const KvbString rootRef = xml.attribute("root");
        if (rootRef.isEmpty()) return bad(KvbString("it names no root object"));

        Refs byRef(document.length());
        // A child named by ref: the collection (its owner and its place in
        // the owner's list) and the ref, resolved at the end.
        struct PendingChild {
            ObjectImpl* owner;
            std::size_t collection;
            std::string ref;
        };
        std::vector<PendingChild> pending;
        // An attribute's text and its decoded bytes, and the attributes of
        // the object being read (given to it at its end, in one block of
        // their size): kept between objects for their room.
        std::string text, decoded;
        std::vector<Attribute> attributes;

        for (e = xml.next(); e != KvXmlReader::END; e = xml.next()) {
            if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());
            if (e == KvXmlReader::TEXT) continue;
            if (e != KvXmlReader::START) return bad(KvbString("the document ends inside its root"));
            // An object.
            if (xml.name() != "Object")
                return bad(kvbStringFormat("it holds an element \"%s\"", std::string(xml.name()).c_str()));
            KvbString ref, type, uuid, keyName, keyValue;
            const Wanted parts[] = {{"ref", true, &ref},
                                    {"type", true, &type},
                                    {"uuid", false, &uuid},
                                    {"keyName", false, &keyName},
                                    {"keyValue", false, &keyValue}};
            if (!readAttributes(xml, parts, why)) return bad(why);
            if (ref.isEmpty()) return bad(KvbString("an object has an empty ref"));
            if (keyName.isNull() != keyValue.isNull())
                return bad(kvbStringFormat("the object \"%S\" has a key name or value without the other", ref));
            ObjectImpl* o = make(type, std::move(uuid));
            if (!byRef.add(ref.view(), o))
                return bad(kvbStringFormat("the ref \"%S\" is used by more than one object", ref));
            if (!keyName.isNull()) {
                o->keyed_ = true;
                o->keyName_ = keyName;
                o->keyValue_ = keyValue;
                if (!keyed_.emplace(Key{type, keyName, keyValue}, o).second)
                    return bad(kvbStringFormat("two objects of type \"%S\" share the key %S=\"%S\"", type, keyName,
                                               keyValue));
                // Written again by a later serialize, held by anything or not.
                keyedOrder_.push_back(o);
            }
            documentOrder_.push_back(o);
            attributes.clear();

            // Its parts: attributes and collections.
            for (e = xml.next(); e != KvXmlReader::END; e = xml.next()) {
                if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());
                if (e == KvXmlReader::TEXT) continue;  // only an attribute's text is a value
                if (e != KvXmlReader::START) return bad(KvbString("the document ends inside an object"));
                KvbString name;
                if (!readAttribute(xml, "name", true, name, why)) return bad(why);
                if (xml.name() == "Attr") {
                    std::string_view enc;
                    const bool encoded = xml.attribute("enc", &enc);
                    text.clear();
                    for (e = xml.next(); e == KvXmlReader::TEXT; e = xml.next()) text.append(xml.text());
                    if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());
                    if (e == KvXmlReader::START)
                        return bad(kvbStringFormat("the attribute \"%S\" holds elements", name));
                    std::string_view value = text;
                    if (encoded) {
                        if (KvbString(enc).compare(kBase64, true) != 0 || !fromBase64(value, decoded))
                            return bad(kvbStringFormat("the value of the attribute \"%S\" is not valid base64", name));
                        value = decoded;
                    }
                    const std::string* key = this->name(name.view());
                    for (const Attribute& a : attributes)
                        if (a.name == key)
                            return bad(kvbStringFormat("the attribute \"%S\" appears twice in one object", name));
                    attributes.push_back(Attribute{key, storeText(value)});
                } else if (xml.name() == "Collection") {
                    std::size_t place = o->collections_.size();
                    for (std::size_t i = 0; i < o->collections_.size(); ++i)
                        if (o->collections_[i].first.compare(name, true) == 0) place = i;
                    bool any = false;
                    for (e = xml.next(); e != KvXmlReader::END; e = xml.next()) {
                        if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());
                        if (e == KvXmlReader::TEXT) continue;
                        if (e != KvXmlReader::START) return bad(KvbString("the document ends inside a collection"));
                        if (xml.name() != "Child")
                            return bad(kvbStringFormat("a collection holds an element \"%s\"",
                                                       std::string(xml.name()).c_str()));
                        std::string_view child;
                        if (!xml.attribute("ref", &child)) return bad(KvbString("a child has no ref"));
                        pending.push_back(PendingChild{o, place, std::string(child)});
                        any = true;
                        if (!skipElement()) return bad(xml.errorMessage());
                    }
                    // An empty collection is no collection, as written.
                    if (any && place == o->collections_.size()) o->collections_.emplace_back(name, std::vector<ObjectImpl*>{});
                } else {
                    return bad(kvbStringFormat("an object holds an element \"%s\"", std::string(xml.name()).c_str()));
                }
            }
            o->attributes_.assign(attributes.begin(), attributes.end());
        }
        // The root's end; what follows must be the end of the document.
        e = xml.next();
        if (e == KvXmlReader::FAILED) return bad(xml.errorMessage());

        ObjectImpl* const rootFound = byRef.find(rootRef.view());
        if (rootFound == nullptr) return bad(kvbStringFormat("the root ref \"%S\" names no object", rootRef));
        for (PendingChild& c : pending) {
            ObjectImpl* const target = byRef.find(c.ref);
            if (target == nullptr)
                return bad(kvbStringFormat("the child ref \"%s\" names no object", c.ref.c_str()));
            c.owner->collections_[c.collection].second.push_back(target);
        }
        parsed_ = true;
        return rootFound;
    } catch (const std::bad_alloc&) {
        clearObjects();
        errorText = KvbString("The document could not be read: out of memory.");
        return nullptr;
    } catch (...) {
        clearObjects();
        errorText = KvbString("The document could not be read.");
        return nullptr;
    }
}

}  // namespace

RepositoryMetadataSerializationContext* createRepositoryMetadataSerializationContext() {
    if (gFailContext.load()) return nullptr;
    return new (std::nothrow) ContextImpl();
}

void kvresTestSetSerializationContextFail(bool fail) { gFailContext.store(fail); }

// ---------------------------------------------------------------- names

namespace {

bool invalidInName(unsigned char c) { return c == '/' || c == '\\' || c < 0x20; }

}  // namespace

bool isInvalidCharInName(const KvbString& name) {
    for (const char c : name.view())
        if (invalidInName(static_cast<unsigned char>(c))) return true;
    return false;
}

bool getNormalizedNameValue(const KvbString& name, KvbString& normalized) {
    std::string text = name.str();
    for (char& c : text)
        if (invalidInName(static_cast<unsigned char>(c))) c = '_';
    normalized = KvbString(std::move(text)).trim();
    return !normalized.isEmpty() && normalized.compare(name, true) != 0;
}
