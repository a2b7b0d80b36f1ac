#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "directory/TextFile.h"
#include "platform/Exception.h"

class TLdapEntry;

// LDIF (RFC 2849): TLDIF reads one record at a time into an entry (content
// records and the change types add, modify and delete) and writes an entry as
// a content record with folded lines; it reads and writes lines through two
// abstract operations. TLDIFFile supplies those over a text file.
//
// Plain values are the UTF-8 of their text. A written value that RFC 2849 does
// not allow in plain form (or one that begins or ends with a blank or a
// control character) goes out in base64.

enum TLdifMode { fmRead, fmWrite, fmAppend };

class TLdapAttributeData;

// The values the LDIF and DSML writers write: all but those pending deletion
// or added and deleted again. An empty value counts (the entry model keeps it
// as absent).
[[nodiscard]] bool IsExportedValue(const TLdapAttributeData* Value);

// One line of the current record and its 1-based number in the file.
struct TLdifLine {
  QString Text;
  int Line = 0;
};

class TLDIF {
 public:
  TLDIF();
  virtual ~TLDIF();
  TLDIF(const TLDIF&) = delete;
  TLDIF& operator=(const TLDIF&) = delete;

  // Reads the next record. With an entry, empties its DN and attributes and
  // parses the record into it; without one the record is skipped. Callers loop
  // while Eof() is false and look at the entry's DN afterwards: a record of a
  // version line only (or the blank lines at the end of a file) leaves it
  // without DN, a delete change record leaves it flagged esDeleted. A change
  // record of type modify reads the entry through its session first; delete
  // deletes it through its session. Throws Exception with the line number.
  void ReadRecord(TLdapEntry* Entry = nullptr);
  // Writes the entry's DN and the exported values of its attributes as one
  // content record, followed by an empty line.
  void WriteRecord(TLdapEntry* Entry);

  [[nodiscard]] bool Eof() const { return fEof; }
  // The value of the last "version" line; 0 until one was read.
  [[nodiscard]] int Version() const { return fVersion; }
  [[nodiscard]] const QList<TLdifLine>& RecordLines() const { return fRecord; }
  // The longest physical line written (values below 2 are taken as 2).
  [[nodiscard]] int Wrap() const { return fWrap; }
  void SetWrap(int Value) { fWrap = Value < 2 ? 2 : Value; }
  // A comment line "# dn: ..." before each written record.
  [[nodiscard]] bool GenerateComments() const { return fGenerateComments; }
  void SetGenerateComments(bool Value) { fGenerateComments = Value; }

 protected:
  // The next line without its line end; sets fEof when no further line follows.
  virtual QString ReadLine() = 0;
  virtual void WriteLine(const QString& Line) = 0;
  // One physical line of ASCII text, as bytes; the default passes its text to
  // WriteLine. Writers whose encoding keeps ASCII as it is take the bytes.
  virtual void WriteAsciiLine(const char* Data, qsizetype Size);
  virtual void ReadRecordLines();
  virtual void ParseRecord(TLdapEntry* Entry);
  // The bytes a ":<" URL names: file URLs of local regular files only, each
  // one among those allowed by SetUrlFiles (none until then) and still the
  // file it was allowed as, at most kMaxUrlValueSize bytes, never one of the
  // program's own secrets.
  virtual QByteArray LoadUrlValue(const QString& Url);

 public:
  // A ":<" value of the file: its line and the local file it names.
  struct TUrlFile {
    int Line = 0;
    QString Path;
  };
  // A local file a person agreed to have read: the path the LDIF names and
  // the file it led to when the person was asked (device and inode; 0 when
  // it led to none), so that a link turned afterwards reads nothing.
  struct TAgreedFile {
    QString Path;
    quint64 Device = 0;
    quint64 Inode = 0;
  };
  // The file `Path` leads to now.
  [[nodiscard]] static TAgreedFile AgreedFile(const QString& Path);
  // The local files that LoadUrlValue may read (those a person agreed to).
  void SetUrlFiles(const QList<TAgreedFile>& Files) { fUrlFiles = Files; }
  // The same for paths, each as it leads now.
  void SetUrlFiles(const QStringList& Paths);
  static constexpr qint64 kMaxUrlValueSize = 16 << 20;

 protected:
  bool fEof = false;

 private:
  class RecordParser;

  void writeAttributeLine(const QString& Name, const QByteArray& Value);
  void writeFolded(const QString& Line);
  void writeFoldedAscii(const QByteArray& Line);

  QList<TLdifLine> fRecord;
  int fVersion = 0;
  int fWrap = 80;
  int fLinesRead = 0;
  bool fGenerateComments = false;
  QList<TAgreedFile> fUrlFiles;
  QByteArray fLine;
  QByteArray FPart;
};

// TLDIF over a text file, read or written whole in memory. Reading takes the
// encoding from the byte-order mark; a file without one is UTF-8 when its bytes
// are valid UTF-8, else in the ANSI code page. A new file is UTF-8 until
// Encoding is set; UTF-8 is written without a byte-order mark (LDAP tools read
// a file that starts with one as empty), the other encodings with theirs.
class TLDIFFile : public TLDIF {
 public:
  // A failed open throws Exception naming the file and the reason. fmAppend
  // opens an existing file and writes after its records.
  TLDIFFile(const QString& FileName, TLdifMode Mode);
  // Nothing is written unless Close() was called.
  ~TLDIFFile() override;

  // Writes the file through a temporary file and a rename, so a failure leaves
  // an existing file as it was. Throws Exception. Nothing for fmRead.
  void Close();

  // Every ":<" file value of the file, in order, read ahead of the records:
  // what the file would read, to be agreed to before any record is read.
  [[nodiscard]] QList<TUrlFile> UrlFiles();
  // Bytes of the file consumed so far, for progress.
  [[nodiscard]] qint64 NumRead() const;
  [[nodiscard]] bool UnixWrite() const;
  void SetUnixWrite(bool Value);
  [[nodiscard]] TFileEncode Encoding() const;
  // Re-encodes what was written so far.
  void SetEncoding(TFileEncode Value);
  [[nodiscard]] const QString& FileName() const;

 protected:
  QString ReadLine() override;
  void WriteLine(const QString& Line) override;
  void WriteAsciiLine(const char* Data, qsizetype Size) override;

 private:
  class TFile;
  void endWithEmptyLine();
  std::unique_ptr<TFile> F;
  TLdifMode fMode;
  // The stream is UTF-8 without its mark (a file read without one).
  bool FBomless = false;
};
