// FirebasePlugin's actions for Cloud Firestore: documents, queries and live listeners.
//
// Every action runs on a background queue. Documents go to the client with their
// types (script's JSON becomes typed field values; time stamps are real
// timestamps), and come back sanitised. Malformed paths, queries the client refuses
// and arguments of the wrong kind are answered with an error result.
//
// Filter lists (fetchFirestoreCollection, listenToFirestoreCollection), applied in
// order; other forms, and "where" with other operators, are ignored:
//   ["where", field, "==" | "<" | ">" | "<=" | ">=" | "array-contains", value, type]
//   ["orderBy", field, "desc" | anything else]
//   ["startAt", values, type]   ["endAt", values, type]
//   ["limit", count]
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bridge/LMRSettings.h"
#include "plugins/firebase/FirebasePlugin.h"

using lumora::Value;
using lumora::firebase::DocumentChangeType;
using lumora::firebase::FieldMap;
using lumora::firebase::FieldValue;
using lumora::firebase::FilterOperator;
using lumora::firebase::FirestoreError;
using lumora::firebase::ListenerRegistration;
using lumora::firebase::Query;

// Pairs each action name with the method that runs for it. The names equal the method names, so
// renaming a method here without its text keeps the name registered for callers.
void FirebasePlugin::addFirestoreActions(LMRActionTable<FirebasePlugin>& actions) {
  actions.add("addDocumentToFirestoreCollection", &FirebasePlugin::addDocumentToFirestoreCollection);
  actions.add("setDocumentInFirestoreCollection", &FirebasePlugin::setDocumentInFirestoreCollection);
  actions.add("updateDocumentInFirestoreCollection", &FirebasePlugin::updateDocumentInFirestoreCollection);
  actions.add("deleteDocumentFromFirestoreCollection", &FirebasePlugin::deleteDocumentFromFirestoreCollection);
  actions.add("documentExistsInFirestoreCollection", &FirebasePlugin::documentExistsInFirestoreCollection);
  actions.add("fetchDocumentInFirestoreCollection", &FirebasePlugin::fetchDocumentInFirestoreCollection);
  actions.add("fetchFirestoreCollection", &FirebasePlugin::fetchFirestoreCollection);
  actions.add("listenToDocumentInFirestoreCollection", &FirebasePlugin::listenToDocumentInFirestoreCollection);
  actions.add("listenToFirestoreCollection", &FirebasePlugin::listenToFirestoreCollection);
  actions.add("removeFirestoreListener", &FirebasePlugin::removeFirestoreListener);
}

namespace {

// A function-local static is built at its first use, with thread-safe initialisation, so the lock
// does not depend on the order in which globals are constructed.
std::mutex& firestoreMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds the instance given to setFirestore, null until then. Take firestoreMutex() before touching
// the reference this returns.
std::shared_ptr<lumora::firebase::Firestore>& firestoreSlot() {
  static std::shared_ptr<lumora::firebase::Firestore> firestore;
  return firestore;
}

// The platform's reading of a value as an integer: numbers truncated (a boolean is
// 1 or 0); texts from their leading decimal digits after white space, a sign and
// zeros (0 without digits, the nearest limit when too large); anything else 0.
std::int64_t integerValue(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(d)) return 0;
    // Casting a double outside the 64-bit range is undefined. The cut at 9.2e18 lies a little
    // below the real limit of about 9.223e18, so values between the two also become the limit.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  if (!value.is_string()) return 0;
  const std::string& text = value.get_ref<const std::string&>();
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // One sign at most is taken. In "--5" the second sign is not a digit, so the loop below never
  // starts and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Tests for overflow before multiplying, since signed overflow is undefined. With n =
    // 922337203685477580 a digit 7 still fits and gives exactly the maximum; for a digit 8 the
    // bound drops to 922337203685477579 and the limit is returned. For a negative text that same
    // digit 8 gives the minimum, which is its exact value.
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    n = n * 10 + digit;
  }
  // n is at most the positive maximum here, so negating it cannot overflow.
  return negative ? -n : n;
}

