#pragma once

#include <QByteArray>
#include <QString>

#include "platform/Exception.h"

// Text encodings of the system's own text files, in their stored order.
enum TFileEncode { feAnsi = 0, feUTF8 = 1, feUnicode_BE = 2, feUnicode_LE = 3 };

// Text held in memory in one of the encodings, with its byte-order mark in the
// first bytes. Works like a memory stream: a position, reads and writes there.
class TTextStream {
 public:
  TTextStream();
  virtual ~TTextStream();

  // Memory-stream part.
  qint64 Position() const { return fPosition; }
  void SetPosition(qint64 pos);
  qint64 Size() const { return fData.size(); }
  void SetSize(qint64 size);
  void Clear();
  // Copies up to count bytes from the position; returns how many were copied.
  qint64 Read(char* buffer, qint64 count);
  // Writes at the position (overwriting, then growing the stream).
  void Write(const char* buffer, qint64 count);
  void Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }
  const QByteArray& Bytes() const { return fData; }
  // Replaces the content by the file's bytes; position 0. Throws Exception.
  void LoadFromFile(const QString& fileName);
  // Writes the whole content to the file through a temporary file and a
  // rename, so a failure leaves the old file whole. Throws Exception.
  void SaveToFile(const QString& fileName) const;
  void LoadFromBytes(const QByteArray& bytes);

  // Recognises the byte-order mark at the position (call at 0, after loading).
  void ReadHeader();
  // The whole text behind the byte-order mark; the position ends at the end.
  QString GetText();
  // The next line; CR units are dropped, LF ends it. Throws "End of file reached!".
  QString ReadLn();
  void WriteString(const QString& value);
  void WriteLn(const QString& value);
  // One raw code unit of CharSize bytes (swapped for big-endian).
  QChar ReadChar();
  void WriteChar(QChar c);

  bool Eof() const { return fPosition >= fData.size(); }
  TFileEncode Encoding() const { return fEncoding; }
  // Re-encodes the stream: the text it holds is kept, in the new encoding,
  // behind the new byte-order mark.
  void SetEncoding(TFileEncode value);
  int CharSize() const { return fCharSize; }
  bool UnixWrite() const { return fUnixWrite; }
  void SetUnixWrite(bool value) { fUnixWrite = value; }

  static int BomSize(TFileEncode encoding);
  static QByteArray Bom(TFileEncode encoding);
  // Bytes of text in an encoding, and back (no byte-order mark).
  static QByteArray Encode(const QString& text, TFileEncode encoding);
  static QString Decode(const char* data, qsizetype size, TFileEncode encoding);

 protected:
  bool fUnixWrite = false;
  TFileEncode fEncoding = feAnsi;
  int fCharSize = 1;
  // Counts changes of the content, so a file knows whether it was saved.
  quint64 FGeneration = 0;

 private:
  QByteArray fData;
  qint64 fPosition = 0;
};

// File modes of TTextFile.
constexpr quint16 fmOpenRead = 0;
constexpr quint16 fmOpenReadWrite = 2;
constexpr quint16 fmCreate = 0xFF00;

// A text stream bound to a file: loaded on opening for reading, written back
// for every other mode. Save() writes it and reports a failure; a stream that
// was not saved is written on destruction and a failure there is shown to the
// user through the interaction.
class TTextFile : public TTextStream {
 public:
  TTextFile(const QString& fileName, quint16 mode);
  ~TTextFile() override;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  const QString& FileName() const { return fFileName; }
  quint16 Mode() const { return fMode; }
  // Writes the file now (not for mode 0). Throws Exception on failure.
  void Save();
  // Forgets unsaved content: nothing is written on destruction.
  void Discard() { FSavedGeneration = FGeneration; }

 private:
  QString fFileName;
  quint16 fMode;
  quint64 FSavedGeneration = ~0ull;
};

// The charset name of the ANSI code page for XML declarations; empty when the
// code page has none in the table.
QString CodePageCharsetName();
// The charset name of a code page number from the same table.
QString CodePageCharsetName(int codePage);
