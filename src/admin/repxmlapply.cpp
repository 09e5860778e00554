// Carrying the XML table sets out against a repository: their statements
// (with table markers and macros expanded), their tables (created, dropped or
// extended through the backend) and their seed rows, and the version of each
// set applied.
//
// Every statement and seed row runs through the backend's exec road with
// bound values, never through a prepared statement of the backend: in script
// mode the backend hands out no statements, and the same road then writes the
// rows to the script.
#include <string>
#include <vector>

#include "access/rda_impl.h"
#include "access/repos_failure.h"
#include "admin/repositoryimpl.h"
#include "kvbase/kvb_message.h"
#include "kvlog/kvlog.h"

namespace {

constexpr const char* kSource = "repxmlapply";

// The letter of a kvbType for the backends that declare null parameters.
char typeLetter(int type) {
    switch (type) {
        case KVB_BOOL: return 'B';
        case KVB_INT: return 'I';
        case KVB_REAL: return 'R';
        case KVB_DATE: return 'D';
        default: return 'S';
    }
}

// value as a parameter of the declared type. A text that does not read as
// that type is refused (false); an empty text of a non-string type, and a
// null, bind a null of the type.
bool asDeclared(const KvbDatavar& value, int type, KvbDatavar* out) {
    const kvbType declared =
        type >= KVB_BOOL && type <= KVB_DATE ? static_cast<kvbType>(type) : KVB_STRING;
    if (value.isNull() ||
        (declared != KVB_STRING && value.getType() == KVB_STRING && value.asString().isEmpty())) {
        *out = KvbDatavar(declared);
        return true;
    }
    *out = value;
    return out->getType() == declared || out->setType(declared);
}

// Builds the column records of one table definition for the backend. The
// texts point into the definition, which outlives the call.
std::vector<ColumnSpec> columnSpecs(const XMLTableDef& def) {
    std::vector<ColumnSpec> specs;
    specs.reserve(def.columns.size() + 2);
    for (const XMLColumnDef& column : def.columns) {
        ColumnSpec spec{};
        spec.tableName = def.name.c_str();
        spec.columnName = column.name.c_str();
        spec.description = column.description.isNull() ? nullptr : column.description.c_str();
        spec.type = column.type;
        spec.size = column.length;
        std::int32_t flags = 0;
        if (column.primaryKey) flags |= PrimaryKey | NotNull;
        if (column.indexNumber > 0) flags |= Indexed;
        if (!column.nullable) flags |= NotNull;
        if (column.useMaxLength) flags |= UnlimitedText;
        spec.flags = flags;
        spec.indexNumber = column.indexNumber > 0 ? column.indexNumber : 0;
        specs.push_back(spec);
    }
    specs.push_back(ColumnSpec{});  // end of the table
    specs.push_back(ColumnSpec{});  // end of the array
    return specs;
}

}  // namespace

bool RepositoryImpl::execList(const KvbString& sql, const KvbString& typeLetters,
                              const std::vector<const KvbDatavar*>& parameters, int* outRowCount) {
    // Every backend of the library is an RDA_BaseImpl; its list form of the
    // exec road takes any number of parameters, which the variadic public
    // form cannot be handed.
    auto* base = dynamic_cast<RDA_BaseImpl*>(backend.get());
    if (base == nullptr) {
        if (parameters.empty()) return backend->paramExec(sql, outRowCount, 0);
        errorText = kvb_get_message(kSource, __LINE__, KVB_MODULE_REPOSITORY, 1161);
        return false;
    }
    RdaLockScope lock(base, kSource, __LINE__, "REPO", base->getObjectNumber(), RdaLockScope::TakeTurn{});
    if (lock.refused()) {
        errorText = base->getLastErrorUnlocked();
        return false;
    }
    return base->paramExecWTypes_INT(sql, outRowCount, typeLetters,
                                     RdaParams(parameters.data(), parameters.size()));
}

