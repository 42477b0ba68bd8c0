/*
 * Keeps the bar's items and style and passes a change in an item on as a change of the bar.
 */
#include "platform/uikit/Toolbar.h"

namespace lumora::ui {

Toolbar::~Toolbar() {
  // Items are shared and may outlive the bar, while their listeners capture its raw pointer.
  for (const auto& item : items_) item->setChangeListener(nullptr);
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  for (const auto& item : items_) item->setChangeListener(nullptr);
  items_ = std::move(items);
  // Null entries go first, because the loop below dereferences each item.
  std::erase(items_, nullptr);
  std::weak_ptr<View> weak = weak_from_this();
  for (const auto& item : items_) {
    item->setChangeListener([this, weak] {
      if (weak.lock()) notifyChanged();
    });
  }
  notifyChanged();
}

void Toolbar::setBarStyle(BarStyle style) {
  barStyle_ = style;
  notifyChanged();
}

void Toolbar::setBarTintColor(std::optional<Color> color) {
  barTintColor_ = color;
  notifyChanged();
}

void Toolbar::setTranslucent(bool value) {
  translucent_ = value;
  notifyChanged();
}

}  // namespace lumora::ui
