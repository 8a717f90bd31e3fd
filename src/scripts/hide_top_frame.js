// A game page's top frame is hidden.
document.addEventListener("DOMContentLoaded", function () {
  var topIframe = document.querySelector('iframe[name="topFrame"]');
  if (topIframe) {
    topIframe.style.display = "none";
  }
  var topFrame = document.getElementsByName("topFrame")[0];
  if (
    topFrame &&
    topFrame.tagName.toLowerCase() === "frame" &&
    topFrame.parentNode &&
    typeof topFrame.parentNode.tagName === "string" &&
    topFrame.parentNode.tagName.toLowerCase() === "frameset"
  ) {
    // The top row gets no height, the rest all of it.
    topFrame.parentNode.setAttribute("rows", "0,*");
  }
}, { once: true });
