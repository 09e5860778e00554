#pragma once

#include <memory>
#include <string_view>

#include "kvbase/kvb_string.h"

// A small XML document layer: read a document and walk its elements, or build
// one and write it to a file.
//
// Reading decodes only the predefined entities and character references; a
// DOCTYPE is skipped, never processed, and nothing outside the document is
// read. Whitespace-only text of an element without child elements is kept and
// CR inside text is not rewritten, so whatever createFile writes reads back
// identically (text, attribute values, blanks, CR/LF/TAB and UTF-8).
//
// Threads: a document and its nodes belong to one caller at a time.

namespace pugi {
struct xml_node_struct;
}

class KvDomImpl;

// A handle on one element of a KvDom. Default-constructed it is null. Valid
// until its document is loaded again, started anew or destroyed.
class KvDomNode {
  public:
    KvDomNode() = default;

    bool isNull() const { return node_ == nullptr; }

    // The element's name; null for a null node.
    KvbString getName() const;
    // The element's own text: its PCDATA and CDATA children, concatenated in
    // document order. Empty (not null) for an element without text; null for
    // a null node.
    KvbString getValue() const;
    // The attribute whose name matches exactly; null when there is none.
    KvbString getAttributeValue(const KvbString& name) const;
    // The same with exact false: the first attribute whose name matches with
    // ASCII letter case ignored.
    KvbString getAttributeValue(const KvbString& name, bool exact) const;
    // The element's name compared with name (ASCII letter case ignored unless
    // exact); false for a null node. Allocates nothing.
    bool nameIs(std::string_view name, bool exact = true) const;

    // Child and sibling elements only: text, comments and processing
    // instructions are passed over. A null node when there is none.
    KvDomNode getFirstChild() const;
    KvDomNode getNextSibling() const;

    // Building. Each returns null/false on a null node or a refused input and
    // puts the reason in the document's getErrorMessage.
    // Appends a child element; the name must be an XML name.
    KvDomNode addChild(const KvbString& name);
    // Replaces the element's text. A text holding a NUL byte is refused.
    bool setValue(const KvbString& text);
    // Sets or replaces an attribute; the name must be an XML name and the
    // value must hold no NUL byte.
    bool setAttributeValue(const KvbString& name, const KvbString& value);

  private:
    friend class KvDom;
    friend class KvDomImpl;
    KvDomNode(KvDomImpl* dom, pugi::xml_node_struct* node) : dom_(dom), node_(node) {}

    KvDomImpl* dom_ = nullptr;
    pugi::xml_node_struct* node_ = nullptr;
};

class KvDom {
  public:
    KvDom();
    ~KvDom();
    KvDom(const KvDom&) = delete;
    KvDom& operator=(const KvDom&) = delete;
    KvDom(KvDom&&) noexcept;
    KvDom& operator=(KvDom&&) noexcept;

    // Replace the document with the one read from a file or a text. On
    // failure the document is empty and getErrorMessage names the path (for
    // a file), the parser's description, and the line and column.
    bool loadFile(const KvbString& path);
    bool loadXML(const KvbString& text);

    // The root element; null when there is no document.
    KvDomNode getRoot() const;

    // Replaces the document with an empty one whose root element has this
    // name; false (and an error text) when the name is not an XML name.
    bool startNewDocument(const KvbString& rootName);

    // Writes the document to path: into a temporary file beside it that is
    // then renamed over it. On failure the target is untouched and the
    // temporary file is removed. indent lays the elements out one per line.
    bool createFile(const KvbString& path, bool indent = true);
    // Writes the document into text (UTF-8, with the XML declaration); indent
    // as for createFile. False (text untouched) when there is no document.
    bool writeToString(KvbString& text, bool indent = true);

    // The text of the last failure.
    KvbString getErrorMessage() const;

  private:
    std::unique_ptr<KvDomImpl> impl_;
};
