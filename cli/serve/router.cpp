/*
 * Answers the viewer's HTTP requests from one set of opened sources. The constructor builds a
 * sorted table of entries and an index of their names; after that, handle() takes a request
 * through the method check, the host check, the answer cache and route(), and passes a 200 answer
 * to conditional(), which may turn it into a 304, 206 or 416. Endpoints with heavy work check
 * their parameters and target before they wait for a HeavySlot, so a malformed URL is refused at
 * once. The reverse-reference index and the world map are built on first use, each under its own
 * mutex, and kept for later requests.
 */
#include "serve/router.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <thread>
#include <variant>

#include "image_out.hpp"
#include "json.hpp"
#include "kestrine_dat/file_type/wave.hpp"
#include "kestrine_dat/kinds/kinds.hpp"
#include "kestrine_dat/derived/model_mesh.hpp"
#include "kestrine_dat/derived/texture_decode.hpp"
#include "kestrine_dat/walk.hpp"
#include "kestrine_dat/derived/world_terrain.hpp"
#include "kinds/model_export.hpp"
#include "listing.hpp"
#include "serve/assets.hpp"
#include "terrain_out.hpp"

namespace kestrine_cli::serve {

using namespace kestrine_dat;

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
// The largest page of entries one request may ask for.
constexpr std::uint64_t kMaxLimit = 1'000'000;
// Terrain: the factors and seeds the API takes.
constexpr std::uint32_t kMaxServeSubdiv = 16;
// The most files one answer of /api/referenced-by lists (offset and limit page through more).
constexpr std::uint64_t kMaxReferrers = 1000;

// The text often quotes the request, which need not be valid UTF-8. With the replace handler such
// bytes become replacement characters; the default handler would throw out of the error path.
Response error(int status, const std::string& text) {
  Response r;
  r.status = status;
  r.content_type = kJson;
  r.body = Json{{"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// 64-bit FNV-1a.
std::uint64_t fnv(std::string_view s, std::uint64_t h = 0xcbf29ce484222325ull) {
  // Read as unsigned char, so that a byte such as 0xE9 is mixed in as 233 and not as a
  // sign-extended negative number. The multiplication wraps modulo 2^64, as the hash expects.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The parameters of a request, each allowed name at most once; anything else is refused.
struct Params {
  std::map<std::string, std::string> values;
  std::string problem;  // non-empty: the 400 text
};
// Unknown names are refused and not ignored, so a misspelt "ofset=100" gives a 400 instead of
// quietly returning the first page. The loop stops at the first problem and leaves values
// incomplete, so callers test problem before they read values.
Params params_of(const Request& r, std::initializer_list<std::string_view> allowed) {
  Params p;
  for (const auto& [k, v] : r.query) {
    if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) {
      p.problem = allowed.size() == 0
                      ? fmt::format("unknown parameter '{}': this URL takes none", k)
                      : fmt::format("unknown parameter '{}': this URL takes {}", k, fmt::join(allowed, ", "));
      return p;
    }
    // emplace keeps the first value and reports false for a repeated name, which is how a
    // duplicate is noticed.
    if (!p.values.emplace(k, v).second) {
      p.problem = fmt::format("parameter '{}' given twice", k);
      return p;
    }
  }
  return p;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so longer text is refused
  // unread. A 20-digit number above it is caught by from_chars as out of range.
  if (text.empty() || text.size() > 20) return std::nullopt;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be digits: "12x" stops at the x and is refused, as are a sign or a
  // leading space.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// The offset and limit parameters of a paged list: from 0, and 1 to `most` (the default).
struct Page {
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  std::string problem;  // non-empty: the 400 text
};
// A limit above `most` is an error and not cut down, so a client never takes a shortened page for
// the one it asked for. The fields are filled even for bad input; problem alone says whether they
// may be used.
Page page_of(const Params& p, std::uint64_t most) {
  Page page{0, most, {}};
  if (auto it = p.values.find("offset"); it != p.values.end()) {
    auto v = parse_u64(it->second);
    if (!v) page.problem = fmt::format("offset '{}': a number from 0", it->second);
    page.offset = v.value_or(0);
  }
  if (auto it = p.values.find("limit"); it != p.values.end()) {
    auto v = parse_u64(it->second);
    if (!v || *v == 0 || *v > most) page.problem = fmt::format("limit '{}': a number from 1 to {}", it->second, most);
    page.limit = v.value_or(most);
  }
  return page;
}

// "eor/portal/0x06000001.png" with extension ".png": namespace and id text.
struct Target {
  std::string ns;
  std::string id_text;
};
std::optional<Target> split_target(std::string_view rest, std::string_view extension) {
  if (!extension.empty()) {
    if (!rest.ends_with(extension)) return std::nullopt;
    rest.remove_suffix(extension.size());
  }
  // Split at the last slash because a namespace holds slashes itself: "eor/portal/0x06000001"
  // gives "eor/portal" and "0x06000001". Text with no slash, or with nothing before or after it,
  // is refused.
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  return Target{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// Expects a name already in lower case with its port removed, as host_allowed() prepares it. IPv6
// is compared in its bracketed form.
bool is_loopback_name(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host.ends_with(".localhost");
}

// An IPv4 or bracketed IPv6 literal: no DNS name, so no rebinding.
bool is_ip_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

// The size, inode and modification time of each source go into the text that etag_for() hashes, so
// a server started on a replaced or rewritten source file gives new tags for the same URLs. A path
// that stat cannot read adds its name alone.
std::string source_identity(const OpenedSources& srcs) {
  std::string id = fmt::format("kestrine {}", KESTRINE_VERSION);
  for (const auto& s : srcs.list) {
    struct stat st {};
    if (::stat(s.path.c_str(), &st) == 0) {
      id += fmt::format("|{}:{}:{}:{}.{}", s.path.string(), st.st_size, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    } else {
      id += fmt::format("|{}", s.path.string());
    }
  }
  return id;
}

// A turn at heavy work, held for as long as it lives.
class HeavySlot {
 public:
  // Waits up to wait_ms for a turn and may come away without one, so the caller has to test ok()
  // before it starts the work.
  HeavySlot(std::counting_semaphore<1024>& turns, unsigned wait_ms) : turns_(turns) {
    ok_ = turns_.try_acquire_for(std::chrono::milliseconds(wait_ms));
  }
  ~HeavySlot() {
    // A turn that was never taken must not be given back; that would raise the count and let more
    // heavy work run than the limit allows.
    if (ok_) turns_.release();
  }
  // A copy would release the same turn a second time.
  HeavySlot(const HeavySlot&) = delete;
  HeavySlot& operator=(const HeavySlot&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::counting_semaphore<1024>& turns_;
  bool ok_;
};

Response busy() {
  auto r = error(503, "the server is busy with as many heavy requests as it takes at once and none finished in time; retry shortly");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// 404 is kept for a file that is not there. Other failures answer 422: the request was well
// formed, but the data could not be turned into what it asked for.
int status_of(const DatError& e) { return e.get<DatError::NotFound>() ? 404 : 422; }

Response bytes_answer(const Bytes& bytes, std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.body.assign(bytes.begin(), bytes.end());
  return r;
}

}  // namespace

// Names are compared without regard to case and the first match wins. The pointer leads into
// headers and does not survive an insertion there.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return &v;
  }
  return nullptr;
}

Router::~Router() = default;

Router::Router(OpenedSources sources, RouterConfig config) : sources_(std::move(sources)), config_(std::move(config)) {
  // The clamp keeps the count inside what the semaphore type can hold, 1024, and above zero, where
  // no heavy request would ever get a turn.
  heavy_ = std::make_unique<std::counting_semaphore<1024>>(std::clamp(config_.heavy_limit, 1u, 1024u));
  identity_ = source_identity(sources_);
  // And of this program's build (its viewer, its drawing): a rebuilt program answers anew, even
  // under the same version.
  if (struct stat st {}; ::stat("/proc/self/exe", &st) == 0) {
    identity_ += fmt::format("|program {}:{}.{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  std::map<std::string, std::uint16_t> ns_index;
  std::map<std::string, std::int16_t> type_index;
  auto entries = sources_.resolver->list_entries();
  // The order, namespace and then id, carries the rest of the class: duplicates become neighbours,
  // namespaces_ fills up in sorted order, and find_row() can search both tables by halves.
  std::sort(entries.begin(), entries.end(), [](const ResourceEntry& a, const ResourceEntry& b) {
    return std::tie(a.ns, a.metadata.file_id) < std::tie(b.ns, b.metadata.file_id);
  });
  rows_.reserve(entries.size());
  for (const auto& e : entries) {
    // A key held by several sources appears several times in the list; here it gets a single row,
    // so counts and pages do not repeat it.
    if (!rows_.empty() && namespaces_[rows_.back().ns] == e.ns && rows_.back().id == e.metadata.file_id) continue;
    // The current size is offered as the index and is taken only when the namespace is new: the
    // first gets 0, the second 1, and later rows of either reuse that number. Rows store the small
    // number in place of the text.
    auto [nit, nnew] = ns_index.emplace(e.ns, static_cast<std::uint16_t>(namespaces_.size()));
    if (nnew) namespaces_.push_back(e.ns);
    // -1 stands for an entry whose id gives no content type; readers of the row test for a
    // negative value before they index type_names_.
    std::int16_t type = -1;
    if (auto t = type_name_for(e.ns, e.metadata.file_id)) {
      auto [tit, tnew] = type_index.emplace(*t, static_cast<std::int16_t>(type_names_.size()));
      if (tnew) type_names_.push_back(*t);
      type = tit->second;
    }
    rows_.push_back(Row{e.metadata.file_id, e.metadata.size, nit->second, type, e.metadata.is_pruned, -1});
  }
  // The names records give: few records carry them, so they are read at once.
  auto names = EntryNames::collect(*sources_.resolver, keys_of(entries), config_.index_limits);
  // Failing to collect names does not stop the server. names_ stays empty, entries are listed
  // without names, and info() passes on the reason from names_note_.
  if (names) {
    names_ = std::move(*names);
    names_note_ = names_.stats().stopped;
  } else {
    names_note_ = names.error().to_string();
  }
  const auto& all = names_.all();
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k > 0 && all[k - 1].ns == all[k].ns && all[k - 1].id == all[k].id) continue;  // the first is shown
    // The row keeps an index into names_.all(), so names_ must not change after this loop.
    // find_row() hands out a const pointer because it serves const callers too; the rows
    // themselves are not const, so writing through the cast is allowed here.
    if (const Row* row = find_row(all[k].ns, all[k].id)) const_cast<Row*>(row)->name = static_cast<std::int32_t>(k);
  }
}

// Two binary searches: first the namespace's text gives its index, then the pair of index and id
// gives the row. Both rest on the constructor's sort. Returns null for a namespace or an id that
// has no row.
const Router::Row* Router::find_row(std::string_view ns, std::uint32_t id) const {
  const auto space = std::lower_bound(namespaces_.begin(), namespaces_.end(), ns);
  if (space == namespaces_.end() || *space != ns) return nullptr;
  const auto n = static_cast<std::uint16_t>(space - namespaces_.begin());
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), std::pair{n, id},
                                   [](const Row& r, const auto& k) { return std::pair{r.ns, r.id} < k; });
  return it != rows_.end() && it->ns == n && it->id == id ? &*it : nullptr;
}

// An id without a content type gets "" as its type, and an entry without a name has no "name"
// field at all, so clients test for the field's presence.
Json Router::entry_json(const std::string& ns, std::uint32_t id) const {
  Json j{{"namespace", ns}, {"id", id}, {"type", type_name_for(ns, id).value_or("")}};
  if (const auto* n = names_.preferred(ns, id)) j["name"] = n->name;
  return j;
}

// Compares the host name the client used, not the address it reached. A web page whose own DNS
// name has been pointed at this machine sends that name here and gets no answer. A request without
// a Host header is refused too.
bool Router::host_allowed(const Request& r) const {
  const auto it = r.headers.find("host");
  if (it == r.headers.end()) return false;
  std::string host = lower(it->second);
  // Strip the port: the last ':' after any bracketed address.
  const auto bracket = host.rfind(']');
  const auto colon = host.rfind(':');
  // A colon counts as the port's only when it stands after the bracket. "[::1]:8080" loses
  // ":8080", "[::1]" is left as it is, and "localhost:8080" becomes "localhost".
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const auto port = std::string_view(host).substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return false;
    }
    host.resize(colon);
  }
  if (host.empty()) return false;
  std::string bound = lower(config_.bind_host);
  // A Host header writes an IPv6 address in brackets while the configured address may be bare, so
  // "::1" becomes "[::1]" before the comparison.
  if (bound.find(':') != std::string::npos && bound.front() != '[') bound = "[" + bound + "]";
  if (host == bound || is_loopback_name(host)) return true;
  // Bound to every address: any address literal names this machine as well as a DNS name could,
  // and cannot be rebound.
  const bool wildcard = config_.bind_host == "0.0.0.0" || config_.bind_host == "::";
  return wildcard && is_ip_literal(host);
}

// The tag is made from the sources' identity and the URL, not from the body, so it is known before
// any work is done and also serves as the cache key. Parameters are sorted first: "a=1&b=2" and
// "b=2&a=1" share one tag. The method is left out, so HEAD and GET agree.
std::string Router::etag_for(const Request& r) const {
  std::string key = identity_ + "\n" + r.path;
  auto q = r.query;
  std::sort(q.begin(), q.end());
  for (const auto& [k, v] : q) key += fmt::format("\n{}={}", k, v);
  return fmt::format("\"{:016x}\"", fnv(key));
}

Response Router::handle(const Request& r) const {
  if (r.method != "GET" && r.method != "HEAD") {
    auto e = error(405, fmt::format("method {} is not allowed: the server answers GET and HEAD only", r.method));
    e.headers.emplace_back("Allow", "GET, HEAD");
    return e;
  }
  if (!host_allowed(r)) {
    return error(403, fmt::format("Host '{}' is refused: use http://{}:{}/ or a loopback name (localhost, 127.0.0.1)",
                                  r.headers.contains("host") ? r.headers.at("host") : std::string(),
                                  config_.bind_host.find(':') != std::string::npos ? "[" + config_.bind_host + "]"
                                                                                   : config_.bind_host,
                                  config_.port));
  }
  // The sources never change: a heavy answer once made serves the same URL again.
  const std::string key = etag_for(r);
  // The entry list and the info page come from tables already in memory and skip the cache. Other
  // API paths go through it, names and parts included.
  const bool heavy = r.path.starts_with("/api/") && !r.path.starts_with("/api/entries") &&
                     !r.path.starts_with("/api/info");
  // A shared pointer, so that the answer stays alive while it is copied below, even if another
  // thread evicts it after the lock is released.
  std::shared_ptr<const Response> cached;
  if (heavy) {
    std::lock_guard lock(cache_mu_);
    if (auto it = cache_.find(key); it != cache_.end()) cached = it->second;
  }
  // Runs outside the lock, so a slow answer does not hold up requests that hit the cache. The
  // price is that two simultaneous requests for one URL may both do the work.
  Response res = cached ? *cached : route(r);
  // Errors are not kept, so a 503 or a failure is tried afresh next time. The size bound stops one
  // answer from pushing out nearly everything else: with a cache of 64 MiB, bodies up to 8 MiB are
  // stored.
  if (heavy && !cached && res.status == 200 && res.body.size() <= config_.cache_bytes / 8) {
    std::lock_guard lock(cache_mu_);
    // False when another thread has stored the same answer in the meantime. The order and the size
    // must then stay as they are, or the body would be counted twice.
    if (cache_.emplace(key, std::make_shared<const Response>(res)).second) {
      cache_order_.push_back(key);
      cache_size_ += res.body.size();
      // Evicts in order of insertion; a hit does not renew an entry. The queue and the map hold
      // the same keys, which is why the result of find can be used without a test.
      while (cache_size_ > config_.cache_bytes && !cache_order_.empty()) {
        auto it = cache_.find(cache_order_.front());
        cache_size_ -= it->second->body.size();
        cache_.erase(it);
        cache_order_.pop_front();
      }
    }
  }
  // Added after the answer was stored, so the cached copy has none of these headers and an answer
  // served from it gets them exactly once.
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (res.status != 200) return res;
  // API answers may be kept by the browser for the full max-age. The viewer's own files are marked
  // no-cache, so the browser asks again and usually gets a 304 through the ETag.
  const bool immutable = r.path.starts_with("/api/");
  res.headers.emplace_back("ETag", key);
  res.headers.emplace_back("Cache-Control", immutable ? kImmutable : "no-cache");
  res.headers.emplace_back("Accept-Ranges", "bytes");
  return conditional(r, std::move(res));
}

// Expects a complete 200 answer that already carries its ETag; without one it comes back
// unchanged. If-None-Match is looked at before Range, because a client that already holds this
// version needs no part of it.
Response conditional(const Request& request, Response response) {
  // Points into response.headers, so it is read only before the Content-Range header is added
  // further down.
  const std::string* etag = response.header("ETag");
  if (etag == nullptr) return response;
  if (auto it = request.headers.find("if-none-match"); it != request.headers.end()) {
    std::string_view list = it->second;
    bool match = false;
    while (!list.empty()) {
      const auto comma = list.find(',');
      auto item = list.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      // Weak comparison: a tag that came back with W/ in front still matches, and "*" matches
      // whatever the current tag is.
      if (item == "*" || item == *etag || (item.starts_with("W/") && item.substr(2) == *etag)) match = true;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (match) {
      response.status = 304;
      response.body.clear();
      return response;
    }
  }
  auto range = request.headers.find("range");
  if (range == request.headers.end()) return response;
  // The client holds part of an answer with another tag. It gets the whole new body, since joining
  // a range of this one to its old bytes would mix two versions.
  if (auto if_range = request.headers.find("if-range"); if_range != request.headers.end() && if_range->second != *etag) {
    return response;
  }
  // One range of bytes: "bytes=A-B", "bytes=A-" or "bytes=-N". Several ranges, or a form not
  // understood, get the whole answer, as the Range header allows.
  std::string_view spec = range->second;
  if (!spec.starts_with("bytes=") || spec.find(',') != std::string_view::npos) return response;
  spec.remove_prefix(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return response;
  const auto first = spec.substr(0, dash), last = spec.substr(dash + 1);
  const std::uint64_t size = response.body.size();
  std::uint64_t from = 0, to = 0;
  if (first.empty()) {
    const auto n = parse_u64(last);
    if (!n || *n == 0) return response;
    // "bytes=-500" of a 2000-byte body gives 1500 to 1999. When more is asked for than there is,
    // the range starts at 0: the same request on 300 bytes gives 0 to 299.
    from = size > *n ? size - *n : 0;
    to = size == 0 ? 0 : size - 1;
  } else {
    const auto a = parse_u64(first);
    if (!a) return response;
    from = *a;
    if (last.empty()) {
      to = size == 0 ? 0 : size - 1;
    } else {
      const auto b = parse_u64(last);
      if (!b || *b < *a) return response;
      // An end past the body is cut to its last byte: "bytes=1900-5000" of 2000 bytes gives 1900
      // to 1999. The test for zero keeps size - 1 from wrapping round.
      to = std::min<std::uint64_t>(*b, size == 0 ? 0 : size - 1);
    }
  }
  // An empty body ends here as well, as it has no first byte to send. The header states the real
  // size, so the client can ask again within it.
  if (from >= size) {
    response.status = 416;
    response.body.clear();
    response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return response;
  }
  response.status = 206;
  response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, to, size));
  // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
  response.body = response.body.substr(from, to - from + 1);
  return response;
}

Response Router::route(const Request& r) const {
  const std::string_view path = r.path;
  if (!path.starts_with("/api/")) {
    const std::string_view asset_path = path == "/" ? std::string_view("/index.html") : path;
    // The path is compared with a fixed list and is not used as a file name, so a path such as
    // "/../x" is simply unknown. An unknown path is a 404 whatever its parameters.
    for (const auto& a : viewer_assets()) {
      if (a.path == asset_path) {
        if (auto p = params_of(r, {}); !p.problem.empty()) return error(400, p.problem);
        Response res;
        res.content_type = std::string(a.content_type);
        res.body = std::string(a.body);
        return res;
      }
    }
    return error(404, fmt::format("no page {}; the viewer is at /", path));
  }
  const std::string_view api = path.substr(5);
  if (api == "entries") return entries(r);
  if (api == "info") {
    if (auto p = params_of(r, {}); !p.problem.empty()) return error(400, p.problem);
    return info();
  }
  if (api == "map.png" || api.starts_with("map/")) return map_image(r, api);
  if (api.starts_with("names/")) return names(r, api.substr(6));
  if (api.starts_with("parts/")) return setup_parts(r, api.substr(6));
  if (api.starts_with("referenced-by/")) return referenced_by(r, api.substr(14));
  const auto slash = api.find('/');
  if (slash != std::string_view::npos) {
    const auto what = api.substr(0, slash);
    // content() treats what its own branches leave over as a model, so a word added here needs a
    // branch there, or it would be answered as one.
    if (what == "record" || what == "texture" || what == "model" || what == "terrain" || what == "wave" ||
        what == "refs") {
      return content(r, what, api.substr(slash + 1));
    }
  }
  return error(404, fmt::format("no API at {}; see /api/info and the README's list of endpoints", path));
}

Response Router::info() const {
  Json sources = Json::array();
  for (const auto& s : sources_.list) {
    sources.push_back(Json{{"path", s.path.string()},
                           {"format", s.format == SourceFormat::Dat       ? "dat"
                                      : s.format == SourceFormat::Archive ? "ksa"
                                                                          : "directory"},
                           {"namespace", s.dat_namespace}});
  }
  Json counts = Json::object();
  std::map<std::string, std::uint64_t> by_type;
  // Entries without a content type are counted under "-", so the counts add up to the number of
  // rows.
  for (const auto& row : rows_) ++by_type[row.type < 0 ? std::string("-") : type_names_[static_cast<std::size_t>(row.type)]];
  for (const auto& [k, v] : by_type) counts[k] = v;
  Response res;
  res.content_type = kJson;
  res.body = Json{{"sources", sources},
                  {"namespaces", namespaces_},
                  {"entries", rows_.size()},
                  {"types", counts},
                  {"names", names_.all().size()},
                  {"names_note", names_note_},
                  {"map_side", WORLD_MAP_SIDE},
                  {"map_max_zoom", WORLD_MAP_MAX_ZOOM}}
                 .dump();
  return res;
}

Response Router::entries(const Request& r) const {
  auto p = params_of(r, {"type", "namespace", "prefix", "name", "offset", "limit"});
  if (!p.problem.empty()) return error(400, p.problem);
  std::optional<TypeFilter> type;
  if (auto it = p.values.find("type"); it != p.values.end()) {
    type = find_type_filter(it->second);
    if (!type) return error(400, fmt::format("type '{}' is neither a content type nor a record kind", it->second));
  }
  std::optional<std::uint16_t> ns;
  if (auto it = p.values.find("namespace"); it != p.values.end()) {
    // Three cases are kept apart: a text that is no namespace label is a 400, a proper label that
    // no source holds is a 404, and a held one becomes the index that the rows store.
    if (!ResourceNamespace::from_label(it->second)) return error(400, fmt::format("'{}' is not a namespace label", it->second));
    const auto found = std::find(namespaces_.begin(), namespaces_.end(), it->second);
    if (found == namespaces_.end()) return error(404, fmt::format("no source holds namespace {}", it->second));
    ns = static_cast<std::uint16_t>(found - namespaces_.begin());
  }
  // An id prefix: up to eight hex digits, with or without 0x, matched against the id's eight.
  std::string prefix;
  if (auto it = p.values.find("prefix"); it != p.values.end()) {
    std::string_view t = it->second;
    if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
    if (t.size() > 8 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      return error(400, fmt::format("prefix '{}': up to eight hex digits, e.g. 0x0600", it->second));
    }
    prefix = lower(t);
  }
  // A name: the entries whose shown name holds the text, in any case.
  std::optional<std::string> name;
  if (auto it = p.values.find("name"); it != p.values.end()) {
    if (it->second.empty() || it->second.size() > 256) return error(400, "name: 1 to 256 characters of the name, e.g. name=isles");
    name = lower(it->second);
  }
  const auto window = page_of(p, kMaxLimit);
  if (!window.problem.empty()) return error(400, window.problem);
  const std::uint64_t offset = window.offset, limit = window.limit;
  // The prefix as a range of ids: "06" is 0x06000000 to 0x06FFFFFF.
  std::uint32_t lo = 0, hi = 0xFFFFFFFFu;
  if (!prefix.empty()) {
    std::uint32_t v = 0;
    std::from_chars(prefix.data(), prefix.data() + prefix.size(), v, 16);
    // One hex digit is four bits, so the digits not given decide the width of the range. "0600" is
    // 0x600 with a shift of 16, which gives 0x06000000 to 0x0600FFFF. Eight digits give a shift of
    // 0 and a single id. An empty prefix, or a bare "0x", never gets here and leaves the full
    // range, so the shift is at most 28.
    const unsigned shift = 4 * (8 - static_cast<unsigned>(prefix.size()));
    lo = shift == 0 ? v : v << shift;
    hi = shift == 0 ? v : lo | ((1u << shift) - 1u);
  }
  Json out = Json::array();
  std::uint64_t matched = 0;
  for (const auto& row : rows_) {
    if (ns && row.ns != *ns) continue;
    // The cheap number tests go first; the type filter and the name search run just for rows that
    // pass them.
    if (row.id < lo || row.id > hi) continue;
    const auto& space = namespaces_[row.ns];
    if (type && !type->matches(space, row.id)) continue;
    const std::string* shown = row.name < 0 ? nullptr : &names_.all()[static_cast<std::size_t>(row.name)].name;
    if (name && (shown == nullptr || lower(*shown).find(*name) == std::string::npos)) continue;
    // Written as a subtraction after the test, so that a huge offset plus limit cannot overflow.
    // Offset 10 and limit 5 take matches 10 to 14.
    if (matched >= offset && matched - offset < limit) {
      Json item{{"namespace", space},
                {"id", row.id},
                {"type", row.type < 0 ? Json(nullptr) : Json(type_names_[static_cast<std::size_t>(row.type)])},
                {"size", row.size},
                {"pruned", row.pruned}};
      if (shown != nullptr) item["name"] = *shown;
      out.push_back(std::move(item));
    }
    // Counted past the end of the page too: X-Total-Count tells the client how many matches there
    // are in all, which is why the loop does not stop early.
    ++matched;
  }
  Response res;
  res.content_type = kJson;
  res.body = out.dump();
  res.headers.emplace_back("X-Total-Count", std::to_string(matched));
  return res;
}

Response Router::content(const Request& r, std::string_view what, std::string_view rest) const {
  const std::string_view ext = what == "texture" ? ".png" : what == "model" || what == "terrain" ? ".glb"
                               : what == "wave" ? ".wav" : "";
  // The extension is a fixed part of the URL for these endpoints: "texture" without ".png" is a
  // 400, while "record" and "refs" take the bare id.
  auto target = split_target(rest, ext);
  if (!target) {
    return error(400, fmt::format("expected /api/{}/NAMESPACE/ID{}, e.g. /api/{}/eor/portal/0x06000001{}", what, ext,
                                  what, ext));
  }
  if (!ResourceNamespace::from_label(target->ns)) return error(400, fmt::format("'{}' is not a namespace label", target->ns));
  if (!sources_.resolver->has_namespace(target->ns)) return error(404, fmt::format("no source holds namespace {}", target->ns));

  // Handled before the rest because the last part of this URL names a landblock and not a file id,
  // and because it alone takes subdiv and seed.
  if (what == "terrain") {
    auto p = params_of(r, {"subdiv", "seed"});
    if (!p.problem.empty()) return error(400, p.problem);
    const auto xy = parse_landblock(target->id_text);
    if (!xy) return error(400, fmt::format("'{}' is not a landblock: {}", target->id_text, LANDBLOCK_FORMS));
    std::uint64_t subdiv = 4, seed = 0;
    if (auto it = p.values.find("subdiv"); it != p.values.end()) {
      auto v = parse_u64(it->second);
      if (!v || *v < 1 || *v > kMaxServeSubdiv) return error(400, fmt::format("subdiv '{}': 1 to {}", it->second, kMaxServeSubdiv));
      subdiv = *v;
    }
    if (auto it = p.values.find("seed"); it != p.values.end()) {
      auto v = parse_u64(it->second);
      if (!v) return error(400, fmt::format("seed '{}': a number from 0", it->second));
      seed = *v;
    }
    HeavySlot slot(*heavy_, config_.heavy_wait_ms);
    if (!slot.ok()) return busy();
    auto one = subdivide_from_sources(*sources_.resolver, target->ns, *xy, static_cast<std::uint32_t>(subdiv), seed,
                                      SubdivSettings{.seamless = true});
    if (!one) return error(status_of(one.error()), one.error().to_string());
    // The landblock number is the upper half of a cell id, its high byte counting east and its low
    // byte north. 0xA9B4 gives id 0xA9B40000 and an origin of 169 * 192 = 32448 and 180 * 192 =
    // 34560 metres.
    const std::uint32_t id = std::uint32_t{*xy} << 16;
    auto glb = terrain_glb(one->mesh, TerrainGltfInfo{fmt::format("landblock 0x{:08X}", id),
                                                      {{"landblock_id", id},
                                                       {"origin_m", {(*xy >> 8) * 192, (*xy & 0xFF) * 192}},
                                                       {"axes", "x east, y up, -z north"}}});
    if (!glb) return error(422, glb.error().to_string());
    return bytes_answer(*glb, "model/gltf-binary");
  }

  auto p = what == "record" ? params_of(r, {"as"}) : params_of(r, {});
  if (!p.problem.empty()) return error(400, p.problem);
  const auto id = parse_id(target->id_text);
  if (!id) return error(400, fmt::format("'{}' is not an id: 0x and up to eight hex digits, or a decimal number", target->id_text));
  const KindInfo* kind = nullptr;
  if (auto it = p.values.find("as"); it != p.values.end()) {
    kind = find_kind_any(it->second);
    if (!kind) return error(400, fmt::format("as '{}': not a record kind", it->second));
  } else {
    // May be null for an id that no kind claims. The branches below test for that and answer with
    // an error.
    kind = kind_for_id(target->ns, *id);
  }
  auto bytes = sources_.resolver->get_file_by_key(ResourceKey{target->ns, *id});
  if (!bytes) {
    return error(status_of(bytes.error()), bytes.error().get<DatError::NotFound>()
                                               ? fmt::format("{} 0x{:08X} is in no source", target->ns, *id)
                                               : bytes.error().to_string());
  }
  // Returns the finished 400 when the kind differs from the wanted one, and nullopt when the
  // caller may go on.
  auto wrong_kind = [&](std::string_view wanted) -> std::optional<Response> {
    if (kind == nullptr || kind->name != wanted) {
      return error(400, fmt::format("{} 0x{:08X} is {}, not a {}", target->ns, *id,
                                    kind ? "a " + kind->name : std::string("of no known kind"), wanted));
    }
    return std::nullopt;
  };

  if (what == "record" || what == "refs") {
    if (kind == nullptr) return error(422, fmt::format("{} 0x{:08X}: no kind parses it by its id; add ?as=KIND", target->ns, *id));
    if (what == "refs") {
      // The walk's references (the file's own content type decides), those the sources hold.
      auto refs = direct_references(target->ns, *id, *bytes);
      // A file may refer to another one several times. Sorting brings the repeats together for
      // unique and also gives the answer a fixed order.
      std::sort(refs.begin(), refs.end());
      refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
      Json held = Json::array();
      for (const auto& [space, ref] : refs) {
        // References to files that no source holds are left out, so the client can open what it is
        // shown.
        if (sources_.resolver->get_metadata_by_key(ResourceKey{space, ref})) held.push_back(entry_json(space, ref));
      }
      Response res;
      res.content_type = kJson;
      res.body = held.dump(-1, ' ', false, Json::error_handler_t::replace);
      return res;
    }
    HeavySlot slot(*heavy_, config_.heavy_wait_ms);
    if (!slot.ok()) return busy();
    // A Result has to start out as something; both branches below replace this error before it is
    // read.
    Result<Json> j = std::unexpected(DatError(DatError::Other{"unparsed"}));
    if (kind->to_json_with_master) {
      auto m = master_from_sources(*sources_.resolver);
      if (!m) return error(422, m.error().to_string());
      j = kind->to_json_with_master(*bytes, *m);
    } else {
      j = kind->to_json(*bytes);
    }
    if (!j) return error(422, fmt::format("{} 0x{:08X} does not parse as {}: {}", target->ns, *id, kind->name, j.error().to_string()));
    Response res;
    res.content_type = kJson;
    res.body = j->dump(-1, ' ', false, Json::error_handler_t::replace);
    return res;
  }
  if (what == "texture") {
    if (auto w = wrong_kind("texture")) return *w;
    // Held until the function returns, so decoding, encoding and copying the picture into the
    // answer all count as one turn.
    HeavySlot slot(*heavy_, config_.heavy_wait_ms);
    if (!slot.ok()) return busy();
    auto image = decode_texture(*bytes, *sources_.resolver, target->ns, *id);
    if (!image) return error(422, image.error().to_string());
    auto png = encode_png(image->width, image->height, PngPixels::Rgba8, image->rgba);
    if (!png) return error(422, png.error().to_string());
    return bytes_answer(*png, "image/png");
  }
  if (what == "wave") {
    if (auto w = wrong_kind("wave")) return *w;
    auto wave = Wave::unpack(*bytes);
    if (!wave) return error(422, DatError(wave.error()).to_string());
    return bytes_answer(wave->to_riff_wav(), "audio/wav");
  }
  // model
  if (kind == nullptr || (kind->name != "gfx_obj" && kind->name != "setup_model")) {
    // The text names two kinds, so it equals no single kind's name and the call always yields the
    // error; it serves here to word the message.
    if (auto w = wrong_kind("gfx_obj or setup_model")) return *w;
  }
  HeavySlot slot(*heavy_, config_.heavy_wait_ms);
  if (!slot.ok()) return busy();
  ExportContext ctx{*sources_.resolver, target->ns, *id};
  auto glb = model_gltf(ctx, *bytes, false);
  if (!glb) return error(422, glb.error().to_string());
  return bytes_answer(*glb, "model/gltf-binary");
}

namespace {

// NAMESPACE/ID of a URL: the namespace a label some source holds, the id parsed; or the answer.
struct FileTarget {
  std::string ns;
  std::uint32_t id = 0;
};
// Checks from the cheapest outward: the form of the URL, the label, whether a source holds the
// namespace, the id, and last whether the file exists. Callers return a Response as it stands and
// otherwise have a target that some source holds.
std::variant<FileTarget, Response> file_target(const ResourceSource& sources, std::string_view what,
                                               std::string_view rest) {
  auto target = split_target(rest, "");
  if (!target) return error(400, fmt::format("expected /api/{}/NAMESPACE/ID, e.g. /api/{}/eor/portal/0x06000001", what, what));
  if (!ResourceNamespace::from_label(target->ns)) return error(400, fmt::format("'{}' is not a namespace label", target->ns));
  if (!sources.has_namespace(target->ns)) return error(404, fmt::format("no source holds namespace {}", target->ns));
  const auto id = parse_id(target->id_text);
  if (!id) return error(400, fmt::format("'{}' is not an id: 0x and up to eight hex digits, or a decimal number", target->id_text));
  if (!sources.exists_by_key(ResourceKey{target->ns, *id})) {
    return error(404, fmt::format("{} 0x{:08X} is in no source", target->ns, *id));
  }
  return FileTarget{target->ns, *id};
}

}  // namespace

Response Router::names(const Request& r, std::string_view rest) const {
  if (auto p = params_of(r, {}); !p.problem.empty()) return error(400, p.problem);
  auto t = file_target(*sources_.resolver, "names", rest);
  if (auto* answer = std::get_if<Response>(&t)) return std::move(*answer);
  // These names refer into t, which has to stay in place while they are used.
  const auto& [ns, id] = std::get<FileTarget>(t);
  Json out = Json::array();
  // Gives the full list of names with the record each one comes from, while the entry list shows
  // one name per entry.
  for (const auto& n : names_.of(ns, id)) {
    out.push_back(Json{{"name", n.name}, {"from", entry_json(n.from_ns, n.from_id)}, {"how", n.how}});
  }
  Response res;
  res.content_type = kJson;
  res.body = out.dump(-1, ' ', false, Json::error_handler_t::replace);
  return res;
}

Response Router::setup_parts(const Request& r, std::string_view rest) const {
  if (auto p = params_of(r, {}); !p.problem.empty()) return error(400, p.problem);
  auto t = file_target(*sources_.resolver, "parts", rest);
  if (auto* answer = std::get_if<Response>(&t)) return std::move(*answer);
  const auto& [ns, id] = std::get<FileTarget>(t);
  const auto* kind = content_kind_for(ns, id);
  if (kind == nullptr || kind->name != "setup_model") {
    return error(400, fmt::format("{} 0x{:08X} is {}, not a setup_model", ns, id,
                                  kind ? "a " + std::string(kind->name) : std::string("of no known kind")));
  }
  auto bytes = sources_.resolver->get_file_by_key(ResourceKey{ns, id});
  if (!bytes) return error(status_of(bytes.error()), bytes.error().to_string());
  auto model = SetupModel::unpack(*bytes);
  if (!model) return error(422, fmt::format("{} 0x{:08X}: {}", ns, id, DatError(model.error()).to_string()));
  auto at_rest = setup_parts_at_rest(*model);
  if (!at_rest) return error(422, at_rest.error().to_string());
  Json parts = Json::array();
  // The part ids are looked up in the namespace that references from ns lead to, which need not be
  // ns itself.
  const std::string to = reference_namespace(ns);
  for (std::size_t i = 0; i < at_rest->parts.size(); ++i) {
    const auto& part = at_rest->parts[i];
    Json gfx = entry_json(to, part.gfx_obj_id);
    // A part that is missing from the sources does not fail the request; the flag tells the client
    // not to ask for it.
    gfx["held"] = sources_.resolver->exists_by_key(ResourceKey{to, part.gfx_obj_id});
    parts.push_back(Json{{"index", i},
                         {"gfx_obj", std::move(gfx)},
                         {"translation", part.translation ? Json(*part.translation) : Json(nullptr)},
                         {"rotation", part.rotation ? Json(*part.rotation) : Json(nullptr)}});
  }
  Response res;
  res.content_type = kJson;
  res.body = Json{{"placement", at_rest->placement ? Json(*at_rest->placement) : Json(nullptr)}, {"parts", std::move(parts)}}
                 .dump(-1, ' ', false, Json::error_handler_t::replace);
  return res;
}

Result<std::shared_ptr<const ReverseReferences>> Router::reverse_references() const {
  // Held during the whole build: a second caller waits and then finds the index ready instead of
  // building another. A failure is not remembered, so the next request tries again.
  std::lock_guard lock(reverse_mu_);
  if (reverse_) return reverse_;
  IndexLimits limits = config_.index_limits;
  // hardware_concurrency may return 0 when the number is not known, so at least one worker is
  // asked for.
  limits.workers = std::max(1u, std::thread::hardware_concurrency());
  // Wrapped in a lambda so that the keys are freed before malloc_trim runs; otherwise their pages
  // could not be given back.
  auto index = [&] {
    // The keys from the rows (the namespaces' texts are the router's): 16 bytes an entry.
    std::vector<ResourceKey> keys;
    keys.reserve(rows_.size());
    for (const auto& row : rows_) keys.push_back(ResourceKey{namespaces_[row.ns], row.id});
    return ReverseReferences::build(*sources_.resolver, keys, limits);
  }();
  // What it built the index with is gone: give those pages back rather than keep them resident.
  ::malloc_trim(0);
  if (!index) return std::unexpected(std::move(index.error()));
  reverse_ = std::make_shared<const ReverseReferences>(std::move(*index));
  return reverse_;
}

Response Router::referenced_by(const Request& r, std::string_view rest) const {
  auto p = params_of(r, {"offset", "limit"});
  if (!p.problem.empty()) return error(400, p.problem);
  const auto window = page_of(p, kMaxReferrers);
  if (!window.problem.empty()) return error(400, window.problem);
  const std::uint64_t offset = window.offset, limit = window.limit;
  auto t = file_target(*sources_.resolver, "referenced-by", rest);
  if (auto* answer = std::get_if<Response>(&t)) return std::move(*answer);
  const auto& [ns, id] = std::get<FileTarget>(t);
  // Taken even when the index already exists, since the first caller may have to build it from the
  // whole set of entries.
  HeavySlot slot(*heavy_, config_.heavy_wait_ms);
  if (!slot.ok()) return busy();
  auto index = reverse_references();
  if (!index) return error(422, index.error().to_string());
  const auto from = (*index)->referenced_by(ns, id);
  Json list = Json::array();
  // Starts at offset and compares k - offset, so no sum can overflow. An offset past the end gives
  // an empty list with the true total.
  for (std::size_t k = offset; k < from.size() && k - offset < limit; ++k) list.push_back(entry_json(from[k].first, from[k].second));
  const auto& stats = (*index)->stats();
  Response res;
  res.content_type = kJson;
  // The total counts the referrers before paging. When the index was stopped by its limits,
  // "complete" is false and "note" says why, so a short list is not taken for the full one.
  res.body = Json{{"referenced_by", std::move(list)},
                  {"total", from.size()},
                  {"complete", stats.complete()},
                  {"note", stats.stopped}}
                 .dump(-1, ' ', false, Json::error_handler_t::replace);
  return res;
}

Result<std::shared_ptr<const WorldMap>> Router::world_map() const {
  // Drawn once, with later callers waiting here for the result. A failure in drawing or encoding
  // leaves map_ unset, and the next request starts over.
  std::lock_guard lock(map_mu_);
  if (map_) return map_;
  WorldMapOptions options;
  options.workers = std::max(1u, std::thread::hardware_concurrency());
  const std::string ns(EOR_CELL_NAMESPACE);
  auto map = render_world_map(*sources_.resolver, ns, options);
  if (!map) return std::unexpected(std::move(map.error()));
  auto png = encode_png(map->width, map->height, PngPixels::Rgba8, map->rgba);
  if (!png) return std::unexpected(std::move(png.error()));
  // Filled before map_ is set and not touched again after that, so whoever has received the map
  // can read the PNG without the lock.
  map_png_.assign(png->begin(), png->end());
  map_ = std::make_shared<const WorldMap>(std::move(*map));
  return map_;
}

Response Router::map_image(const Request& r, std::string_view api) const {
  if (auto p = params_of(r, {}); !p.problem.empty()) return error(400, p.problem);
  if (!sources_.resolver->has_namespace(EOR_CELL_NAMESPACE)) {
    return error(404, fmt::format("no source holds namespace {}: the map needs a cell database", EOR_CELL_NAMESPACE));
  }
  std::uint32_t z = 0, x = 0, y = 0;
  const bool tile = api != "map.png";
  if (tile) {
    // map/Z/X/Y.png
    std::string_view t = api.substr(4);
    if (!t.ends_with(".png")) return error(400, "expected /api/map/Z/X/Y.png");
    t.remove_suffix(4);
    std::uint32_t* parts[3] = {&z, &x, &y};
    for (int k = 0; k < 3; ++k) {
      const auto slash = t.find('/');
      const auto piece = t.substr(0, slash);
      const auto v = parse_u64(piece);
      // The first two numbers need a slash after them and the third must not have one: "3/5" fails
      // at its second piece and "3/5/2/1" at its third. The bound of 0xFFFF lets the value fit the
      // 32-bit target without loss.
      if (!v || *v > 0xFFFF || (k < 2) == (slash == std::string_view::npos)) {
        return error(400, fmt::format("expected /api/map/Z/X/Y.png with Z 0 to {}", WORLD_MAP_MAX_ZOOM));
      }
      *parts[k] = static_cast<std::uint32_t>(*v);
      t = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
    }
    // The zoom is tested first, so the shifts run only with a zoom in range. Zoom 3 has 8 tiles
    // each way, so x and y go from 0 to 7.
    if (z > WORLD_MAP_MAX_ZOOM || x >= (1u << z) || y >= (1u << z)) {
      return error(404, fmt::format("no tile {}/{}/{}: zoom 0 to {}, tiles 0 to 2^Z - 1 each way", z, x, y, WORLD_MAP_MAX_ZOOM));
    }
  }
  HeavySlot slot(*heavy_, config_.heavy_wait_ms);
  if (!slot.ok()) return busy();
  // Tiles are cut from the same drawing that /api/map.png shows, so the first tile asked for pays
  // for the whole map and later ones need just the cut and the encoding.
  auto map = world_map();
  if (!map) return error(422, map.error().to_string());
  Response res;
  res.content_type = "image/png";
  if (!tile) {
    res.body = map_png_;
    return res;
  }
  auto rgba = world_map_tile(**map, z, x, y);
  if (!rgba) return error(404, rgba.error().to_string());
  auto png = encode_png(WORLD_MAP_TILE, WORLD_MAP_TILE, PngPixels::Rgba8, *rgba);
  if (!png) return error(422, png.error().to_string());
  res.body.assign(png->begin(), png->end());
  return res;
}

}  // namespace kestrine_cli::serve
