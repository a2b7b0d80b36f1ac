#pragma once

// A subtree of its own on the fixture's slapd for one test program, settings
// in a temporary home, an unattended interaction that records what it was
// told, and connections bound as the fixture's admin below the subtree.
// Create it in initTestCase (it needs the application object).

#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "directory/Config.h"
#include "directory/Connection.h"
#include "platform/Interaction.h"
#include "tests/support/TestServers.h"

namespace vxtest {

class LdapSubtree {
 public:
  // `prefix` names the subtree's unit ("prefix-1a2b3c4d").
  explicit LdapSubtree(const QString& prefix)
      : interaction_([this](const QString& s) { messages << s; }),
        storage_(home_.filePath("accounts.dwc")) {
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    vx::setInteraction(&interaction_);
    storage_.SetPasswordCanSave(true);
    unit =
        QString("%1-%2").arg(prefix).arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base = "ou=" + unit + "," + TestServers::instance().baseDn();
  }
  ~LdapSubtree() { vx::setInteraction(nullptr); }
  LdapSubtree(const LdapSubtree&) = delete;
  LdapSubtree& operator=(const LdapSubtree&) = delete;

  // Adds the subtree's unit and then the LDIF's records; false with the tool's
  // output in `out` on failure.
  bool add(const QString& ldif, QString* out) const {
    const QString head = "dn: " + base + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    return ldapModify(TestServers::instance(), head + ldif, out);
  }

  // A connected connection of an account below the subtree.
  std::unique_ptr<TConnection> connect(TDirectoryType type = dtPosix) {
    const TestServers& srv = TestServers::instance();
    TAccount* a =
        storage_.RootFolder()->Items()->AddAccount(QString("account-%1").arg(++accounts_), true);
    a->SetServer(srv.ldapHost());
    a->SetPort(srv.ldapPort());
    a->SetBase(base);
    a->SetUser(srv.adminDn());
    a->SetPassword(srv.adminPassword());
    a->SetDirectoryType(type);
    auto c = std::make_unique<TConnection>(a);
    c->SetServer(a->Server());
    c->SetPort(a->Port());
    c->SetUser(a->User());
    c->SetPassword(a->Password());
    c->Base = base;
    c->Connect();
    return c;
  }

  // A plain session (no connection) bound the same way.
  std::unique_ptr<TLDAPSession> plainSession() const {
    const TestServers& srv = TestServers::instance();
    auto s = std::make_unique<TLDAPSession>();
    s->SetServer(srv.ldapHost());
    s->SetPort(srv.ldapPort());
    s->SetUser(srv.adminDn());
    s->SetPassword(srv.adminPassword());
    s->Base = base;
    s->Connect();
    return s;
  }

  QString unit;
  QString base;
  // Every message shown, as "caption: text".
  QStringList messages;

 private:
  QTemporaryDir home_;
  vx::UnattendedInteraction interaction_;
  TXmlConfigStorage storage_;
  int accounts_ = 0;
};

}  // namespace vxtest
