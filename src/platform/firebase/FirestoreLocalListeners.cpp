/*
 * Keeps snapshot listeners up to date and delivers their results. Adding a listener registers its
 * state and evaluates it at once under mutex_; later, notifyLocked evaluates the listeners of a
 * changed collection again. An evaluation compares the fresh rows with what the state last saw,
 * stores the new state and posts a callback only when something the listener asked for differs.
 * The posted snapshot callbacks share ownership of the state, take its callMutex and check active,
 * which is how a removal stops deliveries already queued.
 */
#include "platform/firebase/FirestoreLocal.h"
#include "platform/firebase/FirestoreLocalInternal.h"

#include <set>

#include <fmt/format.h>

namespace lumora::firebase {

using namespace firestore_local;

namespace {

// The caller's handle on a listener. It holds the client weakly, so keeping the handle does not
// keep the client alive, and destroying the handle without remove() leaves the listener
// registered.
class Registration : public ListenerRegistration {
 public:
  Registration(std::weak_ptr<LocalFirestore> client, std::shared_ptr<LocalFirestore::ListenerState> state,
               std::function<void(std::uint64_t)> remover)
      : client_(std::move(client)), state_(std::move(state)), remover_(std::move(remover)) {}
  ~Registration() override = default;
  void remove() override {
    auto state = state_;
    if (!state) return;
    // Cleared before anything else, so that a snapshot callback already posted but not started
    // finds active false and does nothing.
    state->active = false;
    // A refused registration has an empty client_ and a null remover_; this test keeps that empty
    // function from being called. A second remove() only erases an id that is no longer there.
    if (client_.lock()) remover_(state->id);
    // Wait for a call in progress on another thread (a call on this thread holds it already).
    std::lock_guard wait(state->callMutex);
  }

