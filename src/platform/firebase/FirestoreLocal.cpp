#include "platform/firebase/FirestoreLocal.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/services/SecureRandom.h"

namespace lumora::firebase {

// ---- Query ----

Query Query::whereField(std::string field, FilterOperator op, FieldValue value) const {
  Query q = *this;
  q.filters_.push_back({std::move(field), op, std::move(value)});
  return q;
}

Query Query::orderBy(std::string field, bool descending) const {
  Query q = *this;
  q.orders_.push_back({std::move(field), descending});
  return q;
}

Query Query::startAt(FieldArray values) const {
  Query q = *this;
  q.start_ = std::move(values);
  return q;
}

Query Query::endAt(FieldArray values) const {
  Query q = *this;
  q.end_ = std::move(values);
  return q;
}

Query Query::limit(std::int64_t count) const {
  Query q = *this;
  q.limit_ = count;
  return q;
}

// ---- Shared client and ids ----

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Firestore>& sharedSlot() {
  static std::shared_ptr<Firestore> firestore;
  return firestore;
}

}  // namespace

std::shared_ptr<Firestore> Firestore::firestore() {
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) {
    std::string error;
    if (auto container = AppContainer::current()) {
      const std::string path = LocalFirestore::databaseFileIn(container->root());
      sharedSlot() = LocalFirestore::open(path, &error);
      if (!sharedSlot()) logf("Firestore: cannot open {} ({}); documents are kept in memory", path, error);
    }
    if (!sharedSlot()) sharedSlot() = LocalFirestore::open(":memory:", &error);
  }
  return sharedSlot();
}

void Firestore::setFirestore(std::shared_ptr<Firestore> firestore) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(firestore);
}

std::string makeDocumentId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  while (id.size() < 20) {
    std::uint8_t bytes[32];
    if (!secureRandomBytes(bytes, sizeof bytes)) throw std::runtime_error("the secure random source failed");
    for (std::uint8_t b : bytes) {
      if (b < 248 && id.size() < 20) id.push_back(kAlphabet[b % 62]);  // 248 = 4 * 62: no bias
    }
  }
  return id;
}

// ---- Plans and indexes ----
//
// A query index belongs to one collection and one query shape: the fields compared
// for equality (in field order), the field of an array-contains filter, and the
// ordered fields. Each document that has all those fields has one entry per index
// (one per distinct element for array-contains): eq_key, the order keys of its
// equality values (and the element) joined; ord_key, the order keys of its ordered
// fields joined, each inverted when its direction is not the first field's. A query
// then is one range of the index's entries in (eq_key, ord_key, id) order.

struct LocalFirestore::IndexInfo {
  std::int64_t id = 0;
  std::vector<std::vector<std::string>> equalFields;
  std::optional<std::vector<std::string>> containsField;
  std::vector<std::pair<std::vector<std::string>, bool>> orderFields;  // field, inverted
};

struct LocalFirestore::Plan {
  std::string collection;
  std::string definition;  // empty: no index, the documents in id order
  std::string eqKey;
  std::vector<std::string> lowerBounds, upperBounds;  // ord_key >= lower, ord_key < upper
  struct Cursor {
    std::string prefix;
    std::optional<std::string> id;
    bool start;
  };
  std::vector<Cursor> cursors;
  bool descending = false;    // the first ordered field's direction
  bool idDescending = false;  // the last ordered field's direction
  std::optional<std::int64_t> limit;
};

namespace {

bool isInequality(FilterOperator op) {
  return op == FilterOperator::LessThan || op == FilterOperator::GreaterThan ||
         op == FilterOperator::LessThanOrEqual || op == FilterOperator::GreaterThanOrEqual;
}

Value segmentsJson(const std::vector<std::string>& segments) { return Value(segments); }

std::vector<std::string> segmentsFrom(const Value& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& s : value) {
      if (s.is_string()) out.push_back(s.get<std::string>());
    }
  }
  return out;
}

