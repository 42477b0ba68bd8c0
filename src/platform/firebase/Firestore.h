// The document-database client: documents in collections, queries, and snapshot
// listeners that keep a query's or a document's state live.
//
// Firestore::firestore() is the shared client; the default is LocalFirestore
// (FirestoreLocal.h), an embedded database in the app container that keeps the
// service's split between the local cache and the server. Another backend can take
// its place behind this interface.
//
// Threads: every call may come from any thread. Completions and listeners run on
// the client's delivery sequence, one at a time and in commit order, outside the
// client's locks (so they may call the client again); a write's completion runs
// when the service has acknowledged it, which waits while the network is off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/FirestoreValue.h"

namespace lumora::firebase {

using FirestoreError = std::optional<std::string>;  // a description, none on success
using FirestoreCompletion = std::function<void(FirestoreError error)>;

struct SnapshotMetadata {
  bool isFromCache = false;
  bool hasPendingWrites = false;  // local writes the service has not acknowledged yet
  bool operator==(const SnapshotMetadata&) const = default;
};

struct DocumentSnapshot {
  std::string path;  // "users/alice"
  std::string id;    // "alice"
  DocumentData data;  // none: the document does not exist; decoded when first read
  SnapshotMetadata metadata;
  bool exists() const { return data.has_value(); }
};

enum class DocumentChangeType { Added, Modified, Removed };

struct DocumentChange {
  DocumentChangeType type;
  DocumentSnapshot document;  // for Removed: the document as it was
};

struct QuerySnapshot {
  // The whole result in query order (reads, and a listener's first snapshot); later
  // listener snapshots carry only what changed.
  std::vector<DocumentSnapshot> documents;
  std::vector<DocumentChange> documentChanges;
  SnapshotMetadata metadata;
};

enum class FilterOperator { Equal, LessThan, GreaterThan, LessThanOrEqual, GreaterThanOrEqual, ArrayContains };

// A collection refined by filters, orders, cursors and a limit. Each refinement
// answers a new query; the client checks the whole query when it runs.
class Query {
 public:
  struct Filter {
    std::string field;
    FilterOperator op;
    FieldValue value;
  };
  struct Order {
    std::string field;
    bool descending = false;
  };

  explicit Query(std::string collectionPath) : collectionPath_(std::move(collectionPath)) {}

  // On a temporary query (a chain of refinements) each step moves it on instead of
  // copying it.
  Query whereField(std::string field, FilterOperator op, FieldValue value) const&;
  Query whereField(std::string field, FilterOperator op, FieldValue value) &&;
  Query orderBy(std::string field, bool descending = false) const&;
  Query orderBy(std::string field, bool descending = false) &&;
  Query startAt(FieldArray values) const&;
  Query startAt(FieldArray values) &&;
  Query endAt(FieldArray values) const&;
  Query endAt(FieldArray values) &&;
  Query limit(std::int64_t count) const&;
  Query limit(std::int64_t count) &&;

  const std::string& collectionPath() const { return collectionPath_; }
  const std::vector<Filter>& filters() const { return filters_; }
  const std::vector<Order>& orders() const { return orders_; }
  const std::optional<FieldArray>& startValues() const { return start_; }
  const std::optional<FieldArray>& endValues() const { return end_; }
  const std::optional<std::int64_t>& limitCount() const { return limit_; }

 private:
  std::string collectionPath_;
  std::vector<Filter> filters_;
  std::vector<Order> orders_;
  std::optional<FieldArray> start_, end_;
  std::optional<std::int64_t> limit_;
};

// What adding a listener answers; remove() stops it (no call reaches the listener
// once remove() has returned, unless remove() is called from inside that listener's
// own call). Removing twice does nothing.
class ListenerRegistration {
 public:
  virtual ~ListenerRegistration() = default;
  virtual void remove() = 0;
};

class Firestore {
 public:
  using DocumentCompletion = std::function<void(std::optional<DocumentSnapshot> snapshot, FirestoreError error)>;
  using QueryCompletion = std::function<void(std::optional<QuerySnapshot> snapshot, FirestoreError error)>;
  using DocumentListener = std::function<void(std::optional<DocumentSnapshot> snapshot, FirestoreError error)>;
  using QueryListener = std::function<void(std::optional<QuerySnapshot> snapshot, FirestoreError error)>;

  virtual ~Firestore() = default;

  // The shared client: a LocalFirestore in the current app container
  // ("Library/Application Support/Firebase/firestore.sqlite"), in memory without one.
  static std::shared_ptr<Firestore> firestore();
  static void setFirestore(std::shared_ptr<Firestore> firestore);

  // Adds a document with a new id (20 letters and digits) and answers that id at
  // once (empty when the collection path is refused; the completion then says why).
  virtual std::string addDocument(const std::string& collectionPath, FieldMap data,
                                  FirestoreCompletion completion) = 0;
  // Replaces the document's data.
  virtual void setData(const std::string& documentPath, FieldMap data, FirestoreCompletion completion) = 0;
  // Changes the named fields (keys are field paths: "a.b" changes b inside a) of an
  // existing document.
  virtual void updateData(const std::string& documentPath, FieldMap fields, FirestoreCompletion completion) = 0;
  virtual void deleteDocument(const std::string& documentPath, FirestoreCompletion completion) = 0;
  virtual void getDocument(const std::string& documentPath, DocumentCompletion completion) = 0;
  virtual void getDocuments(const Query& query, QueryCompletion completion) = 0;
  virtual std::shared_ptr<ListenerRegistration> addDocumentListener(const std::string& documentPath,
                                                                    bool includeMetadataChanges,
                                                                    DocumentListener listener) = 0;
  virtual std::shared_ptr<ListenerRegistration> addQueryListener(const Query& query, bool includeMetadataChanges,
                                                                 QueryListener listener) = 0;
};

// A new document id: 20 letters and digits from the system's secure random source.
std::string makeDocumentId();

}  // namespace lumora::firebase
