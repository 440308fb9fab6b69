/*
 * Checks the property keys, which wrap a raw number, and the WorldObjectProperties store they
 * index. Raw numbers reach the store through apply_raw_* or through an update handed to apply, and
 * on both paths a number takes effect only when its family knows it. A known value replaces what
 * the key held, but empty text and a zero data or instance id remove the entry, while false and
 * numeric zeros are stored. The tests build their own stores, so they do not depend on one
 * another.
 */
#include "kestrine_common/properties.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace kestrine_common::properties;

namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Both ends of a range belong to it, so {8007, 8007} holds exactly one number. With no ranges the
// answer is false.
bool in(const Ranges& ranges, std::uint32_t n) {
  for (auto [lo, hi] : ranges) {
    if (n >= lo && n <= hi) return true;
  }
  return false;
}

// Every number below 10,000 and a few far above: from_repr knows exactly the listed ones.
template <class Key>
void expect_known_exactly(const Ranges& known) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = 0; n < 10000; ++n) numbers.push_back(n);
  // The large numbers catch a lookup that narrows its input: cut to 16 bits, 65536 would become 0,
  // which the bool and float families know.
  for (std::uint32_t n : {65535u, 65536u, 0x80000000u, 0xFFFFFFFFu}) numbers.push_back(n);
  for (std::uint32_t n : numbers) {
    auto key = Key::from_repr(n);
    // ASSERT returns from this helper only, so one family stops at its first wrong number and the
    // calling test still goes on to the next family.
    ASSERT_EQ(key.has_value(), in(known, n)) << "number " << n;
    if (key) {
      EXPECT_EQ(key->repr(), n);
    }
  }
}

template <class Key>
Key key(std::uint32_t n) {
  // Callers must pass a number the family knows, because k is dereferenced whatever the check
  // finds. ASSERT cannot be used here, as it needs a function returning void.
  auto k = Key::from_repr(n);
  EXPECT_TRUE(k) << n;
  return *k;
}

}  // namespace

// The families are numbered independently: 0 is a key for bool and float but not for the others,
// and 8030 is both an int and a data id.
TEST(PropertyKeys, FromReprKnowsExactlyTheFamilysNumbers) {
  expect_known_exactly<PropertyInt>({{1, 390}, {8007, 8007}, {8030, 8030}, {8041, 8043}, {9008, 9015}});
  expect_known_exactly<PropertyInt64>({{1, 8}});
  expect_known_exactly<PropertyBool>({{0, 130}, {9001, 9010}});
  expect_known_exactly<PropertyFloat>({{0, 171}, {8004, 8004}, {8010, 8018}});
  expect_known_exactly<PropertyString>({{1, 52}, {8006, 8006}, {8031, 8032}, {9001, 9007}});
  expect_known_exactly<PropertyDataId>(
      {{1, 61}, {8001, 8003}, {8005, 8005}, {8009, 8009}, {8019, 8030}, {8044, 8044}});
  expect_known_exactly<PropertyInstanceId>({{1, 45}, {8000, 8000}, {8008, 8008}});
}

TEST(PropertyKeys, NamesCarryFamilyAndNumber) {
  EXPECT_EQ(to_string(key<PropertyInt>(390)), "Int390");
  // The underscore keeps the family's own digits apart from the key number; without it this name
  // would read Int648.
  EXPECT_EQ(to_string(key<PropertyInt64>(8)), "Int64_8");
  EXPECT_EQ(to_string(key<PropertyBool>(0)), "Bool0");
  EXPECT_EQ(to_string(key<PropertyFloat>(8018)), "Float8018");
  EXPECT_EQ(to_string(key<PropertyString>(1)), "String1");
  EXPECT_EQ(to_string(key<PropertyDataId>(8044)), "DataId8044");
  EXPECT_EQ(to_string(key<PropertyInstanceId>(8008)), "InstanceId8008");
  // Evaluated by the compiler, so from_repr must stay constexpr. 9015 ends the last int range and
  // 9016 is the first number past it.
  static_assert(PropertyInt::from_repr(9015).has_value() && !PropertyInt::from_repr(9016).has_value());
}

