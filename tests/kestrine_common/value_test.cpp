// The value walk: records to value trees and back, and trees that do not fit their record
// failing with the path of what does not fit.
#include "kestrine_common/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrine_common/bin_counts.hpp"
#include "kestrine_common/record_debug.hpp"

namespace bin = kestrine_common::bin;
namespace value = kestrine_common::value;
using value::Value;

namespace {

// Turns records into value trees and back and checks the contents, the error texts and the text
// forms of floats and bytes. The record types describe themselves through fields(), and sample()
// fills a Drawing that to_value makes into a tree. Tests then alter nodes in that tree, directly
// or through at(), and hand it to from_value, which gives either a record or an error that starts
// with the path of the node. Linked does the same for file ids and also checks their packed bytes.
// Each test builds its own values, so the tests can run in any order.
enum class Colour : std::uint8_t { Red = 1, Blue = 2 };
// The enum has a fixed underlying type, so a value such as 5 is legal. It comes out as "Unknown",
// a text that from_string refuses, so such a value has no name to read back from.
std::string_view to_string(Colour c) { return c == Colour::Red ? "Red" : c == Colour::Blue ? "Blue" : "Unknown"; }
// On an unknown name this returns false and leaves out as it was, so the result must be tested
// before out is used.
bool from_string(std::string_view name, Colour& out) {
  if (name == "Red" || name == "Blue") {
    out = name == "Red" ? Colour::Red : Colour::Blue;
    return true;
  }
  return false;
}

struct Point {
  float x = 0;
  float y = 0;
  static constexpr std::string_view record_name = "Point";
  static constexpr auto fields() { return std::tuple{bin::field("x", &Point::x), bin::field("y", &Point::y)}; }
};
struct Line {
  static constexpr std::string_view record_name = "Shape::Line";
  // This short name is what a tree carries as the kind of the alternative, not record_name: a Line
  // in Drawing::shape shows up with kind "Line".
  static constexpr std::string_view variant_name = "Line";
  Point from;
  Point to;
  static constexpr auto fields() { return std::tuple{bin::field("from", &Line::from), bin::field("to", &Line::to)}; }
};
struct Dot {
  static constexpr std::string_view record_name = "Shape::Dot";
  static constexpr std::string_view variant_name = "Dot";
  static constexpr auto fields() { return std::tuple{}; }
};

struct Drawing {
  std::uint8_t layer = 0;
  std::int64_t stamp = 0;
  std::uint64_t big = 0;
  std::string title;
  Colour colour = Colour::Red;
  bin::RawBytes payload;
  std::array<std::uint8_t, 2> tag{};
  std::vector<Point> parts;
  std::map<std::uint32_t, std::string> notes;
  std::optional<Point> anchor;
  std::variant<Line, Dot> shape;
  bool hidden = false;
  double weight = 0;

