// The reference count: which referencing rows it counts, which tables it
// leaves out, how it treats names and values, and how it fails.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/CodePage.h"
#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

// The rows that reference PARENT's P1 are weighted by table (CHILD 1,
// ORDERS 2, ORDER_LINES 4, LINES 8), so a sum tells which tables counted.
// LOOSE holds P1 too, without a foreign key.
class RefCountTest : public PellsrvTest {
 protected:
  void SetUp() override {
    PellsrvTest::SetUp();
    std::string script =
        "create table parent (id varchar(10) not null primary key, name varchar(20));"
        "create table child (id integer not null primary key, parent_id varchar(10) references parent(id));"
        "create table orders (id integer not null primary key, parent_id varchar(10) references parent(id));"
        "create table order_lines (id integer not null primary key,"
        "  parent_id varchar(10) references parent(id));"
        "create table lines (id integer not null primary key, parent_id varchar(10) references parent(id));"
        "create table loose (id integer not null primary key, parent_id varchar(10));"
        "insert into parent values ('P1', 'one');"
        "insert into parent values ('P2', 'two');"
        "insert into parent values ('A''B', 'quote');"
        "insert into child values (1, 'P1');"
        "insert into child values (2, 'P2');"
        "insert into child values (3, 'A''B');"
        "insert into loose values (1, 'P1');";
    const std::pair<const char*, int> weighted[] = {{"orders", 2}, {"order_lines", 4}, {"lines", 8}};
    for (const auto& [table, rows] : weighted)
      for (int i = 1; i <= rows; ++i)
        script += "insert into " + std::string(table) + " values (" + std::to_string(i) + ", 'P1');";
    db_.ExecScript(script);
  }
};

struct Counted {
  HRESULT hr = E_FAIL;
  LONG value = -1;
  std::string error;
};

Counted RefCountOf(const ComPtr<IDSObj>& d, std::u16string_view table, std::u16string_view value,
                   std::u16string_view except = u"") {
  Counted c;
  c.value = 77;  // RefCount must set its result first, on every path
  BStr t(table), v(value), e(except);
  c.hr = d->RefCount(t.get(), v.get(), e.get(), &c.value);
  if (FAILED(c.hr)) c.error = TakeErrorDescription();
  return c;
}

LONG CountOf(const ComPtr<IDSObj>& d, std::u16string_view table, std::u16string_view value,
             std::u16string_view except = u"") {
  Counted c = RefCountOf(d, table, value, except);
  EXPECT_EQ(c.hr, S_OK) << c.error;
  return c.value;
}

TEST_F(RefCountTest, ExceptTablesLeaveOutTheTablesTheyName) {
  auto d = NewDataObject();
  const struct {
    std::u16string_view except;
    LONG count;
  } cases[] = {
      {u"", 15},
      {u"orders, Order_Lines", 9},
      {u"ORDER LINES", 7},  // two names: ORDER (no table) and LINES
      {u"\"ORDER LINES\"", 15},  // one name, which no table has
      {u"child", 14},
      {u"\"ORDERS\",lines", 5},
      {u" CHILD ,, ORDERS ", 12},
      {u"PARENT", 15},  // the referenced table is no referencing one
      {u"order_lines\tlines\nchild orders", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.except));
    EXPECT_EQ(CountOf(d, u"PARENT", u"P1", c.except), c.count);
  }
}

TEST_F(RefCountTest, TableNameIsComparedAsGiven) {
  auto d = NewDataObject();
  const struct {
    std::u16string_view table;
    LONG count;
  } cases[] = {
      {u"PARENT", 15},
      {u"parent", 0},   // the stored name is upper case
      {u" PARENT", 0},  // a leading blank is part of the name
      {u"PARENT ", 15},  // the stored name is blank-padded, so trailing blanks compare equal
      {u"CHILD", 0},    // no foreign key references it
      {u"LOOSE", 0},
      {u"NO_SUCH_TABLE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.table));
    EXPECT_EQ(CountOf(d, c.table, u"P1"), c.count);
  }
}

TEST_F(RefCountTest, KeyValueIsAQuotedLiteral) {
  auto d = NewDataObject();
  const struct {
    std::u16string_view value;
    LONG count;
  } cases[] = {
      {u"P2", 1},
      {u"p1", 0},
      {u" P1", 0},
      {u"A'B", 1},  // written 'A''B'
      {u"P1' or '1'='1", 0},
      {u"nobody", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.value));
    EXPECT_EQ(CountOf(d, u"PARENT", c.value), c.count);
  }
}