// apply_raw_* stores a value exactly when the family knows the number.
TEST(WorldObjectProperties, RawNumbersAreStoredOnlyWhenKnown) {
  // The lambdas below capture nothing, which is what lets them convert to the plain function
  // pointer in apply.
  struct Case {
    const char* what;
    void (*apply)(WorldObjectProperties&, std::uint32_t);
    std::uint32_t number;
    bool stored;
  };
  auto int_ = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_int(n, -7); };
  auto int64 = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_int64(n, -(std::int64_t{1} << 40)); };
  auto bool_ = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_bool(n, true); };
  auto float_ = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_float(n, 0.5); };
  // The text and the two ids must not be empty or zero here: such a value removes its key, and a
  // known number would then look as if it had been refused.
  auto string = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_string(n, "text"); };
  auto did = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_did(n, 0x06001234); };
  auto iid = [](WorldObjectProperties& p, std::uint32_t n) { p.apply_raw_iid(n, 0x50000001); };
  // The rows sit on range edges and in gaps. 8008 is refused as an int yet stored as an instance
  // id, so a number is judged by its own family alone.
  const Case cases[] = {
      {"int", int_, 390, true},       {"int", int_, 391, false},       {"int", int_, 8008, false},
      {"int", int_, 8030, true},      {"int", int_, 9015, true},       {"int", int_, 0, false},
      {"bool", bool_, 0, true},       {"bool", bool_, 130, true},      {"bool", bool_, 131, false},
      {"bool", bool_, 9010, true},    {"bool", bool_, 9011, false},    {"float", float_, 0, true},
      {"float", float_, 8005, false}, {"float", float_, 8004, true},   {"int64", int64, 1, true},
      {"int64", int64, 8, true},      {"int64", int64, 0, false},      {"int64", int64, 9, false},
      {"string", string, 52, true},   {"string", string, 53, false},   {"did", did, 8044, true},
      {"did", did, 8004, false},      {"iid", iid, 8008, true},        {"iid", iid, 8001, false},
  };
  for (const Case& c : cases) {
    // A fresh store for each row makes empty() reflect that single call.
    WorldObjectProperties p;
    c.apply(p, c.number);
    EXPECT_EQ(!p.empty(), c.stored) << c.what << " " << c.number;
  }

  // The loop above sees only whether something was stored; this part reads the values back from
  // one store holding entries of seven families.
  WorldObjectProperties p;
  p.apply_raw_int(390, -7);
  // This value needs more than 32 bits, so a store that narrowed it would fail the comparison
  // below.
  p.apply_raw_int64(8, -(std::int64_t{1} << 40));
  p.apply_raw_bool(9010, false);
  p.apply_raw_float(0, -0.25);
  p.apply_raw_string(9007, "hello");
  p.apply_raw_did(1, 0x06001234);
  p.apply_raw_iid(45, 0x50000001);
  EXPECT_EQ(p.ints.at(key<PropertyInt>(390)), -7);
  EXPECT_EQ(p.int64s.at(key<PropertyInt64>(8)), -(std::int64_t{1} << 40));
  EXPECT_EQ(p.bools.at(key<PropertyBool>(9010)), false);
  EXPECT_EQ(p.floats.at(key<PropertyFloat>(0)), -0.25);
  EXPECT_EQ(p.strings.at(key<PropertyString>(9007)), "hello");
  EXPECT_EQ(p.data_ids.at(key<PropertyDataId>(1)), 0x06001234u);
  EXPECT_EQ(p.instance_ids.at(key<PropertyInstanceId>(45)), 0x50000001u);
}

TEST(WorldObjectProperties, LaterValuesReplaceEarlierOnesAndKeysIterateAscending) {
  WorldObjectProperties p;
  // The numbers arrive out of order and 5 is set again afterwards, so the list below shows sorting
  // and replacement together: 1, 5, 8030, 9015, with 5 now holding -1.
  for (std::uint32_t n : {9015u, 5u, 8030u, 1u}) p.apply_raw_int(n, static_cast<std::int32_t>(n));
  p.apply_raw_int(5, -1);
  p.apply_raw_bool(3, true);
  p.apply_raw_bool(3, false);  // a false value is stored, not removed
  p.apply_raw_float(7, 1.0);
  p.apply_raw_float(7, 0.0);  // and so is a zero float
  p.apply_raw_int64(2, 0);

  std::vector<std::pair<std::uint32_t, std::int32_t>> ints;
  for (auto [k, v] : p.ints) ints.emplace_back(k.repr(), v);
  EXPECT_EQ(ints, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{1, 1}, {5, -1}, {8030, 8030}, {9015, 9015}}));
  EXPECT_EQ(p.bools.at(key<PropertyBool>(3)), false);
  EXPECT_EQ(p.floats.at(key<PropertyFloat>(7)), 0.0);
  EXPECT_EQ(p.int64s.at(key<PropertyInt64>(2)), 0);
}

TEST(WorldObjectProperties, EmptyTextRemovesAString) {
  WorldObjectProperties p;
  p.apply_raw_string(1, "Sword");
  p.apply_raw_string(2, "kept");
  p.apply_raw_string(1, "");
  EXPECT_FALSE(p.strings.contains(key<PropertyString>(1)));
  EXPECT_EQ(p.strings.at(key<PropertyString>(2)), "kept");

  // An unknown number drops the text, empty or not, and touches nothing else.
  p.apply_raw_string(53, "dropped");
  p.apply_raw_string(53, "");
  EXPECT_EQ(p.strings.size(), 1u);

  // Removal leaves no mark behind: the same key accepts a new value afterwards.
  p.apply_raw_string(1, "again");
  EXPECT_EQ(p.strings.at(key<PropertyString>(1)), "again");
}

