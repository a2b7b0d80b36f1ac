/*
 * Keeps a text as encoded bytes in memory, byte-order mark included, and converts to and from
 * QString when text is read or written. fEncoding and fCharSize steer both directions; ReadHeader
 * sets them from loaded bytes and SetEncoding sets them by request, so one of the two has to run
 * before text other than single-byte ANSI is handled. Calls that change the content raise
 * FGeneration, and the file-bound stream compares it with the value at the last save to decide
 * whether its destructor must write. A table maps code page numbers to charset names.
 */
#include "directory/TextFile.h"

#include <QFile>
#include <QSaveFile>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Interaction.h"

namespace {

struct TCPData {
  int CodePage;
  const char* Name;
};

// Windows code page identifiers and the charset names published for them.
constexpr TCPData kCodePages[] = {
    {37, "IBM037"},
    {437, "IBM437"},
    {500, "IBM500"},
    {708, "ASMO-708"},
    {720, "DOS-720"},
    {737, "ibm737"},
    {775, "ibm775"},
    {850, "ibm850"},
    {852, "ibm852"},
    {855, "IBM855"},
    {857, "ibm857"},
    {858, "IBM00858"},
    {860, "IBM860"},
    {861, "ibm861"},
    {862, "DOS-862"},
    {863, "IBM863"},
    {864, "IBM864"},
    {865, "IBM865"},
    {866, "cp866"},
    {869, "ibm869"},
    {870, "IBM870"},
    {874, "windows-874"},
    {875, "cp875"},
    {932, "shift_jis"},
    {936, "gb2312"},
    {949, "ks_c_5601-1987"},
    {950, "big5"},
    {1026, "IBM1026"},
    {1047, "IBM01047"},
    {1140, "IBM01140"},
    {1141, "IBM01141"},
    {1142, "IBM01142"},
    {1143, "IBM01143"},
    {1144, "IBM01144"},
    {1145, "IBM01145"},
    {1146, "IBM01146"},
    {1147, "IBM01147"},
    {1148, "IBM01148"},
    {1149, "IBM01149"},
    {1200, "utf-16"},
    {1201, "unicodeFFFE"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, "Windows-1252"},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {1361, "Johab"},
    {10000, "macintosh"},
    {10001, "x-mac-japanese"},
    {10002, "x-mac-chinesetrad"},
    {10003, "x-mac-korean"},
    {10004, "x-mac-arabic"},
    {10005, "x-mac-hebrew"},
    {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},
    {10008, "x-mac-chinesesimp"},
    {10010, "x-mac-romanian"},
    {10017, "x-mac-ukrainian"},
    {10021, "x-mac-thai"},
    {10029, "x-mac-ce"},
    {10079, "x-mac-icelandic"},
    {10081, "x-mac-turkish"},
    {10082, "x-mac-croatian"},
    {12000, "utf-32"},
    {12001, "utf-32BE"},
    {20000, "x-Chinese_CNS"},
    {20001, "x-cp20001"},
    {20002, "x_Chinese-Eten"},
    {20003, "x-cp20003"},
    {20004, "x-cp20004"},
    {20005, "x-cp20005"},
    {20105, "x-IA5"},
    {20106, "x-IA5-German"},
    {20107, "x-IA5-Swedish"},
    {20108, "x-IA5-Norwegian"},
    {20127, "us-ascii"},
    {20261, "x-cp20261"},
    {20269, "x-cp20269"},
    {20273, "IBM273"},
    {20277, "IBM277"},
    {20278, "IBM278"},
    {20280, "IBM280"},
    {20284, "IBM284"},
    {20285, "IBM285"},
    {20290, "IBM290"},
    {20297, "IBM297"},
    {20420, "IBM420"},
    {20423, "IBM423"},
    {20424, "IBM424"},
    {20833, "x-EBCDIC-KoreanExtended"},
    {20838, "IBM-Thai"},
    {20866, "koi8-r"},
    {20871, "IBM871"},
    {20880, "IBM880"},
    {20905, "IBM905"},
    {20924, "IBM00924"},
    {20932, "EUC-JP"},
    {20936, "x-cp20936"},
    {20949, "x-cp20949"},
    {21025, "cp1025"},
    {21866, "koi8-u"},
    {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},
    {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},
    {28595, "iso-8859-5"},
    {28596, "iso-8859-6"},
    {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},
    {28599, "iso-8859-9"},
    {28603, "iso-8859-13"},
    {28605, "iso-8859-15"},
    {29001, "x-Europa"},
    {38598, "iso-8859-8-i"},
    {50220, "iso-2022-jp"},
    {50221, "csISO2022JP"},
    {50222, "iso-2022-jp"},
    {50225, "iso-2022-kr"},
    {50227, "x-cp50227"},
    {51932, "euc-jp"},
    {51936, "EUC-CN"},
    {51949, "euc-kr"},
    {52936, "hz-gb-2312"},
    {54936, "GB18030"},
    {57002, "x-iscii-de"},
    {57003, "x-iscii-be"},
    {57004, "x-iscii-ta"},
    {57005, "x-iscii-te"},
    {57006, "x-iscii-as"},
    {57007, "x-iscii-or"},
    {57008, "x-iscii-ka"},
    {57009, "x-iscii-ma"},
    {57010, "x-iscii-gu"},
    {57011, "x-iscii-pa"},
    {65000, "utf-7"},
    {65001, "utf-8"},
};
// Pins the number of rows, so that a row lost or added by accident stops the build; change the
// number together with the table.
static_assert(sizeof(kCodePages) / sizeof(kCodePages[0]) == 140);

[[noreturn]] void throwReadError() {
  throw Exception(QStringLiteral("Stream read error"));
}

}  // namespace

