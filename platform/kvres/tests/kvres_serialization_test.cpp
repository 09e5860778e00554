// The serialization context: documents written and read back, sharing,
// keyed look-ups, properties, the listener, refused documents; and the name
// rule of object names.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kvres/kvres.h"
#include "kvres/kvres_serialization.h"

namespace {

// Builds graphs of metadata objects, writes them as XML, reads them back in a second context and
// compares the two; further tests cover refused documents, typed reads, properties, the listener
// and the rules for object names. Objects are raw pointers obtained from a context and used while
// its ContextPtr lives: the tests release contexts and iterators, not objects. The same tables of
// values and documents drive several checks, so a new row widens the cover without new code. The
// switch that makes the factory fail lies outside the contexts and has to be set back by its test.
struct ContextRelease {
    void operator()(RepositoryMetadataSerializationContext* c) const { c->release(); }
};
using ContextPtr = std::unique_ptr<RepositoryMetadataSerializationContext, ContextRelease>;

// Has to stay above kRefused, whose rows are built from it at start-up: objects of one source file
// are initialised in the order they are defined.
const std::string kHead = "<?xml version=\"1.0\"?>";

ContextPtr newContext() {
    ContextPtr c(createRepositoryMetadataSerializationContext());
    EXPECT_NE(c, nullptr);
    return c;
}

// An unknown collection gives a null iterator and comes back as an empty vector, so a test that
// must tell the two apart calls getChildren itself. The iterator starts before the first child,
// and next() has to be called before current() means anything.
std::vector<RepositoryMetadataObject*> children(RepositoryMetadataObject* o, const char* collection) {
    std::vector<RepositoryMetadataObject*> out;
    RepositoryMetadataObjectIterator* it = o->getChildren(collection);
    if (it == nullptr) return out;
    EXPECT_EQ(it->current(), nullptr) << "nothing is current before the first next";
    while (it->next()) out.push_back(it->current());
    EXPECT_EQ(it->current(), nullptr);
    it->release();
    return out;
}

// Steps on by one character, not by the length of the match, so overlapping matches count too.
// Callers search for "<Object " with the blank, which leaves closing tags out.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The flag chooses the layout: true gives the indented one, false the compact one. A failed write
// is reported with its error text, and the test goes on with the document as it was left.
std::string written(RepositoryMetadataSerializationContext* c, RepositoryMetadataObject* root, bool flag = true) {
    KvbString doc, error;
    EXPECT_TRUE(c->serialize(root, doc, error, flag)) << error.str();
    return doc.str();
}

// The label also serves as the attribute name in the tests, so labels must differ and be valid
// names. The value is a std::string because a C string would end at the first NUL.
struct ValueCase {
    const char* what;
    std::string value;
};

// These are values XML does not carry by itself: a reader turns CR LF into LF, and control
// characters, NUL and broken UTF-8 are not allowed at all. Values with a NUL need their length
// given. Some literals are split, as in "\x9F" "e", because a hex escape would otherwise swallow
// the letter after it as one more digit.
const ValueCase kValues[] = {
    {"empty", ""},
    {"one blank", " "},
    {"blanks only", "   \t "},
    {"blanks around", "  a b  "},
    {"line breaks and tabs", "a\nb\tc\r\nd\re"},
    {"markup characters", "<&>\"' ]]> &amp;"},
    {"non-ASCII", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
    {"control characters", std::string("a\x01\x1F" "b\x7F", 5)},
    {"NUL bytes", std::string("a\0b\0", 4)},
    {"invalid UTF-8", "ok\xFF\xFE\xC3"},
    {"a surrogate", "\xED\xA0\x80"},
    {"leading CR only", "\r"},
};

// The parameter is the layout flag, so indentation is shown not to leak into values.
class ValueRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(ValueRoundTrip, ValuesTypesUuidsAndKeysComeBackAsGiven) {
    const bool indent = GetParam();
    ContextPtr out = newContext();
    // The tab in the type matters: types are written as XML attributes, where a reader turns a
    // plain tab into a blank.
    RepositoryMetadataObject* root = out->createObject("Ro\tot", "UUID-1");
    ASSERT_NE(root, nullptr);
    for (const ValueCase& c : kValues) ASSERT_TRUE(root->setAttribute(c.what, KvbString(c.value))) << c.what;
    for (const ValueCase& c : kValues) {
        // One value serves as type, key value and uuid, so the whole table also goes through XML
        // attributes and not just through element text. Even the empty string must be accepted as
        // a type and a key.
        RepositoryMetadataObject* k = out->getKeyedObject(KvbString(c.value), "KEY", KvbString(c.value));
        ASSERT_NE(k, nullptr) << c.what;
        k->setUUID(KvbString(c.value));
        ASSERT_TRUE(root->addChild("Keyed", k));
    }
    const std::string doc = written(out.get(), root, indent);

    // A fresh context, so whatever is found below can only come from the document.
    ContextPtr in = newContext();
    KvbString error;
    RepositoryMetadataObject* back = in->parse(KvbString(doc), error);
    ASSERT_NE(back, nullptr) << error.str();
    EXPECT_EQ(back->getType().str(), "Ro\tot");
    EXPECT_EQ(back->getUUID().str(), "UUID-1");
    for (const ValueCase& c : kValues) {
        // Starts as "unset" so that the empty value is seen to be written and not merely left in
        // place.
        KvbString v("unset");
        EXPECT_TRUE(back->getAttribute(c.what, v)) << c.what;
        EXPECT_EQ(v.str(), c.value) << c.what;
    }
    KvbString untouched("unset");
    EXPECT_FALSE(back->getAttribute("absent", untouched));
    EXPECT_EQ(untouched.str(), "unset");

    const auto keyed = children(back, "Keyed");
    ASSERT_EQ(keyed.size(), std::size(kValues));
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const std::string& v = kValues[i].value;
        EXPECT_EQ(keyed[i]->getType().str(), v) << kValues[i].what;
        EXPECT_EQ(keyed[i]->getUUID().str(), v) << kValues[i].what;
        // The key must lead to the very object that hangs under "Keyed", not to a copy with equal
        // content.
        EXPECT_EQ(in->getKeyedObject(KvbString(v), "KEY", KvbString(v)), keyed[i]) << kValues[i].what;
    }
}

// Gives the two runs readable names in the test output in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothLayouts, ValueRoundTrip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indented" : "Compact"; });

TEST(SerializationContext, WrittenDocumentsAreWellFormedForAPlainReader) {
    ContextPtr c = newContext();
    RepositoryMetadataObject* root = c->createObject("Rule", "U");
    for (const ValueCase& v : kValues) root->setAttribute(v.what, KvbString(v.value));
    // Keys, a type and a uuid that go as base64, an empty object and an
    // empty collection beside a full one.
    RepositoryMetadataObject* keyed = c->getKeyedObject("T\x01", "K\"<&>", "v\tw");
    RepositoryMetadataObject* empty = c->createObject("Empty", KvbString());
    ASSERT_TRUE(keyed != nullptr && empty != nullptr);
    keyed->setUUID("u\xFF");
    // "Back" closes a cycle to the root, which must come out as a reference and not as a nested
    // object.
    ASSERT_TRUE(root->addChild("Kids", keyed) && root->addChild("Kids", empty) && keyed->addChild("Back", root));
    for (const bool indent : {true, false}) {
        const std::string doc = written(c.get(), root, indent);
        pugi::xml_document plain;
        // By default pugixml drops text that is only blanks. This flag keeps it where it is the
        // sole content of an element, so a value of one blank survives while indentation between
        // elements is still dropped. load_string also stops at the first NUL, so none may appear
        // raw in the document.
        const pugi::xml_parse_result result = plain.load_string(doc.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        EXPECT_TRUE(result) << result.description() << "\n" << doc;
        EXPECT_STREQ(plain.document_element().name(), "RepositoryMetadata");
        // Each layout as asked: only the indented one breaks lines.
        EXPECT_EQ(doc.find("\n\t<Object") != std::string::npos, indent) << doc;
        // The text is laid out exactly as a DOM writer lays out its tree.
        std::ostringstream again;
        // Saves with the same tab indent or raw format as the context was asked for, so the two
        // texts can be compared byte by byte.
        plain.save(again, "\t", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
        EXPECT_EQ(doc, again.str());
    }
}

TEST(SerializationContext, CollectionsKeepTheirOrderAndSharedObjectsAreWrittenOnce) {
    ContextPtr out = newContext();
    RepositoryMetadataObject* root = out->createObject("Task", "T");
    RepositoryMetadataObject* a = out->createObject("Member", "A");
    RepositoryMetadataObject* b = out->createObject("Member", "B");
    RepositoryMetadataObject* shared = out->getKeyedObject("Rule", "RU_ID", "7");
    // A keyed object is written even when no collection holds it, since a later look-up by key
    // must find it. An object from createObject is written only when it can be reached from the
    // root, as "loose" shows.
    RepositoryMetadataObject* orphan = out->getKeyedObject("Rule", "RU_ID", "8");
    RepositoryMetadataObject* loose = out->createObject("Loose", "L");
    ASSERT_TRUE(shared != nullptr && orphan != nullptr && loose != nullptr);
    EXPECT_EQ(out->getKeyedObject("Rule", "RU_ID", "7"), shared) << "one object per key";
    shared->setAttribute("RU_DESC", "shared rule");
    orphan->setAttribute("RU_DESC", "held by nothing");
    loose->setAttribute("RU_DESC", "never attached");
    // b before a: the order is that of addChild, not of creation.
    ASSERT_TRUE(root->addChild("Members", b));
    ASSERT_TRUE(root->addChild("Members", a));
    ASSERT_TRUE(a->addChild("Rules", shared));
    ASSERT_TRUE(b->addChild("Rules", shared));
    // A cycle back to the root is written without looping.
    ASSERT_TRUE(shared->addChild("Owner", root));
    EXPECT_FALSE(root->addChild("Members", nullptr));
    // A collection nobody added to has no iterator at all, not an empty one.
    EXPECT_EQ(root->getChildren("Nothing"), nullptr);

    const std::string doc = written(out.get(), root);
    // T, A, B and the rules 7 and 8 make five. Writing the shared rule under both members would
    // give six, and so would writing the loose object.
    EXPECT_EQ(occurrences(doc, "<Object "), 5u) << "root, two members, the shared and the orphan keyed rule\n" << doc;
    EXPECT_EQ(doc.find("never attached"), std::string::npos) << "an unattached object is not written";

    ContextPtr in = newContext();
    KvbString error;
    RepositoryMetadataObject* back = in->parse(KvbString(doc), error);
    ASSERT_NE(back, nullptr) << error.str();
    const auto members = children(back, "Members");
    ASSERT_EQ(members.size(), 2u);
    // B was created second but added first.
    EXPECT_EQ(members[0]->getUUID().str(), "B");
    EXPECT_EQ(members[1]->getUUID().str(), "A");
    const auto ruleOfA = children(members[1], "Rules");
    const auto ruleOfB = children(members[0], "Rules");
    ASSERT_EQ(ruleOfA.size(), 1u);
    ASSERT_EQ(ruleOfB.size(), 1u);
    EXPECT_EQ(ruleOfA[0], ruleOfB[0]) << "one object under both parents";
    // The cycle has to close on the same root object that parse returned.
    EXPECT_EQ(children(ruleOfA[0], "Owner"), std::vector<RepositoryMetadataObject*>{back});
    EXPECT_EQ(in->getKeyedObject("Rule", "RU_ID", "7"), ruleOfA[0]);
    RepositoryMetadataObject* orphanBack = in->getKeyedObject("Rule", "RU_ID", "8");
    // After a parse a key that is not there gives null and creates nothing, so a result here
    // proves that the orphan was in the document.
    ASSERT_NE(orphanBack, nullptr);
    KvbString desc;
    EXPECT_TRUE(orphanBack->getAttribute("RU_DESC", desc));
    EXPECT_EQ(desc.str(), "held by nothing");
    // Written again, the orphan keyed rule is still there.
    EXPECT_EQ(occurrences(written(in.get(), back), "<Object "), 5u);
}

TEST(SerializationContext, KeyedLookupAfterAParseFindsCachesAndNeverCreates) {
    ContextPtr out = newContext();
    RepositoryMetadataObject* root = out->createObject("ProfileJob", "J");
    RepositoryMetadataObject* first = out->createObject("RDACfg", "");
    RepositoryMetadataObject* second = out->createObject("RDACfg", "");
    // These objects are made without a key and have CFG_ID only as a plain attribute. After a
    // parse, getKeyedObject must find them by that attribute all the same.
    first->setAttribute("CFG_ID", "12");
    second->setAttribute("CFG_ID", "12");
    root->addChild("RDACfgs", first);
    root->addChild("RDACfgs", second);
    const std::string doc = written(out.get(), root);

    ContextPtr in = newContext();
    KvbString error;
    RepositoryMetadataObject* back = in->parse(KvbString(doc), error);
    ASSERT_NE(back, nullptr) << error.str();
    const auto cfgs = children(back, "RDACfgs");
    ASSERT_EQ(cfgs.size(), 2u);
    RepositoryMetadataObject* found = in->getKeyedObject("RDACfg", "CFG_ID", "12");
    EXPECT_EQ(found, cfgs[0]) << "the first in document order";
    EXPECT_EQ(in->getKeyedObject("RDACfg", "CFG_ID", "12"), found) << "cached";
    // In a context that has not parsed anything the same call would make a new object. After a
    // parse it has to say that there is none.
    EXPECT_EQ(in->getKeyedObject("RDACfg", "CFG_ID", "13"), nullptr);
    // The type has to match too, not just the attribute and its value.
    EXPECT_EQ(in->getKeyedObject("Other", "CFG_ID", "12"), nullptr);
    // Asked a second time because the first miss must not leave an object behind for the next
    // look-up.
    EXPECT_EQ(in->getKeyedObject("RDACfg", "CFG_ID", "13"), nullptr) << "a miss creates nothing";
    const std::string again = written(in.get(), back);
    // The job and its two configurations. The hits and misses above must not have added a fourth.
    EXPECT_EQ(occurrences(again, "<Object "), 3u) << again;
}

TEST(SerializationContext, RefsAreTextsWhateverTheirForm) {
    // A writer's refs are 1, 2, 3 ...; others are read as the texts they are:
    // "07" and "7" are two objects, and a number past the document's length
    // or a name is as good a ref as any.
    const std::string doc =
        kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"top\">"
                "<Object ref=\"top\" type=\"Root\"><Collection name=\"C\"><Child ref=\"7\"/><Child ref=\"07\"/>"
                "<Child ref=\"4000000000\"/><Child ref=\"999999\"/><Child ref=\"7\"/></Collection></Object>"
                "<Object ref=\"07\" type=\"Zero\"/><Object ref=\"4000000000\" type=\"Big\"/>"
                "<Object ref=\"999999\" type=\"Far\"/><Object ref=\"7\" type=\"Seven\"/></RepositoryMetadata>";
    ContextPtr in = newContext();
    KvbString error;
    // The root comes first and names children defined after it, so refs can be resolved only once
    // the objects have been read. 4000000000 is also past the range of a signed 32-bit number.
    RepositoryMetadataObject* root = in->parse(KvbString(doc), error);
    ASSERT_NE(root, nullptr) << error.str();
    std::vector<std::string> types;
    for (RepositoryMetadataObject* c : children(root, "C")) types.push_back(c->getType().str());
    // The children come in the order of the Child elements, not of the Object elements: 7, 07,
    // 4000000000, 999999 and 7 again. The repeated ref gives the same child twice.
    EXPECT_EQ(types, (std::vector<std::string>{"Seven", "Zero", "Big", "Far", "Seven"}));

    // Duplicates have to be caught for refs of any form: one with a leading zero, a large number
    // and a word. With "top" the repeated ref is also that of the root.
    for (const char* ref : {"07", "999999", "top"}) {
        SCOPED_TRACE(ref);
        const std::string twice = kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"top\"><Object ref=\"top\" "
                                          "type=\"T\"/><Object ref=\"" + ref + "\" type=\"A\"/><Object ref=\"" +
                                  ref + "\" type=\"B\"/></RepositoryMetadata>";
        EXPECT_EQ(in->parse(KvbString(twice), error), nullptr);
        EXPECT_NE(error.str().find("more than one object"), std::string::npos) << error.str();
    }
}

TEST(SerializationContext, TypedAttributeReads) {
    ContextPtr c = newContext();
    RepositoryMetadataObject* o = c->createObject("T", "U");
    struct Case {
        const char* text;
        bool intOk;
        int intValue;
        bool realOk;
        double realValue;
        bool boolOk;
        bool boolValue;
    };
    // The whole text must be a number, though blanks around it are fine: " 42 " reads as 42 and
    // "12abc" is refused. 99999999999 does not fit an int but is a valid real. As booleans 1 and 0
    // count, 2 does not, and words are taken in either case.
    const Case cases[] = {
        {" 42 ", true, 42, true, 42, false, false},
        {"-7", true, -7, true, -7, false, false},
        {"", false, 0, false, 0, false, false},
        {"4.5", false, 0, true, 4.5, false, false},
        {"0.1", false, 0, true, 0.1, false, false},
        {"1e3", false, 0, true, 1000, false, false},
        {"12abc", false, 0, false, 0, false, false},
        {"99999999999", false, 0, true, 99999999999.0, false, false},
        {"Y", false, 0, false, 0, true, true},
        {"n", false, 0, false, 0, true, false},
        {"Yes", false, 0, false, 0, true, true},
        {"off", false, 0, false, 0, true, false},
        {"1", true, 1, true, 1, true, true},
        {"0", true, 0, true, 0, true, false},
        {"2", true, 2, true, 2, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("\"") + k.text + "\"");
        ASSERT_TRUE(o->setAttribute("V", k.text));
        // No row holds -99, so finding it afterwards proves that a failed read left the variable
        // alone.
        int i = -99;
        double d = -99;
        bool b = false;
        EXPECT_EQ(o->getIntAttribute("V", i), k.intOk);
        EXPECT_EQ(i, k.intOk ? k.intValue : -99);
        EXPECT_EQ(o->getRealAttribute("V", d), k.realOk);
        EXPECT_EQ(d, k.realOk ? k.realValue : -99);
        if (k.boolOk) {
            // Starts as the opposite of the expected value, so a read that returns true without
            // storing anything is noticed.
            bool v = !k.boolValue;
            EXPECT_TRUE(o->getBoolAttribute("V", v));
            EXPECT_EQ(v, k.boolValue);
        } else {
            EXPECT_FALSE(o->getBoolAttribute("V", b));
        }
    }
    int i = -1;
    EXPECT_FALSE(o->getIntAttribute("absent", i));
    EXPECT_EQ(i, -1);

    // Setting a name again replaces the value in place; null removes it.
    o->setAttribute("A", "1");
    o->setAttribute("B", "2");
    o->setAttribute("A", "3");
    // Null and empty differ: an empty text is a value that is written and read back, a null one
    // takes the attribute away.
    o->setAttribute("V", KvbString());
    const std::string doc = written(c.get(), o);
    // A was set first and later replaced, so its 3 must still stand before the 2 of B.
    EXPECT_LT(doc.find(">3<"), doc.find(">2<")) << doc;
    EXPECT_EQ(doc.find("name=\"V\""), std::string::npos) << doc;
    EXPECT_FALSE(o->setAttribute("", "x"));
    EXPECT_FALSE(o->setAttribute("bad\nname", "x"));
    // Names are checked once each, not again on every row: a good one used
    // over and over stays good, and a name only a parsed document brought is
    // checked all the same when an object is given it.
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(c->createObject("T", "")->setAttribute("A", "x")) << row;
    KvbString why;
    // parse accepts a name with a line break that setAttribute refuses. The document is taken as
    // it is, and the rule applies to names set through the interface.
    ASSERT_NE(c->parse(KvbString(kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" "
                                         "type=\"T\"><Attr name=\"bad&#10;name\">x</Attr></Object>"
                                         "</RepositoryMetadata>"),
                       why),
              nullptr)
        << why.str();
    RepositoryMetadataObject* fresh = c->createObject("T", "");
    EXPECT_FALSE(fresh->setAttribute("bad\nname", "x"));
    // Refused a second time as well: neither the parsed document nor the first refusal may make
    // the name count as checked and good.
    EXPECT_FALSE(fresh->setAttribute("bad\nname", "x"));
    EXPECT_TRUE(fresh->setAttribute("A", "y"));
}

// Keeps a line for each event as level|source|message, with the level as its number, so a whole
// exchange can be compared at once.
class RecordingListener final : public RepositoryActionEvent {
  public:
    bool handleEvent(ActionEventLevel level, const KvbString& source, const KvbString& message) override {
        lines.push_back(std::to_string(level) + "|" + source.str() + "|" + message.str());
        return true;
    }
    std::vector<std::string> lines;
};

TEST(SerializationContext, PropertiesListenerAndReset) {
    ContextPtr c = newContext();
    RecordingListener listener;
    RepositoryMetadataObject* o = c->createObject("Rule", "U");
    c->setIntProperty(o, "TARGETID", 41);
    c->setStringProperty(o, "TARGETUUID", "secret-property-value");
    // Set twice on purpose: the later value replaces the first, and 42 is what must be read.
    c->setIntProperty(o, "TARGETID", 42);
    int id = -1;
    EXPECT_TRUE(c->getIntProperty(o, "TARGETID", id));
    EXPECT_EQ(id, 42);
    KvbString uuid;
    c->getStringProperty(o, "TARGETUUID", uuid);
    EXPECT_EQ(uuid.str(), "secret-property-value");
    int missing = -1;
    EXPECT_FALSE(c->getIntProperty(o, "OTHER", missing));
    EXPECT_EQ(missing, -1);
    KvbString missingText("kept");
    c->getStringProperty(o, "OTHER", missingText);
    EXPECT_EQ(missingText.str(), "kept");
    // Properties are working data kept with the context for an object. They do not belong to its
    // attributes, so they must stay out of the document.
    EXPECT_EQ(written(c.get(), o).find("secret-property-value"), std::string::npos) << "never written";

    // The question changes the state: asking marks the object as written, so only the first call
    // for it gives true.
    EXPECT_TRUE(c->isFirstWrite(o));
    EXPECT_FALSE(c->isFirstWrite(o));

    c->setListener(&listener);
    c->setObjectPath("Top/Rule A", "Rule");
    c->logMessage(ACTION_EVENT_INFO, "hello");
    c->logMessage(ACTION_EVENT_ERROR, "bad");
    // The source is the path given to setObjectPath; the type passed with it does not show. The
    // levels appear as 2 for INFO and 0 for ERROR.
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"2|Top/Rule A|hello", "0|Top/Rule A|bad"}));

