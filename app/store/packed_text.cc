#include "app/store/packed_text.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace mivo::app {
namespace {

constexpr char kMagic[] = {'\x28', '\xb5', '\x2f', '\xfd'};
// Below this a text gains too little to be worth a frame; above it, a text
// is read in pieces, where a packed one would be unpacked whole.
constexpr std::size_t kSmallest = 256, kLargest = 1024 * 1024;
// The fastest level: prose packs nearly as well as at the default, in half
// the time.
constexpr int kLevel = 1;
// A damaged frame may claim any size; none packed here is larger.
constexpr unsigned long long kLargestUnpacked = kLargest;

Error damaged() { return Error("a stored text is damaged", Error::Source::store); }

}  // namespace

std::string packText(std::string_view text) {
  if (text.size() < kSmallest || text.size() > kLargest) return {};
  // One context a thread, kept: making one costs more than packing a note.
  thread_local const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(
      [] {
        ZSTD_CCtx* made = ZSTD_createCCtx();
        if (made != nullptr) ZSTD_CCtx_setParameter(made, ZSTD_c_compressionLevel, kLevel);
        return made;
      }(),
      ZSTD_freeCCtx);
  if (!context) throw Error("out of memory packing a text", Error::Source::store);
  // Room for no more than the text: packing that would not make it smaller
  // fails.
  std::string packed(text.size(), '\0');
  const std::size_t size =
      ZSTD_compress2(context.get(), packed.data(), packed.size(), text.data(), text.size());
  if (ZSTD_isError(size) || size >= text.size()) return {};
  packed.resize(size);
  return packed;
}

bool isPacked(std::string_view stored) {
  return stored.size() >= sizeof kMagic && std::equal(kMagic, std::end(kMagic), stored.begin());
}

std::string unpackedText(std::string_view stored) {
  if (!isPacked(stored)) return std::string(stored);
  const unsigned long long size = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kLargestUnpacked)
    throw damaged();
  thread_local const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                                ZSTD_freeDCtx);
  if (!context) throw Error("out of memory unpacking a text", Error::Source::store);
  std::string text(size, '\0');
  const std::size_t read =
      ZSTD_decompressDCtx(context.get(), text.data(), text.size(), stored.data(), stored.size());
  if (ZSTD_isError(read) || read != size) throw damaged();
  return text;
}

void bindStoredText(Statement& s, int parameter, std::string_view text) {
  const std::string packed = packText(text);
  if (packed.empty())
    s.bindInPlace(parameter, text);
  else
    s.bindBlob(parameter, packed);
}

void addUnpackedFunction(const Database& db) {
  auto unpacked = [](sqlite3_context* call, int, sqlite3_value** values) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const std::string_view stored(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    if (!isPacked(stored)) return sqlite3_result_value(call, values[0]);
    try {
      const std::string text = unpackedText(stored);
      sqlite3_result_text64(call, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const Error& e) {
      sqlite3_result_error(call, e.what(), -1);
    } catch (...) {
      sqlite3_result_error_nomem(call);
    }
  };
  db.check(sqlite3_create_function_v2(db.handle(), "unpacked", 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, unpacked, nullptr, nullptr, nullptr));
}

bool StoredText::open(std::int64_t row) {
  packed_ = false;
  unpacked_.clear();
  if (!blob_.open(row)) return false;
  std::string start;
  blob_.read(0, std::min(blob_.size(), sizeof kMagic), start);
  if (isPacked(start)) {
    blob_.read(start.size(), blob_.size(), start);
    unpacked_ = unpackedText(start);
    packed_ = true;
  }
  return true;
}

std::size_t StoredText::size() const { return packed_ ? unpacked_.size() : blob_.size(); }

void StoredText::read(std::size_t from, std::size_t to, std::string& out) const {
  if (!packed_) return blob_.read(from, to, out);
  to = std::min(to, unpacked_.size());
  if (from < to) out.append(unpacked_, from, to - from);
}

}  // namespace mivo::app
