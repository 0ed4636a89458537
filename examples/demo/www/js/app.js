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

  // Sends the chosen photo to the shell's editor; Done there brings the edited photo back as PNG.
  function editPhoto(file) {
    var reader = new FileReader();
    reader.onerror = function () { show('photo-status', 'could not read ' + file.name, 'error'); };
    reader.onload = function () {
      // The editor takes bare Base64: the data URL's prefix goes.
      var base64 = String(reader.result).replace(/^data:[^,]*,/, '');
      show('photo-status', file.name + ' is open in the editor: Done brings it back here.');
      tidewell.execPromise('EditImagePlugin', 'edit', [base64])
        .then(function (png) {
          var image = document.getElementById('photo-result');
          image.src = 'data:image/png;base64,' + png;
          image.hidden = false;
          show('photo-status', 'Edited ' + file.name + ':', 'ok');
        })
        .catch(function (error) { show('photo-status', 'not edited: ' + error, 'error'); });
    };
    reader.readAsDataURL(file);
  }

  show('address', location.href);
  show('agent', navigator.userAgent);
  // The shell writes the page's console into its log.
  console.info('The demo shows ' + location.pathname);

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
    var photoInput = document.getElementById('photo-input');
    photoInput.disabled = false;
    photoInput.addEventListener('change', function () {
      if (photoInput.files.length > 0) { editPhoto(photoInput.files[0]); }
      photoInput.value = '';  // the same file may be picked again
    });
    loadNotes().then(function () {
      // Everything the first screen needs is there: take the launch image away.
      return tidewell.execPromise('LaunchScreen', 'hide', []);
    }).catch(function (error) {
      show('bridge', 'launch screen: ' + JSON.stringify(error), 'error');
    });
  });
})();
