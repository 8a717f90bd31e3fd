// The page scripts' own logic, run in a DOM-less sandbox: the real .js files
// are evaluated in a node vm context with small stand-ins for the document,
// the window and the shell's page-side API object.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPTS_DIR = process.env.ZELQA_SCRIPTS_DIR || path.join(__dirname, "../../../src/scripts");
const source = (name) => fs.readFileSync(path.join(SCRIPTS_DIR, name), "utf8");

const SUFFIX =
  " - Morvex游戏 | 小提示: 1.F11键进入全屏/Esc键取消全屏. 2.Alt + \u2190 返回上一页. 3.按Ctrl+R键刷新游戏.";

// A stand-in page. `links` are marked links ({href, attrs}); `windows` are
// the labels the API finds; `calls` records what reached the API.
function makePage({ title = "", readyState = "complete", links = [], windows = [], body = true, byName = {} } = {}) {
  const calls = [];
  const documentListeners = [];
  const windowListeners = [];
  const linkObjects = links.map((l) => ({
    href: l.href,
    listeners: [],
    getAttribute(name) {
      return Object.prototype.hasOwnProperty.call(l.attrs || {}, name) ? l.attrs[name] : null;
    },
    addEventListener(type, fn) {
      this.listeners.push({ type, fn });
    },
  }));

  class WebviewWindow {
    constructor(label, options) {
      this.label = label;
      calls.push(["create", label, options]);
    }
    once() {}
  }
  const found = (label) => ({
    label,
    unminimize: async () => calls.push(["unminimize", label]),
    setFocus: async () => calls.push(["setFocus", label]),
  });
  const api = {
    window: {
      getCurrentWindow: () => ({
        label: "current",
        setTitle: (value) => {
          calls.push(["setTitle", value]);
          return Promise.resolve();
        },
      }),
    },
    webviewWindow: {
      getByLabel: async (label) => {
        calls.push(["getByLabel", label]);
        return windows.includes(label) ? found(label) : null;
      },
      WebviewWindow,
    },
  };

  const document = {
    title,
    readyState,
    body: body ? { style: {} } : null,
    addEventListener: (type, fn, options) => documentListeners.push({ type, fn, options }),
    querySelectorAll: (selector) => (selector === 'a[data-open="morvex_app"]' ? linkObjects : []),
    querySelector: (selector) => byName.querySelector?.(selector) ?? null,
    getElementsByName: (name) => (name === "topFrame" ? byName.elements || [] : []),
  };
  const window = {
    __WEBSHELL__: api,
    addEventListener: (type, fn, options) => windowListeners.push({ type, fn, options }),
  };
  const context = vm.createContext({ window, document, btoa });
  return {
    context,
    calls,
    document,
    window,
    documentListeners,
    windowListeners,
    links: linkObjects,
    run(file) {
      vm.runInContext(source(file), context, { filename: file });
    },
    fire(type) {
      for (const l of documentListeners.filter((l) => l.type === type)) l.fn({ type });
    },
  };
}

// Lets pending promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

test("urlToId: base64 letters and digits, 16 at most", () => {
  const page = makePage({ readyState: "loading" });
  page.run("app_link.js");
  const urlToId = page.context.urlToId;
  assert.equal(urlToId("https://www.example.com/x"), "aHR0cHM6Ly93d3cu");
  // Addresses that share their first 12 characters share a label.
  assert.equal(urlToId("https://www.a.com/1"), urlToId("https://www.b.org/2"));
  assert.notEqual(urlToId("https://game.a.com/"), urlToId("https://shop.a.com/"));
  // "+", "/" and "=" are dropped; short inputs give short labels.
  assert.equal(urlToId("ab"), "YWI");
  assert.equal(urlToId(">>>"), "Pj4");
  assert.equal(urlToId("???"), "Pz8");
  assert.equal(urlToId(""), "");
  assert.match(urlToId("http://x.y/?a=~~~~~~~~"), /^[A-Za-z0-9]{1,16}$/);
});

