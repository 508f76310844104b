// An unsorted list of 8-bit strings whose comparisons ignore case, with the
// platform's comma text in both directions.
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
  // First entry equal to `item` with ASCII letter case ignored, or -1.
  long IndexOf(std::string_view item) const;
  const std::vector<std::string>& Items() const { return items_; }

  // Entries joined by commas; an entry holding a character of code 1..32, a
  // double quote or a comma is written in double quotes with inner quotes
  // doubled. One empty entry gives "\"\""; no entries give "".
  std::string CommaText() const;
  // Replaces the entries: items are separated by commas and by characters of
  // code 32 and below; an item that begins with a double quote runs to the
  // closing quote, a doubled quote inside standing for one.
  void SetCommaText(std::string_view text);

 private:
  std::vector<std::string> items_;
};
