// The windows as a user of a Linux desktop works them, on a real X server
// (Xvfb, the xcb platform; tests/fixtures/xvfb.sh), without a window manager
// and under one (openbox): the pointer and the keys go through the server
// (XTEST), closing comes as a window manager sends it, and what the user is
// to see is read back from the server (the pixels of a question, the
// transient-for property, the stacking order). The program's own dialogs
// answer, as in the program: nothing is scripted.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>
#include <functional>
#include <memory>

#include "accounts/ui/AdContainerDlg.h"
#include "accounts/ui/Editors.h"
#include "accounts/ui/OuDlg.h"
#include "browser/Templates.h"
#include "browser/ui/ConfigDlg.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/ModifyBox.h"
#include "browser/ui/SchemaDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Misc.h"
#include "directory/ui/QtInteraction.h"
#include "sync/ui/ConnPropDlg.h"
#include "sync/ui/GraphicHint.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "sync/ui/SettingsPanel.h"
#include "sync/ui/StockImages.h"
#include "tests/gui/EditorTestEnv.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/XGrab.h"
#include "tests/gui/XKeys.h"
#include "tests/gui/XPointer.h"
#include "tests/gui/XWindows.h"
#include "tests/support/AdLdif.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

// How a window is closed.
enum class Way { TitleBar, Escape, AltF4 };

QPoint centreOf(const QWidget* w) {
  return w->mapToGlobal(w->rect().center());
}

QString plain(QString text) {
  return text.remove(u'&');
}

// The message box on the screen now (the browser's or the synchronisation
// window's own); nullptr for none.
QDialog* shownBox() {
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      modal && (qobject_cast<QMessageBox*>(modal) || modal->inherits("TMessageForm")))
    return modal;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QDialog*>(w);
        box && box->isVisible() &&
        (qobject_cast<QMessageBox*>(box) || box->inherits("TMessageForm")))
      return box;
  return nullptr;
}

// What a message box says.
QString rectText(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString textOf(const QDialog* box) {
  if (auto* m = qobject_cast<const QMessageBox*>(box))
    return m->text() + (m->informativeText().isEmpty() ? "" : "\n") + m->informativeText();
  QStringList lines;
  for (const QLabel* l : box->findChildren<QLabel*>()) lines << l->text();
  return lines.join('\n');
}

// Clicks the button of the shown message box with that caption through the
// server; the reason when it cannot.
QString clickBoxButton(QDialog* box, const QString& caption) {
  const QList<QAbstractButton*> buttons = box->findChildren<QAbstractButton*>();
  for (QAbstractButton* b : buttons)
    if (plain(b->text()) == caption) {
      if (!vxtest::movePointer(centreOf(b)) || !vxtest::clickPointer())
        return "the server took no pointer input";
      if (!QTest::qWaitFor([box] { return !box->isVisible(); }, 10000))
        return "the message box stayed after \"" + caption + "\"";
      return {};
    }
  QStringList have;
  for (QAbstractButton* b : buttons) have << plain(b->text());
  return "the message box has no \"" + caption + "\" (it has " + have.join(", ") + ")";
}

// The answer to the next message box, given as a user gives it: once the box
// is on the screen (painted, read back from the server) the pointer clicks
// its button `caption`. A box runs its own loop, under whatever the test
// does meanwhile, so the answer comes from a timer.
struct BoxAnswer {
  QString caption;
  QString text;  // the box's text and informative text
  QString failure = "no message box was shown";
  bool done = false;
  // Runs while the box is on the screen, before the click.
  std::function<void()> whileShown;
  QTimer timer;
};

std::unique_ptr<BoxAnswer> answerBox(const QString& caption) {
  auto answer = std::make_unique<BoxAnswer>();
  answer->caption = caption;
  answer->timer.setInterval(20);
  BoxAnswer* a = answer.get();
  QObject::connect(&a->timer, &QTimer::timeout, [a] {
    QDialog* box = shownBox();
    if (!box || a->done) return;
    a->timer.stop();
    a->done = true;
    a->text = textOf(box);
    a->failure = vxtest::waitPainted(box, "message box");
    if (a->whileShown) a->whileShown();
    if (a->failure.isEmpty()) a->failure = clickBoxButton(box, a->caption);
    // A box that cannot be answered must not hold the test.
    if (box->isVisible()) box->reject();
  });
  a->timer.start();
  return answer;
}

// Waits until the answer was given; its failure, or a box never shown.
QString answered(BoxAnswer* a, int timeoutMs = 15000) {
  (void)QTest::qWaitFor([a] { return a->done; }, timeoutMs);
  a->timer.stop();
  return a->failure;
}

// A click of the pointer at `at` through the server, returned once the
// program has had its release: the clicks that follow, and the keys, come
// after it as they do from a user.
bool clickAt(const QPoint& at) {
  struct Releases : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonRelease) seen = true;
      return false;
    }
  } releases;
  qApp->installEventFilter(&releases);
  const bool sent = vxtest::movePointer(at) && vxtest::clickPointer();
  const bool seen = sent && QTest::qWaitFor([&releases] { return releases.seen; }, 5000);
  qApp->removeEventFilter(&releases);
  return seen;
}

// A point of `part` that no other window covers; its centre when none is free.
QPoint uncovered(const QWidget* part) {
  const QRect r(part->mapToGlobal(QPoint(0, 0)), part->size());
  for (int y = r.top() + 2; y < r.bottom(); y += 6)
    for (int x = r.left() + 2; x < r.right(); x += 12) {
      bool covered = false;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w != part->window() && w->isVisible() &&
            !w->testAttribute(Qt::WA_TransparentForMouseEvents) &&
            w->frameGeometry().contains(QPoint(x, y)))
          covered = true;
      if (!covered) return {x, y};
    }
  return centreOf(part);
}