test("the game title: cleaned, brand and hints appended", async (t) => {
  const cases = [
    ["", SUFFIX.slice(3)],
    ["Morvex传奇-官网入口", "传奇 - " + SUFFIX],
    ["传奇-官网", "传奇 - " + SUFFIX],
    ["a-b-c", "a - b-c" + SUFFIX],
    ["-abc", "abc" + SUFFIX],
    ["MorvexMorvex", "Morvex" + SUFFIX],
    ["官网入口官网", SUFFIX.slice(3)],
    ["传奇", "传奇" + SUFFIX],
    ["- x", " x" + SUFFIX],
    [" - x", "  -  x" + SUFFIX],
  ];
  for (const [title, expected] of cases) {
    await t.test(JSON.stringify(title), () => {
      const page = makePage({ title, readyState: "loading" });
      page.run("game_title.js");
      assert.deepEqual(page.calls, [], "nothing before the content is parsed");
      assert.equal(page.documentListeners.length, 1);
      assert.equal(page.documentListeners[0].type, "DOMContentLoaded");
      assert.deepEqual({ ...page.documentListeners[0].options }, { once: true });
      page.fire("DOMContentLoaded");
      assert.deepEqual(page.calls, [["setTitle", expected]]);
    });
  }
});

test("the title of a child window follows its page", () => {
  for (const title of ["", "客服中心 - Morvex"]) {
    const page = makePage({ title, readyState: "loading" });
    page.run("title_sync.js");
    page.document.title = title;
    page.fire("DOMContentLoaded");
    assert.deepEqual(page.calls, [["setTitle", title]]);
  }
});

test("no context menu and no text selection", () => {
  const page = makePage({ readyState: "loading" });
  page.run("no_context_menu.js");
  page.run("no_context_menu.js");  // once per load phase: listeners pile up, harmlessly
  assert.equal(page.windowListeners.filter((l) => l.type === "contextmenu").length, 2);
  let prevented = false;
  page.windowListeners[0].fn({ preventDefault: () => (prevented = true) });
  assert.ok(prevented);
  page.fire("DOMContentLoaded");
  const style = page.document.body.style;
  assert.equal(style.userSelect, "none");
  assert.equal(style.msUserSelect, "none");
  assert.equal(style.webkitUserSelect, "none");

  const bodiless = makePage({ readyState: "loading", body: false });
  bodiless.run("no_context_menu.js");
  assert.doesNotThrow(() => bodiless.fire("DOMContentLoaded"));
});

test("the top frame of a game page is hidden", () => {
  const frameset = { tagName: "FRAMESET", attrs: {}, setAttribute(n, v) { this.attrs[n] = v; } };
  const frame = { tagName: "FRAME", parentNode: frameset, style: {} };
  const page = makePage({ readyState: "loading", byName: { elements: [frame] } });
  page.run("hide_top_frame.js");
  page.fire("DOMContentLoaded");
  assert.equal(frameset.attrs.rows, "0,*");

  // An iframe named topFrame is hidden; no frameset is touched.
  const iframe = { tagName: "IFRAME", parentNode: frameset, style: {} };
  frameset.attrs = {};
  const withIframe = makePage({
    readyState: "loading",
    byName: { elements: [iframe, frame], querySelector: (s) => (s === 'iframe[name="topFrame"]' ? iframe : null) },
  });
  withIframe.run("hide_top_frame.js");
  withIframe.fire("DOMContentLoaded");
  assert.equal(iframe.style.display, "none");
  assert.deepEqual(frameset.attrs, {});

  const plain = makePage({ readyState: "loading" });
  plain.run("hide_top_frame.js");
  assert.doesNotThrow(() => plain.fire("DOMContentLoaded"));
});

