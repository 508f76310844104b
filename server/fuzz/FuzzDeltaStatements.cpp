// The road of a client's delta up to its statements, without a database: a
// compressed packet is inflated, read as a delta, and for each changed
// record the statement builder gives the provider's shape and SQL text.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/PacketDataSet.h"
#include "platform/provider/SqlIdentifier.h"
#include "platform/provider/StatementShape.h"
#include "platform/text/CodePage.h"
#include "server/Unit_VariantCompress.h"

namespace {

std::string Bytes(const OleVariant& array) {
  SAFEARRAY* a = array.Array();
  return std::string(static_cast<const char*>(a->pvData), SafeArrayElementCount(a));
}

// A delta with one record of each kind, compressed as a client sends it.
std::string SeedDelta() {
  TDataSet ds;
  ds.AddField("UID", ftString, 10, 0, TFieldRequired::Yes).SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
  ds.AddField("NAME", ftString, 20);
  ds.AddField("LEVEL", ftInteger);
  for (int i = 0; i < 3; ++i) {
    ds.LoadRecord();
    ds.LoadBytes(0, "u" + std::to_string(i));
    ds.LoadBytes(1, "name");
    ds.LoadInteger(2, i);
  }
  ds.Open();
  TClientDataSet cds;
  cds.SetData(DecompressVariant(DataSetToPacket(&ds)));
  cds.SetOptionalParam("TABLE_NAME", OleVariant(u"BEMPL"), TParamDelta::Include);
  cds.Edit();
  cds.FieldByName("NAME").SetAsString("changed");
  cds.Post();
  cds.Next();
  cds.Delete();
  cds.Append();
  cds.FieldByName("UID").SetAsString("new");
  cds.Post();
  return Bytes(CompressVariant(cds.Delta()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  try {
    WriteFuzzSeed("delta", SeedDelta());
  } catch (const Exception& e) {
    std::fprintf(stderr, "fuzz_delta_statements: no seed: %s\n", e.what());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    OleVariant delta = DecompressVariant(OleVariant::ByteArray(data, size));
    TPacketDataSet records;
    records.SetData(delta);
    if (!records.IsDelta()) return 0;
    std::string table = "T";
    try {
      OleVariant name = records.GetOptionalParam("TABLE_NAME");
      if (!name.IsEmpty() && !name.IsNull()) table = QuoteIdentifier(WideToAnsi(name.AsWide()));
    } catch (const Exception&) {
    }
    TStatementShape shape;
    for (records.First(); !records.Eof(); records.Next()) {
      TUpdateStatus status = records.UpdateStatus();
      if (status == usUnmodified) continue;
      for (TUpdateMode mode : {upWhereAll, upWhereChanged, upWhereKeyOnly}) {
        if (shape.Assign(records, status, mode) != TShapeCheck::Ok) continue;
        try {
          (void)shape.Text(table, records);
        } catch (const Exception&) {
        }
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
