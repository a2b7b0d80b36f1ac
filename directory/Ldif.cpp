#include "directory/Ldif.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directory/Base64.h"
#include "directory/LDAPClasses.h"
#include "platform/FileTrust.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

namespace {

constexpr int kLinearValues = 16;

[[noreturn]] void failAt(int line, const QString& text) {
  throw Exception(QStringLiteral("Line %1: %2").arg(line).arg(text));
}

// RFC 2849 SAFE-STRING, narrowed so that the reader, which drops leading blanks
// and controls, and tools that drop trailing blanks give the same bytes back:
// no control or blank at either end.
bool isSafeString(const QByteArray& v) {
  const auto first = uchar(v.front());
  const auto last = uchar(v.back());
  if (first <= 32 || first == ':' || first == '<' || first > 127 || last <= 32) return false;
  for (const char c : v) {
    const auto b = uchar(c);
    if (b == 0 || b == '\n' || b == '\r' || b > 127) return false;
  }
  return true;
}

bool isBase64Char(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'/';
}

// Standard alphabet, "=" padding only at the end; a missing padding is
// tolerated, a lone sixth of a byte is not.
bool isStrictBase64(QStringView s) {
  qsizetype n = s.size();
  qsizetype pad = 0;
  while (n > 0 && s[n - 1] == u'=' && pad < 2) --n, ++pad;
  for (qsizetype i = 0; i < n; ++i)
    if (!isBase64Char(s[i].unicode())) return false;
  if (pad > 0) return (n + pad) % 4 == 0;
  return n % 4 != 1;
}

QStringView trimLeftControls(QStringView s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].unicode() <= 32) ++i;
  return s.mid(i);
}

QStringView trimRightControls(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].unicode() <= 32) --n;
  return s.left(n);
}

// The DN of the comment line: one line whatever the DN holds.
QString commentDn(const QString& dn) {
  const QString escaped = EscapeDnString(dn, u'\\');
  QString out;
  out.reserve(escaped.size());
  for (const QChar c : escaped) {
    if (c.unicode() < 32 || c.unicode() == 127)
      out += QStringLiteral("\\%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    else
      out += c;
  }
  return out;
}

// Where a fold may cut: not between the halves of a surrogate pair.
qsizetype foldCut(const QString& line, qsizetype from, qsizetype count) {
  qsizetype end = from + count;
  if (end >= line.size()) return line.size();
  if (line[end].isLowSurrogate() && line[end - 1].isHighSurrogate()) {
    if (count > 1) return end - 1;
    return end + 1;
  }
  return end;
}

// The local path of a file URL; throws for the other forms.
QString urlPath(const QString& url, qsizetype schemeEnd) {
  const QString rest = url.mid(schemeEnd + 3);
  const qsizetype slash = rest.indexOf(u'/');
  const QString host = slash < 0 ? rest : rest.left(slash);
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    throw EFOpenError::forFile(url, QStringLiteral("Files on other hosts cannot be opened."));
  if (slash < 0 || rest.size() == slash + 1) throw Exception(QStringLiteral("Invalid URL!"));
  return QUrl::fromPercentEncoding(rest.mid(slash).toUtf8());
}

QByteArray readRegularFile(const QString& path, qint64 limit, const TLDIF::TAgreedFile& agreed) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EFOpenError::forFile(path, qt_error_string(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw EFOpenError::forFile(path, qt_error_string(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError::forFile(path, QStringLiteral("Not a regular file."));
  }
  if (quint64(st.st_dev) != agreed.Device || quint64(st.st_ino) != agreed.Inode) {
    ::close(fd);
    throw EFOpenError::forFile(path, QStringLiteral("It is no longer the file that was agreed to."));
  }
  // Checked on the file that was opened, whatever name led to it.
  if (vx::isProgramSecretFile(st.st_dev, st.st_ino)) {
    ::close(fd);
    throw EFOpenError::forFile(path, QStringLiteral("It holds the program's own secrets."));
  }
  if (st.st_size > limit) {
    ::close(fd);
    throw EFOpenError::forFile(path, QStringLiteral("It is larger than %1 MiB.").arg(limit >> 20));
  }
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw EFOpenError::forFile(path, f.errorString());
  }
  // The size may grow after the check: one byte past the bound tells.
  QByteArray bytes = f.read(limit + 1);
  if (bytes.size() > limit)
    throw EFOpenError::forFile(path, QStringLiteral("It is larger than %1 MiB.").arg(limit >> 20));
  if (f.error() != QFileDevice::NoError)
    throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, f.errorString()));
  return bytes;
}

