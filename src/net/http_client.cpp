#include "net/http_client.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/temp_folder.hpp"
#include "base/unique_fd.hpp"
#include "net/address_rule.hpp"
#include "net/curl_library.hpp"
#include "net/curl_texts.hpp"
#include "net/http_status.hpp"
#include "net/response_head.hpp"

namespace velmarion {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long MAX_REDIRECTS = 10;
// How long one wait for socket activity may last before the deadlines are looked at again.
constexpr int POLL_SLICE_MS = 1000;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};


// The absolute address a Location value names, resolved against the address that sent it the
// way curl resolves it when it follows; nothing when either cannot be parsed.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
  if (!url || curl().url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl().url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl().url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  curl().free(text);
  return resolved;
}

std::string for_url(std::string description, const std::string& url) {
  return std::move(description) + " for url (" + url + ")";
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, POLL_SLICE_MS));
}

// Waits up to `timeout_ms` for activity on curl's sockets, or for curl's own next timeout.
void wait_for_activity(CURLM* multi, int timeout_ms) {
  if (curl_ways().multi_poll) {
    curl().multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
    return;
  }
  // curl_multi_wait returns at once when curl has no socket to watch (while it resolves a name,
  // say): then wait out curl's timeout as curl_multi_poll does, instead of spinning
  const Clock::time_point start = Clock::now();
  int ready = 0;
  curl().multi_wait(multi, nullptr, 0, timeout_ms, &ready);
  if (ready > 0) return;
  long curl_timeout_ms = -1;
  curl().multi_timeout(multi, &curl_timeout_ms);
  const long wait_ms = curl_timeout_ms < 0 ? timeout_ms : std::min<long>(curl_timeout_ms, timeout_ms);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(wait_ms));
}

// The roots in a file for libraries that take no blob: created exclusively, readable by this
// user only, in a fresh private folder (mkdtemp's 0700) that goes with the client.
Status write_private_roots(const std::filesystem::path& path, std::string_view roots_pem) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(os_error(errno));
  std::string_view rest = roots_pem;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(os_error(written < 0 ? errno : EIO));
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fd.close() != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

namespace detail {

struct ClientCore {
  ClientLimits limits;
  std::string_view roots_pem;  // the only trusted roots
  // the roots' file where the library takes no blob; removed after the transfers are gone
  std::optional<TempFolder> roots_folder;
  std::string roots_file;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

// One request in flight. The multi handle drives it on the calling thread; curl's write
// callback copies body bytes straight into the reader's buffer and keeps only what does not fit.
struct Transfer {
  ClientCore* core = nullptr;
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

  // body
  std::byte* target = nullptr;
  std::size_t target_capacity = 0;
  std::size_t target_filled = 0;
  std::vector<std::byte> spill;
  std::size_t spill_offset = 0;

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string machinery_failure;  // the multi handle's own failure, if that ended the transfer

  ~Transfer() {
    if (core && easy) curl().multi_remove_handle(core->multi.get(), easy.get());
  }

  std::string transport_text() const {
    return machinery_failure.empty() ? describe_curl_result(result) : machinery_failure;
  }

  // A body cut off is a partial transfer to some TLS libraries and a receive error to others
  // (a missing TLS close): one text for both.
  std::string body_failure_text() const {
    if (machinery_failure.empty() && (result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR)) {
      return "the connection ended before the body was complete";
    }
    return transport_text();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // a short count stops the transfer before curl acts on the header block
    return self->header_line(std::string_view(data, length)) ? length : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // a short count stops the transfer: a head that cannot be read has no body
    if (!self->head_complete && !self->complete_head_early()) return 0;
    self->body_bytes(reinterpret_cast<const std::byte*>(data), length);
    return length;
  }

