// Shows the version and a grid of tiles, four rows of eight pictures in folders of their own.
(function () {
  'use strict';
  document.getElementById('version').textContent = 'version ' + window.APP_VERSION;
  var tiles = document.getElementById('tiles');
  for (var row = 1; row <= 4; row++) {
    for (var column = 1; column <= 8; column++) {
      var tile = document.createElement('img');
      tile.src = 'tiles/row-' + row + '/tile-' + column + '.svg';
      tile.alt = '';
      tiles.appendChild(tile);
    }
  }
  console.info('Plain App ' + window.APP_VERSION + ' shows ' + tiles.children.length + ' tiles');
})();
