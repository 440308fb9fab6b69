/*
 * Parses a Scene either from a reader's current position or from a byte span.
 */
#include "kestrine_dat/file_type/scene.hpp"

namespace kestrine_dat {

namespace bin = kestrine_common::bin;

bin::BinResult<Scene> Scene::unpack(bin::Reader& r) { return bin::read<Scene>(r); }
bin::BinResult<Scene> Scene::unpack(std::span<const std::uint8_t> bytes) { return bin::unpack<Scene>(bytes); }

}  // namespace kestrine_dat
