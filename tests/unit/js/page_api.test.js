'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { API_SCRIPTS, makePage, settle } = require('./api_harness');

function pageWithApi(options) {
  const page = makePage(options);
  for (const name of API_SCRIPTS) page.run(name);
  return page;
}

test('without the transport there is no API object', () => {
  const page = makePage({ transport: false });
  for (const name of API_SCRIPTS) page.run(name);
  assert.equal(page.eval('typeof window.__WEBSHELL__'), 'undefined');
  assert.deepEqual(page.sent, []);
});

test('the API object has its twelve members, then the services\' members, all read-only', () => {
  const page = pageWithApi();
  const api = page.window.__WEBSHELL__;
  assert.deepEqual(Object.keys(api), ['core', 'window', 'webviewWindow', 'webview', 'app', 'event', 'image', 'menu',
    'path', 'tray', 'dpi', 'mocks', 'dialog', 'globalShortcut', 'opener', 'shell', 'updater']);
  for (const name of Object.keys(api)) {
    const d = Object.getOwnPropertyDescriptor(api, name);
    assert.equal(d.writable, false, name);
    assert.equal(d.configurable, false, name);
  }
  assert.throws(() => page.eval('"use strict"; window.__WEBSHELL__.shell = null;'));
  assert.equal(Object.getOwnPropertyDescriptor(page.window, '__WEBSHELL__').writable, false);
});

test('scripts 2 to 6 do nothing without the API object', () => {
  const page = makePage();  // transport present, core script not run
  for (const name of API_SCRIPTS.slice(1)) page.run(name);
  assert.equal(page.eval('typeof window.__WEBSHELL__'), 'undefined');
  assert.deepEqual(page.sent, []);
});

test('core.invoke resolves with the value and rejects with the error text', async () => {
  const page = pageWithApi({
    replies: (cmd) => (cmd === 'greet' ? { ok: true, value: 'Hello, abc!' } : { ok: false, error: 'Command x not found' })
  });
  const { invoke } = page.window.__WEBSHELL__.core;
  assert.equal(await invoke('greet', { name: 'abc' }), 'Hello, abc!');
  await assert.rejects(invoke('x'), (e) => e === 'Command x not found');
  assert.deepEqual(page.sent, ['{"cmd":"greet","args":{"name":"abc"}}', '{"cmd":"x"}']);
});

test('core.invoke rejects arguments that are not JSON without sending them', async () => {
  const page = pageWithApi();
  await assert.rejects(page.eval('const a = {}; a.self = a; window.__WEBSHELL__.core.invoke("c", a)'),
    (e) => typeof e === 'string' && e.length > 0);
  assert.deepEqual(page.sent, []);
});

test('core.invoke sends a byte payload as a list of numbers', async () => {
  const page = pageWithApi();
  await page.eval('window.__WEBSHELL__.core.invoke("c", new Uint8Array([0, 7, 255]))');
  await page.eval('window.__WEBSHELL__.core.invoke("c", new Uint8Array([1, 2, 3, 4]).subarray(1, 3))');
  assert.deepEqual(page.sent, ['{"cmd":"c","bytes":[0,7,255]}', '{"cmd":"c","bytes":[2,3]}']);
});

test('the current window sets its title, restores and focuses itself', async () => {
  const page = pageWithApi({ windowLabel: 'QUFBQUFBQUFBQUFB' });
  const win = page.window.__WEBSHELL__.window.getCurrentWindow();
  assert.equal(win.label, 'QUFBQUFBQUFBQUFB');
  assert.deepEqual(page.sent, [], 'getting the current window sends nothing');
  await win.setTitle('传奇 - Morvex游戏');
  await win.unminimize();
  await win.setFocus();
  assert.deepEqual(page.sent, [
    '{"cmd":"plugin:window|set_title","args":{"label":"QUFBQUFBQUFBQUFB","value":"传奇 - Morvex游戏"}}',
    '{"cmd":"plugin:window|unminimize","args":{"label":"QUFBQUFBQUFBQUFB"}}',
    '{"cmd":"plugin:window|set_focus","args":{"label":"QUFBQUFBQUFBQUFB"}}'
  ]);
});

