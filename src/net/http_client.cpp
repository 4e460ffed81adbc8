#include "net/http_client.hpp"

#include "net/curl_library.hpp"
#include "net/curl_texts.hpp"
#include "net/http_texts.hpp"
#include "net/private_roots.hpp"
#include "net/transfer.hpp"
#include "net/transfer_setup.hpp"

namespace velmarion {
namespace {

using detail::Clock;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};

tl::unexpected<InstallerError> body_failure(const detail::Transfer& t) {
  return fail(context(READING_BODY_ERROR, InstallerError(t.body_failure_text())));
}

// curl would take an address without a scheme as http://; an unusable address is refused
// before any connection is made
Status check_address(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
  if (!parsed) return fail(BUILDER_ERROR);
  if (CURLUcode code = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(context(BUILDER_ERROR, InstallerError(describe_url_result(code))));
  }
  return {};
}

// Why a transfer ended without a final head it can show, as the request's error.
InstallerError headless_failure(detail::Transfer& t) {
  const std::string& url = t.requested_url;
  if (t.head_failure) return context(for_url(SENDING_REQUEST_ERROR, url), std::move(*t.head_failure));
  if (t.refused_redirect_from) {
    return context(for_url(FOLLOWING_REDIRECT_ERROR, *t.refused_redirect_from),
                   InstallerError(redirect_refused(t.refused_redirect_to)));
  }
  if (t.result == CURLE_TOO_MANY_REDIRECTS ||
      (t.result == CURLE_UNSUPPORTED_PROTOCOL && !t.last_redirect_from.empty())) {
    // too many, or a scheme curl itself refused to follow to (never requested either way)
    const std::string from = t.last_redirect_from.empty() ? t.effective_url() : t.last_redirect_from;
    return context(for_url(FOLLOWING_REDIRECT_ERROR, from), InstallerError(t.transport_text()));
  }
  return context(for_url(SENDING_REQUEST_ERROR, url), InstallerError(t.transport_text()));
}

}  // namespace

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
  const long code = transfer_->status;
  if (code < 400 || code > 599) return {};
  return fail(for_url(http_status_error(code, transfer_->reason), transfer_->url));
}

Result<std::size_t> HttpResponse::read(std::span<std::byte> buffer) {
  detail::Transfer& t = *transfer_;
  if (buffer.empty()) return std::size_t{0};
  std::size_t count = t.body.take_kept(buffer);
  if (count > 0) return count;
  if (t.done) {
    if (t.result != CURLE_OK) return body_failure(t);
    return std::size_t{0};
  }
  t.body.lend(buffer);
  // the idle limit restarts with every read: a slow body that keeps arriving is never cut off
  auto deadline = Clock::now() + t.core->limits.request;
  bool in_time = t.drive(deadline, [&] { return t.body.lent_filled() > 0; });
  // Take what else has already arrived, without waiting: fuller reads mean fewer writes and
  // fewer hand-overs per megabyte (curl delivers TLS records of at most 16 KiB at a time).
  while (in_time && !t.done && t.body.lent_filled() > 0 && !t.body.lent_full()) {
    const std::size_t before = t.body.lent_filled();
    t.perform();
    if (t.body.lent_filled() == before) break;
  }
  count = t.body.give_back();
  if (count > 0) return count;
  if (!in_time) {
    return fail(context(READING_BODY_ERROR,
                        InstallerError(no_data_received_for(t.core->limits.request))));
  }
  if (t.result != CURLE_OK) return body_failure(t);
  return std::size_t{0};
}

Result<std::string> HttpResponse::read_to_end() {
  detail::Transfer& t = *transfer_;
  auto deadline = Clock::now() + t.core->limits.request;
  // the whole body is wanted: let curl hand everything to the kept bytes
  bool in_time = t.drive(deadline, [] { return false; });
  if (!in_time) return fail(DECODING_BODY_ERROR);
  if (t.result != CURLE_OK) return body_failure(t);
  return t.body.take_all_kept();
}

// ---- HttpsClient ----------------------------------------------------------------------------

HttpsClient::HttpsClient(std::unique_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpResponse> HttpsClient::get(const std::string& url) {
  TRY(check_address(url));

  auto transfer = std::make_unique<detail::Transfer>();
  detail::Transfer& t = *transfer;
  t.requested_url = url;
  t.easy.reset(curl().easy_init());
  if (!t.easy) return fail(context(BUILDER_ERROR, InstallerError(std::string(NO_TRANSFER))));

  const TransferCallbacks callbacks{&detail::Transfer::on_header,
                                            &detail::Transfer::on_body, &t};
  if (CURLcode setup = configure_transfer(t.easy.get(), url, core_->limits.connect, core_->roots,
                                          callbacks);
      setup != CURLE_OK) {
    return fail(context(BUILDER_ERROR, InstallerError(describe_curl_result(setup))));
  }
  if (CURLMcode code = curl().multi_add_handle(core_->multi.get(), t.easy.get()); code != CURLM_OK) {
    return fail(context(for_url(SENDING_REQUEST_ERROR, url),
                        InstallerError(curl().multi_strerror(code))));
  }
  t.core = core_.get();

  auto deadline = Clock::now() + core_->limits.request;
  bool in_time = t.drive(deadline, [&] { return t.head_complete; });
  if (!t.head_complete) {
    if (!in_time) {
      return fail(context(for_url(SENDING_REQUEST_ERROR, url),
                          InstallerError(no_response_within(core_->limits.request))));
    }
    // ended without a whole header block (an empty answer is reported by curl, so this is rare)
    if (t.result == CURLE_OK && !t.head_failure) t.complete_head_early();
  }
  if (t.head_failure || !t.head_complete) return fail(headless_failure(t));
  return HttpResponse(std::move(transfer));
}

Result<HttpsClient> build_http_client(const std::string& curl_library, std::string_view roots_pem,
                                      ClientLimits limits) {
  // the worker's first client loads libcurl; the window never waits for it
  if (Result<const CurlLibrary*> library = load_curl_library(curl_library); !library) {
    return fail(std::move(library.error()));
  }
  PrivateRoots roots = TRY(PrivateRoots::create(roots_pem));
  auto core = std::make_unique<detail::ClientCore>(limits, std::move(roots));
  core->multi.reset(curl().multi_init());
  if (!core->multi) return fail(NO_TRANSFER_MACHINERY);
  return HttpsClient(std::move(core));
}

}  // namespace velmarion
