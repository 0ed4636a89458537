#pragma once

#include <filesystem>
#include <string>

#include "platform/Status.h"

namespace tw {

// Where an app's icon goes in hicolor, the icon theme every other theme falls back to, so menus
// and launchers find it by name at the size they draw: an SVG under "scalable/apps", a PNG under
// the folder of its size. The theme has folders for square sizes from 16 to 512 pixels only (its
// index lists them); an icon of another size would be installed and never shown, so it is refused.
// name: the icon's name, the desktop entry's Icon key.
// Returns the icon's place below the theme's folder, e.g. "48x48/apps/NAME.png"; InvalidArgument
// saying why the file cannot be an icon there, or IOError when it cannot be read.
Result<std::filesystem::path> hicolorPlaceOf(const std::filesystem::path& iconFile, const std::string& name);

}  // namespace tw
