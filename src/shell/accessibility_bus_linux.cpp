#include "shell/accessibility_bus_linux.hpp"

#include <dbus/dbus.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

namespace velmarion {
namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The bus address the desktop's accessibility registry publishes on the X root window.
bool root_window_has_bus_property() {
  // a short connection of its own, as the bridge makes one for the same question
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom property = XInternAtom(display, "AT_SPI_BUS", True);  // only if it exists
  if (property == None) {
    XCloseDisplay(display);
    return false;
  }
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024,
                                        False, XA_STRING, &type, &format, &items, &remaining, &data);
  const bool present = status == Success && data != nullptr && items > 0;
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return present;
}

}  // namespace

BusHint accessibility_bus_hint() {
  if (is_set("AT_SPI_BUS_ADDRESS")) return BusHint::Present;
  if (root_window_has_bus_property()) return BusHint::Present;
  // "autolaunch:" would have libdbus start a bus: not a configured one
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session != nullptr && *session != '\0' &&
      !std::string_view(session).starts_with("autolaunch:")) {
    return BusHint::AskSessionBus;
  }
  return BusHint::Absent;
}

bool session_bus_has_accessibility_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return false;
  DBusError error;
  dbus_error_init(&error);
  // a private connection of its own, closed again: the bridge makes its own later
  DBusConnection* connection = dbus_connection_open_private(address, &error);
  bool owned = false;
  if (connection != nullptr) {
    if (dbus_bus_register(connection, &error)) {
      owned = dbus_bus_name_has_owner(connection, "org.a11y.Bus", &error);
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  dbus_error_free(&error);
  return owned;
}

}  // namespace velmarion