// The leading decimal number of a text (digits, a fraction, an exponent), 0 without one.
double textDoubleValue(const std::string& text) {
  // The scan only finds where the number ends; the conversion itself is left to from_chars, which,
  // unlike strtod, does not depend on the locale's decimal point.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t start = i;
  // from_chars accepts a leading minus but no leading plus, so the start is moved past a plus
  // while a minus stays inside the range.
  if (i < text.size() && text[i] == '+') start = ++i;
  if (i < text.size() && text[i] == '-') ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers, while "." or "-" alone
  // has none and gives 0.
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with j and moves i only once a digit follows, so "2e" and "2e+" read as 2 and
    // "1.5e3x" as 1500.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  double d = 0;
  std::from_chars(text.data() + start, text.data() + i, d);
  return d;
}

// A number as its decimal text ("5", "2.5").
std::string numberText(const Value& value) {
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return fmt::format("{}", value.get<double>());
}

// The text at `index`, nothing when it is absent or not a text.
std::optional<std::string> textArgument(const LMRInvokedUrlCommand& command, std::size_t index) {
  const Value value = command.argumentAtIndex(index);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Options that count when their position is there at all, whatever it holds.
bool flagPresent(const LMRInvokedUrlCommand& command, std::size_t index) { return command.arguments().size() > index; }

// Operators are matched exactly. Without a result the caller skips the whole "where" entry, so the
// query runs without that condition; a new operator has to be added here to take effect.
std::optional<FilterOperator> filterOperator(const Value& text) {
  if (!text.is_string()) return std::nullopt;
  const std::string& op = text.get_ref<const std::string&>();
  if (op == "==") return FilterOperator::Equal;
  if (op == "<") return FilterOperator::LessThan;
  if (op == ">") return FilterOperator::GreaterThan;
  if (op == "<=") return FilterOperator::LessThanOrEqual;
  if (op == ">=") return FilterOperator::GreaterThanOrEqual;
  if (op == "array-contains") return FilterOperator::ArrayContains;
  return std::nullopt;
}

// There is no default case, which lets the compiler warn when an enumerator is added without a
// text. A value outside the three cases gets "metadata".
const char* changeKind(DocumentChangeType type) {
  switch (type) {
    case DocumentChangeType::Added: return "new";
    case DocumentChangeType::Modified: return "modified";
    case DocumentChangeType::Removed: return "removed";
  }
  return "metadata";
}

// Tells whether the snapshot holds writes the server has not yet confirmed. This is separate from
// isFromCache, which the listeners report beside it.
const char* sourceOf(const lumora::firebase::SnapshotMetadata& metadata) {
  return metadata.hasPendingWrites ? "local" : "remote";
}

}  // namespace

// ---- Instance, values, filters ----

void FirebasePlugin::setFirestore(std::shared_ptr<lumora::firebase::Firestore> firestore) {
  std::lock_guard lock(firestoreMutex());
  // Storing null empties the slot, and firestore() then goes back to the client's default
  // instance.
  firestoreSlot() = std::move(firestore);
}

// Returns a copy of the shared pointer, so an action under way keeps its instance even if
// setFirestore replaces it meanwhile. The inner scope frees the lock before the client is asked
// for its default instance.
std::shared_ptr<lumora::firebase::Firestore> FirebasePlugin::firestore() {
  {
    std::lock_guard lock(firestoreMutex());
    if (firestoreSlot()) return firestoreSlot();
  }
  return lumora::firebase::Firestore::firestore();
}

bool FirebasePlugin::isBoolNumber(const Value& value) { return value.is_boolean(); }

