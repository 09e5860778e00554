// The table-creation specification document: reading the file, matching the
// name patterns and expanding the command templates.
#include "access/tablecreateconfig.h"

#include <new>
#include <string>

#include "access/rda_impl.h"
#include "kvbase/kvb_message.h"
#include "kvbase/kvb_util.h"

namespace KvTableCreateNS {

namespace {

// Reads an XML document of command templates into a tree of database types, schemas and tables,
// each held under a name pattern, and answers lookups with commands ready to run. A lookup goes
// down the tree one level at a time, takes the first matching entry on each, copies its templates,
// fills in the names and hands the caller a new cursor to release. The text of a failure stays in
// the document until the next load or lookup clears it. The adapter at the end owns one document
// and drains its cursors into vectors, so its users get plain strings.
template <class... Args>
KvbString message(int line, int number, const Args&... args) {
    return kvb_get_message(__FILE_NAME__, line, KVB_MODULE_REPOSITORY, number, args...);
}
// Has to be a macro: __LINE__ then expands where the error is raised, not inside message().
#define SPEC_MESSAGE(...) message(__LINE__, __VA_ARGS__)

// Returning false lets a parser store the text and leave in one statement. The error pointer must
// not be null.
bool fail(KvbString* error, const KvbString& text) {
    *error = text;
    return false;
}

bool isNamed(const KvDomNode& node, const char* name) { return node.getName() == KvbString(name); }

// Keeps a null string out of stored commands, messages and replacements, where an empty one is
// wanted.
KvbString orEmpty(const KvbString& text) { return text.isNull() ? KvbString("") : text; }

// The idx attribute of a "value": absent reads as 0 (and says so); present it
// must be a whole decimal number.
bool readPosition(const KvDomNode& node, int* position, bool* present, KvbString* error) {
    const KvbString idx = node.getAttributeValue(KvbString("idx"));
    *present = !idx.isNull();
    *position = 0;
    // An absent idx leaves the caller with position 0, the same as idx="0"; only the present flag
    // tells the two apart.
    if (!*present) return true;
    bool ok = true;
    *position = idx.asInt(&ok);
    if (!ok) return fail(error, SPEC_MESSAGE(1396, "idx=\"" + idx.str() + "\""));
    return true;
}

std::vector<char32_t> codePoints(const KvbString& text) {
    std::vector<char32_t> out;
    const std::string_view view = text.view();
    // Steps by whole characters, so "?" later consumes one code point rather than one byte. The
    // loop ends only because each step is at least one byte long.
    for (std::size_t pos = 0; pos < view.size(); pos += kvbUtf8CharLength(view, pos))
        out.push_back(kvbUtf8Decode(view, pos));
    return out;
}

// One pattern element with its escapes already resolved, so an escaped "*" is a Literal and can't
// be taken for a wildcard.
struct PatternToken {
    enum Kind { Literal, AnyOne, AnyRun } kind;
    // Holds a character for Literal only; the two wildcards carry 0.
    char32_t code;
};

// Turns A\*? into Literal A, Literal * and AnyOne: the "\" takes the next character with it, and
// the loop's own step then moves past both.
std::vector<PatternToken> tokenize(const KvbString& pattern) {
    const std::vector<char32_t> cps = codePoints(pattern);
    std::vector<PatternToken> tokens;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] == U'\\') {
            // A final "\" escapes nothing and stands for itself.
            tokens.push_back({PatternToken::Literal, i + 1 < cps.size() ? cps[++i] : U'\\'});
        } else if (cps[i] == U'*') {
            tokens.push_back({PatternToken::AnyRun, 0});
        } else if (cps[i] == U'?') {
            tokens.push_back({PatternToken::AnyOne, 0});
        } else {
            tokens.push_back({PatternToken::Literal, cps[i]});
        }
    }
    return tokens;
}

// The marker must not be empty, or the search would find it at the same place forever.
KvbString replaceAll(const KvbString& text, std::string_view marker, const KvbString& value) {
    std::string out;
    const std::string_view in = text.view();
    std::size_t from = 0;
    for (std::size_t at = in.find(marker); at != std::string_view::npos; at = in.find(marker, from)) {
        out.append(in.substr(from, at - from));
        out.append(value.view());
        // Continues behind the marker in the input, not in the output, so a value that contains
        // the marker is not expanded again. With "a%tb%t" the markers are found at 1 and 4, from
        // becomes 3 and then 6, and the tail is empty.
        from = at + marker.size();
    }
    out.append(in.substr(from));
    return KvbString(std::move(out));
}

}  // namespace