test('getByLabel lists the windows and yields an object or null, creating nothing', async () => {
  const page = pageWithApi({ replies: () => ({ ok: true, value: ['main', 'game1'] }) });
  const { webviewWindow } = page.window.__WEBSHELL__;
  const found = await webviewWindow.getByLabel('game1');
  const missing = await webviewWindow.getByLabel('other');
  assert.equal(found.label, 'game1');
  assert.equal(missing, null);
  assert.deepEqual(page.messages, [{ cmd: 'plugin:window|get_all_windows' }, { cmd: 'plugin:window|get_all_windows' }]);
  await found.unminimize();
  await found.setFocus();
  await found.setTitle('t');
  assert.deepEqual(page.messages.slice(2), [
    { cmd: 'plugin:window|unminimize', args: { label: 'game1' } },
    { cmd: 'plugin:window|set_focus', args: { label: 'game1' } },
    { cmd: 'plugin:window|set_title', args: { label: 'game1', value: 't' } }
  ]);
});

test('a refused lookup rejects with the refusal text', async () => {
  const page = pageWithApi({ replies: () => ({ ok: false, error: 'Command plugin:window|get_all_windows not allowed by ACL' }) });
  await assert.rejects(page.window.__WEBSHELL__.webviewWindow.getByLabel('x'), /not allowed by ACL/);
});

test('WebviewWindow sends its options in order, then parent and label; NaN becomes null', async () => {
  const page = pageWithApi();
  const { WebviewWindow } = page.window.__WEBSHELL__.webviewWindow;
  // As the link script gives them.
  const w1 = new WebviewWindow('aHR0cHM6Ly93d3cu', {
    url: 'https://www.morvex.cn/game?id=1', title: null, width: NaN, height: 820, theme: 'dark', center: true
  });
  assert.equal(w1.label, 'aHR0cHM6Ly93d3cu');
  // As the window.open replacement gives them.
  new WebviewWindow('newwindow', {
    url: '/relative', width: 500, title: 'Morvex游戏盒子', height: 400, resizable: false, theme: 'dark', center: true,
    visible: true, parent: 'main'
  });
  // A parent given as a window object becomes its label.
  new WebviewWindow('child', { parent: page.window.__WEBSHELL__.window.getCurrentWindow() });
  await settle();
  assert.deepEqual(page.sent, [
    '{"cmd":"plugin:webview|create_webview_window","args":{"options":{"url":"https://www.morvex.cn/game?id=1",' +
      '"title":null,"width":null,"height":820,"theme":"dark","center":true,"label":"aHR0cHM6Ly93d3cu"}}}',
    '{"cmd":"plugin:webview|create_webview_window","args":{"options":{"url":"/relative","width":500,' +
      '"title":"Morvex游戏盒子","height":400,"resizable":false,"theme":"dark","center":true,"visible":true,' +
      '"parent":"main","label":"newwindow"}}}',
    '{"cmd":"plugin:webview|create_webview_window","args":{"options":{"parent":"main","label":"child"}}}'
  ]);
});

test('WebviewWindow raises "created" or "error" on itself', async () => {
  const page = pageWithApi({
    replies: (cmd, args) => (args.options.label === 'taken'
      ? { ok: false, error: 'a window with the label `taken` already exists' } : { ok: true, value: null })
  });
  const { WebviewWindow } = page.window.__WEBSHELL__.webviewWindow;
  const seen = [];
  const ok = new WebviewWindow('fresh', {});
  ok.once('created', (e) => seen.push(['created', e.windowLabel]));
  ok.once('error', () => seen.push(['error on fresh']));
  const bad = new WebviewWindow('taken', {});
  bad.listen('created', () => seen.push(['created on taken']));
  bad.listen('error', (e) => seen.push(['error', e.payload]));
  await settle();
  assert.deepEqual(seen, [['created', 'fresh'], ['error', 'a window with the label `taken` already exists']]);
});

test('once fires a single time and the unlisten function of listen removes the handler', async () => {
  const page = pageWithApi();
  const { webviewWindow } = page.window.__WEBSHELL__;
  const win = new webviewWindow.WebviewWindow('w', {});
  let onceCount = 0;
  let listenCount = 0;
  win.once('created', () => onceCount++);
  const unlisten = await win.listen('created', () => listenCount++);
  unlisten();
  await settle();
  assert.equal(onceCount, 1);
  assert.equal(listenCount, 0);
});

