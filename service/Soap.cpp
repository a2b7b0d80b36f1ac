#include "service/Soap.h"

#include <QRegularExpression>
#include <QVarLengthArray>
#include <exception>
#include <limits>
#include <algorithm>
#include <unordered_map>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/DateTime.h"
#include "platform/XmlDepth.h"

const TRemotableClass TRemotable::Class{"TRemotable", nullptr};
const TRemotableClass ERemotableException::Class{"ERemotableException", nullptr};

namespace vx::soap {

namespace {

char* digits(char* p, int v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
  return p + width;
}

}  // namespace

qsizetype formatDateTimeTo(const QDateTime& t, char (&buf)[40]) {
  if (!t.isValid()) return 0;
  // The wall time of the value itself, not converted. Written by hand: every
  // service call stamps two of these.
  const QDate d = t.date();
  if (d.year() < 0 || d.year() > 9999) return 0;
  const QTime c = t.time();
  const int offset = t.offsetFromUtc();
  char* p = digits(buf, d.year(), 4);
  *p++ = '-';
  p = digits(p, d.month(), 2);
  *p++ = '-';
  p = digits(p, d.day(), 2);
  *p++ = 'T';
  p = digits(p, c.hour(), 2);
  *p++ = ':';
  p = digits(p, c.minute(), 2);
  *p++ = ':';
  p = digits(p, c.second(), 2);
  *p++ = '.';
  p = digits(p, c.msec(), 3);
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    const int a = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = digits(p, a / 3600, 2);
    *p++ = ':';
    p = digits(p, (a % 3600) / 60, 2);
  }
  return p - buf;
}

QString formatDateTime(const QDateTime& t) {
  if (!t.isValid()) return QString();
  char buf[40];
  const qsizetype n = formatDateTimeTo(t, buf);
  if (n == 0) return t.toString(Qt::ISODateWithMs);
  return QString::fromLatin1(buf, n);
}

