#pragma once

// The access-control service's vocabulary as data: its five interfaces with
// their operations, and every data type it declares with the namespace, base
// and XML names under which the type registry holds it. The system binds and
// calls only a few of these operations (OstrelService.h); the rest is here so
// that actions and registrations match the service's contract.

#include <QString>
#include <span>

namespace vx::soap {

// Where a type's namespace URI comes from.
enum class TNamespaceRole {
  DataContract,   // the data-contract base followed by a CLR name
  Serialization,  // kSerializationNs
  Arrays,         // kArraysNs
  Service,        // the service namespace (a setting)
};

struct TCatalogueNamespace {
  const char* ClrName;  // DataContract only
  TNamespaceRole Role;
  int Count;  // types registered in it
};

enum class TCatalogueKind {
  Class,
  Enumeration,
  Sequence,
  Other,  // text types and duration
};

struct TCatalogueType {
  int Namespace;  // index into OstrelNamespaces()
  TCatalogueKind Kind;
  const char* Name;          // the client's type name
  const char* Base;          // classes: the base class; null for TRemotable
  const char* XmlName;       // the registered name when it is not Name
  const char* ExternalName;  // given to the registry when the XML name differs
  int Values;                // enumerations: how many values
};

// Whether an operation returns a value. Only some operations of the
// configuration interface are known either way.
enum class TResultKind { Result, None, Unstated };

struct TCatalogueOperation {
  const char* Name;
  TResultKind Result;
  bool SessionAction;  // the action names the interface instead of its action contract
};

// The namespace of an interface's operations.
enum class TInterfaceNamespace {
  Service,   // the service namespace
  Operator,  // the framework's placeholder namespace
};

struct TCatalogueInterface {
  const char* Name;
  const char* Guid;
  TInterfaceNamespace Namespace;
  const char* ActionContract;  // the contract name in the SOAP actions
  std::span<const TCatalogueOperation> Operations;
};

// In registration order: IOstrelService, ILMonitoringService,
// ILSubnetworkSubscribeService, IOstrelConfigurationService, IOperatorContract.
std::span<const TCatalogueInterface> OstrelInterfaces();
// The 63 CLR-named namespaces sorted by name, then the three others.
std::span<const TCatalogueNamespace> OstrelNamespaces();
// Namespace by namespace; within one, classes, enumerations, sequences and
// other types, each sorted by name.
std::span<const TCatalogueType> OstrelTypes();

const TCatalogueInterface* FindOstrelInterface(const QString& name);
const TCatalogueOperation* FindOstrelOperation(const TCatalogueInterface& itf,
                                               const QString& operation);

// The URI of a catalogued namespace; `serviceNamespace` stands for the service's own.
QString NamespaceUri(const TCatalogueNamespace& ns, const QString& serviceNamespace);
// The XML type name: the external name, else the registered name.
const char* XmlTypeName(const TCatalogueType& t);

}  // namespace vx::soap
