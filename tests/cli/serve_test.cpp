// serve over HTTP: a real server on a free port of 127.0.0.1, asked by a small client of raw
// requests (so that Host, methods and headers can be anything). Every endpoint answers what the
// command's own subcommands write; the refusals, ETag, 304, Range and HEAD behave as the API says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <map>
#include <set>
#include <thread>

#include "shell.hpp"
#include "test_support.hpp"

using kestrine_test::run_cli;
using kestrine_test::SampleWorldDir;
using kestrine_test::TempDir;

namespace {

// A status of 0 means no usable answer: the connection failed, or the stream ended before a
// complete header block. Tests compare against real codes, so such a reply shows up as an ordinary
// mismatch.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Names are stored in lower case, so the caller must pass them that way. A missing header and
  // one with an empty value both give an empty string.
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One request on its own connection. `host` empty: no Host header at all.
Reply ask(int port, const std::string& method, const std::string& target,
          const std::vector<std::string>& extra = {}, std::optional<std::string> host = std::nullopt) {
  Reply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  // Connection: close asks the server to end the connection after its answer. The read loop below
  // needs that end, since it takes no notice of Content-Length.
  std::string req = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  // Nullopt and an empty string differ here: nullopt sends the address really connected to, with
  // its port, while an empty string leaves the header out.
  const std::string h = host.value_or("127.0.0.1:" + std::to_string(port));
  if (!h.empty()) req += "Host: " + h + "\r\n";
  for (const auto& e : extra) req += e + "\r\n";
  req += "\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string all;
  char buf[65536];
  // Zero (end of stream) and a negative result (an error) both end the loop, so whatever arrived
  // before an error is still parsed.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(all.substr(0, end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the version takes characters 0 to 7 and a space is at 8, so the three
  // digits start at 9.
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline cuts at the line feed and leaves the carriage return on. The last header has none,
    // because the substring stops before the blank line's "\r\n\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // and plain char may be signed.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and one space, so "ETag: x" is stored as etag with value "x". If a name is
    // repeated, the last value stays.
    r.headers[name] = line.substr(colon + 2);
  }
  // The body is kept as it came over the wire; no transfer coding is undone. Tests can therefore
  // compare it byte for byte with a file.
  r.body = all.substr(end + 4);
  return r;
}
Reply get(int port, const std::string& target, const std::vector<std::string>& extra = {}) {
  return ask(port, "GET", target, extra);
}

// A running `kestrine serve`, stopped with SIGTERM at the end of the scope.
class Server {
 public:
  explicit Server(std::vector<std::string> args, std::string program = KESTRINE_CLI) {
    args.insert(args.begin(), {program, "serve"});
    err_path_ = dir_ / "stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    // Ready when it says where it serves.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const auto text = kestrine_test::slurp_text(err_path_);
      const auto at = text.find("serving http://");
      if (at == std::string::npos) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          pid_ = -1;
          return;
        }
        continue;
      }
      const auto colon = text.find(':', text.find("//", at) + 2);
      port_ = std::stoi(text.substr(colon + 1));
    }
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops it with `sig`; returns its exit status.
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return exited_;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exited_;
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string err() const { return kestrine_test::slurp_text(err_path_); }

 private:
  // Members are destroyed after the destructor's body, so the server has stopped before its
  // directory object goes.
  TempDir dir_;
  std::filesystem::path err_path_;
  // -1 means there is no child to signal or wait for.
  pid_t pid_ = -1;
  int port_ = 0;
  int exited_ = -1;
};

// Pixels are four bytes each, row after row without padding; a 256 by 256 image holds 262144
// bytes.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
// Uses libpng's simplified reader in two steps: begin reads the header, finish decodes the pixels.
// Nullopt means either step failed, so a reply that is no PNG fails an assertion instead of giving
// an empty image.
std::optional<Image> decode_png(const std::string& bytes) {
  // libpng requires the struct zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Must come after begin, which fills in the file's own format, and before PNG_IMAGE_SIZE and
  // finish, which both go by this field. Palette or grey files are thus compared in the same form
  // as RGBA ones.
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 asks for tightly packed rows, matching the buffer size above. No background
  // or colour map is needed for RGBA output.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::string file_text(const std::filesystem::path& p) { return kestrine_test::slurp_text(p); }

// One world and one server are shared by the suite's tests, since starting them is slow compared
// with a request. The tests just send requests, so their order does not matter.
class Serve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The world comes first: the server's arguments are paths inside it.
    world_ = new SampleWorldDir;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; Server reads the
    // real number from stderr.
    server_ = new Server({world_->portal, world_->cell, "--port", "0"});
  }
  static void TearDownTestSuite() {
    // The server goes before the world, so that no process is still serving from the world when it
    // is deleted.
    delete server_;
    delete world_;
  }
  static int port() { return server_->port(); }
  static SampleWorldDir* world_;
  static Server* server_;
};
SampleWorldDir* Serve::world_ = nullptr;
Server* Serve::server_ = nullptr;

}  // namespace

