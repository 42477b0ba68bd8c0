/*
 * Answers questions about one bundle directory from its files: Info.plist values, resource paths
 * and localised texts. Info.plist and the strings tables are read on first use and the outcome is
 * kept, failures included, so the same object does not notice later changes to them on disk. A
 * localised lookup walks the preferred languages and gets each table through that cache, which
 * calls the strings parser on a miss. The main bundle is process-wide state behind its own mutex,
 * and is null until it has been set.
 */
#include "platform/foundation/Bundle.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace lumora {

namespace {

std::mutex gMainMutex;
std::shared_ptr<Bundle> gMainBundle;

// `stat` follows symbolic links, so a link to a regular file counts, while a directory does not.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Decodes UTF-16 text (with a byte-order mark) into UTF-8; strings files are often
// written that way.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    char32_t unit = bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      auto c0 = static_cast<unsigned char>(bytes[i + 2]);
      auto c1 = static_cast<unsigned char>(bytes[i + 3]);
      char32_t low = bigEndian ? (c0 << 8 | c1) : (c1 << 8 | c0);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own increment covers the high one.
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // The size of the code point decides between one and four bytes: 0xE9 is below 0x800 and
    // becomes C3 A9.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  std::lock_guard lock(gMainMutex);
  return gMainBundle;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(gMainMutex);
  gMainBundle = std::move(bundle);
}

const Value& Bundle::infoDictionary() const {
  // Runs once even when several threads ask together; afterwards `info_` is not written again, so
  // the returned reference can be read without a lock.
  std::call_once(infoOnce_, [this] {
    // Set before anything can fail, so that the early returns below leave an empty dictionary to
    // search instead of a null value.
    info_ = Value::object();
    std::string file = path_ + "/Info.plist";
    auto bytes = readFile(file);
    if (!bytes) return;
    auto parsed = parsePropertyList(*bytes);
    if (!parsed || !parsed->is_object()) {
      logf("Could not read {}: not a property list dictionary; using no Info.plist values.", file);
      return;
    }
    info_ = std::move(*parsed);
  });
  return info_;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const Value& info = infoDictionary();
  auto it = info.find(key);
  return it == info.end() ? Value() : *it;
}

std::string Bundle::bundleIdentifier() const {
  return stringOr(infoDictionary(), "CFBundleIdentifier");
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& subdirectory) const {
  if (name.empty()) return std::nullopt;
  // For example, "icon" with type "png" in "img" is looked up as img/icon.png under the bundle
  // path.
  std::string file = type.empty() ? name : name + "." + type;
  std::string dir = subdirectory.empty() ? path_ : path_ + "/" + subdirectory;
  std::string full = dir + "/" + file;
  if (!isRegularFile(full)) return std::nullopt;
  return full;
}

