// Replaces the page's notification interface with one that goes through the bridge to the
// desktop's notifications. Runs at document start, before any script of the page.
(function () {
  'use strict';
  var bridge = window.__VORTELL__;
  function invoke(command, args) {
    return bridge.invoke('notification', command, args === undefined ? {} : args);
  }

  var permission = 'default';
  var changingPermission = false;  // lets this script, and nothing else, set the permission

  function storePermission(value) {
    changingPermission = true;
    try {
      Notification.permission = value;
    } finally {
      changingPermission = false;
    }
  }

  class Notification {
    constructor(title, options) {
      var opts = options || {};
      opts.title = title;
      Object.freeze(opts);
      invoke('notify', { options: opts });  // sent without waiting for the outcome
    }

    static get permission() {
      return permission;
    }

    static set permission(value) {
      if (!changingPermission) throw new Error('Readonly property');
      permission = value;
    }

    static requestPermission() {
      return invoke('request_permission').then(function (state) {
        storePermission(state === 'prompt' || state === 'prompt-with-rationale' ? 'default' : state);
        return state;
      });
    }
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });

  // Settle the initial permission just after the page starts, without asking the bridge on
  // this platform: the answer is whether the permission is already granted.
  setTimeout(function () {
    storePermission(permission === 'granted' ? 'granted' : 'denied');
  }, 0);
})();
