#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/IoError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lunvestra {

// What went wrong in an SQLite call, in the classes the history store treats apart.
enum class SqliteFault {
    Busy,          // another connection holds a lock on the file
    Full,          // the disk (or the file system's quota) is full
    ReadOnly,      // the file or its directory cannot be written
    CantOpen,      // the file could not be opened or made
    NotADatabase,  // not an SQLite file, or one damaged past reading
    Io,            // a read or write failed
    Other,
};

// An SQLite call that failed: the library's own message and its class.
class SqliteError : public Error {
public:
    SqliteError(SqliteFault fault, int code, const std::string& message)
        : Error(message), fault_(fault), code_(code)
    {
    }
    SqliteFault fault() const { return fault_; }
    // The library's extended result code.
    int code() const { return code_; }

private:
    SqliteFault fault_;
    int code_;
};

class SqliteDatabase;

// One prepared statement, reset for another run by Bind's first call after a Step.
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;

    // Parameters count from 1.
    SqliteStatement& Bind(int i, int64_t value);
    SqliteStatement& BindNull(int i);
    SqliteStatement& BindText(int i, std::string_view text);
    // True while a row is there to read; false once done.
    bool Step();
    // Runs a statement that returns no rows (or whose rows do not matter) and resets it.
    void Run();
    void Reset();

    // Columns count from 0.
    bool IsNull(int column) const;
    int64_t Int(int column) const;
    std::string Text(int column) const;

private:
    void Rearm();

    SqliteDatabase* db_;
    sqlite3_stmt* stmt_;
    bool stepped_ = false;
};

// A connection to one database file. Never follows a symbolic link at the path; the library's
// threading is serialised per connection, and each connection is used by one thread at a time.
class SqliteDatabase {
public:
    enum class Mode {
        Create,    // read and write; the file is made when missing
        Write,     // read and write an existing file
        ReadOnly,  // read an existing file
        // Read a file no process writes, whose directory takes no -shm index: the library then
        // takes its content as it stands, without locks or a journal.
        Immutable,
    };
    SqliteDatabase(const std::string& path, Mode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // One or more statements without parameters.
    void Exec(const std::string& sql);
    SqliteStatement Prepare(std::string_view sql);
    // A statement's single integer, e.g. a PRAGMA's answer; `fallback` when it gives no row.
    int64_t Scalar(const std::string& sql, int64_t fallback = 0);
    // The rowid of the last row inserted through this connection.
    int64_t LastInsertRowId() const;
    // How long a call waits for another connection's lock before it fails as Busy.
    void SetBusyTimeout(int ms);

    const std::string& path() const { return path_; }
    // Throws the SqliteError of `code` (a failed call's result) with the connection's message.
    [[noreturn]] void Fail(int code) const;

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

// The library's version, e.g. "3.40.1"; empty when the library cannot be loaded.
std::string SqliteVersion();

}  // namespace lunvestra
