// The embedded document database: the default document-database client. Documents
// live in SQLite (WAL, one transaction per write) in the app container, each as a
// typed body; queries run as SQL over query indexes, each made the first time a
// query of its shape runs and kept up to date by every later write.
//
// It keeps the service's split between the local cache and the server:
// - a write of the app is committed at once and reaches listeners as a local
//   snapshot with pending writes; the acknowledgement follows as a metadata change
//   and then the write's completion;
// - while the network is off (setNetworkEnabled(false)) acknowledgements and changes
//   made elsewhere wait, and reads and snapshots say they come from the cache;
// - writes made elsewhere (applyRemote...) reach listeners as the service's changes.
// Writes not yet acknowledged when the process ends are acknowledged at the next
// start.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/firebase/Firestore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumora::firebase {

class LocalFirestore : public Firestore, public std::enable_shared_from_this<LocalFirestore> {
 public:
  // Opens (making it if needed) the database at `path`; ":memory:" keeps it in
  // memory. Nothing, with `error` set, when it cannot be opened.
  static std::shared_ptr<LocalFirestore> open(const std::string& path, std::string* error = nullptr);
  // "<root>/Library/Application Support/Firebase/firestore.sqlite"
  static std::string databaseFileIn(const std::string& containerRoot);

  ~LocalFirestore() override;
  LocalFirestore(const LocalFirestore&) = delete;
  LocalFirestore& operator=(const LocalFirestore&) = delete;

  std::string addDocument(const std::string& collectionPath, FieldMap data, FirestoreCompletion completion) override;
  void setData(const std::string& documentPath, FieldMap data, FirestoreCompletion completion) override;
  void updateData(const std::string& documentPath, FieldMap fields, FirestoreCompletion completion) override;
  void deleteDocument(const std::string& documentPath, FirestoreCompletion completion) override;
  void getDocument(const std::string& documentPath, DocumentCompletion completion) override;
  void getDocuments(const Query& query, QueryCompletion completion) override;
  std::shared_ptr<ListenerRegistration> addDocumentListener(const std::string& documentPath,
                                                            bool includeMetadataChanges,
                                                            DocumentListener listener) override;
  std::shared_ptr<ListenerRegistration> addQueryListener(const Query& query, bool includeMetadataChanges,
                                                         QueryListener listener) override;

  // The device's network as this client sees it (on at first).
  void setNetworkEnabled(bool enabled);
  bool networkEnabled() const;

  // Writes made by another client; held while the network is off.
  void applyRemoteSet(const std::string& documentPath, FieldMap data, FirestoreCompletion completion);
  void applyRemoteUpdate(const std::string& documentPath, FieldMap fields, FirestoreCompletion completion);
  void applyRemoteDelete(const std::string& documentPath, FirestoreCompletion completion);

  // Runs the deliveries waiting on the calling thread (unless another thread is
  // running them already).
  void flushDeliveries();
  std::size_t listenerCount() const;

  // Query indexes: a collection keeps at most this many (0: no limit). Making one
  // more drops the least recently used that no live listener runs on, and says so
  // in the log; a dropped index is made again when its query next runs.
  static constexpr std::size_t kDefaultQueryIndexLimit = 32;
  void setQueryIndexLimit(std::size_t limit);
  std::size_t queryIndexCount(const std::string& collection);
  // The statements kept prepared, one per distinct SQL text.
  std::size_t preparedStatementCount() const;

  struct ListenerState;
  struct Plan;
  struct Shape;
  struct IndexInfo;
  struct Param;

 private:
  enum class WriteKind { Set, Update, Delete };
  struct Row {
    std::string id;
    std::string body;
    bool pending = false;
  };
  // A query's rows as read: their ids and stored bodies side by side in one buffer.
  struct Rows {
    struct Entry {
      std::size_t id, idSize, body, bodySize;
      bool pending;
    };
    std::string bytes;
    std::vector<Entry> entries;
    std::string_view id(const Entry& e) const { return std::string_view(bytes).substr(e.id, e.idSize); }
    std::string_view body(const Entry& e) const { return std::string_view(bytes).substr(e.body, e.bodySize); }
  };

  LocalFirestore() = default;
  void write(WriteKind kind, const std::string& documentPath, FieldMap data, bool local,
             FirestoreCompletion completion);
  FirestoreError commitLocked(WriteKind kind, const std::string& collection, const std::string& id,
                              const FieldMap& data, bool local, std::int64_t* seq);
  void acknowledgeLocked(std::int64_t seq, FirestoreCompletion completion);
  void notifyLocked(const std::string& collection, const std::string& id);
  void evaluateDocumentLocked(const std::shared_ptr<ListenerState>& listener, bool first);
  void evaluateQueryLocked(const std::shared_ptr<ListenerState>& listener, const std::string* changedId, bool first);
  void removeListener(std::uint64_t id);

  std::optional<Plan> compileLocked(const Query& query, std::string* error);
  static std::optional<Shape> makeShape(const Query& query, std::string* error);
  const Shape* shapeLocked(const Query& query, std::string* error);
  std::vector<IndexInfo>& indexesLocked(const std::string& collection);
  std::int64_t ensureIndexLocked(const std::string& collection, const std::string& definition, FirestoreError* error);
  bool makeRoomForIndexLocked(const std::string& collection, std::vector<std::int64_t>* dropped);
  bool runLocked(const Plan& plan, const std::string* onlyId, Rows* rows, FirestoreError* error);
  std::optional<Row> readLocked(const std::string& collection, const std::string& id, bool* failed = nullptr);
  bool pendingLocked(const std::string& collection, std::string_view id);

  sqlite3_stmt* statement(std::string_view sql);
  bool exec(const char* sql);
  std::string lastError() const;

  // The delivery sequence: tasks run one at a time, in the order posted, outside
  // the database lock, on whichever thread drains.
  void post(std::function<void()> task);
  void drain();
  void drainLater();

  mutable std::mutex mutex_;  // the database, the listeners and the network state
  sqlite3* db_ = nullptr;
  // Looked up by any text, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <typename T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  TextMap<sqlite3_stmt*> statements_;
  TextMap<std::unique_ptr<Shape>> shapes_;  // by the form's key (shapeLocked)
  // Buffers reused under the lock: a form's key, an index's cache key, a query's SQL
  // text and parameters.
  std::string shapeKey_, scratch_, sql_;
  std::vector<Param> params_;
  std::unordered_map<std::string, std::vector<IndexInfo>> indexes_;
  TextMap<std::int64_t> indexIds_;  // collection + "\n" + definition
  std::unordered_map<std::int64_t, std::uint64_t> indexUse_;  // index id -> useClock_ at its last use
  std::uint64_t useClock_ = 0;
  std::size_t indexLimit_ = kDefaultQueryIndexLimit;
  std::unordered_map<std::string, int> pendingCounts_;     // document path -> writes not acknowledged
  std::map<std::uint64_t, std::shared_ptr<ListenerState>> listeners_;
  std::uint64_t nextListenerId_ = 1;
  bool online_ = true;
  std::vector<std::pair<std::int64_t, FirestoreCompletion>> heldAcknowledgements_;
  std::vector<std::function<void()>> heldRemoteWrites_;

  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

}  // namespace lumora::firebase