namespace {

// Digits at `at` of `s` as a number; -1 when one of them is no digit.
int number(QStringView s, qsizetype at, qsizetype width) {
  int v = 0;
  for (qsizetype i = at; i < at + width; ++i) {
    const char16_t c = s[i].unicode();
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The text as the service writes it, "2024-03-10T09:15:30.250+03:00" or
// "...250Z", read by hand: every key of a reply carries such values, and
// Qt's reader takes ten times as long. The value is made as Qt's reader
// makes it; anything else is left to it (an invalid value).
QDateTime parseCommonDateTime(QStringView s) {
  if (s.size() != 24 && s.size() != 29) return QDateTime();
  if (s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':' ||
      s[19] != u'.')
    return QDateTime();
  const int y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
  const int h = number(s, 11, 2), mi = number(s, 14, 2), sec = number(s, 17, 2),
            ms = number(s, 20, 3);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || ms < 0) return QDateTime();
  const QDate date(y, mo, d);
  const QTime time(h, mi, sec, ms);
  if (!date.isValid() || !time.isValid()) return QDateTime();
  if (s.size() == 24) return s[23] == u'Z' ? QDateTime(date, time, Qt::UTC) : QDateTime();
  if ((s[23] != u'+' && s[23] != u'-') || s[26] != u':') return QDateTime();
  const int oh = number(s, 24, 2), om = number(s, 27, 2);
  if (oh < 0 || om < 0 || oh > 14 || om > 59) return QDateTime();
  const int offset = (s[23] == u'-' ? -1 : 1) * (oh * 3600 + om * 60);
  return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

}  // namespace

QDateTime parseDateTime(const QString& text) {
  return parseDateTime(QStringView(text));
}

QDateTime parseDateTime(QStringView text) {
  if (const QDateTime t = parseCommonDateTime(text.trimmed()); t.isValid()) return t;
  const QString s = text.trimmed().toString();
  const QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
  if (t.isValid()) return t;
  // Without an offset the text is a local wall clock, and the clocks may skip
  // it (a midnight at a change of offset): it keeps its wall clock, read with
  // the offset in force before the skip.
  const QDateTime wall = QDateTime::fromString(s + QLatin1Char('Z'), Qt::ISODateWithMs);
  int offset = 0;
  if (!wall.isValid() || !vx::localOffsetOf(wall.date(), wall.time(), offset)) return t;
  return QDateTime(wall.date(), wall.time(), Qt::OffsetFromUTC, offset);
}

const XmlElement* XmlElement::child(const QString& localName) const {
  for (const auto& c : children)
    if (c->name == localName) return c.get();
  return nullptr;
}

QList<const XmlElement*> XmlElement::childrenNamed(const QString& localName) const {
  QList<const XmlElement*> out;
  for (const auto& c : children)
    if (c->name == localName) out << c.get();
  return out;
}

QString XmlElement::attribute(const QString& attrNs, const QString& localName) const {
  const QString key = attrNs.isEmpty() ? localName : "{" + attrNs + "}" + localName;
  for (const auto& a : attributes)
    if (a.first == key) return a.second;
  return QString();
}

bool XmlElement::isNil() const {
  const QString v = attribute(kXsiNs, QStringLiteral("nil"));
  return v == QLatin1String("true") || v == QLatin1String("1");
}

namespace {

void writeElement(QXmlStreamWriter& w, const XmlElement& e) {
  w.writeStartElement(e.ns, e.name);
  for (const auto& a : e.attributes) {
    if (a.first.startsWith('{')) {
      const int close = a.first.indexOf('}');
      w.writeAttribute(a.first.mid(1, close - 1), a.first.mid(close + 1), a.second);
    } else {
      w.writeAttribute(a.first, a.second);
    }
  }
  if (!e.text.isEmpty() && e.children.empty()) w.writeCharacters(e.text);
  for (const auto& c : e.children) writeElement(w, *c);
  w.writeEndElement();
}

}  // namespace

QString XmlElement::toXml() const {
  QString out;
  QXmlStreamWriter w(&out);
  writeElement(w, *this);
  return out;
}

namespace {

// One fast reader per thread, cleared for each document: its lists keep their
// room. The stream reader is made anew for each document it reads: one
// cleared after an error keeps the namespaces that were open then.
struct ThreadScan {
  XmlScan scan;
  bool inUse = false;
};

ThreadScan& threadScan() {
  static thread_local ThreadScan s;
  return s;
}

}  // namespace

XmlCursor::XmlCursor(const QByteArray& data) {
  ThreadScan& s = threadScan();
  if (s.inUse) {
    FOwnScan = std::make_unique<XmlScan>();
    FScan = FOwnScan.get();
  } else {
    s.inUse = true;
    FScan = &s.scan;
  }
  if (FScan->scan(data)) {
    const std::vector<XmlScan::Token>& tokens = FScan->tokens();
    FNext = tokens.data();
    FTokensEnd = tokens.data() + tokens.size();
    return;
  }
  releaseScan();
  FReader = std::make_unique<QXmlStreamReader>();
  FReader->addData(data);
}

XmlCursor::~XmlCursor() {
  releaseScan();
}

void XmlCursor::releaseScan() {
  if (!FScan) return;
  FScan->clear();  // drops the document
  if (!FOwnScan) threadScan().inUse = false;
  FOwnScan.reset();
  FScan = nullptr;
}

bool XmlCursor::next() {
  if (FScan) {
    if (FNext == FTokensEnd) return false;
    FAt = FNext++;
    switch (FAt->kind) {
      case XmlScan::Kind::Start:
        FToken = Token::Start;
        break;
      case XmlScan::Kind::End:
        FToken = Token::End;
        break;
      case XmlScan::Kind::Text:
        FToken = Token::Text;
        break;
    }
    return true;
  }
  QXmlStreamReader& r = *FReader;
  if (r.atEnd()) return false;
  switch (r.readNext()) {
    case QXmlStreamReader::StartElement:
      FToken = Token::Start;
      return true;
    case QXmlStreamReader::EndElement:
      FToken = Token::End;
      return true;
    case QXmlStreamReader::Characters:
      FToken = Token::Text;
      return true;
    case QXmlStreamReader::Invalid:
      return false;
    default:
      FToken = Token::Other;
      return true;
  }
}

bool XmlCursor::step() {
  if (FEnded || !next()) {
    FEnded = true;
    return false;
  }
  switch (FToken) {
    case Token::Start:
      // What is read may be walked and freed recursively. The fast reader
      // takes no document this deep: the error is the stream reader's.
      if (FDepth >= vx::kMaxXmlDepth) {
        if (FReader)
          FReader->raiseError(vx::xmlTooDeepMessage());
        else
          FError = vx::xmlTooDeepMessage();
        FEnded = true;
        return false;
      }
      if (FDepth == 0) {
        if (FRoot) {
          FError = QStringLiteral("XML: more than one root element");
          FEnded = true;
          return false;
        }
        FRoot = true;
      }
      ++FDepth;
      return true;
    case Token::End:
      --FDepth;
      return true;
    default:
      return true;
  }
}

bool XmlCursor::nextChild(int parent) {
  while (step()) {
    if (FToken == Token::Start && FDepth == parent + 1) return true;
    if (FToken == Token::End && FDepth < parent) return false;
  }
  return false;
}

QStringView XmlCursor::ns() const {
  return FScan ? FAt->ns : FReader->namespaceUri();
}

QStringView XmlCursor::name() const {
  return FScan ? FAt->name : FReader->name();
}

QStringView XmlCursor::tokenText() const {
  return FScan ? FAt->name : FReader->text();
}

QString XmlCursor::attribute(const QString& attrNs, const QString& localName) const {
  if (FScan) {
    for (const XmlScan::Attribute& a : FScan->attributes(*FAt))
      if (a.name == localName && a.ns == attrNs) return a.value.toString();
    return QString();
  }
  for (const QXmlStreamAttribute& a : FReader->attributes())
    if (a.name() == localName && a.namespaceUri() == attrNs) return a.value().toString();
  return QString();
}

namespace {

// "{ns}name", or "name" without a namespace.
QString attributeKey(QStringView ns, QStringView name) {
  if (ns.isEmpty()) return name.toString();
  QString key;
  key.reserve(ns.size() + name.size() + 2);
  key += QLatin1Char('{');
  key += ns;
  key += QLatin1Char('}');
  key += name;
  return key;
}

bool nilValue(QStringView v) {
  return v == QLatin1String("true") || v == QLatin1String("1");
}

}  // namespace

QList<std::pair<QString, QString>> XmlCursor::attributeList() const {
  QList<std::pair<QString, QString>> out;
  if (FScan) {
    const auto attributes = FScan->attributes(*FAt);
    if (attributes.empty()) return out;
    out.reserve(qsizetype(attributes.size()));
    for (const XmlScan::Attribute& a : attributes)
      out.append({attributeKey(a.ns, a.name), a.value.toString()});
    return out;
  }
  for (const QXmlStreamAttribute& a : FReader->attributes())
    out.append({attributeKey(a.namespaceUri(), a.name()), a.value().toString()});
  return out;
}

bool XmlCursor::isNil() const {
  if (FScan) {
    for (const XmlScan::Attribute& a : FScan->attributes(*FAt))
      if (a.name == QLatin1String("nil") && a.ns == kXsiNs) return nilValue(a.value);
    return false;
  }
  for (const QXmlStreamAttribute& a : FReader->attributes())
    if (a.name() == QLatin1String("nil") && a.namespaceUri() == kXsiNs) return nilValue(a.value());
  return false;
}

QString XmlCursor::text() {
  QString buffer;
  const QStringView v = textView(buffer);
  return buffer.isNull() ? v.toString() : buffer;
}

QStringView XmlCursor::textView(QString& buffer) {
  const int own = FDepth;
  QStringView one;  // the one piece of the fast reader's so far
  bool joined = false;
  while (step()) {
    if (FToken == Token::Text && FDepth == own) {
      if (FScan && !joined && one.isNull()) {
        one = tokenText();
        continue;
      }
      if (!joined) buffer = one.toString();
      joined = true;
      buffer += tokenText();
    } else if (FToken == Token::End && FDepth < own) {
      break;
    }
  }
  return joined ? QStringView(buffer) : one;
}

std::unique_ptr<XmlElement> XmlCursor::element() {
  const auto open = [this] {
    auto e = std::make_unique<XmlElement>();
    e->ns = ns().toString();
    e->name = name().toString();
    e->attributes = attributeList();
    return e;
  };
  std::unique_ptr<XmlElement> top = open();
  std::vector<XmlElement*> stack{top.get()};
  const int own = FDepth;
  while (step()) {
    switch (FToken) {
      case Token::Start: {
        std::unique_ptr<XmlElement> e = open();
        XmlElement* raw = e.get();
        stack.back()->children.push_back(std::move(e));
        stack.push_back(raw);
        break;
      }
      case Token::End:
        stack.pop_back();
        if (FDepth < own) return top;
        break;
      case Token::Text:
        stack.back()->text += tokenText();
        break;
      default:
        break;
    }
  }
  return top;  // cut short: finish() says why
}

QString XmlCursor::finish() {
  while (step()) {
  }
  if (!FError.isEmpty()) return FError;
  if (FReader && FReader->hasError())
    return QStringLiteral("XML error at line %1: %2")
        .arg(FReader->lineNumber())
        .arg(FReader->errorString());
  if (!FRoot) return QStringLiteral("XML: no root element");
  return QString();
}

std::unique_ptr<XmlElement> parseXml(const QByteArray& data) {
  XmlCursor c(data);
  std::unique_ptr<XmlElement> root;
  if (c.nextChild(0)) root = c.element();
  const QString error = c.finish();
  if (!error.isEmpty()) throw Exception(error);
  return root;
}

}  // namespace vx::soap

// ---- registry ---------------------------------------------------------------

TRemotableTypeRegistry& TRemotableTypeRegistry::instance() {
  static TRemotableTypeRegistry registry;
  return registry;
}

void TRemotableTypeRegistry::RegisterXSClass(const TRemotableClass* cls, const QString& ns,
                                             const QString& name, const QString& externalName) {
  const QString typeName = QString::fromLatin1(cls->Name);
  RegisterXSInfo(typeName, ns, name, externalName);
  QMutexLocker lock(&FMutex);
  FAnswers.clear();
  FGeneration.fetch_add(1, std::memory_order_release);
  FTypes[typeName].cls = cls;
}

void TRemotableTypeRegistry::RegisterXSInfo(const QString& typeName, const QString& ns,
                                            const QString& name, const QString& externalName) {
  QMutexLocker lock(&FMutex);
  FAnswers.clear();
  FGeneration.fetch_add(1, std::memory_order_release);
  Entry& e = FTypes[typeName];
  e.ns = ns;
  e.name = name.isEmpty() ? typeName : name;
  e.externalName = externalName;
  ++e.count;
}

void TRemotableTypeRegistry::RegisterExternalPropName(const QString& typeName,
                                                      const QString& internalName,
                                                      const QString& text) {
  QMutexLocker lock(&FMutex);
  FAnswers.clear();
  FGeneration.fetch_add(1, std::memory_order_release);
  if (!FTypes.contains(typeName)) return;
  // [Name="value"]
  static const QRegularExpression re(
      QStringLiteral("^\\s*\\[\\s*(\\w+)\\s*=\\s*\"([^\"]*)\"\\s*\\]\\s*$"));
  Prop p{text, QString(), QString()};
  const auto m = re.match(text);
  if (m.hasMatch()) {
    p.optionName = m.captured(1);
    p.optionValue = m.captured(2);
  }
  FProps[typeName][internalName] = p;
}

bool TRemotableTypeRegistry::InfoToURI(const QString& typeName, QString& ns,
                                       QString& xmlName) const {
  QMutexLocker lock(&FMutex);
  const auto it = FTypes.constFind(typeName);
  if (it == FTypes.constEnd()) return false;
  ns = it->ns;
  xmlName = it->externalName.isEmpty() ? it->name : it->externalName;
  return true;
}

bool TRemotableTypeRegistry::ClassToURI(const TRemotableClass* cls, QString& ns,
                                        QString& xmlName) const {
  return InfoToURI(QString::fromLatin1(cls->Name), ns, xmlName);
}

const TRemotableClass* TRemotableTypeRegistry::URIToClass(const QString& ns, const QString& xmlName,
                                                          const TRemotableClass* base) const {
  QMutexLocker lock(&FMutex);
  // A scan: only fault replies ask, and they are rare.
  for (const Entry& e : FTypes) {
    if (!e.cls || e.ns != ns || (e.externalName.isEmpty() ? e.name : e.externalName) != xmlName)
      continue;
    if (!base) return e.cls;
    for (const TRemotableClass* c = e.cls->Parent; c; c = c->Parent)
      if (c == base) return e.cls;
  }
  return nullptr;
}

const TRemotableClass* TRemotableTypeRegistry::TypeClass(const QString& typeName) const {
  QMutexLocker lock(&FMutex);
  return FTypes.value(typeName).cls;
}

bool TRemotableTypeRegistry::IsRegistered(const QString& typeName) const {
  QMutexLocker lock(&FMutex);
  return FTypes.contains(typeName);
}

int TRemotableTypeRegistry::RegistrationCount(const QString& typeName) const {
  QMutexLocker lock(&FMutex);
  return FTypes.value(typeName).count;
}

QString TRemotableTypeRegistry::propOption(const TRemotableClass* cls, const QString& internalName,
                                           const QString& opt) const {
  QMutexLocker lock(&FMutex);
  const PropQuestion q{cls, internalName, opt};
  if (const auto a = FAnswers.constFind(q); a != FAnswers.constEnd()) return *a;
  QString answer;
  for (const TRemotableClass* c = cls; c && answer.isNull(); c = c->Parent) {
    const auto it = FProps.constFind(QString::fromLatin1(c->Name));
    if (it == FProps.constEnd()) continue;
    const auto p = it->constFind(internalName);
    if (p == it->constEnd()) continue;
    if (!p->optionName.isNull() && p->optionName == opt) answer = p->optionValue;
  }
  FAnswers.insert(q, answer);
  return answer;
}

QString TRemotableTypeRegistry::ExternalPropName(const TRemotableClass* cls,
                                                 const QString& internalName) const {
  const QString v = propOption(cls, internalName, QStringLiteral("ExtName"));
  return v.isNull() ? internalName : v;
}

QString TRemotableTypeRegistry::ArrayItemName(const TRemotableClass* cls,
                                              const QString& internalName) const {
  return propOption(cls, internalName, QStringLiteral("ArrayItemName"));
}

QString TRemotableTypeRegistry::PropNamespace(const TRemotableClass* cls,
                                              const QString& internalName) const {
  return propOption(cls, internalName, QStringLiteral("Namespace"));
}

QString TRemotableTypeRegistry::EnumValueText(const QString& enumType, const QString& value) const {
  QMutexLocker lock(&FMutex);
  const auto it = FProps.constFind(enumType);
  if (it != FProps.constEnd()) {
    const auto p = it->constFind(value);
    if (p != it->constEnd() && !p->text.startsWith('[')) return p->text;
  }
  return value;
}

// ---- member writing and reading ------------------------------------------------

namespace vx::soap {

namespace {

// The members of one contract class as they travel, in member order: the XML
// name of each, its namespace (attributes) and its flags. Worked out once per
// class and thread from the registrations: every request and reply asks for
// them, member by member, and the registry would answer each under its lock.
struct MemberName {
  QString xml;
  QString ns;
  unsigned flags = 0;
};
struct MemberNames : std::vector<MemberName> {
  // No two element members share an XML name: an element is taken by one
  // member at most.
  bool uniqueElements = true;
};

class NameCollector : public TMemberVisitor {
 public:
  NameCollector(const TRemotableClass* cls, MemberNames& out) : FCls(cls), FOut(out) {}
  void Text(const TMemberInfo& m, QString&) override { add(m); }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>&) override { add(m); }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>&) override { add(m); }
  void Bytes(const TMemberInfo& m, TByteSOAPArray&) override { add(m); }
  void Int64(const TMemberInfo& m, qint64&) override { add(m); }
  void Integer(const TMemberInfo& m, int&) override { add(m); }
  void Boolean(const TMemberInfo& m, bool&) override { add(m); }

