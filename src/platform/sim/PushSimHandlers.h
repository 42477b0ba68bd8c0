// The `lumora sim` commands of pushes and notifications, as the app answers them:
//   {"command":"push","payload":{...}}
//   {"command":"notifications","action":"list"}  -> {"ok":true,"notifications":[{"id","title","body","category"}...]}
//   {"command":"notifications","action":"tap","id":ID[,"actionId":A]}
//   {"command":"notifications","action":"settings"}
//   {"command":"notifications","action":"answer","answer":"allow"|"deny"}
//   {"command":"push-registration","action":"fail"}
//   {"command":"messaging","action":"rotate-token"}
#pragma once

#include "platform/sim/SimServer.h"

namespace lumora {

void addPushSimHandlers(SimServer& server);

}  // namespace lumora
