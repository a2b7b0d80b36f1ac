/*
 * Turns calls on two service interfaces into SOAP requests and their replies into objects or
 * exceptions. A binding writes the operation and its parameters through Request, looks up the SOAP
 * action and hands both to THTTPRIO, which adds the envelope and headers and sends them through
 * HttpsClient or the Transport hook. The reply is parsed once with a cursor, and a reader callback
 * picks the result out on the way. Headers must be added before each call, because building a
 * request clears them. Send must come before Take, which reads the reply of the call left pending.
 * The type names and namespaces this relies on are registered when the unit is loaded.
 */
#include "service/OstrelService.h"

#include <QHash>
#include <QLoggingCategory>
#include <QXmlStreamWriter>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "service/HttpsClient.h"
#include "service/OstrelCatalogue.h"

// With the threshold at warnings, the debug lines below stay silent until the category is enabled,
// and their arguments, password masking included, are not evaluated.
Q_LOGGING_CATEGORY(lcSoap, "vx.service.soap", QtWarningMsg)

using namespace vx::soap;

// A record points to its parent's record by address, which is fixed before any initialiser runs,
// so the order of these definitions does not matter.
const TRemotableClass AcsKeySaveData::Class{"AcsKeySaveData", &TRemotable::Class};
const TRemotableClass AcsKeyInfo::Class{"AcsKeyInfo", &AcsKeySaveData::Class};
const TRemotableClass VariableInfo::Class{"VariableInfo", &TRemotable::Class};
const TRemotableClass Exception_::Class{"Exception_", &TRemotable::Class};

// Contract classes name their own base in the list, while the fault classes further down share
// ERemotableException, the base that raiseDeclaredFault asks the registry for.
#define VX_CLASS_RECORD(Name, Base) const TRemotableClass Name::Class{#Name, &Base::Class};
VX_EXCEPTION_CONTRACTS(VX_CLASS_RECORD)
#undef VX_CLASS_RECORD

#define VX_FAULT_RECORD(Name) const TRemotableClass Name::Class{#Name, &ERemotableException::Class};
VX_FAULT_CLASSES(VX_FAULT_RECORD)
#undef VX_FAULT_RECORD

