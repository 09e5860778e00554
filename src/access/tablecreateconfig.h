#pragma once

// The table-creation specification document behind getTableCreationSpec:
// the reader of the XML file, the name patterns and the expansion of the
// command templates.
//
// Invariants:
//  1. Every pattern and entry name is held upper-cased; lookups upper-case
//     their names before matching, so matching ignores ASCII letter case.
//  2. A command list holds at most one command per position and is read in
//     ascending position order.
//  3. Entries read before a load failure stay; a new load drops them all.

#include <map>
#include <memory>
#include <vector>

#include "kvbase/kvb_string.h"
#include "kvdom/kvdom.h"
#include "reposadmin/table_creation_document.h"

namespace KvTableCreateNS {

class KvCommandCursorImpl final : public KvCommandCursor {
public:
    KvCommandCursorImpl() = default;
    KvCommandCursorImpl(const KvCommandCursorImpl& other) : commands_(other.commands_) {}
    ~KvCommandCursorImpl() override = default;

    void release() override { delete this; }
    bool next() override;
    KvbString getCommand() override;

    // False, and the command dropped, when the position is taken. Reading
    // starts again from the first command.
    bool addCommand(int position, const KvbString& command);
    void clear();
    std::size_t size() const { return commands_.size(); }

private:
    std::map<int, KvbString> commands_;
    std::map<int, KvbString>::const_iterator current_;
    bool started_ = false;
};

// A table entry or its index entry: command templates and a name pattern.
class KvObjectSpec {
public:
    virtual void release() = 0;
    // A new cursor over a copy of the templates; the caller releases it. Null
    // when memory is exhausted.
    virtual KvCommandCursor* getCommands() = 0;
    virtual KvbString getName() = 0;

protected:
    virtual ~KvObjectSpec() = default;
};

class KvIndexSpecImpl final : public KvObjectSpec {
public:
    void release() override { delete this; }
    KvCommandCursor* getCommands() override;
    KvbString getName() override { return KvbString(""); }
    bool parse(const KvDomNode& node, KvbString* error);

private:
    friend struct std::default_delete<KvIndexSpecImpl>;
    ~KvIndexSpecImpl() override = default;
    KvCommandCursorImpl commands_;
};

class KvTableSpecImpl final : public KvObjectSpec {
public:
    void release() override { delete this; }
    KvCommandCursor* getCommands() override;
    KvbString getName() override { return name_; }
    bool parse(const KvDomNode& node, KvbString* error);
    // Null when the entry has no index commands.
    KvIndexSpecImpl* indexSpec() const { return index_.get(); }

private:
    friend struct std::default_delete<KvTableSpecImpl>;
    ~KvTableSpecImpl() override = default;
    KvCommandCursorImpl commands_;
    std::unique_ptr<KvIndexSpecImpl> index_;
    KvbString name_{""};
};

struct SchemaSpec {
    KvbString name;  // pattern
    std::vector<std::unique_ptr<KvTableSpecImpl>> tables;
    bool parse(const KvDomNode& node, KvbString* error);
    KvTableSpecImpl* findTable(const KvbString& upperName) const;
};

struct DbTypeSpec {
    KvbString name;  // pattern
    std::vector<SchemaSpec> schemas;
    bool parse(const KvDomNode& node, KvbString* error);
    const SchemaSpec* findSchema(const KvbString& upperName) const;
};

class KvCreateSpecDocImpl final : public KvCreateSpecDoc {
public:
    KvCreateSpecDocImpl() = default;
    ~KvCreateSpecDocImpl() override = default;

    void release() override { delete this; }
    bool load(const KvbString& path) override;
    KvbString getErrorMessage() override { return error_; }
    KvCommandCursor* getTableCommands(const KvbString& table, const KvbString& schema, const KvbString& cValue,
                                      const KvbString& dbmsName, const KvbString& fieldList) override;
    KvCommandCursor* getIndexCommands(const KvbString& indexName, const KvbString& table,
                                      const KvbString& schema, const KvbString& cValue,
                                      const KvbString& dbmsName, const KvbString& fieldList) override;

    bool loadDocument(const KvbString& path);
    bool parseDbTypes(const KvDomNode& root);
    const DbTypeSpec* findDbType(const KvbString& upperName) const;
    std::size_t dbTypeCount() const { return dbTypes_.size(); }

private:
    KvCommandCursor* lookup(bool index, const KvbString& indexName, const KvbString& table,
                            const KvbString& schema, const KvbString& cValue, const KvbString& dbmsName,
                            const KvbString& fieldList);

    std::vector<DbTypeSpec> dbTypes_;
    KvbString error_{""};
};

// Does name match pattern, both already upper-cased? "*" any run of
// characters, "?" one character, "\" the next pattern character literally (a
// "\" at the very end stands for itself). Characters are UTF-8 code points.
bool matchesPattern(const KvbString& name, const KvbString& pattern);
// A lookup name may hold "*" only as its first or last character and may not
// be "**"; "\" escapes the next character (a final single "\" is literal).
// Empty and null names are valid.
bool isValidLookupName(const KvbString& name);
// Every %t, then every %s, %f and %c replaced in turn.
KvbString expandTableCommand(const KvbString& templateText, const KvbString& table, const KvbString& schema,
                             const KvbString& cValue, const KvbString& fieldList);
// Every %i first, then as expandTableCommand.
KvbString expandIndexCommand(const KvbString& templateText, const KvbString& table, const KvbString& indexName,
                             const KvbString& schema, const KvbString& cValue, const KvbString& fieldList);

}  // namespace KvTableCreateNS
