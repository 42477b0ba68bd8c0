/*
 * Lets simulator commands act on the app's local document database as another client would, and
 * turn its network on or off. Requests reach firestoreCommand, which turns the database's callback
 * results into direct replies by blocking in await. The other half, parseFirestoreSimArguments,
 * runs on the command-line side and builds the request objects that these handlers read, so field
 * names and action words must stay the same in both.
 */
#include "platform/sim/FirestoreSimHandlers.h"

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "platform/firebase/FirestoreLocal.h"

namespace lumora {
namespace {

using firebase::FieldMap;
using firebase::FieldValue;
using firebase::FirestoreError;
using firebase::LocalFirestore;

// Longest wait for one completion; after it the command reports a failure instead of blocking its
// thread for good.
constexpr auto kWait = std::chrono::seconds(10);

// Null when the app uses another kind of Firestore client, so callers check the result before
// using it.
std::shared_ptr<LocalFirestore> localClient() {
  return std::dynamic_pointer_cast<LocalFirestore>(firebase::Firestore::firestore());
}

// Waits for a completion of the client (it may run on the thread delivering at the moment).
template <typename T, typename Start>
std::optional<T> await(Start start) {
  // The promise is shared with the callback, so a completion that arrives after the timeout still
  // finds it alive. The callback must run at most once, as a second set_value would throw.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
  return future.get();
}

SimResult firestoreCommand(const Value& request) {
  auto db = localClient();
  if (!db) return SimResult::failure("the app's document database takes no changes from elsewhere");
  const std::string action = stringOr(request, "action");
  const std::string path = stringOr(request, "path");
  if (action == "set" || action == "update" || action == "delete") {
    if (auto error = firebase::checkDocumentPath(path)) return SimResult::failure(*error);
    auto data = request.find("data");
    // Delete carries no data, so only set and update are checked here. This check is also what
    // makes the dereference of data below valid.
    if (action != "delete" && (data == request.end() || !data->is_object())) {
      return SimResult::failure(fmt::format("firestore {} needs a \"data\" object", action));
    }
    FieldMap fields = action == "delete" ? FieldMap{} : FieldValue::mapFromJson(*data);
    // With the network off the change is only queued, and waiting for its completion would block
    // the command. No callback is passed and the reply says "held" at once.
    if (!db->networkEnabled()) {
      // Another client's change reaches the device once it is back online.
      if (action == "set") db->applyRemoteSet(path, std::move(fields), nullptr);
      if (action == "update") db->applyRemoteUpdate(path, std::move(fields), nullptr);
      if (action == "delete") db->applyRemoteDelete(path, nullptr);
      return SimResult::success({{"path", path}, {"held", true}});
    }
    // Capturing by reference works because await calls the lambda before it returns. At most one
    // of the three conditions holds, so fields is moved from only once.
    auto outcome = await<FirestoreError>([&](auto done) {
      if (action == "set") db->applyRemoteSet(path, std::move(fields), done);
      if (action == "update") db->applyRemoteUpdate(path, std::move(fields), done);
      if (action == "delete") db->applyRemoteDelete(path, done);
    });
    // Two layers of optional: the outer one is empty on a timeout, the inner one is empty on
    // success. That is why the error text takes two dereferences.
    if (!outcome) return SimResult::failure("the document database did not answer");
    if (*outcome) return SimResult::failure(**outcome);
    return SimResult::success({{"path", path}});
  }
  if (action == "get") {
    auto outcome = await<std::pair<std::optional<firebase::DocumentSnapshot>, FirestoreError>>(
        [&](auto done) { db->getDocument(path, [done](auto snapshot, FirestoreError error) { done({snapshot, error}); }); });
    if (!outcome) return SimResult::failure("the document database did not answer");
    if (outcome->second) return SimResult::failure(*outcome->second);
    const auto& snapshot = outcome->first;
    // A document that does not exist is a success with a null "document", not a failure, so
    // callers can tell absence from an error.
    return SimResult::success(
        {{"document", snapshot && snapshot->exists() ? firebase::fieldMapToJson(*snapshot->data) : Value(nullptr)}});
  }
  if (action == "query") {
    auto outcome = await<std::pair<std::optional<firebase::QuerySnapshot>, FirestoreError>>([&](auto done) {
      db->getDocuments(firebase::Query(path), [done](auto snapshot, FirestoreError error) { done({snapshot, error}); });
    });
    if (!outcome) return SimResult::failure("the document database did not answer");
    if (outcome->second) return SimResult::failure(*outcome->second);
    // Keyed by document id, so the reply is an object rather than a list and carries no promise
    // about the order of the results.
    Value documents = Value::object();
    for (const auto& document : outcome->first->documents) {
      documents[document.id] = firebase::fieldMapToJson(*document.data);
    }
    return SimResult::success({{"documents", std::move(documents)}});
  }
  return SimResult::failure("\"action\" must be set, update, delete, get or query");
}

}  // namespace

void addFirestoreSimHandlers(SimServer& server) {
  server.setHandler("network", [](const Value& request) {
    const std::string state = stringOr(request, "state");
    if (state != "offline" && state != "online") return SimResult::failure("\"state\" must be offline or online");
    auto db = localClient();
    if (!db) return SimResult::failure("the app's document database has no network switch");
    db->setNetworkEnabled(state == "online");
    return SimResult::success({{"state", state}});
  });
  server.setHandler("firestore", firestoreCommand);
}

// Each failure path writes through error, so it must not be null. For example, the words
// firestore, set, users/a and {"x":1} give action "set", path "users/a" and data {"x":1}.
std::optional<Value> parseFirestoreSimArguments(const std::vector<std::string>& words, std::string* error) {
  Value request = Value::object();
  // An empty list gets an empty command here and is then turned down by the length check further
  // down.
  request["command"] = words.empty() ? std::string() : words[0];
  if (words.size() >= 1 && words[0] == "network") {
    if (words.size() != 2 || (words[1] != "offline" && words[1] != "online")) {
      *error = "network needs offline or online";
      return std::nullopt;
    }
    request["state"] = words[1];
    return request;
  }
  // From here on at least three words exist, which makes reading words[1] and words[2] valid.
  if (words.size() < 3 || words[0] != "firestore") {
    *error = "firestore needs set|update PATH JSON, delete PATH, get PATH or query COLLECTION";
    return std::nullopt;
  }
  const std::string& action = words[1];
  request["action"] = action;
  request["path"] = words[2];
  if (action == "set" || action == "update") {
    if (words.size() != 4) {
      *error = fmt::format("firestore {} needs PATH and a JSON object", action);
      return std::nullopt;
    }
    JsonError jsonError;
    auto data = parseJson(words[3], false, &jsonError);
    if (!data || !data->is_object()) {
      *error = data ? "the document must be a JSON object"
                    : fmt::format("the document is not JSON: {}", jsonError.description);
      return std::nullopt;
    }
    request["data"] = std::move(*data);
    return request;
  }
  if (action == "delete" || action == "get" || action == "query") {
    // The length is already known to be three or more, so a mismatch means at least four words and
    // words[3] can be quoted in the message.
    if (words.size() != 3) {
      *error = fmt::format("unexpected argument '{}'", words[3]);
      return std::nullopt;
    }
    return request;
  }
  *error = fmt::format("unknown firestore action '{}'", action);
  return std::nullopt;
}

}  // namespace lumora
