// The Tidewell updater: keeps a web app on its server's newest version. Shipped with the shell,
// which runs it in the app's pages when the app's tidewell.json sets "AutoUpdate" to "true"; a
// page may also load it itself (it runs once per page either way).
//
// Once the bridge is ready it names the application, reads the server's manifest
// ("<app>/manifest.json"; through the shell, which checks its signature, when the app takes signed
// versions only), and when that names a version the page does not run, caches it in the
// background (showing the progress), switches to it and reloads. It shows its state in the
// page's elements with the ids "cache-status" and "web-version" when the page has them, logs it
// as "[cache] ..." on the console, and reports the outcome to the shell ("UpdateStatus").
(function () {
  'use strict';
  if (!window.tidewell || window.__tidewellUpdater) { return; }
  Object.defineProperty(window, '__tidewellUpdater', { value: true });

  var CHANNEL = 'TWCacheStaticChannel';
  var parts = location.pathname.split('/');
  var hostname = location.host;
  var application = parts[1] || '';
  // A published start page says which version it is (read once the document is parsed); the copy
  // shipped with the app has no such line, and its version is the one of the shipped manifest.
  var running = null;
  var caching = null;   // the version being cached
  var failed = false;

  // Kept for this window only, across reloads; storage may be refused, and then nothing is kept.
  function remembered(key) {
    try { return window.sessionStorage.getItem('tidewell.updater.' + key); } catch (error) { return null; }
  }
  function remember(key, value) {
    try { window.sessionStorage.setItem('tidewell.updater.' + key, value); } catch (error) { /* not kept */ }
  }

  function show(text, kind) {
    var element = document.getElementById('cache-status');
    if (element) {
      element.textContent = text;
      element.className = kind || '';
    }
    if (window.console) { console.log('[cache] ' + text); }
  }

  // The check is over: "current" (this page is the server's newest version), "offline" (the
  // server could not be asked) or "failed".
  function settle(state, text, kind) {
    show(text, kind || (state === 'current' ? 'ok' : state === 'failed' ? 'error' : ''));
    tidewell.exec('UpdateStatus', 'report', [state, running || '', text]);
  }

  // The lists the native manifest parser gives: every path with its suffix, and each alias
  // resolved to a versioned target (aliases that cannot be resolved are dropped).
  function listsOf(document) {
    var manifest = (document && typeof document.manifest === 'object' && document.manifest) || {};
    var versions = (typeof manifest.urlVersions === 'object' && manifest.urlVersions) || {};
    var urls = Object.keys(versions).filter(function (path) {
      return typeof versions[path] === 'string';
    }).map(function (path) { return path + versions[path]; });
    function resolve(table) {
      var resolved = {};
      Object.keys((typeof table === 'object' && table) || {}).forEach(function (alias) {
        var target = table[alias];
        if (typeof target !== 'string') { return; }
        if (target.indexOf('?') >= 0) { resolved[alias] = target; }
        else if (typeof versions[target] === 'string') { resolved[alias] = target + versions[target]; }
      });
      return resolved;
    }
    return {
      token: typeof manifest.versionToken === 'string' ? manifest.versionToken : null,
      urls: urls,
      mappings: resolve(manifest.urlMappings),
      mappingsNoCache: resolve(manifest.urlMappingsNoCache)
    };
  }

  tidewell.addListener(CHANNEL, function (update) {
    if (!update || update.Task !== 'FireEvent' || !update.Content) {
      if (update && update.Task === 'Exception') { settle('failed', update.Content.Error); }
      return;
    }
    var content = update.Content;
    if (content.Event === 'onrollback') {
      // A version that did not start well was left; the shell runs the one before it again.
      var rollback = content.Rollback || {};
      show('Version ' + rollback.Version + ' was rolled back: ' + rollback.Reason, 'error');
      return;
    }
    if (content.Event === 'onprogress' && caching) {
      show('Downloading version ' + caching + ': ' + content.Progress.Loaded + ' of ' + content.Progress.Total);
    } else if (content.Event === 'onerror') {
      failed = true;
      settle('failed', 'Update failed: ' + content.Error.Message);
    } else if (content.Event === 'onfinish' && caching) {
      var version = caching;
      caching = null;
      if (failed) { return; }
      // A page that still is not the version it switched to must not reload for ever.
      if (remembered('switchedTo') === version) {
        settle('failed', 'Version ' + version + ' is in place, but this page is not from it');
        return;
      }
      show('Version ' + version + ' is ready: switching', 'ok');
      tidewell.exec('TWCache', 'switchToVersion', [hostname, application, version]);
      remember('switchedTo', version);
      // The reloaded page comes from the new version.
      location.reload();
    }
  });

  // Caches the version a server's manifest names, unless it is the one running.
  function takeManifest(document) {
    var lists = listsOf(document);
    if (!lists.token) { settle('failed', 'The server sent a manifest without a version'); return; }
    if (lists.token === running) { settle('current', 'Version ' + running + ' is up to date'); return; }
    caching = lists.token;
    failed = false;
    show('Downloading version ' + caching);
    tidewell.exec('TWCache', 'startCaching',
                  [hostname, application, lists.token, lists.urls, lists.mappings, lists.mappingsNoCache]);
  }

  function readServerManifest() {
    var request = new XMLHttpRequest();
    // "_ts" keeps the request away from the offline copy: this asks the server itself.
    request.open('GET', '/' + application + '/manifest.json?_ts=' + Date.now());
    request.onload = function () {
      if (request.status !== 200) {
        settle('failed', 'Offline copy in use (server said ' + request.status + ')', '');
        return;
      }
      var document;
      try { document = JSON.parse(request.responseText); } catch (error) {
        settle('failed', 'The server sent a manifest that is not JSON');
        return;
      }
      takeManifest(document);
    };
    request.onerror = function () { settle('offline', 'Offline: running version ' + (running || 'shipped with the app')); };
    request.send();
  }

  // An app that takes signed versions only reads the server's manifest through the shell, which
  // checks its signature first: the updater never acts on a copy nobody signed. Any other app reads
  // it from the server itself.
  function checkForUpdate() {
    tidewell.exec('TWCache', 'getServerManifest', [hostname, application], function (answer) {
      if (answer && answer.signed) { takeManifest(answer.manifest); } else { readServerManifest(); }
    }, function (error) {
      if (!error || typeof error.offline !== 'boolean') { readServerManifest(); return; }
      if (error.offline) { settle('offline', 'Offline: running version ' + (running || 'shipped with the app')); return; }
      settle('failed', 'Update failed: ' + error.message);
    });
  }

  function findRunningVersion(done) {
    running = (window.TWManifestLoader && window.TWManifestLoader.indexVersionToken) || null;
    if (running) { done(); return; }
    tidewell.exec('TWPreBundlePlugin', 'getManifest', [], function (shipped) {
      var manifest = shipped && shipped.manifest;
      running = (manifest && typeof manifest.versionToken === 'string' && manifest.versionToken) || null;
      done();
    }, function () { done(); });
  }

  tidewell.onDeviceReady(function () {
    tidewell.exec('TWCache', 'deviceready', [hostname, application]);
    findRunningVersion(function () {
      var element = document.getElementById('web-version');
      if (element) { element.textContent = running || 'unknown'; }
      checkForUpdate();
    });
  });
})();
