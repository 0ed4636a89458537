/*
 * Fills kPageScript with the app's origin and the relay's base address, and installs it in the
 * page's own world in every frame of the app's origin, so it can replace the page's own prototypes
 * and constructors. With origin A and relay R, an address under A/ is set as the same path under
 * R, and a value under R/ reads back under A: A/media/a.mp3 is stored as R/media/a.mp3 and read as
 * A/media/a.mp3. Values that do not parse as URLs, and addresses of other origins, pass through
 * unchanged.
 */
#include "platform/linux/webkit/WebKitMediaRelay.h"

#include "platform/Json.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

namespace {

// Runs in the page's world at the start of every document of the app's origin, before the page's
// own scripts; __ORIGIN__ and __RELAY__ are filled in. A media address of the app's origin becomes
// the relay's; the getters give the app's address back.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  var appOrigin = __ORIGIN__;
  var relay = __RELAY__;
  if (location.origin !== appOrigin || window.__tidewellMediaRelay) { return; }
  Object.defineProperty(window, '__tidewellMediaRelay', {value: true});
  var appPrefix = appOrigin + '/';
  var relayPrefix = relay + '/';

  function toRelay(value) {
    if (value === null || value === undefined) { return value; }
    var address;
    try { address = new URL(String(value), document.baseURI).href; } catch (e) { return value; }
    return address.indexOf(appPrefix) === 0 ? relay + address.slice(appOrigin.length) : value;
  }
  function fromRelay(value) {
    return typeof value === 'string' && value.indexOf(relayPrefix) === 0 ? appOrigin + value.slice(relay.length)
                                                                          : value;
  }
  function isMedia(node) { return node instanceof HTMLMediaElement || node instanceof HTMLSourceElement; }
  function isSrc(name) { return String(name).toLowerCase() === 'src'; }

  function wrap(proto, name, setter) {
    var original = Object.getOwnPropertyDescriptor(proto, name);
    if (!original || !original.get) { return; }
    var replaced = {configurable: true, enumerable: original.enumerable,
                    get: function () { return fromRelay(original.get.call(this)); }};
    if (setter && original.set) { replaced.set = function (value) { original.set.call(this, toRelay(value)); }; }
    Object.defineProperty(proto, name, replaced);
  }
  wrap(HTMLMediaElement.prototype, 'src', true);
  wrap(HTMLSourceElement.prototype, 'src', true);
  wrap(HTMLMediaElement.prototype, 'currentSrc', false);

  var setAttribute = Element.prototype.setAttribute;
  var getAttribute = Element.prototype.getAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return setAttribute.call(this, name, isMedia(this) && isSrc(name) ? toRelay(value) : value);
  };
  Element.prototype.getAttribute = function (name) {
    var value = getAttribute.call(this, name);
    return isMedia(this) && isSrc(name) ? fromRelay(value) : value;
  };
  window.Audio = new Proxy(window.Audio, {
    construct: function (target, args) {
      var given = Array.prototype.slice.call(args);
      if (given.length) { given[0] = toRelay(given[0]); }
      return Reflect.construct(target, given);
    }
  });

  // Elements the parser or innerHTML made: rewritten before the element's load task reads them.
  function rewrite(element) {
    var value = getAttribute.call(element, 'src');
    if (value === null) { return; }
    var relayed = toRelay(value);
    if (relayed === value) { return; }
    setAttribute.call(element, 'src', relayed);
    var parent = element.parentNode;
    if (element instanceof HTMLSourceElement && parent instanceof HTMLMediaElement && parent.error) {
      parent.load();
    }
  }
  function rewriteTree(node) {
    if (isMedia(node)) { rewrite(node); }
    if (node.querySelectorAll) { node.querySelectorAll('audio, video, source').forEach(rewrite); }
  }
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === 'attributes') {
        if (isMedia(record.target)) { rewrite(record.target); }
      } else {
        record.addedNodes.forEach(rewriteTree);
      }
    });
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['src']});
})();)JS";

// Replaces the first occurrence only; each placeholder appears once in kPageScript and must be
// there, or replace throws. Json quotes and escapes the value, so it lands in the script as a
// JavaScript string literal.
std::string filledIn(std::string script, const std::string& placeholder, const std::string& value) {
  script.replace(script.find(placeholder), placeholder.size(), Json(value).dump());
  return script;
}

}  // namespace

// attach reads both the origin and the relay's base back from the server.
WebKitMediaRelay::WebKitMediaRelay(std::shared_ptr<MediaFileSource> source, std::string appOrigin)
    : server_(std::move(source), std::move(appOrigin)) {}

void WebKitMediaRelay::attach(WebKitView& view) {
  // An empty base means there is no relay to point at, so no script is added; pages loaded before
  // attach run without the script.
  if (server_.base().empty()) return;
  const std::string script =
      filledIn(filledIn(kPageScript, "__ORIGIN__", server_.appOrigin()), "__RELAY__", server_.base());
  // nullptr selects the page's own world, which the script needs in order to wrap the page's
  // HTMLMediaElement and setAttribute.
  view.addUserScriptForOrigin(script, server_.appOrigin(), nullptr, false, UserScriptFrames::All);
}

}  // namespace tw
