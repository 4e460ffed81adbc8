/*
 * Loads libcurl at run time and gives the process one shared table of its functions.
 * open_curl_library fills a table from a named library, load adds the global initialisation, and
 * loaded keeps the outcome, success or failure, in a static. load_curl_library turns that outcome
 * into a pointer or an error, while curl dereferences it unchecked and so relies on an earlier
 * success.
 */
#include "release/curl_library.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace velmarion {
namespace {

Result<CurlLibrary> load() {
  Result<CurlLibrary> library = open_curl_library(CURL_LIBRARY_NAME);
  if (!library) return library;
  // The library stays loaded for the rest of the process; it is never closed.
  if (CURLcode code = library->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(InstallerError(library->easy_strerror(code)));
  }
  return library;
}

const Result<CurlLibrary>& loaded() {
  static const Result<CurlLibrary> value = load();  // once, whichever thread comes first
  return value;
}

}  // namespace

Result<CurlLibrary> open_curl_library(const char* name) {
  ::dlerror();
  // RTLD_NOW resolves the library's undefined symbols here, so an unresolved function fails this
  // call and not a later one into libcurl.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so the message is fetched once and kept.
    const char* reason = ::dlerror();
    return fail(InstallerError(reason != nullptr ? reason : std::string("cannot load ") + name));
  }
  CurlLibrary library{};
  std::string missing;
  // The cast takes its type from the field passed in; nothing checks that the symbol name belongs
  // to that field.
  auto find = [&](auto& function, const char* symbol) {
    void* address = ::dlsym(handle, symbol);
    // Only the first gap is kept: a library without curl_url and curl_free is reported as lacking
    // curl_url.
    if (address == nullptr && missing.empty()) missing = symbol;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
  find(library.global_init, "curl_global_init");
  find(library.easy_strerror, "curl_easy_strerror");
  find(library.easy_init, "curl_easy_init");
  find(library.easy_setopt, "curl_easy_setopt");
  find(library.easy_getinfo, "curl_easy_getinfo");
  find(library.easy_cleanup, "curl_easy_cleanup");
  find(library.multi_init, "curl_multi_init");
  find(library.multi_add_handle, "curl_multi_add_handle");
  find(library.multi_remove_handle, "curl_multi_remove_handle");
  find(library.multi_perform, "curl_multi_perform");
  find(library.multi_poll, "curl_multi_poll");
  find(library.multi_info_read, "curl_multi_info_read");
  find(library.multi_strerror, "curl_multi_strerror");
  find(library.multi_cleanup, "curl_multi_cleanup");
  find(library.url, "curl_url");
  find(library.url_set, "curl_url_set");
  find(library.url_get, "curl_url_get");
  find(library.url_strerror, "curl_url_strerror");
  find(library.url_cleanup, "curl_url_cleanup");
  find(library.free, "curl_free");
  if (!missing.empty()) {
    ::dlclose(handle);
    return fail(InstallerError(std::string(name) + " has no " + missing));
  }
  return library;
}

Result<const CurlLibrary*> load_curl_library() {
  const Result<CurlLibrary>& value = loaded();
  if (!value) return fail(value.error());
  // Points into the static held by loaded, so callers share it and must not free it.
  return &*value;
}

const CurlLibrary& curl() { return *loaded(); }

}  // namespace velmarion
