#include "server/Unit_VariantCompress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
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

OleVariant CompressBytes(const std::uint8_t* data, std::size_t size) {
  struct {
    const std::uint8_t* data;
    std::size_t size;
  } input{data, size};
  if (input.size > std::numeric_limits<std::uint32_t>::max()) throw EVariantError(kInvalidArgument);

  Deflater z;
  ByteArrayBuilder out(4 + deflateBound(z.get(), static_cast<uLong>(input.size)));
  PutLength(out.Data(), static_cast<std::uint32_t>(input.size));
  std::size_t fed = 0, written = 4;
  for (;;) {
    if (z->avail_in == 0 && fed < input.size) {
      std::size_t piece = std::min(kChunk, input.size - fed);
      z->next_in = const_cast<Bytef*>(input.data + fed);
      z->avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (written == out.Capacity()) out.Resize(out.Capacity() + (out.Capacity() >> 1) + 64);
    std::size_t room = std::min(kChunk, out.Capacity() - written);
    z->next_out = out.Data() + written;
    z->avail_out = static_cast<uInt>(room);
    int rc = deflate(z.get(), fed == input.size ? Z_FINISH : Z_NO_FLUSH);
    written += room - z->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw Exception(kZlibError);
  }
  return out.Finish(written);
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
