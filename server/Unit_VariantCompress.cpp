#include "server/Unit_VariantCompress.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "platform/data/DataPacketWriter.h"

namespace {

constexpr const char* kInvalidArgument = "Invalid argument";
constexpr const char* kCreateError = "Error creating variant or safe array";
constexpr const char* kStreamRead = "Stream read error";
constexpr const char* kInvalidStreamOp = "Invalid stream operation";
constexpr const char* kZlibError = "Error";
constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";

// A byte array's element count is a signed 32-bit number on the client's
// side, so no packet can rightly claim more.
constexpr std::uint32_t kMaxArrayBytes = 0x7FFFFFFF;

std::string TooLongMessage(std::uint32_t declared) {
  return "The compressed packet declares " + std::to_string(declared) +
         " bytes; a byte array holds at most " + std::to_string(kMaxArrayBytes);
}

std::string OverLimitMessage(std::uint32_t declared, std::uint32_t limit) {
  return "The compressed packet declares " + std::to_string(declared) + " bytes, more than the " +
         std::to_string(limit) + " this server inflates from a client (" + kInflateLimitKey +
         " in Pellsrv.conf)";
}

// Follows VT_BYREF | VT_VARIANT chains to the value itself.
const VARIANT& Deref(const VARIANT& v) {
  const VARIANT* p = &v;
  while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  return *p;
}

bool IsNoValue(const VARIANT& v) {
  VARTYPE base = v.vt & ~VT_BYREF;
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return true;
  if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    IUnknown* u = (v.vt & VT_BYREF) ? (v.ppunkVal ? *v.ppunkVal : nullptr) : v.punkVal;
    return u == nullptr;
  }
  return false;
}

// The first n bytes of an array's storage, n being the element count of its
// first dimension; the element type is not looked at.
struct ArrayBytes {
  SAFEARRAY* array = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ArrayBytes() = default;
  ArrayBytes(const ArrayBytes&) = delete;
  ArrayBytes& operator=(const ArrayBytes&) = delete;
  ~ArrayBytes() {
    if (array) SafeArrayUnlock(array);
  }
};

void ReadArray(const VARIANT& v, ArrayBytes& out) {
  if (!(v.vt & VT_ARRAY)) throw EVariantError(kInvalidArgument);
  SAFEARRAY* psa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  LONG lb, ub;
  if (!psa || FAILED(SafeArrayGetLBound(psa, 1, &lb)) || FAILED(SafeArrayGetUBound(psa, 1, &ub)))
    throw EVariantError(kInvalidArgument);
  long long n = static_cast<long long>(ub) - lb + 1;
  if (n < 0) n = 0;
  // Other dimensions can hold fewer bytes than the first counts (a 0-sized
  // one, or a narrow element type): never read past the storage.
  unsigned long long storage =
      static_cast<unsigned long long>(SafeArrayElementCount(psa)) * SafeArrayGetElemsize(psa);
  if (static_cast<unsigned long long>(n) > storage) throw EVariantError(kInvalidArgument);
  if (FAILED(SafeArrayLock(psa))) throw EVariantError(kInvalidArgument);
  out.array = psa;
  out.data = static_cast<const std::uint8_t*>(psa->pvData);
  out.size = static_cast<std::size_t>(n);
}

OleVariant MakeByteArray(const void* bytes, std::size_t count) {
  if (count > std::numeric_limits<ULONG>::max()) throw EVariantError(kCreateError);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (!psa) throw EVariantError(kCreateError);
  if (count) std::memcpy(psa->pvData, bytes, count);
  return OleVariant::AttachArray(psa);
}

void PutLength(std::uint8_t* out, std::uint32_t n) {
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  out[2] = static_cast<std::uint8_t>(n >> 16);
  out[3] = static_cast<std::uint8_t>(n >> 24);
}

std::uint32_t GetLength(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

class Deflater {
 public:
  Deflater() {
    std::memset(&z_, 0, sizeof z_);
    int rc = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw Exception(kZlibError);
  }
  ~Deflater() { deflateEnd(&z_); }
  z_stream* operator->() { return &z_; }
  z_stream* get() { return &z_; }

 private:
  z_stream z_;
};

class Inflater {
 public:
  Inflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 15) != Z_OK) throw Exception(kZlibError);
  }
  ~Inflater() { inflateEnd(&z_); }
  z_stream* operator->() { return &z_; }
  z_stream* get() { return &z_; }

 private:
  z_stream z_;
};

// zlib counts in uInt; feed it in pieces it can take.
constexpr std::size_t kChunk = 1u << 30;

