// The windows a user reaches from the main window, the connection manager
// and the search window, on a real X server (Xvfb, the xcb platform, no
// window manager; tests/fixtures/xvfb.sh), on a large screen and on a small
// one: each is read back from the server once shown and must show itself
// painted and lie on the screen, then it is closed. The pointer is moved and
// clicked by the server itself, so that it decides which window gets it.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "accounts/ui/ADUserDlg.h"
#include "accounts/ui/Editors.h"
#include "browser/ui/CopyDlg.h"
#include "sync/ui/ConnPropDlg.h"
#include "sync/ui/ConnList.h"
#include "browser/ui/SchemaDlg.h"
#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/ConfigDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "browser/ui/TemplatePanel.h"
#include "browser/Templates.h"
#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "directory/ObjectKinds.h"
#include "directory/ui/CustomMenuItems.h"
#include "directory/ui/Export.h"
#include "directory/ui/Misc.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "sync/ui/DBLoad.h"
#include "sync/ui/GraphicHint.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/gui/LargeLdif.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TreeItems.h"
#include "tests/gui/XGrab.h"
#include "tests/gui/XPointer.h"
#include "tests/support/AdLdif.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

// Checks the window `T` that `open` shows (a modal one runs its own loop
// meanwhile), then closes it with `close`.
template <class T>
QString checkModal(const QString& name, const std::function<void()>& open,
                   const std::function<void(T*)>& close = [](T* d) { d->reject(); }) {
  QString failure = name + ": never shown";
  bool done = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && !done) {
        done = true;
        poll.stop();
        failure = vxtest::waitPainted(d, name);
        close(d);
        return;
      }
  });
  poll.start();
  open();
  // A window that is not modal is shown by now.
  QTest::qWaitFor([&] { return done; }, 30000);
  return failure;
}

// Checks the first window that `open` shows and was not shown before (a
// dialog or a window that runs its own loop), then closes it.
QString checkNewWindow(const QString& name, const std::function<void()>& open) {
  QWidgetList before;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) before << w;
  QString failure = name + ": never shown";
  bool done = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (done || before.contains(w) || !w->isVisible() || qobject_cast<QMenu*>(w)) continue;
      done = true;
      poll.stop();
      failure = vxtest::waitPainted(w, name);
      if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
      else
        w->close();
      return;
    }
  });
  poll.start();
  open();
  QTest::qWaitFor([&] { return done; }, 30000);
  return failure;
}

// Shows a menu as a right click does, checks it and closes it.
QString checkMenu(QMenu* menu, const QString& name, const QPoint& at) {
  menu->popup(at);
  const QString failure = vxtest::waitPainted(menu, name);
  menu->hide();
  return failure;
}

QPoint centreOf(const QWidget* w) {
  return w->mapToGlobal(w->rect().center());
}

TGraphicHintWindow* hintWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* h = qobject_cast<TGraphicHintWindow*>(w)) return h;
  return nullptr;
}

// Counts the events after which Qt shows no hint until the pointer moves
// again (input, focus and activation changes, leaving a widget).
class HintSleepWatch : public QObject {
 public:
  HintSleepWatch() { qApp->installEventFilter(this); }
  ~HintSleepWatch() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!obj->isWidgetType()) return false;
    switch (ev->type()) {
      case QEvent::ActivationChange:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
      case QEvent::Leave:
        ++count;
        break;
      default:
        break;
    }
    return false;
  }
};