TEST_F(Serve, EveryEndpointAnswersWhatTheCommandWrites) {
  ASSERT_GT(port(), 0) << server_->err();
  const auto& w = *world_;
  // Files the subcommands write, to compare with.
  struct Written {
    std::string target;
    // Ends in "-o" in the table; the loop appends the output path.
    std::vector<std::string> args;  // writes OUT, the last argument
    bool as_pixels;                 // compare decoded pixels (PNG encoders may differ in bytes)
  };
  // The endpoints' defaults are pinned by the arguments here: plain terrain must equal the
  // command's --seamless output. 0xA9B4FFFF in the URL and 0xA9B4 on the command line name the
  // same landblock.
  const Written written[] = {
      {"/api/texture/eor/portal/0x06000001.png", {"export", w.portal, "0x06000001", "-o"}, true},
      {"/api/texture/eor/portal/0x06000008.png", {"export", w.portal, "0x06000008", "-o"}, true},
      {"/api/model/eor/portal/0x02000001.glb", {"export", w.portal, "0x02000001", "-o"}, false},
      {"/api/model/eor/portal/0x01000001.glb", {"export", w.portal, "0x01000001", "-o"}, false},
      {"/api/wave/eor/portal/0x0A000001.wav", {"export", w.portal, "0x0A000001", "-o"}, false},
      {"/api/terrain/eor/cell/0xA9B4FFFF.glb", {"terrain", w.cell, "0xA9B4", "--seamless", "-o"}, false},
      {"/api/map.png", {"map", w.cell, "-o"}, true},
  };
  int n = 0;
  for (const auto& c : written) {
    auto args = c.args;
    // The target's extension is put on the output file, and the counter keeps names apart: the
    // first row writes written0.png.
    const auto ext = c.target.substr(c.target.rfind('.'));
    const auto out = w / ("written" + std::to_string(n++) + ext);
    args.push_back(out);
    const auto made = run_cli(args);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto reply = get(port(), c.target);
    // An assertion rather than an expectation, as an error body would make the comparisons below
    // meaningless; the body is printed because it holds the reason.
    ASSERT_EQ(reply.status, 200) << c.target << ": " << reply.body;
    if (c.as_pixels) {
      const auto a = decode_png(reply.body), b = decode_png(file_text(out));
      ASSERT_TRUE(a && b) << c.target;
      EXPECT_EQ(a->width, b->width);
      // Height needs no check of its own: with equal widths, equal pixel buffers mean equal
      // heights.
      EXPECT_EQ(a->rgba, b->rgba) << c.target;
    } else {
      EXPECT_EQ(reply.body, file_text(out)) << c.target;
    }
  }
  // JSON answers equal the command's JSON.
  struct Printed {
    std::string target;
    std::vector<std::string> args;
  };
  const Printed printed[] = {
      {"/api/record/eor/portal/0x02000001", {"dump", w.portal, "0x02000001"}},
      {"/api/record/eor/portal/0x0E00000E", {"dump", w.portal, "0x0E00000E"}},
      {"/api/record/eor/cell/0xA9B4FFFF", {"dump", w.cell, "0xA9B4FFFF"}},
      {"/api/record/eor/portal/0x01000001?as=gfx_obj", {"dump", w.portal, "0x01000001", "--as", "gfx_obj"}},
  };
  for (const auto& c : printed) {
    const auto made = run_cli(c.args);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto reply = get(port(), c.target);
    ASSERT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // Both sides are parsed first, so spacing and the order of keys may differ while values may
    // not.
    EXPECT_EQ(nlohmann::json::parse(reply.body), nlohmann::json::parse(made.out)) << c.target;
  }
  // The entries: ls --json's rows (its own keys), filtered and paged.
  const auto ls = nlohmann::json::parse(run_cli({"ls", w.portal, w.cell, "--json"}).out);
  const auto all = get(port(), "/api/entries");
  ASSERT_EQ(all.status, 200);
  const auto listed = nlohmann::json::parse(all.body);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(listed.size(), ls.size());
  for (std::size_t i = 0; i < ls.size(); ++i) {
    // Just these five keys are compared; either side may carry more without failing here.
    for (const char* key : {"namespace", "id", "type", "size", "pruned"}) EXPECT_EQ(listed[i][key], ls[i][key]) << i;
  }
  EXPECT_EQ(all.header("x-total-count"), std::to_string(ls.size()));
  struct Filter {
    std::string query;
    std::size_t count;
  };
  // The counts belong to the sample world. The rows also show that a type may be given in lower
  // case, that "0x" is optional in a prefix (0x0600 and 06 both find 10), that a full id is a
  // prefix matching one entry, and that filters combine.
  for (const auto& f : {Filter{"type=texture", 10}, Filter{"type=Landblock", 25}, Filter{"prefix=0x0600", 10},
                        Filter{"prefix=06", 10}, Filter{"prefix=0x06000001", 1}, Filter{"namespace=eor/cell", 27},
                        Filter{"namespace=eor/cell&prefix=A9B4", 3}}) {
    const auto r = get(port(), "/api/entries?" + f.query);
    ASSERT_EQ(r.status, 200) << f.query;
    EXPECT_EQ(nlohmann::json::parse(r.body).size(), f.count) << f.query;
    EXPECT_EQ(r.header("x-total-count"), std::to_string(f.count)) << f.query;
  }
  // Offset counts from 0, so 3 with limit 2 gives the unpaged list's entries 3 and 4, in the same
  // order.
  const auto paged = nlohmann::json::parse(get(port(), "/api/entries?offset=3&limit=2").body);
  ASSERT_EQ(paged.size(), 2u);
  EXPECT_EQ(paged[0], listed[3]);
  EXPECT_EQ(paged[1], listed[4]);
  // The files a record refers to, the tiles of the map, the viewer.
  const auto refs = nlohmann::json::parse(get(port(), "/api/refs/eor/portal/0x02000001").body);
  ASSERT_FALSE(refs.empty());
  // Ids are JSON numbers, not hex strings. This one is the model's first part.
  EXPECT_EQ(refs[0]["id"], 0x01000001);
  const auto tile = decode_png(get(port(), "/api/map/3/5/2.png").body);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->width, 256u);
  const auto page = get(port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/viewer.js"), std::string::npos);
  // The page must be revalidated before reuse, in contrast to the wave in the ETag test, which is
  // cached as immutable.
  EXPECT_EQ(page.header("cache-control"), "no-cache");
  EXPECT_EQ(get(port(), "/viewer.js").header("content-type"), "text/javascript; charset=utf-8");
  const auto info = nlohmann::json::parse(get(port(), "/api/info").body);
  EXPECT_EQ(info["entries"], ls.size());
}

