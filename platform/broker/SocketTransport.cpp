#include "platform/broker/SocketTransport.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/broker/BrokerError.h"
#include "platform/broker/WireCoding.h"
#include "platform/com/SingleInterfaceObject.h"

namespace {

std::atomic<size_t> gUnfinishedBytes{0};
std::atomic<size_t> gUnfinishedLimit{kDefaultUnfinishedBlockLimit};

// A piece of an unfinished large block. Mapped apart from the heap so that
// its pages go back to the system the moment it is dropped, whatever the
// allocator keeps; pages are touched only as bytes arrive.
struct Chunk {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t used = 0;
};

}  // namespace

void SetUnfinishedBlockLimit(size_t bytes) { gUnfinishedLimit.store(bytes, std::memory_order_relaxed); }
size_t UnfinishedBlockLimit() { return gUnfinishedLimit.load(std::memory_order_relaxed); }
size_t UnfinishedBlockBytes() { return gUnfinishedBytes.load(std::memory_order_relaxed); }

class TSocketTransport final : public SingleInterfaceObject<ITransport> {
 public:
  explicit TSocketTransport(std::shared_ptr<StreamSocket> socket) : socket_(std::move(socket)) {}
  ~TSocketTransport() override {
    DropChunks();
    if (socket_) socket_->Close();
  }

  int WaitEvent() override { return socket_ && socket_->Connected() ? socket_->Fd() : -1; }

  bool Connected() override { return socket_ && socket_->Connected(); }

  void SetConnected(bool connected) override {
    if (connected) {
      if (!Connected()) throw EBrokerConnection("transport: no connected socket");
      return;
    }
    DropChunks();
    if (socket_) socket_->Close();
  }

  ComPtr<IDataBlock> Receive(bool waitForInput, int) override {
    if (!socket_ || socket_->Fd() < 0) throw EBrokerConnection("receive: not connected");
    while (headerHave_ < kBlockHeaderSize) {
      if (!Read(header_ + headerHave_, kBlockHeaderSize - headerHave_, waitForInput)) return nullptr;
    }
    if (!block_) StartBlock();
    if (payloadSize_ <= kReceiveChunk) {
      std::vector<uint8_t>& payload = block_->Payload();
      while (payloadHave_ < payloadSize_) {
        if (Read(payload.data() + payloadHave_, payloadSize_ - payloadHave_, waitForInput) == 0) return nullptr;
      }
    } else {
      while (payloadHave_ < payloadSize_) {
        if (chunks_.empty() || chunks_.back().used == chunks_.back().size) AddChunk();
        Chunk& c = chunks_.back();
        size_t n = Read(c.data + c.used, c.size - c.used, waitForInput);
        if (n == 0) return nullptr;
        c.used += n;
      }
      Assemble();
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
      DropChunks();
      throw EBrokerConnection(e.code == 0 ? std::string("connection closed by the peer")
                                          : std::string(e.what()));
    }
    if (wait && got == 0) {
      DropChunks();
      throw EBrokerConnection("connection closed by the peer");
    }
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
    // A small block is read in place; a large one in chunks that grow with
    // the bytes that came, never with the length the header claims.
    if (length <= kReceiveChunk) block_->Payload().resize(length);
    payloadSize_ = length;
    payloadHave_ = 0;
  }

  // Maps the next chunk of a large block, charged to the bound of all
  // connections first: a connection that would pass it is closed.
  void AddChunk() {
    size_t size = std::min(kLargeBlockChunk, payloadSize_ - payloadHave_);
    size_t limit = gUnfinishedLimit.load(std::memory_order_relaxed);
    size_t held = gUnfinishedBytes.fetch_add(size, std::memory_order_relaxed) + size;
    if (held > limit) {
      gUnfinishedBytes.fetch_sub(size, std::memory_order_relaxed);
      Abandon();
      throw EBrokerConnection("unfinished blocks of all connections would hold more than " +
                              std::to_string(limit) + " bytes");
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      gUnfinishedBytes.fetch_sub(size, std::memory_order_relaxed);
      Abandon();
      throw EBrokerConnection("no memory for a block of " + std::to_string(payloadSize_) + " bytes");
    }
    chunks_.push_back({static_cast<uint8_t*>(p), size, 0});
  }

  // The whole payload in one buffer, each chunk freed once copied, so the
  // two together hold little more than the block.
  void Assemble() {
    std::vector<uint8_t>& payload = block_->Payload();
    payload.reserve(payloadSize_);
    for (Chunk& c : chunks_) {
      payload.insert(payload.end(), c.data, c.data + c.used);
      Unmap(c);
    }
    chunks_.clear();
  }

  void Unmap(Chunk& c) {
    if (!c.data) return;
    munmap(c.data, c.size);
    gUnfinishedBytes.fetch_sub(c.size, std::memory_order_relaxed);
    c.data = nullptr;
  }
  void DropChunks() {
    for (Chunk& c : chunks_) Unmap(c);
    chunks_.clear();
  }
  // Gives up the connection: the unfinished block goes, the socket closes.
  void Abandon() {
    DropChunks();
    block_ = nullptr;
    if (socket_) socket_->Close();
  }

  std::shared_ptr<StreamSocket> socket_;
  uint8_t header_[kBlockHeaderSize] = {};
  size_t headerHave_ = 0;
  ComPtr<IDataBlock> block_;  // the block being read, once its header is complete
  size_t payloadSize_ = 0;
  size_t payloadHave_ = 0;
  std::vector<Chunk> chunks_;  // the unfinished large block's bytes
};

ComPtr<ITransport> MakeSocketTransport(std::shared_ptr<StreamSocket> socket) {
  return ComPtr<ITransport>::Attach(new TSocketTransport(std::move(socket)));
}
