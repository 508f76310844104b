/*
 * Implements IDataBlock as a reference-counted single-interface object holding a signature and a
 * growable payload. Both factories hand out the new object through Attach, so the returned ComPtr
 * owns its first reference.
 */
#include "platform/broker/DataBlock.h"

#include "platform/com/SingleInterfaceObject.h"

namespace {

class TDataBlock final : public SingleInterfaceObject<IDataBlock> {
 public:
  explicit TDataBlock(uint32_t signature) : signature_(signature) {}
  uint32_t Signature() override { return signature_; }
  void SetSignature(uint32_t signature) override { signature_ = signature; }
  std::vector<uint8_t>& Payload() override { return payload_; }

 private:
  uint32_t signature_;
  std::vector<uint8_t> payload_;
};

}  // namespace

ComPtr<IDataBlock> NewDataBlock() { return NewDataBlock(0); }

ComPtr<IDataBlock> NewDataBlock(uint32_t signature) {
  return ComPtr<IDataBlock>::Attach(new TDataBlock(signature));
}
