#include "kestrine_dat/kinds/kinds.hpp"

#include "kestrine_common/value.hpp"
#include "kestrine_dat/file_type/clothing.hpp"
#include "kestrine_dat/resource.hpp"
#include "kestrine_sample/sample_world.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace kestrine_dat;

// The table decides every id by itself: names are unique, a fixed id has one row, and a content
// type has at most one row that takes the ids no row claims by id.
TEST(ContentKinds, NoTwoKindsClaimTheSameId) {
  std::set<std::string_view> names;
  std::set<std::uint32_t> fixed;
  std::set<DatFileType> open_types;
  for (const auto& k : content_kinds()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    for (auto id : k.ids) {
      EXPECT_TRUE(fixed.insert(id).second) << k.name << " claims a claimed id";
    }
    if (k.type && k.ids.empty()) {
      EXPECT_TRUE(open_types.insert(*k.type).second) << k.name;
    }
    EXPECT_EQ(find_content_kind(k.name), &k);
  }
  EXPECT_EQ(find_content_kind("no_such_kind"), nullptr);
}

TEST(ContentKinds, IdsFollowTheirContentType) {
  struct Case {
    std::string_view ns;
    std::uint32_t id;
    const char* kind;  // null: no kind parses it
  };
  const Case cases[] = {
      {EOR_PORTAL_NAMESPACE, 0x01000010, "gfx_obj"},
      {EOR_PORTAL_NAMESPACE, 0x02000001, "setup_model"},
      {EOR_PORTAL_NAMESPACE, 0x06000001, "texture"},
      {EOR_PORTAL_NAMESPACE, 0x40000001, "font"},
      {EOR_PORTAL_NAMESPACE, 0x7F000001, nullptr},
      {EOR_CELL_NAMESPACE, 0xA9B4FFFF, "landblock"},
      // every cell id that is neither a landblock nor its information is an interior cell
      {EOR_CELL_NAMESPACE, 0xA9B40100, "env_cell"},
      {EOR_CELL_NAMESPACE, 0xA9B40005, "env_cell"},
      {"mods/mine", 0x06000001, "texture"},
      // the rule tables of type Table by their fixed ids; other tables of the type have no kind
      {EOR_PORTAL_NAMESPACE, 0x0E00000E, "spell_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E00000F, "spell_components_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000004, "skill_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000018, "xp_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000002, "char_gen"},
      {EOR_PORTAL_NAMESPACE, 0x0E00001D, "contract_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000007, "chat_pose_table"},
      {EOR_PORTAL_NAMESPACE, 0x0E000003, nullptr},
      {EOR_PORTAL_NAMESPACE, 0x09000001, "motion_table"},
      {EOR_PORTAL_NAMESPACE, 0x30000000, "combat_maneuver_table"},
      {EOR_PORTAL_NAMESPACE, 0x10000001, "clothing"},
      // the language table is a string table under a content type of its own
      {EOR_PORTAL_NAMESPACE, 0x23000001, "string_table"},
      {EOR_PORTAL_NAMESPACE, 0x41000000, "string_table"},
      {EOR_PORTAL_NAMESPACE, 0x41000001, nullptr},
  };
  for (const auto& c : cases) {
    const auto* k = content_kind_for(c.ns, c.id);
    if (c.kind == nullptr) {
      EXPECT_EQ(k, nullptr) << c.id;
    } else {
      ASSERT_NE(k, nullptr) << c.id;
      EXPECT_EQ(k->name, c.kind) << c.id;
    }
  }
}

TEST(ContentKinds, OnlyWrittenKindsRepackAndPrune) {
  for (const auto& k : content_kinds()) {
    if (k.pruned) {
      EXPECT_NE(k.repack, nullptr) << k.name;
    }
  }
  ASSERT_NE(find_content_kind("motion_kinematics"), nullptr);
  EXPECT_NE(find_content_kind("motion_kinematics")->repack, nullptr);
  EXPECT_FALSE(find_content_kind("motion_kinematics")->type);
  for (auto name : {"gfx_obj", "setup_model", "env_cell"}) {
    ASSERT_NE(find_content_kind(name), nullptr);
    EXPECT_NE(find_content_kind(name)->repack, nullptr) << name;
    EXPECT_NE(find_content_kind(name)->pruned, nullptr) << name;
  }
}

TEST(ContentKinds, UsersNameAKindOrTheTypeOneKindParses) {
  struct Case {
    const char* name;
    const char* kind;  // null: no kind
  };
  const Case cases[] = {{"gfx_obj", "gfx_obj"}, {"GFX_OBJ", "gfx_obj"}, {"Model", "gfx_obj"},
                        {"texture", "texture"},  {"TEXTURE", "texture"}, {"Landblock", "landblock"},
                        {"EnvCell", "env_cell"}, {"Table", nullptr},     {"nonsense", nullptr}};
  for (const auto& c : cases) {
    const auto* k = find_content_kind_any(c.name);
    if (c.kind == nullptr) {
      EXPECT_EQ(k, nullptr) << c.name;
    } else {
      ASSERT_NE(k, nullptr) << c.name;
      EXPECT_EQ(k->name, c.kind) << c.name;
    }
  }
}

namespace {

namespace value = kestrine_common::value;

// Every value of the fields named `name` anywhere in the tree, in walk order.
void collect_fields(const value::Value& v, std::string_view name, std::vector<const value::Value*>& out) {
  if (const auto* r = v.get<value::Record>()) {
    for (const auto& [n, e] : r->fields) {
      if (n == name) out.push_back(&e);
      collect_fields(e, name, out);
    }
  } else if (const auto* l = v.get<value::List>()) {
    for (const auto& e : *l) collect_fields(e, name, out);
  } else if (const auto* m = v.get<value::Map>()) {
    for (const auto& [k, e] : m->entries) collect_fields(e, name, out);
  }
}

// The file with id `id` of the sample world, parsed by its kind into a value tree.
value::Value sample_tree(std::string_view ns, std::uint32_t id, const Bytes& bytes) {
  const KindInfo* kind = content_kind_for(ns, id);
  if (kind == nullptr || kind->to_value == nullptr) return {};
  auto tree = kind->to_value(bytes);
  EXPECT_TRUE(tree) << fmt::format("{} 0x{:08X}: ", kind->name, id) << tree.error().to_string();
  return tree ? std::move(*tree) : value::Value{};
}

}  // namespace

// A record's own id is a file id in its value tree (front ends link it), equal to the id the
// record is stored under, for every record of the sample world that holds one.
TEST(ContentKinds, RecordsMarkTheirOwnIdAsAFileId) {
  auto world = kestrine_sample::sample_world();
  ASSERT_TRUE(world) << world.error().to_string();
  std::size_t checked = 0;
  for (const auto& [ns, files] :
       {std::pair{EOR_PORTAL_NAMESPACE, &world->portal}, std::pair{EOR_CELL_NAMESPACE, &world->cell}}) {
    for (const auto& [id, file] : *files) {
      const auto tree = sample_tree(ns, id, file.data);
      const auto* r = tree.get<value::Record>();
      const value::Value* own = r ? r->find("id") : nullptr;
      if (own == nullptr) continue;
      ++checked;
      const auto* marked = own->get<value::FileId>();
      ASSERT_NE(marked, nullptr) << fmt::format("{} 0x{:08X}: its id is ", ns, id) << own->describe();
      EXPECT_EQ(marked->id, id) << fmt::format("{} 0x{:08X}", ns, id);
    }
  }
  EXPECT_GT(checked, 0u);
}

// Fields that name another file are file ids wherever they appear (an absent optional one is
// null; a list or a map holds file ids), and the sample world holds each at least once.
TEST(ContentKinds, ReferenceFieldsAreFileIds) {
  struct Case {
    std::string_view ns;
    std::uint32_t id;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {EOR_PORTAL_NAMESPACE, 0x02000001, {"parts", "trailer_id_1", "trailer_id_5"}},
      {EOR_PORTAL_NAMESPACE,
       0x0E000002,
       {"icon_id", "setup_id", "environment_setup_id", "sound_table_id", "base_palette_id", "skin_palette_set_id",
        "physics_table_id", "motion_table_id", "combat_table_id", "clothing_table_id", "palette_id"}},
      {EOR_PORTAL_NAMESPACE, 0x09000001, {"anim_id"}},
      {EOR_PORTAL_NAMESPACE, 0x0E000004, {"icon_id"}},
      {EOR_PORTAL_NAMESPACE, 0x0E00000E, {"icon_id"}},
      {EOR_PORTAL_NAMESPACE, 0x0E00000F, {"icon_did"}},
      {EOR_PORTAL_NAMESPACE, 0x25000000, {"server_enum_to_id", "client_enum_to_id"}},
  };
  auto world = kestrine_sample::sample_world();
  ASSERT_TRUE(world) << world.error().to_string();
  for (const auto& c : cases) {
    const auto& files = c.ns == EOR_CELL_NAMESPACE ? world->cell : world->portal;
    const auto it = files.find(c.id);
    ASSERT_NE(it, files.end()) << fmt::format("0x{:08X}", c.id);
    const auto tree = sample_tree(c.ns, c.id, it->second.data);
    for (auto name : c.fields) {
      std::vector<const value::Value*> found;
      collect_fields(tree, name, found);
      EXPECT_FALSE(found.empty()) << fmt::format("0x{:08X} holds no {}", c.id, name);
      for (const auto* v : found) {
        const auto is_id = [](const value::Value& e) { return e.get<value::FileId>() != nullptr; };
        const auto* list = v->get<value::List>();
        const auto* map = v->get<value::Map>();
        const bool ids_held =
            (list != nullptr && std::ranges::all_of(*list, is_id)) ||
            (map != nullptr && std::ranges::all_of(map->entries, [&](const auto& kv) { return is_id(kv.second); }));
        EXPECT_TRUE(is_id(*v) || v->is_null() || ids_held)
            << fmt::format("0x{:08X} {} is {}", c.id, name, v->describe());
      }
    }
  }
}

// Maps keyed by the file a value belongs to (a clothing table's effects by setup model) mark
// their keys as file ids, and such a tree reads back with its keys as decimal text, as JSON
// writes them.
TEST(ContentKinds, MapsKeyedByFileIdsMarkTheirKeys) {
  auto world = kestrine_sample::sample_world();
  ASSERT_TRUE(world) << world.error().to_string();
  const auto it = world->portal.find(0x10000001);
  ASSERT_NE(it, world->portal.end());
  const auto tree = sample_tree(EOR_PORTAL_NAMESPACE, 0x10000001, it->second.data);
  const auto* effects = tree.get<value::Record>()->find("clothing_base_effects");
  ASSERT_NE(effects, nullptr);
  const auto* map = effects->get<value::Map>();
  ASSERT_TRUE(map != nullptr && !map->entries.empty());
  for (const auto& [key, e] : map->entries) EXPECT_NE(key.get<value::FileId>(), nullptr) << key.describe();

  ClothingTable table;
  table.clothing_base_effects.emplace(0x02000001u, ClothingBaseEffect{});
  auto as_tree = value::to_value(table);
  auto* rec = std::get_if<value::Record>(&as_tree.data);
  ASSERT_NE(rec, nullptr);
  for (auto& [name, field] : rec->fields) {
    if (name != "clothing_base_effects") continue;
    auto* entries = std::get_if<value::Map>(&field.data);
    ASSERT_NE(entries, nullptr);
    for (auto& kv : entries->entries) kv.first = value::Value(std::string("33554433"));
  }
  auto back = value::from_value<ClothingTable>(as_tree);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(back->clothing_base_effects.contains(0x02000001u));
}