std::vector<std::string> Bundle::preferredLanguages() {
  std::vector<std::string> out;
  // Adds a locale name and then its bare language, without repeats: "de_DE.UTF-8" gives "de-DE"
  // and "de".
  auto add = [&](std::string lang) {
    auto cut = lang.find_first_of(".@");
    if (cut != std::string::npos) lang.resize(cut);
    // Tested after the cut, so "C.UTF-8" is dropped just like "C".
    if (lang.empty() || lang == "C" || lang == "POSIX") return;
    std::replace(lang.begin(), lang.end(), '_', '-');
    for (const std::string& candidate : {lang, lang.substr(0, lang.find('-'))}) {
      if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    }
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string all(list);
    std::size_t start = 0;
    // LANGUAGE is a colon-separated list in order of preference; empty items reach `add` and are
    // dropped there.
    while (start <= all.size()) {
      auto end = all.find(':', start);
      add(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // The first of these that is not empty decides, even when `add` rejects its value: with
  // LC_ALL=C, LANG is not consulted.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) {
      add(v);
      break;
    }
  }
  // Appended only when absent, so an "en" that came from the environment keeps its place ahead of
  // "Base".
  for (const char* fallback : {"Base", "en"}) {
    if (std::find(out.begin(), out.end(), fallback) == out.end()) out.emplace_back(fallback);
  }
  return out;
}

const std::map<std::string, std::string>* Bundle::stringsTable(const std::string& language,
                                                               const std::string& table) const {
  std::string file = path_ + "/" + language + ".lproj/" + table + ".strings";
  // Held through reading and parsing too, so two threads cannot load the same table twice.
  std::lock_guard lock(stringsMutex_);
  auto it = strings_.find(file);
  if (it == strings_.end()) {
    std::optional<std::map<std::string, std::string>> parsed;
    if (auto bytes = readFile(file)) {
      parsed = parseStringsFile(*bytes);
      if (!parsed) logf("Could not read {}: malformed strings file; its texts are not used.", file);
    }
    // A missing or malformed file is stored as an empty optional, which spares later lookups the
    // read and the log line.
    it = strings_.emplace(file, std::move(parsed)).first;
  }
  // The pointer is used after the lock is gone. That holds because entries are neither erased nor
  // changed, and a std::map does not move its nodes on insertion; it lasts as long as the bundle.
  return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& table) const {
  std::string name = table.empty() ? "Localizable" : table;
  for (const auto& language : preferredLanguages()) {
    if (const auto* texts = stringsTable(language, name)) {
      // The search goes on per key, so a table that lacks this text does not hide one from a less
      // preferred language.
      auto it = texts->find(key);
      if (it != texts->end()) return it->second;
    }
  }
  return key;
}

std::optional<std::map<std::string, std::string>> parseStringsFile(std::string_view raw) {
  std::string converted;
  std::string_view text = raw;
  // The byte-order mark picks the decoding; without one the bytes are taken as they are. `text`
  // may view into `converted`, which therefore has to live until the parse ends.
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE) {
    auto u = utf16ToUtf8(raw.substr(2), false);
    if (!u) return std::nullopt;
    converted = std::move(*u);
    text = converted;
  } else if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE &&
             static_cast<unsigned char>(raw[1]) == 0xFF) {
    auto u = utf16ToUtf8(raw.substr(2), true);
    if (!u) return std::nullopt;
    converted = std::move(*u);
    text = converted;
  } else if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
    text = raw.substr(3);
  }

  std::map<std::string, std::string> out;
  std::size_t i = 0;
  // Leaves `i` at the next meaningful character or at the end of the text. False means a block
  // comment that is never closed; a line comment may simply run to the end.
  auto skipSpaceAndComments = [&]() -> bool {
    for (;;) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (text.substr(i, 2) == "//") {
        auto end = text.find('\n', i);
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else if (text.substr(i, 2) == "/*") {
        auto end = text.find("*/", i + 2);
        if (end == std::string_view::npos) return false;
        i = end + 2;
      } else {
        return true;
      }
    }
  };
  // Reads one key or value from `i` and leaves `i` just past it. A quoted token may be empty, an
  // unquoted one may not.
  auto readToken = [&](std::string& token) -> bool {
    token.clear();
    if (i >= text.size()) return false;
    if (text[i] != '"') {
      // Unquoted tokens: letters, digits and a few marks.
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                 text[i] == '_' || text[i] == '.' || text[i] == '-')) {
        token.push_back(text[i++]);
      }
      return !token.empty();
    }
    ++i;
    while (i < text.size() && text[i] != '"') {
      char c = text[i++];
      if (c != '\\') {
        token.push_back(c);
        continue;
      }
      if (i >= text.size()) return false;
      char e = text[i++];
      switch (e) {
        case 'n': token.push_back('\n'); break;
        case 't': token.push_back('\t'); break;
        case 'r': token.push_back('\r'); break;
        case '"': token.push_back('"'); break;
        case '\\': token.push_back('\\'); break;
        case 'U':
        case 'u': {
          if (i + 4 > text.size()) return false;
          std::string hex(text.substr(i, 4));
          char* end = nullptr;
          long cp = std::strtol(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return false;
          i += 4;
          // The four digits become two big-endian bytes, so the UTF-16 decoder does the
          // conversion: "00E9" gives the bytes 00 E9 and then é in UTF-8.
          auto utf8 = utf16ToUtf8(std::string{static_cast<char>(cp >> 8), static_cast<char>(cp & 0xFF)}, true);
          if (!utf8) return false;
          token += *utf8;
          break;
        }
        // An unknown escape loses its backslash and keeps the character.
        default: token.push_back(e); break;
      }
    }
    // The text ended before the closing quote.
    if (i >= text.size()) return false;
    ++i;  // closing quote
    return true;
  };

  std::string key, value;
  for (;;) {
    if (!skipSpaceAndComments()) return std::nullopt;
    // The text may end here, between entries; an end inside an entry makes the whole file
    // malformed.
    if (i >= text.size()) break;
    if (!readToken(key)) return std::nullopt;
    if (!skipSpaceAndComments()) return std::nullopt;
    if (i < text.size() && text[i] == ';') {  // "key"; stands for "key" = "key";
      ++i;
      out[key] = key;
      continue;
    }
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    if (!skipSpaceAndComments()) return std::nullopt;
    if (!readToken(value)) return std::nullopt;
    if (!skipSpaceAndComments()) return std::nullopt;
    if (i >= text.size() || text[i] != ';') return std::nullopt;
    ++i;
    // A key that occurs again replaces the earlier text.
    out[key] = value;
  }
  return out;
}

}  // namespace lumora