// Rests the pointer on `button` after a click on `neutral` in the same window
// has made that window active, as a user's first click does, and waits for
// its hint: shown by the server, with the button's caption, and the pointer
// still in the button's window. The reason otherwise. Like a resting hand,
// the pointer moves by a pixel when something put Qt's hint to sleep (the
// window manager's activation coming late, say).
QString restOn(QAbstractButton* button, QWidget* neutral, const QString& name) {
  QWidget* top = button->window();
  top->raise();
  if (!vxtest::movePointer(centreOf(neutral)) || !vxtest::clickPointer())
    return name + ": the server took no pointer input (XTEST)";
  // The window itself, not only the group of windows it belongs to: a change
  // of activation that comes after the pointer rests puts Qt's hint to sleep.
  if (!QTest::qWaitFor([top] { return QApplication::activeWindow() == top; }))
    return name + ": a click did not make its window active";
  HintSleepWatch watch;
  int slept = 0;
  int nudge = 1;
  if (!vxtest::movePointer(centreOf(button))) return name + ": the pointer did not move";
  TGraphicHintWindow* hint = nullptr;
  QString why = "no hint was shown";
  const bool shown = QTest::qWaitFor(
      [&] {
        if (watch.count != slept) {
          slept = watch.count;
          nudge = -nudge;
          vxtest::movePointer(centreOf(button) + QPoint(nudge, 0));
        }
        hint = hintWindow();
        if (!hint || !hint->isVisible() || !vxtest::xViewable(hint)) return false;
        if (hint->HintText() != button->toolTip()) {
          why = "the hint says \"" + hint->HintText() + "\"";
          return false;
        }
        if (vxtest::showsItself(vxtest::rootPixels(hint), hint, &why)) return true;
        why = "the screen does not show the hint: " + why;
        return false;
      },
      10000);
  if (!shown) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir::temp().filePath("xsmoke-hint-" + name + ".png"));
    QWidget* active = QApplication::activeWindow();
    return name + ": " + why +
           QString(" (active window: %1; pointer on the button: %2)")
               .arg(active ? active->objectName() : "none")
               .arg(button->rect().contains(button->mapFromGlobal(QCursor::pos())) ? "yes" : "no");
  }
  // What the server finds under the pointer gets the click.
  const xcb_window_t under = vxtest::windowUnderPointer();
  if (under != vxtest::xTopLevel(top))
    return name + QString(": the pointer is in window 0x%1, not in the button's").arg(under, 0, 16);
  return {};
}

}  // namespace

