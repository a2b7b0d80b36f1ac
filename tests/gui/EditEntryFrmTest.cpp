// The entry editor as a user drives it, against the fixture's slapd: opened
// from the search window's Edit entry, its rows with and without schema help,
// the adding rows, deleting rows and classes, the in-place editors and Tab,
// saving (also a refused save), new entries, Find in schema, the value
// actions and viewers, and what a disconnect does.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSslCertificate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>
#include <memory>
#include <set>

#include "browser/ui/EditEntryFrm.h"
#include "browser/ui/InplaceEditors.h"
#include "browser/ui/SchemaDlg.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "browser/ui/ViewPic.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Schema.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "sync/ui/LdapTreeView.h"
#include "sync/ui/Main.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/MainWindowEnv.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SearchWindow.h"
#include "tests/gui/TreeItems.h"
#include "tests/support/AdLdif.h"
#include "tests/support/TestServers.h"
#include "tests/support/VexmoraTestDb.h"

using vxtest::TestServers;

namespace {

QByteArray jpegOf(const QSize& size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

QByteArray binaryBytes() {
  QByteArray b;
  for (int i = 0; i < 100; ++i) b.append(char(i * 7 + 1));
  return b;
}

QString b64(const QByteArray& b) {
  return QString::fromLatin1(b.toBase64());
}

// Every attribute of the entry as "name: text" lines (binary values as
// base64), sorted, for comparing what a save left alone.
QStringList snapshot(TLDAPSession* session, const QString& dn) {
  TLdapEntry e(session, dn);
  e.Read();
  QStringList lines;
  for (TLdapAttribute* a : *e.Attributes())
    for (int i = 0; i < a->ValueCount(); ++i)
      lines << a->Name().toLower() + ": " + ValueToText(a->Values(i));
  lines.sort();
  return lines;
}

QTableWidget* attrs(TEditEntryFrm* f) {
  return f->attrStringGrid;
}

// The names of the attribute rows, adding row left out.
QStringList rowNames(TEditEntryFrm* f) {
  QStringList names;
  for (int r = 0; r + 1 < attrs(f)->rowCount(); ++r) names << attrs(f)->item(r, 0)->text();
  return names;
}

int rowOf(TEditEntryFrm* f, const QString& name, int nth = 0) {
  for (int r = 0; r + 1 < attrs(f)->rowCount(); ++r)
    if (attrs(f)->item(r, 0)->text().compare(name, Qt::CaseInsensitive) == 0 && nth-- == 0)
      return r;
  return -1;
}

TInplaceAttribute* editorOf(TEditEntryFrm* f, int row) {
  return TEditEntryFrm::EditorAt(attrs(f), row, 1);
}

TInplaceAttribute* openEditor(QTableWidget* grid) {
  auto* d = qobject_cast<TInplaceDelegate*>(grid->itemDelegate());
  return d ? d->OpenEditor() : nullptr;
}

// Clicks the cell (left of a combo's button): it becomes current and its
// editor opens when it has one that may open.
void selectCell(QTableWidget* grid, int row, int col) {
  grid->scrollToItem(grid->item(row, col));
  const QRect r = grid->visualRect(grid->model()->index(row, col));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
  QTest::qWait(1);  // the window's action update runs
}

int addingRow(QTableWidget* grid) {
  return grid->rowCount() - 1;
}

// Types a name into a grid's adding row and leaves it by Tab.
void addByCombo(QTableWidget* grid, const QString& name) {
  selectCell(grid, addingRow(grid), 0);
  TInplaceAttribute* combo = openEditor(grid);
  QVERIFY(combo && combo->Control());
  QTest::keyClicks(combo->Control()->focusProxy() ? combo->Control()->focusProxy()
                                                  : combo->Control(),
                   name);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::qWait(1);
}

void typeIntoOpenEditor(QTableWidget* grid, const QString& text) {
  TInplaceAttribute* e = openEditor(grid);
  QVERIFY(e && e->Control());
  QTest::keyClicks(QApplication::focusWidget(), text);
}

bool activate(QWidget* w) {
  w->show();
  w->activateWindow();
  return QTest::qWaitForWindowActive(w);
}

}  // namespace

class EditEntryFrmTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ScriptedInteraction> answers_;
  TMainFrm* main_ = nullptr;
  QString base_;
  QString ann_;     // an inetOrgPerson with text, binary, JPEG and certificate values
  QString shadow_;  // a person with the auxiliary class shadowAccount
  QString lines_;   // a person with a postal address of two lines
  QString shown_;   // a user the main window's tree shows
  QByteArray cert_;

  TConnection* connection() const { return main_->DirectoryTree()->CurrentConnection(); }

  // The account of the main window bound as an ordinary writer (the
  // server's size limit), not as the server's admin.
  std::unique_ptr<TConnection> writer_;
  TConnection* writer() {
    if (!writer_) {
      const TestServers& srv = TestServers::instance();
      writer_ = std::make_unique<TConnection>(connection()->Account());
      writer_->SetServer(srv.ldapHost());
      writer_->SetPort(srv.ldapPort());
      writer_->SetUser(srv.writerDn());
      writer_->SetPassword(srv.writerPassword());
      writer_->Base = base_;
      writer_->Connect();
    }
    return writer_.get();
  }

  TEditEntryFrm* open(const QString& dn, TEditMode mode = EM_MODIFY,
                      TConnection* through = nullptr) {
    auto* f = new TEditEntryFrm(main_, dn, through ? through : connection(), mode);
    if (!activate(f)) qWarning("editor not active");
    return f;
  }

