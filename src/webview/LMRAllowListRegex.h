// A compiled regular expression for the allow lists, on PCRE2.
//
// Allow-list expressions come from config.xml, so a hostile or careless entry
// must never make matching slow: every match runs under a fixed match limit and
// depth limit (and JIT-compiled when the machine allows), and a match that hits a
// limit counts as no match. Matching is anchored at the start of the subject.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LMRAllowListRegex {
 public:
  enum class Case { Sensitive, Insensitive };

  // Compiles `pattern`; nothing comes back (and `error` is filled) when it does not compile.
  static std::shared_ptr<const LMRAllowListRegex> compile(const std::string& pattern, Case caseMode,
                                                          std::string* error = nullptr);
  ~LMRAllowListRegex();
  LMRAllowListRegex(const LMRAllowListRegex&) = delete;
  LMRAllowListRegex& operator=(const LMRAllowListRegex&) = delete;

  const std::string& pattern() const { return pattern_; }

  // Whether the expression matches `subject` from its start. A match that runs
  // into the limits is logged and counts as no match.
  bool matches(std::string_view subject) const;

  struct Match {
    std::size_t length = 0;                         // how much of the subject matched
    std::vector<std::optional<std::string>> groups;  // [0] the whole match; absent: no part taken
  };
  // Like `matches`, with the captured groups. Used for the entry expression.
  std::optional<Match> capture(std::string_view subject) const;

 private:
  LMRAllowListRegex() = default;
  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8*
};
