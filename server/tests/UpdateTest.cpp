// Applying a client's changed rows: the reference check before a deletion,
// what is applied and committed, the shared transaction, and bad deltas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/provider/ProviderMessages.h"
#include "server/Messages.h"
#include "server/tests/PellsrvFixture.h"

namespace pellsrv_test {
namespace {

namespace pm = provider_messages;

// The exact error message Update reports when a deleted key is referenced three times; cases
// compare it whole.
constexpr const char* kReferenced3 = "此数据被引用3次，无法删除。";
// A sentinel placed in Applied::value, so a test can tell whether Update wrote its out-parameter
// at all.
constexpr LONG kUntouched = -12345;

// P1 is referenced three times by CHILD, the empty key once; deleting a
// parent deletes its children, so a deletion that passes unchecked shows in
// both tables.
class UpdateTest : public PellsrvTest {
 protected:
  // Builds the schema after the base SetUp; OTHER references nothing and serves as an except table
  // and as proof that untouched tables stay unchanged.
  void SetUp() override {
    PellsrvTest::SetUp();
    db_.ExecScript(
        "create table parent (id varchar(10) not null primary key, name varchar(20));"
        "create table child (id integer not null primary key,"
        "  parent_id varchar(10) references parent(id) on delete cascade);"
        "create table other (id integer not null primary key, note varchar(10));"
        "insert into parent values ('P1', 'one');"
        "insert into parent values ('P2', 'two');"
        "insert into parent values ('P3', 'three');"
        "insert into parent values ('', 'empty');"
        "insert into child values (1, 'P1');"
        "insert into child values (2, 'P1');"
        "insert into child values (3, 'P1');"
        "insert into child values (4, '');"
        "insert into other values (1, 'x');"
        "insert into other values (2, 'y')");
    // The data object is created only after the schema exists.
    d_ = NewDataObject();
  }
  void TearDown() override {
    // Releases the data object before the base TearDown runs.
    d_.Reset();
    PellsrvTest::TearDown();
  }

  // What the database holds, read on an attachment of its own.
  std::string Parents() {
    std::string seen;
    // Builds one "id=name;" entry per row, ordered by id; the empty key sorts first, so
    // kAllParents begins with "=empty;".
    for (auto rows = db_.Query("select id, name from parent order by id"); !rows->Eof(); rows->Next())
      seen += rows->Fields(0).AsString() + "=" + rows->Fields(1).AsString() + ";";
    return seen;
  }
  std::string Children() {
    std::string seen;
    for (auto rows = db_.Query("select id from child order by id"); !rows->Eof(); rows->Next())
      seen += rows->Fields(0).AsString() + ";";
    return seen;
  }
  std::string Others() {
    std::string seen;
    // Joins id and note with no separator, giving "1x;2y;" for the fixture's rows.
    for (auto rows = db_.Query("select id, note from other order by id"); !rows->Eof(); rows->Next())
      seen += rows->Fields(0).AsString() + rows->Fields(1).AsString() + ";";
    return seen;
  }

  // The client's data set, as ExecDS gives it.
  std::unique_ptr<TClientDataSet> Load(std::string_view sql = "select id, name from parent order by id",
                                       const OleVariant& keys = Names({u"ID"})) {
    // Runs the query with Null parameters and the given key field names, then turns the result
    // into a client data set; the key defaults to ID.
    return Rows(ExecDS(d_, sql, Null(), keys));
  }

  // hr starts as E_FAIL and value as kUntouched; error is filled only when Update fails.
  struct Applied {
    HRESULT hr = E_FAIL;
    LONG value = kUntouched;
    std::string error;
  };
  Applied UpdateWith(const OleVariant& delta) {
    Applied a;
    // On success Update writes the number of records that failed into value.
    a.hr = d_->Update(delta.get(), &a.value);
    // The description is taken at once, so a later call does not read a stale error.
    if (FAILED(a.hr)) a.error = TakeErrorDescription();
    return a;
  }
  // Compresses the client's delta into the form Update takes.
  Applied UpdateWith(TClientDataSet& cds) { return UpdateWith(CompressVariant(cds.Delta())); }

  // No transaction is left open, and no lock: another attachment can
  // change every row.
  void ExpectNothingHeld() {
    EXPECT_FALSE(Connection().InTransaction());
    // These run on a separate attachment, and each update must touch every row; held locks or an
    // open transaction would break that.
    EXPECT_EQ(db_.Exec("update parent set name = name"), Count("parent"));
    EXPECT_EQ(db_.Exec("update child set parent_id = parent_id"), Count("child"));
  }