    RepositoryMetadataObject* keyed = c->getKeyedObject("Rule", "RU_ID", "1");
    // Pointers taken before this call are not used again below; the test asks the context for new
    // objects.
    c->reset();
    c->logMessage(ACTION_EVENT_INFO, "after reset");
    EXPECT_EQ(listener.lines.size(), 2u) << "reset forgets the listener";
    RepositoryMetadataObject* fresh = c->createObject("Rule", "U");
    int after = -1;
    EXPECT_FALSE(c->getIntProperty(fresh, "TARGETID", after));
    // The marks of isFirstWrite are forgotten too, along with the properties.
    EXPECT_TRUE(c->isFirstWrite(fresh));
    RepositoryMetadataObject* keyedAgain = c->getKeyedObject("Rule", "RU_ID", "1");
    ASSERT_NE(keyedAgain, nullptr);
    (void)keyed;
    KvbString desc;
    EXPECT_FALSE(keyedAgain->getAttribute("RU_DESC", desc)) << "a new keyed object after reset";
    // Set again because reset dropped it. Without a listener the cleared path could not be seen.
    c->setListener(&listener);
    c->logMessage(ACTION_EVENT_TRACE, "no path");
    EXPECT_EQ(listener.lines.back(), "4||no path") << "reset forgets the path";
    c->setListener(nullptr);
    c->logMessage(ACTION_EVENT_TRACE, "nobody listens");
    // Two lines from before the reset and one after it. The message sent with no listener goes
    // nowhere and does no harm.
    EXPECT_EQ(listener.lines.size(), 3u);
}

