// The serialization context against raw pugixml doing the same work in the
// same run, with the ratios (bench_support.h) printed at the end:
//  - writing a document of about 100,000 objects (every member shares one
//    of 1,000 keyed rules) from objects already built, against pugixml
//    building the same DOM and saving it to a string;
//  - reading that document back into objects with their attributes and
//    collections, against pugixml loading it (the same parse options) and
//    copying every value and child ref into plain structures.
// No database is needed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "kvres/kvres_serialization.h"

namespace {

using benchsupport::Fastest;

// main's title hard-codes the object total, 1 root + 100,000 members + 1,000 rules = 101,001, so
// change it together with these. kMembers must stay at least kRules, because a rule is filled in
// only when the loop in Built reaches its index.
constexpr int kMembers = 100000;
constexpr int kRules = 1000;
constexpr double kGoal = 2.5;

// Lets unique_ptr hand the context back through its own release() instead of delete.
struct ContextRelease {
    void operator()(RepositoryMetadataSerializationContext* c) const { c->release(); }
};
using ContextPtr = std::unique_ptr<RepositoryMetadataSerializationContext, ContextRelease>;

// Collects what pugixml writes, as the library's own writer does.
class StringWriter final : public pugi::xml_writer {
  public:
    // Keeps a reference only, so the string must outlive the writer.
    explicit StringWriter(std::string& out) : out_(out) {}
    // pugixml flushes its output in chunks, so each call has to append; assigning would keep just
    // the last chunk.
    void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

  private:
    std::string& out_;
};

// Both sides take their values from these helpers, so they write the same text.
std::string memberName(int i) { return "Member number " + std::to_string(i); }
// std::to_string prints six decimals: i = 3 gives "0.750000".
std::string memberValue(int i) { return std::to_string(i * 0.25); }
// The angle brackets and ampersand make the writer escape and the reader decode: pugixml saves
// "<checks> &" as "&lt;checks&gt; &amp;".
std::string ruleName(int r) { return "Rule " + std::to_string(r) + " <checks> & more"; }

// The objects of the library side: a root, its members and the shared rules.
struct Built {
    // Declared before root, which is a plain pointer to an object obtained from this context;
    // nothing here frees root separately.
    ContextPtr context{createRepositoryMetadataSerializationContext()};
    RepositoryMetadataObject* root = nullptr;
    Built() {
        root = context->createObject("Task", "ROOT-UUID");
        root->setAttribute("JB_DESC", "The task");
        for (int i = 0; i < kMembers; ++i) {
            RepositoryMetadataObject* m = context->createObject("Member", KvbString("M-" + std::to_string(i)));
            m->setAttribute("ID", KvbString::fromInt(i));
            m->setAttribute("NAME", KvbString(memberName(i)));
            m->setAttribute("VALUE", KvbString(memberValue(i)));
            m->setAttribute("NOTE", "");
            const int r = i % kRules;
            // Looked up by key for each member, so i = 5 and i = 1005 both ask for key 5. During
            // the first kRules passes r equals i, which is why the block below sets each rule's
            // UUID and attributes exactly once.
            RepositoryMetadataObject* rule = context->getKeyedObject("Rule", "RU_ID", KvbString::fromInt(r));
            if (i < kRules) {
                rule->setUUID(KvbString("R-" + std::to_string(r)));
                rule->setAttribute("RU_ID", KvbString::fromInt(r));
                rule->setAttribute("RU_DESC", KvbString(ruleName(r)));
            }
            m->addChild("Rules", rule);
            root->addChild("Members", m);
        }
    }
};

// Built on the first call and shared from then on; main makes that call early so the construction
// cost stays out of the timed loops.
Built& built() {
    static Built b;
    return b;
}

// The document both read benchmarks parse, written once.
const std::string& document() {
    // The last argument matches the one in BM_Serialize_Library, so the document being read has
    // the form that benchmark writes.
    static const std::string doc = [] {
        KvbString text, error;
        if (!built().context->serialize(built().root, text, error, true)) std::fprintf(stderr, "%s\n", error.c_str());
        return text.str();
    }();
    return doc;
}

// The object graph exists before the loop, so an iteration covers serialization alone, while the
// pugixml counterpart also builds its DOM each time.
void BM_Serialize_Library(benchmark::State& state) {
    Built& b = built();
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        KvbString text, error;
        if (!b.context->serialize(b.root, text, error, true)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(text);
        // Stopping inside the loop body leaves the destruction of text and error outside the span
        // between start() and stop(). The other three benchmarks stop at the same point.
        fastest.stop();
    }
    fastest.report(state);
}

// The same elements, attributes and texts, numbered as the library numbers
// them (root 1, members 2.., rules after the members).
void BM_Serialize_RawPugixml(benchmark::State& state) {
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        pugi::xml_document dom;
        pugi::xml_node head = dom.append_child("RepositoryMetadata");
        head.append_attribute("formatVersion") = "1";
        head.append_attribute("root") = "1";
        // Appends one Object element under head, so call order is document order. Only rules pass
        // keyed as true and get the two key attributes; key is ignored otherwise.
        auto object = [&](int ref, const char* type, const std::string& uuid, bool keyed, int key) {
            pugi::xml_node o = head.append_child("Object");
            o.append_attribute("ref") = ref;
            o.append_attribute("type") = type;
            o.append_attribute("uuid") = uuid.c_str();
            if (keyed) {
                o.append_attribute("keyName") = "RU_ID";
                o.append_attribute("keyValue") = key;
            }
            return o;
        };
        auto attr = [](pugi::xml_node o, const char* name, const std::string& value) {
            pugi::xml_node a = o.append_child("Attr");
            a.append_attribute("name") = name;
            // An empty value, such as NOTE, gets no text node and leaves an Attr element with just
            // its name.
            if (!value.empty()) a.append_child(pugi::node_pcdata).set_value(value.c_str());
        };
        pugi::xml_node root = object(1, "Task", "ROOT-UUID", false, 0);
        attr(root, "JB_DESC", "The task");
        pugi::xml_node members = root.append_child("Collection");
        members.append_attribute("name") = "Members";
        // Refs are computed rather than looked up, so root can list members whose elements do not
        // exist yet: member 0 is ref 2, member 99,999 is ref 100,001.
        for (int i = 0; i < kMembers; ++i) members.append_child("Child").append_attribute("ref") = i + 2;
        for (int i = 0; i < kMembers; ++i) {
            pugi::xml_node m = object(i + 2, "Member", "M-" + std::to_string(i), false, 0);
            attr(m, "ID", std::to_string(i));
            attr(m, "NAME", memberName(i));
            attr(m, "VALUE", memberValue(i));
            attr(m, "NOTE", "");
            pugi::xml_node rules = m.append_child("Collection");
            rules.append_attribute("name") = "Rules";
            // Must agree with the numbering in the rule loop below: member 1005 points to 100,000
            // + 2 + 5 = 100,007, the ref given to rule 5.
            rules.append_child("Child").append_attribute("ref") = kMembers + 2 + i % kRules;
        }
        for (int r = 0; r < kRules; ++r) {
            pugi::xml_node rule = object(kMembers + 2 + r, "Rule", "R-" + std::to_string(r), true, r);
            attr(rule, "RU_ID", std::to_string(r));
            attr(rule, "RU_DESC", ruleName(r));
        }
        std::string text;
        StringWriter writer(text);
        dom.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
        benchmark::DoNotOptimize(text);
        fastest.stop();
    }
    fastest.report(state);
}