#define VX_MEMBER(kind, name) \
  v.kind(TMemberInfo{#name, mfOptional | mfNillable, &F##name##_Specified}, F##name)
#define VX_MEMBER_NOT_NIL(kind, name) \
  v.kind(TMemberInfo{#name, mfOptional, &F##name##_Specified}, F##name)

void AcsKeySaveData::Members(TMemberVisitor& v) {
  // Members are visited in alphabetical order, the default order of a data contract's members; put
  // a new one in its alphabetical place.
  VX_MEMBER(Text, CardTypeID);
  VX_MEMBER(String, CardTypeName);
  VX_MEMBER(String, Description);
  VX_MEMBER(DateTime, EndDate);
  VX_MEMBER(Bytes, Finger1_Image);
  VX_MEMBER(Bytes, Finger1_Template);
  VX_MEMBER(Bytes, Finger2_Image);
  VX_MEMBER(Bytes, Finger2_Template);
  VX_MEMBER(Bytes, Finger3_Image);
  VX_MEMBER(Bytes, Finger3_Template);
  VX_MEMBER(Bytes, Finger4_Image);
  VX_MEMBER(Bytes, Finger4_Template);
  VX_MEMBER(Bytes, Finger5_Image);
  VX_MEMBER(Bytes, Finger5_Template);
  // KeyNumber may be left out but has no nil form, unlike its neighbours, so it lacks the nillable
  // flag.
  VX_MEMBER_NOT_NIL(Int64, KeyNumber);
  // The trailing underscore is internal: externalNames registers this member as "Name".
  VX_MEMBER(String, Name_);
  VX_MEMBER(DateTime, StartDate);
}

void AcsKeyInfo::Members(TMemberVisitor& v) {
  // The base class's members come first, then the class's own, as data contracts order inherited
  // members.
  AcsKeySaveData::Members(v);
  VX_MEMBER(Text, AcsEmployeeId);
  // These three may be absent but not nil.
  VX_MEMBER_NOT_NIL(DateTime, AssignmentModificationDateTime);
  VX_MEMBER_NOT_NIL(Integer, IndexNumber);
  VX_MEMBER_NOT_NIL(Boolean, IsLost);
}

void VariableInfo::Members(TMemberVisitor& v) {
  // Name_ has the external name "Name" here too.
  VX_MEMBER(String, Name_);
  VX_MEMBER(String, Value);
}

#undef VX_MEMBER
#undef VX_MEMBER_NOT_NIL

// FactoryType is an attribute of the element, not a child element, hence mfAttribute. The macro is
// shared by Exception_ and the fault classes.
#define VX_FACTORY_TYPE                                                                 \
  v.Text(TMemberInfo{"FactoryType", mfOptional | mfAttribute, &FFactoryType_Specified}, \
         FFactoryType)

void Exception_::Members(TMemberVisitor& v) {
  VX_FACTORY_TYPE;
}

#define VX_FAULT_MEMBERS(Name)            \
  void Name::Members(TMemberVisitor& v) { \
    VX_FACTORY_TYPE;                      \
  }
// Gives each fault class in the list the same Members, with FactoryType as the one member visited.
VX_FAULT_CLASSES(VX_FAULT_MEMBERS)
#undef VX_FAULT_MEMBERS
#undef VX_FACTORY_TYPE

namespace {

// The catalogued classes that have a C++ type.
QHash<QString, const TRemotableClass*> builtClasses() {
  // Keyed by the class name, so that classRecords can tell which catalogue entries already have a
  // record.
  QHash<QString, const TRemotableClass*> out;
  auto add = [&](const TRemotableClass& c) { out.insert(QString::fromLatin1(c.Name), &c); };
  add(AcsKeySaveData::Class);
  add(AcsKeyInfo::Class);
  add(VariableInfo::Class);
  add(Exception_::Class);
#define VX_ADD_CONTRACT(Name, Base) add(Name::Class);
  VX_EXCEPTION_CONTRACTS(VX_ADD_CONTRACT)
#undef VX_ADD_CONTRACT
#define VX_ADD_FAULT(Name) add(Name::Class);
  VX_FAULT_CLASSES(VX_ADD_FAULT)
#undef VX_ADD_FAULT
  return out;
}

// Records for the classes without a C++ type; the bases are linked once all exist.
QHash<QString, const TRemotableClass*> classRecords() {
  // A deque does not move its elements on push_back, so the pointers taken below stay valid as it
  // grows; a vector would break them. It is static because the registry goes on using the records
  // after this returns.
  static std::deque<TRemotableClass> records;  // stable addresses for the registry
  QHash<QString, const TRemotableClass*> classes = builtClasses();
  QHash<QString, TRemotableClass*> own;
  for (const TCatalogueType& t : OstrelTypes()) {
    // A class with a C++ type keeps its own record, so the address the registry returns equals
    // Name::Class, which the raisers table is keyed by.
    if (t.Kind != TCatalogueKind::Class || classes.contains(QLatin1String(t.Name))) continue;
    // The parent is provisional: it stays TRemotable for classes without a base and is replaced in
    // the second pass for the others.
    records.push_back({t.Name, &TRemotable::Class});
    classes.insert(QString::fromLatin1(t.Name), &records.back());
    own.insert(QString::fromLatin1(t.Name), &records.back());
  }
  // A second pass is needed because a base may stand later in the catalogue than its derived
  // class. Base must name a class known here, since an unknown name would set Parent to null.
  for (const TCatalogueType& t : OstrelTypes())
    if (TRemotableClass* rec = own.value(QLatin1String(t.Name)); rec && t.Base)
      rec->Parent = classes.value(QLatin1String(t.Base));
  return classes;
}

// The member and value names the client knows that differ from the internal
// ones; each is registered right after its type.
QMultiHash<QString, std::pair<QString, QString>> externalNames() {
  // For example, ext("Name") gives [ExtName="Name"].
  const auto ext = [](const char* n) { return QStringLiteral("[ExtName=\"%1\"]").arg(n); };
  // A multi-hash, because one type can have several renamed members: AccessPointSortType gets
  // Name_ and Type_, FieldType gets three values.
  QMultiHash<QString, std::pair<QString, QString>> m;
  for (const char* c : {"AcsKeySaveData", "VariableInfo"}) m.insert(c, {"Name_", ext("Name")});
  for (const char* c : {"LogMessage", "DriverEventNotification", "KeyKeeperCommandResult"})
    m.insert(c, {"Message_", ext("Message")});
  for (const char* c : {"DoorRelays", "LResourcePropertyValues", "ClaimSaveData"})
    m.insert(c, {"Type_", ext("Type")});
  // This sets the element name of the array's items, not the name of the member itself.
  m.insert("AcsEmployeeSlim", {"Keys", QStringLiteral("[ArrayItemName=\"AcsKeyInfo\"]")});
  m.insert("Exception_",
           {"FactoryType", QStringLiteral("[Namespace=\"%1\"]").arg(kSerializationNs)});
  // Enumeration values that clash with reserved words travel without the underscore.
  for (const char* e :
       {"AccessLevelSortedColumn", "BranchSortedColumn", "CardTypeSortedColumn",
        "DictionaryElementSortedColumn", "EmployeePositionSortedColumn", "GroupTypeSearch",
        "UserGroupSortedColumn", "VehicleSortColumn", "VehicleTypeSearch",
        "WorkScheduleSortedColumn", "WorkZoneSortedColumn", "AccessPointSortType"})
    m.insert(e, {"Name_", "Name"});
  m.insert("AccessPointSortType", {"Type_", "Type"});
  m.insert("LogMessageSortedColumn", {"Message_", "Message"});
  // The internal value is the plain name with an underscore added, so String_ stands for String.
  for (const char* v : {"String", "Integer", "Double"})
    m.insert("FieldType", {QString::fromLatin1(v) + '_', v});
  m.insert("Extension", {"Word_", "Word"});
  m.insert("SqlDbType", {"SmallInt_", "SmallInt"});
  return m;
}

void registerCatalogue() {
  auto& r = TRemotableTypeRegistry::instance();
  // The one type in the service namespace follows its setting as read at start-up.
  const QString serviceNs = vx::ServiceSettings::fromEnvironment().Namespace;
  // Both tables are made before the loop, so that parents are linked before the first class is
  // registered.
  const auto classes = classRecords();
  const auto members = externalNames();
  for (const TCatalogueType& t : OstrelTypes()) {
    // Namespace is an index into the namespace table, so the two tables must be kept in step.
    const QString ns = NamespaceUri(OstrelNamespaces()[t.Namespace], serviceNs);
    const QString name = QString::fromLatin1(t.XmlName ? t.XmlName : t.Name);
    // A null ExternalName becomes a null string, meaning that no separate external name is given.
    const QString ext = QString::fromLatin1(t.ExternalName);
    // Classes are registered with their record, which can be matched to a C++ type; enumerations,
    // sequences and other types go by name alone.
    if (t.Kind == TCatalogueKind::Class)
      r.RegisterXSClass(classes.value(QLatin1String(t.Name)), ns, name, ext);
    else
      r.RegisterXSInfo(QString::fromLatin1(t.Name), ns, name, ext);
    // The lookup uses the internal Name, as externalNames does, even for a type registered under
    // another XML name.
    for (const auto& [member, spec] : members.values(QLatin1String(t.Name)))
      r.RegisterExternalPropName(QString::fromLatin1(t.Name), member, spec);
  }
}

}  // namespace

void RegisterOstrelServiceTypes() {
  RegisterSoapSecurityTypes();
  static std::once_flag once;
  // Later calls return at once, and a call from another thread during the first waits for it to
  // end. If the registration throws, the flag stays unset and the next call tries again.
  std::call_once(once, registerCatalogue);
}

namespace {
// The registrations are made when the unit is loaded, before any call.
const bool registeredAtLoad = (RegisterOstrelServiceTypes(), true);
}  // namespace

// Builds namespace, contract and operation joined by slashes. With namespace urn:x, Connect of
// IOstrelService gives urn:x/ILDataService/Connect, or urn:x/IOstrelService/Connect if its entry
// has SessionAction set. A name missing from the catalogue throws before anything is sent.
QString OstrelSoapAction(const QString& ns, const QString& interfaceName,
                         const QString& operation) {
  const TCatalogueInterface* itf = FindOstrelInterface(interfaceName);
  const TCatalogueOperation* op = itf ? FindOstrelOperation(*itf, operation) : nullptr;
  if (!op)
    throw std::invalid_argument("no operation " + operation.toStdString() + " in " +
                                interfaceName.toStdString());
  QString action = ns;
  // The namespace setting may or may not end in a slash; either way exactly one is added or kept.
  if (!action.endsWith(QLatin1Char('/'))) action += QLatin1Char('/');
  return action + QLatin1String(op->SessionAction ? itf->Name : itf->ActionContract) +
         QLatin1Char('/') + operation;
}

// ---- stub --------------------------------------------------------------------

THTTPRIO::THTTPRIO(std::shared_ptr<vx::HttpsClient> client, QString serviceNamespace)
    : Namespace(std::move(serviceNamespace)), FClient(std::move(client)) {
  // Repeats the load-time registration in case a stub is constructed before this unit's own
  // initialisers have run.
  RegisterOstrelServiceTypes();
}

void THTTPRIO::AddHeader(const TSOAPHeader* header) {
  // Just the pointer is kept, so the header must outlive the building of the next envelope.
  // MakeRequest then empties the list.
  FHeaders.push_back(header);
}

QByteArray THTTPRIO::BuildEnvelope(const std::function<void(QXmlStreamWriter&)>& body) const {
  // Written into a string and encoded once at the end: into a device, the
  // writer converts and writes every token on its own. It names no encoding
  // in the declaration of a string, so that is written here.
  QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  QXmlStreamWriter w(&out);
  // Declared before the first element, the prefixes land on the Envelope and hold for everything
  // inside it.
  w.writeNamespace(kEnvelopeNs, QStringLiteral("s"));
  w.writeNamespace(kXsiNs, QStringLiteral("i"));
  w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
  if (FHeaders.size() == 1) {
    // The one header of every call comes as text made once per session.
    w.writeCharacters(QString());  // ends the envelope's start tag
    // The writer appends to this same string, so the text lands inside the Envelope, ahead of the
    // Body. The writer does not know of it, so it must be a complete, closed Header element that
    // uses the prefixes declared above.
    out += FHeaders.front()->EnvelopeHeader();
  } else if (!FHeaders.empty()) {
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Header"));
    for (const TSOAPHeader* h : FHeaders) h->Write(w);
    w.writeEndElement();
  }
  w.writeStartElement(kEnvelopeNs, QStringLiteral("Body"));
  // The callback must close each element it opens, or the end tags below would close its elements
  // instead of Body and Envelope.
  body(w);
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  return out.toUtf8();
}

namespace {

// The writer's envelope start tag, with the namespaces every call declares.
const QByteArray& envelopeHead() {
  // The text depends on constants alone, so one copy serves every stub.
  static const QByteArray head = [] {
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    QXmlStreamWriter w(&out);
    w.writeNamespace(kEnvelopeNs, QStringLiteral("s"));
    w.writeNamespace(kXsiNs, QStringLiteral("i"));
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
    // Writing empty text makes the writer put out the closing bracket of the start tag, which it
    // otherwise holds back in case more attributes follow.
    w.writeCharacters(QString());
    return out.toUtf8();
  }();
  return head;
}

// Starts the envelope's writer as BuildEnvelope does, so that the same
// namespaces are in force for what follows.
void openEnvelope(QXmlStreamWriter& w) {
  // Callers cut this opening off again. It is written so that the writer knows the prefixes and
  // does not declare them a second time on the part that is kept.
  w.writeNamespace(kEnvelopeNs, QStringLiteral("s"));
  w.writeNamespace(kXsiNs, QStringLiteral("i"));
  w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
  w.writeCharacters(QString());
}

}  // namespace

// Joins UTF-8 pieces instead of running the writer over the whole envelope. The pieces must add up
// to what the writer would give, so a change to the other BuildEnvelope belongs here as well.
QByteArray THTTPRIO::BuildEnvelope(const TBody& body) const {
  // The Body's start tag depends on the operations' namespace alone, so it is kept until a call
  // brings a different one. This const method changes the kept text without a lock, so a stub
  // serves one caller at a time.
  if (FBodyOpen.isEmpty() || FBodyNs != body.Ns) {
    QString out;
    QXmlStreamWriter w(&out);
    openEnvelope(w);
    // Marks the end of the Envelope's start tag; what comes after it is the part kept.
    const qsizetype from = out.size();
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Body"));
    // Written after the start element, the default namespace is declared on Body itself, so
    // operation and parameter elements need no prefix.
    w.writeDefaultNamespace(body.Ns);
    w.writeCharacters(QString());
    FBodyOpen = QStringView(out).mid(from).toUtf8();
    FBodyNs = body.Ns;
  }
  QByteArray header;
  if (FHeaders.size() == 1) {
    // A single header brings its own ready UTF-8 text. Several headers have to share one Header
    // element, so they go through the writer below.
    header = FHeaders.front()->EnvelopeHeaderUtf8();
  } else if (!FHeaders.empty()) {
    QString out;
    QXmlStreamWriter w(&out);
    openEnvelope(w);
    const qsizetype from = out.size();
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Header"));
    for (const TSOAPHeader* h : FHeaders) h->Write(w);
    w.writeEndElement();
    header = QStringView(out).mid(from).toUtf8();
  }
  // The prefix must match the one in envelopeHead, and the line break is the one writeEndDocument
  // adds.
  static const QByteArray tail = "</s:Body></s:Envelope>\n";
  const QByteArray& head = envelopeHead();
  QByteArray out;
  // Reserving the exact total lets the five appends run without another allocation.
  out.reserve(head.size() + header.size() + FBodyOpen.size() + body.Xml.size() + tail.size());
  out.append(head);
  out.append(header);
  out.append(FBodyOpen);
  // Inserted as it stands, so body.Xml must already be escaped, well-formed UTF-8; Request
  // produces it that way.
  out.append(body.Xml);
  out.append(tail);
  return out;
}

namespace {

// Picks the first useful text: a faultstring that is not blank, then the detail as XML, then the
// whole fault, so that the message is not lost when the server sends no faultstring.
QString faultMessage(const XmlElement& fault) {
  const XmlElement* s = fault.child(QStringLiteral("faultstring"));
  if (s && !s->text.trimmed().isEmpty()) return s->text;
  if (const XmlElement* d = fault.child(QStringLiteral("detail"))) return d->toXml();
  return fault.toXml();
}

using FaultRaiser = void (*)(const ERemotableException&, const XmlElement&);

// Throws with the static type E, so callers can catch the particular fault class. One instance per
// class gives plain function pointers, which lets the class be chosen at run time.
template <class E>
[[noreturn]] void raiseAs(const ERemotableException& f, const XmlElement& detail) {
  E e(f.Message, f.FaultCode, f.FaultActor, f.FaultDetail);
  // The common fault fields come from f; the class's own members are read from the detail's
  // element.
  readMembers(detail, e);
  throw e;
}

// Raises the service's fault class named by the detail's element, if it is one.
void raiseDeclaredFault(const ERemotableException& f, const XmlElement* detail) {
  // Keyed by the address of the class record, so no names are compared once the registry has found
  // the class.
  static const QHash<const TRemotableClass*, FaultRaiser> raisers{
#define VX_RAISER(Name) {&Name::Class, &raiseAs<Name>},
      VX_FAULT_CLASSES(VX_RAISER)
#undef VX_RAISER
  };
  // Returning without a throw tells the caller to raise the general exception.
  if (!detail || detail->children.empty()) return;
  // Just the first child of detail is considered; its namespace and name together decide the
  // class.
  const XmlElement& d = *detail->children.front();
  const TRemotableClass* cls =
      TRemotableTypeRegistry::instance().URIToClass(d.ns, d.name, &ERemotableException::Class);
  // An unknown element, or a class outside the fault list, gives a null raiser, and the function
  // returns normally.
  if (const FaultRaiser raise = raisers.value(cls)) raise(f, d);
}

}  // namespace

namespace {

// What a reply holds, read as it is parsed.
struct ReplyParts {
  bool envelope = false;  // an envelope with a Body
  std::unique_ptr<XmlElement> fault;
  std::exception_ptr readError;  // of the result: raised only after the checks
  // Empty when the reply parsed without error.
  QString xmlError;
};

// The Body of the envelope (its first), the first Fault in it, and the Body's
// first child handed to `read`, when given.
ReplyParts readReply(const QByteArray& data, const THTTPRIO::TReplyReader* read) {
  ReplyParts out;
  XmlCursor c(data);
  // The argument of nextChild is the depth of the parent: 0 for the document, 1 for the Envelope,
  // 2 for the Body. A root that is not the expected Envelope leaves envelope false.
  if (c.nextChild(0) && c.ns() == kEnvelopeNs && c.name() == QLatin1String("Envelope")) {
    while (c.nextChild(1)) {
      // Skips the Header and anything else beside the Body; the Body is recognised by its local
      // name.
      if (c.name() != QLatin1String("Body")) continue;
      out.envelope = true;
      for (bool first = true; c.nextChild(2); first = false) {
        // A Fault is found at any position in the Body and goes by its local name. When it is the
        // first child, the reader is not called at all.
        if (!out.fault && c.name() == QLatin1String("Fault")) {
          out.fault = c.element();
        } else if (first && read && *read) {
          // The exception is held back so that parsing goes on: a Fault or an XML error further on
          // takes precedence over a reader's complaint.
          try {
            (*read)(c);
          } catch (...) {
            out.readError = std::current_exception();
          }
        }
      }
      break;
    }
  }
  // Asked even when no envelope was found, so that text that is not XML is reported as malformed
  // and not merely as lacking an envelope.
  out.xmlError = c.finish();
  return out;
}

}  // namespace

vx::HttpsRequest THTTPRIO::MakeRequest(const QString& soapAction, const QByteArray& envelope) {
  // The envelope is already built when this runs, because it is an argument. Clearing before the
  // checks keeps headers of a rejected call out of the next one.
  FHeaders.clear();  // they travel with this call only
  // Either way of sending will do, so a stub with a Transport needs no client.
  if (!FClient && !Transport) throw ESoapHttpError(QStringLiteral("No transport"));
  if (URL.isEmpty()) throw ESoapHttpError(QStringLiteral("No service address"));

  vx::HttpsRequest req;
  // The address is parsed again just when its text changes; URL is a public setting that may
  // change between calls.
  if (FUrlText != URL || FUrlText.isNull()) {
    FUrl = QUrl(URL);
    FUrlText = URL;
  }
  req.Url = FUrl;
  if (!req.Url.isValid()) throw ESoapHttpError(QStringLiteral("Invalid service address: ") + URL);
  // SOAP 1.1 wants the action as a quoted string, so the quotes are part of the header's value.
  req.Headers = {{"Content-Type", "text/xml; charset=utf-8"},
                 {"SOAPAction", "\"" + soapAction.toUtf8() + "\""}};
  req.Body = envelope;
  req.ConnectTimeout = ConnectTimeout;
  req.SendTimeout = SendTimeout;
  req.ReceiveTimeout = ReceiveTimeout;
  // The copy that goes to the log passes through maskPasswords; the request itself is untouched.
  qCDebug(lcSoap).noquote() << "request" << soapAction
                            << QString::fromUtf8(maskPasswords(envelope));
  return req;
}

namespace {

// Hands the reply's result to `read`; raises faults, HTTP errors and
// malformed replies, then an error of `read`.
void readResponse(const vx::HttpsResponse& resp, const THTTPRIO::TReplyReader& read) {
  qCDebug(lcSoap).noquote() << "reply" << resp.Status
                            << QString::fromUtf8(maskPasswords(resp.Body));

  // The 2xx range counts as success. The order of the checks below decides which error the caller
  // sees when several apply.
  const bool ok = resp.Status >= 200 && resp.Status < 300;
  ReplyParts reply;
  // A blank body is not parsed. With status 200 it ends as "not a SOAP envelope", with 500 as the
  // HTTP error.
  if (!QByteArrayView(resp.Body).trimmed().isEmpty()) {
    // On an error status no reader is passed, so the body is searched for a Fault but no result is
    // filled in.
    reply = readReply(resp.Body, ok ? &read : nullptr);
    if (!reply.xmlError.isEmpty()) {
      if (ok) throw ESoapHttpError(QStringLiteral("Malformed SOAP reply: ") + reply.xmlError);
      // For example, a 502 with an HTML page: whatever was parsed of it is dropped, a partial
      // Fault too, and the HTTP status is reported below.
      reply = ReplyParts();  // an error page, not a reply
    }
  }
  // A Fault is raised whatever the status, before the status is looked at, since it says more than
  // "HTTP 500".
  if (const XmlElement* fault = reply.fault.get()) {
    const XmlElement* code = fault->child(QStringLiteral("faultcode"));
    const XmlElement* actor = fault->child(QStringLiteral("faultactor"));
    const XmlElement* detail = fault->child(QStringLiteral("detail"));
    const ERemotableException f(faultMessage(*fault), code ? code->text : QString(),
                                actor ? actor->text : QString(),
                                detail ? detail->toXml() : QString());
    // Returns if the detail names no declared fault class; then the general exception is thrown.
    raiseDeclaredFault(f, detail);
    throw f;
  }
  if (!ok)
    throw ESoapHttpError(
        QStringLiteral("HTTP %1 %2").arg(resp.Status).arg(QString::fromLatin1(resp.Reason)));
  if (!reply.envelope) throw ESoapHttpError(QStringLiteral("The reply is not a SOAP envelope"));
  // Raised last, once the reply is known to be a fault-free, well-formed envelope.
  if (reply.readError) std::rethrow_exception(reply.readError);
}

}  // namespace

void THTTPRIO::Invoke(const QString& soapAction,
                      const std::function<void(QXmlStreamWriter&)>& body,
                      const TReplyReader& read) {
  // The envelope is built first, as an argument, while the headers are still listed; MakeRequest
  // clears them.
  const vx::HttpsRequest req = MakeRequest(soapAction, BuildEnvelope(body));
  // A set Transport takes the place of the client. Otherwise FClient is not null, as MakeRequest
  // has checked.
  readResponse(Transport ? Transport(req) : FClient->post(req), read);
}

void THTTPRIO::Invoke(const QString& soapAction, const TBody& body, const TReplyReader& read) {
  const vx::HttpsRequest req = MakeRequest(soapAction, BuildEnvelope(body));
  readResponse(Transport ? Transport(req) : FClient->post(req), read);
}

void THTTPRIO::Send(const QString& soapAction,
                    const std::function<void(QXmlStreamWriter&)>& body) {
  // Capturing by reference is fine because SendEnvelope runs the lambda before it returns.
  SendEnvelope(soapAction, [&] { return BuildEnvelope(body); });
}

void THTTPRIO::Send(const QString& soapAction, const TBody& body) {
  SendEnvelope(soapAction, [&] { return BuildEnvelope(body); });
}

// Takes the envelope as a function so that a failure to build it is caught here as well. A failure
// is stored and not thrown; Take raises it, so the caller handles errors of both halves in one
// place.
void THTTPRIO::SendEnvelope(const QString& soapAction,
                            const std::function<QByteArray()>& envelope) {
  Sent sent;
  try {
    const vx::HttpsRequest req = MakeRequest(soapAction, envelope());
    if (Transport) {
      // A Transport returns the whole reply at once, so it is kept here until Take.
      sent.reply = std::make_shared<vx::HttpsResponse>(Transport(req));
    } else {
      FClient->begin(req);
      // Set after begin() has succeeded, so that Take and Discard do not turn to the client for a
      // request that failed to go out.
      sent.viaClient = true;
    }
  } catch (...) {
    sent.error = std::current_exception();
  }
  FSent = std::move(sent);
}

void THTTPRIO::Discard() {
  // Only a request that went through the client has a connection to give up; a stored reply or
  // error is simply dropped.
  if (FSent && FSent->viaClient) FClient->discard();
  FSent.reset();
}

void THTTPRIO::Take(const TReplyReader& read) {
  // Needs a Send before it, and one Send allows one Take.
  if (!FSent) throw ESoapHttpError(QStringLiteral("No service call is pending"));
  // The pending call is moved out and cleared before anything can throw, so after a failed Take
  // the stub is ready for another Send.
  const Sent sent = std::move(*FSent);
  FSent.reset();
  if (sent.error) std::rethrow_exception(sent.error);
  // Without an error the reply is either still with the client or stored by SendEnvelope, so the
  // pointer is set here.
  readResponse(sent.viaClient ? FClient->finish() : *sent.reply, read);
}

std::unique_ptr<XmlElement> THTTPRIO::Invoke(const QString& soapAction,
                                             const std::function<void(QXmlStreamWriter&)>& body) {
  std::unique_ptr<XmlElement> out;
  // Copies the Body's first child as a tree. The result stays null when the Body is empty.
  Invoke(soapAction, body, [&](XmlCursor& c) { out = c.element(); });
  return out;
}

// ---- operations ----------------------------------------------------------------

namespace {

// Appends `v` as character data, escaped as the writer escapes it. Plain
// ASCII, the common case, is copied; anything else is escaped by the writer
// itself.
void appendText(QByteArray& out, QStringView v) {
  const qsizetype at = out.size();
  // Makes room for one byte per character, which is exact for plain ASCII and is undone below
  // otherwise.
  out.resize(at + v.size());
  char* p = out.data() + at;
  for (const QChar ch : v) {
    const char16_t c = ch.unicode();
    // Outside the range of space to tilde, or one of the five XML special characters. Tabs and
    // line breaks also count as not plain, so the writer decides how they come out.
    if (c < 0x20 || c > 0x7e || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
      // Drops what was copied so far and starts the value over: for O'Neil the O is already in
      // place when the apostrophe is met.
      out.truncate(at);
      QString s;
      QXmlStreamWriter w(&s);
      // The writer needs an open element to put text in. This dummy one is cut off by starting at
      // from.
      w.writeStartElement(QStringLiteral("x"));
      w.writeCharacters(QString());
      const qsizetype from = s.size();
      w.writeCharacters(v.toString());
      out.append(QStringView(s).mid(from).toUtf8());
      return;
    }
    *p++ = char(c);
  }
}

// Writes the wrapped operation element and its parameters as UTF-8, as the
// writer would inside the envelope's Body, whose default namespace is the
// operations'. Parameter names are ASCII.
class Request {
 public:
  // The start tag is left open on purpose: whether it ends as a self-closed element or with a
  // bracket depends on whether a parameter follows. out, ns and op are held by reference and must
  // outlive this object.
  Request(QByteArray& out, const QString& ns, const QString& op)
      : FOut(out), FNs(ns), FOp(op) {
    FOut += '<';
    FOut += FOp.toLatin1();
  }
  // Closes the operation's element.
  void finish() {
    // No parameter was written, as for Connect, so the element closes itself.
    if (FEmpty) {
      FOut += "/>";
      return;
    }
    FOut += "</";
    FOut += FOp.toLatin1();
    FOut += '>';
  }

  void text(QByteArrayView name, QStringView value) {
    open();
    tag(name);
    appendText(FOut, value);
    endTag(name);
  }
  // Lower-case true and false are the XML Schema forms of a boolean.
  void boolean(QByteArrayView name, bool v) { text(name, v ? u"true" : u"false"); }
  void integer(QByteArrayView name, qint64 v) { text(name, QString::number(v)); }
  // Relies on the prefix i that the Envelope declares for the schema-instance namespace.
  void nil(QByteArrayView name) {
    open();
    FOut += '<';
    FOut += name;
    FOut += " i:nil=\"true\"/>";
  }
  // A null pointer goes out as nil, while an empty string goes out as an empty element; the two
  // are kept apart.
  void string(QByteArrayView name, const TXSString* v) {
    if (v)
      text(name, v->Text);
    else
      nil(name);
  }
  void contract(QByteArrayView name, TRemotable* obj) {
    if (!obj) return nil(name);
    open();
    // Through the writer, inside the same elements and namespaces as in
    // the envelope, so that its members come out as they always have.
    QString s;
    // A second writer repeats the surrounding elements so that it has the same namespaces in
    // force. Its output up to from is thrown away.
    QXmlStreamWriter w(&s);
    w.writeNamespace(kEnvelopeNs, QStringLiteral("s"));
    w.writeNamespace(kXsiNs, QStringLiteral("i"));
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
    w.writeStartElement(kEnvelopeNs, QStringLiteral("Body"));
    w.writeDefaultNamespace(FNs);
    w.writeStartElement(FNs, FOp);
    w.writeCharacters(QString());
    // Taken after the operation's start tag is closed, so the kept text begins with the parameter
    // element.
    const qsizetype from = s.size();
    QString cns, cname;
    // The registry supplies the namespace of the object's actual class, and the members are
    // written in that namespace under prefix a. The element itself stays in the operations'
    // namespace.
    TRemotableTypeRegistry::instance().ClassToURI(obj->ClassType(), cns, cname);
    w.writeStartElement(FNs, QString::fromLatin1(name));
    w.writeNamespace(cns, QStringLiteral("a"));
    writeMembers(w, *obj);
    // Closes the parameter alone. The elements around it are left open because their text is not
    // used.
    w.writeEndElement();
    FOut += QStringView(s).mid(from).toUtf8();
  }
  void guids(QByteArrayView name, const ArrayOfguid* ids) {
    // A null list is sent as nil, an empty one as an element without items.
    if (!ids) return nil(name);
    open();
    // Converted once; it is a constant, so it goes into the attribute without escaping.
    static const QByteArray arraysNs = kArraysNs.toUtf8();
    FOut += '<';
    FOut += name;
    FOut += " xmlns:b=\"";
    FOut += arraysNs;
    if (ids->isEmpty()) {
      FOut += "\"/>";
      return;
    }
    FOut += "\">";
    for (const QString& id : *ids) {
      // Items carry prefix b, declared on the list element just written.
      FOut += "<b:guid>";
      appendText(FOut, id);
      FOut += "</b:guid>";
    }
    endTag(name);
  }

 private:
  // Ends the operation's start tag before its first parameter.
  void open() {
    // Called ahead of each parameter, but just the first call writes the bracket.
    if (!FEmpty) return;
    FOut += '>';
    FEmpty = false;
  }
  void tag(QByteArrayView name) {
    FOut += '<';
    FOut += name;
    FOut += '>';
  }
  void endTag(QByteArrayView name) {
    FOut += "</";
    FOut += name;
    FOut += '>';
  }

  QByteArray& FOut;
  // Both are references, so the strings must stay alive until finish(); Binding::body sees to
  // that.
  const QString& FNs;
  const QString& FOp;
  bool FEmpty = true;
};

// Stands the cursor, which stands on an operation's wrapper, on the result
// element in it; false when the result is absent or nil.
bool toResultNamed(XmlCursor& c, const QString& name) {
  // The depth is noted before moving, since the cursor leaves the wrapper with the first
  // nextChild. Elements ahead of the result are passed over.
  const int wrapper = c.depth();
  while (c.nextChild(wrapper))
    if (c.name() == name) return !c.isNil();
  return false;
}

bool toResult(XmlCursor& c, const QString& op) {
  // GenerateKey, for example, looks for GenerateKeyResult.
  return toResultNamed(c, op + QStringLiteral("Result"));
}

template <typename T>
std::unique_ptr<T> readContract(XmlCursor& c) {
  // The cursor must stand on the object's element; its members are read from there.
  auto obj = std::make_unique<T>();
  readMembers(c, *obj);
  return obj;
}

// The operation's result, when it has one, as a contract.
template <typename T>
THTTPRIO::TReplyReader contractResult(const QString& op, std::unique_ptr<T>& out) {
  // Holds op and out by reference, so both must outlive the reader. If the result is absent or
  // nil, out is left as it was, which is null in the callers here.
  return [&op, &out](XmlCursor& c) {
    if (toResult(c, op)) out = readContract<T>(c);
  };
}

// Shared base of the two bindings: joins a stub with an interface name and turns an operation with
// its parameters into a body and an action.
class Binding {
 protected:
  Binding(std::shared_ptr<THTTPRIO> rio, QString iface)
      : FRio(std::move(rio)), FIface(std::move(iface)) {}

  // Without a reader the reply is still waited for and checked, so an operation with no result
  // reports faults and HTTP errors all the same.
  void call(const QString& op, const std::function<void(Request&)>& params,
            const THTTPRIO::TReplyReader& read = nullptr) {
    const THTTPRIO::TBody b = body(op, params);
    FRio->Invoke(action(op), b, read);
  }

  // The request of `call` alone; its reply is read by FRio->Take.
  void send(const QString& op, const std::function<void(Request&)>& params) {
    const THTTPRIO::TBody b = body(op, params);
    FRio->Send(action(op), b);
  }

 private:
  THTTPRIO::TBody body(const QString& op, const std::function<void(Request&)>& params) const {
    // The namespace is copied into the body so that Request can refer to it while writing, even
    // though it comes from a changeable field of the stub.
    THTTPRIO::TBody b{FRio->Namespace, {}};
    b.Xml.reserve(256);
    Request r(b.Xml, b.Ns, op);
    if (params) params(r);
    // Needed even without parameters, as it closes the operation's element.
    r.finish();
    return b;
  }
  // The operation's SOAP action, worked out once per namespace.
  QString action(const QString& op) {
    // Actions contain the namespace, so a change of the stub's Namespace discards them; the null
    // test covers the first call.
    if (FActionsNs != FRio->Namespace || FActionsNs.isNull()) {
      FActions.clear();
      FActionsNs = FRio->Namespace;
    }
    auto it = FActions.constFind(op);
    if (it == FActions.constEnd())
      it = FActions.insert(op, OstrelSoapAction(FActionsNs, FIface, op));
    return *it;
  }
  QString FActionsNs;
  QHash<QString, QString> FActions;

 protected:
  std::shared_ptr<THTTPRIO> FRio;  // keeps the stub alive
  QString FIface;
};

class OstrelServiceBinding : public IOstrelService, Binding {
 public:
  explicit OstrelServiceBinding(std::shared_ptr<THTTPRIO> rio)
      : Binding(std::move(rio), QStringLiteral("IOstrelService")) {}

  guid Connect() override {
    // A named local, because the reader refers to it until the call returns.
    const QString op = QStringLiteral("Connect");
    guid id;
    call(op, nullptr, [&](XmlCursor& c) {
      // An absent or nil result leaves the guid empty.
      if (toResult(c, op)) id = c.text();
    });
    return id;
  }
  void Disconnect(const guid& connectionId) override {
    call(QStringLiteral("Disconnect"),
         [&](Request& r) { r.text("connectionId", connectionId); });
  }
  std::unique_ptr<VariableInfo> GetVariable(const TXSString* name_) override {
    const QString op = QStringLiteral("GetVariable");
    std::unique_ptr<VariableInfo> var;
    call(op, [&](Request& r) { r.string("name", name_); },
         contractResult(op, var));
    return var;
  }
  qint64 GenerateKey() override {
    const QString op = QStringLiteral("GenerateKey");
    // Stays 0 if the reply holds no result, which the caller cannot tell from a returned 0.
    qint64 v = 0;
    call(op, nullptr, [&](XmlCursor& c) {
      if (!toResult(c, op)) return;
      const QString text = c.text();
      bool ok = false;
      // Surrounding blanks are accepted, so " 42 " gives 42, while "12a" or a number beyond 64
      // bits throws. readReply holds that exception until the reply has been checked.
      v = text.trimmed().toLongLong(&ok);
      if (!ok) throw Exception(QStringLiteral("Invalid integer value: ") + text);
    });
    return v;
  }
  ArrayOfAcsKeyInfo GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(
      const guid& employeeId, bool withLost, bool includeRemovedEmployees) override {
    ArrayOfAcsKeyInfo keys;
    // The blocking call and the Send and Take pair use the same name, parameters and reader, so
    // both ways send the same request and read the same list.
    call(kKeysOp, keysParams(employeeId, withLost, includeRemovedEmployees), keysReader(keys));
    return keys;
  }
  void SendGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(
      const guid& employeeId, bool withLost, bool includeRemovedEmployees) override {
    // Returns once the request is out or its failure is stored; the matching Take must follow on
    // the same stub.
    send(kKeysOp, keysParams(employeeId, withLost, includeRemovedEmployees));
  }
  ArrayOfAcsKeyInfo TakeGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees() override {
    ArrayOfAcsKeyInfo keys;
    FRio->Take(keysReader(keys));
    return keys;
  }

 private:
  inline static const QString kKeysOp =
      QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");
  // Spelled out because Take is not given an operation name to derive it from.
  inline static const QString kKeysResult =
      QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployeesResult");

  static std::function<void(Request&)> keysParams(const guid& employeeId, bool withLost,
                                                  bool includeRemovedEmployees) {
    // employeeId is held by reference, which is enough because the body is written before call or
    // send returns.
    return [&employeeId, withLost, includeRemovedEmployees](Request& r) {
      r.text("employeeId", employeeId);
      r.boolean("withLost", withLost);
      r.boolean("includeRemovedEmployees", includeRemovedEmployees);
    };
  }
  static THTTPRIO::TReplyReader keysReader(ArrayOfAcsKeyInfo& keys) {
    return [&keys](XmlCursor& c) {
      // Without a result the list stays empty, and so looks the same as an employee without keys.
      if (!toResultNamed(c, kKeysResult)) return;
      // The list's depth is fixed before the loop, because reading an entry moves the cursor
      // deeper.
      const int list = c.depth();
      while (c.nextChild(list))
        if (c.name() == QLatin1String("AcsKeyInfo"))
          keys.push_back(c.isNil() ? nullptr : readContract<AcsKeyInfo>(c));
    };
  }
};

class OstrelConfigurationBinding : public IOstrelConfigurationService, Binding {
 public:
  explicit OstrelConfigurationBinding(std::shared_ptr<THTTPRIO> rio)
      : Binding(std::move(rio), QStringLiteral("IOstrelConfigurationService")) {}

  std::unique_ptr<AcsKeyInfo> AssignAcsKeyForEmployee(const guid& employeeId, int indexNumber,
                                                      AcsKeySaveData* keyData,
                                                      bool partOfCreateOperation) override {
    // The two assign operations take the same parameters and give the same result; only the
    // operation name differs.
    return assign(QStringLiteral("AssignAcsKeyForEmployee"), employeeId, indexNumber, keyData,
                  partOfCreateOperation);
  }
  std::unique_ptr<AcsKeyInfo> ForceAssignAcsKeyForEmployee(const guid& employeeId, int indexNumber,
                                                           AcsKeySaveData* keyData,
                                                           bool partOfCreateOperation) override {
    return assign(QStringLiteral("ForceAssignAcsKeyForEmployee"), employeeId, indexNumber, keyData,
                  partOfCreateOperation);
  }
  void ReindexKeys(const guid& employeeId) override {
    call(QStringLiteral("ReindexKeys"),
         [&](Request& r) { r.text("employeeId", employeeId); });
  }
  void MoveEmployeesToGroup(const guid& groupId, const ArrayOfguid* employeesIDs) override {
    call(QStringLiteral("MoveEmployeesToGroup"), [&](Request& r) {
      r.text("groupId", groupId);
      // A null list goes out as nil and an empty one as an empty element, as guids() writes them.
      r.guids("employeesIDs", employeesIDs);
    });
  }
  void LockAcsEmployee(const ArrayOfguid* ids, bool isLocked) override {
    call(QStringLiteral("LockAcsEmployee"), [&](Request& r) {
      r.guids("ids", ids);
      r.boolean("isLocked", isLocked);
    });
  }

 private:
  std::unique_ptr<AcsKeyInfo> assign(const QString& op, const guid& employeeId, int indexNumber,
                                     AcsKeySaveData* keyData, bool partOfCreateOperation) {
    std::unique_ptr<AcsKeyInfo> key;
    call(
        op,
        [&](Request& r) {
          // Parameters go out in the order written here, which follows the method's signature; a
          // wrapped SOAP operation expects a fixed order.
          r.text("employeeId", employeeId);
          r.integer("indexNumber", indexNumber);
          r.contract("keyData", keyData);
          r.boolean("partOfCreateOperation", partOfCreateOperation);
        },
        contractResult(op, key));
    // Null when the service returns no key or a nil one.
    return key;
  }
};

std::shared_ptr<THTTPRIO> bindStub(bool useWsdl, const QString& addr, std::shared_ptr<THTTPRIO> rio,
                                   const vx::ServiceSettings& settings, const QString& port) {
  // Without a stub, the binding gets a new one with its own client and thus its own connection.
  // The settings are used in this case alone; a stub passed in keeps its own client and namespace.
  if (!rio)
    rio =
        std::make_shared<THTTPRIO>(std::make_shared<vx::HttpsClient>(settings), settings.Namespace);
  if (useWsdl) {
    // Reading the service description at run time is not supported; the
    // bindings are compiled in.
    rio->WSDLLocation = addr;
    // The fields are set before the throw, so a caller who passed a stub finds there what was
    // asked for.
    rio->Service = QStringLiteral("OstrelService");
    rio->Port = port;
    throw ESoapHttpError(QStringLiteral("Binding by service description is not supported"));
  }
  // This changes the stub that was passed in. If two bindings share one stub, both use the address
  // given last, and they share its pending call as well.
  rio->URL = addr;
  return rio;
}

}  // namespace

std::shared_ptr<IOstrelService> GetIOstrelService(bool UseWSDL, const QString& Addr,
                                                  std::shared_ptr<THTTPRIO> HTTPRIO,
                                                  const vx::ServiceSettings& settings) {
  // The binding shares ownership of the stub, so it stays usable after the caller lets go of its
  // own pointer.
  return std::make_shared<OstrelServiceBinding>(
      bindStub(UseWSDL, Addr, std::move(HTTPRIO), settings,
               QStringLiteral("BasicHttpBinding_IOstrelService")));
}

std::shared_ptr<IOstrelConfigurationService> GetIOstrelConfigurationService(
    bool UseWSDL, const QString& Addr, std::shared_ptr<THTTPRIO> HTTPRIO,
    const vx::ServiceSettings& settings) {
  // The port name differs from the other interface's, but it is stored only when binding by
  // service description is asked for, which throws.
  return std::make_shared<OstrelConfigurationBinding>(
      bindStub(UseWSDL, Addr, std::move(HTTPRIO), settings,
               QStringLiteral("BasicHttpBinding_IOstrelConfigurationService")));
}