  static constexpr std::string_view record_name = "Drawing";
  static constexpr auto fields() {
    using D = Drawing;
    // The order here is the order of the fields in the tree, and the tests rely on it: one
    // compares the full list of names, and another erases index 3 to take out title.
    return std::tuple{bin::field("layer", &D::layer),   bin::field("stamp", &D::stamp),
                      bin::field("big", &D::big),       bin::field("title", &D::title),
                      bin::field("colour", &D::colour), bin::field("payload", &D::payload),
                      bin::field("tag", &D::tag),       bin::field("parts", &D::parts),
                      bin::field("notes", &D::notes),   bin::field("anchor", &D::anchor),
                      bin::field("shape", &D::shape),   bin::field("hidden", &D::hidden),
                      bin::field("weight", &D::weight)};
  }
  // Derived values are computed for output and have no member behind them. part_count follows the
  // real fields in the tree, and from_value accepts a tree that still contains it.
  static constexpr auto derived() {
    return std::tuple{bin::derived("part_count", [](const Drawing& d) { return d.parts.size(); })};
  }
};

Drawing sample() {
  Drawing d;
  d.layer = 7;
  d.stamp = -5;
  // The largest 64-bit value fits neither a signed 64-bit integer nor a double exactly, so a tree
  // that stored it as either would not give it back.
  d.big = 0xFFFFFFFFFFFFFFFFull;
  d.title = "sketch";
  d.colour = Colour::Blue;
  d.payload = bin::RawBytes(std::vector<std::uint8_t>{0xDE, 0xAD});
  d.tag = {1, 2};
  // 0.1f has no exact binary form, so this part would show a change of precision on the way
  // through the tree.
  d.parts = {{1.5f, 2.0f}, {0.1f, -3.0f}};
  // Given out of order on purpose: std::map sorts by key, so 1 comes before 3 when the tree is
  // built.
  d.notes = {{3, "three"}, {1, "one"}};
  d.anchor = Point{4, 5};
  d.shape = Line{{0, 0}, {1, 1}};
  d.hidden = true;
  d.weight = 0.1;
  return d;
}

// Replaces the value at `path` (field names and list indices) in a tree.
Value& at(Value& v, std::vector<std::variant<std::string, std::size_t>> path) {
  // The walk keeps a pointer into the tree and returns a reference to the node itself, so
  // assigning to the result changes the caller's tree. An empty path gives the root.
  Value* cur = &v;
  for (const auto& step : path) {
    if (const auto* name = std::get_if<std::string>(&step)) {
      // Throws std::bad_variant_access when the node is not a record. The name has to exist in it:
      // without a match, cur stays on the record and the caller would get the parent.
      auto& r = std::get<value::Record>(cur->data);
      for (auto& [n, f] : r.fields) {
        if (n == *name) cur = &f;
      }
    } else {
      // A step that is not a name is an index, and the path must keep it inside the list.
      cur = &std::get<value::List>(cur->data)[std::get<std::size_t>(step)];
    }
  }
  return *cur;
}

}  // namespace

TEST(ValueWalk, ARecordGoesToATreeAndBackUnchanged) {
  const Drawing d = sample();
  const Value tree = value::to_value(d);
  const auto& r = std::get<value::Record>(tree.data);
  // Fields in order, then derived values.
  std::vector<std::string> names;
  for (const auto& [n, v] : r.fields) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"layer", "stamp", "big", "title", "colour", "payload", "tag", "parts",
                                             "notes", "anchor", "shape", "hidden", "weight", "part_count"}));
  // An enumeration is stored by its name, so the tree has the text "Blue" and not the number 2.
  EXPECT_EQ(*r.find("colour")->get<std::string>(), "Blue");
  EXPECT_EQ(*r.find("big")->get<std::uint64_t>(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(r.find("shape")->get<value::Record>()->kind, "Line");
  // The flag records that the number came from a float and not a double. shortest_decimal needs it
  // to pick the right number of digits.
  EXPECT_TRUE(r.find("parts")->get<value::List>()->at(0).get<value::Record>()->find("x")->get<value::Float>()->single);
  // Map keys ascending.
  const auto& notes = r.find("notes")->get<value::Map>()->entries;
  // An unsigned key of any width is held as a 64-bit one, so the uint32_t key 1 is read here as
  // std::uint64_t.
  EXPECT_EQ(*notes[0].first.get<std::uint64_t>(), 1u);

  auto back = value::from_value<Drawing>(tree);
  ASSERT_TRUE(back) << back.error().to_string();
  // Drawing defines no equality operator, so the two records are compared through their debug
  // texts.
  EXPECT_EQ(bin::debug_string(*back), bin::debug_string(d));
}

TEST(ValueWalk, TreesAsJsonGivesThemBackStillBuild) {
  // Keys of maps as decimal texts, bytes as hex, a union's kind beside its fields, floats as
  // plain numbers and "NaN": the shapes a JSON or Python source hands back.
  Value tree = value::to_value(sample());
  auto& r = std::get<value::Record>(tree.data);
  // f refers to the node inside the tree, so each assignment replaces that field in place and the
  // fields not named here keep the form to_value gave them.
  for (auto& [n, f] : r.fields) {
    if (n == "notes") f = value::Record{{}, {{"1", std::string("one")}, {"3", std::string("three")}}};
    // Mixed case is deliberate: "DEad" has to read as the bytes DE AD.
    if (n == "payload") f = std::string("DEad");
    if (n == "weight") f = std::string("NaN");
    // A whole number held as a float fits an integer field: 7.0 becomes 7. The next test shows
    // that 1.5 does not.
    if (n == "layer") f = value::Float{7.0, false};
  }
  auto back = value::from_value<Drawing>(tree);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->notes.at(3), "three");
  EXPECT_EQ(back->payload, (bin::RawBytes(std::vector<std::uint8_t>{0xDE, 0xAD})));
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(back->weight));
  EXPECT_EQ(back->layer, 7);
}