test("marked links: sizes read as integers, options in order", async (t) => {
  const href = "https://www.example.com/game/7";
  const cases = [
    [{ "data-title": "T" }, 1250, 820],
    [{ "data-title": "T", "data-width": "1000px", "data-height": "700" }, 1000, 700],
    [{ "data-title": "T", "data-width": "  42" }, 42, 820],
    [{ "data-title": "T", "data-width": "0x10" }, 16, 820],
    [{ "data-title": "T", "data-width": "12.7" }, 12, 820],
    [{ "data-title": "T", "data-width": "" }, NaN, 820],
    [{ "data-title": "T", "data-height": "abc" }, 1250, NaN],
  ];
  for (const [attrs, width, height] of cases) {
    await t.test(JSON.stringify(attrs), async () => {
      const page = makePage({ links: [{ href, attrs: { "data-open": "morvex_app", ...attrs } }] });
      page.run("app_link.js");
      let prevented = false;
      await page.links[0].listeners[0].fn({ preventDefault: () => (prevented = true) });
      assert.ok(prevented);
      const label = page.context.urlToId(href);
      assert.equal(page.calls.length, 2);
      assert.deepEqual(page.calls[0], ["getByLabel", label]);
      const [kind, createdLabel, options] = page.calls[1];
      assert.equal(kind, "create");
      assert.equal(createdLabel, label);
      assert.deepEqual(Object.keys(options), ["url", "title", "width", "height", "theme", "center"]);
      assert.equal(options.url, href);
      assert.equal(options.title, "T");
      assert.deepEqual([options.width, options.height], [width, height]);
      assert.equal(options.theme, "dark");
      assert.equal(options.center, true);
    });
  }

  await t.test("no data-title sends null", async () => {
    const page = makePage({ links: [{ href, attrs: { "data-open": "morvex_app" } }] });
    page.run("app_link.js");
    await page.links[0].listeners[0].fn({ preventDefault() {} });
    assert.equal(page.calls[1][2].title, null);
  });

  await t.test("an open window is restored and focused, not reloaded", async () => {
    const label = "aHR0cHM6Ly93d3cu";
    const page = makePage({ links: [{ href, attrs: { "data-open": "morvex_app" } }], windows: [label] });
    page.run("app_link.js");
    await page.links[0].listeners[0].fn({ preventDefault() {} });
    await settle();
    assert.deepEqual(page.calls, [["getByLabel", label], ["unminimize", label], ["setFocus", label]]);
  });

  await t.test("links are wired once the content is parsed", () => {
    const page = makePage({ readyState: "loading", links: [{ href, attrs: { "data-open": "morvex_app" } }] });
    page.run("app_link.js");
    assert.equal(page.links[0].listeners.length, 0);
    page.fire("DOMContentLoaded");
    assert.equal(page.links[0].listeners.length, 1);
  });
});

test("window.open: a child window of main from the features text", async (t) => {
  const cases = [
    [undefined, 800, 600],
    ["", 800, 600],
    ["width=500,height=400", 500, 400],
    ["  width = 500 ,height=  400 ", 500, 400],
    ["Width=500,HEIGHT=400", 800, 600],
    ["width=abc", NaN, 600],
    ["width", NaN, 600],
    ["width=500,width=300", 300, 600],
    ["width=0x20", 0, 600],
    ["height=50px", 800, 50],
    ["top=10,left=5,resizable=yes,scrollbars=1", 800, 600],
    ["width=500=600", 500, 600],
  ];
  for (const [features, width, height] of cases) {
    await t.test(String(features), () => {
      const page = makePage();
      page.run("window_open.js");
      const result = page.window.open("https://login.example.com/qq", undefined, features);
      assert.equal(page.calls.length, 1);
      const [kind, label, options] = page.calls[0];
      assert.equal(kind, "create");
      assert.equal(label, "newwindow");
      assert.deepEqual([options.width, options.height], [width, height]);
      assert.deepEqual(Object.keys(options), [
        "url", "width", "title", "height", "resizable", "theme", "center", "visible", "parent",
      ]);
      assert.equal(options.title, "Morvex游戏盒子");
      assert.equal(options.resizable, false);
      assert.equal(options.theme, "dark");
      assert.equal(options.center, true);
      assert.equal(options.visible, true);
      assert.equal(options.parent, "main");
      assert.equal(result.label, "newwindow");
    });
  }

  await t.test("labels and the address", () => {
    const labels = [
      [["/rel/page.php", "_blank"], "_blank"],
      [["/rel/page.php", "login"], "login"],
      [["/rel/page.php", ""], "newwindow"],
      [["/rel/page.php", 5], "newwindow"],
    ];
    for (const [args, expected] of labels) {
      const page = makePage();
      page.run("window_open.js");
      page.window.open(...args);
      assert.equal(page.calls[0][1], expected);
      assert.equal(page.calls[0][2].url, "/rel/page.php", "passed on unresolved");
    }
    const page = makePage();
    page.run("window_open.js");
    page.window.open();
    assert.equal("url" in JSON.parse(JSON.stringify(page.calls[0][2])), false, "no address: none sent");
  });
});
