/*
 * Builds a repository from nothing for each test, lets the test read and write its rows as text,
 * and takes it all down again. SetUp chooses the road through the configuration, makes the
 * administration object, creates the schema and then opens the repository, each step needing the
 * one before. The row helpers work through backend(), so they need the open repository that SetUp
 * leaves in repo_. Results pass through cursorRows, which makes rows from different databases
 * comparable as plain strings. TearDown releases in the opposite order and copes with a SetUp that
 * stopped halfway.
 */
#include "domain_fixture.h"

#include <sstream>

#include "admin/repositoryimpl.h"
#include "domain/base_rdaimpl_registry.h"
#include "reposadmin/entry_points.h"

namespace domaintest {

namespace fs = std::filesystem;

namespace {

// Tests compare these texts, so a whole real or date is printed as an integer whatever asString
// would make of it: 40007.0 gives "40007", while 0.5 falls through to asString. Null has a text of
// its own and so differs from an empty string.
std::string valueText(const KvbDatavar& v) {
    if (v.isNull()) return "<null>";
    if (v.getType() == KVB_REAL || v.getType() == KVB_DATE) {
        const double d = v.asDouble();
        if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
    }
    return v.asString().str();
}

}  // namespace

// Reads the cursor forward to its end, so it is used up afterwards. A null cursor gives the same
// empty result as a query without rows; a caller that must tell them apart checks the pointer
// first, as rows() does.
std::vector<std::string> cursorRows(ReposDataAccessCursor* cursor) {
    std::vector<std::string> out;
    if (cursor == nullptr) return out;
    while (cursor->next() == FETCH_ROW) {
        std::string row;
        for (int c = 0; c < cursor->getNumCols(); ++c) {
            if (c > 0) row += "|";
            row += valueText(cursor->getValue(c));
        }
        out.push_back(row);
    }
    return out;
}

std::vector<std::string> cursorColumn(ReposDataAccessCursor* cursor, int column) {
    std::vector<std::string> out;
    if (cursor == nullptr) return out;
    while (cursor->next() == FETCH_ROW) out.push_back(valueText(cursor->getValue(column)));
    return out;
}

void DomainTest::SetUp() {
    dir_ = repostest::freshDir("domain");
    file_ = (dir_ / "repos.db").string();
    // Clearing matters as much as setting: DirectFile and SqliteLayer use the same kind of file
    // and take the same calls below, so this value alone separates them.
    if (road() == Road::DirectFile)
        config_.set("REPOS/FORCE_FILE_BASED", "true");
    else
        config_.clear("REPOS/FORCE_FILE_BASED");
    repostest::emptyTableSets(config_, dir_);
    prefix_ = KvbString(GetParam().tablePrefix);
    if (isPostgres()) {
        pg_ = std::make_unique<dactest::DacPgTestDatabase>();
        // A failed ASSERT leaves SetUp at once, but GoogleTest still runs TearDown, which is why
        // that tests each pointer before releasing it.
        ASSERT_TRUE(pg_->ok()) << pg_->error();
        connection_ = pg_->connectionString() + KvbString("KVXTYPE=ODBC;");
    } else {
        connection_ = KvbString(file_);
    }
    admin_ = createRepositoryAdmin(0, (dir_ / "repos.lst").c_str());
    ASSERT_NE(admin_, nullptr) << getRepositoryAdminError();
    std::string why;
    ASSERT_TRUE(createRepository(&why)) << why;
    repo_ = isPostgres() ? admin_->openRepository(connection_, prefix_, true)
                         : admin_->openFileRepository(connection_, true);
    ASSERT_NE(repo_, nullptr) << admin_->getErrorMessage().str();
}

void DomainTest::TearDown() {
    // Each repository goes before the database under it, and both go before the administration
    // object that opened them. The first database, pg_, is dropped last, when nothing made here
    // still uses it.
    if (second_ != nullptr) second_->release();
    second_ = nullptr;
    secondPg_.reset();
    if (repo_ != nullptr) repo_->release();
    repo_ = nullptr;
    if (admin_ != nullptr) admin_->release();
    admin_ = nullptr;
    pg_.reset();
}

// A new repository as the library creates it: the schema, the initial data
// (folder row 0 among it) and the version rows with a repository UUID.
bool DomainTest::createRepository(std::string* why) {
    const bool ok = isPostgres() ? admin_->createRepository(connection_, prefix_)
                                 : admin_->createFileRepository(connection_);
    if (!ok) *why = "create: " + admin_->getErrorMessage().str();
    return ok;
}

Repository* DomainTest::openSecondRepository(Road road) {
    EXPECT_EQ(second_, nullptr) << "one second repository per test";
    // The expectation above only records the failure, so this return is what keeps the earlier
    // second repository from being overwritten and never released.
    if (second_ != nullptr) return nullptr;
    // Whether a file opens directly is read when it is opened: set for the
    // second repository's road, then back to this test's.
    if (road == Road::DirectFile)
        config_.set("REPOS/FORCE_FILE_BASED", "true");
    else
        config_.clear("REPOS/FORCE_FILE_BASED");
    KvbString connection, prefix("");
    bool created = false;
    if (road == Road::Postgres) {
        secondPg_ = std::make_unique<dactest::DacPgTestDatabase>();
        EXPECT_TRUE(secondPg_->ok()) << secondPg_->error();
        if (secondPg_->ok()) {
            connection = secondPg_->connectionString() + KvbString("KVXTYPE=ODBC;");
            // Differs from the "t1_" of the first repository, so a statement that mixes up the two
            // prefixes finds no table.
            prefix = KvbString("t2_");
            created = admin_->createRepository(connection, prefix);
            if (created) second_ = admin_->openRepository(connection, prefix, true);
        }
    } else {
        connection = KvbString((dir_ / "second.db").string());
        created = admin_->createFileRepository(connection);
        if (created) second_ = admin_->openFileRepository(connection, true);
    }
    // Expectations rather than assertions, since an early return here would skip the restoring of
    // the setting below; ASSERT also cannot be used in a function that returns a value.
    EXPECT_TRUE(created) << admin_->getErrorMessage().str();
    EXPECT_NE(second_, nullptr) << admin_->getErrorMessage().str();
    // The parameter road hides the member function of that name, so this-> is needed to ask for
    // the test's own road.
    if (this->road() == Road::DirectFile)
        config_.set("REPOS/FORCE_FILE_BASED", "true");
    else
        config_.clear("REPOS/FORCE_FILE_BASED");
    return second_;
}

// Opens the same connection and prefix again without creating anything, so both objects see the
// same tables. The fixture keeps no pointer to the result.
Repository* DomainTest::openAnother() {
    Repository* another = isPostgres() ? admin_->openRepository(connection_, prefix_, true)
                                       : admin_->openFileRepository(connection_, true);
    EXPECT_NE(another, nullptr) << admin_->getErrorMessage().str();
    return another;
}

RepositoryImpl* DomainTest::impl() { return dynamic_cast<RepositoryImpl*>(repo_); }

ReposDataAccess* DomainTest::backend() { return impl()->getBackend(); }

void DomainTest::interposeBackend(ReposDataAccess* other) { impl()->interposeBackend(other); }

KvbString DomainTest::table(const char* key) { return backend()->getTableName(key, true, -1); }

namespace {
// The pointers lead into the caller's vector, which must stay alive and unchanged until the query
// has taken its values.
std::vector<const KvbDatavar*> pointers(const std::vector<KvbDatavar>& values) {
    std::vector<const KvbDatavar*> out;
    for (const auto& v : values) out.push_back(&v);
    return out;
}
}  // namespace

void DomainTest::exec(const std::string& sql, const std::vector<KvbDatavar>& values) {
    repostest::execOn(*backend(), sql, values);
}

// The trigger's name comes from the key alone, so a second call for the same key would clash with
// the first. The value is put between single quotes as it stands and must hold none itself. A null
// in the column makes the condition null, not true, so such a row is let in.
void DomainTest::refuseInsertsOf(const char* key, const char* column, const std::string& value) {
    const std::string name = std::string("refuse_rows_") + key;
    const std::string condition = "NEW." + std::string(column) + " = '" + value + "'";
    if (isPostgres()) {
        // PostgreSQL needs a function for the trigger to call. RETURN NEW lets other rows through;
        // a BEFORE trigger that returned null would drop them silently.
        exec("CREATE FUNCTION " + name + "() RETURNS trigger AS $f$ BEGIN IF " + condition +
             " THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
        exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + table(key).str() + " FOR EACH ROW EXECUTE FUNCTION " +
             name + "()");
    } else {
        // ABORT undoes the refused statement but keeps earlier changes of an open transaction,
        // whereas the PostgreSQL exception makes the whole transaction fail.
        exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + table(key).str() + " WHEN " + condition +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
}

std::vector<std::string> DomainTest::rows(const std::string& sql, const std::vector<KvbDatavar>& values) {
    EXPECT_LE(values.size(), 8u);
    auto p = pointers(values);
    // paramSelect takes eight value pointers, so unused places are filled with null and n says how
    // many count: two values give n = 2 and six nulls.
    p.resize(8, nullptr);
    const int n = static_cast<int>(values.size());
    CursorPtr cursor(backend()->paramSelect(KvbString(sql), n, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
    EXPECT_NE(cursor, nullptr) << sql << ": " << backend()->getLastError().str();
    return cursorRows(cursor.get());
}

int DomainTest::count(const char* key, const std::string& where) {
    std::string sql = "SELECT COUNT(*) FROM " + table(key).str();
    if (!where.empty()) sql += " WHERE " + where;
    CursorPtr cursor(backend()->paramSelect(KvbString(sql), 0));
    EXPECT_NE(cursor, nullptr) << sql << ": " << backend()->getLastError().str();
    // -1 cannot be mistaken for a count, so a failed query does not pass for an empty table.
    if (!cursor || cursor->next() != FETCH_ROW) return -1;
    return cursor->getInt(0);
}

std::vector<std::string> DomainTest::writeTrace(const char* key) {
    std::vector<std::string> out;
    for (const char* each : {key, "BIGSTR", "UCURID"}) {
        for (std::string& row : rows("SELECT * FROM " + table(each).str())) out.push_back(each + (": " + row));
    }
    // The queries have no ORDER BY, so the rows may come in a different order each time; sorting
    // makes two traces comparable with ==. The key in front of each row tells which table changed.
    std::sort(out.begin(), out.end());
    return out;
}

// Writes seven columns, whose names come from the type's descriptor, and returns nothing. Without
// a uuid, id 7 gets the type name followed by "-7"; its dates are 40007 and 41007, so they rise
// with the id and creation comes before modification.
void DomainTest::insertObject(const std::string& typeName, int id, const std::string& name,
                              const KvbDatavar& folder, const std::string& uuid) {
    const ObjectTypeDescriptor* type = ObjectTypeRegistry::findType(KvbString(typeName));
    ASSERT_NE(type, nullptr) << typeName;
    std::ostringstream sql;
    sql << "INSERT INTO " << table(type->tableKey).str() << " (" << type->idColumn << ", " << type->uuidColumn
        << ", " << type->nameColumn << ", " << type->folderIdColumn << ", " << type->descriptionColumn << ", "
        << type->createdDateColumn << ", " << type->modifiedDateColumn << ") VALUES (?,?,?,?,?,?,?)";
    exec(sql.str(), {KvbDatavar(id), KvbDatavar(uuid.empty() ? typeName + "-" + std::to_string(id) : uuid),
                     KvbDatavar(name), folder, KvbDatavar("about " + name), KvbDatavar(40000.0 + id),
                     KvbDatavar(41000.0 + id)});
}

// Goes straight to the table, past the folder manager and its checks. The normalized name is
// stored as given, not derived from name, so a test can store a pair that does not match.
void DomainTest::insertFolderRow(int id, const KvbDatavar& parent, const KvbString& name,
                                 const KvbString& normalized) {
    exec("INSERT INTO " + table("FOLDER").str() + " (FLDR_ID, FLDR_PAR, FLDR_NAM, NAM_NORM) VALUES (?,?,?,?)",
         {KvbDatavar(id), parent, KvbDatavar(name), KvbDatavar(normalized)});
}

}  // namespace domaintest