// One logical line of a record: unfolded, split into name and value bytes.
struct Logical {
  int line = 0;
  bool separator = false;
  QString name;
  QByteArray value;
};

}  // namespace

bool IsExportedValue(const TLdapAttributeData* Value) {
  return Value->IsPresent() || (Value->ModOp() == ModOpAbsent && Value->DataSize() == 0);
}

// --- TLDIF ------------------------------------------------------------------

TLDIF::TLDIF() = default;
TLDIF::~TLDIF() = default;

void TLDIF::ReadRecordLines() {
  if (fEof) throw Exception(QStringLiteral("End of file reached!"));
  fRecord.clear();
  bool comment = false;  // a comment is dropped with the lines folded onto it
  while (!fEof) {
    QString line = ReadLine();
    ++fLinesRead;
    if (comment && line.startsWith(u' ')) continue;
    comment = false;
    if (line.isEmpty()) {
      if (!fRecord.isEmpty()) break;
      continue;
    }
    if (line.front() == u'#') {
      comment = true;
      continue;
    }
    fRecord.append({std::move(line), fLinesRead});
  }
}

QByteArray TLDIF::LoadUrlValue(const QString& Url) {
  const qsizetype sep = Url.indexOf(QLatin1String("://"));
  if (sep < 0 || Url.size() < sep + 5) throw Exception(QStringLiteral("Invalid URL!"));
  if (Url.left(sep).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
    throw Exception(QStringLiteral("URL method not supported!"));
  const QString path = urlPath(Url, sep);
  const auto agreed = std::find_if(fUrlFiles.cbegin(), fUrlFiles.cend(),
                                   [&path](const TAgreedFile& f) { return f.Path == path; });
  if (agreed == fUrlFiles.cend())
    throw EFOpenError::forFile(path, QStringLiteral("Reading files named in the LDIF file was not "
                                                    "allowed."));
  return readRegularFile(path, kMaxUrlValueSize, *agreed);
}

TLDIF::TAgreedFile TLDIF::AgreedFile(const QString& Path) {
  struct stat st {};
  if (::stat(QFile::encodeName(Path).constData(), &st) != 0) return {Path};
  return {Path, quint64(st.st_dev), quint64(st.st_ino)};
}

void TLDIF::SetUrlFiles(const QStringList& Paths) {
  fUrlFiles.clear();
  for (const QString& p : Paths) fUrlFiles << AgreedFile(p);
}

// Reads the logical lines of one record into an entry: the head (version and
// dn), then either the attribute lines of a content record or, after a
// changetype, the add, replace and delete groups of a modify.
class TLDIF::RecordParser {
 public:
  RecordParser(TLDIF& ldif, TLdapEntry* entry)
      : FLdif(ldif), FRecord(ldif.fRecord), FEntry(entry) {}

  void parse() {
    if (!readHead()) return;
    while (more()) {
      const Logical l = read();
      if (l.separator) failAt(l.line, QStringLiteral("Missing \":\"."));
      if (!is(l, "changetype")) {
        addValue(l);
        continue;
      }
      if (changeType(l)) {
        readModifyGroups();
        return;
      }
    }
  }

 private:
  [[nodiscard]] bool more() const { return FNext < FRecord.size(); }
  [[nodiscard]] bool atSeparator() const {
    return more() && FRecord[FNext].Text == QLatin1String("-");
  }
  static QString textOf(const Logical& l) { return QString::fromUtf8(l.value); }
  // Names keep the file's spelling and compare as the server compares them.
  static bool is(const Logical& l, const char* Name) {
    return SameAttributeName(l.name, QLatin1String(Name));
  }

  // The next logical line: its folded continuations joined, the value decoded.
  Logical read() {
    Logical l;
    l.line = FRecord[FNext].Line;
    QString text = FRecord[FNext++].Text;
    while (more() && FRecord[FNext].Text.startsWith(u' '))
      text.append(QStringView(FRecord[FNext++].Text).mid(1));
    if (text == QLatin1String("-")) {
      l.separator = true;
      return l;
    }
    if (text.startsWith(u' ')) failAt(l.line, QStringLiteral("Empty line may not be folded!"));
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) failAt(l.line, QStringLiteral("Missing \":\"."));
    l.name = trimRightControls(QStringView(text).left(colon)).toString();
    l.value = decodeValue(l.line, QStringView(text).mid(colon + 1));
    return l;
  }

  QByteArray decodeValue(int line, QStringView rest) {
    if (rest.startsWith(u':')) {
      const QStringView b64 = trimRightControls(trimLeftControls(rest.mid(1)));
      if (!isStrictBase64(b64)) failAt(line, QStringLiteral("Invalid base64 value!"));
      return Base64DecodeString(b64.toLatin1());
    }
    if (rest.startsWith(u'<')) {
      QStringView url = rest.mid(1);
      while (url.startsWith(u' ')) url = url.mid(1);
      return url.isEmpty() ? QByteArray() : FLdif.LoadUrlValue(url.toString());
    }
    return trimLeftControls(rest).toUtf8();
  }

  // The version and dn lines; false when the record holds nothing more.
  bool readHead() {
    while (more()) {
      const Logical l = read();
      if (is(l, "dn") && !l.separator) {
        requireText(l);
        FEntry->Setutf8dn(l.value);
        for (const auto& [name, value] : RdnPairs(FEntry->dn())) FNaming << name;
        return true;
      }
      if (is(l, "version") && !l.separator) {
        if (!vx::tryStrToInt(textOf(l), FLdif.fVersion))
          throw Exception(QStringLiteral("Invalid version value: %1!").arg(textOf(l)));
        continue;
      }
      failAt(l.line, QStringLiteral("dn expected but %1 found!")
                         .arg(l.separator ? QStringLiteral("-") : l.name));
    }
    return false;
  }

  // True for a modify, whose groups follow; add reads on as content.
  bool changeType(const Logical& l) {
    const QString type = textOf(l);
    if (type.compare(QLatin1String("add"), Qt::CaseInsensitive) == 0) return false;
    if (type.compare(QLatin1String("modify"), Qt::CaseInsensitive) == 0) return true;
    if (type.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0) {
      FEntry->Delete();
      return false;
    }
    failAt(l.line, QStringLiteral("Invalid changetype \"%1\"!").arg(type));
  }

  // Each group: the operation, the attribute, its lines up to "-".
  void readModifyGroups() {
    while (more()) {
      const Logical l = read();
      if (l.separator) continue;
      const QString attr = trimRightControls(textOf(l)).toString();
      const bool add = is(l, "add");
      const bool replace = is(l, "replace");
      if (!add && !replace && !is(l, "delete"))
        failAt(l.line, QStringLiteral("Invalid operation \"%1\"!").arg(l.name));
      readOnce();
      if (add)
        addGroup();
      else if (replace)
        replaceGroup(attr);
      else
        deleteGroup(attr);
      if (atSeparator()) ++FNext;
    }
  }

  void addGroup() {
    while (more() && !atSeparator()) {
      addValue(read());
    }
  }

  void replaceGroup(const QString& attr) {
    TLdapAttribute* a = FEntry->GetNamedAttribute(attr);
    a->Delete();
    while (more() && !atSeparator()) {
      const Logical v = read();
      if (!SameAttributeName(v.name, attr))
        failAt(v.line, QStringLiteral("Expected \"%1\" but found \"%2\"!").arg(attr, v.name));
      requireNamingText(v);
      add(a, v.value);
    }
  }

  void deleteGroup(const QString& attr) {
    TLdapAttribute* a = FEntry->GetNamedAttribute(attr);
    if (!more() || atSeparator()) a->Delete();
    while (more() && !atSeparator()) {
      const Logical v = read();
      if (!SameAttributeName(v.name, attr))
        failAt(v.line, QStringLiteral("Invalid attribute name, expected \"%1\" but found \"%2\"!")
                           .arg(attr, v.name));
      const int index = indexToDelete(a, v);
      if (index >= 0) a->Values(index)->Delete();
    }
  }

  // The value with these bytes; only when none has them the first whose text
  // is equal ignoring case, so case-exact attributes keep theirs.
  static int indexToDelete(TLdapAttribute* a, const Logical& v) {
    const int index = a->IndexOf(v.value);
    if (index >= 0) return index;
    const QString wanted = textOf(v);
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent() &&
          a->Values(i)->AsString().compare(wanted, Qt::CaseInsensitive) == 0)
        return i;
    return -1;
  }

  // A modify works on what the server holds: read it once, before the first
  // group changes it.
  void readOnce() {
    if (FEntry->State() & esBrowse) return;
    FHeld.clear();
    FEntry->Read();
  }

  // A DN is text, and so are the values of the attributes that name the
  // entry: bytes that are no UTF-8 would come out as replacement characters.
  static void requireText(const Logical& l) {
    if (!IsValidUtf8(l.value.constData(), l.value.size()))
      failAt(l.line, QStringLiteral("Invalid UTF-8 text!"));
  }

  void requireNamingText(const Logical& l) const {
    for (const QString& name : FNaming)
      if (SameAttributeName(name, l.name)) {
        requireText(l);
        return;
      }
  }

  void addValue(const Logical& l) {
    requireNamingText(l);
    add(FEntry->GetNamedAttribute(l.name), l.value);
  }

  void add(TLdapAttribute* a, const QByteArray& value) {
    if (a->ValueCount() < kLinearValues) {
      a->AddValue(value);
      return;
    }
    auto it = FHeld.find(a);
    if (it == FHeld.end()) {
      QSet<QByteArray> bytes;
      for (int i = 0; i < a->ValueCount(); ++i) bytes.insert(a->Values(i)->Data());
      it = FHeld.insert(a, std::move(bytes));
    }
    if (it->contains(value)) {
      a->AddValue(value);
      return;
    }
    it->insert(value);
    a->AddValue()->SetData(value);
  }

  TLDIF& FLdif;
  const QList<TLdifLine>& FRecord;
  TLdapEntry* FEntry;
  qsizetype FNext = 0;
  QStringList FNaming;
  // The bytes each attribute with many values holds, so that a value is
  // looked for among the others in constant time (groups hold many thousand
  // members); a few are compared one by one.
  QHash<TLdapAttribute*, QSet<QByteArray>> FHeld;
};