// Brings a filter value to the type named beside it. For ["where", "age", ">=", "21", "integer"]
// the text "21" becomes the number 21. Without the type the default is "string", so even a plain
// 21 is compared as the text "21"; script must name a numeric type to match numeric fields.
Value FirebasePlugin::getFilterValueAsType(const Value& filter, std::size_t valueIndex, std::size_t typeIndex) {
  // An entry too short to hold the value yields null, which the conversions below pass through
  // unchanged.
  Value value = filter.is_array() && filter.size() > valueIndex ? filter[valueIndex] : Value();
  std::string type = "string";
  if (filter.is_array() && filter.size() > typeIndex) {
    // A type that is present but not a text matches none of the named types below, and so ends in
    // the same text conversion as "string".
    type = filter[typeIndex].is_string() ? filter[typeIndex].get<std::string>() : std::string();
  }
  // Booleans count as numbers here, as they do in the platform's number type.
  const bool isNumber = value.is_number() || value.is_boolean();
  if (type == "boolean") {
    if (value.is_boolean()) return value;
    // Any number other than zero counts as true, so 0.5 gives true.
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return lmr_textBoolValue(value.get_ref<const std::string&>());
    return value;
  }
  if (type == "integer" || type == "long") {
    // Only texts are converted. A value that is already a number keeps its own form: 2.5 marked
    // "integer" stays 2.5.
    if (value.is_string()) return integerValue(value);
    return value;
  }
  if (type == "double") {
    if (value.is_string()) return textDoubleValue(value.get_ref<const std::string&>());
    return value;
  }
  // Reached for "string" and for every type name not handled above. Arrays, objects and null fall
  // past this block unchanged, which is how the list of values of a "startAt" or "endAt" gets
  // through whole, its elements unconverted.
  if (isNumber) {
    // Booleans were let in as numbers above and must be picked out before numberText, so that true
    // is written "true" and not as a number.
    if (isBoolNumber(value)) return value.get<bool>() ? "true" : "false";
    return numberText(value);
  }
  return value;
}

// Folds the list into the query: each entry takes the query built so far and replaces it with the
// extended one. An entry that is not an array, is empty or does not begin with a text is skipped,
// and the rest still apply.
Query FirebasePlugin::applyFiltersToFirestoreCollectionQuery(const Value& filters, Query query) {
  if (!filters.is_array()) return query;
  for (const auto& filter : filters) {
    if (!filter.is_array() || filter.empty() || !filter[0].is_string()) continue;
    const std::string& kind = filter[0].get_ref<const std::string&>();
    // Reads a text position of the entry; a missing or non-text one gives an empty text, which is
    // handed to the client as the field name.
    auto text = [&](std::size_t i) {
      return filter.size() > i && filter[i].is_string() ? filter[i].get<std::string>() : std::string();
    };
    if (kind == "where") {
      auto op = filterOperator(filter.size() > 2 ? filter[2] : Value());
      if (!op) continue;
      query = std::move(query).whereField(text(1), *op, FieldValue::fromJson(getFilterValueAsType(filter, 3, 4)));
    } else if (kind == "orderBy") {
      // Anything but "desc", a missing direction included, sorts ascending.
      query = std::move(query).orderBy(text(1), text(2) == "desc");
    } else if (kind == "startAt" || kind == "endAt") {
      // Cursor entries have no field or operator, so value and type sit at positions 1 and 2, not
      // at 3 and 4 as in "where".
      Value values = getFilterValueAsType(filter, 1, 2);
      // Firestore matches cursor values with the orderBy fields position by position, so it needs
      // a list. A single value is wrapped: after type conversion, 10 marked "integer" becomes
      // [10]. A missing value becomes [null].
      if (!values.is_array()) values = Value::array({values});
      auto cursor = FieldValue::fromJson(values).array();
      query = kind == "startAt" ? std::move(query).startAt(std::move(cursor)) : std::move(query).endAt(std::move(cursor));
    } else if (kind == "limit") {
      // integerValue lets script send the count as a number or a text, so "10" limits to 10. A
      // missing count is passed to the client as 0.
      query = std::move(query).limit(integerValue(filter.size() > 1 ? filter[1] : Value()));
    }
  }
  return query;
}