TEST_F(Serve, RefusalsAreJsonWithTheRightStatus) {
  ASSERT_GT(port(), 0) << server_->err();
  const std::string here = "127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string method, target;
    std::optional<std::string> host;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"POST", "/api/info", {}, 405, "GET and HEAD"},
      {"DELETE", "/api/entries", {}, 405, "GET and HEAD"},
      {"GET", "/api/info", "evil.example", 403, "Host 'evil.example'"},
      {"GET", "/api/info", "evil.example:" + std::to_string(port()), 403, "refused"},
      {"GET", "/api/info", "127.0.0.1.evil.example", 403, "refused"},
      {"GET", "/api/info", "", 403, "refused"},
      {"GET", "/api/info", "localhost:" + std::to_string(port()), 200, ""},
      {"GET", "/api/info", "[::1]:" + std::to_string(port()), 200, ""},
      {"GET", "/api/record/eor/portal/0xZZ", {}, 400, "not an id"},
      {"GET", "/api/record/eor/portal/0x123456789", {}, 400, "not an id"},
      {"GET", "/api/record/eor/portal/-1", {}, 400, "not an id"},
      {"GET", "/api/record/eor/portal/0x02000001?as=nothing", {}, 400, "not a record kind"},
      {"GET", "/api/record/eor/portal/0x02000001?x=1", {}, 400, "unknown parameter 'x'"},
      {"GET", "/api/entries?limit=0", {}, 400, "limit"},
      {"GET", "/api/entries?limit=abc", {}, 400, "limit"},
      {"GET", "/api/entries?offset=-3", {}, 400, "offset"},
      {"GET", "/api/entries?type=Nope", {}, 400, "type 'Nope'"},
      {"GET", "/api/entries?prefix=0xG", {}, 400, "prefix"},
      {"GET", "/api/entries?limit=1&limit=2", {}, 400, "given twice"},
      {"GET", "/api/entries?namespace=NOT%20A%20LABEL%20BECAUSE%20IT%20IS%20FAR%20TOO%20LONG", {}, 400, "namespace"},
      {"GET", "/api/texture/eor/portal/0x02000001.png", {}, 400, "not a texture"},
      {"GET", "/api/texture/eor/portal/0x06000001.jpg", {}, 400, "expected /api/texture"},
      {"GET", "/api/wave/eor/portal/0x06000001.wav", {}, 400, "not a wave"},
      {"GET", "/api/terrain/eor/cell/0xA9B4.glb?subdiv=99", {}, 400, "subdiv"},
      {"GET", "/api/terrain/eor/cell/0xA9B40100.glb", {}, 400, "not a landblock"},
      {"GET", "/api/texture/../../../etc/passwd", {}, 400, "expected /api/texture"},
      {"GET", "/api/record/eor/portal/0x06FFFFFF", {}, 404, "in no source"},
      {"GET", "/api/record/other/space/0x06000001", {}, 404, "no source holds namespace"},
      {"GET", "/api/terrain/eor/cell/0x0101.glb", {}, 404, "not found"},
      {"GET", "/api/map/4/0/0.png", {}, 404, "no tile"},
      {"GET", "/api/map/1/2/0.png", {}, 404, "no tile"},
      {"GET", "/api/map/a/b/c.png", {}, 400, "expected /api/map"},
      {"GET", "/api/entries?name=", {}, 400, "name: 1 to 256"},
      {"GET", "/api/names/eor/portal/0x13000000?x=1", {}, 400, "unknown parameter 'x'"},
      {"GET", "/api/names/0x13000000", {}, 400, "expected /api/names/NAMESPACE/ID"},
      {"GET", "/api/names/eor/portal/0x13FFFFFF", {}, 404, "in no source"},
      {"GET", "/api/referenced-by/eor/portal/0x01000001?limit=0", {}, 400, "limit"},
      {"GET", "/api/referenced-by/eor/portal/0x01000001?limit=1001", {}, 400, "limit"},
      {"GET", "/api/referenced-by/eor/portal/nope", {}, 400, "not an id"},
      {"GET", "/api/referenced-by/other/space/0x01000001", {}, 404, "no source holds namespace"},
      {"GET", "/api/referenced-by/eor/portal/0x01FFFFFF", {}, 404, "in no source"},
      {"GET", "/api/parts/eor/portal/0x01000001", {}, 400, "a gfx_obj, not a setup_model"},
      {"GET", "/api/parts/eor/portal/0x02FFFFFF", {}, 404, "in no source"},
      {"GET", "/api/parts/eor/portal/0x02000001?at=1", {}, 400, "unknown parameter 'at'"},
      {"GET", "/api/nothing", {}, 404, "no API"},
      {"GET", "/nothing.html", {}, 404, "no page"},
  };
  for (const auto& c : cases) {
    const auto r = ask(port(), c.method, c.target, {}, c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " Host " << c.host.value_or(here) << ": " << r.body;
    if (c.status == 200) continue;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.target;
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(j.is_object() && j["error"].is_string()) << c.target << ": " << r.body;
    EXPECT_NE(j["error"].get<std::string>().find(c.says), std::string::npos) << c.target << ": " << r.body;
    EXPECT_TRUE(r.header("etag").empty()) << c.target;
  }
  EXPECT_EQ(ask(port(), "PUT", "/api/info").header("allow"), "GET, HEAD");
}