TEST(WorldObjectProperties, ZeroIdRemovesADataOrInstanceId) {
  WorldObjectProperties p;
  p.apply_raw_did(8001, 0x04000001);
  p.apply_raw_did(8001, 0);
  EXPECT_TRUE(p.data_ids.empty());
  p.apply_raw_did(8001, 0x04000002);
  EXPECT_EQ(p.data_ids.at(key<PropertyDataId>(8001)), 0x04000002u);
  // 62 is one past the range 1 to 61. The entry for 8001 must survive, hence the size of 1.
  p.apply_raw_did(62, 0);  // unknown: nothing to remove, nothing stored
  EXPECT_EQ(p.data_ids.size(), 1u);

  p.apply_raw_iid(8000, 0x50000001);
  p.apply_raw_iid(8000, 0);
  EXPECT_TRUE(p.instance_ids.empty());
  p.apply_raw_iid(0, 0x50000001);  // 0 is not an instance-id key
  EXPECT_TRUE(p.instance_ids.empty());

  // A zero data id for a key never set leaves the store as it was.
  p.apply_raw_did(3, 0);
  EXPECT_EQ(p.data_ids.size(), 1u);
}

// An update built by hand with a raw number that its family does know behaves as the known
// variant, removal rules included; one the family does not know changes nothing.
TEST(WorldObjectProperties, RawVariantsWithKnownNumbersApplyAsKnown) {
  WorldObjectProperties p;
  p.apply(update::UnknownInt{12, 34});
  p.apply(update::UnknownInt64{1, 5});
  p.apply(update::UnknownBool{130, true});
  p.apply(update::UnknownFloat{171, 2.5});
  p.apply(update::UnknownString{8006, "x"});
  p.apply(update::UnknownDataId{8009, 9});
  p.apply(update::UnknownInstanceId{8008, 10});
  EXPECT_EQ(p.ints.at(key<PropertyInt>(12)), 34);
  EXPECT_EQ(p.int64s.at(key<PropertyInt64>(1)), 5);
  EXPECT_TRUE(p.bools.at(key<PropertyBool>(130)));
  EXPECT_EQ(p.floats.at(key<PropertyFloat>(171)), 2.5);
  EXPECT_EQ(p.strings.at(key<PropertyString>(8006)), "x");
  EXPECT_EQ(p.data_ids.at(key<PropertyDataId>(8009)), 9u);
  EXPECT_EQ(p.instance_ids.at(key<PropertyInstanceId>(8008)), 10u);

  // The same three keys again, now with the values that mean removal. Each of these stores held
  // just that one entry, so it must end up empty.
  p.apply(update::UnknownString{8006, ""});
  p.apply(update::UnknownDataId{8009, 0});
  p.apply(update::UnknownInstanceId{8008, 0});
  EXPECT_TRUE(p.strings.empty());
  EXPECT_TRUE(p.data_ids.empty());
  EXPECT_TRUE(p.instance_ids.empty());

  // The copy still holds the int, int64, bool and float entries, so the final comparison would
  // catch a changed value as well as an added one.
  const WorldObjectProperties before = p;
  p.apply(update::UnknownInt{391, 1});
  p.apply(update::UnknownInt64{9, 1});
  p.apply(update::UnknownBool{131, true});
  p.apply(update::UnknownFloat{8005, 1.0});
  // These values are neither empty nor zero, so a number wrongly accepted would add an entry and
  // break the equality.
  p.apply(update::UnknownString{0, "x"});
  p.apply(update::UnknownDataId{0, 1});
  p.apply(update::UnknownInstanceId{46, 1});
  EXPECT_EQ(p, before);
}

TEST(WorldObjectProperties, KnownVariantsApplyDirectly) {
  WorldObjectProperties p;
  // These updates carry a typed key already made by from_repr, so there is no raw number to look
  // up.
  p.apply(update::String{key<PropertyString>(1), "name"});
  p.apply(update::DataId{key<PropertyDataId>(2), 7});
  p.apply(update::Float{key<PropertyFloat>(0), 1.5});
  EXPECT_EQ(p.strings.at(key<PropertyString>(1)), "name");
  p.apply(update::String{key<PropertyString>(1), ""});
  p.apply(update::DataId{key<PropertyDataId>(2), 0});
  EXPECT_TRUE(p.strings.empty());
  EXPECT_TRUE(p.data_ids.empty());
  // Removing the string and the data id leaves the float entry in place.
  EXPECT_EQ(p.floats.size(), 1u);
}
