// The "shell" service's member of the page-side API: opening links and
// running processes.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api || 'shell' in api) return;
  var invoke = api.core.invoke;

  function bytes(data) {
    if (typeof data === 'string') return Array.from(new TextEncoder().encode(data));
    return Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data);
  }

  Object.defineProperty(api, 'shell', {
    enumerable: true,
    value: Object.freeze({
      open: function (path, openWith) { return invoke('plugin:shell|open', { path: path, with: openWith }); },
      // Resolves with {code, signal, stdout, stderr}.
      execute: function (program, args, options) {
        return invoke('plugin:shell|execute', { program: program, args: args || [], options: options || {} });
      },
      // Resolves with the child's process id.
      spawn: function (program, args, options) {
        return invoke('plugin:shell|spawn', { program: program, args: args || [], options: options || {} });
      },
      kill: function (pid) { return invoke('plugin:shell|kill', { cmd: 'killChild', pid: pid }); },
      stdinWrite: function (pid, data) { return invoke('plugin:shell|stdin_write', { pid: pid, buffer: bytes(data) }); }
    })
  });
})();
