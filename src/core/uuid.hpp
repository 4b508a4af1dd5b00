#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvellan::core {

// A UUID as its 16 bytes in RFC 9562 order.
class Uuid {
 public:
  using Bytes16 = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes16& bytes) : bytes_(bytes) {}

  // Accepts, in either letter case: 32 hexadecimal digits; the hyphenated
  // 8-4-4-4-12 form; that form in braces; that form behind "urn:uuid:".
  static std::optional<Uuid> parse(std::string_view text);
  // A random version-4 UUID from the operating system's random source.
  static Uuid random_v4();

  // Hyphenated lower-case text, 36 characters.
  std::string to_string() const;
  // 32 lower-case hexadecimal digits without hyphens.
  std::string to_simple_string() const;

  const Bytes16& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes16 bytes_{};
};

}  // namespace corvellan::core
