// The service's operation and type catalogues, and the registry they fill at
// start-up: counts, names, namespaces, class chains and SOAP actions.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <stdexcept>

#include "ServiceTestUtil.h"
#include "service/OstrelCatalogue.h"
#include "service/OstrelService.h"

using namespace vx::soap;

namespace {

// Walks the catalogue from the start and compares whole names, letter case included; an unknown
// name gives null. The pointer refers to the element inside the range OstrelTypes() returns, so
// that storage has to outlive this call. The class chain check in the Registry test dereferences
// the result at once, so it must pass names that are catalogued.
const TCatalogueType* findType(const QString& name) {
  for (const auto& t : OstrelTypes())
    if (name == QLatin1String(t.Name)) return &t;
  return nullptr;
}

// A type holds its namespace as an index into OstrelNamespaces(), not as text. The URI is worked
// out with the namespace of default-constructed settings, so the Registry test expects
// registration under the defaults as well.
QString nsOf(const TCatalogueType& t) {
  return NamespaceUri(OstrelNamespaces()[t.Namespace], vx::ServiceSettings().Namespace);
}

}  // namespace

TEST(OstrelCatalogue, Operations) {
  struct Case {
    const char* iface;
    TInterfaceNamespace ns;
    int count;
    // The two result counts need not add up to count. For IOstrelService 231 + 6 = 237, but for
    // IOstrelConfigurationService 2 + 3 leaves 366 of the 371 operations with a result kind that
    // is neither Result nor None.
    int withResult;
    int withoutResult;
  } cases[] = {
      {"IOstrelService", TInterfaceNamespace::Service, 237, 231, 6},
      {"ILMonitoringService", TInterfaceNamespace::Service, 1, 0, 1},
      {"ILSubnetworkSubscribeService", TInterfaceNamespace::Service, 1, 0, 1},
      // Only the operations the system calls are known either way.
      {"IOstrelConfigurationService", TInterfaceNamespace::Service, 371, 2, 3},
      {"IOperatorContract", TInterfaceNamespace::Operator, 14, 14, 0},
  };
  const auto itfs = OstrelInterfaces();
  // Fatal on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(itfs.size(), std::size(cases));
  QHash<QString, int> seen;  // operation -> interfaces declaring it
  int total = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TCatalogueInterface& itf = itfs[i];  // in registration order
    EXPECT_STREQ(itf.Name, c.iface);
    EXPECT_EQ(itf.Namespace, c.ns) << c.iface;
    EXPECT_EQ(int(itf.Operations.size()), c.count) << c.iface;
    QSet<QString> names;
    int with = 0, without = 0;
    for (const auto& op : itf.Operations) {
      names.insert(QString::fromLatin1(op.Name));
      // Each comparison adds 1 or 0, so one pass fills both tallies and an operation of any other
      // kind adds to neither.
      with += op.Result == TResultKind::Result;
      without += op.Result == TResultKind::None;
      ++seen[QString::fromLatin1(op.Name)];
    }
    // The set drops duplicates. With the operation count already compared with c.count, a smaller
    // set means that two entries carry the same name.
    EXPECT_EQ(names.size(), c.count) << c.iface << ": a name repeats";
    EXPECT_EQ(with, c.withResult) << c.iface;
    EXPECT_EQ(without, c.withoutResult) << c.iface;
    total += c.count;
  }
  // 237 + 1 + 1 + 371 + 14 = 624. The sum is over the expected counts, so it guards the table
  // above; the catalogue itself is compared row by row in the loop.
  EXPECT_EQ(total, 624);
  // QHash iterates in no fixed order. That does no harm while a single name is shared, but a
  // second shared name would need a sort before the comparison.
  QStringList shared;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (it.value() > 1) shared << it.key();
  EXPECT_EQ(shared, QStringList{"GetPhoto"});

  // Which operations return nothing, and which use the session action.
  const TCatalogueInterface& svc = *FindOstrelInterface("IOstrelService");
  // Both lists are compared in catalogue order, so moving an operation within the interface fails
  // here even when the counts still hold. The two properties are independent: Disconnect and
  // Process are in both lists, SendEmail only in the first.
  QStringList none, session;
  for (const auto& op : svc.Operations) {
    if (op.Result == TResultKind::None) none << op.Name;
    if (op.SessionAction) session << op.Name;
  }
  EXPECT_EQ(none, QStringList({"ResolvePhotoBankEntity",
                               "SetVisitorsScoreboardSettingsByWorkplaceModuleId", "SendEmail",
                               "RemoveNotify", "Disconnect", "Process"}));
  EXPECT_EQ(session, QStringList({"Connect", "IsAdmin", "Disconnect", "GetNotification", "Process",
                                  "IsSessionExists"}));
  const TCatalogueInterface& conf = *FindOstrelInterface("IOstrelConfigurationService");
  // These two names and the three in the next loop account for the 2 and 3 that the table gives
  // for this interface, so a newly classified operation needs a change in both places.
  for (const char* op : {"AssignAcsKeyForEmployee", "ForceAssignAcsKeyForEmployee"})
    EXPECT_EQ(FindOstrelOperation(conf, op)->Result, TResultKind::Result) << op;
  for (const char* op : {"ReindexKeys", "MoveEmployeesToGroup", "LockAcsEmployee"})
    EXPECT_EQ(FindOstrelOperation(conf, op)->Result, TResultKind::None) << op;
  // Looking up an unknown interface gives null, whereas asking for its SOAP action throws, as the
  // SoapActions test shows.
  EXPECT_EQ(FindOstrelInterface("IKelnetService"), nullptr);
}

