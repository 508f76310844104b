// Small text rules of the platform, over 8-bit text (code page 936).
//
// Case rules work character by character: a lead byte (0x81-0xFE) followed
// by a trail byte (0x40-0x7E, 0x80-0xFE) is one double-byte character, and
// compares and stays exactly as it is, although its trail byte may look
// like an ASCII letter (0xB0 0x41 and 0xB0 0x61 are two characters). Only
// the ASCII letters among single-byte characters change case. No byte of a
// Chinese character is 32 or below, so trimming cannot cut one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length in bytes (1 or 2) of the character that begins at `i`, which
// must be the start of a character (texts are read from their first byte).
std::size_t CharLengthAt(std::string_view text, std::size_t i);

// Removes the characters of code 32 and below from both ends.
std::string Trim(std::string_view text);
// Upper-cases the single-byte ASCII letters a to z; every other byte stays.
std::string UpperCaseAscii(std::string_view text);
// Equality with the case of single-byte ASCII letters ignored; double-byte
// characters compare exactly.
bool SameTextAscii(std::string_view a, std::string_view b);
// An SQL string literal: the text in single quotes, inner single quotes doubled.
std::string QuotedStr(std::string_view text);
