/*
 * Tests TDataSet's cursor, field lookup, loading, editing and closing, the text and variant
 * conversions of its fields, and the SQL day-number helpers. The fixture fills records through
 * LoadRecord and the Load calls while the set is still closed, then opens it. Most tests then move
 * the cursor and read or change values through Fields(i). Setters need Edit or Append first, and
 * Post or Cancel ends the change. Each conversion test builds a fresh one-field set per case.
 */
#include "platform/data/DataSet.h"

#include <gtest/gtest.h>

#include "platform/com/Exception.h"
#include "platform/data/SqlDateTime.h"

namespace {

// ID INTEGER, NAME VARCHAR(8), AMOUNT NUMERIC(18,4) NOT NULL, with three rows.
class DataSetTest : public ::testing::Test {
 protected:
  // Records are filled before Open: LoadRecord starts a record and each Load call fills one field
  // by index with a raw value of that field's kind.
  void SetUp() override {
    ds.AddField("ID", ftInteger);
    ds.AddField("NAME", ftString, 8);
    // AddField returns the new field, so its precision is set in the same statement; AMOUNT is
    // required, which Post enforces further down.
    ds.AddField("AMOUNT", ftFMTBcd, 8, 4, TFieldRequired::Yes).SetPrecision(18);
    for (int i = 1; i <= 3; ++i) {
      ds.LoadRecord();
      ds.LoadInteger(0, i * 10);
      ds.LoadBytes(1, "n" + std::to_string(i));
      // LoadDecimal takes the unscaled value: at scale 4, record 2 gets 24690, which reads as
      // 2.4690.
      ds.LoadDecimal(2, i * 12345);
    }
    ds.Open();
  }
  TDataSet ds;
};

TEST_F(DataSetTest, WalksRecordsInOrderAndStopsAtTheEnd) {
  EXPECT_EQ(ds.RecordCount(), 3);
  std::vector<int> seen;
  // Eof turns true on the Next past the last record while the cursor stays on that record, so
  // RecNo still reads 3 and Prior lands on the second record.
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.Fields(0).AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Prior();
  EXPECT_EQ(ds.Fields(0).AsInteger(), 20);
  ds.SetRecNo(1);
  EXPECT_EQ(ds.Fields(0).AsInteger(), 10);
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(DataSetTest, FindsFieldsIgnoringCaseAndNamesTheMissingOne) {
  // Lookup ignores case but needs the whole name: FindField answers nullptr for a miss, while
  // FieldByName raises with the missing name in its text.
  EXPECT_EQ(ds.FindField("name"), &ds.Fields(1));
  EXPECT_EQ(&ds.FieldByName("Amount"), &ds.Fields(2));
  EXPECT_EQ(ds.FindField("NAMES"), nullptr);
  try {
    ds.FieldByName("PWD");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field 'PWD' not found");
  }
}

TEST_F(DataSetTest, LoadingRefusesValuesOfTheWrongKindAndFieldsPastTheLast) {
  // Loading is done on a closed set, as in SetUp; each Load call checks the value's kind against
  // the field's and the index against the field count.
  ds.Close();
  ds.LoadRecord();
  EXPECT_THROW(ds.LoadBytes(0, "10"), Exception);     // ID is an integer
  EXPECT_THROW(ds.LoadInteger(2, 1), Exception);      // AMOUNT takes unscaled decimals
  EXPECT_THROW(ds.LoadInteger(3, 1), Exception);
  try {
    // An index past the last field raises with the bad index in the message.
    ds.Fields(3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
}

TEST_F(DataSetTest, ClosedSetRefusesEveryAccessWithThePlatformMessage) {
  ds.Close();
  // Runs f and gives the exception's text, or "no error" when nothing was raised, so each access
  // below can compare its message.
  auto closed = [](auto&& f) {
    try {
      f();
      return std::string("no error");
    } catch (const Exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(closed([&] { ds.First(); }), kClosedDataSetMessage);
  EXPECT_EQ(closed([&] { (void)ds.Eof(); }), kClosedDataSetMessage);
  EXPECT_EQ(closed([&] { (void)ds.UpdateStatus(); }), kClosedDataSetMessage);
  EXPECT_EQ(closed([&] { (void)ds.Fields(0).AsString(); }), kClosedDataSetMessage);
  // Close keeps the definitions but not the records.
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 3u);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Fields(0).IsNull());
}

TEST_F(DataSetTest, EditCutsTextToTheFieldSizeAndPostRequiresRequiredFields) {
  ds.Edit();
  // Twelve characters assigned to a field of size 8 are cut to the first eight, with no error.
  ds.Fields(1).SetAsString("abcdefghijkl");
  ds.Post();
  EXPECT_EQ(ds.Fields(1).AsString(), "abcdefgh");

  ds.Append();
  ds.Fields(0).SetAsInteger(40);
  // Post refuses the appended record while the required AMOUNT is null, and the append stays
  // pending: setting AMOUNT and posting again adds one record, not two.
  EXPECT_THROW(
      {
        try {
          ds.Post();
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Field 'AMOUNT' must have a value");
          throw;
        }
      },
      Exception);
  // Text is parsed at the field's scale of 4, so -1.5 is stored as the unscaled -15000.
  ds.Fields(2).SetAsString("-1.5");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(ds.Fields(2).AsUnscaled(), -15000);
  // NAME was never set on the appended record, so it stays null.
  EXPECT_TRUE(ds.Fields(1).IsNull());
}

TEST_F(DataSetTest, SettersOutsideEditModeAndCancelledEditsChangeNothing) {
  // Setters need the set in Edit or Append state.
  EXPECT_THROW(ds.Fields(0).SetAsInteger(1), Exception);
  ds.Edit();
  ds.Fields(0).SetAsInteger(99);
  EXPECT_EQ(ds.Fields(0).AsInteger(), 99);  // the edit buffer shows while editing
  // Cancel drops the edit buffer, and the record reads as it was loaded.
  ds.Cancel();
  EXPECT_EQ(ds.Fields(0).AsInteger(), 10);
}

TEST_F(DataSetTest, DeleteRemovesTheCurrentRecord) {
  ds.SetRecNo(2);
  // Deleting the middle record leaves the cursor on the one after it (30); deleting that last
  // record moves the cursor back to 10; deleting the only record left gives Eof, and a further
  // Delete raises.
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.Fields(0).AsInteger(), 30);
  ds.Delete();
  EXPECT_EQ(ds.Fields(0).AsInteger(), 10);
  ds.Delete();
  EXPECT_TRUE(ds.Eof());
  EXPECT_THROW(ds.Delete(), Exception);
}

struct Conversion {
  TFieldType type;
  int size, scale;
  const char* text;      // set with SetAsString
  const char* asString;  // read back
  double asFloat;
};

TEST(FieldConversionTest, TextInAndOutOfEachKind) {
  // The first BCD case is the largest 64-bit integer at scale 4. -0.00005 rounds away from zero at
  // the fourth place. The size-4 string keeps four characters, which AsFloat then parses as 1234.
  // Noon on 1899-12-30 reads as 0.5, half a day past the COM date epoch.
  const Conversion cases[] = {
      {ftSmallint, 0, 0, "-32768", "-32768", -32768},
      {ftInteger, 0, 0, "+2147483647", "2147483647", 2147483647.0},
      {ftLargeint, 0, 0, "-9223372036854775808", "-9223372036854775808", -9223372036854775808.0},
      {ftBoolean, 0, 0, "true", "True", 1},
      {ftFloat, 0, 0, "0.1", "0.1", 0.1},
      {ftFMTBcd, 8, 4, "922337203685477.5807", "922337203685477.5807", 922337203685477.5807},
      {ftFMTBcd, 8, 4, "-0.00005", "-0.0001", -0.0001},
      {ftFMTBcd, 8, 2, "12.50", "12.5", 12.5},
      {ftBCD, 8, 0, "7", "7", 7},
      {ftDate, 0, 0, "2024-02-29", "2024-02-29", 45351},
      {ftTime, 0, 0, "23:59:59.1234", "23:59:59.1234", 0.9999898541666667},
      {ftTimeStamp, 0, 0, "1899-12-30 12:00:00", "1899-12-30 12:00:00", 0.5},
      {ftString, 4, 0, "12345", "1234", 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDataSet ds;
    // Size and scale of 0 go to the kinds that use neither.
    ds.AddField("F", c.type, c.size, c.scale);
    ds.Open();
    ds.Append();
    ds.Fields(0).SetAsString(c.text);
    ds.Post();
    // AsString formats the stored value: a leading + is dropped, a trailing zero after the point
    // goes, and a boolean reads as True.
    EXPECT_EQ(ds.Fields(0).AsString(), c.asString);
    EXPECT_DOUBLE_EQ(ds.Fields(0).AsFloat(), c.asFloat);
  }
}

TEST(FieldConversionTest, BadTextAndOutOfRangeValuesAreRefused) {
  // Text that does not parse is quoted with its kind. 32768 parses but does not fit a smallint, so
  // its message names the field. One past the BCD range at scale 4 is refused, and 2023-02-29
  // fails because 2023 is no leap year.
  struct Bad {
    TFieldType type;
    const char* text;
    const char* message;
  } cases[] = {
      {ftInteger, "12a", "'12a' is not a valid integer value"},
      {ftSmallint, "32768", "32768 is not a valid value for field 'F'"},
      {ftInteger, "2147483648", "2147483648 is not a valid value for field 'F'"},
      {ftFMTBcd, "922337203685477.5808", "'922337203685477.5808' is not a valid BCD value"},
      {ftDate, "2023-02-29", "'2023-02-29' is not a valid date and time"},
      {ftBoolean, "yes", "'yes' is not a valid boolean value"},
  };
  for (const auto& c : cases) {
    TDataSet ds;
    // Only the BCD case gets scale 4, so its range matches the largest value accepted in the table
    // above.
    ds.AddField("F", c.type, 0, c.type == ftFMTBcd ? 4 : 0);
    ds.Open();
    ds.Append();
    try {
      ds.Fields(0).SetAsString(c.text);
      // ADD_FAILURE records the failure but lets the loop go on to the next case.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(FieldConversionTest, VariantsOfEachKind) {
  TDataSet ds;
  ds.AddField("I", ftInteger);
  ds.AddField("L", ftLargeint);
  ds.AddField("D", ftFMTBcd, 8, 4);
  ds.AddField("S", ftString, 20);
  ds.AddField("B", ftBlob);
  ds.AddField("T", ftTimeStamp);
  ds.AddField("N", ftInteger);
  // Field N gets no Load call, so it stays null and its variant is Null.
  ds.LoadRecord();
  ds.LoadInteger(0, -5);
  ds.LoadInteger(1, 1ll << 40);
  ds.LoadDecimal(2, -123456789);
  ds.LoadBytes(3, "\xD6\xD0\xCE\xC4");  // 中文 in code page 936
  ds.LoadBytes(4, std::string("\x00\xFF", 2));
  ds.LoadTimeStamp(5, EncodeSqlDate(1899, 12, 31), EncodeSqlTime(6, 0, 0));
  ds.Open();

  EXPECT_EQ(ds.Fields(0).AsVariant().Type(), VT_I4);
  EXPECT_EQ(ds.Fields(1).AsVariant().AsInt64(), 1ll << 40);
  OleVariant d = ds.Fields(2).AsVariant();
  ASSERT_EQ(d.Type(), VT_DECIMAL);
  // A negative BCD value becomes a DECIMAL with the field's scale, the sign in its own member and
  // the magnitude in Lo64.
  EXPECT_EQ(d.get().decVal.scale, 4);
  EXPECT_EQ(d.get().decVal.sign, DECIMAL_NEG);
  EXPECT_EQ(d.get().decVal.Lo64, 123456789u);
  EXPECT_EQ(ds.Fields(3).AsVariant().AsWide(), u"中文");
  OleVariant b = ds.Fields(4).AsVariant();
  EXPECT_EQ(b.Type(), VT_ARRAY | VT_UI1);
  // Two bytes give a byte array whose high bound is 1.
  EXPECT_EQ(b.HighBound(), 1);
  EXPECT_EQ(ds.Fields(5).AsVariant().Type(), VT_DATE);
  // COM dates count days from 1899-12-30, so 1899-12-31 is 1 and six hours add 0.25, giving 1.25.
  EXPECT_DOUBLE_EQ(ds.Fields(5).AsVariant().get().date, 1.25);
  EXPECT_TRUE(ds.Fields(6).AsVariant().IsNull());

  // And back through the setters.
  ds.Edit();
  // Each setter converts back: the DECIMAL to its unscaled value, wide text to the same code-page
  // bytes loaded above, the DATE to a timestamp and an I4 to the integer, while Null clears the
  // field.
  ds.Fields(2).SetAsVariant(d);
  ds.Fields(3).SetAsVariant(OleVariant(u"中文"));
  ds.Fields(5).SetAsVariant(ds.Fields(5).AsVariant());
  ds.Fields(6).SetAsVariant(OleVariant(std::int32_t(3)));
  ds.Fields(0).SetAsVariant(OleVariant::Null());
  ds.Post();
  EXPECT_EQ(ds.Fields(2).AsUnscaled(), -123456789);
  EXPECT_EQ(ds.Fields(3).AsBytes(), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(ds.Fields(5).AsString(), "1899-12-31 06:00:00");
  EXPECT_EQ(ds.Fields(6).AsInteger(), 3);
  EXPECT_TRUE(ds.Fields(0).IsNull());
}

TEST(SqlDateTimeTest, DayNumbersAndComDatesAgree) {
  // Day numbers count from 1858-11-17 as day 0, and the COM date epoch falls on kOleDateEpochDay.
  EXPECT_EQ(EncodeSqlDate(1858, 11, 17), 0);
  EXPECT_EQ(EncodeSqlDate(1899, 12, 30), kOleDateEpochDay);
  EXPECT_EQ(EncodeSqlDate(2000, 1, 1), 51544);
  // Encoding each decoded calendar date must give back the same day number, including a negative
  // one and one far past 2000.
  for (std::int32_t days : {-678575, 0, 15018, 51544, 2973483}) {
    TCalendarDate c = DecodeSqlDate(days);
    EXPECT_EQ(EncodeSqlDate(c.year, c.month, c.day), days);
  }
  std::int32_t days;
  std::uint32_t time;
  // A negative COM date keeps its fraction as a positive time of day: -1.25 is the day before the
  // epoch at 06:00, so time is a quarter of kTimeUnitsPerDay.
  OleDateToSql(-1.25, days, time);
  EXPECT_EQ(days, kOleDateEpochDay - 1);
  EXPECT_EQ(time, kTimeUnitsPerDay / 4);
  EXPECT_DOUBLE_EQ(SqlToOleDate(days, time), -1.25);
}

}  // namespace
