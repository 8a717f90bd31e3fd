'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { API_SCRIPTS, LINK_SCRIPTS, makePage, settle } = require('./api_harness');

// A page with the API object and both link-click scripts; `pageListener`
// is added on every link as the page's own click listener.
function pageWithLinks({ api = true } = {}) {
  const page = makePage({ transport: api });
  if (api) for (const name of API_SCRIPTS) page.run(name);
  for (const name of LINK_SCRIPTS) page.run(name);
  return page;
}

const PAGE_LISTENERS = {
  none: null,
  cancels: (e) => e.preventDefault(),
  stops: (e) => e.stopPropagation(),
  'cancels and stops': (e) => { e.preventDefault(); e.stopPropagation(); }
};

test('shell: a click on a "_blank" link to a web, mail or telephone address opens it', async () => {
  const cases = [
    // href, target, page listener, opened?
    ['https://www.morvex.cn/a', '_blank', 'none', true],
    ['http://other.example/x', '_blank', 'none', true],
    ['mailto:help@morvex.cn', '_blank', 'none', true],
    ['tel:10086', '_blank', 'none', true],
    ['https://www.morvex.cn/a', '_blank', 'cancels', true],
    ['https://www.morvex.cn/a', '_blank', 'stops', true],
    ['https://www.morvex.cn/a', '_blank', 'cancels and stops', true],
    ['https://www.morvex.cn/a', '', 'none', false],
    ['https://www.morvex.cn/a', '_self', 'none', false],
    ['javascript:alert(1)', '_blank', 'none', false],
    ['file:///etc/passwd', '_blank', 'none', false],
    ['ftp://files.example/', '_blank', 'none', false]
  ];
  for (const [href, target, listener, opened] of cases) {
    const page = pageWithLinks();
    const link = page.link({ href, target });
    if (PAGE_LISTENERS[listener]) link.addEventListener('click', PAGE_LISTENERS[listener]);
    const inner = page.element('span', link);
    const event = page.click(inner);
    await settle();
    const what = `${href} target=${target} page listener ${listener}`;
    assert.deepEqual(page.messages, opened ? [{ cmd: 'plugin:shell|open', args: { path: href } }] : [], what);
    if (opened) assert.equal(event.defaultPrevented, true, what);
  }
});

test('opener: a Ctrl- or Shift-click on a link to another origin opens it', async () => {
  const cases = [
    // href, click, page listener, opened?
    ['https://other.example/a', { ctrlKey: true }, 'none', true],
    ['https://other.example/a', { shiftKey: true }, 'none', true],
    ['http://other.example/a', { ctrlKey: true, shiftKey: true }, 'none', true],
    ['mailto:help@morvex.cn', { ctrlKey: true }, 'none', true],
    ['tel:10086', { shiftKey: true }, 'none', true],
    ['https://other.example/a', {}, 'none', false],
    ['https://other.example/a', { ctrlKey: true, altKey: true }, 'none', false],
    ['https://other.example/a', { shiftKey: true, metaKey: true }, 'none', false],
    ['https://other.example/a', { ctrlKey: true, button: 1 }, 'none', false],
    ['https://www.morvex.cn/same-origin', { ctrlKey: true }, 'none', false],
    ['https://other.example/a', { ctrlKey: true }, 'cancels', false],
    ['https://other.example/a', { ctrlKey: true }, 'stops', false],
    ['javascript:alert(1)', { ctrlKey: true }, 'none', false],
    ['file:///etc/passwd', { ctrlKey: true }, 'none', false]
  ];
  for (const [href, init, listener, opened] of cases) {
    const page = pageWithLinks();
    const link = page.link({ href, target: '' });
    if (PAGE_LISTENERS[listener]) link.addEventListener('click', PAGE_LISTENERS[listener]);
    const event = page.click(link, init);
    await settle();
    const what = `${href} ${JSON.stringify(init)} page listener ${listener}`;
    assert.deepEqual(page.messages, opened ? [{ cmd: 'plugin:opener|open_url', args: { url: href } }] : [], what);
    if (opened) assert.equal(event.defaultPrevented, true, what);
  }
});

test('a Ctrl-click on a "_blank" link to another origin opens it once, through the shell service', async () => {
  const page = pageWithLinks();
  page.click(page.link({ href: 'https://other.example/', target: '_blank' }), { ctrlKey: true });
  await settle();
  assert.deepEqual(page.messages.map((m) => m.cmd), ['plugin:shell|open']);
});

test('clicks outside links and pages without the API object send nothing', async () => {
  const page = pageWithLinks();
  page.click(page.element('div', page.document.body), { ctrlKey: true });
  const bare = pageWithLinks({ api: false });
  assert.equal(bare.window.listeners.length, 0);
  const event = bare.click(bare.link({ href: 'https://other.example/', target: '_blank' }), { ctrlKey: true });
  await settle();
  assert.deepEqual(page.sent, []);
  assert.deepEqual(bare.sent, []);
  assert.equal(event.defaultPrevented, false);
});
