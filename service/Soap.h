#pragma once

// The small SOAP 1.1 (document/literal) layer under the service bindings:
// serialisable objects with their member tables, the type registry that gives
// XML names and namespaces, the nillable value classes, a tiny element tree for
// replies and the fault exception.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Exception.h"
#include "service/XmlScan.h"

class QXmlStreamReader;
class QXmlStreamWriter;

namespace vx::soap {

// Namespaces of the standards the messages use.
inline const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
inline const QString kXsiNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
inline const QString kSerializationNs =
    QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/");
inline const QString kArraysNs =
    QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays");
inline const QString kDataContractBase = QStringLiteral("http://schemas.datacontract.org/2004/07/");

// xsd:dateTime as the service expects it: local wall time with milliseconds and
// the offset of the value ("+03:00", or "Z" for offset zero).
QString formatDateTime(const QDateTime& t);
// The same text into `buf` (ASCII), its length; 0 for a value outside the
// years 0-9999 or invalid, which formatDateTime() writes otherwise.
qsizetype formatDateTimeTo(const QDateTime& t, char (&buf)[40]);
// Parses an xsd:dateTime text; an invalid QDateTime when it is not one. A
// text without an offset is local time and keeps its wall clock (and day)
// also where the local clocks skip it.
QDateTime parseDateTime(const QString& text);
QDateTime parseDateTime(QStringView text);

// One element of a parsed reply.
struct XmlElement {
  QString ns;
  QString name;
  QList<std::pair<QString, QString>> attributes;  // {"{ns}name" or "name", value}
  QString text;                                   // concatenated character data
  std::vector<std::unique_ptr<XmlElement>> children;

  const XmlElement* child(const QString& localName) const;
  QList<const XmlElement*> childrenNamed(const QString& localName) const;
  QString attribute(const QString& ns, const QString& localName) const;
  bool isNil() const;
  // The element written back as XML text (namespaces declared where used).
  QString toXml() const;
};

// Parses a whole document; throws Exception when it is not well-formed.
std::unique_ptr<XmlElement> parseXml(const QByteArray& data);

// A document read element by element as it is parsed, so that a reply's
// values go straight into their result types without a tree in between. It
// counts the depth, and fails a document nested deeper than parseXml() takes.
// The depth of an element is the number of elements open while the cursor
// stands on it: the root's is 1. A document the fast reader (XmlScan) takes
// is read from its tokens, any other by QXmlStreamReader, with its errors.
class XmlCursor {
 public:
  explicit XmlCursor(const QByteArray& data);
  ~XmlCursor();
  XmlCursor(const XmlCursor&) = delete;
  XmlCursor& operator=(const XmlCursor&) = delete;

  // To the next element directly inside the one of depth `parent` (0: the
  // root), passing over what is left of the one it stands on; false at the end
  // of the parent, of the document or at an error.
  [[nodiscard]] bool nextChild(int parent);
  [[nodiscard]] int depth() const { return FDepth; }
  // Of the element it stands on, until it moves.
  [[nodiscard]] QStringView ns() const;
  [[nodiscard]] QStringView name() const;
  [[nodiscard]] QString attribute(const QString& ns, const QString& localName) const;
  // As XmlElement::attributes.
  [[nodiscard]] QList<std::pair<QString, QString>> attributeList() const;
  [[nodiscard]] bool isNil() const;
  // The character data directly inside the element it stands on (not that of
  // the elements inside it), read to the element's end.
  [[nodiscard]] QString text();
  // The same as a view: into the document while the cursor lives, when the
  // fast reader holds it in one piece, else into `buffer`.
  [[nodiscard]] QStringView textView(QString& buffer);
  // The element it stands on, as a tree, read to its end.
  [[nodiscard]] std::unique_ptr<XmlElement> element();
  // Reads to the end of the document; the error, if the document is not
  // well-formed (parseXml()'s message), else an empty text.
  [[nodiscard]] QString finish();