TEST_F(Serve, NamesAndTheFilesThatReferToAFile) {
  ASSERT_GT(port(), 0) << server_->err();
  auto json = [](const std::string& target) {
    const auto r = get(port(), target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return nlohmann::json::parse(r.body, nullptr, false);
  };
  // Names where a record gives them: a region's and a key map's own, and the string tables and
  // enumeration mapper the data-id mapper names; the list filters on them in any case.
  const auto named = json("/api/entries?name=e");
  std::map<std::uint32_t, std::string> names;
  for (const auto& e : named) names[e["id"]] = e["name"];
  EXPECT_EQ(names, (std::map<std::uint32_t, std::string>{{0x13000000, "Sample Isles"},
                                                        {0x14000002, "DefaultMap"},
                                                        {0x22000003, "SkillNames"},
                                                        {0x23000005, "ActionNames"},
                                                        {0x2300000A, "KeyNames"}}));
  EXPECT_EQ(json("/api/entries?name=ISLES").size(), 1u);
  EXPECT_EQ(json("/api/entries?name=isles&type=texture").size(), 0u);
  EXPECT_EQ(json("/api/entries?prefix=0x06000001")[0].count("name"), 0u);  // no name, no key
  EXPECT_EQ(json("/api/info")["names"], 5);
  const auto given = json("/api/names/eor/portal/0x23000005");
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0]["name"], "ActionNames");
  EXPECT_EQ(given[0]["from"]["id"], 0x25000000);
  EXPECT_EQ(given[0]["how"], "client enumeration 2");
  EXPECT_TRUE(json("/api/names/eor/portal/0x06000001").empty());

  // Referenced by: the reverse of /api/refs, for every file that refers to something.
  const auto model = json("/api/referenced-by/eor/portal/0x01000001");
  EXPECT_TRUE(model["complete"].get<bool>());
  std::set<std::uint32_t> from;
  for (const auto& e : model["referenced_by"]) from.insert(e["id"].get<std::uint32_t>());
  EXPECT_TRUE(from.contains(0x02000001u) && from.contains(0x11000001u)) << model.dump();
  EXPECT_EQ(model["total"], model["referenced_by"].size());
  const auto region = std::find_if(model["referenced_by"].begin(), model["referenced_by"].end(),
                                   [](const auto& e) { return e["id"] == 0x13000000; });
  ASSERT_NE(region, model["referenced_by"].end());
  EXPECT_EQ((*region)["name"], "Sample Isles");
  const auto paged = json("/api/referenced-by/eor/portal/0x01000001?offset=1&limit=1");
  ASSERT_EQ(paged["referenced_by"].size(), 1u);
  EXPECT_EQ(paged["referenced_by"][0], model["referenced_by"][1]);
  EXPECT_EQ(paged["total"], model["total"]);
  for (const auto& e : json("/api/entries")) {
    const std::string ns = e["namespace"];
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", e["id"].get<std::uint32_t>());
    const auto refs = get(port(), "/api/refs/" + ns + "/" + id);
    if (refs.status != 200) continue;  // no kind parses it
    for (const auto& to : nlohmann::json::parse(refs.body)) {
      char to_id[16];
      std::snprintf(to_id, sizeof to_id, "0x%08X", to["id"].get<std::uint32_t>());
      const auto back = json("/api/referenced-by/" + to["namespace"].get<std::string>() + "/" + to_id);
      const auto& list = back["referenced_by"];
      EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const auto& b) { return b["id"] == e["id"] && b["namespace"] == ns; }))
          << ns << " " << id << " -> " << to_id;
    }
  }
  EXPECT_TRUE(json("/api/referenced-by/eor/portal/0x0A000001")["referenced_by"].empty());  // sound tables refer to nothing
}

