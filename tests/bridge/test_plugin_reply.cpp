// Replies: answering a command later, once, or as a stream while the callback is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/LMRPlugin.h"

namespace {

// Records every result it is given, in order, from any thread.
class ReplyRecorder : public LMRCommandDelegate {
 public:
  // The lookups answer empty and the setters drop what they get; the tests learn what happened
  // from the calls that reach sendPluginResult.
  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<LMRPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(const std::shared_ptr<const LMRPluginResult>& result,
                        const std::optional<std::string>& callbackId) override {
    // The order of `sent` is the order in which callers take this mutex, and the threaded test
    // reads it as the order of delivery.
    std::lock_guard lock(mutex);
    // A result sent without a callback id is stored under "-", so it can't pass for one of the ids
    // the tests use.
    sent.emplace_back(callbackId.value_or("-"), result);
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  // Runs the work on the calling thread before returning, so a test can check `sent` straight
  // after the call without waiting.
  void runInBackground(std::function<void()> work) override { work(); }
  LMRSettingsSnapshot settings() const override { return {}; }
  void setSetting(std::string_view, lumora::Value) override {}
  UrlTransformer urlTransformer() const override { return nullptr; }
  void setUrlTransformer(UrlTransformer) override {}

  // Copies the results out under the lock, without their callback ids. Tests that use a single
  // thread read `sent` directly instead.
  std::vector<std::shared_ptr<const LMRPluginResult>> results() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<const LMRPluginResult>> out;
    for (auto& [id, result] : sent) out.push_back(result);
    return out;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const LMRPluginResult>>> sent;
};

// Adds no behaviour, so what the tests see comes from LMRPlugin itself.
class PlainPlugin : public LMRPlugin {};

// The keep flag sits on the result itself, which lets a test hand a result already marked as kept
// to plain send().
LMRPluginResult::Ptr text(const std::string& t, bool keep = false) {
  auto r = LMRPluginResult::messageAsString(LMRCommandStatusOK, t);
  r->setKeepCallback(keep);
  return r;
}

}  // namespace

TEST(PluginReply, AnswersOnceThroughEveryCopy) {
  auto delegate = std::make_shared<ReplyRecorder>();
  auto plugin = std::make_shared<PlainPlugin>();
  plugin->setCommandDelegate(delegate);
  LMRReply reply = plugin->replyTo(LMRInvokedUrlCommand(lumora::Value::array(), "Cb1", "S", "a"));
  // Copies share one state: the answer goes out through the copy, and the original then reports
  // that it is finished and refuses to send.
  LMRReply copy = reply;
  EXPECT_EQ(reply.callbackId(), "Cb1");
  EXPECT_FALSE(reply.finished());
  EXPECT_TRUE(copy.send(text("first")));
  EXPECT_TRUE(reply.finished());
  EXPECT_FALSE(reply.send(text("second")));
  EXPECT_FALSE(copy.sendKeepingCallback(text("third")));
  // The refused calls must also leave no trace at the delegate, so the return values alone would
  // not be enough.
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].first, "Cb1");
  EXPECT_EQ(delegate->sent[0].second->message(), "first");
}

TEST(PluginReply, AKeptCallbackStreamsUntilTheFinalAnswer) {
  auto delegate = std::make_shared<ReplyRecorder>();
  LMRReply reply(delegate, "Events1");
  // The result is made with keep off, yet it arrives as "e1+" below: sendKeepingCallback sets the
  // flag itself.
  EXPECT_TRUE(reply.sendKeepingCallback(text("e1")));
  // send() goes by the flag on the result, so a kept one does not end the reply. Only "end", which
  // has no flag, does.
  EXPECT_TRUE(reply.send(text("e2", true)));
  EXPECT_TRUE(reply.callbackKept());
  EXPECT_FALSE(reply.finished());
  EXPECT_TRUE(reply.send(text("end")));
  EXPECT_FALSE(reply.callbackKept());
  EXPECT_TRUE(reply.finished());
  EXPECT_FALSE(reply.sendKeepingCallback(text("late")));
  std::vector<std::string> got;
  // A trailing "+" marks a result that keeps the callback, so one comparison covers order, text
  // and flag.
  for (const auto& r : delegate->results()) got.push_back(r->message().get<std::string>() + (r->keepCallback() ? "+" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"e1+", "e2+", "end"}));
}

