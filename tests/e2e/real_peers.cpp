/*
 * Writes configurations for nginx and tinyproxy, runs the programs as child processes and lets a
 * constructor return only once its port accepts connections. Where the configuration is written
 * here for a new server, the port is picked first because the text has to name it; then come the
 * file, the process and the wait. A program that ends early or never listens becomes an exception
 * carrying its captured error output. Both destructors share one stop routine, and the log methods
 * read their files from the scratch folder anew at each call.
 */
#include "e2e/real_peers.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/files.hpp"

namespace velmarion::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limits the whole wait for the port, not a single attempt.
constexpr auto START_LIMIT = 20s;
// How long a program may take to end by itself after SIGTERM before it is killed.
constexpr auto STOP_LIMIT = 10s;

}  // namespace

// The kernel's pick for a socket bound to port 0.
int free_loopback_port() {
  // Close-on-exec keeps a program spawned at the same time from inheriting the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  // The zeroed structure leaves the port at 0, which asks the kernel to choose one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname overwrites `address` with the port actually bound. It is skipped when bind fails.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  // Checked after the close, so the descriptor is released on the failing path too.
  if (!bound) throw std::runtime_error("cannot find a free loopback port");
  // The socket is closed by now, so the number is not reserved: the program should be started on
  // it soon.
  return ntohs(address.sin_port);
}

