#pragma once

// Small template files in a temporary folder, and the pictures they carry.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <initializer_list>
#include <vector>

#include "directory/Base64.h"

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace vxtest {

// A 24-bit BMP file of w x h pixels; pixels are 0xRRGGBB, top row first.
inline QByteArray bmpFile(int w, int h, const std::vector<unsigned>& pixels) {
  const int stride = (w * 3 + 3) / 4 * 4;
  QByteArray b(54 + stride * h, '\0');
  auto put16 = [&b](int at, quint16 v) { qToLittleEndian(v, b.data() + at); };
  auto put32 = [&b](int at, quint32 v) { qToLittleEndian(v, b.data() + at); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, quint32(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, quint32(w));
  put32(22, quint32(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, quint32(stride * h));
  for (int y = 0; y < h; ++y) {
    char* row = b.data() + 54 + (h - 1 - y) * stride;  // bottom-up
    for (int x = 0; x < w; ++x) {
      const unsigned p = pixels.at(size_t(y * w + x));
      row[x * 3] = char(p & 0xFF);
      row[x * 3 + 1] = char((p >> 8) & 0xFF);
      row[x * 3 + 2] = char((p >> 16) & 0xFF);
    }
  }
  return b;
}

// A 2 x 2 picture: red, green on top; blue, white below.
inline QByteArray tinyBmp() {
  return bmpFile(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
}

inline QString iconElement(const QByteArray& bmp) {
  return "<icon><bitmap>" + QString::fromLatin1(Base64EncodeBuffer(bmp)) + "</bitmap></icon>";
}

// Writes files into a folder of its own.
class TemplateDir {
 public:
  QString path(const QString& name = QString()) const {
    return name.isEmpty() ? dir_.path() : dir_.filePath(name);
  }
  // Writes raw bytes (sub-folders made as needed); returns the full name.
  QString write(const QString& name, const QByteArray& bytes) const {
    const QString full = path(name);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return full;
  }
  // A template file: a UTF-8 byte-order mark and <template>body</template>.
  QString templ(const QString& name, const QString& body) const {
    return write(name, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<template>\n" + body.toUtf8() +
                           "\n</template>\n");
  }
  // A template of that name with an optional object class and icon.
  QString named(const QString& file, const QString& name, const QString& more = QString()) const {
    return templ(file, "<name>" + name + "</name>" + more);
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace vxtest
