// The one-pass reader against the DOM reader: the same texts give the same
// elements, attribute values and text, and the same texts are refused; and
// text that is not UTF-8 is refused with the element named.
#include "kvdom/kvdom_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvdom/kvdom.h"

namespace {

// The attributes the cases use; neither reader is asked for others.
const char* const kNames[] = {"a", "b", "name"};

// "name(a=..|b=..){children}'text'" for an element and what it holds.
std::string flatten(const KvDomNode& n) {
    // Children come before the element's own text because the streaming flatten knows an element's
    // full text only at its END. `<r a="1" b='2'><c>t</c><c/></r>` becomes
    // `r(a=1|b=2|){c(){}'t'c(){}''}''` in both.
    std::string out = n.getName().str() + "(";
    for (const char* a : kNames)
        if (!n.getAttributeValue(a).isNull()) out += std::string(a) + "=" + n.getAttributeValue(a).str() + "|";
    out += "){";
    for (KvDomNode c = n.getFirstChild(); !c.isNull(); c = c.getNextSibling()) out += flatten(c);
    return out + "}'" + n.getValue().str() + "'";
}

// The same from the reader; false when it refuses the text.
bool flatten(std::string_view text, std::string& out, std::string& error) {
    KvXmlReader r(text);
    // A stack with one string per open element, the innermost last. START pushes and END pops, so
    // text that follows a closed child goes to the parent again.
    std::vector<std::string> texts;
    for (;;) {
        switch (r.next()) {
            case KvXmlReader::START:
                out += std::string(r.name()) + "(";
                for (const char* a : kNames)
                    if (r.hasAttribute(a)) out += std::string(a) + "=" + r.attribute(a).str() + "|";
                out += "){";
                texts.emplace_back();
                break;
            case KvXmlReader::TEXT:
                // Appended, not assigned, since an element's text can be interrupted by children:
                // `in<d/>after` must end up as "inafter", as one DOM value would.
                texts.back() += r.text();
                break;
            case KvXmlReader::END:
                out += "}'" + texts.back() + "'";
                texts.pop_back();
                break;
            case KvXmlReader::DONE:
                return true;
            case KvXmlReader::FAILED:
                // Whatever was read before the failure stays in out, so callers use out only after
                // a true result.
                error = r.errorMessage().str();
                return false;
        }
    }
}

// No expected outcome is stored with a text; the DOM reader's answer serves as the expectation, so
// a new case needs only a line here.
const char* const kTexts[] = {
    "<r a=\"1\" b='2'><c>t</c><c/></r>",
    "<r a=\"&lt;&amp;&quot;&apos;&gt;&#65;&#x42;&#xe9;&unknown;&#;&#12\">&lt;x&gt; &#233; &amp</r>",
    "<r a=\"x\ty\nz\r\nw\rv\" b = ' spaced ' />",
    "<r>   </r>",
    "<r> <c/> </r>",
    "<r>x<!-- c -->  </r>",
    "<r><![CDATA[ <a&b> ]]>tail<![CDATA[]]></r>",
    "<r>a\r\nb\rc</r>",
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<r>\xE6\x97\xA5 \xF0\x9F\x98\x80</r>\n<!-- after -->\n",
    "<!DOCTYPE r [<!ENTITY e \"x>\">]><r>&e;</r>",
    "<r/>junk",
    "<a name=\"1\"><a name=\"2\"><a name=\"3\"/>mid</a>end</a>",
    "<r><?pi data?><c name=\"x\">in<d/>after</c></r>",
    "<r>cut\0<c/></r>",
    "<\xC3\xA9l a=\"\xC3\xA9\" \xC3\xA9=\"x\"><c b='\xE2\x82\xAC &amp; \t'>\xC3\xA9t\xC3\xA9</c></\xC3\xA9l>",
    // Refused by both.
    "",
    "just text",
    "<r>",
    "<r></s>",
    "<r a=1/>",
    "<r a=\"1\"b=\"2\"/>",
    "<r/><r/>",
    "<r><!-- open</r>",
    "<r><![CDATA[open</r>",
    "<r><c></r></c>",
    "<r>text",
    "< r/>",
};

TEST(KvXmlReader, ReadsWhatTheDomReadsAndRefusesWhatItRefuses) {
    // Seen through a const char*, an entry ends at its first NUL, so the one holding a NUL looks
    // like "<r>cut" here. It is rebuilt with an explicit length: 3 + 3 + 1 + 4 + 4 = 15 bytes.
    for (const char* c : kTexts) {
        // The NUL case is the only one with a byte after a NUL.
        const std::string text = std::string(c) == "<r>cut" ? std::string("<r>cut\0<c/></r>", 15) : std::string(c);
        SCOPED_TRACE(text);
        KvDom dom;
        const bool domRead = dom.loadXML(KvbString(text));
        std::string flat, error;
        const bool read = flatten(text, flat, error);
        // Stops at the first disagreement, as flat cannot be compared when only one side accepted
        // the text. Both messages are printed because either reader may be the one that refused.
        ASSERT_EQ(read, domRead) << error << " / " << dom.getErrorMessage().str();
        if (read) {
            EXPECT_EQ(flat, flatten(dom.getRoot()));
        } else {
            EXPECT_NE(error.find("Cannot parse the XML text: "), std::string::npos) << error;
        }
    }
}

TEST(KvXmlReader, TextThatIsNotUtf8IsRefusedNamingTheElement) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Each case puts the bad bytes in another place: attribute value, text, CDATA, text after an
    // entity, element name and attribute name. The lone C3 is invalid because "<" follows it where
    // a continuation byte is required.
    const Case cases[] = {
        {"<r><Object a=\"ok\xFF\xFEok\"/></r>", "the attribute \"a\" of the element \"Object\" is not valid UTF-8"},
        {"<r><Attr name=\"X\">\xC3</Attr></r>", "the text of the element \"Attr\" is not valid UTF-8"},
        {"<r><Attr><![CDATA[\xED\xA0\x80]]></Attr></r>", "the text of the element \"Attr\" is not valid UTF-8"},
        {"<r>&amp;\xC0\xAF</r>", "the text of the element \"r\" is not valid UTF-8"},
        {"<r\xFF/>", "an element name is not valid UTF-8"},
        {"<r><c \xFF=\"1\"/></r>", "an attribute name of the element \"c\" is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string flat, error;
        EXPECT_FALSE(flatten(c.text, flat, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // None of the texts contains a line break, so the line must be 1; the column is left open.
        EXPECT_NE(error.find("at line 1, column"), std::string::npos) << error;
    }
}

}  // namespace
