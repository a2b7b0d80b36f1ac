// The template panel and the template box, offscreen: what a build does to the
// entry, the computed defaults through the shared event handler, script
// faults, the headers, and the sample templates against slapd.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "browser/Script.h"
#include "browser/Templates.h"
#include "browser/ui/ParseErrDlg.h"
#include "browser/ui/TemplateKinds.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/InputDlg.h"
#include "platform/Exception.h"
#include "tests/browser/TemplateFiles.h"
#include "tests/directory/ConnectionTestSupport.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/SampleDirectory.h"
#include "tests/gui/TemplateTestKit.h"

namespace {

// An employee: two classes, a plain default and two computed ones.
const char* kEmployee =
    "<name>Employee</name>"
    "<attribute><name>objectclass</name><value>top</value><value>extensibleObject</value>"
    "</attribute>"
    "<attribute type=\"text\"><name>givenName</name><value>Ann</value></attribute>"
    "<attribute type=\"text\"><name>sn</name></attribute>"
    "<attribute type=\"text\"><name>cn</name><value>%givenName% %sn%</value></attribute>"
    "<attribute><name>displayName</name><value>%sn%, %givenName%</value></attribute>";

QString value(TLdapEntry& e, const QString& name) {
  TLdapAttribute* a = e.Attributes()->AttributeOf(name);
  return a ? a->AsString() : QString("<none>");
}

QStringList presentValues(TLdapEntry& e, const QString& name) {
  QStringList out;
  if (TLdapAttribute* a = e.Attributes()->AttributeOf(name))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent()) out << a->Values(i)->AsString();
  return out;
}

TTemplateControl* controlOf(const TTemplatePanel& p, const QString& attribute) {
  for (TTemplateControl* c : p.Controls())
    if (c->TemplateAttribute() && c->TemplateAttribute()->Name() == attribute) return c;
  return nullptr;
}

// Types into the edit of an attribute as the user does.
void type(const TTemplatePanel& p, const QString& attribute, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(controlOf(p, attribute)->Control());
  QVERIFY(edit);
  edit->setText(text);
}

// Closes the next parse-error box; its heading goes to *heading.
void closeErrorBox(QString* heading) {
  vxtest::whenModalOf<TParseErrDlg>([heading](TParseErrDlg* d) {
    *heading = d->Label1->text();
    QMetaObject::invokeMethod(d->btnClose, "click", Qt::QueuedConnection);
  });
}

// A control that answers to the names given and runs a function on a change.
class Probe : public TTemplateNoCtrl {
 public:
  Probe(QStringList names, std::function<void()> onEvent)
      : TTemplateNoCtrl(nullptr), names_(std::move(names)), run(std::move(onEvent)) {}
  const QStringList* GetParams() override { return &names_; }
  void EventProc(TLdapAttribute*, TEventType) override { run(); }

 private:
  QStringList names_;

 public:
  std::function<void()> run;
};

// Latin-1 "été": bytes that are no UTF-8.
const QByteArray kLatin("\xe9t\xe9");

// A person below the sample directory whose audio holds kLatin and "plain".
bool addAudioPerson(const QString& Dn, const QString& Cn, QString* Output);

// A person below the sample directory with more LDIF lines of its own.
bool addPerson(const QString& Dn, const QString& Cn, const QString& Lines, QString* Output) {
  return vxtest::ldapModify(
      vxtest::TestServers::instance(),
      "dn: " + Dn + "\nobjectClass: inetOrgPerson\ncn: " + Cn + "\nsn: " + Cn + "\n" + Lines,
      Output);
}

bool addAudioPerson(const QString& Dn, const QString& Cn, QString* Output) {
  return addPerson(Dn, Cn, "audio:: " + QString::fromLatin1(kLatin.toBase64()) + "\naudio: plain\n",
                   Output);
}

// Shows the panel of a template over the entry read from the directory, and
// makes its window the active one, as the user has it.
bool showOver(TTemplatePanel& Panel, TLdapEntry& Entry, TTemplate* Template, const QSize& Size) {
  Entry.Read();
  if (!Panel.SetLdapEntry(&Entry) || !Panel.SetTemplate(Template)) return false;
  Panel.resize(Size);
  Panel.show();
  QApplication::setActiveWindow(&Panel);
  return QTest::qWaitForWindowActive(&Panel);
}

