// The "shell" service's link clicks: a click on a link with target "_blank"
// to a web, mail or telephone address opens it with the desktop's default
// handler instead of the web view. The listener sits on the window in the
// capture phase, ahead of every page listener, so a page listener that
// cancels the click or stops it does not keep the link from opening.
(function () {
  'use strict';
  var api = window.__WEBSHELL__;
  if (!api) return;
  var PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    var target = event.target;
    var link = target && typeof target.closest === 'function' ? target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var href = link.href;
    if (typeof href !== 'string') return;  // SVG links
    if (!PREFIXES.some(function (p) { return href.indexOf(p) === 0; })) return;
    event.preventDefault();  // the default handler opens it, not a new web view
    api.core.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }, true);
})();
