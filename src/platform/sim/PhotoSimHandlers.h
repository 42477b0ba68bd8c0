// The `lumora sim photos` commands, as the app answers them:
//   {"command":"photos","action":"add","file":PATH}   -> {"ok":true,"url":ASSET_URL}
//   {"command":"photos","action":"list"}              -> {"ok":true,"photos":[{"url","name","type","size","date"}...]}
//   {"command":"photos","action":"allow"|"deny"}      -> {"ok":true,"access":"allowed"|"denied"}
// "add" copies the file (an absolute path) into the photo library's folder; "date" is
// in seconds since 1970.
#pragma once

#include "platform/sim/SimServer.h"

namespace lumora {

void addPhotoSimHandlers(SimServer& server);

}  // namespace lumora