 private:
  std::weak_ptr<LocalFirestore> client_;
  std::shared_ptr<LocalFirestore::ListenerState> state_;
  std::function<void(std::uint64_t)> remover_;
};

}  // namespace

// ---- Listeners ----

std::shared_ptr<ListenerRegistration> LocalFirestore::addDocumentListener(const std::string& documentPath,
                                                                          bool includeMetadataChanges,
                                                                          DocumentListener listener) {
  auto state = std::make_shared<ListenerState>();
  state->isDocument = true;
  state->includeMetadata = includeMetadataChanges;
  state->documentListener = std::move(listener);
  // A bad path still yields a registration, and the error reaches the listener through post()
  // instead of a return value. The state never enters listeners_.
  if (auto error = checkDocumentPath(documentPath)) {
    post([state, error] { state->documentListener(std::nullopt, error); });
    drainLater();
    return std::make_shared<Registration>(std::weak_ptr<LocalFirestore>(), state, nullptr);
  }
  std::tie(state->collection, state->documentId) = splitDocumentPath(documentPath);
  {
    // Registration and first evaluation share one lock, so no change evaluated under mutex_ can
    // slip in between them.
    std::lock_guard lock(mutex_);
    state->id = nextListenerId_++;
    listeners_.emplace(state->id, state);
    evaluateDocumentLocked(state, true);
  }
  drainLater();
  std::weak_ptr<LocalFirestore> weak = weak_from_this();
  return std::make_shared<Registration>(weak, state, [weak](std::uint64_t id) {
    if (auto self = weak.lock()) self->removeListener(id);
  });
}

std::shared_ptr<ListenerRegistration> LocalFirestore::addQueryListener(const Query& query,
                                                                       bool includeMetadataChanges,
                                                                       QueryListener listener) {
  auto state = std::make_shared<ListenerState>();
  state->includeMetadata = includeMetadataChanges;
  state->queryListener = std::move(listener);
  state->collection = query.collectionPath();
  FirestoreError error;
  {
    std::lock_guard lock(mutex_);
    std::string message;
    // Needs mutex_ because compiling uses the shared shape cache. A refused query is not
    // registered; its message leaves the block in error and is posted once the lock is released.
    state->plan = compileLocked(query, &message);
    if (!state->plan) {
      error = message;
    } else {
      state->id = nextListenerId_++;
      listeners_.emplace(state->id, state);
      evaluateQueryLocked(state, nullptr, true);
    }
  }
  if (error) {
    post([state, error] { state->queryListener(std::nullopt, error); });
    drainLater();
    return std::make_shared<Registration>(std::weak_ptr<LocalFirestore>(), state, nullptr);
  }
  drainLater();
  std::weak_ptr<LocalFirestore> weak = weak_from_this();
  return std::make_shared<Registration>(weak, state, [weak](std::uint64_t id) {
    if (auto self = weak.lock()) self->removeListener(id);
  });
}

// Drops only the map's reference; closures already posted keep the state alive until they have
// run.
void LocalFirestore::removeListener(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// A query listener is evaluated even if the changed document does not fit its query, because the
// document may just have left the result.
void LocalFirestore::notifyLocked(const std::string& collection, const std::string& id) {
  for (auto& [listenerId, listener] : listeners_) {
    if (listener->collection != collection) continue;
    if (listener->isDocument) {
      if (listener->documentId == id) evaluateDocumentLocked(listener, false);
    } else {
      evaluateQueryLocked(listener, &id, false);
    }
  }
}

void LocalFirestore::evaluateDocumentLocked(const std::shared_ptr<ListenerState>& listener, bool first) {
  bool failed = false;
  auto row = readLocked(listener->collection, listener->documentId, &failed);
  // A failed read returns before the stored state is touched, so the next evaluation still
  // compares with the last good one.
  if (failed) {
    FirestoreError error = fmt::format("Cannot read {}/{}: {}", listener->collection, listener->documentId, lastError());
    post([listener, error] {
      std::lock_guard call(listener->callMutex);
      if (listener->active) listener->documentListener(std::nullopt, error);
    });
    return;
  }
  const bool exists = row.has_value();
  const bool pending = pendingLocked(listener->collection, listener->documentId);
  const bool fromCache = !online_;
  const bool dataChanged = first || exists != listener->exists || (exists && row->body != listener->body);
  const bool metadataChanged = pending != listener->pending || fromCache != listener->fromCache;
  // Stored even when nothing is delivered, so a metadata change the listener did not ask for is
  // not counted again later. The body is copied here because row->body is moved out below.
  listener->exists = exists;
  listener->body = exists ? row->body : std::string();
  listener->pending = pending;
  listener->fromCache = fromCache;
  if (!dataChanged && !(listener->includeMetadata && metadataChanged)) return;
  DocumentSnapshot snapshot{listener->collection + "/" + listener->documentId, listener->documentId, std::nullopt,
                            {fromCache, pending}};
  if (exists) snapshot.data = DocumentData::stored(std::move(row->body));
  post([listener, snapshot = std::move(snapshot)]() mutable {
    std::lock_guard call(listener->callMutex);
    if (listener->active) listener->documentListener(std::move(snapshot), std::nullopt);
  });
}

// Works in one of three ways: first reads the whole result and reports it even when empty; a
// changedId brings one document up to date; with neither, no query runs and only the metadata is
// worked out again.
void LocalFirestore::evaluateQueryLocked(const std::shared_ptr<ListenerState>& listener, const std::string* changedId,
                                         bool first) {
  const bool fromCache = !online_;
  const std::string& collection = listener->collection;
  auto snapshotOf = [&](const std::string& id, std::string_view body, bool pending) {
    return DocumentSnapshot{collection + "/" + id, id, DocumentData::stored(std::string(body)), {fromCache, pending}};
  };
  QuerySnapshot snapshot;
  bool documentMetadataChanged = false;

  // Brings one document's entry to its new state (no body: it left the result).
  auto apply = [&](const std::string& id, const std::string_view* body, bool pending) {
    auto it = listener->results.find(id);
    if (!body) {
      if (it == listener->results.end()) return;
      if (it->second.second) --listener->pendingCount;
      // Built before the erase, since the removed document is reported with its last known body.
      snapshot.documentChanges.push_back({DocumentChangeType::Removed, snapshotOf(id, it->second.first, false)});
      listener->results.erase(it);
      return;
    }
    if (it == listener->results.end()) {
      if (pending) ++listener->pendingCount;
      listener->results.emplace(id, std::make_pair(std::string(*body), pending));
      snapshot.documentChanges.push_back({DocumentChangeType::Added, snapshotOf(id, *body, pending)});
      return;
    }
    if (it->second.second != pending) {
      documentMetadataChanged = true;
      // pendingCount is unsigned, so adding -1 wraps round and takes one off; the entry was
      // counted as pending, so the count is at least one here.
      listener->pendingCount += pending ? 1 : -1;
      it->second.second = pending;
    }
    if (it->second.first != *body) {
      it->second.first = *body;
      snapshot.documentChanges.push_back({DocumentChangeType::Modified, snapshotOf(id, *body, pending)});
    }
  };

  if (first || changedId) {
    Rows rows;
    FirestoreError error;
    // With a limit, one change can move other documents in or out: with limit 2 and a, b in the
    // result, deleting b brings in c, which a run for b alone would not show.
    const bool whole = first || listener->plan->limit;
    if (!runLocked(*listener->plan, whole ? nullptr : changedId, &rows, &error)) {
      post([listener, error] {
        std::lock_guard call(listener->callMutex);
        if (listener->active) listener->queryListener(std::nullopt, error);
      });
      return;
    }
    if (whole) {
      std::set<std::string, std::less<>> present;
      for (const auto& entry : rows.entries) present.emplace(rows.id(entry));
      // Collected first because apply() erases from results, which would invalidate the iterator
      // of the loop that walks it.
      std::vector<std::string> gone;
      for (const auto& [id, entry] : listener->results) {
        if (!present.count(id)) gone.push_back(id);
      }
      for (const auto& id : gone) apply(id, nullptr, false);
      for (const auto& entry : rows.entries) {
        const std::string_view body = rows.body(entry);
        apply(std::string(rows.id(entry)), &body, entry.pending);
      }
      if (first) {
        for (const auto& entry : rows.entries) {
          snapshot.documents.push_back(snapshotOf(std::string(rows.id(entry)), rows.body(entry), entry.pending));
        }
      }
    } else if (rows.entries.empty()) {
      apply(*changedId, nullptr, false);
    } else {
      const std::string_view body = rows.body(rows.entries.front());
      apply(*changedId, &body, rows.entries.front().pending);
    }
  }
  snapshot.metadata = {fromCache, listener->pendingCount > 0};
  const bool metadataChanged = documentMetadataChanged || snapshot.metadata != listener->metadata;
  listener->metadata = snapshot.metadata;
  listener->fromCache = fromCache;
  // After the first snapshot, one without document changes needs both a metadata change and a
  // listener that asked for it.
  if (!first && snapshot.documentChanges.empty() && !(listener->includeMetadata && metadataChanged)) return;
  post([listener, snapshot = std::move(snapshot)]() mutable {
    std::lock_guard call(listener->callMutex);
    if (listener->active) listener->queryListener(std::move(snapshot), std::nullopt);
  });
}

}  // namespace lumora::firebase
