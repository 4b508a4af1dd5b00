#pragma once

#include <sodium.h>

#include <string>

namespace corvellan::core {

// Overwrites a text that held a secret (a password, a token) when the scope
// that used it ends, before its memory is given back.
class WipedText {
 public:
  explicit WipedText(std::string& text) : text_(text) {}
  ~WipedText() { sodium_memzero(text_.data(), text_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

 private:
  std::string& text_;
};

}  // namespace corvellan::core
