// Runs the page-side scripts in a fresh script context with a stub transport
// and a minimal DOM: a window, a document and elements with click dispatch
// through the capture, target and bubble phases.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const JS_DIR = path.join(__dirname, '..', '..', '..', 'platform', 'core', 'js');
const API_SCRIPTS = ['api-core.js', 'api-dialog.js', 'api-global-shortcut.js', 'api-opener.js', 'api-shell.js',
  'api-updater.js'];
const LINK_SCRIPTS = ['links-shell.js', 'links-opener.js'];

const CLIENT_SCRIPTS_DIR = path.join(__dirname, '..', '..', '..', 'src', 'scripts');

function source(name) { return fs.readFileSync(path.join(JS_DIR, name), 'utf8'); }

class StubNode {
  constructor(tag, props = {}) {
    this.tagName = tag.toUpperCase();
    this.parentNode = null;
    this.listeners = [];
    Object.assign(this, props);
  }
  addEventListener(type, handler, options) {
    const capture = options === true || (typeof options === 'object' && options !== null && !!options.capture);
    this.listeners.push({ type, handler, capture });
  }
  appendChild(child) {
    child.parentNode = this;
    (this.children || (this.children = [])).push(child);
    return child;
  }
  getAttribute(name) {
    const attrs = this.attrs || {};
    return Object.prototype.hasOwnProperty.call(attrs, name) ? attrs[name] : null;
  }
  // Only tag selectors are needed here.
  closest(selector) {
    for (let n = this; n && n.tagName; n = n.parentNode) {
      if (n.tagName === selector.toUpperCase()) return n;
    }
    return null;
  }
}

// A page: `replies(cmd, args)` answers each native call with
// {ok, value} or {ok: false, error}; every message body sent is kept in
// `sent` (text) and `messages` (parsed).
function makePage({ transport = true, replies = () => ({ ok: true, value: null }), origin = 'https://www.morvex.cn',
  windowLabel = 'main' } = {}) {
  const sent = [];
  const win = new StubNode('window');
  const document = new StubNode('#document', { readyState: 'complete' });
  // Only the selector of the client's marked links is needed.
  document.querySelectorAll = (selector) => {
    if (selector !== 'a[data-open="morvex_app"]') throw new Error('unsupported selector ' + selector);
    const found = [];
    const walk = (node) => (node.children || []).forEach((c) => {
      if (c.tagName === 'A' && c.getAttribute('data-open') === 'morvex_app') found.push(c);
      walk(c);
    });
    walk(document);
    return found;
  };
  document.body = document.appendChild(new StubNode('body'));
  win.document = document;
  win.location = { origin, href: origin + '/' };
  win.URL = URL;
  win.TextEncoder = TextEncoder;
  win.console = console;
  win.btoa = btoa;
  if (transport) {
    win.__WEBSHELL_TRANSPORT__ = Object.freeze({
      windowLabel,
      webviewLabel: windowLabel,
      post(body) {
        sent.push(body);
        const message = JSON.parse(body);
        return Promise.resolve(JSON.stringify(replies(message.cmd, message.args, message)));
      }
    });
  }
  const context = vm.createContext(win);
  vm.runInContext('window = this;', context);
  const page = {
    window: win,
    document,
    sent,
    get messages() { return sent.map((s) => JSON.parse(s)); },
    run(name) { vm.runInContext(source(name), context, { filename: name }); },
    runClientScript(name) {
      const file = path.join(CLIENT_SCRIPTS_DIR, name);
      vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
    },
    eval(code) { return vm.runInContext(code, context); },
    link(props, parent = document.body) { return parent.appendChild(new StubNode('a', props)); },
    element(tag, parent) { return parent.appendChild(new StubNode(tag)); },
    click(target, init = {}) { return dispatchClick(win, target, init); }
  };
  return page;
}

function dispatchClick(win, target, init) {
  const event = {
    type: 'click', target, button: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
    defaultPrevented: false, stopped: false,
    preventDefault() { this.defaultPrevented = true; },
    stopPropagation() { this.stopped = true; },
    ...init
  };
  const chain = [];
  for (let n = target; n; n = n.parentNode) chain.unshift(n);
  const path = [win, ...chain];  // window first, target last
  const fire = (node, capture) => {
    for (const l of node.listeners.slice()) {
      if (l.type === 'click' && (capture === undefined || l.capture === capture)) l.handler.call(node, event);
    }
  };
  for (const node of path.slice(0, -1)) {
    fire(node, true);
    if (event.stopped) return event;
  }
  fire(target);
  if (event.stopped) return event;
  for (const node of path.slice(0, -1).reverse()) {
    fire(node, false);
    if (event.stopped) return event;
  }
  return event;
}

// Lets pending promise reactions run.
function settle() { return new Promise((resolve) => setImmediate(resolve)); }

module.exports = { API_SCRIPTS, LINK_SCRIPTS, makePage, settle };
