// An unsorted list of 8-bit strings whose comparisons ignore case, with the
// platform's comma text in both directions.
//
// Text is code page 936. Case is ignored for single-byte ASCII letters only;
// a double-byte character compares exactly, also when its trail byte falls
// in 'A'..'Z' or 'a'..'z' (SameTextAscii). The comma-text rules can work
// byte by byte: the trail byte of a two-byte character (0x40-0xFE) is never
// a comma, a double quote or a byte of code 32 and below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TStringList {
 public:
  std::size_t Count() const { return items_.size(); }
  const std::string& operator[](std::size_t i) const { return items_.at(i); }
  void Add(std::string item) { items_.push_back(std::move(item)); }
  void Delete(std::size_t index);  // std::out_of_range past the end
  void Clear() { items_.clear(); }
  // First entry equal to `item` with the case of single-byte ASCII letters
  // ignored, or -1.
  long IndexOf(std::string_view item) const;
  const std::vector<std::string>& Items() const { return items_; }

  // Entries joined by commas, nothing after the last; an entry holding a
  // character of code 1..32, a double quote or a comma is written in double
  // quotes with inner quotes doubled, any other entry (an empty one among
  // others too) as it is. One empty entry gives "\"\""; no entries give "".
  std::string CommaText() const;

  // Replaces the entries with the items of `text`, read as follows, where a
  // blank is any character of code 1..32:
  // - A zero byte ends the text.
  // - Blanks before the first item are skipped; text of blanks only gives no
  //   entries.
  // - An item that begins with a double quote runs to the next double quote
  //   that is not doubled; a doubled one inside stands for one. Without a
  //   closing quote the item runs to the end of the text less its last
  //   character (`"abc` gives `ab`, `"a` gives an empty item).
  // - Any other item runs up to the next blank or comma. So `"ab"cd` gives
  //   `ab` and `cd`, and `ab"cd` gives `ab"cd`.
  // - After an item, blanks are skipped; then one comma and the blanks after
  //   it are skipped. Items may be separated by blanks alone ("ORDER LINES"
  //   gives ORDER and LINES).
  // - Consecutive commas enclose empty items ("a,,b" gives a, "", b; ",a"
  //   gives "", a). A comma that is the very last character adds an empty
  //   item ("a," gives a, ""), but blanks after the last comma do not
  //   ("a, " gives a alone).
  void SetCommaText(std::string_view text);

 private:
  std::vector<std::string> items_;
};
