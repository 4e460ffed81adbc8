// A loopback HTTPS (or plain HTTP) server for tests, written on raw TLS so that a test decides
// every byte the client sees: status lines, reason phrases, lengths, stalls and broken bodies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmarion::testing {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the whole request head, as received
  // The value of the first header named `name` (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // All header names, lower-cased, in the order sent.
  std::vector<std::string> header_names() const;
};

class LoopbackServer;

// One accepted connection with its request already read. One request per connection.
class Connection {
 public:
  const Request& request() const { return request_; }
  // Writes all of `bytes`; false once the peer is gone or the server is stopping.
  bool write(std::string_view bytes);
  // A whole response with Content-Length and "Connection: close".
  bool respond(int status, std::string_view reason, std::string_view body,
               std::string_view extra_headers = {});
  // A status line and headers only (each header line ends with \r\n), then the blank line.
  bool write_head(int status, std::string_view reason, std::string_view headers);
  // One chunk of a chunked body; an empty chunk ends it.
  bool write_chunk(std::string_view bytes);
  // Sleeps, returning early (false) when the server stops.
  bool pause(std::chrono::milliseconds duration);
  // Drops the TCP connection without a TLS close: the client sees the body cut off.
  void drop();

 private:
  friend class LoopbackServer;
  Connection(LoopbackServer& server, int fd, void* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  LoopbackServer& server_;
  int fd_;
  void* ssl_;  // SSL*, or null for plain HTTP
  bool dropped_ = false;
  Request request_;
};

using Handler = std::function<void(Connection&)>;

class LoopbackServer {
 public:
  enum class Certificate { Trusted, WrongHost, Untrusted, PlainHttp };

  explicit LoopbackServer(Handler handler, Certificate certificate = Certificate::Trusted);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path (http:// for a plain server).
  std::string url(std::string_view path = "/") const;
  // The requests received so far.
  std::vector<Request> requests() const;
  // Stops accepting and ends every connection; called by the destructor.
  void stop();

 private:
  friend class Connection;
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  Certificate certificate_;
  void* ssl_context_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace velmarion::testing
