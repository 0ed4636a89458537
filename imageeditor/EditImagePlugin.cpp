/*
 * Runs the "edit" bridge command. It checks that argument 0 is strict Base64 of a photo the
 * decoder can read, then replaces any open editor screen with a new one built by the
 * ImageEditorInterface made in pluginInitialize, and remembers the command's callback. The
 * editor's end comes back through finishEditing or didCancelEdit, which answer that stored
 * callback through send. Each refusal goes through fail, which logs the reason and answers the
 * refused command's own callback. pluginInitialize must run before an edit can open a screen.
 */
#include "imageeditor/EditImagePlugin.h"

#include "logging/TWLogger.h"
#include "platform/Crypto.h"
#include "platform/image/PngEncoder.h"

namespace tw {

EditImagePlugin::EditImagePlugin(ImageEditorScreenFactory& screens, ImageDecoder decoder)
    : screens_(screens), decoder_(decoder) {}

EditImagePlugin::~EditImagePlugin() {
  if (screen_) {
    screen_->dismiss();
  }
}

// Until this runs plugin_ is null, and edit refuses each command after decoding it.
void EditImagePlugin::pluginInitialize() { plugin_ = std::make_unique<ImageEditorInterface>(screens_); }

bool EditImagePlugin::execute(const BridgeCommand& command) {
  if (command.action != "edit") {
    return false;
  }
  edit(command);
  return true;
}

void EditImagePlugin::edit(const BridgeCommand& command) {
  const std::optional<std::string> text = command.stringAt(0);
  if (!text) {
    fail(command.callbackId, "argument 0 is not a string");
    return;
  }
  // Strict: white space, line breaks or a data-URL prefix make the text invalid.
  const std::optional<std::vector<uint8_t>> bytes = base64Decode(*text);
  if (!bytes) {
    fail(command.callbackId, "argument 0 is not Base64 text");
    return;
  }
  // The decoder's error text reaches only the log, through fail.
  ImageDecodeResult decoded = decoder_.decode(*bytes);
  if (!decoded.image) {
    fail(command.callbackId, decoded.error);
    return;
  }
  if (!plugin_) {
    fail(command.callbackId, "the plug-in is not initialised");
    return;
  }
  // The EXIF number becomes the tag, and buildControllerWithImage turns the pixels upright. For
  // example, EXIF 6 gives right, so a 4000 x 3000 stored bitmap is shown 3000 x 4000.
  Image image(std::move(decoded.image->bitmap), imageOrientationFromExif(decoded.image->exifOrientation));
  if (screen_) {
    screen_->dismiss();  // one editor at a time: the newer edit takes its place
  }
  // The dismissed edit's callback gets no answer. If no screen can be made, screen_ is null while
  // callbackId_ still holds the previous edit's callback.
  screen_ = plugin_->buildControllerWithImage(image, this);
  if (!screen_) {
    fail(command.callbackId, "the editor screen could not be made");
    return;
  }
  // Stored only once a screen exists, so a refused command's callback never receives later
  // results.
  callbackId_ = command.callbackId;
  screen_->present(viewController());
}

void EditImagePlugin::fail(const std::string& callbackId, const std::string& reason) {
  if (TWLoggerProtocol* log = TWLogger::sharedInstance()) {
    log->logWarning("edit refused: " + reason, kModule);
  }
  if (commandDelegate()) {
    // The page always sees kInvalidImageData here, whatever the logged reason.
    commandDelegate()->sendResult(BridgeResult::error(kInvalidImageData), callbackId);
  }
}

void EditImagePlugin::finishEditing(const std::optional<Image>& image,
                                    const std::optional<ImageEditorError>& error) {
  if (image) {
    // The photo is made upright so the PNG needs no orientation tag. If encoding fails, control
    // falls through to the error answer below.
    if (std::optional<std::vector<uint8_t>> png = encodePng(image->upright().bitmap())) {
      send(BridgeResult::ok(base64Encode(*png)));
      return;
    }
  }
  // An absent error becomes SomethingWentWrong, whose description is
  // ImageEditorError::kGenericDescription.
  const ImageEditorError reported = error.value_or(SomethingWentWrong());
  send(BridgeResult::error(reported.description()));
}

void EditImagePlugin::didCancelEdit() { send(BridgeResult::noResult()); }

void EditImagePlugin::send(const BridgeResult& result) {
  // The callback stays stored: a late result still goes to the latest edit's callback.
  if (callbackId_ && commandDelegate()) {
    // Nothing is sent before the first edit has opened a screen.
    commandDelegate()->sendResult(result, *callbackId_);
  }
}

}  // namespace tw