// Turns a typed field value into plain JSON, recursing through arrays here and through maps with
// sanitiseFirestoreDataDictionary. No result means "leave this value out", which differs from a
// JSON null, the result for a stored null.
std::optional<Value> FirebasePlugin::sanitizeFirestoreData(const FieldValue& value) {
  switch (value.type()) {
    case FieldValue::Type::Reference: return Value(value.reference().path);
    case FieldValue::Type::Map: return sanitiseFirestoreDataDictionary(value.map());
    case FieldValue::Type::Array: {
      Value out = Value::array();
      for (const auto& element : value.array()) {
        // An element without a result is dropped and the later ones move up: [1, NaN, 3] becomes
        // [1, 3]. Positions in the answer may therefore differ from those in the document.
        if (auto clean = sanitizeFirestoreData(element)) out.push_back(std::move(*clean));
      }
      return out;
    }
    case FieldValue::Type::Timestamp:
      // Seconds and nanoseconds stay separate integers, because a single double could not carry
      // both at full precision.
      return Value{{"seconds", value.timestamp().seconds}, {"nanoseconds", value.timestamp().nanoseconds}};
    case FieldValue::Type::Double:
      // JSON has no way to write NaN or infinity.
      if (!std::isfinite(value.doubleValue())) return std::nullopt;
      return Value(value.doubleValue());
    case FieldValue::Type::Null: return Value(nullptr);
    case FieldValue::Type::Boolean: return Value(value.boolean());
    case FieldValue::Type::Integer: return Value(value.integer());
    case FieldValue::Type::String: return Value(value.string());
    // In the bridge's byte-buffer form: a raw buffer inside a dictionary cannot be
    // written as JSON and would blank the whole answer.
    case FieldValue::Type::Bytes: return LMRByteBufferObject(value.bytes());
    case FieldValue::Type::GeoPoint:
      return Value{{"latitude", value.geoPoint().latitude}, {"longitude", value.geoPoint().longitude}};
  }
  return std::nullopt;
}

Value FirebasePlugin::sanitiseFirestoreDataDictionary(const FieldMap& data) {
  Value out = Value::object();
  for (const auto& [key, element] : data) {
    // A key whose value has no result is missing from the answer altogether, so script sees an
    // absent field and not a null.
    if (auto clean = sanitizeFirestoreData(element)) out[key] = std::move(*clean);
  }
  return out;
}

// ---- Listener registry ----

std::int64_t FirebasePlugin::saveFirestoreListener(std::shared_ptr<ListenerRegistration> registration) {
  // The registry keeps values as std::any. _removeFirestoreListener must cast to exactly this
  // shared pointer type, so changing the type stored here means changing it there too.
  return storeUnderFreshId(listenerRegistry(), std::any(std::move(registration)));
}

// Takes a listener out of the registry and stops it. The result is false when the id is unknown,
// for example on a second removal of the same id.
bool FirebasePlugin::_removeFirestoreListener(std::int64_t id) {
  auto entry = listenerRegistry().get(id);
  // The entry is fetched first because the registration is still needed once the registry has let
  // go of it. The result of remove decides who goes on when two calls race for one id.
  if (!entry || !listenerRegistry().remove(id)) return false;
  // The pointer form of any_cast gives null for another stored type where the reference form would
  // throw. Such an entry is still removed and reported as a success.
  if (auto* registration = std::any_cast<std::shared_ptr<ListenerRegistration>>(&*entry)) {
    if (*registration) (*registration)->remove();
  }
  return true;
}

// ---- Actions ----

