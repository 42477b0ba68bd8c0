// Signing in with e-mail and password: through the embedded identity service (the
// service alone, and the whole client: sign-in, account look-up, the user made and
// kept) and through the client against Firebase's Auth emulator, beside one bare
// scrypt of the service's parameters in the same run. The share of a sign-in that is
// hashing is BM_Scrypt's time over the sign-in's. The argument picks the hash's cost:
// 0 the parameters hashes were made with before they were kept with each hash
// (N = 16384), 1 today's. BM_UnknownAddressEmbeddedService is a sign-in for an address
// without an account under the project's e-mail enumeration protection: it should cost
// what a known address's does. BM_SignInEmbeddedService with two threads shows that two
// sign-ins hash side by side (the hash is made outside the service's lock).
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/firebase/AuthClient.h"
#include "platform/firebase/IdentityService.h"
#include "platform/foundation/Dispatch.h"
#include "support/FirebaseEmulator.h"
#include "support/TempDir.h"

namespace {

namespace fb = lumora::firebase;
using lumora::Value;

fb::ScryptParameters parametersOf(std::int64_t which) {
  return which == 0 ? fb::ScryptParameters::legacy() : fb::ScryptParameters{};
}

void BM_Scrypt(benchmark::State& state) {
  const fb::ScryptParameters parameters = parametersOf(state.range(0));
  for (auto _ : state) {
    auto hash = fb::scryptHash("correct horse battery", "0123456789abcdef0123456789ab", parameters);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_Scrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Embedded {
  lumora::test::TempDir dir;
  std::shared_ptr<fb::IdentityService> service;
  std::shared_ptr<fb::AuthClient> client;
  explicit Embedded(const fb::ScryptParameters& parameters) {
    service = *fb::IdentityService::open(dir.file("identity"), "demo-lumora");
    service->setScryptParameters(parameters);
    service->handle("identitytoolkit.googleapis.com/v1/accounts:signUp",
                    {{"email", "bench@example.com"}, {"password", "correct horse battery"}});
    client = fb::AuthClient::make(dir.file("state"), "demo-lumora", "");
    client->useEmbeddedService(service);
  }
};

Embedded& embedded(std::int64_t which) {
  static Embedded legacy(parametersOf(0)), current(parametersOf(1));
  return which == 0 ? legacy : current;
}

void signInOnce(fb::AuthClient& client, benchmark::State& state) {
  bool done = false;
  client.signIn("bench@example.com", "correct horse battery", [&](auto user, auto error) {
    if (error || !user) state.SkipWithError("sign-in failed");
    done = true;
  });
  lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30));
}

void BM_SignInEmbeddedService(benchmark::State& state) {
  auto& e = embedded(state.range(0));
  const Value body = {{"email", "bench@example.com"}, {"password", "correct horse battery"}, {"returnSecureToken", true}};
  for (auto _ : state) {
    auto answer = e.service->handle("identitytoolkit.googleapis.com/v1/accounts:signInWithPassword", body);
    if (answer.status != 200) state.SkipWithError("sign-in failed");
  }
}
BENCHMARK(BM_SignInEmbeddedService)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignInEmbeddedService)->Arg(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UnknownAddressEmbeddedService(benchmark::State& state) {
  auto& e = embedded(state.range(0));
  const Value body = {{"email", "nobody@example.com"}, {"password", "correct horse battery"}};
  int n = 0;
  for (auto _ : state) {
    // A client of its own each time, so that the limits on guessing do not answer first.
    auto answer = e.service->handle("identitytoolkit.googleapis.com/v1/accounts:signInWithPassword", body,
                                    "bench-" + std::to_string(n++));
    if (answer.status != 400) state.SkipWithError("an unknown address signed in");
  }
}
BENCHMARK(BM_UnknownAddressEmbeddedService)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SignInEmbeddedClient(benchmark::State& state) {
  auto& e = embedded(state.range(0));
  for (auto _ : state) signInOnce(*e.client, state);
}
BENCHMARK(BM_SignInEmbeddedClient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SignInEmulatorClient(benchmark::State& state) {
  static std::unique_ptr<lumora::test::FirebaseEmulator> emulator;
  static std::unique_ptr<lumora::test::TempDir> dir;
  static std::shared_ptr<fb::AuthClient> client;
  if (!emulator) {
    emulator = std::make_unique<lumora::test::FirebaseEmulator>(lumora::test::FirebaseEmulator::Options{.auth = true});
    dir = std::make_unique<lumora::test::TempDir>();
    if (emulator->started()) {
      client = fb::AuthClient::make(dir->file("state"), emulator->projectId(), "");
      client->useEmulator("127.0.0.1", emulator->authPort());
      bool done = false;
      client->createUser("bench@example.com", "correct horse battery", [&](auto, auto) { done = true; });
      lumora::dispatch::pumpUntil([&] { return done; }, std::chrono::seconds(30));
    }
  }
  if (!client) {
    state.SkipWithError("Firebase's Auth emulator did not start");
    return;
  }
  for (auto _ : state) signInOnce(*client, state);
}
BENCHMARK(BM_SignInEmulatorClient)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
