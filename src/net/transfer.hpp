// One request in flight and the client state it works in: the response head as it arrives,
// redirect admission, the body's hand-over and the loop that drives libcurl on the calling
// thread. HttpsClient and HttpResponse (http_client.hpp) are its public face.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/body_buffer.hpp"
#include "net/client_limits.hpp"
#include "net/curl_library.hpp"
#include "net/private_roots.hpp"
#include "net/response_head.hpp"

namespace velmarion::detail {

using Clock = std::chrono::steady_clock;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};

struct ClientCore {
  ClientCore(ClientLimits limits, PrivateRoots roots) : limits(limits), roots(std::move(roots)) {}
  ClientLimits limits;
  // the only trusted roots; declared before the multi handle, so a private file of them is
  // removed only after the transfers are gone
  PrivateRoots roots;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

// The multi handle drives one transfer on the calling thread; curl's write callback copies body
// bytes straight into the reader's buffer and keeps only what does not fit.
struct Transfer {
  ClientCore* core = nullptr;  // set once the handle is in the core's multi handle
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::string requested_url;

  // head
  std::string block;  // the header block being received, as received
  std::optional<InstallerError> head_failure;  // a head that cannot be read stopped the transfer
  // a redirect the rule does not admit: the address that sent it, and where it pointed
  std::optional<std::string> refused_redirect_from;
  std::string refused_redirect_to;
  std::string last_redirect_from;  // the address that answered the last redirect followed
  bool head_complete = false;
  long status = 0;
  std::string reason;
  std::string url;
  std::optional<std::uint64_t> content_length;

  BodyBuffer body;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string machinery_failure;  // the multi handle's own failure, if that ended the transfer

  ~Transfer();

  // The address curl works on now (after the redirects followed so far); the requested one
  // when curl cannot say.
  std::string effective_url() const;

  std::string transport_text() const;
  // A body cut off is a partial transfer to some TLS libraries and a receive error to others
  // (a missing TLS close): one text for both.
  std::string body_failure_text() const;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);

  // False stops the transfer: a head that cannot be read, or a redirect that must not be
  // followed.
  bool header_line(std::string_view line);
  // The head of a response whose blank line never came (the transfer ended, or the body began):
  // what arrived of it. False when that cannot be read.
  bool complete_head_early();
  // Decided before curl requests the new address: refused, it is never contacted.
  bool admit_redirect(const std::string& location);
  // Once per transfer: header_line passes over everything after the final head.
  void mark_head(const ResponseHead& head);

  // Lets curl work until `stop()` holds, the transfer ends, or `deadline` passes. Returns false
  // only when the deadline passed first.
  template <class Stop>
  bool drive(Clock::time_point deadline, Stop stop) {
    for (;;) {
      perform();
      if (stop() || done) return true;
      if (Clock::now() >= deadline) return false;
      wait_for_activity(deadline);
    }
  }
  // One round of curl's work without waiting; notes the end of the transfer.
  void perform();
  // Waits for activity on curl's sockets, or for curl's own next timeout, at most a slice of
  // the time left until `deadline`.
  void wait_for_activity(Clock::time_point deadline);
};

}  // namespace velmarion::detail
