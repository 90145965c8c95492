// The servers of the remote-input tests, each started by the test on a free
// loopback port and stopped by it: nginx with a configuration the test writes,
// behind it python3's http.server (which answers a range with the whole
// file), and the fault server (fault_server.py) for what nginx will not do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::testing {

// A child process serving on a loopback port until it is stopped.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // Starts `argv`; with `port` 0, reads the port from the first line the
  // child prints, else waits for `port` to take connections. False, with
  // failure() saying why, as soon as the child has ended, or when it did not
  // come up within 10 s (it is then stopped).
  bool start(const std::vector<std::string>& argv, int port);
  const std::string& failure() const { return failure_; }
  // Ends the child (SIGTERM, then SIGKILL) and waits for it.
  void stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

// A loopback port that nothing listens on now.
int free_port();

// nginx serving the files of `root`: ranges and ETags as it makes them, with
// /forbidden/ answering 403, /unauthorized/ 401, and /whole/ passed to
// python3's http.server over the same files. Its configuration, logs and
// pid file are in `dir`.
class Nginx {
 public:
  Nginx(const std::string& root, const std::string& dir);
  bool started() const { return started_; }
  // Why it did not start.
  const std::string& failure() const { return failure_; }
  int port() const { return nginx_.port(); }
  // The address of `path` (with its leading /) on it.
  std::string url(const std::string& path) const;
  // The requests it has answered so far, from its access log, and the body
  // bytes they carried.
  std::uint64_t requests() const;
  std::uint64_t body_bytes() const;
  // The Range header of each request it has answered so far, in order ("-"
  // for one without).
  std::vector<std::string> ranges() const;

 private:
  std::string dir_;
  ServerProcess whole_;
  ServerProcess nginx_;
  bool started_ = false;
  std::string failure_;
};

// The fault server over the files of `root`: see fault_server.py for its
// paths. With `delay_ms`, each request waits that long first.
class FaultServer {
 public:
  explicit FaultServer(const std::string& root, int delay_ms = 0);
  // The fault server as a proxy to the server on loopback port `upstream`,
  // each connection's start and each request held `delay_ms`: its
  // requests() are those it passed on, its peak() the most connections it
  // held at once.
  struct Proxy {
    int upstream = 0;
  };
  FaultServer(Proxy proxy, int delay_ms);
  bool started() const { return started_; }
  const std::string& failure() const { return server_.failure(); }
  int port() const { return server_.port(); }
  std::string url(const std::string& path) const;
  // The requests it has answered so far.
  std::uint64_t requests() const { return number("/count"); }
  // The most requests it has held at once since the last call.
  std::uint64_t peak() const { return number("/peak"); }
  // The requests so far that carried the header `name` (lower case).
  std::uint64_t seen(const std::string& name) const { return number("/seen/" + name); }

 private:
  // The number its page `path` holds.
  std::uint64_t number(const std::string& path) const;

  ServerProcess server_;
  bool started_ = false;
};

}  // namespace tavrel::testing
