// MIME types by file name extension, from the desktop's content-type registry
// (shared-mime-info through GIO), with a small fixed table for web types that the
// registry gets wrong or does not know.
//
// Answers are cached and the functions are safe from any thread. An unknown
// extension answers the empty string; callers pick their own default
// ("application/octet-stream", "text/html", "*/*"...).
//
// Script files come out as "text/javascript" (the registered type for JavaScript,
// RFC 9239), not the registry's older "application/javascript"; WebAssembly as
// "application/wasm", which browsers require for streaming compilation.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// `extension` without the dot ("png"); a leading dot is ignored and letters are
// compared without regard to case. Empty or unknown: the empty string.
std::string mimeTypeForExtension(std::string_view extension);

// The MIME type of a file name or path by the extension of its last component
// (the text after its last dot). No extension or unknown: the empty string.
std::string mimeTypeForPath(std::string_view path);

// The type a file served to a web view is answered with, by its extension:
// "text/html" for none (the start page of a route), the registry's type, else
// "application/octet-stream".
std::string mimeTypeForServedExtension(std::string_view extension);

// Audio and video extensions, which are served mapped and with their length:
// m4v mov mp4 aac ac3 aiff au flac m4a mp3 wav, in any case.
bool isMediaExtension(std::string_view extension);

}  // namespace lumora
