#pragma once

#include <QString>
#include <QStringList>

class TConnection;

// The Active Directory facts of one connection that the editors need: the
// default and configuration naming contexts of the root DSE, the NetBIOS name
// of the domain and the DNS names of its partition. Each is read on first use
// and kept; an empty answer is asked again next time. Directory errors pass to
// the caller as ErrLDAP.
class TADHelper {
 public:
  // Reads nothing yet.
  explicit TADHelper(TConnection* AConnection) : FConnection(AConnection) {}
  virtual ~TADHelper() = default;
  TADHelper(const TADHelper&) = delete;
  TADHelper& operator=(const TADHelper&) = delete;

  TConnection* Connection() const { return FConnection; }
  QString DefaultNamingContext();
  QString ConfigurationNamingContext();
  QString NTDomain();
  // The dnsRoot values of the domain's cross-reference, searched once: the
  // same list on every call, empty also when that search failed.
  const QStringList& DNSRoot();

 private:
  // The crossRef filter of the domain with one more condition.
  QString crossRefFilter(const QString& attribute);
  QString partitionsBase();

  TConnection* FConnection;
  QString FDefaultNamingContext;
  QString FConfigurationNamingContext;
  QString FNTDomain;
  QStringList FDNSRoot;
  bool FDNSRootRead = false;
};
