// A window other than "main" takes the title of its page.
document.addEventListener("DOMContentLoaded", function () {
  window.__WEBSHELL__.window.getCurrentWindow().setTitle(document.title);
}, { once: true });
