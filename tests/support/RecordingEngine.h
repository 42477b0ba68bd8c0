// A web view engine for native tests: it records every script it is asked to
// evaluate and answers with scripted results, without any web view.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRWebViewEngineProtocol.h"

namespace lumora::test {

class RecordingEngine : public LMRWebViewEngineProtocol {
 public:
  struct Answer {
    Value result;                        // what the script "returned"
    std::optional<std::string> error;    // an evaluation error, if any
  };

  // How evaluations answer, in order of precedence: the next queued answer, then
  // `responder` when set, then null without error.
  void queueAnswer(Value result, std::optional<std::string> error = std::nullopt);
  std::function<Answer(const std::string& script)> responder;
  // When true (the default), completions run at a later turn of the main loop, as a
  // real web view's do; when false, before evaluateJavaScript returns.
  bool asyncCompletions = true;

  // The scripts evaluated, with the native-callback calls of a joined evaluation
  // (results that waited for the same turn) listed one by one.
  const std::vector<std::string>& scripts() const { return scripts_; }
  // The evaluations exactly as asked for.
  const std::vector<std::string>& evaluations() const { return evaluations_; }
  void clearScripts() {
    scripts_.clear();
    evaluations_.clear();
  }
  // Whether every evaluation happened on the main thread.
  bool evaluatedOnMainThreadOnly() const { return mainThreadOnly_; }

  std::vector<LMRURLRequest> loadedRequests;
  std::vector<std::pair<std::string, std::optional<lumora::URL>>> loadedHTML;
  std::optional<lumora::URL> currentURL;
  bool acceptsRequests = true;
  std::shared_ptr<lumora::ui::View> view;
  std::vector<std::map<std::string, std::any>> updates;

  void loadRequest(const LMRURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  std::optional<lumora::URL> URL() const override { return currentURL; }
  bool canLoadRequest(const LMRURLRequest&) const override { return acceptsRequests; }
  void updateWithInfo(const std::map<std::string, std::any>& info) override { updates.push_back(info); }
  std::shared_ptr<lumora::ui::View> engineWebView() const override { return view; }

 private:
  std::vector<std::string> scripts_;
  std::vector<std::string> evaluations_;
  std::deque<Answer> answers_;
  bool mainThreadOnly_ = true;
};

}  // namespace lumora::test
