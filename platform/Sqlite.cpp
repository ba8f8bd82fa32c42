#include "platform/Sqlite.h"

#include <cctype>

#include <sqlite3.h>

namespace lunvestra {

namespace {

SqliteFault FaultOf(int code)
{
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return SqliteFault::Busy;
        case SQLITE_FULL:
            return SqliteFault::Full;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return SqliteFault::ReadOnly;
        case SQLITE_CANTOPEN:
            return SqliteFault::CantOpen;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return SqliteFault::NotADatabase;
        case SQLITE_IOERR:
            return SqliteFault::Io;
        default:
            return SqliteFault::Other;
    }
}

// The library's message, with the system's reason where a file operation failed.
std::string MessageOf(sqlite3* db, int code)
{
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (message.empty() || message == "not an error") {
        message = sqlite3_errstr(code);
    }
    const int primary = code & 0xff;
    const int errnum = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (errnum != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
                        primary == SQLITE_FULL || primary == SQLITE_READONLY)) {
        message += " (" + SystemErrorText(errnum) + ")";
    }
    return message;
}

}  // namespace

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), stepped_(other.stepped_)
{
    other.stmt_ = nullptr;
}

void SqliteStatement::Rearm()
{
    if (stepped_) {
        sqlite3_reset(stmt_);
        stepped_ = false;
    }
}

SqliteStatement& SqliteStatement::Bind(int i, int64_t value)
{
    Rearm();
    if (int rc = sqlite3_bind_int64(stmt_, i, value); rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int i)
{
    Rearm();
    if (int rc = sqlite3_bind_null(stmt_, i); rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindText(int i, std::string_view text)
{
    Rearm();
    if (int rc = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

bool SqliteStatement::Step()
{
    stepped_ = true;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement's error is the connection's; reset so that the next run starts afresh.
    sqlite3_reset(stmt_);
    stepped_ = false;
    db_->Fail(rc);
}

void SqliteStatement::Run()
{
    while (Step()) {
    }
    Reset();
}

void SqliteStatement::Reset()
{
    sqlite3_reset(stmt_);
    stepped_ = false;
}

bool SqliteStatement::IsNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

std::string SqliteStatement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) : path_(path)
{
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
        case Mode::Create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
        case Mode::Write:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case Mode::Immutable:
            flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
            break;
    }
    std::string name = path;
    if (mode == Mode::Immutable) {
        // A URI, every byte but the plain ones escaped, so a '?', '#' or '%' in the path stays
        // part of it.
        static const char hex[] = "0123456789ABCDEF";
        name = "file:";
        for (const char ch : path) {
            const auto byte = static_cast<unsigned char>(ch);
            if (std::isalnum(byte) != 0 || ch == '/' || ch == '-' || ch == '_' || ch == '.' ||
                ch == '~') {
                name += ch;
            } else {
                name += '%';
                name += hex[byte >> 4];
                name += hex[byte & 15];
            }
        }
        name += "?immutable=1";
    }
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = MessageOf(db_, rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(FaultOf(rc), rc, message);
    }
    // A damaged file must not crash a reader; the library then reports it as corrupt.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close_v2(db_);
}

void SqliteDatabase::Fail(int code) const
{
    throw SqliteError(FaultOf(code), code, MessageOf(db_, code));
}

void SqliteDatabase::Exec(const std::string& sql)
{
    if (int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        Fail(rc);
    }
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Fail(rc);
    }
    return SqliteStatement(*this, stmt);
}

int64_t SqliteDatabase::Scalar(const std::string& sql, int64_t fallback)
{
    SqliteStatement statement = Prepare(sql);
    const int64_t value = statement.Step() ? statement.Int(0) : fallback;
    statement.Reset();
    return value;
}

int64_t SqliteDatabase::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}

void SqliteDatabase::SetBusyTimeout(int ms)
{
    sqlite3_busy_timeout(db_, ms);
}

std::string SqliteVersion()
{
    return sqlite3_libversion();
}

}  // namespace lunvestra
