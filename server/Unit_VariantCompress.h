// How the library's text and rows cross the COM boundary inside variants:
// byte arrays, byte-array strings and compressed packets (a 32-bit
// little-endian length of the uncompressed bytes, then a zlib stream of them).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/streams/MemoryStream.h"

class TDataSet;

// The bytes of an 8-bit string as a byte array with bounds 0 .. n-1; Null
// for the empty string.
OleVariant StringToVariant(std::string_view text);
// The bytes of a variant array (of any lower bound) as a string; the empty
// string for Null. Anything else that is not an array raises "Invalid argument".
std::string VariantToString(const VARIANT& value);
inline std::string VariantToString(const OleVariant& value) { return VariantToString(value.get()); }
// The compressed packet of a byte array's bytes; Null for Null, Unassigned
// or an interface variant that holds no interface.
OleVariant CompressVariant(const VARIANT& value);
inline OleVariant CompressVariant(const OleVariant& value) { return CompressVariant(value.get()); }
// The byte array of the bytes a compressed packet holds; Null as above.
OleVariant DecompressVariant(const VARIANT& value);
inline OleVariant DecompressVariant(const OleVariant& value) { return DecompressVariant(value.get()); }
// The compressed data packet of an open data set, every row from the first;
// Null without a data set.
OleVariant DataSetToPacket(TDataSet* dataSet);

// The stream holds exactly the variant's bytes, its position 0.
void VariantToStream(const VARIANT& value, TMemoryStream& stream);
// A byte array of the stream's whole content; the position ends at the end.
OleVariant StreamToVariant(TMemoryStream& stream);
