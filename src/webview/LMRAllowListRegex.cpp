#include "webview/LMRAllowListRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/foundation/Log.h"

namespace {

// Longest expression we compile. Allow-list entries are a few dozen characters;
// anything near this is a broken configuration, refused rather than compiled.
constexpr std::size_t kMaxPatternLength = 16 * 1024;

// Bounds for one match. The expressions are literals, ".*" runs and one optional
// group, so a real URL needs a few hundred steps; the limits only stop expressions
// like "/*a*a*a*a*a*b" from backtracking for ever on a long path.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 8 * 1024;

pcre2_code* asCode(void* p) { return static_cast<pcre2_code*>(p); }

pcre2_match_context* matchContext() {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    pcre2_set_heap_limit(c, kHeapLimitKiB);
    return c;
  }();
  return context;
}

pcre2_compile_context* compileContext() {
  static pcre2_compile_context* context = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_max_pattern_length(c, kMaxPatternLength);
    return c;
  }();
  return context;
}

std::string errorText(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Runs one anchored match. Returns pcre2_match's code; limits reached are logged.
int runMatch(const std::string& pattern, pcre2_code* code, std::string_view subject,
             pcre2_match_data* data) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data, matchContext());
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    lumora::logf("ERROR allowList match abandoned ({}): pattern='{}'", errorText(rc), pattern);
  }
  return rc;
}

}  // namespace

std::shared_ptr<const LMRAllowListRegex> LMRAllowListRegex::compile(const std::string& pattern,
                                                                    Case caseMode,
                                                                    std::string* error) {
  uint32_t options = PCRE2_ANCHORED | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP |
                     PCRE2_NEVER_BACKSLASH_C;
  if (caseMode == Case::Insensitive) options |= PCRE2_CASELESS;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &errorCode, &errorOffset, compileContext());
  if (!code) {
    if (error) *error = errorText(errorCode) + " at offset " + std::to_string(errorOffset);
    return nullptr;
  }
  // JIT when available; the interpreter (same limits) otherwise.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  std::shared_ptr<LMRAllowListRegex> regex(new LMRAllowListRegex());
  regex->pattern_ = pattern;
  regex->code_ = code;
  return regex;
}

LMRAllowListRegex::~LMRAllowListRegex() { pcre2_code_free(asCode(code_)); }

bool LMRAllowListRegex::matches(std::string_view subject) const {
  // One ovector pair is enough to learn whether it matched (0 = matched, vector full).
  thread_local MatchData data(pcre2_match_data_create(1, nullptr));
  return runMatch(pattern_, asCode(code_), subject, data.get()) >= 0;
}

std::optional<LMRAllowListRegex::Match> LMRAllowListRegex::capture(std::string_view subject) const {
  MatchData data(pcre2_match_data_create_from_pattern(asCode(code_), nullptr));
  int rc = runMatch(pattern_, asCode(code_), subject, data.get());
  if (rc < 0) return std::nullopt;
  uint32_t pairs = pcre2_get_ovector_count(data.get());
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Match match;
  match.length = ovector[1] - ovector[0];
  match.groups.resize(pairs);
  for (uint32_t i = 0; i < pairs && i < static_cast<uint32_t>(rc); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.groups[i] = std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
  }
  return match;
}
