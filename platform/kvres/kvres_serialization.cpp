// The serialization context of export and import documents.
#include "kvres/kvres_serialization.h"

#include <atomic>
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
#include "kvdom/kvdom.h"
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
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    unsigned cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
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

class ObjectImpl final : public RepositoryMetadataObject {
  public:
    ObjectImpl(ContextImpl* context, KvbString type, KvbString uuid)
        : context_(context), type_(std::move(type)), uuid_(std::move(uuid)) {}

    bool setAttribute(const KvbString& name, const KvbString& value) override {
        if (!acceptableName(name)) return false;
        for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
            if (it->first.compare(name, true) != 0) continue;
            if (value.isNull())
                attributes_.erase(it);
            else
                it->second = value;
            return true;
        }
        if (!value.isNull()) attributes_.emplace_back(name, value);
        return true;
    }
    bool getAttribute(const KvbString& name, KvbString& value) override {
        const KvbString* found = find(name);
        if (found == nullptr) return false;
        value = *found;
        return true;
    }
    bool getIntAttribute(const KvbString& name, int& value) override {
        const KvbString* found = find(name);
        if (found == nullptr) return false;
        bool ok = false;
        const int v = found->asInt(&ok);
        if (ok) value = v;
        return ok;
    }
    bool getRealAttribute(const KvbString& name, double& value) override {
        const KvbString* found = find(name);
        if (found == nullptr) return false;
        bool ok = false;
        const double v = found->asDouble(&ok);
        if (ok) value = v;
        return ok;
    }
    bool getBoolAttribute(const KvbString& name, bool& value) override {
        const KvbString* found = find(name);
        if (found == nullptr) return false;
        const KvbString text = found->trim();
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
    const KvbString* find(const KvbString& name) const {
        for (const auto& a : attributes_)
            if (a.first.compare(name, true) == 0) return &a.second;
        return nullptr;
    }

    ContextImpl* context_;
    KvbString type_;
    KvbString uuid_;
    bool keyed_ = false;
    KvbString keyName_;
    KvbString keyValue_;
    std::vector<std::pair<KvbString, KvbString>> attributes_;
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
                        if (const KvbString* v = o->find(keyName)) index.first.try_emplace(v->str(), o);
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

  private:
    ~ContextImpl() = default;

    void clearObjects() {
        keyed_.clear();
        keyedOrder_.clear();
        documentOrder_.clear();
        written_.clear();
        attributeIndex_.clear();
        objects_.clear();
        parsed_ = false;
    }

    ObjectImpl* make(const KvbString& type, const KvbString& uuid) {
        objects_.push_back(std::make_unique<ObjectImpl>(this, type, uuid));
        return objects_.back().get();
    }

    bool fail(KvbString& errorText, const KvbString& why) {
        errorText = why;
        return false;
    }

    std::vector<std::unique_ptr<ObjectImpl>> objects_;
    std::map<Key, ObjectImpl*> keyed_;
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

// Writes value as an XML attribute of node, in base64 with the companion
// "<name>Enc" when it cannot be written as it is.
bool writeAttribute(KvDomNode& node, const char* name, const KvbString& value) {
    if (writableAsIs(value.view(), true)) return node.setAttributeValue(name, value);
    return node.setAttributeValue(std::string(name) + "Enc", kBase64) &&
           node.setAttributeValue(name, KvbString(toBase64(value.view())));
}

bool writeText(KvDomNode& node, const KvbString& value) {
    if (writableAsIs(value.view(), false)) return node.setValue(value);
    return node.setAttributeValue("enc", kBase64) && node.setValue(KvbString(toBase64(value.view())));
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

        KvDom dom;
        if (!dom.startNewDocument(kRootName)) return fail(errorText, dom.getErrorMessage());
        KvDomNode head = dom.getRoot();
        bool ok = head.setAttributeValue("formatVersion", kFormatVersion) &&
                  head.setAttributeValue("root", KvbString::fromInt(1));
        for (std::size_t i = 0; ok && i < order.size(); ++i) {
            const ObjectImpl* o = order[i];
            KvDomNode node = head.addChild("Object");
            ok = node.setAttributeValue("ref", KvbString::fromInt(static_cast<long long>(o->ref_))) &&
                 writeAttribute(node, "type", o->type_.isNull() ? KvbString("") : o->type_);
            if (ok && !o->uuid_.isNull()) ok = writeAttribute(node, "uuid", o->uuid_);
            if (ok && o->keyed_)
                ok = writeAttribute(node, "keyName", o->keyName_) && writeAttribute(node, "keyValue", o->keyValue_);
            for (const auto& a : o->attributes_) {
                if (!ok) break;
                KvDomNode attr = node.addChild("Attr");
                ok = writeAttribute(attr, "name", a.first) && writeText(attr, a.second);
            }
            for (const auto& entry : o->collections_) {
                if (!ok || entry.second.empty()) continue;
                KvDomNode collection = node.addChild("Collection");
                ok = writeAttribute(collection, "name", entry.first);
                for (const ObjectImpl* child : entry.second) {
                    if (!ok) break;
                    KvDomNode c = collection.addChild("Child");
                    ok = c.setAttributeValue("ref", KvbString::fromInt(static_cast<long long>(child->ref_)));
                }
            }
        }
        if (!ok) return fail(errorText, KvbString("The document could not be written: ") + dom.getErrorMessage());
        if (!dom.writeToString(document, flag)) return fail(errorText, dom.getErrorMessage());
        return true;
    } catch (const std::bad_alloc&) {
        return fail(errorText, KvbString("The document could not be written: out of memory."));
    } catch (...) {
        return fail(errorText, KvbString("The document could not be written."));
    }
}

