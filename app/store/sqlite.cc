#include "app/store/sqlite.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "app/store/owned_file.h"

namespace mivo::app {
namespace {

// The naps between tries for the write lock, as SQLite's own busy handler
// takes them: most writes hold the lock for milliseconds. Each nap watches
// the stop, so a stop ends the wait at once.
constexpr int kNaps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

// SQLite names its log and its lock of readers after the path it opened: a
// file of two names (hard links) opened by each would have two logs, and two
// writers at once would lose each other's rows while both report success.
void refuseOtherNames(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_nlink > 1)
    throw Error(path + " has " + std::to_string(info.st_nlink) +
                " names (hard links), and SQLite would keep a separate log for each, so two "
                "programs could write it at once and lose items; keep one name and remove the "
                "others (find / -samefile " +
                path + ")");
}

// SQLite counts every allocation it makes under a process-wide mutex, for
// sqlite3_memory_used() and the soft heap limit, neither of which the app
// uses; a large write makes millions of them. Set before SQLite starts: once
// it has, the call fails and changes nothing.
void configureOnce() {
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
}

}  // namespace

Database::Database(const std::string& path) : path_(path) {
  // The library holds the person's words: a new one is the owner's alone,
  // whatever the umask, and SQLite gives its -wal and -shm files its mode.
  // SQLite opens all three by name, so each is checked here first; the
  // folder, checked too, is the user's alone, so none can be swapped after.
  // (SQLite's own SQLITE_OPEN_NOFOLLOW would refuse a folder on the way
  // that is a symbolic link, which is the person's to make.)
  try {
    checkOwnedFile(path, true);
    for (const char* suffix : {"-wal", "-shm"}) checkOwnedFile(path + suffix);
    refuseOtherNames(path);
  } catch (const Error& refused) {
    throw Error(refused.what(), Error::Source::store);
  }
  configureOnce();
  const int code =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    std::string message =
        "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    sqlite3_close(db_);
    throw Error(message, Error::Source::store);
  }
  // Writers (an import while serving, or while the app starts) make others
  // wait, not fail: long enough for a large import (busyMilliseconds_).
  sqlite3_busy_handler(db_, keepWaiting, this);
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close(db_); }

void Database::setBusyTimeout(int milliseconds) { busyMilliseconds_ = milliseconds; }

void Database::stopWaitsOn(int fd) {
  if (fd >= 0) stopWatch_.push_back({fd, POLLIN, 0});
}

void Database::interrupt() {
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

int Database::keepWaiting(void* database, int count) {
  auto& db = *static_cast<Database*>(database);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) db.waitingSince_ = now;
  if (db.interrupted_) return 0;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - db.waitingSince_).count();
  const auto left = db.busyMilliseconds_.load() - waited;
  if (left <= 0) return 0;
  const int nap = static_cast<int>(std::min<long long>(
      left, kNaps[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kNaps) - 1)]));
  for (pollfd& watched : db.stopWatch_) watched.revents = 0;
  // Readable: the stop. An error of poll() itself only shortens the nap.
  return ::poll(db.stopWatch_.data(), db.stopWatch_.size(), nap) > 0 ? 0 : 1;
}

void Database::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = path_ + ": " + (error ? error : "unknown error");
    sqlite3_free(error);
    throw Error(message, Error::Source::store);
  }
}

void Database::check(int code) const {
  const int primary = code & 0xff;
  if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) return;
  // The file's name first: "database disk image is malformed" alone does not
  // say which library is damaged.
  throw Error(path_ + ": " + sqlite3_errmsg(db_), Error::Source::store);
}

Statement::Statement(const Database& db, const char* sql) : db_(db) {
  db_.check(
      sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::string_view text) {
  db_.check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  db_.check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bindInPlace(int index, std::string_view text) {
  db_.check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  db_.check(sqlite3_bind_int64(statement_, index, number));
  return *this;
}

Statement& Statement::bind(int index, double number) {
  db_.check(sqlite3_bind_double(statement_, index, number));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& number) {
  return number ? bind(index, *number) : bindNull(index);
}

Statement& Statement::bindNull(int index) {
  db_.check(sqlite3_bind_null(statement_, index));
  return *this;
}

int Statement::parameter(const char* name) const {
  const int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0)
    throw Error(db_.path() + ": no parameter " + name + " in " + sqlite3_sql(statement_),
                Error::Source::store);
  return index;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_);
  const int primary = code & 0xff;
  if (primary != SQLITE_ROW && primary != SQLITE_DONE) {
    // The message first: a reset may replace it.
    const std::string message = db_.path() + ": " + sqlite3_errmsg(db_.handle());
    sqlite3_reset(statement_);
    throw Error(message, Error::Source::store);
  }
  return primary == SQLITE_ROW;
}

void Statement::run() {
  ResetOnExit resetting(*this);
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string Statement::text(int column) const { return std::string(textInPlace(column)); }

std::string_view Statement::textInPlace(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Blob::~Blob() { sqlite3_blob_close(blob_); }

bool Blob::open(std::int64_t row) {
  if (blob_ != nullptr && sqlite3_blob_reopen(blob_, row) == SQLITE_OK) return true;
  // A failed move leaves the handle aborted, good only for closing.
  sqlite3_blob_close(blob_);
  blob_ = nullptr;
  const int code = sqlite3_blob_open(db_.handle(), "main", table_, column_, row, 0, &blob_);
  if (code == SQLITE_OK) return true;
  sqlite3_blob_close(blob_);
  blob_ = nullptr;
  // Plain SQLITE_ERROR is "no such rowid"; busy, I/O, corruption and
  // interruption have codes of their own.
  if (code == SQLITE_ERROR) return false;
  db_.check(code);
  return false;
}

std::size_t Blob::size() const {
  return blob_ == nullptr ? 0 : static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
}

void Blob::read(std::size_t from, std::size_t to, std::string& out) const {
  if (to <= from) return;
  if (blob_ == nullptr)
    throw Error(db_.path() + ": no value is open to read", Error::Source::store);
  const std::size_t at = out.size();
  out.resize(at + (to - from));
  const int code = sqlite3_blob_read(blob_, out.data() + at, static_cast<int>(to - from),
                                     static_cast<int>(from));
  if (code != SQLITE_OK) {
    out.resize(at);
    db_.check(code);
  }
}

Transaction::Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!open_) return;
  // Nothing to report from a destructor: a failed rollback leaves the
  // transaction to SQLite, which rolls it back when the connection closes.
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute("COMMIT");
  open_ = false;
}

}  // namespace mivo::app