void TLDIF::ParseRecord(TLdapEntry* Entry) { RecordParser(*this, Entry).parse(); }

void TLDIF::ReadRecord(TLdapEntry* Entry) {
  ReadRecordLines();
  if (!Entry) return;
  Entry->SetState(esNew);
  Entry->Setdn(QString());
  Entry->Attributes()->Clear();
  Entry->OperationalAttributes()->Clear();
  ParseRecord(Entry);
}

void TLDIF::writeFolded(const QString& Line) {
  if (Line.size() <= fWrap) {
    WriteLine(Line);
    return;
  }
  qsizetype end = foldCut(Line, 0, fWrap);
  WriteLine(Line.left(end));
  while (end < Line.size()) {
    const qsizetype from = end;
    end = foldCut(Line, from, fWrap - 1);
    WriteLine(QLatin1Char(' ') + Line.mid(from, end - from));
  }
}

void TLDIF::WriteAsciiLine(const char* Data, qsizetype Size) {
  WriteLine(QString::fromLatin1(Data, Size));
}

void TLDIF::writeFoldedAscii(const QByteArray& Line) {
  if (Line.size() <= fWrap) {
    WriteAsciiLine(Line.constData(), Line.size());
    return;
  }
  WriteAsciiLine(Line.constData(), fWrap);
  for (qsizetype from = fWrap; from < Line.size(); from += fWrap - 1) {
    const qsizetype n = qMin<qsizetype>(fWrap - 1, Line.size() - from);
    FPart.resize(n + 1);
    FPart[0] = ' ';
    memcpy(FPart.data() + 1, Line.constData() + from, size_t(n));
    WriteAsciiLine(FPart.constData(), FPart.size());
  }
}

