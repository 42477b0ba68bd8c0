// The `lumora sim` commands of the document database and the network, as the app
// answers them:
//   {"command":"network","state":"offline"|"online"}
//   {"command":"firestore","action":"set"|"update","path":P,"data":{...}}   written as another client would
//   {"command":"firestore","action":"delete","path":P}
//   {"command":"firestore","action":"get","path":P}          -> {"ok":true,"document":{...}|null}
//   {"command":"firestore","action":"query","path":COLLECTION} -> {"ok":true,"documents":{id:{...}}}
// While the network is off, writes from elsewhere wait for it ({"ok":true,"held":true}).
// The network state belongs to the document-database client (the simulated device has
// none of its own); it is what holds acknowledgements and makes reads come from the cache.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/sim/SimServer.h"

namespace lumora {

void addFirestoreSimHandlers(SimServer& server);

// The request for the words after "sim" when they name "network" or "firestore"
// ("firestore set users/a '{\"x\":1}'"), or nothing with `error` set.
std::optional<Value> parseFirestoreSimArguments(const std::vector<std::string>& words, std::string* error);

}  // namespace lumora