// The index entries of one document: (eq_key, ord_key) pairs.
std::vector<std::pair<std::string, std::string>> entriesFor(const LocalFirestore::IndexInfo& index,
                                                            const FieldMap& fields) {
  std::string eq, ord;
  for (const auto& field : index.equalFields) {
    const FieldValue* value = valueAtPath(fields, field);
    if (!value) return {};
    eq += orderKey(*value);
  }
  for (const auto& [field, inverted] : index.orderFields) {
    const FieldValue* value = valueAtPath(fields, field);
    if (!value) return {};
    ord += inverted ? invertedKey(orderKey(*value)) : orderKey(*value);
  }
  if (!index.containsField) return {{std::move(eq), std::move(ord)}};
  const FieldValue* array = valueAtPath(fields, *index.containsField);
  if (!array || array->type() != FieldValue::Type::Array) return {};
  std::set<std::string> elements;
  for (const auto& element : array->array()) elements.insert(orderKey(element));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& element : elements) out.emplace_back(eq + element, ord);
  return out;
}

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  Statement& text(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& blob(int index, const std::string& value) {
    sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  int step() { return sqlite3_step(stmt_); }
  std::string columnText(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t columnInteger(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_;
};

// A bound parameter of generated SQL: text or blob.
struct Param {
  std::string value;
  bool blob;
};

}  // namespace

// ---- Listener state ----

struct LocalFirestore::ListenerState {
  std::uint64_t id = 0;
  bool isDocument = false;
  std::string collection, documentId;
  std::optional<Plan> plan;
  bool includeMetadata = false;
  DocumentListener documentListener;
  QueryListener queryListener;

  std::atomic<bool> active{true};
  std::recursive_mutex callMutex;  // held while the listener is called; remove() waits on it

  bool fromCache = false;
  // A document listener's last state.
  bool exists = false, pending = false;
  std::string body;
  // A query listener's result: id -> (body, pending).
  std::unordered_map<std::string, std::pair<std::string, bool>> results;
  std::size_t pendingCount = 0;
  SnapshotMetadata metadata;
};

namespace {

class Registration : public ListenerRegistration {
 public:
  Registration(std::weak_ptr<LocalFirestore> client, std::shared_ptr<LocalFirestore::ListenerState> state,
               std::function<void(std::uint64_t)> remover)
      : client_(std::move(client)), state_(std::move(state)), remover_(std::move(remover)) {}
  ~Registration() override = default;
  void remove() override {
    auto state = state_;
    if (!state) return;
    state->active = false;
    if (client_.lock()) remover_(state->id);
    // Wait for a call in progress on another thread (a call on this thread holds it already).
    std::lock_guard wait(state->callMutex);
  }

 private:
  std::weak_ptr<LocalFirestore> client_;
  std::shared_ptr<LocalFirestore::ListenerState> state_;
  std::function<void(std::uint64_t)> remover_;
};

FieldMap decodeOrEmpty(const std::string& body) { return decodeBody(body).value_or(FieldMap{}); }

}  // namespace

// ---- Opening ----

std::string LocalFirestore::databaseFileIn(const std::string& containerRoot) {
  return containerRoot + "/Library/Application Support/Firebase/firestore.sqlite";
}

std::shared_ptr<LocalFirestore> LocalFirestore::open(const std::string& path, std::string* error) {
  std::shared_ptr<LocalFirestore> client(new LocalFirestore());
  if (path != ":memory:") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  }
  if (sqlite3_open_v2(path.c_str(), &client->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    if (error) *error = client->db_ ? sqlite3_errmsg(client->db_) : "out of memory";
    return nullptr;
  }
  sqlite3_busy_timeout(client->db_, 5000);
  // WAL: a write is whole or absent after the process is killed at any point.
  const char* const schema[] = {
      "PRAGMA journal_mode=WAL",
      "PRAGMA synchronous=NORMAL",
      "CREATE TABLE IF NOT EXISTS documents(doc INTEGER PRIMARY KEY, collection TEXT NOT NULL, id TEXT NOT NULL, "
      "body BLOB NOT NULL, UNIQUE(collection, id))",
      "CREATE TABLE IF NOT EXISTS pending_writes(seq INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT NOT NULL, "
      "id TEXT NOT NULL)",
      "CREATE INDEX IF NOT EXISTS pending_by_document ON pending_writes(collection, id)",
      "CREATE TABLE IF NOT EXISTS query_indexes(index_id INTEGER PRIMARY KEY, collection TEXT NOT NULL, "
      "definition TEXT NOT NULL, UNIQUE(collection, definition))",
      "CREATE TABLE IF NOT EXISTS query_index_entries(index_id INTEGER NOT NULL, eq_key BLOB NOT NULL, "
      "ord_key BLOB NOT NULL, id TEXT NOT NULL, doc INTEGER NOT NULL)",
      "CREATE INDEX IF NOT EXISTS entries_in_order ON query_index_entries(index_id, eq_key, ord_key, id, doc)",
      "CREATE INDEX IF NOT EXISTS entries_by_document ON query_index_entries(index_id, id)",
  };
  for (const char* sql : schema) {
    if (!client->exec(sql)) {
      if (error) *error = client->lastError();
      return nullptr;
    }
  }
  // Writes left unacknowledged by the last run go out now (the network starts on).
  std::vector<std::int64_t> leftover;
  {
    std::lock_guard lock(client->mutex_);
    Statement select(client->statement("SELECT seq, collection, id FROM pending_writes ORDER BY seq"));
    while (select && select.step() == SQLITE_ROW) {
      leftover.push_back(select.columnInteger(0));
      ++client->pendingCounts_[select.columnText(1) + "/" + select.columnText(2)];
    }
  }
  std::weak_ptr<LocalFirestore> weak = client;
  for (auto seq : leftover) {
    client->post([weak, seq] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        self->acknowledgeLocked(seq, nullptr);
      }
    });
  }
  client->drain();
  return client;
}

LocalFirestore::~LocalFirestore() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* LocalFirestore::statement(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    logf("Firestore: cannot prepare a statement: {}", lastError());
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

bool LocalFirestore::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string LocalFirestore::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

// ---- Delivery sequence ----

void LocalFirestore::post(std::function<void()> task) {
  std::lock_guard lock(queueMutex_);
  queue_.push_back(std::move(task));
}

void LocalFirestore::drain() {
  {
    std::lock_guard lock(queueMutex_);
    if (draining_) return;
    draining_ = true;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      logf("Firestore: a listener or completion failed: {}", e.what());
    }
  }
}

