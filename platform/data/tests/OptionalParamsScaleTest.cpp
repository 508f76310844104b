// Packets with very many optional parameters: reading costs time in line
// with the count (a packet of 150,000 used to take half a minute), and names
// that differ only in case still make one parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/DataPacketReader.h"
#include "platform/data/OptionalParams.h"
#include "platform/data/PacketContent.h"

namespace {

struct Param {
  std::string name;
  std::int32_t value;
  bool inDelta;
};

// A delta packet of one integer field, no records, and these parameters.
std::vector<std::uint8_t> DeltaWith(const std::vector<Param>& params) {
  std::vector<std::uint8_t> b;
  auto u8 = [&](std::uint8_t v) { b.push_back(v); };
  auto u16 = [&](std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  };
  auto name = [&](std::string_view s) {
    u16(static_cast<std::uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  for (char c : std::string_view("QDPK")) u8(static_cast<std::uint8_t>(c));
  u16(1);
  u16(0x0003);  // field descriptions, delta
  u32(1);
  name("ID");
  u16(3);  // ftInteger
  u32(0);
  u8(0);
  u8(0);
  u8(0);
  u16(0);
  u32(static_cast<std::uint32_t>(params.size()));
  for (const Param& p : params) {
    name(p.name);
    u8(p.inDelta ? 1 : 0);
    u8(3);  // Int32
    u32(static_cast<std::uint32_t>(p.value));
  }
  u32(0);
  return b;
}

TEST(OptionalParamsScale, ManyDistinctParametersAreReadWhole) {
  constexpr int kCount = 150000;
  std::vector<Param> params;
  params.reserve(kCount);
  for (int i = 0; i < kCount; ++i) params.push_back({"P" + std::to_string(i), i, i % 2 == 0});
  std::vector<std::uint8_t> bytes = DeltaWith(params);
  TPacketContent content = ReadDataPacket(bytes);
  ASSERT_EQ(content.params.Count(), static_cast<std::size_t>(kCount));
  for (int i : {0, 1, 74999, kCount - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(content.params[static_cast<std::size_t>(i)].name, "P" + std::to_string(i));
    const TOptionalParam* p = content.params.Find("p" + std::to_string(i));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value.AsInt(), i);
    EXPECT_EQ(p->delta, i % 2 == 0 ? TParamDelta::Include : TParamDelta::Exclude);
  }
  EXPECT_EQ(content.params.Find("P150000"), nullptr);
}

// A name given again, in any case, replaces the value and the delta mark of
// the first one, which keeps its place and spelling.
TEST(OptionalParamsScale, RepeatedNamesReplaceTheFirst) {
  std::vector<Param> params = {
      {"TABLE_NAME", 1, false}, {"Other", 2, true}, {"table_name", 3, true}, {"Table_Name", 4, true}};
  TPacketContent content = ReadDataPacket(DeltaWith(params));
  ASSERT_EQ(content.params.Count(), 2u);
  EXPECT_EQ(content.params[0].name, "TABLE_NAME");
  EXPECT_EQ(content.params[0].value.AsInt(), 4);
  EXPECT_EQ(content.params[0].delta, TParamDelta::Include);
  EXPECT_EQ(content.params[1].name, "Other");
}

TEST(OptionalParamsScale, RemoveKeepsTheOthersFindable) {
  TOptionalParams list;
  for (const char* n : {"A", "B", "C", "D"}) list.Set(n, OleVariant(std::int32_t{n[0]}));
  EXPECT_TRUE(list.Remove("b"));
  EXPECT_FALSE(list.Remove("B"));
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[1].name, "C");
  for (const char* n : {"a", "c", "d"}) {
    const TOptionalParam* p = list.Find(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(p->value.AsInt(), n[0] - 'a' + 'A');
  }
  list.Set("b", OleVariant(std::int32_t{9}));
  EXPECT_EQ(list[3].name, "b");
  EXPECT_EQ(list.Get("B").AsInt(), 9);
  list.Clear();
  EXPECT_EQ(list.Find("a"), nullptr);
  list.Set("A", OleVariant(std::int32_t{1}));
  EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
