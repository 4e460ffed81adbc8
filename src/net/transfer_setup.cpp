#include "net/transfer_setup.hpp"

#include "net/address_rule.hpp"
#include "net/http_client.hpp"

namespace velmarion {

CURLcode configure_transfer(CURL* easy, const std::string& url,
                            std::chrono::milliseconds connect_limit, const PrivateRoots& roots,
                            const TransferCallbacks& callbacks) {
  // curl copies the blob's description (not the roots: those stay where they are)
  curl_blob blob{const_cast<char*>(roots.pem().data()), roots.pem().size(), CURL_BLOB_NOCOPY};
  const std::string user_agent(USER_AGENT);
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
  // are followed is decided per redirect (the transfer's admit_redirect), this keeps curl to the
  // same schemes.
  const bool loopback = is_loopback_exception_address(url);
  if (curl_ways().protocols_as_text) {
    set(CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
  } else {
    const long protocols = loopback ? CURLPROTO_HTTP | CURLPROTO_HTTPS : CURLPROTO_HTTPS;
    set(CURLOPT_PROTOCOLS, protocols);
    set(CURLOPT_REDIR_PROTOCOLS, protocols);
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  set(CURLOPT_NOSIGNAL, 1L);
  // only the built-in roots: no system file, no system directory
  const char* roots_file = roots.file();
  set(CURLOPT_CAINFO, roots_file);
  if (curl_ways().clears_ca_path) set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (!roots_file) set(CURLOPT_CAINFO_BLOB, &blob);
  if (curl_ways().https_proxy) {
    set(CURLOPT_PROXY_CAINFO, roots_file);
    if (curl_ways().clears_ca_path) set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    if (!roots_file) set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, callbacks.on_header);
  set(CURLOPT_HEADERDATA, callbacks.data);
  set(CURLOPT_WRITEFUNCTION, callbacks.on_body);
  set(CURLOPT_WRITEDATA, callbacks.data);
  return setup;
}

}  // namespace velmarion
