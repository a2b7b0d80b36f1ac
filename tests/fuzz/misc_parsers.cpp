// Fuzz target of the text parsers of the general helpers: base64 decoding
// into a bounded buffer, generalized time, C escapes and wildcards. No crash,
// no write outside the buffer, and a few invariants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "directory/Misc.h"

namespace {

void fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

// The subject with every "*" and "\" escaped: a pattern only it matches.
QString literalPattern(const QString& s) {
  QString p;
  for (QChar c : s) {
    if (c == u'*' || c == u'\\') p.append(u'\\');
    p.append(c);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const qsizetype capacity = data[0] % 64;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

  // Exactly `capacity` bytes: ASan reports any write behind them.
  std::vector<unsigned char> buf(capacity);
  const qsizetype n = Base64DecodeToBuffer(bytes, buf.data(), capacity);
  if (n < 0 || n > capacity) fail("base64 count out of range");
  const QByteArray full = Base64DecodeString(bytes);
  if (full.size() > Base64DecodeBufferSize(bytes.size())) fail("base64 buffer size too small");
  if (QByteArray(reinterpret_cast<const char*>(buf.data()), n) != full.left(n))
    fail("bounded decoding differs");

  const QString text = QString::fromLatin1(bytes);
  try {
    GeneralizedTimeToDateTime(text);
  } catch (const EConvertError&) {
  }
  if (DecodeCEscapes(text).size() > text.size()) fail("escapes grew the text");

  const qsizetype cut = text.indexOf(QChar(0));
  const QString pattern = cut < 0 ? text : text.left(cut);
  const QString subject = cut < 0 ? text : text.mid(cut + 1);
  WildcardMatch(pattern, subject, data[0] & 1);
  if (!WildcardMatch(literalPattern(subject), subject, true)) fail("literal pattern failed");
  if (!WildcardMatch(QStringLiteral("*"), subject, false)) fail("star failed");
  return 0;
}
