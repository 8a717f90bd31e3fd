// No context menu and no text selection in the page.
window.addEventListener("contextmenu", function (event) {
  event.preventDefault();
});
document.addEventListener("DOMContentLoaded", function () {
  if (!document.body) return;
  document.body.style.userSelect = "none";
  document.body.style.msUserSelect = "none";
  // WebKitGTK ignores userSelect on the body; its prefixed form works.
  document.body.style.webkitUserSelect = "none";
});
