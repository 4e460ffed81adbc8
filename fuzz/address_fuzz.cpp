// Fuzzes the release address rules. The two addresses formed from any pair of variable values
// end in the fixed file name and query, and an address the HTTPS rule lets through is either
// HTTPS or one that curl's own URL parser sends to 127.0.0.1 and nowhere else.
#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "release/source.hpp"

namespace {

constexpr std::string_view CHANNEL_SUFFIX = "/darwin-x86_64.json";
constexpr std::string_view API_SUFFIX =
    "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The host curl would connect to for `address`, or nothing when curl refuses the address.
std::unique_ptr<char, CurlTextDeleter> host_of(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  return std::unique_ptr<char, CurlTextDeleter>(host);
}

void check_rule(const std::string& address) {
  if (!velmarion::is_allowed_release_address(address)) return;
  if (address.starts_with("https://")) return;
  if (!address.starts_with("http://127.0.0.1:")) std::abort();
  // a NUL ends the address for curl; what comes before it is what would be requested
  const std::string requested = address.substr(0, address.find('\0'));
  auto host = host_of(requested);
  if (host && std::string_view(host.get()) != "127.0.0.1") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  velmarion::ReleaseSource source;
  source.channel_url = input.ConsumeRandomLengthString(512);
  source.api_base_url = input.ConsumeRemainingBytesAsString();

  const auto addresses = velmarion::manifest_addresses(source);
  const std::string& channel = addresses[0];
  const std::string& api = addresses[1];
  if (!channel.ends_with(CHANNEL_SUFFIX) || !api.ends_with(API_SUFFIX)) std::abort();
  // only trailing slashes go: the rest of the value is the address's beginning, unchanged
  const std::string_view channel_base(channel.data(), channel.size() - CHANNEL_SUFFIX.size());
  if (!source.channel_url.starts_with(channel_base)) std::abort();
  if (source.channel_url.substr(channel_base.size()).find_first_not_of('/') != std::string::npos) {
    std::abort();
  }

  check_rule(channel);
  check_rule(api);
  check_rule(source.channel_url);
  return 0;
}
