// An image view showing an image file.
#pragma once

#include <string>

#include "platform/uikit/View.h"

namespace lumora::ui {

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class ImageView : public View {
 public:
  using View::View;
  // The path of the image file; empty for none.
  const std::string& imagePath() const { return imagePath_; }
  void setImagePath(std::string path);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);

 private:
  std::string imagePath_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
};

}  // namespace lumora::ui
