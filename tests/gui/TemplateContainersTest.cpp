// The tabbed panel with its tab sheets, and the buttons that act on the entry:
// the password button and the load button.
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/ui/TemplateKinds.h"
#include "directory/AccountEditors.h"
#include "directory/Connection.h"
#include "platform/Exception.h"
#include "tests/directory/ConnectionTestSupport.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TemplateBuild;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile f(dir.filePath(name));
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return f.fileName();
}

QString edits(int n, const QString& prefix) {
  QString s;
  for (int i = 0; i < n; ++i)
    s += QString("<attribute type=\"text\"><name>%1%2</name></attribute>").arg(prefix).arg(i);
  return s;
}

// Types the name into an open dialog, as a user does (selectFile() leaves the
// name alone once the edit has the focus), and accepts it.
void chooseIn(QFileDialog* d, const QString& path) {
  d->findChild<QLineEdit*>("fileNameEdit")->setText(path);
  QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
}

// Records the password dialogs asked for.
class PasswordEditors : public IAccountEditors {
 public:
  PasswordEditors() { SetAccountEditors(this); }
  ~PasswordEditors() override { SetAccountEditors(nullptr); }
  bool PasswordDlg(TLdapEntry* entry, const QString& attributeName) override {
    asked << entry->dn() + "|" + attributeName;
    return false;
  }
  QStringList asked;
};

}  // namespace

class TemplateContainersTest : public QObject {
  Q_OBJECT

  vx::UnattendedInteraction quiet_;

 private slots:
  void initTestCase() {
    vx::setInteraction(&quiet_);
    UserLanguage.clear();
  }
  void cleanupTestCase() { vx::setInteraction(nullptr); }

  // The first page shows; the page control grows so that the tallest page's
  // content fits; the sheets' captions are their titles, not labels.
  void tabbedPanel() {
    auto entry = vxtest::localEntry();
    TemplateBuild b("<control type=\"tabbedpanel\"><name>tabs</name>"
                    "<tab><caption>One</caption>" +
                        edits(1, "a") +
                        "</tab>"
                        "<tab><caption>Two</caption>" +
                        edits(6, "b") +
                        "</tab><tab><caption>Empty</caption></tab></control>",
                    entry.get());
    auto* tabbed = b.as<TTemplateCtrlTabbedPanel>("tabs");
    QVERIFY(tabbed);
    TTabPages* pages = tabbed->Pages();
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(pages->tabText(1), QString("Two"));
    for (QLabel* l : b.root->Control()->findChildren<QLabel*>())
      QVERIFY2(!l->text().startsWith("One") && !l->text().startsWith("Two"), qPrintable(l->text()));
    // The controls of the pages are bound like any other.
    QVERIFY(b.control("b5") && b.control("b5")->LdapAttribute());

    auto* sheet1 = static_cast<TTemplateCtrlTabSheet*>(tabbed->Elements()[0]);
    auto* sheet2 = static_cast<TTemplateCtrlTabSheet*>(tabbed->Elements()[1]);
    QVERIFY(sheet2->Sheet()->height() > sheet1->Sheet()->height());
    QCOMPARE(pages->PageRect().height(), sheet2->Sheet()->height());

    // Shown, the second page holds its last control.
    QWidget* window = b.root->Control();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    QWidget* last = WidgetOf(b.control("b5"));
    QVERIFY(last->isVisible());
    QVERIFY(last->geometry().bottom() < sheet2->Sheet()->height());
    QVERIFY(last->width() > 100);  // stretched to the page
    window->hide();

    // Arranged again, it keeps its height.
    const int h = pages->height();
    b.root->ArrangeControls();
    QCOMPARE(pages->height(), h);
  }

