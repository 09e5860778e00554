/*
 * Delivers an XML text as a chain of events in one forward pass, with at_ as the next unread byte.
 * next() calls step(), which looks at that byte and passes on to readStart, readEnd, readText or
 * skipMarkup; each moves at_ behind what it took. open_ holds the names of the open elements and
 * hasChild_ one flag for each, so the two are pushed and popped together. Names and unchanged
 * values are views into the text, while decoded ones lie in buffers that later events reuse. Once
 * finished_ is set, by the end or a failure, next() repeats that answer.
 */
#include "kvdom/kvdom_reader.h"

#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvdom_internal.h"

namespace {

// What each byte is to the reader, as bits: every byte of a document passes
// through one of these tests, so a table rather than chains of comparisons.
enum : unsigned char {
    kNameStart = 1,      // may begin a name
    kNameChar = 2,       // may go on one
    kReference = 4,      // '&': a reference may begin
    kAttributeBlank = 8, // TAB, LF, CR: read as a blank in an attribute value
    kNotAscii = 16,      // part of a UTF-8 sequence, to be checked
    // The three attribute blanks and the space, so TAB, LF and CR carry both bits.
    kBlank = 32,         // blank between markup
};

// Filled at compile time. A byte may carry several bits: 'a' has 1 + 2 = 3, '-' has 2, TAB has 8 +
// 32 = 40, and each byte from 0x80 up has 1 + 2 + 16 = 19. The name ranges are those isXmlName in
// kvdom.cpp applies when building, so a change here belongs there too.
constexpr auto kBytes = [] {
    struct Table {
        unsigned char of[256] = {};
    } t;
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool next = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        const bool attributeBlank = c == '\t' || c == '\n' || c == '\r';
        t.of[c] = static_cast<unsigned char>((start ? kNameStart : 0) | (next ? kNameChar : 0) |
                                             (c == '&' ? kReference : 0) | (attributeBlank ? kAttributeBlank : 0) |
                                             (c >= 0x80 ? kNotAscii : 0) |
                                             (attributeBlank || c == ' ' ? kBlank : 0));
    }
    return t;
}();

// The cast matters: where char is signed, a byte such as 0xC3 would otherwise become a negative
// index.
bool isBlank(char c) { return (kBytes.of[static_cast<unsigned char>(c)] & kBlank) != 0; }
bool isNameStart(unsigned char c) { return (kBytes.of[c] & kNameStart) != 0; }

// Length of the valid UTF-8 sequence at s[i], or 0; ASCII answered without
// the call, as nearly every byte of a document is.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : kvbUtf8ValidLength(s, i);
}

// Offset of the first byte of s that does not begin a valid UTF-8 sequence
// wholly inside s, or npos.
std::size_t firstBadUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

// The range of cp decides between one and four bytes; the first byte holds the top bits and each
// further one six more. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give
// E2 82 AC.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The entity or character reference at s[i] ('&'): appends what it stands
// for and returns its length, or 0 when it is none (it then stays as
// written).
std::size_t readReference(std::string_view s, std::size_t i, std::string& out) {
    // For "&#x41;" the 'x' selects base 16, the digits 4 and 1 make cp 65, k stops at the ';' at
    // index 5, and the result is "A" with a length of 6. Only a small 'x' marks hexadecimal:
    // "&#X41;" has no digit where one is due and counts as no reference.
    const std::string_view rest = s.substr(i);
    static constexpr struct {
        std::string_view text;
        char value;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& e : kNamed)
        if (rest.starts_with(e.text)) {
            out += e.value;
            return e.text.size();
        }
    // The size test also makes rest[2] readable below. An unknown name such as "&nbsp;" ends here,
    // having no '#'.
    if (rest.size() < 3 || rest[1] != '#') return 0;
    std::size_t k = 2;
    const bool hex = rest[k] == 'x';
    if (hex) ++k;
    unsigned long cp = 0;
    std::size_t digits = 0;
    for (; k < rest.size(); ++k, ++digits) {
        const char c = rest[k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        // The cap lies itself above 0x10FFFF, so further digits lead back to it, and cp stays
        // small enough for the next multiplication however long the number is.
        if (cp > 0x10FFFF) cp = 0x110000;  // no character; kept from overflowing
    }
    // Without a digit or the closing ';' nothing has been appended yet, so returning 0 leaves out
    // as it was.
    if (digits == 0 || k >= rest.size() || rest[k] != ';') return 0;
    appendUtf8(out, cp);
    return k + 1;
}

}  // namespace