 private:
  void add(const TMemberInfo& m) {
    const auto& r = TRemotableTypeRegistry::instance();
    const QString internal = QString::fromLatin1(m.Name);
    FOut.push_back({r.ExternalPropName(FCls, internal), r.PropNamespace(FCls, internal), m.Flags});
  }
  const TRemotableClass* FCls;
  MemberNames& FOut;
};

const MemberNames& memberNames(TRemotable& obj) {
  struct Cache {
    quint64 generation = ~quint64(0);
    std::unordered_map<const TRemotableClass*, MemberNames> byClass;  // stable references
  };
  static thread_local Cache cache;
  const quint64 generation = TRemotableTypeRegistry::instance().Generation();
  if (generation != cache.generation) {
    cache.byClass.clear();
    cache.generation = generation;
  }
  const TRemotableClass* cls = obj.ClassType();
  auto it = cache.byClass.find(cls);
  if (it == cache.byClass.end()) {
    MemberNames names;
    NameCollector collect(cls, names);
    obj.Members(collect);
    for (size_t i = 0; i < names.size(); ++i)
      for (size_t j = i + 1; j < names.size(); ++j)
        if (!(names[i].flags & mfAttribute) && !(names[j].flags & mfAttribute) &&
            names[i].xml == names[j].xml)
          names.uniqueElements = false;
    it = cache.byClass.emplace(cls, std::move(names)).first;
  }
  return it->second;
}

// One pass over a contract's members: the attribute members (written as
// attributes of the current element) or the element members.
class Writer : public TMemberVisitor {
 public:
  Writer(QXmlStreamWriter& w, TRemotable& obj, bool attributes)
      : FW(w), FNames(memberNames(obj)), FAttributes(attributes) {
    QString name;
    TRemotableTypeRegistry::instance().ClassToURI(obj.ClassType(), FNs, name);
  }