  // False stops the transfer: a head that cannot be read, or a redirect that must not be
  // followed.
  bool header_line(std::string_view line) {
    if (head_complete) return true;  // trailer fields after the body
    if (is_status_line(line)) block.clear();  // a new header block (an interim one went before)
    if (!is_head_end(line)) {
      block += line;
      return true;
    }
    // End of a block. Interim answers and redirects that curl follows are not the final head.
    Result<ResponseHead> head = parse_response_head(block);
    block.clear();
    if (!head) {
      head_failure = std::move(head.error());
      return false;
    }
    const bool interim = head->status >= 100 && head->status < 200;
    const bool followed = head->status >= 300 && head->status < 400 && head->location;
    if (followed) return admit_redirect(*head->location);
    if (!interim) mark_head(*head);
    return true;
  }

  // The head of a response whose blank line never came (the transfer ended, or the body began):
  // what arrived of it. False when that cannot be read.
  bool complete_head_early() {
    Result<ResponseHead> head = parse_response_head(block);
    block.clear();
    if (!head) {
      head_failure = std::move(head.error());
      return false;
    }
    mark_head(*head);
    return true;
  }

  // Decided before curl requests the new address: refused, it is never contacted.
  bool admit_redirect(const std::string& location) {
    char* effective = nullptr;
    curl().easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    std::string from = effective ? effective : requested_url;
    std::optional<std::string> to = resolve_location(from, location);
    if (!to || !is_allowed_redirect(from, *to)) {
      refused_redirect_from = std::move(from);
      refused_redirect_to = to ? std::move(*to) : location;
      return false;
    }
    last_redirect_from = std::move(from);
    return true;
  }

  // Once per transfer: header_line passes over everything after the final head.
  void mark_head(const ResponseHead& head) {
    head_complete = true;
    long info_code = 0;
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &info_code);
    status = info_code != 0 ? info_code : head.status;
    std::string_view standard = standard_reason_phrase(status);
    reason = (head.reason.empty() || status != head.status) ? std::string(standard) : head.reason;
    char* effective = nullptr;
    curl().easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    url = effective ? effective : requested_url;
    content_length = head.content_length;
  }

  void body_bytes(const std::byte* data, std::size_t length) {
    std::size_t direct = 0;
    if (target != nullptr && spill_offset == spill.size()) {
      direct = std::min(length, target_capacity - target_filled);
      std::memcpy(target + target_filled, data, direct);
      target_filled += direct;
    }
    if (direct < length) spill.insert(spill.end(), data + direct, data + length);
  }

  std::size_t take_spill(std::byte* buffer, std::size_t capacity) {
    std::size_t available = spill.size() - spill_offset;
    std::size_t count = std::min(available, capacity);
    if (count == 0) return 0;  // an empty spill may have no storage at all: no memcpy from null
    std::memcpy(buffer, spill.data() + spill_offset, count);
    spill_offset += count;
    if (spill_offset == spill.size()) {
      spill.clear();
      spill_offset = 0;
    }
    return count;
  }

  // Lets curl work until `stop()` holds, the transfer ends, or `deadline` passes. Returns false
  // only when the deadline passed first.
  template <class Stop>
  bool drive(Clock::time_point deadline, Stop stop) {
    CURLM* multi = core->multi.get();
    for (;;) {
      int running = 0;
      CURLMcode code = curl().multi_perform(multi, &running);
      collect_done(code);
      if (stop() || done) return true;
      if (Clock::now() >= deadline) return false;
      wait_for_activity(multi, remaining_ms(deadline));
    }
  }

  void collect_done(CURLMcode code) {
    if (code != CURLM_OK && !done) {
      done = true;
      result = CURLE_FAILED_INIT;
      machinery_failure = curl().multi_strerror(code);
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(core->multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
        done = true;
        result = message->data.result;
      }
    }
  }
};

}  // namespace detail

// ---- HttpResponse ---------------------------------------------------------------------------

HttpResponse::HttpResponse(std::unique_ptr<detail::Transfer> transfer)
    : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return transfer_->status; }
const std::string& HttpResponse::reason() const { return transfer_->reason; }
const std::string& HttpResponse::url() const { return transfer_->url; }
std::optional<std::uint64_t> HttpResponse::content_length() const {
  return transfer_->content_length;
}

