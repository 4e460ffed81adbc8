// HttpsClient: the one blocking HTTPS client of a run, on libcurl, trusting only the built-in roots.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/version.hpp"
#include "net/address_rule.hpp"
#include "net/client_limits.hpp"

namespace velmarion {

inline constexpr std::string_view USER_AGENT = "Velmarion-Installer/" VELMARION_VERSION;

namespace detail {
struct ClientCore;
struct Transfer;
}  // namespace detail

// One response whose head has arrived; its body is read by the caller. Errors of this class are
// InstallerErrors whose outermost message is the HTTP layer's one-line description (for example
// "error sending request for url (…)") with the transport's own text beneath it.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  // The reason phrase: the server's own, or the standard phrase of the code when it sent none.
  const std::string& reason() const;
  // The address of this response, after any redirects.
  const std::string& url() const;
  // The body length the response announces exactly (a Content-Length), if any.
  std::optional<std::uint64_t> content_length() const;

  // For a status from 400 to 599: "HTTP status client error (404 Not Found) for url (…)", or
  // "HTTP status server error (…) for url (…)". Success for every other status.
  Status error_for_status() const;

  // Blocks until up to buffer.size() body bytes have been copied into `buffer` (returns their
  // count), the body has ended (returns 0) or an error occurs. No byte arriving for the
  // client's request limit fails the read; a body that keeps arriving is never cut off.
  Result<std::size_t> read(std::span<std::byte> buffer);

  // The whole body, if all of it arrives within the client's request limit from now. A receive
  // failure gives "error reading response body" over the transport's description; a body still
  // incomplete when the limit passes cannot be decoded: "error decoding response body".
  Result<std::string> read_to_end();

 private:
  friend class HttpsClient;
  explicit HttpResponse(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

class HttpsClient {
 public:
  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // GET `url` with the client's fixed headers only; follows up to 10 redirects (those that
  // is_allowed_redirect admits; any other fails like one too many, before it is requested) and
  // returns once the final response head has arrived (within the request limit). One response at a time: a
  // response must be dropped before the next request, and must not outlive the client.
  Result<HttpResponse> get(const std::string& url);

 private:
  friend Result<HttpsClient> build_http_client(const std::string& curl_library,
                                               std::string_view roots_pem, ClientLimits limits);
  explicit HttpsClient(std::unique_ptr<detail::ClientCore> core);
  std::unique_ptr<detail::ClientCore> core_;
};

// The client with the installer's settings: User-Agent, Accept "*/*", connect and request
// limits, at most 10 redirects, proxies from the environment, TLS verified against the
// certificates in `roots_pem` only (PEM text, which must outlive the client), HTTPS only but for
// loopback-exception addresses. The first client of the process loads `curl_library`
// (load_curl_library). Fails with the client's own error when it cannot be set up.
Result<HttpsClient> build_http_client(const std::string& curl_library, std::string_view roots_pem,
                                      ClientLimits limits = {});

}  // namespace velmarion
