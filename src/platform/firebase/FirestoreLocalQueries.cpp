/*
 * Turns a Query into one range of an index and reads it. compileLocked takes the query's form from
 * shapeLocked, which keeps it for later queries of the same form, and turns the values into order
 * keys; runLocked writes the SQL for that plan and has ensureIndexLocked build the index when it
 * does not exist yet. entriesFor makes a document's index entries, and its keys have to be joined
 * exactly as compileLocked joins them, or the range finds nothing. The methods ending in Locked
 * expect mutex_ to be held, since they share caches and reused buffers.
 */
#include "platform/firebase/FirestoreLocal.h"
#include "platform/firebase/FirestoreLocalInternal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "platform/foundation/Log.h"

namespace lumora::firebase {

using namespace firestore_local;

// ---- Query ----

Query Query::whereField(std::string field, FilterOperator op, FieldValue value) const& {
  // The copy is a temporary, so this calls the && overload below, which changes it in place; a
  // chain of calls on a temporary thus moves one Query along instead of copying it at each step.
  return Query(*this).whereField(std::move(field), op, std::move(value));
}

Query Query::whereField(std::string field, FilterOperator op, FieldValue value) && {
  filters_.push_back({std::move(field), op, std::move(value)});
  return std::move(*this);
}

Query Query::orderBy(std::string field, bool descending) const& {
  return Query(*this).orderBy(std::move(field), descending);
}

Query Query::orderBy(std::string field, bool descending) && {
  orders_.push_back({std::move(field), descending});
  return std::move(*this);
}

Query Query::startAt(FieldArray values) const& { return Query(*this).startAt(std::move(values)); }

Query Query::startAt(FieldArray values) && {
  // A later call replaces the earlier cursor, unlike filters and orders, which add up.
  start_ = std::move(values);
  return std::move(*this);
}

Query Query::endAt(FieldArray values) const& { return Query(*this).endAt(std::move(values)); }

Query Query::endAt(FieldArray values) && {
  end_ = std::move(values);
  return std::move(*this);
}

Query Query::limit(std::int64_t count) const& { return Query(*this).limit(count); }

Query Query::limit(std::int64_t count) && {
  limit_ = count;
  return std::move(*this);
}

namespace {

bool isInequality(FilterOperator op) {
  return op == FilterOperator::LessThan || op == FilterOperator::GreaterThan ||
         op == FilterOperator::LessThanOrEqual || op == FilterOperator::GreaterThanOrEqual;
}

constexpr const char* kNullInequalityError = "Invalid Query. Null and NaN support only equality comparisons.";

bool refusedInInequality(const FieldValue& value) {
  return value.isNull() || (value.type() == FieldValue::Type::Double && std::isnan(value.doubleValue()));
}

// Forms of query whose shapes are kept; past that the kept ones are forgotten.
constexpr std::size_t kShapesKept = 256;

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

}  // namespace

// The index entries of one document: (eq_key, ord_key) pairs.
std::vector<std::pair<std::string, std::string>> firestore_local::entriesFor(const LocalFirestore::IndexInfo& index,
                                                                             const FieldMap& fields) {
  // A document without one of the index's fields gets no entry and so is missing from queries on
  // that index. With equality on city and order on age, {city: "Rome", age: 30} gives one entry
  // (key of "Rome", key of 30), and {city: "Rome"} gives none.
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
  // The set drops repeats: ["a", "b", "a"] gives two entries, so the document comes up once in a
  // query for "a". An empty array gives none.
  std::set<std::string> elements;
  for (const auto& element : array->array()) elements.insert(orderKey(element));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& element : elements) out.emplace_back(eq + element, ord);
  return out;
}

// ---- Query plans ----

