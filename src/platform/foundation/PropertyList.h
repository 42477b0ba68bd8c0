// Property lists (XML and binary) read into and written from the dynamic value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace lumora {

// Reads a property list in XML or binary form. Dates become seconds since
// 2001-01-01 as doubles, data becomes a byte buffer.
std::optional<Value> parsePropertyList(std::string_view bytes);
std::optional<Value> readPropertyListFile(const std::string& path);

// Writes a value as an XML property list. Null, and text or keys holding a NUL byte,
// cannot be written and fail.
std::optional<std::string> propertyListXml(const Value& value);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// Writes a whole file atomically: a temporary file beside it, flushed, then renamed
// over the target, so that a crash leaves either the old or the new contents.
bool writeFileAtomically(const std::string& path, std::string_view contents, unsigned mode = 0644);

}  // namespace lumora