KvXmlReader::KvXmlReader(std::string_view text) : in_(text) {
    // Like the DOM reader, the text ends at a NUL byte.
    const std::size_t nul = in_.find('\0');
    if (nul != std::string_view::npos) in_ = in_.substr(0, nul);
    // Reading starts behind a UTF-8 byte-order mark, which is no part of the document.
    if (in_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

KvbString KvXmlReader::attribute(std::string_view name) const {
    std::string_view value;
    return attribute(name, &value) ? KvbString(value) : KvbString();
}

std::string_view KvXmlReader::attributeValue(std::size_t i) const { return attributes_[i].get(); }

// Only the first attributeCount_ entries belong to the current element; those behind them are left
// from earlier ones. When the name is missing, *value is not touched.
bool KvXmlReader::attribute(std::string_view name, std::string_view* value) const {
    for (std::size_t i = 0; i < attributeCount_; ++i)
        if (attributes_[i].name == name) {
            *value = attributes_[i].get();
            return true;
        }
    return false;
}

bool KvXmlReader::hasAttribute(std::string_view name) const {
    for (std::size_t i = 0; i < attributeCount_; ++i)
        if (attributes_[i].name == name) return true;
    return false;
}

KvXmlReader::Event KvXmlReader::fail(const char* what, std::size_t at) { return failText(what, at); }

// The offset counts from the start of in_. Setting error_ is also what lets step() tell a failed
// end from a good one, so the failure is final and later calls return it again.
KvXmlReader::Event KvXmlReader::failText(const std::string& what, std::size_t at) {
    int line = 0, column = 0;
    kvdomLineAndColumn(in_, static_cast<std::ptrdiff_t>(at), &line, &column);
    error_ = kvbStringFormat("Cannot parse the XML text: %s at line %d, column %d", what.c_str(), line, column);
    finished_ = true;
    return FAILED;
}

void KvXmlReader::skipBlanks() {
    while (at_ < in_.size() && isBlank(in_[at_])) ++at_;
}

// On false neither at_ nor out has changed. On true at_ stands on the first byte that cannot go on
// the name: at "item>" out is "item" and at_ points at '>'.
bool KvXmlReader::readName(std::string_view& out, bool* ascii) {
    const std::size_t begin = at_;
    if (at_ >= in_.size() || !isNameStart(static_cast<unsigned char>(in_[at_]))) return false;
    const char* p = in_.data() + at_;
    const char* const end = in_.data() + in_.size();
    // Gathers the bits of all the bytes passed, so one test afterwards shows whether the name
    // holds anything beyond ASCII and needs a UTF-8 check.
    unsigned char seen = 0;
    for (; p != end; ++p) {
        const unsigned char what = kBytes.of[static_cast<unsigned char>(*p)];
        if ((what & kNameChar) == 0) break;
        seen |= what;
    }
    at_ = static_cast<std::size_t>(p - in_.data());
    out = in_.substr(begin, at_ - begin);
    if (ascii != nullptr) *ascii = (seen & kNotAscii) == 0;
    return true;
}

// The first pass checks the UTF-8 and looks for bytes that must change; if there are none, out is
// a view into the text and nothing is copied. Otherwise a second pass builds the result in owned,
// and out stays good only as long as owned is left alone.
bool KvXmlReader::decode(std::size_t begin, std::size_t end, bool attribute, std::string_view& out,
                         std::string& owned, std::size_t& bad) {
    const std::string_view span = in_.substr(begin, end - begin);
    // TAB, LF and CR change only in attribute values; in element text they stay as written.
    const unsigned char changes = attribute ? kReference | kAttributeBlank : kReference;
    bool plain = true;
    for (std::size_t i = 0; i < span.size();) {
        const unsigned char what = kBytes.of[static_cast<unsigned char>(span[i])];
        if ((what & kNotAscii) == 0) {
            if ((what & changes) != 0) plain = false;
            ++i;
            continue;
        }
        const std::size_t n = kvbUtf8ValidLength(span, i);
        if (n == 0) {
            // Counted from the start of in_ and not of the span, as fail() expects it.
            bad = begin + i;
            return false;
        }
        i += n;
    }
    if (plain) {
        out = span;
        return true;
    }
    // Runs between the bytes that change are copied whole.
    owned.clear();
    // A reference is longer as written than what it stands for, so the result fits into the span's
    // size and the string need not grow.
    owned.reserve(span.size());
    // How far the span has been taken over into owned. With "a&lt;b" the '&' at 1 appends "a", the
    // reference adds '<' and moves i and copied to 5, and the append after the loop adds "b".
    std::size_t copied = 0;
    for (std::size_t i = 0; i < span.size();) {
        const char c = span[i];
        if (c == '&') {
            owned.append(span.substr(copied, i - copied));
            const std::size_t n = readReference(span, i, owned);
            // When it is no reference, only the '&' is taken over and reading goes on behind it,
            // so "&nbsp;" comes out as written.
            i += n > 0 ? n : 1;
            if (n == 0) owned += c;
            copied = i;
        } else if (attribute && (c == '\t' || c == '\n' || c == '\r')) {
            // Only a TAB, LF or CR written literally becomes a blank. One written as "&#9;" goes
            // through readReference above and stays a TAB, which is how such characters survive in
            // an attribute.
            owned.append(span.substr(copied, i - copied));
            owned += ' ';
            // CR LF counts as one break and gives a single blank.
            i += c == '\r' && i + 1 < span.size() && span[i + 1] == '\n' ? 2 : 1;
            copied = i;
        } else {
            ++i;
        }
    }
    owned.append(span.substr(copied));
    out = owned;
    return true;
}

// Moves at_ only on success. On false, for markup that is not closed or not known, at_ still
// stands on the '<' and step() words the reason.
bool KvXmlReader::skipMarkup() {
    const std::string_view rest = in_.substr(at_);
    std::size_t close;
    if (rest.substr(0, 2) == "<?") {
        close = rest.find("?>", 2);
        if (close == std::string_view::npos) return false;
        at_ += close + 2;
    } else if (rest.substr(0, 4) == "<!--") {
        // The search starts behind the opening, so its own dashes cannot serve as the end: "<!-->"
        // is not a complete comment.
        close = rest.find("-->", 4);
        if (close == std::string_view::npos) return false;
        at_ += close + 3;
    } else if (rest.substr(0, 9) == "<!DOCTYPE") {
        // Skipped unread, internal subset included: nothing of it is used.
        int brackets = 0;
        char quote = 0;
        // A '>' ends the DOCTYPE only outside quotes and brackets. In <!DOCTYPE a [<!ENTITY b
        // "]>">]> the first '>' is quoted, the second lies within the brackets, and the third is
        // the end.
        for (std::size_t i = 9; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                at_ += i + 1;
                return true;
            }
        }
        return false;
    } else {
        return false;
    }
    return true;
}

// Once readStart has met a second root the caller sees no more events of it: "<a/><b/><c/>" gives
// START and END for a, then FAILED with 3 root elements. A syntax error found while counting is
// reported instead of the count.
KvXmlReader::Event KvXmlReader::next() {
    Event e = step();
    // A second root: the rest is read only to count the roots for the reason.
    while (counting_ && (e == START || e == END || e == TEXT)) e = step();
    return e;
}

KvXmlReader::Event KvXmlReader::step() {
    if (finished_) return error_.isNull() ? DONE : FAILED;
    // readStart gave only START for an element such as "<e/>". It was pushed all the same, so
    // depth() counts it during START and no longer at this END.
    if (pendingEnd_) {
        pendingEnd_ = false;
        name_ = open_.back();
        open_.pop_back();
        hasChild_.pop_back();
        return END;
    }
    for (;;) {
        // At the end of the text an open element counts first, then the number of roots; DONE
        // needs exactly one.
        if (at_ >= in_.size()) {
            if (!open_.empty()) return fail("Start-end tags mismatch", at_);
            if (roots_ == 0) return fail("No document element found", at_);
            if (roots_ > 1) {
                error_ = kvbStringFormat("Cannot parse the XML text: the document has %d root elements", roots_);
                finished_ = true;
                return FAILED;
            }
            finished_ = true;
            return DONE;
        }
        if (in_[at_] != '<') {
            if (open_.empty()) {
                // Outside the root text is passed over, as the DOM reader does.
                const std::size_t lt = in_.find('<', at_);
                at_ = lt == std::string_view::npos ? in_.size() : lt;
                continue;
            }
            // The blanks that indent markup, passed over here: readText would
            // pass them over too (see there), at the price of a search and
            // a call for each.
            std::size_t next = at_;
            while (next < in_.size() && isBlank(in_[next])) ++next;
            // The blanks are passed over unless they may be an element's whole content, that is
            // when "</" follows and no child came before. The line break in "<a>", LF, "<b/>"
            // goes; the blanks in "<a>  </a>" are left to readText, which hands them out.
            if (next < in_.size() && in_[next] == '<' &&
                (hasChild_.back() || next + 1 >= in_.size() || in_[next + 1] != '/')) {
                at_ = next;
                continue;
            }
            const Event e = readText();
            // An empty text_ means readText dropped a run of blanks. A real text cannot be empty
            // here, as the byte at at_ was not '<'.
            if (e == TEXT && text_.empty()) continue;
            return e;
        }
        // Tags first: markup other than elements is rare.
        const char second = at_ + 1 < in_.size() ? in_[at_ + 1] : '\0';
        if (second == '/') return readEnd();
        if (second != '!' && second != '?') return readStart();
        const std::string_view rest = in_.substr(at_);
        if (rest.substr(0, 9) == "<![CDATA[") {
            if (open_.empty()) return fail("Unrecognized tag", at_);
            const std::size_t close = rest.find("]]>", 9);
            if (close == std::string_view::npos) return fail("Error parsing CDATA section", at_);
            // close counts from the '<', and the opening takes 9 bytes. For "<![CDATA[x]]>" close
            // is 10, the content is one byte and at_ moves on by 13. The content is not decoded:
            // "&lt;" in it stays four characters, and an empty section is still a TEXT event.
            const std::string_view content = in_.substr(at_ + 9, close - 9);
            if (const std::size_t bad = firstBadUtf8(content); bad != std::string_view::npos)
                return failText("the text of the element \"" + std::string(open_.back()) + "\" is not valid UTF-8",
                                at_ + 9 + bad);
            text_ = content;
            at_ += close + 3;
            hasChild_.back() = true;
            return TEXT;
        }
        const std::size_t begin = at_;
        // Skipped markup leaves hasChild_ alone: in "<a><!--x--> </a>" the blank is still the
        // element's only child and is handed out.
        if (!skipMarkup()) {
            if (rest.substr(0, 4) == "<!--") return fail("Error parsing comment", begin);
            if (rest.substr(0, 2) == "<?")
                return fail("Error parsing document declaration/processing instruction", begin);
            if (rest.substr(0, 9) == "<!DOCTYPE") return fail("Error parsing document type declaration", begin);
            return fail("Unrecognized tag", begin);
        }
    }
}

// Called only inside an open element, with at_ on a byte other than '<'. Leaves at_ on the next
// '<' or at the end of the text.
KvXmlReader::Event KvXmlReader::readText() {
    const std::size_t begin = at_;
    // One pass finds the text's end and what it holds: most texts need no
    // decoding and are handed out as they stand.
    const char* p = in_.data() + begin;
    const char* const last = in_.data() + in_.size();
    // any collects the bits found in at least one byte, every those that all bytes share. It
    // starts as kBlank, so that bit survives only when the whole run is blank: "a b" clears it at
    // the 'a'.
    unsigned char any = 0, every = kBlank;
    for (; p != last && *p != '<'; ++p) {
        const unsigned char what = kBytes.of[static_cast<unsigned char>(*p)];
        any |= what;
        every &= what;
    }
    const std::size_t end = static_cast<std::size_t>(p - in_.data());
    at_ = end;
    // Blank-only text is kept only as the element's first and only child.
    if ((every & kBlank) != 0 && (hasChild_.back() || in_.substr(end, 2) != "</")) {
        // Tells step() to go on without an event. Blanks that run to the end of the text come this
        // way too, and step() then reports the unclosed element.
        text_ = std::string_view();
        return TEXT;
    }
    std::size_t bad = 0;
    // CR, LF and TAB are not asked for, since text keeps them; only a possible reference or a byte
    // beyond ASCII calls for decode.
    if ((any & (kReference | kNotAscii)) == 0)
        text_ = in_.substr(begin, end - begin);
    else if (!decode(begin, end, false, text_, textOwned_, bad))
        return failText("the text of the element \"" + std::string(open_.back()) + "\" is not valid UTF-8", bad);
    hasChild_.back() = true;
    return TEXT;
}

// The element is pushed only after its attributes have been read, so START is returned with name_,
// the attributes and depth() all describing it.
KvXmlReader::Event KvXmlReader::readStart() {
    const std::size_t begin = at_;
    ++at_;  // '<'
    std::string_view element;
    // Names are checked as UTF-8 only when they hold more than ASCII.
    bool ascii = true;
    if (!readName(element, &ascii)) return fail("Unrecognized tag", begin);
    if (const std::size_t bad = ascii ? std::string_view::npos : firstBadUtf8(element); bad != std::string_view::npos)
        return fail("an element name is not valid UTF-8", begin + 1 + bad);
    std::size_t bad = 0;
    // Only the count goes back to 0. The entries stay in the vector, so their strings keep the
    // memory they have for the next element's decoded values.
    attributeCount_ = 0;
    for (;;) {
        const std::size_t before = at_;
        skipBlanks();
        if (at_ >= in_.size()) return fail("Error parsing start element tag", begin);
        const char c = in_[at_];
        if (c == '>' || c == '/') break;
        // No blank was passed before this byte, so an attribute may not begin here: in <a
        // b="1"c="2"> the c is refused.
        if (at_ == before) return fail("Error parsing start element tag", at_);
        std::string_view attributeName;
        const std::size_t nameAt = at_;
        if (!readName(attributeName, &ascii)) return fail("Error parsing start element tag", at_);
        if (const std::size_t badName = ascii ? std::string_view::npos : firstBadUtf8(attributeName);
            badName != std::string_view::npos)
            return failText("an attribute name of the element \"" + std::string(element) + "\" is not valid UTF-8",
                            nameAt + badName);
        skipBlanks();
        if (at_ >= in_.size() || in_[at_] != '=') return fail("Error parsing attribute", at_);
        ++at_;
        skipBlanks();
        if (at_ >= in_.size() || (in_[at_] != '"' && in_[at_] != '\'')) return fail("Error parsing attribute", at_);
        const char quote = in_[at_++];
        // The closing quote and what the value holds, in one pass.
        const char* p = in_.data() + at_;
        const char* const last = in_.data() + in_.size();
        unsigned char any = 0;
        // Only the quote that opened the value ends it, so "it's" in double quotes is read whole.
        for (; p != last && *p != quote; ++p) any |= kBytes.of[static_cast<unsigned char>(*p)];
        if (p == last) return fail("Error parsing attribute", at_);
        const std::size_t close = static_cast<std::size_t>(p - in_.data());
        if (attributeCount_ == attributes_.size()) attributes_.emplace_back();
        Attribute& a = attributes_[attributeCount_];
        a.name = attributeName;
        std::string_view value;
        if ((any & (kReference | kAttributeBlank | kNotAscii)) == 0)
            value = in_.substr(at_, close - at_);
        else if (!decode(at_, close, true, value, a.owned, bad))
            return failText("the attribute \"" + std::string(attributeName) + "\" of the element \"" +
                                std::string(element) + "\" is not valid UTF-8",
                            bad);
        // Told by the address: an unchanged value points into the text and not at owned. get()
        // then asks owned afresh, because a later emplace_back may move the Attribute, and the
        // characters of a short string move with it, leaving the view stored in value pointing at
        // the old place.
        a.decoded = value.data() == a.owned.data();
        a.value = value;
        ++attributeCount_;
        at_ = close + 1;
    }
    // Marks the parent, so it has to come before the push below, after which back() is the new
    // element's own flag.
    if (!open_.empty()) hasChild_.back() = true;
    // With nothing open this is a root. From the second on next() only counts.
    if (open_.empty() && ++roots_ > 1) counting_ = true;
    name_ = element;
    open_.push_back(element);
    hasChild_.push_back(false);
    if (in_[at_] == '/') {
        // The loop above stopped at any '/', so here it must be followed directly by '>': "<a/ >"
        // is refused.
        if (at_ + 1 >= in_.size() || in_[at_ + 1] != '>') return fail("Error parsing start element tag", at_);
        at_ += 2;
        pendingEnd_ = true;
    } else {
        ++at_;
    }
    return START;
}

// The name must be that of the innermost open element, byte for byte: "<a><b></a>" fails at the
// "</a>". It needs no UTF-8 check of its own, because it has to equal one that readStart has
// checked.
KvXmlReader::Event KvXmlReader::readEnd() {
    const std::size_t begin = at_;
    at_ += 2;
    std::string_view element;
    if (!readName(element)) return fail("Error parsing end element tag", begin);
    skipBlanks();
    if (at_ >= in_.size() || in_[at_] != '>') return fail("Error parsing end element tag", at_);
    ++at_;
    if (open_.empty() || open_.back() != element) return fail("Start-end tags mismatch", begin);
    // A view into the text and not into open_, so name() stays good after the pop.
    name_ = element;
    open_.pop_back();
    hasChild_.pop_back();
    return END;
}
