// serve: the viewer and the HTTP API over the sources, with cpp-httplib carrying the requests
// to the router (serve/router.hpp) and its answers back.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "command.hpp"
#include "serve/router.hpp"
#include "sources.hpp"

namespace kestrine_cli {
namespace {

using serve::Router;

// Connections served at once; each holds a thread while it is open (an idle one closes after
// the keep-alive timeout).
constexpr unsigned kThreads = 128;

bool is_loopback_address(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

serve::Request request_of(const httplib::Request& req) {
  serve::Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A repeated header reads as its values joined, as HTTP defines it.
    auto [it, fresh] = r.headers.emplace(name, v);
    if (!fresh) it->second += ", " + v;
  }
  return r;
}

void answer(const Router& router, const httplib::Request& req, httplib::Response& res) {
  const serve::Response out = router.handle(request_of(req));
  // The router has answered the Range and chosen the encoding (none: compression is a proxy's
  // business, and strong ETags name one byte sequence): the transport must not redo either.
  auto& raw = const_cast<httplib::Request&>(req);
  raw.ranges.clear();
  raw.headers.erase("Accept-Encoding");
  res.status = out.status;
  for (const auto& [k, v] : out.headers) res.set_header(k, v);
  if (out.status == 304) return;
  res.set_content(out.body, out.content_type);
}

KESTRINE_REGISTER(register_command(Command{
    "serve",
    "Serves a browser viewer and an HTTP API over the sources, read only (default http://127.0.0.1:8080/)", 104,
    [](CLI::App& sub) {
      auto sources = std::make_shared<std::vector<std::string>>();
      auto port = std::make_shared<unsigned>(8080);
      auto bind = std::make_shared<std::string>("127.0.0.1");
      sub.add_option("SOURCE", *sources, "DAT databases, KSA archives and directories, first source first")->required();
      sub.add_option("--port", *port, "TCP port, 0 for any free one (default 8080)")->check(CLI::Range(0, 65535));
      sub.add_option("--bind", *bind,
                     "address to listen on (default 127.0.0.1; another address lets other machines read the sources)");
      sub.footer(
          "The viewer is at /; the API under /api/ (see the README). Only GET and HEAD are answered, and only "
          "for a Host that is the bound address or a loopback name. Ctrl-C or SIGTERM stops the server (exit 0).");
      return [=]() -> int {
        auto srcs = open_sources(*sources);
        if (!srcs) return fail(srcs.error());
        if (!is_loopback_address(*bind)) {
          fmt::print(stderr,
                     "warning: --bind {} is not a loopback address: other machines can read every entry of the "
                     "sources; put a reverse proxy with access control in front, or bind 127.0.0.1\n",
                     *bind);
        }
        serve::RouterConfig config;
        config.bind_host = *bind;
        config.heavy_limit = std::max(2u, 2 * std::thread::hardware_concurrency());
        Router router(std::move(*srcs), config);

        // The stopping signals go to one thread that waits for them; every other thread, the
        // server's included (they inherit the mask), leaves them blocked.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

        httplib::Server server;
        server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
        server.set_keep_alive_max_count(10000);
        server.set_keep_alive_timeout(2);
        server.set_read_timeout(10);
        server.set_write_timeout(30);
        server.set_payload_max_length(64 * 1024);
        // Address reuse for a quick restart, but not port sharing: a second server on a port in
        // use must fail, not split the requests with the first.
        // No Nagle delay: headers and body go out as separate writes, and an answer must not wait
        // for the client's delayed acknowledgement (accepted sockets inherit the option).
        socket_t listening = INVALID_SOCKET;
        server.set_socket_options([&listening](socket_t sock) {
          listening = sock;
          int yes = 1;
          ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
          ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        // Every request is answered before the transport routes it or reads a body: the router
        // refuses what is not GET or HEAD, and a refused request's body is never read.
        server.set_pre_routing_handler([&router](const httplib::Request& req, httplib::Response& res) {
          answer(router, req, res);
          if (req.method != "GET" && req.method != "HEAD") res.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Handled;
        });

        int bound = *port;
        if (*port == 0) {
          bound = server.bind_to_any_port(*bind);
        } else if (!server.bind_to_port(*bind, static_cast<int>(*port))) {
          bound = -1;
        }
        if (bound <= 0) {
          pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
          return fail_text(fmt::format("cannot listen on {} port {}: the address is not this machine's or the port "
                                       "is taken; choose another with --bind or --port (0: any free port)",
                                       *bind, *port));
        }
        // A backlog for many clients connecting at once (the transport's own is 5).
        if (listening != INVALID_SOCKET) ::listen(listening, 512);
        router.set_port(static_cast<unsigned>(bound));
        std::atomic<bool> stopping{false};
        std::thread waiter([&] {
          int sig = 0;
          sigwait(&stop_signals, &sig);
          stopping = true;
          server.stop();
        });
        const std::string shown = bind->find(':') != std::string::npos ? "[" + *bind + "]" : *bind;
        fmt::print(stderr, "serving http://{}:{}/ ({} entries); Ctrl-C stops\n", shown, bound, router.entry_count());
        std::fflush(stderr);
        const bool listened = server.listen_after_bind();
        if (!stopping) ::kill(::getpid(), SIGTERM);  // wakes the waiter, which the mask keeps from dying
        waiter.join();
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        if (!listened && !stopping) return fail_text(fmt::format("the server on {}:{} stopped unexpectedly", shown, bound));
        fmt::print(stderr, "stopped\n");
        return EXIT_OK;
      };
    }}));

}  // namespace
}  // namespace kestrine_cli
