// The "updater" service's member of the page-side API.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api || 'updater' in api) return;
  var invoke = api.core.invoke;
  var Resource = api.core.Resource;

  // A newer release found by check(); close() lets the native side drop it.
  function Update(metadata) {
    Resource.call(this, metadata.rid);
    this.available = true;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
  }
  Update.prototype = Object.create(Resource.prototype);
  Update.prototype.constructor = Update;
  Update.prototype.download = function (options) {
    return invoke('plugin:updater|download', { rid: this.rid, options: options || {} });
  };
  Update.prototype.install = function () { return invoke('plugin:updater|install', { rid: this.rid }); };
  Update.prototype.downloadAndInstall = function (options) {
    return invoke('plugin:updater|download_and_install', { rid: this.rid, options: options || {} });
  };

  Object.defineProperty(api, 'updater', {
    enumerable: true,
    value: Object.freeze({
      Update: Update,
      check: function (options) {
        return invoke('plugin:updater|check', options || {}).then(function (metadata) {
          return metadata ? new Update(metadata) : null;
        });
      }
    })
  });
})();