QString CodePageCharsetName(int codePage) {
  // Two numbers may share a name, as 50220 and 50222 do, so a name does not lead back to a single
  // code page.
  for (const TCPData& row : kCodePages)
    if (row.CodePage == codePage) return QString::fromLatin1(row.Name);
  return {};
}

QString CodePageCharsetName() {
  return CodePageCharsetName(vx::ansiCodePage());
}

// --- TTextStream -----------------------------------------------------------

TTextStream::TTextStream() = default;
TTextStream::~TTextStream() = default;

// A position beyond the end is accepted; Eof is then true and Read copies nothing.
void TTextStream::SetPosition(qint64 pos) {
  fPosition = qMax<qint64>(0, pos);
}

void TTextStream::SetSize(qint64 size) {
  fData.resize(qMax<qint64>(0, size));
  // Shrinking below the position pulls it back to the new end, so that a following Write continues
  // there.
  if (fPosition > fData.size()) fPosition = fData.size();
  ++FGeneration;
}

void TTextStream::Clear() {
  fData.clear();
  fPosition = 0;
  ++FGeneration;
}

qint64 TTextStream::Read(char* buffer, qint64 count) {
  // Clipped to what is left: with 10 bytes held and the position at 8, a request for 5 copies 2
  // and returns 2; at or past the end the result is 0.
  const qint64 n = qBound<qint64>(0, fData.size() - fPosition, count);
  if (n > 0) {
    memcpy(buffer, fData.constData() + fPosition, static_cast<size_t>(n));
    fPosition += n;
  }
  return n;
}

void TTextStream::Write(const char* buffer, qint64 count) {
  if (count <= 0) return;
  // Grows only by what is lacking: 4 bytes written at position 8 of 10 make the size 12.
  if (fPosition + count > fData.size()) fData.resize(fPosition + count);
  memcpy(fData.data() + fPosition, buffer, static_cast<size_t>(count));
  fPosition += count;
  ++FGeneration;
}

void TTextStream::LoadFromBytes(const QByteArray& bytes) {
  fData = bytes;
  fPosition = 0;
  ++FGeneration;
}

void TTextStream::LoadFromFile(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
  const QByteArray bytes = f.readAll();
  // readAll also returns what it got before an error, so the error state must be checked before
  // the old content is replaced.
  if (f.error() != QFileDevice::NoError)
    throw Exception(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, f.errorString()));
  LoadFromBytes(bytes);
}

void TTextStream::SaveToFile(const QString& fileName) const {
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly))
    throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
  // The order matters: after a short write commit is not called, and QSaveFile drops its temporary
  // file, leaving the old file in place.
  if (f.write(fData) != fData.size() || !f.commit())
    throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}

// Has to agree with the length of what Bom returns, since GetText skips this many bytes without
// looking at them.
int TTextStream::BomSize(TFileEncode encoding) {
  switch (encoding) {
    case feUTF8:
      return 3;
    case feUnicode_BE:
    case feUnicode_LE:
      return 2;
    default:
      return 0;
  }
}