  void Text(const TMemberInfo& m, QString& v) override { put(m, v); }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) override {
    if (v)
      put(m, v->Text);
    else
      nil(m);
  }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) override {
    if (v)
      put(m, v->NativeToXS());
    else
      nil(m);
  }
  void Bytes(const TMemberInfo& m, TByteSOAPArray& v) override {
    put(m, QString::fromLatin1(v.toBase64()));
  }
  void Int64(const TMemberInfo& m, qint64& v) override { put(m, QString::number(v)); }
  void Integer(const TMemberInfo& m, int& v) override { put(m, QString::number(v)); }
  void Boolean(const TMemberInfo& m, bool& v) override {
    put(m, v ? QStringLiteral("true") : QStringLiteral("false"));
  }

 private:
  // The names of the member visited now; every visit takes its own.
  const MemberName& next() { return FNames[FIndex++]; }
  bool inPass(const TMemberInfo& m) const {
    if (m.Specified && !*m.Specified) return false;
    return ((m.Flags & mfAttribute) != 0) == FAttributes;
  }
  void put(const TMemberInfo& m, const QString& text) {
    const MemberName& n = next();
    if (!inPass(m)) return;
    if (!FAttributes) return FW.writeTextElement(FNs, n.xml, text);
    if (n.ns.isEmpty())
      FW.writeAttribute(n.xml, text);
    else
      FW.writeAttribute(n.ns, n.xml, text);
  }
  // An attribute cannot be nil; a missing object leaves it out.
  void nil(const TMemberInfo& m) {
    const MemberName& n = next();
    if (!inPass(m) || FAttributes) return;
    FW.writeStartElement(FNs, n.xml);
    FW.writeAttribute(kXsiNs, QStringLiteral("nil"), QStringLiteral("true"));
    FW.writeEndElement();
  }

  QXmlStreamWriter& FW;
  const MemberNames& FNames;
  size_t FIndex = 0;
  bool FAttributes;
  QString FNs;
};

