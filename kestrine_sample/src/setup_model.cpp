// The sample world's setup model: the box (0x01000001) with a small part (0x01000002) on
// top, two placements with hooks of several kinds, collision shapes and one light.
#include "kestrine_dat/file_type/setup_model.hpp"
#include "parts.hpp"

namespace kestrine_sample {
namespace {

using namespace kestrine_dat;

// The box at the origin and the small part on top of it, raised by `lift` and turned by
// `turn` (w, x, y, z).
AnimationFrame pose(float lift, Quaternion turn) {
  AnimationFrame f;
  f.frames.push_back(Frame{});
  f.frames.push_back(Frame{Vector3{0, 0, 1.0f + lift}, turn});
  return f;
}

AnimationHook hook(std::uint32_t type, std::int32_t direction, Bytes payload) {
  return AnimationHook{type, direction, std::move(payload)};
}

SetupModel sample_setup_model() {
  SetupModel m;
  m.id = kSetup;
  m.flags = SetupModelFlags::HAS_PART_VECTORS;
  m.parts = {kBox, kSmallPart};
  m.part_vectors = {Vector3{1, 1, 1}, Vector3{0.5f, 0.5f, 0.5f}};
  m.primary_locations[0] = LocationType{1, Frame{Vector3{0, 0, 1.5f}, Quaternion{}}};

  // The resting pose fires a hook with an empty payload and a 4-byte one (an identifier).
  PlacementType rest{pose(0, Quaternion{})};
  rest.animation_frame.hooks.push_back(hook(0, 0, {}));
  rest.animation_frame.hooks.push_back(hook(1, 1, {0x01, 0x00, 0x00, 0x0A}));
  m.placements[0] = rest;
  // The raised pose swaps the small part for itself, once in the compact form (part index
  // 1, identifier 0x0002, one padding byte) and once in the extended form (0x8001, 0x0002,
  // three padding bytes), and carries a 40-byte hook naming an emitter.
  // A quarter of the way up, turned 45 degrees about the vertical axis.
  PlacementType raised{pose(0.25f, Quaternion{0.9238795f, 0, 0, 0.38268343f})};
  raised.animation_frame.hooks.push_back(hook(AnimationHook::REPLACE_OBJECT, -1, {0x01, 0x02, 0x00, 0x00}));
  raised.animation_frame.hooks.push_back(
      hook(AnimationHook::REPLACE_OBJECT, 1, {0x01, 0x01, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00}));
  Bytes emitter(40, 0);
  emitter[0] = 0x01;
  emitter[3] = 0x32;
  raised.animation_frame.hooks.push_back(hook(13, 0, emitter));
  m.placements[1] = raised;

  m.cylspheres.push_back(CylSphere{Vector3{0, 0, 0}, 0.75f, 1.75f});
  m.spheres.push_back(Sphere{Vector3{0, 0, 0.5f}, 0.9f});
  m.spheres.push_back(Sphere{Vector3{0, 0, 1.5f}, 0.45f});
  m.height = 1.75f;
  m.radius = 0.9f;
  m.aux_value_1 = 1.0f;
  m.aux_value_2 = 0.0f;
  m.sorting_sphere = Sphere{Vector3{0, 0, 0.875f}, 1.2f};
  m.selection_sphere = Sphere{Vector3{0, 0, 0.875f}, 1.1f};
  // A warm light above the small part.
  m.lights[0] = LightInfo{Frame{Vector3{0, 0, 2.0f}, Quaternion{}}, 0xFFFFC080, 1.5f, 4.0f, 0.0f};
  return m;
}

}  // namespace

Result<void> add_setup_model(SampleWorld& w) {
  return put_record(w.portal, kSetup, sample_setup_model());
}

}  // namespace kestrine_sample
