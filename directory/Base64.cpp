/*
 * Converts bytes to Base64 text and back. The block functions do the work on buffers the caller
 * provides, the size functions tell how large those must be, and the QByteArray functions combine
 * the two. Encoding pads with "=" and inserts no line breaks; decoding skips every character
 * outside the alphabet, padding included, and takes the end of the data from the number of values
 * left over.
 */
#include "directory/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte -> 6-bit value, 255 for everything outside the alphabet ("=" too).
constexpr std::array<unsigned char, 256> makeDecodeTable() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 255;
  // The bound is 64, not the array size, which also counts the terminating zero. Values stay
  // within 0 to 63, so 255 cannot clash with one.
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

qsizetype Base64EncodedSize(qsizetype n) {
  if (n <= 0) return 0;
  return 4 * (n / 3) + (n % 3 ? 4 : 0);
}

// Three bytes per full group of four, plus three to cover an incomplete group. Skipped characters
// only make the result shorter, so this is an upper bound: 4 characters give 6.
qsizetype Base64DecodeBufferSize(qsizetype n) {
  return (n > 0 ? n : 0) / 4 * 3 + 3;
}

// dest must have room for Base64EncodedSize(n) characters; no terminating zero is written.
void Base64EncodeBlock(const void* source, qsizetype n, char* dest) {
  const auto* s = static_cast<const unsigned char*>(source);
  qsizetype i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned b0 = s[i], b1 = s[i + 1], b2 = s[i + 2];
    *dest++ = kAlphabet[b0 >> 2];
    *dest++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *dest++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *dest++ = kAlphabet[b2 & 63];
  }
  const qsizetype rest = n - i;
  // One byte left gives two characters and two pads: 0x41 splits into 16 and 16, hence "QQ==".
  if (rest == 1) {
    const unsigned b0 = s[i];
    *dest++ = kAlphabet[b0 >> 2];
    *dest++ = kAlphabet[(b0 & 3) << 4];
    *dest++ = '=';
    *dest++ = '=';
  } else if (rest == 2) {
    const unsigned b0 = s[i], b1 = s[i + 1];
    *dest++ = kAlphabet[b0 >> 2];
    *dest++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *dest++ = kAlphabet[(b1 & 15) << 2];
    *dest++ = '=';
  }
}

qsizetype Base64DecodeBlock(const char* source, qsizetype n, void* dest, qsizetype destSize) {
  if (!source || n <= 0 || !dest || destSize <= 0) return 0;
  auto* d = static_cast<unsigned char*>(dest);
  qsizetype written = 0;
  // The cast keeps the low 8 bits, so callers shift without masking. False means dest is full, and
  // decoding then stops with what fits.
  auto put = [&](unsigned v) {
    if (written >= destSize) return false;
    d[written++] = static_cast<unsigned char>(v);
    return true;
  };
  unsigned acc = 0;
  int values = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char v = kDecode[static_cast<unsigned char>(source[i])];
    if (v == 255) continue;
    acc = (acc << 6) | v;
    if (++values == 4) {
      if (!put(acc >> 16) || !put(acc >> 8) || !put(acc)) return written;
      acc = 0;
      values = 0;
    }
  }
  // Two values hold 12 bits, one byte and 4 spare bits: "QQ" gives 1040, and 1040 >> 4 is 65.
  // Three hold 18 bits, two bytes and 2 spare bits.
  switch (values) {
    case 1:
      put(acc);  // a lone value gives a byte of its own value
      break;
    case 2:
      put(acc >> 4);
      break;
    case 3:
      if (put(acc >> 10)) put(acc >> 2);
      break;
    default:
      break;
  }
  return written;
}

QByteArray Base64EncodeBuffer(const void* buffer, qsizetype n) {
  if (!buffer || n <= 0) return QByteArray();
  QByteArray out(Base64EncodedSize(n), Qt::Uninitialized);
  Base64EncodeBlock(buffer, n, out.data());
  return out;
}

QByteArray Base64EncodeBuffer(const QByteArray& bytes) {
  return Base64EncodeBuffer(bytes.constData(), bytes.size());
}

QByteArray Base64EncodeString(const QByteArray& text) {
  return Base64EncodeBuffer(text);
}

// Works from the length and trailing pads alone, without decoding: "QQ==" gives 3 - 2 = 1.
qsizetype Base64DecodedSize(const QByteArray& text) {
  const qsizetype len = text.size();
  qsizetype size = len / 4 * 3;
  if (len > 3)
    for (qsizetype i = len - 1; i >= 0 && text.at(i) == '='; --i) --size;
  return size > 0 ? size : 0;
}

qsizetype Base64DecodeToBuffer(const QByteArray& text, void* dest, qsizetype destSize) {
  return Base64DecodeBlock(text.constData(), text.size(), dest, destSize);
}

QByteArray Base64DecodeString(const QByteArray& text) {
  if (text.isEmpty()) return QByteArray();
  // Allocated for the upper bound and left uninitialized, so it must be cut to the count actually
  // written.
  QByteArray out(Base64DecodeBufferSize(text.size()), Qt::Uninitialized);
  out.truncate(Base64DecodeBlock(text.constData(), text.size(), out.data(), out.size()));
  return out;
}
