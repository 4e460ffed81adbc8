// libcurl, loaded when the first HTTPS client is built instead of when the program starts.
// With its TLS, name-resolution and authentication libraries it costs about 10 ms of start-up
// here, all of it before the window's first frame, and only the installation worker needs it:
// loaded by the worker, it no longer delays the window.
#pragma once

#include <curl/curl.h>

#include "shell/error.hpp"

namespace velmarion {

// The libcurl functions the HTTPS client calls.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  const char* (*easy_strerror)(CURLcode code);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  const char* (*multi_strerror)(CURLMcode code);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
  void (*url_cleanup)(CURLU* url);
  void (*free)(void* pointer);
};

// The library this build loads (its shared-object name, found the way the dynamic linker would).
inline constexpr const char* CURL_LIBRARY_NAME = VELMARION_CURL_LIBRARY;

// Opens the shared library `name` and finds every function above in it; nothing is initialised.
// Fails with the loader's description, or names the first function the library lacks.
Result<CurlLibrary> open_curl_library(const char* name);

// libcurl for this process: opened and globally initialised by the first call, on whichever
// thread makes it; every later call returns the same library or the same error.
Result<const CurlLibrary*> load_curl_library();

// The library of a successful load_curl_library; only for code that runs after one.
const CurlLibrary& curl();

}  // namespace velmarion
