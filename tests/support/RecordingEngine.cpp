/*
 * Stands in for a web engine: it records requests, HTML and scripts instead of loading or running
 * them. Each evaluation is kept as it came and also split into its parts, then answered from the
 * queue, the responder or an empty Answer, in that order.
 */
#include "support/RecordingEngine.h"

#include <algorithm>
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
  // Once cleared by a call from another thread, the flag is not set again here.
  if (!dispatch::isMainThread()) mainThreadOnly_ = false;
  evaluations_.push_back(script);
  // A joined evaluation: [PART,PART,...], each part a native-callback call
  // (function(){try{return CALL}catch(e){}})() or an evalJs script
  // (function(){try{return lumora.require('lumora/exec').nativeEvalAndFetch(function(){JS})}catch(e){...}})(),
  // listed as the call or as the evalJs script evaluated alone.
  static const std::string kOpen = "(function(){try{return ";
  static const std::string kCallClose = "}catch(e){}})()";
  static const std::string kEvalCall = "lumora.require('lumora/exec').nativeEvalAndFetch(function(){";
  static const std::string kEvalClose = "})}catch(e){try{console.log('exception nativeEvalAndFetch : '+e)}catch(f){}}})()";
  if (script.size() > 2 && script.front() == '[' && script.back() == ']' && script.compare(1, kOpen.size(), kOpen) == 0) {
    std::string_view parts(script);
    parts = parts.substr(1, parts.size() - 2);
    while (!parts.empty()) {
      parts.remove_prefix(kOpen.size());
      bool isEval = parts.substr(0, kEvalCall.size()) == kEvalCall;
      const std::string& close = isEval ? kEvalClose : kCallClose;
      // Looks for the close together with the next part's opening, so that a comma or a similar
      // ending within the body does not cut it short. The last part has no successor and ends at
      // the text's end.
      std::size_t end = parts.find(close + "," + kOpen);
      if (end == std::string_view::npos) end = parts.size() - close.size();
      std::string_view body = parts.substr(0, end);
      if (isEval) {
        // The body still begins with the nativeEvalAndFetch call, so only the outer "try{" and the
        // ending of the script evaluated alone are put back.
        scripts_.push_back("try{" + std::string(body) +
                           "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};");
      } else {
        scripts_.emplace_back(body);
      }
      // The extra 1 skips the comma. After the last part there is none: with 60 characters left
      // the sum is 61, and min keeps it at 60, which ends the loop.
      parts.remove_prefix(std::min(parts.size(), end + close.size() + 1));
    }
  } else {
    scripts_.push_back(script);
  }
  Answer answer;
  // One queued answer is used up per evaluation, not per part, and even when no completion is
  // given.
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  } else if (responder) {
    answer = responder(script);
  }
  if (!completion) return;
  if (asyncCompletions) {
    // The answer moves into the closure because it must outlive this call; `mutable` lets it be
    // moved out again.
    dispatch::mainAsync([completion = std::move(completion), answer = std::move(answer)]() mutable {
      completion(std::move(answer.result), std::move(answer.error));
    });
  } else {
    completion(std::move(answer.result), std::move(answer.error));
  }
}

}  // namespace lumora::test