void BM_Parse_Library(benchmark::State& state) {
    // Converted once before the loop, so making the KvbString is not part of the measured parse.
    const KvbString doc(document());
    // Separate from the context in built(), so parsing leaves the graph used by the serialize
    // benchmarks alone. The same context serves all iterations.
    ContextPtr context(createRepositoryMetadataSerializationContext());
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        KvbString error;
        RepositoryMetadataObject* root = context->parse(doc, error);
        if (root == nullptr) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(root);
        fastest.stop();
    }
    fastest.report(state);
}

// What a parse must leave behind: each object's type, UUID, attributes and
// collections, children resolved by ref.
struct RawObject {
    // Collections hold non-owning pointers; the objects vector in BM_Parse_RawPugixml owns the
    // targets.
    std::string type, uuid;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::pair<std::string, std::vector<RawObject*>>> collections;
};

void BM_Parse_RawPugixml(benchmark::State& state) {
    const std::string& doc = document();
    // kvdom's options: escapes, CDATA, attribute blanks, blank-only text.
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                  pugi::parse_ws_pcdata_single;
    Fastest fastest;
    for (auto _ : state) {
        fastest.start();
        pugi::xml_document dom;
        // load_buffer parses a private copy, so the shared document is unchanged for the next
        // iteration.
        if (!dom.load_buffer(doc.data(), doc.size(), kOptions, pugi::encoding_utf8)) state.SkipWithError("parse");
        // Held through unique_ptr so that the addresses stored in byRef and nodes survive the
        // vector's reallocations.
        std::vector<std::unique_ptr<RawObject>> objects;
        std::unordered_map<std::string, RawObject*> byRef;
        std::vector<std::pair<pugi::xml_node, RawObject*>> nodes;
        // First pass: create each object and register its ref. Children can only be resolved
        // afterwards, since root refers to members, and members to rules, that come later in the
        // document.
        for (pugi::xml_node o = dom.document_element().first_child(); o; o = o.next_sibling()) {
            objects.push_back(std::make_unique<RawObject>());
            RawObject* r = objects.back().get();
            r->type = o.attribute("type").value();
            r->uuid = o.attribute("uuid").value();
            byRef.emplace(o.attribute("ref").value(), r);
            nodes.emplace_back(o, r);
        }
        for (auto& [o, r] : nodes) {
            for (pugi::xml_node part = o.first_child(); part; part = part.next_sibling()) {
                if (std::string_view(part.name()) == "Attr") {
                    // text().get() yields an empty string when the element has no text, so NOTE
                    // comes back as an empty value.
                    r->attributes.emplace_back(part.attribute("name").value(), part.text().get());
                } else {
                    std::vector<RawObject*> children;
                    // operator[] yields a null pointer for a ref that no Object element declared.
                    for (pugi::xml_node c = part.first_child(); c; c = c.next_sibling())
                        children.push_back(byRef[c.attribute("ref").value()]);
                    r->collections.emplace_back(part.attribute("name").value(), std::move(children));
                }
            }
        }
        benchmark::DoNotOptimize(objects);
        fastest.stop();
    }
    fastest.report(state);
}

// The function names registered here are repeated as strings in main's ratio pairs, so rename both
// together.
BENCHMARK(BM_Serialize_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize_RawPugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_RawPugixml)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Prepares the shared data before any benchmark runs; otherwise the first one to need it would
    // pay for building it.
    built();
    document();
    benchsupport::runAndPrintRatios(
        &argc, argv, "Ratios, serialization context against raw pugixml in this run (101,001 objects):",
        {{"BM_Serialize_Library", "BM_Serialize_RawPugixml", kGoal},
         {"BM_Parse_Library", "BM_Parse_RawPugixml", kGoal}},
        {24, 26});
    return 0;
}
