#include "platform/broker/SocketTransport.h"

#include <cstring>

#include "platform/broker/BrokerError.h"
#include "platform/broker/WireCoding.h"
#include "platform/com/SingleInterfaceObject.h"

class TSocketTransport final : public SingleInterfaceObject<ITransport> {
 public:
  explicit TSocketTransport(std::shared_ptr<StreamSocket> socket) : socket_(std::move(socket)) {}
  ~TSocketTransport() override {
    if (socket_) socket_->Close();
  }

  int WaitEvent() override { return socket_ && socket_->Connected() ? socket_->Fd() : -1; }

  bool Connected() override { return socket_ && socket_->Connected(); }

  void SetConnected(bool connected) override {
    if (connected) {
      if (!Connected()) throw EBrokerConnection("transport: no connected socket");
      return;
    }
    if (socket_) socket_->Close();
  }

  ComPtr<IDataBlock> Receive(bool waitForInput, int) override {
    if (!socket_ || socket_->Fd() < 0) throw EBrokerConnection("receive: not connected");
    while (headerHave_ < kBlockHeaderSize) {
      if (!Read(header_ + headerHave_, kBlockHeaderSize - headerHave_, waitForInput)) return nullptr;
    }
    if (!block_) StartBlock();
    std::vector<uint8_t>& payload = block_->Payload();
    while (payloadHave_ < payloadSize_) {
      // The buffer grows with the bytes that came, never with the length
      // the header claims.
      if (payload.size() == payloadHave_) {
        size_t grow = std::max(kReceiveChunk, payload.size());
        payload.resize(std::min<size_t>(payloadSize_, payload.size() + grow));
      }
      size_t n = Read(payload.data() + payloadHave_, payload.size() - payloadHave_, waitForInput);
      if (n == 0) return nullptr;
    }
    ComPtr<IDataBlock> done = std::move(block_);
    headerHave_ = 0;
    payloadHave_ = 0;
    payloadSize_ = 0;
    return done;
  }

  void Send(IDataBlock* block) override {
    if (!socket_ || socket_->Fd() < 0) throw EBrokerConnection("send: not connected");
    std::vector<uint8_t>& payload = block->Payload();
    if (payload.size() > kMaxPayload) throw EBrokerProtocol("send: block larger than the limit");
    uint8_t header[kBlockHeaderSize];
    PutLE32(header, block->Signature());
    PutLE32(header + 4, static_cast<uint32_t>(payload.size()));
    try {
      if (payload.size() <= 4096) {
        // One write for a small block, so it leaves in one segment.
        uint8_t one[kBlockHeaderSize + 4096];
        std::memcpy(one, header, kBlockHeaderSize);
        if (!payload.empty()) std::memcpy(one + kBlockHeaderSize, payload.data(), payload.size());
        socket_->WriteAll(one, kBlockHeaderSize + payload.size());
      } else {
        socket_->WriteAll(header, kBlockHeaderSize);
        socket_->WriteAll(payload.data(), payload.size());
      }
    } catch (const SocketError& e) {
      throw EBrokerConnection(e.what());
    }
  }

 private:
  // Reads what it can into [p, p+n): blocking when asked, else only what is
  // there now. 0 means nothing came (only without waiting).
  size_t Read(uint8_t* p, size_t n, bool wait) {
    size_t got;
    try {
      got = wait ? socket_->ReadSome(p, n) : socket_->ReadAvailable(p, n);
    } catch (const SocketError& e) {
      throw EBrokerConnection(e.code == 0 ? std::string("connection closed by the peer")
                                          : std::string(e.what()));
    }
    if (wait && got == 0) throw EBrokerConnection("connection closed by the peer");
    if (headerHave_ < kBlockHeaderSize) {
      headerHave_ += got;
    } else {
      payloadHave_ += got;
    }
    return got;
  }

  void StartBlock() {
    uint32_t signature = GetLE32(header_);
    uint32_t length = GetLE32(header_ + 4);
    if (!IsCallSignature(signature) && !IsResultSignature(signature)) {
      throw EBrokerProtocol("bad block signature " + Hex32(signature));
    }
    if (length > kMaxPayload) {
      throw EBrokerProtocol("block length " + std::to_string(length) + " beyond the limit of " +
                            std::to_string(kMaxPayload));
    }
    block_ = NewDataBlock(signature);
    block_->Payload().reserve(std::min<size_t>(length, kReceiveChunk));
    payloadSize_ = length;
    payloadHave_ = 0;
  }

  std::shared_ptr<StreamSocket> socket_;
  uint8_t header_[kBlockHeaderSize] = {};
  size_t headerHave_ = 0;
  ComPtr<IDataBlock> block_;  // the block being read, once its header is complete
  size_t payloadSize_ = 0;
  size_t payloadHave_ = 0;
};

ComPtr<ITransport> MakeSocketTransport(std::shared_ptr<StreamSocket> socket) {
  return ComPtr<ITransport>::Attach(new TSocketTransport(std::move(socket)));
}
