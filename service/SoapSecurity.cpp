/*
 * Writes the security header that goes into each request envelope and stamps it with fresh times.
 * SetTimes() must run before each send; Write() then turns the fields into XML under names looked
 * up in the type registry, and TSOAPHeader wraps that in an envelope and cuts out the Header
 * element. Security keeps this text split around its two time stamps in FText, so that a later
 * call joins the pieces with new times. Both the text and the UTF-8 form share FText, which is
 * changed without a lock from const methods.
 */
#include "service/SoapSecurity.h"

#include <QXmlStreamWriter>
#include <mutex>

const TRemotableClass TSOAPHeader::Class{"TSOAPHeader", &TRemotable::Class};
// TXSDateTime does not derive from TRemotable, so the parent chain of Created and Expires ends at
// once.
const TRemotableClass Created::Class{"Created", nullptr};
const TRemotableClass Expires::Class{"Expires", nullptr};
const TRemotableClass Timestamp::Class{"Timestamp", &TRemotable::Class};
const TRemotableClass AttributedString::Class{"AttributedString", &TRemotable::Class};
const TRemotableClass UsernameToken::Class{"UsernameToken", &TRemotable::Class};
const TRemotableClass Security::Class{"Security", &TSOAPHeader::Class};

void RegisterSoapSecurityTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace vx::soap;
    auto& r = TRemotableTypeRegistry::instance();
    r.RegisterXSClass(&Security::Class, kSecextNs, QStringLiteral("Security"));
    r.RegisterXSClass(&Timestamp::Class, kUtilityNs, QStringLiteral("Timestamp"));
    r.RegisterXSClass(&Created::Class, kUtilityNs, QStringLiteral("Created"));
    r.RegisterXSClass(&Expires::Class, kUtilityNs, QStringLiteral("Expires"));
    r.RegisterXSClass(&UsernameToken::Class, kSecextNs, QStringLiteral("UsernameToken"));
    // An enum and a QString alias have no TRemotableClass, so tTimestampFault and Id are
    // registered by type name.
    r.RegisterXSInfo(QStringLiteral("tTimestampFault"), kUtilityNs,
                     QStringLiteral("tTimestampFault"));
    // Has to follow the registration of its type, or the name would be dropped. The colon cannot
    // stand in a C++ identifier, hence the mapping.
    r.RegisterExternalPropName(QStringLiteral("tTimestampFault"),
                               QStringLiteral("wsu_MessageExpired"),
                               QStringLiteral("wsu:MessageExpired"));
    r.RegisterXSInfo(QStringLiteral("Id"), kUtilityNs, QStringLiteral("Id"));
    r.RegisterXSClass(&AttributedString::Class, kSecextNs, QStringLiteral("AttributedString"));
  });
}

// Both times come from the same `now`: 10:00:00.000 gives an Expires of 10:05:00.000.
void Security::SetTimes(const QDateTime& now) {
  if (!Timestamp) Timestamp = std::make_unique<::Timestamp>();
  // Every call stamps its header: the values are kept and set anew.
  if (Timestamp->Created)
    Timestamp->Created->AsDateTime = now;
  else
    Timestamp->Created = std::make_unique<::Created>(now);
  if (Timestamp->Expires)
    Timestamp->Expires->AsDateTime = now.addSecs(300);
  else
    Timestamp->Expires = std::make_unique<::Expires>(now.addSecs(300));
}

namespace {

// Does not pass on whether the class was found, so it must be registered before.
QString nsOf(const TRemotableClass* cls, QString* name = nullptr) {
  QString ns, n;
  TRemotableTypeRegistry::instance().ClassToURI(cls, ns, n);
  if (name) *name = n;
  return ns;
}

}  // namespace

void Security::Write(QXmlStreamWriter& w) const {
  // Registered once and never again: looked up once, not on every call.
  struct Names {
    QString secName, tsName, ctName, exName, utName, secNs, tsNs, ctNs, exNs, utNs;
    Names() {
      // Must come first: the lookups below read what it registers.
      RegisterSoapSecurityTypes();
      secNs = nsOf(&Security::Class, &secName);
      tsNs = nsOf(&Timestamp::Class, &tsName);
      ctNs = nsOf(&Created::Class, &ctName);
      exNs = nsOf(&Expires::Class, &exName);
      utNs = nsOf(&UsernameToken::Class, &utName);
    }
  };
  static const Names n;

  // The caller's Header start tag is still open here, so both declarations land on it; after the
  // next writeStartElement() they would land on Security.
  w.writeNamespace(n.secNs, QStringLiteral("o"));
  w.writeNamespace(n.tsNs, QStringLiteral("u"));
  w.writeStartElement(n.secNs, n.secName);
  if (MustUnderstand)
    w.writeAttribute(vx::soap::kEnvelopeNs, QStringLiteral("mustUnderstand"), QStringLiteral("1"));
  if (!Actor.isEmpty()) w.writeAttribute(vx::soap::kEnvelopeNs, QStringLiteral("actor"), Actor);
  // keepText() relies on the time stamp coming before the token, whose text is free.
  if (Timestamp) {
    w.writeStartElement(n.tsNs, n.tsName);
    if (Timestamp->Created) w.writeTextElement(n.ctNs, n.ctName, Timestamp->Created->NativeToXS());
    if (Timestamp->Expires) w.writeTextElement(n.exNs, n.exName, Timestamp->Expires->NativeToXS());
    w.writeEndElement();
  }
  if (UsernameToken) {
    w.writeStartElement(n.utNs, n.utName);
    w.writeTextElement(n.secNs, QStringLiteral("Username"), UsernameToken->Username);
    w.writeTextElement(n.secNs, QStringLiteral("Password"), UsernameToken->Password);
    w.writeEndElement();
  }
  w.writeEndElement();
}

