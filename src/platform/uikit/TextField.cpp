/*
 * Stores text and placeholder and announces them; equal text is skipped, an equal placeholder is
 * not.
 */
#include "platform/uikit/TextField.h"

namespace lumora::ui {

void TextField::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  notifyChanged();
}

void TextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  notifyChanged();
}

}  // namespace lumora::ui