bool RepositoryImpl::failXML(int line, const KvbString& text) {
    errorText = text.isEmpty() ? kvb_get_message(kSource, line, KVB_MODULE_REPOSITORY, 1161) : text;
    // A database's refusal has its record from the backend already.
    reposRecordFailure(logger, kSource, line, errorText, reposBackendRecorded(backend.get(), errorText));
    return false;
}

// ---------------------------------------------------------------- the sets

bool RepositoryImpl::applyXMLTableSets(bool drop, bool create, bool upgrade, bool countOnly,
                                       int* count) {
    if (backendMissing("applyXMLTableSets")) return false;
    if (!tableDefinitions) return failXML(__LINE__, KvbString(""));
    int sets = 0;
    if (!tableDefinitions->loadAll(&sets))
        return failXML(__LINE__, tableDefinitions->getErrorMessage());
    int counted = 0;
    for (int i = 0; i < sets; ++i) {
        XMLTableSet* set = nullptr;
        if (!tableDefinitions->getTableSet(i, &set))
            return failXML(__LINE__, tableDefinitions->getErrorMessage());
        if (set == nullptr) return failXML(__LINE__, KvbString(""));
        if (!applyTableSet(*set, drop, create, upgrade, countOnly, &counted)) return false;
    }
    if (count != nullptr) *count = countOnly ? counted : 0;
    return true;
}

bool RepositoryImpl::applyTableSet(XMLTableSet& set, bool drop, bool create, bool upgrade,
                                   bool countOnly, int* counted) {
    const bool deleteMode = drop && !create && !upgrade;
    if (!deleteMode) {
        const auto [recorded, added] = typeVersions.emplace(set.name, 0);
        (void)added;
        if (recorded->second >= set.version) return true;
    }
    if (countOnly) {
        ++*counted;
        return true;
    }

    // Names of the set's tables and columns reach DDL and INSERT text: none
    // of the set runs unless all of them are plain names.
    for (const XMLTableDef& def : set.tableDefs) {
        if (!reposIsTableIdentifier(def.name))
            return failXML(__LINE__,
                           kvbStringFormat("Table set %S: the table name \"%S\" is not a plain name "
                                           "(a letter or \"_\", then letters, digits, \"_\" or \"$\")",
                                           set.name, def.name));
        for (const XMLColumnDef& column : def.columns)
            if (!reposIsTableIdentifier(column.name))
                return failXML(
                    __LINE__,
                    kvbStringFormat("Table set %S: the column name \"%S\" of table %S is not a "
                                    "plain name (a letter or \"_\", then letters, digits, \"_\" or "
                                    "\"$\")",
                                    set.name, column.name, def.name));
    }

    const std::vector<XMLStatement>& pre =
        create ? set.preCreate : (deleteMode ? set.preDelete : set.preUpdate);
    const std::vector<XMLStatement>& post =
        create ? set.postCreate : (deleteMode ? set.postDelete : set.postUpdate);
    if (!runSetStatements(pre, set)) return false;

    for (const XMLTableDef& def : set.tableDefs) {
        const std::vector<ColumnSpec> specs = columnSpecs(def);
        TableCreateOptions options;
        options.useNCOADictionary = false;
        options.dropTables = drop && !upgrade;
        options.createTables = create && !upgrade;
        options.columns = specs.data();
        options.declarePrimaryKeys = true;
        options.indexPrefix = set.indexPrefix.isNull() ? KvbString("") : set.indexPrefix;
        options.xmlDefined = true;
        const bool ok = upgrade ? backend->updateTables(options) : backend->createTables(options);
        if (!ok) return failXML(__LINE__, backend->getLastError());
    }

    if (set.insertDataFirst && !deleteMode && !insertXMLTableRows(set, nullptr)) return false;
    if (!runSetStatements(post, set)) return false;
    if (deleteMode) return true;
    if (!set.insertDataFirst && !insertXMLTableRows(set, nullptr)) return false;

    typeVersions[set.name] = set.version;
    const KvbString info = infoName();
    const KvbDatavar version(static_cast<int>(set.version)), name(set.name);
    int changed = -1;
    if (!backend->paramExec(kvbStringFormat("UPDATE %S SET I_VERS=? WHERE I_TYPE=?", info),
                            &changed, 2, &version, &name))
        return failXML(__LINE__, backend->getLastError());
    // A set that an upgrade applies for the first time has no row yet; without
    // one its version would be lost when the repository is opened again, and
    // every later upgrade would apply it once more.
    if (upgrade && changed == 0 &&
        !backend->paramExec(kvbStringFormat("INSERT INTO %S (I_TYPE, I_VERS) VALUES (?,?)", info),
                            nullptr, 2, &name, &version))
        return failXML(__LINE__, backend->getLastError());
    return true;
}