// ---------------------------------------------------------------- command cursor

bool KvCommandCursorImpl::next() {
    // The iterator has no usable value until the first call, which is why started_ decides between
    // going to the beginning and stepping on. Once at the end it stays there, and further calls
    // keep returning false.
    if (!started_) {
        started_ = true;
        current_ = commands_.begin();
    } else if (current_ != commands_.end()) {
        ++current_;
    }
    return current_ != commands_.end();
}

KvbString KvCommandCursorImpl::getCommand() {
    // Before the first next() and after the last command there is nothing to dereference. A stored
    // command may be empty too, so the end must be read from next(), not from an empty result.
    if (!started_ || current_ == commands_.end()) return KvbString("");
    return current_->second;
}

bool KvCommandCursorImpl::addCommand(int position, const KvbString& command) {
    started_ = false;
    // emplace leaves an existing entry alone: of two commands for position 1, the first stays.
    return commands_.emplace(position, orEmpty(command)).second;
}

void KvCommandCursorImpl::clear() {
    commands_.clear();
    // Clearing the map invalidates current_; resetting the flag keeps next() and getCommand() from
    // using it.
    started_ = false;
}

// ---------------------------------------------------------------- entries

KvCommandCursor* KvIndexSpecImpl::getCommands() { return new (std::nothrow) KvCommandCursorImpl(commands_); }

// Needs at least one "value" child, and whether that first one has an idx decides if the rest are
// read at all.
bool KvIndexSpecImpl::parse(const KvDomNode& node, KvbString* error) {
    if (!isNamed(node, "indexspec")) return fail(error, SPEC_MESSAGE(1396, node.getName()));
    KvDomNode child = node.getFirstChild();
    if (child.isNull()) return fail(error, SPEC_MESSAGE(1395, "value"));
    if (!isNamed(child, "value")) return fail(error, SPEC_MESSAGE(1396, child.getName()));
    int position = 0;
    bool present = false;
    if (!readPosition(child, &position, &present, error)) return false;
    commands_.addCommand(position, child.getValue());
    // A first command without a position is the only one; with a position,
    // every later child is a command at its own position.
    if (!present) return true;
    for (child = child.getNextSibling(); !child.isNull(); child = child.getNextSibling()) {
        if (!readPosition(child, &position, &present, error)) return false;
        // The map sorts by position, and a taken position keeps its first command: idx 2, 1, 2
        // gives the second child's command, then the first's, and drops the third.
        commands_.addCommand(position, child.getValue());
    }
    return true;
}

KvCommandCursor* KvTableSpecImpl::getCommands() { return new (std::nothrow) KvCommandCursorImpl(commands_); }

// Accepts "value" and "indexspec" children in any order. An entry with only an "indexspec" is
// valid and simply has no table commands.
bool KvTableSpecImpl::parse(const KvDomNode& node, KvbString* error) {
    const KvbString name = node.getAttributeValue(KvbString("name"));
    if (name.isNull()) return fail(error, SPEC_MESSAGE(1686, "tablespec", "name"));
    name_ = name.upper();
    KvDomNode child = node.getFirstChild();
    if (child.isNull()) return fail(error, SPEC_MESSAGE(1395, "value"));
    bool sawUnpositioned = false;
    for (; !child.isNull(); child = child.getNextSibling()) {
        // Once a value without idx has been read, another "value" fails this test and ends in the
        // error branch below.
        if (isNamed(child, "value") && !sawUnpositioned) {
            int position = 0;
            bool present = false;
            if (!readPosition(child, &position, &present, error)) return false;
            sawUnpositioned = !present;
            commands_.addCommand(position, child.getValue());
        } else if (isNamed(child, "indexspec")) {
            std::unique_ptr<KvIndexSpecImpl> index(new KvIndexSpecImpl);
            if (!index->parse(child, error)) return false;
            // Stored only after it parsed completely; a later "indexspec" replaces an earlier one.
            index_ = std::move(index);
        } else {
            return fail(error, SPEC_MESSAGE(1396, child.getName()));
        }
    }
    return true;
}

bool SchemaSpec::parse(const KvDomNode& node, KvbString* error) {
    for (KvDomNode child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
        if (!isNamed(child, "tablespec")) return fail(error, SPEC_MESSAGE(1396, child.getName()));
        std::unique_ptr<KvTableSpecImpl> table(new KvTableSpecImpl);
        if (!table->parse(child, error)) return false;
        // Appending keeps document order, which findTable relies on to choose between overlapping
        // patterns.
        tables.push_back(std::move(table));
    }
    return true;
}

