#include "service/Soap.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

const TRemotableClass TRemotable::Class{"TRemotable", nullptr};

namespace vx::soap {

QString formatDateTime(const QDateTime& t) {
  if (!t.isValid()) return QString();
  const int offset = t.offsetFromUtc();
  // The wall time of the value itself, not converted.
  QString s = t.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (offset == 0) return s + QLatin1Char('Z');
  const int a = offset < 0 ? -offset : offset;
  s += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
  s += QStringLiteral("%1:%2")
           .arg(a / 3600, 2, 10, QLatin1Char('0'))
           .arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
  return s;
}

QDateTime parseDateTime(const QString& text) {
  return QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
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
  QXmlStreamReader r(data);
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> stack;
  while (!r.atEnd()) {
    switch (r.readNext()) {
      case QXmlStreamReader::StartElement: {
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
  RegisterXSInfo(QString::fromLatin1(cls->Name), ns, name, externalName);
}

void TRemotableTypeRegistry::RegisterXSInfo(const QString& typeName, const QString& ns,
                                            const QString& name, const QString& externalName) {
  QMutexLocker lock(&mutex_);
  Entry& e = types_[typeName];
  e.ns = ns;
  e.name = name.isEmpty() ? typeName : name;
  e.externalName = externalName;
  ++e.count;
}

void TRemotableTypeRegistry::RegisterExternalPropName(const QString& typeName,
                                                      const QString& internalName,
                                                      const QString& spec) {
  QMutexLocker lock(&mutex_);
  if (!types_.contains(typeName)) return;
  props_[typeName][internalName] = spec;
}

bool TRemotableTypeRegistry::InfoToURI(const QString& typeName, QString& ns,
                                       QString& xmlName) const {
  QMutexLocker lock(&mutex_);
  const auto it = types_.constFind(typeName);
  if (it == types_.constEnd()) return false;
  ns = it->ns;
  xmlName = it->externalName.isEmpty() ? it->name : it->externalName;
  return true;
}

bool TRemotableTypeRegistry::ClassToURI(const TRemotableClass* cls, QString& ns,
                                        QString& xmlName) const {
  return InfoToURI(QString::fromLatin1(cls->Name), ns, xmlName);
}

bool TRemotableTypeRegistry::IsRegistered(const QString& typeName) const {
  QMutexLocker lock(&mutex_);
  return types_.contains(typeName);
}

int TRemotableTypeRegistry::RegistrationCount(const QString& typeName) const {
  QMutexLocker lock(&mutex_);
  return types_.value(typeName).count;
}

QString TRemotableTypeRegistry::option(const QString& spec, const QString& name) {
  // [Name="value"]
  static const QRegularExpression re(
      QStringLiteral("^\\s*\\[\\s*(\\w+)\\s*=\\s*\"([^\"]*)\"\\s*\\]\\s*$"));
  const auto m = re.match(spec);
  if (!m.hasMatch() || m.captured(1) != name) return QString();
  return m.captured(2);
}

QString TRemotableTypeRegistry::propOption(const TRemotableClass* cls, const QString& internalName,
                                           const QString& opt) const {
  QMutexLocker lock(&mutex_);
  for (const TRemotableClass* c = cls; c; c = c->Parent) {
    const auto it = props_.constFind(QString::fromLatin1(c->Name));
    if (it == props_.constEnd()) continue;
    const auto p = it->constFind(internalName);
    if (p == it->constEnd()) continue;
    const QString v = option(*p, opt);
    if (!v.isNull()) return v;
  }
  return QString();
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
  QMutexLocker lock(&mutex_);
  const auto it = props_.constFind(enumType);
  if (it != props_.constEnd()) {
    const auto p = it->constFind(value);
    if (p != it->constEnd() && !p->startsWith('[')) return *p;
  }
  return value;
}

// ---- member writing and reading ------------------------------------------------

namespace vx::soap {

namespace {

class Writer : public TMemberVisitor {
 public:
  Writer(QXmlStreamWriter& w, const TRemotable& obj) : w_(w), cls_(obj.ClassType()) {
    QString name;
    TRemotableTypeRegistry::instance().ClassToURI(cls_, ns_, name);
  }

  void Text(const TMemberInfo& m, QString& v) override {
    if (skip(m)) return;
    w_.writeTextElement(ns_, xmlName(m), v);
  }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) override {
    if (skip(m)) return;
    if (!v)
      nil(m);
    else
      w_.writeTextElement(ns_, xmlName(m), v->Text);
  }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) override {
    if (skip(m)) return;
    if (!v)
      nil(m);
    else
      w_.writeTextElement(ns_, xmlName(m), v->NativeToXS());
  }
  void Bytes(const TMemberInfo& m, TByteSOAPArray& v) override {
    if (skip(m)) return;
    w_.writeTextElement(ns_, xmlName(m), QString::fromLatin1(v.toBase64()));
  }
  void Int64(const TMemberInfo& m, qint64& v) override {
    if (skip(m)) return;
    w_.writeTextElement(ns_, xmlName(m), QString::number(v));
  }
  void Integer(const TMemberInfo& m, int& v) override {
    if (skip(m)) return;
    w_.writeTextElement(ns_, xmlName(m), QString::number(v));
  }
  void Boolean(const TMemberInfo& m, bool& v) override {
    if (skip(m)) return;
    w_.writeTextElement(ns_, xmlName(m), v ? QStringLiteral("true") : QStringLiteral("false"));
  }

 private:
  static bool skip(const TMemberInfo& m) { return m.Specified && !*m.Specified; }
  QString xmlName(const TMemberInfo& m) const {
    return TRemotableTypeRegistry::instance().ExternalPropName(cls_, QString::fromLatin1(m.Name));
  }
  void nil(const TMemberInfo& m) {
    w_.writeStartElement(ns_, xmlName(m));
    w_.writeAttribute(kXsiNs, QStringLiteral("nil"), QStringLiteral("true"));
    w_.writeEndElement();
  }

  QXmlStreamWriter& w_;
  const TRemotableClass* cls_;
  QString ns_;
};

// Fills the one member whose XML name is the element's.
class Reader : public TMemberVisitor {
 public:
  Reader(const XmlElement& e, const TRemotable& obj) : e_(e), cls_(obj.ClassType()) {}

  void Text(const TMemberInfo& m, QString& v) override {
    if (!match(m)) return;
    v = e_.isNil() ? QString() : e_.text;
  }
  void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) override {
    if (!match(m)) return;
    v = e_.isNil() ? nullptr : std::make_unique<TXSString>(e_.text);
  }
  void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) override {
    if (!match(m)) return;
    if (e_.isNil()) {
      v.reset();
      return;
    }
    const QDateTime t = parseDateTime(e_.text);
    if (!t.isValid()) throw Exception(QStringLiteral("Invalid date-time value: ") + e_.text);
    v = std::make_unique<TXSDateTime>(t);
  }
  void Bytes(const TMemberInfo& m, TByteSOAPArray& v) override {
    if (!match(m)) return;
    v = QByteArray::fromBase64(e_.text.toLatin1());
  }
  void Int64(const TMemberInfo& m, qint64& v) override {
    if (!match(m)) return;
    bool ok = false;
    v = e_.text.trimmed().toLongLong(&ok);
    if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + e_.text);
  }
  void Integer(const TMemberInfo& m, int& v) override {
    if (!match(m)) return;
    bool ok = false;
    v = e_.text.trimmed().toInt(&ok);
    if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + e_.text);
  }
  void Boolean(const TMemberInfo& m, bool& v) override {
    if (!match(m)) return;
    const QString t = e_.text.trimmed();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
      v = true;
    else if (t == QLatin1String("false") || t == QLatin1String("0"))
      v = false;
    else
      throw Exception(QStringLiteral("Invalid boolean value: ") + e_.text);
  }

 private:
  bool match(const TMemberInfo& m) {
    if (TRemotableTypeRegistry::instance().ExternalPropName(cls_, QString::fromLatin1(m.Name)) !=
        e_.name)
      return false;
    if (m.Specified) *m.Specified = true;
    return true;
  }
  const XmlElement& e_;
  const TRemotableClass* cls_;
};

}  // namespace

void writeMembers(QXmlStreamWriter& w, TRemotable& obj) {
  Writer v(w, obj);
  obj.Members(v);
}

void readMembers(const XmlElement& e, TRemotable& obj) {
  for (const auto& c : e.children) {
    Reader v(*c, obj);
    obj.Members(v);
  }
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
