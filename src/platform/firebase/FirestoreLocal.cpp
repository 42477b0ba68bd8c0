/*
 * Stores documents in SQLite and delivers results to completions and listeners through one ordered
 * queue. A write checks its path, commits the document, its index entries and its pending record
 * in one transaction, then queues what listeners and the completion are to hear. Database work and
 * queueing happen under mutex_, so deliveries keep the order of the commits; drain() comes after
 * the lock is released, which lets a callback call the client again. Methods named ...Locked
 * expect the caller to hold mutex_, which is not recursive. While the network is off,
 * acknowledgements and remote writes are held, and setNetworkEnabled(true) queues them.
 */
#include "platform/firebase/FirestoreLocal.h"
#include "platform/firebase/FirestoreLocalInternal.h"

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
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

using namespace firestore_local;

// ---- Shared client and ids ----

std::shared_ptr<Firestore> Firestore::firestore() {
  // Held across the opening as well, so two first callers cannot open two clients.
  std::lock_guard lock(SharedSlot<Firestore>::mutex());
  auto& slot = SharedSlot<Firestore>::instance();
  if (!slot) {
    std::string error;
    if (auto container = AppContainer::current()) {
      const std::string path = LocalFirestore::databaseFileIn(container->root());
      slot = LocalFirestore::open(path, &error);
      if (!slot) logf("Firestore: cannot open {} ({}); documents are kept in memory", path, error);
    }
    // Reached without a container or after a failed open. The memory client then stays in the
    // slot, so the file is not tried again until the slot is emptied. If this open fails too, the
    // caller gets null and the next call starts over.
    if (!slot) slot = LocalFirestore::open(":memory:", &error);
  }
  return slot;
}

// Passing null empties the slot, and the next firestore() call opens a client again. A replaced
// client lives on for as long as others hold it.
void Firestore::setFirestore(std::shared_ptr<Firestore> firestore) {
  std::lock_guard lock(SharedSlot<Firestore>::mutex());
  SharedSlot<Firestore>::instance() = std::move(firestore);
}

// Builds 20 characters from 62 letters and digits. It throws when the random source fails;
// addDocument calls it before taking a lock or storing anything, so nothing is left half done.
std::string makeDocumentId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // One batch of 32 bytes is enough unless more than 12 of them are rejected; then another batch
  // is fetched.
  while (id.size() < 20) {
    std::uint8_t bytes[32];
    if (!secureRandomBytes(bytes, sizeof bytes)) throw std::runtime_error("the secure random source failed");
    for (std::uint8_t b : bytes) {
      // For example 247 % 62 = 61 gives '9', the last character. Accepting 248 to 255 would give
      // 'A' to 'H' a fifth byte value each, where the others have four.
      if (b < 248 && id.size() < 20) id.push_back(kAlphabet[b % 62]);  // 248 = 4 * 62: no bias
    }
  }
  return id;
}

// ---- Opening ----

std::string LocalFirestore::databaseFileIn(const std::string& containerRoot) {
  return containerRoot + "/Library/Application Support/Firebase/firestore.sqlite";
}

// Opens the connection, makes the schema, then acknowledges what the last run left pending. On an
// early return the shared pointer destroys the half-opened client, and its destructor closes the
// handle.
std::shared_ptr<LocalFirestore> LocalFirestore::open(const std::string& path, std::string* error) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<LocalFirestore> client(new LocalFirestore());
  if (path != ":memory:") {
    std::error_code ec;
    // The error code is not looked at: a directory that cannot be made shows up as a failed open
    // just below.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so every use of db_ by several
  // threads depends on mutex_.
  if (sqlite3_open_v2(path.c_str(), &client->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message is read from it;
    // a null handle means it could not be allocated.
    if (error) *error = client->db_ ? sqlite3_errmsg(client->db_) : "out of memory";
    return nullptr;
  }
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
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
      // Counts writes per document path: three leftover writes to one document give 3, and it
      // stays pending until the third is acknowledged.
      ++client->pendingCounts_[select.columnText(1) + "/" + select.columnText(2)];
    }
  }
  // The queue belongs to the client, so a task holding a strong pointer to it would keep the
  // client alive through its own queue.
  std::weak_ptr<LocalFirestore> weak = client;
  for (auto seq : leftover) {
    client->post([weak, seq] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        // No completion is passed, because the callers who gave one belonged to the earlier
        // process.
        self->acknowledgeLocked(seq, nullptr);
      }
    });
  }
  // The leftover acknowledgements run here, before any caller has the client.
  client->drain();
  return client;
}