void LocalFirestore::drainLater() {
  std::weak_ptr<LocalFirestore> weak = weak_from_this();
  dispatch::globalAsync([weak] {
    if (auto self = weak.lock()) self->drain();
  });
}

void LocalFirestore::flushDeliveries() { drain(); }

std::size_t LocalFirestore::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

// ---- Reads of stored rows ----

std::optional<LocalFirestore::Row> LocalFirestore::readLocked(const std::string& collection, const std::string& id,
                                                              bool* failed) {
  Statement select(statement("SELECT body FROM documents WHERE collection = ?1 AND id = ?2"));
  if (!select) {
    if (failed) *failed = true;
    return std::nullopt;
  }
  select.text(1, collection).text(2, id);
  const int rc = select.step();
  if (rc != SQLITE_ROW) {
    if (failed) *failed = rc != SQLITE_DONE;
    return std::nullopt;
  }
  Row row{id, select.columnText(0), false};
  return row;
}

bool LocalFirestore::pendingLocked(const std::string& collection, const std::string& id) {
  return !pendingCounts_.empty() && pendingCounts_.count(collection + "/" + id) != 0;
}

// ---- Writes ----

std::string LocalFirestore::addDocument(const std::string& collectionPath, FieldMap data,
                                        FirestoreCompletion completion) {
  if (auto error = checkCollectionPath(collectionPath)) {
    post([completion, error] {
      if (completion) completion(error);
    });
    drain();
    return {};
  }
  std::string id = makeDocumentId();
  write(WriteKind::Set, collectionPath + "/" + id, std::move(data), true, std::move(completion));
  return id;
}

void LocalFirestore::setData(const std::string& documentPath, FieldMap data, FirestoreCompletion completion) {
  write(WriteKind::Set, documentPath, std::move(data), true, std::move(completion));
}

void LocalFirestore::updateData(const std::string& documentPath, FieldMap fields, FirestoreCompletion completion) {
  write(WriteKind::Update, documentPath, std::move(fields), true, std::move(completion));
}

void LocalFirestore::deleteDocument(const std::string& documentPath, FirestoreCompletion completion) {
  write(WriteKind::Delete, documentPath, {}, true, std::move(completion));
}

void LocalFirestore::applyRemoteSet(const std::string& documentPath, FieldMap data, FirestoreCompletion completion) {
  write(WriteKind::Set, documentPath, std::move(data), false, std::move(completion));
}

void LocalFirestore::applyRemoteUpdate(const std::string& documentPath, FieldMap fields,
                                       FirestoreCompletion completion) {
  write(WriteKind::Update, documentPath, std::move(fields), false, std::move(completion));
}

void LocalFirestore::applyRemoteDelete(const std::string& documentPath, FirestoreCompletion completion) {
  write(WriteKind::Delete, documentPath, {}, false, std::move(completion));
}

void LocalFirestore::write(WriteKind kind, const std::string& documentPath, FieldMap data, bool local,
                           FirestoreCompletion completion) {
  auto fail = [&](FirestoreError error) {
    post([completion, error] {
      if (completion) completion(error);
    });
    drain();
  };
  if (auto error = checkDocumentPath(documentPath)) return fail(error);
  auto [collection, id] = splitDocumentPath(documentPath);
  {
    std::lock_guard lock(mutex_);
    if (!local && !online_) {
      // Another client's change reaches this device only once it is online.
      std::weak_ptr<LocalFirestore> weak = weak_from_this();
      heldRemoteWrites_.push_back([weak, kind, documentPath, data = std::move(data), completion] {
        if (auto self = weak.lock()) self->write(kind, documentPath, data, false, completion);
      });
      return;
    }
    std::int64_t seq = 0;
    if (auto error = commitLocked(kind, collection, id, data, local, &seq)) {
      post([completion, error] {
        if (completion) completion(error);
      });
    } else {
      notifyLocked(collection, id);
      if (!local) {
        post([completion] {
          if (completion) completion(std::nullopt);
        });
      } else if (online_) {
        std::weak_ptr<LocalFirestore> weak = weak_from_this();
        post([weak, seq, completion] {
          if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->acknowledgeLocked(seq, completion);
          }
        });
      } else {
        heldAcknowledgements_.emplace_back(seq, std::move(completion));
      }
    }
  }
  drain();
}

