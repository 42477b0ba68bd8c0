// Reading the configuration file (config.xml): an event-driven XML parser that
// reports elements to a delegate, and the two operations the view controller
// offers for the file: where it is (`configFilePath`) and reading it with a
// given delegate (`parseSettingsWithParser`).
//
// Several readers go through the same file: LMRConfigParser for preferences,
// features and the start page, the navigation filter for its allow entries.
// Each is an LMRXMLParserDelegate and overrides only the events it needs.
//
// Untrusted-document safety: the parser never loads anything the document
// names (no external entities, no external DTD, no parameter entities) and
// stops entity expansion that grows out of proportion to the input.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {
class Bundle;
}

class LMRXMLParser;

// Attributes of one element, by name (names are unique within an element).
using LMRXMLAttributes = std::map<std::string, std::string, std::less<>>;

// The attribute `name`, or nullptr when the element does not carry it.
const std::string* LMRXMLAttribute(const LMRXMLAttributes& attributes, std::string_view name);

struct LMRXMLParseError {
  int code = 0;             // expat's error code
  std::string description;  // expat's text for it
  unsigned long line = 0;
  unsigned long column = 0;
};

// Events of one parse, in document order. Element names are reported exactly
// as written (no namespace processing).
//
// Order: parserDidStartDocument, then elements, then, when the document turns
// out not to be well-formed, parseErrorOccurred, and last parserDidEndDocument,
// which comes in every case so that a reader can finish with what it has read
// before an error.
class LMRXMLParserDelegate {
 public:
  virtual ~LMRXMLParserDelegate() = default;
  virtual void parserDidStartDocument(LMRXMLParser& parser) {}
  virtual void didStartElement(LMRXMLParser& parser, const std::string& elementName,
                               const LMRXMLAttributes& attributes) {}
  virtual void didEndElement(LMRXMLParser& parser, const std::string& elementName) {}
  virtual void parseErrorOccurred(LMRXMLParser& parser, const LMRXMLParseError& error) {}
  virtual void parserDidEndDocument(LMRXMLParser& parser) {}
};

// An XML parser over a file or over bytes in memory. Files are read in chunks,
// so large documents do not have to fit in memory twice.
class LMRXMLParser {
 public:
  // A parser over the file at `path`; nullptr when the file cannot be opened.
  static std::shared_ptr<LMRXMLParser> parserWithContentsOfFile(const std::string& path);
  // A parser over a copy of `data`.
  static std::shared_ptr<LMRXMLParser> parserWithData(std::string_view data);

  ~LMRXMLParser();
  LMRXMLParser(const LMRXMLParser&) = delete;
  LMRXMLParser& operator=(const LMRXMLParser&) = delete;

  // Parses the whole input, reporting to `delegate` (held only during the call).
  // True when the document was well-formed. A parser reads its input once; later
  // calls return false and report nothing.
  bool parse(LMRXMLParserDelegate& delegate);

  // The error that stopped the last parse, if any.
  const std::optional<LMRXMLParseError>& parserError() const { return error_; }

  // Whether the linked expat limits entity expansion by itself. Without that
  // protection, documents declaring entities are refused.
  static bool entityExpansionIsLimited();

 private:
  LMRXMLParser() = default;
  struct Run;

  std::FILE* file_ = nullptr;
  std::string data_;
  bool used_ = false;
  std::optional<LMRXMLParseError> error_;
};

// The absolute path of the configuration file, or nothing when there is no
// such regular file: `configFile` ("config.xml" when empty); a relative name is
// looked up among the resources of `bundle`.
std::optional<std::string> configFilePath(const lumora::Bundle& bundle,
                                          const std::string& configFile = {});

// Reads the configuration file at `path` with `delegate` and returns the parser
// used (the view controller keeps it as `configParser`). When no parser can be
// created, in particular when `path` is nothing or names no readable file, logs
// "Failed to initialize XML parser.", reads nothing and returns nullptr.
std::shared_ptr<LMRXMLParser> parseSettingsWithParser(const std::optional<std::string>& path,
                                                      LMRXMLParserDelegate& delegate);
