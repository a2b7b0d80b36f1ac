#pragma once

// The invariants of the LDIF reader on arbitrary input, shared by the fuzz
// target and the regression test that replays the inputs it found: a
// malformed record raises Exception only, the entries hold a small multiple
// of the input, and an accepted record written and read back is the same
// (DN, attribute names, value bytes, order), in lines no longer than Wrap.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"

namespace vxfuzz {

// A session without a server: reads fill the entry by a function, deletes
// are recorded.
class StubSession : public TLDAPSession {
 public:
  using TLDAPSession::ReadEntry;
  std::function<void(TLdapEntry*)> onRead;
  QStringList deleted;
  int reads = 0;

  void ReadEntry(TLdapEntry* Entry) override {
    ++reads;
    if (onRead) onRead(Entry);
  }
  void DeleteEntry(const QString& adn) override { deleted << adn; }
};

// Values as a session reads them: unchanged, attribute browsed.
inline void addRead(TLdapEntry* e, const QString& name, const QStringList& values) {
  TLdapAttribute* a = e->GetNamedAttribute(name);
  a->SetState(asBrowse);
  for (const QString& v : values) a->AddValue(v.toUtf8());
}

// LDIF over lines in memory.
class TLdifLines : public TLDIF {
 public:
  explicit TLdifLines(QStringList lines = {}) : in_(std::move(lines)) { fEof = in_.isEmpty(); }
  // The lines of a text as a file would give them (no line after a final LF).
  static QStringList split(const QString& text) {
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n')) lines.removeLast();
    return lines;
  }
  QStringList out;

 protected:
  QString ReadLine() override {
    QString line = in_[pos_++];
    fEof = pos_ >= in_.size();
    return line;
  }
  void WriteLine(const QString& Line) override { out << Line; }

 private:
  QStringList in_;
  qsizetype pos_ = 0;
};

// The reader of a file whose ":<" values are refused.
class TRefusingLdifFile : public TLDIFFile {
 public:
  using TLDIFFile::TLDIFFile;

 protected:
  QByteArray LoadUrlValue(const QString&) override {
    throw Exception(QStringLiteral("URL values are not read here"));
  }
};

// DN and the attributes with exported values, in order.
struct EntryImage {
  QString dn;
  QList<QPair<QString, QList<QByteArray>>> attributes;
  bool operator==(const EntryImage&) const = default;
};

inline EntryImage imageOf(TLdapEntry* e) {
  EntryImage img{e->dn(), {}};
  for (const TLdapAttribute* a : *e->Attributes()) {
    QList<QByteArray> values;
    for (int i = 0; i < a->ValueCount(); ++i)
      if (IsExportedValue(a->Values(i))) values << a->Values(i)->Data();
    if (!values.isEmpty()) img.attributes.append({a->Name(), values});
  }
  return img;
}

inline qsizetype bytesHeld(TLdapEntry* e) {
  qsizetype n = e->dn().size() * 2;
  for (const TLdapAttribute* a : *e->Attributes()) {
    n += a->Name().size() * 2;
    for (int i = 0; i < a->ValueCount(); ++i) n += a->Values(i)->DataSize();
  }
  return n;
}

inline qsizetype codePoints(const QString& s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i, ++n)
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
  return n;
}

// Writes the entry with the given settings and reads it back; empty when it
// comes back the same, else what differs.
inline QString checkRoundTrip(TLdapEntry* entry, int wrap, bool comments) {
  TLdifLines writer;
  writer.SetWrap(wrap);
  writer.SetGenerateComments(comments);
  writer.WriteRecord(entry);
  for (const QString& line : writer.out)
    if (!line.startsWith(u'#') && codePoints(line) > writer.Wrap())
      return QStringLiteral("line longer than %1: %2").arg(writer.Wrap()).arg(line);
  StubSession session;
  TLdifLines reader(writer.out);
  TLdapEntry again(&session, QString());
  try {
    reader.ReadRecord(&again);
  } catch (const Exception& e) {
    return QStringLiteral("written record does not read back: ") + e.Message + u'\n' +
           writer.out.join(u'\n');
  }
  if (!(imageOf(entry) == imageOf(&again)))
    return QStringLiteral("written record reads back differently:\n") + writer.out.join(u'\n');
  return {};
}

// The first byte picks Wrap (bits 0-6; below 2 means 80) and comments (bit 7);
// the rest is the file, written to `path`. Returns an empty string when the
// invariants hold, else what broke.
inline QString checkLdifInput(const QByteArray& data, const QString& path) {
  if (data.isEmpty()) return {};
  const int wrap = (data[0] & 0x7f) < 2 ? 80 : (data[0] & 0x7f);
  const bool comments = data[0] & 0x80;
  const QByteArray file = data.mid(1);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
      return QStringLiteral("cannot write ") + path;
  }
  StubSession session;
  session.onRead = [](TLdapEntry* e) {
    addRead(e, QStringLiteral("cn"), {QStringLiteral("A"), QStringLiteral("a")});
    addRead(e, QStringLiteral("description"), {QStringLiteral("x")});
  };
  try {
    TRefusingLdifFile ldif(path, fmRead);
    qsizetype held = 0;
    int records = 0;
    while (!ldif.Eof()) {
      TLdapEntry entry(&session, QString());
      ++records;
      try {
        ldif.ReadRecord(&entry);
      } catch (const Exception&) {
        continue;
      }
      held += bytesHeld(&entry);
      if (held > 4 * file.size() + 256 * records)
        return QStringLiteral("entries hold %1 bytes of a %2 byte input").arg(held).arg(file.size());
      if ((entry.State() & esDeleted) || entry.Attributes()->AttributeOf("changetype")) continue;
      const QString broken = checkRoundTrip(&entry, wrap, comments);
      if (!broken.isEmpty()) return broken;
    }
  } catch (const Exception&) {
    // The file's own errors (a UTF-16 text of odd length).
  } catch (const std::exception& e) {
    return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }
  return {};
}

}  // namespace vxfuzz
