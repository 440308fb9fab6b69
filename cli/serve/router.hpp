// The HTTP API of `serve` as a plain function from a request to a response, with no socket in
// sight: the server hands it what arrived and sends back what it returns, and the tests and the
// fuzz target call it directly.
//
// Sources never change while they are served, so every content answer is a pure function of the
// sources' identity and the URL: it carries a strong ETag made from both and may be cached for
// good (Cache-Control: immutable), answers If-None-Match with 304 and a single byte Range with
// 206. Only GET and HEAD are answered (405 otherwise); a Host that is neither the bound name nor
// a loopback name or address literal is refused (403), so a page of another site cannot reach
// the server through a name it rebinds to 127.0.0.1. Parameters are parsed strictly: an unknown,
// repeated or malformed one is 400. Errors are JSON: {"error": TEXT}.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "kestrine_dat/derived/entry_index.hpp"
#include "kestrine_dat/derived/world_map.hpp"
#include "registry.hpp"
#include "sources.hpp"

namespace kestrine_cli::serve {

struct Request {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;  // for HEAD too: the transport sends the length without the body
  std::vector<std::pair<std::string, std::string>> headers;
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct RouterConfig {
  std::string bind_host = "127.0.0.1";
  unsigned port = 0;
  // Requests doing heavy work (decoding, meshing, drawing) at once; more wait for a turn, and
  // are answered 503 when none comes within `heavy_wait_ms`.
  unsigned heavy_limit = 8;
  unsigned heavy_wait_ms = 10000;
  // Bytes of heavy answers (decoded, meshed, drawn) kept to answer the same URL again.
  std::size_t cache_bytes = 64u << 20;
  // What the names (read at start) and the files that refer to each file (read on the first
  // request that needs them) may read and keep.
  kestrine_dat::IndexLimits index_limits;
};

class Router {
 public:
  // Indexes the sources' entries once (a compact row per entry).
  Router(OpenedSources sources, RouterConfig config);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  [[nodiscard]] Response handle(const Request& request) const;

  // The port the server listens on, once known (with --port 0).
  void set_port(unsigned port) { config_.port = port; }
  [[nodiscard]] std::size_t entry_count() const { return rows_.size(); }

 private:
  struct Row {
    std::uint32_t id;
    std::uint32_t size;
    std::uint16_t ns;    // into namespaces_
    std::int16_t type;   // into type_names_, -1 for none
    bool pruned;
    std::int32_t name;  // into names_.all(), -1 for none
  };
  OpenedSources sources_;
  RouterConfig config_;
  std::string identity_;  // of the sources (paths, sizes, modification times) and of the program's build
  std::vector<std::string> namespaces_;
  std::vector<std::string> type_names_;
  std::vector<Row> rows_;  // namespace then id order
  kestrine_dat::EntryNames names_;
  std::string names_note_;  // why there are no names, or where they stopped

  // The files that refer to each file, indexed on first use.
  mutable std::mutex reverse_mu_;
  mutable std::shared_ptr<const kestrine_dat::ReverseReferences> reverse_;

  // The world map, drawn on first use.
  mutable std::mutex map_mu_;
  mutable std::shared_ptr<const kestrine_dat::WorldMap> map_;
  mutable std::string map_png_;
  mutable std::unique_ptr<std::counting_semaphore<1024>> heavy_;
  // Heavy answers by URL, the oldest dropped first beyond config_.cache_bytes.
  mutable std::mutex cache_mu_;
  mutable std::map<std::string, std::shared_ptr<const Response>> cache_;
  mutable std::deque<std::string> cache_order_;
  mutable std::size_t cache_size_ = 0;

  [[nodiscard]] Response route(const Request& r) const;
  [[nodiscard]] bool host_allowed(const Request& r) const;
  [[nodiscard]] Response entries(const Request& r) const;
  [[nodiscard]] Response info() const;
  [[nodiscard]] Response content(const Request& r, std::string_view what, std::string_view rest) const;
  [[nodiscard]] Response names(const Request& r, std::string_view rest) const;
  [[nodiscard]] Response referenced_by(const Request& r, std::string_view rest) const;
  [[nodiscard]] Response setup_parts(const Request& r, std::string_view rest) const;
  [[nodiscard]] kestrine_dat::Result<std::shared_ptr<const kestrine_dat::ReverseReferences>> reverse_references() const;
  // {"namespace", "id", "type"} and "name" when the file has one.
  [[nodiscard]] Json entry_json(const std::string& ns, std::uint32_t id) const;
  [[nodiscard]] const Row* find_row(std::string_view ns, std::uint32_t id) const;
  [[nodiscard]] Response map_image(const Request& r, std::string_view rest) const;
  [[nodiscard]] kestrine_dat::Result<std::shared_ptr<const kestrine_dat::WorldMap>> world_map() const;
  [[nodiscard]] std::string etag_for(const Request& r) const;
};

// Applies If-None-Match and Range to a 200 answer with its ETag set.
Response conditional(const Request& request, Response response);

}  // namespace kestrine_cli::serve
