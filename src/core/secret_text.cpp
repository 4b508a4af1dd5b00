/*
 * Keeps a secret in one heap buffer of capacity_ + 1 bytes, the last for the terminator, and zeros
 * the whole buffer before it is freed or replaced. append is the one path that adds text, and it
 * calls grow only when the new size passes the capacity. Moves hand the pointer over, so no buffer
 * is copied.
 */
#include "core/secret_text.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/fatal.hpp"

namespace corvellan::core {
namespace {

// Floor for the first growth: a single push_back onto an empty text gets room for 32 characters.
constexpr std::size_t kFirstCapacity = 32;

}  // namespace

SecretText::SecretText(std::string_view text) {
  append(text);
}

SecretText SecretText::take(std::string&& text) {
  SecretText taken(text);
  sodium_memzero(text.data(), text.size());
  return taken;
}

SecretText::~SecretText() {
  wipe();
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretText SecretText::copy() const {
  return SecretText(view());
}

void SecretText::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    grow(capacity, {});
  }
}

void SecretText::push_back(char c) {
  append(std::string_view(&c, 1));
}

void SecretText::append(std::string_view text) {
  if (text.empty()) {
    return;
  }
  const std::size_t needed = size_ + text.size();
  if (needed > capacity_) {
    // Size 30, capacity 32, appending 5: needed is 35, so grow gets max(35, 64, 32) = 64 and
    // copies the tail itself.
    grow(std::max({needed, capacity_ * 2, kFirstCapacity}), text);
  } else {
    std::memcpy(data_.get() + size_, text.data(), text.size());
  }
  size_ = needed;
  data_[size_] = '\0';
}

void SecretText::pop_back() noexcept {
  if (size_ == 0) {
    fatal("pop_back on an empty secret text");
  }
  data_[--size_] = '\0';
}

bool operator==(const SecretText& a, std::string_view b) noexcept {
  // Differing lengths return at once, so only the length shows in the time taken. Two empty texts
  // are equal without calling sodium_memcmp.
  return a.size_ == b.size() && (b.empty() || sodium_memcmp(a.c_str(), b.data(), b.size()) == 0);
}

void SecretText::grow(std::size_t capacity, std::string_view tail) {
  // make_unique value-initializes the array, so the byte after the copied text is already a
  // terminator when reserve grows with no tail.
  auto larger = std::make_unique<char[]>(capacity + 1);
  std::memcpy(larger.get(), c_str(), size_);
  if (!tail.empty()) {
    // Copied before the old buffer goes, in case the tail is read from it.
    std::memcpy(larger.get() + size_, tail.data(), tail.size());
  }
  wipe();
  data_ = std::move(larger);
  capacity_ = capacity;
}

void SecretText::wipe() noexcept {
  if (data_) {
    sodium_memzero(data_.get(), capacity_ + 1);
  }
}

}  // namespace corvellan::core
