// FirebasePlugin's actions for authentication: sign-in flows, the signed-in user and second factors.
#include "plugins/firebase/FirebasePlugin.h"

void FirebasePlugin::addAuthenticationActions([[maybe_unused]] LMRActionTable<FirebasePlugin>& actions) {}