TEST(PluginReply, NothingWithoutADelegate) {
  EXPECT_FALSE(LMRReply().send(text("x")));
  EXPECT_TRUE(LMRReply().finished());

  auto delegate = std::make_shared<ReplyRecorder>();
  LMRReply reply(delegate, "Cb");
  // This was the only owner. The reply does not keep the delegate alive, and from here on it
  // counts as finished.
  delegate.reset();  // the view controller went away
  EXPECT_FALSE(reply.send(text("x")));
  EXPECT_TRUE(reply.finished());

  auto plugin = std::make_shared<PlainPlugin>();  // never given a delegate
  EXPECT_FALSE(plugin->replyTo(LMRInvokedUrlCommand(lumora::Value::array(), "Cb", "S", "a")).send(text("x")));
}

// Many threads stream through one reply and one of them ends it: every kept result
// that got in comes before the final answer, and nothing comes after it.
TEST(PluginReply, ThreadsTakeTurnsAndNothingFollowsTheEnd) {
  auto delegate = std::make_shared<ReplyRecorder>();
  LMRReply reply(delegate, "Cb");
  // Counts the kept results that were accepted, from four threads at once, hence the atomic.
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (reply.sendKeepingCallback(text(std::to_string(t)))) ++delivered;
        // Thread 0 ends the reply after its 251st kept send, so its remaining 249 attempts are
        // refused, as are those the other threads make after that moment.
        if (t == 0 && i == 250) reply.send(text("end"));
      }
    });
  }
  // All threads must be done before `delivered` and the results are compared, or the two could be
  // read at different moments.
  for (auto& thread : threads) thread.join();
  auto results = delegate->results();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back()->message(), "end");
  EXPECT_FALSE(results.back()->keepCallback());
  // Each accepted kept result was recorded once, and the one extra is the final "end". A send that
  // returned true but was lost, or was recorded after a refusal, would break the sum.
  EXPECT_EQ(static_cast<int>(results.size()), delivered + 1);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_TRUE(results[i]->keepCallback());
}

TEST(PluginReply, BackgroundWorkThatThrowsAnswersWithAnErrorOnce) {
  auto delegate = std::make_shared<ReplyRecorder>();
  auto plugin = std::make_shared<PlainPlugin>();
  plugin->setCommandDelegate(delegate);
  LMRInvokedUrlCommand failing(lumora::Value::array(), "Cb1", "S", "a");
  // This form is given no reply of its own. The exception becomes an error result for the
  // command's callback, with the exception's text as the message.
  plugin->runInBackground(failing, [] { throw std::runtime_error("stoll"); });
  // Work that gave its final answer through its own reply gets nothing after it.
  LMRInvokedUrlCommand answered(lumora::Value::array(), "Cb2", "S", "b");
  LMRReply reply = plugin->replyTo(answered);
  // The reply passed in shares its state with the copy the lambda captured, so the exception
  // thrown after "done" finds it finished and adds no third result.
  plugin->runInBackground(answered, reply, [reply] {
    reply(text("done"));
    throw std::runtime_error("late");
  });
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[0].first, "Cb1");
  EXPECT_EQ(delegate->sent[0].second->status(), LMRCommandStatusError);
  EXPECT_EQ(delegate->sent[0].second->message(), "stoll");
  EXPECT_EQ(delegate->sent[1].first, "Cb2");
  EXPECT_EQ(delegate->sent[1].second->message(), "done");
}
