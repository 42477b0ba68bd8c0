// A button of a toolbar: a titled button, a system item (Done) or a space.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Geometry.h"

namespace lumora::ui {

enum class BarButtonSystemItem { Done, Cancel, FlexibleSpace, FixedSpace };
enum class BarButtonItemStyle { Plain, Done };

class BarButtonItem {
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style, Action action);
  static std::shared_ptr<BarButtonItem> systemItem(BarButtonSystemItem item, Action action = {});

  // The system item, when it is one.
  std::optional<BarButtonSystemItem> system() const { return system_; }
  bool isSpace() const {
    return system_ == BarButtonSystemItem::FlexibleSpace || system_ == BarButtonSystemItem::FixedSpace;
  }
  // The caption: the title, or the system item's ("Done", "Cancel").
  std::string displayTitle() const;
  const std::string& title() const { return title_; }
  BarButtonItemStyle style() const { return style_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  const std::optional<Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> color);
  double width() const { return width_; }  // for fixed spaces
  void setWidth(double width);
  EdgeInsets imageInsets() const { return imageInsets_; }
  void setImageInsets(EdgeInsets insets) { imageInsets_ = insets; }

  // The user taps the item: its action runs when it is enabled and not a space.
  // Returns whether it ran.
  bool tap();

  // Told when the item changes (its toolbar listens).
  void setChangeListener(std::function<void()> listener) { changeListener_ = std::move(listener); }

 private:
  BarButtonItem() = default;
  void changed();
  std::optional<BarButtonSystemItem> system_;
  std::string title_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  bool enabled_ = true;
  std::optional<Color> tintColor_;
  double width_ = 0;
  EdgeInsets imageInsets_;
  Action action_;
  std::function<void()> changeListener_;
};

}  // namespace lumora::ui
