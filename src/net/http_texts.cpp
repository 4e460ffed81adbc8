/*
 * Puts together the HTTP layer's messages that carry a value, such as an address, a limit in
 * milliseconds or a status, each returned as a new string.
 */
#include "net/http_texts.hpp"

namespace velmarion {

std::string for_url(std::string_view description, const std::string& url) {
  return std::string(description) + " for url (" + url + ")";
}

std::string no_response_within(std::chrono::milliseconds limit) {
  return "operation timed out: no response within " + std::to_string(limit.count()) + " ms";
}

std::string no_data_received_for(std::chrono::milliseconds limit) {
  return "operation timed out: no data received for " + std::to_string(limit.count()) + " ms";
}

std::string redirect_refused(const std::string& target) {
  return "redirect to " + target + " refused: only HTTPS addresses are followed";
}

std::string http_status_error(long status, const std::string& reason) {
  // Only 500 is tested, so the caller must rule out statuses outside 400 to 599 first: 302 would
  // read as a client error.
  const std::string_view kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  return std::string(kind) + " (" + std::to_string(status) + " " +
         (reason.empty() ? "<unknown status code>" : reason) + ")";
}

}  // namespace velmarion