  // A person of its own below the unit: cn, the surname, then the lines.
  void addPerson(const QString& cn, const QString& sn, const QString& lines = {}) {
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                "dn: cn=" + cn + "," + base_ +
                                    "\nobjectClass: inetOrgPerson\ncn: " + cn + "\nsn: " + sn +
                                    "\n" + lines,
                                &out),
             qPrintable(out));
  }

  // The value of the row typed over, as a user does: its cell clicked, all
  // of it selected, the text typed.
  static void retype(TEditEntryFrm* f, int row, const QString& text) {
    QVERIFY(row >= 0);
    selectCell(attrs(f), row, 1);
    auto* memo = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    QVERIFY(memo);
    memo->selectAll();
    QTest::keyClicks(memo, text);
  }

  void closeEditor(TEditEntryFrm* f) {
    QPointer<TEditEntryFrm> p(f);
    // What a case typed is dropped as "Close without saving" drops it.
    f->ActClose->trigger();
    QTRY_VERIFY(!p);
  }

 private slots:
  void initTestCase() {
    const TestServers& srv = TestServers::instance();
    QVERIFY2(srv.isValid(), "servers.env missing");
    answers_ = std::make_unique<ScriptedInteraction>();
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(srv.certDir() + "/ca.pem");
    QVERIFY(!certs.isEmpty());
    cert_ = certs.first().toDer();

    const QString unit =
        QString("edit-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
    base_ = "ou=" + unit + "," + srv.baseDn();
    ann_ = "cn=Ann Lee," + base_;
    shadow_ = "cn=Sam Shade," + base_;
    lines_ = "cn=Lia Lines," + base_;
    shown_ = "cn=Val Shown," + base_;
    QString ldif = "dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: " + ann_ +
            "\nobjectClass: inetOrgPerson\ncn: Ann Lee\ncn: Annie\nsn: Lee\n"
            "description: old text\ntelephoneNumber: 111\nmail: ann@example.com\n"
            "audio:: " + b64(binaryBytes()) + "\njpegPhoto:: " + b64(jpegOf({30, 20})) +
            "\nuserCertificate;binary:: " + b64(cert_) + "\n\n";
    ldif += "dn: " + shadow_ +
            "\nobjectClass: inetOrgPerson\nobjectClass: shadowAccount\ncn: Sam Shade\nsn: Shade\n"
            "uid: sam\nshadowLastChange: 100\n\n";
    ldif += "dn: " + lines_ + "\nobjectClass: inetOrgPerson\ncn: Lia Lines\nsn: Lines\n" +
            "postalAddress:: " + b64("a\r\nb") + "\n\n";
    ldif += vxtest::adUserLdif(shown_, QUuid(),
                               {{"cn", "Val Shown"}, {"sn", "Shown"}, {"description", "old"}});
    QString out;
    QVERIFY2(vxtest::ldapModify(srv, ldif, &out), qPrintable(out));

    QString error;
    QVERIFY2(vxtest::prepareMainWindow(home_, db_, "vxedit", &error, base_), qPrintable(error));
    main_ = new TMainFrm({"VxLdapIntegration"});
    main_->show();
    QCOMPARE(main_->DirectoryTree()->ConnectionCount(), 1);
    QVERIFY(connection()->Schema()->Loaded());
  }

  void cleanupTestCase() {
    writer_.reset();
    delete main_;
    FreeGlobalConfig();
    answers_.reset();
  }

  // "Поиск" finds the person, Edit entry opens the editor on it (modal);
  // one changed and one deleted value reach the directory, nothing else.
  void searchEditAndSave() {
    QTreeWidgetItem* root = main_->DirectoryTree()->Root();
    main_->LDAPTree->setCurrentItem(root);
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    QPointer<TSearchFrm> search = main_->findChild<TSearchFrm*>();
    QVERIFY(search);
    QVERIFY(vxtest::findOneByName(search, "Ann Lee"));
    QVERIFY(search->ActEdit->isVisible());
    QVERIFY(search->ActEdit->isEnabled());

    const QStringList before = snapshot(connection(), ann_);
    QStringList failures;
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
      ran = true;
      TEditEntryFrm* f = search->findChild<TEditEntryFrm*>();
      if (!f) {
        failures << "no editor";
        return;
      }
      auto check = [&](bool ok, const QString& what) {
        if (!ok) failures << what;
      };
      activate(f);
      check(f->windowTitle() == "Edit entry", "caption " + f->windowTitle());
      check(f->cbRdn->currentText() == "cn=Ann Lee", "rdn " + f->cbRdn->currentText());
      check(!f->edDn->isEnabled() && f->edDn->text() == base_, "parent " + f->edDn->text());
      const int d = rowOf(f, "description");
      selectCell(attrs(f), d, 1);
      TInplaceAttribute* e = openEditor(attrs(f));
      check(e == editorOf(f, d), "description editor not open");
      if (auto* memo = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget())) {
        memo->selectAll();
        QTest::keyClicks(memo, "new text");
      } else {
        failures << "no focused edit";
      }
      const int t = rowOf(f, "telephoneNumber");
      selectCell(attrs(f), t, 0);
      f->ActDeleteRow->trigger();
      f->ActSave->trigger();
    });
    search->ActEdit->trigger();
    QVERIFY(ran);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    QTRY_VERIFY(!search->findChild<TEditEntryFrm*>());

    QStringList expected = before;
    expected.removeAll("description: old text");
    expected.removeAll("telephonenumber: 111");
    expected << "description: new text";
    expected.sort();
    QCOMPARE(snapshot(connection(), ann_), expected);
    search->close();
    QTRY_VERIFY(!search);
  }

  // A save in the editor opened from the search window shows at once in the
  // main window's value list, which shows that entry.
  void saveShowsInTheMainValueList() {
    QTreeWidgetItem* node = main_->LocateEntry(shown_, true);
    QVERIFY(node);
    QCOMPARE(main_->LDAPTree->currentItem(), node);
    auto listed = [this](const QString& name) {
      QStringList values;
      for (int i = 0; i < main_->ValueListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = main_->ValueListView->topLevelItem(i);
        if (row->text(0).compare(name, Qt::CaseInsensitive) == 0) values << row->text(1);
      }
      return values;
    };
    QCOMPARE(listed("description"), QStringList{"old"});
    QTest::mouseClick(main_->SearchBtn, Qt::LeftButton);
    QPointer<TSearchFrm> search = main_->findChild<TSearchFrm*>();
    QVERIFY(search);
    search->cbAttributes->setEditText("description");
    TSearchListView* view = vxtest::findOneByName(search, "Val Shown");
    QVERIFY(view);
    QStringList failures;
    QTimer::singleShot(0, this, [&] {
      TEditEntryFrm* f = search->findChild<TEditEntryFrm*>();
      if (!f) {
        failures << "no editor";
        return;
      }
      activate(f);
      selectCell(attrs(f), rowOf(f, "description"), 1);
      if (auto* memo = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget())) {
        memo->selectAll();
        QTest::keyClicks(memo, "new");
      } else {
        failures << "no focused edit";
      }
      f->ActSave->trigger();
    });
    search->ActEdit->trigger();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    QTRY_VERIFY(!search->findChild<TEditEntryFrm*>());
    QVERIFY(snapshot(connection(), shown_).contains("description: new"));
    QCOMPARE(main_->LDAPTree->currentItem(), node);
    QCOMPARE(listed("description"), QStringList{"new"});
    // The search window's row as well.
    QCOMPARE(view->model()->index(0, 1).data().toString(), QString("new"));
    search->close();
    QTRY_VERIFY(!search);
  }

  // Schema help on: a row for every MUST and MAY attribute of the classes
  // and their superiors, MUST ones required, never objectclass; off: the
  // empty rows go.
  void schemaHelpRows() {
    TEditEntryFrm* f = open(ann_);
    QVERIFY(f->ActSchemaCheck->isChecked());
    QCOMPARE(f->objStringGrid->item(0, 0)->text(), QString("inetOrgPerson"));
    TLDAPSchema* schema = connection()->Schema();
    std::set<QString> expected, must;
    for (TLDAPSchemaClass* c = schema->ObjectClasses()->GetByName("inetOrgPerson"); c;
         c = c->Superior()) {
      for (int i = 0; i < c->Must()->Count(); ++i) {
        expected.insert(c->Must()->GetItems(i)->Name().first().toLower());
        must.insert(c->Must()->GetItems(i)->Name().first().toLower());
      }
      for (int i = 0; i < c->May()->Count(); ++i)
        expected.insert(c->May()->GetItems(i)->Name().first().toLower());
    }
    expected.erase("objectclass");
    QVERIFY(expected.size() > 40);
    std::set<QString> shown;
    for (const QString& n : rowNames(f)) shown.insert(n.toLower().section(';', 0, 0));
    QVERIFY(!shown.count("objectclass"));
    for (const QString& n : expected) QVERIFY2(shown.count(n), qPrintable(n));
    for (int r = 0; r + 1 < attrs(f)->rowCount(); ++r) {
      const QString n = attrs(f)->item(r, 0)->text().toLower();
      QCOMPARE(editorOf(f, r)->Required(), must.count(n) > 0);
    }
    QVERIFY(rowNames(f).size() > rowNames(f).count("cn") + 10);
    QCOMPARE(rowNames(f).count("cn"), 2);
    // The rows are sorted by name, the adding row last.
    QStringList sorted = rowNames(f);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QCOMPARE(rowNames(f), sorted);
    QCOMPARE(TEditEntryFrm::EditorAt(attrs(f), addingRow(attrs(f)), 0),
             static_cast<TInplaceAttribute*>(f->AttributeCombo));

    f->ActSchemaCheck->trigger();
    QStringList withValues = rowNames(f);
    withValues.sort(Qt::CaseInsensitive);
    QCOMPARE(withValues, (QStringList{"audio", "cn", "cn", "description", "jpegPhoto", "mail",
                                      "sn", "userCertificate;binary"}));
    f->ActSchemaCheck->trigger();
    QVERIFY(rowNames(f).size() > 40);
    closeEditor(f);
    // The toggle is kept in the account.
    QVERIFY(connection()->Account()->ReadBool("General\\EdSchemaHelp", false));
  }

  // A typed attribute the list does not offer is tagged and stays; deleting a
  // class prunes the rows only it listed; the naming value asks first.
  void addingAndDeletingRows() {
    TEditEntryFrm* f = open(shadow_);
    QVERIFY(rowOf(f, "shadowExpire") >= 0);
    QVERIFY(f->AttributeCombo->HasItem("shadowExpire"));
    QVERIFY(!f->AttributeCombo->HasItem("gecos"));
    addByCombo(attrs(f), "gecos");
    const int g = rowOf(f, "gecos");
    QVERIFY(g >= 0);
    QVERIFY(editorOf(f, g)->SchemaTag());
    // Tab went on to the value cell of the new row.
    QCOMPARE(attrs(f)->currentRow(), g);
    QCOMPARE(attrs(f)->currentColumn(), 1);
    for (int i = 0; i < 2; ++i) {
      f->ActSchemaCheck->trigger();
      QVERIFY(rowOf(f, "gecos") >= 0);
    }

    // shadowAccount goes: its own rows and values with it; uid stays (inetOrgPerson lists it).
    int oc = -1;
    for (int r = 0; r < addingRow(f->objStringGrid); ++r)
      if (f->objStringGrid->item(r, 0)->text() == "shadowAccount") oc = r;
    QVERIFY(oc >= 0);
    selectCell(f->objStringGrid, oc, 0);
    f->ActDeleteRow->trigger();
    QCOMPARE(f->objStringGrid->rowCount(), 2);
    QCOMPARE(rowOf(f, "shadowExpire"), -1);
    QCOMPARE(rowOf(f, "shadowLastChange"), -1);
    QVERIFY(!f->Entry()->GetNamedAttribute("shadowLastChange")->Values(0)->IsPresent());
    QVERIFY(rowOf(f, "uid") >= 0);
    QVERIFY(rowOf(f, "gecos") >= 0);

    // The class comes back through the class grid's adding row.
    addByCombo(f->objStringGrid, "shadowAccount");
    QCOMPARE(f->objStringGrid->rowCount(), 3);
    QVERIFY(rowOf(f, "shadowExpire") >= 0);

    // The naming value: Cancel keeps the row and the value.
    const int n = rowOf(f, "cn");
    QVERIFY(!editorOf(f, n)->Enabled());
    QCOMPARE(editorOf(f, n)->Tag(), -1);
    answers_->questions.clear();
    selectCell(attrs(f), n, 0);
    f->ActDeleteRow->trigger();
    QCOMPARE(answers_->questions,
             QStringList{"|Attribute cn is the naming value of this entry! Do you want to delete it?"});
    QCOMPARE(attrs(f)->item(n, 0)->text(), QString("cn"));
    QVERIFY(editorOf(f, n)->Value()->IsPresent());
    closeEditor(f);
  }

  // Each attribute=value pair of a multi-valued RDN is a naming value: its
  // row never opens, and deleting it asks first.
  void namingValuesOfAMultiValuedRdn() {
    const QString dn = "cn=Mia+sn=Moss," + base_;
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                "dn: " + dn +
                                    "\nobjectClass: person\ncn: Mia\ncn: Mia Moss\n"
                                    "sn: Moss\n",
                                &out),
             qPrintable(out));
    TEditEntryFrm* f = open(dn);
    struct Case {
      const char* name;
      int nth;
      const char* value;
      bool naming;
    };
    for (const Case& c : {Case{"cn", 0, "Mia", true}, Case{"cn", 1, "Mia Moss", false},
                          Case{"sn", 0, "Moss", true}}) {
      const int r = rowOf(f, c.name, c.nth);
      QVERIFY2(r >= 0, c.value);
      QCOMPARE(editorOf(f, r)->Value()->AsString(), QString(c.value));
      QCOMPARE(editorOf(f, r)->Tag() == -1, c.naming);
      QCOMPARE(editorOf(f, r)->Enabled(), !c.naming);
    }
    answers_->questions.clear();
    const int cn = rowOf(f, "cn");
    selectCell(attrs(f), cn, 0);
    f->ActDeleteRow->trigger();
    QCOMPARE(
        answers_->questions,
        QStringList{"|Attribute cn is the naming value of this entry! Do you want to delete it?"});
    QVERIFY(editorOf(f, cn)->Value()->IsPresent());
    closeEditor(f);
  }

  // The naming value and values that are not text never open an editor;
  // those show their bytes as a hex dump.
  void cellsThatNeverOpen() {
    TEditEntryFrm* f = open(ann_);
    struct Case {
      const char* name;
      QByteArray bytes;
    };
    const Case cases[] = {{"audio", binaryBytes()},
                          {"jpegPhoto", jpegOf({30, 20})},
                          {"userCertificate;binary", cert_}};
    for (const Case& c : cases) {
      const int r = rowOf(f, c.name);
      QVERIFY2(r >= 0, c.name);
      QCOMPARE(attrs(f)->item(r, 1)->text(), HexDump(c.bytes.left(64), false) + "...");
      selectCell(attrs(f), r, 1);
      QVERIFY2(!openEditor(attrs(f)), c.name);
    }
    QVERIFY(HexDump(binaryBytes().left(2), false).startsWith("01 08 "));
    int naming = rowOf(f, "cn");
    if (editorOf(f, naming)->Value()->AsString() != "Ann Lee") naming = rowOf(f, "cn", 1);
    selectCell(attrs(f), naming, 1);
    QVERIFY(!openEditor(attrs(f)));
    // The other cn value opens, and opening changes nothing; typing does.
    const int other = rowOf(f, "cn", naming == rowOf(f, "cn") ? 1 : 0);
    selectCell(attrs(f), other, 1);
    TInplaceAttribute* e = openEditor(attrs(f));
    QVERIFY(e);
    QCOMPARE(e->Value()->ModOp(), int(ModOpUnchanged));
    QVERIFY(!(f->Entry()->State() & esModified));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QCOMPARE(e->Value()->AsString(), QString("Anniex"));
    QVERIFY(f->Entry()->State() & esModified);
    closeEditor(f);
  }

  // Enter ends the edit as in any grid, Ctrl+Enter and Shift+Enter break the
  // line; a value that holds line breaks opens on its lines and is left as it
  // is. What reaches the directory has no line feed the user did not type.
  void enterInAValue() {
    TEditEntryFrm* f = open(lines_);
    QTableWidget* g = attrs(f);
    selectCell(g, rowOf(f, "description"), 1);
    typeIntoOpenEditor(g, "one");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!openEditor(g));
    const int d = rowOf(f, "description");
    QCOMPARE(editorOf(f, d)->Value()->AsString(), QString("one"));
    QCOMPARE(g->item(d, 1)->text(), QString("one"));

    selectCell(g, d, 1);
    QWidget* memo = QApplication::focusWidget();
    QVERIFY(qobject_cast<QPlainTextEdit*>(memo));
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(memo, "two");
    QTest::keyClick(memo, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QTest::keyClicks(memo, "three");
    QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!openEditor(g));
    QCOMPARE(editorOf(f, d)->Value()->AsString(), QString("one\ntwo\nthree"));

    const int p = rowOf(f, "postalAddress");
    selectCell(g, p, 1);
    auto* address = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    QVERIFY(address);
    QCOMPARE(address->blockCount(), 2);
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(!openEditor(g));
    QCOMPARE(editorOf(f, p)->Value()->Data(), QByteArray("a\r\nb"));
    QCOMPARE(editorOf(f, p)->Value()->ModOp(), int(ModOpUnchanged));

    QPointer<TEditEntryFrm> w(f);
    f->ActSave->trigger();
    QTRY_VERIFY(!w);
    const QStringList read = snapshot(connection(), lines_);
    QVERIFY2(read.contains("description: one\ntwo\nthree"), qPrintable(read.join(" | ")));
    QVERIFY2(read.contains("postaladdress: a\r\nb"), qPrintable(read.join(" | ")));
  }

  // Two attributes filled in turn through the adding row, while schema help
  // shows their empty rows: every row edits a value of its own and shows it,
  // deleting an empty row takes nothing else along, and both values reach the
  // directory.
  void twoEditsInTurn() {
    const QString dn = "cn=Two Edits," + base_;
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                "dn: " + dn +
                                    "\nobjectClass: inetOrgPerson\ncn: Two Edits\n"
                                    "sn: Edits\n",
                                &out),
             qPrintable(out));
    TEditEntryFrm* f = open(dn);
    QTableWidget* g = attrs(f);
    QVERIFY(rowOf(f, "description") >= 0 && rowOf(f, "departmentNumber") >= 0);
    addByCombo(g, "description");
    typeIntoOpenEditor(g, "first");
    addByCombo(g, "departmentNumber");
    typeIntoOpenEditor(g, "42");
    selectCell(g, rowOf(f, "sn"), 0);
    std::set<TLdapAttributeData*> values;
    for (int r = 0; r + 1 < g->rowCount(); ++r) {
      const TInplaceAttribute* e = editorOf(f, r);
      QVERIFY2(values.insert(e->Value()).second, qPrintable(g->item(r, 0)->text()));
      QCOMPARE(g->item(r, 1)->text(), e->CellData());
    }
    for (auto [name, typed] :
         {std::pair{"description", "first"}, std::pair{"departmentNumber", "42"}}) {
      // The schema's row comes first and stays empty; the added one shows the text.
      const int empty = rowOf(f, name);
      QCOMPARE(g->item(empty, 1)->text(), QString());
      QCOMPARE(g->item(rowOf(f, name, 1), 1)->text(), QString(typed));
      selectCell(g, empty, 0);
      f->ActDeleteRow->trigger();
    }
    QPointer<TEditEntryFrm> w(f);
    f->ActSave->trigger();
    QTRY_VERIFY(!w);
    const QStringList read = snapshot(connection(), dn);
    QVERIFY2(read.contains("description: first"), qPrintable(read.join(" | ")));
    QVERIFY2(read.contains("departmentnumber: 42"), qPrintable(read.join(" | ")));
  }

  // What is typed through the adding row is saved as it is, while schema
  // help (on, as shipped) still shows the attribute's own empty row: that
  // empty value never goes to the server.
  void addingRowSavesBesideTheSchemaRow() {
    QVERIFY(connection()->Account()->ReadBool("General\\EdSchemaHelp", true));
    struct Case {
      const char* name;
      QList<std::pair<QString, QString>> typed;  // attribute, value, in turn
    };
    const Case cases[] = {
        {"one value", {{"description", "first"}}},
        {"two values of one attribute", {{"description", "first"}, {"description", "second"}}},
        {"two attributes in turn", {{"description", "first"}, {"departmentNumber", "42"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
      const QString cn = QString("Adding %1").arg(++n);
      const QString dn = "cn=" + cn + "," + base_;
      addPerson(cn, "Adding");
      TEditEntryFrm* f = open(dn);
      QVERIFY2(f->ActSchemaCheck->isChecked(), c.name);
      QTableWidget* g = attrs(f);
      QStringList expected{"cn: " + cn, "objectclass: inetOrgPerson", "sn: Adding"};
      for (const auto& [name, value] : c.typed) {
        QVERIFY2(rowOf(f, name) >= 0, c.name);
        addByCombo(g, name);
        typeIntoOpenEditor(g, value);
        expected << name.toLower() + ": " + value;
      }
      expected.sort();
      QPointer<TEditEntryFrm> w(f);
      answers_->messages.clear();
      f->ActSave->trigger();
      QVERIFY2(answers_->messages.isEmpty(),
               qPrintable(QString(c.name) + ": " + answers_->messages.join(" | ")));
      QTRY_VERIFY2(!w, c.name);
      QCOMPARE(snapshot(connection(), dn), expected);
    }
  }

  // Two clients at once: between the editor's read and its save another
  // client (ldapmodify) changes the entry. The save sends what was typed and
  // nothing else: the other client's values stay, a change undone sends
  // nothing, and a value the other client changed too is refused with the
  // reason, the editor still open with what was typed.
  void saveLeavesOtherClientsChanges() {
    QVERIFY(connection()->Account()->ReadBool("General\\EdSchemaHelp", true));
    auto endThen = [](const QString& text) {
      return [text](QWidget* memo) {
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClicks(memo, text);
      };
    };
    auto typeAndUndo = [](QWidget* memo) {
      QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(memo, Qt::Key_X);
      QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    };
    const QString memberA = "cn=Member A," + base_;
    const QString memberB = "cn=Member B," + base_;
    const QString memberC = "cn=Member C," + base_;
    struct Case {
      const char* name;
      QString classes;    // LDIF lines
      QString attribute;  // of the values
      QStringList start;
      QString other;  // the other client's change records
      QString cell;   // the value typed into
      std::function<void(QWidget*)> keys;
      QStringList stored;
      bool refused = false;
    };
    const Case cases[] = {
        {"other adds a number",
         "objectClass: inetOrgPerson\nsn: Two",
         "telephoneNumber",
         {"000"},
         "add: telephoneNumber\ntelephoneNumber: 111\n",
         "000",
         endThen("1"),
         {"001", "111"}},
        {"other deletes a number",
         "objectClass: inetOrgPerson\nsn: Two",
         "telephoneNumber",
         {"000", "555"},
         "delete: telephoneNumber\ntelephoneNumber: 555\n",
         "000",
         endThen("1"),
         {"001"}},
        {"typed and undone",
         "objectClass: inetOrgPerson\nsn: Two",
         "telephoneNumber",
         {"000"},
         "add: telephoneNumber\ntelephoneNumber: 222\n",
         "000",
         typeAndUndo,
         {"000", "222"}},
        {"other adds a member",
         "objectClass: groupOfNames",
         "member",
         {memberA, memberB},
         "add: member\nmember: " + memberC + "\n",
         memberB,
         endThen("X"),
         {memberA, memberB.chopped(1) + "X", memberC}},
        {"other changed the same number",
         "objectClass: inetOrgPerson\nsn: Two",
         "telephoneNumber",
         {"000"},
         "replace: telephoneNumber\ntelephoneNumber: 002\n",
         "000",
         endThen("1"),
         {"002"},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
      const QString cn = QString("Two Clients %1").arg(++n);
      const QString dn = "cn=" + cn + "," + base_;
      QString ldif = "dn: " + dn + "\n" + c.classes + "\ncn: " + cn + "\n";
      for (const QString& v : c.start) ldif += c.attribute + ": " + v + "\n";
      QString out;
      QVERIFY2(vxtest::ldapModify(TestServers::instance(), ldif, &out), qPrintable(out));
      TEditEntryFrm* f = open(dn);
      QTableWidget* g = attrs(f);
      int row = -1;
      for (int r = 0; r + 1 < g->rowCount(); ++r)
        if (g->item(r, 0)->text().compare(c.attribute, Qt::CaseInsensitive) == 0 &&
            g->item(r, 1)->text() == c.cell)
          row = r;
      QVERIFY2(row >= 0, c.name);
      selectCell(g, row, 1);
      QWidget* memo = QApplication::focusWidget();
      QVERIFY2(qobject_cast<QPlainTextEdit*>(memo), c.name);
      c.keys(memo);
      QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                  "dn: " + dn + "\nchangetype: modify\n" + c.other, &out, false),
               qPrintable(out));
      const QString csn = connection()->Lookup(dn, "(objectClass=*)", "entryCSN", 0);
      const QString typed = editorOf(f, row)->Value()->AsString();
      QPointer<TEditEntryFrm> w(f);
      answers_->messages.clear();
      f->ActSave->trigger();
      QStringList stored;
      for (const QString& line : snapshot(connection(), dn))
        if (line.startsWith(c.attribute.toLower() + ": "))
          stored << line.mid(c.attribute.size() + 2);
      QStringList expected = c.stored;
      expected.sort();
      QVERIFY2(stored == expected, qPrintable(QString(c.name) + ": " + stored.join(" | ")));
      if (c.refused) {
        QCOMPARE(answers_->messages.size(), 1);
        QVERIFY2(answers_->messages[0].startsWith("2|Error|Someone else changed " + dn),
                 qPrintable(answers_->messages[0]));
        QVERIFY2(w && f->isVisible(), c.name);
        QCOMPARE(editorOf(f, row)->Value()->AsString(), typed);
        closeEditor(f);
        continue;
      }
      QVERIFY2(answers_->messages.isEmpty(),
               qPrintable(QString(c.name) + ": " + answers_->messages.join(" | ")));
      QTRY_VERIFY2(!w, c.name);
      if (QString(c.name) == "typed and undone")
        QCOMPARE(connection()->Lookup(dn, "(objectClass=*)", "entryCSN", 0), csn);
    }
  }

  // Two clients at once: rows the user deletes take only their own values
  // away, also when they are every value of the attribute the editor read,
  // and a photo (no equality rule: the server compares none of its values)
  // deleted beside a changed text goes whole without taking the text along:
  // the values the other client added stay.
  void removalsLeaveOtherClientsValues() {
    const QByteArray photo1 = jpegOf({30, 20});
    const QByteArray photo2 = jpegOf({20, 30});
    QVERIFY(photo1 != photo2);
    struct Case {
      const char* name;
      QString start;  // LDIF lines
      QString other;  // the other client's change records
      std::function<void(TEditEntryFrm*)> edit;
      QStringList stored;  // snapshot lines of the attributes below
      QStringList attributes;
    };
    auto deleteRow = [](TEditEntryFrm* f, int row) {
      QVERIFY(row >= 0);
      selectCell(attrs(f), row, 0);
      f->ActDeleteRow->trigger();
    };
    auto rowHolding = [](TEditEntryFrm* f, const QByteArray& data) {
      for (int r = 0; r + 1 < attrs(f)->rowCount(); ++r)
        if (TInplaceAttribute* e = editorOf(f, r); e && e->Value()->Data() == data) return r;
      return -1;
    };
    const Case cases[] = {
        {"every number deleted",
         "telephoneNumber: 101\ntelephoneNumber: 102\n",
         "add: telephoneNumber\ntelephoneNumber: 103\n",
         [&](TEditEntryFrm* f) {
           deleteRow(f, rowHolding(f, "101"));
           deleteRow(f, rowHolding(f, "102"));
         },
         {"telephonenumber: 103"},
         {"telephonenumber"}},
        {"a photo deleted and a text changed",
         "description: a\ndescription: b\njpegPhoto:: " + b64(photo1) +
             "\njpegPhoto:: " + b64(photo2) + "\n",
         "add: description\ndescription: other\n",
         [&](TEditEntryFrm* f) {
           deleteRow(f, rowHolding(f, photo1));
           retype(f, rowHolding(f, "b"), "B2");
         },
         {"description: B2", "description: a", "description: other", "jpegphoto: " + b64(photo2)},
         {"description", "jpegphoto"}},
    };
    int n = 0;
    for (const Case& c : cases) {
      const QString cn = QString("Removals %1").arg(++n);
      const QString dn = "cn=" + cn + "," + base_;
      addPerson(cn, "Removals", c.start);
      TEditEntryFrm* f = open(dn, EM_MODIFY, writer());
      c.edit(f);
      QString out;
      QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                  "dn: " + dn + "\nchangetype: modify\n" + c.other, &out, false),
               qPrintable(out));
      QPointer<TEditEntryFrm> w(f);
      answers_->messages.clear();
      f->ActSave->trigger();
      QVERIFY2(answers_->messages.isEmpty(),
               qPrintable(QString(c.name) + ": " + answers_->messages.join(" | ")));
      QTRY_VERIFY2(!w, c.name);
      QStringList stored;
      for (const QString& line : snapshot(connection(), dn))
        if (c.attributes.contains(line.section(':', 0, 0))) stored << line;
      QVERIFY2(stored == c.stored, qPrintable(QString(c.name) + ": " + stored.join(" | ")));
    }
  }

  // A changed value the server takes as one the entry holds already
  // (description compares ignoring case) is refused as just that: the user is
  // told the value the entry holds, nothing is written, the edit stays.
  void valueTheEntryHoldsIsToldAsSuch() {
    const QString dn = "cn=Holds Bar," + base_;
    addPerson("Holds Bar", "Bar", "description: Foo\ndescription: bar\n");
    TEditEntryFrm* f = open(dn, EM_MODIFY, writer());
    int row = -1;
    for (int r = 0; r + 1 < attrs(f)->rowCount(); ++r)
      if (attrs(f)->item(r, 1)->text() == "Foo") row = r;
    QVERIFY(row >= 0);
    retype(f, row, "BAR");
    QPointer<TEditEntryFrm> w(f);
    answers_->messages.clear();
    f->ActSave->trigger();
    QCOMPARE(answers_->messages.size(), 1);
    QVERIFY2(answers_->messages[0].startsWith(
                 "2|Error|" + dn +
                 " already holds \"bar\" in description, which the server takes as the same "
                 "value as \"BAR\": nothing was written."),
             qPrintable(answers_->messages[0]));
    QVERIFY(w && f->isVisible());
    QCOMPARE(editorOf(f, row)->Value()->AsString(), QString("BAR"));
    QStringList stored;
    for (const QString& line : snapshot(connection(), dn))
      if (line.startsWith("description: ")) stored << line;
    QCOMPARE(stored, (QStringList{"description: Foo", "description: bar"}));
    closeEditor(f);
  }

  // A value is stored with exactly the keys typed into it: a no-break space
  // and a line separator stay what they are, and a value whose lines end in
  // CR LF keeps them, also on a line break typed into it.
  void typedValuesKeepEveryCharacter() {
    const QString dn = "cn=Exact Text," + base_;
    const QString special = QString::fromUtf8("a\u00a0b\u2028c");
    QString out;
    QVERIFY2(
        vxtest::ldapModify(TestServers::instance(),
                           "dn: " + dn +
                               "\nobjectClass: inetOrgPerson\ncn: Exact Text\nsn: Exact\n"
                               "description:: " +
                               b64(special.toUtf8()) + "\npostalAddress:: " + b64("a\r\nb") + "\n",
                           &out),
        qPrintable(out));
    TEditEntryFrm* f = open(dn);
    QTableWidget* g = attrs(f);
    auto typeAtTheEnd = [&](const QString& name, const std::function<void(QWidget*)>& keys) {
      selectCell(g, rowOf(f, name), 1);
      QWidget* memo = QApplication::focusWidget();
      QVERIFY2(qobject_cast<QPlainTextEdit*>(memo), qPrintable(name));
      QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
      keys(memo);
      QTest::keyClick(memo, Qt::Key_Return);
      QVERIFY(!openEditor(g));
    };
    typeAtTheEnd("description", [](QWidget* m) { QTest::keyClicks(m, "d"); });
    typeAtTheEnd("postalAddress", [](QWidget* m) {
      QTest::keyClicks(m, "c");
      QTest::keyClick(m, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(m, "e");
    });
    QPointer<TEditEntryFrm> w(f);
    answers_->messages.clear();
    f->ActSave->trigger();
    QVERIFY2(answers_->messages.isEmpty(), qPrintable(answers_->messages.join(" | ")));
    QTRY_VERIFY(!w);
    TLdapEntry back(connection(), dn);
    back.Read();
    QCOMPARE(back.Attributes()->AttributeOf("description")->Values(0)->Data(),
             (special + "d").toUtf8());
    QCOMPARE(back.Attributes()->AttributeOf("postalAddress")->Values(0)->Data(),
             QByteArray("a\r\nbc\r\ne"));
  }

  // A value that is no text shows as hex beside a text value of the same
  // attribute, its text editor never opens, and keys typed on it change
  // nothing on the server.
  void valueThatIsNoTextBesideText() {
    const QString dn = "cn=Two Kinds," + base_;
    const QByteArray latin("\xe9t\xe9");
    QString out;
    QVERIFY2(vxtest::ldapModify(TestServers::instance(),
                                "dn: " + dn +
                                    "\nobjectClass: inetOrgPerson\ncn: Two Kinds\nsn: Kinds\n"
                                    "userPassword: plain\nuserPassword:: " +
                                    b64(latin) + "\n",
                                &out),
             qPrintable(out));
    TEditEntryFrm* f = open(dn);
    QTableWidget* g = attrs(f);
    const int text = rowOf(f, "userPassword");
    const int bytes = rowOf(f, "userPassword", 1);
    QVERIFY(text >= 0 && bytes >= 0);
    QCOMPARE(g->item(text, 1)->text(), QString("plain"));
    QCOMPARE(g->item(bytes, 1)->text(), HexDump(latin, false));
    selectCell(g, bytes, 1);
    QVERIFY(!openEditor(g));
    QTest::keyClick(g, Qt::Key_X);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QVERIFY(!openEditor(g));
    QVERIFY(!(f->Entry()->State() & esModified));
    QPointer<TEditEntryFrm> w(f);
    f->ActSave->trigger();
    QTRY_VERIFY(!w);
    TLdapEntry back(connection(), dn);
    back.Read();
    TLdapAttribute* a = back.Attributes()->AttributeOf("userPassword");
    QVERIFY(a);
    QList<QByteArray> stored;
    for (int i = 0; i < a->ValueCount(); ++i) stored << a->Values(i)->Data();
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, (QList<QByteArray>{"plain", latin}));
  }

  // Tab and Shift+Tab in an open editor move on with their flags; the grid
  // wraps from its last cell to row 0, column 0 and back.
  void tabMoves() {
    TEditEntryFrm* f = open(ann_);
    QTableWidget* g = attrs(f);
    const int d = rowOf(f, "description");
    selectCell(g, d, 1);
    TInplaceAttribute* e = openEditor(g);
    QVERIFY(e);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(g->currentRow(), d + 1);
    QCOMPARE(g->currentColumn(), 0);
    QVERIFY(!e->TabExit());
    QVERIFY(!e->Backpaddle());

    selectCell(g, d, 1);
    QVERIFY(openEditor(g) == e);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE(g->currentColumn(), 0);
    QCOMPARE(g->currentRow(), d);
    QVERIFY(e->Backpaddle());

    selectCell(g, addingRow(g), 1);
    QTest::keyClick(g, Qt::Key_Tab);
    QCOMPARE(g->currentRow(), 0);
    QCOMPARE(g->currentColumn(), 0);
    QTest::keyClick(g, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(g->currentRow(), addingRow(g));
    QCOMPARE(g->currentColumn(), 1);

    // A header click sorts; the adding row stays last.
    g->setFocus();
    QHeaderView* h = g->horizontalHeader();
    for (int i = 0; i < 2; ++i) {
      QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                        QPoint(h->sectionViewportPosition(0) + 5, h->height() / 2));
      QCOMPARE(TEditEntryFrm::EditorAt(g, addingRow(g), 0),
               static_cast<TInplaceAttribute*>(f->AttributeCombo));
    }
    QVERIFY(g->item(0, 0)->text().compare(g->item(addingRow(g) - 1, 0)->text(),
                                          Qt::CaseInsensitive) > 0);
    closeEditor(f);
  }

  // A write the server refuses keeps the editor with its edits; the
  // corrected second Save goes through.
  void refusedSaveKeepsTheEdits() {
    TEditEntryFrm* f = open(ann_);
    QPointer<TEditEntryFrm> p(f);
    selectCell(attrs(f), rowOf(f, "sn"), 0);
    f->ActDeleteRow->trigger();
    QCOMPARE(rowOf(f, "sn"), -1);
    answers_->messages.clear();
    f->ActSave->trigger();
    QCOMPARE(answers_->messages.size(), 1);
    QVERIFY2(answers_->messages.first().contains("sn"), qPrintable(answers_->messages.first()));
    QVERIFY(p && f->isVisible());
    QCOMPARE(rowOf(f, "sn"), -1);

    addByCombo(attrs(f), "sn");
    QCOMPARE(rowOf(f, "sn"), attrs(f)->currentRow());
    QVERIFY(editorOf(f, rowOf(f, "sn"))->Required());
    typeIntoOpenEditor(attrs(f), "Lee-Smith");
    TLdapEntry* written = nullptr;
    f->OnWrite = [&](TLdapEntry* e) { written = e; };
    f->ActSave->trigger();
    QVERIFY(written);
    QTRY_VERIFY(!p);
    QVERIFY(snapshot(connection(), ann_).contains("sn: Lee-Smith"));
    QVERIFY(!snapshot(connection(), ann_).contains("sn: Lee"));
  }

  // A new entry: the class brings its rows, the DN is the RDN escaped after
  // its first "=", a comma and the parent.
  void newEntry() {
    TEditEntryFrm* f = open(base_, EM_ADD);
    QCOMPARE(f->windowTitle(), QString("New entry"));
    QVERIFY(f->edDn->isEnabled());
    QCOMPARE(f->edDn->text(), base_);
    answers_->messages.clear();
    f->ActSave->trigger();
    QCOMPARE(answers_->messages,
             QStringList{"2|Error|You have to enter the unique name (rdn) for this entry!"});

    addByCombo(f->objStringGrid, "person");
    QVERIFY(rowOf(f, "cn") >= 0 && rowOf(f, "sn") >= 0);
    QVERIFY(editorOf(f, rowOf(f, "cn"))->Enabled());  // no naming value yet
    selectCell(attrs(f), rowOf(f, "sn"), 1);
    typeIntoOpenEditor(attrs(f), "Smith");
    selectCell(attrs(f), rowOf(f, "cn"), 1);
    typeIntoOpenEditor(attrs(f), "Smith, Jo");
    // The RDN list offers the text values typed so far.
    f->cbRdn->showPopup();
    QStringList offered;
    for (int i = 0; i < f->cbRdn->count(); ++i) offered << f->cbRdn->itemText(i);
    f->cbRdn->hidePopup();
    QCOMPARE(offered, (QStringList{"cn=Smith, Jo", "sn=Smith"}));
    f->cbRdn->setEditText("cn=Smith, Jo");
    QPointer<TEditEntryFrm> p(f);
    f->ActSave->trigger();
    QTRY_VERIFY(!p);
    const QStringList read = snapshot(connection(), "cn=Smith\\, Jo," + base_);
    QCOMPARE(read, (QStringList{"cn: Smith, Jo", "objectclass: person", "sn: Smith"}));
  }

  // The value actions on the current row, by data type.
  void valueActions() {
    TEditEntryFrm* f = open(ann_);
    QTableWidget* g = attrs(f);
    struct Case {
      const char* row;
      bool pic, cert;
    };
    for (const Case& c : {Case{"audio", false, false}, Case{"jpegPhoto", true, false},
                          Case{"userCertificate;binary", false, true},
                          Case{"description", false, false}}) {
      selectCell(g, rowOf(f, c.row), 0);
      f->UpdateActions();
      QVERIFY2(f->ActBinView->isEnabled(), c.row);
      QCOMPARE(f->ActPicView->isVisible(), c.pic);
      QCOMPARE(f->ActCertView->isVisible(), c.cert);
      QVERIFY(f->ActCopyValue->isVisible() && f->ActCopyName->isVisible());
      QVERIFY(!f->ActCut->isVisible());
    }

    // Copy with the grid focused: the row, binary values as base64.
    selectCell(g, rowOf(f, "audio"), 0);
    f->UpdateActions();
    f->ActCopy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), "audio: " + b64(binaryBytes()));
    f->ActCopyValue->trigger();
    QCOMPARE(QApplication::clipboard()->text(), b64(binaryBytes()));
    f->ActCopyName->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("audio"));

    // The adding row has no value: nothing happens.
    selectCell(g, addingRow(g), 1);
    f->UpdateActions();
    QVERIFY(!f->ActBinView->isEnabled());
    QApplication::clipboard()->setText("unchanged");
    f->ActCopy->trigger();
    f->ActCopyValue->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("unchanged"));
    int dialogs = 0;
    vxtest::whenModal([&](QWidget* w) {
      ++dialogs;
      w->close();
    }, 300);
    f->ActSaveFile->trigger();
    QTest::qWait(350);
    QCOMPARE(dialogs, 0);

    // Saving: text in the chosen encoding, other data byte for byte.
    QTemporaryDir dir;
    auto saveAs = [&](const char* row, const QString& name, const QString& encoding) {
      selectCell(g, rowOf(f, row), 0);
      // The dialog opens on the file (it would select the last one again).
      f->SaveDialog->SetFileName(dir.filePath(name));
      vxtest::whenModalOf<QFileDialog>([&](QFileDialog* dlg) {
        if (auto* combo = dlg->findChild<QComboBox*>("EncodingCombo"))
          combo->setCurrentText(encoding);
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
      });
      f->ActSaveFile->trigger();
      QFile file(dir.filePath(name));
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    };
    const QByteArray text = editorOf(f, rowOf(f, "description"))->Value()->Data();
    QVERIFY(text.endsWith(" text"));
    QCOMPARE(saveAs("description", "ansi.txt", "ANSI"), text);
    QCOMPARE(saveAs("description", "utf8.txt", "UTF-8"), "\xEF\xBB\xBF" + text);
    QCOMPARE(saveAs("jpegPhoto", "photo.jpg", QString()), jpegOf({30, 20}));

    // Loading: the file's bytes become the value, and the cell shows them.
    QFile in(dir.filePath("in.bin"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(QByteArray("\x00\x01\x02", 3));
    in.close();
    const int a = rowOf(f, "audio");
    selectCell(g, a, 0);
    vxtest::whenModalOf<QFileDialog>([&](QFileDialog* dlg) {
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText(in.fileName());
      QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
    });
    f->ActLoadFile->trigger();
    QTest::qWait(1);
    QCOMPARE(editorOf(f, a)->Value()->Data(), QByteArray("\x00\x01\x02", 3));
    QCOMPARE(g->item(a, 1)->text(), QString("00 01 02 "));

    // The hex viewer gets a copy of the bytes.
    bool viewed = false;
    vxtest::whenModal([&](QWidget* w) {
      viewed = w->findChild<QTableWidget*>("HexGrid") != nullptr;
      w->close();
    });
    QVERIFY(activate(f));  // a window manager gives the focus back after a dialog
    QTest::qWait(1);
    f->ActBinView->trigger();
    QVERIFY(viewed);
    closeEditor(f);
  }

  // In an open edit Undo, Cut, Paste and Delete show and act on the edit.
  void editActionsInAnEditor() {
    TEditEntryFrm* f = open(ann_);
    selectCell(attrs(f), rowOf(f, "mail"), 1);
    auto* memo = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget());
    QVERIFY(memo);
    f->UpdateActions();
    QVERIFY(f->ActCut->isVisible() && f->ActUndo->isVisible() && f->ActPaste->isVisible());
    QVERIFY(!f->ActCopyValue->isVisible());
    QVERIFY(!f->ActCut->isEnabled());  // nothing selected
    memo->selectAll();
    f->UpdateActions();
    QVERIFY(f->ActCut->isEnabled());
    f->ActCut->trigger();
    QCOMPARE(memo->toPlainText(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QString("ann@example.com"));
    f->ActPaste->trigger();
    f->ActPaste->trigger();
    QCOMPARE(editorOf(f, rowOf(f, "mail"))->Value()->AsString(),
             QString("ann@example.comann@example.com"));
    f->UpdateActions();
    QVERIFY(f->ActUndo->isEnabled());
    f->ActUndo->trigger();
    QCOMPARE(memo->toPlainText(), QString("ann@example.com"));
    // The shortcut is the action's own again.
    QCOMPARE(f->ActUndo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    closeEditor(f);
  }

  void findInSchema() {
    TEditEntryFrm* f = open(ann_);
    selectCell(attrs(f), rowOf(f, "mail"), 0);
    f->ActFindInSchema->trigger();
    QPointer<TSchemaDlg> dlg = main_->findChild<TSchemaDlg*>();
    QVERIFY(dlg);
    QVERIFY(dlg->Tree->currentItem());
    QVERIFY2(dlg->Tree->currentItem()->text(0).split(',').contains("mail"),
             qPrintable(dlg->Tree->currentItem()->text(0)));
    QCOMPARE(dlg->Tree->currentItem()->parent(), dlg->Tree->topLevelItem(1));
    dlg->close();
    closeEditor(f);
  }

  // The picture viewer saving straight into the directory stays open.
  void pictureToTheDirectory() {
    TLdapEntry e(connection(), ann_);
    e.Read();
    TLdapAttributeData* v = e.Attributes()->AttributeOf("jpegPhoto")->Values(0);
    QPointer<TViewPicFrm> pic = TViewPicFrm::Create(nullptr, v, smLdap);
    QVERIFY(pic);
    pic->show();
    QCOMPARE(pic->ActSave->toolTip(), QString("Save to LDAP"));
    QImage image(12, 9, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    pic->SetPicture(image);
    pic->ActSave->trigger();
    QVERIFY(!pic->Dirty());
    QTest::qWait(20);
    QVERIFY(pic && pic->isVisible());
    TLdapEntry again(connection(), ann_);
    again.Read();
    QImage stored;
    QVERIFY(stored.loadFromData(again.Attributes()->AttributeOf("jpegPhoto")->Values(0)->Data(),
                                "JPEG"));
    QCOMPARE(stored.size(), QSize(12, 9));
    // The caller's value is not the one written.
    QCOMPARE(v->Data(), jpegOf({30, 20}));
    pic->close();
    QTRY_VERIFY(!pic);
    // A value the entry no longer holds opens nothing.
    QVERIFY(!TViewPicFrm::Create(nullptr, v, smLdap));
  }

  // Hints give the schema's description of the name in column 0; a right
  // click makes a cell current without opening its editor and shows the
  // menu; the wheel pages, and leaves a short grid at its top.
  void hintsRightClickAndWheel() {
    TEditEntryFrm* f = open(ann_);
    QTableWidget* g = attrs(f);
    TLDAPSchema* schema = connection()->Schema();
    auto* d = qobject_cast<TInplaceDelegate*>(g->itemDelegate());
    const int m = rowOf(f, "mail");
    const QString description = schema->Attributes()->GetByName("mail")->Description();
    QVERIFY(!description.isEmpty());
    QCOMPARE(d->OnHint(g->model()->index(m, 0)), description);
    QVERIFY(d->OnHint(g->model()->index(m, 1)).isEmpty());
    auto* od = qobject_cast<TInplaceDelegate*>(f->objStringGrid->itemDelegate());
    QCOMPARE(od->OnHint(f->objStringGrid->model()->index(0, 0)),
             schema->ObjectClasses()->GetByName("inetOrgPerson")->Description());

    const int desc = rowOf(f, "description");
    g->scrollToItem(g->item(desc, 1));
    const QRect r = g->visualRect(g->model()->index(desc, 1));
    QTest::mousePress(g->viewport(), Qt::RightButton, {}, r.center());
    QCOMPARE(g->currentRow(), desc);
    QCOMPARE(g->currentColumn(), 1);
    QVERIFY(!openEditor(g));
    QTRY_VERIFY(f->PopupMenu1->isVisible());
    f->PopupMenu1->close();

    auto wheelDown = [g] {
      const QPointF at(10, 10);
      QWheelEvent wheel(at, g->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(g->viewport(), &wheel);
    };
    g->scrollToTop();
    wheelDown();
    const int page = g->height() / g->verticalHeader()->defaultSectionSize() - 4;
    QCOMPARE(g->verticalScrollBar()->value(), std::min(page, g->verticalScrollBar()->maximum()));
    f->ActSchemaCheck->trigger();  // only the rows with values: fewer than a page
    g->scrollToTop();
    wheelDown();
    QCOMPARE(g->verticalScrollBar()->value(), 0);
    f->ActSchemaCheck->trigger();
    closeEditor(f);
  }

  // View picture edits the row's value in memory; the cell shows the new bytes.
  void pictureFromTheEditor() {
    TEditEntryFrm* f = open(ann_);
    const int p = rowOf(f, "jpegPhoto");
    selectCell(attrs(f), p, 0);
    QVERIFY(f->ActPicView->isVisible());
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QApplication::clipboard()->setImage(image);
    bool saved = false;
    vxtest::whenModalOf<TViewPicFrm>([&](TViewPicFrm* v) {
      v->ActPaste->trigger();
      saved = v->ActSave->isEnabled();
      v->ActSave->trigger();
    });
    f->ActPicView->trigger();
    QVERIFY(saved);
    TLdapAttributeData* v = editorOf(f, p)->Value();
    QImage stored;
    QVERIFY(stored.loadFromData(v->Data(), "JPEG"));
    QCOMPARE(stored.size(), QSize(6, 4));
    QCOMPARE(attrs(f)->item(p, 1)->text(), HexDump(v->Data().left(64), false) + "...");
    closeEditor(f);  // nothing reaches the directory
  }

  void disconnectClosesTheEditor() {
    QPointer<TEditEntryFrm> f = open(ann_);
    QTest::mouseClick(main_->DisconnectBtn, Qt::LeftButton);
    QTRY_VERIFY(!f);
  }
};

QTEST_MAIN(EditEntryFrmTest)
#include "EditEntryFrmTest.moc"