struct RefusedCase {
    const char* what;
    std::string document;
    const char* reason;  // a part of the error text
};


// A reason that is a quoted text, such as "9" for the dangling root, checks that the error names
// the culprit. The cases with &#0; and &#x1; matter because XML 1.0 allows no control characters
// but tab, LF and CR, even as references; a NUL would also cut the value at "cut" for code that
// reads it as a C string.
const RefusedCase kRefused[] = {
    {"empty text", "", "empty"},
    {"not XML", "this is not a document", "Cannot parse"},
    {"two roots", kHead + "<RepositoryMetadata/><RepositoryMetadata/>", "root elements"},
    {"wrong root", kHead + "<Other formatVersion=\"1\" root=\"1\"/>", "\"Other\""},
    {"no version", kHead + "<RepositoryMetadata root=\"1\"><Object ref=\"1\" type=\"T\"/></RepositoryMetadata>",
     "no format version"},
    {"unknown version",
     kHead + "<RepositoryMetadata formatVersion=\"2\" root=\"1\"><Object ref=\"1\" type=\"T\"/></RepositoryMetadata>",
     "\"2\""},
    {"no root ref", kHead + "<RepositoryMetadata formatVersion=\"1\"><Object ref=\"1\" type=\"T\"/></RepositoryMetadata>",
     "no root"},
    {"dangling root ref",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"9\"><Object ref=\"1\" type=\"T\"/></RepositoryMetadata>",
     "\"9\""},
    {"object without ref",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object type=\"T\"/></RepositoryMetadata>", "\"ref\""},
    {"object without type",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\"/></RepositoryMetadata>", "\"type\""},
    {"duplicate ref",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\"/>"
             "<Object ref=\"1\" type=\"U\"/></RepositoryMetadata>",
     "more than one"},
    {"dangling child ref",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Collection name=\"C\"><Child ref=\"2\"/></Collection></Object></RepositoryMetadata>",
     "\"2\""},
    {"child without ref",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Collection name=\"C\"><Child/></Collection></Object></RepositoryMetadata>",
     "no ref"},
    {"attribute without name",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Attr>x</Attr></Object></RepositoryMetadata>",
     "\"name\""},
    {"bad base64",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Attr name=\"A\" enc=\"base64\">a*b=</Attr></Object></RepositoryMetadata>",
     "base64"},
    {"an attribute twice",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Attr name=\"A\">x</Attr><Attr name=\"B\">y</Attr><Attr name=\"A\">z</Attr></Object></RepositoryMetadata>",
     "appears twice"},
    {"unknown element",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Script/></Object></RepositoryMetadata>",
     "\"Script\""},
    {"shared key",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\"/>"
             "<Object ref=\"2\" type=\"R\" keyName=\"K\" keyValue=\"v\"/>"
             "<Object ref=\"3\" type=\"R\" keyName=\"K\" keyValue=\"v\"/></RepositoryMetadata>",
     "share the key"},
    {"a NUL as a character reference",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Attr name=\"A\">cut&#0;here</Attr></Object></RepositoryMetadata>",
     "character reference"},
    {"a control character as a hex reference",
     kHead + "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T&#x1;\"/>"
             "</RepositoryMetadata>",
     "character reference"},
    {"DTD with an entity",
     kHead + "<!DOCTYPE RepositoryMetadata [<!ENTITY big \"expanded\">]>"
             "<RepositoryMetadata formatVersion=\"1\" root=\"1\"><Object ref=\"1\" type=\"T\">"
             "<Attr name=\"A\">&big;</Attr></Object></RepositoryMetadata>",
     "document type declaration"},
};