FirestoreError LocalFirestore::commitLocked(WriteKind kind, const std::string& collection, const std::string& id,
                                            const FieldMap& data, bool local, std::int64_t* seq) {
  const std::string path = collection + "/" + id;
  std::vector<std::pair<std::vector<std::string>, const FieldValue*>> updates;
  if (kind == WriteKind::Update) {
    for (const auto& [key, value] : data) {
      auto segments = parseFieldPath(key);
      if (!segments) return fmt::format("Invalid field path ({}). Paths must not be empty, begin with '.', end with '.', or contain '..'", key);
      updates.emplace_back(std::move(*segments), &value);
    }
  }
  if (!exec("BEGIN IMMEDIATE")) return fmt::format("Cannot write {}: {}", path, lastError());
  auto rollback = [&](std::string message) -> FirestoreError {
    exec("ROLLBACK");
    return message;
  };
  bool failed = false;
  auto old = readLocked(collection, id, &failed);
  if (failed) return rollback(fmt::format("Cannot read {}: {}", path, lastError()));
  std::optional<FieldMap> next;
  switch (kind) {
    case WriteKind::Set: next = data; break;
    case WriteKind::Update: {
      if (!old) return rollback("No document to update: " + path);
      auto fields = decodeBody(old->body);
      if (!fields) return rollback(fmt::format("The stored document {} cannot be read", path));
      for (auto& [segments, value] : updates) setValueAtPath(*fields, segments, *value);
      next = std::move(fields);
      break;
    }
    case WriteKind::Delete: break;
  }
  std::int64_t doc = 0;  // the row the index entries point at
  if (next) {
    Statement upsert(statement(
        "INSERT INTO documents(collection, id, body) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body RETURNING doc"));
    if (!upsert || upsert.text(1, collection).text(2, id).blob(3, encodeBody(*next)).step() != SQLITE_ROW) {
      return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
    }
    doc = upsert.columnInteger(0);
    if (upsert.step() != SQLITE_DONE) return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
  } else if (old) {
    Statement remove(statement("DELETE FROM documents WHERE collection = ?1 AND id = ?2"));
    if (!remove || remove.text(1, collection).text(2, id).step() != SQLITE_DONE) {
      return rollback(fmt::format("Cannot delete {}: {}", path, lastError()));
    }
  }
  for (const auto& index : indexesLocked(collection)) {
    Statement clear(statement("DELETE FROM query_index_entries WHERE index_id = ?1 AND id = ?2"));
    if (!clear || clear.integer(1, index.id).text(2, id).step() != SQLITE_DONE) {
      return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
    }
    if (!next) continue;
    for (const auto& [eq, ord] : entriesFor(index, *next)) {
      Statement insert(statement(
          "INSERT INTO query_index_entries(index_id, eq_key, ord_key, id, doc) VALUES (?1, ?2, ?3, ?4, ?5)"));
      if (!insert ||
          insert.integer(1, index.id).blob(2, eq).blob(3, ord).text(4, id).integer(5, doc).step() != SQLITE_DONE) {
        return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
      }
    }
  }
  if (local) {
    Statement pending(statement("INSERT INTO pending_writes(collection, id) VALUES (?1, ?2)"));
    if (!pending || pending.text(1, collection).text(2, id).step() != SQLITE_DONE) {
      return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
    }
    *seq = sqlite3_last_insert_rowid(db_);
  }
  if (!exec("COMMIT")) return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
  if (local) ++pendingCounts_[path];
  return std::nullopt;
}

void LocalFirestore::acknowledgeLocked(std::int64_t seq, FirestoreCompletion completion) {
  std::string collection, id;
  {
    Statement select(statement("SELECT collection, id FROM pending_writes WHERE seq = ?1"));
    if (select && select.integer(1, seq).step() == SQLITE_ROW) {
      collection = select.columnText(0);
      id = select.columnText(1);
    }
  }
  if (!id.empty()) {
    Statement remove(statement("DELETE FROM pending_writes WHERE seq = ?1"));
    if (remove) remove.integer(1, seq).step();
    if (auto it = pendingCounts_.find(collection + "/" + id); it != pendingCounts_.end() && --it->second <= 0) {
      pendingCounts_.erase(it);
    }
    notifyLocked(collection, id);
  }
  if (completion) {
    post([completion] { completion(std::nullopt); });
  }
}

// ---- Network ----

void LocalFirestore::setNetworkEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    if (online_ == enabled) return;
    online_ = enabled;
    for (auto& [id, listener] : listeners_) {
      if (listener->isDocument) {
        evaluateDocumentLocked(listener, false);
      } else {
        evaluateQueryLocked(listener, nullptr, false);
      }
    }
    if (enabled) {
      // Every write still pending goes out, oldest first; then what others changed meanwhile.
      std::map<std::int64_t, FirestoreCompletion> completions(heldAcknowledgements_.begin(),
                                                             heldAcknowledgements_.end());
      heldAcknowledgements_.clear();
      std::vector<std::int64_t> pending;
      {
        Statement select(statement("SELECT seq FROM pending_writes ORDER BY seq"));
        while (select && select.step() == SQLITE_ROW) pending.push_back(select.columnInteger(0));
      }
      std::weak_ptr<LocalFirestore> weak = weak_from_this();
      for (auto seq : pending) {
        FirestoreCompletion completion;
        if (auto it = completions.find(seq); it != completions.end()) completion = std::move(it->second);
        post([weak, seq, completion] {
          if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->acknowledgeLocked(seq, completion);
          }
        });
      }
      for (auto& remote : heldRemoteWrites_) post(std::move(remote));
      heldRemoteWrites_.clear();
    }
  }
  drain();
}

