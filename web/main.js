// The page-side API object is added by the shell; without it the page only
// shows that greeting is unavailable.
function invoke(cmd, args) {
  const api = window.__WEBSHELL__;
  if (!api || !api.core || typeof api.core.invoke !== "function") {
    return Promise.reject(new Error("the native side is not available"));
  }
  return api.core.invoke(cmd, args);
}

let greetInputEl;
let greetMsgEl;

async function greet() {
  try {
    greetMsgEl.textContent = await invoke("greet", { name: greetInputEl.value });
  } catch (error) {
    greetMsgEl.textContent = String(error);
  }
}

window.addEventListener("DOMContentLoaded", () => {
  greetInputEl = document.querySelector("#greet-input");
  greetMsgEl = document.querySelector("#greet-msg");
  const form = document.querySelector("#greet-form");
  if (!form || !greetInputEl || !greetMsgEl) {
    return;
  }
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    greet();
  });
});