namespace {

// Runs `work` on the command delegate's background queue with the plugin kept alive;
// `command` is answered with an error if it throws.
template <typename Work>
void inBackground(FirebasePlugin& plugin, const LMRInvokedUrlCommand& command, Work work) {
  // shared_from_this needs the plugin to be owned by a shared pointer already; otherwise it throws
  // here, before anything is queued.
  auto self = std::static_pointer_cast<FirebasePlugin>(plugin.shared_from_this());
  // The command is copied into the closure because the caller's reference may be gone by the time
  // the queue runs it. The closure is not mutable, so `work` must be callable as const.
  plugin.runInBackground(command, [self, command, work = std::move(work)] { work(*self, command); });
}

// Joins collection and id, so "users" and "a1" give "users/a1". On a wrong argument it has already
// answered the command; the caller must simply return, or the command would be answered twice.
std::optional<std::string> documentPath(FirebasePlugin& plugin, const LMRInvokedUrlCommand& command,
                                        std::size_t idIndex, std::size_t collectionIndex) {
  auto id = textArgument(command, idIndex);
  auto collection = textArgument(command, collectionIndex);
  if (!id || !collection) {
    plugin.sendPluginErrorWithError("The document id and the collection must be texts", command);
    return std::nullopt;
  }
  return *collection + "/" + *id;
}

}  // namespace

void FirebasePlugin::addDocumentToFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    const Value document = command.argumentAtIndex(0);
    auto collection = textArgument(command, 1);
    if (!document.is_object() || !collection) {
      return self.sendPluginErrorWithError("The document must be an object and the collection a text", command);
    }
    FieldMap data = FieldValue::mapFromJson(document);
    if (flagPresent(command, 2)) {
      // One reading serves both fields, so a new document has equal "created" and "lastUpdate".
      // Both overwrite fields of the same name sent by script.
      const auto now = lumora::firebase::Timestamp::now();
      data["created"] = now;
      data["lastUpdate"] = now;
    }
    // The id is answered at once, the completion may come before or after it: the
    // later of the two answers.
    struct Join {
      // Guards the two fields below. Each side stores its own part under the lock and then looks
      // for the other's; the one that finds it sends the answer, so exactly one of them does.
      std::mutex mutex;
      std::optional<std::string> id;
      // The outer optional says whether the completion has run at all. It is set on success too,
      // when the error inside it is empty.
      std::optional<FirestoreError> outcome;
    };
    auto join = std::make_shared<Join>();
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    // Reads both fields without the lock, which works only because they are set by then and
    // neither is written again.
    auto finish = [plugin, command, join] {
      plugin->handleStringResultWithPotentialError(*join->outcome, command, *join->id);
    };
    // The lock must not be held during this call: a completion run before addDocument returns
    // would try to take the same mutex on the same thread.
    std::string id = firestore()->addDocument(*collection, std::move(data), [join, finish](FirestoreError error) {
      std::unique_lock lock(join->mutex);
      join->outcome = std::move(error);
      if (!join->id) return;
      // Released before answering, so that no plugin code runs under this lock.
      lock.unlock();
      finish();
    });
    std::unique_lock lock(join->mutex);
    join->id = std::move(id);
    // No outcome yet means the completion is still to come; it will find the id and answer.
    if (!join->outcome) return;
    lock.unlock();
    finish();
  });
}

