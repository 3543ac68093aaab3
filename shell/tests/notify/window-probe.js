// Probe run in every page of the window test, after the notification service's page script.
// It records what the page sees of the notification interface and what the bridge answers,
// then reports through the probe service.
(function () {
  'use strict';
  var seen = {
    permissionAtStart: Notification.permission,
    replaced: !/\[native code\]/.test(String(Notification))
  };
  var unhandled = [];
  addEventListener('unhandledrejection', function (event) {
    unhandled.push(String(event.reason));
    event.preventDefault();
  });
  function outcome(promise) {
    return promise.then(function (value) { return 'resolved ' + JSON.stringify(value); },
                        function (error) { return 'rejected ' + String(error); });
  }
  function later(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  addEventListener('load', function () {
    later(50).then(async function () {
      seen.pageSaw = window.__pageSaw || null;
      seen.permissionAfterStart = Notification.permission;
      try {
        Notification.permission = 'granted';
        seen.assignPermission = 'no error';
      } catch (error) {
        seen.assignPermission = error.message;
      }
      var options = { body: 'hello' };
      try {
        new Notification('Title', options);
        seen.construct = 'returned';
      } catch (error) {
        seen.construct = 'threw ' + error;
      }
      seen.optionsTitle = options.title;
      seen.optionsFrozen = Object.isFrozen(options);
      seen.requestPermission = await outcome(Notification.requestPermission());
      seen.permissionAfterRequest = Notification.permission;
      seen.commands = {};
      var calls = [['updater', 'check'], ['updater', 'download'], ['updater', 'install'],
                   ['updater', 'download_and_install'], ['notification', 'notify'],
                   ['notification', 'request_permission'], ['notification', 'is_permission_granted']];
      for (var i = 0; i < calls.length; i++) {
        seen.commands[calls[i][1]] = await outcome(window.__VORTELL__.invoke(calls[i][0], calls[i][1], {}));
      }
      await later(100);
      seen.unhandled = unhandled;
      window.__VORTELL__.invoke('probe', 'report', seen);
    });
  });
})();