// The first match wins, not the closest: if "*" stands before "CUST*", the second is never
// reached. The result still belongs to the document, so it must not be released or kept across a
// load.
KvTableSpecImpl* SchemaSpec::findTable(const KvbString& upperName) const {
    for (const auto& table : tables)
        if (matchesPattern(upperName, table->getName())) return table.get();
    return nullptr;
}

bool DbTypeSpec::parse(const KvDomNode& node, KvbString* error) {
    for (KvDomNode child = node.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
        if (!isNamed(child, "schemaspec")) return fail(error, SPEC_MESSAGE(1396, child.getName()));
        const KvbString name = child.getAttributeValue(KvbString("name"));
        if (name.isNull()) return fail(error, SPEC_MESSAGE(1686, "schemaspec", "name"));
        SchemaSpec schema;
        schema.name = name.upper();
        if (!schema.parse(child, error)) return false;
        // Must be moved, as the schema owns its tables through unique_ptr and can't be copied.
        schemas.push_back(std::move(schema));
    }
    return true;
}

const SchemaSpec* DbTypeSpec::findSchema(const KvbString& upperName) const {
    for (const SchemaSpec& schema : schemas)
        if (matchesPattern(upperName, schema.name)) return &schema;
    return nullptr;
}

// ---------------------------------------------------------------- document

bool KvCreateSpecDocImpl::load(const KvbString& path) {
    // Turns exhausted memory into a false result with a message, so a std::bad_alloc does not
    // leave this call.
    try {
        return loadDocument(path);
    } catch (const std::bad_alloc&) {
        error_ = SPEC_MESSAGE(530);
        return false;
    }
}

bool KvCreateSpecDocImpl::loadDocument(const KvbString& path) {
    // Cleared before the file is opened, so even a load that can't read its file leaves no earlier
    // entries to be found.
    dbTypes_.clear();
    error_ = KvbString("");
    KvDom dom;
    if (!dom.loadFile(path)) return fail(&error_, dom.getErrorMessage());
    const KvDomNode root = dom.getRoot();
    // The checks run from general to specific: root element, class, then version, which must be
    // exactly "1.0". Nothing is parsed until all three hold.
    if (root.isNull() || !isNamed(root, "korvantadocument")) return fail(&error_, SPEC_MESSAGE(288));
    if (root.getAttributeValue(KvbString("class")) != KvbString("KvCreateSpec"))
        return fail(&error_, SPEC_MESSAGE(1684));
    if (root.getAttributeValue(KvbString("version")) != KvbString("1.0")) return fail(&error_, SPEC_MESSAGE(290));
    return parseDbTypes(root);
}

bool KvCreateSpecDocImpl::parseDbTypes(const KvDomNode& root) {
    for (KvDomNode child = root.getFirstChild(); !child.isNull(); child = child.getNextSibling()) {
        if (!isNamed(child, "dbtype")) return fail(&error_, SPEC_MESSAGE(1396, child.getName()));
        DbTypeSpec dbType;
        if (!dbType.parse(child, &error_)) return false;
        const KvbString name = child.getAttributeValue(KvbString("name"));
        // Tested after the children, so a fault inside them is reported before a missing name.
        if (name.isNull()) return fail(&error_, SPEC_MESSAGE(1686, "dbtype", "name"));
        dbType.name = name.upper();
        // Added only when complete: if the third "dbtype" fails, the first two remain searchable
        // and nothing of the third is kept.
        dbTypes_.push_back(std::move(dbType));
    }
    return true;
}

const DbTypeSpec* KvCreateSpecDocImpl::findDbType(const KvbString& upperName) const {
    for (const DbTypeSpec& dbType : dbTypes_)
        if (matchesPattern(upperName, dbType.name)) return &dbType;
    return nullptr;
}

KvCommandCursor* KvCreateSpecDocImpl::getTableCommands(const KvbString& table, const KvbString& schema,
                                                       const KvbString& cValue, const KvbString& dbmsName,
                                                       const KvbString& fieldList) {
    // The empty index name passes validation and is not used for table commands.
    return lookup(false, KvbString(""), table, schema, cValue, dbmsName, fieldList);
}

KvCommandCursor* KvCreateSpecDocImpl::getIndexCommands(const KvbString& indexName, const KvbString& table,
                                                       const KvbString& schema, const KvbString& cValue,
                                                       const KvbString& dbmsName, const KvbString& fieldList) {
    return lookup(true, indexName, table, schema, cValue, dbmsName, fieldList);
}

