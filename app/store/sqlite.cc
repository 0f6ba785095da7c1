#include "app/store/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "app/store/word_breaker.h"

namespace mivo::app {
namespace {

// kWordTokenizer: FTS5's tokenizer calls over a WordBreaker. Nothing may be
// thrown through SQLite, so each call answers with SQLite's codes.
int createWordTokenizer(void*, const char**, int argumentCount, Fts5Tokenizer** made) {
  *made = nullptr;
  if (argumentCount != 0) return SQLITE_ERROR;
  auto* breaker = new (std::nothrow) WordBreaker();
  if (breaker == nullptr) return SQLITE_NOMEM;
  *made = reinterpret_cast<Fts5Tokenizer*>(breaker);
  return SQLITE_OK;
}

void deleteWordTokenizer(Fts5Tokenizer* tokenizer) {
  delete reinterpret_cast<WordBreaker*>(tokenizer);
}

int tokenizeWords(Fts5Tokenizer* tokenizer, void* context, int, const char* text, int size,
                  int (*token)(void*, int, const char*, int, int, int)) {
  int code = SQLITE_OK;
  try {
    reinterpret_cast<WordBreaker*>(tokenizer)->words(
        std::string_view(text, static_cast<std::size_t>(size)),
        [&](std::string_view word, std::size_t start, std::size_t end) {
          code = token(context, 0, word.data(), static_cast<int>(word.size()),
                       static_cast<int>(start), static_cast<int>(end));
          return code == SQLITE_OK;
        });
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
  return code;
}

}  // namespace

Database::Database(const std::string& path) : path_(path) {
  // The library holds the person's words: a new one is the owner's alone,
  // whatever the umask, and SQLite gives its -wal and -shm files its mode.
  if (const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      made >= 0)
    ::close(made);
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
  // wait, not fail: long enough for a large import.
  sqlite3_busy_timeout(db_, 120000);
  sqlite3_extended_result_codes(db_, 1);
  // The index's schema names the tokenizer; SQLite knows it only from this
  // connection's registration.
  try {
    fts5_tokenizer calls{createWordTokenizer, deleteWordTokenizer, tokenizeWords};
    fts5_api* api = fullTextSearch(*this);
    check(api->xCreateTokenizer(api, kWordTokenizer, nullptr, &calls, nullptr));
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() { sqlite3_close(db_); }

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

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

fts5_api* fullTextSearch(const Database& db) {
  fts5_api* api = nullptr;
  {
    Statement s(db, "SELECT fts5(?1)");
    db.check(sqlite3_bind_pointer(s.handle(), 1, &api, "fts5_api_ptr", nullptr));
    s.step();
  }
  if (api == nullptr)
    throw Error("this SQLite has no full-text search (FTS5)", Error::Source::store);
  return api;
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

Statement& Statement::bind(int index, std::int64_t number) {
  db_.check(sqlite3_bind_int64(statement_, index, number));
  return *this;
}

Statement& Statement::bind(int index, double number) {
  db_.check(sqlite3_bind_double(statement_, index, number));
  return *this;
}

Statement& Statement::bindNull(int index) {
  db_.check(sqlite3_bind_null(statement_, index));
  return *this;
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

std::string Statement::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (bytes == nullptr) return {};
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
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
