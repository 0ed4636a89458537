#pragma once

#include <memory>
#include <optional>
#include <string>

#include "imageeditor/ImageEditorInterface.h"
#include "platform/container/BridgePlugin.h"
#include "platform/image/ImageDecoder.h"

namespace tw {

// The "EditImagePlugin" service. "edit" takes a photo as Base64 text (argument 0), opens the crop
// editor on it, and keeps the command's callback open: done answers OK with the edited photo as
// Base64 PNG text, cancel answers with no result. Bad input answers ERROR "Invalid image data".
// Main thread.
class EditImagePlugin final : public BridgePlugin, public ImageEditorPluginDelegate {
 public:
  static constexpr const char* kInvalidImageData = "Invalid image data";
  static constexpr const char* kModule = "EditImagePlugin";

  // screens must outlive the plug-in.
  explicit EditImagePlugin(ImageEditorScreenFactory& screens, ImageDecoder decoder = ImageDecoder());
  // Closes an open editor, whose delegate is this plug-in.
  ~EditImagePlugin() override;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;

  // ImageEditorPluginDelegate
  void finishEditing(const std::optional<Image>& image,
                     const std::optional<ImageEditorError>& error) override;
  void didCancelEdit() override;

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  ImageEditorInterface* plugin() const { return plugin_.get(); }

 private:
  void edit(const BridgeCommand& command);
  void fail(const std::string& callbackId, const std::string& reason);
  void send(const BridgeResult& result);

  ImageEditorScreenFactory& screens_;
  ImageDecoder decoder_;
  std::unique_ptr<ImageEditorInterface> plugin_;
  std::optional<std::string> callbackId_;
  std::unique_ptr<ImageEditorScreen> screen_;
};

}  // namespace tw
