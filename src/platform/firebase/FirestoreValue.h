// The typed values of the document database: what a document's fields hold, kept
// with their kinds (an integer stays an integer, a timestamp keeps its nanoseconds).
//
// Besides the value itself this file holds what the storage needs of it:
// - the body encoding (a compact tagged binary form, decoded with bounds checks),
// - the order key: bytes whose memcmp order is the service's order of values across
//   kinds (null, booleans, numbers, timestamps, strings, bytes, references,
//   geographic points, arrays, maps); keys are prefix-free, so keys of several
//   fields can be concatenated and still compare field by field,
// - field paths ("a.b", "`odd.name`.c") and document/collection path checks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 ... 999,999,999

  static Timestamp now();
  bool operator==(const Timestamp&) const = default;
};

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

// A reference to another document, by its path ("users/alice").
struct DocumentReferenceValue {
  std::string path;
  bool operator==(const DocumentReferenceValue&) const = default;
};

class FieldValue;
using FieldArray = std::vector<FieldValue>;
using FieldMap = std::map<std::string, FieldValue>;

class FieldValue {
 public:
  enum class Type { Null, Boolean, Integer, Double, Timestamp, String, Bytes, Reference, GeoPoint, Array, Map };

  FieldValue() = default;
  FieldValue(std::nullptr_t) {}                           // NOLINT: implicit by design
  FieldValue(bool value) : v_(value) {}                   // NOLINT
  FieldValue(int value) : v_(std::int64_t{value}) {}      // NOLINT
  FieldValue(std::int64_t value) : v_(value) {}           // NOLINT
  FieldValue(double value) : v_(value) {}                 // NOLINT
  FieldValue(const char* value) : v_(std::string(value)) {}  // NOLINT
  FieldValue(std::string value) : v_(std::move(value)) {}  // NOLINT
  FieldValue(Bytes value) : v_(std::move(value)) {}        // NOLINT
  FieldValue(Timestamp value) : v_(value) {}               // NOLINT
  FieldValue(GeoPoint value) : v_(value) {}                // NOLINT
  FieldValue(DocumentReferenceValue value) : v_(std::move(value)) {}  // NOLINT
  FieldValue(FieldArray value) : v_(std::move(value)) {}   // NOLINT
  FieldValue(FieldMap value) : v_(std::move(value)) {}     // NOLINT

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }

  bool boolean() const { return std::get<bool>(v_); }
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }
  double doubleValue() const { return std::get<double>(v_); }
  const Timestamp& timestamp() const { return std::get<Timestamp>(v_); }
  const std::string& string() const { return std::get<std::string>(v_); }
  const Bytes& bytes() const { return std::get<Bytes>(v_); }
  const DocumentReferenceValue& reference() const { return std::get<DocumentReferenceValue>(v_); }
  const GeoPoint& geoPoint() const { return std::get<GeoPoint>(v_); }
  const FieldArray& array() const { return std::get<FieldArray>(v_); }
  const FieldMap& map() const { return std::get<FieldMap>(v_); }
  FieldMap& map() { return std::get<FieldMap>(v_); }

  bool operator==(const FieldValue& other) const = default;

  // A bridge value as a field value: null, booleans, integers (unsigned ones above
  // the 64-bit signed range become doubles), doubles, texts, byte buffers, arrays and
  // dictionaries (maps).
  static FieldValue fromJson(const Value& value);
  static FieldMap mapFromJson(const Value& object);
  // A readable JSON form (for the command line): timestamps as {"seconds",
  // "nanoseconds"}, references as their path, points as {"latitude", "longitude"},
  // bytes as base64 text, non-finite doubles as null.
  Value toJson() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, Timestamp, std::string, Bytes, DocumentReferenceValue,
               GeoPoint, FieldArray, FieldMap>
      v_;
};

Value fieldMapToJson(const FieldMap& map);

// ---- Body encoding ----
std::string encodeBody(const FieldMap& fields);
// Nothing when the bytes are not a body this code wrote (cut short, unknown tags,
// nested deeper than any document the bridge can carry: kMaxJsonDepth levels).
std::optional<FieldMap> decodeBody(std::string_view bytes);

