/*
 * Firebase services, service "FirebasePlugin". The page object `FirebasePlugin`
 * (also plugins.FirebasePlugin) wraps the messaging actions and receives the
 * events that native code sends by calling its functions by name:
 *
 *   FirebasePlugin.onMessageReceived(callback, fail)   every message (a dictionary
 *     with "messageType" "notification" or "data", "tap" and "action" when opened)
 *   FirebasePlugin.onTokenRefresh(callback, fail)      every registration token
 *   FirebasePlugin.onApnsTokenReceived(callback, fail) every APNs device token
 *   FirebasePlugin.onOpenSettings(callback, fail)      each notification settings request
 *   FirebasePlugin.getToken / getAPNSToken / hasPermission / grantPermission(callback,
 *     fail, requestWithProvidesAppNotificationSettings) / hasCriticalPermission /
 *     grantCriticalPermission / setBadgeNumber(n) / getBadgeNumber / subscribe(topic) /
 *     unsubscribe(topic) / unregister / clearAllNotifications / setAutoInitEnabled(b) /
 *     isAutoInitEnabled / createChannel / setDefaultChannel / deleteChannel /
 *     listChannels / getId
 *
 *   FirebasePlugin.registerApplicationDidBecomeActiveListener(fn)
 *   FirebasePlugin.registerApplicationDidEnterBackgroundListener(fn)
 *   FirebasePlugin.registerAuthStateChangeListener(fn)      fn(signedIn)
 *   FirebasePlugin.registerAuthIdTokenChangeListener(fn)    fn(undefined or {idToken, providerId})
 *   FirebasePlugin.registerInstallationIdChangeListener(fn) fn(installationId)
 */