TEST(ValueWalk, ATreeThatDoesNotFitNamesThePlace) {
  struct Case {
    std::vector<std::variant<std::string, std::size_t>> path;
    Value replacement;
    std::string error;
  };
  // In an error "$" is the root, names follow a dot and indices stand in brackets, so the path
  // parts, 1, x reads "$.parts[1].x". The two integer cases for layer lie on both sides of 0 to
  // 255, and a bool field takes no integer, not even 1.
  const Case cases[] = {
      {{"parts", std::size_t{1}, "x"}, std::string("far"), "$.parts[1].x: expected a number, not a text"},
      {{"layer"}, std::int64_t{300}, "$.layer: 300 does not fit an unsigned 8-bit integer"},
      {{"layer"}, std::int64_t{-1}, "$.layer: -1 does not fit an unsigned 8-bit integer"},
      {{"layer"}, value::Float{1.5, false}, "$.layer: expected an integer, not a number"},
      {{"title"}, std::int64_t{3}, "$.title: expected a text, not an integer"},
      {{"colour"}, std::string("Green"), "$.colour: 'Green' is no name of this enumeration"},
      {{"payload"}, std::string("abc"), "$.payload: hex text of odd length"},
      {{"tag"}, std::string("010203"), "$.tag: expected 2 bytes, not 3"},
      {{"parts"}, value::Record{}, "$.parts: expected a list, not a record"},
      {{"parts", std::size_t{0}}, std::int64_t{1}, "$.parts[0]: expected a record (Point), not an integer"},
      {{"notes"}, value::Record{{}, {{"x", std::string("?")}}}, "$.notes[\"x\"]: key 'x' is not a number"},
      {{"notes"}, value::Map{{{std::int64_t{2}, std::int64_t{5}}}}, "$.notes[2]: expected a text, not an integer"},
      {{"shape"}, value::Record{"Circle", {}}, "$.shape: no alternative is named 'Circle'"},
      {{"shape"}, value::Record{{}, {}}, "$.shape: expected a record with a \"kind\", not a record"},
      {{"shape", "from"}, Value(), "$.shape.from: expected a record (Point), not null"},
      {{"hidden"}, std::int64_t{1}, "$.hidden: expected true or false, not an integer"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case keeps one replacement from causing the error expected of the
    // next.
    Value tree = value::to_value(sample());
    at(tree, c.path) = c.replacement;
    auto back = value::from_value<Drawing>(tree);
    ASSERT_FALSE(back) << c.error;
    EXPECT_EQ(back.error().to_string(), c.error);
  }
  // A field left out is missing; a field the record does not have is not looked at.
  Value tree = value::to_value(sample());
  auto& fields = std::get<value::Record>(tree.data).fields;
  // Index 3 is title: layer, stamp and big come before it.
  fields.erase(fields.begin() + 3);
  auto back = value::from_value<Drawing>(tree);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().to_string(), "$.title: missing");
}

// Holds file ids alone and in a list. The explicit codec on more gives the list a one-byte count
// in front of its elements.
struct Linked {
  kestrine_common::FileId target = 0;
  std::vector<kestrine_common::FileId> more;
  static constexpr std::string_view record_name = "Linked";
  static constexpr auto fields() {
    return std::tuple{bin::field("target", &Linked::target),
                      bin::field<bin::List<bin::CountLe<std::uint8_t>>>("more", &Linked::more)};
  }
};

