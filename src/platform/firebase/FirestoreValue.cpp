/*
 * Converts typed document values between JSON, a stored binary body and sortable byte keys, and
 * holds the helpers for field paths and document paths. encodeBody writes a map of values
 * recursively, and decodeBody takes the same layout apart through Reader, with bounds and depth
 * checks. DocumentData keeps such bodies undecoded in slots that its copies share, and decodes a
 * slot on its first read. Order keys are a separate, one-way form: putKey writes a kind's rank and
 * then a payload that marks its own end, so comparing bytes compares values. A body's tag is the
 * Type number, a key's first byte is the Rank, and the two numberings are independent.
 */
#include "platform/firebase/FirestoreValue.h"

#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "platform/foundation/Base64.h"

namespace lumora::firebase {

Timestamp Timestamp::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  Timestamp t;
  t.seconds = nanos / 1'000'000'000;
  t.nanoseconds = static_cast<std::int32_t>(nanos % 1'000'000'000);
  // Division and remainder round toward zero, so a clock before 1970 gives a negative remainder.
  // Half a second before the epoch comes out as 0 s and -500,000,000 ns, and is turned into -1 s
  // and 500,000,000 ns to keep nanoseconds in their range.
  if (t.nanoseconds < 0) {
    t.nanoseconds += 1'000'000'000;
    t.seconds -= 1;
  }
  return t;
}

FieldValue FieldValue::fromJson(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean: return value.get<bool>();
    case Value::value_t::number_integer: return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Integers have one signed kind here, so an unsigned number that fits becomes the same
      // Integer that a signed one would. From 2^63 up it becomes a Double, which may round it.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case Value::value_t::number_float: return value.get<double>();
    case Value::value_t::string: return value.get<std::string>();
    case Value::value_t::binary: return Bytes(value.get_binary().begin(), value.get_binary().end());
    case Value::value_t::array: {
      FieldArray array;
      array.reserve(value.size());
      for (const auto& element : value) array.push_back(fromJson(element));
      return array;
    }
    case Value::value_t::object: return mapFromJson(value);
    default: return nullptr;
  }
}

// Anything but an object gives an empty map rather than an error, so a caller that must tell the
// two apart has to check first.
FieldMap FieldValue::mapFromJson(const Value& object) {
  FieldMap map;
  if (!object.is_object()) return map;
  for (const auto& [key, element] : object.items()) map.emplace(key, fromJson(element));
  return map;
}

// The way back is not exact: bytes and references turn into plain strings, and timestamps and
// points into objects, which fromJson would read as String and Map values.
Value FieldValue::toJson() const {
  switch (type()) {
    case Type::Null: return nullptr;
    case Type::Boolean: return boolean();
    case Type::Integer: return integer();
    // JSON has no form for NaN or the infinities.
    case Type::Double: return std::isfinite(doubleValue()) ? Value(doubleValue()) : Value(nullptr);
    case Type::Timestamp: return {{"seconds", timestamp().seconds}, {"nanoseconds", timestamp().nanoseconds}};
    case Type::String: return string();
    case Type::Bytes: return base64Encode(bytes());
    case Type::Reference: return reference().path;
    case Type::GeoPoint: return {{"latitude", geoPoint().latitude}, {"longitude", geoPoint().longitude}};
    case Type::Array: {
      Value out = Value::array();
      for (const auto& element : array()) out.push_back(element.toJson());
      return out;
    }
    case Type::Map: return fieldMapToJson(map());
  }
  return nullptr;
}

Value fieldMapToJson(const FieldMap& map) {
  Value out = Value::object();
  for (const auto& [key, element] : map) out[key] = element.toJson();
  return out;
}

// ---- Body encoding ----
//
// A value is a tag byte (its Type) and a payload: booleans one byte, integers and
// doubles 8 bytes little-endian, timestamps 8 + 4 bytes, points 2 x 8 bytes, texts,
// bytes and references a varint length and the bytes, arrays a varint count and the
// values, maps a varint count and (key text, value) pairs. A body is a map's payload.