LocalFirestore::~LocalFirestore() {
  // Statements go first: sqlite3_close_v2 puts off the real closing while any statement is still
  // unfinalized.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

// Returns the one prepared statement kept for this exact text, preparing it at first use. The
// cache owns it until the destructor, so callers must not finalize it. Two overlapping uses of the
// same text would share one cursor and one set of bindings.
sqlite3_stmt* LocalFirestore::statement(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a null character.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    logf("Firestore: cannot prepare a statement: {}", lastError());
    // Nothing is cached on failure, so the next call with this text tries again; callers have to
    // check for null.
    return nullptr;
  }
  statements_.emplace(std::string(sql), stmt);
  return stmt;
}

bool LocalFirestore::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Describes the connection's latest failure, so it has to be read before another SQLite call
// replaces it.
std::string LocalFirestore::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

// ---- Delivery sequence ----

void LocalFirestore::post(std::function<void()> task) {
  // Only queues the task, so it may be called with mutex_ held. The lock order is mutex_ first,
  // then queueMutex_.
  std::lock_guard lock(queueMutex_);
  queue_.push_back(std::move(task));
}

// Runs queued tasks until none are left, one drainer at a time. Must be called without mutex_,
// since tasks take that lock themselves.
void LocalFirestore::drain() {
  {
    std::lock_guard lock(queueMutex_);
    // Also true when a callback calls the client from inside a task: its deliveries wait for the
    // outer loop instead of nesting in the callback.
    if (draining_) return;
    draining_ = true;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) {
        // Cleared under the same lock as the empty check. With a gap between the two, a task
        // posted there could be left waiting, as its own drain() would still see draining_ set.
        draining_ = false;
        return;
      }
      // Taken out under the lock but run outside it, so the task is free to post more.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // An exception escaping here would leave draining_ set, and every later drain() would return
      // without delivering.
      logf("Firestore: a listener or completion failed: {}", e.what());
    }
  }
}

// Moves the draining to another thread, for callers that should not run callbacks on their own. A
// client destroyed in the meantime is skipped.
void LocalFirestore::drainLater() {
  std::weak_ptr<LocalFirestore> weak = weak_from_this();
  dispatch::globalAsync([weak] {
    if (auto self = weak.lock()) self->drain();
  });
}

void LocalFirestore::flushDeliveries() { drain(); }

std::size_t LocalFirestore::preparedStatementCount() const {
  std::lock_guard lock(mutex_);
  return statements_.size();
}

std::size_t LocalFirestore::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

// ---- Reads of stored rows ----

std::optional<LocalFirestore::Row> LocalFirestore::readLocked(const std::string& collection, const std::string& id,
                                                              bool* failed) {
  // Has three outcomes: a row, nothing with `failed` false (no such document), or nothing with
  // `failed` true (the database could not answer).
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
  // The pending flag is left false here; callers that need it ask pendingLocked.
  Row row{id, select.columnText(0), false};
  return row;
}

// Being in the map is enough, because acknowledgeLocked erases a count that reaches zero. The
// empty check spares building the path when nothing is pending.
bool LocalFirestore::pendingLocked(const std::string& collection, std::string_view id) {
  if (pendingCounts_.empty()) return false;
  std::string path;
  path.reserve(collection.size() + 1 + id.size());
  path.append(collection).append(1, '/').append(id);
  return pendingCounts_.count(path) != 0;
}

// ---- Writes ----

std::string LocalFirestore::addDocument(const std::string& collectionPath, FieldMap data,
                                        FirestoreCompletion completion) {
  if (auto error = checkCollectionPath(collectionPath)) {
    post([completion, error] {
      if (completion) completion(error);
    });
    drain();
    // An empty id tells the caller that nothing was written; the reason goes to the completion.
    return {};
  }
  std::string id = makeDocumentId();
  write(WriteKind::Set, collectionPath + "/" + id, std::move(data), true, std::move(completion));
  // The id is returned even if the commit failed, so success is known only from the completion.
  return id;
}

// Replaces the whole stored document: fields missing from `data` are gone afterwards.
void LocalFirestore::setData(const std::string& documentPath, FieldMap data, FirestoreCompletion completion) {
  write(WriteKind::Set, documentPath, std::move(data), true, std::move(completion));
}

// Changes the named fields and keeps the rest; it fails if the document does not exist.
void LocalFirestore::updateData(const std::string& documentPath, FieldMap fields, FirestoreCompletion completion) {
  write(WriteKind::Update, documentPath, std::move(fields), true, std::move(completion));
}

void LocalFirestore::deleteDocument(const std::string& documentPath, FirestoreCompletion completion) {
  write(WriteKind::Delete, documentPath, {}, true, std::move(completion));
}

// Passing false for `local` means no pending record: the completion follows the commit directly,
// and the whole write waits while the network is off.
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

