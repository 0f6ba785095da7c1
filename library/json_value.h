// JSONValue: the one type in which JSON is held, with its strict reader and its
// compact one-line writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "library/utf8.h"

namespace mivo {

// An immutable-by-convention JSON value: a tagged union of six cases. Numbers
// are doubles; there is no integer case. Copies are independent and a value
// owns its nested arrays and objects.
class JSONValue {
 public:
  enum class Kind : std::uint8_t { boolean, number, string, array, object, null };
  using Array = std::vector<JSONValue>;
  using Member = std::pair<std::string, JSONValue>;
  // Members are kept in ascending byte order of their keys, and no two keys
  // are equal as text (equal NFC forms); object() establishes both.
  using Object = std::vector<Member>;

  // Nesting deeper than this is refused by parse(): arrays and objects
  // inside one another, the outermost counting as one.
  static constexpr int kMaxDepth = 512;

  JSONValue() = default;  // null
  JSONValue(const JSONValue&) = default;
  JSONValue(JSONValue&&) noexcept = default;
  JSONValue& operator=(const JSONValue&) = default;
  JSONValue& operator=(JSONValue&&) noexcept = default;
  // Tears nested containers down without recursion, so no depth of nesting
  // can exhaust the stack.
  ~JSONValue();

  static JSONValue boolean(bool b) { return JSONValue(b); }
  static JSONValue number(double d) { return JSONValue(d); }
  static JSONValue string(std::string s) { return JSONValue(std::move(s)); }
  static JSONValue array(Array elements) { return JSONValue(std::move(elements)); }
  // Sorts the members by key bytes; of keys that are equal as text, the last
  // one given wins.
  static JSONValue object(Object members);
  static JSONValue object(std::initializer_list<Member> members) { return object(Object(members)); }
  static JSONValue null() { return JSONValue(); }

  // Parses exactly one strict JSON text (RFC 8259), with optional whitespace
  // around it. Returns nullopt for anything else: malformed JSON, bytes that
  // are not UTF-8, a string escape naming a lone surrogate, a number beyond
  // the double range, nesting deeper than kMaxDepth, a byte-order mark.
  // Numbers become the nearest double; a repeated key keeps its last value.
  static std::optional<JSONValue> parse(std::string_view text);
  // As parse(), but an object that gives a key twice (or two keys equal as
  // text) is refused too, with that key in *repeatedKey (empty when the two
  // differ in their Unicode normal form only): for files a person
  // writes, where the last of two values winning unseen is a mistake kept.
  static std::optional<JSONValue> parse(std::string_view text, std::string* repeatedKey);

  // Where and why a text stops being JSON: the position of the first
  // offending character (or of the end of the text, when it ends too soon),
  // 1-based. Lines end at line feeds; the column counts characters (UTF-8
  // sequences), not bytes, so it matches what an editor shows. The message
  // is one short line without the position, e.g. "expected ',' or ']'".
  struct SyntaxError {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
  };
  // Nullopt exactly when parse() accepts `text`. A second, slower pass over
  // the text meant for after parse() has refused it, for messages to people.
  static std::optional<SyntaxError> syntaxError(std::string_view text);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Member lookup: the member's value, or nullptr when this is not an object
  // or has no member whose key equals `key` as text.
  const JSONValue* member(std::string_view key) const;

  // Accessors give nullopt or nullptr for a value of another case.
  std::optional<std::string_view> stringValue() const;
  const Array* arrayValue() const;
  const Object* objectValue() const;
  std::optional<bool> boolValue() const;
  std::optional<double> numberValue() const;
  // A number truncated toward zero (nullopt outside [-2^63, 2^63) or when not
  // finite), or a string of an optional sign and ASCII digits within the
  // int64 range. Every other value gives nullopt.
  std::optional<std::int64_t> intValue() const;

  // Moves the string payload out, leaving an empty string; nullopt when this
  // is not a string.
  std::optional<std::string> takeString();
  // The same for an array's elements and an object's members: a reader that
  // keeps what it reads moves it out instead of copying it.
  std::optional<Array> takeArray();
  std::optional<Object> takeObject();

  enum class Slash { plain, escaped };
  // Appends the compact text of the value to `out`, members in key order.
  // Returns false when a number is not finite; `out` then holds a partial
  // text that the caller must discard.
  bool encode(std::string& out, Slash slash) const;
  // Appends `text` as encode() writes a string value, without copying it
  // into a value first: a text of megabytes is not held twice.
  static void encodeString(std::string& out, std::string_view text, Slash slash);
  // The value as one line for standard output: compact, "/" plain, then one
  // line feed. A value that cannot be written gives "null\n".
  std::string line() const;

  // Equality as JSON values: numbers as doubles, strings and keys as text
  // (equal NFC forms), objects regardless of member order.
  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  // The alternatives follow the order of Kind.
  using Payload = std::variant<bool, double, std::string, Array, Object, std::monostate>;

  explicit JSONValue(bool b) : payload_(b) {}
  explicit JSONValue(double d) : payload_(d) {}
  explicit JSONValue(std::string s) : payload_(std::move(s)) {}
  explicit JSONValue(Array a) : payload_(std::move(a)) {}
  struct ObjectTag {};
  JSONValue(ObjectTag, Object o) : payload_(std::move(o)) {}

  void moveNestedContainersInto(std::vector<JSONValue>& pending);

  Payload payload_{std::monostate{}};
};

}  // namespace mivo
