// Feeds arbitrary bytes to the packet reader, as data and as a delta, and
// reads every value of what it accepts.
#include <cstddef>
#include <cstdint>

#include "platform/com/Exception.h"
#include "platform/data/ClientDataSet.h"
#include "platform/data/PacketDataSet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    OleVariant packet = OleVariant::ByteArray(data, size);
    TPacketDataSet pds;
    pds.SetData(packet);
    for (pds.First(); !pds.Eof(); pds.Next()) {
      (void)pds.UpdateStatus();
      for (std::size_t i = 0; i < pds.FieldCount(); ++i) {
        TField& f = pds.Fields(i);
        try {
          (void)f.AsString();
          (void)f.AsVariant();
          (void)f.OldValue().AsString();
          (void)f.IsChanged();
        } catch (const Exception&) {
        }
      }
    }
    // What reads as data must survive a round trip through a client data set.
    if (!pds.IsDelta()) {
      TClientDataSet cds;
      cds.SetData(packet);
      TClientDataSet again;
      again.SetData(cds.Data());
    }
  } catch (const Exception&) {
  }
  return 0;
}
