// The transfer's configuration: every option one request sets on its libcurl handle before it
// starts, in the way the loaded library takes it.
#pragma once

#include <chrono>
#include <string>

#include "net/curl_library.hpp"
#include "net/private_roots.hpp"

namespace velmarion {

inline constexpr long MAX_REDIRECTS = 10;

// Where the transfer hands over header lines and body bytes, and the pointer both are given.
struct TransferCallbacks {
  curl_write_callback on_header = nullptr;
  curl_write_callback on_body = nullptr;
  void* data = nullptr;
};

// A GET of `url` with the installer's headers, at most MAX_REDIRECTS redirects, `connect_limit`
// to connect, no signals, and TLS verified against `roots` only; HTTPS only but where `url` is a
// loopback-exception address. Returns the first option the library refused, else CURLE_OK.
CURLcode configure_transfer(CURL* easy, const std::string& url,
                            std::chrono::milliseconds connect_limit, const PrivateRoots& roots,
                            const TransferCallbacks& callbacks);

}  // namespace velmarion