  ComPtr<IDSObj> d_;
};

const std::string kAllParents = "=empty;P1=one;P2=two;P3=three;";

// The parents as a data object sees them (inside the shared transaction).
std::string ParentsThrough(const ComPtr<IDSObj>& d) {
  // Reads through the data object, so it sees changes made inside the shared transaction that are
  // not yet committed.
  std::string seen;
  for (auto rows = Rows(ExecDS(d, "select id, name from parent order by id")); !rows->Eof(); rows->Next())
    seen += rows->Fields(0).AsString() + "=" + rows->Fields(1).AsString() + ";";
  return seen;
}
const std::string kAllChildren = "1;2;3;4;";

// Moves to the record whose first field is `id`.
void Locate(TClientDataSet& cds, std::string_view id) {
  // Scans from the first record; if no record matches, the test fails.
  for (cds.First(); !cds.Eof(); cds.Next())
    if (cds.Fields(0).AsString() == id) return;
  FAIL() << "no record " << id;
}
void DeleteRow(TClientDataSet& cds, std::string_view id) {
  Locate(cds, id);
  cds.Delete();
}
void Rename(TClientDataSet& cds, std::string_view id, std::string_view name) {
  Locate(cds, id);
  cds.Edit();
  cds.FieldByName("NAME").SetAsString(std::string(name));
  cds.Post();
}
void InsertRow(TClientDataSet& cds, std::string_view id, std::string_view name) {
  cds.Append();
  cds.FieldByName("ID").SetAsString(std::string(id));
  cds.FieldByName("NAME").SetAsString(std::string(name));
  cds.Post();
}

// TABLE_NAME is always sent; CheckRefBeforeDelete is sent only for a non-Empty variant, so
// `absent` sends no parameter while `off` sends false; RefExceptTables is sent only when
// non-empty.
void SetParams(TClientDataSet& cds, const OleVariant& check, std::u16string_view except = {},
               std::u16string_view table = u"PARENT") {
  cds.SetOptionalParam("TABLE_NAME", OleVariant(table), TParamDelta::Include);
  if (!check.IsEmpty()) cds.SetOptionalParam("CheckRefBeforeDelete", check, TParamDelta::Include);
  if (!except.empty()) cds.SetOptionalParam("RefExceptTables", OleVariant(except), TParamDelta::Include);
}

TEST_F(UpdateTest, OnlyAFirstRecordThatDeletesIsChecked) {
  const OleVariant absent, on(true), off(false);
  struct Case {
    const char* what;
    std::function<void(TClientDataSet&)> change;
    OleVariant check;
    std::u16string except;
    std::string error;  // empty: applied
    std::string parents, children;
    std::string select = "select id, name from parent order by id";
    OleVariant keys = Names({u"ID"});
  };
  // A case with an error refuses the whole delta: even later changes, such as renaming P2 and
  // deleting P3, are not applied. With no error the delta applies with 0 failed records, and
  // deleting P1 cascades, leaving only child 4. Only a deletion that is the delta's first record
  // is checked, so putting a modification or insertion first lets P1 be deleted. An except list
  // that contains CHILD removes its three references from the count. Deleting the empty key is not
  // refused even though child 4 references it.
  const Case cases[] = {
      {"referenced three times", [](auto& c) { DeleteRow(c, "P1"); }, on, u"", kReferenced3, kAllParents,
       kAllChildren},
      {"refused with a later change: nothing applied",
       [](auto& c) {
         DeleteRow(c, "P1");
         Rename(c, "P2", "zwei");
         DeleteRow(c, "P3");
       },
       on, u"", kReferenced3, kAllParents, kAllChildren},
      {"no check asked", [](auto& c) { DeleteRow(c, "P1"); }, absent, u"", "", "=empty;P2=two;P3=three;", "4;"},
      {"check false", [](auto& c) { DeleteRow(c, "P1"); }, off, u"", "", "=empty;P2=two;P3=three;", "4;"},
      {"count 0", [](auto& c) { DeleteRow(c, "P2"); }, on, u"", "", "=empty;P1=one;P3=three;", kAllChildren},
      {"a modification first",
       [](auto& c) {
         Rename(c, "P2", "zwei");
         DeleteRow(c, "P1");
       },
       on, u"", "", "=empty;P2=zwei;P3=three;", "4;"},
      {"an insertion first",
       [](auto& c) {
         InsertRow(c, "P9", "nine");
         DeleteRow(c, "P1");
       },
       on, u"", "", "=empty;P2=two;P3=three;P9=nine;", "4;"},
      {"references only in except tables", [](auto& c) { DeleteRow(c, "P1"); }, on, u"other, child", "",
       "=empty;P2=two;P3=three;", "4;"},
      {"except tables that reference nothing", [](auto& c) { DeleteRow(c, "P1"); }, on, u"other", kReferenced3,
       kAllParents, kAllChildren},
      {"an empty key value", [](auto& c) { DeleteRow(c, ""); }, on, u"", "", "P1=one;P2=two;P3=three;",
       "1;2;3;"},
      // With two key fields the first in field order gives the value: the
      // name 'one' is referenced by nothing.
      {"first key field in field order", [](auto& c) { DeleteRow(c, "one"); }, on, u"", "",
       "=empty;P2=two;P3=three;", "4;", "select name, id from parent order by id", Names({u"ID", u"NAME"})},
      {"second key field ignored", [](auto& c) { DeleteRow(c, "P1"); }, on, u"", kReferenced3, kAllParents,
       kAllChildren, "select id, name from parent order by id", Names({u"NAME", u"ID"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cds = Load(c.select, c.keys);
    SetParams(*cds, c.check, c.except);
    c.change(*cds);
    Applied a = UpdateWith(*cds);
    if (c.error.empty()) {
      EXPECT_EQ(a.hr, S_OK) << a.error;
      EXPECT_EQ(a.value, 0);
    } else {
      EXPECT_EQ(a.error, c.error);
      // A refused delta leaves value untouched.
      EXPECT_EQ(a.value, kUntouched) << "Value is written only when the delta is applied";
    }
    EXPECT_EQ(Parents(), c.parents);
    EXPECT_EQ(Children(), c.children);
    // Both the refused and the applied cases must leave no transaction and no lock behind.
    ExpectNothingHeld();
    // Back to the fixture's rows for the next case.
    db_.ExecScript(
        "delete from child; delete from parent;"
        "insert into parent values ('P1', 'one'); insert into parent values ('P2', 'two');"
        "insert into parent values ('P3', 'three'); insert into parent values ('', 'empty');"
        "insert into child values (1, 'P1'); insert into child values (2, 'P1');"
        "insert into child values (3, 'P1'); insert into child values (4, '')");
  }
}

// A deletion the check cannot see goes to the provider unchecked, which
// has its own reasons to fail it.
TEST_F(UpdateTest, DeletionsWithoutCheckableKeyAreNotChecked) {
  {
    // With no key fields nothing is checked, and the provider cannot find the row, so the one
    // record fails, giving value 1 while hr stays S_OK.
    SCOPED_TRACE("no key field: no check, and no row to find");
    auto cds = Load("select id, name from parent order by id", Null());
    SetParams(*cds, OleVariant(true));
    DeleteRow(*cds, "P1");
    Applied a = UpdateWith(*cds);
    EXPECT_EQ(a.hr, S_OK) << a.error;
    EXPECT_EQ(a.value, 1);
  }
  {
    // Without TABLE_NAME nothing is checked, and all three records fail, giving value 3.
    SCOPED_TRACE("no TABLE_NAME: no check, and every record fails");
    auto cds = Load();
    cds->SetOptionalParam("CheckRefBeforeDelete", OleVariant(true), TParamDelta::Include);
    DeleteRow(*cds, "P1");
    Rename(*cds, "P2", "zwei");
    InsertRow(*cds, "P9", "nine");
    Applied a = UpdateWith(*cds);
    EXPECT_EQ(a.hr, S_OK) << a.error;
    EXPECT_EQ(a.value, 3);
  }
  {
    // A blank table name counts no references, so the deletion passes the check but its record
    // still fails.
    SCOPED_TRACE("a TABLE_NAME of blanks: checked by RefCount's rules, which count nothing");
    auto cds = Load();
    SetParams(*cds, OleVariant(true), {}, u"   ");
    DeleteRow(*cds, "P1");
    Applied a = UpdateWith(*cds);
    EXPECT_EQ(a.hr, S_OK) << a.error;
    EXPECT_EQ(a.value, 1);
  }
  // None of the three blocks changed either table.
  EXPECT_EQ(Parents(), kAllParents);
  EXPECT_EQ(Children(), kAllChildren);
  ExpectNothingHeld();
}

// A key value whose bytes are no code page 936 text reaches the check as
// its bytes: its references are found as for clean text, and bytes that
// would read as the same replacement character are told apart.
TEST_F(UpdateTest, KeyBytesThatAreNoTextAreCheckedAsTheyStand) {
  db_.ExecScript(
      "insert into parent values ('B\xFF', 'bad');"
      "insert into parent values ('B\x81', 'lead');"
      "insert into child values (5, 'B\xFF');"
      "insert into child values (6, 'B\xFF')");
  // In the database's order the two new keys sort between the empty key and P1.
  const std::string all = "=empty;B\x81=lead;B\xFF=bad;P1=one;P2=two;P3=three;";
  const struct {
    const char* what;
    std::string id;
    std::string error;  // empty: applied
    std::string parents, children;
  } cases[] = {
      {"referenced twice: refused", "B\xFF", "此数据被引用2次，无法删除。", all, kAllChildren + "5;6;"},
      {"referenced by nothing: deleted", "B\x81", "", "=empty;B\xFF=bad;P1=one;P2=two;P3=three;",
       kAllChildren + "5;6;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cds = Load();
    SetParams(*cds, OleVariant(true));
    DeleteRow(*cds, c.id);
    Applied a = UpdateWith(*cds);
    if (c.error.empty()) {
      EXPECT_EQ(a.hr, S_OK) << a.error;
      EXPECT_EQ(a.value, 0);
    } else {
      EXPECT_EQ(a.error, c.error);
    }
    EXPECT_EQ(Parents(), c.parents);
    EXPECT_EQ(Children(), c.children);
    ExpectNothingHeld();
    // Restores the row the second case deletes; "update or insert ... matching" also does nothing
    // harmful in the first case, where the row still exists.
    db_.ExecScript("update or insert into parent values ('B\x81', 'lead') matching (id)");
  }
}

TEST_F(UpdateTest, FailedRecordsAreCountedAndTheOthersCommitted) {
  auto cds = Load();
  SetParams(*cds, OleVariant(true));
  Rename(*cds, "P2", "zwei");
  Rename(*cds, "P3", "drei");
  InsertRow(*cds, "P9", "nine");
  // Deleting P3 on another attachment makes the client's edit of P3 find no row: that one record
  // fails and the other changes commit.
  db_.Exec("delete from parent where id = 'P3'");  // behind the client's back
  Applied a = UpdateWith(*cds);
  EXPECT_EQ(a.hr, S_OK) << a.error;
  EXPECT_EQ(a.value, 1);
  EXPECT_EQ(Parents(), "=empty;P1=one;P2=zwei;P9=nine;");
  ExpectNothingHeld();
}

TEST_F(UpdateTest, InsideTheSharedTransactionTheRollbackUndoesTheDelta) {
  // Opens the client's transaction; Update then applies the delta inside it without committing.
  ASSERT_EQ(d_->TranStart(), S_OK) << TakeErrorDescription();
  auto cds = Load();
  SetParams(*cds, OleVariant(true));
  DeleteRow(*cds, "P2");
  Rename(*cds, "P3", "drei");
  InsertRow(*cds, "P9", "nine");
  Applied a = UpdateWith(*cds);
  EXPECT_EQ(a.hr, S_OK) << a.error;
  EXPECT_EQ(a.value, 0);
  EXPECT_TRUE(Connection().InTransaction()) << "the client's transaction stays open";
  EXPECT_EQ(ParentsThrough(d_), "=empty;P1=one;P3=drei;P9=nine;") << "the client's transaction sees them";
  // db_ reads on its own attachment, so it still sees the committed rows.
  EXPECT_EQ(Parents(), kAllParents) << "uncommitted changes are not seen elsewhere";

  // Rolling back undoes the whole applied delta and also releases the transaction, as
  // ExpectNothingHeld checks.
  ASSERT_EQ(d_->TranRollBack(), S_OK) << TakeErrorDescription();
  EXPECT_EQ(Parents(), kAllParents);
  EXPECT_EQ(ParentsThrough(d_), kAllParents);
  ExpectNothingHeld();
}

// gfix on the test database with the system's engine settings.
int Gfix(const TestDatabase& db, const std::string& action) {
  // The engine folder and the database path are wrapped in single quotes; all output is discarded,
  // and the 60-second timeout bounds the call.
  std::string command = "env FIREBIRD='" + TestDatabase::EngineFolder() + "' timeout 60 gfix -user SYSDBA " +
                        action + " '" + db.Path() + "' >/dev/null 2>&1";
  // Returns the raw status from std::system, which is 0 only when the shell command succeeded.
  return std::system(command.c_str());
}

TEST_F(UpdateTest, NoTransactionOutlivesAFailedUpdate) {
  // A referencing table whose stored name is lower case is counted too.
  db_.ExecScript(
      "create table \"lower_ref\" (id integer not null primary key,"
      "  parent_id varchar(10) references parent(id) on delete cascade);"
      "insert into \"lower_ref\" values (1, 'P2')");
  LONG n = 77;
  // With an empty except list RefCount finds P2's single reference in "lower_ref", which shows
  // that a quoted lower-case table is counted.
  ASSERT_EQ(d_->RefCount(BStr(u"PARENT").get(), BStr(u"P2").get(), BStr(u"").get(), &n), S_OK)
      << TakeErrorDescription();
  EXPECT_EQ(n, 1);

  struct Case {
    const char* what;
    std::function<void(TClientDataSet&)> change;
    std::u16string except;
    // The database is shut down while the update runs, so the reference
    // check itself fails.
    bool shutDown;
    std::string error;  // empty: Update succeeds with `failed` records; else a part of the message
    LONG failed;
    std::string parents;
  };
  // Excluding "lower_ref" does not cover P1's three CHILD references, so the deletion is still
  // refused. When the database is shut down the check itself fails, value stays untouched and
  // nothing applies. A duplicate primary key fails one record while the rename of P3 commits.
  const Case cases[] = {
      {"refused", [](auto& c) { DeleteRow(c, "P1"); }, u"\"lower_ref\"", false, kReferenced3, 0, kAllParents},
      {"the check fails: no statement of the delta runs",
       [](auto& c) {
         DeleteRow(c, "P2");
         Rename(c, "P3", "drei");
       },
       u"", true, "shutdown", 0, kAllParents},
      {"a record the database refuses",
       [](auto& c) {
         Rename(c, "P3", "drei");
         InsertRow(c, "P1", "again");  // primary key taken
       },
       u"", false, "", 1, "=empty;P1=one;P2=two;P3=drei;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cds = Load();
    SetParams(*cds, OleVariant(true), c.except);
    c.change(*cds);
    if (c.shutDown) {
      // The shutdown happens after the delta is built and before Update, so only Update meets the
      // offline database.
      ASSERT_EQ(Gfix(db_, "-shut full -force 0"), 0);
    }
    Applied a = UpdateWith(*cds);
    if (c.shutDown) {
      // The database is brought back online before the checks below read it.
      ASSERT_EQ(Gfix(db_, "-online"), 0);
    }
    if (c.error.empty()) {
      EXPECT_EQ(a.hr, S_OK) << a.error;
      EXPECT_EQ(a.value, c.failed);
    } else {
      EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
      EXPECT_EQ(a.value, kUntouched);
    }
    EXPECT_EQ(Parents(), c.parents);
    EXPECT_EQ(Children(), kAllChildren);
    ExpectNothingHeld();
    // Restores P3's name after the case that renamed it.
    db_.Exec("update parent set name = 'three' where id = 'P3'");
  }
}

TEST_F(UpdateTest, DeltasThatAreNoDeltasFailAndApplyNothing) {
  auto bytes = [](std::string_view b) { return StringToVariant(b); };
  // A data packet rather than a delta, used for the last case.
  auto data = Load();  // a data packet, not a delta
  const struct {
    const char* what;
    OleVariant delta;
    std::string error;  // a prefix of the message
  } cases[] = {
      {"Null", Null(), "Cannot perform this operation on a closed dataset"},
      {"Unassigned", OleVariant(), "Cannot perform this operation on a closed dataset"},
      {"no byte array", OleVariant(std::int32_t{5}), "Invalid argument"},
      {"shorter than its length", bytes(std::string_view("\x10\0", 2)), "Stream read error"},
      {"length 0", bytes(std::string_view("\0\0\0\0", 4)), "Invalid stream operation"},
      {"no zlib stream", bytes(std::string_view("\x05\0\0\0garbage!", 12)), "Error"},
      {"not a packet", CompressVariant(bytes("no packet here")), "Invalid data packet: "},
      {"a data packet", CompressVariant(data->Data()), pm::kNotADelta},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Applied a = UpdateWith(c.delta);
    // Every case must fail; a success would make the message checks meaningless.
    ASSERT_TRUE(FAILED(a.hr));
    EXPECT_EQ(a.error.substr(0, std::string(c.error).size()), c.error) << a.error;
    if (c.error == "Error") {
      EXPECT_EQ(a.error, "Error");
    }
    // A failed Update never writes value.
    EXPECT_EQ(a.value, kUntouched);
    ExpectNothingHeld();
  }
  // None of the malformed deltas changed the data.
  EXPECT_EQ(Parents(), kAllParents);
}

// Names in a delta come from outside: whatever they hold, a statement
// changes what a plain name would, or fails its record.
TEST_F(UpdateTest, NamesHoldingSqlChangeNothingElse) {
  struct Case {
    const char* what;
    std::u16string table;
    std::string select;
    OleVariant keys;
    std::function<void(TClientDataSet&)> change;
    OleVariant check;
    LONG failed;
    std::string parents;
  };
  // Edits the second field by position, because the field names differ from case to case.
  auto renameP2 = [](TClientDataSet& c) {
    Locate(c, "P2");
    c.Edit();
    c.Fields(1).SetAsString("zwei");
    c.Post();
  };
  auto deleteP1 = [](TClientDataSet& c) { DeleteRow(c, "P1"); };
  auto deleteP2 = [](TClientDataSet& c) { DeleteRow(c, "P2"); };
  const std::string plain = "select id, name from parent order by id";
  const OleVariant none;
  // Only the plain lower-case name applies. Every other name fails its one record and leaves the
  // parents unchanged, while CHILD and OTHER stay untouched in every case.
  const Case cases[] = {
      {"a plain name in lower case", u"parent", plain, Names({u"ID"}), renameP2, none, 0,
       "=empty;P1=one;P2=zwei;P3=three;"},
      {"a statement after the table", u"PARENT; delete from CHILD", plain, Names({u"ID"}), renameP2, none, 1,
       kAllParents},
      {"a comment after the table", u"PARENT set name = 'x' --", plain, Names({u"ID"}), renameP2, none, 1,
       kAllParents},
      {"a quoted table name", u"\"PARENT\"", plain, Names({u"ID"}), renameP2, none, 1, kAllParents},
      {"a quote closing the identifier", u"CHILD\" where 1=1 --", plain, Names({u"ID"}), deleteP2, none, 1,
       kAllParents},
      {"a checked table name with single quotes", u"PARENT' or ''='", plain, Names({u"ID"}), deleteP1,
       OleVariant(true), 1, kAllParents},
      {"a field name with a semicolon", u"PARENT", "select id, name as \"N;DELETE FROM CHILD\" from parent",
       Names({u"ID"}), renameP2, none, 1, kAllParents},
      {"a field name closing its quotes", u"PARENT", "select id, name as \"NAME\"\"=NAME,\"\"ID\" from parent",
       Names({u"ID"}), renameP2, none, 1, kAllParents},
      {"a key name that widens the condition", u"PARENT",
       "select id as \"ID\"\" OR 1=1 --\", name from parent order by 1", Names({u"ID\" OR 1=1 --"}), deleteP2,
       none, 1, kAllParents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cds = Load(c.select, c.keys);
    SetParams(*cds, c.check, {}, c.table);
    c.change(*cds);
    Applied a = UpdateWith(*cds);
    EXPECT_EQ(a.hr, S_OK) << a.error;
    EXPECT_EQ(a.value, c.failed);
    EXPECT_EQ(Parents(), c.parents);
    EXPECT_EQ(Children(), kAllChildren);
    // OTHER must keep its rows in every case, so no statement reached a table the delta does not
    // name.
    EXPECT_EQ(Others(), "1x;2y;");
    ExpectNothingHeld();
    // Restores P2's name after the case that renamed it.
    db_.Exec("update parent set name = 'two' where id = 'P2'");
  }
}

}  // namespace
}  // namespace pellsrv_test
