#include "saved/sqlite_handle.h"

#include <sqlite3.h>

#include <cerrno>

namespace kestrova {

namespace {

// The longest string or blob a scan file may hold: a row's name is a few hundred bytes, a
// fragmented file's cluster list a few megabytes. A hostile length is refused, not allocated.
constexpr int kLongestValue = 64 * 1024 * 1024;

ScanFileError ErrorOf(sqlite3* db, ScanFileFault fault) {
    ScanFileError error;
    error.fault = fault;
    if (db == nullptr) return error;
    const int code = sqlite3_extended_errcode(db);
    const int primary = code & 0xff;
    if (primary == SQLITE_NOTADB) error.fault = ScanFileFault::NotAScanFile;
    if (primary == SQLITE_CORRUPT) error.fault = ScanFileFault::Damaged;
    if (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_READONLY ||
        primary == SQLITE_PERM)
        error.systemError = sqlite3_system_errno(db);
    error.detail = sqlite3_errmsg(db);
    return error;
}

// The settings that make a file from anywhere safe to read: no trigger, view or function of
// the file's own schema runs with this program's rights, no write can corrupt it further, and
// a page whose cells overrun it is an error rather than a read past it.
Result<void, ScanFileError> Harden(SqliteDatabase& database, bool readOnly) {
    sqlite3* db = database.handle();
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLongestValue);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    if (auto done = database.Execute("PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON; PRAGMA mmap_size=0;");
        !done.ok())
        return done;
    if (readOnly) return database.Execute("PRAGMA query_only=ON;");
    return {};
}

// quick_check answers one row "ok", or the faults it found.
Result<void, ScanFileError> QuickCheck(SqliteDatabase& database) {
    auto statement = database.Prepare("PRAGMA quick_check(1)");
    if (!statement.ok()) return statement.error();
    auto row = statement->Step();
    if (!row.ok()) return row.error();
    if (!*row || statement->Text(0) != "ok") {
        ScanFileError error;
        error.fault = ScanFileFault::Damaged;
        error.detail = *row ? statement->Text(0) : std::string("quick_check answered nothing");
        return error;
    }
    return {};
}

}  // namespace

Result<SqliteDatabase, ScanFileError> SqliteDatabase::Open(const std::string& path, Mode mode) {
    // No count of SQLite's memory is kept: it takes a lock on every allocation, a tenth of the
    // time a row's insert takes. Set before SQLite's first use; later it is refused, harmlessly.
    static const bool unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)unmetered;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (mode == Mode::ReadOnly) flags |= SQLITE_OPEN_READONLY;
    if (mode == Mode::ReadWrite) flags |= SQLITE_OPEN_READWRITE;
    if (mode == Mode::Create) flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    SqliteDatabase database(db);
    if (opened != SQLITE_OK) {
        ScanFileError error = ErrorOf(db, ScanFileFault::CantOpen);
        if (db == nullptr) error.systemError = ENOMEM;
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    if (auto hardened = Harden(database, mode == Mode::ReadOnly); !hardened.ok()) return hardened.error();
    if (mode != Mode::Create)
        if (auto checked = QuickCheck(database); !checked.ok()) return checked.error();
    return database;
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void, ScanFileError> SqliteDatabase::Execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(ScanFileFault::BadContents);
    return {};
}

Result<SqliteStatement, ScanFileError> SqliteDatabase::Prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        return LastError(ScanFileFault::BadContents);
    return SqliteStatement(statement, db_);
}

Result<std::int64_t, ScanFileError> SqliteDatabase::PragmaInteger(const char* name) {
    auto statement = Prepare(std::string("PRAGMA ") + name);
    if (!statement.ok()) return statement.error();
    auto row = statement->Step();
    if (!row.ok()) return row.error();
    if (!*row) return LastError(ScanFileFault::BadContents);
    return statement->Integer(0);
}

ScanFileError SqliteDatabase::LastError(ScanFileFault fault) const { return ErrorOf(db_, fault); }

SqliteStatement::~SqliteStatement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
}

void SqliteStatement::BindInteger(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }
void SqliteStatement::BindNull(int at) { sqlite3_bind_null(statement_, at); }
void SqliteStatement::BindText(int at, std::string_view text) {
    sqlite3_bind_text64(statement_, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SqliteStatement::BindBlob(int at, std::span<const std::uint8_t> bytes) {
    // An empty blob is a blob still, not NULL: a pointer SQLite may keep.
    static const std::uint8_t kNothing = 0;
    sqlite3_bind_blob64(statement_, at, bytes.empty() ? &kNothing : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void SqliteStatement::BindBlobInPlace(int at, std::span<const std::uint8_t> bytes) {
    static const std::uint8_t kNothing = 0;
    sqlite3_bind_blob64(statement_, at, bytes.empty() ? &kNothing : bytes.data(), bytes.size(), SQLITE_STATIC);
}

Result<bool, ScanFileError> SqliteStatement::Step() {
    const int stepped = sqlite3_step(statement_);
    if (stepped == SQLITE_ROW) return true;
    if (stepped == SQLITE_DONE) return false;
    return ErrorOf(db_, ScanFileFault::BadContents);
}

Result<void, ScanFileError> SqliteStatement::Run() {
    auto stepped = Step();
    Reset();
    if (!stepped.ok()) return stepped.error();
    return {};
}

void SqliteStatement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int at) const { return sqlite3_column_type(statement_, at) == SQLITE_NULL; }
bool SqliteStatement::IsInteger(int at) const { return sqlite3_column_type(statement_, at) == SQLITE_INTEGER; }
std::int64_t SqliteStatement::Integer(int at) const { return sqlite3_column_int64(statement_, at); }
std::string SqliteStatement::Text(int at) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, at));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, at))) : std::string();
}
std::span<const std::uint8_t> SqliteStatement::Blob(int at) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, at));
    const int size = sqlite3_column_bytes(statement_, at);
    if (bytes == nullptr || size <= 0) return {};
    return {bytes, static_cast<std::size_t>(size)};
}

}  // namespace kestrova
