#include "net/address_rule.hpp"

#include <algorithm>

namespace velmarion {
namespace {

constexpr std::string_view LOOPBACK_PREFIX = "http://127.0.0.1:";

}  // namespace

bool is_https_address(std::string_view address) { return address.starts_with(SECURE_PREFIX); }

bool is_loopback_exception_address(std::string_view address) {
  if (!address.starts_with(LOOPBACK_PREFIX)) return false;
  // what follows the colon must be the port and nothing else, or "http://127.0.0.1:@example.net/"
  // would reach another host unencrypted
  std::string_view rest = address.substr(LOOPBACK_PREFIX.size());
  std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_allowed_redirect(std::string_view from, std::string_view to) {
  if (is_https_address(to)) return true;
  return is_loopback_exception_address(from) && is_loopback_exception_address(to);
}

}  // namespace velmarion
