// window.open opens a child window of "main": labelled with the given name,
// or "newwindow" without one; 800 x 600 unless the features say otherwise.
window.open = function (url, name, features) {
  var webview = window.__WEBSHELL__.webviewWindow;
  var width = 800;
  var height = 600;
  if (features) {
    String(features).split(",").forEach(function (piece) {
      var parts = piece.split("=").map(function (part) {
        return part.trim();
      });
      var key = parts[0];
      var value = parts[1];
      if (key === "width") {
        width = parseInt(value, 10);
      } else if (key === "height") {
        height = parseInt(value, 10);
      }
    });
  }
  var label = typeof name === "string" && name !== "" ? name : "newwindow";
  return new webview.WebviewWindow(label, {
    url: url,
    width: width,
    title: "Morvex游戏盒子",
    height: height,
    resizable: false,
    theme: "dark",
    center: true,
    visible: true,
    parent: "main",
  });
};
