// A toolbar: a bar of button items laid out from left to right; flexible spaces
// share what the other items leave.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/View.h"

namespace lumora::ui {

enum class BarStyle { Default, Black };

class Toolbar : public View {
 public:
  using View::View;
  ~Toolbar() override;

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  BarStyle barStyle() const { return barStyle_; }
  void setBarStyle(BarStyle style);
  const std::optional<Color>& barTintColor() const { return barTintColor_; }
  void setBarTintColor(std::optional<Color> color);
  bool translucent() const { return translucent_; }
  void setTranslucent(bool value);

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  BarStyle barStyle_ = BarStyle::Default;
  std::optional<Color> barTintColor_;
  bool translucent_ = true;
};

}  // namespace lumora::ui
