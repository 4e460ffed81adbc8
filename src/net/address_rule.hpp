// The address rules: HTTPS, and the one plain-HTTP form a local release service may use.
#pragma once

#include <string_view>

namespace velmarion {

// Every address the client serves starts so, the loopback exception aside.
inline constexpr std::string_view SECURE_PREFIX = "https://";

// Whether `address` begins with SECURE_PREFIX, byte for byte and case-sensitive. Alone, this is
// the rule of the manifest's package address: the loopback exception never applies to it.
bool is_https_address(std::string_view address);

// The one plain-HTTP address form the client serves: "http://127.0.0.1:" and a port (digits
// only, up to the path, query or fragment), compared byte for byte. A local release service
// uses it; every other address must be HTTPS.
bool is_loopback_exception_address(std::string_view address);

// Whether the client follows a redirect from the address `from` to the address `to`: only to an
// "https://" address, or from a loopback-exception address to another one.
bool is_allowed_redirect(std::string_view from, std::string_view to);

}  // namespace velmarion