// A result that is about to be written whole, at once: backed by huge pages
// where the kernel gives them on request, it takes one page fault per
// 2 MiB instead of one per 4 KiB, and on a busy machine those faults cost
// several times the inflation itself. Only a hint: a refusal changes nothing.
void AdviseLargePages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A byte array that zlib writes into directly and that grows as the output
// comes, so a value is built in one allocation and never copied.
class ByteArrayBuilder {
 public:
  explicit ByteArrayBuilder(std::size_t capacity) {
    if (capacity > std::numeric_limits<ULONG>::max()) throw EVariantError(kCreateError);
    array_ = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(capacity));
    if (!array_) throw EVariantError(kCreateError);
    capacity_ = capacity;
  }
  ByteArrayBuilder(const ByteArrayBuilder&) = delete;
  ByteArrayBuilder& operator=(const ByteArrayBuilder&) = delete;
  ~ByteArrayBuilder() { SafeArrayDestroy(array_); }

  std::uint8_t* Data() { return static_cast<std::uint8_t*>(array_->pvData); }
  std::size_t Capacity() const { return capacity_; }
  void WillWriteWhole() { AdviseLargePages(array_->pvData, capacity_); }
  void Resize(std::size_t size) {
    SAFEARRAYBOUND b{static_cast<ULONG>(size), 0};
    if (size > std::numeric_limits<ULONG>::max() || FAILED(SafeArrayRedim(array_, &b)))
      throw Exception(kOutOfMemory);
    capacity_ = size;
  }
  OleVariant Finish(std::size_t size) {
    if (size != capacity_) Resize(size);
    SAFEARRAY* a = array_;
    array_ = nullptr;
    return OleVariant::AttachArray(a);
  }

 private:
  SAFEARRAY* array_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace

OleVariant StringToVariant(std::string_view text) {
  if (text.empty()) return OleVariant::Null();
  return MakeByteArray(text.data(), text.size());
}