bool LocalFirestore::networkEnabled() const {
  std::lock_guard lock(mutex_);
  return online_;
}

// ---- Reads ----

void LocalFirestore::getDocument(const std::string& documentPath, DocumentCompletion completion) {
  if (auto error = checkDocumentPath(documentPath)) {
    post([completion, error] { completion(std::nullopt, error); });
    drain();
    return;
  }
  auto [collection, id] = splitDocumentPath(documentPath);
  {
    std::lock_guard lock(mutex_);
    bool failed = false;
    auto row = readLocked(collection, id, &failed);
    if (failed) {
      FirestoreError error = fmt::format("Cannot read {}: {}", documentPath, lastError());
      post([completion, error] { completion(std::nullopt, error); });
    } else {
      DocumentSnapshot snapshot{documentPath, id, std::nullopt, {!online_, pendingLocked(collection, id)}};
      FirestoreError error;
      if (row) {
        snapshot.data = decodeBody(row->body);
        if (!snapshot.data) error = fmt::format("The stored document {} cannot be read", documentPath);
      }
      post([completion, snapshot = std::move(snapshot), error] {
        if (error) {
          completion(std::nullopt, error);
        } else {
          completion(snapshot, std::nullopt);
        }
      });
    }
  }
  drain();
}

void LocalFirestore::getDocuments(const Query& query, QueryCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    std::string message;
    auto plan = compileLocked(query, &message);
    std::vector<Row> rows;
    FirestoreError error;
    if (!plan) {
      error = message;
    } else {
      runLocked(*plan, nullptr, &rows, &error);
    }
    if (error) {
      post([completion, error] { completion(std::nullopt, error); });
    } else {
      QuerySnapshot snapshot;
      bool anyPending = false;
      snapshot.documents.reserve(rows.size());
      for (auto& row : rows) {
        anyPending = anyPending || row.pending;
        snapshot.documents.push_back(DocumentSnapshot{plan->collection + "/" + row.id, row.id,
                                                      decodeOrEmpty(row.body), {!online_, row.pending}});
      }
      snapshot.metadata = {!online_, anyPending};
      post([completion, snapshot = std::move(snapshot)] { completion(snapshot, std::nullopt); });
    }
  }
  drain();
}

// ---- Query plans ----

std::vector<LocalFirestore::IndexInfo>& LocalFirestore::indexesLocked(const std::string& collection) {
  auto it = indexes_.find(collection);
  if (it != indexes_.end()) return it->second;
  std::vector<IndexInfo> list;
  Statement select(statement("SELECT index_id, definition FROM query_indexes WHERE collection = ?1"));
  if (select) {
    select.text(1, collection);
    while (select.step() == SQLITE_ROW) {
      auto definition = parseJson(select.columnText(1), false);
      if (!definition || !definition->is_object()) continue;
      IndexInfo info;
      info.id = select.columnInteger(0);
      for (const auto& field : definition->value("eq", Value::array())) info.equalFields.push_back(segmentsFrom(field));
      if (auto contains = definition->find("contains"); contains != definition->end() && contains->is_array()) {
        info.containsField = segmentsFrom(*contains);
      }
      for (const auto& order : definition->value("order", Value::array())) {
        if (order.is_array() && order.size() == 2 && order[1].is_boolean()) {
          info.orderFields.emplace_back(segmentsFrom(order[0]), order[1].get<bool>());
        }
      }
      list.push_back(std::move(info));
    }
  }
  return indexes_.emplace(collection, std::move(list)).first->second;
}

std::int64_t LocalFirestore::ensureIndexLocked(const std::string& collection, const std::string& definition,
                                               FirestoreError* error) {
  const std::string cacheKey = collection + "\n" + definition;
  if (auto it = indexIds_.find(cacheKey); it != indexIds_.end()) return it->second;
  {
    Statement select(statement("SELECT index_id FROM query_indexes WHERE collection = ?1 AND definition = ?2"));
    if (select && select.text(1, collection).text(2, definition).step() == SQLITE_ROW) {
      return indexIds_[cacheKey] = select.columnInteger(0);
    }
  }
  // A new shape: make its index from every document of the collection.
  auto failure = [&] {
    *error = fmt::format("Cannot index {}: {}", collection, lastError());
    exec("ROLLBACK");
    indexes_.erase(collection);
    return std::int64_t{0};
  };
  if (!exec("BEGIN IMMEDIATE")) return failure();
  {
    Statement insert(statement("INSERT INTO query_indexes(collection, definition) VALUES (?1, ?2)"));
    if (!insert || insert.text(1, collection).text(2, definition).step() != SQLITE_DONE) return failure();
  }
  const std::int64_t indexId = sqlite3_last_insert_rowid(db_);
  indexes_.erase(collection);
  auto& indexes = indexesLocked(collection);
  auto info = std::find_if(indexes.begin(), indexes.end(), [&](const IndexInfo& i) { return i.id == indexId; });
  if (info == indexes.end()) return failure();
  Statement documents(statement("SELECT id, body, doc FROM documents WHERE collection = ?1"));
  if (!documents) return failure();
  documents.text(1, collection);
  int rc;
  while ((rc = documents.step()) == SQLITE_ROW) {
    auto fields = decodeBody(documents.columnText(1));
    if (!fields) continue;
    const std::string id = documents.columnText(0);
    const std::int64_t doc = documents.columnInteger(2);
    for (const auto& [eq, ord] : entriesFor(*info, *fields)) {
      Statement insert(statement(
          "INSERT INTO query_index_entries(index_id, eq_key, ord_key, id, doc) VALUES (?1, ?2, ?3, ?4, ?5)"));
      if (!insert ||
          insert.integer(1, indexId).blob(2, eq).blob(3, ord).text(4, id).integer(5, doc).step() != SQLITE_DONE) {
        return failure();
      }
    }
  }
  if (rc != SQLITE_DONE || !exec("COMMIT")) return failure();
  return indexIds_[cacheKey] = indexId;
}

