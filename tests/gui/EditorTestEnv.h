#pragma once

// What the window tests of the account editors share: settings in a temporary
// home, an unattended interaction that records every message, the program's
// editors installed, and accounts of the fixture's slapd. Create it in
// initTestCase (it needs the application object), free it in cleanupTestCase.

#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "accounts/ui/Editors.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "platform/Interaction.h"
#include "tests/support/TestServers.h"

namespace vxtest {

class EditorTestEnv {
 public:
  EditorTestEnv()
      : interaction_([this](const QString& s) { messages << s; }),
        storage_(home_.filePath("accounts.dwc")) {
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    vx::setInteraction(&interaction_);
    SetAccountEditors(&editors);
    storage_.SetPasswordCanSave(true);
  }
  ~EditorTestEnv() {
    SetAccountEditors(nullptr);
    vx::setInteraction(nullptr);
  }
  EditorTestEnv(const EditorTestEnv&) = delete;
  EditorTestEnv& operator=(const EditorTestEnv&) = delete;

  // A name of its own for the entries of one test program ("prefix-1a2b3c4d").
  static QString uniqueName(const QString& prefix) {
    return QString("%1-%2").arg(prefix).arg(QRandomGenerator::global()->generate(), 8, 16,
                                            QChar('0'));
  }

  // An account of the fixture's slapd (or of another one, such as
  // TestServers::ad()), bound as its admin, below base.
  TAccount* addAccount(const QString& base, TDirectoryType type,
                       const TestServers& srv = TestServers::instance()) {
    TAccount* a = storage_.RootFolder()->Items()->AddAccount(uniqueName("account"), true);
    a->SetServer(srv.ldapHost());
    a->SetPort(srv.ldapPort());
    a->SetBase(base);
    a->SetUser(srv.adminDn());
    a->SetPassword(srv.adminPassword());
    a->SetDirectoryType(type);
    return a;
  }

  // A connected connection of the account.
  static std::unique_ptr<TConnection> connect(TAccount* account) {
    auto c = std::make_unique<TConnection>(account);
    c->SetServer(account->Server());
    c->SetPort(account->Port());
    c->SetUser(account->User());
    c->SetPassword(account->Password());
    c->Base = account->Base();
    c->Connect();
    return c;
  }

  // A connected connection of the account over ldaps to the server's port
  // for it, checked against the fixture's CA.
  static std::unique_ptr<TConnection> connectLdaps(TAccount* account, const TestServers& srv) {
    auto c = std::make_unique<TConnection>(account);
    c->SetServer(srv.ldapHost());
    c->SetPort(srv.ldapsPort());
    c->SetSSL(true);
    c->CaFile = srv.caFile();
    c->SetUser(srv.adminDn());
    c->SetPassword(srv.adminPassword());
    c->Base = account->Base();
    c->Connect();
    return c;
  }

  // Every message shown so far, as "caption: text".
  QStringList messages;
  TAccountEditors editors;

 private:
  QTemporaryDir home_;
  vx::UnattendedInteraction interaction_;
  TXmlConfigStorage storage_;
};

// Calls `then` once, with its text, when the entry's attribute next gets a
// value that is not empty (an editor setting an id at its save), after what
// the entry's OnChange did already. The entry must outlive the call.
inline void whenValueSet(TLdapEntry* entry, const QString& attribute,
                         std::function<void(const QString&)> then) {
  auto done = std::make_shared<bool>(false);
  TDataNotifyEvent before = entry->OnChange;
  entry->OnChange = [=](TLdapAttributeData* v) {
    if (before) before(v);
    if (*done || !SameAttributeName(v->Attribute()->Name(), attribute) || v->AsString().isEmpty())
      return;
    *done = true;
    then(v->AsString());
  };
}

}  // namespace vxtest