// An object without a connection fails any statement it tries, so a 0
// that comes back from it came without one.
TEST_F(RefCountTest, BlankTableOrValueGivesZeroWithoutAStatement) {
  ComPtr<IDSObj> unconnected;
  ASSERT_EQ(DSObjFactory->CreateInstance(nullptr, IDSObj::iid, unconnected.ReceiveVoid()), S_OK);
  auto connected = NewDataObject();
  const struct {
    std::u16string_view table, value;
  } blanks[] = {
      {u"", u"P1"}, {u"   ", u"P1"}, {u" \t\r\n\x01", u"P1"}, {u"PARENT", u""}, {u"PARENT", u"  \t"}, {u"", u""},
  };
  for (const auto& c : blanks) {
    SCOPED_TRACE(Utf16ToUtf8(c.table) + "|" + Utf16ToUtf8(c.value));
    Counted r = RefCountOf(unconnected, c.table, c.value, u"ORDERS");
    EXPECT_EQ(r.hr, S_OK) << r.error;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(CountOf(connected, c.table, c.value), 0);
  }
  // Null strings are empty ones.
  LONG n = 77;
  EXPECT_EQ(unconnected->RefCount(nullptr, nullptr, nullptr, &n), S_OK) << TakeErrorDescription();
  EXPECT_EQ(n, 0);

  Counted tried = RefCountOf(unconnected, u"PARENT", u"P1");
  EXPECT_EQ(tried.error, msg::kNoConnection);
  EXPECT_EQ(tried.value, 0) << "the result is set to 0 before anything can fail";
}

