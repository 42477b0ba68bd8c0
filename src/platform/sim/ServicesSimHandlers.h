// The `lumora sim` commands of the Firebase services, as the app answers them:
//   {"command":"remote-config","action":"set","key":K,"value":V}
//   {"command":"remote-config","action":"publish","template":{...}}  -> {"ok":true,"parameters":N}
//   {"command":"analytics"[,"after":SEQ]}
//        -> {"ok":true,"events":[{"sequence":S,"time":ms,"session":id,"name":N,"params":{...}}...],"last":SEQ}
// The analytics answer holds the events recorded after SEQ (all that are kept
// without it); the command line asks again with "last" to follow new ones.
#pragma once

#include "platform/sim/SimServer.h"

namespace lumora {

void addServicesSimHandlers(SimServer& server);

}  // namespace lumora
