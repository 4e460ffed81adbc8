// Fuzzes the response-head reader with any bytes: it never fails on anything but its own error,
// reads a three-digit status whenever it accepts a head, and reads the same head the same way
// whether its lines end in CR LF or in LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/response_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const velmarion::Result<velmarion::ResponseHead> head = velmarion::parse_response_head(bytes);
  if (!head) {
    if (head.error().outermost() != "invalid response head") std::abort();
    return 0;
  }
  if (head->status < 100 || head->status > 999) std::abort();
  if (head->location && head->location->find('\n') != std::string::npos) std::abort();

  // the same head with every LF preceded by CR (where none is) reads the same
  if (bytes.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : bytes) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const velmarion::Result<velmarion::ResponseHead> again = velmarion::parse_response_head(crlf);
    if (!again || !(*again == *head)) std::abort();
  }
  return 0;
}
