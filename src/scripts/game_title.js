// A game page's window gets a cleaned title with the brand and the keyboard
// hints appended. Every replacement acts on the first occurrence only.
document.addEventListener("DOMContentLoaded", function () {
  var title = document.title;
  title = title.replace("-", " - ");
  title = title.replace("官网入口", "");
  title = title.replace("官网", "");
  title = title.replace("Morvex", "");
  title += " - Morvex游戏 | 小提示: 1.F11键进入全屏/Esc键取消全屏. 2.Alt + \u2190 返回上一页. 3.按Ctrl+R键刷新游戏.";
  if (title.indexOf(" - ") === 0) {
    title = title.slice(3);
  }
  window.__WEBSHELL__.window.getCurrentWindow().setTitle(title);
}, { once: true });
