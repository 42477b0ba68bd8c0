/*
 * Converts property lists to and from Value trees through libplist, and reads and writes whole
 * files. Reading picks the binary or XML parser, walks the keys of binary input beforehand, then
 * copies the node tree into a Value. Writing builds a node tree first and prints it as XML; one
 * item that cannot be stored makes the whole conversion fail. The node trees are owned here and
 * freed once their contents are copied out.
 */
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include <plist/plist.h>

namespace lumora {

namespace {

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a node and its children recursively. The root has depth 0; a subtree nested deeper than
// the limit becomes null while the rest of the list is kept, which bounds the recursion.
Value toValue(plist_t node, int depth) {
  if (depth > kMaxJsonDepth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Negative integers are stored as their two's complement.
      return static_cast<int64_t>(u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      // The pointer is borrowed from the node, so it is not freed, unlike the copy handed out for
      // data below.
      return s ? std::string(s, length) : std::string();
    }
    case PLIST_DATA: {
      char* data = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &data, &length);
      Value v = makeBytes(std::string_view(data ? data : "", data ? length : 0));
      free(data);
      return v;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Joins both parts into fractional seconds: 10 and 500000 give 10.5.
      return sec + usec / 1e6;
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return u;
    }
    case PLIST_ARRAY: {
      Value out = Value::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) out.push_back(toValue(plist_array_get_item(node, i), depth + 1));
      return out;
    }
    case PLIST_DICT: {
      Value out = Value::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        // A null value marks the end of the dictionary.
        if (!val) {
          free(key);
          break;
        }
        out[key ? key : ""] = toValue(val, depth + 1);
        free(key);
      }
      free(it);
      return out;
    }
    default:
      return nullptr;
  }
}

// Returns a new node owned by the caller, or null when the value or anything inside it cannot be
// stored.
plist_t fromValue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return plist_new_bool(v.get<bool>() ? 1 : 0);
    case Value::value_t::number_integer:
      // The cast keeps the bit pattern: -1 becomes 18446744073709551615, which the cast in toValue
      // turns back into -1.
      return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case Value::value_t::number_unsigned:
      return plist_new_uint(v.get<uint64_t>());
    case Value::value_t::number_float:
      return plist_new_real(v.get<double>());
    case Value::value_t::string: {
      // The list keeps C strings: text holding a NUL byte would be cut short there.
      const auto& text = v.get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) return nullptr;
      return plist_new_string(text.c_str());
    }
    case Value::value_t::binary: {
      const auto& b = v.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case Value::value_t::array: {
      plist_t a = plist_new_array();
      for (const auto& item : v) {
        plist_t child = fromValue(item);
        if (!child) {
          plist_free(a);
          return nullptr;
        }
        // The array now owns the child, so freeing the array after a later failure frees the
        // earlier items too. Dictionaries below work the same way.
        plist_array_append_item(a, child);
      }
      return a;
    }
    case Value::value_t::object: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : v.items()) {
        plist_t child = key.find('\0') == std::string::npos ? fromValue(item) : nullptr;
        if (!child) {
          plist_free(d);
          return nullptr;
        }
        plist_dict_set_item(d, key.c_str(), child);
      }
      return d;
    }
    default:
      return nullptr;
  }
}

