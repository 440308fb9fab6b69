// Each file is placed in the object file by the assembler (.incbin), from the paths the build
// passes in; the build also passes each file's hash, so that a changed file recompiles this
// source (and misses any compiler cache).
#include "serve/assets.hpp"

#include <array>

// Puts a file's bytes in read-only data between two global labels, name_begin and name_end, and
// declares both as arrays so their addresses can be used. The extern "C" linkage keeps the C++
// names equal to the assembler labels. The zero byte comes after the end label, so it is not part
// of the file's length. The closing .popsection returns the assembler to the section it was in.
#define KESTRINE_EMBED(name, file)                                                           \
  __asm__(".pushsection .rodata\n.balign 16\n.global " #name "_begin\n" #name "_begin:\n"   \
          ".incbin \"" file "\"\n.global " #name "_end\n" #name "_end:\n.byte 0\n.popsection\n"); \
  extern "C" const char name##_begin[];                                                      \
  extern "C" const char name##_end[]

KESTRINE_EMBED(kestrine_viewer_index, KESTRINE_VIEWER_DIR "/index.html");
KESTRINE_EMBED(kestrine_viewer_js, KESTRINE_VIEWER_DIR "/viewer.js");
KESTRINE_EMBED(kestrine_viewer_css, KESTRINE_VIEWER_DIR "/viewer.css");
#ifdef KESTRINE_THREE_DIR
// These symbols exist only when the build defines KESTRINE_THREE_DIR, so the table in
// viewer_assets has to list them under the same condition.
KESTRINE_EMBED(kestrine_three, KESTRINE_THREE_DIR "/build/three.module.min.js");
KESTRINE_EMBED(kestrine_three_orbit, KESTRINE_THREE_DIR "/examples/jsm/controls/OrbitControls.js");
KESTRINE_EMBED(kestrine_three_gltf, KESTRINE_THREE_DIR "/examples/jsm/loaders/GLTFLoader.js");
KESTRINE_EMBED(kestrine_three_geometry, KESTRINE_THREE_DIR "/examples/jsm/utils/BufferGeometryUtils.js");
#endif

namespace kestrine_cli::serve {

namespace {

std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

constexpr std::string_view kJs = "text/javascript; charset=utf-8";

}  // namespace

std::span<const Asset> viewer_assets() {
  // Built once, on the first call, and kept for the life of the program, so the returned span and
  // its views stay valid. The path is the requested URL and need not follow the file name:
  // three.module.min.js is served as /vendor/three.module.js.
  static const auto assets = std::to_array<Asset>({
      {"/index.html", "text/html; charset=utf-8", span(kestrine_viewer_index_begin, kestrine_viewer_index_end)},
      {"/viewer.js", kJs, span(kestrine_viewer_js_begin, kestrine_viewer_js_end)},
      {"/viewer.css", "text/css; charset=utf-8", span(kestrine_viewer_css_begin, kestrine_viewer_css_end)},
#ifdef KESTRINE_THREE_DIR
      {"/vendor/three.module.js", kJs, span(kestrine_three_begin, kestrine_three_end)},
      {"/vendor/addons/controls/OrbitControls.js", kJs, span(kestrine_three_orbit_begin, kestrine_three_orbit_end)},
      {"/vendor/addons/loaders/GLTFLoader.js", kJs, span(kestrine_three_gltf_begin, kestrine_three_gltf_end)},
      {"/vendor/addons/utils/BufferGeometryUtils.js", kJs,
       span(kestrine_three_geometry_begin, kestrine_three_geometry_end)},
#endif
  });
  return assets;
}

}  // namespace kestrine_cli::serve
