#pragma once

// What the window tests of the entry editors use besides EditorTestEnv: the
// synchronisation window's tree over one account, from whose "New" and
// "Properties..." menu items the editors open; typing into the named fields
// of a dialog as a user does; and the entry read back with a connection of
// its own.

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/InputDlg.h"
#include "sync/ui/ConnectionNode.h"
#include "sync/ui/LdapTreeView.h"
#include "tests/gui/ModalDriver.h"
#include "tests/support/TestServers.h"

namespace vxtest {

class EditorTree {
 public:
  explicit EditorTree(TAccount* account) {
    auto* l = new QVBoxLayout(&panel);
    tree = new QTreeWidget(&panel);
    l->addWidget(tree);
    view = std::make_unique<TLdapTreeView>(tree, values);
    view->ServerConnect(account);
  }
  ~EditorTree() {
    view.reset();
    delete values;
  }
  EditorTree(const EditorTree&) = delete;
  EditorTree& operator=(const EditorTree&) = delete;

  TConnection* connection() const { return view->CurrentConnection(); }

  // Focuses the node of dn and prepares the menu as opening it does; false
  // when the tree does not show that entry itself (the tree then focuses
  // the nearest node above it, whose editor is the wrong one).
  bool focus(const QString& dn) {
    auto* node = dynamic_cast<TLdapTreeItem*>(view->LocateEntry(dn, true));
    if (!node || tree->currentItem() != node || NormalizedDn(node->dn()) != NormalizedDn(dn))
      return false;
    view->UpdatePopup();
    return true;
  }
  // "New" > the item of that caption below the node of dn; false when there
  // is no such node or item. Returns once the editor has closed.
  bool newEntry(const QString& dn, const QString& caption) {
    if (!focus(dn)) return false;
    auto* menu = view->PopupMenu1->findChild<QMenu*>("NewMenu");
    for (QAction* a : menu->actions())
      if (a->text() == caption) {
        a->trigger();
        return true;
      }
    return false;
  }
  // "Properties..." of the node of dn; false when it is not there or disabled.
  bool properties(const QString& dn) {
    if (!focus(dn)) return false;
    auto* item = view->PopupMenu1->findChild<QAction*>("PropertiesItem");
    if (!item->isEnabled()) return false;
    item->trigger();
    return true;
  }

  QWidget panel;
  QTreeWidget* tree = nullptr;
  QTreeWidget* values = new QTreeWidget;
  std::unique_ptr<TLdapTreeView> view;
};

// Types the text into the dialog's child of that object name as a user
// does: keys into a line edit (after selecting all of it with `replace`), or
// lines into a memo with Return between them. False when there is no such
// field.
inline bool typeInto(QWidget* dlg, const QString& name, const QString& text, bool replace = false) {
  if (auto* edit = dlg->findChild<QLineEdit*>(name)) {
    if (replace) edit->selectAll();
    QTest::keyClicks(edit, text);
    return true;
  }
  if (auto* memo = dlg->findChild<QPlainTextEdit*>(name)) {
    if (replace) memo->selectAll();
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(memo, Qt::Key_Return);
      QTest::keyClicks(memo, lines[i]);
    }
    return true;
  }
  return false;
}

// One line for an expectation that failed; empty when it held.
inline QString expect(bool ok, const QString& what) {
  return ok ? QString() : what + "\n";
}

// Plays `play` in the next modal dialog of type T; `wrong` receives what the
// play found wrong ("the dialog did not open" until it runs). A dialog still
// open after the play is cancelled.
template <class T>
void whenDialog(QString& wrong, std::function<QString(T*)> play) {
  wrong = "the dialog did not open";
  whenModalOf<T>([&wrong, play](T* d) {
    wrong = play(d);
    if (d->isVisible()) d->reject();
  });
}

// Presses the dialog's OK button; a line when the dialog stayed open.
inline QString pressOk(QDialog* d, QAbstractButton* ok) {
  ok->click();
  return expect(!d->isVisible(), "still open after OK");
}

// Clicks the button and answers the input dialog it opens with the text.
inline void answerInput(QAbstractButton* button, const QString& text) {
  whenModalOf<TInputDlg>([text](TInputDlg* in) {
    in->Edit->setText(text);
    in->OKBtn->click();
  });
  button->click();
}

// Answers the next entry picker: selects the rows of the DNs it shows and
// closes it with OK; `shown` receives the DNs it listed.
inline void whenPicker(const QStringList& dns, QStringList* shown = nullptr) {
  whenModalOf<TPickupDlg>([dns, shown](TPickupDlg* d) {
    QItemSelectionModel* selection = d->ListView->selectionModel();
    selection->clearSelection();
    for (size_t i = 0; i < d->Shown().size(); ++i) {
      const QString dn = d->Shown()[i]->dn();
      if (shown) *shown << dn;
      if (dns.contains(dn))
        selection->select(d->ListView->model()->index(int(i), 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    d->OKBtn->click();
  });
}

// Sets the session up to bind as the admin of the fixture's slapd, so that
// what the server holds is read apart from the program's own connection.
inline void asFixtureAdmin(TLDAPSession& s) {
  const TestServers& srv = TestServers::instance();
  s.SetServer(srv.ldapHost());
  s.SetPort(srv.ldapPort());
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
}

// The attributes of an entry (lower-cased names, sorted values) read with a
// session of its own, with the named operational attributes; empty when the
// entry is not there.
inline QMap<QString, QStringList> readBack(const QString& dn,
                                           const QString& operationalAttrs = QString()) {
  TLDAPSession s;
  asFixtureAdmin(s);
  s.SetOperationalAttrs(operationalAttrs);
  QMap<QString, QStringList> out;
  try {
    s.Connect();
    TLdapEntry e(&s, dn);
    e.Read();
    for (TLdapAttributeList* list : {e.Attributes(), e.OperationalAttributes()})
      for (const TLdapAttribute* a : *list) {
        QStringList values;
        for (int i = 0; i < a->ValueCount(); ++i) values << a->Values(i)->AsString();
        std::sort(values.begin(), values.end());
        if (!values.isEmpty()) out[a->Name().toLower()] = values;
      }
  } catch (const ErrLDAP& e) {
    if (e.ErrorCode() != 32) qWarning("read back %s: %s", qPrintable(dn), qPrintable(e.Message));
  }
  return out;
}

// The expected attributes that differ in the entry read back, one line each;
// empty when all of them match. An empty list expects the attribute absent.
inline QString differences(const QMap<QString, QStringList>& entry,
                           const QMap<QString, QStringList>& expected) {
  QString out;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    QStringList want = it.value();
    std::sort(want.begin(), want.end());
    const QStringList got = entry.value(it.key().toLower());
    if (got != want)
      out += QString("%1: got [%2], want [%3]\n").arg(it.key(), got.join(" | "), want.join(" | "));
  }
  return out;
}

}  // namespace vxtest
