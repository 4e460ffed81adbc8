#include "net/transfer.hpp"

#include <algorithm>
#include <thread>

#include "net/address_rule.hpp"
#include "net/curl_texts.hpp"
#include "net/http_status.hpp"
#include "net/http_texts.hpp"

namespace velmarion::detail {
namespace {

// How long one wait for socket activity may last before the deadlines are looked at again.
constexpr int POLL_SLICE_MS = 1000;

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

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, POLL_SLICE_MS));
}

}  // namespace

Transfer::~Transfer() {
  if (core && easy) curl().multi_remove_handle(core->multi.get(), easy.get());
}

std::string Transfer::effective_url() const {
  char* effective = nullptr;
  curl().easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  return effective ? effective : requested_url;
}

std::string Transfer::transport_text() const {
  return machinery_failure.empty() ? describe_curl_result(result) : machinery_failure;
}

std::string Transfer::body_failure_text() const {
  if (machinery_failure.empty() && (result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR)) {
    return std::string(BODY_CUT_OFF);
  }
  return transport_text();
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // a short count stops the transfer before curl acts on the header block
  return self->header_line(std::string_view(data, length)) ? length : 0;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* self = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // a short count stops the transfer: a head that cannot be read has no body
  if (!self->head_complete && !self->complete_head_early()) return 0;
  self->body.receive(reinterpret_cast<const std::byte*>(data), length);
  return length;
}

bool Transfer::header_line(std::string_view line) {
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

bool Transfer::complete_head_early() {
  Result<ResponseHead> head = parse_response_head(block);
  block.clear();
  if (!head) {
    head_failure = std::move(head.error());
    return false;
  }
  mark_head(*head);
  return true;
}

bool Transfer::admit_redirect(const std::string& location) {
  std::string from = effective_url();
  std::optional<std::string> to = resolve_location(from, location);
  if (!to || !is_allowed_redirect(from, *to)) {
    refused_redirect_from = std::move(from);
    refused_redirect_to = to ? std::move(*to) : location;
    return false;
  }
  last_redirect_from = std::move(from);
  return true;
}

void Transfer::mark_head(const ResponseHead& head) {
  head_complete = true;
  long info_code = 0;
  curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &info_code);
  status = info_code != 0 ? info_code : head.status;
  std::string_view standard = standard_reason_phrase(status);
  reason = (head.reason.empty() || status != head.status) ? std::string(standard) : head.reason;
  url = effective_url();
  content_length = head.content_length;
}

void Transfer::perform() {
  int running = 0;
  const CURLMcode code = curl().multi_perform(core->multi.get(), &running);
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

void Transfer::wait_for_activity(Clock::time_point deadline) {
  CURLM* multi = core->multi.get();
  const int timeout_ms = remaining_ms(deadline);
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

}  // namespace velmarion::detail