TEST_F(Serve, ASetupsPartsWhereTheModelPlacesThem) {
  ASSERT_GT(port(), 0) << server_->err();
  const auto r = get(port(), "/api/parts/eor/portal/0x02000001");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto j = nlohmann::json::parse(r.body);
  // The sample's setup: two graphics objects, the resting pose (key 0) lifting the second 1 m.
  EXPECT_EQ(j["placement"], 0);
  ASSERT_EQ(j["parts"].size(), 2u);
  EXPECT_EQ(j["parts"][0]["gfx_obj"]["id"], 0x01000001);
  EXPECT_EQ(j["parts"][1]["gfx_obj"]["id"], 0x01000002);
  EXPECT_EQ(j["parts"][1]["gfx_obj"]["type"], "Model");
  EXPECT_TRUE(j["parts"][1]["gfx_obj"]["held"].get<bool>());
  EXPECT_EQ(j["parts"][0]["translation"], nlohmann::json::parse("[0.0, 0.0, 0.0]"));
  EXPECT_EQ(j["parts"][1]["translation"], nlohmann::json::parse("[0.0, 0.0, 1.0]"));
  EXPECT_EQ(j["parts"][1]["rotation"], nlohmann::json::parse("[0.0, 0.0, 0.0, 1.0]"));
  // The model export places its nodes the same way.
  const auto glb = get(port(), "/api/model/eor/portal/0x02000001.glb").body;
  const auto json_at = glb.find("part 1: gfx_obj 0x01000002");
  ASSERT_NE(json_at, std::string::npos);
  EXPECT_NE(glb.find("\"translation\":[0.0,0.0,1.0]", json_at), std::string::npos);
}