// Whether every dictionary key of a binary property list is text without a NUL
// byte. libplist takes such keys but then aborts the process when they are read
// (it checks that a key's length is its C string length), so lists holding one are
// refused before libplist sees them, as are lists whose objects cannot be walked.
bool binaryKeysAreCStrings(std::string_view b) {
  // Objects lie between the 8-byte header and the offset table; the trailer gives the width of
  // offsets and references, the object count and where the table starts.
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  if (b.size() < kHeader + kTrailer) return false;
  // Reads a big-endian integer of 1 to 8 bytes, so 01 02 gives 258. The offset is compared first
  // so that the subtraction cannot wrap.
  auto at = [&](std::size_t offset, std::size_t width, uint64_t* out) {
    if (width == 0 || width > 8 || offset > b.size() || b.size() - offset < width) return false;
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[offset + i]);
    *out = v;
    return true;
  };
  const std::size_t trailer = b.size() - kTrailer;
  const std::size_t offsetSize = static_cast<unsigned char>(b[trailer + 6]);
  const std::size_t refSize = static_cast<unsigned char>(b[trailer + 7]);
  uint64_t objects = 0, table = 0;
  if (!at(trailer + 8, 8, &objects) || !at(trailer + 24, 8, &table)) return false;
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8) return false;
  // Dividing avoids the overflow that multiplying a huge count could cause. With the table at 20,
  // the trailer at 40 and 2-byte offsets, at most 10 objects fit.
  if (table < kHeader || table > trailer || objects > (trailer - table) / offsetSize) return false;
  // An object's marker and length; the length follows as an integer object when the
  // marker's low half is 15.
  auto object = [&](uint64_t index, unsigned* type, uint64_t* count, std::size_t* start) {
    uint64_t offset = 0;
    if (index >= objects || !at(table + index * offsetSize, offsetSize, &offset) || offset < kHeader ||
        offset >= table) {
      return false;
    }
    const auto marker = static_cast<unsigned char>(b[offset]);
    *type = marker >> 4;
    *count = marker & 15;
    *start = offset + 1;
    // The bytes 5F 10 14 show the long form: type 5, low half 15, then a one-byte integer holding
    // 20, so the text starts 3 bytes after the marker.
    if (*count == 15 && (*type == 0x5 || *type == 0x6 || *type == 0xD)) {
      if (*start >= table) return false;
      const auto sized = static_cast<unsigned char>(b[*start]);
      if ((sized >> 4) != 0x1 || (sized & 15) > 3) return false;
      const std::size_t width = std::size_t{1} << (sized & 15);
      if (!at(*start + 1, width, count)) return false;
      *start += 1 + width;
    }
    // Callers subtract the start from the table offset, which must not wrap.
    return *start <= table;
  };
  // Going through the objects by index instead of from the root needs no recursion, and references
  // that form a cycle cannot trap it.
  for (uint64_t i = 0; i < objects; ++i) {
    unsigned type = 0;
    uint64_t count = 0;
    std::size_t start = 0;
    if (!object(i, &type, &count, &start)) return false;
    if (type != 0xD) continue;
    if (count > (table - start) / refSize) return false;
    // A dictionary stores its key references first, then its value references, so the first
    // `count` entries are the keys.
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t key = 0;
      unsigned keyType = 0;
      uint64_t length = 0;
      std::size_t text = 0;
      if (!at(start + k * refSize, refSize, &key) || !object(key, &keyType, &length, &text)) return false;
      if (keyType == 0x5) {
        if (length > table - text) return false;
        if (b.substr(text, length).find('\0') != std::string_view::npos) return false;
      } else if (keyType == 0x6) {
        // The length counts 2-byte units here, and a unit is NUL when both its bytes are zero: 00
        // 41 is the letter A and passes.
        if (length > (table - text) / 2) return false;
        for (uint64_t c = 0; c < length; ++c)
          if (b[text + 2 * c] == 0 && b[text + 2 * c + 1] == 0) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Value> parsePropertyList(std::string_view bytes) {
  // libplist takes a 32-bit length, so larger input is refused before the cast below could cut its
  // size.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  auto length = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), length)) {
    if (!binaryKeysAreCStrings(bytes)) return std::nullopt;
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  return toValue(root, 0);
}

std::optional<Value> readPropertyListFile(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) return std::nullopt;
  return parsePropertyList(*bytes);
}

std::optional<std::string> propertyListXml(const Value& value) {
  plist_t root = fromValue(value);
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return std::nullopt;
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets the fail bit on `buffer`, not on `in`, so it yields an empty string rather
  // than nothing.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

bool writeFileAtomically(const std::string& path, std::string_view contents, unsigned mode) {
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp replaces the X characters in place.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const char* p = contents.data();
  std::size_t left = contents.size();
  bool ok = true;
  // A write may take fewer bytes than asked: if 4 of 10 are written, the next round starts at the
  // fifth with 6 left.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps the target's name from pointing at contents that have not
  // reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // mkstemp creates the file for its owner alone; fchmod sets the requested mode without applying
  // the umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // After any failure the target is untouched and the temporary file is removed.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace lumora