std::optional<LocalFirestore::Plan> LocalFirestore::compileLocked(const Query& query, std::string* error) {
  if (auto bad = checkCollectionPath(query.collectionPath())) {
    *error = *bad;
    return std::nullopt;
  }
  Plan plan;
  plan.collection = query.collectionPath();

  struct Parsed {
    std::vector<std::string> segments;
    std::string canonical;
  };
  auto parse = [&](const std::string& field) -> std::optional<Parsed> {
    auto segments = parseFieldPath(field);
    if (!segments) {
      *error = fmt::format(
          "Invalid field path ({}). Paths must not be empty, begin with '.', end with '.', or contain '..'", field);
      return std::nullopt;
    }
    return Parsed{*segments, canonicalFieldPath(*segments)};
  };

  std::vector<std::pair<Parsed, const FieldValue*>> equals;
  std::optional<std::pair<Parsed, const FieldValue*>> contains;
  std::optional<Parsed> inequalityField;
  std::vector<std::pair<FilterOperator, const FieldValue*>> inequalities;
  for (const auto& filter : query.filters()) {
    auto field = parse(filter.field);
    if (!field) return std::nullopt;
    if (isInequality(filter.op)) {
      if (filter.value.isNull() ||
          (filter.value.type() == FieldValue::Type::Double && std::isnan(filter.value.doubleValue()))) {
        *error = "Invalid Query. Null and NaN support only equality comparisons.";
        return std::nullopt;
      }
      if (inequalityField && inequalityField->canonical != field->canonical) {
        *error = fmt::format(
            "Invalid Query. All where filters with an inequality (<, <=, >, or >=) must be on the same field. But "
            "you have inequality filters on '{}' and '{}'",
            inequalityField->canonical, field->canonical);
        return std::nullopt;
      }
      inequalityField = *field;
      inequalities.emplace_back(filter.op, &filter.value);
    } else if (filter.op == FilterOperator::ArrayContains) {
      if (contains) {
        *error = "Invalid Query. Queries only support a single arrayContains filter.";
        return std::nullopt;
      }
      contains.emplace(*field, &filter.value);
    } else {
      equals.emplace_back(*field, &filter.value);
    }
  }
  std::stable_sort(equals.begin(), equals.end(),
                   [](const auto& a, const auto& b) { return a.first.canonical < b.first.canonical; });

  std::vector<std::pair<Parsed, bool>> orders;  // field, descending
  for (const auto& order : query.orders()) {
    auto field = parse(order.field);
    if (!field) return std::nullopt;
    orders.emplace_back(*field, order.descending);
  }
  if (inequalityField) {
    if (orders.empty()) {
      orders.emplace_back(*inequalityField, false);
    } else if (orders.front().first.canonical != inequalityField->canonical) {
      *error = fmt::format(
          "Invalid Query. You have a where filter with an inequality on field '{}' and so you must also use '{}' as "
          "your first orderBy: field, but your first orderBy: is currently on field '{}' instead.",
          inequalityField->canonical, inequalityField->canonical, orders.front().first.canonical);
      return std::nullopt;
    }
  }
  plan.descending = !orders.empty() && orders.front().second;
  plan.idDescending = !orders.empty() && orders.back().second;

  if (query.limitCount()) {
    if (*query.limitCount() <= 0) {
      *error = fmt::format("Invalid Query. Query limit ({}) is invalid. Limit must be positive.", *query.limitCount());
      return std::nullopt;
    }
    plan.limit = query.limitCount();
  }

  // The index, unless the query only walks the collection by id.
  if (!equals.empty() || contains || !orders.empty()) {
    Value definition = {{"eq", Value::array()}, {"order", Value::array()}};
    for (const auto& [field, value] : equals) {
      definition["eq"].push_back(segmentsJson(field.segments));
      plan.eqKey += orderKey(*value);
    }
    if (contains) {
      definition["contains"] = segmentsJson(contains->first.segments);
      plan.eqKey += orderKey(*contains->second);
    }
    for (const auto& [field, descending] : orders) {
      definition["order"].push_back(Value::array({segmentsJson(field.segments), descending != plan.descending}));
    }
    plan.definition = toJson(definition).value_or("{}");
  }

  for (const auto& [op, value] : inequalities) {
    const std::string key = orderKey(*value);
    switch (op) {
      case FilterOperator::GreaterThan:
        plan.lowerBounds.push_back(prefixSuccessor(key));
        plan.upperBounds.push_back(kindUpperBound(*value));
        break;
      case FilterOperator::GreaterThanOrEqual:
        plan.lowerBounds.push_back(key);
        plan.upperBounds.push_back(kindUpperBound(*value));
        break;
      case FilterOperator::LessThan:
        plan.lowerBounds.push_back(kindLowerBound(*value));
        plan.upperBounds.push_back(key);
        break;
      case FilterOperator::LessThanOrEqual:
        plan.lowerBounds.push_back(kindLowerBound(*value));
        plan.upperBounds.push_back(prefixSuccessor(key));
        break;
      default: break;
    }
  }

  auto cursor = [&](const std::optional<FieldArray>& values, bool start) -> bool {
    if (!values) return true;
    if (values->size() > orders.size() + 1) {
      *error = fmt::format(
          "Invalid query. You are trying to start or end a query using more values ({}) than were specified in the "
          "order by ({}).",
          values->size(), orders.size());
      return false;
    }
    Plan::Cursor c{{}, std::nullopt, start};
    for (std::size_t i = 0; i < values->size(); ++i) {
      const FieldValue& value = (*values)[i];
      if (i == orders.size()) {
        if (value.type() != FieldValue::Type::String || value.string().find('/') != std::string::npos) {
          *error = "Invalid query. The cursor value for the document id must be a plain document id string.";
          return false;
        }
        c.id = value.string();
      } else {
        const bool inverted = orders[i].second != plan.descending;
        c.prefix += inverted ? invertedKey(orderKey(value)) : orderKey(value);
      }
    }
    plan.cursors.push_back(std::move(c));
    return true;
  };
  if (!cursor(query.startValues(), true) || !cursor(query.endValues(), false)) return std::nullopt;
  return plan;
}

