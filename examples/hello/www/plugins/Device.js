// device: describes the device the app runs on.
//
//   device.manufacturer, model, platform, version, uuid, lumora, isVirtual,
//   isiOSAppOnMac       filled once the bridge is ready ("available" turns true)
//   device.getInfo(success, error)   asks again; success receives the description
(function () {
  'use strict';

  var device = {
    available: false,
    manufacturer: null,
    model: null,
    platform: null,
    version: null,
    uuid: null,
    lumora: null,
    isVirtual: null,
    isiOSAppOnMac: null,
    getInfo: function (success, error) {
      lumora.exec(function (info) {
        device.available = true;
        ['manufacturer', 'model', 'platform', 'version', 'uuid', 'lumora', 'isVirtual', 'isiOSAppOnMac']
          .forEach(function (key) { device[key] = info[key]; });
        if (success) success(info);
      }, error || null, 'Device', 'getDeviceInfo', []);
    }
  };

  document.addEventListener('deviceready', function () { device.getInfo(); }, false);

  window.device = device;
})();