 private:
  enum class Token : quint8 { Start, End, Text, Other };
  // The next token, the depth kept; false at the end or an error.
  bool step();
  // The next token of the back end; false at the end or an error.
  bool next();
  // The character data of a Text token.
  QStringView tokenText() const;
  void releaseScan();

  // The fast reader, when it took the document, and the token it stands on.
  XmlScan* FScan = nullptr;
  std::unique_ptr<XmlScan> FOwnScan;  // when the thread's is in use
  const XmlScan::Token* FAt = nullptr;
  const XmlScan::Token* FNext = nullptr;
  const XmlScan::Token* FTokensEnd = nullptr;
  // Else the stream reader.
  std::unique_ptr<QXmlStreamReader> FReader;
  Token FToken = Token::Other;
  int FDepth = 0;
  bool FRoot = false;  // the root element was met
  bool FEnded = false;
  QString FError;
};

}  // namespace vx::soap

// Class identity of a serialisable object: its name and its base, so that the
// registry can walk up to the root like the service's own type hierarchy.
struct TRemotableClass {
  const char* Name;
  const TRemotableClass* Parent;
};

// Nillable string: no object means no value.
class TXSString {
 public:
  TXSString() = default;
  explicit TXSString(QString text) : Text(std::move(text)) {}
  QString Text;
};

// Date-time value; it keeps the offset it was read or made with.
class TXSDateTime {
 public:
  TXSDateTime() = default;
  explicit TXSDateTime(QDateTime t) : AsDateTime(std::move(t)) {}
  QString NativeToXS() const { return vx::soap::formatDateTime(AsDateTime); }
  QDateTime AsDateTime;
};

using TByteSOAPArray = QByteArray;

// Member flags as the service's schema gives them.
enum TMemberFlag : unsigned {
  mfRequired = 0,
  mfOptional = 1u << 0,
  mfNillable = 1u << 1,
  mfAttribute = 1u << 2,
};

struct TMemberInfo {
  const char* Name;  // internal name; the registry maps it to the XML name
  unsigned Flags;
  bool* Specified;  // nullptr for required members
};

// Walks the members of a contract in schema order. One overload per value type.
class TMemberVisitor {
 public:
  virtual ~TMemberVisitor() = default;
  virtual void Text(const TMemberInfo& m, QString& v) = 0;  // guid and other text types
  virtual void String(const TMemberInfo& m, std::unique_ptr<TXSString>& v) = 0;
  virtual void DateTime(const TMemberInfo& m, std::unique_ptr<TXSDateTime>& v) = 0;
  virtual void Bytes(const TMemberInfo& m, TByteSOAPArray& v) = 0;
  virtual void Int64(const TMemberInfo& m, qint64& v) = 0;
  virtual void Integer(const TMemberInfo& m, int& v) = 0;
  virtual void Boolean(const TMemberInfo& m, bool& v) = 0;
};

// Base of the serialisable objects (data contracts).
class TRemotable {
 public:
  static const TRemotableClass Class;
  virtual ~TRemotable() = default;
  virtual const TRemotableClass* ClassType() const { return &Class; }
  // Lists the members, the base's first.
  virtual void Members(TMemberVisitor&) {}
};

// Registrations of types and member names, one table for the process.
class TRemotableTypeRegistry {
 public:
  static TRemotableTypeRegistry& instance();

  void RegisterXSClass(const TRemotableClass* cls, const QString& ns, const QString& name,
                       const QString& externalName = QString());
  void RegisterXSInfo(const QString& typeName, const QString& ns, const QString& name,
                      const QString& externalName = QString());
  // Ignored for a type that is not registered yet.
  void RegisterExternalPropName(const QString& typeName, const QString& internalName,
                                const QString& text);