bool LocalFirestore::runLocked(const Plan& plan, const std::string* onlyId, std::vector<Row>* rows,
                               FirestoreError* error) {
  std::vector<Param> params;
  auto bind = [&](std::string value, bool blob) {
    params.push_back({std::move(value), blob});
    return fmt::format("?{}", params.size());
  };
  const char* direction = plan.descending ? "DESC" : "ASC";
  const char* idDirection = plan.idDescending ? "DESC" : "ASC";
  std::string sql;
  if (plan.definition.empty()) {
    sql = "SELECT d.id, d.body FROM documents d WHERE d.collection = " + bind(plan.collection, false);
    for (const auto& c : plan.cursors) {
      if (c.id) sql += fmt::format(" AND d.id {} {}", c.start ? ">=" : "<=", bind(*c.id, false));
    }
    if (onlyId) sql += " AND d.id = " + bind(*onlyId, false);
    sql += " ORDER BY d.id";
  } else {
    const std::int64_t indexId = ensureIndexLocked(plan.collection, plan.definition, error);
    if (!indexId) return false;
    // One document: found through its own entries (the order index would walk every
    // entry with the same equality values).
    sql = std::string("SELECT e.id, d.body FROM query_index_entries e ") +
          (onlyId ? "INDEXED BY entries_by_document " : "") +
          "JOIN documents d ON d.doc = e.doc WHERE e.index_id = " + std::to_string(indexId) +
          " AND e.eq_key = " + bind(plan.eqKey, true);
    for (const auto& lower : plan.lowerBounds) sql += " AND e.ord_key >= " + bind(lower, true);
    for (const auto& upper : plan.upperBounds) {
      if (!upper.empty()) sql += " AND e.ord_key < " + bind(upper, true);
    }
    for (const auto& c : plan.cursors) {
      // In the order of the query: a start keeps what comes at or after the cursor,
      // an end what comes at or before it.
      const bool after = c.start != plan.descending;  // keep larger ord_key values
      if (c.id) {
        const bool idAfter = c.start != plan.idDescending;
        const std::string prefix = bind(c.prefix, true);
        sql += fmt::format(" AND (e.ord_key {} {} OR (e.ord_key = {} AND e.id {} {}))", after ? ">" : "<", prefix,
                           prefix, idAfter ? ">=" : "<=", bind(*c.id, false));
      } else if (after) {
        sql += " AND e.ord_key >= " + bind(c.prefix, true);
      } else {
        const std::string upper = prefixSuccessor(c.prefix);
        if (!upper.empty()) sql += " AND e.ord_key < " + bind(upper, true);
      }
    }
    if (onlyId) sql += " AND e.id = " + bind(*onlyId, false);
    sql += fmt::format(" ORDER BY e.ord_key {}, e.id", direction);
  }
  sql += fmt::format(" {}", idDirection);
  if (plan.limit && !onlyId) sql += fmt::format(" LIMIT {}", *plan.limit);

  Statement select(statement(sql));
  if (!select) {
    *error = fmt::format("Cannot run the query on {}: {}", plan.collection, lastError());
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].blob) {
      select.blob(static_cast<int>(i + 1), params[i].value);
    } else {
      select.text(static_cast<int>(i + 1), params[i].value);
    }
  }
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    Row row{select.columnText(0), select.columnText(1), false};
    row.pending = pendingLocked(plan.collection, row.id);
    rows->push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    *error = fmt::format("Cannot run the query on {}: {}", plan.collection, lastError());
    return false;
  }
  return true;
}

