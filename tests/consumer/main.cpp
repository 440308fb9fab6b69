/*
 * Writes one text into a new DAT file at the path given on the command line, reopens it and
 * compares the bytes read back, exiting with 0 when they match.
 */
#include <kestrine_dat/containers/dat_writer.hpp>
#include <kestrine_dat/lib.hpp>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  // Exit code 2 sets a missing path apart from the failures below, which give 1.
  if (argc < 2) return 2;
  const std::string_view text = "hello from an installed kestrine";
  kestrine_dat::DatWriter writer;
  if (!writer.add_file(0x06000001, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true)) return 1;
  if (!writer.write(argv[1])) return 1;
  auto db = kestrine_dat::DatDatabase::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().to_string().c_str());
    return 1;
  }
  auto bytes = db->get_file(0x06000001);
  if (!bytes || std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) != text) return 1;
  std::printf("ok\n");
  return 0;
}
