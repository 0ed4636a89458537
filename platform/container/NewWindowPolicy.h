#pragma once

#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

// What a page's request for a new window (a link with a target, window.open) becomes.
enum class NewWindowDisposition {
  AppWindow,       // a page of the app (or a blank page its opener fills): a window of the app
  Popup,           // a page of an origin "PopupOrigins" lists (a sign-in page): a window of the app
  DesktopBrowser,  // any other page, or an address of another program: opened by the desktop
  Refused,         // no gesture of the user's in the app's page, or nowhere to open it
};

// Decides where a new window goes. Only a user's gesture in the top frame of the app's page opens
// anything; the app's own origin opens in a window of the app; an origin the app lists in
// "PopupOrigins" too, so that it can answer its opener (OAuth); everything else leaves the app for
// the desktop's browser or the program that takes its scheme. Main thread.
class NewWindowPolicy {
 public:
  // Origins (scheme://host[:port]) separated by blanks or commas.
  static constexpr const char* kPopupOriginsPreference = "PopupOrigins";

  // appOrigin: scheme://host[:port] of the start page. An entry of "PopupOrigins" that is no origin
  // is left out (the container refuses such a configuration at start-up).
  NewWindowPolicy(std::string appOrigin, const ShellPreferences& preferences);

  NewWindowDisposition decide(const std::string& url, bool userInitiated) const;

  // Whether the web view shows url itself; any other address (mailto:, tel:, ...) belongs to another
  // program.
  static bool isShownInWebView(const std::string& url);

  const std::vector<std::string>& popupOrigins() const { return popupOrigins_; }

  // The origins "PopupOrigins" lists, lower case and without default ports; InvalidArgument naming
  // the first entry that is not an origin (scheme://host[:port], nothing after it).
  static Result<std::vector<std::string>> parsePopupOrigins(const ShellPreferences& preferences);

 private:
  std::string appOrigin_;
  std::vector<std::string> popupOrigins_;
};

}  // namespace tw
