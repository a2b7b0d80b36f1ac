// What travels on the wire: the security header, the ten requests as the
// service double receives them, the data contracts and the registrations that
// shape them.
#include <gtest/gtest.h>

#include <QXmlStreamWriter>
#include <functional>

#include "ServiceTestUtil.h"
#include "platform/DateTime.h"
#include "service/HttpsClient.h"
#include "service/OstrelService.h"
#include "service/SoapSecurity.h"

using namespace servicetest;

namespace {

// The offset is fixed at 3 * 3600 seconds, so the expected texts read
// 2024-03-10T09:15:30.250+03:00 whatever time zone the machine is in. Golden XML further down
// repeats this time and times derived from it, so a change here has to be carried into those
// texts.
const QDateTime kNow(QDate(2024, 3, 10), QTime(9, 15, 30, 250), Qt::OffsetFromUTC, 3 * 3600);

// The header is written inside an open root element because its declarations of the prefixes o and
// u land on the element around it, as the expected texts show. In a whole request that element is
// s:Header.
QString headerXml(const Security& h) {
  QString out;
  QXmlStreamWriter w(&out);
  w.writeStartElement(QStringLiteral("root"));
  h.Write(w);
  w.writeEndElement();
  return out;
}

// One expected registration. The type name serves both as the key to look up and as the XML name
// expected back. The namespace is held by reference, so an entry has to name a string that lives
// as long as the array does.
struct RegisteredType {
  const char* type;
  const QString& ns;
};

// Each type is registered once, under its own name in its namespace.
template <size_t N>
void expectRegistered(TRemotableTypeRegistry& r, const RegisteredType (&types)[N]) {
  for (const auto& c : types) {
    QString ns, name;
    // A failed ASSERT leaves only this helper, so the calling test goes on with its remaining
    // checks.
    ASSERT_TRUE(r.InfoToURI(c.type, ns, name)) << c.type;
    EXPECT_EQ(ns, c.ns) << c.type;
    EXPECT_EQ(name, QString::fromLatin1(c.type));
    // Several tests call the register functions on the one registry of the process, so a count of
    // 1 also shows that repeated calls do not add a type again.
    EXPECT_EQ(r.RegistrationCount(c.type), 1) << c.type;
  }
}

// Writes one contract object as an element of its own. Registration comes first because the
// element's name and namespace are looked up in the registry by the object's class, not taken from
// the C++ type name.
QString contractXml(TRemotable& obj) {
  RegisterOstrelServiceTypes();
  QString out;
  QXmlStreamWriter w(&out);
  QString ns, name;
  TRemotableTypeRegistry::instance().ClassToURI(obj.ClassType(), ns, name);
  // Declared before the start element is opened, both prefixes end up on that element, in this
  // order. The expected texts compare character by character and depend on it.
  w.writeNamespace(ns, QStringLiteral("a"));
  w.writeNamespace(vx::soap::kXsiNs, QStringLiteral("i"));
  w.writeStartElement(ns, name);
  vx::soap::writeMembers(w, obj);
  w.writeEndElement();
  return out;
}

}  // namespace

// Checks the text form and the way back from it. Milliseconds are padded to three digits, so 7
// becomes .007 and none becomes .000. An offset of -(5 * 3600 + 1800) seconds is written as
// -05:30, and UTC as Z instead of +00:00.
TEST(SoapWire, DateTimeTextCarriesMillisecondsAndOffset) {
  struct Case {
    QDateTime t;
    const char* text;
  } cases[] = {
      {kNow, "2024-03-10T09:15:30.250+03:00"},
      {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 7), Qt::OffsetFromUTC, -(5 * 3600 + 1800)),
       "2023-12-31T23:59:59.007-05:30"},
      {QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC), "2024-01-02T03:04:05.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vx::soap::formatDateTime(c.t), QString::fromLatin1(c.text));
    // QDateTime compares moments in time, so equality here does not show that the offset survived.
    // The next test compares the offset and wall time separately.
    EXPECT_EQ(vx::soap::parseDateTime(QString::fromLatin1(c.text)), c.t) << c.text;
  }
  // The service writes seven fractional digits.
  EXPECT_EQ(vx::soap::parseDateTime("2024-03-10T09:15:30.2500000+03:00"), kNow);
}

