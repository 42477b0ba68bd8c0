// The embedded document database with 100,000 documents in one collection:
// - a query with one equality, one order and a limit of 20, beside the same query
//   written directly against SQLite (a table made for it, with its own index) in the
//   same run: compare BM_Query_Firestore with BM_Query_SqliteDirect (rows as text)
//   and BM_Query_SqliteDirectParsed (rows turned into values, as the client does);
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
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/firebase/FirestoreLocal.h"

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

void BM_Query_Firestore(benchmark::State& state) {
  auto& d = data();
  int n = 0;
  for (auto _ : state) {
    const Query query =
        Query("items").whereField("category", FilterOperator::Equal, fmt::format("c{}", n++ % 10)).orderBy("score").limit(20);
    if (d.waitForQuery(query) != 20) state.SkipWithError("wrong result size");
  }
}
BENCHMARK(BM_Query_Firestore);

void BM_Query_SqliteDirect(benchmark::State& state) {
  auto& d = data();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(d.direct, "SELECT id, body FROM items WHERE category = ?1 ORDER BY score, id LIMIT 20", -1,
                     &select, nullptr);
  int n = 0;
  for (auto _ : state) {
    const std::string category = fmt::format("c{}", n++ % 10);
    sqlite3_bind_text(select, 1, category.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
    }
    sqlite3_reset(select);
    if (rows.size() != 20) state.SkipWithError("wrong result size");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_Query_SqliteDirect);

// The same, with each row's body turned into values as the client hands documents over.
void BM_Query_SqliteDirectParsed(benchmark::State& state) {
  auto& d = data();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(d.direct, "SELECT id, body FROM items WHERE category = ?1 ORDER BY score, id LIMIT 20", -1,
                     &select, nullptr);
  int n = 0;
  for (auto _ : state) {
    const std::string category = fmt::format("c{}", n++ % 10);
    sqlite3_bind_text(select, 1, category.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::string, lumora::Value>> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        lumora::Value::parse(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))));
    }
    sqlite3_reset(select);
    if (rows.size() != 20) state.SkipWithError("wrong result size");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(select);
}
BENCHMARK(BM_Query_SqliteDirectParsed);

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

BENCHMARK_MAIN();
