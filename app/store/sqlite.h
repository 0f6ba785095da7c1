// A thin layer over SQLite: a connection and a prepared statement that close
// themselves, and one error type for every failure.
#pragma once

#include <poll.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace mivo::app {

// Every failure of the store's file (it cannot be opened, read or written,
// or its schema is newer than this program knows) throws an Error whose
// source is Error::Source::store.

class Database {
 public:
  // Opens (creating when absent) the file at `path`. Throws Error.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements that return no rows. Throws Error.
  void execute(const char* sql);
  // How long a statement waits for another connection's write lock before
  // it fails with "database is locked" (two minutes unless set). Safe from
  // any thread; a wait under way keeps the time it started with.
  void setBusyTimeout(int milliseconds);
  // Ends every wait for the write lock, the one under way and later ones,
  // as soon as `fd` is readable (a byte written to it, its other end
  // closed, a signal pending on a signalfd): the app is stopping, and
  // another program may hold the lock for minutes. The statement then fails
  // as if its wait had run out. Call it before the connection is in use;
  // several descriptors may be watched.
  void stopWaitsOn(int fd);
  // Ends the statement running on this connection, and every wait for the
  // write lock from now on. Safe from any thread.
  void interrupt();
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // Throws Error with the file's path and SQLite's message when `code` is
  // not one of the success codes.
  void check(int code) const;

 private:
  // SQLite's busy handler: true (retry) while the wait may go on.
  static int keepWaiting(void* database, int count);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::atomic<int> busyMilliseconds_{120000};
  std::atomic<bool> interrupted_{false};
  std::vector<pollfd> stopWatch_;
  std::chrono::steady_clock::time_point waitingSince_;  // of the wait under way
};

// A prepared statement. Parameters are bound by their number, from 1, or by
// their name (":after"); columns are numbered from 0.
class Statement {
 public:
  Statement(const Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  // Binds `text` where it lies, without the copy bind() makes: it must stay
  // unchanged until the statement is reset (run() resets it). For texts of
  // megabytes.
  Statement& bindInPlace(int index, std::string_view text);
  // Binds a copy of `bytes` as a BLOB.
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bind(int index, std::int64_t number);
  Statement& bind(int index, double number);
  // Binds NULL when `number` is unknown.
  Statement& bind(int index, const std::optional<std::int64_t>& number);
  Statement& bindNull(int index);
  // The same by the parameter's name; each throws Error, naming it, when
  // the statement has no such parameter.
  template <typename Value>
  Statement& bind(const char* name, const Value& value) {
    return bind(parameter(name), value);
  }
  Statement& bindInPlace(const char* name, std::string_view text) {
    return bindInPlace(parameter(name), text);
  }
  Statement& bindNull(const char* name) { return bindNull(parameter(name)); }
  // The number of the parameter named `name`. Throws Error when there is none.
  int parameter(const char* name) const;
  // Moves to the next row: true when there is one, false when done. A step
  // that fails resets the statement before it throws, so that the next use
  // binds and runs afresh instead of finding it halted.
  bool step();
  // Runs a statement that returns no rows, then makes it ready to run again.
  void run();
  // Clears the bindings and makes the statement ready to run again.
  void reset();

  std::string text(int column) const;
  // The text where SQLite holds it, without the copy text() makes: valid
  // until the statement steps or is reset. For texts of megabytes.
  std::string_view textInPlace(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  bool isNull(int column) const;
  sqlite3_stmt* handle() const { return statement_; }

 private:
  const Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement, clearing its bindings, when it goes out of scope: a
// kept statement is ready for the next call however this one ended.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& statement_;
};

// The TEXT or BLOB values of one column, read piece by piece instead of
// whole: the first kilobytes of a text of megabytes cost only the pages
// that hold them. While it is open on a row it holds a read transaction, so
// it lives no longer than one call.
class Blob {
 public:
  Blob(const Database& db, const char* table, const char* column)
      : db_(db), table_(table), column_(column) {}
  ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // Moves to the value of the row with this rowid: false when there is no
  // such row. Throws Error when the file cannot be read.
  bool open(std::int64_t row);
  // The value's length in bytes; zero when not open.
  std::size_t size() const;
  // Appends the bytes [from, to) of the value to `out`. Throws Error.
  void read(std::size_t from, std::size_t to, std::string& out) const;

 private:
  const Database& db_;
  const char* table_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when it goes out of scope first.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace mivo::app
