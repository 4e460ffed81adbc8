// libcurl, loaded when the first HTTPS client is built instead of when the program starts.
// With its TLS, name-resolution and authentication libraries it costs about 10 ms of start-up
// here, all of it before the window's first frame, and only the installation worker needs it:
// loaded by the worker, it no longer delays the window.
//
// The library is the system's, from 7.64.1 (the oldest a supported Mac ships) to 8.x, on
// whichever TLS library it was built: what it lacks or refuses is found out once, when it is
// loaded, and the client takes the older way for that (CurlWays).
#pragma once

// Options these headers call deprecated are the fallbacks for libraries older than the headers.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <string>

#include "base/error.hpp"

namespace velmarion {

// The libcurl functions the HTTPS client calls. All are in libcurl 7.62 and later, except the
// ones marked optional, which are null when the library predates them.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  curl_version_info_data* (*version_info)(CURLversion stamp);
  const char* (*easy_strerror)(CURLcode code);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_wait)(CURLM* multi, struct curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready);
  CURLMcode (*multi_timeout)(CURLM* multi, long* timeout_ms);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  const char* (*multi_strerror)(CURLMcode code);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags);
  void (*url_cleanup)(CURLU* url);
  void (*free)(void* pointer);
  // optional: 7.66
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready);
};

// How the loaded library does each thing the client needs, from its version and from what it
// accepts; the requests, limits and texts are the same whichever way is taken.
struct CurlWays {
  unsigned int version = 0;  // as CURL_VERSION_NUM: 0x074001 for 7.64.1
  std::string description;   // "7.88.1 (OpenSSL/3.0.15)": the version and the TLS library
  // CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR (7.85); else the bit-mask options
  bool protocols_as_text = false;
  // CURLOPT_CAINFO_BLOB (7.77, and only on TLS libraries that take it); else a private file
  bool roots_as_blob = false;
  // a TLS connection to a proxy is possible (7.52 and the TLS library): its roots are set too
  bool https_proxy = false;
  // CURLOPT_CAPATH is taken, so the library's default folder of roots must be cleared; a TLS
  // library without folders of roots refuses it (the macOS system one)
  bool clears_ca_path = false;
  // curl_multi_poll (7.66); else curl_multi_wait, waiting out curl's timeout when it has no
  // socket to watch
  bool multi_poll = false;
};

// The library a build loads: its shared-object name, found the way the dynamic linker would.
// Only a test build also honours an environment variable that names another one.
const char* curl_library_name();

// Opens the shared library `name` and finds every function above in it; nothing is initialised.
// Fails with the loader's description, or names the first required function the library lacks.
Result<CurlLibrary> open_curl_library(const char* name);

// libcurl for this process: opened and globally initialised by the first call, on whichever
// thread makes it; every later call returns the same library or the same error.
Result<const CurlLibrary*> load_curl_library();

// The library of a successful load_curl_library, and its ways; only for code that runs after one.
const CurlLibrary& curl();
const CurlWays& curl_ways();

}  // namespace velmarion
