// The "global-shortcut" service's member of the page-side API.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api || 'globalShortcut' in api) return;
  var invoke = api.core.invoke;

  function list(shortcuts) { return Array.isArray(shortcuts) ? shortcuts : [shortcuts]; }

  Object.defineProperty(api, 'globalShortcut', {
    enumerable: true,
    value: Object.freeze({
      isRegistered: function (shortcut) {
        return invoke('plugin:global-shortcut|is_registered', { shortcut: shortcut });
      },
      // The handler receives {shortcut, state} through the page event "global-shortcut".
      register: function (shortcuts, handler) {
        var keys = list(shortcuts);
        return invoke('plugin:global-shortcut|register', { shortcuts: keys }).then(function () {
          return api.event.listen('global-shortcut', function (message) {
            if (message.payload && keys.indexOf(message.payload.shortcut) >= 0) handler(message.payload);
          });
        }).then(function () {});
      },
      unregister: function (shortcuts) {
        return invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) });
      },
      unregisterAll: function () { return invoke('plugin:global-shortcut|unregister_all', {}); }
    })
  });
})();
