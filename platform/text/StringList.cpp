/*
 * Implements the list's edits, its case-ignoring search and both directions of comma text.
 * CommaText quotes only the items that would not read back as themselves. SetCommaText makes one
 * left-to-right pass with a position p that it shares with the skipBlanks lambda. Reading what
 * CommaText writes gives back the same entries.
 */
#include "platform/text/StringList.h"

#include <stdexcept>

#include "platform/text/TextRules.h"

namespace {

constexpr char kDelimiter = ',';
constexpr char kQuote = '"';

// Code 0 is not a blank here, since SetCommaText cuts the text at its first zero byte before
// scanning; the Trim rule in TextRules does count 0.
bool IsBlank(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

// An item with a blank, quote or comma would be split or cut when read back, so it must be quoted;
// an empty item needs no quotes, because consecutive commas read back as empty.
bool NeedsQuotes(std::string_view item) {
  for (char c : item) {
    if (IsBlank(c) || c == kQuote || c == kDelimiter) return true;
  }
  return false;
}

}  // namespace

void TStringList::Delete(std::size_t index) {
  if (index >= items_.size()) throw std::out_of_range("TStringList::Delete: index out of range");
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

long TStringList::IndexOf(std::string_view item) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (SameTextAscii(items_[i], item)) return static_cast<long>(i);
  }
  return -1;
}

std::string TStringList::CommaText() const {
  // A lone empty entry written bare would give an empty text, which reads back as no entries;
  // written as two quotes it reads back as one empty entry.
  if (items_.size() == 1 && items_[0].empty()) return std::string(2, kQuote);
  std::string result;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) result += kDelimiter;
    const std::string& item = items_[i];
    if (!NeedsQuotes(item)) {
      result += item;
      continue;
    }
    result += kQuote;
    for (char c : item) {
      if (c == kQuote) result += kQuote;
      result += c;
    }
    result += kQuote;
  }
  return result;
}

void TStringList::SetCommaText(std::string_view text) {
  // The platform reads the text as a zero-terminated string.
  if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  items_.clear();
  std::size_t p = 0;
  const std::size_t end = text.size();
  auto skipBlanks = [&] {
    while (p < end && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  while (p < end) {
    std::string item;
    if (text[p] == kQuote) {
      ++p;
      bool closed = false;
      while (p < end) {
        if (text[p] == kQuote) {
          if (p + 1 < end && text[p + 1] == kQuote) {
            item += kQuote;
            p += 2;
            continue;
          }
          ++p;
          closed = true;
          break;
        }
        item += text[p++];
      }
      // An unclosed item loses its last character, as the platform's reader
      // takes the end of the text for the closing quote's position.
      if (!closed && !item.empty()) item.pop_back();
    } else {
      std::size_t begin = p;
      while (p < end && !IsBlank(text[p]) && text[p] != kDelimiter) ++p;
      item.assign(text.substr(begin, p - begin));
    }
    items_.push_back(std::move(item));
    skipBlanks();
    // Only one comma is used up after each item, so in "a,,b" the second comma is still at p on
    // the next pass, and the unquoted branch reads an empty item up to it.
    if (p < end && text[p] == kDelimiter) {
      // A comma that ends the text would otherwise end the loop with no item after it. In "a, "
      // the comma is not last, so no empty item is added.
      if (p + 1 == end) items_.emplace_back();
      ++p;
      skipBlanks();
    }
  }
}