// Texts with an offset are read as Qt's own ISO reader reads them: the same wall
// time, offset and kind of time, or invalid alike.
TEST(SoapWire, DateTimeTextsReadAsQtReadsThem) {
  // The expected result is computed by Qt for each text instead of being listed, so valid and
  // invalid texts can stand side by side. They cover the ends of the year range, leap days,
  // out-of-range minutes and offsets, missing punctuation and a letter O in place of a zero.
  for (const char* text : {
           "2024-03-10T09:15:30.250+03:00", "2024-03-10T09:15:30.250-03:30",
           "2024-03-10T09:15:30.250+00:00", "2024-03-10T09:15:30.250-00:00",
           "2024-03-10T09:15:30.250Z", " 2024-03-10T09:15:30.250Z\n", "0001-01-01T00:00:00.000Z",
           "9999-12-31T23:59:59.999+14:00", "2024-02-29T12:00:00.000+01:00",
           "2023-02-29T12:00:00.000+01:00",  // no such day
           "2024-03-10T24:00:00.000+03:00",  // the end of the day
           "2024-03-10T09:60:30.250+03:00", "2024-03-10T09:15:30.250+15:00",
           "2024-03-10T09:15:30.250+03:60", "2024-03-10T09:15:30.250+0300",
           "2024-03-10T09:15:30.25+03:00", "2024-03-10 09:15:30.250+03:00",
           "2024-03-1OT09:15:30.250+03:00", "2024-03-10T09:15:30.250X"}) {
    const QString s = QString::fromLatin1(text);
    // Only Qt's reader gets the trimmed text. parseDateTime is handed the blanks and the line
    // break as they are and has to cope with them itself.
    const QDateTime qt = QDateTime::fromString(s.trimmed(), Qt::ISODateWithMs);
    if (!qt.isValid()) {
      // Each carries an offset or is no time at all: not a local wall clock either.
      EXPECT_FALSE(vx::soap::parseDateTime(s).isValid()) << text;
      continue;
    }
    const QDateTime t = vx::soap::parseDateTime(s);
    EXPECT_EQ(t, qt) << text;
    // Equality alone would accept 06:15:30.250Z for 09:15:30.250+03:00, as both are the same
    // moment. The kind of time, offset, date and time are therefore compared one by one.
    EXPECT_EQ(t.timeSpec(), qt.timeSpec()) << text;
    EXPECT_EQ(t.offsetFromUtc(), qt.offsetFromUtc()) << text;
    EXPECT_EQ(t.date(), qt.date()) << text;
    EXPECT_EQ(t.time(), qt.time()) << text;
  }
}

// Runs both clocks under two time zones. The clocks are functions, not stored values, so that each
// is read while the zone under test is in force.
TEST(SoapWire, LocalTimesUseTheLocalOffset) {
  // A local-time value and the fixed-offset stamp the service calls use.
  const std::function<QDateTime()> clocks[] = {[] { return QDateTime::currentDateTime(); },
                                               [] { return vx::currentLocalStamp(); }};
  for (const auto& now : clocks) {
    {
      // With a zero offset the text must end in Z, for a local-time value as well as for a
      // fixed-offset stamp.
      ScopedTimeZone tz("UTC0");
      const auto h = NewSecurityHeader("u", "p", now());
      EXPECT_TRUE(h->Timestamp->Created->NativeToXS().endsWith('Z'));
      EXPECT_TRUE(h->Timestamp->Expires->NativeToXS().endsWith('Z'));
    }
    {
      // In POSIX zone strings the sign counts westwards, so XST-03 lies three hours east of UTC
      // and gives +03:00.
      ScopedTimeZone tz("XST-03");
      const auto h = NewSecurityHeader("u", "p", now());
      EXPECT_TRUE(h->Timestamp->Created->NativeToXS().endsWith("+03:00"))
          << h->Timestamp->Created->NativeToXS().toStdString();
      EXPECT_TRUE(h->Timestamp->Expires->NativeToXS().endsWith("+03:00"));
    }
  }
}

// The expiry is five minutes after creation: 09:15:30.250 becomes 09:20:30.250 with the same
// offset. The password holds a < to show that it is escaped as text.
TEST(SoapWire, SecurityHeader) {
  struct Case {
    const char* login;
    const char* password;
    const char* xml;
  } cases[] = {
      {"operator", "s3cr<t", R"(
        <root xmlns:o="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
              xmlns:u="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">
        <o:Security>
          <u:Timestamp>
            <u:Created>2024-03-10T09:15:30.250+03:00</u:Created>
            <u:Expires>2024-03-10T09:20:30.250+03:00</u:Expires>
          </u:Timestamp>
          <o:UsernameToken>
            <o:Username>operator</o:Username>
            <o:Password>s3cr&lt;t</o:Password>
          </o:UsernameToken>
        </o:Security></root>)"},
      // An empty password still sends the token.
      {"operator", "", R"(
        <root xmlns:o="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
              xmlns:u="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">
        <o:Security>
          <u:Timestamp>
            <u:Created>2024-03-10T09:15:30.250+03:00</u:Created>
            <u:Expires>2024-03-10T09:20:30.250+03:00</u:Expires>
          </u:Timestamp>
          <o:UsernameToken>
            <o:Username>operator</o:Username>
            <o:Password></o:Password>
          </o:UsernameToken>
        </o:Security></root>)"},
  };
  for (const auto& c : cases) {
    const auto h = NewSecurityHeader(c.login, c.password, kNow);
    // The golden text is compacted first. That drops the blanks between tags and turns the line
    // break between the two namespace declarations into a single blank, as the writer puts it.
    EXPECT_EQ(headerXml(*h), compact(c.xml));
  }
}

