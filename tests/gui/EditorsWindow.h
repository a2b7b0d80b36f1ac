#pragma once

// The synchronisation window as the program opens it with its account
// editors installed, on the account prepareMainWindow writes for a peer (the
// fixture's slapd, a slapd of the test's own, the domain controller), with an
// interaction that records every message: the base of the window tests that
// work in it. openWindow in initTestCase, closeWindow in cleanupTestCase.

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "accounts/ui/Editors.h"
#include "directory/Config.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

namespace vxtest {

class EditorsWindowTest : public QObject {
 protected:
  // Why the window did not open with one tab on `base` (the peer's base when
  // empty); empty when it did.
  QString openWindow(const QString& dbPrefix, const QString& base = QString(),
                     const TestServers& peer = TestServers::instance()) {
    answers_ = std::make_unique<ScriptedInteraction>();
    QString error;
    if (!prepareMainWindow(home_, db_, dbPrefix, &error, base, peer)) return error;
    SetAccountEditors(&editors_);
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    const int tabs = tree()->ConnectionCount();
    return tabs == 1 ? QString() : QString("the window has %1 tabs").arg(tabs);
  }

  void closeWindow() {
    delete main_;
    main_ = nullptr;
    SetAccountEditors(nullptr);
    FreeGlobalConfig();
    answers_.reset();
  }

  TLdapTreeView* tree() const { return main_->DirectoryTree(); }

  QTemporaryDir home_;
  VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> answers_;
  TAccountEditors editors_;
  TMainFrm* main_ = nullptr;
};

}  // namespace vxtest
