// The system's 8-bit code page (936, GBK) to and from UTF-16 and UTF-8: the
// one place where 8-bit text changes form.
//
// The conversions use glibc's iconv ("CP936", an alias of its GBK table),
// with what the system's code page has beyond that table added around it:
// the user-defined areas, mapped row by row to the private-use characters
// (0xAAA1-0xAFFE to U+E000-U+E233, 0xF8A1-0xFEFE to U+E234-U+E4C5, and
// 0xA140-0xA7A0, trail byte 0x7F excluded, to U+E4C6-U+E765), and 0x80 as
// the euro sign U+20AC should the table lack it. Both directions agree, so
// such text round-trips. The Chinese characters and punctuation of GBK
// match the Windows table (0xA1A4 is U+00B7, 0xA1AA is U+2014, 0xA844 is
// U+2015).
//
// Every function is thread-safe: each thread keeps its own converters.
#pragma once

#include <string>
#include <string_view>

// Raises Exception "The text holds a character that code page 936 cannot
// represent: U+1F600" (naming the code point; an unpaired surrogate is named
// the same way) for an unmappable character, so that nothing is matched or
// stored in a silently changed form.
std::string WideToAnsi(std::u16string_view text);
// Byte sequences that are not code page 936 become U+FFFD: a lead byte
// (0x81-0xFE) followed by a trail byte (0x40-0x7E, 0x80-0xFE) that together
// name no character count as one bad character, any other bad byte (0xFF, a
// lead byte before a non-trail byte or at the end) as one on its own.
std::u16string AnsiToWide(std::string_view text);

// UTF-8 to and from code page 936, for messages kept in UTF-8 source.
// Utf8ToAnsi raises Exception for an unmappable character, as WideToAnsi
// does, and for bytes that are not UTF-8; AnsiToUtf8 replaces bad bytes by
// U+FFFD, as AnsiToWide does.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
