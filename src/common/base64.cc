/*
 * Converts bytes to and from standard base64 text. Encoding packs each three input bytes into 24
 * bits and emits four alphabet characters, then pads a final one or two bytes with '='. Decoding
 * looks each character up in a 256-entry reverse table built once. It shifts six bits at a time
 * into an accumulator and emits a byte whenever eight or more bits are pending.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps every byte value to its six-bit index in kAlphabet; bytes outside the alphabet map to -1,
// which the decoder rejects.
std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // The condition i + 2 < size admits only full triples: 5 bytes run the loop once (i = 0) and
  // leave rest = 2 for the tail below.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    // One leftover byte fills only 8 bits, so it gives two characters and two '='. Two leftover
    // bytes give three characters and one '='.
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // The table is built once, on the first call.
  static const std::array<int8_t, 256> table = DecodeTable();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int8_t v = table[static_cast<unsigned char>(c)];
    // Any alphabet character after an '=' is rejected, so padding can only end the text.
    if (v < 0 || padding > 0) return Error("illegal base64 data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Only the low 12 bits of acc are ever read, so older bits falling off the top of the 32-bit
    // word do no harm. For example, after two characters bits = 12, one byte is emitted and 4 bits
    // stay pending.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Six or more pending bits mean a lone trailing character: 5 characters give 30 bits, and after
  // three bytes 6 remain. Leftovers of 2 or 4 bits, from 3 or 2 trailing characters, are dropped.
  if (padding > 2 || bits >= 6) return Error("illegal base64 data");
  return out;
}

}  // namespace common
