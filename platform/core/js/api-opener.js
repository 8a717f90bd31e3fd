// The "opener" service's member of the page-side API.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api || 'opener' in api) return;
  var invoke = api.core.invoke;
  Object.defineProperty(api, 'opener', {
    enumerable: true,
    value: Object.freeze({
      openUrl: function (url, openWith) { return invoke('plugin:opener|open_url', { url: String(url), with: openWith }); },
      openPath: function (path, openWith) { return invoke('plugin:opener|open_path', { path: path, with: openWith }); },
      revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { path: path }); }
    })
  });
})();
