#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "support/cloexec.hpp"
#include "support/paths.hpp"

namespace velmarion::testing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The views point into `head`, which must outlive them. For "a\r\nb" the loop yields "a" and "b";
// `start` is then 6, past the size of 4, which ends it.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  auto lines = head_lines(head);
  std::string wanted = lower(name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (lower(lines[i].substr(0, colon)) == wanted) {
      return std::string(trim(lines[i].substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::vector<std::string> Request::header_names() const {
  std::vector<std::string> names;
  auto lines = head_lines(head);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon != std::string_view::npos) names.push_back(lower(lines[i].substr(0, colon)));
  }
  return names;
}

// ---- Connection -----------------------------------------------------------------------------

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (dropped_ || server_.stopping_) return false;
    // SSL_write() takes an int, so a piece is at most 1 MiB; a body of 2.5 MiB takes at least
    // three rounds, each checking for a stop first.
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    int written;
    if (ssl_) {
      written = SSL_write(static_cast<SSL*>(ssl_), bytes.data(), chunk);
    } else {
      written = static_cast<int>(::send(fd_, bytes.data(), static_cast<std::size_t>(chunk),
                                        MSG_NOSIGNAL));
    }
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// `headers` must be empty or whole lines that each end in "\r\n", because the last "\r\n" has to
// form the blank line that ends the head.
bool Connection::write_head(int status, std::string_view reason, std::string_view headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) head += " " + std::string(reason);
  head += "\r\n";
  head += headers;
  head += "\r\n";
  return write(head);
}

bool Connection::respond(int status, std::string_view reason, std::string_view body,
                         std::string_view extra_headers) {
  std::string headers = "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n" + std::string(extra_headers);
  return write_head(status, reason, headers) && write(body);
}

bool Connection::write_chunk(std::string_view bytes) {
  char size[32];
  // The size is hexadecimal: 26 bytes give "1a". With no bytes the output is "0\r\n\r\n", the end
  // of a chunked body.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return write(size) && write(bytes) && write("\r\n");
}

bool Connection::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  // wait_for() returns the predicate's value, so the result is true after the full pause and false
  // when the server stops. The mutex is released during the wait.
  return !server_.stop_signal_.wait_for(lock, duration, [&] { return server_.stopping_.load(); });
}

void Connection::drop() {
  if (dropped_) return;
  // From here write() fails and serve() skips the TLS goodbye; the descriptor stays open until
  // serve() closes it.
  dropped_ = true;
  // a reset rather than an orderly close, so nothing looks like a clean end of the body
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::shutdown(fd_, SHUT_RDWR);
}

// ---- LoopbackServer -------------------------------------------------------------------------

LoopbackServer::LoopbackServer(Handler handler, Certificate certificate)
    : handler_(std::move(handler)), certificate_(certificate) {
  // TLS writes to a peer that has gone would otherwise end the whole test process
  ::signal(SIGPIPE, SIG_IGN);
  if (certificate_ != Certificate::PlainHttp) {
    const char* name = certificate_ == Certificate::Trusted     ? "loopback"
                       : certificate_ == Certificate::WrongHost ? "wrong-host"
                                                                : "untrusted-loopback";
    std::string cert = material((std::string(name) + ".pem").c_str()).string();
    std::string key = material((std::string(name) + "-key.pem").c_str()).string();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load " + cert);
    }
    ssl_context_ = context;
  }
  listen_fd_ = cloexec_socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname() reports below, so several
  // servers can run at once.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // Connection threads use the TLS context, so they must have ended before it is freed.
  stop();
  if (ssl_context_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_context_));
}

void LoopbackServer::stop() {
  {
    // Raising the flag and walking the list under one lock leaves no gap, because accept_loop()
    // adds a descriptor only after seeing the flag clear under the same lock. Later calls return
    // at once.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_signal_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join no new connection thread can appear, so the list taken below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  // Joined without the lock, as serve() takes it before it ends. A handler must not call stop(),
  // since its own thread is among those joined.
  for (auto& thread : threads) thread.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  std::string scheme = certificate_ == Certificate::PlainHttp ? "http" : "https";
  return scheme + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 100 ms timeout lets the loop notice `stopping_` even when no client comes.
    int ready = ::poll(&waiting, 1, 100);
    if (stopping_) return;
    if (ready <= 0) continue;
    int fd = cloexec_accept(listen_fd_);
    if (fd < 0) continue;
    int yes = 1;
    // Small writes leave at once, so chunks and pauses reach the client as the handler makes them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(mutex_);
    // stop() may have run since the check above; it would not know this descriptor, and nothing
    // would wake its thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (ssl_context_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_context_));
    SSL_set_fd(ssl, fd);
  }
  Connection connection(*this, fd, ssl);
  bool ready = !ssl || SSL_accept(ssl) == 1;
  std::string head;
  // The blank line may be split between two reads, so the whole head is searched again each time.
  while (ready && head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
    char buffer[4096];
    int count = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                    : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
    if (count <= 0) {
      ready = false;
      break;
    }
    head.append(buffer, static_cast<std::size_t>(count));
  }
  if (ready) {
    // Keeps the last header's "\r\n" and drops the blank line with anything read after it.
    head.resize(head.find("\r\n\r\n") + 2);
    Request& request = connection.request_;
    request.head = head;
    std::string_view first(head);
    first = first.substr(0, first.find("\r\n"));
    std::size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    std::string_view rest = first.substr(space + 1);
    request.target = std::string(rest.substr(0, rest.find(' ')));
    {
      // Recorded before the handler runs, so a test can see a request whose answer is still under
      // way.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    handler_(connection);
    if (ssl && !connection.dropped_) SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
  // Removing and closing under one lock keeps stop() from shutting down a number the system has
  // already given to another descriptor.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace velmarion::testing