void TLDIF::writeAttributeLine(const QString& Name, const QByteArray& Value) {
  bool ascii = true;
  for (const QChar c : Name) ascii = ascii && c.unicode() < 128;
  const bool safe = !Value.isEmpty() && isSafeString(Value);
  if (!ascii) {
    // Names beyond ASCII (rare) are folded as text, by characters.
    if (Value.isEmpty())
      writeFolded(Name + QLatin1Char(':'));
    else if (safe)
      writeFolded(Name + QLatin1String(": ") + QLatin1String(Value));
    else
      writeFolded(Name + QLatin1String(":: ") + QLatin1String(Base64EncodeBuffer(Value)));
    return;
  }
  // The line is built as bytes once, in a buffer that is kept.
  const qsizetype nameSize = Name.size();
  fLine.resize(nameSize);
  char* p = fLine.data();
  for (qsizetype i = 0; i < nameSize; ++i) p[i] = char(Name[i].unicode());
  if (Value.isEmpty()) {
    fLine.append(':');
  } else if (safe) {
    fLine.append(": ", 2).append(Value);
  } else {
    fLine.append(":: ", 3);
    const qsizetype at = fLine.size();
    fLine.resize(at + Base64EncodedSize(Value.size()));
    Base64EncodeBlock(Value.constData(), Value.size(), fLine.data() + at);
  }
  writeFoldedAscii(fLine);
}

