// Whether the desktop's accessibility bus is there, decided without starting anything: the
// bridge to it would otherwise have libdbus start a session bus of its own (through dbus-launch)
// and print warnings when nobody listens.
#pragma once

struct GLFWwindow;

namespace velmarion {

// The cheap half, on the window thread: AT_SPI_BUS_ADDRESS is set, the X root window carries
// the AT_SPI_BUS property, or a session bus is configured (which needs the second half).
enum class BusHint { Absent, Present, AskSessionBus };
BusHint accessibility_bus_hint();

// The slow half, off the window thread: the configured session bus has an owner for the
// accessibility bus's name.
bool session_bus_has_accessibility_bus();

}  // namespace velmarion
