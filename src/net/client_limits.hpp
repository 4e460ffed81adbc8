// The HTTPS client's time limits: the product's values, and the type tests shorten them with.
#pragma once

#include <chrono>

namespace velmarion {

// Until a response head arrives; also the whole manifest body, and each read of the package body.
inline constexpr std::chrono::seconds CLIENT_TIME_LIMIT{1800};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{15};

struct ClientLimits {
  std::chrono::milliseconds connect = CONNECT_TIME_LIMIT;
  // until the response head; for the whole manifest body; for each single package read
  std::chrono::milliseconds request = CLIENT_TIME_LIMIT;
};

}  // namespace velmarion
