// The "dialog" service's member of the page-side API: message and file dialogs.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api || 'dialog' in api) return;
  var invoke = api.core.invoke;

  function messageArgs(message, options) {
    var o = typeof options === 'string' ? { title: options } : (options || {});
    return {
      message: String(message), title: o.title, kind: o.kind,
      okLabel: o.okLabel, cancelLabel: o.cancelLabel
    };
  }

  Object.defineProperty(api, 'dialog', {
    enumerable: true,
    value: Object.freeze({
      ask: function (message, options) { return invoke('plugin:dialog|ask', messageArgs(message, options)); },
      confirm: function (message, options) {
        return invoke('plugin:dialog|confirm', messageArgs(message, options));
      },
      message: function (message, options) {
        return invoke('plugin:dialog|message', messageArgs(message, options));
      },
      open: function (options) { return invoke('plugin:dialog|open', { options: options || {} }); },
      save: function (options) { return invoke('plugin:dialog|save', { options: options || {} }); }
    })
  });
})();