void TLDIF::WriteRecord(TLdapEntry* Entry) {
  if (fGenerateComments) WriteLine(QLatin1String("# dn: ") + commentDn(Entry->dn()));
  writeAttributeLine(QStringLiteral("dn"), Entry->utf8dn());
  for (const TLdapAttribute* a : *Entry->Attributes())
    for (int i = 0; i < a->ValueCount(); ++i) {
      const TLdapAttributeData* v = a->Values(i);
      if (IsExportedValue(v)) writeAttributeLine(a->Name(), v->Data());
    }
  WriteAsciiLine("", 0);
}

// --- TLDIFFile --------------------------------------------------------------

// The text file, with the one operation the LDIF file needs beyond it: taking
// bytes without a byte-order mark as UTF-8.
class TLDIFFile::TFile : public TTextFile {
 public:
  using TTextFile::TTextFile;
  void AssumeUtf8() {
    fEncoding = feUTF8;
    fCharSize = 1;
  }
};

TLDIFFile::TLDIFFile(const QString& FileName, TLdifMode Mode) : fMode(Mode) {
  switch (Mode) {
    case fmRead:
    case fmAppend:
      F = std::make_unique<TFile>(FileName, Mode == fmRead ? fmOpenRead : fmOpenReadWrite);
      if (F->Position() == 0 && IsValidUtf8(F->Bytes().constData(), F->Bytes().size())) {
        F->AssumeUtf8();
        FBomless = true;
      }
      if (Mode == fmAppend) {
        F->SetPosition(F->Size());
        endWithEmptyLine();
      }
      fEof = F->Eof();
      break;
    case fmWrite:
      F = std::make_unique<TFile>(FileName, fmCreate);
      fEof = true;
      break;
  }
}

