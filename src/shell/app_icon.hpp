// The application icon that macOS shows in the Dock and the application switcher.
#pragma once

#include "shell/icon.hpp"

namespace velmarion {

#if defined(__APPLE__)
// Sets the running application's icon from a decoded image (macOS windows have no icon of their
// own). Needs the application object that the window shell creates: call it after the window.
void set_application_icon(const IconImage& image);
#else
// Elsewhere the window icon is the application's icon.
inline void set_application_icon(const IconImage&) {}
#endif

}  // namespace velmarion