TEST(OstrelCatalogue, Types) {
  const auto nss = OstrelNamespaces();
  // Fatal, because the fixed positions 0 to 65 are read below: 63 data contract namespaces
  // followed by three with roles of their own.
  ASSERT_EQ(nss.size(), 66u);
  QStringList clr;
  for (size_t i = 0; i < 63; ++i) {
    EXPECT_EQ(nss[i].Role, TNamespaceRole::DataContract) << i;
    clr << nss[i].ClrName;
  }
  // The order is checked by sorting a copy without regard to letter case. Types refer to
  // namespaces by index, so an entry inserted in its sorted place shifts every index after it.
  QStringList sorted = clr;
  sorted.sort(Qt::CaseInsensitive);
  EXPECT_EQ(clr, sorted);
  EXPECT_EQ(nss[63].Role, TNamespaceRole::Serialization);
  EXPECT_EQ(nss[64].Role, TNamespaceRole::Arrays);
  EXPECT_EQ(nss[65].Role, TNamespaceRole::Service);

  QHash<int, int> perNs;
  QHash<int, int> kinds;
  QHash<QString, const TCatalogueType*> classes;
  int onTRemotable = 0, onContract = 0, faults = 0, values = 0, external = 0;
  for (const auto& t : OstrelTypes()) {
    // Tallied by namespace index. The later perNs.value(i) gives 0 for an index that no type uses,
    // so such a namespace has to state a Count of 0.
    ++perNs[t.Namespace];
    ++kinds[int(t.Kind)];
    // Values and external names are summed before the class filter below, so they cover types of
    // all kinds. A non-zero Values on a class would change the enumeration total too.
    values += t.Values;
    external += t.ExternalName != nullptr;
    if (t.Kind != TCatalogueKind::Class) continue;
    classes.insert(t.Name, &t);
    // A null Base stands for TRemotable. Only a direct base of ERemotableException counts as a
    // fault; a class derived from another fault would be tallied with the contracts.
    if (!t.Base)
      ++onTRemotable;
    else if (t.Base == QLatin1String("ERemotableException"))
      ++faults;
    else
      ++onContract;
  }
  for (int i = 0; i < int(nss.size()); ++i)
    EXPECT_EQ(perNs.value(i), nss[i].Count) << (nss[i].ClrName ? nss[i].ClrName : "other") << i;

  // The rows cross-check one another: 395 + 92 + 195 + 12 = 694 types, and 232 + 146 + 17 = 395
  // classes. Adding one class therefore changes at least three expected numbers here, besides the
  // Count of its namespace.
  struct Count {
    const char* what;
    int got;
    int expected;
  } counts[] = {
      {"types", int(OstrelTypes().size()), 694},
      {"classes", kinds.value(int(TCatalogueKind::Class)), 395},
      {"enumerations", kinds.value(int(TCatalogueKind::Enumeration)), 92},
      {"sequences", kinds.value(int(TCatalogueKind::Sequence)), 195},
      {"other types", kinds.value(int(TCatalogueKind::Other)), 12},
      {"classes on TRemotable", onTRemotable, 232},
      {"classes on another contract", onContract, 146},
      {"fault classes", faults, 17},
      {"enumeration values", values, 713},
      {"external names", external, 26},
  };
  for (const auto& c : counts) EXPECT_EQ(c.got, c.expected) << c.what;

  // Sequences of contracts name a catalogued class as their item.
  int ofContracts = 0;
  for (const auto& t : OstrelTypes()) {
    if (t.Kind != TCatalogueKind::Sequence) continue;
    // XML names are compared, not type names, because the two can differ.
    // ArrayOfGetControllerConfigurationsResult.Config leaves
    // GetControllerConfigurationsResult.Config, which is the XML name of the class
    // GetControllerConfigurationsResult_Config.
    const QString item = QString::fromLatin1(XmlTypeName(t)).mid(7);  // after "ArrayOf"
    for (const auto* c : classes)
      if (item == QLatin1String(XmlTypeName(*c))) {
        ++ofContracts;
        // Classes can share an XML name, such as SocketException and SocketException2. Stopping at
        // the first match keeps one sequence from being counted twice.
        break;
      }
  }
  // The other 195 - 186 = 9 sequences have items that are not catalogued classes.
  EXPECT_EQ(ofContracts, 186);
}

