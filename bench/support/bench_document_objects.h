#pragma once

// The import document as a careful raw program reads it: the text parsed
// with pugixml, its objects found by ref, an object's attribute text by name
// and the objects of one of its collections. The import pairs' raw sides
// start from the same text as the library's import.

#include <pugixml.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace benchsupport {

// What the library's document reader gives: references decoded, CDATA kept,
// blanks in attribute values read as blanks, a blank-only text kept when it
// is an element's only child.
inline constexpr unsigned kDocumentParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_ws_pcdata_single;

class DocumentObjects {
  public:
    // false when the text is no document or its root object is missing.
    bool load(std::string_view text) {
        byRef_.clear();
        if (!dom_.load_buffer(text.data(), text.size(), kDocumentParseOptions, pugi::encoding_utf8)) return false;
        const pugi::xml_node head = dom_.child("RepositoryMetadata");
        for (pugi::xml_node o = head.child("Object"); o; o = o.next_sibling("Object"))
            byRef_.emplace(o.attribute("ref").value(), o);
        root_ = object(head.attribute("root").value());
        return !root_.empty();
    }
    pugi::xml_node root() const { return root_; }
    // The attribute's text, "" when the object has none.
    static const char* text(pugi::xml_node o, const char* name) {
        for (pugi::xml_node a = o.child("Attr"); a; a = a.next_sibling("Attr"))
            if (std::strcmp(a.attribute("name").value(), name) == 0) return a.child_value();
        return "";
    }
    static int number(pugi::xml_node o, const char* name) { return std::atoi(text(o, name)); }
    static double real(pugi::xml_node o, const char* name) { return std::atof(text(o, name)); }
    // The texts of names in one walk over the object's attributes, each ""
    // when the object has none: what a program reading every value of an
    // object does instead of a search per value.
    template <std::size_t N>
    static std::array<const char*, N> texts(pugi::xml_node o, const char* const (&names)[N]) {
        std::array<const char*, N> out;
        out.fill("");
        for (pugi::xml_node a = o.child("Attr"); a; a = a.next_sibling("Attr")) {
            const char* name = a.attribute("name").value();
            for (std::size_t i = 0; i < N; ++i)
                if (std::strcmp(name, names[i]) == 0) {
                    out[i] = a.child_value();
                    break;
                }
        }
        return out;
    }
    // The collection's objects in order; false when a child names none.
    bool children(pugi::xml_node o, const char* collection, std::vector<pugi::xml_node>& out) const {
        out.clear();
        for (pugi::xml_node c = o.child("Collection"); c; c = c.next_sibling("Collection")) {
            if (std::strcmp(c.attribute("name").value(), collection) != 0) continue;
            for (pugi::xml_node k = c.child("Child"); k; k = k.next_sibling("Child")) {
                out.push_back(object(k.attribute("ref").value()));
                if (out.back().empty()) return false;
            }
        }
        return true;
    }
    // The keyed object of type whose key attribute is key (a member names
    // its rule, dimension and threshold so); empty when there is none.
    pugi::xml_node keyed(const char* type, std::string_view key) const {
        const auto found = byKey_.find(Key{type, key});
        return found == byKey_.end() ? pugi::xml_node() : found->second;
    }
    // Indexes the keyed objects for keyed(); once after load.
    void indexKeyed() {
        byKey_.clear();
        for (const auto& [ref, o] : byRef_) {
            const char* key = o.attribute("keyValue").value();
            if (*key != '\0') byKey_.emplace(Key{o.attribute("type").value(), key}, o);
        }
    }

  private:
    pugi::xml_node object(std::string_view ref) const {
        const auto found = byRef_.find(ref);
        return found == byRef_.end() ? pugi::xml_node() : found->second;
    }
    struct Key {
        std::string_view type, key;
        bool operator==(const Key& other) const { return type == other.type && key == other.key; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string_view>()(k.type) * 31 + std::hash<std::string_view>()(k.key);
        }
    };
    pugi::xml_document dom_;
    // Both point into the parsed document.
    std::unordered_map<std::string_view, pugi::xml_node> byRef_;
    std::unordered_map<Key, pugi::xml_node, KeyHash> byKey_;
    pugi::xml_node root_;
};

}  // namespace benchsupport
