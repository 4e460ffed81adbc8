/*
 * Turns libcurl's numeric results into fixed phrases that callers place beneath a context naming
 * the step and often the address. Transfer and option codes go through a switch, while the URL
 * parser's codes, a separate enumeration, collapse to two phrases.
 */
#include "net/curl_texts.hpp"

namespace velmarion {

std::string describe_curl_result(CURLcode code) {
  switch (code) {
    // Also the result when libcurl itself refuses a redirect's scheme; headless_failure then names
    // the redirecting address around this text.
    case CURLE_UNSUPPORTED_PROTOCOL: return "protocol not allowed";
    case CURLE_URL_MALFORMAT: return "malformed address";
    case CURLE_NOT_BUILT_IN: return "not supported by the loaded libcurl";
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve the proxy's host name";
    case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve the host name";
    case CURLE_COULDNT_CONNECT: return "could not connect to the server";
    case CURLE_WEIRD_SERVER_REPLY: return "the server's answer is not HTTP";
    case CURLE_HTTP2: return "HTTP/2 framing error";
    case CURLE_PARTIAL_FILE: return "the body ended before its announced length";
    case CURLE_WRITE_ERROR: return "the received data was not taken";
    case CURLE_OUT_OF_MEMORY: return "out of memory";
    // The connect limit is the one handed to configure_transfer; waits for a head or for body data
    // are timed by the client, which has its own texts for them.
    case CURLE_OPERATION_TIMEDOUT: return "timed out while connecting";
    case CURLE_ABORTED_BY_CALLBACK: return "aborted";
    // The 10 is plain text here, so it has to change together with the redirect limit set on the
    // transfer.
    case CURLE_TOO_MANY_REDIRECTS: return "more than 10 redirects";
    case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR: return "failed sending data to the server";
    case CURLE_RECV_ERROR: return "failed receiving data from the server";
    case CURLE_SSL_CONNECT_ERROR: return "the TLS handshake failed";
    case CURLE_SSL_CIPHER: return "no TLS cipher in common with the server";
    case CURLE_PEER_FAILED_VERIFICATION: return "the server's certificate was not accepted";
    case CURLE_BAD_CONTENT_ENCODING: return "unknown or broken content or transfer encoding";
    case CURLE_SSL_CACERT_BADFILE: return "the built-in root certificates could not be read";
    case CURLE_SSL_SHUTDOWN_FAILED: return "the TLS connection did not close cleanly";
    case CURLE_SSL_ISSUER_ERROR: return "the server's certificate issuer was not accepted";
    case CURLE_SSL_INVALIDCERTSTATUS: return "the server's certificate status was not accepted";
    case CURLE_HTTP2_STREAM: return "HTTP/2 stream error";
    case CURLE_PROXY: return "the proxy refused the connection";
    // Needs a successful load_curl_library beforehand, as curl() reads the loaded function table.
    default: return curl().easy_strerror(code);
  }
}

// Only for failures: CURLUE_OK would come out as "malformed address" too, so check_address tests
// the code first.
std::string describe_url_result(CURLUcode code) {
  // One text for every refusal: libcurl 7.64.1 calls most of them malformed input, later
  // versions tell a bad host from a bad port or scheme, and the texts must not differ.
  return code == CURLUE_OUT_OF_MEMORY ? "out of memory" : "malformed address";
}

}  // namespace velmarion
