/*
 * Wraps SQLite, loaded at run time, in a connection type and a statement type that throw
 * SqliteError on failure. Opening a database goes through Lib(), which loads the library once and
 * keeps its table of functions for the calls that follow. Prepare hands out statements to bind,
 * step and reset; their errors go back to the connection's Fail, which reads the message and
 * throws. A statement therefore needs its database object alive and in place while it is used.
 */
#include "platform/Sqlite.h"

#include <cctype>

#include <sqlite3.h>

#include <string>

#include "platform/SharedLibrary.h"

namespace lunvestra {

namespace {

// The library is loaded when the first database is opened: lunvestra-check opens none unless it
// is asked for the history, and mapping and linking libsqlite3 at every start was a good part
// of a one-set check's start-up.
struct Library {
    // decltype takes the signature from the header without using the function, so these fields
    // create no link-time reference to libsqlite3.
    decltype(&::sqlite3_bind_int64) bind_int64 = nullptr;
    decltype(&::sqlite3_bind_null) bind_null = nullptr;
    decltype(&::sqlite3_bind_text) bind_text = nullptr;
    decltype(&::sqlite3_busy_timeout) busy_timeout = nullptr;
    decltype(&::sqlite3_close) close = nullptr;
    decltype(&::sqlite3_close_v2) close_v2 = nullptr;
    decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
    decltype(&::sqlite3_column_int64) column_int64 = nullptr;
    decltype(&::sqlite3_column_text) column_text = nullptr;
    decltype(&::sqlite3_column_type) column_type = nullptr;
    decltype(&::sqlite3_db_config) db_config = nullptr;
    decltype(&::sqlite3_errmsg) errmsg = nullptr;
    decltype(&::sqlite3_errstr) errstr = nullptr;
    decltype(&::sqlite3_exec) exec = nullptr;
    decltype(&::sqlite3_extended_result_codes) extended_result_codes = nullptr;
    decltype(&::sqlite3_finalize) finalize = nullptr;
    decltype(&::sqlite3_last_insert_rowid) last_insert_rowid = nullptr;
    decltype(&::sqlite3_libversion) libversion = nullptr;
    decltype(&::sqlite3_open_v2) open_v2 = nullptr;
    decltype(&::sqlite3_prepare_v3) prepare_v3 = nullptr;
    decltype(&::sqlite3_reset) reset = nullptr;
    decltype(&::sqlite3_step) step = nullptr;
    decltype(&::sqlite3_system_errno) system_errno = nullptr;
    std::string missing;  // why it could not be loaded; empty once it is
};

Library Load()
{
    Library l;
    void* library = OpenSharedLibrary("libsqlite3.so.0", l.missing);
    if (library == nullptr) {
        return l;
    }
    std::string& m = l.missing;
    // The chain stops at the first symbol that is not found, which leaves the reason in `missing`
    // and the later pointers null. A non-empty `missing` therefore means that no pointer in the
    // table may be called.
    if (FindSymbol(library, "sqlite3_bind_int64", l.bind_int64, m) &&
        FindSymbol(library, "sqlite3_bind_null", l.bind_null, m) &&
        FindSymbol(library, "sqlite3_bind_text", l.bind_text, m) &&
        FindSymbol(library, "sqlite3_busy_timeout", l.busy_timeout, m) &&
        FindSymbol(library, "sqlite3_close", l.close, m) &&
        FindSymbol(library, "sqlite3_close_v2", l.close_v2, m) &&
        FindSymbol(library, "sqlite3_column_bytes", l.column_bytes, m) &&
        FindSymbol(library, "sqlite3_column_int64", l.column_int64, m) &&
        FindSymbol(library, "sqlite3_column_text", l.column_text, m) &&
        FindSymbol(library, "sqlite3_column_type", l.column_type, m) &&
        FindSymbol(library, "sqlite3_db_config", l.db_config, m) &&
        FindSymbol(library, "sqlite3_errmsg", l.errmsg, m) &&
        FindSymbol(library, "sqlite3_errstr", l.errstr, m) &&
        FindSymbol(library, "sqlite3_exec", l.exec, m) &&
        FindSymbol(library, "sqlite3_extended_result_codes", l.extended_result_codes, m) &&
        FindSymbol(library, "sqlite3_finalize", l.finalize, m) &&
        FindSymbol(library, "sqlite3_last_insert_rowid", l.last_insert_rowid, m) &&
        FindSymbol(library, "sqlite3_libversion", l.libversion, m) &&
        FindSymbol(library, "sqlite3_open_v2", l.open_v2, m) &&
        FindSymbol(library, "sqlite3_prepare_v3", l.prepare_v3, m) &&
        FindSymbol(library, "sqlite3_reset", l.reset, m) &&
        FindSymbol(library, "sqlite3_step", l.step, m) &&
        FindSymbol(library, "sqlite3_system_errno", l.system_errno, m)) {
        m.clear();
    }
    return l;
}

const Library& Lib()
{
    // Loaded by the first caller and kept for the process. A failed load is kept too, so it is not
    // tried again.
    static const Library library = Load();
    return library;
}

SqliteFault FaultOf(int code)
{
    // Extended result codes carry the primary code in their low byte: SQLITE_IOERR_READ is 266,
    // and 266 & 0xff is 10, SQLITE_IOERR, which gives Io.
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
    std::string message = db != nullptr ? Lib().errmsg(db) : Lib().errstr(code);
    // A connection that recorded no error of its own answers "not an error"; the text for the code
    // says more.
    if (message.empty() || message == "not an error") {
        message = Lib().errstr(code);
    }
    const int primary = code & 0xff;
    const int errnum = db != nullptr ? Lib().system_errno(db) : 0;
    // The system's errno belongs to file operations, so it is added only for the codes that come
    // from them. For others, such as a constraint failure, it could be left from something
    // unrelated.
    if (errnum != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR ||
                        primary == SQLITE_FULL || primary == SQLITE_READONLY)) {
        message += " (" + SystemErrorText(errnum) + ")";
    }
    return message;
}

}  // namespace