Status HttpResponse::error_for_status() const {
  long code = transfer_->status;
  if (code < 400 || code > 599) return {};
  std::string kind = code < 500 ? "HTTP status client error" : "HTTP status server error";
  std::string reason = transfer_->reason.empty() ? "<unknown status code>" : transfer_->reason;
  return fail(for_url(kind + " (" + std::to_string(code) + " " + reason + ")", transfer_->url));
}

Result<std::size_t> HttpResponse::read(std::span<std::byte> buffer) {
  detail::Transfer& t = *transfer_;
  if (buffer.empty()) return std::size_t{0};
  std::size_t count = t.take_spill(buffer.data(), buffer.size());
  if (count > 0) return count;
  if (t.done) {
    if (t.result != CURLE_OK) {
      return fail(context("error reading response body", InstallerError(t.body_failure_text())));
    }
    return std::size_t{0};
  }
  t.target = buffer.data();
  t.target_capacity = buffer.size();
  t.target_filled = 0;
  // the idle limit restarts with every read: a slow body that keeps arriving is never cut off
  auto deadline = Clock::now() + t.core->limits.request;
  bool in_time = t.drive(deadline, [&] { return t.target_filled > 0; });
  // Take what else has already arrived, without waiting: fuller reads mean fewer writes and
  // fewer hand-overs per megabyte (curl delivers TLS records of at most 16 KiB at a time).
  while (in_time && !t.done && t.target_filled > 0 && t.target_filled < t.target_capacity) {
    std::size_t before = t.target_filled;
    int running = 0;
    t.collect_done(curl().multi_perform(t.core->multi.get(), &running));
    if (t.target_filled == before) break;
  }
  count = t.target_filled;
  t.target = nullptr;
  t.target_capacity = 0;
  t.target_filled = 0;
  if (count > 0) return count;
  if (!in_time) {
    return fail(context("error reading response body",
                        InstallerError("operation timed out: no data received for " +
                                       std::to_string(t.core->limits.request.count()) + " ms")));
  }
  if (t.result != CURLE_OK) {
    return fail(context("error reading response body", InstallerError(t.body_failure_text())));
  }
  return std::size_t{0};
}

Result<std::optional<std::string>> HttpResponse::read_to_end() {
  detail::Transfer& t = *transfer_;
  auto deadline = Clock::now() + t.core->limits.request;
  // the whole body is wanted: let curl hand everything to the spill buffer
  bool in_time = t.drive(deadline, [] { return false; });
  if (!in_time) return std::nullopt;
  if (t.result != CURLE_OK) {
    return fail(context("error reading response body", InstallerError(t.body_failure_text())));
  }
  std::string body(reinterpret_cast<const char*>(t.spill.data()) + t.spill_offset,
                   t.spill.size() - t.spill_offset);
  t.spill.clear();
  t.spill_offset = 0;
  return body;
}

// ---- HttpsClient ----------------------------------------------------------------------------

