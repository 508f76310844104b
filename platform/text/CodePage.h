// The system's 8-bit code page (936, GBK) to and from UTF-16: the one place
// where 8-bit text changes form.
#pragma once

#include <string>
#include <string_view>

// Raises Exception "The text holds a character that code page 936 cannot
// represent" (or similar, naming the code point) for an unmappable character,
// so that nothing is matched or stored in a silently changed form.
std::string WideToAnsi(std::u16string_view text);
// Byte sequences that are not code page 936 become U+FFFD.
std::u16string AnsiToWide(std::string_view text);

// UTF-8 to and from code page 936, for messages kept in UTF-8 source.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
