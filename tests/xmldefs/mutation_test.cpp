// Mutated copies of valid documents: every copy loads, or fails with a text;
// none crashes, leaks or reads out of bounds (run under the sanitizers).

#include <random>

#include "xmldefs_fixture.h"

namespace {

// The set names base and Base differ only in case, so the two seeds merge into one set when they
// sit side by side as doc.xml and next.xml. The second seed uses %%K%%, which only the first
// defines, and its macro L contains its own marker, so the expansion bound is exercised as well.
const char* const kSeeds[] = {
    R"(<tableset name="base" version="1" ignorecustomerrors="true" indexprefix="IX">
  <macros><macro key="K" value="k1"/><macro key="T" value="int"/></macros>
  <pre><createrepos><stmt><sql>create %%K%%</sql><param name="p" type="string" length="9">v</param></stmt></createrepos>
       <updaterepos><stmt><sql><![CDATA[update <x> %%K%%]]></sql></stmt></updaterepos></pre>
  <post><deleterepos><stmt><sql>drop</sql><param name="n" type="%%T%%">1</param></stmt></deleterepos></post>
  <tabledef name="tab" description="first">
    <column name="ID" type="%%T%%" primarykey="true" indexnum="1"/>
    <column name="NAME" type="string" length="20" usemaxlength="false" isnullable="no"/>
    <column name="WHEN" type="date"/>
    <tablerows deleteexisting="true">
      <row><value column="ID" isnull="false">1</value><value column="NAME" isnull="false">one</value></row>
      <row><value column="id" isnull="true" generateid="true"/><value column="WHEN" isnull="false" setcurdate="true"/></row>
    </tablerows>
  </tabledef>
</tableset>)",
    R"(<tableset name="Base" version="2" insertdatafirst="true">
  <macros><macro key="L" value="%%K%%-%%L%%"/></macros>
  <tabledef name="TAB"><column name="EXTRA" type="real"/>
    <tablerows><row><value column="ID" isnull="false">10</value><value column="EXTRA" isnull="false">%%L%%</value></row></tablerows>
  </tabledef>
  <pre><createrepos><stmt><sql>  </sql></stmt></createrepos></pre>
</tableset>
<tableset name="other" version="x"><tabledef name="O"><column name="%%M%%" type="string"/></tabledef>
  <macros><macro key="M" value="mm"/></macros></tableset>)",
};

// Besides markup and macro markers, the list holds input that XML 1.0 forbids, such as the
// references to character 0 and to the surrogate D800, and bytes that break UTF-8: 0xff, which
// can't occur in it, and 0xc3, which needs a continuation byte after it.
const char* const kTokens[] = {
    "%%",
    "%%K%%",
    "%%L%%",
    "<",
    ">",
    "/>",
    "</tableset>",
    "<tableset name=\"x\" version=\"1\">",
    "&",
    "&#0;",
    "&#x10FFFF;",
    "&#xD800;",
    "&lt;",
    "&e;",
    "<![CDATA[",
    "]]>",
    "<!--",
    "-->",
    "<?pi x?>",
    "<!DOCTYPE d [<!ENTITY e \"boom\">]>",
    "\"",
    "'",
    "\r",
    "\n",
    "\t",
    "\xff",
    "\xc3",
    "isnull=\"true\"",
    "generateid=\"true\"",
    "primarykey=\"true\"",
    "primarykey=\"bad\"",
    "<macros><macro key=\"K\" value=\"%%K%%%%K%%\"/></macros>",
    "<stmt>",
    "</stmt>",
    "<row>",
    "</row>",
    "<value column=\"ID\" isnull=\"false\">",
    "setcurdate=\"true\"",
    "type=\"date\"",
    "99999999999999999999",
    "-1",
    "STMT",
    "<tabledef name=\"TAB\">",
    "<column name=\"ID\" type=\"int\"/>",
};