namespace {

// A completed TCP connect is enough; no TLS or HTTP is spoken. A socket that cannot be made counts
// as not listening yet, so the caller simply tries again.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Waits until the program listens on `port`; throws with its output when it ends first.
void wait_until_listening(SpawnedProcess& process, int port, const fs::path& output,
                          const char* name) {
  const auto give_up_at = std::chrono::steady_clock::now() + START_LIMIT;
  while (std::chrono::steady_clock::now() < give_up_at) {
    if (accepts_connections(port)) return;
    // A wait of 0ms only asks whether the process has ended. This reports a rejected configuration
    // at once, without using up the 20 seconds.
    if (process.wait_for_end(0ms)) {
      throw std::runtime_error(std::string(name) + " did not start: " + read_file(output));
    }
    // At this pace a silent program is tried up to about 1000 times before the limit.
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error(std::string(name) + " did not listen on port " +
                           std::to_string(port) + ": " + read_file(output));
}

// Run as root, both programs would switch to an unprivileged account of the system; they are
// told to stay the user the test runs as, who can read the test's files.
std::pair<std::string, std::string> current_user_and_group() {
  const passwd* user = ::getpwuid(::geteuid());
  const group* group = ::getgrgid(::getegid());
  // The lookups give null for an id that has no entry in the system's account data, as can happen
  // in a container.
  if (user == nullptr || group == nullptr) throw std::runtime_error("who is the current user?");
  // The C library owns the records and may overwrite them at the next lookup, so the names are
  // copied into strings.
  return {user->pw_name, group->gr_name};
}

// Takes the owner by reference and leaves it empty, so a second call does nothing.
void stop(std::unique_ptr<SpawnedProcess>& process) {
  if (!process) return;
  process->send(SIGTERM);
  // The result is not needed: ended or not, the reset that follows settles it.
  process->wait_for_end(STOP_LIMIT);
  process.reset();  // killed if it is still there
}

}  // namespace

NginxServer::NginxServer(const fs::path& root, const fs::path& certificate, const fs::path& key,
                         const fs::path& scratch)
    : scratch_(scratch), port_(free_loopback_port()) {
  // nginx creates the last folder of a temporary path but not its parents, so `temp` has to exist.
  // This makes the scratch folder as well.
  fs::create_directories(scratch_ / "temp");
  const std::string s = scratch_.string();
  // The temporary paths are all named because nginx's built-in defaults lie in system folders that
  // an ordinary user may not be able to write.
  std::string configuration =
      "pid " + s + "/nginx.pid;\n"
      "error_log " + s + "/error.log info;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format release '$server_protocol $request_method $request_uri $status';\n"
      "  access_log " + s + "/access.log release;\n"
      "  client_body_temp_path " + s + "/temp/body;\n"
      "  proxy_temp_path " + s + "/temp/proxy;\n"
      "  fastcgi_temp_path " + s + "/temp/fastcgi;\n"
      "  uwsgi_temp_path " + s + "/temp/uwsgi;\n"
      "  scgi_temp_path " + s + "/temp/scgi;\n"
      "  types { application/json json; application/gzip gz; }\n"
      "  default_type application/octet-stream;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;\n"
      "    ssl_certificate " + certificate.string() + ";\n"
      "    ssl_certificate_key " + key.string() + ";\n"
      "    root " + root.string() + ";\n"
      "  }\n"
      "}\n";
  // The `user` directive has an effect only when nginx starts as root; otherwise nginx warns and
  // ignores it.
  if (::geteuid() == 0) {
    const auto [user, group] = current_user_and_group();
    // Put in front because the directive belongs to the top level, outside the `events` and `http`
    // blocks.
    configuration = "user " + user + " " + group + ";\n" + configuration;
  }
  write_file(scratch_ / "nginx.conf", configuration);
  start({"-p", s, "-c", (scratch_ / "nginx.conf").string()});
}

// `port` is taken on trust: the wait and url() use it, so it must be one that the configuration
// listens on.
NginxServer::NginxServer(const fs::path& configuration, int port, const fs::path& scratch)
    : scratch_(scratch), port_(port) {
  // Needed even though the configuration comes from elsewhere, as nginx.err is written here.
  fs::create_directories(scratch_);
  // nginx's own prefix: Debian's module lines name their files relative to it
  start({"-c", configuration.string()});
}

void NginxServer::start(std::vector<std::string> arguments) {
  SpawnOptions options;
  options.arguments = std::move(arguments);
  // Sends errors from before the configuration is read to standard error, and so to nginx.err.
  // Without a daemon or a master, nginx stays the one child process that was spawned, so the
  // signal in stop() reaches all of it.
  options.arguments.insert(options.arguments.end(),
                           {"-e", "stderr", "-g", "daemon off; master_process off;"});
  options.standard_error = scratch_ / "nginx.err";
  // Stored before the wait: if the wait throws, the constructor's unwinding destroys the member
  // and the child with it.
  process_ = std::make_unique<SpawnedProcess>(NGINX_PROGRAM, options);
  wait_until_listening(*process_, port_, scratch_ / "nginx.err", "nginx");
}

fs::path debian_nginx_configuration(const std::string& site, const fs::path& scratch) {
  fs::create_directories(scratch / "temp");
  const std::string s = scratch.string();
  std::string configuration = read_file("/etc/nginx/nginx.conf");
  // Stays empty for an ordinary user, which makes the first replacement below delete Debian's
  // `user` line.
  std::string user;
  if (::geteuid() == 0) {
    const auto [name, group] = current_user_and_group();
    user = "user " + name + " " + group + ";";
  }
  // The searched texts must match Debian's file to the letter. The conf.d include sits inside the
  // `http` block, so the temporary paths and the site that replace it land there too.
  const std::pair<std::string, std::string> replacements[] = {
      {"user www-data;", user},
      {"pid /run/nginx.pid;", "pid " + s + "/nginx.pid;"},
      {"error_log /var/log/nginx/error.log;", "error_log " + s + "/error.log info;"},
      {"access_log /var/log/nginx/access.log;", "access_log " + s + "/access.log;"},
      {"include /etc/nginx/conf.d/*.conf;",
       "client_body_temp_path " + s + "/temp/body;\n\tproxy_temp_path " + s +
           "/temp/proxy;\n\tfastcgi_temp_path " + s + "/temp/fastcgi;\n\tuwsgi_temp_path " + s +
           "/temp/uwsgi;\n\tscgi_temp_path " + s + "/temp/scgi;\n\tinclude " + s + "/site.conf;"},
      {"include /etc/nginx/sites-enabled/*;", ""},
  };
  for (const auto& [line, replacement] : replacements) {
    // Finds the first occurrence only. A missing line throws, since skipping it would leave nginx
    // using the system's own logs, pid file or sites.
    const std::size_t at = configuration.find(line);
    if (at == std::string::npos) {
      throw std::runtime_error("/etc/nginx/nginx.conf has no line '" + line + "'");
    }
    configuration.replace(at, line.size(), replacement);
  }
  write_file(scratch / "site.conf", site);
  write_file(scratch / "nginx.conf", configuration);
  // Meant for the constructor that takes a whole configuration, along with the port that `site`
  // listens on.
  return scratch / "nginx.conf";
}

NginxServer::~NginxServer() { stop(process_); }

// The path is appended unchanged, so it has to begin with a slash.
std::string NginxServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// nginx logs a request when it finishes it, so a line can appear slightly after the client has its
// answer. With a configuration passed in, this works only if that one logs to access.log in the
// same scratch folder.
std::string NginxServer::access_log() const { return read_file(scratch_ / "access.log"); }

TinyProxy::TinyProxy(const fs::path& scratch) : scratch_(scratch), port_(free_loopback_port()) {
  fs::create_directories(scratch_);
  // no ConnectPort line: CONNECT is allowed to every port
  std::string configuration = "Port " + std::to_string(port_) +
                              "\n"
                              "Listen 127.0.0.1\n"
                              "Allow 127.0.0.1\n"
                              "Timeout 60\n"
                              "MaxClients 16\n"
                              "LogFile \"" + (scratch_ / "tinyproxy.log").string() + "\"\n"
                              "LogLevel Info\n"
                              "PidFile \"" + (scratch_ / "tinyproxy.pid").string() + "\"\n";
  // Named only for root, as an ordinary user cannot switch accounts anyway.
  if (::geteuid() == 0) {
    const auto [user, group] = current_user_and_group();
    configuration += "User " + user + "\nGroup " + group + "\n";
  }
  write_file(scratch_ / "tinyproxy.conf", configuration);

  SpawnOptions options;
  // `-d` keeps tinyproxy in the foreground, so the spawned process is the proxy itself and stop()
  // signals the right one.
  options.arguments = {"-d", "-c", (scratch_ / "tinyproxy.conf").string()};
  options.standard_error = scratch_ / "tinyproxy.err";
  process_ = std::make_unique<SpawnedProcess>(TINYPROXY_PROGRAM, options);
  wait_until_listening(*process_, port_, scratch_ / "tinyproxy.err", "tinyproxy");
}

TinyProxy::~TinyProxy() { stop(process_); }

// The scheme is plain http even for https targets: the client speaks to the proxy unencrypted and
// runs TLS through the CONNECT tunnel.
std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::log() const { return read_file(scratch_ / "tinyproxy.log"); }

}  // namespace velmarion::testing
