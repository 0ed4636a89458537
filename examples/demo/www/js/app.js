// The demo's page logic: shows what the shell gives the page, through the bridge.
(function () {
  'use strict';

  function show(id, text, kind) {
    var element = document.getElementById(id);
    if (!element) { return; }
    element.textContent = text;
    element.className = kind || '';
  }

  function loadNotes() {
    var list = document.getElementById('notes');
    if (!list) { return Promise.resolve(); }
    return fetch('data/notes.json')
      .then(function (response) {
        if (!response.ok) { throw new Error('status ' + response.status); }
        return response.json();
      })
      .then(function (notes) {
        list.innerHTML = '';
        notes.forEach(function (note) {
          var item = document.createElement('li');
          item.textContent = note.version + ': ' + note.text;
          list.appendChild(item);
        });
      })
      .catch(function (error) {
        list.innerHTML = '';
        var item = document.createElement('li');
        item.className = 'error';
        item.textContent = 'could not load the notes (' + error.message + ')';
        list.appendChild(item);
      });
  }

  show('address', location.href);
  show('agent', navigator.userAgent);

  if (!window.tidewell) {
    show('bridge', 'no bridge: not running in the shell', 'error');
    show('about-bridge', 'No bridge: this page is not running in the shell.', 'error');
    return;
  }

  window.handleOpenURL = function (url) {
    document.getElementById('deeplink-card').hidden = false;
    show('deeplink', url);
  };

  tidewell.onDeviceReady(function () {
    show('bridge', 'ready', 'ok');
    show('about-bridge', 'The bridge is ready.', 'ok');
    // Tell the deep-link plug-in that links may be loaded from now on.
    tidewell.exec('TWDeepLinks', 'deviceready', []);
    tidewell.execPromise('NetworkStatus', 'getConnectionInfo', [])
      .then(function (type) { show('connection', String(type), 'ok'); })
      .catch(function (error) { show('connection', 'unavailable (' + JSON.stringify(error) + ')', 'error'); });
    Promise.all([
      tidewell.execPromise('TWApplicationInfoPlugin', 'getAppVersion', []),
      tidewell.execPromise('TWApplicationInfoPlugin', 'getAppVersionNumber', [])
    ]).then(function (versions) { show('version', versions[0] + ' (build ' + versions[1] + ')', 'ok'); })
      .catch(function (error) { show('version', 'unavailable (' + JSON.stringify(error) + ')', 'error'); });
    loadNotes().then(function () {
      // Everything the first screen needs is there: take the launch image away.
      return tidewell.execPromise('LaunchScreen', 'hide', []);
    }).catch(function (error) {
      show('bridge', 'launch screen: ' + JSON.stringify(error), 'error');
    });
  });
})();