// Appended records must not continue the last record of the file.
void TLDIFFile::endWithEmptyLine() {
  const QByteArray& bytes = F->Bytes();
  const qsizetype start = FBomless ? 0 : TTextStream::BomSize(F->Encoding());
  const qsizetype charSize = F->CharSize();
  const qsizetype textSize = (bytes.size() - start) / charSize * charSize;
  if (textSize <= 0) return;
  const qsizetype tail = qMin<qsizetype>(textSize, 4 * charSize);
  QString end = TTextStream::Decode(bytes.constData() + start + textSize - tail, tail, F->Encoding());
  end.remove(u'\r');
  if (!end.endsWith(u'\n')) WriteLine(QString());
  if (!end.endsWith(QLatin1String("\n\n"))) WriteLine(QString());
}

TLDIFFile::~TLDIFFile() {
  F->Discard();
}

void TLDIFFile::Close() {
  if (fMode == fmRead) return;
  const QByteArray& bytes = F->Bytes();
  const QByteArray bom = TTextStream::Bom(feUTF8);
  if (F->Encoding() == feUTF8 && bytes.startsWith(bom)) {
    TTextStream plain;
    plain.LoadFromBytes(
        QByteArray::fromRawData(bytes.constData() + bom.size(), bytes.size() - bom.size()));
    plain.SaveToFile(F->FileName());
    F->Discard();
  } else {
    F->Save();
  }
}

qint64 TLDIFFile::NumRead() const {
  return F->Position();
}

bool TLDIFFile::UnixWrite() const {
  return F->UnixWrite();
}

void TLDIFFile::SetUnixWrite(bool Value) {
  F->SetUnixWrite(Value);
}

TFileEncode TLDIFFile::Encoding() const {
  return F->Encoding();
}

void TLDIFFile::SetEncoding(TFileEncode Value) {
  if (FBomless) {
    // Back to the stream's own form (mark first) before it re-encodes.
    F->LoadFromBytes(TTextStream::Bom(feUTF8) + F->Bytes());
    FBomless = false;
  }
  F->SetEncoding(Value);
}

const QString& TLDIFFile::FileName() const {
  return F->FileName();
}

QList<TLDIF::TUrlFile> TLDIFFile::UrlFiles() {
  QList<TUrlFile> files;
  if (fMode != fmRead) return files;
  const qint64 start = F->Position();
  const auto scan = [&](const QString& text, int line) {
    // "name:< url", the name without a colon; comments hold no values.
    if (text.startsWith(u'#')) return;
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || text.mid(colon + 1, 1) != QLatin1String("<")) return;
    const QString url = text.mid(colon + 2).trimmed();
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep < 0 || url.left(sep).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return;
    try {
      files.append(TUrlFile{line, urlPath(url, sep)});
    } catch (const std::exception&) {
      // Not a local file: reading the record reports it.
    }
  };
  QString logical;
  int logicalLine = 0;
  for (int line = 1; !F->Eof(); ++line) {
    const QString text = F->ReadLn();
    if (text.startsWith(u' ') && logicalLine > 0) {
      logical.append(QStringView(text).mid(1));
      continue;
    }
    scan(logical, logicalLine);
    logical = text;
    logicalLine = line;
  }
  scan(logical, logicalLine);
  F->SetPosition(start);
  return files;
}

QString TLDIFFile::ReadLine() {
  // Also after a read error: a reader loop must come to its end.
  struct EofSync {
    TLDIFFile* file;
    ~EofSync() { file->fEof = file->F->Eof(); }
  } sync{this};
  return F->ReadLn();
}

void TLDIFFile::WriteLine(const QString& Line) {
  F->WriteLn(Line);
}

void TLDIFFile::WriteAsciiLine(const char* Data, qsizetype Size) {
  if (F->Encoding() != feUTF8) {
    TLDIF::WriteAsciiLine(Data, Size);
    return;
  }
  F->Write(Data, Size);
  if (F->UnixWrite())
    F->Write("\n", 1);
  else
    F->Write("\r\n", 2);
}