HttpsClient::HttpsClient(std::unique_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpResponse> HttpsClient::get(const std::string& url) {
  // curl would take an address without a scheme as http://; an unusable address is refused
  // before any connection is made
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
  if (!parsed) return fail("builder error");
  if (CURLUcode code = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(context("builder error", InstallerError(describe_url_result(code))));
  }

  auto transfer = std::make_unique<detail::Transfer>();
  detail::Transfer& t = *transfer;
  t.requested_url = url;
  t.easy.reset(curl().easy_init());
  if (!t.easy) return fail(context("builder error", InstallerError("cannot create a transfer")));
  CURL* easy = t.easy.get();

  curl_blob roots{const_cast<char*>(core_->roots_pem.data()), core_->roots_pem.size(),
                  CURL_BLOB_NOCOPY};
  std::string user_agent(USER_AGENT);
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl().easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Plain HTTP only where the request starts at a loopback-exception address; which redirects
  // are followed is decided per redirect (admit_redirect), this keeps curl to the same schemes.
  const bool loopback = is_loopback_exception_address(url);
  if (curl_ways().protocols_as_text) {
    set(CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  } else {
    const long protocols = loopback ? CURLPROTO_HTTP | CURLPROTO_HTTPS : CURLPROTO_HTTPS;
    set(CURLOPT_PROTOCOLS, protocols);
    set(CURLOPT_REDIR_PROTOCOLS, protocols);
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(core_->limits.connect.count()));
  set(CURLOPT_NOSIGNAL, 1L);
  // only the built-in roots: no system file, no system directory
  char* roots_file = core_->roots_folder ? core_->roots_file.data() : nullptr;
  set(CURLOPT_CAINFO, roots_file);
  if (curl_ways().clears_ca_path) set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (!roots_file) set(CURLOPT_CAINFO_BLOB, &roots);
  if (curl_ways().https_proxy) {
    set(CURLOPT_PROXY_CAINFO, roots_file);
    if (curl_ways().clears_ca_path) set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    if (!roots_file) set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  set(CURLOPT_WRITEDATA, &t);
  if (setup != CURLE_OK) {
    return fail(context("builder error", InstallerError(describe_curl_result(setup))));
  }
  if (CURLMcode code = curl().multi_add_handle(core_->multi.get(), easy); code != CURLM_OK) {
    return fail(context(for_url("error sending request", url),
                        InstallerError(curl().multi_strerror(code))));
  }
  t.core = core_.get();

  auto deadline = Clock::now() + core_->limits.request;
  bool in_time = t.drive(deadline, [&] { return t.head_complete; });
  if (!t.head_complete) {
    if (!in_time) {
      return fail(context(for_url("error sending request", url),
                          InstallerError("operation timed out: no response within " +
                                         std::to_string(core_->limits.request.count()) + " ms")));
    }
    // ended without a whole header block (an empty answer is reported by curl, so this is rare)
    if (t.result == CURLE_OK && !t.head_failure) t.complete_head_early();
  }
  if (t.head_failure) {
    return fail(context(for_url("error sending request", url), std::move(*t.head_failure)));
  }
  if (!t.head_complete) {
    if (t.refused_redirect_from) {
      return fail(context(for_url("error following redirect", *t.refused_redirect_from),
                          InstallerError("redirect to " + t.refused_redirect_to +
                                         " refused: only HTTPS addresses are followed")));
    }
    if (t.result == CURLE_TOO_MANY_REDIRECTS ||
        (t.result == CURLE_UNSUPPORTED_PROTOCOL && !t.last_redirect_from.empty())) {
      // too many, or a scheme curl itself refused to follow to (never requested either way)
      std::string from = t.last_redirect_from;
      if (char* effective = nullptr; from.empty()) {
        curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        from = effective ? effective : url;
      }
      return fail(context(for_url("error following redirect", from),
                          InstallerError(t.transport_text())));
    }
    return fail(context(for_url("error sending request", url), InstallerError(t.transport_text())));
  }
  return HttpResponse(std::move(transfer));
}

Result<HttpsClient> build_http_client(const std::string& curl_library, std::string_view roots_pem,
                                      ClientLimits limits) {
  // the worker's first client loads libcurl; the window never waits for it
  if (Result<const CurlLibrary*> library = load_curl_library(curl_library); !library) {
    return fail(std::move(library.error()));
  }
  auto core = std::make_unique<detail::ClientCore>();
  core->limits = limits;
  core->roots_pem = roots_pem;
  if (!curl_ways().roots_as_blob) {
    Result<TempFolder> folder = TempFolder::create("velmarion-roots-");
    if (!folder) return fail(context("cannot store the built-in roots", std::move(folder.error())));
    core->roots_file = (folder->path() / "roots.pem").string();
    core->roots_folder.emplace(std::move(*folder));
    if (Status written = write_private_roots(core->roots_file, roots_pem); !written) {
      return fail(context("cannot store the built-in roots", std::move(written.error())));
    }
  }
  core->multi.reset(curl().multi_init());
  if (!core->multi) return fail(InstallerError("cannot create the transfer machinery"));
  return HttpsClient(std::move(core));
}

}  // namespace velmarion
