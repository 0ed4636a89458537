#include "platform/linux/webkit/WebKitDocumentCookies.h"

#include <atomic>

#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/container/DocumentCookies.h"
#include "platform/net/CookieStore.h"

namespace tw {

namespace {

constexpr const char* kWorldName = "tidewell-cookies";

// The page's world: document.cookie of this document asks the exchange script; any other
// document (one made by DOMImplementation or DOMParser) keeps WebKit's own accessor. Everything
// the accessor calls is taken before any page script runs, so a page that replaces
// dispatchEvent or String later changes nothing here. A question is "g" (read) or "s" and the
// text written; the answer is the document's cookie text, and a write the store refused is
// reported first.
constexpr const char* kAccessorScript = R"JS((function () {
  'use strict';
  var appOrigin = @ORIGIN@;
  if (window.origin !== appOrigin) { return; }
  var proto = Document.prototype;
  var own = Object.getOwnPropertyDescriptor(proto, 'cookie');
  if (!own || !own.configurable || typeof own.get !== 'function') { return; }
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var warn = console.warn;
  var Question = CustomEvent;
  var toText = String;
  var doc = document;
  var answer = '';
  apply(listen, doc, ['tidewell-cookie-answer', function (event) {
    if (typeof event.detail === 'string') { answer = event.detail; }
  }]);
  apply(listen, doc, ['tidewell-cookie-refused', function (event) {
    if (typeof event.detail === 'string') {
      apply(warn, console, ['document.cookie: the cookie was not stored: ' + event.detail]);
    }
  }]);
  function ask(question) {
    answer = '';
    apply(dispatch, doc, [new Question('tidewell-cookie-question', { detail: question })]);
    return answer;
  }
  Object.defineProperty(proto, 'cookie', {
    configurable: true,
    enumerable: own.enumerable,
    get: function () { return this === doc ? ask('g') : apply(own.get, this, []); },
    set: function (value) {
      if (this === doc) { ask('s' + toText(value)); } else { apply(own.set, this, [value]); }
    }
  });
})();)JS";

// The exchange's own world: what this document learnt of its cookies, and the synchronous
// requests to the store. The frames of one page share, through their top frame, the latest
// change count they heard of: a write in one frame is seen by the next read in another.
constexpr const char* kExchangeScript = R"JS((function () {
  'use strict';
  var appOrigin = @ORIGIN@;
  if (window.origin !== appOrigin) { return; }
  var endpoint = appOrigin + @ENDPOINT@;
  var heard = (function () {
    try {
      if (window.top !== window && window.top.__tidewellCookieChanges) { return window.top.__tidewellCookieChanges; }
    } catch (error) { /* a top frame of another origin: this frame's own count */ }
    return (window.__tidewellCookieChanges = { count: 0 });
  })();
  var known = null;
  function current() {
    return known !== null && known.path === location.pathname && known.count >= heard.count &&
        Date.now() < known.until;
  }
  function wellFormed(text) { return typeof text.toWellFormed === 'function' ? text.toWellFormed() : text; }
  function exchange(written) {
    var query = '?url=' + encodeURIComponent(location.href);
    if (written !== null) { query += '&set=' + encodeURIComponent(wellFormed(written)); }
    var request = new XMLHttpRequest();
    try {
      request.open('POST', endpoint + query, false);
      request.send();
      if (request.status !== 200) { return ''; }
      var answer = JSON.parse(request.responseText);
      heard.count = Math.max(heard.count, answer.changeCount);
      known = { path: location.pathname, text: answer.cookie, count: answer.changeCount,
                until: answer.expires < 0 ? Infinity : answer.expires * 1000 };
      if (answer.refused) {
        document.dispatchEvent(new CustomEvent('tidewell-cookie-refused', { detail: answer.refused }));
      }
      return known.text;
    } catch (error) {
      known = null;
      return '';
    }
  }
  document.addEventListener('tidewell-cookie-question', function (event) {
    var question = event.detail;
    if (typeof question !== 'string' || question === '') { return; }
    var text = question[0] === 's' ? exchange(question.slice(1)) : current() ? known.text : exchange(null);
    document.dispatchEvent(new CustomEvent('tidewell-cookie-answer', { detail: text }));
  });
  document.addEventListener('tidewell-cookies-changed', function (event) {
    if (typeof event.detail === 'number' && event.detail > heard.count) { heard.count = event.detail; }
  });
  // Back from the page cache, the document missed whatever changed meanwhile.
  window.addEventListener('pageshow', function (event) { if (event.persisted) { known = null; } });
})();)JS";

std::string withOrigin(std::string script, const std::string& appOrigin) {
  script.replace(script.find("@ORIGIN@"), 8, Json(appOrigin).dump());
  return script;
}

std::string exchangeScript(const std::string& appOrigin) {
  std::string script = withOrigin(kExchangeScript, appOrigin);
  script.replace(script.find("@ENDPOINT@"), 10, Json(DocumentCookies::kEndpointPath).dump());
  return script;
}

// Tells the app's page that the store is at changeCount now. Only a document of the app's origin
// hears of it; location cannot be faked by the page.
std::string changedScript(const std::string& appOrigin, uint64_t changeCount) {
  return "if (location.origin === " + Json(appOrigin).dump() +
         ") { document.dispatchEvent(new CustomEvent('tidewell-cookies-changed', { detail: " +
         std::to_string(changeCount) + " })); }";
}

}  // namespace

// The newest change heard of and whether a word to the page is on its way: changes come from any
// thread, in bursts, and the page needs only the latest.
struct WebKitDocumentCookies::Pending {
  std::atomic<uint64_t> changeCount{0};
  std::atomic<bool> scheduled{false};
  std::string appOrigin;
  Evaluate evaluate;  // main thread
};

WebKitDocumentCookies::WebKitDocumentCookies(WebKitView& view, std::string appOrigin, Evaluate evaluate)
    : pending_(std::make_shared<Pending>()) {
  view.addUserScriptForOrigin(withOrigin(kAccessorScript, appOrigin), appOrigin, nullptr, false,
                              UserScriptFrames::All);
  view.addUserScriptForOrigin(exchangeScript(appOrigin), appOrigin, kWorldName, false, UserScriptFrames::All);
  pending_->appOrigin = std::move(appOrigin);
  pending_->evaluate = std::move(evaluate);

  std::weak_ptr<Pending> weak = pending_;
  observer_ = NotificationCenter::defaultCenter().addObserver(
      CookieStore::kDidChangeNotification, [weak](const Notification& notification) {
        std::shared_ptr<Pending> pending = weak.lock();
        if (!pending || notification.sender != static_cast<const CookieStore*>(&CookieStore::shared()))
          return;
        uint64_t count = notification.object.value("changeCount", uint64_t{0});
        uint64_t known = pending->changeCount.load();
        while (count > known && !pending->changeCount.compare_exchange_weak(known, count)) {
        }
        if (pending->scheduled.exchange(true)) return;
        // Posted even on the main thread: a change made while a document's request is answered
        // reaches the page after that answer.
        RunLoop::main().post([weak] {
          std::shared_ptr<Pending> alive = weak.lock();
          if (!alive) return;
          alive->scheduled = false;
          alive->evaluate(changedScript(alive->appOrigin, alive->changeCount.load()));
        });
      });
}

WebKitDocumentCookies::~WebKitDocumentCookies() {
  NotificationCenter::defaultCenter().removeObserver(observer_);
}

}  // namespace tw
