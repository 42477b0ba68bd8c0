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
  // A joined evaluation: [(function(){try{return CALL}catch(e){}})(),...]
  static const std::string kOpen = "(function(){try{return ";
  static const std::string kClose = "}catch(e){}})()";
  static const std::string kCall = "lumora.require('lumora/exec').nativeCallback(";
  if (script.size() > 2 && script.front() == '[' && script.back() == ']' &&
      script.compare(1, kOpen.size() + kCall.size(), kOpen + kCall) == 0) {
    std::string_view calls(script);
    calls = calls.substr(1, calls.size() - 2);  // wrapped calls joined by ","
    const std::string separator = kClose + "," + kOpen;
    for (std::size_t end; (end = calls.find(separator)) != std::string_view::npos;
         calls.remove_prefix(end + kClose.size() + 1))
      scripts_.emplace_back(calls.substr(kOpen.size(), end - kOpen.size()));
    scripts_.emplace_back(calls.substr(kOpen.size(), calls.size() - kOpen.size() - kClose.size()));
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
