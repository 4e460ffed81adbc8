// serve: the files of a release folder over HTTPS on the loopback address, read-only.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "command.hpp"
#include "base/unique_fd.hpp"
#include "file_reading.hpp"
#include "served_path.hpp"
#include "staged_file.hpp"

namespace velmarion::release_tool {
namespace {

namespace fs = std::filesystem;

constexpr OptionSpec OPTIONS[] = {{"root", 0, true},
                                  {"cert", 0, true},
                                  {"key", 0, true},
                                  {"port", 0, true},
                                  {"port-file", 0, true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release serve --root DIR --cert PEM --key PEM [--port N] [--port-file FILE]\n"
    "\n"
    "Serves the files of DIR (darwin-x86_64.json and the package) read-only over HTTPS on\n"
    "127.0.0.1, for a local release service. Only GET; nothing outside DIR; no listings. Prints\n"
    "the port on standard output and runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --root DIR         the release folder\n"
    "  --cert PEM         the server certificate chain for 127.0.0.1\n"
    "  --key PEM          its private key\n"
    "  --port N           the port; default 0, any free port\n"
    "  --port-file FILE   also write the port to FILE once the server listens\n";

constexpr std::string_view LOOPBACK = "127.0.0.1";
constexpr std::size_t SEND_CHUNK_SIZE = 65536;
// cpp-httplib closes a connection after 5 s without progress; a client that pauses between
// reads (a busy disk, a debugger) should not lose its download for that.
constexpr time_t WRITE_TIME_LIMIT_SECONDS = 60;
// An idle kept-alive connection holds up the stop, so it is let go soon.
constexpr time_t KEEP_ALIVE_SECONDS = 2;
// No request this server answers has a body; cpp-httplib would otherwise read any size into memory.
constexpr std::size_t MAX_REQUEST_BODY = 4096;

void plain_response(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

void serve_request(const fs::path& root, const httplib::Request& request,
                   httplib::Response& response) {
  if (request.method != "GET") {
    response.set_header("Allow", "GET");
    plain_response(response, 405, "only GET is served");
    return;
  }
  const std::optional<fs::path> file = resolve_served_path(root, request.path);
  if (!file) return plain_response(response, 404, "not found");
  auto opened = std::make_shared<UniqueFd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (opened->get() < 0 || ::fstat(opened->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return plain_response(response, 404, "not found");
  }
  // Streamed in chunks from the descriptor: a package of a gigabyte is never held in memory.
  // A file that shrinks while it is sent ends the connection early, which the client sees.
  response.set_content_provider(
      static_cast<std::size_t>(info.st_size), std::string(content_type_of(*file)),
      [opened](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min(length, SEND_CHUNK_SIZE));
        const ssize_t count = ::pread(opened->get(), buffer.data(), buffer.size(),
                                      static_cast<off_t>(offset));
        if (count <= 0) return false;
        return sink.write(buffer.data(), static_cast<std::size_t>(count));
      });
}

tl::expected<int, CommandFailure> read_port(const ParsedArguments& arguments) {
  const std::optional<std::string> text = arguments.value("port");
  if (!text) return 0;
  int port = -1;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (error != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535) {
    return tl::unexpected(CommandFailure{EXIT_USAGE, "--port must be a number from 0 to 65535"});
  }
  return port;
}

CommandResult run(const ParsedArguments& arguments) {
  const std::string root_argument = TRY(required(arguments, "root"));
  const std::string cert = TRY(required(arguments, "cert"));
  const std::string key = TRY(required(arguments, "key"));
  const int port = TRY(read_port(arguments));
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);

  std::error_code error;
  const fs::path root = fs::canonical(root_argument, error);
  if (error || !fs::is_directory(root, error)) {
    return failure(InstallerError(root_argument + " is not a directory"));
  }
  for (const std::string& pem : {cert, key}) TRY(read_text_file(pem));

  // SIGINT and SIGTERM are taken by sigwait below; every thread the server starts inherits the
  // mask, so none of them is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // a client that goes away mid-response must not end the server
  ::signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    return failure(InstallerError("cannot use the certificate " + cert + " with the key " + key));
  }
  server.set_write_timeout(WRITE_TIME_LIMIT_SECONDS);
  server.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  server.set_payload_max_length(MAX_REQUEST_BODY);
  server.set_pre_routing_handler([&root](const httplib::Request& request, httplib::Response& response) {
    serve_request(root, request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "velmarion-release: %s %s %d\n", request.method.c_str(),
                 request.path.c_str(), response.status);
  });

  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(std::string(LOOPBACK));
  } else if (!server.bind_to_port(std::string(LOOPBACK), port)) {
    bound = -1;
  }
  if (bound < 0) {
    return failure(InstallerError("cannot listen on " + std::string(LOOPBACK) + ":" +
                                  std::to_string(port)));
  }
  if (const std::optional<std::string> port_file = arguments.value("port-file")) {
    StagedFile file = TRY(StagedFile::write(*port_file, std::to_string(bound) + "\n", 0644));
    TRY(file.commit(Replace::Allowed));
  }
  std::fprintf(stdout, "%d\n", bound);
  std::fflush(stdout);
  std::fprintf(stderr, "velmarion-release: serving %s at https://%s:%d/ until SIGTERM or SIGINT\n",
               root.c_str(), LOOPBACK.data(), bound);

  std::atomic<bool> stopping{false};
  bool listened = true;
  std::thread listener([&] {
    listened = server.listen_after_bind();
    // a server that ends by itself wakes the waiting main thread
    if (!stopping) ::kill(::getpid(), SIGTERM);
  });
  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  stopping = true;
  server.stop();
  listener.join();
  if (!listened) return failure(InstallerError("the server stopped on an error"));
  std::fprintf(stderr, "velmarion-release: stopped by signal %d\n", received);
  return {};
}

}  // namespace

const Command SERVE_COMMAND{"serve", "serve a release folder over HTTPS on 127.0.0.1", USAGE,
                            OPTIONS, run};

}  // namespace velmarion::release_tool