TEST(SoapWire, SecurityRegistrations) {
  RegisterSoapSecurityTypes();
  auto& r = TRemotableTypeRegistry::instance();
  const RegisteredType cases[] = {
      {"Security", vx::soap::kSecextNs},      {"Timestamp", vx::soap::kUtilityNs},
      {"Created", vx::soap::kUtilityNs},      {"Expires", vx::soap::kUtilityNs},
      {"UsernameToken", vx::soap::kSecextNs}, {"tTimestampFault", vx::soap::kUtilityNs},
      {"Id", vx::soap::kUtilityNs},           {"AttributedString", vx::soap::kSecextNs}};
  expectRegistered(r, cases);
  // A C++ identifier cannot hold a colon, so the enum value is registered with a separate text for
  // the wire.
  EXPECT_EQ(r.EnumValueText("tTimestampFault", "wsu_MessageExpired"), "wsu:MessageExpired");

  AttributedString s;
  EXPECT_FALSE(s.Id_Specified());
  // The flag records that the setter was called, not that there is content: even a null string
  // switches it on.
  s.SetId(QString());
  EXPECT_TRUE(s.Id_Specified());
}

TEST(SoapWire, ContractRegistrationsAndMemberNames) {
  RegisterOstrelServiceTypes();
  auto& r = TRemotableTypeRegistry::instance();
  const RegisteredType cases[] = {
      {"AcsKeySaveData", vx::soap::kKeysNs},    {"AcsKeyInfo", vx::soap::kKeysNs},
      {"ArrayOfAcsKeyInfo", vx::soap::kKeysNs}, {"VariableInfo", vx::soap::kEntityNs},
      {"guid", vx::soap::kSerializationNs},     {"ArrayOfguid", vx::soap::kArraysNs}};
  expectRegistered(r, cases);
  // The derived contract inherits its base's member names.
  EXPECT_EQ(r.ExternalPropName(&AcsKeyInfo::Class, "Name_"), "Name");
  // The trailing underscore belongs to the C++ member alone. A lookup by that name gives the wire
  // name without it, while KeyNumber, which is the same in both places, comes back unchanged.
  EXPECT_EQ(r.ExternalPropName(&VariableInfo::Class, "Name_"), "Name");
  EXPECT_EQ(r.ExternalPropName(&AcsKeyInfo::Class, "KeyNumber"), "KeyNumber");
  // A member registration for a type that is not registered is ignored.
  r.RegisterExternalPropName("NotRegisteredType", "Name_", "[ExtName=\"Name\"]");
  EXPECT_FALSE(r.IsRegistered("NotRegisteredType"));
}