namespace {

// Every level counts once, maps and arrays alike; a document's fields are level 1.
// The limit reads back whatever the bridge could ever have written (its JSON
// nesting limit), whatever the write checks of the day.
constexpr int kMaxDepth = kMaxJsonDepth;

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// AC 02, and anything below 128 takes one byte.
void putVarint(std::string& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

void putFixed(std::string& out, std::uint64_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

void putText(std::string& out, std::string_view text) {
  putVarint(out, text.size());
  out.append(text);
}

// Declared ahead because maps and values encode each other recursively.
void encodeMapPayload(std::string& out, const FieldMap& map);

void encodeValue(std::string& out, const FieldValue& value) {
  // The tag is the Type number, which is also the index of the alternative in the value's variant.
  // Reordering either list, or inserting into the middle, would make bodies already stored read
  // back as other kinds; a new kind belongs at the end of both.
  out.push_back(static_cast<char>(value.type()));
  switch (value.type()) {
    case FieldValue::Type::Null: break;
    case FieldValue::Type::Boolean: out.push_back(value.boolean() ? 1 : 0); break;
    case FieldValue::Type::Integer: putFixed(out, static_cast<std::uint64_t>(value.integer()), 8); break;
    // The bits are copied as they are, so -0, NaN and the infinities survive a round trip through
    // the body.
    case FieldValue::Type::Double: putFixed(out, std::bit_cast<std::uint64_t>(value.doubleValue()), 8); break;
    case FieldValue::Type::Timestamp:
      putFixed(out, static_cast<std::uint64_t>(value.timestamp().seconds), 8);
      putFixed(out, static_cast<std::uint32_t>(value.timestamp().nanoseconds), 4);
      break;
    case FieldValue::Type::String: putText(out, value.string()); break;
    case FieldValue::Type::Bytes:
      putText(out, std::string_view(reinterpret_cast<const char*>(value.bytes().data()), value.bytes().size()));
      break;
    case FieldValue::Type::Reference: putText(out, value.reference().path); break;
    case FieldValue::Type::GeoPoint:
      putFixed(out, std::bit_cast<std::uint64_t>(value.geoPoint().latitude), 8);
      putFixed(out, std::bit_cast<std::uint64_t>(value.geoPoint().longitude), 8);
      break;
    case FieldValue::Type::Array:
      putVarint(out, value.array().size());
      for (const auto& element : value.array()) encodeValue(out, element);
      break;
    case FieldValue::Type::Map: encodeMapPayload(out, value.map()); break;
  }
}

void encodeMapPayload(std::string& out, const FieldMap& map) {
  putVarint(out, map.size());
  for (const auto& [key, element] : map) {
    putText(out, key);
    encodeValue(out, element);
  }
}

// A cursor over bytes it does not own. Each read checks what is left before it takes anything, so
// pos_ never passes the end and the subtraction size - pos_ cannot wrap around. A failed read
// gives nothing and does not move the cursor back, so the whole decoding has to be given up at the
// first failure.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool atEnd() const { return pos_ == bytes_.size(); }

  std::optional<std::uint64_t> varint() {
    std::uint64_t n = 0;
    // Shifts 0 to 63 allow ten bytes, enough for 64 bits. A tenth byte that still asks for another
    // ends the read with nothing.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(bytes_[pos_++]);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return n;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> fixed(int count) {
    if (bytes_.size() - pos_ < static_cast<std::size_t>(count)) return std::nullopt;
    std::uint64_t n = 0;
    for (int i = 0; i < count; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += count;
    return n;
  }
  // The result points into the reader's bytes; callers copy it into a string or byte buffer of
  // their own before they keep it.
  std::optional<std::string_view> text() {
    auto size = varint();
    // Comparing the size with what is left, instead of adding it to pos_, avoids an overflow when
    // the size read is huge.
    if (!size || *size > bytes_.size() - pos_) return std::nullopt;
    auto out = bytes_.substr(pos_, *size);
    pos_ += *size;
    return out;
  }
  std::optional<FieldMap> mapPayload(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto count = varint();
    // An entry takes at least two bytes (a key length and a tag), so a count above the bytes left
    // cannot be met and is refused before the loop starts.
    if (!count || *count > bytes_.size() - pos_) return std::nullopt;
    FieldMap map;
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto key = text();
      if (!key) return std::nullopt;
      auto element = value(depth + 1);
      if (!element) return std::nullopt;
      // encodeMapPayload writes each key once, as its source is a map; should a key come twice in
      // the bytes, the later value wins.
      map.insert_or_assign(std::string(*key), std::move(*element));
    }
    return map;
  }
  std::optional<FieldValue> value(int depth) {
    // Called with the level of the value itself. Checking it on entry bounds the recursion, since
    // arrays and maps pass depth + 1 for what they hold.
    if (depth > kMaxDepth || pos_ >= bytes_.size()) return std::nullopt;
    const auto tag = static_cast<unsigned char>(bytes_[pos_++]);
    switch (static_cast<FieldValue::Type>(tag)) {
      case FieldValue::Type::Null: return FieldValue();
      case FieldValue::Type::Boolean: {
        auto b = fixed(1);
        if (!b) return std::nullopt;
        return FieldValue(*b != 0);
      }
      case FieldValue::Type::Integer: {
        auto n = fixed(8);
        if (!n) return std::nullopt;
        return FieldValue(static_cast<std::int64_t>(*n));
      }
      case FieldValue::Type::Double: {
        auto n = fixed(8);
        if (!n) return std::nullopt;
        return FieldValue(std::bit_cast<double>(*n));
      }
      case FieldValue::Type::Timestamp: {
        auto s = fixed(8);
        auto ns = fixed(4);
        if (!s || !ns) return std::nullopt;
        return FieldValue(Timestamp{static_cast<std::int64_t>(*s), static_cast<std::int32_t>(*ns)});
      }
      case FieldValue::Type::String: {
        auto t = text();
        if (!t) return std::nullopt;
        return FieldValue(std::string(*t));
      }
      case FieldValue::Type::Bytes: {
        auto t = text();
        if (!t) return std::nullopt;
        return FieldValue(Bytes(t->begin(), t->end()));
      }
      case FieldValue::Type::Reference: {
        auto t = text();
        if (!t) return std::nullopt;
        return FieldValue(DocumentReferenceValue{std::string(*t)});
      }
      case FieldValue::Type::GeoPoint: {
        auto lat = fixed(8);
        auto lng = fixed(8);
        if (!lat || !lng) return std::nullopt;
        return FieldValue(GeoPoint{std::bit_cast<double>(*lat), std::bit_cast<double>(*lng)});
      }
      case FieldValue::Type::Array: {
        auto count = varint();
        // Every element takes at least its tag byte, so this check also limits what the reserve
        // below can ask for to the number of bytes left.
        if (!count || *count > bytes_.size() - pos_) return std::nullopt;
        FieldArray array;
        array.reserve(*count);
        for (std::uint64_t i = 0; i < *count; ++i) {
          auto element = value(depth + 1);
          if (!element) return std::nullopt;
          array.push_back(std::move(*element));
        }
        return FieldValue(std::move(array));
      }
      case FieldValue::Type::Map: {
        auto map = mapPayload(depth);
        if (!map) return std::nullopt;
        return FieldValue(std::move(*map));
      }
    }
    // Reached for a tag that matches no kind.
    return std::nullopt;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encodeBody(const FieldMap& fields) {
  std::string out;
  encodeMapPayload(out, fields);
  return out;
}

// Empty input is not an empty document: a map without entries is the single byte 00, while no
// bytes at all give nothing.
std::optional<FieldMap> decodeBody(std::string_view bytes) {
  Reader reader(bytes);
  // The outermost map is depth 0, which puts the document's fields at level 1.
  auto map = reader.mapPayload(0);
  // Bytes left over after the map mean that this is not one whole body, so they fail the decoding
  // as well.
  if (!map || !reader.atEnd()) return std::nullopt;
  return map;
}

// ---- A document's fields ----

struct DocumentData::Slot {
  std::string_view body;  // inside the memory that owns the slot
  // Guards the change from body to fields. Fields are filled before or inside this one call and
  // only read afterwards, which is what lets threads share them without a lock.
  std::once_flag decoded;
  FieldMap fields;
};

// Documents read together share one allocation for their slots and one for their bodies.
struct DocumentData::Batch {
  // Every slot's body is a view into this string, so it must not change once the slots are set up.
  std::string bytes;
  std::unique_ptr<Slot[]> slots;
};

DocumentData::DocumentData(FieldMap fields) : slot_(std::make_shared<Slot>()) {
  slot_->fields = std::move(fields);
  // Uses up the flag, so fields() never tries to decode the empty body of a slot whose fields were
  // given directly.
  std::call_once(slot_->decoded, [] {});
}

DocumentData::DocumentData(std::optional<FieldMap> fields) {
  if (fields) *this = DocumentData(std::move(*fields));
}

std::vector<DocumentData> DocumentData::stored(std::string bytes,
                                               const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  std::vector<DocumentData> out(ranges.size());
  if (ranges.empty()) return out;
  auto batch = std::make_shared<Batch>();
  // The bytes must reach their final place before any view is taken: moving a short string copies
  // its characters, and views into the old one would be left dangling.
  batch->bytes = std::move(bytes);
  batch->slots = std::make_unique<Slot[]>(ranges.size());
  const std::string_view all = batch->bytes;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    Slot* slot = &batch->slots[i];
    // An offset past the end of the bytes throws std::out_of_range, and a size that runs too far
    // is cut at the end.
    slot->body = all.substr(ranges[i].first, ranges[i].second);
    // This pointer leads to one slot but shares ownership of the whole batch. No slot is allocated
    // on its own, and in return one surviving document keeps the bytes and slots of all its
    // neighbours in memory.
    out[i].slot_ = std::shared_ptr<Slot>(batch, slot);
  }
  return out;
}

DocumentData DocumentData::stored(std::string body) {
  // Read before the move below, which leaves the body's size unspecified.
  const std::size_t size = body.size();
  return std::move(stored(std::move(body), {{0, size}}).front());
}

// The reference points into the shared slot, so it is valid while some copy of this document
// exists. Without a document it is one static empty map.
const FieldMap& DocumentData::fields() const {
  static const FieldMap kNone;
  if (!slot_) return kNone;
  Slot& slot = *slot_;
  // The first reader decodes while others arriving at the same time wait for it. A failed decoding
  // leaves the fields empty and is not tried again.
  std::call_once(slot.decoded, [&slot] {
    if (auto decoded = decodeBody(slot.body)) slot.fields = std::move(*decoded);
  });
  return slot.fields;
}

const FieldMap& DocumentData::value() const {
  if (!slot_) throw std::bad_optional_access();
  return fields();
}

FieldMap DocumentData::value_or(FieldMap fallback) const { return slot_ ? fields() : std::move(fallback); }

DocumentData::operator std::optional<FieldMap>() const {
  if (!slot_) return std::nullopt;
  return fields();
}

// The view is valid only as long as some document of the same batch is alive.
std::string_view DocumentData::storedBody() const { return slot_ ? slot_->body : std::string_view(); }

bool operator==(const DocumentData& a, const DocumentData& b) {
  if (a.has_value() != b.has_value()) return false;
  // Copies share a slot and are equal without decoding anything. This also makes a document that
  // holds NaN equal to its copies, though NaN differs from itself when two separate slots are
  // compared field by field.
  if (!a || a.slot_ == b.slot_) return true;
  return *a == *b;
}

// ---- Document depth ----

namespace {

// The level is that of the value itself, whatever its kind. With a limit of 20, a map at level 20
// passes when it is empty and fails when it holds anything, as its contents would be level 21. The
// recursion ends at the first value past the limit.
bool deeperThan(const FieldValue& value, int level, int limit) {
  if (level > limit) return true;
  if (value.type() == FieldValue::Type::Array) {
    for (const auto& element : value.array()) {
      if (deeperThan(element, level + 1, limit)) return true;
    }
  } else if (value.type() == FieldValue::Type::Map) {
    for (const auto& [key, element] : value.map()) {
      if (deeperThan(element, level + 1, limit)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> checkDocumentDepth(const FieldMap& fields, std::string_view path) {
  for (const auto& [key, value] : fields) {
    if (deeperThan(value, 1, kMaxDocumentLevels)) {
      return fmt::format(
          "invalid-argument: The document {} is nested more than {} levels deep (each map or array adds a level)",
          path, kMaxDocumentLevels);
    }
  }
  return std::nullopt;
}

// ---- Order keys ----
//
// The first byte is the kind's rank; 0x00 never starts a key, so it can end a list.
// Texts and bytes are escaped (0x00 -> 00 FF) and end with 00 01, which keeps a
// shorter text before every longer one that it begins.

namespace {

// The numbers set the order between kinds and leave 0 free as the end mark of lists.
// kindUpperBound relies on rank + 1 being above every key of the rank.
enum Rank : char {
  kNullRank = 1,
  kBooleanRank = 2,
  kNumberRank = 3,
  kTimestampRank = 4,
  kStringRank = 5,
  kBytesRank = 6,
  kReferenceRank = 7,
  kGeoPointRank = 8,
  kArrayRank = 9,
  kMapRank = 10,
};

char rankOf(FieldValue::Type type) {
  switch (type) {
    case FieldValue::Type::Null: return kNullRank;
    case FieldValue::Type::Boolean: return kBooleanRank;
    // Integers and doubles share a rank so that 1 and 1.5 sort by value and not by kind.
    case FieldValue::Type::Integer:
    case FieldValue::Type::Double: return kNumberRank;
    case FieldValue::Type::Timestamp: return kTimestampRank;
    case FieldValue::Type::String: return kStringRank;
    case FieldValue::Type::Bytes: return kBytesRank;
    case FieldValue::Type::Reference: return kReferenceRank;
    case FieldValue::Type::GeoPoint: return kGeoPointRank;
    case FieldValue::Type::Array: return kArrayRank;
    case FieldValue::Type::Map: return kMapRank;
  }
  return kNullRank;
}

// Highest byte first, unlike putFixed, because a byte comparison has to meet the most significant
// part first.
void putBigEndian(std::string& out, std::uint64_t n, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// A double's bits arranged so that unsigned comparison is numeric comparison.
void putOrderedDouble(std::string& out, double d) {
  if (d == 0) d = 0;  // -0 sorts with 0
  auto bits = std::bit_cast<std::uint64_t>(d);
  // Positive numbers get the top bit set and so land above all negative ones. Negative numbers
  // have every bit flipped, since their raw bits grow with their magnitude: 1.0 (3FF0...) becomes
  // BFF0..., and -1.0 (BFF0...) becomes 400F....
  bits = (bits & (1ULL << 63)) ? ~bits : bits | (1ULL << 63);
  putBigEndian(out, bits, 8);
}

void putOrderedInt(std::string& out, std::int64_t n) {
  // Flipping the sign bit moves the signed range onto the unsigned one in order: -1 becomes
  // 7FFF...FF and 0 becomes 8000...00.
  putBigEndian(out, static_cast<std::uint64_t>(n) ^ (1ULL << 63), 8);
}

// For example "a" gives 61 00 01, "a" with a zero byte after it gives 61 00 FF 00 01, and "ab"
// gives 61 62 00 01, which sort in that order.
void putEscaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    out.push_back(c);
    if (c == '\0') out.push_back(static_cast<char>(0xFF));
  }
  out.push_back('\0');
  out.push_back('\x01');
}

// Numbers: NaN first, then by value; an integer and a double of equal value give
// the same key. The double's key alone would tie integers beyond 2^53, so an exact
// integer part follows (for doubles: their integral value, or 0 when they have a
// fraction, which never ties with an integer).
void putNumber(std::string& out, const FieldValue& value) {
  if (value.type() == FieldValue::Type::Double && std::isnan(value.doubleValue())) {
    out.push_back('\0');
    return;
  }
  out.push_back('\x01');
  std::int64_t exact = 0;
  bool beyond = false;  // the double 2^63, one above the largest integer
  double d;
  if (value.type() == FieldValue::Type::Integer) {
    exact = value.integer();
    // Rounds beyond 2^53: 9007199254740993 gets the same double as 9007199254740992, and the exact
    // part written after it puts the two in order.
    d = static_cast<double>(exact);
  } else {
    d = value.doubleValue();
    if (std::trunc(d) == d && std::isfinite(d)) {
      // Converting a double outside the 64-bit range to an integer is undefined, so both ends are
      // clamped. The largest integer, 2^63 - 1, also rounds to the double 2^63 and has the same
      // exact part, which leaves only the last byte to tell them apart.
      if (d >= 9223372036854775808.0) {
        exact = std::numeric_limits<std::int64_t>::max();
        beyond = true;
      } else if (d < -9223372036854775808.0) {
        exact = std::numeric_limits<std::int64_t>::min();
      } else {
        exact = static_cast<std::int64_t>(d);
      }
    }
  }
  putOrderedDouble(out, d);
  putOrderedInt(out, exact);
  out.push_back(beyond ? '\x01' : '\0');
}

// Every payload is of fixed length or carries an end mark, so no key is the beginning of another.
// Lists, maps and callers of appendOrderKey can therefore write keys one after the other.
void putKey(std::string& out, const FieldValue& value) {
  out.push_back(rankOf(value.type()));
  switch (value.type()) {
    case FieldValue::Type::Null: break;
    case FieldValue::Type::Boolean: out.push_back(value.boolean() ? '\x01' : '\0'); break;
    case FieldValue::Type::Integer:
    case FieldValue::Type::Double: putNumber(out, value); break;
    case FieldValue::Type::Timestamp:
      putOrderedInt(out, value.timestamp().seconds);
      putBigEndian(out, static_cast<std::uint32_t>(value.timestamp().nanoseconds), 4);
      break;
    case FieldValue::Type::String: putEscaped(out, value.string()); break;
    case FieldValue::Type::Bytes:
      putEscaped(out, std::string_view(reinterpret_cast<const char*>(value.bytes().data()), value.bytes().size()));
      break;
    case FieldValue::Type::Reference: {
      // Segment by segment, so "a/b" sorts before "a!/b" as the service does.
      std::string_view path = value.reference().path;
      std::size_t start = 0;
      // Running up to and including the size visits the last segment, and an empty one after a
      // trailing slash.
      while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        putEscaped(out, path.substr(start, slash - start));
        start = slash + 1;
      }
      // Two zero bytes, because a single one could also begin an empty segment (00 01) or one that
      // starts with a zero byte (00 FF). The pair is below both, so a path sorts before the longer
      // paths that continue it.
      out.push_back('\0');
      out.push_back('\0');
      break;
    }
    case FieldValue::Type::GeoPoint:
      putOrderedDouble(out, value.geoPoint().latitude);
      putOrderedDouble(out, value.geoPoint().longitude);
      break;
    case FieldValue::Type::Array:
      for (const auto& element : value.array()) putKey(out, element);
      // Below every rank, so [1] sorts before [1, 2].
      out.push_back('\0');
      break;
    case FieldValue::Type::Map:
      for (const auto& [key, element] : value.map()) {
        // Announces another entry and is above the closing 0, so a map sorts before one that has
        // the same entries and more. Entries come in key order, which makes the key independent of
        // how the map was filled.
        out.push_back('\x01');
        putEscaped(out, key);
        putKey(out, element);
      }
      out.push_back('\0');
      break;
  }
}

}  // namespace

std::string orderKey(const FieldValue& value) {
  std::string out;
  putKey(out, value);
  return out;
}

void appendOrderKey(std::string& out, const FieldValue& value) { putKey(out, value); }

std::string kindLowerBound(const FieldValue& value) {
  std::string out(1, rankOf(value.type()));
  if (out[0] == kNumberRank) out.push_back('\x01');  // NaN is below every number and compares with none
  return out;
}

std::string kindUpperBound(const FieldValue& value) { return std::string(1, static_cast<char>(rankOf(value.type()) + 1)); }

// Trailing FF bytes cannot be raised and are dropped first: 61 FF becomes 62. A prefix that is
// empty or all FF has no successor and gives the empty string.
std::string prefixSuccessor(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The keys must be prefix-free for this: if one key began another, the shorter would still sort
// first after inversion.
std::string invertedKey(std::string key) {
  for (char& c : key) c = static_cast<char>(~static_cast<unsigned char>(c));
  return key;
}

// ---- Field paths ----

std::optional<std::vector<std::string>> parseFieldPath(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  // wasQuoted remembers that the current segment had backticks, which is what tells a deliberately
  // empty name (two backticks) from a missing one, as in "a..b".
  bool quoted = false, wasQuoted = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (quoted) {
      // Inside quotes a backslash takes the next character as it is; outside them it is an
      // ordinary character.
      if (c == '\\' && i + 1 < path.size()) {
        current.push_back(path[++i]);
      } else if (c == '`') {
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == '`') {
      quoted = wasQuoted = true;
    } else if (c == '.') {
      if (current.empty() && !wasQuoted) return std::nullopt;
      segments.push_back(std::move(current));
      current.clear();
      wasQuoted = false;
    } else {
      current.push_back(c);
    }
  }
  // Refuses an unclosed quote, an empty path and a trailing dot.
  if (quoted || (current.empty() && !wasQuoted)) return std::nullopt;
  segments.push_back(std::move(current));
  return segments;
}

std::string canonicalFieldPath(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out.push_back('.');
    // A name that is empty, starts with a digit or holds anything but letters, digits and
    // underscores is quoted: "first_name" stays as it is, while "1st" and "a.b" get backticks.
    // parseFieldPath reads either form back to the same segments.
    bool plain = !segment.empty() && !std::isdigit(static_cast<unsigned char>(segment[0]));
    for (char c : segment) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
    }
    if (plain) {
      out += segment;
      continue;
    }
    out.push_back('`');
    for (char c : segment) {
      if (c == '`' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('`');
  }
  return out;
}

// The pointer leads into the given fields and lasts only while that entry does. An empty segment
// list also finds nothing.
const FieldValue* valueAtPath(const FieldMap& fields, const std::vector<std::string>& segments) {
  const FieldMap* map = &fields;
  const FieldValue* found = nullptr;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!map) return nullptr;
    auto it = map->find(segments[i]);
    if (it == map->end()) return nullptr;
    found = &it->second;
    // A value that is not a map ends the walk only if another segment follows, so the last segment
    // may name any kind.
    map = found->type() == FieldValue::Type::Map ? &found->map() : nullptr;
  }
  return found;
}

// Needs at least one segment, since the last one is used without a check. Maps on the way are kept
// with their other entries; a scalar or an array in the way is replaced by an empty map and lost.
void setValueAtPath(FieldMap& fields, const std::vector<std::string>& segments, FieldValue value) {
  FieldMap* map = &fields;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    FieldValue& slot = (*map)[segments[i]];
    if (slot.type() != FieldValue::Type::Map) slot = FieldMap{};
    map = &slot.map();
  }
  (*map)[segments.back()] = std::move(value);
}

// ---- Paths ----

namespace {

std::optional<std::string> checkPath(std::string_view path, bool document) {
  const char* kind = document ? "document" : "collection";
  if (path.empty()) return fmt::format("Invalid {} path: the path is empty", kind);
  std::size_t count = 0, start = 0;
  // Including the size itself makes a trailing slash yield one more, empty segment, which is then
  // refused: "a/b/" fails here and not in the count.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    if (segment.empty()) {
      return fmt::format("Invalid path ({}). Paths must not contain // in them, nor begin or end with /", path);
    }
    if (segment == "." || segment == ".." ||
        (segment.size() >= 4 && segment.starts_with("__") && segment.ends_with("__"))) {
      return fmt::format("Invalid path ({}). The id \"{}\" is reserved", path, segment);
    }
    ++count;
    start = slash + 1;
  }
  // Collections and ids alternate, starting with a collection, so "users/alice" (2) is a document
  // and "users" (1) a collection.
  if (document && count % 2 != 0) {
    return fmt::format(
        "Invalid document reference. Document references must have an even number of segments, but {} has {}", path,
        count);
  }
  if (!document && count % 2 != 1) {
    return fmt::format(
        "Invalid collection reference. Collection references must have an odd number of segments, but {} has {}",
        path, count);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkCollectionPath(std::string_view path) { return checkPath(path, false); }
std::optional<std::string> checkDocumentPath(std::string_view path) { return checkPath(path, true); }

// Does no checking of its own; a path without a slash gives an empty collection and the whole text
// as the id.
std::pair<std::string, std::string> splitDocumentPath(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace lumora::firebase