// The bytes of an attribute's values as the directory holds them, sorted.
QList<QByteArray> storedBytes(TLDAPSession* Session, const QString& Dn, const QString& Name) {
  TLdapEntry back(Session, Dn);
  back.Read();
  QList<QByteArray> values;
  if (TLdapAttribute* a = back.Attributes()->AttributeOf(Name))
    for (int i = 0; i < a->ValueCount(); ++i) values << a->Values(i)->Data();
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

class TemplatePanelTest : public QObject {
  Q_OBJECT

  vx::UnattendedInteraction quiet_;
  vxtest::TemplateDir dir_;

  std::shared_ptr<TTemplate> load(const QString& file, const QString& body) {
    return std::make_shared<TTemplate>(dir_.templ(file, body));
  }

 private slots:
  void initTestCase() {
    vx::setInteraction(&quiet_);
    UserLanguage.clear();
  }
  void cleanupTestCase() { vx::setInteraction(nullptr); }

  // A panel with only one of template and entry stays empty; a new entry
  // gains the classes and defaults, and the computed ones at once.
  void buildOfANewEntry() {
    auto t = load("e.dwt", kEmployee);
    // As read from a directory.
    auto entry = std::make_unique<TLdapEntry>(nullptr, "cn=test,dc=example,dc=com");
    entry->SetState(esReading);
    entry->GetNamedAttribute("sn")->AddValue("Smith");
    for (const char* cls : {"TOP", "extensibleobject", "person"}) entry->ObjectClass()->AddValue(cls);
    entry->SetState(esBrowse);
    // A class the user took out comes back as it was: not a second value.
    entry->ObjectClass()->Values(1)->Delete();
    TEventHandler handler;
    TTemplatePanel panel;
    panel.SetEventHandler(&handler);
    QVERIFY(panel.SetTemplate(t.get()));
    QVERIFY(panel.Controls().Count() == 0);
    QVERIFY(panel.SetLdapEntry(entry.get()));
    QCOMPARE(panel.Attributes().Count(), 5);
    // A class equal but for case is kept as it is.
    QCOMPARE(entry->ObjectClass()->ValueCount(), 3);
    QCOMPARE(presentValues(*entry, "objectclass"),
             QStringList({"TOP", "extensibleobject", "person"}));
    QCOMPARE(value(*entry, "givenName"), QString("Ann"));
    QCOMPARE(value(*entry, "cn"), QString("Ann Smith"));
    QCOMPARE(value(*entry, "displayName"), QString("Smith, Ann"));
    QVERIFY(panel.HandlerInstalled());
    type(panel, "sn", "Jones");
    QCOMPARE(value(*entry, "cn"), QString("Ann Jones"));
    QCOMPARE(value(*entry, "displayName"), QString("Jones, Ann"));

    // The same template again: nothing is rebuilt.
    TTemplateControl* first = panel.Controls()[0];
    QVERIFY(panel.SetTemplate(t.get()));
    QCOMPARE(panel.Controls()[0], first);
    // No template: empty, and off the handler.
    QVERIFY(panel.SetTemplate(nullptr));
    QCOMPARE(panel.Controls().Count(), 0);
    QCOMPARE(handler.NameCount(), 0);
  }

  // An entry that already carries the classes keeps its values: no defaults
  // and, in a box, no registration, so nothing is recomputed as it is edited.
  void existingEntryInABox() {
    auto t = load("e.dwt", kEmployee);
    auto entry = vxtest::localEntry(
        {{"objectclass", {"top", "extensibleObject"}}, {"sn", {"Smith"}}, {"cn", {"Boss"}}});
    TTemplateBox box;
    box.SetLdapEntry(entry.get());
    TTemplatePanel* panel = box.Add(t.get());
    QVERIFY(panel);
    QVERIFY(!panel->HandlerInstalled());
    QCOMPARE(box.EventHandler()->NameCount(), 0);
    QCOMPARE(value(*entry, "givenName"), QString());
    QCOMPARE(value(*entry, "cn"), QString("Boss"));
    type(*panel, "sn", "Jones");
    QCOMPARE(value(*entry, "sn"), QString("Jones"));
    QCOMPARE(value(*entry, "cn"), QString("Boss"));
    QCOMPARE(entry->State() & esModified, esModified);
  }

  // Two panels on one handler: a change in one recomputes the other; the
  // panel going takes its controls off the handler.
  void panelsShareAHandler() {
    auto names = load("n.dwt",
                      "<name>Names</name><attribute><name>objectclass</name><value>a</value>"
                      "</attribute><attribute type=\"text\"><name>sn</name></attribute>");
    auto mail = load("m.dwt",
                     "<name>Mail</name><attribute><name>objectclass</name><value>b</value>"
                     "</attribute><attribute type=\"text\"><name>mail</name>"
                     "<value>%sn%@example.com</value></attribute>");
    auto entry = vxtest::localEntry();
    TTemplateBox box;
    box.SetLdapEntry(entry.get());
    TTemplatePanel* first = box.Add(names.get());
    QVERIFY(box.Add(mail.get()));
    type(*first, "sn", "smith");
    QCOMPARE(value(*entry, "mail"), QString("smith@example.com"));
    QCOMPARE(box.EventHandler()->Controls("SN").size(), size_t(1));
    box.Delete(1);
    QCOMPARE(box.EventHandler()->NameCount(), 0);
    type(*first, "sn", "jones");
    QCOMPARE(value(*entry, "mail"), QString("smith@example.com"));
  }

  // Defaults that name each other end; each computes from the other once per
  // change. A control failing in a dispatch is shown and the others follow.
  void cyclicDefaultsEnd() {
    auto t = load("c.dwt",
                  "<name>Cycle</name>"
                  "<attribute type=\"text\"><name>a</name><value>%b%</value></attribute>"
                  "<attribute type=\"text\"><name>b</name><value>%a%</value></attribute>"
                  "<attribute type=\"text\"><name>c</name><value>%a%!</value></attribute>");
    auto entry = vxtest::localEntry();
    TEventHandler handler;
    TTemplatePanel panel;
    QVERIFY(panel.SetLdapEntry(entry.get()));
    QVERIFY(panel.SetTemplate(t.get()));
    panel.SetEventHandler(&handler);
    type(panel, "a", "x");
    QCOMPARE(value(*entry, "b"), QString("x"));
    QCOMPARE(value(*entry, "a"), QString("x"));
    QCOMPARE(value(*entry, "c"), QString("x!"));
    type(panel, "b", "y");
    QCOMPARE(value(*entry, "a"), QString("y"));
    QCOMPARE(value(*entry, "c"), QString("y!"));

  }

  // The dispatch itself: names in any case, registration order; a control
  // failing is shown and the others follow; one removed meanwhile is not
  // called, one added meanwhile waits for the next change; none is entered
  // again while it runs.
  void handlerDispatch() {
    TEventHandler handler;
    QStringList calls;
    Probe failing({"A"}, [&] {
      calls << "failing";
      throw Exception("refused");
    });
    Probe reentering({"a"}, [&] {});
    Probe removed({"a", "b"}, [&] { calls << "removed"; });
    Probe added({"a"}, [&] { calls << "added"; });
    Probe remover({"A"}, [&] {});
    auto entry = vxtest::localEntry({{"a", {"1"}}});
    TLdapAttribute* a = entry->GetNamedAttribute("a");
    reentering.run = [&] {
      calls << "reentering";
      handler.HandleEvent(a, etChange);
    };
    remover.run = [&] {
      calls << "remover";
      handler.RemoveEvents(&removed);
      handler.SetEvents(&added);
    };
    for (Probe* p : {&failing, &reentering, &remover, &removed}) handler.SetEvents(p);
    QCOMPARE(handler.NameCount(), 2);
    ScriptedInteraction ui;
    handler.HandleEvent(a, etChange);
    // The nested dispatch of the reentering control runs the others once more.
    QCOMPARE(calls, QStringList({"failing", "reentering", "failing", "remover", "remover"}));
    QCOMPARE(ui.messages, QStringList({"2|" + QCoreApplication::applicationName() + "|refused",
                                       "2|" + QCoreApplication::applicationName() + "|refused"}));
    QCOMPARE(handler.Controls("b").size(), size_t(0));
    QCOMPARE(handler.NameCount(), 1);
    calls.clear();
    handler.HandleEvent(a, etChange);
    QVERIFY(calls.contains("added"));
  }

  // A script that fails: its error shows with the template's name, the entry
  // is as before, and the box adds no header. A parse fault of the template
  // is thrown with its name in front; the box adds nothing either.
  void failedBuildsLeaveNothing() {
    auto t = load("f.dwt", QString(kEmployee).replace("Employee", "Broken") +
                               "<script>entry.dn; nothing.here();</script>");
    auto entry = vxtest::localEntry({{"sn", {"Smith"}}, {"objectclass", {"person"}}});
    const TLdapEntryStates before = entry->State();
    TTemplateBox box;
    box.SetLdapEntry(entry.get());
    QString heading;
    closeErrorBox(&heading);
    QVERIFY(!box.Add(t.get()));
    QVERIFY2(heading.startsWith("(Error) Broken"), qPrintable(heading));
    QCOMPARE(box.TemplateCount(), 0);
    QCOMPARE(box.EventHandler()->NameCount(), 0);
    QCOMPARE(presentValues(*entry, "objectclass"), QStringList({"person"}));
    QCOMPARE(entry->Attributes()->Count(), 2);
    QCOMPARE(entry->State(), before);

    auto unsupported =
        load("s.dwt", "<name>Odd</name><script type=\"text/perl\">1</script>");
    QString thrown;
    try {
      box.Add(unsupported.get());
    } catch (const std::exception& e) {
      thrown = messageOf(e);
    }
    QCOMPARE(thrown, QString("Odd: Unsupported script type: text/perl"));
    QCOMPARE(box.TemplateCount(), 0);
  }

  // Event code with a syntax error names the event; the rest of the panel
  // works, its other event code too.
  void eventCodeWithASyntaxError() {
    auto t = load("ev.dwt",
                  "<name>Events</name>"
                  "<attribute type=\"text\"><name>sn</name></attribute>"
                  "<control type=\"button\"><name>bad</name><event type=\"onclick\">if (</event>"
                  "</control>"
                  "<control type=\"button\"><name>good</name>"
                  "<event type=\"onclick\">entry.ATTRIBUTESBYNAME.sn.VALUE = 'clicked';</event>"
                  "</control><script>var ready = 1;</script>");
    auto entry = vxtest::localEntry();
    TTemplatePanel panel;
    QVERIFY(panel.SetLdapEntry(entry.get()));
    QString heading;
    closeErrorBox(&heading);
    QVERIFY(panel.SetTemplate(t.get()));
    QVERIFY2(heading.startsWith("(Error) onclick"), qPrintable(heading));
    auto* good = panel.RootControl()->Control()->findChild<QPushButton*>("good");
    QVERIFY(good);
    QTest::mouseClick(good, Qt::LeftButton);
    QCOMPARE(value(*entry, "sn"), QString("clicked"));
  }

  // A long script that the user stops: "User break!" with the template's
  // name, and the build undone. VBScript is not run, with a warning.
  void userBreakAndVbScript() {
    TCustomScript::SetBreakTimes(50, 60000);
    auto t = load("b.dwt", QString(kEmployee).replace("Employee", "Long") +
                               "<script>while (true) entry.dn;</script>");
    auto entry = vxtest::localEntry();
    TTemplatePanel panel;
    QVERIFY(panel.SetLdapEntry(entry.get()));
    QString heading;
    {
      ScriptedInteraction ui;
      ui.replies = {{vx::ModalResult::Yes}};
      closeErrorBox(&heading);
      QVERIFY(!panel.SetTemplate(t.get()));
      QCOMPARE(ui.questions, QStringList({"|Do you want to abort the script?"}));
    }
    TCustomScript::SetBreakTimes(10000, 20000);
    QVERIFY(panel.BreakRequested());
    QVERIFY2(heading.startsWith("(Information) Long") && heading.endsWith("User break!"),
             qPrintable(heading));
    QCOMPARE(panel.Controls().Count(), 0);
    QCOMPARE(entry->Attributes()->Count(), 0);

    auto vb = load("v.dwt", "<name>Basic</name><attribute type=\"text\"><name>sn</name>"
                            "</attribute><script type=\"text/vbscript\">MsgBox 1</script>");
    ScriptedInteraction ui;
    QVERIFY(panel.SetTemplate(vb.get()));
    QCOMPARE(panel.Controls().Count(), 1);
    QCOMPARE(ui.messages,
             QStringList({"1|Warning|VBScript is not supported: the script of template Basic is "
                          "not run."}));
  }

  // Headers: one shown alone and unrolled, none, all; a double click rolls a
  // header up to its title bar and back. A missing data control is none.
  void boxAndHeaders() {
    auto entry = vxtest::localEntry();
    TTemplateBox box;
    box.resize(400, 600);
    box.SetLdapEntry(entry.get());
    for (const char* name : {"One", "Two", "Three"})
      QVERIFY(box.Add(load(QString(name) + ".dwt",
                           QString("<name>%1</name><attribute type=\"text\"><name>a%1</name>"
                                   "</attribute><control type=\"loadbutton\"><name>l</name>"
                                   "<datacontrol>nothing</datacontrol></control>")
                               .arg(name))
                          .get()));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto shown = [&] {
      QList<bool> out;
      for (int i = 0; i < box.TemplateCount(); ++i) out << box.Headers(i)->isVisible();
      return out;
    };
    QCOMPARE(shown(), QList<bool>({true, true, true}));
    QCOMPARE(box.Templates(1)->Template()->Name(), QString("Two"));
    // Stacked in order.
    QVERIFY(box.Headers(0)->y() < box.Headers(1)->y() && box.Headers(1)->y() < box.Headers(2)->y());

    THeaderPanel* header = box.Headers(1);
    const int unrolled = header->height();
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(20, 5));
    QVERIFY(header->Rolled());
    QCOMPARE(header->height(), 23);
    QVERIFY(!header->TemplatePanel()->isVisible());
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(20, 5));
    QCOMPARE(header->height(), unrolled);
    // The roll button rolls too.
    QTest::mouseClick(header, Qt::LeftButton, {}, header->ButtonRect().center());
    QVERIFY(header->Rolled());

    box.SetTemplateIndex(1);
    QCOMPARE(shown(), QList<bool>({false, true, false}));
    QVERIFY(!header->Rolled());
    box.SetTemplateIndex(-1);
    box.SetShowAll(false);
    QCOMPARE(shown(), QList<bool>({false, false, false}));
    box.SetShowAll(true);

    // Moved in the list, the headers keep their places.
    const int y0 = box.Headers(0)->y();
    box.Move(0, 2);
    QCOMPARE(box.Templates(2)->Template()->Name(), QString("One"));
    QCOMPARE(box.Headers(2)->y(), y0);

    auto* load = dynamic_cast<TTemplateCtrlLoadButton*>(box.Templates(0)->Controls()[1]);
    QVERIFY(load);
    QVERIFY(!load->DataControl());
  }

  // Showing is not editing: over an entry of slapd that carries the
  // template's class, a control whose widget cannot hold the stored value as
  // it is shows it as well as it can; the entry stays unmodified and saving
  // keeps the stored bytes.
  void showingKeepsTheStoredBytes() {
    vxtest::SampleDirectory d("tshow");
    QVERIFY2(d.ok, qPrintable(d.output));
    struct Case {
      const char* name;
      const char* attribute;
      QByteArray stored;
      const char* control;
    };
    const Case cases[] = {
        {"edit with a mask shorter than the value", "description", "123456",
         "<control type=\"edit\"><editmask>000;1;_</editmask></control>"},
        {"edit with literals in its mask", "l", "1234",
         "<control type=\"edit\"><editmask>00/00;1;_</editmask></control>"},
        {"textarea over CR LF", "postalAddress", "a\r\nb", "<control type=\"textarea\"/>"},
        {"edit over bytes that are no UTF-8", "audio", QByteArray("\xff\xd8\xff\x00\x80", 5),
         "<control type=\"edit\"/>"},
        {"integer with leading zeros", "employeeNumber", "007", "<control type=\"integer\"/>"},
        {"checkbox of neither state", "title", "Yes", "<control type=\"checkbox\"/>"},
        {"combolist without the value", "st", "XX",
         "<control type=\"combolist\"><items><item><value>AA</value></item></items></control>"},
    };
    const QString dn = "cn=Shown," + d.base;
    QString ldif = "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: Shown\nsn: Shown\n";
    for (const Case& c : cases)
      ldif += QString(c.attribute) + ":: " + QString::fromLatin1(c.stored.toBase64()) + "\n";
    QString out;
    QVERIFY2(vxtest::ldapModify(vxtest::TestServers::instance(), ldif, &out), qPrintable(out));
    int n = 0;
    for (const Case& c : cases) {
      auto t = load(QString("show%1.dwt").arg(n++),
                    QString("<name>Show</name><attribute><name>objectclass</name>"
                            "<value>inetOrgPerson</value></attribute>"
                            "<attribute><name>%1</name>%2</attribute>")
                        .arg(c.attribute, c.control));
      TLdapEntry entry(d.connection.get(), dn);
      entry.Read();
      TTemplatePanel panel;
      QVERIFY(panel.SetLdapEntry(&entry));
      QVERIFY2(panel.SetTemplate(t.get()), c.name);
      QVERIFY2(!(entry.State() & esModified), c.name);
      entry.Write();
      TLdapEntry back(d.connection.get(), dn);
      back.Read();
      TLdapAttribute* a = back.Attributes()->AttributeOf(c.attribute);
      QVERIFY2(a && a->ValueCount() == 1, c.name);
      QVERIFY2(a->Values(0)->Data() == c.stored, c.name);
    }
  }

  // A grid clicked into and left again changes nothing, not even bytes that
  // are no UTF-8; a row typed into is written, the others keep their bytes.
  void gridWritesOnlyTheRowsTyped() {
    vxtest::SampleDirectory d("tgrid");
    QVERIFY2(d.ok, qPrintable(d.output));
    const QByteArray& latin = kLatin;
    const QString dn = "cn=Grid," + d.base;
    QString out;
    QVERIFY2(addAudioPerson(dn, "Grid", &out), qPrintable(out));
    auto t = load("grid.dwt",
                  "<name>Grid</name><attribute><name>objectclass</name>"
                  "<value>inetOrgPerson</value></attribute>"
                  "<attribute><name>audio</name><control type=\"grid\"><rows>3</rows></control>"
                  "</attribute><attribute><name>title</name><control type=\"edit\"/></attribute>");
    TLdapEntry entry(d.connection.get(), dn);
    TTemplatePanel panel;
    QVERIFY(showOver(panel, entry, t.get(), {400, 300}));
    auto* grid = dynamic_cast<TTemplateCtrlGrid*>(controlOf(panel, "audio"));
    QVERIFY(grid);
    TEditGrid* g = grid->Grid();
    QWidget* title = controlOf(panel, "title")->Control();
    auto clickCell = [g](int row) {
      const QRect r = g->visualRect(g->model()->index(row, 0));
      QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    };
    auto stored = [&] { return storedBytes(d.connection.get(), dn, "audio"); };

    clickCell(0);
    QVERIFY(g->hasFocus() || g->isAncestorOf(QApplication::focusWidget()));
    QTest::mouseClick(title, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), title);
    const bool modified = entry.State() & esModified;
    entry.Write();
    QCOMPARE(stored(), (QList<QByteArray>{"plain", latin}));
    QVERIFY(!modified);

    clickCell(1);
    QWidget* editor = QApplication::focusWidget();
    QVERIFY(editor && editor != title);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, "2");
    QTest::mouseClick(title, Qt::LeftButton);
    QVERIFY(entry.State() & esModified);
    entry.Write();
    QCOMPARE(stored(), (QList<QByteArray>{"plain2", latin}));
  }

  // A list box writes only what the user did, as the grid: a line added is
  // added, a line deleted deletes its value, and a value of bytes that are no
  // UTF-8 keeps them.
  void listBoxWritesOnlyWhatTheUserDid() {
    vxtest::SampleDirectory d("tlist");
    QVERIFY2(d.ok, qPrintable(d.output));
    const QByteArray& latin = kLatin;
    const QString dn = "cn=List," + d.base;
    QString out;
    QVERIFY2(addAudioPerson(dn, "List", &out), qPrintable(out));
    auto t = load("list.dwt",
                  "<name>List</name><attribute><name>objectclass</name>"
                  "<value>inetOrgPerson</value></attribute>"
                  "<attribute><name>audio</name><control type=\"listbox\"><width>300</width>"
                  "<height>150</height><buttons><button type=\"add\"/><button type=\"delete\"/>"
                  "</buttons></control></attribute>");
    TLdapEntry entry(d.connection.get(), dn);
    TTemplatePanel panel;
    QVERIFY(showOver(panel, entry, t.get(), {400, 300}));
    auto* box = dynamic_cast<TTemplateCtrlListBox*>(controlOf(panel, "audio"));
    QVERIFY(box);
    auto stored = [&] { return storedBytes(d.connection.get(), dn, "audio"); };

    vxtest::whenModalOf<TInputDlg>([](TInputDlg* dlg) {
      QTest::keyClicks(dlg->Edit, "new");
      QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    QTest::mouseClick(box->AddButton(), Qt::LeftButton);
    QCOMPARE(box->List()->LineCount(), 3);
    entry.Write();
    QCOMPARE(stored(), (QList<QByteArray>{"new", "plain", latin}));

    QListWidget* list = box->List()->ListBox();
    const QList<QListWidgetItem*> plain = list->findItems("plain", Qt::MatchExactly);
    QCOMPARE(plain.size(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(plain[0]).center());
    QTest::mouseClick(box->DeleteButton(), Qt::LeftButton);
    entry.Write();
    QCOMPARE(stored(), (QList<QByteArray>{"new", latin}));
  }

  // A text area stores the value with the keys typed and nothing else: its
  // no-break spaces stay, and its CR LF line ends too, also on a line typed.
  void textAreaKeepsEveryCharacter() {
    vxtest::SampleDirectory d("tarea");
    QVERIFY2(d.ok, qPrintable(d.output));
    const QString price = QString::fromUtf8("10\u00a0000\u00a0руб");
    const QString dn = "cn=Area," + d.base;
    QString out;
    QVERIFY2(addPerson(dn, "Area",
                       "description:: " + QString::fromLatin1(price.toUtf8().toBase64()) +
                           "\npostalAddress:: " +
                           QString::fromLatin1(QByteArray("a\r\nb").toBase64()) + "\n",
                       &out),
             qPrintable(out));
    auto t = load("area.dwt",
                  "<name>Area</name><attribute><name>objectclass</name>"
                  "<value>inetOrgPerson</value></attribute>"
                  "<attribute><name>description</name><control type=\"textarea\"/></attribute>"
                  "<attribute><name>postalAddress</name><control type=\"textarea\"/></attribute>");
    TLdapEntry entry(d.connection.get(), dn);
    TTemplatePanel panel;
    QVERIFY(showOver(panel, entry, t.get(), {400, 400}));
    auto typeAtTheEnd = [&](const QString& attribute, const QString& text, bool newLine) {
      QWidget* memo = controlOf(panel, attribute)->Control();
      QTest::mouseClick(memo, Qt::LeftButton);
      QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
      QTest::keyClicks(memo, text);
      if (newLine) {
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, "d");
      }
    };
    typeAtTheEnd("description", "!", false);
    typeAtTheEnd("postalAddress", "c", true);
    QTest::mouseClick(controlOf(panel, "description")->Control(), Qt::LeftButton);
    entry.Write();
    QCOMPARE(storedBytes(d.connection.get(), dn, "description"),
             QList<QByteArray>{(price + "!").toUtf8()});
    QCOMPARE(storedBytes(d.connection.get(), dn, "postalAddress"),
             QList<QByteArray>{"a\r\nbc\r\nd"});
  }

  // Event code that reads or writes the entry while the panel is shown: the
  // controls bind the entry's new values, so what is typed afterwards lands
  // in the entry and reaches the directory.
  void scriptThatReplacesTheEntry() {
    vxtest::SampleDirectory d("treplace");
    QVERIFY2(d.ok, qPrintable(d.output));
    const QString dn = "cn=Replaced," + d.base;
    QString out;
    QVERIFY2(vxtest::ldapModify(vxtest::TestServers::instance(),
                                "dn: " + dn +
                                    "\nobjectClass: inetOrgPerson\ncn: Replaced\n"
                                    "sn: Replaced\ndescription: old\n",
                                &out),
             qPrintable(out));
    auto t = load("r.dwt",
                  "<name>Replace</name><attribute><name>objectclass</name>"
                  "<value>inetOrgPerson</value></attribute>"
                  "<attribute type=\"text\"><name>description</name></attribute>"
                  "<control type=\"button\"><name>reread</name>"
                  "<event type=\"onclick\">entry.read();</event></control>"
                  "<control type=\"button\"><name>save</name>"
                  "<event type=\"onclick\">entry.write();</event></control>"
                  "<script>var shown = 1;</script>");
    TLdapEntry entry(d.connection.get(), dn);
    entry.Read();
    TTemplateBox box;
    box.SetLdapEntry(&entry);
    int replaced = 0;
    box.OnEntryReplaced = [&] { ++replaced; };
    TTemplatePanel* panel = box.Add(t.get());
    QVERIFY(panel);
    QWidget* form = panel->RootControl()->Control();
    auto* edit = qobject_cast<QLineEdit*>(controlOf(*panel, "description")->Control());
    QVERIFY(edit);
    auto typeInto = [&](const QString& text) {
      edit->selectAll();
      QTest::keyClicks(edit, text);
    };
    auto stored = [&] {
      TLdapEntry back(d.connection.get(), dn);
      back.Read();
      return value(back, "description");
    };

    // Read again: the edit shows what the server holds and edits the new value.
    typeInto("dropped");
    QTest::mouseClick(form->findChild<QPushButton*>("reread"), Qt::LeftButton);
    QCOMPARE(replaced, 1);
    QCOMPARE(edit->text(), QString("old"));
    typeInto("typed after the read");
    QCOMPARE(value(entry, "description"), QString("typed after the read"));
    entry.Write();
    QCOMPARE(stored(), QString("typed after the read"));

    // Written: the attribute whose values all went is gone from the entry.
    edit->clear();
    QTest::mouseClick(form->findChild<QPushButton*>("save"), Qt::LeftButton);
    QCOMPARE(replaced, 2);
    QCOMPARE(stored(), QString("<none>"));
    typeInto("typed after the write");
    entry.Write();
    QCOMPARE(stored(), QString("typed after the write"));
  }

  // Every sample template builds in a box for a new entry of slapd and runs
  // its script over its own controls; the person is saved and read back.
  void sampleTemplatesAgainstSlapd() {
    vxtest::SampleDirectory d("tpanel");
    QVERIFY2(d.ok, qPrintable(d.output));
    struct Case {
      const char* file;
      QString dn;
      QStringList attributes;  // name=value of the new entry
      std::function<void(TTemplatePanel&, TLdapEntry&)> check;
    };
    const Case cases[] = {
        {"posix.dwt", "uid=jdoe," + d.base, {"uid=jdoe", "homeDirectory=/home/jdoe"},
         [](TTemplatePanel& p, TLdapEntry& e) {
           QCOMPARE(value(e, "uidNumber"), QString("1501"));
           auto* uidEdit = p.RootControl()->Control()->findChild<QLineEdit*>("uidEdit");
           QVERIFY(uidEdit);
           QCOMPARE(uidEdit->toolTip(), QString("/home/jdoe"));
           uidEdit->setText("jroe");
           QCOMPARE(uidEdit->toolTip(), QString("/home/jroe"));
         }},
        {"group.dwt", "cn=devs," + d.base, {"cn=devs"},
         [](TTemplatePanel&, TLdapEntry& e) { QCOMPARE(value(e, "gidNumber"), QString("3001")); }},
        {"person.dwt", "cn=Ann Smith," + d.base,
         {"givenName=Ann", "sn=Smith", "uid=ann", "manager=cn=Boss," + d.base},
         [](TTemplatePanel& p, TLdapEntry& e) {
           QCOMPARE(value(e, "initials"), QString("A.S."));
           QCOMPARE(value(e, "cn"), QString("Ann Smith"));
           QCOMPARE(value(e, "displayName"), QString("Smith, Ann"));
           QCOMPARE(value(e, "mail"), QString("ann@example.com"));
           QWidget* form = p.RootControl()->Control();
           QCOMPARE(form->findChild<QLabel*>("managerName")->text(), QString("Boss"));
           ScriptedInteraction ui;
           QTest::mouseClick(form->findChild<QPushButton*>("greetButton"), Qt::LeftButton);
           QCOMPARE(ui.messages.size(), 1);
           QVERIFY(ui.messages[0].endsWith("|Hello, Ann!"));
           // Saved and read back.
           e.Write();
           TLdapEntry back(e.Session(), e.dn());
           back.Read();
           QCOMPARE(value(back, "displayName"), QString("Smith, Ann"));
           QCOMPARE(value(back, "initials"), QString("A.S."));
           QVERIFY(back.Attributes()->AttributeOf("objectClass")->IndexOf("inetOrgPerson") >= 0);
         }},
    };
    for (const Case& c : cases) {
      TTemplate t(QStringLiteral(VX_SOURCE_DIR) + "/resources/templates/" + c.file);
      TLdapEntry entry(d.connection.get(), c.dn);
      for (const QString& a : c.attributes)
        entry.AttributesByName(a.section('=', 0, 0))->AddValue(a.section('=', 1));
      TTemplateBox box;
      box.resize(500, 700);
      box.SetLdapEntry(&entry);
      TTemplatePanel* panel = nullptr;
      try {
        panel = box.Add(&t);
      } catch (const std::exception& e) {
        QFAIL(qPrintable(QString(c.file) + ": " + messageOf(e)));
      }
      QVERIFY2(panel && panel->Script(), c.file);
      c.check(*panel, entry);
    }
  }
};

QTEST_MAIN(TemplatePanelTest)
#include "TemplatePanelTest.moc"
