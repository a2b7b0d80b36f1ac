#pragma once

// The invariants of the text parsers of the general helpers on arbitrary
// input, shared by their fuzz target and the replay of its seeds: base64
// decoding into a bounded buffer, generalized time, C escapes and wildcards.
#include <QByteArray>
#include <QString>
#include <vector>

#include "directory/Misc.h"

namespace vxfuzz {

// The subject with every "*" and "\" escaped: a pattern only it matches.
inline QString literalPattern(const QString& s) {
  QString p;
  for (QChar c : s) {
    if (c == u'*' || c == u'\\') p.append(u'\\');
    p.append(c);
  }
  return p;
}

// The first byte is the capacity of the buffer (modulo 64) and, in bit 0, the
// case of the wildcard match; the rest is the text. Returns an empty string
// when the invariants hold, else what broke; ASan reports any write behind
// the buffer.
inline QString checkMiscInput(const QByteArray& data) {
  if (data.isEmpty()) return {};
  const qsizetype capacity = quint8(data[0]) % 64;
  const QByteArray bytes = data.mid(1);

  std::vector<unsigned char> buf(capacity);
  const qsizetype n = Base64DecodeToBuffer(bytes, buf.data(), capacity);
  if (n < 0 || n > capacity) return QStringLiteral("base64 count out of range");
  const QByteArray full = Base64DecodeString(bytes);
  if (full.size() > Base64DecodeBufferSize(bytes.size()))
    return QStringLiteral("base64 buffer size too small");
  if (QByteArray(reinterpret_cast<const char*>(buf.data()), n) != full.left(n))
    return QStringLiteral("bounded decoding differs");

  const QString text = QString::fromLatin1(bytes);
  try {
    GeneralizedTimeToDateTime(text);
  } catch (const EConvertError&) {
  }
  if (DecodeCEscapes(text).size() > text.size()) return QStringLiteral("escapes grew the text");

  const qsizetype cut = text.indexOf(QChar(0));
  const QString pattern = cut < 0 ? text : text.left(cut);
  const QString subject = cut < 0 ? text : text.mid(cut + 1);
  WildcardMatch(pattern, subject, data[0] & 1);
  if (!WildcardMatch(literalPattern(subject), subject, true))
    return QStringLiteral("literal pattern failed");
  if (!WildcardMatch(QStringLiteral("*"), subject, false)) return QStringLiteral("star failed");
  return {};
}

}  // namespace vxfuzz
