// A one-line text field.
#pragma once

#include <string>

#include "platform/uikit/View.h"

namespace lumora::ui {

class TextField : public View {
 public:
  using View::View;
  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  bool secureTextEntry() const { return secure_; }
  // Only stores the flag; unlike the text and placeholder setters, it does not call notifyChanged.
  void setSecureTextEntry(bool secure) { secure_ = secure; }
  // View::becomeFirstResponder asks this before it takes the slot, so a text field can receive the
  // focus.
  bool canBecomeFirstResponder() const override { return true; }

 private:
  std::string text_;
  std::string placeholder_;
  bool secure_ = false;
};

}  // namespace lumora::ui