std::vector<LocalFirestore::IndexInfo>& LocalFirestore::indexesLocked(const std::string& collection) {
  // The list is read from the table once per collection and then kept. The reference returned
  // points into indexes_ and dies when ensureIndexLocked erases that collection's list.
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

// Returns the index's id, or 0 with error set. It looks in memory first, then in the table, where
// an index of an earlier run may be, and builds one only when both miss.
std::int64_t LocalFirestore::ensureIndexLocked(const std::string& collection, const std::string& definition,
                                               FirestoreError* error) {
  std::string& cacheKey = scratch_;
  cacheKey.assign(collection).append(1, '\n').append(definition);
  if (auto it = indexIds_.find(cacheKey); it != indexIds_.end()) {
    // A counter instead of a time: the higher the value, the more recent the use, which is what
    // makeRoomForIndexLocked sorts by.
    indexUse_[it->second] = ++useClock_;
    return it->second;
  }
  const std::string key = cacheKey;  // the buffer is free for others from here
  {
    Statement select(statement("SELECT index_id FROM query_indexes WHERE collection = ?1 AND definition = ?2"));
    if (select && select.text(1, collection).text(2, definition).step() == SQLITE_ROW) {
      const std::int64_t found = select.columnInteger(0);
      indexUse_[found] = ++useClock_;
      return indexIds_[key] = found;
    }
  }
  // A new shape: make its index from every document of the collection.
  auto failure = [&] {
    *error = fmt::format("Cannot index {}: {}", collection, lastError());
    // The message above is taken before ROLLBACK, as a further statement may replace SQLite's last
    // error. The cached list goes too, since it may already hold the index that is being rolled
    // back.
    exec("ROLLBACK");
    indexes_.erase(collection);
    return std::int64_t{0};
  };
  // Dropping old indexes, adding the definition and filling in the entries form one transaction. A
  // definition left without all its entries would be found by the lookup above and give short
  // results.
  if (!exec("BEGIN IMMEDIATE")) return failure();
  std::vector<std::int64_t> dropped;
  if (!makeRoomForIndexLocked(collection, &dropped)) return failure();
  {
    Statement insert(statement("INSERT INTO query_indexes(collection, definition) VALUES (?1, ?2)"));
    if (!insert || insert.text(1, collection).text(2, definition).step() != SQLITE_DONE) return failure();
  }
  const std::int64_t indexId = sqlite3_last_insert_rowid(db_);
  // Read again so that the list holds the new index, and entriesFor works from the definition as
  // it was stored.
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
  // A loop ended by an error, and not by the last row, must not commit a partly filled index.
  if (rc != SQLITE_DONE || !exec("COMMIT")) return failure();
  // Forgotten only after the commit, because a rollback would bring the dropped indexes back. A
  // stale id left in indexIds_ would send a later query to an index without entries.
  for (const std::int64_t id : dropped) {
    indexUse_.erase(id);
    std::erase_if(indexIds_, [id](const auto& entry) { return entry.second == id; });
  }
  if (!dropped.empty()) {
    logf("Firestore: dropped {} least recently used query index(es) of {}; a collection keeps at most {}",
         dropped.size(), collection, indexLimit_);
  }
  indexUse_[indexId] = ++useClock_;
  return indexIds_[key] = indexId;
}

// Runs inside the caller's transaction and adds the ids it deletes to dropped; false means that a
// delete failed. A limit of 0 means no limit.
bool LocalFirestore::makeRoomForIndexLocked(const std::string& collection, std::vector<std::int64_t>* dropped) {
  if (indexLimit_ == 0) return true;
  const auto& indexes = indexesLocked(collection);
  if (indexes.size() < indexLimit_) return true;
  // An index a live listener runs on stays: dropping it would only make it again at
  // the listener's next change.
  std::set<std::int64_t> live;
  for (const auto& [listenerId, listener] : listeners_) {
    if (listener->isDocument || listener->collection != collection || !listener->plan) continue;
    if (auto it = indexIds_.find(collection + "\n" + listener->plan->definition); it != indexIds_.end()) {
      live.insert(it->second);
    }
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> candidates;  // last use (0: not this run), id
  for (const auto& index : indexes) {
    if (live.count(index.id)) continue;
    auto use = indexUse_.find(index.id);
    // An index without a recorded use gets 0 and so sorts first; equal uses go by the lower id.
    candidates.emplace_back(use == indexUse_.end() ? 0 : use->second, index.id);
  }
  std::sort(candidates.begin(), candidates.end());
  std::size_t count = indexes.size();
  for (const auto& [use, id] : candidates) {
    // Stops one below the limit to leave room for the new index. With limit 2 and uses 0, 5 and 9,
    // the indexes used at 0 and 5 go, and the new one makes two again.
    if (count < indexLimit_) break;
    Statement entries(statement("DELETE FROM query_index_entries WHERE index_id = ?1"));
    if (!entries || entries.integer(1, id).step() != SQLITE_DONE) return false;
    Statement index(statement("DELETE FROM query_indexes WHERE index_id = ?1"));
    if (!index || index.integer(1, id).step() != SQLITE_DONE) return false;
    dropped->push_back(id);
    --count;
  }
  // The limit gives way here: the new index is still made, hence the count plus one.
  if (count >= indexLimit_) {
    logf("Firestore: {} keeps {} query indexes, above the limit of {}, since live listeners use them", collection,
         count + 1, indexLimit_);
  }
  return true;
}

void LocalFirestore::setQueryIndexLimit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  // Drops nothing now; the limit is looked at when the next index is built.
  indexLimit_ = limit;
}

std::size_t LocalFirestore::queryIndexCount(const std::string& collection) {
  std::lock_guard lock(mutex_);
  return indexesLocked(collection).size();
}

// What a query's form decides: its fields, operators and directions, whatever the
// values. Refused forms answer the error; a null or NaN inequality met before any
// refusal answers its own (the order in which the service checks).
std::optional<LocalFirestore::Shape> LocalFirestore::makeShape(const Query& query, std::string* error) {
  // Filters are recorded by position, not by value, so that the shape serves each query of the
  // same form.
  Shape shape;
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

  const auto& filters = query.filters();
  std::vector<std::pair<Parsed, std::size_t>> equals;
  std::optional<std::pair<Parsed, std::size_t>> contains;
  std::optional<Parsed> inequalityField;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const auto& filter = filters[i];
    auto field = parse(filter.field);
    if (!field) return std::nullopt;
    if (isInequality(filter.op)) {
      if (refusedInInequality(filter.value)) {
        *error = kNullInequalityError;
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
      shape.inequalityFilters.push_back(i);
    } else if (filter.op == FilterOperator::ArrayContains) {
      if (contains) {
        *error = "Invalid Query. Queries only support a single arrayContains filter.";
        return std::nullopt;
      }
      contains.emplace(*field, i);
    } else {
      equals.emplace_back(*field, i);
    }
  }
  // Sorting by field lets a == 1, b == 2 and b == 2, a == 1 share one index. The stable sort keeps
  // filters on the same field in the order given.
  std::stable_sort(equals.begin(), equals.end(),
                   [](const auto& a, const auto& b) { return a.first.canonical < b.first.canonical; });

  std::vector<std::pair<Parsed, bool>> orders;  // field, descending
  for (const auto& order : query.orders()) {
    auto field = parse(order.field);
    if (!field) return std::nullopt;
    orders.emplace_back(*field, order.descending);
  }
  if (inequalityField) {
    // An inequality without an orderBy orders by its own field, ascending, so that its bounds fall
    // on the start of ord_key.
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
  shape.descending = !orders.empty() && orders.front().second;
  shape.idDescending = !orders.empty() && orders.back().second;
  // Only differences from the first direction are kept, so one index serves a query and its full
  // reverse. For a descending, b ascending the flags are false, true: walking ord_key downwards
  // gives a falling and, as b's keys are inverted, b rising.
  for (const auto& [field, descending] : orders) shape.orderInverted.push_back(descending != shape.descending);

  // The index, unless the query only walks the collection by id.
  if (!equals.empty() || contains || !orders.empty()) {
    Value definition = {{"eq", Value::array()}, {"order", Value::array()}};
    for (const auto& [field, position] : equals) {
      // Two equality filters on one field both go in: a == 1 and a == 2 look for key(1)key(2),
      // while each entry holds the key of its own a twice, so nothing matches.
      definition["eq"].push_back(segmentsJson(field.segments));
      shape.equalFilters.push_back(position);
    }
    if (contains) {
      definition["contains"] = segmentsJson(contains->first.segments);
      shape.containsFilter = contains->second;
    }
    for (std::size_t i = 0; i < orders.size(); ++i) {
      definition["order"].push_back(Value::array({segmentsJson(orders[i].first.segments), bool(shape.orderInverted[i])}));
    }
    // A field name that is not UTF-8 cannot be written into the definition: refused, rather
    // than two such forms sharing one index.
    auto text = toJson(definition);
    if (!text) {
      *error = "Invalid field path. Field names must be valid UTF-8";
      return std::nullopt;
    }
    shape.definition = std::move(*text);
  }
  return shape;
}

// The shape of `query`, kept per form: a query of a form seen before skips parsing its
// field paths and making its index definition.
const LocalFirestore::Shape* LocalFirestore::shapeLocked(const Query& query, std::string* error) {
  std::string& key = shapeKey_;
  // The collection, cursors, limit and filter values stay out of the key, as none of them affects
  // the shape.
  key.clear();
  auto field = [&key](const std::string& name) {
    // A name may contain any character, so its length goes before it; otherwise one long name
    // could read like two filters.
    const std::uint32_t size = static_cast<std::uint32_t>(name.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size).append(name);
  };
  for (const auto& filter : query.filters()) {
    key.push_back(static_cast<char>('0' + static_cast<int>(filter.op)));
    field(filter.field);
  }
  for (const auto& order : query.orders()) {
    key.push_back(order.descending ? 'D' : 'A');
    field(order.field);
  }
  if (auto it = shapes_.find(key); it != shapes_.end()) {
    // A form checked before: only what its values can refuse is left to check.
    for (std::size_t position : it->second->inequalityFilters) {
      if (refusedInInequality(query.filters()[position].value)) {
        *error = kNullInequalityError;
        return nullptr;
      }
    }
    return it->second.get();
  }
  auto shape = makeShape(query, error);
  if (!shape) return nullptr;
  // Clearing frees each kept shape, so a pointer returned earlier must not be held across calls;
  // compileLocked uses it only within its own.
  if (shapes_.size() >= kShapesKept) shapes_.clear();
  return shapes_.emplace(key, std::make_unique<Shape>(std::move(*shape))).first->second.get();
}

// Reads no documents and makes no index; that is left to runLocked. The plan copies what it takes
// from the shape, so a listener can keep it after the shape is gone.
std::optional<LocalFirestore::Plan> LocalFirestore::compileLocked(const Query& query, std::string* error) {
  if (auto bad = checkCollectionPath(query.collectionPath())) {
    *error = *bad;
    return std::nullopt;
  }
  const Shape* shape = shapeLocked(query, error);
  if (!shape) return std::nullopt;
  const auto& filters = query.filters();
  Plan plan;
  plan.collection = query.collectionPath();
  plan.definition = shape->definition;
  plan.descending = shape->descending;
  plan.idDescending = shape->idDescending;

  if (query.limitCount()) {
    if (*query.limitCount() <= 0) {
      *error = fmt::format("Invalid Query. Query limit ({}) is invalid. Limit must be positive.", *query.limitCount());
      return std::nullopt;
    }
    plan.limit = query.limitCount();
  }

  // The array element goes last, as it does in entriesFor.
  for (std::size_t position : shape->equalFilters) appendOrderKey(plan.eqKey, filters[position].value);
  if (shape->containsFilter) appendOrderKey(plan.eqKey, filters[*shape->containsFilter].value);

  // The inequality's field is the first ordered one and is never inverted against itself, so its
  // plain order key can be compared with the start of ord_key. Several filters add several bounds,
  // and a row must meet them all.
  for (std::size_t position : shape->inequalityFilters) {
    const FieldValue& value = filters[position].value;
    const std::string key = orderKey(value);
    switch (filters[position].op) {
      case FilterOperator::GreaterThan:
        // Ordered by age, then name, the key for (5, "x") begins with the key for 5 and sorts
        // after it; age > 5 therefore starts past every key with that prefix. For the same reason
        // age < 5 can use the key itself as its upper bound.
        plan.lowerBounds.push_back(prefixSuccessor(key));
        plan.upperBounds.push_back(kindUpperBound(value));
        break;
      case FilterOperator::GreaterThanOrEqual:
        plan.lowerBounds.push_back(key);
        plan.upperBounds.push_back(kindUpperBound(value));
        break;
      case FilterOperator::LessThan:
        plan.lowerBounds.push_back(kindLowerBound(value));
        plan.upperBounds.push_back(key);
        break;
      case FilterOperator::LessThanOrEqual:
        plan.lowerBounds.push_back(kindLowerBound(value));
        plan.upperBounds.push_back(prefixSuccessor(key));
        break;
      default: break;
    }
  }

  const std::size_t orderCount = shape->orderInverted.size();
  auto cursor = [&](const std::optional<FieldArray>& values, bool start) -> bool {
    if (!values) return true;
    // One value more than the ordered fields is allowed, the document id: ordered by age,
    // startAt(30, "doc7") gives the prefix for 30 and the id doc7. Fewer values give a shorter
    // prefix.
    if (values->size() > orderCount + 1) {
      *error = fmt::format(
          "Invalid query. You are trying to start or end a query using more values ({}) than were specified in the "
          "order by ({}).",
          values->size(), orderCount);
      return false;
    }
    // Ordered by age and name, endAt(30) must keep (30, "zoe"), whose key is longer than the
    // prefix, so its bound is set above the whole prefix. A start in a descending query limits
    // ord_key from the same side.
    Plan::Cursor c{{}, std::nullopt, start, {}};
    for (std::size_t i = 0; i < values->size(); ++i) {
      const FieldValue& value = (*values)[i];
      if (i == orderCount) {
        if (value.type() != FieldValue::Type::String || value.string().find('/') != std::string::npos) {
          *error = "Invalid query. The cursor value for the document id must be a plain document id string.";
          return false;
        }
        c.id = value.string();
      } else {
        c.prefix += shape->orderInverted[i] ? invertedKey(orderKey(value)) : orderKey(value);
      }
    }
    // What an end cursor without an id keeps: every key that starts with its prefix.
    if (!c.id && c.start == plan.descending) c.upper = prefixSuccessor(c.prefix);
    plan.cursors.push_back(std::move(c));
    return true;
  };
  if (!cursor(query.startValues(), true) || !cursor(query.endValues(), false)) return std::nullopt;
  return plan;
}

// Appends the matches to rows in query order, or with onlyId at most that document. On false,
// error is set and rows may hold what was read before the failure.
bool LocalFirestore::runLocked(const Plan& plan, const std::string* onlyId, Rows* rows, FirestoreError* error) {
  // Every value is a bound parameter, so the SQL text depends only on the query's
  // form and the statements kept stay few. The values are bound where they are (the
  // plan, the caller) for this one run, and the text is written into a buffer kept
  // for the next.
  std::string& sql = sql_;
  sql.clear();
  std::vector<Param>& params = params_;
  params.clear();
  auto number = [&sql](int n) {
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    sql.append(1, '?').append(digits, end);
  };
  auto bind = [&](std::string_view value, bool blob) {
    // Only a view is kept, so what is bound has to outlive the run: parts of the plan or the
    // caller's id, not a temporary.
    params.push_back({blob ? Param::Kind::Blob : Param::Kind::Text, value, 0});
    const int n = static_cast<int>(params.size());
    number(n);
    return n;
  };
  auto bindInteger = [&](std::int64_t value) {
    params.push_back({Param::Kind::Integer, {}, value});
    number(static_cast<int>(params.size()));
  };
  if (plan.definition.empty()) {
    sql.append("SELECT d.id, d.body FROM documents d WHERE d.collection = ");
    bind(plan.collection, false);
    for (const auto& c : plan.cursors) {
      // Without ordered fields a cursor can hold nothing but an id, so one without an id sets no
      // bound.
      if (!c.id) continue;
      sql.append(c.start ? " AND d.id >= " : " AND d.id <= ");
      bind(*c.id, false);
    }
    if (onlyId) {
      sql.append(" AND d.id = ");
      bind(*onlyId, false);
    }
    sql.append(" ORDER BY d.id");
  } else {
    const std::int64_t indexId = ensureIndexLocked(plan.collection, plan.definition, error);
    if (!indexId) return false;
    // One document: found through its own entries (the order index would walk every
    // entry with the same equality values).
    sql.append("SELECT e.id, d.body FROM query_index_entries e ");
    if (onlyId) sql.append("INDEXED BY entries_by_document ");
    sql.append("JOIN documents d ON d.doc = e.doc WHERE e.index_id = ");
    bindInteger(indexId);
    sql.append(" AND e.eq_key = ");
    bind(plan.eqKey, true);
    for (const auto& lower : plan.lowerBounds) {
      sql.append(" AND e.ord_key >= ");
      bind(lower, true);
    }
    for (const auto& upper : plan.upperBounds) {
      // Empty means no bound above; compared as it stands, it would exclude every row.
      if (upper.empty()) continue;
      sql.append(" AND e.ord_key < ");
      bind(upper, true);
    }
    for (const auto& c : plan.cursors) {
      // In the order of the query: a start keeps what comes at or after the cursor,
      // an end what comes at or before it.
      const bool after = c.start != plan.descending;  // keep larger ord_key values
      if (c.id) {
        // An id comes with a value for each ordered field, so the prefix is a whole ord_key and
        // can be tested for equality. For age descending, startAt(30, "m") becomes ord_key <
        // key(30) OR (ord_key = key(30) AND id <= "m").
        const bool idAfter = c.start != plan.idDescending;
        sql.append(after ? " AND (e.ord_key > " : " AND (e.ord_key < ");
        const int prefix = bind(c.prefix, true);
        sql.append(" OR (e.ord_key = ");
        number(prefix);
        sql.append(idAfter ? " AND e.id >= " : " AND e.id <= ");
        bind(*c.id, false);
        sql.append("))");
      } else if (after) {
        sql.append(" AND e.ord_key >= ");
        bind(c.prefix, true);
      } else if (!c.upper.empty()) {
        sql.append(" AND e.ord_key < ");
        bind(c.upper, true);
      }
    }
    if (onlyId) {
      sql.append(" AND e.id = ");
      bind(*onlyId, false);
    }
    sql.append(plan.descending ? " ORDER BY e.ord_key DESC, e.id" : " ORDER BY e.ord_key ASC, e.id");
  }
  // Completes the ORDER BY of either branch. The id breaks ties and follows the last ordered
  // field, so rows with equal keys come in a fixed order that a cursor can resume in.
  sql.append(plan.idDescending ? " DESC" : " ASC");
  if (plan.limit && !onlyId) {
    sql.append(" LIMIT ");
    bindInteger(*plan.limit);
  }
  Statement select(statement(sql));
  if (!select) {
    *error = fmt::format("Cannot run the query on {}: {}", plan.collection, lastError());
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    switch (params[i].kind) {
      case Param::Kind::Text: select.textInPlace(index, params[i].value); break;
      case Param::Kind::Blob: select.blobInPlace(index, params[i].value); break;
      case Param::Kind::Integer: select.integer(index, params[i].integer); break;
    }
  }
  if (rows->entries.empty()) {
    // Room for a usual page of results: a limited query grows its buffers once at most.
    const std::size_t expected = plan.limit && !onlyId ? static_cast<std::size_t>(std::min<std::int64_t>(*plan.limit, 64)) : 8;
    // Limit 20 reserves 20 entries and 2560 bytes, limit 1000 stops at 64 entries and 8192 bytes,
    // and no limit takes 8 and 1024.
    rows->entries.reserve(expected);
    rows->bytes.reserve(expected * 128);
  }
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    const std::string_view id = select.columnBytes(0), body = select.columnBytes(1);
    // Entries hold offsets, as bytes may move when it grows, and they are measured before the
    // append. In an empty buffer an id of 2 bytes and a body of 10 sit at 0 and 2, and the next id
    // starts at 12. The bytes are copied because the column views last only until the next step.
    Rows::Entry entry{rows->bytes.size(), id.size(), rows->bytes.size() + id.size(), body.size(),
                      pendingLocked(plan.collection, id)};
    rows->bytes.append(id).append(body);
    rows->entries.push_back(entry);
  }
  // A loop that ended early on an error must not pass for a complete result.
  if (rc != SQLITE_DONE) {
    *error = fmt::format("Cannot run the query on {}: {}", plan.collection, lastError());
    return false;
  }
  return true;
}

}  // namespace lumora::firebase
