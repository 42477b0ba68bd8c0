// Fuzz target "firestore": Firestore values and queries as script sends them. A JSON
// object is document data (as `addDocumentToFirestoreCollection` and friends take
// it), a JSON array is a query's filter list (as `fetchFirestoreCollection` and the
// collection listeners take it), and every text in the input is also tried as a
// field path and as document and collection paths. Besides not crashing: data kept
// in the store's body encoding reads back the same; a field path in its one text
// form reads back the same segments; a path is never both a document and a
// collection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/firebase/Firestore.h"
#include "platform/firebase/FirestoreValue.h"
#include "platform/foundation/Log.h"
#include "plugins/firebase/FirebasePlugin.h"

namespace fb = lumora::firebase;

namespace {

void tryTexts(const lumora::Value& value, int budget = 64) {
  if (budget <= 0) return;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto segments = fb::parseFieldPath(text)) {
      auto again = fb::parseFieldPath(fb::canonicalFieldPath(*segments));
      if (!again || *again != *segments) std::abort();
    }
    if (!fb::checkDocumentPath(text) && !fb::checkCollectionPath(text)) std::abort();
    return;
  }
  if (value.is_structured()) {
    for (const auto& [key, member] : value.items()) {
      tryTexts(lumora::Value(key), --budget);
      tryTexts(member, --budget);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::LogCapture quiet;
  auto json = lumora::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  if (json->is_object()) {
    const fb::FieldMap fields = fb::FieldValue::mapFromJson(*json);
    auto decoded = fb::decodeBody(fb::encodeBody(fields));
    if (!decoded || *decoded != fields) std::abort();
    FirebasePlugin::sanitiseFirestoreDataDictionary(fields);
  } else if (json->is_array()) {
    auto query = FirebasePlugin::applyFiltersToFirestoreCollectionQuery(*json, fb::Query("things"));
    for (const auto& filter : query.filters()) fb::orderKey(filter.value);
  }
  tryTexts(*json);
  return 0;
}
