// The shell's page-side API: creates window.__WEBSHELL__ over the transport
// that the backend defines for the top frame (window.__WEBSHELL_TRANSPORT__).
// Every native call is one message {cmd, args} or {cmd, bytes} to the command
// bridge, answered {ok, value} or {ok, error}.
(function () {
  'use strict';
  var transport = window.__WEBSHELL_TRANSPORT__;
  if (!transport || typeof transport.post !== 'function' || window.__WEBSHELL__) return;

  var mockHandler = null;
  var mockLabel = null;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function toByteList(value) {
    var view = value instanceof ArrayBuffer ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return Array.from(view);
  }

  // Resolves with the command's value, rejects with its error text.
  function invoke(cmd, args) {
    if (mockHandler) {
      try { return Promise.resolve(mockHandler(cmd, args)); } catch (e) { return Promise.reject(e); }
    }
    var pending;
    try {
      var message = { cmd: cmd };
      if (isBytes(args)) message.bytes = toByteList(args);
      else if (args !== undefined) message.args = args;
      pending = transport.post(JSON.stringify(message));  // NaN and Infinity become null
    } catch (e) {
      return Promise.reject(String(e));
    }
    return Promise.resolve(pending).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function Resource(rid) { this.rid = rid; }
  Resource.prototype.close = function () { return invoke('plugin:resources|close', { rid: this.rid }); };

  // Events raised on an object in the page itself ("created", "error").
  function addLocal(target, event, handler, once) {
    var list = target._listeners[event] || (target._listeners[event] = []);
    var entry = { handler: handler, once: once };
    list.push(entry);
    return Promise.resolve(function () {
      var i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
    });
  }

  function raise(target, event, payload) {
    var list = target._listeners[event];
    if (!list) return;
    list.slice().forEach(function (entry) {
      if (entry.once) list.splice(list.indexOf(entry), 1);
      try {
        entry.handler({ event: event, windowLabel: target.label, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function currentLabel() { return mockLabel !== null ? mockLabel : transport.windowLabel; }

  function Window(label) {
    this.label = label;
    Object.defineProperty(this, '_listeners', { value: {} });
  }
  Window.prototype.setTitle = function (title) {
    return invoke('plugin:window|set_title', { label: this.label, value: title });
  };
  Window.prototype.unminimize = function () { return invoke('plugin:window|unminimize', { label: this.label }); };
  Window.prototype.setFocus = function () { return invoke('plugin:window|set_focus', { label: this.label }); };
  Window.prototype.listen = function (event, handler) { return addLocal(this, event, handler, false); };
  Window.prototype.once = function (event, handler) { return addLocal(this, event, handler, true); };
  var facts = {
    title: 'title', theme: 'theme', scaleFactor: 'scale_factor', innerSize: 'inner_size',
    outerSize: 'outer_size', innerPosition: 'inner_position', outerPosition: 'outer_position',
    isFullscreen: 'is_fullscreen', isMaximized: 'is_maximized', isMinimized: 'is_minimized',
    isMaximizable: 'is_maximizable', isMinimizable: 'is_minimizable', isClosable: 'is_closable',
    isDecorated: 'is_decorated', isEnabled: 'is_enabled', isFocused: 'is_focused',
    isResizable: 'is_resizable', isVisible: 'is_visible', isAlwaysOnTop: 'is_always_on_top',
    currentMonitor: 'current_monitor', primaryMonitor: 'primary_monitor',
    availableMonitors: 'available_monitors', cursorPosition: 'cursor_position',
    toggleMaximize: 'internal_toggle_maximize'
  };
  Object.keys(facts).forEach(function (name) {
    Window.prototype[name] = function () { return invoke('plugin:window|' + facts[name], { label: this.label }); };
  });
  Window.prototype.setTheme = function (theme) {
    return invoke('plugin:window|set_theme', { label: this.label, value: theme });
  };

  // Marks a WebviewWindow for a window that exists already (nothing is created).
  var EXISTING = {};

  // Creates a web-view window: the object is returned at once; "created" or
  // "error" (payload: the error text) is raised on it when the shell answers.
  function WebviewWindow(label, options) {
    Window.call(this, label);
    if (options === EXISTING) return;
    var self = this;
    var given = options || {};
    var args = Object.assign({}, given);
    var parent = given.parent;
    args.parent = typeof parent === 'string' ? parent : (parent ? parent.label : undefined);
    args.label = label;
    invoke('plugin:webview|create_webview_window', { options: args }).then(function () {
      raise(self, 'created');
    }, function (error) {
      raise(self, 'error', error);
    });
  }
  WebviewWindow.prototype = Object.create(Window.prototype);
  WebviewWindow.prototype.constructor = WebviewWindow;

  function allLabels() { return invoke('plugin:window|get_all_windows'); }

  function getByLabel(label) {
    return allLabels().then(function (labels) {
      return labels.indexOf(label) >= 0 ? new WebviewWindow(label, EXISTING) : null;
    });
  }
  function getAllWebviewWindows() {
    return allLabels().then(function (labels) {
      return labels.map(function (l) { return new WebviewWindow(l, EXISTING); });
    });
  }
  WebviewWindow.getByLabel = getByLabel;
  WebviewWindow.getAll = getAllWebviewWindows;

  function Webview(label) { this.label = label; this.window = new Window(label); }
  Webview.prototype.size = function () { return invoke('plugin:webview|webview_size', { label: this.label }); };
  Webview.prototype.position = function () {
    return invoke('plugin:webview|webview_position', { label: this.label });
  };

  // Page events across windows: the native side calls event._deliver. The
  // table has no inherited entries: only a handler this document registered,
  // for the event it registered it for, is ever called.
  var handlers = new Map();
  var nextHandler = 1;
  function listen(event, handler) {
    var id = nextHandler++;
    handlers.set(id, { event: event, handler: handler });
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function () {
        handlers.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }
  function once(event, handler) {
    var unlisten = null;
    var fired = false;
    var result = listen(event, function (message) {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handler(message);
    });
    return result.then(function (fn) {
      unlisten = fn;
      if (fired) fn();
      return fn;
    });
  }
  function deliver(message) {
    var entry = handlers.get(message.handler);
    if (entry && entry.event === message.event) {
      entry.handler({ event: message.event, id: message.id, payload: message.payload });
    }
  }

  // Sizes and positions in logical (scaled) or physical pixels.
  function LogicalSize(width, height) { this.width = width; this.height = height; }
  function PhysicalSize(width, height) { this.width = width; this.height = height; }
  function LogicalPosition(x, y) { this.x = x; this.y = y; }
  function PhysicalPosition(x, y) { this.x = x; this.y = y; }
  LogicalSize.prototype.toPhysical = function (s) { return new PhysicalSize(this.width * s, this.height * s); };
  PhysicalSize.prototype.toLogical = function (s) { return new LogicalSize(this.width / s, this.height / s); };
  LogicalPosition.prototype.toPhysical = function (s) { return new PhysicalPosition(this.x * s, this.y * s); };
  PhysicalPosition.prototype.toLogical = function (s) { return new LogicalPosition(this.x / s, this.y / s); };

  function call(cmd) { return function (args) { return invoke(cmd, args); }; }
  function pathCall(cmd) { return function (path) { return invoke('plugin:path|' + cmd, { path: path }); }; }
  function pathList(cmd) {
    return function () { return invoke('plugin:path|' + cmd, { paths: Array.prototype.slice.call(arguments) }); };
  }
  function byteList(value) { return isBytes(value) ? toByteList(value) : value; }

  var members = {
    core: { invoke: invoke, Resource: Resource },
    window: {
      Window: Window,
      getCurrentWindow: function () { return new Window(currentLabel()); },
      getAllWindows: function () {
        return allLabels().then(function (labels) { return labels.map(function (l) { return new Window(l); }); });
      }
    },
    webviewWindow: {
      WebviewWindow: WebviewWindow,
      getByLabel: getByLabel,
      getAllWebviewWindows: getAllWebviewWindows,
      getCurrentWebviewWindow: function () { return new WebviewWindow(currentLabel(), EXISTING); }
    },
    webview: {
      Webview: Webview,
      getCurrentWebview: function () { return new Webview(transport.webviewLabel); },
      getAllWebviews: function () {
        return invoke('plugin:webview|get_all_webviews').then(function (list) {
          return list.map(function (v) { return new Webview(v.label); });
        });
      }
    },
    app: {
      getName: call('plugin:app|name'),
      getVersion: call('plugin:app|version'),
      getIdentifier: call('plugin:app|identifier'),
      getBundleType: call('plugin:app|bundle_type'),
      getPlatformVersion: call('plugin:app|platform_version')
    },
    event: {
      listen: listen,
      once: once,
      emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
      }
    },
    image: {
      fromBytes: function (bytes) { return invoke('plugin:image|from_bytes', { bytes: byteList(bytes) }); },
      fromPath: function (path) { return invoke('plugin:image|from_path', { path: path }); },
      create: function (rgba, width, height) {
        return invoke('plugin:image|new', { rgba: byteList(rgba), width: width, height: height });
      }
    },
    menu: {
      create: function (kind, options) { return invoke('plugin:menu|new', { kind: kind, options: options }); }
    },
    path: {
      sep: '/',
      delimiter: ':',
      basename: function (path, ext) { return invoke('plugin:path|basename', { path: path, ext: ext }); },
      dirname: pathCall('dirname'),
      extname: pathCall('extname'),
      isAbsolute: pathCall('is_absolute'),
      normalize: pathCall('normalize'),
      join: pathList('join'),
      resolve: pathList('resolve'),
      resolveDirectory: function (directory, path) {
        return invoke('plugin:path|resolve_directory', { directory: directory, path: path });
      }
    },
    tray: {
      create: function (options) { return invoke('plugin:tray|new', { options: options }); },
      getById: function (id) { return invoke('plugin:tray|get_by_id', { id: id }); },
      removeById: function (id) { return invoke('plugin:tray|remove_by_id', { id: id }); }
    },
    dpi: {
      LogicalSize: LogicalSize, PhysicalSize: PhysicalSize,
      LogicalPosition: LogicalPosition, PhysicalPosition: PhysicalPosition
    },
    mocks: {
      // Answers every native call with handler(cmd, args) instead.
      mockIPC: function (handler) { mockHandler = handler; },
      mockWindows: function (current) { mockLabel = current; },
      clearMocks: function () { mockHandler = null; mockLabel = null; }
    }
  };
  Object.defineProperty(members.event, '_deliver', { value: deliver });

  var api = {};
  Object.keys(members).forEach(function (name) {
    Object.defineProperty(api, name, { value: Object.freeze(members[name]), enumerable: true });
  });
  Object.defineProperty(window, '__WEBSHELL__', { value: api });
})();
