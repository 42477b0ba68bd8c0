/*
 * Stores the image path and content mode and announces each assignment, even an equal one.
 */
#include "platform/uikit/ImageView.h"

namespace lumora::ui {

void ImageView::setImagePath(std::string path) {
  imagePath_ = std::move(path);
  notifyChanged();
}

void ImageView::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  notifyChanged();
}

}  // namespace lumora::ui
