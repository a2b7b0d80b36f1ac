#include "service/Soap.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdio>

#include "platform/DateTime.h"
#include "platform/XmlDepth.h"

const TRemotableClass TRemotable::Class{"TRemotable", nullptr};
const TRemotableClass ERemotableException::Class{"ERemotableException", nullptr};

namespace vx::soap {

QString formatDateTime(const QDateTime& t) {
  if (!t.isValid()) return QString();
  const int offset = t.offsetFromUtc();
  // The wall time of the value itself, not converted. Written by hand: every
  // service call stamps two of these, and a format string is parsed each time.
  const QDate d = t.date();
  const QTime c = t.time();
  if (d.year() < 0 || d.year() > 9999) return t.toString(Qt::ISODateWithMs);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(),
                        d.day(), c.hour(), c.minute(), c.second(), c.msec());
  if (offset == 0) {
    buf[n++] = 'Z';
  } else {
    const int a = offset < 0 ? -offset : offset;
    n += std::snprintf(buf + n, sizeof buf - size_t(n), "%c%02d:%02d", offset < 0 ? '-' : '+',
                       a / 3600, (a % 3600) / 60);
  }
  return QString::fromLatin1(buf, n);
}

QDateTime parseDateTime(const QString& text) {
  const QString s = text.trimmed();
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

std::unique_ptr<XmlElement> parseXml(const QByteArray& data) {
  // One reader per thread, cleared for each document: making one is a good
  // part of parsing a short reply.
  static thread_local QXmlStreamReader r;
  r.clear();
  r.addData(data);
  struct Release {
    ~Release() { r.clear(); }  // drops its hold on the data
  } release;
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> stack;
  while (!r.atEnd()) {
    switch (r.readNext()) {
      case QXmlStreamReader::StartElement: {
        // The tree is walked and freed recursively.
        if (stack.size() >= size_t(vx::kMaxXmlDepth)) {
          r.raiseError(vx::xmlTooDeepMessage());
          break;
        }
        auto e = std::make_unique<XmlElement>();
        e->ns = r.namespaceUri().toString();
        e->name = r.name().toString();
        for (const auto& a : r.attributes()) {
          const QString ans = a.namespaceUri().toString();
          const QString key =
              ans.isEmpty() ? a.name().toString() : "{" + ans + "}" + a.name().toString();
          e->attributes.append({key, a.value().toString()});
        }
        XmlElement* raw = e.get();
        if (stack.empty()) {
          if (root) throw Exception(QStringLiteral("XML: more than one root element"));
          root = std::move(e);
        } else {
          stack.back()->children.push_back(std::move(e));
        }
        stack.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        stack.pop_back();
        break;
      case QXmlStreamReader::Characters:
        if (!stack.empty()) stack.back()->text += r.text();
        break;
      default:
        break;
    }
  }
  if (r.hasError())
    throw Exception(
        QStringLiteral("XML error at line %1: %2").arg(r.lineNumber()).arg(r.errorString()));
  if (!root) throw Exception(QStringLiteral("XML: no root element"));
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
  FTypes[typeName].cls = cls;
}

void TRemotableTypeRegistry::RegisterXSInfo(const QString& typeName, const QString& ns,
                                            const QString& name, const QString& externalName) {
  QMutexLocker lock(&FMutex);
  FAnswers.clear();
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

// One pass over a contract's members: the attribute members (written as
// attributes of the current element) or the element members.
class Writer : public TMemberVisitor {
 public:
  Writer(QXmlStreamWriter& w, const TRemotable& obj, bool attributes)
      : FW(w), FCls(obj.ClassType()), FAttributes(attributes) {
    QString name;
    TRemotableTypeRegistry::instance().ClassToURI(FCls, FNs, name);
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
  bool inPass(const TMemberInfo& m) const {
    if (m.Specified && !*m.Specified) return false;
    return ((m.Flags & mfAttribute) != 0) == FAttributes;
  }
  QString xmlName(const TMemberInfo& m) const {
    return TRemotableTypeRegistry::instance().ExternalPropName(FCls, QString::fromLatin1(m.Name));
  }
  void put(const TMemberInfo& m, const QString& text) {
    if (!inPass(m)) return;
    if (!FAttributes) return FW.writeTextElement(FNs, xmlName(m), text);
    const QString ns =
        TRemotableTypeRegistry::instance().PropNamespace(FCls, QString::fromLatin1(m.Name));
    if (ns.isEmpty())
      FW.writeAttribute(xmlName(m), text);
    else
      FW.writeAttribute(ns, xmlName(m), text);
  }
  // An attribute cannot be nil; a missing object leaves it out.
  void nil(const TMemberInfo& m) {
    if (!inPass(m) || FAttributes) return;
    FW.writeStartElement(FNs, xmlName(m));
    FW.writeAttribute(kXsiNs, QStringLiteral("nil"), QStringLiteral("true"));
    FW.writeEndElement();
  }

  QXmlStreamWriter& FW;
  const TRemotableClass* FCls;
  bool FAttributes;
  QString FNs;
};

// One node of a reply (a child element or an attribute) as a member value.
struct Source {
  QString ns;  // attributes only
  QString name;
  QString text;
  bool nil = false;
  bool attribute = false;
};

// Fills the one member whose XML name is the source's.
class Reader : public TMemberVisitor {
 public:
  Reader(const Source& src, const TRemotable& obj) : FSrc(src), FCls(obj.ClassType()) {}

  void Text(const TMemberInfo& m, QString& v) override {
    if (!match(m)) return;
    v = FSrc.nil ? QString() : FSrc.text;
  }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) override {
    if (!match(m)) return;
    v = FSrc.nil ? nullptr : std::make_unique<TXSString>(FSrc.text);
  }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) override {
    if (!match(m)) return;
    if (FSrc.nil) {
      v.reset();
      return;
    }
    const QDateTime t = parseDateTime(FSrc.text);
    if (!t.isValid()) throw Exception(QStringLiteral("Invalid date-time value: ") + FSrc.text);
    v = std::make_unique<TXSDateTime>(t);
  }
  void Bytes(const TMemberInfo& m, TByteSOAPArray& v) override {
    if (!match(m)) return;
    v = QByteArray::fromBase64(FSrc.text.toLatin1());
  }
  void Int64(const TMemberInfo& m, qint64& v) override {
    if (!match(m)) return;
    bool ok = false;
    v = FSrc.text.trimmed().toLongLong(&ok);
    if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + FSrc.text);
  }
  void Integer(const TMemberInfo& m, int& v) override {
    if (!match(m)) return;
    bool ok = false;
    v = FSrc.text.trimmed().toInt(&ok);
    if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + FSrc.text);
  }
  void Boolean(const TMemberInfo& m, bool& v) override {
    if (!match(m)) return;
    const QString t = FSrc.text.trimmed();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
      v = true;
    else if (t == QLatin1String("false") || t == QLatin1String("0"))
      v = false;
    else
      throw Exception(QStringLiteral("Invalid boolean value: ") + FSrc.text);
  }

 private:
  bool match(const TMemberInfo& m) {
    if (((m.Flags & mfAttribute) != 0) != FSrc.attribute) return false;
    const auto& r = TRemotableTypeRegistry::instance();
    const QString internal = QString::fromLatin1(m.Name);
    if (r.ExternalPropName(FCls, internal) != FSrc.name) return false;
    // Elements are matched by local name; an attribute with a registered
    // namespace must carry it.
    if (FSrc.attribute) {
      const QString ns = r.PropNamespace(FCls, internal);
      if (!ns.isEmpty() && ns != FSrc.ns) return false;
    }
    if (m.Specified) *m.Specified = true;
    return true;
  }
  const Source& FSrc;
  const TRemotableClass* FCls;
};

void readOne(const Source& src, TRemotable& obj) {
  Reader v(src, obj);
  obj.Members(v);
}

}  // namespace

void writeMembers(QXmlStreamWriter& w, TRemotable& obj) {
  for (const bool attributes : {true, false}) {
    Writer v(w, obj, attributes);
    obj.Members(v);
  }
}

void readMembers(const XmlElement& e, TRemotable& obj) {
  for (const auto& [key, value] : e.attributes) {
    Source src{QString(), key, value, false, true};
    if (key.startsWith(QLatin1Char('{'))) {
      const qsizetype close = key.indexOf(QLatin1Char('}'));
      src.ns = key.mid(1, close - 1);
      src.name = key.mid(close + 1);
    }
    if (src.ns != kXsiNs) readOne(src, obj);
  }
  for (const auto& c : e.children) readOne({QString(), c->name, c->text, c->isNil(), false}, obj);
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
