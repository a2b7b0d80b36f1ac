/*
 * Checks the Base64 encoder and decoder against fixed vectors, against Qt's own encoder and
 * against random text. Encoding and the size formulas are held to exact values, while decoding is
 * also given blanks, foreign characters and missing padding. Because such text makes a size
 * computed from its length wrong, the later tests pass the destination's capacity separately and
 * look for bytes written beyond it.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <cstring>
#include <vector>

#include "directory/Base64.h"

namespace {

struct Vector {
  const char* plain;
  const char* encoded;
};
// RFC 4648, section 10.
const Vector kRfcVectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};

TEST(Base64, RfcVectorsEncodeAndDecode) {
  for (const auto& v : kRfcVectors) {
    const QByteArray plain(v.plain);
    EXPECT_EQ(Base64EncodeString(plain), QByteArray(v.encoded)) << v.plain;
    EXPECT_EQ(Base64EncodeBuffer(plain.constData(), plain.size()), QByteArray(v.encoded));
    EXPECT_EQ(Base64EncodedSize(plain.size()), qsizetype(strlen(v.encoded)));
    EXPECT_EQ(Base64DecodeString(v.encoded), plain) << v.encoded;
  }
}

// Lengths 0 to 256 meet the three possible tail lengths many times, and QByteArray::toBase64
// serves as an independent reference.
TEST(Base64, AllByteValuesRoundTrip) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(char(i));
  for (qsizetype n = 0; n <= all.size(); ++n) {
    const QByteArray part = all.left(n);
    const QByteArray enc = Base64EncodeBuffer(part);
    EXPECT_EQ(enc, part.toBase64()) << n;
    EXPECT_EQ(Base64DecodeString(enc), part) << n;
  }
}

// Padding is skipped like any other foreign character and does not end the text: "Zm=9v" still
// gives "foo".
TEST(Base64, ForeignCharactersAndMissingPaddingAreSkipped) {
  struct Case {
    const char* text;
    const char* plain;
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Zm 9v Ym E= ", "fooba"},
      {"Zm9vYg", "foob"},
      {"Zm8", "fo"},
      {"Zg", "f"},
      {"====", ""},
      {"\t\n !*", ""},
      {"Zm=9v", "foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64DecodeString(c.text), QByteArray(c.plain)) << c.text;
  // A lone sixth-bit value at the end gives a byte holding that value.
  EXPECT_EQ(Base64DecodeString("Zm9vY"), QByteArray("foo\x18", 4));
}

// The decoded size counts whole groups of four less the padding: "Zm9vYg==" gives 2 * 3 - 2 = 4,
// while "Zm8" has no whole group and gives 0. The buffer size adds one spare group, so 11
// characters give 2 * 3 + 3 = 9.
TEST(Base64, SizeArithmetic) {
  struct Case {
    const char* text;
    qsizetype decodedSize;
  };
  const Case cases[] = {{"", 0},     {"Zm8", 0},      {"Zm8=", 2},     {"Zg==", 1},
                        {"Zm9v", 3}, {"Zm9vYmFy", 6}, {"Zm9vYg==", 4}, {"A===", 0}};
  for (const auto& c : cases) EXPECT_EQ(Base64DecodedSize(c.text), c.decodedSize) << c.text;
  EXPECT_EQ(Base64DecodeBufferSize(0), 3);
  EXPECT_EQ(Base64DecodeBufferSize(8), 9);
  EXPECT_EQ(Base64DecodeBufferSize(11), 9);
  EXPECT_EQ(Base64EncodedSize(0), 0);
  EXPECT_EQ(Base64EncodedSize(4), 8);
  EXPECT_EQ(Base64EncodeBuffer(nullptr, 0), QByteArray());
}

// The destination is never written past its given size, however the text
// relates to the size the caller computed from it.
TEST(Base64, DecodingStaysInsideTheDestination) {
  constexpr unsigned char kGuard = 0xA5;
  auto decodeGuarded = [&](const QByteArray& text, qsizetype capacity, QByteArray& out) {
    // The 16 guard bytes also keep the vector non-empty when the capacity is 0.
    std::vector<unsigned char> buf(capacity + 16, kGuard);
    const qsizetype n = Base64DecodeToBuffer(text, buf.data(), capacity);
    // A changed guard byte turns the result into -1, which no caller expects as a length.
    for (size_t i = capacity; i < buf.size(); ++i)
      if (buf[i] != kGuard) return qsizetype(-1);
    out = QByteArray(reinterpret_cast<const char*>(buf.data()), n);
    return n;
  };

  QByteArray out;
  // No padding: the padded-size formula gives 3, the text holds 4 bytes.
  EXPECT_EQ(Base64DecodedSize("Zm9vYg"), 3);
  EXPECT_EQ(decodeGuarded("Zm9vYg", Base64DecodedSize("Zm9vYg"), out), 3);
  EXPECT_EQ(out, QByteArray("foo"));
  // Blanks make the length, and so the computed size, too small or too large.
  EXPECT_EQ(decodeGuarded("Zm9vYmFy\r\n", 2, out), 2);
  EXPECT_EQ(out, QByteArray("fo"));
  EXPECT_EQ(decodeGuarded("Zm9vYmFy", 0, out), 0);
  EXPECT_EQ(decodeGuarded("Zm9vYmFy", 100, out), 6);
  EXPECT_EQ(out, QByteArray("foobar"));
  // Tail groups are cut too.
  EXPECT_EQ(decodeGuarded("Zm8", 1, out), 1);
  EXPECT_EQ(out, QByteArray("f"));

  // Random text of the alphabet with blanks, random capacities.
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n";
  // The fixed seed makes a failing round repeat on the next run.
  QRandomGenerator rng(1234);
  for (int round = 0; round < 2000; ++round) {
    QByteArray text;
    const int len = rng.bounded(0, 40);
    // The - 1 leaves out the terminating zero of the literal; bounded() excludes its upper limit.
    for (int i = 0; i < len; ++i) text.append(alphabet[rng.bounded(int(sizeof alphabet - 1))]);
    const QByteArray full = Base64DecodeString(text);
    ASSERT_LE(full.size(), Base64DecodeBufferSize(text.size()));
    // At most 39 characters decode to at most 29 bytes, so capacities from 0 to 34 fall on both
    // sides of the decoded size.
    const qsizetype cap = rng.bounded(0, 35);
    const qsizetype n = decodeGuarded(text, cap, out);
    ASSERT_EQ(n, std::min(cap, full.size())) << text.constData();
    ASSERT_EQ(out, full.left(n));
  }
}

TEST(Base64, BlockEncodingWritesExactlyItsSize) {
  char buf[16];
  memset(buf, '#', sizeof buf);
  Base64EncodeBlock("fooba", 5, buf);
  // Five bytes encode to eight characters; the untouched '#' behind them shows that no terminating
  // zero is written.
  EXPECT_EQ(QByteArray(buf, sizeof buf), QByteArray("Zm9vYmE=########"));
  EXPECT_EQ(Base64DecodeBlock("Zm9v", 0, buf, sizeof buf), 0);
}

}  // namespace