  // Namespace and XML type name of a class or of another registered type.
  bool ClassToURI(const TRemotableClass* cls, QString& ns, QString& xmlName) const;
  bool InfoToURI(const QString& typeName, QString& ns, QString& xmlName) const;
  // The class registered for an XML type; with `base`, only a class derived from
  // it (a fault class and its data twin share namespace and XML name).
  const TRemotableClass* URIToClass(const QString& ns, const QString& xmlName,
                                    const TRemotableClass* base = nullptr) const;
  // The class registered under a type name; null for other kinds of type.
  const TRemotableClass* TypeClass(const QString& typeName) const;
  bool IsRegistered(const QString& typeName) const;
  int RegistrationCount(const QString& typeName) const;
  // Changes with every registration: what was worked out from the
  // registrations before is stale.
  [[nodiscard]] quint64 Generation() const { return FGeneration.load(std::memory_order_acquire); }

  // The XML name of a member: its ExtName (asked of the class, then of its bases),
  // else the internal name. Enumeration values: the bare text.
  QString ExternalPropName(const TRemotableClass* cls, const QString& internalName) const;
  QString ArrayItemName(const TRemotableClass* cls, const QString& internalName) const;
  QString PropNamespace(const TRemotableClass* cls, const QString& internalName) const;
  QString EnumValueText(const QString& enumType, const QString& value) const;

 private:
  struct Entry {
    QString ns;
    QString name;
    QString externalName;
    const TRemotableClass* cls = nullptr;  // RegisterXSClass only
    int count = 0;
  };
  // A member's registered text, with its [Name="value"] option read once:
  // replies ask for member names all the time.
  struct Prop {
    QString text;
    QString optionName;  // null: the text is no option
    QString optionValue;
  };
  QString propOption(const TRemotableClass* cls, const QString& internalName,
                     const QString& option) const;

  // A member's option as asked of a class: every reply asks again for each of
  // its members. Forgotten at each registration.
  struct PropQuestion {
    const TRemotableClass* cls;
    QString name;
    QString option;
    bool operator==(const PropQuestion&) const = default;
  };
  friend size_t qHash(const PropQuestion& q, size_t seed) {
    return qHashMulti(seed, q.cls, q.name, q.option);
  }

  mutable QMutex FMutex;
  QHash<QString, Entry> FTypes;
  QHash<QString, QHash<QString, Prop>> FProps;  // type -> internal -> its text
  mutable QHash<PropQuestion, QString> FAnswers;
  std::atomic<quint64> FGeneration{0};
};

// A SOAP fault reply as an error: Message is the fault string, or the XML of
// the detail, or the XML of the whole fault. The service's fault classes derive
// from it and are registered like contracts, so that a detail can be read into one.
class ERemotableException : public Exception, public TRemotable {
 public:
  static const TRemotableClass Class;
  const TRemotableClass* ClassType() const override { return &Class; }

  ERemotableException(QString message, QString faultCode = QString(),
                      QString faultActor = QString(), QString faultDetail = QString())
      : Exception(std::move(message)),
        FaultCode(std::move(faultCode)),
        FaultActor(std::move(faultActor)),
        FaultDetail(std::move(faultDetail)) {}
  QString FaultCode;
  QString FaultActor;
  QString FaultDetail;
};

// Transport failures: refused or dropped connections, TLS, HTTP errors, time-outs.
class ESoapHttpError : public Exception {
 public:
  using Exception::Exception;
};

// The service did not answer within a time-out: a service that has stopped
// answering, which every later call would wait for again.
class ESoapTimeout : public ESoapHttpError {
 public:
  using ESoapHttpError::ESoapHttpError;
};

namespace vx::soap {

// Writes a contract's members below the current element of `w`, in member order,
// only the specified ones (required ones always); attribute members first, as
// attributes of that element.
void writeMembers(QXmlStreamWriter& w, TRemotable& obj);
// Fills a contract from the attributes and children of `e` through its setters.
void readMembers(const XmlElement& e, TRemotable& obj);
// The same from the element the cursor stands on, read to its end.
void readMembers(XmlCursor& c, TRemotable& obj);

// Texts for traces: the content of every Password element replaced.
QByteArray maskPasswords(const QByteArray& xml);

}  // namespace vx::soap