TEST_F(Serve, EtagsRevalidateAndRangesSlice) {
  ASSERT_GT(port(), 0) << server_->err();
  const std::string wav = "/api/wave/eor/portal/0x0A000001.wav";
  const auto full = get(port(), wav);
  ASSERT_EQ(full.status, 200);
  const auto etag = full.header("etag");
  // Two quotes and at least one character between them.
  ASSERT_GE(etag.size(), 3u);
  // A weak tag would start with W/. If-Range works with strong tags only, so the ranged cases
  // below depend on this.
  EXPECT_EQ(etag.front(), '"');  // strong
  EXPECT_EQ(get(port(), wav).header("etag"), etag);
  EXPECT_NE(get(port(), "/api/texture/eor/portal/0x06000001.png").header("etag"), etag);
  // Both requests have the same path, so a tag made from the path alone would fail here.
  EXPECT_NE(get(port(), "/api/entries?limit=1").header("etag"), get(port(), "/api/entries?limit=2").header("etag"));
  // The max-age is in seconds: 365 days of 86400 make 31536000.
  EXPECT_EQ(full.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(full.header("accept-ranges"), "bytes");

  struct Conditional {
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const std::string size = std::to_string(full.body.size());
  // Range ends are inclusive, so 0-9 is ten bytes; an end past the file is cut to its last byte,
  // and -5 means the last five. Two ranges at once, or an If-Range tag that does not match, fall
  // back to the whole body with 200. If-None-Match compares weakly, so the W/ form of the tag
  // still gives 304.
  for (const auto& c : {
           Conditional{{"If-None-Match: " + etag}, 304, ""},
           Conditional{{"If-None-Match: \"other\", " + etag}, 304, ""},
           Conditional{{"If-None-Match: W/" + etag}, 304, ""},
           Conditional{{"If-None-Match: *"}, 304, ""},
           Conditional{{"If-None-Match: \"other\""}, 200, full.body},
           Conditional{{"Range: bytes=0-9"}, 206, full.body.substr(0, 10)},
           Conditional{{"Range: bytes=100-"}, 206, full.body.substr(100)},
           Conditional{{"Range: bytes=-5"}, 206, full.body.substr(full.body.size() - 5)},
           Conditional{{"Range: bytes=10-999999999"}, 206, full.body.substr(10)},
           Conditional{{"Range: bytes=0-1,5-6"}, 200, full.body},
           Conditional{{"Range: bytes=0-9", "If-Range: \"stale\""}, 200, full.body},
           Conditional{{"Range: bytes=0-9", "If-Range: " + etag}, 206, full.body.substr(0, 10)},
       }) {
    const auto r = get(port(), wav, c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0];
    EXPECT_EQ(r.body, c.body) << c.headers[0];
    // The tag must come with 304 and 206 too, so a client knows which version it holds or has a
    // slice of.
    EXPECT_EQ(r.header("etag"), etag) << c.headers[0];
  }
  const auto ranged = get(port(), wav, {"Range: bytes=-5"});
  // For a body of 1000 bytes this would read "bytes 995-999/1000": first and last position, then
  // the full size.
  EXPECT_EQ(ranged.header("content-range"),
            "bytes " + std::to_string(full.body.size() - 5) + "-" + std::to_string(full.body.size() - 1) + "/" + size);
  // The first byte asked for is one past the last, so nothing can be sent; the answer gives the
  // size so the client can correct its range.
  const auto beyond = get(port(), wav, {"Range: bytes=" + size + "-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */" + size);
  // HEAD: the same headers and length, no body.
  const auto head = ask(port(), "HEAD", wav);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), size);
  EXPECT_EQ(head.header("etag"), etag);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Serve, ManyClientsAtOnce) {
  ASSERT_GT(port(), 0) << server_->err();
  // Threads only count failures, and the single expectation runs after the join. The counter is
  // atomic because they share it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 24; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest may be
    // references, since the threads are joined before the test returns.
    clients.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Twelve threads ask for a decoded texture and twelve for a JSON record, 120 requests in
        // total, so both kinds of work overlap.
        const auto r = get(port(), t % 2 ? "/api/texture/eor/portal/0x06000002.png" : "/api/record/eor/portal/0x0E00000E");
        // 503 is accepted as the answer of a busy server. A dropped connection leaves status 0 and
        // counts as wrong.
        if (r.status != 200 && r.status != 503) ++wrong;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CliServe, StartsWhereAskedAndStopsCleanly) {
  SampleWorldDir w;
  {
    Server s({w.cell, "--port", "0"});
    ASSERT_GT(s.port(), 0) << s.err();
    EXPECT_EQ(get(s.port(), "/api/info").status, 200);
    // 0 shows that the signal was handled; dying from SIGINT (2) would give 130.
    EXPECT_EQ(s.stop(SIGINT), 0) << s.err();
    EXPECT_NE(s.err().find("stopped"), std::string::npos);
  }
  {
    // Any address: a warning, and address literals are accepted as Host, names are not.
    Server s({w.cell, "--port", "0", "--bind", "0.0.0.0"});
    // The client still connects through the loopback address, which a server bound to any address
    // also answers on.
    ASSERT_GT(s.port(), 0) << s.err();
    EXPECT_NE(s.err().find("warning: --bind 0.0.0.0 is not a loopback address"), std::string::npos) << s.err();
    EXPECT_NE(s.err().find("serving http://0.0.0.0:"), std::string::npos);
    EXPECT_EQ(ask(s.port(), "GET", "/api/info", {}, "192.168.1.5:" + std::to_string(s.port())).status, 200);
    EXPECT_EQ(ask(s.port(), "GET", "/api/info", {}, "rebound.example").status, 403);
    EXPECT_EQ(s.stop(SIGTERM), 0);
  }
  {
    // A port in use: exit 1 naming it and the way out.
    Server first({w.cell, "--port", "0"});
    // first stays alive to the end of this block and keeps the port taken while the second server
    // tries it.
    ASSERT_GT(first.port(), 0);
    auto r = run_cli({"serve", w.cell, "--port", std::to_string(first.port())});
    // A failure while running gives 1, unlike the rejected option below, which gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--port"), std::string::npos) << r.err;
  }
  // Ports end at 65535, so this is refused as a usage error.
  auto bad = run_cli({"serve", w.cell, "--port", "70000"});
  EXPECT_EQ(bad.status, 2);
}

TEST(CliServe, AnotherBuildOfTheProgramAnswersWithOtherEtags) {
  // The same sources and version, another build (here: a copy of the program with another
  // modification time): caches must not keep the old viewer or the old drawings.
  SampleWorldDir w;
  const auto copy = w / "kestrine-other-build";
  std::filesystem::copy_file(KESTRINE_CLI, copy);
  std::filesystem::last_write_time(copy, std::filesystem::last_write_time(KESTRINE_CLI) - std::chrono::hours(1));
  Server a({w.cell, "--port", "0"});
  Server b({w.cell, "--port", "0"}, copy);
  Server again({w.cell, "--port", "0"});
  ASSERT_GT(a.port(), 0) << a.err();
  ASSERT_GT(b.port(), 0) << b.err();
  ASSERT_GT(again.port(), 0) << again.err();
  for (const char* target : {"/viewer.js", "/api/map/0/0/0.png"}) {
    const auto etag = get(a.port(), target).header("etag");
    ASSERT_FALSE(etag.empty()) << target;
    EXPECT_NE(get(b.port(), target).header("etag"), etag) << target;
    EXPECT_EQ(get(again.port(), target).header("etag"), etag) << target;
  }
}
