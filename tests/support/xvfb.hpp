// A virtual X display for tests that open real windows: /usr/bin/Xvfb on a free display number,
// and the close request a window manager would send.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <tl/expected.hpp>

namespace velmarion::testing {

class XvfbDisplay {
 public:
  // Starts the server with one 1280 × 1024 × 24 screen, lets it pick a free display number and
  // waits until its socket accepts connections.
  static tl::expected<XvfbDisplay, std::string> start();

  XvfbDisplay(XvfbDisplay&& other) noexcept;
  XvfbDisplay& operator=(XvfbDisplay&& other) noexcept;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();  // stops the server

  // The value for DISPLAY, such as ":3".
  const std::string& name() const { return name_; }

 private:
  XvfbDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  void stop();

  pid_t pid_ = -1;
  std::string name_;
};

// A suite of tests that share one virtual display, started before its first test and stopped
// after its last.
class VirtualDisplaySuite : public ::testing::Test {
 public:
  static const std::string& display_name() { return display_->name(); }

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { display_.reset(); }

 private:
  static std::unique_ptr<XvfbDisplay> display_;
};

// Asks `window` on the display `display_name` to close, as a window manager does when the user
// clicks the title bar's close button (WM_DELETE_WINDOW). False when the display cannot be
// opened or the window, perhaps gone already, does not take part in that protocol.
bool request_window_close(const std::string& display_name, unsigned long window);

}  // namespace velmarion::testing