QString TSOAPHeader::EnvelopeHeader() const {
  using namespace vx::soap;
  // Inside an envelope as THTTPRIO writes it, so that the same namespaces are
  // in force.
  QString out;
  QXmlStreamWriter w(&out);
  w.writeNamespace(kEnvelopeNs, QStringLiteral("s"));
  w.writeNamespace(kXsiNs, QStringLiteral("i"));
  w.writeStartElement(kEnvelopeNs, QStringLiteral("Envelope"));
  w.writeCharacters(QString());  // ends the envelope's start tag
  // Without the empty characters written before, the envelope's closing '>' would come out with
  // the Header tag and lead the result.
  const qsizetype from = out.size();
  w.writeStartElement(kEnvelopeNs, QStringLiteral("Header"));
  Write(w);
  w.writeEndElement();
  return out.mid(from);
}

QByteArray TSOAPHeader::EnvelopeHeaderUtf8() const {
  return EnvelopeHeader().toUtf8();
}

// Compares all that Write() reads except the times; a new field written there must be compared
// here too, or a stale header is sent.
bool Security::textIsCurrent() const {
  const bool token = UsernameToken != nullptr;
  return FText.valid && FText.mustUnderstand == MustUnderstand && FText.actor == Actor &&
         FText.token == token &&
         (!token ||
          (FText.username == UsernameToken->Username && FText.password == UsernameToken->Password));
}

bool Security::keepText(const QString& created, const QString& expires) const {
  if (textIsCurrent()) return true;
  const bool token = UsernameToken != nullptr;
  const QString username = token ? UsernameToken->Username : QString();
  const QString password = token ? UsernameToken->Password : QString();
  // The qualified call avoids the override, which would come back here.
  const QString whole = TSOAPHeader::EnvelopeHeader();
  // The time stamp comes before the token, so the first of each text is
  // the element's.
  const qsizetype c = whole.indexOf(QLatin1Char('>') + created + QLatin1Char('<')) + 1;
  // A failed search gives -1 + 1 = 0. With the '>' before Created at index 200, c is 201; a text
  // of 29 characters ends at 230, where the search for Expires starts, so equal times are still
  // told apart.
  const qsizetype e =
      c > 0 ? whole.indexOf(QLatin1Char('>') + expires + QLatin1Char('<'), c + created.size()) + 1
            : 0;
  if (e <= 0) {
    FText.valid = false;
    return false;
  }
  // Filled by position, in the order of Text's members.
  FText = Text{true,
               MustUnderstand,
               token,
               Actor,
               username,
               password,
               whole.left(c),
               whole.mid(c + created.size(), e - c - created.size()),
               whole.mid(e + expires.size()),
               {},
               {},
               {}};
  // The cuts fall beside '>' and '<', so the pieces encode to the same bytes as the whole.
  FText.headUtf8 = FText.head.toUtf8();
  FText.betweenUtf8 = FText.between.toUtf8();
  FText.tailUtf8 = FText.tail.toUtf8();
  return true;
}

QString Security::EnvelopeHeader() const {
  const QString created =
      Timestamp && Timestamp->Created ? Timestamp->Created->NativeToXS() : QString();
  const QString expires =
      Timestamp && Timestamp->Expires ? Timestamp->Expires->NativeToXS() : QString();
  // An empty text would be searched as "><", which matches between any two adjacent tags.
  if (created.isEmpty() || expires.isEmpty()) return TSOAPHeader::EnvelopeHeader();
  if (!keepText(created, expires)) return TSOAPHeader::EnvelopeHeader();
  return FText.head + created + FText.between + expires + FText.tail;
}

QByteArray Security::EnvelopeHeaderUtf8() const {
  // The time stamps as ASCII straight into the bytes; anything out of the
  // ordinary goes the way of the text.
  char created[40];
  char expires[40];
  const qsizetype nc =
      Timestamp && Timestamp->Created ? vx::soap::formatDateTimeTo(Timestamp->Created->AsDateTime, created) : 0;
  const qsizetype ne =
      Timestamp && Timestamp->Expires ? vx::soap::formatDateTimeTo(Timestamp->Expires->AsDateTime, expires) : 0;
  // The QString copies are made only when the kept text has to be built again.
  if (nc == 0 || ne == 0 ||
      (!textIsCurrent() && !keepText(QString::fromLatin1(created, nc), QString::fromLatin1(expires, ne))))
    return EnvelopeHeader().toUtf8();
  QByteArray out;
  out.reserve(FText.headUtf8.size() + nc + FText.betweenUtf8.size() + ne + FText.tailUtf8.size());
  out.append(FText.headUtf8);
  // The length is passed because formatDateTimeTo() reports it and promises no terminating zero.
  out.append(created, nc);
  out.append(FText.betweenUtf8);
  out.append(expires, ne);
  out.append(FText.tailUtf8);
  return out;
}

// Takes the credentials unchecked. The header is reused for a whole session, so SetTimes() must be
// called again before later calls.
std::unique_ptr<Security> NewSecurityHeader(const QString& login, const QString& password,
                                            const QDateTime& now) {
  auto h = std::make_unique<Security>();
  h->MustUnderstand = false;
  h->UsernameToken = std::make_unique<::UsernameToken>();
  h->UsernameToken->Username = login;
  h->UsernameToken->Password = password;
  h->SetTimes(now);
  return h;
}
