// The "opener" service's link clicks: a left click with Ctrl or Shift (and
// neither Alt nor Meta) on a link to another origin with a web, mail or
// telephone address opens it with the desktop's default handler. The
// listener sits on the window in the bubble phase, after the page's own
// listeners on the link and its ancestors, so a click that one of them
// cancelled is left alone.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api) return;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    if (!(event.ctrlKey || event.shiftKey) || event.altKey || event.metaKey) return;
    var target = event.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0 || url.origin === window.location.origin) return;
    event.preventDefault();
    api.core.invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
  });
})();
