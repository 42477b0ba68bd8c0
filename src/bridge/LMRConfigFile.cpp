/*
 * Feeds a file or a byte string to expat and turns its C callbacks into delegate calls. A parser
 * holds either an open file or a copy of the bytes, and parse() uses that input up. The callbacks
 * reach the state of the parse through expat's user data; an exception or a refused declaration is
 * noted there, stops expat and is dealt with once XML_Parse has returned. The free functions at
 * the end locate the configuration file and run a delegate over it.
 */
#include "bridge/LMRConfigFile.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/FileData.h"

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

const std::string* LMRXMLAttribute(const LMRXMLAttributes& attributes, std::string_view name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

// State of one parse, reached from expat's callbacks through the user data.
struct LMRXMLParser::Run {
  LMRXMLParser& owner;
  LMRXMLParserDelegate& delegate;
  XML_Parser expat = nullptr;
  bool stopped = false;
  std::optional<LMRXMLParseError> refusal;  // set when we stopped the parse ourselves
  std::exception_ptr exception;             // thrown by the delegate, rethrown after parsing

  // XML_FALSE makes the stop final rather than a pause, so the running XML_Parse call returns an
  // error and parse() leaves its loop. Expat may still deliver a callback after this, which is why
  // `stopped` is recorded for guarded() to test.
  void stop() {
    stopped = true;
    XML_StopParser(expat, XML_FALSE);
  }

  // Runs a delegate call; exceptions must not unwind through expat's C frames.
  template <typename F>
  void guarded(F&& call) {
    if (stopped) return;
    try {
      call();
    } catch (...) {
      exception = std::current_exception();
      stop();
    }
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* run = static_cast<Run*>(data);
    run->guarded([&] {
      LMRXMLAttributes attributes;
      // Expat passes names and values alternating in one array closed by a null pointer, hence the
      // steps of two: {"name", "N", "value", "V", null} gives two entries.
      for (const XML_Char** a = atts; a && a[0] && a[1]; a += 2) attributes.emplace(a[0], a[1]);
      run->delegate.didStartElement(run->owner, name, attributes);
    });
  }

  static void onEnd(void* data, const XML_Char* name) {
    auto* run = static_cast<Run*>(data);
    run->guarded([&] { run->delegate.didEndElement(run->owner, name); });
  }

  // Only installed when expat does not limit entity expansion by itself.
  static void onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* run = static_cast<Run*>(data);
    if (run->stopped) return;
    // Expat itself would only report an aborted parse, so fail() prefers this reason. The position
    // is read now, while expat stands at the declaration.
    run->refusal = LMRXMLParseError{XML_ERROR_ABORTED, "entity declarations are not accepted",
                                    XML_GetCurrentLineNumber(run->expat),
                                    XML_GetCurrentColumnNumber(run->expat)};
    run->stop();
  }
};

LMRXMLParser::~LMRXMLParser() {
  if (file_) std::fclose(file_);
}

std::shared_ptr<LMRXMLParser> LMRXMLParser::parserWithContentsOfFile(const std::string& path) {
  // Non-blocking open so that a FIFO cannot hang us; only regular files are read.
  auto opened = lumora::openRegularFile(path);
  if (!opened) return nullptr;
  int fd = *opened;
  // On success the FILE owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<LMRXMLParser> parser(new LMRXMLParser());
  parser->file_ = file;
  return parser;
}

std::shared_ptr<LMRXMLParser> LMRXMLParser::parserWithData(std::string_view data) {
  std::shared_ptr<LMRXMLParser> parser(new LMRXMLParser());
  parser->data_.assign(data);
  return parser;
}

bool LMRXMLParser::entityExpansionIsLimited() {
  static const bool limited = [] {
    for (const XML_Feature* f = XML_GetFeatureList(); f && f->feature != XML_FEATURE_END; ++f) {
      if (f->feature == XML_FEATURE_BILLION_LAUGHS_ATTACK_PROTECTION_MAXIMUM_AMPLIFICATION_DEFAULT)
        return true;
    }
    return false;
  }();
  return limited;
}