std::string mutate(std::string text, std::mt19937& rng) {
    // Both ends are included: pick(3) yields 0, 1, 2 or 3. Anything that picks an array index must
    // therefore pass the size less one.
    auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits; ++e) {
        // The position may equal the text's size, which erase, substr, insert and resize accept as
        // the end. This also keeps an emptied text valid, since pick(0) is 0.
        const std::size_t pos = pick(text.size());
        switch (pick(4)) {
            case 0:  // change a byte
                // Indexing needs a real byte, so a position at the end is left alone. The new
                // value covers 0 to 255, NUL included.
                if (pos < text.size()) text[pos] = static_cast<char>(pick(255));
                break;
            case 1:  // drop a range
                // A count that runs past the end is cut to what remains, so 1 to 31 bytes are
                // dropped at most.
                text.erase(pos, 1 + pick(30));
                break;
            case 2: {  // repeat a range
                // The copy goes in ahead of the original range, so the same 1 to 61 bytes then
                // stand twice in a row, which can double an attribute, a tag or a whole row.
                const std::string piece = text.substr(pos, 1 + pick(60));
                text.insert(pos, piece);
                break;
            }
            case 3:  // cut the document short
                // Only one in nine of these picks really cuts, because a shortened document nearly
                // always loses its closing tags and would crowd out the copies that still load.
                if (pick(8) == 0) text.resize(pos);
                break;
            default:  // insert a token
                text.insert(pos, kTokens[pick(std::size(kTokens) - 1)]);
                break;
        }
    }
    return text;
}

// Touches everything a loaded set holds, so that a dangling or half-built
// record shows up under the sanitizers.
std::size_t walk(const XMLTableSet& set) {
    // The total means nothing by itself; adding up lengths is just a way to visit each string, and
    // the caller drops the result.
    std::size_t n = set.name.length() + set.description.length() + set.indexPrefix.length();
    for (const auto& [k, v] : set.macros) n += k.length() + v.length();
    for (const auto* list : {&set.preCreate, &set.preUpdate, &set.preDelete, &set.postCreate,
                             &set.postUpdate, &set.postDelete})
        for (const XMLStatement& s : *list) {
            n += s.sql.length();
            for (const XMLStatementParam& p : s.params)
                n += p.name.length() + p.value.asString().length();
        }
    for (const XMLTableDef& d : set.tableDefs) {
        n += d.name.length();
        for (const XMLColumnDef& c : d.columns) n += c.name.length() + c.description.length();
        for (const auto& [number, row] : d.rows)
            for (const auto& [column, value] : row.values)
                n += column.length() + value.asString().length();
    }
    return n;
}

TEST(Mutation, MutatedDocumentsLoadOrFailWithAText) {
    // A fixed seed makes a failing copy number repeatable. The engine's sequence is set by the C++
    // standard but the distribution's is not, so another standard library may produce other
    // copies.
    constexpr unsigned kSeed = 20240611;
    constexpr int kCopies = 3000;
    TempDir dir;
    std::mt19937 rng(kSeed);
    int loaded = 0;
    for (int i = 0; i < kCopies; ++i) {
        // The two seeds alternate: an even copy mutates the first and puts the second next to it
        // intact, an odd copy does the reverse.
        const std::string original = document(kSeeds[i % std::size(kSeeds)]);
        const std::string copy = mutate(original, rng);
        dir.write("doc.xml", copy);
        // A second, intact file merges into whatever the mutated one left.
        dir.write("next.xml", document(kSeeds[(i + 1) % std::size(kSeeds)]));
        // Both files must be written before init, which takes the list of files. A new object for
        // each copy keeps a failure from carrying over into the next one.
        XMLTableDefinitions defs;
        ASSERT_TRUE(defs.init(dir.path()));
        int count = -1;
        const bool ok = defs.loadAll(&count);
        if (ok) {
            ++loaded;
            for (int s = 0; s < count; ++s) {
                XMLTableSet* set = nullptr;
                ASSERT_TRUE(defs.getTableSet(s, &set));
                walk(*set);
            }
        } else {
            // The whole mutated text goes into the failure message, so a bad copy can be turned
            // into a test of its own without rerunning the loop.
            ASSERT_FALSE(defs.getErrorMessage().isEmpty())
                << "seed " << kSeed << " copy " << i << "\n"
                << copy;
            // A failed load has to stay failed: the second call may not pass over the broken file
            // and report success.
            ASSERT_FALSE(defs.loadAll(&count));
        }
    }
    // The mutations must leave some documents loadable, or the loop tests
    // only the parser's refusals.
    EXPECT_GT(loaded, kCopies / 20);
}

}  // namespace