// All writes, local and remote, pass through here: check the path, commit, notify, queue the
// completion, drain.
void LocalFirestore::write(WriteKind kind, const std::string& documentPath, FieldMap data, bool local,
                           FirestoreCompletion completion) {
  // For use before mutex_ is taken, since it drains and so may run callbacks at once.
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
      // Nothing is stored yet. The task calls write() again later, and if the network has gone off
      // again by then, the change is simply held once more.
      heldRemoteWrites_.push_back([weak, kind, documentPath, data = std::move(data), completion] {
        if (auto self = weak.lock()) self->write(kind, documentPath, data, false, completion);
      });
      return;
    }
    std::int64_t seq = 0;
    // On failure nothing was stored, so listeners are not notified and the completion alone gets
    // the error.
    if (auto error = commitLocked(kind, collection, id, data, local, &seq)) {
      post([completion, error] {
        if (completion) completion(error);
      });
    } else {
      // Comes before the posts below, so whatever it queues is delivered ahead of the write's
      // completion.
      notifyLocked(collection, id);
      if (!local) {
        post([completion] {
          if (completion) completion(std::nullopt);
        });
      } else if (online_) {
        std::weak_ptr<LocalFirestore> weak = weak_from_this();
        // The acknowledgement is a separate task that takes the lock anew, so the pending state is
        // still in place when earlier deliveries run.
        post([weak, seq, completion] {
          if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->acknowledgeLocked(seq, completion);
          }
        });
      } else {
        // The write is already stored; its completion waits, paired with its seq, until the
        // network is back.
        heldAcknowledgements_.emplace_back(seq, std::move(completion));
      }
    }
  }
  // The block above has ended, so mutex_ is free when callbacks run.
  drain();
}

// Stores one write in a single transaction, or returns an error and leaves the database as it was.
// `seq` is set for local writes only.
FirestoreError LocalFirestore::commitLocked(WriteKind kind, const std::string& collection, const std::string& id,
                                            const FieldMap& data, bool local, std::int64_t* seq) {
  const std::string path = collection + "/" + id;
  // Field paths are parsed before the transaction starts, so a bad one needs no rollback. The
  // pointers refer into `data`, which outlives them.
  std::vector<std::pair<std::vector<std::string>, const FieldValue*>> updates;
  if (kind == WriteKind::Update) {
    for (const auto& [key, value] : data) {
      auto segments = parseFieldPath(key);
      if (!segments) return fmt::format("Invalid field path ({}). Paths must not be empty, begin with '.', end with '.', or contain '..'", key);
      updates.emplace_back(std::move(*segments), &value);
    }
  }
  // IMMEDIATE takes the write lock at once, so the old document read below cannot change before it
  // is replaced, and a busy database fails here rather than halfway.
  if (!exec("BEGIN IMMEDIATE")) return fmt::format("Cannot write {}: {}", path, lastError());
  // The message argument is complete before ROLLBACK runs, so it still holds the original error.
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
    // `next` stays empty, which means delete from here on. Deleting a document that does not exist
    // succeeds and, if local, still waits for an acknowledgement.
    case WriteKind::Delete: break;
  }
  // What could not be read back is not stored (an update's field paths can deepen it too).
  if (next) {
    if (auto tooDeep = checkDocumentDepth(*next, path)) return rollback(*tooDeep);
  }
  std::int64_t doc = 0;  // the row the index entries point at
  if (next) {
    // An existing row keeps its doc number when its body is replaced, and RETURNING gives the
    // number in both cases.
    Statement upsert(statement(
        "INSERT INTO documents(collection, id, body) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(collection, id) DO UPDATE SET body = excluded.body RETURNING doc"));
    if (!upsert || upsert.text(1, collection).text(2, id).blob(3, encodeBody(*next)).step() != SQLITE_ROW) {
      return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
    }
    doc = upsert.columnInteger(0);
    // RETURNING hands over its row before the statement has ended; this second step finishes it
    // and brings out a late error.
    if (upsert.step() != SQLITE_DONE) return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
  } else if (old) {
    Statement remove(statement("DELETE FROM documents WHERE collection = ?1 AND id = ?2"));
    if (!remove || remove.text(1, collection).text(2, id).step() != SQLITE_DONE) {
      return rollback(fmt::format("Cannot delete {}: {}", path, lastError()));
    }
  }
  for (const auto& index : indexesLocked(collection)) {
    // The old entries go first, as the changed fields may give other keys or a different number of
    // entries. A deleted document gets no new ones.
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
    // Part of the same transaction, so a process killed at any point leaves either both the change
    // and its pending record or neither.
    Statement pending(statement("INSERT INTO pending_writes(collection, id) VALUES (?1, ?2)"));
    if (!pending || pending.text(1, collection).text(2, id).step() != SQLITE_DONE) {
      return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
    }
    *seq = sqlite3_last_insert_rowid(db_);
  }
  if (!exec("COMMIT")) return rollback(fmt::format("Cannot write {}: {}", path, lastError()));
  // Raised only after the commit, so a rolled back write cannot leave its document marked as
  // pending.
  if (local) ++pendingCounts_[path];
  return std::nullopt;
}

