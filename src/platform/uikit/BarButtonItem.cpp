/*
 * Builds toolbar items and reports their changes to one listener. The two factories fill the
 * fields directly, before a listener can be set; later setters go through changed(). A tap runs
 * the stored action on the caller's thread.
 */
#include "platform/uikit/BarButtonItem.h"

namespace lumora::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
  // std::make_shared could not reach the private constructor, hence the plain new.
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->title_ = std::move(title);
  item->style_ = style;
  item->action_ = std::move(action);
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::systemItem(BarButtonSystemItem system, Action action) {
  std::shared_ptr<BarButtonItem> item(new BarButtonItem());
  item->system_ = system;
  item->style_ = system == BarButtonSystemItem::Done ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain;
  item->action_ = std::move(action);
  return item;
}

std::string BarButtonItem::displayTitle() const {
  // Only an item without a system kind shows title_; spaces reach the default case and have no
  // caption.
  if (!system_) return title_;
  switch (*system_) {
    case BarButtonSystemItem::Done:
      return "Done";
    case BarButtonSystemItem::Cancel:
      return "Cancel";
    default:
      return {};
  }
}

void BarButtonItem::setEnabled(bool enabled) {
  // Setting the same value again tells the listener nothing, unlike the tint and width setters.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  changed();
}

void BarButtonItem::setTintColor(std::optional<Color> color) {
  tintColor_ = color;
  changed();
}

void BarButtonItem::setWidth(double width) {
  width_ = width;
  changed();
}

bool BarButtonItem::tap() {
  if (!enabled_ || isSpace() || !action_) return false;
  auto action = action_;  // the action may replace this item
  action();
  return true;
}

void BarButtonItem::changed() {
  if (changeListener_) changeListener_();
}

}  // namespace lumora::ui