TEST(OstrelCatalogue, Registry) {
  // Has to come before the lookups. The registry is one instance for the whole process, and each
  // name must have a registration count of exactly 1, so calling this again must not add entries.
  RegisterOstrelServiceTypes();
  const auto& r = TRemotableTypeRegistry::instance();
  for (const auto& t : OstrelTypes()) {
    const QString name = QString::fromLatin1(t.Name);
    EXPECT_EQ(r.RegistrationCount(name), 1) << t.Name;
    const TRemotableClass* cls = r.TypeClass(name);
    // Enumerations, sequences and other types are registered by name and URI but have no class
    // object, so null is the right answer for them.
    EXPECT_EQ(cls != nullptr, t.Kind == TCatalogueKind::Class) << t.Name;
    QString ns, xml;
    ASSERT_TRUE(r.InfoToURI(name, ns, xml)) << t.Name;
    EXPECT_EQ(ns, nsOf(t)) << t.Name;
    EXPECT_EQ(xml, QLatin1String(XmlTypeName(t))) << t.Name;
    if (!cls) continue;

    // The class chain: the catalogue's bases, each registered, no cycle.
    int depth = 0;
    // base holds the catalogue's base for the class that c points to. It starts with the type
    // under test and is looked up again after each step up, so every link is compared, not just
    // the first.
    const char* base = t.Base;
    for (const TRemotableClass* c = cls; c->Parent; c = c->Parent) {
      // A cycle would never reach a class without a Parent. Leaving the test after five steps
      // keeps that error from becoming an endless loop.
      ASSERT_LE(++depth, 5) << t.Name;
      if (c != cls) {
        // Pointers are compared, so a parent has to be the very class object that was registered,
        // not another one with an equal name.
        EXPECT_EQ(r.TypeClass(c->Name), c) << t.Name << ": " << c->Name;
        base = findType(c->Name)->Base;
      }
      EXPECT_STREQ(c->Parent->Name, base ? base : "TRemotable") << t.Name;
    }
  }

  struct Named {
    const char* type;
    const char* xmlName;
    const char* sameAs;  // a type that shares namespace and XML name
  } named[] = {
      {"DataNotFoundException2", "DataNotFoundException", "DataNotFoundException"},
      {"KeyKeeperCommandException2", "KeyKeeperCommandException", "KeyKeeperCommandException"},
      {"SocketException2", "SocketException", "SocketException"},
      {"WebException2", "WebException", "WebException"},
      {"ApplicationException2", "ApplicationException", "ApplicationException"},
      {"Exception_", "Exception", nullptr},
      // Ends in 2 but is no twin.
      {"EmployeesInfoData2", "EmployeesInfoData2", nullptr},
      {"FindControllersResult_FailedConverterInfo", "FindControllersResult.FailedConverterInfo",
       nullptr},
      {"SetDevicesAddressBySidResult_FailedAddress", "SetDevicesAddressBySidResult.FailedAddress",
       nullptr},
      {"GetControllerConfigurationsResult_Config", "GetControllerConfigurationsResult.Config",
       nullptr},
      {"GetControllerConfigurationsResult_FailedConfig",
       "GetControllerConfigurationsResult.FailedConfig", nullptr},
      {"ArrayOfGetControllerConfigurationsResult_Config",
       "ArrayOfGetControllerConfigurationsResult.Config", nullptr},
      {"CanConverterAddress_TagEnum", "CanConverterAddress.TagEnum", nullptr},
  };
  // Rows with a null sameAs stop after the XML name. The others go on to show that two type names
  // lead to one pair of namespace and XML name.
  for (const auto& n : named) {
    QString ns, xml;
    ASSERT_TRUE(r.InfoToURI(n.type, ns, xml)) << n.type;
    EXPECT_EQ(xml, n.xmlName) << n.type;
    if (!n.sameAs) continue;
    QString ns2, xml2;
    ASSERT_TRUE(r.InfoToURI(n.sameAs, ns2, xml2)) << n.sameAs;
    // With the pair equal, a lookup from XML cannot tell the twins apart. It has to settle on the
    // name without the 2, so SocketException2 registers under its own name but reads back as
    // SocketException.
    EXPECT_EQ(ns, ns2) << n.type;
    EXPECT_EQ(xml, xml2) << n.type;
    // The XML type gives the fault class when a fault is asked for.
    EXPECT_EQ(r.URIToClass(ns, xml, &ERemotableException::Class), r.TypeClass(n.sameAs)) << n.type;
  }
  QString ns, xml;
  ASSERT_TRUE(r.InfoToURI("GeEmployeesViewResult", ns, xml));
  EXPECT_EQ(ns, vx::ServiceSettings::defaultNamespace());
  // duration is a type without a class: its name resolves to a URI while TypeClass gives null.
  ASSERT_TRUE(r.InfoToURI("duration", ns, xml));
  EXPECT_EQ(ns, kSerializationNs);
  EXPECT_EQ(r.TypeClass("duration"), nullptr);

  // Member and value names, inherited along the chain.
  EXPECT_EQ(r.PropNamespace(&SocketException2::Class, "FactoryType"), kSerializationNs);
  // The trailing underscore belongs to the C++ name and is absent from the XML. The same holds for
  // enumeration values, which are looked up by type name: SmallInt_ is written as SmallInt.
  EXPECT_EQ(r.ExternalPropName(r.TypeClass("LogMessage"), "Message_"), "Message");
  EXPECT_EQ(r.ExternalPropName(r.TypeClass("ClaimInfo"), "Type_"), "Type");  // from ClaimSaveData
  EXPECT_EQ(r.EnumValueText("SqlDbType", "SmallInt_"), "SmallInt");
  EXPECT_EQ(r.EnumValueText("AccessPointSortType", "Type_"), "Type");
  EXPECT_EQ(r.EnumValueText("FieldType", "Double_"), "Double");
}

