#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvellan::core {

// A secret text (a password, a token, an environment entry that carries one)
// in a NUL-terminated buffer of its own. Every buffer it lets go of is
// overwritten with zeros first, when it is destroyed and when it grows, so no
// copy is left behind in freed memory. Copies are explicit (copy()); a move
// hands the buffer over and leaves the source empty.
class SecretText {
 public:
  SecretText() noexcept = default;
  explicit SecretText(std::string_view text);
  // Takes over a text that held a secret: its bytes are copied here and
  // overwritten with zeros where they lie (the string keeps its length).
  static SecretText take(std::string&& text);
  ~SecretText();

  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  SecretText copy() const;

  void reserve(std::size_t capacity);
  void push_back(char c);
  void append(std::string_view text);
  // Drops the last character (there must be one), leaving a zero in its place.
  void pop_back() noexcept;

  std::string_view view() const noexcept { return {c_str(), size_}; }
  const char* c_str() const noexcept { return data_ ? data_.get() : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Constant time for texts of the same length.
  friend bool operator==(const SecretText& a, std::string_view b) noexcept;
  friend bool operator==(const SecretText& a, const SecretText& b) noexcept {
    return a == b.view();
  }

 private:
  // Moves the text, then `tail` after it, into a new buffer of `capacity`
  // characters and zeros the old one before freeing it. The size is the caller's.
  void grow(std::size_t capacity, std::string_view tail);
  void wipe() noexcept;

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace corvellan::core