TEST(SerializationContext, RefusedDocumentsGiveNullAndAReason) {
    // One context takes all the documents in turn, so a refusal must leave it able to parse again
    // and report the next reason.
    ContextPtr c = newContext();
    for (const RefusedCase& k : kRefused) {
        SCOPED_TRACE(k.what);
        // New for each document, so the reason found cannot be left over from the one before.
        KvbString why;
        EXPECT_EQ(c->parse(KvbString(k.document), why), nullptr);
        EXPECT_NE(why.str().find(k.reason), std::string::npos) << why.str();
    }
}

TEST(SerializationContext, FactoryTestSeam) {
    kvresTestSetSerializationContextFail(true);
    EXPECT_EQ(createRepositoryMetadataSerializationContext(), nullptr);
    // Set back before the test ends, since no fixture does it and newContext would fail in any
    // test run after this one.
    kvresTestSetSerializationContextFail(false);
    ContextPtr c = newContext();
    EXPECT_NE(c, nullptr);
}

TEST(ObjectNames, InvalidCharactersAndNormalisation) {
    struct Case {
        std::string name;
        bool invalid;
        bool changed;
        std::string normalized;
    };
    // The two results are separate: "  padded  " has no invalid character but is changed by
    // trimming. A name of blanks only becomes empty and still reports no change, so the result
    // must not be read as "the text differs". Invalid characters become one "_" each, 0x1F among
    // them, while 0x7F and UTF-8 bytes pass.
    const Case cases[] = {
        {"Plain name", false, false, "Plain name"},
        {"a/b", true, true, "a_b"},
        {"a\\b", true, true, "a_b"},
        {"tab\there", true, true, "tab_here"},
        {std::string("nul\0x", 5), true, true, "nul_x"},
        {"  padded  ", false, true, "padded"},
        {"   ", false, false, ""},
        {"", false, false, ""},
        {"\x1F", true, true, "_"},
        {"del\x7F ok", false, false, "del\x7F ok"},
        {"Gr\xC3\xBC\xC3\x9F" "e", false, false, "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(isInvalidCharInName(KvbString(k.name)), k.invalid);
        // The output is filled even when the result is false: "Plain name" has to replace "unset".
        KvbString out("unset");
        EXPECT_EQ(getNormalizedNameValue(KvbString(k.name), out), k.changed);
        EXPECT_EQ(out.str(), k.normalized);
    }
}

}  // namespace