// Null means an error, with its text in error_; a cursor without commands means that nothing
// matched, and error_ stays empty. Callers must keep the two apart.
KvCommandCursor* KvCreateSpecDocImpl::lookup(bool index, const KvbString& indexName, const KvbString& table,
                                             const KvbString& schema, const KvbString& cValue,
                                             const KvbString& dbmsName, const KvbString& fieldList) {
    error_ = KvbString("");
    // The names are checked as given, before upper-casing. The field list is left out because it
    // is only inserted into templates.
    for (const KvbString* name : {&table, &schema, &cValue, &dbmsName, &indexName}) {
        if (!isValidLookupName(*name)) {
            error_ = SPEC_MESSAGE(1685, orEmpty(*name));
            return nullptr;
        }
    }
    try {
        std::unique_ptr<KvCommandCursorImpl> result(new KvCommandCursorImpl);
        // Each level settles on its first match and doesn't go back. If schema "*" stands before
        // "APP" and only "APP" lists ORDERS, a lookup of ORDERS in APP stops at "*" and finds no
        // table.
        const DbTypeSpec* dbType = findDbType(orEmpty(dbmsName).upper());
        const SchemaSpec* schemaSpec = dbType ? dbType->findSchema(orEmpty(schema).upper()) : nullptr;
        KvTableSpecImpl* tableSpec = schemaSpec ? schemaSpec->findTable(orEmpty(table).upper()) : nullptr;
        // The cast gives both branches a common type. A table without index commands yields null
        // here, just like an unmatched table.
        KvObjectSpec* spec = tableSpec && index ? static_cast<KvObjectSpec*>(tableSpec->indexSpec()) : tableSpec;
        if (spec == nullptr) return result.release();

        std::unique_ptr<KvCommandCursor, void (*)(KvCommandCursor*)> templates(
            spec->getCommands(), [](KvCommandCursor* c) { c->release(); });
        // Sends the null of a failed allocation down the same path as an exception thrown while
        // the templates are copied, so both end with message 530.
        if (!templates) throw std::bad_alloc();
        int position = 0;
        while (templates->next()) {
            const KvbString command =
                index ? expandIndexCommand(templates->getCommand(), table, indexName, schema, cValue, fieldList)
                      : expandTableCommand(templates->getCommand(), table, schema, cValue, fieldList);
            // Positions are counted anew, so a template that expands to nothing leaves no gap:
            // with templates at 5, 10 and 20 and the middle one empty after expansion, the results
            // are at 0 and 1.
            if (!command.isEmpty()) result->addCommand(position++, command);
        }
        // Ownership passes to the caller, who ends it with the cursor's own release().
        return result.release();
    } catch (const std::bad_alloc&) {
        error_ = SPEC_MESSAGE(530);
        return nullptr;
    }
}

// ---------------------------------------------------------------- names and templates

bool matchesPattern(const KvbString& name, const KvbString& pattern) {
    const std::vector<char32_t> text = codePoints(name);
    const std::vector<PatternToken> tokens = tokenize(pattern);
    // Greedy matching that goes back to the last "*" on a mismatch; each "*"
    // is revisited at most once per character of the name.
    std::size_t n = 0, p = 0, starToken = std::string::npos, starText = 0;
    // With name ABAC and pattern *AC, the "*" first takes nothing and A matches, but B is not C.
    // The "*" then takes A, and next AB, after which A and C match and both sides are used up.
    while (n < text.size()) {
        if (p < tokens.size() && tokens[p].kind == PatternToken::AnyRun) {
            starToken = p++;
            // Only the latest "*" is remembered; an earlier one never needs to be tried again,
            // since the latest can absorb whatever it would have taken.
            starText = n;
        } else if (p < tokens.size() && (tokens[p].kind == PatternToken::AnyOne || tokens[p].code == text[n])) {
            ++n;
            ++p;
        } else if (starToken != std::string::npos) {
            p = starToken + 1;
            // Lets the "*" take one more character and retries the tokens behind it from there.
            n = ++starText;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == PatternToken::AnyRun) ++p;
    // The name is used up, so a remaining token other than "*" means no match: an empty name
    // matches "*" but not "?".
    return p == tokens.size();
}

bool isValidLookupName(const KvbString& name) {
    // Needs its own test, because here one "*" is first and the other last, which the loop would
    // accept.
    if (name.view() == "**") return false;
    const std::vector<char32_t> cps = codePoints(name);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // Skipping the escaped character makes A\*B valid, while A*B is refused and *AB* passes.
        if (cps[i] == U'\\') {
            ++i;  // the escaped character, whatever it is; a final "\" is literal
        } else if (cps[i] == U'*' && i != 0 && i + 1 != cps.size()) {
            return false;
        }
    }
    return true;
}

