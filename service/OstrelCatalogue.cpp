/*
 * Answers lookups over constant tables of interfaces, operations, namespaces and types. The
 * interface table below ties an interface name to its GUID, its namespace role, the contract name
 * used in SOAP actions and a span of operations. The finders return pointers into these static
 * tables, so callers own nothing and may keep the pointers. A name that is not in the tables
 * yields null, not an exception.
 */
#include "service/OstrelCatalogue.h"

#include <QHash>

#include "service/Soap.h"

namespace vx::soap {

namespace {

#include "service/OstrelCatalogue.inc"

const TCatalogueInterface kInterfaces[] = {
    {"IOstrelService", "{218594C3-E056-6272-34F6-C42A6F7E575C}", TInterfaceNamespace::Service,
     "ILDataService", kOstrelServiceOps},
    {"ILMonitoringService", "{0AEE0773-AAB5-5D10-6BD6-D61D43F46347}", TInterfaceNamespace::Service,
     "ILMonitoringService", kMonitoringServiceOps},
    {"ILSubnetworkSubscribeService", "{C522A562-F3D1-946F-61FE-D6FF2C276CCD}",
     TInterfaceNamespace::Service, "ILSubnetworkSubscribeService", kSubnetworkSubscribeServiceOps},
    {"IOstrelConfigurationService", "{25402483-14DC-6683-508C-7B004F95D724}",
     TInterfaceNamespace::Service, "IOstrelConfigurationService", kOstrelConfigurationServiceOps},
    {"IOperatorContract", "{6AC4456E-9D9F-08B7-B905-8E4A070FA727}", TInterfaceNamespace::Operator,
     "IOperatorContract", kOperatorContractOps},
};

// Interface name -> operation name -> entry; built once, read-only afterwards.
using OperationIndex = QHash<QString, QHash<QString, const TCatalogueOperation*>>;

// A function-local static is built at the first call, under the language's own lock, so threads
// may race to it.
const OperationIndex& operationIndex() {
  static const OperationIndex index = [] {
    OperationIndex ix;
    for (const auto& itf : kInterfaces) {
      auto& ops = ix[QString::fromLatin1(itf.Name)];
      // op refers to the table's own entry, so the stored address stays valid after the loop.
      for (const auto& op : itf.Operations) ops.insert(QString::fromLatin1(op.Name), &op);
    }
    return ix;
  }();
  return index;
}

}  // namespace

std::span<const TCatalogueInterface> OstrelInterfaces() {
  return kInterfaces;
}

std::span<const TCatalogueNamespace> OstrelNamespaces() {
  return kNamespaces;
}

std::span<const TCatalogueType> OstrelTypes() {
  return kTypes;
}

const TCatalogueInterface* FindOstrelInterface(const QString& name) {
  for (const auto& itf : kInterfaces)
    if (name == QLatin1String(itf.Name)) return &itf;
  return nullptr;
}

const TCatalogueOperation* FindOstrelOperation(const TCatalogueInterface& itf,
                                               const QString& operation) {
  const auto& ix = operationIndex();
  // The index goes by the interface's name, not its address. For an unknown operation, value()
  // gives a null pointer.
  const auto it = ix.constFind(QString::fromLatin1(itf.Name));
  return it == ix.constEnd() ? nullptr : it->value(operation);
}

QString NamespaceUri(const TCatalogueNamespace& ns, const QString& serviceNamespace) {
  switch (ns.Role) {
    case TNamespaceRole::DataContract:
      return kDataContractBase + QLatin1String(ns.ClrName);
    case TNamespaceRole::Serialization:
      return kSerializationNs;
    case TNamespaceRole::Arrays:
      return kArraysNs;
    case TNamespaceRole::Service:
      // The service's own namespace is a setting, so it comes from the caller.
      break;
  }
  return serviceNamespace;
}

const char* XmlTypeName(const TCatalogueType& t) {
  // ExternalName wins over XmlName, and XmlName over Name, which serves when both others are null.
  if (t.ExternalName) return t.ExternalName;
  return t.XmlName ? t.XmlName : t.Name;
}

}  // namespace vx::soap
