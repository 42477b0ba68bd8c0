/*
 * Stores a label's text and style and announces changes through notifyChanged, which also reaches
 * listeners on the superviews. Setting the same text again is silent, while the other setters here
 * announce each call.
 */
#include "platform/uikit/Label.h"

namespace lumora::ui {

void Label::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  notifyChanged();
}

void Label::setTextColor(Color color) {
  textColor_ = color;
  notifyChanged();
}

void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  notifyChanged();
}

void Label::setFontSize(double points) {
  fontSize_ = points;
  notifyChanged();
}

void Label::setNumberOfLines(int lines) {
  numberOfLines_ = lines;
  notifyChanged();
}

void Label::setLineBreakMode(LineBreakMode mode) {
  lineBreakMode_ = mode;
  notifyChanged();
}

}  // namespace lumora::ui
