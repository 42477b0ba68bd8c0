// FirebasePlugin's actions for Cloud Firestore: documents, queries and live listeners.
#include "plugins/firebase/FirebasePlugin.h"

void FirebasePlugin::addFirestoreActions([[maybe_unused]] LMRActionTable<FirebasePlugin>& actions) {}
