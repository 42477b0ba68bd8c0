// A label: one or more lines of text.
#pragma once

#include <string>

#include "platform/uikit/View.h"

namespace lumora::ui {

enum class TextAlignment { Left, Center, Right, Natural };
// The modes say where text breaks or which part of it gives way; the label just keeps the choice
// and does no measuring or cutting itself.
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncatingHead, TruncatingTail, TruncatingMiddle };

// Model of a label: it holds text and style for whoever draws it. Setters defined in the .cpp file
// announce the change, while those written inline here only store the value.
class Label : public View {
 public:
  using View::View;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  double fontSize() const { return fontSize_; }
  void setFontSize(double points);
  int numberOfLines() const { return numberOfLines_; }  // 0: as many as needed
  void setNumberOfLines(int lines);
  LineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(LineBreakMode mode);
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
  // Stores the flag without calling notifyChanged, so listeners hear nothing until another change
  // is announced. The setters for the scale factor, shadow offset and enabled flag work the same
  // way.
  void setAdjustsFontSizeToFitWidth(bool value) { adjustsFontSize_ = value; }
  double minimumScaleFactor() const { return minimumScaleFactor_; }
  void setMinimumScaleFactor(double value) { minimumScaleFactor_ = value; }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset) { shadowOffset_ = offset; }
  bool enabled() const { return enabled_; }
  // Separate from the view's userInteractionEnabled: setting one leaves the other as it is.
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // The system's label font size.
  static constexpr double kSystemFontSize = 17;

 private:
  std::string text_;
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  double fontSize_ = kSystemFontSize;
  int numberOfLines_ = 1;
  LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingTail;
  bool adjustsFontSize_ = false;
  double minimumScaleFactor_ = 0;
  Size shadowOffset_{0, -1};
  bool enabled_ = true;
};

}  // namespace lumora::ui
