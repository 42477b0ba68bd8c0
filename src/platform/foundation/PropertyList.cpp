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

plist_t fromValue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return plist_new_bool(v.get<bool>() ? 1 : 0);
    case Value::value_t::number_integer:
      return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
    case Value::value_t::number_unsigned:
      return plist_new_uint(v.get<uint64_t>());
    case Value::value_t::number_float:
      return plist_new_real(v.get<double>());
    case Value::value_t::string:
      return plist_new_string(v.get_ref<const std::string&>().c_str());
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
        plist_array_append_item(a, child);
      }
      return a;
    }
    case Value::value_t::object: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : v.items()) {
        plist_t child = fromValue(item);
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

}  // namespace

std::optional<Value> parsePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  auto length = static_cast<uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), length)) plist_from_bin(bytes.data(), length, &root);
  else plist_from_xml(bytes.data(), length, &root);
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
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

bool writeFileAtomically(const std::string& path, std::string_view contents, unsigned mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const char* p = contents.data();
  std::size_t left = contents.size();
  bool ok = true;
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
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace lumora
