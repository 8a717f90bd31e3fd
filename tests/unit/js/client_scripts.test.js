'use strict';
// The client's own window-opening page scripts (src/scripts) on the real
// page-side API: what they send through the transport.
const test = require('node:test');
const assert = require('node:assert/strict');
const { API_SCRIPTS, makePage, settle } = require('./api_harness');

function clientPage(replies) {
  const page = makePage({ replies });
  for (const name of API_SCRIPTS) page.run(name);
  return page;
}

const CREATE = 'plugin:webview|create_webview_window';

test('a marked link without a window creates one; with a window restores and focuses it', async () => {
  let windows = ['main'];
  const page = clientPage((cmd, args) => {
    if (cmd === 'plugin:window|get_all_windows') return { ok: true, value: windows };
    if (cmd === CREATE) windows = windows.concat(args.options.label);
    return { ok: true, value: null };
  });
  const link = page.link({
    href: 'https://www.morvex.cn/game/1', target: '',
    attrs: { 'data-open': 'morvex_app', 'data-title': '传奇', 'data-width': '1000px' }
  });
  page.runClientScript('app_link.js');
  const label = page.eval('urlToId("https://www.morvex.cn/game/1")');

  page.click(link);
  await settle();
  page.click(link);
  await settle();

  assert.deepEqual(page.sent, [
    '{"cmd":"plugin:window|get_all_windows"}',
    '{"cmd":"plugin:webview|create_webview_window","args":{"options":{"url":"https://www.morvex.cn/game/1",' +
      '"title":"传奇","width":1000,"height":820,"theme":"dark","center":true,"label":"' + label + '"}}}',
    '{"cmd":"plugin:window|get_all_windows"}',
    '{"cmd":"plugin:window|unminimize","args":{"label":"' + label + '"}}',
    '{"cmd":"plugin:window|set_focus","args":{"label":"' + label + '"}}'
  ]);
});

test('a marked link without data-title and with an empty data-height sends null for both', async () => {
  const page = clientPage((cmd) => ({ ok: true, value: cmd === 'plugin:window|get_all_windows' ? ['main'] : null }));
  const link = page.link({
    href: 'https://www.morvex.cn/x', target: '', attrs: { 'data-open': 'morvex_app', 'data-height': '' }
  });
  page.runClientScript('app_link.js');
  page.click(link);
  await settle();
  const create = page.messages.find((m) => m.cmd === CREATE);
  assert.equal(create.args.options.title, null);
  assert.equal(create.args.options.height, null);
  assert.equal(create.args.options.width, 1250);
});

test('window.open creates a child window of "main" and returns the API\'s window object', async () => {
  const page = clientPage(() => ({ ok: true, value: null }));
  page.runClientScript('window_open.js');
  const made = page.eval('window.open("/relative", "", "width=500, height = 400,Width=9")');
  await settle();
  assert.equal(made.label, 'newwindow');
  assert.deepEqual(page.sent, [
    '{"cmd":"plugin:webview|create_webview_window","args":{"options":{"url":"/relative","width":500,' +
      '"title":"Morvex游戏盒子","height":400,"resizable":false,"theme":"dark","center":true,"visible":true,' +
      '"parent":"main","label":"newwindow"}}}'
  ]);
});

test('the title scripts set the title of the page\'s own window', async () => {
  const page = makePage({ windowLabel: 'newwindow' });
  for (const name of API_SCRIPTS) page.run(name);
  page.document.title = '登录';
  page.runClientScript('title_sync.js');
  const ready = page.document.listeners.find((l) => l.type === 'DOMContentLoaded');
  ready.handler({});
  await settle();
  assert.deepEqual(page.messages, [{ cmd: 'plugin:window|set_title', args: { label: 'newwindow', value: '登录' } }]);
});
