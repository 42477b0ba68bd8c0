// The `lumora sim` commands of sign-in, as the app answers them:
//   {"command":"sms"}                                   -> {"ok":true,"messages":[{"to","text","code"}...]}
//   {"command":"mail"}                                  -> {"ok":true,"messages":[{"to","type","subject","code","link"}...]}
//   {"command":"signin","action":"approve"|"cancel"[,"email":E][,"name":N]}
//   {"command":"signin","action":"google-disconnect-fail"}
// and the sign-in sheet of `lumora run`: a dialog in the app's window ("Sign in to
// <app> with <provider>") that the person or `lumora sim signin` answers.
#pragma once

#include "platform/sim/SimServer.h"

namespace lumora {

void addAuthSimHandlers(SimServer& server);

}  // namespace lumora