// Makes the window active as a user does: a click on a part of it that does
// nothing (a label, the status bar), where no other window covers it.
QString activate(QWidget* neutral) {
  QWidget* top = neutral->window();
  if (!clickAt(uncovered(neutral))) return "the server took no pointer input";
  if (!QTest::qWaitFor([top] { return QApplication::activeWindow() == top; }, 10000))
    return top->objectName() + ": a click did not make it active";
  return {};
}

bool closeBy(Way way, QWidget* w) {
  switch (way) {
    case Way::TitleBar:
      return vxtest::requestClose(w);
    case Way::Escape:
      return vxtest::pressSym(vxtest::xkEscape);
    case Way::AltF4:
      return vxtest::pressSym(vxtest::xkF4, {vxtest::xkAlt});
  }
  return false;
}

// Clicks into the field and types the text at its end.
QString typeInto(QLineEdit* field, const QString& text) {
  if (!field->hasFocus() && !clickAt(centreOf(field))) return "the server took no pointer input";
  if (!QTest::qWaitFor([field] { return field->hasFocus(); }, 5000))
    return field->objectName() + " took no focus from a click";
  if (!vxtest::pressSym(0xff57 /* End */) || !vxtest::typeText(text)) return "keys not typed";
  if (!QTest::qWaitFor([field, text] { return field->text().endsWith(text); }, 5000))
    return field->objectName() + " shows \"" + field->text() + "\", not what was typed";
  return {};
}

// Rests the pointer on `button` and waits for its hint on the screen; the
// hint window, or nullptr with the reason.
TGraphicHintWindow* hintOf(QWidget* button, QString* why) {
  TGraphicHintWindow* hint = nullptr;
  int nudge = 1;
  QElapsedTimer still;
  still.start();
  vxtest::movePointer(centreOf(button) + QPoint(2, 0));
  const bool shown = QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* h = qobject_cast<TGraphicHintWindow*>(w)) hint = h;
        if (hint && hint->isVisible() && vxtest::xViewable(hint) &&
            hint->HintText() == button->toolTip() &&
            vxtest::showsItself(vxtest::rootPixels(hint), hint, why))
          return true;
        // A resting hand moves by a pixel now and then.
        if (still.elapsed() > 2000) {
          still.restart();
          nudge = -nudge;
          vxtest::movePointer(centreOf(button) + QPoint(nudge, 0));
        }
        return false;
      },
      10000);
  if (!shown) {
    *why = "no hint for \"" + button->toolTip() + "\" on the screen" +
           (hint && hint->isVisible() ? " (" + *why + ")" : QString());
    return nullptr;
  }
  return hint;
}

}  // namespace