QByteArray TTextStream::Bom(TFileEncode encoding) {
  switch (encoding) {
    case feUTF8:
      return QByteArray("\xEF\xBB\xBF", 3);
    case feUnicode_BE:
      return QByteArray("\xFE\xFF", 2);
    case feUnicode_LE:
      return QByteArray("\xFF\xFE", 2);
    default:
      return {};
  }
}

QByteArray TTextStream::Encode(const QString& text, TFileEncode encoding) {
  switch (encoding) {
    case feUTF8:
      return text.toUtf8();
    case feUnicode_LE:
    case feUnicode_BE: {
      // Two bytes for every UTF-16 unit, surrogates included: 'A' (0x0041) becomes 41 00 in
      // little-endian and 00 41 in big-endian order.
      QByteArray out(text.size() * 2, Qt::Uninitialized);
      char* p = out.data();
      const bool be = encoding == feUnicode_BE;
      for (QChar c : text) {
        const char16_t u = c.unicode();
        *p++ = char(be ? u >> 8 : u & 0xFF);
        *p++ = char(be ? u & 0xFF : u >> 8);
      }
      return out;
    }
    default:
      return vx::unicodeToAnsi(text);
  }
}

QString TTextStream::Decode(const char* data, qsizetype size, TFileEncode encoding) {
  switch (encoding) {
    case feUTF8:
      return QString::fromUtf8(data, size);
    case feUnicode_LE:
    case feUnicode_BE: {
      const bool be = encoding == feUnicode_BE;
      // An odd last byte is left out here; GetText refuses such a size before it calls this.
      QString out(size / 2, Qt::Uninitialized);
      QChar* q = out.data();
      const auto* p = reinterpret_cast<const unsigned char*>(data);
      for (qsizetype i = 0; i + 1 < size; i += 2)
        *q++ = QChar(be ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]));
      return out;
    }
    default:
      return vx::ansiConverter().toUnicode(data, size);
  }
}

void TTextStream::ReadHeader() {
  unsigned char b[3] = {0, 0, 0};
  // Two bytes at first: both UTF-16 marks are complete with them, and a third is fetched only
  // after EF BB, when a UTF-8 mark is still possible.
  const qint64 n = Read(reinterpret_cast<char*>(b), 2);
  if (n == 2 && b[0] == 0xFE && b[1] == 0xFF) {
    fEncoding = feUnicode_BE;
    fCharSize = 2;
    return;
  }
  if (n == 2 && b[0] == 0xFF && b[1] == 0xFE) {
    fEncoding = feUnicode_LE;
    fCharSize = 2;
    return;
  }
  if (n == 2 && b[0] == 0xEF && b[1] == 0xBB && Read(reinterpret_cast<char*>(b + 2), 1) == 1 &&
      b[2] == 0xBF) {
    fEncoding = feUTF8;
    fCharSize = 1;
    return;
  }
  // No mark: the bytes read belong to the text, so the position goes back to 0. fEncoding is not
  // touched and stays feAnsi in a new stream.
  fCharSize = 1;
  fPosition = 0;
}

QString TTextStream::GetText() {
  // The minimum keeps the remaining size from going negative when the stream is shorter than the
  // mark of its encoding.
  const qint64 start = qMin<qint64>(BomSize(fEncoding), fData.size());
  const qint64 size = fData.size() - start;
  fPosition = fData.size();
  // Half a UTF-16 unit at the end cannot be decoded; the position is already at the end when this
  // throws.
  if (fCharSize == 2 && size % 2 != 0) throwReadError();
  return Decode(fData.constData() + start, size, fEncoding);
}