// One node of a reply (a child element or an attribute) as a member value.
struct Source {
  QStringView ns;  // attributes only
  QStringView name;
  bool attribute = false;
};

// Whether the member named `n` takes the value of `src`. Elements are matched
// by local name; an attribute with a registered namespace must carry it.
bool takes(const MemberName& n, const Source& src) {
  // The sizes first: most members differ in them, and a comparison is a call.
  if (((n.flags & mfAttribute) != 0) != src.attribute || n.xml.size() != src.name.size() ||
      n.xml != src.name)
    return false;
  return !src.attribute || n.ns.isEmpty() || n.ns == src.ns;
}

// A value of a reply taken by a member: its place in member order and the
// value's place in the element.
struct Taken {
  size_t member;
  qsizetype value;
};

// The values an element holds for its members, in the element's order: views
// into the document or the tree, or into the texts kept here.
struct Values {
  QVarLengthArray<QStringView, 8> texts;
  QVarLengthArray<bool, 8> nils;
  QVarLengthArray<Taken, 8> taken;
  QVarLengthArray<QString, 4> kept;  // their data stays where it is when they move
  size_t after = 0;                  // the member after the one that took the last element

  // Notes the members that take `src` for the value to be added next; false
  // when none does.
  bool take(const MemberNames& names, const Source& src) {
    if (!src.attribute && names.uniqueElements) {
      // The one member that takes it, looked for from the member after the
      // last one taken: the elements come in member order.
      const size_t n = names.size();
      for (size_t k = 0, i = after; k < n; ++k, ++i) {
        if (i >= n) i -= n;
        if (!takes(names[i], src)) continue;
        taken.append({i, texts.size()});
        after = i + 1;
        return true;
      }
      return false;
    }
    const qsizetype before = taken.size();
    for (size_t i = 0; i < names.size(); ++i)
      if (takes(names[i], src)) taken.append({i, texts.size()});
    return taken.size() != before;
  }
  void add(QStringView text, bool nil) {
    texts.append(text);
    nils.append(nil);
  }
  void add(const MemberNames& names, const Source& src, QStringView text, bool nil) {
    if (take(names, src)) add(text, nil);
  }
};

