/*
 * Collects settings, plugin classes, startup services and the start page from element events as
 * they arrive. The one piece of state between events is the current feature's name, set by its
 * start tag and cleared by its end tag, which ties each param to its service.
 */
#include "bridge/LMRConfigParser.h"

#include "bridge/LMRSettings.h"

LMRConfigParser::LMRConfigParser() { startupPluginNames_.reserve(8); }

void LMRConfigParser::didStartElement(LMRXMLParser&, const std::string& elementName,
                                      const LMRXMLAttributes& attributes) {
  if (elementName == "preference") {
    const std::string* name = LMRXMLAttribute(attributes, "name");
    const std::string* value = LMRXMLAttribute(attributes, "value");
    if (name && value) setLumoraSetting(settings_, *value, *name);
  } else if (elementName == "feature") {
    const std::string* name = LMRXMLAttribute(attributes, "name");
    // A feature without a name clears the previous one, so its params are skipped rather than
    // credited to another service.
    featureName_ = name ? std::optional<std::string>(lmr_lowercase(*name)) : std::nullopt;
  } else if (elementName == "param") {
    if (!featureName_) return;
    const std::string* name = LMRXMLAttribute(attributes, "name");
    const std::string* value = LMRXMLAttribute(attributes, "value");
    const std::string* onload = LMRXMLAttribute(attributes, "onload");
    std::string paramName = name ? lmr_lowercase(*name) : std::string();
    if (paramName == "ios-package" && value) pluginsDict_[*featureName_] = *value;
    // One param can serve both purposes: name="ios-package" value="C" onload="True" maps the class
    // and also starts the service.
    if ((paramName == "onload" && value && *value == "true") ||
        (onload && lmr_lowercase(*onload) == "true")) {
      startupPluginNames_.push_back(*featureName_);
    }
  } else if (elementName == "content") {
    if (const std::string* src = LMRXMLAttribute(attributes, "src")) startPage_ = *src;
  }
}

void LMRConfigParser::didEndElement(LMRXMLParser&, const std::string& elementName) {
  if (elementName == "feature") featureName_.reset();
}
