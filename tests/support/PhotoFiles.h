// Small generated photos for tests of the photo library and of pages that show them.
#pragma once

#include <string>

namespace lumora::test {

// An image of `width` x `height` pixels encoded as `type` ("jpeg", "png").
std::string encodeImage(int width, int height, const char* type);

// `jpeg` with an EXIF segment whose DateTimeOriginal is `date` ("YYYY:MM:DD HH:MM:SS").
std::string withExifDate(const std::string& jpeg, const char* date);

}  // namespace lumora::test