// The digits of `s` as a number, by hand for the common case of plain
// digits that cannot overflow; else as QString::toLongLong() reads it.
qint64 toInt64(QStringView s, bool& ok) {
  if (s.size() > 0 && s.size() <= 18) {
    qint64 v = 0;
    for (const QChar ch : s) {
      const char16_t c = ch.unicode();
      if (c < u'0' || c > u'9') return s.trimmed().toLongLong(&ok);
      v = v * 10 + (c - u'0');
    }
    ok = true;
    return v;
  }
  return s.trimmed().toLongLong(&ok);
}

// Fills the members in one walk over them, not one walk per value: each
// member takes its values in the element's order, so that the last one
// stays. Of the values that are not valid, the error of the first in the
// element's order is raised once the walk is over, as reading them one by
// one would have raised it.
class Reader : public TMemberVisitor {
 public:
  Reader(const Values& values, size_t members) : FValues(values), FTaken(qsizetype(members)) {
    std::fill(FTaken.begin(), FTaken.end(), false);
    for (const Taken& t : values.taken) FTaken[qsizetype(t.member)] = true;
  }

  void Text(const TMemberInfo& m, QString& v) override {
    each(m, [&](QStringView text, bool nil) { v = nil ? QString() : text.toString(); });
  }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) override {
    each(m, [&](QStringView text, bool nil) {
      v = nil ? nullptr : std::make_unique<TXSString>(text.toString());
    });
  }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) override {
    each(m, [&](QStringView text, bool nil) {
      if (nil) {
        v.reset();
        return;
      }
      const QDateTime t = parseDateTime(text);
      if (!t.isValid())
        throw Exception(QStringLiteral("Invalid date-time value: ") + text.toString());
      v = std::make_unique<TXSDateTime>(t);
    });
  }
  void Bytes(const TMemberInfo& m, TByteSOAPArray& v) override {
    each(m, [&](QStringView text, bool) { v = QByteArray::fromBase64(text.toLatin1()); });
  }
  void Int64(const TMemberInfo& m, qint64& v) override {
    each(m, [&](QStringView text, bool) {
      bool ok = false;
      v = toInt64(text, ok);
      if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + text.toString());
    });
  }
  void Integer(const TMemberInfo& m, int& v) override {
    each(m, [&](QStringView text, bool) {
      bool ok = false;
      v = text.trimmed().toInt(&ok);
      if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + text.toString());
    });
  }
  void Boolean(const TMemberInfo& m, bool& v) override {
    each(m, [&](QStringView text, bool) {
      const QStringView t = text.trimmed();
      if (t == QLatin1String("true") || t == QLatin1String("1"))
        v = true;
      else if (t == QLatin1String("false") || t == QLatin1String("0"))
        v = false;
      else
        throw Exception(QStringLiteral("Invalid boolean value: ") + text.toString());
    });
  }

  void raise() const {
    if (FError) std::rethrow_exception(FError);
  }

 private:
  template <typename Fn>
  void each(const TMemberInfo& m, Fn&& fn) {
    const size_t index = FIndex++;
    if (qsizetype(index) >= FTaken.size() || !FTaken[qsizetype(index)]) return;
    for (qsizetype k = 0; k < FValues.taken.size(); ++k) {
      const Taken& t = FValues.taken[k];
      if (t.member != index || k > FErrorAt) continue;
      if (m.Specified) *m.Specified = true;
      try {
        fn(FValues.texts[t.value], FValues.nils[t.value]);
      } catch (...) {
        FErrorAt = k;
        FError = std::current_exception();
      }
    }
  }

  const Values& FValues;
  QVarLengthArray<bool, 32> FTaken;  // by member: whether it takes a value
  size_t FIndex = 0;
  qsizetype FErrorAt = std::numeric_limits<qsizetype>::max();
  std::exception_ptr FError;
};

