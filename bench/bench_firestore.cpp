// The embedded document database with 100,000 documents in one collection:
// - a query with one equality, one order and a limit of 20, beside the same query
//   written directly against SQLite (a table made for it, with its own index):
//   BM_Query_Firestore, BM_Query_SqliteDirect (rows as text) and
//   BM_Query_SqliteDirectParsed (rows turned into values) alone, and BM_QueryInTurns,
//   where they take turns inside every iteration so that a busy spell of the machine
//   weighs on both; the ratios printed at the end (our rate over SQLite's, median
//   and range over the turns) are the ones to quote: the query as the client answers
//   it against raw rows, and the query with every document's fields read against
//   rows parsed from JSON;
// - a document write heard by 10 live listeners on its collection (items/s: events
//   delivered per second);
// - memory while 1,000 listeners are registered (bytes_per_listener);
// - the cost of a document write as the query shapes run on its collection grow:
//   BM_WriteWithQueryShapes/<shapes>/<index limit> (limit 0: none), each in a
//   fresh database of 1,000 documents, with the indexes kept and the machine's
//   one-minute load average beside it (the machine is shared: compare within a run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "platform/firebase/FirestoreLocal.h"
#include "Spread.h"

namespace {

using namespace lumora::firebase;

constexpr int kDocuments = 100000;

struct Data {
  std::string folder;
  std::shared_ptr<LocalFirestore> db;
  sqlite3* direct = nullptr;