// ---------------------------------------------------------------- reading

// Reads the XML attribute name of node, decoding base64 when the companion
// says so. False with a reason when the value is missing (and required) or
// the encoding is bad.
bool readAttribute(const KvDomNode& node, const char* name, bool required, KvbString& value, KvbString& why) {
    value = node.getAttributeValue(name);
    const KvbString enc = node.getAttributeValue(std::string(name) + "Enc");
    if (value.isNull()) {
        if (!required && enc.isNull()) return true;
        why = kvbStringFormat("an element \"%S\" has no attribute \"%s\"", node.getName(), name);
        return false;
    }
    if (enc.isNull()) return true;
    std::string decoded;
    if (enc.compare(kBase64, true) != 0 || !fromBase64(value.view(), decoded)) {
        why = kvbStringFormat("the attribute \"%s\" of an element \"%S\" is not valid base64", name, node.getName());
        return false;
    }
    value = KvbString(std::move(decoded));
    return true;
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

bool refused(KvbString& errorText, const KvbString& why) {
    errorText = KvbString("The text is not a repository metadata document: ") + why + ".";
    return false;
}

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
        if (document.find(KvbString("<!DOCTYPE"), 0, true) != KvbString::npos) {
            refused(errorText, KvbString("it holds a document type declaration"));
            return nullptr;
        }
        if (forbiddenReference(document.view()) != std::string_view::npos) {
            refused(errorText, KvbString("it holds a character reference to no XML character"));
            return nullptr;
        }
        KvDom dom;
        if (!dom.loadXML(document)) {
            refused(errorText, dom.getErrorMessage());
            return nullptr;
        }
        const KvDomNode head = dom.getRoot();
        if (!head.nameIs(kRootName)) {
            refused(errorText, kvbStringFormat("its root element is \"%S\", not \"%s\"", head.getName(), kRootName));
            return nullptr;
        }
        const KvbString version = head.getAttributeValue("formatVersion");
        if (version.compare(kFormatVersion, true) != 0) {
            refused(errorText, version.isNull() ? KvbString("it has no format version")
                                                : kvbStringFormat("its format version \"%S\" is not known", version));
            return nullptr;
        }
        const KvbString rootRef = head.getAttributeValue("root");
        if (rootRef.isEmpty()) {
            refused(errorText, KvbString("it names no root object"));
            return nullptr;
        }

        // First pass: every object with its ref; no collection is followed.
        std::size_t count = 0;
        for (KvDomNode n = head.getFirstChild(); !n.isNull(); n = n.getNextSibling()) ++count;
        std::unordered_map<std::string, ObjectImpl*> byRef;
        std::vector<std::pair<KvDomNode, ObjectImpl*>> nodes;
        byRef.reserve(count);
        nodes.reserve(count);
        objects_.reserve(count);
        documentOrder_.reserve(count);
        KvbString why;
        auto bad = [&](const KvbString& reason) -> RepositoryMetadataObject* {
            clearObjects();
            refused(errorText, reason);
            return nullptr;
        };
        for (KvDomNode n = head.getFirstChild(); !n.isNull(); n = n.getNextSibling()) {
            if (!n.nameIs("Object")) return bad(kvbStringFormat("it holds an element \"%S\"", n.getName()));
            KvbString ref, type, uuid, keyName, keyValue;
            if (!readAttribute(n, "ref", true, ref, why) || !readAttribute(n, "type", true, type, why) ||
                !readAttribute(n, "uuid", false, uuid, why) || !readAttribute(n, "keyName", false, keyName, why) ||
                !readAttribute(n, "keyValue", false, keyValue, why))
                return bad(why);
            if (ref.isEmpty()) return bad(KvbString("an object has an empty ref"));
            if (keyName.isNull() != keyValue.isNull())
                return bad(kvbStringFormat("the object \"%S\" has a key name or value without the other", ref));
            ObjectImpl* o = make(type, uuid);
            if (!byRef.emplace(ref.str(), o).second)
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
            nodes.emplace_back(n, o);
        }
        const auto rootFound = byRef.find(rootRef.str());
        if (rootFound == byRef.end())
            return bad(kvbStringFormat("the root ref \"%S\" names no object", rootRef));

        // Second pass: attributes and collections, refs looked up only.
        for (auto& [n, o] : nodes) {
            std::size_t parts = 0;
            for (KvDomNode part = n.getFirstChild(); !part.isNull(); part = part.getNextSibling()) ++parts;
            o->attributes_.reserve(parts);
            for (KvDomNode part = n.getFirstChild(); !part.isNull(); part = part.getNextSibling()) {
                KvbString name;
                if (!readAttribute(part, "name", true, name, why)) return bad(why);
                if (part.nameIs("Attr")) {
                    if (!part.getFirstChild().isNull())
                        return bad(kvbStringFormat("the attribute \"%S\" holds elements", name));
                    KvbString value = part.getValue();
                    const KvbString enc = part.getAttributeValue("enc");
                    if (!enc.isNull()) {
                        std::string decoded;
                        if (enc.compare(kBase64, true) != 0 || !fromBase64(value.view(), decoded))
                            return bad(kvbStringFormat("the value of the attribute \"%S\" is not valid base64", name));
                        value = KvbString(std::move(decoded));
                    }
                    if (o->find(name) != nullptr)
                        return bad(kvbStringFormat("the attribute \"%S\" appears twice in one object", name));
                    o->attributes_.emplace_back(name, std::move(value));
                } else if (part.nameIs("Collection")) {
                    std::vector<ObjectImpl*> children;
                    for (KvDomNode c = part.getFirstChild(); !c.isNull(); c = c.getNextSibling()) {
                        if (!c.nameIs("Child")) return bad(kvbStringFormat("a collection holds an element \"%S\"", c.getName()));
                        const KvbString ref = c.getAttributeValue("ref");
                        if (ref.isNull()) return bad(KvbString("a child has no ref"));
                        const auto target = byRef.find(ref.str());
                        if (target == byRef.end()) return bad(kvbStringFormat("the child ref \"%S\" names no object", ref));
                        children.push_back(target->second);
                    }
                    if (children.empty()) continue;
                    bool merged = false;
                    for (auto& entry : o->collections_)
                        if (entry.first.compare(name, true) == 0) {
                            entry.second.insert(entry.second.end(), children.begin(), children.end());
                            merged = true;
                        }
                    if (!merged) o->collections_.emplace_back(name, std::move(children));
                } else {
                    return bad(kvbStringFormat("an object holds an element \"%S\"", part.getName()));
                }
            }
        }
        parsed_ = true;
        return rootFound->second;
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