void readValues(const Values& values, const MemberNames& names, TRemotable& obj) {
  if (values.taken.isEmpty()) return;
  Reader v(values, names.size());
  obj.Members(v);
  v.raise();
}

// The attribute's namespace and local name from a key "{ns}name" or "name".
Source attributeSource(const QString& key) {
  Source src{QStringView(), key, true};
  if (key.startsWith(QLatin1Char('{'))) {
    const qsizetype close = key.indexOf(QLatin1Char('}'));
    src.ns = QStringView(key).mid(1, close - 1);
    src.name = QStringView(key).mid(close + 1);
  }
  return src;
}

}  // namespace

void writeMembers(QXmlStreamWriter& w, TRemotable& obj) {
  for (const bool attributes : {true, false}) {
    Writer v(w, obj, attributes);
    obj.Members(v);
  }
}

void readMembers(const XmlElement& e, TRemotable& obj) {
  const MemberNames& names = memberNames(obj);
  Values values;
  for (const auto& [key, value] : e.attributes) {
    const Source src = attributeSource(key);
    if (src.ns != kXsiNs) values.add(names, src, value, false);
  }
  for (const auto& c : e.children)
    values.add(names, Source{QStringView(), c->name, false}, c->text, c->isNil());
  readValues(values, names, obj);
}