bool RepositoryImpl::runSetStatements(const std::vector<XMLStatement>& statements,
                                      const XMLTableSet& set) {
    for (const XMLStatement& statement : statements)
        if (!executeXMLStatement(statement, set.ignoreCustomErrors, set.macros)) return false;
    return true;
}

// ---------------------------------------------------------------- statements

bool RepositoryImpl::executeXMLStatement(const XMLStatement& statement, bool ignoreCustomErrors,
                                         const XMLMacroMap& macros) {
    if (backendMissing("executeXMLStatement")) return false;
    const KvbString none;
    KvbString sql = expandMarkers(statement.sql, "$$", none, none, true, true, true);
    sql = expandMarkers(sql, "##", none, none, true, false, true);
    sql = expandMarkers(sql, "&&", none, none, true, false, false);
    for (const auto& [key, value] : macros)
        sql = expandMarkers(sql, "%%", key, value, false, false, false);

    // A failure that the set ignores is only noted: the application goes on
    // and succeeds. One it does not ignore is the failure of the whole
    // application.
    auto failed = [&](int line, const KvbString& text) {
        if (ignoreCustomErrors) {
            logger->logText(KVLOG_INFO, kSource, line, text);
            return true;
        }
        return failXML(line, text);
    };

    std::vector<KvbDatavar> values(statement.params.size());
    std::vector<const KvbDatavar*> pointers;
    std::string letters;
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
        const XMLStatementParam& p = statement.params[i];
        if (!asDeclared(p.value, p.type, &values[i]))
            return failed(__LINE__,
                          kvbStringFormat("Parameter %S (%d) of the statement [%S] does not read as "
                                          "%s: %S",
                                          p.name, static_cast<int>(i), sql, kvbTypeToString(p.type),
                                          p.value.asString()));
        pointers.push_back(&values[i]);
        letters += typeLetter(p.type);
    }
    statusCallback->reportMessage(sql);
    // An ignored failure is undone alone, in a level of its own.
    const bool ran = ignoreCustomErrors
                         ? reposMayFail(backend.get(), [&] { return execList(sql, KvbString(letters), pointers); })
                         : execList(sql, KvbString(letters), pointers);
    if (!ran) return failed(__LINE__, backend->getLastError());
    return true;
}

KvbString RepositoryImpl::expandMarkers(const KvbString& text, const KvbString& delimiter,
                                        const KvbString& key, const KvbString& value,
                                        bool tableMode, bool flagB, bool qualified) {
    if (!backend) return text;
    auto resolve = [&](const KvbString& word, KvbString* replacement) {
        if (tableMode) {
            if (qualified) {
                *replacement = backend->getTableName(word.c_str(), flagB, -1);
            } else if (flagB) {
                const KvbString schema = backend->getSchemaName();
                *replacement = (schema.isNull() ? KvbString("") : schema) + word;
            } else {
                *replacement = word;
            }
            return true;
        }
        if (!word.equals(key, false)) return false;
        *replacement = value.isNull() ? KvbString("") : value;
        return true;
    };
    const KvbString expanded =
        reposExpandDelimited(text, delimiter, resolve, ReposUnpairedDelimiter::KeepExpanded);

    // The expansion stops at its bound with markers left that it would still
    // replace; a second scan that replaces nothing finds them.
    bool markerLeft = false;
    reposExpandDelimited(
        expanded, delimiter,
        [&](const KvbString& word, KvbString*) {
            KvbString ignored;
            if (resolve(word, &ignored)) markerLeft = true;
            return false;
        },
        ReposUnpairedDelimiter::KeepExpanded);
    if (markerLeft)
        reposLog(logger, KVLOG_WARNING, kSource, __LINE__,
                 "The expansion of the \"%S\" markers of [%S] reached its bound; the text reached "
                 "is used",
                 delimiter, text);
    return expanded;
}