TEST(OstrelCatalogue, SoapActions) {
  const QString svc = vx::ServiceSettings::defaultNamespace();
  const QString op = vx::ServiceSettings::defaultOperatorNamespace();
  // Operations of IOstrelService fall into two groups. Those marked SessionAction, such as
  // Connect, keep the interface name in the action; the rest, such as GetVariable, use
  // ILDataService instead. The other interfaces listed use their own names.
  struct Case {
    const char* iface;
    const char* op;
    const char* action;  // after the interface's namespace
  } cases[] = {
      {"IOstrelService", "Connect", "/IOstrelService/Connect"},
      {"IOstrelService", "Disconnect", "/IOstrelService/Disconnect"},
      {"IOstrelService", "IsSessionExists", "/IOstrelService/IsSessionExists"},
      {"IOstrelService", "GetVariable", "/ILDataService/GetVariable"},
      {"IOstrelService", "GenerateKey", "/ILDataService/GenerateKey"},
      {"IOstrelService", "GetPhoto", "/ILDataService/GetPhoto"},
      {"IOstrelService", "GeFilteredtDrivers", "/ILDataService/GeFilteredtDrivers"},
      {"IOstrelService", "GeEmployeesView", "/ILDataService/GeEmployeesView"},
      {"IOstrelService", "GeEmployeesViewMetadata", "/ILDataService/GeEmployeesViewMetadata"},
      {"IOstrelService", "GetPageFilterredIncidents", "/ILDataService/GetPageFilterredIncidents"},
      {"IOstrelService", "GetEmployeePostionsForAlcoGroup",
       "/ILDataService/GetEmployeePostionsForAlcoGroup"},
      {"IOstrelConfigurationService", "RemoveDectionaryElement",
       "/IOstrelConfigurationService/RemoveDectionaryElement"},
      {"IOstrelConfigurationService", "SaveWorkTimtable",
       "/IOstrelConfigurationService/SaveWorkTimtable"},
      {"IOstrelConfigurationService", "SaveEmployeeTimtable",
       "/IOstrelConfigurationService/SaveEmployeeTimtable"},
      {"IOstrelConfigurationService", "CheckRezeredHotKeys",
       "/IOstrelConfigurationService/CheckRezeredHotKeys"},
      {"IOstrelConfigurationService", "AddFavoriteFolderByWorplace",
       "/IOstrelConfigurationService/AddFavoriteFolderByWorplace"},
      {"IOstrelConfigurationService", "SetAdditionalFieldsVlaues",
       "/IOstrelConfigurationService/SetAdditionalFieldsVlaues"},
      {"IOstrelConfigurationService", "ReindexKeys", "/IOstrelConfigurationService/ReindexKeys"},
      {"ILMonitoringService", "Ping", "/ILMonitoringService/Ping"},
      {"ILSubnetworkSubscribeService", "ProcessSubnetworkStateChanged",
       "/ILSubnetworkSubscribeService/ProcessSubnetworkStateChanged"},
      // The placeholder namespace ends in a slash: no second one.
      {"IOperatorContract", "GetPhoto", "IOperatorContract/GetPhoto"},
      {"IOperatorContract", "GetAbscenceInWorkplace", "IOperatorContract/GetAbscenceInWorkplace"},
  };
  for (const auto& c : cases) {
    // The namespace is chosen as the interface declares it. The lookup result is dereferenced
    // unchecked, so a misspelt interface in the table crashes the test instead of failing one row.
    const QString ns =
        FindOstrelInterface(c.iface)->Namespace == TInterfaceNamespace::Operator ? op : svc;
    EXPECT_EQ(OstrelSoapAction(ns, c.iface, c.op), ns + c.action);
  }
  // The action follows the namespace it is given.
  EXPECT_EQ(OstrelSoapAction("urn:x", "IOstrelService", "Connect"), "urn:x/IOstrelService/Connect");
  // A slash is added only when the namespace lacks one: both urn:x and urn:x/ give a single slash
  // before the contract name.
  EXPECT_EQ(OstrelSoapAction("urn:x/", "IOstrelService", "GetVariable"),
            "urn:x/ILDataService/GetVariable");

  // Only catalogued operations have an action.
  const char* unknown[][2] = {{"IOstrelConfigurationService", "GetPhoto"},
                              {"IOstrelService", "Ping"},
                              {"IOstrelService", "getphoto"},
                              {"IKelnetService", "Connect"}};
  // GetPhoto and Ping exist, but in other interfaces, so the search must stay within the interface
  // given. The name getphoto shows that letter case counts, and the last row fails on the
  // interface itself.
  for (const auto& u : unknown)
    EXPECT_THROW(OstrelSoapAction(svc, u[0], u[1]), std::invalid_argument) << u[0] << " " << u[1];
}