void readMembers(XmlCursor& c, TRemotable& obj) {
  const MemberNames& names = memberNames(obj);
  Values values;
  // The attributes of the element it stands on, before it moves on.
  const QList<std::pair<QString, QString>> attributes = c.attributeList();
  for (const auto& [key, value] : attributes) {
    const Source src = attributeSource(key);
    if (src.ns != kXsiNs) values.add(names, src, value, false);
  }
  const int own = c.depth();
  while (c.nextChild(own)) {
    // The name is the reader's until it moves: taken before the text.
    if (!values.take(names, Source{QStringView(), c.name(), false}))
      continue;  // passed over by the next step
    const bool nil = c.isNil();
    QString kept;
    const QStringView text = c.textView(kept);
    if (!kept.isNull()) values.kept.append(std::move(kept));
    values.add(text, nil);
  }
  readValues(values, names, obj);
}

QByteArray maskPasswords(const QByteArray& xml) {
  static const QRegularExpression re(
      QStringLiteral("(<([\\w.-]+:)?Password\\b[^>]*>)(.*?)(</([\\w.-]+:)?Password\\s*>)"),
      QRegularExpression::DotMatchesEverythingOption);
  QString s = QString::fromUtf8(xml);
  s.replace(re, QStringLiteral("\\1***\\4"));
  return s.toUtf8();
}

}  // namespace vx::soap
