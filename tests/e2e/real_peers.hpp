// Real peers that nobody here wrote, for tests: nginx serving a folder over HTTPS with HTTP/2,
// and tinyproxy as a CONNECT proxy. Each is started by the test with a private configuration
// in a scratch folder, on a free loopback port, as the current user and in the foreground, and
// is stopped when its object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawned_process.hpp"

namespace velmarion::testing {

inline constexpr const char* NGINX_PROGRAM = "/usr/sbin/nginx";
inline constexpr const char* TINYPROXY_PROGRAM = "/usr/bin/tinyproxy";

// A loopback port that was free a moment ago.
int free_loopback_port();

// Debian's own /etc/nginx/nginx.conf with `site` (the text of a conf.d file) as its only site:
// its conf.d and sites-enabled includes give way to `scratch`/site.conf, and the pid, logs and
// temporary files go to `scratch` too. Returns the main file's path. Throws when Debian's file
// no longer has the lines this replaces.
std::filesystem::path debian_nginx_configuration(const std::string& site,
                                                 const std::filesystem::path& scratch);

class NginxServer {
 public:
  // Serves the files under `root` read-only at https://127.0.0.1:PORT/ with the certificate
  // chain and key given; its configuration, logs and temporary files go to `scratch`. Throws
  // std::runtime_error, with nginx's own words, when it does not start.
  NginxServer(const std::filesystem::path& root, const std::filesystem::path& certificate,
              const std::filesystem::path& key, const std::filesystem::path& scratch);
  // nginx with the whole `configuration` (which sets its own logs), in the foreground; `port`
  // is one it listens on (url() names it). Its output goes to `scratch`.
  NginxServer(const std::filesystem::path& configuration, int port,
              const std::filesystem::path& scratch);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string url(std::string_view path) const;
  // One line per request answered: "PROTOCOL METHOD URI STATUS", e.g. "HTTP/2.0 GET /x 200".
  std::string access_log() const;

 private:
  // starts nginx with these arguments and the ones every run takes, and waits for its port
  void start(std::vector<std::string> arguments);

  std::filesystem::path scratch_;
  int port_ = 0;
  std::unique_ptr<SpawnedProcess> process_;
};

class TinyProxy {
 public:
  // A forward proxy on 127.0.0.1 that accepts clients from there and tunnels CONNECT to any
  // port; its configuration and log go to `scratch`.
  explicit TinyProxy(const std::filesystem::path& scratch);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // "http://127.0.0.1:PORT", for HTTPS_PROXY.
  std::string url() const;
  std::string log() const;

 private:
  std::filesystem::path scratch_;
  int port_ = 0;
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace velmarion::testing