// ---- A document's fields ----
// What a snapshot holds of a document's data: nothing (no such document), or its
// fields. Fields read from storage stay in their stored form (encodeBody's) until
// something reads them: the first read decodes them, once for every copy (copies
// share them), safely from any thread; stored bytes that do not decode read as no
// fields. It reads as std::optional<FieldMap> does.
class DocumentData {
 public:
  DocumentData() = default;
  DocumentData(std::nullopt_t) {}                // NOLINT: implicit by design
  DocumentData(FieldMap fields);                 // NOLINT
  DocumentData(std::optional<FieldMap> fields);  // NOLINT
  // Stored bodies side by side in `bytes`, one document per (offset, size) range,
  // sharing the buffer.
  static std::vector<DocumentData> stored(std::string bytes,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& ranges);
  static DocumentData stored(std::string body);

  bool has_value() const { return slot_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Without a document: an empty map (operator*, operator->), bad_optional_access (value()).
  const FieldMap& operator*() const { return fields(); }
  const FieldMap* operator->() const { return &fields(); }
  const FieldMap& value() const;
  FieldMap value_or(FieldMap fallback) const;
  operator std::optional<FieldMap>() const;  // NOLINT: implicit by design
  // The stored form (empty for fields given as values): what storage holds.
  std::string_view storedBody() const;

  friend bool operator==(const DocumentData& a, const DocumentData& b);
  friend bool operator==(const DocumentData& a, const FieldMap& b) { return a && *a == b; }
  friend bool operator==(const DocumentData& a, std::nullopt_t) { return !a; }

 private:
  struct Slot;
  struct Batch;
  const FieldMap& fields() const;
  std::shared_ptr<Slot> slot_;
};

// ---- Document depth ----
// A document's fields are its first level; a map or an array puts what it holds one
// level further down. The service refuses documents deeper than this.
inline constexpr int kMaxDocumentLevels = 20;
// The "invalid-argument" error text for a document deeper than kMaxDocumentLevels
// (`path` names it), nothing when it fits.
std::optional<std::string> checkDocumentDepth(const FieldMap& fields, std::string_view path);

// ---- Order keys ----
std::string orderKey(const FieldValue& value);
void appendOrderKey(std::string& out, const FieldValue& value);
// The first byte of every key of the value's kind: a range on one kind runs from
// kindLowerBound to kindUpperBound (exclusive).
std::string kindLowerBound(const FieldValue& value);
std::string kindUpperBound(const FieldValue& value);
// The smallest byte string above every string that starts with `prefix`
// (empty: none).
std::string prefixSuccessor(std::string prefix);
// Every byte inverted: the order of prefix-free keys reversed.
std::string invertedKey(std::string key);

// ---- Field paths ----
// "a.b.c" into its segments; a segment may be quoted in backticks ("`a.b`", with
// \` and \\ inside). Nothing for an empty path or an empty segment.
std::optional<std::vector<std::string>> parseFieldPath(std::string_view path);
// The one text form of a segment list (segments quoted only where needed).
std::string canonicalFieldPath(const std::vector<std::string>& segments);
// The value at the segments inside `fields`, nothing when a segment is missing or
// passes through something that is not a map.
const FieldValue* valueAtPath(const FieldMap& fields, const std::vector<std::string>& segments);
// Sets the value at the segments, making (or replacing non-map values with) maps on
// the way.
void setValueAtPath(FieldMap& fields, const std::vector<std::string>& segments, FieldValue value);

// ---- Document and collection paths ----
// Error texts for paths the service refuses: empty segments (a leading, trailing
// or doubled "/"), an even (collection) or odd (document) number of segments, and
// ids "." "..", or of the reserved form "__...__".
std::optional<std::string> checkCollectionPath(std::string_view path);
std::optional<std::string> checkDocumentPath(std::string_view path);
// "a/b/c/d" -> ("a/b/c", "d").
std::pair<std::string, std::string> splitDocumentPath(std::string_view path);

}  // namespace lumora::firebase
