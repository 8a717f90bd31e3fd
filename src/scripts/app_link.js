// Links marked data-open="morvex_app" open in a window of their own, one
// window per label derived from the link's URL.

// The window label of a URL: its base64 form, letters and digits only,
// at most 16 characters.
function urlToId(url) {
  return btoa(url).replace(/[^A-Za-z0-9]/g, "").slice(0, 16);
}

function onReady(callback) {
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", callback, { once: true });
  } else {
    callback();
  }
}

function handleMorvexLink() {
  var webview = window.__WEBSHELL__.webviewWindow;
  var links = document.querySelectorAll('a[data-open="morvex_app"]');
  Array.prototype.forEach.call(links, function (link) {
    link.addEventListener("click", async function (event) {
      event.preventDefault();
      var title = link.getAttribute("data-title");
      // parseInt as pages expect it: "1000px" is 1000, "0x10" is 16, an
      // empty attribute is NaN (and the window does not open).
      var width = link.getAttribute("data-width");
      width = parseInt(width === null ? "1250" : width);
      var height = link.getAttribute("data-height");
      height = parseInt(height === null ? "820" : height);
      var url = link.href;
      var label = urlToId(url);

      var existing = await webview.getByLabel(label);
      if (existing) {
        await existing.unminimize();
        await existing.setFocus();
        return;
      }
      new webview.WebviewWindow(label, {
        url: url,
        title: title,
        width: width,
        height: height,
        theme: "dark",
        center: true,
      });
    });
  });
}

onReady(function () {
  handleMorvexLink();
});
