/*
 * Builds image files in memory: a single-colour picture from gdk-pixbuf, and a JPEG with a date
 * block made by libexif.
 */
#include "support/PhotoFiles.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumora::test {

std::string encodeImage(int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, type, nullptr, nullptr);
  // A failed encoding gives an empty string.
  std::string out(data ? data : "", size);
  g_free(data);
  g_object_unref(pixbuf);
  return out;
}

std::string withExifDate(const std::string& jpeg, const char* date) {
  ExifData* exif = exif_data_new();
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  // The entry must have its parent before it is initialized, since libexif takes the byte order
  // from there.
  exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
  exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
  std::memcpy(entry->data, date, std::min<std::size_t>(entry->size, std::strlen(date) + 1));
  unsigned char* data = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &data, &size);
  std::string segment = "\xFF\xE1";
  // The length is big-endian and counts its own two bytes: 300 bytes of data give 302, written 01
  // 2E.
  segment += static_cast<char>(((size + 2) >> 8) & 0xFF);
  segment += static_cast<char>((size + 2) & 0xFF);
  segment.append(reinterpret_cast<char*>(data), size);
  std::free(data);
  exif_entry_unref(entry);
  exif_data_unref(exif);
  // The segment goes right after the two-byte start-of-image marker.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

}  // namespace lumora::test
