#include "net/curl_library.hpp"

#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace velmarion {
namespace {

struct Loaded {
  CurlLibrary library;
  CurlWays ways;
};

constexpr unsigned int CURL_7_66 = 0x074200;
constexpr unsigned int CURL_7_77 = 0x074d00;
constexpr unsigned int CURL_7_85 = 0x075500;

// Tries, on a scratch transfer, the options whose support depends on the version and on the TLS
// library; nothing of it stays.
CurlWays decide_ways(const CurlLibrary& library) {
  CurlWays ways;
  const curl_version_info_data* info = library.version_info(CURLVERSION_NOW);
  // every version fills the first fields, whatever stamp it is given
  ways.version = info->version_num;
  ways.description = std::string(info->version) + " (" +
                     (info->ssl_version != nullptr ? info->ssl_version : "no TLS") + ")";
  ways.https_proxy = (info->features & CURL_VERSION_HTTPS_PROXY) != 0;
  ways.multi_poll = ways.version >= CURL_7_66 && library.multi_poll != nullptr;

  auto cleanup = [&](CURL* easy) { library.easy_cleanup(easy); };
  std::unique_ptr<CURL, decltype(cleanup)> probe(library.easy_init(), cleanup);
  if (!probe) return ways;
  auto accepts = [&](CURLoption option, auto value) {
    return library.easy_setopt(probe.get(), option, value) == CURLE_OK;
  };
  ways.protocols_as_text = ways.version >= CURL_7_85 && accepts(CURLOPT_PROTOCOLS_STR, "https");
  ways.clears_ca_path = accepts(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  char byte = 0;
  curl_blob blob{&byte, 1, CURL_BLOB_NOCOPY};
  ways.roots_as_blob = ways.version >= CURL_7_77 && accepts(CURLOPT_CAINFO_BLOB, &blob) &&
                       (!ways.https_proxy || accepts(CURLOPT_PROXY_CAINFO_BLOB, &blob));
  return ways;
}

Result<Loaded> load(const char* name) {
  if (name == nullptr) return fail(InstallerError("libcurl has not been loaded"));
  CurlLibrary library = TRY(open_curl_library(name));
  // The library stays loaded for the rest of the process; it is never closed.
  if (CURLcode code = library.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(InstallerError(library.easy_strerror(code)));
  }
  CurlWays ways = decide_ways(library);
  return Loaded{library, std::move(ways)};
}

// The first call loads `name`; every later call returns that outcome, whatever it names.
const Result<Loaded>& loaded(const char* name) {
  static const Result<Loaded> value = load(name);  // once, whichever thread comes first
  return value;
}

}  // namespace

Result<CurlLibrary> open_curl_library(const char* name) {
  ::dlerror();
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return fail(InstallerError(reason != nullptr ? reason : std::string("cannot load ") + name));
  }
  CurlLibrary library{};
  std::string missing;
  auto find_optional = [&](auto& function, const char* symbol) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, symbol));
  };
  auto find = [&](auto& function, const char* symbol) {
    find_optional(function, symbol);
    if (function == nullptr && missing.empty()) missing = symbol;
  };
  find(library.global_init, "curl_global_init");
  find(library.version_info, "curl_version_info");
  find(library.easy_strerror, "curl_easy_strerror");
  find(library.easy_init, "curl_easy_init");
  find(library.easy_setopt, "curl_easy_setopt");
  find(library.easy_getinfo, "curl_easy_getinfo");
  find(library.easy_cleanup, "curl_easy_cleanup");
  find(library.multi_init, "curl_multi_init");
  find(library.multi_add_handle, "curl_multi_add_handle");
  find(library.multi_remove_handle, "curl_multi_remove_handle");
  find(library.multi_perform, "curl_multi_perform");
  find(library.multi_wait, "curl_multi_wait");
  find(library.multi_timeout, "curl_multi_timeout");
  find(library.multi_info_read, "curl_multi_info_read");
  find(library.multi_strerror, "curl_multi_strerror");
  find(library.multi_cleanup, "curl_multi_cleanup");
  find(library.url, "curl_url");
  find(library.url_set, "curl_url_set");
  find(library.url_get, "curl_url_get");
  find(library.url_cleanup, "curl_url_cleanup");
  find(library.free, "curl_free");
  find_optional(library.multi_poll, "curl_multi_poll");
  if (!missing.empty()) {
    ::dlclose(handle);
    return fail(InstallerError(std::string(name) + " has no " + missing));
  }
  return library;
}

Result<const CurlLibrary*> load_curl_library(const std::string& name) {
  const Result<Loaded>& value = loaded(name.c_str());
  // by hand: the loaded library stays where it is, once per process; TRY would copy the result
  if (!value) return fail(value.error());
  return &value->library;
}

const CurlLibrary& curl() { return loaded(nullptr)->library; }
const CurlWays& curl_ways() { return loaded(nullptr)->ways; }

}  // namespace velmarion