(function (global) {
  'use strict';

  var SERVICE = 'FirebasePlugin';

  function exec(action, args, success, error) {
    global.lumora.exec(success, error, SERVICE, action, args || []);
  }

  // Listeners of the events native code sends, by event name.
  var listeners = {
    applicationDidBecomeActive: [],
    applicationDidEnterBackground: [],
    authStateChange: [],
    authIdTokenChange: [],
    installationIdChange: [],
  };

  function listen(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('a listener must be a function');
    listeners[name].push(fn);
  }

  function dispatch(name, args) {
    listeners[name].slice().forEach(function (fn) {
      try {
        fn.apply(null, args);
      } catch (e) {
        if (global.console) global.console.error('FirebasePlugin: a ' + name + ' listener failed: ' + e);
      }
    });
  }

  function action(name) {
    return function (success, error) {
      exec(name, [], success, error);
    };
  }

  function actionWithArgument(name) {
    return function (value, success, error) {
      exec(name, [value], success, error);
    };
  }

  // Topic subscriptions answer twice: an OK at once (keeping the callback), then
  // what the messaging client made of the request. success or error hears the
  // second, so a subscription that failed is never reported as done.
  function topicAction(name) {
    return function (topic, success, error) {
      var sent = false;
      exec(name, [topic], function () {
        if (!sent) {
          sent = true;
          return;
        }
        if (typeof success === 'function') success.apply(null, arguments);
      }, error);
    };
  }

  var FirebasePlugin = {
    // Messaging.
    getId: action('getId'),
    getToken: action('getToken'),
    getAPNSToken: action('getAPNSToken'),
    onMessageReceived: action('onMessageReceived'),
    onTokenRefresh: action('onTokenRefresh'),
    onApnsTokenReceived: action('onApnsTokenReceived'),
    onOpenSettings: action('onOpenSettings'),
    hasPermission: action('hasPermission'),
    grantPermission: function (success, error, requestWithProvidesAppNotificationSettings) {
      exec('grantPermission', [!!requestWithProvidesAppNotificationSettings], success, error);
    },
    hasCriticalPermission: action('hasCriticalPermission'),
    grantCriticalPermission: action('grantCriticalPermission'),
    setBadgeNumber: actionWithArgument('setBadgeNumber'),
    getBadgeNumber: action('getBadgeNumber'),
    subscribe: topicAction('subscribe'),
    unsubscribe: topicAction('unsubscribe'),
    unregister: action('unregister'),
    clearAllNotifications: action('clearAllNotifications'),
    setAutoInitEnabled: function (enabled, success, error) {
      exec('setAutoInitEnabled', [!!enabled], success, error);
    },
    isAutoInitEnabled: action('isAutoInitEnabled'),
    createChannel: actionWithArgument('createChannel'),
    setDefaultChannel: actionWithArgument('setDefaultChannel'),
    deleteChannel: actionWithArgument('deleteChannel'),
    listChannels: action('listChannels'),

    // Authentication.
    // Sign-in results are true; provider flows answer {instantVerification, id, ...}
    // whose "id" names a credential kept natively (pass {id} to signInWithCredential,
    // linkUserWithCredential or reauthenticateWithCredential; a phone credential is
    // {verificationId, code}). A second-factor challenge fails with
    // {errorMessage: "Second factor required", secondFactors: [...]}.
    createUserWithEmailAndPassword: function (email, password, success, error) {
      exec('createUserWithEmailAndPassword', [email, password], success, error);
    },
    signInUserWithEmailAndPassword: function (email, password, success, error) {
      exec('signInUserWithEmailAndPassword', [email, password], success, error);
    },
    authenticateUserWithEmailAndPassword: function (email, password, success, error) {
      exec('authenticateUserWithEmailAndPassword', [email, password], success, error);
    },
    signInUserWithCustomToken: actionWithArgument('signInUserWithCustomToken'),
    signInUserAnonymously: action('signInUserAnonymously'),
    verifyPhoneNumber: function (success, error, phoneNumber) {
      exec('verifyPhoneNumber', [phoneNumber], success, error);
    },
    authenticateUserWithGoogle: function (clientId, success, error) {
      if (typeof clientId === 'function') {
        error = success;
        success = clientId;
      }
      exec('authenticateUserWithGoogle', [], function (result) {
        if (result !== undefined && result !== null && success) success(result);
      }, error);
    },
    authenticateUserWithApple: function (success, error) {
      exec('authenticateUserWithApple', [], function (result) {
        if (result !== undefined && result !== null && success) success(result);
      }, error);
    },
    authenticateUserWithMicrosoft: function (success, error, locale) {
      exec('authenticateUserWithMicrosoft', [locale === undefined ? null : locale], success, error);
    },
    authenticateUserWithOAuth: function (success, error, providerId, customParameters, scopes) {
      exec('authenticateUserWithOAuth', [providerId, customParameters || null, scopes || null], success, error);
    },
    authenticateUserWithFacebook: actionWithArgument('authenticateUserWithFacebook'),
    signInWithCredential: function (credential, success, error) {
      exec('signInWithCredential', [credential], success, error);
    },
    reauthenticateWithCredential: function (credential, success, error) {
      exec('reauthenticateWithCredential', [credential], success, error);
    },
    linkUserWithCredential: function (credential, success, error) {
      exec('linkUserWithCredential', [credential], success, error);
    },
    unlinkUserWithProvider: actionWithArgument('unlinkUserWithProvider'),
    setLanguageCode: function (languageCode, success, error) {
      exec('setLanguageCode', [languageCode], success, error);
    },
    useAuthEmulator: function (host, port, success, error) {
      exec('useAuthEmulator', [host, port], success, error);
    },
    isUserSignedIn: action('isUserSignedIn'),
    signOutUser: action('signOutUser'),
    getCurrentUser: action('getCurrentUser'),
    reloadCurrentUser: action('reloadCurrentUser'),
    getClaims: action('getClaims'),
    updateUserProfile: actionWithArgument('updateUserProfile'),
    updateUserEmail: actionWithArgument('updateUserEmail'),
    verifyBeforeUpdateEmail: actionWithArgument('verifyBeforeUpdateEmail'),
    sendUserEmailVerification: function (actionCodeSettings, success, error) {
      if (typeof actionCodeSettings === 'function') {
        error = success;
        success = actionCodeSettings;
        actionCodeSettings = null;
      }
      exec('sendUserEmailVerification', [actionCodeSettings || null], success, error);
    },
    updateUserPassword: actionWithArgument('updateUserPassword'),
    sendUserPasswordResetEmail: actionWithArgument('sendUserPasswordResetEmail'),
    deleteUser: action('deleteUser'),
    enrollSecondAuthFactor: function (success, error, phoneNumber, opts) {
      exec('enrollSecondAuthFactor', [phoneNumber, opts || {}], success, error);
    },
    verifySecondAuthFactor: function (success, error, params) {
      exec('verifySecondAuthFactor', [params || {}], success, error);
    },
    listEnrolledSecondAuthFactors: action('listEnrolledSecondAuthFactors'),
    unenrollSecondAuthFactor: function (success, error, selectedIndex) {
      exec('unenrollSecondAuthFactor', [selectedIndex], success, error);
    },

    // (end of authentication)

    // Firestore. A time stamp flag or metadata flag goes to native code only when it
    // is truthy: native code switches the option on for any value given.
    // The arguments with a trailing `true` when `flag` is truthy.
    _firestoreFlag: function (args, flag) {
      if (flag) args.push(true);
      return args;
    },
    addDocumentToFirestoreCollection: function (document, collection, timestamp, success, error) {
      exec('addDocumentToFirestoreCollection', FirebasePlugin._firestoreFlag([document, collection], timestamp), success, error);
    },
    setDocumentInFirestoreCollection: function (documentId, document, collection, timestamp, success, error) {
      exec('setDocumentInFirestoreCollection', FirebasePlugin._firestoreFlag([documentId, document, collection], timestamp), success, error);
    },
    updateDocumentInFirestoreCollection: function (documentId, document, collection, timestamp, success, error) {
      exec('updateDocumentInFirestoreCollection', FirebasePlugin._firestoreFlag([documentId, document, collection], timestamp), success,
        error);
    },
    deleteDocumentFromFirestoreCollection: function (documentId, collection, success, error) {
      exec('deleteDocumentFromFirestoreCollection', [documentId, collection], success, error);
    },
    documentExistsInFirestoreCollection: function (documentId, collection, success, error) {
      exec('documentExistsInFirestoreCollection', [documentId, collection], success, error);
    },
    fetchDocumentInFirestoreCollection: function (documentId, collection, success, error) {
      exec('fetchDocumentInFirestoreCollection', [documentId, collection], success, error);
    },
    // filters: [["where", field, op, value, type], ["orderBy", field, "asc"|"desc"],
    //   ["startAt", values, type], ["endAt", values, type], ["limit", n]]
    fetchFirestoreCollection: function (collection, filters, success, error) {
      exec('fetchFirestoreCollection', [collection, filters || null], success, error);
    },
    // success receives {"eventType": "id", "id": n} (the id for removeFirestoreListener)
    // and then every {"eventType": "change", ...}.
    listenToDocumentInFirestoreCollection: function (success, error, documentId, collection, includeMetadata) {
      exec('listenToDocumentInFirestoreCollection', FirebasePlugin._firestoreFlag([documentId, collection], includeMetadata), success,
        error);
    },
    listenToFirestoreCollection: function (success, error, collection, filters, includeMetadata) {
      exec('listenToFirestoreCollection', FirebasePlugin._firestoreFlag([collection, filters || null], includeMetadata), success, error);
    },
    removeFirestoreListener: function (success, error, listenerId) {
      exec('removeFirestoreListener', [listenerId], success, error);
    },

    // (end of Firestore)

    // Analytics, crash reports, traces, remote configuration, installations, functions.
    setAnalyticsCollectionEnabled: function (enabled, success, error) {
      exec('setAnalyticsCollectionEnabled', [!!enabled], success, error);
    },
    isAnalyticsCollectionEnabled: action('isAnalyticsCollectionEnabled'),
    // consent: {"ANALYTICS_STORAGE" | "AD_STORAGE" | "AD_PERSONALIZATION" | "AD_USER_DATA": "GRANTED" | "DENIED"}
    setAnalyticsConsentMode: actionWithArgument('setAnalyticsConsentMode'),
    logEvent: function (name, params, success, error) {
      exec('logEvent', params === undefined || params === null ? [name] : [name, params], success, error);
    },
    setScreenName: actionWithArgument('setScreenName'),
    setUserId: actionWithArgument('setUserId'),
    setUserProperty: function (name, value, success, error) {
      exec('setUserProperty', [name, value], success, error);
    },
    initiateOnDeviceConversionMeasurement: actionWithArgument('initiateOnDeviceConversionMeasurement'),

    setCrashlyticsCollectionEnabled: function (enabled, success, error) {
      exec('setCrashlyticsCollectionEnabled', [!!enabled], success, error);
    },
    isCrashlyticsCollectionEnabled: action('isCrashlyticsCollectionEnabled'),
    didCrashOnPreviousExecution: action('didCrashOnPreviousExecution'),
    // stackFrames: [{functionName, fileName, lineNumber}], optional.
    logError: function (message, stackFrames, success, error) {
      if (typeof stackFrames === 'function') {
        error = success;
        success = stackFrames;
        stackFrames = undefined;
      }
      exec('logError', stackFrames ? [message, stackFrames] : [message], success, error);
    },
    logMessage: actionWithArgument('logMessage'),
    setCrashlyticsCustomKey: function (key, value, success, error) {
      exec('setCrashlyticsCustomKey', [key, value], success, error);
    },
    setCrashlyticsUserId: actionWithArgument('setCrashlyticsUserId'),
    sendCrash: action('sendCrash'),

    setPerformanceCollectionEnabled: function (enabled, success, error) {
      exec('setPerformanceCollectionEnabled', [!!enabled], success, error);
    },
    isPerformanceCollectionEnabled: action('isPerformanceCollectionEnabled'),
    startTrace: actionWithArgument('startTrace'),
    incrementCounter: function (name, counter, success, error) {
      exec('incrementCounter', [name, counter], success, error);
    },
    stopTrace: actionWithArgument('stopTrace'),

    // Seconds; null gives a setting its default (60 s time-out, 12 h minimum interval).
    setConfigSettings: function (fetchTimeout, minimumFetchInterval, success, error) {
      exec('setConfigSettings', [fetchTimeout === undefined ? null : fetchTimeout,
        minimumFetchInterval === undefined ? null : minimumFetchInterval], success, error);
    },
    setDefaults: actionWithArgument('setDefaults'),
    // fetch(success, error) or fetch(cacheExpirationSeconds, success, error). Without an
    // expiration nothing is sent, so the client's default applies (a null would read as 0
    // and skip the minimum fetch interval).
    fetch: function (cacheExpiration, success, error) {
      if (typeof cacheExpiration === 'function') {
        exec('fetch', [], cacheExpiration, success);
      } else if (cacheExpiration === undefined || cacheExpiration === null) {
        exec('fetch', [], success, error);
      } else {
        exec('fetch', [cacheExpiration], success, error);
      }
    },
    activateFetched: action('activateFetched'),
    fetchAndActivate: action('fetchAndActivate'),
    resetRemoteConfig: action('resetRemoteConfig'),
    getAll: action('getAll'),
    getValue: actionWithArgument('getValue'),
    getInfo: action('getInfo'),

    getInstallationId: action('getInstallationId'),
    getInstallationToken: action('getInstallationToken'),
    deleteInstallationId: action('deleteInstallationId'),

    // The function's returned data reaches success; its error text reaches error.
    functionsHttpsCallable: function (name, data, success, error) {
      exec('functionsHttpsCallable', [name, data === undefined ? null : data], success, error);
    },

    // (end of services)

    // Listeners for the events below.
    registerApplicationDidBecomeActiveListener: function (fn) {
      listen('applicationDidBecomeActive', fn);
    },
    registerApplicationDidEnterBackgroundListener: function (fn) {
      listen('applicationDidEnterBackground', fn);
    },
    registerAuthStateChangeListener: function (fn) {
      listen('authStateChange', fn);
    },
    registerAuthIdTokenChangeListener: function (fn) {
      listen('authIdTokenChange', fn);
    },
    registerInstallationIdChangeListener: function (fn) {
      listen('installationIdChange', fn);
    },

    // Called by native code.
    _applicationDidBecomeActive: function () {
      dispatch('applicationDidBecomeActive', []);
    },
    _applicationDidEnterBackground: function () {
      dispatch('applicationDidEnterBackground', []);
    },
    _onAuthStateChange: function (signedIn) {
      dispatch('authStateChange', [signedIn]);
    },
    _onAuthIdTokenChange: function (details) {
      dispatch('authIdTokenChange', [details]);
    },
    _onInstallationIdChangeCallback: function (installationId) {
      dispatch('installationIdChange', [installationId]);
    },
  };

  global.FirebasePlugin = FirebasePlugin;
  global.plugins = global.plugins || {};
  global.plugins.FirebasePlugin = FirebasePlugin;
})(typeof window !== 'undefined' ? window : globalThis);