bool LMRXMLParser::parse(LMRXMLParserDelegate& delegate) {
  if (used_) return false;
  used_ = true;
  error_.reset();

  std::unique_ptr<XML_ParserStruct, ParserFree> expat(XML_ParserCreate(nullptr));
  Run run{*this, delegate};
  run.expat = expat.get();

  // Sent before the check for a failed allocation, so that the delegate gets its start event in
  // that case as well.
  delegate.parserDidStartDocument(*this);

  if (!expat) {
    error_ = LMRXMLParseError{XML_ERROR_NO_MEMORY, XML_ErrorString(XML_ERROR_NO_MEMORY), 0, 0};
  } else {
    XML_SetUserData(expat.get(), &run);
    XML_SetElementHandler(expat.get(), &Run::onStart, &Run::onEnd);
    // Nothing named by the document is ever fetched: no parameter entities and no
    // external-entity handler, so external entities and DTDs are skipped unread.
    XML_SetParamEntityParsing(expat.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    if (!entityExpansionIsLimited()) XML_SetEntityDeclHandler(expat.get(), &Run::onEntityDecl);

    auto fail = [&] {
      if (run.refusal) {
        error_ = run.refusal;
      } else {
        XML_Error code = XML_GetErrorCode(expat.get());
        const XML_LChar* text = XML_ErrorString(code);
        error_ = LMRXMLParseError{static_cast<int>(code), text ? text : "unknown error",
                                  XML_GetCurrentLineNumber(expat.get()),
                                  XML_GetCurrentColumnNumber(expat.get())};
      }
    };

    if (file_) {
      std::string buffer(kChunkSize, '\0');
      for (;;) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file_);
        // Tested before the chunk is handed over, since a short read can mean an error as well as
        // the end of the file.
        if (std::ferror(file_)) {
          error_ = LMRXMLParseError{0, "the file could not be read", 0, 0};
          break;
        }
        bool last = std::feof(file_) != 0;
        // A file of exactly 65536 bytes fills the first read without reaching the end; the second
        // read returns 0 bytes with `last` set, and this empty final call lets expat finish its
        // checks.
        if (XML_Parse(expat.get(), buffer.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
          fail();
          break;
        }
        if (last) break;
      }
      std::fclose(file_);
      file_ = nullptr;
    } else {
      // In chunks as well: XML_Parse takes an int length.
      std::size_t offset = 0;
      for (;;) {
        // With 150000 bytes the calls get 65536, 65536 and 18928 bytes, the third with `last` set.
        // Empty data still makes one call of length 0, which expat answers with an error because
        // there is no root element.
        std::size_t n = std::min(kChunkSize, data_.size() - offset);
        bool last = offset + n == data_.size();
        if (XML_Parse(expat.get(), data_.data() + offset, static_cast<int>(n), last) !=
            XML_STATUS_OK) {
          fail();
          break;
        }
        offset += n;
        if (last) break;
      }
      std::string().swap(data_);
    }
  }

  expat.reset();
  // A delegate's exception takes precedence over the error that stopping expat left in error_; the
  // two calls below are then skipped.
  if (run.exception) std::rethrow_exception(run.exception);
  if (error_) delegate.parseErrorOccurred(*this, *error_);
  delegate.parserDidEndDocument(*this);
  return !error_;
}

std::optional<std::string> configFilePath(const lumora::Bundle& bundle,
                                          const std::string& configFile) {
  std::string name = configFile.empty() ? std::string("config.xml") : configFile;
  std::string path;
  if (name.front() == '/') {
    path = name;
  } else {
    auto found = bundle.pathForResource(name);
    if (!found) return std::nullopt;
    path = *found;
  }
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing; a directory of
  // that name is turned down too.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::shared_ptr<LMRXMLParser> parseSettingsWithParser(const std::optional<std::string>& path,
                                                      LMRXMLParserDelegate& delegate) {
  std::shared_ptr<LMRXMLParser> parser;
  if (path) parser = LMRXMLParser::parserWithContentsOfFile(*path);
  if (!parser) {
    lumora::logLine("Failed to initialize XML parser.");
    return nullptr;
  }
  // The result is not passed on: a malformed document still returns the parser, whose
  // parserError() tells what happened.
  parser->parse(delegate);
  return parser;
}