QString TTextStream::ReadLn() {
  if (Eof()) throw Exception(QStringLiteral("End of file reached!"));
  const char* data = fData.constData();
  const qint64 size = fData.size();
  if (fCharSize == 2) {
    const bool be = fEncoding == feUnicode_BE;
    QString line;
    while (fPosition < size) {
      if (fPosition + 2 > size) {
        // Moved to the end before throwing, so that a caller that goes on reading meets Eof
        // instead of the same odd byte again.
        fPosition = size;
        throwReadError();
      }
      const auto* p = reinterpret_cast<const unsigned char*>(data + fPosition);
      const char16_t u = be ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
      fPosition += 2;
      if (u == 10) break;
      if (u != 13) line.append(QChar(u));
    }
    return line;
  }
  // The line in one piece; CR units are taken out only when there are any.
  const char* start = data + fPosition;
  // From "ab\r\ncd" the LF is found at 3, the position moves to 4, and "ab" is returned once the
  // CR is taken out. Without an LF the line runs to the end of the data. In UTF-8 the bytes of a
  // longer sequence are all above 0x7F, so the search cannot hit inside one.
  const auto* lf = static_cast<const char*>(memchr(start, '\n', size_t(size - fPosition)));
  const qsizetype length = lf ? lf - start : size - fPosition;
  fPosition += length + (lf ? 1 : 0);
  if (!memchr(start, '\r', size_t(length))) return Decode(start, length, fEncoding);
  QByteArray bytes(start, length);
  bytes.removeIf([](char c) { return c == '\r'; });
  return Decode(bytes.constData(), bytes.size(), fEncoding);
}

void TTextStream::WriteString(const QString& value) {
  Write(Encode(value, fEncoding));
}

void TTextStream::WriteLn(const QString& value) {
  WriteString(fUnixWrite ? value + QLatin1Char('\n') : value + QLatin1String("\r\n"));
}

QChar TTextStream::ReadChar() {
  unsigned char b[2] = {0, 0};
  // In a single-byte stream the raw byte is handed out as the unit, without decoding: a two-byte
  // UTF-8 letter takes two calls.
  if (Read(reinterpret_cast<char*>(b), fCharSize) != fCharSize) throwReadError();
  if (fCharSize == 1) return QChar(char16_t(b[0]));
  return QChar(fEncoding == feUnicode_BE ? char16_t(b[0] << 8 | b[1]) : char16_t(b[1] << 8 | b[0]));
}

void TTextStream::WriteChar(QChar c) {
  const char16_t u = c.unicode();
  // The counterpart of ReadChar: the low byte alone is stored, with no conversion to the encoding.
  if (fCharSize == 1) {
    const char b = char(u & 0xFF);
    Write(&b, 1);
    return;
  }
  char b[2];
  const bool be = fEncoding == feUnicode_BE;
  b[0] = char(be ? u >> 8 : u & 0xFF);
  b[1] = char(be ? u & 0xFF : u >> 8);
  Write(b, 2);
}

void TTextStream::SetEncoding(TFileEncode value) {
  // The text is kept whenever the stream holds any, wherever the position is.
  QString text;
  // Must come before Clear and before fEncoding changes, because GetText decodes with the old
  // encoding.
  if (fData.size() > BomSize(fEncoding)) text = GetText();
  Clear();
  fEncoding = value;
  fCharSize = (value == feUnicode_BE || value == feUnicode_LE) ? 2 : 1;
  // The mark is written even when no text follows; for feAnsi it is empty and Write does nothing.
  Write(Bom(value));
  if (!text.isEmpty()) WriteString(text);
}

// --- TTextFile -------------------------------------------------------------

TTextFile::TTextFile(const QString& fileName, quint16 mode) : fFileName(fileName), fMode(mode) {
  switch (mode) {
    case fmOpenRead:
    case fmOpenReadWrite:
      LoadFromFile(fileName);
      ReadHeader();
      break;
    case fmCreate:
      // Nothing touches the disk yet; the stream just gets the UTF-8 mark. FSavedGeneration keeps
      // its initial value, so a new file left without text is still written on destruction.
      SetEncoding(feUTF8);
      break;
    default:
      break;
  }
  // What was just loaded counts as saved, so a file that is opened for both and left unchanged is
  // not rewritten.
  if (mode == fmOpenReadWrite) FSavedGeneration = FGeneration;
}

TTextFile::~TTextFile() {
  if (fMode == fmOpenRead || FSavedGeneration == FGeneration) return;
  // An exception must not leave a destructor, so a failed save is shown instead of thrown on.
  try {
    Save();
  } catch (const Exception& e) {
    vx::showError(e.Message);
  }
}

void TTextFile::Save() {
  if (fMode == fmOpenRead) return;
  SaveToFile(fFileName);
  // Reached only when the write succeeded; after a failure the content still counts as unsaved,
  // and the destructor tries again unless Discard is called.
  FSavedGeneration = FGeneration;
}
