/* A libcurl that answers as 7.64.1, the oldest the installer's Macs ship: it passes to the
 * system's libcurl what 7.64.1 had, and lacks or refuses everything that came after it. The
 * functions of later versions are not here at all (curl_multi_poll, curl_url_strerror, ...),
 * setopt and getinfo refuse the options and infos of later versions as 7.64.1 did
 * (CURLE_UNKNOWN_OPTION), the URL parser's newer, finer error codes become the coarse
 * CURLUE_MALFORMED_INPUT of 7.64.1, and curl_version_info reports 7.64.1, its structure age and
 * only the features it knew. Like the build macOS 11 ships (on Apple's TLS library, which has
 * no folders of roots) it also refuses CURLOPT_CAPATH. Tests load it in place of the system's
 * libcurl. */
#define CURL_DISABLE_DEPRECATION 1
#define CURL_DISABLE_TYPECHECK 1 /* these are the functions the type checks wrap */
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* the last option and info numbers 7.64.1 knew: CURLOPT_ALTSVC (287), CURLINFO_APPCONNECT_TIME_T */
#define LAST_OPTION_NUMBER 287
#define LAST_INFO_NUMBER 56
/* CURLUE_NO_FRAGMENT was its last URL error code, CURLUPART_FRAGMENT its last part */
#define LAST_URL_CODE CURLUE_NO_FRAGMENT
#define LAST_URL_PART CURLUPART_FRAGMENT
/* CURL_VERSION_ALTSVC (1 << 24) was its last feature bit */
#define KNOWN_FEATURES ((1 << 25) - 1)

static struct {
  CURLcode (*global_init)(long);
  curl_version_info_data* (*version_info)(CURLversion);
  const char* (*easy_strerror)(CURLcode);
  CURL* (*easy_init)(void);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  CURLM* (*multi_init)(void);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_wait)(CURLM*, struct curl_waitfd*, unsigned int, int, int*);
  CURLMcode (*multi_timeout)(CURLM*, long*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLU* (*url)(void);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
} real;
static curl_version_info_data reported;
static pthread_once_t opened = PTHREAD_ONCE_INIT;

static void* find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "curl 7.64.1 stand-in: %s has no %s\n", VELMARION_FORWARD_TO, name);
    abort();
  }
  return symbol;
}

#define FIND(field, name) *(void**)(&real.field) = find(library, name)

static void open_real(void) {
  void* library = dlopen(VELMARION_FORWARD_TO, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "curl 7.64.1 stand-in: %s\n", dlerror());
    abort();
  }
  FIND(global_init, "curl_global_init");
  FIND(version_info, "curl_version_info");
  FIND(easy_strerror, "curl_easy_strerror");
  FIND(easy_init, "curl_easy_init");
  FIND(easy_setopt, "curl_easy_setopt");
  FIND(easy_getinfo, "curl_easy_getinfo");
  FIND(easy_cleanup, "curl_easy_cleanup");
  FIND(multi_init, "curl_multi_init");
  FIND(multi_add_handle, "curl_multi_add_handle");
  FIND(multi_remove_handle, "curl_multi_remove_handle");
  FIND(multi_perform, "curl_multi_perform");
  FIND(multi_wait, "curl_multi_wait");
  FIND(multi_timeout, "curl_multi_timeout");
  FIND(multi_info_read, "curl_multi_info_read");
  FIND(multi_strerror, "curl_multi_strerror");
  FIND(multi_cleanup, "curl_multi_cleanup");
  FIND(url, "curl_url");
  FIND(url_set, "curl_url_set");
  FIND(url_get, "curl_url_get");
  FIND(url_cleanup, "curl_url_cleanup");
  FIND(free, "curl_free");
  reported = *real.version_info(CURLVERSION_NOW);
  reported.age = CURLVERSION_FIFTH;
  reported.version = "7.64.1";
  reported.version_num = 0x074001;
  reported.features &= KNOWN_FEATURES;
}

/* Everything starts with curl_global_init or curl_version_info; the rest may assume it. */
CURLcode curl_global_init(long flags) {
  pthread_once(&opened, open_real);
  return real.global_init(flags);
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  (void)stamp;
  pthread_once(&opened, open_real);
  return &reported;
}

const char* curl_easy_strerror(CURLcode code) { return real.easy_strerror(code); }
CURL* curl_easy_init(void) { return real.easy_init(); }
void curl_easy_cleanup(CURL* easy) { real.easy_cleanup(easy); }
CURLM* curl_multi_init(void) { return real.multi_init(); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return real.multi_add_handle(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return real.multi_remove_handle(multi, easy);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) { return real.multi_perform(multi, running); }
CURLMcode curl_multi_wait(CURLM* multi, struct curl_waitfd* extra, unsigned int count, int timeout,
                          int* ready) {
  return real.multi_wait(multi, extra, count, timeout, ready);
}
CURLMcode curl_multi_timeout(CURLM* multi, long* timeout) { return real.multi_timeout(multi, timeout); }
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) { return real.multi_info_read(multi, queued); }
const char* curl_multi_strerror(CURLMcode code) { return real.multi_strerror(code); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return real.multi_cleanup(multi); }
CURLU* curl_url(void) { return real.url(); }
void curl_url_cleanup(CURLU* url) { real.url_cleanup(url); }
void curl_free(void* pointer) { real.free(pointer); }

static CURLUcode as_7_64_1(CURLUcode code) { return code > LAST_URL_CODE ? CURLUE_MALFORMED_INPUT : code; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  if (part > LAST_URL_PART) return CURLUE_UNKNOWN_PART;
  return as_7_64_1(real.url_set(url, part, content, flags));
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  if (part > LAST_URL_PART) return CURLUE_UNKNOWN_PART;
  return as_7_64_1(real.url_get(url, part, content, flags));
}

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  if (option % 10000 > LAST_OPTION_NUMBER) return CURLE_UNKNOWN_OPTION;
  if (option == CURLOPT_CAPATH || option == CURLOPT_PROXY_CAPATH) {
    /* refused as that TLS library refuses it, and, as there, no folder of roots is trusted */
    real.easy_setopt(easy, option, (char*)NULL);
    return CURLE_NOT_BUILT_IN;
  }
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real.easy_setopt(easy, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = real.easy_setopt(easy, option, va_arg(arguments, curl_off_t));
  } else {
    result = real.easy_setopt(easy, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  if ((info & CURLINFO_MASK) > LAST_INFO_NUMBER) return CURLE_UNKNOWN_OPTION;
  va_list arguments;
  va_start(arguments, info);
  CURLcode result = real.easy_getinfo(easy, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}
