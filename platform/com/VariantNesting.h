// The nesting level of the variant copy running on this thread. Copying a
// variant that holds an array, and each element of that array, recurse into
// one another; each level holds one of these, so that a value nested deeper
// than kMaxVariantNesting is refused before the stack runs out.
#pragma once

class VariantNestingLevel {
 public:
  VariantNestingLevel();
  ~VariantNestingLevel();
  VariantNestingLevel(const VariantNestingLevel&) = delete;
  VariantNestingLevel& operator=(const VariantNestingLevel&) = delete;

  // True when this level lies beyond kMaxVariantNesting.
  bool TooDeep() const { return tooDeep_; }

 private:
  bool tooDeep_;
};