  Data() {
    folder = fmt::format("/tmp/lumora-bench-firestore-{}", getpid());
    std::filesystem::create_directories(folder);
    db = LocalFirestore::open(folder + "/firestore.sqlite");
    sqlite3_open((folder + "/direct.sqlite").c_str(), &direct);
    sqlite3_exec(direct,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE items(id TEXT PRIMARY KEY, category TEXT, score INTEGER, body TEXT);"
                 "CREATE INDEX items_by_category ON items(category, score, id);",
                 nullptr, nullptr, nullptr);
    // The query's index first, so that every insert below keeps it.
    waitForQuery(Query("items").whereField("category", FilterOperator::Equal, "c3").orderBy("score").limit(20));
    std::mt19937 random(42);
    sqlite3_exec(direct, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(direct, "INSERT INTO items VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    for (int i = 0; i < kDocuments; ++i) {
      const std::string id = fmt::format("item{:06}", i);
      const std::string category = fmt::format("c{}", i % 10);
      const std::int64_t score = random() % 1000000;
      const std::string name = fmt::format("Item number {}", i);
      db->applyRemoteSet("items/" + id, {{"category", category}, {"score", score}, {"name", name}, {"stock", i % 7}},
                         nullptr);
      const std::string body =
          fmt::format(R"({{"category":"{}","score":{},"name":"{}","stock":{}}})", category, score, name, i % 7);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, score);
      sqlite3_bind_text(insert, 4, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(direct, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Data() {
    db.reset();
    sqlite3_close(direct);
    std::filesystem::remove_all(folder);
  }

  std::size_t waitForQuery(const Query& query) {
    std::promise<std::size_t> count;
    db->getDocuments(query, [&](auto snapshot, auto) { count.set_value(snapshot ? snapshot->documents.size() : 0); });
    return count.get_future().get();
  }
};

Data& data() {
  static Data d;
  return d;
}

Query queryFor(int n) {
  return Query("items").whereField("category", FilterOperator::Equal, fmt::format("c{}", n % 10)).orderBy("score").limit(20);
}

// The client's query; with `read`, every document's fields are read too.
std::size_t firestoreQuery(Data& d, int n, bool read) {
  std::promise<std::size_t> count;
  d.db->getDocuments(queryFor(n), [&](auto snapshot, auto) {
    std::size_t fields = 0;
    if (snapshot && read) {
      for (const auto& document : snapshot->documents) fields += document.data->size();
      benchmark::DoNotOptimize(fields);
    }
    count.set_value(snapshot ? snapshot->documents.size() : 0);
  });
  return count.get_future().get();
}

// The same query on the table made for it, with a statement prepared once: each row's
// id and body as text, or with the body parsed from JSON.
template <typename Row>
std::size_t directQuery(sqlite3_stmt* select, int n) {
  const std::string category = fmt::format("c{}", n % 10);
  sqlite3_bind_text(select, 1, category.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<Row> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const char* id = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    const char* body = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    if constexpr (std::is_same_v<Row, std::pair<std::string, lumora::Value>>) {
      rows.emplace_back(id, lumora::Value::parse(body));
    } else {
      rows.emplace_back(id, body);
    }
  }
  sqlite3_reset(select);
  benchmark::DoNotOptimize(rows);
  return rows.size();
}
using RawRow = std::pair<std::string, std::string>;
using ParsedRow = std::pair<std::string, lumora::Value>;

sqlite3_stmt* prepareDirect(Data& d) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(d.direct, "SELECT id, body FROM items WHERE category = ?1 ORDER BY score, id LIMIT 20", -1,
                     &select, nullptr);
  return select;
}

void BM_Query_Firestore(benchmark::State& state) {
  auto& d = data();
  int n = 0;
  for (auto _ : state) {
    if (firestoreQuery(d, n++, false) != 20) state.SkipWithError("wrong result size");
  }
}
BENCHMARK(BM_Query_Firestore);

void BM_Query_SqliteDirect(benchmark::State& state) {
  auto& d = data();
  sqlite3_stmt* select = prepareDirect(d);
  int n = 0;
  for (auto _ : state) {
    if (directQuery<RawRow>(select, n++) != 20) state.SkipWithError("wrong result size");
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_Query_SqliteDirect);

// The same, with each row's body turned into values as the client hands documents over.
void BM_Query_SqliteDirectParsed(benchmark::State& state) {
  auto& d = data();
  sqlite3_stmt* select = prepareDirect(d);
  int n = 0;
  for (auto _ : state) {
    if (directQuery<ParsedRow>(select, n++) != 20) state.SkipWithError("wrong result size");
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_Query_SqliteDirectParsed);

// Seconds of each side in one turn of kTurnQueries queries.
constexpr int kTurnQueries = 200;
struct Turn {
  double firestore = 0, direct = 0, firestoreRead = 0, directParsed = 0;
};
std::vector<Turn> gTurns;

template <typename F>
double secondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QueryInTurns(benchmark::State& state) {
  auto& d = data();
  sqlite3_stmt* select = prepareDirect(d);
  gTurns.clear();
  int n = 0;
  for (auto _ : state) {
    Turn turn;
    bool right = true;
    auto ours = [&](bool read) {
      for (int i = 0; i < kTurnQueries; ++i) right = firestoreQuery(d, n + i, read) == 20 && right;
    };
    auto raw = [&](bool parsed) {
      for (int i = 0; i < kTurnQueries; ++i) {
        right = (parsed ? directQuery<ParsedRow>(select, n + i) : directQuery<RawRow>(select, n + i)) == 20 && right;
      }
    };
    // Which side goes first changes every turn.
    if (gTurns.size() % 2 == 0) {
      turn.firestore = secondsOf([&] { ours(false); });
      turn.direct = secondsOf([&] { raw(false); });
      turn.firestoreRead = secondsOf([&] { ours(true); });
      turn.directParsed = secondsOf([&] { raw(true); });
    } else {
      turn.direct = secondsOf([&] { raw(false); });
      turn.firestore = secondsOf([&] { ours(false); });
      turn.directParsed = secondsOf([&] { raw(true); });
      turn.firestoreRead = secondsOf([&] { ours(true); });
    }
    if (!right) state.SkipWithError("wrong result size");
    n += kTurnQueries;
    gTurns.push_back(turn);
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations() * kTurnQueries * 4);
}
BENCHMARK(BM_QueryInTurns)->Iterations(40)->Unit(benchmark::kMillisecond);

void printTurns() {
  if (gTurns.empty()) return;
  auto print = [](const char* name, double (*ratio)(const Turn&), const char* target) {
    std::vector<double> values;
    for (const Turn& t : gTurns) values.push_back(ratio(t));
    const auto spread = lumora::bench::spreadOf(std::move(values));
    std::printf("%-58s median %.2f (%.2f to %.2f over %zu turns)%s\n", name, spread.median, spread.low, spread.high,
                gTurns.size(), target);
  };
  auto rate = [](const char* name, double (*side)(const Turn&)) {
    std::vector<double> values;
    for (const Turn& t : gTurns) values.push_back(kTurnQueries / side(t));
    const auto spread = lumora::bench::spreadOf(std::move(values));
    std::printf("%-58s median %.0f queries/s (%.0f to %.0f)\n", name, spread.median, spread.low, spread.high);
  };
  std::printf("\n");
  rate("query (equality, order, limit 20) through the client", [](const Turn& t) { return t.firestore; });
  rate("the same on SQLite, raw rows", [](const Turn& t) { return t.direct; });
  rate("through the client, every document's fields read", [](const Turn& t) { return t.firestoreRead; });
  rate("on SQLite, rows parsed from JSON", [](const Turn& t) { return t.directParsed; });
  print("query / raw SQLite rows", [](const Turn& t) { return t.direct / t.firestore; }, ", target >= 0.6");
  print("query, fields read / SQLite rows parsed from JSON", [](const Turn& t) { return t.directParsed / t.firestoreRead; },
        "");
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

void BM_WriteHeardByTenListeners(benchmark::State& state) {
  auto& d = data();
  std::atomic<std::int64_t> events = 0;
  std::vector<std::shared_ptr<ListenerRegistration>> registrations;
  for (int i = 0; i < 10; ++i) {
    registrations.push_back(d.db->addQueryListener(
        Query("items").whereField("category", FilterOperator::Equal, "c7").whereField("stock", FilterOperator::Equal, 3),
        false, [&](auto snapshot, auto) {
          if (snapshot) events += static_cast<std::int64_t>(snapshot->documentChanges.size());
        }));
  }
  d.db->flushDeliveries();
  const std::int64_t before = events;
  int n = 0;
  for (auto _ : state) {
    std::promise<void> done;
    d.db->setData("items/item000017", {{"category", "c7"}, {"stock", 3}, {"score", n++}}, [&](auto) { done.set_value(); });
    done.get_future().wait();
  }
  d.db->flushDeliveries();
  state.SetItemsProcessed(events - before);
  for (auto& r : registrations) r->remove();
}
BENCHMARK(BM_WriteHeardByTenListeners);

void BM_WriteWithQueryShapes(benchmark::State& state) {
  const int shapes = static_cast<int>(state.range(0));
  const std::string folder = fmt::format("/tmp/lumora-bench-firestore-shapes-{}", getpid());
  std::filesystem::create_directories(folder);
  const std::string path = fmt::format("{}/{}-{}.sqlite", folder, shapes, state.range(1));
  auto db = LocalFirestore::open(path);
  db->setQueryIndexLimit(static_cast<std::size_t>(state.range(1)));
  auto wait = [&](const Query& query) {
    std::promise<void> done;
    db->getDocuments(query, [&](auto, auto) { done.set_value(); });
    done.get_future().wait();
  };
  auto document = [](int n) {
    FieldMap fields;
    for (int f = 0; f < 50; ++f) fields[fmt::format("f{}", f)] = std::int64_t{(n * 7919 + f * 104729) % 100003};
    return fields;
  };
  for (int i = 0; i < 1000; ++i) db->applyRemoteSet(fmt::format("shapes/d{:04}", i), document(i), nullptr);
  // Each shape orders by its own field: one query index each (up to the limit).
  for (int shape = 0; shape < shapes; ++shape) wait(Query("shapes").orderBy(fmt::format("f{}", shape)).limit(10));
  int n = 0;
  for (auto _ : state) {
    std::promise<void> done;
    db->setData(fmt::format("shapes/d{:04}", n % 1000), document(1000 + n), [&](auto) { done.set_value(); });
    done.get_future().wait();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["indexes"] = static_cast<double>(db->queryIndexCount("shapes"));
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg_1m"] = load[0];
  db.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteWithQueryShapes)
    ->Args({1, static_cast<std::int64_t>(LocalFirestore::kDefaultQueryIndexLimit)})
    ->Args({50, static_cast<std::int64_t>(LocalFirestore::kDefaultQueryIndexLimit)})
    ->Args({50, 0})
    ->Unit(benchmark::kMicrosecond);

// Bytes handed out by the allocator and not yet freed (resident pages would hide
// listeners in memory that earlier benchmarks freed).
std::int64_t allocatedBytes() { return static_cast<std::int64_t>(mallinfo2().uordblks); }

void BM_ThousandListenersMemory(benchmark::State& state) {
  auto& d = data();
  for (auto _ : state) {
    const std::int64_t before = allocatedBytes();
    std::vector<std::shared_ptr<ListenerRegistration>> registrations;
    std::atomic<int> first = 0;
    for (int i = 0; i < 1000; ++i) {
      registrations.push_back(d.db->addQueryListener(
          Query("items").whereField("category", FilterOperator::Equal, fmt::format("c{}", i % 10)).orderBy("score").limit(20),
          false, [&first](auto, auto) { ++first; }));
    }
    // Every first snapshot delivered (and freed) before measuring.
    while (first < 1000) {
      d.db->flushDeliveries();
      std::this_thread::yield();
    }
    state.counters["bytes_per_listener"] = static_cast<double>(allocatedBytes() - before) / 1000;
    state.counters["sqlite_bytes"] = static_cast<double>(sqlite3_memory_used());
    state.counters["listeners"] = static_cast<double>(d.db->listenerCount());
    for (auto& r : registrations) r->remove();
  }
}
BENCHMARK(BM_ThousandListenersMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printTurns();
  benchmark::Shutdown();
  return 0;
}