// Ends the pending state of one write, notifies listeners and then queues the completion.
void LocalFirestore::acknowledgeLocked(std::int64_t seq, FirestoreCompletion completion) {
  std::string collection, id;
  {
    Statement select(statement("SELECT collection, id FROM pending_writes WHERE seq = ?1"));
    if (select && select.integer(1, seq).step() == SQLITE_ROW) {
      collection = select.columnText(0);
      id = select.columnText(1);
    }
  }
  // An id left empty means the record was not found, for instance because this seq was queued
  // twice. Counts and listeners are then left alone, but a given completion still runs.
  if (!id.empty()) {
    Statement remove(statement("DELETE FROM pending_writes WHERE seq = ?1"));
    if (remove) remove.integer(1, seq).step();
    // With two writes pending, the first acknowledgement takes 2 to 1 and the document stays
    // pending; the second reaches 0 and erases the entry.
    if (auto it = pendingCounts_.find(collection + "/" + id); it != pendingCounts_.end() && --it->second <= 0) {
      pendingCounts_.erase(it);
    }
    // Follows the lowered count, so listeners are evaluated against the new pending state.
    notifyLocked(collection, id);
  }
  if (completion) {
    // Posted rather than called, because mutex_ is held here and the callback may use the client.
    post([completion] { completion(std::nullopt); });
  }
}

// ---- Network ----

void LocalFirestore::setNetworkEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    if (online_ == enabled) return;
    online_ = enabled;
    // Snapshots carry whether they come from the cache, and that has just flipped for every
    // listener.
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
        // Read from the table, not from the held list, so a write without a held completion is
        // acknowledged too.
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
      // Queued behind the acknowledgements. Each calls write() from inside the drain, so what it
      // delivers goes to the end of the queue.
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
      // A missing document is no error: the snapshot goes out with empty data. The metadata pair
      // is "from the cache" and "has pending writes".
      DocumentSnapshot snapshot{documentPath, id, std::nullopt, {!online_, pendingLocked(collection, id)}};
      FirestoreError error;
      if (row) {
        // Damaged bytes are an error here, so this read decodes at once.
        auto fields = decodeBody(row->body);
        if (fields) {
          snapshot.data = std::move(*fields);
        } else {
          error = fmt::format("The stored document {} cannot be read", documentPath);
        }
      }
      post([completion, snapshot = std::move(snapshot), error]() mutable {
        if (error) {
          completion(std::nullopt, error);
        } else {
          completion(std::move(snapshot), std::nullopt);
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
    // Planning and running share one lock, so no write can come between them.
    auto plan = compileLocked(query, &message);
    Rows rows;
    FirestoreError error;
    if (!plan) {
      error = message;
    } else {
      runLocked(*plan, nullptr, &rows, &error);
    }
    if (error) {
      post([completion, error] { completion(std::nullopt, error); });
    } else {
      // The documents keep their stored bodies, all in the one buffer read: their
      // fields are decoded only if someone reads them.
      QuerySnapshot snapshot;
      bool anyPending = false;
      snapshot.documents.reserve(rows.entries.size());
      // Offsets and sizes rather than views: they stay valid when the buffer is moved below.
      std::vector<std::pair<std::size_t, std::size_t>> bodies;
      bodies.reserve(rows.entries.size());
      for (const auto& entry : rows.entries) {
        // One pending document is enough to mark the whole snapshot as pending.
        anyPending = anyPending || entry.pending;
        const std::string_view id = rows.id(entry);
        std::string path;
        path.reserve(plan->collection.size() + 1 + id.size());
        path.append(plan->collection).append(1, '/').append(id);
        snapshot.documents.push_back(
            DocumentSnapshot{std::move(path), std::string(id), std::nullopt, {!online_, entry.pending}});
        bodies.emplace_back(entry.body, entry.bodySize);
      }
      // Takes the buffer out of `rows`, so the ids had to be copied in the loop above. The result
      // follows the order of `bodies`, which lets the next line match by index.
      auto data = DocumentData::stored(std::move(rows.bytes), bodies);
      for (std::size_t i = 0; i < data.size(); ++i) snapshot.documents[i].data = std::move(data[i]);
      snapshot.metadata = {!online_, anyPending};
      post([completion, snapshot = std::move(snapshot)]() mutable { completion(std::move(snapshot), std::nullopt); });
    }
  }
  drain();
}

}  // namespace lumora::firebase