test('the services\' members send their commands', async () => {
  const page = pageWithApi();
  await page.eval(`(async () => {
    const a = window.__WEBSHELL__;
    await a.opener.openUrl('https://example.com/');
    await a.shell.open('mailto:someone');
    await a.dialog.message('hi', { title: 't' });
    await a.globalShortcut.isRegistered('F11');
  })()`);
  assert.deepEqual(page.messages, [
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/' } },
    { cmd: 'plugin:shell|open', args: { path: 'mailto:someone' } },
    { cmd: 'plugin:dialog|message', args: { message: 'hi', title: 't' } },
    { cmd: 'plugin:global-shortcut|is_registered', args: { shortcut: 'F11' } }
  ]);
});

test('the updater member wraps a found release with download, install and close', async () => {
  const page = pageWithApi({
    replies: (cmd) => (cmd === 'plugin:updater|check' ? { ok: true, value: { rid: 7, version: '1.0.7' } } : { ok: true, value: null })
  });
  const update = await page.eval('window.__WEBSHELL__.updater.check()');
  assert.equal(update.version, '1.0.7');
  await update.downloadAndInstall();
  await update.close();
  assert.deepEqual(page.messages.map((m) => m.cmd), ['plugin:updater|check', 'plugin:updater|download_and_install',
    'plugin:resources|close']);
  assert.deepEqual(page.messages[2].args, { rid: 7 });
});

test('page events: listen registers a handler id, delivery calls it, unlisten releases it', async () => {
  let nextId = 40;
  const page = pageWithApi({ replies: (cmd) => ({ ok: true, value: cmd === 'plugin:event|listen' ? nextId++ : null }) });
  const got = [];
  const unlisten = await page.eval('window.__WEBSHELL__.event').listen('score', (e) => got.push(e.payload));
  const listenMessage = page.messages[0];
  assert.equal(listenMessage.cmd, 'plugin:event|listen');
  page.eval(`window.__WEBSHELL__.event._deliver({event: 'score', id: 40, handler: ${listenMessage.args.handler}, payload: 3})`);
  await unlisten();
  page.eval(`window.__WEBSHELL__.event._deliver({event: 'score', id: 40, handler: ${listenMessage.args.handler}, payload: 4})`);
  assert.deepEqual(got, [3]);
  assert.deepEqual(page.messages[1], { cmd: 'plugin:event|unlisten', args: { event: 'score', eventId: 40 } });
});

test('page events: only a handler this document registered, for its own event, is called', async () => {
  const page = pageWithApi({ replies: (cmd) => ({ ok: true, value: cmd === 'plugin:event|listen' ? 40 : null }) });
  const got = [];
  await page.eval('window.__WEBSHELL__.event').listen('score', (e) => got.push(e.payload));
  const handler = page.messages[0].args.handler;
  // A page that puts handlers on Object.prototype gets nothing delivered to them.
  page.eval('globalThis.stolen = []; Object.prototype[77] = (e) => stolen.push(e.payload);' +
    `Object.prototype[${handler + 1}] = Object.prototype[77];`);
  for (const message of [{ event: 'score', handler: 77 }, { event: 'score', handler: handler + 1 },
    { event: 'other', handler }, { event: 'score', handler }]) {
    page.eval(`window.__WEBSHELL__.event._deliver(${JSON.stringify({ ...message, id: 40, payload: message.event })})`);
  }
  assert.deepEqual(got, ['score']);
  assert.equal(page.eval('stolen.length'), 0);
});

test('mocks answer calls in the page without the transport', async () => {
  const page = pageWithApi();
  const api = page.window.__WEBSHELL__;
  api.mocks.mockIPC((cmd, args) => cmd + ':' + args.name);
  assert.equal(await api.core.invoke('greet', { name: 'x' }), 'greet:x');
  api.mocks.clearMocks();
  await api.core.invoke('greet', { name: 'y' });
  assert.deepEqual(page.sent, ['{"cmd":"greet","args":{"name":"y"}}']);
});
