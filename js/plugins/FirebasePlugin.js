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
    subscribe: actionWithArgument('subscribe'),
    unsubscribe: actionWithArgument('unsubscribe'),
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

    // (end of authentication)

    // Firestore.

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
    // fetch(success, error) or fetch(cacheExpirationSeconds, success, error)
    fetch: function (cacheExpiration, success, error) {
      if (typeof cacheExpiration === 'function') {
        exec('fetch', [], cacheExpiration, success);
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
