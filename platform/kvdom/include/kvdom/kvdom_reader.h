#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kvbase/kvb_string.h"

// Walks an XML text once, element by element, without building a document:
// for texts too large to hold a second time as a tree. It reads what
// KvDom::loadXML reads and gives the same values: the predefined entities
// and character references decoded (an unknown entity stays as written), CR
// in text kept, TAB, LF and CR in attribute values read as blanks (CR LF as
// one), blank-only text kept only as an element's only child, comments,
// processing instructions and a DOCTYPE skipped unread, exactly one root
// element. Beyond KvDom it refuses names, attribute values and text that are
// not valid UTF-8, naming the element.
//
// The text must outlive the reader; names, values and text handed out are
// valid until the next call of next().
class KvXmlReader {
  public:
    enum Event {
        START,   // an element begins: name() and its attributes
        END,     // the element begun last ends (also right after <e/>)
        TEXT,    // a run of text or a CDATA section inside an element: text()
        DONE,    // the document ended well
        FAILED,  // errorMessage() says why, with line and column
    };

    explicit KvXmlReader(std::string_view text);

    Event next();

    // START and END: the element's name.
    std::string_view name() const { return name_; }
    // START: the value of the first attribute of that name, or null.
    KvbString attribute(std::string_view name) const;
    // START: whether the element has an attribute of that name; its value
    // (valid until the next call of next()) into *value when it has.
    bool attribute(std::string_view name, std::string_view* value) const;
    // START: the element's attributes in the order written, for a caller
    // that looks for several at once; i below attributeCount().
    std::size_t attributeCount() const { return attributeCount_; }
    std::string_view attributeName(std::size_t i) const { return attributes_[i].name; }
    std::string_view attributeValue(std::size_t i) const;
    bool hasAttribute(std::string_view name) const;
    // TEXT: the decoded text.
    std::string_view text() const { return text_; }
    // Elements open, the one just begun included.
    std::size_t depth() const { return open_.size(); }
    // FAILED: "Cannot parse the XML text: <what> at line L, column C".
    KvbString errorMessage() const { return error_; }

  private:
    struct Attribute {
        std::string_view name;
        std::string_view value;  // into the text, or into owned when decoded
        bool decoded = false;
        std::string owned;
        std::string_view get() const { return decoded ? std::string_view(owned) : value; }
    };

    Event step();
    Event fail(const char* what, std::size_t at);
    Event failText(const std::string& what, std::size_t at);
    bool skipMarkup();  // at "<?" or "<!": a PI, comment or DOCTYPE
    Event readStart();
    Event readEnd();
    Event readText();
    // *ascii (when asked) tells whether the name is ASCII only.
    bool readName(std::string_view& out, bool* ascii = nullptr);
    void skipBlanks();
    // Decodes [begin, end) into out when it holds what must be decoded,
    // else points out at it. False (offset in bad) when it is not UTF-8.
    bool decode(std::size_t begin, std::size_t end, bool attribute, std::string_view& out, std::string& owned,
                std::size_t& bad);

    std::string_view in_;
    std::size_t at_ = 0;
    std::string_view name_;
    std::vector<Attribute> attributes_;
    std::size_t attributeCount_ = 0;
    std::vector<std::string_view> open_;
    std::vector<char> hasChild_;  // per open element: a text or element came
    std::string_view text_;
    std::string textOwned_;
    bool pendingEnd_ = false;  // <e/> read: its END comes next
    int roots_ = 0;
    bool counting_ = false;
    bool finished_ = false;
    KvbString error_;
};