TEST_F(RefCountTest, EveryForeignKeyColumnCountsOnItsOwn) {
  db_.ExecScript(
      // A table that references itself.
      "create table node (id varchar(10) not null primary key, up varchar(10) references node(id));"
      "insert into node values ('A', null);"
      "insert into node values ('B', 'A');"
      "insert into node values ('C', 'A');"
      "insert into node values ('D', 'B');"
      // Two foreign keys of one table to one table.
      "create table person (code varchar(10) not null primary key);"
      "create table link (id integer not null primary key,"
      "  from_code varchar(10) references person(code), to_code varchar(10) references person(code));"
      "insert into person values ('A');"
      "insert into person values ('B');"
      "insert into person values ('C');"
      "insert into link values (1, 'A', 'B');"
      "insert into link values (2, 'A', 'C');"
      "insert into link values (3, 'B', 'A');"
      // A key of two columns: each referencing column comes once per
      // column of the referenced key.
      "create table pair (a varchar(5) not null, b varchar(5) not null, primary key (a, b));"
      "create table pair_ref (id integer not null primary key, pa varchar(5), pb varchar(5),"
      "  foreign key (pa, pb) references pair(a, b));"
      "insert into pair values ('x', 'y');"
      "insert into pair values ('x', 'x');"
      "insert into pair_ref values (1, 'x', 'y');"
      "insert into pair_ref values (2, 'x', 'x')");
  auto d = NewDataObject();
  const struct {
    std::u16string_view table, value, except;
    LONG count;
  } cases[] = {
      {u"NODE", u"A", u"", 2},
      {u"NODE", u"B", u"", 1},
      {u"NODE", u"D", u"", 0},
      {u"NODE", u"A", u"node", 0},
      {u"PERSON", u"A", u"", 3},  // FROM_CODE 2 + TO_CODE 1
      {u"PERSON", u"C", u"", 1},
      {u"PAIR", u"x", u"", 6},  // (PA 2 + PB 1), twice
      {u"PAIR", u"y", u"", 2},
      {u"PAIR", u"x", u"PAIR_REF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.table) + " " + Utf16ToUtf8(c.value) + " except " + Utf16ToUtf8(c.except));
    EXPECT_EQ(CountOf(d, c.table, c.value, c.except), c.count);
  }
}

TEST_F(RefCountTest, NamesThatNeedQuotesAreCounted) {
  // Stored names the count statement must delimit: lower case, a blank, a
  // reserved word, a double quote, and names beyond ASCII. Firebird keeps
  // names as UTF-8 and hands their bytes over unchanged: "€A" and "€a" (E2
  // 82 AC 41, E2 82 AC 61) read in code page 936 end in the double-byte
  // characters AC 41 and AC 61, two different characters.
  struct Table {
    const char* what;
    std::string name, column;
    int rows;
  };
  const Table tables[] = {
      {"lower case", "lower_ref", "parent_id", 16},
      {"a blank", "two words", "the parent", 32},
      {"a reserved word", "ORDER", "SELECT", 64},
      {"a double quote", "say \"hi\"", "q\"col", 128},
      {"trail byte 'A'", "\xE2\x82\xAC\x41", "ref \xE2\x82\xAC", 256},
      {"trail byte 'a'", "\xE2\x82\xAC\x61", "ref \xE2\x82\xAC", 512},
  };
  auto delimited = [](const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + '"';
  };
  std::string script;
  for (const Table& t : tables) {
    script += "create table " + delimited(t.name) + " (id integer not null primary key, " + delimited(t.column) +
              " varchar(10) references parent(id));";
    for (int i = 1; i <= t.rows; ++i)
      script += "insert into " + delimited(t.name) + " values (" + std::to_string(i) + ", 'P1');";
  }
  db_.ExecScript(script);
  auto d = NewDataObject();
  const struct {
    const char* what;
    std::u16string except;
    LONG count;
  } cases[] = {
      {"all of them", u"", 15 + 16 + 32 + 64 + 128 + 256 + 512},
      // The except list names tables by their stored names, ASCII case
      // ignored; a double-byte character matches only itself.
      {"lower case left out", u"LOWER_REF", 15 + 32 + 64 + 128 + 256 + 512},
      {"the blank one left out", u"\"two words\"", 15 + 16 + 64 + 128 + 256 + 512},
      {"the name ending in AC 61 left out", AnsiToWide("\xE2\x82\xAC\x61"), 15 + 16 + 32 + 64 + 128 + 256},
      {"the name ending in AC 41 left out", AnsiToWide("\xE2\x82\xAC\x41"), 15 + 16 + 32 + 64 + 128 + 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CountOf(d, u"PARENT", u"P1", c.except), c.count);
  }
}

TEST_F(RefCountTest, DatabaseErrorOfACountFailsTheCall) {
  // A key value the referencing column's type cannot take.
  db_.ExecScript(
      "create table ipar (id integer not null primary key);"
      "create table iref (id integer not null primary key, p integer references ipar(id));"
      "insert into ipar values (1);"
      "insert into iref values (1, 1)");
  auto d = NewDataObject();
  EXPECT_EQ(CountOf(d, u"IPAR", u"1"), 1);
  Counted r = RefCountOf(d, u"IPAR", u"x");
  ASSERT_TRUE(FAILED(r.hr));
  EXPECT_NE(r.error.find("conversion error"), std::string::npos) << r.error;
  EXPECT_EQ(r.value, 0);
  // Left out, the table is not counted and nothing fails.
  EXPECT_EQ(CountOf(d, u"IPAR", u"x", u"iref"), 0);
  EXPECT_FALSE(Connection().InTransaction());
}

// The foreign-key query, built from the system's fixed text.
TEST(ForeignKeyQueryText, IsTheFixedTextWithBothLiterals) {
  constexpr std::string_view kFixed =
      " select A.RDB$RELATION_NAME, E.RDB$FIELD_NAME as OnField  from RDB$REF_CONSTRAINTS B, "
      "RDB$RELATION_CONSTRAINTS A, RDB$RELATION_CONSTRAINTS C,  RDB$INDEX_SEGMENTS D, RDB$INDEX_SEGMENTS E  "
      "where (A.RDB$CONSTRAINT_TYPE = %s) and  (A.RDB$CONSTRAINT_NAME = B.RDB$CONSTRAINT_NAME) and  "
      "(B.RDB$CONST_NAME_UQ=C.RDB$CONSTRAINT_NAME) and (C.RDB$INDEX_NAME=D.RDB$INDEX_NAME) and  "
      "(A.RDB$INDEX_NAME=E.RDB$INDEX_NAME)  and (C.RDB$RELATION_NAME = %s)  order by A.RDB$RELATION_NAME, "
      "D.RDB$FIELD_POSITION, E.RDB$FIELD_POSITION ";
  ASSERT_EQ(kFixed.size(), 511u);
  auto expected = [&](std::string_view literal) {
    std::string text(kFixed);
    text.replace(text.find("%s"), 2, "'FOREIGN KEY'");
    text.replace(text.find("%s"), 2, literal);
    return text;
  };
  const struct {
    std::string table, literal;
  } cases[] = {
      {"PARENT", "'PARENT'"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"", "''"},
      {" parent ", "' parent '"},
      {"\xB6\xA9\xB5\xA5", "'\xB6\xA9\xB5\xA5'"},  // 订单 in code page 936, as its bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(ForeignKeyQueryText(c.table), expected(c.literal));
  }
}

}  // namespace
}  // namespace pellsrv_test