KvbString expandTableCommand(const KvbString& templateText, const KvbString& table, const KvbString& schema,
                             const KvbString& cValue, const KvbString& fieldList) {
    // Each pass scans the result of the one before, so the order shows: a table named A%s with
    // schema S comes out as AS, while a %t inside the schema name stays as it is.
    KvbString out = replaceAll(orEmpty(templateText), "%t", orEmpty(table));
    out = replaceAll(out, "%s", orEmpty(schema));
    out = replaceAll(out, "%f", orEmpty(fieldList));
    return replaceAll(out, "%c", orEmpty(cValue));
}

KvbString expandIndexCommand(const KvbString& templateText, const KvbString& table, const KvbString& indexName,
                             const KvbString& schema, const KvbString& cValue, const KvbString& fieldList) {
    // As the index name goes in first, markers inside it are still replaced by the four later
    // passes.
    return expandTableCommand(replaceAll(orEmpty(templateText), "%i", orEmpty(indexName)), table, schema, cValue,
                              fieldList);
}

}  // namespace KvTableCreateNS

// ---------------------------------------------------------------- export

extern "C" KvTableCreateNS::KvCreateSpecDoc* getTableCreationSpec() {
    // The caller owns the document and must release() it. Until a load succeeds in reading
    // entries, lookups with valid names return cursors without commands.
    return new (std::nothrow) KvTableCreateNS::KvCreateSpecDocImpl;
}

// ---------------------------------------------------------------- the backends' document

namespace {

// Start-up of both backends holds the document through the frame's narrow
// view of it.
class SpecDocumentAdapter final : public RdaSpecDocument {
public:
    // Takes over the document, which must not be null because the destructor releases it
    // unchecked.
    explicit SpecDocumentAdapter(KvTableCreateNS::KvCreateSpecDoc* doc) : doc_(doc) {}
    ~SpecDocumentAdapter() override { doc_->release(); }
    // A copy would hold the same pointer and release the document twice.
    SpecDocumentAdapter(const SpecDocumentAdapter&) = delete;
    SpecDocumentAdapter& operator=(const SpecDocumentAdapter&) = delete;

    bool load(const KvbString& path) override { return doc_->load(path); }
    KvbString getErrorMessage() override { return doc_->getErrorMessage(); }

    bool getTableCommands(const KvbString& table, const KvbString& schema, const KvbString& cValue,
                          const KvbString& dbmsName, const KvbString& fieldList,
                          std::vector<KvbString>* out) override {
        return drain(doc_->getTableCommands(table, schema, cValue, dbmsName, fieldList), out);
    }

    bool getIndexCommands(const KvbString& indexName, const KvbString& table, const KvbString& schema,
                          const KvbString& cValue, const KvbString& dbmsName, const KvbString& fieldList,
                          std::vector<KvbString>* out) override {
        return drain(doc_->getIndexCommands(indexName, table, schema, cValue, dbmsName, fieldList), out);
    }

private:
    // False only for a null cursor, that is, a failed lookup. No match returns true and adds
    // nothing; commands are appended, so what out already holds stays.
    static bool drain(KvTableCreateNS::KvCommandCursor* cursor, std::vector<KvbString>* out) {
        if (cursor == nullptr) return false;
        // Releases the cursor on every way out, including an exception from push_back.
        std::unique_ptr<KvTableCreateNS::KvCommandCursor, void (*)(KvTableCreateNS::KvCommandCursor*)> owner(
            cursor, [](KvTableCreateNS::KvCommandCursor* c) { c->release(); });
        while (owner->next()) out->push_back(owner->getCommand());
        return true;
    }

    KvTableCreateNS::KvCreateSpecDoc* doc_;
};

}  // namespace

std::unique_ptr<RdaSpecDocument> rdaMakeSpecDocument() {
    KvTableCreateNS::KvCreateSpecDoc* doc = getTableCreationSpec();
    if (doc == nullptr) return nullptr;
    std::unique_ptr<RdaSpecDocument> adapter(new (std::nothrow) SpecDocumentAdapter(doc));
    // Without an adapter no destructor will release the document, so it is done here; otherwise
    // the adapter already owns it.
    if (!adapter) doc->release();
    return adapter;
}
