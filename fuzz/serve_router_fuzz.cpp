// The server's request router over the sample world (built in memory): any method, path, query
// and headers give an answer with a valid status, and never a crash, a hang or a leak.
//
// Input: the method, the path and then query parameters "k=v" one a line, a blank line, then
// headers "Name: value" one a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "kestrine_dat/dat_database.hpp"
#include "kestrine_dat/resource.hpp"
#include "registry.hpp"
#include "kestrine_sample/sample_world.hpp"
#include "serve/router.hpp"

using namespace kestrine_cli;

namespace {

serve::Router* make_router() {
  OpenedSources srcs;
  srcs.resolver = std::make_shared<kestrine_dat::LayeredResourceResolver>();
  auto files = kestrine_sample::sample_world_files();
  if (files) {
    for (auto& [name, bytes] : *files) {
      auto db = kestrine_dat::DatDatabase::from_bytes(std::move(bytes));
      if (!db) continue;
      auto shared = std::make_shared<kestrine_dat::DatDatabase>(std::move(*db));
      srcs.resolver->push_source(shared);
      srcs.list.push_back(kestrine_dat::OpenedSource{name, kestrine_dat::SourceFormat::Dat, {}, shared});
    }
  }
  serve::RouterConfig config;
  config.port = 8080;
  return new serve::Router(std::move(srcs), config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static serve::Router* router = make_router();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&]() {
    const auto nl = in.find('\n');
    std::string_view l = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    return std::string(l);
  };
  serve::Request r;
  r.method = line();
  r.path = line();
  while (!in.empty()) {
    const std::string l = line();
    if (l.empty()) break;
    const auto eq = l.find('=');
    r.query.emplace_back(l.substr(0, eq), eq == std::string::npos ? std::string() : l.substr(eq + 1));
  }
  r.headers["host"] = "127.0.0.1:8080";
  while (!in.empty()) {
    const std::string l = line();
    const auto colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string name = l.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = l.substr(colon + 1 + (colon + 1 < l.size() && l[colon + 1] == ' '));
  }
  const auto res = router->handle(r);
  KESTRINE_FUZZ_CHECK(res.status >= 200 && res.status <= 599, "a status outside 200-599");
  KESTRINE_FUZZ_CHECK(res.status != 206 || res.header("Content-Range") != nullptr, "206 without Content-Range");
  KESTRINE_FUZZ_CHECK(res.status < 400 || res.content_type == "application/json", "an error that is not JSON");
  return 0;
}