  void passwordButton() {
    PasswordEditors editors;
    vxtest::ConfigFixture config;
    config.account()->SetDirectoryType(dtPosix);
    TConnection connection(config.account());
    TLdapEntry entry(&connection, "uid=ann,dc=example,dc=com");
    TemplateBuild b("<attribute><name>userPassword</name><control type=\"passwordbutton\"/>"
                    "</attribute><attribute><name>x</name><control type=\"passwordbutton\">"
                    "<caption>Change...</caption></control></attribute>"
                    "<control type=\"passwordbutton\"><name>loose</name></control>",
                    &entry);
    auto* button = b.as<TTemplateCtrlPasswordButton>("userPassword");
    QCOMPARE(button->Button()->text(), QString("Set password..."));
    QCOMPARE(b.as<TTemplateCtrlPasswordButton>("x")->Button()->text(), QString("Change..."));
    button->Button()->click();
    QCOMPARE(editors.asked, QStringList({"uid=ann,dc=example,dc=com|userPassword"}));
    // Not bound to an attribute: nothing to set.
    b.as<TTemplateCtrlPasswordButton>("loose")->Button()->click();
    QCOMPARE(editors.asked.size(), 1);

    // A session that is no connection, or none: nothing happens.
    TLDAPSession plain;
    TLdapEntry other(&plain, "uid=bob,dc=example,dc=com");
    TemplateBuild p("<attribute><name>userPassword</name><control type=\"passwordbutton\"/>"
                    "</attribute>",
                    &other);
    p.as<TTemplateCtrlPasswordButton>("userPassword")->Button()->click();
    auto local = vxtest::localEntry();
    TemplateBuild l("<attribute><name>userPassword</name><control type=\"passwordbutton\"/>"
                    "</attribute>",
                    local.get());
    l.as<TTemplateCtrlPasswordButton>("userPassword")->Button()->click();
    QCOMPARE(editors.asked.size(), 1);
  }

  // The file goes into the data control and into the button's own value,
  // both or neither.
  void loadButton() {
    QTemporaryDir dir;
    const QByteArray png = vxtest::pngBytes();
    const QString picture = writeFile(dir, "photo.png", png);
    const QString text = writeFile(dir, "notes.txt", "no picture");
    auto entry = vxtest::localEntry();
    TemplateBuild b("<attribute><name>jpegPhoto</name><control type=\"image\"><name>photo</name>"
                    "</control></attribute>"
                    "<attribute><name>photoCopy</name><control type=\"loadbutton\"><name>load</name>"
                    "<caption>Load...</caption><datacontrol>photo</datacontrol>"
                    "<filter>Pictures (*.png)|*.png|All files|*</filter><filterindex>2</filterindex>"
                    "</control></attribute>"
                    "<control type=\"loadbutton\"><name>unbound</name><datacontrol>missing</datacontrol>"
                    "</control>",
                    entry.get());
    auto* load = b.as<TTemplateCtrlLoadButton>("load");
    QCOMPARE(load->Button()->text(), QString("Load..."));
    QCOMPARE(load->FilterIndex(), 2);

    QStringList filters;
    QString selected;
    vxtest::whenModalOf<QFileDialog>([&](QFileDialog* d) {
      filters = d->nameFilters();
      selected = d->selectedNameFilter();
      chooseIn(d, picture);
    });
    load->Button()->click();
    QCOMPARE(filters, QStringList({"Pictures (*.png)", "All files (*)"}));
    QCOMPARE(selected, QString("All files (*)"));
    QVERIFY(b.as<TTemplateCtrlImage>("photo")->HasGraphic());
    QCOMPARE(entry->GetNamedAttribute("jpegPhoto")->Values(0)->Data(), png);
    QCOMPARE(entry->GetNamedAttribute("photoCopy")->Values(0)->Data(), png);

    // The picture refuses a file that is none: the value keeps the picture.
    QString refused;
    try {
      load->LoadFile(text);
    } catch (const std::exception& e) {
      refused = messageOf(e);
    }
    QCOMPARE(refused, QString("The data is not a picture."));
    QCOMPARE(entry->GetNamedAttribute("photoCopy")->Values(0)->Data(), png);
    // A file that cannot be read changes nothing.
    QVERIFY_THROWS_EXCEPTION(std::exception, load->LoadFile(dir.filePath("missing.png")));
    QCOMPARE(entry->GetNamedAttribute("photoCopy")->Values(0)->Data(), png);

    // A failure of the dialog's file is shown, not thrown through the click.
    ScriptedInteraction ui;
    vxtest::whenModalOf<QFileDialog>([&](QFileDialog* d) {
      chooseIn(d, text);
    });
    load->Button()->click();
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(ui.messages[0].endsWith("|The data is not a picture."));

    // Without a data control or an attribute the file is read and goes nowhere.
    auto* unbound = b.as<TTemplateCtrlLoadButton>("unbound");
    QVERIFY(!unbound->DataControl());
    unbound->LoadFile(picture);
  }
};

QTEST_MAIN(TemplateContainersTest)
#include "TemplateContainersTest.moc"
