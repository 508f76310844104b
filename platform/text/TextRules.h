// Small text rules of the platform, over 8-bit text (code page 936). Only
// ASCII letters change case; the bytes of Chinese characters are never
// touched, and none of them is 32 or below, so trimming cannot cut one.
#pragma once

#include <string>
#include <string_view>

// Removes the characters of code 32 and below from both ends.
std::string Trim(std::string_view text);
// Upper-cases the ASCII letters a to z; every other byte stays.
std::string UpperCaseAscii(std::string_view text);
// ASCII case-insensitive equality.
bool SameTextAscii(std::string_view a, std::string_view b);
// An SQL string literal: the text in single quotes, inner single quotes doubled.
std::string QuotedStr(std::string_view text);