// ---- Listeners ----

std::shared_ptr<ListenerRegistration> LocalFirestore::addDocumentListener(const std::string& documentPath,
                                                                          bool includeMetadataChanges,
                                                                          DocumentListener listener) {
  auto state = std::make_shared<ListenerState>();
  state->isDocument = true;
  state->includeMetadata = includeMetadataChanges;
  state->documentListener = std::move(listener);
  if (auto error = checkDocumentPath(documentPath)) {
    post([state, error] { state->documentListener(std::nullopt, error); });
    drainLater();
    return std::make_shared<Registration>(std::weak_ptr<LocalFirestore>(), state, nullptr);
  }
  std::tie(state->collection, state->documentId) = splitDocumentPath(documentPath);
  {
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

void LocalFirestore::removeListener(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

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
  listener->exists = exists;
  listener->body = exists ? row->body : std::string();
  listener->pending = pending;
  listener->fromCache = fromCache;
  if (!dataChanged && !(listener->includeMetadata && metadataChanged)) return;
  DocumentSnapshot snapshot{listener->collection + "/" + listener->documentId, listener->documentId, std::nullopt,
                            {fromCache, pending}};
  if (exists) snapshot.data = decodeOrEmpty(row->body);
  post([listener, snapshot = std::move(snapshot)] {
    std::lock_guard call(listener->callMutex);
    if (listener->active) listener->documentListener(snapshot, std::nullopt);
  });
}

void LocalFirestore::evaluateQueryLocked(const std::shared_ptr<ListenerState>& listener, const std::string* changedId,
                                         bool first) {
  const bool fromCache = !online_;
  const std::string& collection = listener->collection;
  auto snapshotOf = [&](const std::string& id, const std::string& body, bool pending) {
    return DocumentSnapshot{collection + "/" + id, id, decodeOrEmpty(body), {fromCache, pending}};
  };
  QuerySnapshot snapshot;
  bool documentMetadataChanged = false;

  // Brings one document's entry to its new state (none: left the result).
  auto apply = [&](const std::string& id, const Row* row) {
    auto it = listener->results.find(id);
    if (!row) {
      if (it == listener->results.end()) return;
      if (it->second.second) --listener->pendingCount;
      snapshot.documentChanges.push_back({DocumentChangeType::Removed, snapshotOf(id, it->second.first, false)});
      listener->results.erase(it);
      return;
    }
    if (it == listener->results.end()) {
      if (row->pending) ++listener->pendingCount;
      listener->results.emplace(id, std::make_pair(row->body, row->pending));
      snapshot.documentChanges.push_back({DocumentChangeType::Added, snapshotOf(id, row->body, row->pending)});
      return;
    }
    if (it->second.second != row->pending) {
      documentMetadataChanged = true;
      listener->pendingCount += row->pending ? 1 : -1;
      it->second.second = row->pending;
    }
    if (it->second.first != row->body) {
      it->second.first = row->body;
      snapshot.documentChanges.push_back({DocumentChangeType::Modified, snapshotOf(id, row->body, row->pending)});
    }
  };

  if (first || changedId) {
    std::vector<Row> rows;
    FirestoreError error;
    const bool whole = first || listener->plan->limit;
    if (!runLocked(*listener->plan, whole ? nullptr : changedId, &rows, &error)) {
      post([listener, error] {
        std::lock_guard call(listener->callMutex);
        if (listener->active) listener->queryListener(std::nullopt, error);
      });
      return;
    }
    if (whole) {
      std::set<std::string> present;
      for (const auto& row : rows) present.insert(row.id);
      std::vector<std::string> gone;
      for (const auto& [id, entry] : listener->results) {
        if (!present.count(id)) gone.push_back(id);
      }
      for (const auto& id : gone) apply(id, nullptr);
      for (const auto& row : rows) apply(row.id, &row);
      if (first) {
        for (const auto& row : rows) snapshot.documents.push_back(snapshotOf(row.id, row.body, row.pending));
      }
    } else {
      apply(*changedId, rows.empty() ? nullptr : &rows.front());
    }
  }
  snapshot.metadata = {fromCache, listener->pendingCount > 0};
  const bool metadataChanged = documentMetadataChanged || snapshot.metadata != listener->metadata;
  listener->metadata = snapshot.metadata;
  listener->fromCache = fromCache;
  if (!first && snapshot.documentChanges.empty() && !(listener->includeMetadata && metadataChanged)) return;
  post([listener, snapshot = std::move(snapshot)] {
    std::lock_guard call(listener->callMutex);
    if (listener->active) listener->queryListener(snapshot, std::nullopt);
  });
}

}  // namespace lumora::firebase