SqliteStatement::~SqliteStatement()
{
    Lib().finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), stepped_(other.stepped_)
{
    // Only one of the two objects may finalize the statement; finalizing the null left here does
    // nothing.
    other.stmt_ = nullptr;
}

void SqliteStatement::Rearm()
{
    // SQLite refuses to bind to a statement that has been stepped and not reset. Only the first
    // bind after a step resets it, and the reset keeps earlier bindings, so parameters that do not
    // change need no new bind.
    if (stepped_) {
        Lib().reset(stmt_);
        stepped_ = false;
    }
}

SqliteStatement& SqliteStatement::Bind(int i, int64_t value)
{
    Rearm();
    if (int rc = Lib().bind_int64(stmt_, i, value); rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int i)
{
    Rearm();
    if (int rc = Lib().bind_null(stmt_, i); rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindText(int i, std::string_view text)
{
    Rearm();
    // SQLITE_TRANSIENT makes SQLite copy the text before it returns, so the caller's buffer need
    // not last until Step.
    if (int rc =
            Lib().bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK) {
        db_->Fail(rc);
    }
    return *this;
}

bool SqliteStatement::Step()
{
    // Set before the step so that a bind after a row, or after the end, resets the statement
    // first.
    stepped_ = true;
    int rc = Lib().step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement's error is the connection's; reset so that the next run starts afresh.
    Lib().reset(stmt_);
    stepped_ = false;
    db_->Fail(rc);
}

void SqliteStatement::Run()
{
    while (Step()) {
    }
    // Ends the execution, so a finished statement holds no locks while it waits to be reused. If
    // Step throws, it has already done the reset.
    Reset();
}

void SqliteStatement::Reset()
{
    Lib().reset(stmt_);
    stepped_ = false;
}

bool SqliteStatement::IsNull(int column) const
{
    return Lib().column_type(stmt_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::Int(int column) const
{
    return Lib().column_int64(stmt_, column);
}

std::string SqliteStatement::Text(int column) const
{
    // The text is fetched before its length because fetching may convert the value, and
    // column_bytes then counts the converted form. NULL comes back as an empty string, so a caller
    // that must tell them apart asks IsNull. The result is a copy and outlives the next Step.
    const unsigned char* text = Lib().column_text(stmt_, column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(Lib().column_bytes(stmt_, column)));
}

SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) : path_(path)
{
    // NOFOLLOW refuses a path that is a symbolic link. NOMUTEX leaves out the connection's own
    // lock, so two threads must not use one connection at the same time.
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
            // `immutable` can be given only as a URI parameter, hence the URI flag. SQLite then
            // takes no locks and looks for no changes, so the file must not change while it is
            // open.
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
                // The high four bits give the first digit and the low four the second: '#' is 0x23
                // and becomes "%23", so "/a#1.db" ends as "file:/a%231.db?immutable=1".
                name += '%';
                name += hex[byte >> 4];
                name += hex[byte & 15];
            }
        }
        name += "?immutable=1";
    }
    // This check comes before the first call through the table, and the members rely on it: no
    // database object exists unless the library was loaded.
    if (!Lib().missing.empty()) {
        throw SqliteError(SqliteFault::CantOpen, SQLITE_CANTOPEN,
                          "the SQLite library cannot be loaded: " + Lib().missing);
    }
    int rc = Lib().open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still give a handle, and the message is read from it before it is
        // closed. The close has to be here because the destructor does not run when the
        // constructor throws.
        const std::string message = MessageOf(db_, rc);
        Lib().close(db_);
        db_ = nullptr;
        throw SqliteError(FaultOf(rc), rc, message);
    }
    // A damaged file must not crash a reader; the library then reports it as corrupt.
    Lib().db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    Lib().extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase()
{
    // Unlike sqlite3_close, close_v2 accepts statements that are not yet finalized and frees the
    // connection after the last of them.
    Lib().close_v2(db_);
}

void SqliteDatabase::Fail(int code) const
{
    // The message is the connection's latest, so Fail has to come before another call on the
    // connection can replace it.
    throw SqliteError(FaultOf(code), code, MessageOf(db_, code));
}

void SqliteDatabase::Exec(const std::string& sql)
{
    // Runs every statement in `sql` in turn and drops any rows. It stops at the first that fails;
    // without a transaction around them, the earlier ones keep their effect.
    if (int rc = Lib().exec(db_, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        Fail(rc);
    }
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so `sql` needs no terminating zero. Only its first statement is
    // compiled, since the tail is not asked for.
    int rc = Lib().prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        Lib().finalize(stmt);
        Fail(rc);
    }
    return SqliteStatement(*this, stmt);
}

int64_t SqliteDatabase::Scalar(const std::string& sql, int64_t fallback)
{
    SqliteStatement statement = Prepare(sql);
    // The fallback stands for no row at all. A row whose value is NULL gives 0, as max() does over
    // an empty table.
    const int64_t value = statement.Step() ? statement.Int(0) : fallback;
    statement.Reset();
    return value;
}

int64_t SqliteDatabase::LastInsertRowId() const
{
    return Lib().last_insert_rowid(db_);
}

void SqliteDatabase::SetBusyTimeout(int ms)
{
    // How long a call waits for another connection's lock before it fails as Busy; zero or less
    // means no waiting.
    Lib().busy_timeout(db_, ms);
}

std::string SqliteVersion()
{
    // Loads the library if nothing has yet, and gives an empty string when that fails.
    return Lib().missing.empty() ? Lib().libversion() : std::string();
}

}  // namespace lunvestra
