// The remote-configuration client over the local template: value sources and
// conversions, fetch / activate / throttle / time-out, persistence, the template
// format, and the sim commands that change the template while the app runs.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "platform/firebase/RemoteConfig.h"
#include "platform/sim/ServicesSimHandlers.h"
#include "platform/sim/SimCommand.h"
#include "support/TempDir.h"

using lumora::Value;
using namespace lumora::firebase;

namespace {

// Returns what the completion reported. Nothing is pumped here, so this relies on fetch calling
// its completion before it returns; otherwise the caller would get NoFetchYet.
RemoteConfigFetchStatus fetchNow(RemoteConfig& config, std::optional<double> expiration = std::nullopt,
                                 std::optional<std::string>* error = nullptr) {
  RemoteConfigFetchStatus result = RemoteConfigFetchStatus::NoFetchYet;
  config.fetch(expiration, [&](RemoteConfigFetchStatus status, std::optional<std::string> e) {
    result = status;
    // The error is copied even when it is empty, so a caller can see that an old text was cleared.
    if (error) *error = e;
  });
  return result;
}

// Gives whether the activation changed anything. Like fetchNow, it needs the completion to run
// inside the call.
bool activateNow(RemoteConfig& config) {
  bool result = false;
  config.activate([&](bool changed, std::optional<std::string>) { result = changed; });
  return result;
}

// A number is read from the front of the text, so "12abc" gives 12 and a text without leading
// digits gives 0. The boolean is not derived from that number: "yes" is true with number 0, and
// "0.5" is false although its number is not zero.
TEST(RemoteConfigValueTest, TextNumberAndBooleanConversions) {
  struct Case {
    const char* text;
    double number;
    bool boolean;
  } cases[] = {{"", 0, false},        {"true", 0, true},   {"TRUE", 0, true},     {"yes", 0, true},
               {"false", 0, false},   {"no", 0, false},    {"1", 1, true},        {"0", 0, false},
               {"007", 7, true},      {" -2.5", -2.5, true}, {"12abc", 12, true}, {"abc", 0, false},
               {"0.5", 0.5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RemoteConfigValue value{c.text, RemoteConfigSource::Remote};
    EXPECT_EQ(value.numberValue(), c.number);
    EXPECT_EQ(value.boolValue(), c.boolean);
  }
}

TEST(RemoteConfigTemplateTest, ParametersAndGroupsGiveTheirDefaultValues) {
  auto parameters = LocalRemoteConfigBackend::parametersOf(lumora::parseJson(R"({
    "conditions": [{"name": "ios", "expression": "device.os == 'ios'"}],
    "parameters": {
      "welcome": {"defaultValue": {"value": "Hello"}, "conditionalValues": {"ios": {"value": "Hi"}}},
      "in_app": {"defaultValue": {"useInAppDefault": true}},
      "count": {"defaultValue": {"value": 3}, "valueType": "NUMBER"}
    },
    "parameterGroups": {"flags": {"parameters": {"dark": {"defaultValue": {"value": "true"}}}}}
  })").value());
  ASSERT_TRUE(parameters) << parameters.error().message;
  // The conditional "Hi" is passed over for the default "Hello", `in_app` is left out because it
  // has no value of its own, the number 3 becomes text, and `dark` appears without the name of its
  // group.
  EXPECT_EQ(*parameters, (std::map<std::string, std::string>{{"welcome", "Hello"}, {"count", "3"}, {"dark", "true"}}));
  for (const char* bad : {R"([1])", R"({"parameters": []})", R"({"parameters": {"a": 1}})",
                          R"({"parameters": {"a": {"defaultValue": "x"}}})"}) {
    // One part of the wrong shape refuses the whole template, so no half-read set of parameters
    // comes out.
    EXPECT_FALSE(LocalRemoteConfigBackend::parametersOf(lumora::parseJson(bad).value())) << bad;
  }
}

TEST(RemoteConfigTest, FetchActivateThrottleAndSourcesPersistAcrossLaunches) {
  lumora::test::TempDir dir;
  dir.write("remote_config.json", R"({"parameters": {"welcome": {"defaultValue": {"value": "remote"}}}})");
  auto backend = std::make_shared<LocalRemoteConfigBackend>(dir.file("remote_config.json"));
  const std::string state = dir.file("fb/remote-config.json");
  {
    // This object lives only inside the block. Its end stands for the end of a launch, and `again`
    // below reads the same state file as the next launch would.
    RemoteConfig config(state, backend);
    EXPECT_EQ(config.lastFetchStatus(), RemoteConfigFetchStatus::NoFetchYet);
    EXPECT_FALSE(config.lastFetchTime());
    config.setDefaults({{"welcome", "default"}, {"only_default", true}, {"off", false}, {"n", 2}});
    EXPECT_EQ(config.configValueForKey("welcome").stringValue, "default");
    EXPECT_EQ(config.configValueForKey("welcome").source, RemoteConfigSource::Default);
    // A boolean default reads back as what was set, as a number and as a boolean.
    for (const auto& [key, set] : {std::pair{"only_default", true}, std::pair{"off", false}}) {
      const auto value = config.configValueForKey(key);
      // A boolean default is kept as "1" or "0", not as "true" or "false", which is what lets it
      // read back as a number too.
      EXPECT_EQ(value.stringValue, set ? "1" : "0") << key;
      EXPECT_EQ(value.boolValue(), set) << key;
      EXPECT_EQ(value.numberValue(), set ? 1 : 0) << key;
    }
    // A key with neither a remote nor a default value still gives a value, marked as Static.
    EXPECT_EQ(config.configValueForKey("missing").source, RemoteConfigSource::Static);

    EXPECT_EQ(fetchNow(config), RemoteConfigFetchStatus::Success);
    EXPECT_TRUE(config.lastFetchTime());
    EXPECT_EQ(config.configValueForKey("welcome").stringValue, "default") << "fetched values wait for activation";
    EXPECT_TRUE(activateNow(config));
    // Activation reports a change only when a fetch has brought something since the last one.
    EXPECT_FALSE(activateNow(config)) << "nothing new fetched";
    EXPECT_EQ(config.configValueForKey("welcome").stringValue, "remote");
    EXPECT_EQ(config.allKeysFromSource(RemoteConfigSource::Remote), std::vector<std::string>{"welcome"});
    EXPECT_TRUE(config.allKeysFromSource(RemoteConfigSource::Static).empty());

    // Inside the minimum interval (12 hours by default) the fetch is throttled.
    backend->setParameter("welcome", "changed");
    // Starts with a text so that the check below can tell an error that was cleared from one that
    // was not touched: being throttled is a status, not an error.
    std::optional<std::string> error = "unset";
    EXPECT_EQ(fetchNow(config, std::nullopt, &error), RemoteConfigFetchStatus::Throttled);
    EXPECT_FALSE(error);
    EXPECT_EQ(config.lastFetchStatus(), RemoteConfigFetchStatus::Throttled);
    // An expiration of 0 fetches at once.
    EXPECT_EQ(fetchNow(config, 0.0), RemoteConfigFetchStatus::Success);
    // The fetch just before brought "changed", which is deliberately not activated. The settings,
    // a minimum interval of 0 and a time-out of 5, are what the next launch must find.
    config.setConfigSettings({0, 5});
  }
  RemoteConfig again(state, backend);
  EXPECT_EQ(again.configSettings().minimumFetchInterval, 0);
  EXPECT_EQ(again.configSettings().fetchTimeout, 5);
  // Still "remote", since the newer value was fetched but never made active.
  EXPECT_EQ(again.configValueForKey("welcome").stringValue, "remote") << "active values persist";
  EXPECT_TRUE(again.allKeysFromSource(RemoteConfigSource::Default).empty()) << "defaults are set per launch";
  // Starts as Error, so a completion that is not called cannot pass for success.
  RemoteConfigFetchAndActivateStatus status = RemoteConfigFetchAndActivateStatus::Error;
  again.fetchAndActivate([&](auto s, auto) { status = s; });
  // The stored interval of 0 lets this fetch through at once; the default of 12 hours would have
  // throttled it.
  EXPECT_EQ(status, RemoteConfigFetchAndActivateStatus::SuccessFetchedFromRemote);
  EXPECT_EQ(again.configValueForKey("welcome").stringValue, "changed");
}

// A service that answers only when told to.
class SlowBackend : public RemoteConfigBackend {
 public:
  // Blocks its caller until the test fulfils `release`. A promise gives out its future only once,
  // so one backend serves a single fetch.
  lumora::Expected<std::map<std::string, std::string>> fetchParameters() override {
    release.get_future().wait();
    return std::map<std::string, std::string>{};
  }
  std::promise<void> release;
};

TEST(RemoteConfigTest, ASlowServiceFailsTheFetchAfterTheTimeOut) {
  auto backend = std::make_shared<SlowBackend>();
  RemoteConfig config("", backend);
  // No minimum interval, and a time-out of 0.2 seconds that keeps the test short.
  config.setConfigSettings({0, 0.2});
  std::optional<std::string> error;
  // fetchNow returns while fetchParameters is still waiting, so the time-out has to work without
  // the service's thread coming back.
  EXPECT_EQ(fetchNow(config, std::nullopt, &error), RemoteConfigFetchStatus::Failure);
  EXPECT_EQ(error, "The request timed out.");
  EXPECT_EQ(config.lastFetchStatus(), RemoteConfigFetchStatus::Failure);
  // A failed attempt does not count as a fetch, so the time stays empty.
  EXPECT_FALSE(config.lastFetchTime());
  // Lets the waiting backend call end; without this it would stay blocked on the future.
  backend->release.set_value();
}

TEST(RemoteConfigSimTest, SetAndPublishChangeTheTemplateTheAppFetches) {
  lumora::test::TempDir dir;
  auto backend = std::make_shared<LocalRemoteConfigBackend>();
  // The shared backend outlives the test unless it is cleared, hence the reset to null at the end.
  RemoteConfigBackend::setShared(backend);
  // The server is never started here. Requests go straight to answerLine, so no socket or client
  // is involved.
  lumora::SimServer server("org.lumora.rc", dir.file("sock"));
  lumora::addServicesSimHandlers(server);

  // Turns command-line words into the JSON request, or records a failure and gives a null value.
  auto parse = [&](std::vector<std::string> args) {
    std::string error;
    auto parsed = lumora::parseSimArguments(args, &error);
    EXPECT_TRUE(parsed) << error;
    return parsed ? parsed->request : Value();
  };
  // The request travels as text in both directions, so its JSON form is tested along with the
  // handler.
  auto ask = [&](const Value& request) { return lumora::parseJson(server.answerLine(request.dump())).value(); };

  EXPECT_EQ(ask(parse({"remote-config", "set", "welcome", "Hi there"}))["ok"], true);
  EXPECT_EQ(backend->parameters().at("welcome"), "Hi there");

  dir.write("t.json", R"({"parameters": {"a": {"defaultValue": {"value": "1"}}, "b": {"defaultValue": {"value": "2"}}}})");
  auto published = ask(parse({"remote-config", "publish", dir.file("t.json")}));
  EXPECT_EQ(published["ok"], true);
  EXPECT_EQ(published["parameters"], 2);
  // Publishing replaces the template as a whole: "welcome", set above, is gone.
  EXPECT_EQ(backend->parameters(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

  // Built by hand to get past the argument parser, so that the app's own check of the template is
  // what refuses it.
  auto refused = ask({{"command", "remote-config"}, {"action", "publish"}, {"template", {{"parameters", 3}}}});
  EXPECT_EQ(refused["ok"], false);
  // The refused template left the two published parameters in place.
  EXPECT_EQ(backend->parameters().size(), 2u);

  // These mistakes are found while the words are parsed, the file that does not exist included, so
  // no request is made from them.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"remote-config"}, {"remote-config", "set", "k"}, {"remote-config", "publish", dir.file("none.json")},
           {"remote-config", "drop"}, {"analytics", "all"}}) {
    std::string error;
    EXPECT_FALSE(lumora::parseSimArguments(bad, &error)) << bad.size();
    EXPECT_FALSE(error.empty());
  }
  RemoteConfigBackend::setShared(nullptr);
}

}  // namespace
