// The few pieces of SQLite's C interface the scan file needs, owned: a connection opened as an
// untrusted file is opened (read-only where it is only read, defensive, no trusted schema) and
// a prepared statement with typed binds and columns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "saved/scan_file_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova {

class SqliteStatement;

class SqliteDatabase {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    // Opens path; a file that can't be a SQLite database, or whose pages do not pass quick_check,
    // is refused before anything reads its tables. Create makes a new file (an existing one is
    // replaced only by its caller).
    static Result<SqliteDatabase, ScanFileError> Open(const std::string& path, Mode mode);

    SqliteDatabase(SqliteDatabase&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // Runs statements that return no rows.
    Result<void, ScanFileError> Execute(const char* sql);
    Result<SqliteStatement, ScanFileError> Prepare(std::string_view sql);
    // The PRAGMA's integer value (application_id, user_version).
    Result<std::int64_t, ScanFileError> PragmaInteger(const char* name);
    // The error of the last call that failed, as this store's fault.
    ScanFileError LastError(ScanFileFault fault) const;
    sqlite3* handle() const { return db_; }

private:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept : statement_(other.statement_), db_(other.db_) {
        other.statement_ = nullptr;
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    ~SqliteStatement();

    // Binds take 1-based parameter positions, as SQLite counts them.
    void BindInteger(int at, std::int64_t value);
    void BindNull(int at);
    void BindText(int at, std::string_view text);
    void BindBlob(int at, std::span<const std::uint8_t> bytes);
    // The same without a copy: bytes must stay as they are until the statement is reset.
    void BindBlobInPlace(int at, std::span<const std::uint8_t> bytes);
    // One step: true with a row to read, false when done; an error when SQLite failed.
    Result<bool, ScanFileError> Step();
    // Steps a statement that returns no rows, then resets it for the next binds.
    Result<void, ScanFileError> Run();
    void Reset();

    // Columns take 0-based positions. A column of another storage class reads as its
    // conversion would; callers check the type where it matters.
    bool IsNull(int at) const;
    bool IsInteger(int at) const;
    std::int64_t Integer(int at) const;
    std::string Text(int at) const;
    std::span<const std::uint8_t> Blob(int at) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
};

}  // namespace kestrova