TEST(ValueWalk, FileIdsAreStoredAsU32AndMarkedInTheTree) {
  const Linked l{0x01000001, {0x08000001, 0x08000002}};
  const auto bytes = bin::pack(l);
  ASSERT_TRUE(bytes);
  // Ids are little-endian, so 0x01000001 packs as 01 00 00 01. The count 2 follows in one byte,
  // then two ids of four bytes each, 13 bytes in all.
  EXPECT_EQ(*bytes, (bin::Bytes{0x01, 0x00, 0x00, 0x01, 2, 0x01, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x08}));
  auto read = bin::unpack<Linked>(*bytes);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->more[1], 0x08000002u);
  EXPECT_EQ(bin::debug_string(l), "Linked { target: 0x01000001, more: [0x08000001, 0x08000002] }");

  const Value tree = value::to_value(l);
  const auto& r = *tree.get<value::Record>();
  // get gives a null pointer when the node holds another type, so this shows that the id is marked
  // as a FileId and is not a plain integer.
  ASSERT_NE(r.find("target")->get<value::FileId>(), nullptr);
  EXPECT_EQ(r.find("target")->get<value::FileId>()->id, 0x01000001u);
  EXPECT_EQ(r.find("more")->get<value::List>()->at(1).get<value::FileId>()->id, 0x08000002u);

  // Back from plain integers, as JSON and Python give them; one that does not fit names its place.
  Value plain = value::Record{{}, {{"target", std::uint64_t{0x01000001}},
                                   {"more", value::List{std::uint64_t{0x08000001}, std::uint64_t{0x08000002}}}}};
  auto back = value::from_value<Linked>(plain);
  ASSERT_TRUE(back) << back.error().to_string();
  // Packing the rebuilt record has to give the same bytes, which covers both fields without an
  // equality operator on Linked.
  EXPECT_EQ(bin::pack(*back), bytes);
  // Index 0 is target, the first field in the list above. The -1 is signed, so it reaches the
  // range check as a negative number.
  std::get<value::Record>(plain.data).fields[0].second = std::int64_t{-1};
  back = value::from_value<Linked>(plain);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().to_string(), "$.target: -1 does not fit an unsigned 32-bit integer");
}

TEST(ValueText, FloatsReadBackAtTheirPrecisionAndBytesAsHex) {
  using value::Float;
  using value::hex_text;
  using value::shortest_decimal;
  struct Case {
    Float f;
    double expected;
  };
  // A float widened to double carries digits that it never had. With the flag set, the expected
  // result is the shortest decimal that reads back as the same float: 1/3 gives 0.33333334.
  const Case cases[] = {
      {{static_cast<double>(0.1f), true}, 0.1},  // not 0.10000000149011612
      {{0.1, false}, 0.1},
      {{static_cast<double>(1.0f / 3.0f), true}, 0.33333334},
      {{-0.0, false}, -0.0},
      {{1e300, false}, 1e300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortest_decimal(c.f), c.expected) << c.f.value;
    // Rounding the result to float has to land on the same float as the input, so the shorter text
    // loses nothing at that precision.
    EXPECT_EQ(static_cast<float>(shortest_decimal(c.f)), static_cast<float>(c.f.value)) << c.f.value;
  }
  // The sign needs its own check because -0.0 == 0.0, so the comparison in the loop would also
  // accept a positive zero.
  EXPECT_TRUE(std::signbit(shortest_decimal({-0.0, false})));
  EXPECT_TRUE(std::isnan(shortest_decimal({std::nan(""), true})));
  EXPECT_EQ(shortest_decimal({-INFINITY, true}), -INFINITY);
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xab, 0xff};
  // Each byte takes two lower-case digits and leading zeros stay, so 0x0f gives "0f".
  EXPECT_EQ(hex_text(bytes), "000fabff");
  EXPECT_EQ(hex_text({}), "");
}
