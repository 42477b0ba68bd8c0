#include "support/RecordingEngine.h"

#include <string_view>

#include "platform/foundation/Dispatch.h"

namespace lumora::test {

void RecordingEngine::queueAnswer(Value result, std::optional<std::string> error) {
  answers_.push_back({std::move(result), std::move(error)});
}

void RecordingEngine::loadRequest(const LMRURLRequest& request) {
  loadedRequests.push_back(request);
  currentURL = request.url;
}

void RecordingEngine::loadHTMLString(const std::string& html, const std::optional<lumora::URL>& baseURL) {
  loadedHTML.emplace_back(html, baseURL);
}

void RecordingEngine::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  if (!dispatch::isMainThread()) mainThreadOnly_ = false;
  evaluations_.push_back(script);
  static const std::string kCall = "lumora.require('lumora/exec').nativeCallback(";
  if (script.size() > 2 && script.front() == '[' && script.back() == ']' && script.compare(1, kCall.size(), kCall) == 0) {
    std::string_view calls(script);
    calls = calls.substr(1, calls.size() - 2);
    for (std::size_t next; (next = calls.find("," + kCall, 1)) != std::string_view::npos; calls.remove_prefix(next + 1))
      scripts_.emplace_back(calls.substr(0, next));
    scripts_.emplace_back(calls);
  } else {
    scripts_.push_back(script);
  }
  Answer answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  } else if (responder) {
    answer = responder(script);
  }
  if (!completion) return;
  if (asyncCompletions) {
    dispatch::mainAsync([completion = std::move(completion), answer = std::move(answer)]() mutable {
      completion(std::move(answer.result), std::move(answer.error));
    });
  } else {
    completion(std::move(answer.result), std::move(answer.error));
  }
}

}  // namespace lumora::test