class RealXSmoke : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> si_;
  std::unique_ptr<TAccountEditors> editors_;
  TMainFrm* main_ = nullptr;
  QPointer<TSearchFrm> search_;
  QString base_;
  QString person_;
  QString staffer_;

  TSearchFrm* searchWindow() {
    if (search_) return search_;
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    search_ = main_->findChild<TSearchFrm*>();
    return search_;
  }

  // A search over the base with its rows, the first one selected.
  TSearchListView* results() {
    TSearchFrm* f = searchWindow();
    if (!f) return nullptr;
    if (!f->ActiveList() || f->ActiveList()->RowCount() == 0) {
      f->PageControl->setCurrentWidget(f->CustomSheet);
      f->cbBasePath->setEditText(base_);
      f->cbSearchLevel->setCurrentIndex(2);
      f->Memo1->setPlainText("(objectClass=*)");
      f->ActStartExecute();
    }
    TSearchListView* view = f->ActiveList();
    if (!view || view->RowCount() < 2) return nullptr;
    view->clearSelection();
    view->selectionModel()->select(view->model()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return view;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(vxtest::xConnection(), "not on the xcb platform");
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    si_ = std::make_unique<ScriptedInteraction>();
    editors_ = std::make_unique<TAccountEditors>();
    SetAccountEditors(editors_.get());
    const QString unit =
        QString("xsm-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: ou=Sales," + base_ + "\nobjectClass: organizationalUnit\nou: Sales\n\n";
    for (int i = 0; i < 3; ++i)
      ldif += QString("dn: cn=User %1,ou=Sales,%2\nobjectClass: person\ncn: User %1\nsn: U\n\n")
                  .arg(i)
                  .arg(base_);
    person_ = "cn=Ann Lee,ou=Sales," + base_;
    ldif += "dn: " + person_ +
            "\nobjectClass: person\nobjectClass: organizationalPerson\nobjectClass: inetOrgPerson"
            "\ncn: Ann Lee\nsn: Lee\ngivenName: Ann\nuid: ann\n"
            "title: Engineer\n\n";
    // A person of a directory like a domain controller's, which the main
    // tree shows.
    staffer_ = "cn=Anna Sokolova,ou=Staff," + base_;
    ldif += vxtest::adUnitLdif("ou=Staff," + base_, "Staff");
    ldif += vxtest::adUserLdif(staffer_, QUuid::createUuid(), {{"sn", "Sokolova"}});
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));
    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxxsmoke", &error, base_), qPrintable(error));
    // The shipped templates, as the program finds them beside itself.
    CreateTemplateParser();
    TheTemplateParser->SetPaths(qEnvironmentVariable("VX_BINARY_DIR") + "/templates");
    QVERIFY(TheTemplateParser->Count() > 0);
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
  }

  void cleanupTestCase() {
    delete main_;
    FreeTemplateParser();
    FreeGlobalConfig();
    SetAccountEditors(nullptr);
    editors_.reset();
    si_.reset();
  }

  // What lies at the window's bottom, the log and the status bar, is shown
  // on the screen too.
  void mainWindow() {
    const QString failure = vxtest::waitPainted(main_, "main window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const std::pair<QWidget*, QString> parts[] = {{main_->MeLog, "log"},
                                                  {main_->statusBar(), "status bar"}};
    for (const auto& [part, name] : parts) {
      const QString off = vxtest::onScreen(part, name);
      QVERIFY2(off.isEmpty(), qPrintable(off));
      QString why;
      QVERIFY2(vxtest::showsItself(vxtest::rootPixels(part), part, &why),
               qPrintable(name + " on the screen: " + why));
    }
  }

  // With a person's DN in the status bar, which on a small screen is longer
  // than the bar has room for, the panels still lie side by side: the DN gives
  // way, and the count of subentries after it is shown whole.
  void statusBarOfADeepEntry() {
    QTreeWidgetItem* node = main_->DirectoryTree()->LocateEntry(staffer_, true);
    QVERIFY(node);
    // A click reads the node's children, which the count tells.
    QTreeWidget* tree = main_->LDAPTree;
    tree->scrollToItem(node);
    QTRY_VERIFY(tree->viewport()->rect().contains(tree->visualItemRect(node).center()));
    QVERIFY(vxtest::movePointer(tree->viewport()->mapToGlobal(tree->visualItemRect(node).center())));
    QVERIFY(vxtest::clickPointer());
    QLabel* const* panels = main_->StatusPanels;
    QTRY_VERIFY2(panels[3]->text().contains(staffer_) && !panels[4]->text().isEmpty(),
                 qPrintable(panels[3]->text() + " | " + panels[4]->text()));
    // Once the bar has laid its panels out again.
    QStringList faults;
    const auto look = [&] {
      faults.clear();
      for (int i = 0; i + 1 < 5; ++i) {
        const QRect a = panels[i]->geometry();
        const QRect b = panels[i + 1]->geometry();
        if (a.right() >= b.left())
          faults << QString("panel %1 (\"%2\", %3 to %4) runs under panel %5 (\"%6\", from %7)")
                        .arg(i)
                        .arg(panels[i]->text())
                        .arg(a.left())
                        .arg(a.right())
                        .arg(i + 1)
                        .arg(panels[i + 1]->text())
                        .arg(b.left());
      }
      QLabel* count = panels[4];
      if (count->width() < count->sizeHint().width() ||
          count->geometry().right() >= main_->statusBar()->width())
        faults << QString("\"%1\" is cut").arg(count->text());
      return faults.isEmpty();
    };
    QTest::qWaitFor(look, 5000);
    main_->LDAPTree->setCurrentItem(main_->DirectoryTree()->Root());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  // The tool buttons show their pictures only: the hint names them. A click
  // while it is shown reaches the button.
  void hintOfAMainWindowButton() {
    QVERIFY(vxtest::waitPainted(main_, "main window").isEmpty());
    QToolButton* button = main_->BtImport;
    QString failure = restOn(button, main_->StatusPanels[0], "Перенести данные");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The run's first check answers in a box of its own.
    QString shown;
    failure = checkModal<QDialog>(
        "the run's message", [] { QVERIFY(vxtest::clickPointer()); },
        [&shown](QDialog* d) {
          shown = d->metaObject()->className();
          d->accept();
        });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(shown, QString("TMessageForm"));
  }

  void hintOfASearchWindowButton() {
    TSearchFrm* f = searchWindow();
    QVERIFY(f);
    QVERIFY(vxtest::waitPainted(f, "search window").isEmpty());
    QVERIFY(!f->ModifyMode());
    const QString failure = restOn(f->btnModify, f->StatusPanels[0], "Modify");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(vxtest::clickPointer());
    QTRY_VERIFY2(f->ModifyMode(), "the click did not reach the button");
    f->btnSearch->click();
  }

  void searchWindowAndItsMenu() {
    TSearchListView* view = results();
    QVERIFY(view);
    QString failure = vxtest::waitPainted(search_, "search window");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = checkMenu(search_->PopupMenu1, "result menu",
                        view->viewport()->mapToGlobal(QPoint(20, 20)));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // The target picker, opened from the result menu, and the menu after it.
  // The search window is active first, as after a click in it: when the
  // dialog takes the activation the window moves itself out of the main
  // window, and the next dialog is centred on it where it went.
  void copyAndMoveTargetPicker_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
  }

  void copyAndMoveTargetPicker() {
    QFETCH(bool, move);
    TSearchListView* view = results();
    QVERIFY(view);
    QAction* action = move ? search_->ActMove : search_->ActCopy;
    const QString name = move ? "move dialog" : "copy dialog";
    for (const QString& round : {QString("first"), QString("after the window moved")}) {
      search_->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(search_));
      const QRect before = search_->frameGeometry();
      const QString what = name + " (" + round + ")";
      QRect at;
      QString failure = checkModal<TCopyDlg>(
          what, [action] { action->trigger(); },
          [&at](TCopyDlg* d) {
            at = d->frameGeometry();
            d->reject();
          });
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      if (round == "first") {
        // Where the window goes when it loses the activation; whether that
        // came already depends on the order of the focus events.
        ShiftFromMainForm(search_, false, true, main_);
        const QString off = vxtest::onScreen(search_, "the search window moved aside");
        QVERIFY2(off.isEmpty(), qPrintable(off));
        // Out of the main window where the screen has room beside it.
        if (main_->frameGeometry() != vxtest::availableArea(main_))
          QVERIFY2(!main_->frameGeometry().contains(search_->frameGeometry()),
                   "the search window stayed in the main window");
      } else {
        QCOMPARE(search_->frameGeometry(), before);
        QVERIFY((at.center() - search_->frameGeometry().center()).manhattanLength() <= 2);
      }
      failure = checkMenu(search_->PopupMenu1, what + ", then the result menu",
                          view->viewport()->mapToGlobal(QPoint(20, 20)));
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
  }

  void batchModify() {
    QVERIFY(results());
    search_->btnModify->click();
    const QString failure = vxtest::waitPainted(search_, "batch modify");
    search_->btnSearch->click();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void entryEditorAndSchemaBrowser() {
    QVERIFY(results());
    // The editor runs its own loop until it is closed.
    QString failure = checkModal<TEditEntryFrm>(
        "entry editor", [this] { search_->ActEdit->trigger(); },
        [](TEditEntryFrm* e) { e->close(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TSchemaDlg* schema = main_->ShowSchema();
    QVERIFY(schema);
    failure = vxtest::waitPainted(schema, "schema browser");
    schema->close();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // The template list keeps to its width, the panel takes the rest of the
  // tab; each caption shows its whole text, and the panel needs no sideways
  // scrolling.
  void templatesTabOfTheEntryEditor() {
    auto* f =
        new TEditEntryFrm(main_, person_, main_->DirectoryTree()->CurrentConnection(), EM_MODIFY);
    QPointer<TEditEntryFrm> guard(f);
    f->show();
    f->PageControl->setCurrentWidget(f->TemplateSheet);
    const QString failure = vxtest::waitPainted(f, "templates tab");
    TTemplateBox* box = f->TemplateBox();
    QVERIFY(box && box->TemplateCount() > 0);
    QStringList faults;
    const QRect list = f->TemplateListBox->geometry();
    if (box->x() - (list.x() + list.width()) > 12)
      faults << QString("%1 px between the template list and the panel")
                    .arg(box->x() - list.x() - list.width());
    // What a page shows: its captions whole, no sideways scrolling.
    const auto look = [&faults](TTemplatePanel* panel) {
      if (panel->horizontalScrollBar()->isVisible())
        faults << panel->Template()->Name() + " scrolls sideways";
      for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->isVisibleTo(panel) && !label->text().isEmpty() &&
            label->width() < label->sizeHint().width())
          faults << QString("\"%1\" cut to %2 of %3 px")
                        .arg(label->text())
                        .arg(label->width())
                        .arg(label->sizeHint().width());
      for (QTabWidget* tabs : panel->findChildren<QTabWidget*>())
        if (tabs->isVisibleTo(panel) &&
            tabs->tabBar()->width() < tabs->tabBar()->sizeHint().width())
          faults << "the tabs of " + panel->Template()->Name() + " scroll sideways";
    };
    for (int i = 0; i < box->TemplateCount(); ++i) {
      TTemplatePanel* panel = box->Templates(i);
      const QList<QTabWidget*> tabs = panel->findChildren<QTabWidget*>();
      look(panel);
      for (QTabWidget* t : tabs)
        for (int page = 1; page < t->count(); ++page) {
          t->setCurrentIndex(page);
          look(panel);
        }
    }
    if (!faults.isEmpty())
      QGuiApplication::primaryScreen()->grabWindow(0).save(
          QDir::temp().filePath("xsmoke-templates.png"));
    f->close();
    QTRY_VERIFY(!guard);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
  }

  void saveDialogOfTheResults() {
    QVERIFY(results());
    const QString failure =
        checkModal<QDialog>("save dialog", [this] { search_->ActSave->trigger(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void optionsDialog() {
    const QString failure =
        checkModal<TConfigDlg>("options", [this] { main_->BtnProp->click(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // The connection manager, and the properties of its new connection.
  void connectionManagerAndProperties() {
    QString inner = "connection properties: never shown";
    const QString failure = checkModal<TConnListFrm>(
        "connection manager", [this] { main_->ConnectBtn->click(); },
        [&inner](TConnListFrm* frm) {
          inner = checkModal<TConnPropDlg>("connection properties",
                                           [frm] { frm->ActNewAccount->trigger(); });
          frm->reject();
        });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(inner.isEmpty(), qPrintable(inner));
  }

  // Each account editor of the tree's "New" menu on the base unit ("Entry..."
  // is none: the tree opens nothing for it), then the export dialog of the
  // same menu.
  void accountEditorsAndExportFromTheTree() {
    TLdapTreeView* tree = main_->DirectoryTree();
    QTreeWidgetItem* base = tree->Root();
    QVERIFY(base);
    main_->LDAPTree->setCurrentItem(base);
    tree->UpdatePopup();
    auto* newMenu = tree->PopupMenu1->findChild<QMenu*>("NewMenu");
    QVERIFY(newMenu && newMenu->menuAction()->isEnabled());
    int opened = 0;
    for (QAction* item : newMenu->actions()) {
      auto* custom = qobject_cast<TCustomMenuItem*>(item);
      if (!custom || item->menu() || !item->isEnabled() || custom->ActionId() == aidEntry) continue;
      const QString name = "New > " + QString(item->text()).remove('&');
      const QString failure = checkNewWindow(name, [item] { item->trigger(); });
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      ++opened;
    }
    QVERIFY(opened > 0);
    QVERIFY2(si_->messages.isEmpty(), qPrintable(si_->messages.join('\n')));
    auto* exportItem = tree->PopupMenu1->findChild<QAction*>("ExportItem");
    QVERIFY(exportItem);
    const QString failure =
        checkModal<TExportDlg>("export dialog", [exportItem] { exportItem->trigger(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  // Ctrl+Tab pressed on the X server goes round the pages of the Active
  // Directory user editor that it shows: for a new user the membership and
  // templates pages are hidden, and are never current.
  void ctrlTabPassesTheHiddenPagesOfTheAdUserEditor() {
    const TestServers& ad = TestServers::ad();
    QVERIFY2(ad.isValid(), "ad.env missing");
    QTemporaryDir dir;
    TXmlConfigStorage storage(dir.filePath("accounts.dwc"));
    storage.SetPasswordCanSave(true);
    TAccount* account = storage.RootFolder()->Items()->AddAccount("ad", true);
    account->SetServer(ad.ldapHost());
    account->SetPort(ad.ldapPort());
    account->SetBase(ad.baseDn());
    account->SetUser(ad.adminDn());
    account->SetPassword(ad.adminPassword());
    account->SetDirectoryType(dtActiveDirectory);
    TConnection connection(account);
    ApplyAccountSettings(&connection, account);
    connection.Connect();
    QPointer<TADUserDlg> d = new TADUserDlg(nullptr, ad.baseDn(), &connection, EM_ADD);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    QVERIFY2(vxtest::waitPainted(d, "AD user editor").isEmpty(), "not painted");
    d->activateWindow();
    QTRY_VERIFY(d->isActiveWindow());
    QTabWidget* pages = d->PageControl;
    int shown = 0;
    for (int i = 0; i < pages->count(); ++i) shown += pages->isTabVisible(i) ? 1 : 0;
    QVERIFY(shown < pages->count());
    const xcb_keycode_t ctrl = vxtest::keycodeOf(0xffe3);
    const xcb_keycode_t tab = vxtest::keycodeOf(0xff09);
    QSet<int> visited;
    for (int press = 0; press < pages->count() + 1; ++press) {
      const int before = pages->currentIndex();
      QVERIFY(vxtest::pressKey(tab, ctrl));
      QTRY_VERIFY(pages->currentIndex() != before);
      const int now = pages->currentIndex();
      QVERIFY2(pages->isTabVisible(now),
               qPrintable(QString("Ctrl+Tab opened the hidden page %1 (\"%2\")")
                              .arg(now)
                              .arg(pages->tabText(now))));
      visited.insert(now);
    }
    QCOMPARE(int(visited.size()), shown);
    d->close();
    QTRY_VERIFY(!d);
  }

  // The progress of an offline load, checked while the load runs; Esc ends it.
  void offlineLoad() {
    QTemporaryDir dir;
    const QString path = dir.filePath("large.ldif");
    QVERIFY(vxtest::writeLargeLdif(path));
    TDBAccount account("large.ldif");
    account.SetFileName(path);
    QString failure = "offline load: never shown";
    bool checked = false;
    QTimer poll;
    poll.setInterval(0);
    connect(&poll, &QTimer::timeout, [&] {
      auto* dlg = main_->findChild<TDBLoadDlg*>();
      if (checked || !dlg || !dlg->isVisible()) return;
      checked = true;
      failure = vxtest::waitPainted(dlg, "offline load");
      QTest::keyClick(dlg, Qt::Key_Escape);
    });
    poll.start();
    std::unique_ptr<TDBConnection> conn(LoadDBConnection(main_, &account));
    poll.stop();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(!conn, "the load went on after Esc");
  }

  void openLdifDialog() {
    const QString failure =
        checkModal<QFileDialog>("open LDIF", [this] { main_->OpenLdifBtn->click(); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }
};

QTEST_MAIN(RealXSmoke)
#include "RealXSmoke.moc"