// ---------------------------------------------------------------- seed rows

bool RepositoryImpl::insertXMLTableRows(XMLTableSet& set, int* /*count*/) {
    if (backendMissing("insertXMLTableRows")) return false;
    const bool ignore = set.ignoreCustomErrors;
    auto failed = [&](int line, const KvbString& text) {
        if (ignore) {
            logger->logText(KVLOG_INFO, kSource, line, text);
            return true;
        }
        return failXML(line, text);
    };
    // A set whose errors are ignored runs each statement in a level of its
    // own: a failed one is undone alone and the rest of the set goes on.
    auto tolerated = [&](const std::function<bool()>& statement) {
        return ignore ? reposMayFail(backend.get(), statement) : statement();
    };

    for (XMLTableDef& def : set.tableDefs) {
        if (def.rows.empty() || def.columns.empty()) continue;
        const KvbString table = backend->getTableName(def.name.c_str(), true, -1);
        if (def.deleteExisting) {
            const KvbString sql = kvbStringFormat("DELETE FROM %S", table);
            statusCallback->reportMessage(sql);
            if (!tolerated([&] { return backend->paramExec(sql, nullptr, 0); }) &&
                !failed(__LINE__, backend->getLastError()))
                return false;
        }

        const KvbString quote = backend->getQuoteChar();
        KvbString insert = kvbStringFormat("INSERT INTO %S (", table);
        KvbString markers("");
        std::string letters;
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            if (i > 0) {
                insert.append(",");
                markers.append(",");
            }
            insert.append(quote);
            insert.append(def.columns[i].name);
            insert.append(quote);
            markers.append("?");
            letters += typeLetter(def.columns[i].type);
        }
        insert.append(kvbStringFormat(") VALUES (%S)", markers));
        statusCallback->reportMessage(insert);

        for (auto& [number, row] : def.rows) {
            if (row.generateId) {
                const auto slot = row.values.find(row.idColumn);
                // Ignoring errors would insert the row without its key.
                if (slot == row.values.end())
                    return failXML(__LINE__,
                                   kvbStringFormat("Key column name (%S) not found in mValues map",
                                                   row.idColumn));
                KvbDatavar id;
                if (!tolerated([&] { return backend->getNextId(def.name, &id); })) {
                    if (!failed(__LINE__, backend->getLastError())) return false;
                    continue;
                }
                slot->second = id;
            }
            std::vector<KvbDatavar> values(def.columns.size());
            std::vector<const KvbDatavar*> pointers;
            bool bound = true;
            for (std::size_t i = 0; i < def.columns.size() && bound; ++i) {
                const XMLColumnDef& column = def.columns[i];
                const auto found = row.values.find(column.name);
                const KvbDatavar given = found != row.values.end() ? found->second : KvbDatavar();
                if (!asDeclared(given, column.type, &values[i])) {
                    if (!failed(__LINE__,
                                kvbStringFormat("Row %d of table %S: the value of column %S does "
                                                "not read as %s: %S",
                                                static_cast<int>(number), def.name, column.name,
                                                kvbTypeToString(column.type), given.asString())))
                        return false;
                    bound = false;
                }
                pointers.push_back(&values[i]);
            }
            if (!bound) continue;
            if (!tolerated([&] { return execList(insert, KvbString(letters), pointers); }) &&
                !failed(__LINE__, backend->getLastError()))
                return false;
        }
    }
    return true;
}
