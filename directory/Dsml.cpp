#include "directory/Dsml.h"

#include <QHash>

#include "directory/Base64.h"
#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "platform/CodePage.h"

namespace {

// The namespace of the DSML 1.0 elements.
const QLatin1String kDsmlNamespace("http://www.dsml.org/DSML");

// XML 1.0 Char; in attribute values and in text that must come back exactly
// also no tab, LF or CR (parsers turn them into blanks or LF).
bool isXmlChar(char32_t c, bool whitespace) {
  if (c < 0x20) return whitespace && (c == 0x09 || c == 0x0A);
  return (c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Calls f(code point, start, length) for each code point; a lone surrogate is
// passed as itself (not an XML character).
template <typename F>
void forEachCodePoint(const QString& s, F f) {
  for (qsizetype i = 0; i < s.size();) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      f(QChar::surrogateToUcs4(c, s[i + 1]), i, 2);
      i += 2;
    } else {
      f(char32_t(c.unicode()), i, 1);
      ++i;
    }
  }
}

bool carriesAsText(const QString& s) {
  bool ok = true;
  forEachCodePoint(s, [&](char32_t c, qsizetype, qsizetype) { ok = ok && isXmlChar(c, true); });
  return ok;
}

// A DN (or name) as an attribute value: characters XML cannot carry become DN
// hex escapes of their UTF-8 bytes, which name the same DN.
QString xmlSafeDn(const QString& s) {
  QString out;
  out.reserve(s.size());
  forEachCodePoint(s, [&](char32_t c, qsizetype at, qsizetype len) {
    if (isXmlChar(c, false)) {
      out.append(QStringView(s).mid(at, len));
      return;
    }
    for (const char b : s.mid(at, len).toUtf8())
      out += QStringLiteral("\\%1").arg(uchar(b), 2, 16, QLatin1Char('0')).toUpper();
  });
  return out;
}

// A comment may not hold "--" nor end with "-".
QString commentText(const QString& s) {
  QString out = xmlSafeDn(s);
  while (out.contains(QLatin1String("--"))) out.replace(QLatin1String("--"), QLatin1String("- -"));
  if (out.endsWith(u'-')) out += u' ';
  return out;
}

bool isTextValue(TLdapAttributeData* v) {
  if (v->DataSize() == 0) return true;
  if (v->DataType() != dtText) return false;
  if (v->Utf8() && !IsValidUtf8(v->Data().constData(), v->Data().size())) return false;
  return carriesAsText(v->AsString());
}

// Characters the ANSI code page lacks, as character references.
QString withCharacterReferences(const QString& text) {
  const vx::CodePageConverter& cp = vx::ansiConverter();
  QHash<char32_t, bool> known;
  QString out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](char32_t c, qsizetype at, qsizetype len) {
    const QStringView one = QStringView(text).mid(at, len);
    if (c >= 0x80) {
      auto it = known.find(c);
      if (it == known.end()) {
        const QString s = one.toString();
        const QByteArray bytes = cp.fromUnicode(s);
        it = known.insert(c, !bytes.isEmpty() && cp.toUnicode(bytes) == s);
      }
      if (!*it) {
        out += QStringLiteral("&#%1;").arg(quint32(c));
        return;
      }
    }
    out.append(one);
  });
  return out;
}

}  // namespace

TDsmlTree::TDsmlTree(TLdapEntryList* Entries)
    : TDsmlTree(Entries ? std::vector<TLdapEntry*>(Entries->begin(), Entries->end())
                        : std::vector<TLdapEntry*>()) {}

TDsmlTree::TDsmlTree(std::vector<TLdapEntry*> Entries) : fEntries(std::move(Entries)) {
  SetEncoding(feUTF8);
}

void TDsmlTree::LoadFromStream(TTextStream&) {
  throw Exception(QStringLiteral("Not implemented!"));
}

void TDsmlTree::build() {
  TXmlNode* root = Root();
  while (root->Count() > 0) root->Delete(root->Count() - 1);
  root->SetName(QStringLiteral("dsml:dsml"));
  root->Attributes() = QStringList{QLatin1String("xmlns:dsml=") + kDsmlNamespace};
  TXmlNode* list = root->Add(QStringLiteral("dsml:directory-entries"));
  const QStringList base64{QStringLiteral("encoding=base64")};
  for (TLdapEntry* entry : fEntries) {
    const QStringList dn{QLatin1String("dn=") + xmlSafeDn(entry->dn())};
    TXmlNode* node = list->Add(QStringLiteral("dsml:entry"), QString(), &dn);
    if (fGenerateComments) node->SetComment(commentText(QLatin1String("dn: ") + entry->dn()));
    // Looked up without adding: the caller's entry stays as it was.
    TXmlNode* classes = node->Add(QStringLiteral("dsml:objectclass"));
    if (TLdapAttribute* oc = entry->Attributes()->AttributeOf(QStringLiteral("objectclass")))
      for (int i = 0; i < oc->ValueCount(); ++i)
        if (IsExportedValue(oc->Values(i)))
          classes->Add(QStringLiteral("dsml:oc-value"), xmlSafeDn(oc->Values(i)->AsString()));
    for (TLdapAttribute* a : *entry->Attributes()) {
      if (SameAttributeName(a->Name(), QStringLiteral("objectclass"))) continue;
      TXmlNode* attr = nullptr;
      for (int i = 0; i < a->ValueCount(); ++i) {
        TLdapAttributeData* v = a->Values(i);
        if (!IsExportedValue(v)) continue;
        if (!attr) {
          const QStringList name{QLatin1String("name=") + xmlSafeDn(a->Name())};
          attr = node->Add(QStringLiteral("dsml:attr"), QString(), &name);
        }
        if (isTextValue(v))
          attr->Add(QStringLiteral("dsml:value"), v->AsString());
        else
          attr->Add(QStringLiteral("dsml:value"), QString::fromLatin1(Base64EncodeBuffer(v->Data())),
                    &base64);
      }
    }
  }
}

void TDsmlTree::SaveToStream(TTextStream& Stream, const TStreamCallback& StreamCallback) {
  SetMarkups(true);
  build();
  if (Stream.Encoding() != feAnsi) {
    TXmlTree::SaveToStream(Stream, StreamCallback);
    return;
  }
  // Written in UTF-16 first, so that what the code page lacks can become
  // references before the text is narrowed.
  TTextStream wide;
  wide.SetEncoding(feUnicode_LE);
  wide.SetUnixWrite(Stream.UnixWrite());
  TXmlTree::SaveToStream(wide, StreamCallback);
  QString text = wide.GetText();
  const QLatin1String utf16("encoding=\"UTF-16\"");
  const qsizetype at = text.indexOf(utf16);
  if (at >= 0)
    text.replace(at, utf16.size(), QStringLiteral("encoding=\"%1\"").arg(CodePageCharsetName()));
  Stream.WriteString(withCharacterReferences(text));
}