class RealXDesktop : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  vx::QtInteraction dialogs_;
  std::unique_ptr<TAccountEditors> editors_;
  std::unique_ptr<TXmlConfigStorage> adStorage_;
  std::unique_ptr<TConnection> ad_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QString person_;
  // A person of a directory like a domain controller's, which the main tree
  // shows (its filter takes the users and units of one).
  QString staffer_;
  QString adBox_;

  TConnection* connection() const { return main_->DirectoryTree()->CurrentConnection(); }

  // The first value of the attribute as the server holds it now.
  QString stored(TLDAPSession* session, const QString& dn, const QString& attribute) {
    TLdapEntry e(session, dn);
    e.Read({attribute});
    TLdapAttribute* a = e.Attributes()->AttributeOf(attribute);
    return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
  }

  void setStored(const TestServers& srv, const QString& dn, const QString& attribute,
                 const QString& value) {
    QString out;
    QVERIFY2(vxtest::ldapModify(srv,
                                "dn: " + dn + "\nchangetype: modify\nreplace: " + attribute + "\n" +
                                    attribute + ": " + value + "\n",
                                &out, false),
             qPrintable(out));
  }

  TSearchFrm* openSearch() {
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    if (auto* old = main_->findChild<TSearchFrm*>()) {
      old->close();
      (void)QTest::qWaitFor([this] { return main_->findChild<TSearchFrm*>() == nullptr; });
    }
    main_->SearchBtn->click();
    auto* f = main_->findChild<TSearchFrm*>();
    if (f) (void)QTest::qWaitForWindowExposed(f);
    return f;
  }

  // A search below the base in the window, its rows shown.
  TSearchListView* searchAll(TSearchFrm* f, const QString& filter = "(objectClass=*)") {
    f->PageControl->setCurrentWidget(f->CustomSheet);
    f->cbBasePath->setEditText(base_);
    f->cbSearchLevel->setCurrentIndex(2);
    f->Memo1->setPlainText(filter);
    f->ActStartExecute();
    TSearchListView* view = f->ActiveList();
    return view && view->RowCount() > 0 ? view : nullptr;
  }

  // An entry editor of the person, shown and active.
  TEditEntryFrm* openEditor() {
    auto* f = new TEditEntryFrm(main_, person_, connection(), EM_MODIFY);
    f->show();
    if (!vxtest::waitPainted(f, "entry editor").isEmpty()) return f;
    activate(f->StatusPanels[0]);
    return f;
  }

  // What the main window's value list shows, row by row.
  QString valuesShown() const {
    QStringList rows;
    QTreeWidget* list = main_->ValueListView;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows << list->topLevelItem(i)->text(0) + ": " + list->topLevelItem(i)->text(1);
    return "the value list shows " + (rows.isEmpty() ? QString("nothing") : rows.join("; "));
  }

  // The person focused in the main tree by a click, as a user does; the
  // reason when that fails.
  QString focusPerson() {
    QTreeWidgetItem* node = main_->DirectoryTree()->LocateEntry(staffer_, true);
    if (!node) return "the tree did not find " + staffer_;
    QTreeWidget* tree = main_->LDAPTree;
    tree->scrollToItem(node);
    if (!QTest::qWaitFor([tree, node] {
          return tree->viewport()->rect().contains(tree->visualItemRect(node).center());
        }))
      return "the person's row is not in sight";
    const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(node).center());
    if (!clickAt(at)) return "the click on the person did not come";
    if (!QTest::qWaitFor(
            [this, tree, node] {
              return tree->currentItem() == node && valuesShown().contains("Sokolova");
            },
            5000))
      return "after a click on the person " + valuesShown();
    return {};
  }

  // The value of the attribute's row edited as a user does: a click on the
  // cell, Ctrl+A, the text, Enter.
  QString editValue(TEditEntryFrm* f, const QString& attribute, const QString& text) {
    QTableWidget* g = f->attrStringGrid;
    int row = -1;
    for (int r = 0; r < g->rowCount(); ++r)
      if (g->item(r, 0) && g->item(r, 0)->text().compare(attribute, Qt::CaseInsensitive) == 0)
        row = r;
    if (row < 0) return "no row of " + attribute;
    g->scrollToItem(g->item(row, 1));
    const QRect cell = g->visualItemRect(g->item(row, 1));
    if (!clickAt(g->viewport()->mapToGlobal(cell.center())))
      return "the server took no pointer input";
    if (!QTest::qWaitFor(
            [g] {
              QWidget* w = QApplication::focusWidget();
              return w && w != g && g->isAncestorOf(w);
            },
            5000))
      return "no value editor opened on the click";
    if (!vxtest::pressSym('a', {vxtest::xkControl}) || !vxtest::typeText(text) ||
        !vxtest::pressSym(vxtest::xkReturn))
      return "keys not typed";
    if (!QTest::qWaitFor([f] { return bool(f->Entry()->State() & esModified); }, 5000))
      return "the typed value did not reach the editor";
    return {};
  }

 private slots:
  void initTestCase() {
    QVERIFY2(vxtest::xConnection(), "not on the xcb platform");
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    vx::setInteraction(&dialogs_);
    editors_ = std::make_unique<TAccountEditors>();
    SetAccountEditors(editors_.get());
    const QString unit =
        QString("xsd-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    person_ = "cn=Ann Lee,ou=Sales," + base_;
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: ou=Sales," + base_ +
            "\nobjectClass: organizationalUnit\nou: Sales\ndescription: sales\n\n";
    ldif += "dn: " + person_ +
            "\nobjectClass: person\nobjectClass: organizationalPerson\nobjectClass: inetOrgPerson"
            "\ncn: Ann Lee\nsn: Lee\ngivenName: Ann\nuid: ann\ntitle: Engineer\n\n";
    staffer_ = "cn=Anna Sokolova,ou=Staff," + base_;
    ldif += vxtest::adUnitLdif("ou=Staff," + base_, "Staff");
    ldif +=
        vxtest::adUserLdif(staffer_, QUuid::createUuid(),
                           {{"sn", "Sokolova"},
                            {"title", "Engineer"},
                            {"description",
                             "A description long enough to be cut in a narrow column of the value "
                             "list, so that its hint tells the rest"}});
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    // A container of the stand-in domain controller for the AD editors.
    const TestServers& ad = TestServers::ad();
    QVERIFY2(ad.isValid(), "ad.env missing");
    const QString adUnit = "OU=" + unit + "," + ad.baseDn();
    adBox_ = "CN=Box," + adUnit;
    QVERIFY2(vxtest::ldapModify(ad,
                                vxtest::adUnitLdif(adUnit, unit) + "dn: " + adBox_ +
                                    "\nobjectClass: top\nobjectClass: container\ncn: Box\n"
                                    "description: box\n\n",
                                &out),
             qPrintable(out));
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxxdesk", &error, base_), qPrintable(error));
    adStorage_ = std::make_unique<TXmlConfigStorage>(home_.filePath("ad-accounts.dwc"));
    adStorage_->SetPasswordCanSave(true);
    TAccount* account = adStorage_->RootFolder()->Items()->AddAccount("ad", true);
    account->SetServer(ad.ldapHost());
    account->SetPort(ad.ldapPort());
    account->SetBase(adUnit);
    account->SetUser(ad.adminDn());
    account->SetPassword(ad.adminPassword());
    account->SetDirectoryType(dtActiveDirectory);
    ad_ = vxtest::EditorTestEnv::connect(account);
    CreateTemplateParser();
    TheTemplateParser->SetPaths(qEnvironmentVariable("VX_BINARY_DIR") + "/templates");
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
    QVERIFY(vxtest::waitPainted(main_, "main window").isEmpty());
  }

  void cleanupTestCase() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != main_ && w->isVisible() && qobject_cast<QDialog*>(w))
        static_cast<QDialog*>(w)->reject();
    delete main_;
    ad_.reset();
    adStorage_.reset();
    FreeTemplateParser();
    FreeGlobalConfig();
    SetAccountEditors(nullptr);
    editors_.reset();
    vx::setInteraction(nullptr);
  }

  // --- Closing keeps what was typed ------------------------------------------------

  // The entry editor with an edited value, closed by the window manager's
  // close (its title bar button, Alt+F4) or Escape: the question is on the
  // screen, Cancel keeps the window and the edit, Discard closes and writes
  // nothing, Save writes what was typed. Nothing typed: it closes at once.
  void entryEditorAsksBeforeItDropsAnEdit_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("typed");
    QTest::newRow("title bar, Cancel") << int(Way::TitleBar) << "Cancel" << true;
    QTest::newRow("title bar, Discard") << int(Way::TitleBar) << "Discard" << true;
    QTest::newRow("title bar, Save") << int(Way::TitleBar) << "Save" << true;
    QTest::newRow("Escape, Save") << int(Way::Escape) << "Save" << true;
    QTest::newRow("Escape, nothing typed") << int(Way::Escape) << QString() << false;
  }

  void entryEditorAsksBeforeItDropsAnEdit() {
    QFETCH(int, way);
    QFETCH(QString, answer);
    QFETCH(bool, typed);
    if (Way(way) == Way::AltF4 && !vxtest::windowManagerRuns())
      QSKIP("Alt+F4 is a window manager's key");
    setStored(TestServers::instance(), person_, "title", "Engineer");
    TEditEntryFrm* f = openEditor();
    QPointer<TEditEntryFrm> editor(f);
    QCOMPARE(QApplication::activeWindow(), f);
    if (typed) {
      const QString failure = editValue(f, "title", "Architect");
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    if (!typed) {
      QVERIFY(closeBy(Way(way), f));
      QTRY_VERIFY2(!editor, "the editor stayed open with nothing typed");
      QVERIFY(!shownBox());
      return;
    }
    const auto reply = answerBox(answer);
    QVERIFY(closeBy(Way(way), f));
    const QString failure = answered(reply.get());
    if (!failure.isEmpty()) {
      if (editor) editor->ActClose->trigger();
      QFAIL(qPrintable("closing with an edit: " + failure));
    }
    QVERIFY2(reply->text.contains("not been saved"), qPrintable(reply->text));
    if (answer == "Cancel") {
      QTest::qWait(0);
      QVERIFY2(editor && editor->isVisible(), "Cancel closed the editor");
      QCOMPARE(stored(connection(), person_, "title"), QString("Engineer"));
      QVERIFY(editor->Entry()->State() & esModified);
      editor->ActClose->trigger();
    }
    QTRY_VERIFY2(!editor, "the editor did not close");
    QCOMPARE(stored(connection(), person_, "title"),
             answer == "Save" ? QString("Architect") : QString("Engineer"));
  }

  // Ctrl+S saves and closes; the menu and the hint name the key.
  void entryEditorSavesWithCtrlS() {
    setStored(TestServers::instance(), person_, "title", "Engineer");
    TEditEntryFrm* f = openEditor();
    QPointer<TEditEntryFrm> editor(f);
    QCOMPARE(f->ActSave->shortcut(), QKeySequence(QKeySequence::Save));
    QVERIFY2(f->ActSave->toolTip().contains("Ctrl+S"), qPrintable(f->ActSave->toolTip()));
    const QString failure = editValue(f, "title", "Manager");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(vxtest::pressSym('s', {vxtest::xkControl}));
    QTRY_VERIFY2(!editor, "Ctrl+S did not save and close");
    QCOMPARE(stored(connection(), person_, "title"), QString("Manager"));
  }

  // The other windows that write on OK ask the same when Escape or the window
  // manager's close would drop what was typed; Save writes it (read back
  // where the window writes: the server for the editors), Cancel keeps the
  // window with the text.
  void editorsThatWriteOnOkAsk_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("way");
    QTest::newRow("organisational unit editor") << "ou" << int(Way::Escape);
    QTest::newRow("organisational unit editor, title bar") << "ou" << int(Way::TitleBar);
    QTest::newRow("AD container editor") << "ad" << int(Way::TitleBar);
    QTest::newRow("connection properties") << "connection" << int(Way::Escape);
    QTest::newRow("options") << "options" << int(Way::TitleBar);
  }

  void editorsThatWriteOnOkAsk() {
    QFETCH(QString, window);
    QFETCH(int, way);
    std::unique_ptr<QDialog> dlg;
    QLineEdit* field = nullptr;
    std::function<QString()> written;
    const QString sales = "ou=Sales," + base_;
    if (window == "ou") {
      setStored(TestServers::instance(), sales, "description", "sales");
      auto* d = new TOuDlg(main_, sales, connection(), EM_MODIFY);
      field = d->description;
      written = [this, sales] { return stored(connection(), sales, "description"); };
      dlg.reset(d);
    } else if (window == "ad") {
      setStored(TestServers::ad(), adBox_, "description", "box");
      auto* d = new TAdContainerDlg(main_, adBox_, ad_.get(), EM_MODIFY);
      field = d->description;
      written = [this] { return stored(ad_.get(), adBox_, "description"); };
      dlg.reset(d);
    } else if (window == "connection") {
      auto* d = new TConnPropDlg(main_, nullptr, EM_ADD);
      field = d->NameEd;
      dlg.reset(d);
    } else {
      auto* d = new TConfigDlg(main_, connection(), main_->Images());
      field = d->edSearch;
      dlg.reset(d);
    }
    dlg->show();
    QVERIFY(vxtest::waitPainted(dlg.get(), window).isEmpty());
    QString failure = activate(field);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = typeInto(field, "x1");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString typed = field->text();
    auto reply = answerBox("Cancel");
    QVERIFY(closeBy(Way(way), dlg.get()));
    failure = answered(reply.get());
    if (!dlg->isVisible()) failure += " (the window closed without asking)";
    QVERIFY2(failure.isEmpty(), qPrintable(window + ": " + failure));
    QVERIFY2(reply->text.contains("not been saved"), qPrintable(reply->text));
    QTest::qWait(0);
    QVERIFY2(dlg->isVisible(), "Cancel closed the window");
    QCOMPARE(field->text(), typed);
    if (!written) {
      // What these write is the store of the program, not a server: Discard
      // closes them as Cancel does.
      reply = answerBox("Discard");
      QVERIFY(closeBy(Way(way), dlg.get()));
      failure = answered(reply.get());
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      QTRY_VERIFY(!dlg->isVisible());
      QCOMPARE(dlg->result(), int(QDialog::Rejected));
      return;
    }
    reply = answerBox("Save");
    QVERIFY(closeBy(Way(way), dlg.get()));
    failure = answered(reply.get());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY2(!dlg->isVisible(), "Save did not close the window");
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(written(), typed);
  }

  // --- Hints --------------------------------------------------------------------

  // The hint of a main window button shows while another window is the
  // active one (before any click in the main window), and a hint near the
  // screen's left edge lies whole on the screen.
  void hintsShowWholeWithoutAClick() {
    main_->move(0, main_->y());
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    QString failure = activate(search->StatusPanels[0]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QRect screen = main_->screen()->geometry();
    for (QToolButton* button : {main_->OpenLdifBtn, main_->ConnectBtn, main_->BtImport}) {
      QVERIFY(QApplication::activeWindow() != main_);
      QString why;
      TGraphicHintWindow* hint = hintOf(button, &why);
      QVERIFY2(hint, qPrintable(why + " while the main window is not active"));
      QVERIFY2(screen.contains(hint->frameGeometry()),
               qPrintable(QString("the hint \"%1\" lies at %2,%3 %4x%5, off the screen")
                              .arg(hint->HintText())
                              .arg(hint->x())
                              .arg(hint->y())
                              .arg(hint->width())
                              .arg(hint->height())));
      vxtest::movePointer(centreOf(search->StatusPanels[0]));
      QTRY_VERIFY(!hint->isVisible());
    }
    search->close();
  }

  // --- Icons --------------------------------------------------------------------

  // No two buttons of a tool bar look alike on the screen, and each picture
  // is one of the icon theme's.
  void eachToolButtonHasAPictureOfItsOwn() {
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    QString failure = activate(search->StatusPanels[0]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = vxtest::waitPainted(search, "search window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const auto look = [](QToolBar* bar, QStringList* faults) {
      QList<std::pair<QString, QImage>> seen;
      for (QAction* a : bar->actions()) {
        QWidget* w = bar->widgetForAction(a);
        auto* b = qobject_cast<QToolButton*>(w);
        if (!b || !b->isVisible() || b->icon().isNull()) continue;
        const QString name = b->toolTip().isEmpty() ? b->text() : b->toolTip();
        const QImage img =
            b->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        for (const auto& [other, picture] : seen)
          if (picture == img) faults->append("\"" + name + "\" looks like \"" + other + "\"");
        seen.append({name, img});
        // What the screen shows of the button.
        QString why;
        if (!vxtest::showsItself(vxtest::rootPixels(b), b, &why))
          faults->append("\"" + name + "\" on the screen: " + why);
      }
    };
    QStringList faults;
    look(main_->ToolBar, &faults);
    look(search->ToolBar, &faults);
    for (int index : {10, 12, 14, 16, 19, 20, 30, 31, 38, 48})
      if (vx::StockImageSource(index).isEmpty())
        faults << QString("picture %1 is drawn, not the theme's").arg(index);
    search->close();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  // --- Keys ---------------------------------------------------------------------

  // Tab walks the tool bar first, left to right; Ctrl+F opens the search
  // window with the focus in its name field (what is typed at once lands
  // there) and the hints name the keys; in the search window Tab goes in the
  // order the eye reads; F5 in the main window reads the tree again.
  void keysADesktopUserTries() {
    QString failure = activate(main_->statusBar());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QList<QWidget*> buttons;
    for (QAction* a : main_->ToolBar->actions())
      if (auto* w = qobject_cast<QToolButton*>(main_->ToolBar->widgetForAction(a));
          w && w->isVisible() && w->isEnabled())
        buttons << w;
    main_->LDAPTree->setFocus();
    QStringList walked;
    QWidget* first = nullptr;
    for (int i = 0; i < 40 && !first; ++i) {
      QVERIFY(vxtest::pressSym(vxtest::xkTab));
      QTest::qWait(20);
      QWidget* now = QApplication::focusWidget();
      walked << (now ? now->objectName() : "none");
      if (now == buttons.first()) first = now;
    }
    QVERIFY2(first, qPrintable("Tab never reached the tool bar: " + walked.join(", ")));
    for (int i = 1; i < buttons.size(); ++i) {
      QVERIFY(vxtest::pressSym(vxtest::xkTab));
      QTRY_COMPARE(QApplication::focusWidget(), buttons[i]);
    }
    QVERIFY2(main_->SearchBtn->toolTip().contains("Ctrl+F"),
             qPrintable(main_->SearchBtn->toolTip()));
    QVERIFY2(main_->RefreshBtn->toolTip().contains("F5"), qPrintable(main_->RefreshBtn->toolTip()));

    // Ctrl+F, then typing at once.
    if (auto* old = main_->findChild<TSearchFrm*>()) old->close();
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    main_->LDAPTree->setFocus();
    QVERIFY(vxtest::pressSym('f', {vxtest::xkControl}));
    TSearchFrm* search = nullptr;
    QTRY_VERIFY2((search = main_->findChild<TSearchFrm*>()) && search->isVisible(),
                 "Ctrl+F opened no search window");
    QTRY_COMPARE(QApplication::activeWindow(), search);
    QVERIFY(vxtest::typeText("Ann"));
    QTRY_COMPARE(search->edName->text(), QString("Ann"));

    // Tab from the path on, as the window reads.
    search->cbBasePath->setFocus();
    const QList<QWidget*> expected{search->PathBtn, search->PageControl->tabBar(),
                                   search->edName,  search->sbCustom1,
                                   search->edEmail, search->sbCustom2,
                                   search->StartBtn};
    QStringList order;
    for (QWidget* w : expected) {
      QVERIFY(vxtest::pressSym(vxtest::xkTab));
      (void)QTest::qWaitFor([w] { return QApplication::focusWidget() == w; }, 2000);
      QWidget* now = QApplication::focusWidget();
      order << (now ? now->objectName() + "/" + now->metaObject()->className() : "none");
    }
    QStringList want;
    for (QWidget* w : expected) want << w->objectName() + "/" + w->metaObject()->className();
    QCOMPARE(order, want);
    search->close();

    // F5 shows an entry added meanwhile.
    const QString added = "ou=Added," + base_;
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(), vxtest::adUnitLdif(added, "Added"), &out),
             qPrintable(out));
    QTreeWidgetItem* root = main_->DirectoryTree()->Root();
    main_->LDAPTree->setCurrentItem(root);
    root->setExpanded(true);
    failure = activate(main_->statusBar());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    main_->LDAPTree->setFocus();
    int refreshed = 0;
    const QMetaObject::Connection counting =
        connect(main_->RefreshBtn, &QToolButton::clicked, this, [&refreshed] { ++refreshed; });
    QVERIFY(vxtest::pressSym(vxtest::xkF5));
    QTRY_VERIFY2(refreshed > 0, "F5 did not press \"Обновить\"");
    disconnect(counting);
    const auto childrenShown = [this] {
      QStringList names;
      QTreeWidgetItem* r = main_->DirectoryTree()->Root();
      for (int i = 0; r && i < r->childCount(); ++i) names << r->child(i)->text(0);
      return (r ? r->text(0) : QString("no root")) + " holds " + names.join(", ");
    };
    const auto shown = [this] {
      QTreeWidgetItem* r = main_->DirectoryTree()->Root();
      for (int i = 0; r && i < r->childCount(); ++i)
        if (r->child(i)->text(0).contains("Added")) return true;
      return false;
    };
    QTRY_VERIFY2(shown(), qPrintable("F5 did not read the tree again: " + childrenShown()));
  }

  // Enter on a result and a double click on one open it in the editor;
  // Enter in the query starts the search (one tab, no duplicate).
  void resultsOpenWithEnterAndDoubleClick_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("Enter") << false;
    QTest::newRow("double click") << true;
  }

  void resultsOpenWithEnterAndDoubleClick() {
    QFETCH(bool, doubleClick);
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    TSearchListView* view = searchAll(search, "(cn=Ann Lee)");
    QVERIFY(view);
    const int tabs = search->ResultPages->count();
    QString failure = activate(search->StatusPanels[0]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QRect row = view->visualRect(view->model()->index(0, 0));
    QVERIFY(vxtest::movePointer(view->viewport()->mapToGlobal(row.center())));
    QVERIFY(vxtest::clickPointer());
    QTRY_VERIFY(view->hasFocus() && view->SelectedEntry());
    TEditEntryFrm* editor = nullptr;
    const auto opened = [&editor] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<TEditEntryFrm*>(w); e && e->isVisible()) editor = e;
      return editor != nullptr;
    };
    // The editor runs its own loop: it is looked for and closed from a timer.
    QTimer poll;
    poll.setInterval(20);
    bool seen = false;
    QString dn;
    connect(&poll, &QTimer::timeout, [&] {
      if (seen || !opened()) return;
      seen = true;
      dn = editor->Entry()->dn();
      editor->ActClose->trigger();
    });
    poll.start();
    if (doubleClick) {
      QVERIFY(vxtest::clickPointer() && vxtest::clickPointer());
    } else {
      QVERIFY(vxtest::pressSym(vxtest::xkReturn));
    }
    QTRY_VERIFY2(seen, "the result did not open in the editor");
    poll.stop();
    QCOMPARE(dn, person_);
    QCOMPARE(search->ResultPages->count(), tabs);
    search->close();
  }

  // --- Views after a change -----------------------------------------------------

  // A batch Replace from the search window: the question tells how many
  // entries were found, and then the main window's value list of the
  // focused person shows the new value at once.
  void valueListAfterABatchModify() {
    setStored(TestServers::instance(), staffer_, "title", "Engineer");
    // The search window opens below the base; then the user clicks the
    // person in the main tree.
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    const QString focused = focusPerson();
    QVERIFY2(focused.isEmpty(), qPrintable(focused));
    const auto shownTitle = [this] {
      QTreeWidget* list = main_->ValueListView;
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).compare("title", Qt::CaseInsensitive) == 0)
          return list->topLevelItem(i)->text(1);
      return QString();
    };
    QTRY_VERIFY2(shownTitle() == "Engineer", qPrintable(valuesShown()));
    search->btnModify->click();
    QVERIFY(search->ModifyBox);
    TModifyPanel* panel = search->ModifyBox->Panels().front();
    panel->SetOperation(moReplace);
    panel->cbAttribute->setEditText("title");
    panel->edValue1->setText("Engineer");
    panel->edValue2->setText("Lead");
    search->PageControl->setCurrentWidget(search->CustomSheet);
    search->cbBasePath->setEditText(base_);
    search->cbSearchLevel->setCurrentIndex(2);
    search->Memo1->setPlainText("(cn=Anna Sokolova)");
    const auto reply = answerBox("Yes");
    search->ActStartExecute();
    const QString failure = answered(reply.get());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(reply->text.contains("found 1 entries"), qPrintable(reply->text));
    QCOMPARE(stored(connection(), staffer_, "title"), QString("Lead"));
    QTRY_VERIFY2(shownTitle() == "Lead", qPrintable(valuesShown()));
    search->close();
  }

  // --- Secondary windows --------------------------------------------------------

  // The search window, the entry editor and the schema browser are transient
  // for the window that opened them; under a window manager a click on the
  // main window leaves them above it.
  void secondaryWindowsStayAboveTheirOwner() {
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    auto* editor = new TEditEntryFrm(search, person_, connection(), EM_MODIFY);
    QPointer<TEditEntryFrm> guard(editor);
    editor->show();
    TSchemaDlg* schema = main_->ShowSchema();
    QVERIFY(schema);
    const std::pair<QWidget*, QWidget*> owned[] = {
        {search, main_}, {editor, search}, {schema, main_}};
    QStringList faults;
    for (const auto& [w, owner] : owned) {
      // Some lie under the others: mapped is enough.
      QVERIFY(QTest::qWaitForWindowExposed(w));
      const xcb_window_t t = vxtest::transientFor(w);
      if (t != xcb_window_t(owner->winId()))
        faults << QString("%1 is transient for 0x%2, not for %3")
                      .arg(w->objectName())
                      .arg(t, 0, 16)
                      .arg(owner->objectName());
    }
    if (vxtest::windowManagerRuns()) {
      QString failure = activate(main_->statusBar());
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      for (const auto& [w, owner] : owned)
        if (!QTest::qWaitFor([w = w] { return vxtest::stackedAbove(w, TheMainFrm); }, 3000))
          faults << w->objectName() + " went under the main window";
    }
    editor->close();
    QTRY_VERIFY(!guard);
    schema->close();
    search->close();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  // --- Help ---------------------------------------------------------------------

  // "Справка" on a machine with no opener of addresses: a message names the
  // address to open by hand.
  void helpWithoutABrowserSaysWhereItIs() {
    QTemporaryDir bin;
    const QByteArray path = qgetenv("PATH");
    // An opener that finds no browser, as xdg-open does then.
    QFile opener(bin.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    QString failure = activate(main_->statusBar());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const auto reply = answerBox("OK");
    QVERIFY(clickAt(centreOf(main_->BtHelp)));
    failure = answered(reply.get());
    qputenv("PATH", path);
    QVERIFY2(failure.isEmpty(), qPrintable("after a click on \"Справка\": " + failure));
    QVERIFY2(reply->text.contains(main_->HelpUrl), qPrintable(reply->text));
  }

  // --- Smaller faults -----------------------------------------------------------

  // The search window stays where it is while its own message box has the
  // activation, and moves aside only when the main window is activated; the
  // message of a base that does not exist names it.
  void searchWindowKeepsItsPlaceAndNamesAMissingBase() {
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    const QRect inside(main_->geometry().center() - QPoint(150, 150), QSize(300, 300));
    search->setGeometry(inside);
    QString failure = activate(search->StatusPanels[0]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QPoint before = search->frameGeometry().topLeft();
    const QString missing = "ou=NoSuchUnit," + base_;
    search->PageControl->setCurrentWidget(search->CustomSheet);
    search->cbBasePath->setEditText(missing);
    search->Memo1->setPlainText("(objectClass=*)");
    QPoint during;
    const auto reply = answerBox("OK");
    reply->whileShown = [&] { during = search->frameGeometry().topLeft(); };
    search->ActStartExecute();
    failure = answered(reply.get());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(reply->text.contains(missing), qPrintable(reply->text));
    QCOMPARE(during, before);
    QTRY_COMPARE(search->frameGeometry().topLeft(), before);
    if (main_->frameGeometry() != vxtest::availableArea(main_)) {
      failure = activate(main_->statusBar());
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      QTRY_VERIFY2(search->frameGeometry().topLeft() != before,
                   "the search window did not move aside for the main window");
    }
    search->close();
  }

  // On a loaded machine the program may handle the main window's activation
  // after the window manager has framed and activated a window just opened,
  // but before it has heard of that; the window moves aside then, and its
  // frame still lands on the screen.
  void windowMovedAsideBeforeItHearsOfItsFrameLandsOnTheScreen() {
    if (!vxtest::windowManagerRuns()) QSKIP("no window manager frames the windows");
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    if (auto* old = main_->findChild<TSearchFrm*>()) {
      old->close();
      QTRY_VERIFY(main_->findChild<TSearchFrm*>() == nullptr);
    }
    // The main window's activation that the window before it left is handled
    // first, so that only the move below places the new window.
    QVERIFY(QTest::qWaitForWindowActive(main_));
    main_->SearchBtn->click();
    QPointer<TSearchFrm> search = main_->findChild<TSearchFrm*>();
    QVERIFY(search);
    // Framed and given the focus on the server, the program's events not
    // handled yet.
    const xcb_window_t id = xcb_window_t(search->winId());
    QElapsedTimer waited;
    waited.start();
    while (vxtest::inputFocus() != id && waited.elapsed() < 20000) QThread::yieldCurrentThread();
    QCOMPARE(vxtest::inputFocus(), id);
    QCOMPARE(search->frameGeometry().size(), search->size());
    QRect opened;
    {
      // The window manager busy elsewhere until the program has handled
      // the activation.
      vxtest::WindowManagerPause pause;
      QVERIFY(pause.holds());
      // What the main window's activation does to the window then.
      ShiftFromMainForm(search, false, true, main_);
      QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == search; }));
      opened = vxtest::serverFrame(search);
    }
    QRect frame;
    const bool moved = QTest::qWaitFor([&] {
      frame = vxtest::serverFrame(search);
      return frame != opened && frame == search->frameGeometry();
    });
    QVERIFY2(moved, qPrintable(QString("the window never moved aside: it opened at %1, the "
                                       "server has it at %2, the program at %3")
                                   .arg(rectText(opened), rectText(frame),
                                        rectText(search->frameGeometry()))));
    search->close();
    const QRect area = vxtest::availableArea(main_);
    QVERIFY2(
        area.contains(frame),
        qPrintable(QString("the frame lies at %1 on %2").arg(rectText(frame), rectText(area))));
  }

  // A Replace without an old value says why nothing would change, before
  // anything is searched or written.
  void batchReplaceWithoutAnOldValueSaysWhy() {
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    search->btnModify->click();
    TModifyPanel* panel = search->ModifyBox->Panels().front();
    panel->SetOperation(moReplace);
    panel->cbAttribute->setEditText("title");
    panel->edValue2->setText("Lead");
    search->PageControl->setCurrentWidget(search->CustomSheet);
    search->Memo1->setPlainText("(objectClass=*)");
    // Without the check the run's question comes, and is answered No.
    auto reply = answerBox("OK");
    reply->whileShown = [&reply] {
      if (shownBox() && shownBox()->findChildren<QAbstractButton*>().size() > 1)
        reply->caption = "No";
    };
    search->ActStartExecute();
    const QString failure = answered(reply.get());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(reply->text.contains("Old value") && reply->text.contains("title"),
             qPrintable(reply->text));
    QCOMPARE(search->ModifyBox->State(), mbxReady);
    search->close();
  }

  // The main window on the screen it has: the settings bar needs no sideways
  // scrolling, the value list shows its Value column beside the names, a cut
  // value has its whole text as its hint, and the search results' DN column
  // takes the room the window has.
  void columnsUseTheRoomTheyHave() {
    QStringList faults;
    const QString focused = focusPerson();
    QVERIFY2(focused.isEmpty(), qPrintable(focused));
    QTreeWidget* values = main_->ValueListView;
    QTRY_VERIFY(values->topLevelItemCount() > 0);
    for (QScrollArea* area : main_->SettingsBar()->findChildren<QScrollArea*>())
      if (area->isVisible() && area->horizontalScrollBar()->isVisible())
        faults << "the settings bar scrolls sideways";
    const int valueWidth = values->header()->sectionSize(1);
    const int shown = values->viewport()->width() - values->header()->sectionPosition(1);
    if (values->header()->isSectionHidden(1) || std::min(valueWidth, shown) < 120)
      faults << QString("the Value column shows %1 px").arg(std::min(valueWidth, shown));
    // The pointer resting on the cut description shows its whole text.
    for (int i = 0; i < values->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = values->topLevelItem(i);
      if (item->text(0).compare("description", Qt::CaseInsensitive) != 0) continue;
      const QRect cell =
          values->visualItemRect(item)
              .intersected(QRect(values->header()->sectionViewportPosition(1), 0,
                                 values->columnWidth(1), values->viewport()->height()))
              .intersected(values->viewport()->rect());
      if (values->fontMetrics().horizontalAdvance(item->text(1)) <= cell.width()) break;
      QString failure = activate(main_->statusBar());
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      TGraphicHintWindow* hint = nullptr;
      const QPoint at = values->viewport()->mapToGlobal(cell.center());
      int nudge = 1;
      QElapsedTimer still;
      still.start();
      vxtest::movePointer(at);
      (void)QTest::qWaitFor(
          [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
              if (auto* h = qobject_cast<TGraphicHintWindow*>(w); h && h->isVisible()) hint = h;
            if (hint && hint->HintText() == item->text(1) && vxtest::xViewable(hint)) return true;
            if (still.elapsed() > 2000) {
              still.restart();
              nudge = -nudge;
              vxtest::movePointer(at + QPoint(nudge, 0));
            }
            return false;
          },
          10000);
      if (!hint || hint->HintText() != item->text(1))
        faults << "the cut description shows no hint of its whole text";
      vxtest::movePointer(centreOf(main_->statusBar()));
    }
    TSearchFrm* search = openSearch();
    QVERIFY(search);
    search->resize(vxtest::availableArea(search).width() - 40, search->height());
    TSearchListView* view = searchAll(search);
    QVERIFY(view);
    QTest::qWait(0);
    const int dnWidth = view->header()->sectionSize(0);
    const int room = view->viewport()->width();
    int longest = 0;
    for (int r = 0; r < view->RowCount(); ++r)
      longest = std::max(longest, view->fontMetrics().horizontalAdvance(
                                      view->model()->index(r, 0).data().toString()));
    if (dnWidth < std::min(longest, room * 2 / 3))
      faults << QString("the DN column keeps %1 px of %2 (longest DN %3 px)")
                    .arg(dnWidth)
                    .arg(room)
                    .arg(longest);
    search->close();
    if (!faults.isEmpty())
      QGuiApplication::primaryScreen()->grabWindow(0).save(
          QDir::temp().filePath("xdesktop-columns.png"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  // The tree's context menu speaks the window's language.
  void treeMenuInRussian() {
    TLdapTreeView* tree = main_->DirectoryTree();
    main_->LDAPTree->setCurrentItem(tree->Root());
    tree->UpdatePopup();
    QStringList english;
    for (QAction* a : tree->PopupMenu1->actions()) {
      const QString text = plain(a->text());
      if (a->isSeparator() || text.isEmpty()) continue;
      bool cyrillic = false;
      for (QChar ch : text) cyrillic = cyrillic || (ch.unicode() >= 0x400 && ch.unicode() < 0x500);
      if (!cyrillic) english << text;
    }
    tree->PopupMenu1->popup(centreOf(main_->LDAPTree));
    const QString failure = vxtest::waitPainted(tree->PopupMenu1, "tree menu");
    tree->PopupMenu1->hide();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(english.isEmpty(), qPrintable("not in Russian: " + english.join(", ")));
  }
};

QTEST_MAIN(RealXDesktop)
#include "RealXDesktop.moc"
