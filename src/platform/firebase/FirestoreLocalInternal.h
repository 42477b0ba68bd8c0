// What the files of LocalFirestore share: the query index and plan shapes, a
// listener's state, prepared statements and the index entries of a document.
// FirestoreLocal.cpp keeps storage, writes, reads and the delivery sequence;
// FirestoreLocalQueries.cpp query plans and indexes; FirestoreLocalListeners.cpp
// snapshot listeners.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/firebase/FirestoreLocal.h"

namespace lumora::firebase {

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
    std::string upper;  // an end without an id: the bound above every key it keeps (empty: none)
  };
  std::vector<Cursor> cursors;
  bool descending = false;    // the first ordered field's direction
  bool idDescending = false;  // the last ordered field's direction
  std::optional<std::int64_t> limit;
};

// What a query's form alone decides; its values make the rest of its plan. Positions
// are those of the query's filters.
struct LocalFirestore::Shape {
  std::string definition;  // empty: no index
  std::vector<std::size_t> equalFilters;  // in the index's order
  std::optional<std::size_t> containsFilter;
  std::vector<std::size_t> inequalityFilters;
  std::vector<bool> orderInverted;  // each ordered field (an inequality's own too): against the first's direction
  bool descending = false, idDescending = false;
};

// A bound parameter of generated SQL: its value stays where it is until the
// statement is reset.
struct LocalFirestore::Param {
  enum class Kind { Text, Blob, Integer } kind = Kind::Integer;
  std::string_view value;
  std::int64_t integer = 0;
};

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

namespace firestore_local {

// The index entries of one document: (eq_key, ord_key) pairs.
std::vector<std::pair<std::string, std::string>> entriesFor(const LocalFirestore::IndexInfo& index,
                                                            const FieldMap& fields);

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
  // Bound without a copy: `value` must outlive the statement's run (until it is reset).
  Statement& textInPlace(int index, std::string_view value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& blobInPlace(int index, std::string_view value) {
    sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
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
  // The column's bytes, valid until the next step or reset.
  std::string_view columnBytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
  }
  std::int64_t columnInteger(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_;
};



}  // namespace firestore_local

}  // namespace lumora::firebase