// Arguments are id, document, collection and the time stamp option, an order different from
// addDocumentToFirestoreCollection, which has no id and starts with the document.
void FirebasePlugin::setDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    const Value document = command.argumentAtIndex(1);
    if (!document.is_object()) return self.sendPluginErrorWithError("The document must be an object", command);
    auto path = documentPath(self, command, 0, 2);
    if (!path) return;
    FieldMap data = FieldValue::mapFromJson(document);
    // Only "lastUpdate" is stamped, since the document may already exist and its creation time is
    // not known here.
    if (flagPresent(command, 3)) data["lastUpdate"] = lumora::firebase::Timestamp::now();
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    firestore()->setData(*path, std::move(data), [plugin, command](FirestoreError error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

// Takes its arguments in the same order as setDocumentInFirestoreCollection but goes through
// updateData, which in Firestore changes the named fields and fails if the document does not
// exist.
void FirebasePlugin::updateDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    const Value fields = command.argumentAtIndex(1);
    if (!fields.is_object()) return self.sendPluginErrorWithError("The fields to change must be an object", command);
    auto path = documentPath(self, command, 0, 2);
    if (!path) return;
    FieldMap data = FieldValue::mapFromJson(fields);
    if (flagPresent(command, 3)) data["lastUpdate"] = lumora::firebase::Timestamp::now();
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    firestore()->updateData(*path, std::move(data), [plugin, command](FirestoreError error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

void FirebasePlugin::deleteDocumentFromFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto path = documentPath(self, command, 0, 1);
    if (!path) return;
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    // Firestore does not treat deleting an absent document as an error, so the success answer does
    // not prove that there was one.
    firestore()->deleteDocument(*path, [plugin, command](FirestoreError error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

void FirebasePlugin::documentExistsInFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto path = documentPath(self, command, 0, 1);
    if (!path) return;
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    firestore()->getDocument(*path, [plugin, command](auto snapshot, FirestoreError error) {
      // The null test comes first because a failed read may bring no snapshot. An absent document
      // is the ordinary answer false here, whereas fetchDocumentInFirestoreCollection makes it an
      // error.
      plugin->handleBoolResultWithPotentialError(error, command, snapshot && snapshot->exists());
    });
  });
}

void FirebasePlugin::fetchDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto path = documentPath(self, command, 0, 1);
    if (!path) return;
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    firestore()->getDocument(*path, [plugin, command](auto snapshot, FirestoreError error) {
      if (error) return plugin->sendPluginErrorWithMessage(*error, command);
      // The data is dereferenced only after exists() has confirmed that there is a document.
      if (snapshot && snapshot->exists()) {
        return plugin->sendPluginDictionaryResult(sanitiseFirestoreDataDictionary(*snapshot->data), command,
                                                  command.callbackId());
      }
      plugin->sendPluginErrorWithMessage("Document not found in collection", command);
    });
  });
}

void FirebasePlugin::fetchFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto collection = textArgument(command, 0);
    const Value filters = command.argumentAtIndex(1);
    // Null filters are accepted and leave the query on the whole collection; any other value that
    // is not an array is refused before a query is built.
    if (!collection || !(filters.is_null() || filters.is_array())) {
      return self.sendPluginErrorWithError("The collection must be a text and the filters an array", command);
    }
    Query query(*collection);
    if (!filters.is_null()) query = applyFiltersToFirestoreCollectionQuery(filters, std::move(query));
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    firestore()->getDocuments(query, [plugin, command](auto snapshot, FirestoreError error) {
      if (error) return plugin->sendPluginErrorWithMessage(*error, command);
      // The answer maps document ids to their fields, and stays an empty object when nothing
      // matches.
      Value documents = Value::object();
      // The snapshot is used without a null test, so this line relies on the error return above
      // it.
      for (const auto& document : snapshot->documents) {
        documents[document.id] = sanitiseFirestoreDataDictionary(*document.data);
      }
      plugin->sendPluginDictionaryResult(documents, command, command.callbackId());
    });
  });
}

namespace {

// Once a listener has answered an error its callback is closed: nothing follows.
struct ListenerStream {
  // Held while an event is built and sent, so the events of one listener go out one at a time and
  // none can slip in behind an error. Each listen call has its own stream, shared with its
  // callback.
  std::mutex mutex;
  bool ended = false;
};

}  // namespace