// The head stops before the end of the start tag, so each body begins with the rest of that tag:
// "/>" for an object with nothing set, ">" and the members otherwise. Members come out in schema
// order whatever the order of the setters. Three states are kept apart: never set writes nothing,
// an empty text writes an empty element, and a null object writes i:nil.
TEST(SoapWire, KeyContractWritesOnlySpecifiedMembersInSchemaOrder) {
  const QString head = QStringLiteral(
      "<a:AcsKeySaveData xmlns:a=\"http://schemas.datacontract.org/2004/07/"
      "Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"");
  struct Case {
    const char* name;
    std::function<void(AcsKeySaveData&)> set;
    const char* body;
  } cases[] = {
      {"nothing set", [](AcsKeySaveData&) {}, "/>"},
      {"key only", [](AcsKeySaveData& k) { k.SetKeyNumber(42); },
       "><a:KeyNumber>42</a:KeyNumber></a:AcsKeySaveData>"},
      {"dates set before the number",
       [](AcsKeySaveData& k) {
         k.SetStartDate(std::make_unique<TXSDateTime>(kNow));
         // 365 days after 10 March 2024 is 10 March 2025, because the leap day of 2024 has already
         // passed.
         k.SetEndDate(std::make_unique<TXSDateTime>(kNow.addDays(365)));
         k.SetKeyNumber(7);
       },
       "><a:EndDate>2025-03-10T09:15:30.250+03:00</a:EndDate><a:KeyNumber>7</a:KeyNumber>"
       "<a:StartDate>2024-03-10T09:15:30.250+03:00</a:StartDate></a:AcsKeySaveData>"},
      {"name travels without the underscore, empty text as an empty element",
       [](AcsKeySaveData& k) {
         k.SetName_(std::make_unique<TXSString>("Card"));
         // The text object exists but its string is null. That still counts as an empty text and
         // must not turn into i:nil, which stands for a null object.
         k.SetDescription(std::make_unique<TXSString>(QString()));
       },
       "><a:Description></a:Description><a:Name>Card</a:Name></a:AcsKeySaveData>"},
      {"a nil object is written as nil", [](AcsKeySaveData& k) { k.SetCardTypeName(nullptr); },
       "><a:CardTypeName i:nil=\"true\"/></a:AcsKeySaveData>"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh object, since a member stays specified once its setter has run.
    AcsKeySaveData k;
    c.set(k);
    EXPECT_EQ(contractXml(k), head + QString::fromLatin1(c.body)) << c.name;
  }
}

// Reads a reply into an object and checks values, flags and pointers. The root element is called
// r, so readMembers goes by the children and does not ask for the contract's own element name. The
// unknown child must be passed over without an error.
TEST(SoapWire, ContractsReadBack) {
  const char* xml = R"(
    <r xmlns:a="http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys"
       xmlns:i="http://www.w3.org/2001/XMLSchema-instance">
      <a:CardTypeID>0f3c</a:CardTypeID>
      <a:CardTypeName i:nil="true"/>
      <a:EndDate>2025-01-31T00:00:00+05:00</a:EndDate>
      <a:KeyNumber>9000000001</a:KeyNumber>
      <a:Name>Main card</a:Name>
      <a:AcsEmployeeId>e1</a:AcsEmployeeId>
      <a:IndexNumber>2</a:IndexNumber>
      <a:Unknown>ignored</a:Unknown>
    </r>)";
  const auto e = vx::soap::parseXml(compact(xml).toUtf8());
  AcsKeyInfo k;
  vx::soap::readMembers(*e, k);
  EXPECT_EQ(k.CardTypeID(), "0f3c");
  // A nil element sets the flag but leaves the pointer null, which tells it from an absent member,
  // whose flag stays off. Code that reads a pointer member has to check the pointer even when the
  // flag is on.
  EXPECT_TRUE(k.CardTypeName_Specified());
  EXPECT_EQ(k.CardTypeName(), nullptr);
  ASSERT_NE(k.EndDate(), nullptr);
  // The text has no fraction of a second, and this too must be accepted.
  EXPECT_EQ(k.EndDate()->AsDateTime,
            QDateTime(QDate(2025, 1, 31), QTime(0, 0), Qt::OffsetFromUTC, 5 * 3600));
  // The number is beyond the 32-bit range, so it shows that key numbers are read and held as
  // 64-bit values.
  EXPECT_EQ(k.KeyNumber(), 9000000001LL);
  ASSERT_NE(k.Name_(), nullptr);
  EXPECT_EQ(k.Name_()->Text, "Main card");
  EXPECT_EQ(k.AcsEmployeeId(), "e1");
  EXPECT_EQ(k.IndexNumber(), 2);
  // Absent members keep their flag off and their empty value.
  EXPECT_FALSE(k.StartDate_Specified());
  EXPECT_EQ(k.StartDate(), nullptr);
  EXPECT_FALSE(k.IsLost_Specified());
  EXPECT_FALSE(k.IsLost());
  EXPECT_FALSE(k.Description_Specified());
  // ... and are not sent again.
  EXPECT_FALSE(contractXml(k).contains("StartDate"));

  // The prefix is bound to a namespace other than the contract's, yet the member is still read:
  // elements are matched by local name. A text that is no number throws, so it cannot be mistaken
  // for a key number of 0.
  const auto bad = vx::soap::parseXml("<r xmlns:a=\"x\"><a:KeyNumber>twelve</a:KeyNumber></r>");
  AcsKeyInfo k2;
  EXPECT_THROW(vx::soap::readMembers(*bad, k2), Exception);
}

// A key read as the reply is parsed: a member given twice keeps its last
// value, and of several values that are not valid the first in the reply's
// order is the one reported, whatever the order of the members.
TEST(SoapWire, KeyValuesReadInTheReplysOrder) {
  RegisterOstrelServiceTypes();
  struct Case {
    const char* name;
    const char* members;
    qint64 keyNumber;    // when no error
    const char* error;   // the message, or null
  } cases[] = {
      {"plain", "<a:KeyNumber>5</a:KeyNumber><a:IsLost>true</a:IsLost>", 5, nullptr},
      {"given twice", "<a:KeyNumber>5</a:KeyNumber><a:KeyNumber>6</a:KeyNumber>", 6, nullptr},
      {"unknown members passed over", "<a:Other>x</a:Other><a:KeyNumber>7</a:KeyNumber>", 7,
       nullptr},
      {"an invalid value before a valid one",
       "<a:KeyNumber>x</a:KeyNumber><a:KeyNumber>7</a:KeyNumber>", 0, "Invalid integer value: x"},
      {"two invalid values against the members' order",
       "<a:KeyNumber>x</a:KeyNumber><a:EndDate>soon</a:EndDate>", 0, "Invalid integer value: x"},
      {"two invalid values in the members' order",
       "<a:EndDate>soon</a:EndDate><a:KeyNumber>x</a:KeyNumber>", 0,
       "Invalid date-time value: soon"},
  };
  for (const auto& c : cases) {
    // Both places are filled in one call, so nothing in the inserted namespace or members is
    // itself taken for a place to fill.
    const QByteArray xml =
        QStringLiteral("<a:AcsKeyInfo xmlns:a=\"%1\">%2</a:AcsKeyInfo>")
            .arg("http://schemas.datacontract.org/2004/07/"
                 "Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys",
                 QString::fromLatin1(c.members))
            .toUtf8();
    vx::soap::XmlCursor cursor(xml);
    // Moves the cursor onto the root element. readMembers then reads from there.
    ASSERT_TRUE(cursor.nextChild(0)) << c.name;
    AcsKeyInfo key;
    try {
      vx::soap::readMembers(cursor, key);
      // Reaching this line means that nothing was thrown, so a case that expects an error fails
      // here.
      EXPECT_EQ(c.error, nullptr) << c.name;
      EXPECT_EQ(key.KeyNumber(), c.keyNumber) << c.name;
    } catch (const Exception& e) {
      // Checked before the messages are compared, so an unexpected exception ends the test with
      // its own text in the output.
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(e.Message, QString::fromLatin1(c.error)) << c.name;
    }
    // Asked after a failed read as well: an invalid member value is not an error of the XML, so
    // finish must come back empty in both cases.
    EXPECT_TRUE(cursor.finish().isEmpty()) << c.name;
  }
  // The tree of a reply is read the same way.
  const auto e = vx::soap::parseXml(
      "<k><KeyNumber>x</KeyNumber><EndDate>soon</EndDate><KeyNumber>1</KeyNumber></k>");
  // The tree holds the same traps: a reader going by schema order would report "soon", and one
  // looking only at the last KeyNumber would find a valid 1. These elements have no namespace at
  // all.
  AcsKeyInfo key;
  try {
    vx::soap::readMembers(*e, key);
    ADD_FAILURE() << "no error";
  } catch (const Exception& err) {
    EXPECT_EQ(err.Message, QStringLiteral("Invalid integer value: x"));
  }
}

// A key's number as Qt reads an integer, whether the text is one piece of
// the reply or several, from the reply as it is parsed or from its tree.
TEST(SoapWire, KeyNumbersReadAsQtReadsIntegers) {
  // Each number is read by both overloads of readMembers, which must agree with Qt on the value
  // and on whether there is one. The largest qint64, 9223372036854775807, must pass, while one
  // more must fail instead of wrapping round. Leading zeros stay decimal, so 0042 is 42.
  RegisterOstrelServiceTypes();
  struct Case {
    const char* xml;   // the member's content
    const char* text;  // as Qt reads it
  } cases[] = {
      {"7000123", "7000123"},
      {"0042", "0042"},
      {" 42 ", " 42 "},
      {"+42", "+42"},
      {"-42", "-42"},
      {"999999999999999999", "999999999999999999"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"12a", "12a"},
      {"", ""},
      {"12<!-- between -->34", "1234"},
      {"&#x31;2", "12"},
      {"\xD9\xA1", "\xD9\xA1"},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    bool ok = false;
    // Qt decides here whether the case is valid. Blanks are trimmed first, so " 42 " is expected
    // to read as 42.
    const qint64 expected = text.trimmed().toLongLong(&ok);
    // The content goes in unescaped so that comments and character references reach the parser.
    // The comment splits 12 and 34 into two pieces of text, which have to be joined to 1234 before
    // conversion.
    const QByteArray xml = QByteArray("<a:AcsKeyInfo xmlns:a=\"urn:k\"><a:KeyNumber>") + c.xml +
                           "</a:KeyNumber></a:AcsKeyInfo>";
    for (const bool tree : {false, true}) {
      AcsKeyInfo key;
      try {
        if (tree) {
          vx::soap::readMembers(*vx::soap::parseXml(xml), key);
        } else {
          vx::soap::XmlCursor cursor(xml);
          ASSERT_TRUE(cursor.nextChild(0)) << c.xml;
          vx::soap::readMembers(cursor, key);
        }
        // No exception was thrown, so Qt must have accepted the text too. The catch block below
        // checks the opposite.
        EXPECT_TRUE(ok) << c.xml;
        EXPECT_EQ(key.KeyNumber(), expected) << c.xml;
      } catch (const Exception& e) {
        EXPECT_FALSE(ok) << c.xml << ": " << e.what();
        // The message quotes the joined text, not the raw XML. For an empty element it ends right
        // after the colon and blank.
        EXPECT_EQ(e.Message, "Invalid integer value: " + text) << c.xml;
      }
    }
  }
}

TEST(SoapWire, ExceptionContractsCarryFactoryTypeAsAnAttribute) {
  // Five levels below Exception_, which registers the attribute's namespace.
  SocketException2 e;
  // An attribute follows the same rule as a member element: it is not written until it has been
  // set.
  EXPECT_FALSE(contractXml(e).contains("FactoryType"));
  e.SetFactoryType("z:SocketException");
  const auto written = vx::soap::parseXml(contractXml(e).toUtf8());
  // The element's name comes from the registration, so the 2 at the end of the class name does not
  // travel.
  EXPECT_EQ(written->name, "SocketException");
  EXPECT_EQ(written->ns, vx::soap::kDataContractBase + "System.Net.Sockets");
  EXPECT_TRUE(written->children.empty());
  // The attribute lies in the serialization namespace, not in the namespace of the contract that
  // carries it.
  EXPECT_EQ(written->attribute(vx::soap::kSerializationNs, "FactoryType"), "z:SocketException");

  SocketException2 back;
  vx::soap::readMembers(*written, back);
  EXPECT_TRUE(back.FactoryType_Specified());
  EXPECT_EQ(back.FactoryType(), "z:SocketException");

  // Not an element, nor an attribute of another namespace.
  const auto other = vx::soap::parseXml(
      "<r xmlns:q=\"urn:q\" q:FactoryType=\"a\"><FactoryType>b</FactoryType></r>");
  // The reply holds two near misses, an attribute of the right name in another namespace and an
  // element of that name. Unlike member elements, the attribute is matched by its namespace too,
  // so the flag must stay off.
  SocketException2 none;
  vx::soap::readMembers(*other, none);
  EXPECT_FALSE(none.FactoryType_Specified());
}

// The input has two top-level elements and never declares the prefix o, so masking must work on
// text that is not a complete XML document. Passwords of ten characters and of one both become
// three asterisks, which hides their length, and the tags and the user name stay as they were.
TEST(SoapWire, TracesMaskPasswords) {
  const QByteArray in =
      "<o:UsernameToken><o:Username>op</o:Username><o:Password>top secret</o:Password>"
      "</o:UsernameToken><Password>x</Password>";
  const QByteArray out = vx::soap::maskPasswords(in);
  EXPECT_FALSE(out.contains("top secret"));
  EXPECT_TRUE(out.contains("<o:Password>***</o:Password>"));
  EXPECT_TRUE(out.contains("<Password>***</Password>"));
  EXPECT_TRUE(out.contains("<o:Username>op</o:Username>"));
}

// ---- the ten requests as the service receives them ----------------------------

namespace {

// One call and the request expected from it. The function gets both service interfaces and uses
// the one that has the operation, so one signature fits all cases.
struct RequestCase {
  const char* name;
  std::function<void(IOstrelService&, IOstrelConfigurationService&)> call;
  const char* body;  // the Body's content
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failure would show the raw bytes of the parameter.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class SoapRequests : public ::testing::TestWithParam<RequestCase> {};

// Everything up to the opened Body, with the times that follow from kNow. The Body's default
// namespace is why the operations in the cases need no prefix. It is indented for reading and has
// to go through compact before it is compared.
const char* kEnvelopeHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" xmlns:i="http://www.w3.org/2001/XMLSchema-instance">
  <s:Header xmlns:o="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" xmlns:u="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">
    <o:Security>
      <u:Timestamp>
        <u:Created>2024-03-10T09:15:30.250+03:00</u:Created>
        <u:Expires>2024-03-10T09:20:30.250+03:00</u:Expires>
      </u:Timestamp>
      <o:UsernameToken>
        <o:Username>operator</o:Username>
        <o:Password>secret</o:Password>
      </o:UsernameToken>
    </o:Security>
  </s:Header>
  <s:Body xmlns="http://quellmark.com/vexmora">)";

// Closes the two elements that the head leaves open.
const char* kEnvelopeTail = "</s:Body></s:Envelope>";

}  // namespace

// Sends one request through the real client to a service double of its own and compares the
// received body with the golden text. The double is started first, because the settings and the
// endpoint are built from its address.
TEST_P(SoapRequests, GoldenXml) {
  const RequestCase& c = GetParam();
  vxtest::ServiceDouble d;
  ASSERT_TRUE(d.start());
  const vx::ServiceSettings s = settingsFor(d);
  // One HTTPS client is shared by the two request objects, one for each service interface.
  auto client = std::make_shared<vx::HttpsClient>(s);
  auto rio1 = std::make_shared<THTTPRIO>(client, s.Namespace);
  auto rio2 = std::make_shared<THTTPRIO>(client, s.Namespace);
  auto svc = GetIOstrelService(false, endpoint(d), rio1);
  auto conf = GetIOstrelConfigurationService(false, endpoint(d), rio2);
  // Built with kNow instead of the current time, so that the time stamps in the envelope can be
  // compared literally. Both request objects get the same header, while hdr keeps the ownership.
  const auto hdr = NewSecurityHeader("operator", "secret", kNow);
  rio1->AddHeader(hdr.get());
  rio2->AddHeader(hdr.get());
  c.call(*svc, *conf);

  const auto reqs = d.requests();
  // Exactly one request may arrive: an extra call, such as an automatic Connect, fails here. This
  // must hold before the first entry is used below.
  ASSERT_EQ(reqs.size(), 1);
  EXPECT_TRUE(reqs[0].problems.isEmpty()) << reqs[0].problems.join("\n").toStdString();
  QString body = QString::fromUtf8(reqs[0].body);
  const QString expected =
      compact(kEnvelopeHead) + compact(c.body) + QString::fromLatin1(kEnvelopeTail) + "\n";
  // The whole document is compared as text, so the order of attributes, the element on which a
  // prefix is declared and the final line break all count. A change that means the same in XML
  // still fails here.
  EXPECT_EQ(body, expected);
}

// Twelve cases for ten operations: ReindexKeys is repeated with special characters and
// LockAcsEmployee with an empty list.
INSTANTIATE_TEST_SUITE_P(
    TenOperations, SoapRequests,
    ::testing::Values(
        RequestCase{"Connect", [](IOstrelService& s, IOstrelConfigurationService&) { s.Connect(); },
                    R"(<Connect/>)"},
        RequestCase{"Disconnect",
                    [](IOstrelService& s, IOstrelConfigurationService&) {
                      s.Disconnect("5d0b1c2e-8f7a-4e3b-9a61-0c2d4e6f8a10");
                    },
                    R"(<Disconnect>
                         <connectionId>5d0b1c2e-8f7a-4e3b-9a61-0c2d4e6f8a10</connectionId>
                       </Disconnect>)"},
        RequestCase{"GetVariable",
                    [](IOstrelService& s, IOstrelConfigurationService&) {
                      const TXSString name("Version");
                      s.GetVariable(&name);
                    },
                    R"(<GetVariable><name>Version</name></GetVariable>)"},
        RequestCase{"GenerateKey",
                    [](IOstrelService& s, IOstrelConfigurationService&) { s.GenerateKey(); },
                    R"(<GenerateKey/>)"},
        RequestCase{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees",
                    [](IOstrelService& s, IOstrelConfigurationService&) {
                      s.GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees("e-1", false, false);
                    },
                    R"(<GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees>
                         <employeeId>e-1</employeeId>
                         <withLost>false</withLost>
                         <includeRemovedEmployees>false</includeRemovedEmployees>
                       </GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees>)"},
        RequestCase{"AssignAcsKeyForEmployee",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      // Only the number is set, so keyData holds that one element and says nothing
                      // about dates or a name. The prefix a is declared on keyData itself, not on
                      // the envelope.
                      AcsKeySaveData k;
                      k.SetKeyNumber(123456);
                      c.AssignAcsKeyForEmployee("e-1", 1, &k, false);
                    },
                    R"(<AssignAcsKeyForEmployee>
                         <employeeId>e-1</employeeId>
                         <indexNumber>1</indexNumber>
                         <keyData xmlns:a="http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys">
                           <a:KeyNumber>123456</a:KeyNumber>
                         </keyData>
                         <partOfCreateOperation>false</partOfCreateOperation>
                       </AssignAcsKeyForEmployee>)"},
        RequestCase{"ForceAssignAcsKeyForEmployee",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      AcsKeySaveData k;
                      k.SetKeyNumber(9);
                      // The setters run number, start, end, while the request has to carry
                      // EndDate, KeyNumber, StartDate.
                      k.SetStartDate(std::make_unique<TXSDateTime>(kNow));
                      k.SetEndDate(std::make_unique<TXSDateTime>(kNow.addDays(1)));
                      c.ForceAssignAcsKeyForEmployee("e-2", 3, &k, false);
                    },
                    R"(<ForceAssignAcsKeyForEmployee>
                         <employeeId>e-2</employeeId>
                         <indexNumber>3</indexNumber>
                         <keyData xmlns:a="http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys">
                           <a:EndDate>2024-03-11T09:15:30.250+03:00</a:EndDate>
                           <a:KeyNumber>9</a:KeyNumber>
                           <a:StartDate>2024-03-10T09:15:30.250+03:00</a:StartDate>
                         </keyData>
                         <partOfCreateOperation>false</partOfCreateOperation>
                       </ForceAssignAcsKeyForEmployee>)"},
        RequestCase{"ReindexKeys",
                    [](IOstrelService&, IOstrelConfigurationService& c) { c.ReindexKeys("e-3"); },
                    R"(<ReindexKeys><employeeId>e-3</employeeId></ReindexKeys>)"},
        // Markup characters are escaped as always; other text travels as UTF-8.
        RequestCase{"ReindexKeys with markup and other letters",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      // The double quote becomes &quot; but the apostrophe stays as it is, and the
                      // letters outside ASCII are sent as themselves, not as character references.
                      c.ReindexKeys(QString::fromUtf8("a<b>&c\"d'\u00e9\u0416 z"));
                    },
                    "<ReindexKeys><employeeId>a&lt;b&gt;&amp;c&quot;d'\u00e9\u0416 z</employeeId>"
                    "</ReindexKeys>"},
        RequestCase{"MoveEmployeesToGroup",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      const ArrayOfguid ids{"e-4"};
                      c.MoveEmployeesToGroup("g-1", &ids);
                    },
                    R"(<MoveEmployeesToGroup>
                         <groupId>g-1</groupId>
                         <employeesIDs xmlns:b="http://schemas.microsoft.com/2003/10/Serialization/Arrays">
                           <b:guid>e-4</b:guid>
                         </employeesIDs>
                       </MoveEmployeesToGroup>)"},
        RequestCase{"LockAcsEmployee",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      // Each id becomes a guid element in the arrays namespace, in the order of
                      // the list.
                      const ArrayOfguid ids{"e-5", "e-6"};
                      c.LockAcsEmployee(&ids, true);
                    },
                    R"(<LockAcsEmployee>
                         <ids xmlns:b="http://schemas.microsoft.com/2003/10/Serialization/Arrays">
                           <b:guid>e-5</b:guid>
                           <b:guid>e-6</b:guid>
                         </ids>
                         <isLocked>true</isLocked>
                       </LockAcsEmployee>)"},
        RequestCase{"LockAcsEmployee with an empty list",
                    [](IOstrelService&, IOstrelConfigurationService& c) {
                      // An empty list still sends its ids element, closed at once, so the request
                      // keeps both of its arguments.
                      const ArrayOfguid ids;
                      c.LockAcsEmployee(&ids, false);
                    },
                    R"(<LockAcsEmployee>
                         <ids xmlns:b="http://schemas.microsoft.com/2003/10/Serialization/Arrays"/>
                         <isLocked>false</isLocked>
                       </LockAcsEmployee>)"}),
    [](const ::testing::TestParamInfo<RequestCase>& i) {
      // GoogleTest wants names made of letters, digits and underscores, unique within the suite.
      // "LockAcsEmployee with an empty list" becomes LockAcsEmployee_with_an_empty_list. A new
      // case must still differ from the others after this replacement.
      std::string n = i.param.name;
      // The loop changes the copy in place through the reference. The cast below is needed because
      // isalnum is undefined for negative char values.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });
