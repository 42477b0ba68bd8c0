// FirebasePlugin's actions for analytics, crash reports, traces, remote configuration, installations and callable functions.
#include "plugins/firebase/FirebasePlugin.h"

void FirebasePlugin::addServiceActions([[maybe_unused]] LMRActionTable<FirebasePlugin>& actions) {}