void FirebasePlugin::listenToDocumentInFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto path = documentPath(self, command, 0, 1);
    if (!path) return;
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    auto stream = std::make_shared<ListenerStream>();
    auto registration = firestore()->addDocumentListener(
        *path, flagPresent(command, 2), [plugin, command, stream](auto snapshot, FirestoreError error) {
          std::lock_guard lock(stream->mutex);
          if (stream->ended) return;
          if (error) {
            // Set before the error is sent and under the same lock, so a callback waiting for the
            // mutex finds the stream closed and returns.
            stream->ended = true;
            return plugin->sendPluginErrorWithError(*error, command);
          }
          Value event = {{"eventType", "change"}};
          // When the document is missing or has been deleted the event is still sent, only without
          // the "snapshot" key; script recognises the deletion by that.
          if (snapshot->exists()) event["snapshot"] = sanitiseFirestoreDataDictionary(*snapshot->data);
          event["fromCache"] = snapshot->metadata.isFromCache;
          event["source"] = sourceOf(snapshot->metadata);
          plugin->sendPluginDictionaryResultAndKeepCallback(event, command, command.callbackId());
        });
    // The registration exists only once addDocumentListener has returned, and the callback may
    // already have run by then. Script must therefore be ready for a "change" event before the
    // "id" event.
    const std::int64_t id = saveFirestoreListener(registration);
    plugin->sendPluginDictionaryResultAndKeepCallback({{"eventType", "id"}, {"id", id}}, command, command.callbackId());
  });
}

void FirebasePlugin::listenToFirestoreCollection(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    auto collection = textArgument(command, 0);
    const Value filters = command.argumentAtIndex(1);
    if (!collection || !(filters.is_null() || filters.is_array())) {
      return self.sendPluginErrorWithError("The collection must be a text and the filters an array", command);
    }
    Query query(*collection);
    if (!filters.is_null()) query = applyFiltersToFirestoreCollectionQuery(filters, std::move(query));
    auto plugin = std::static_pointer_cast<FirebasePlugin>(self.shared_from_this());
    auto stream = std::make_shared<ListenerStream>();
    // Works like the document listener, with the same stream rule and the same "id" event, but
    // reports only the documents that changed since the previous snapshot, not the whole result.
    auto registration = firestore()->addQueryListener(
        query, flagPresent(command, 2), [plugin, command, stream](auto snapshot, FirestoreError error) {
          std::lock_guard lock(stream->mutex);
          if (stream->ended) return;
          if (error) {
            stream->ended = true;
            return plugin->sendPluginErrorWithError(*error, command);
          }
          Value event = {{"eventType", "change"}};
          // A snapshot can arrive without document changes, for instance when only its metadata
          // changed. The event is then sent without a "documents" key.
          if (!snapshot->documentChanges.empty()) {
            Value documents = Value::object();
            for (const auto& change : snapshot->documentChanges) {
              const auto& document = change.document;
              // Each document carries its own kind of change and its own metadata, because one
              // snapshot can mix additions, modifications and removals, some of them still
              // unconfirmed.
              documents[document.id] = {
                  {"type", changeKind(change.type)},
                  {"snapshot", sanitiseFirestoreDataDictionary(*document.data)},
                  {"fromCache", document.metadata.isFromCache},
                  {"source", sourceOf(document.metadata)}};
            }
            event["documents"] = std::move(documents);
          }
          plugin->sendPluginDictionaryResultAndKeepCallback(event, command, command.callbackId());
        });
    const std::int64_t id = saveFirestoreListener(registration);
    plugin->sendPluginDictionaryResultAndKeepCallback({{"eventType", "id"}, {"id", id}}, command, command.callbackId());
  });
}

void FirebasePlugin::removeFirestoreListener(const LMRInvokedUrlCommand& command) {
  inBackground(*this, command, [](FirebasePlugin& self, const LMRInvokedUrlCommand& command) {
    // The id may come as a number or a text, so 7 and "7" remove the same listener. An argument
    // without a number reads as 0 and is looked up as that id.
    if (_removeFirestoreListener(integerValue(command.argumentAtIndex(0)))) return self.sendPluginSuccess(command);
    self.sendPluginErrorWithMessage("Listener ID not found", command);
  });
}
