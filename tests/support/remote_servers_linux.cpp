// The servers of the remote-input tests: child processes on loopback ports,
// nginx's configuration written for each test, and the counts read back.
#include "remote_servers_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrel::testing {
namespace {

// A completed connect shows that something listens on the port. The connection is closed again
// without a byte sent, so start() can call this repeatedly while it polls.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

}  // namespace

// The port field stays 0 in the bind, which makes the kernel choose an unused port; getsockname()
// then reads the choice back. The socket is closed before returning so that the server to be
// started can bind the port itself.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);
  return ntohs(address.sin_port);
}

bool ServerProcess::start(const std::vector<std::string>& argv, int port) {
  failure_.clear();
  int out[2];
  if (::pipe(out) != 0) {
    failure_ = "no pipe for " + argv[0] + ": " + std::strerror(errno);
    return false;
  }
  // The child's complaints are kept in memory, to say why it ended; those
  // about connections the tool dropped are never read.
  const int errors = ::memfd_create("server-stderr", MFD_CLOEXEC);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A child whose port is known prints nowhere.
    const int null = ::open("/dev/null", O_WRONLY);
    // Replacing the pipe's write end here means the later dup2 of out[1] onto descriptor 1 sends
    // standard output to /dev/null. With port 0 the pipe stays in place and carries the port line
    // to the parent.
    if (port != 0) ::dup2(null, out[1]);
    ::dup2(errors >= 0 ? errors : null, 2);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // execvp() wants a null-terminated array of mutable pointers; they point into the child's own
    // copy of `argv`.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp() failed. Descriptor 2 is the memory file by now, so this text ends
    // up in failure_ next to "exited with status 127".
    static constexpr char kCannot[] = "cannot run it (not installed?)\n";
    [[maybe_unused]] const ssize_t said = ::write(2, kCannot, sizeof kCannot - 1);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its copy of the write end, so a child that dies without printing gives
  // end of file here rather than a hang. The empty line then converts to port 0, which the loop
  // below never tries to connect to.
  if (port == 0) {
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    port = std::atoi(line.c_str());
  }
  ::close(out[0]);
  port_ = port;
  // What the child wrote on its standard error, on one line.
  const auto said = [errors] {
    std::string text;
    char buffer[4096];
    // The child shares this descriptor's file offset, and its writes leave it at the end of the
    // text. pread() with an explicit offset reads from the beginning without moving it.
    for (ssize_t n; errors >= 0 && (n = ::pread(errors, buffer, sizeof buffer, text.size())) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > 2000) break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text.empty() ? std::string() : ": " + text;
  };
  // 1000 rounds of 10 ms make the 10 s limit. Each round also checks for a child that has ended,
  // so a failed start is reported without waiting out the limit.
  for (int i = 0; i < 1000; ++i) {
    if (port != 0 && accepts(port)) {
      if (errors >= 0) ::close(errors);
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped and its pid may be reused, so stop() must not signal it any more.
      pid_ = -1;
      failure_ = argv[0] +
                 (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                    : " ended by signal " + std::to_string(WTERMSIG(status))) +
                 " before it took connections" + said();
      if (errors >= 0) ::close(errors);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // said() has to run before the descriptor it reads is closed.
  failure_ = argv[0] + " took no connections in 10 s" + said();
  if (errors >= 0) ::close(errors);
  stop();
  return false;
}

// Does nothing without a running child, so repeated calls and the destructor after a failed start
// are harmless. SIGTERM gets 200 rounds of 10 ms, about 2 s, before SIGKILL and a blocking wait.
void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// http.server comes first because nginx's configuration names its port. It is already listening
// when the second free_port() runs, so the two ports differ.
Nginx::Nginx(const std::string& root, const std::string& dir) : dir_(dir) {
  const int whole = free_port();
  if (!whole_.start({"python3", "-m", "http.server", std::to_string(whole), "--bind", "127.0.0.1",
                     "--directory", root},
                    whole)) {
    failure_ = "python3's http.server did not start: " + whole_.failure();
    return;
  }
  const int port = free_port();
  {
    // The inner scope closes the stream, which writes the file out before nginx reads it.
    std::ofstream conf(dir + "/nginx.conf");
    // Without a daemon or master process, nginx stays the very process that was forked, the one
    // stop() signals and waits for.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log " << dir << "/access.log;\n"
         << "  log_format ranges '$http_range';\n  access_log " << dir << "/ranges.log ranges;\n";
    // nginx's temporary directories are moved into `dir` too, away from its built-in locations.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    }
    // The slash ending the proxy_pass address replaces the /whole/ prefix: /whole/a.txt is asked
    // of http.server as /a.txt.
    conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n"
         << "    location /forbidden/ { return 403; }\n"
         << "    location /unauthorized/ { return 401; }\n"
         << "    location /whole/ { proxy_pass http://127.0.0.1:" << whole << "/; }\n"
         << "  }\n}\n";
  }
  started_ = nginx_.start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf"}, port);
  if (!started_) failure_ = "nginx did not start: " + nginx_.failure();
}

std::string Nginx::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

// Counts log lines, one per request; a log that cannot be opened counts as 0.
std::uint64_t Nginx::requests() const {
  std::ifstream log(dir_ + "/access.log");
  std::uint64_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  return lines;
}

std::vector<std::string> Nginx::ranges() const {
  std::ifstream log(dir_ + "/ranges.log");
  std::vector<std::string> ranges;
  for (std::string line; std::getline(log, line);) ranges.push_back(line);
  return ranges;
}

std::uint64_t Nginx::body_bytes() const {
  // The combined format: ... "GET /path HTTP/1.1" STATUS BYTES "referer" "agent".
  std::ifstream log(dir_ + "/access.log");
  std::uint64_t bytes = 0;
  for (std::string line; std::getline(log, line);) {
    // Finds the quote that closes the request and skips it and the space. From "GET /a HTTP/1.1"
    // 206 100 "-" "-" the rest begins at 206, so status is 206 and sent is 100.
    const std::size_t request_end = line.find("\" ", line.find('"') + 1);
    std::istringstream rest(line.substr(request_end + 2));
    std::uint64_t status = 0, sent = 0;
    rest >> status >> sent;
    bytes += sent;
  }
  return bytes;
}

FaultServer::FaultServer(const std::string& root, int delay_ms) {
  std::vector<std::string> argv = {"python3", TAVREL_FAULT_SERVER, root};
  if (delay_ms > 0) argv.insert(argv.end(), {"--delay-ms", std::to_string(delay_ms)});
  // Port 0 makes start() take the port from the first line the server prints.
  started_ = server_.start(argv, 0);
}

FaultServer::FaultServer(Proxy proxy, int delay_ms) {
  started_ = server_.start({"python3", TAVREL_FAULT_SERVER, "--proxy",
                            std::to_string(proxy.upstream), "--delay-ms", std::to_string(delay_ms)},
                           0);
}

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

// Gives 0 also when the connection or the request fails, or when the answer has no end of headers.
std::uint64_t FaultServer::number(const std::string& path) const {
  // Read with a plain socket: the test links no HTTP client.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return 0;
  }
  // HTTP/1.0 without keep-alive has the server close the connection after its answer, which is
  // what ends the read loop below.
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (::write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(s);
    return 0;
  }
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(s);
  const std::size_t body = answer.find("\r\n\r\n");
  // The 4 skips the blank line that ends the headers: after "...\r\n\r\n12" the result is 12. A
  // body that does not start with a number makes stoull() throw.
  return body == std::string::npos ? 0 : std::stoull(answer.substr(body + 4));
}

}  // namespace tavrel::testing
