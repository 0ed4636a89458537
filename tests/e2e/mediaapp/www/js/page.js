// A page with no shell code but one listener: a video and a sound of its own files, and links that
// download. Each download link shows once the one before it is saved, so they are clicked in turn.
window.media = {played: false, seeked: false, audioDuration: null, audioSeeked: false, errors: []};
window.downloads = [];

var clip = document.getElementById('clip');
clip.addEventListener('playing', function () { media.played = true; });
clip.addEventListener('timeupdate', function () {
  if (clip.currentTime > 0.3 && !media.seekAsked) {
    media.seekAsked = true;
    clip.currentTime = 3;
  }
});
clip.addEventListener('seeked', function () {
  media.seeked = true;
  media.seekedTo = clip.currentTime;
});
clip.addEventListener('error', function () { media.errors.push('video: ' + (clip.error && clip.error.code)); });
document.getElementById('play').addEventListener('click', function () {
  clip.play().catch(function (error) { media.errors.push('play: ' + error.name); });
});

var tone = document.getElementById('tone');
tone.addEventListener('loadedmetadata', function () {
  media.audioDuration = tone.duration;
  tone.currentTime = 1.5;
});
tone.addEventListener('seeked', function () { media.audioSeeked = true; });
tone.querySelector('source').addEventListener('error', function () { media.errors.push('audio'); });

document.getElementById('blob-file').href =
    URL.createObjectURL(new Blob(['notes made in the page\n'], {type: 'text/plain'}));

var order = ['app-file', 'app-file-again', 'app-file-named', 'blob-file', 'big-file', 'remote-file'];
document.addEventListener('tidewelldownload', function (event) {
  downloads.push(event.detail);
  if (event.detail.state !== 'finished') { return; }
  var finished = downloads.filter(function (d) { return d.state === 'finished'; }).length;
  if (finished < order.length) { document.getElementById(order[finished]).classList.remove('later'); }
});
// For the test's log: where each click landed.
['mousedown', 'mouseup', 'click'].forEach(function (type) {
  document.addEventListener(type, function (event) {
    console.log(type + ' ' + (event.target.id || event.target.tagName) + ' at ' + event.clientX + ',' + event.clientY +
                ' detail ' + event.detail);
  }, true);
});