std::string VariantToString(const VARIANT& value) {
  const VARIANT& v = Deref(value);
  if (v.vt == VT_NULL) return {};
  ArrayBytes bytes;
  ReadArray(v, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

void VariantToStream(const VARIANT& value, TMemoryStream& stream) {
  ArrayBytes bytes;
  ReadArray(Deref(value), bytes);
  stream.SetPosition(0);
  stream.SetSize(bytes.size);
  if (bytes.size) std::memcpy(stream.Memory(), bytes.data, bytes.size);
  stream.SetPosition(0);
}

OleVariant StreamToVariant(TMemoryStream& stream) {
  OleVariant out = MakeByteArray(stream.Memory(), stream.Size());
  stream.SetPosition(stream.Size());
  return out;
}

// The bytes are read where they lie and the packet is written straight
// into its array: the same result as going through memory streams, without
// holding the value three times.
namespace {

// One zlib stream at the packets' level behind the length field, written
// straight into a byte array that grows as the output comes; the input may
// come in pieces, as nothing is flushed before the end.
class PacketDeflater {
 public:
  explicit PacketDeflater(std::size_t total)
      : total_(total), out_(4 + deflateBound(z_.get(), static_cast<uLong>(total))) {
    if (total > std::numeric_limits<std::uint32_t>::max()) throw EVariantError(kInvalidArgument);
    PutLength(out_.Data(), static_cast<std::uint32_t>(total));
  }

  void Feed(const std::uint8_t* data, std::size_t size) {
    fed_ += size;
    if (fed_ > total_) throw Exception(kZlibError);
    std::size_t taken = 0;
    for (;;) {
      if (z_->avail_in == 0 && taken < size) {
        std::size_t piece = std::min(kChunk, size - taken);
        z_->next_in = const_cast<Bytef*>(data + taken);
        z_->avail_in = static_cast<uInt>(piece);
        taken += piece;
      }
      const bool end = fed_ == total_ && taken == size;
      if (!end && z_->avail_in == 0) return;  // wants the next piece
      if (written_ == out_.Capacity()) out_.Resize(out_.Capacity() + (out_.Capacity() >> 1) + 64);
      std::size_t room = std::min(kChunk, out_.Capacity() - written_);
      z_->next_out = out_.Data() + written_;
      z_->avail_out = static_cast<uInt>(room);
      int rc = deflate(z_.get(), end ? Z_FINISH : Z_NO_FLUSH);
      written_ += room - z_->avail_out;
      if (rc == Z_STREAM_END) {
        finished_ = true;
        return;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception(kZlibError);
    }
  }

  // REQUIRES: every byte fed.
  OleVariant Finish() {
    if (!finished_) Feed(nullptr, 0);
    if (!finished_) throw Exception(kZlibError);
    return out_.Finish(written_);
  }

 private:
  Deflater z_;
  std::size_t total_, fed_ = 0, written_ = 4;
  ByteArrayBuilder out_;
  bool finished_ = false;
};

OleVariant CompressBytes(const std::uint8_t* data, std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw EVariantError(kInvalidArgument);
  PacketDeflater z(size);
  z.Feed(data, size);
  return z.Finish();
}

}  // namespace

OleVariant CompressVariant(const VARIANT& value) {
  const VARIANT& v = Deref(value);
  if (IsNoValue(v)) return OleVariant::Null();
  ArrayBytes input;
  ReadArray(v, input);
  return CompressBytes(input.data, input.size);
}

OleVariant DataSetToPacket(TDataSet* dataSet) {
  if (!dataSet) return OleVariant::Null();
  // Field descriptions and every row from the first, in the binary format;
  // no provider options.
  TDataPacketWriter writer;
  writer.SetPacketOptions({grMetaData});
  dataSet->First();
  // Written straight into a fresh array, whose pages come zeroed for free.
  OleVariant packet;
  writer.GetDataPacket(*dataSet, -1, packet);
  return CompressVariant(packet);
}

namespace {

// The text inflated straight into its string, so SQL text is held once.
class StringBuilder {
 public:
  explicit StringBuilder(std::size_t capacity) { text_.resize(capacity); }
  std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(text_.data()); }
  std::size_t Capacity() const { return text_.size(); }
  // The string's room is already touched when it is made.
  void WillWriteWhole() {}
  void Resize(std::size_t size) {
    try {
      text_.resize(size);
    } catch (const std::bad_alloc&) {
      throw Exception(kOutOfMemory);
    }
  }
  std::string Finish(std::size_t size) {
    text_.resize(size);
    return std::move(text_);
  }

 private:
  std::string text_;
};

// The length field of a packet that has one and whose claim can be met.
std::uint32_t DeclaredLength(const ArrayBytes& input, std::uint32_t limit) {
  if (input.size < 4) throw Exception(kStreamRead);
  const std::uint32_t n = GetLength(input.data);
  if (n == 0) throw Exception(kInvalidStreamOp);
  if (n > kMaxArrayBytes) throw Exception(TooLongMessage(n));
  if (n > limit) throw Exception(OverLimitMessage(n, limit));
  return n;
}

// The fast path takes only streams that zlib reads the same way: a 32 KiB
// window (zlib's check of a smaller window depends on how its output is
// cut), no preset dictionary, and a claim that the input could really hold
// (deflate gives at most 1032 bytes for one), so its whole-size allocation
// is never a false length's.
bool FastPathFits(const ArrayBytes& input, std::uint32_t n) {
  if (input.size < 6) return false;
  const std::uint8_t cmf = input.data[4], flg = input.data[5];
  if (cmf != 0x78 || (flg & 0x20) != 0) return false;
  return n / 1032 <= input.size - 4;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// zlib's reading, step by step: every error and edge case of docs/wire.md.
template <class Builder>
auto InflateWithZlib(const ArrayBytes& input, std::uint32_t n) {
  Inflater z;
  // Start from what the input can plausibly hold and grow with what really
  // comes out, so a false length costs nothing.
  std::size_t guess = std::max<std::size_t>(1 << 16, (input.size - 4) * 8);
  Builder out(std::min<std::size_t>(n, guess));
  std::size_t produced = 0, fed = 4;
  while (produced < n) {
    if (wire_testing::InflateProgress) wire_testing::InflateProgress();
    if (z->avail_in == 0 && fed < input.size) {
      std::size_t piece = std::min(kChunk, input.size - fed);
      z->next_in = const_cast<Bytef*>(input.data + fed);
      z->avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (produced == out.Capacity()) out.Resize(std::min<std::size_t>(n, out.Capacity() * 2));
    std::size_t room = std::min(kChunk, out.Capacity() - produced);
    z->next_out = out.Data() + produced;
    z->avail_out = static_cast<uInt>(room);
    int rc = inflate(z.get(), Z_NO_FLUSH);
    produced += room - z->avail_out;
    // zlib may decode past the n-th byte within the same call (the next
    // code, the trailer): whatever it found there is not the packet's.
    if (produced >= n) break;
    if (rc == Z_STREAM_END) throw Exception(kStreamRead);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
      throw Exception(kZlibError);
    if (rc == Z_BUF_ERROR && z->avail_in == 0 && fed >= input.size) throw Exception(kStreamRead);
  }
  return out.Finish(n);
}

// A complete, well-formed zlib stream of exactly n bytes (more bytes after
// it are allowed) in one call; anything else goes the zlib way, so that its
// answers stay what they are.
template <class Builder>
auto Inflate(const ArrayBytes& input, std::uint32_t n) {
  if (wire_testing::FastInflation && FastPathFits(input, n)) {
    if (wire_testing::InflateProgress) wire_testing::InflateProgress();
    libdeflate_decompressor* d = ThreadDecompressor();
    if (d) {
      // Freed before the zlib way grows its own output.
      Builder out(n);
      out.WillWriteWhole();
      std::size_t used = 0, produced = 0;
      libdeflate_result rc =
          libdeflate_zlib_decompress_ex(d, input.data + 4, input.size - 4, out.Data(), n, &used, &produced);
      if (rc == LIBDEFLATE_SUCCESS && produced == n) return out.Finish(n);
    }
  }
  return InflateWithZlib<Builder>(input, n);
}

}  // namespace

namespace wire_testing {
void (*InflateProgress)() = nullptr;
bool FastInflation = true;
}

OleVariant DecompressVariant(const VARIANT& value) { return DecompressVariant(value, kMaxArrayBytes); }

OleVariant DecompressVariant(const VARIANT& value, std::uint32_t limit) {
  const VARIANT& v = Deref(value);
  if (IsNoValue(v)) return OleVariant::Null();
  ArrayBytes input;
  ReadArray(v, input);
  return Inflate<ByteArrayBuilder>(input, DeclaredLength(input, limit));
}

std::string DecompressToString(const VARIANT& value, std::uint32_t limit) {
  const VARIANT& v = Deref(value);
  if (IsNoValue(v)) return {};
  ArrayBytes input;
  ReadArray(v, input);
  return Inflate<StringBuilder>(input, DeclaredLength(input, limit));
}

std::optional<std::uint32_t> PacketLengthField(const VARIANT& value) {
  const VARIANT& v = Deref(value);
  if (IsNoValue(v) || !(v.vt & VT_ARRAY)) return std::nullopt;
  ArrayBytes input;
  try {
    ReadArray(v, input);
  } catch (const EVariantError&) {
    return std::nullopt;
  }
  if (input.size < 4) return std::nullopt;
  return GetLength(input.data);
}

namespace wire_testing {
std::size_t HeldChunkBytes = 1u << 20;
}

namespace {

// The first pass wants speed: level 1 keeps a 58 MB packet of rows near
// a fifth of its size at several hundred MB/s.
constexpr int kFirstPassLevel = 1;
// Raw chunks in flight: one filling, the others waiting for or in the first
// pass. The fetch waits when all are taken.
constexpr std::size_t kRawChunks = 3;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A chunk held after the first pass: raw deflate of `size` bytes.
struct HeldChunk {
  std::vector<std::uint8_t> deflated;
  std::size_t size = 0;
};

// Inflates the held chunks in order on a thread of its own, a chunk ahead
// of the deflater that takes them. Each chunk's deflated bytes are given
// back as soon as it is inflated, so the held chunks shrink while the
// result grows.
class InflateAhead {
 public:
  InflateAhead(std::vector<HeldChunk>& held, std::size_t chunkBytes) : held_(held) {
    for (int i = 0; i < 2; ++i) spare_.emplace_back(chunkBytes);
    thread_ = std::thread([this] { Work(); });
  }
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;
  ~InflateAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next chunk's bytes, valid until the next call. REQUIRES: fewer
  // calls than chunks.
  std::span<const std::uint8_t> Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_) {
      spare_.push_back(std::move(current_.bytes));
      taken_ = false;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
    if (ready_.empty()) std::rethrow_exception(failure_);
    current_ = std::move(ready_.front());
    ready_.pop_front();
    taken_ = true;
    return {current_.bytes.data(), current_.size};
  }

 private:
  struct Inflated {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
  };

  void Work() {
    try {
      libdeflate_decompressor* d = ThreadDecompressor();
      if (!d) throw std::bad_alloc();
      for (HeldChunk& chunk : held_) {
        Inflated out;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return !spare_.empty() || stop_; });
          if (stop_) return;
          out.bytes = std::move(spare_.back());
          spare_.pop_back();
        }
        std::size_t produced = 0;
        if (libdeflate_deflate_decompress(d, chunk.deflated.data(), chunk.deflated.size(), out.bytes.data(),
                                          chunk.size, &produced) != LIBDEFLATE_SUCCESS ||
            produced != chunk.size)
          throw Exception(kZlibError);
        out.size = chunk.size;
        std::vector<std::uint8_t>().swap(chunk.deflated);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ready_.push_back(std::move(out));
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  std::vector<HeldChunk>& held_;  // the worker's alone while it runs
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> spare_;  // guarded by mutex_
  std::deque<Inflated> ready_;                    // guarded by mutex_
  bool stop_ = false;                             // guarded by mutex_
  std::exception_ptr failure_;                    // guarded by mutex_
  Inflated current_;                              // the caller's, while taken_
  bool taken_ = false;
  std::thread thread_;
};

}  // namespace

struct TPacketCompressor::Rep {
  const std::size_t chunkBytes = std::max<std::size_t>(1, wire_testing::HeldChunkBytes);
  std::uint64_t size = 0;
  // The chunk being filled; the caller's thread only.
  std::vector<std::uint8_t> filling;
  std::size_t rawChunks = 1;  // the caller's thread only

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> pending;  // guarded by mutex: full chunks for the first pass
  std::vector<std::vector<std::uint8_t>> spare;   // guarded by mutex: chunks to fill again
  bool closing = false;                           // guarded by mutex
  std::exception_ptr failure;                     // guarded by mutex
  // Written by the worker only; read after it is joined.
  std::vector<HeldChunk> held;
  std::thread worker;

  ~Rep() { Stop(); }

  void Stop() {
    if (!worker.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closing = true;
    }
    changed.notify_all();
    worker.join();
  }

  void Work() {
    try {
      std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(kFirstPassLevel));
      if (!c) throw std::bad_alloc();
      std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c.get(), chunkBytes));
      for (;;) {
        std::vector<std::uint8_t> raw;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return !pending.empty() || closing; });
          if (pending.empty()) return;
          raw = std::move(pending.front());
          pending.pop_front();
        }
        std::size_t n = libdeflate_deflate_compress(c.get(), raw.data(), raw.size(), out.data(), out.size());
        if (n == 0) throw Exception(kZlibError);
        held.push_back(HeldChunk{std::vector<std::uint8_t>(out.begin(), out.begin() + n), raw.size()});
        {
          std::lock_guard<std::mutex> lock(mutex);
          spare.push_back(std::move(raw));
        }
        changed.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
      }
      changed.notify_all();
    }
  }

  // The full chunk goes to the first pass; another takes its place.
  void Hand() {
    if (!worker.joinable()) worker = std::thread([this] { Work(); });
    std::vector<std::uint8_t> next;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (failure) std::rethrow_exception(failure);
      pending.push_back(std::move(filling));
      changed.notify_all();
      changed.wait(lock, [&] { return failure || !spare.empty() || rawChunks < kRawChunks; });
      if (failure) std::rethrow_exception(failure);
      if (!spare.empty()) {
        next = std::move(spare.back());
        spare.pop_back();
      } else {
        ++rawChunks;
      }
    }
    next.clear();
    next.reserve(chunkBytes);
    filling = std::move(next);
  }

  void Append(const std::uint8_t* bytes, std::size_t count) {
    size += count;
    while (count > 0) {
      std::size_t room = chunkBytes - filling.size();
      std::size_t take = std::min(room, count);
      // A small result never holds a whole chunk's room.
      if (filling.capacity() < filling.size() + take)
        filling.reserve(std::min(chunkBytes, std::max(filling.capacity() * 2, filling.size() + take)));
      filling.insert(filling.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
      if (filling.size() == chunkBytes) Hand();
    }
  }

  OleVariant Finish(const std::uint8_t* head, std::size_t count) {
    Stop();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (failure) std::rethrow_exception(failure);
    }
    const std::uint64_t total = count + size;
    if (total > std::numeric_limits<std::uint32_t>::max()) throw EVariantError(kInvalidArgument);
    PacketDeflater z(static_cast<std::size_t>(total));
    z.Feed(head, count);
    if (!held.empty()) {
      InflateAhead ahead(held, chunkBytes);
      for (std::size_t i = 0; i < held.size(); ++i) {
        std::span<const std::uint8_t> piece = ahead.Next();
        z.Feed(piece.data(), piece.size());
      }
    }
    z.Feed(filling.data(), filling.size());
    return z.Finish();
  }
};

TPacketCompressor::TPacketCompressor() : rep_(std::make_unique<Rep>()) {}
TPacketCompressor::~TPacketCompressor() = default;

void TPacketCompressor::Append(const std::uint8_t* bytes, std::size_t count) { rep_->Append(bytes, count); }
std::uint64_t TPacketCompressor::Size() const { return rep_->size; }
OleVariant TPacketCompressor::Finish(const std::uint8_t* head, std::size_t count) {
  return rep_->Finish(head, count);
}
