// Reads the configuration file into the settings (preferences), the plugin map
// (service name to class name), the services to start at once and the start page.
//
//   <preference name="N" value="V"/>       settings[lower(N)] = V (later wins)
//   <feature name="S"> ... </feature>       S, lower-cased, is the current service
//     <param name="ios-package" value="C"/> plugin map: lower(S) -> C
//     <param name="onload" value="true"/>   start lower(S) at once (exactly "true")
//     <param ... onload="True"/>            the same (attribute compared without case)
//   <content src="P"/>                      start page (later wins)
//
// Element and attribute names are compared exactly; other elements are ignored
// wherever they stand. Elements lacking the attribute they are read for are
// ignored. What was read before a parse error stays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/LMRConfigFile.h"
#include "platform/foundation/Value.h"

class LMRConfigParser : public LMRXMLParserDelegate {
 public:
  LMRConfigParser();

  // Lower-cased preference name -> value text (a dictionary).
  const lumora::Value& settings() const { return settings_; }
  // Lower-cased service name -> class name (a dictionary of texts).
  const lumora::Value& pluginsDict() const { return pluginsDict_; }
  // Lower-cased service names in document order; a service may appear twice.
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  const std::optional<std::string>& startPage() const { return startPage_; }

  void didStartElement(LMRXMLParser& parser, const std::string& elementName,
                       const LMRXMLAttributes& attributes) override;
  void didEndElement(LMRXMLParser& parser, const std::string& elementName) override;
  // Parse errors are not acted on: what was read before the error stays.
  void parseErrorOccurred(LMRXMLParser& parser, const LMRXMLParseError& error) override {}

 private:
  lumora::Value settings_ = lumora::Value::object();
  lumora::Value pluginsDict_ = lumora::Value::object();
  std::vector<std::string> startupPluginNames_;
  std::optional<std::string> startPage_;
  std::optional<std::string> featureName_;  // the feature being read
};
