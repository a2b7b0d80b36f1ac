// Widgets as template scripts see them, offscreen: "form" and its children,
// insertControl, the property names scripts use, events fed by real input,
// and the sample templates' scripts against slapd over a form of their
// controls' names.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include "browser/ScriptTestSupport.h"
#include "browser/Templates.h"
#include "browser/ui/TemplateKinds.h"
#include "browser/ui/WidgetScriptlets.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "directory/Xml.h"
#include "tests/gui/SampleDirectory.h"
#include "tests/support/TestServers.h"

using vxtest::ScriptOutcome;
using vxtest::ScriptRunner;
using vxtest::TestServers;

namespace {

// The form of the tests: a panel with controls, one of them two levels down.
struct Form {
  // Every widget, and the timer, gets a parent at or below panel, so Qt deletes them with it and
  // the pointers own nothing. The timer is set up but not started.
  Form() {
    panel.setObjectName("panel");
    panel.resize(400, 300);
    edit = add<QLineEdit>("cnEdit");
    edit->setText("Ann");
    box = add<QFrame>("box");
    // caption and check are children of box, not of panel, so finding them from the form takes a
    // search below the first level.
    label = new QLabel("Label text", box);
    label->setObjectName("caption");
    check = new QCheckBox("Check me", box);
    check->setObjectName("check");
    combo = add<QComboBox>("kind");
    combo->addItems({"a", "b", "c"});
    list = add<QListWidget>("list");
    list->addItems({"x", "y"});
    memo = add<QPlainTextEdit>("memo");
    memo->setPlainText("l1\nl2");
    button = add<QPushButton>("btn");
    button->setText("Press");
    button->setGeometry(10, 20, 80, 25);
    timer = new QTimer(&panel);
    timer->setObjectName("tick");
    timer->setInterval(250);
  }
  template <class W>
  W* add(const char* name) {
    // The parent makes panel the owner, and the object name is the name by which scripts find the
    // widget.
    auto* w = new W(&panel);
    w->setObjectName(name);
    return w;
  }
  QWidget panel;
  QLineEdit* edit;
  QFrame* box;
  QLabel* label;
  QCheckBox* check;
  QComboBox* combo;
  QListWidget* list;
  QPlainTextEdit* memo;
  QPushButton* button;
  QTimer* timer;
};

// A runner with "form"; echo(...) echoes each argument.
struct FormScript {
  FormScript() {
    r.script->AddScriptlet(CreateWinControlScriptlet(r.script.get(), &form.panel, "form"));
  }
  // The echo helper goes in front of the text without a line break, so line numbers in script
  // errors still match the text. It stays defined for event code added after the run.
  ScriptOutcome run(const QString& text) {
    return r.run(
        "function echo() { for (var i = 0; i < arguments.length; i++) "
        "host.echo(String(arguments[i])); } " +
        text);
  }
  // Hands over the echoes and empties the list, so each check sees just what came since the last
  // call.
  QStringList echoes() { return std::exchange(r.outcome.echoes, {}); }
  // Declared before the runner and so destroyed after it: the widgets outlive the script that
  // refers to them.
  Form form;
  ScriptRunner r;
};

QString failure(const ScriptOutcome& o) {
  return QString::fromStdString(o.describe());
}

// A template's form as a template panel builds it: its widgets, and the
// event code bound to them.
struct BuiltForm {
  struct Event {
    QWidget* widget;
    QString type;
    QString code;
  };
  virtual ~BuiltForm() = default;
  virtual QWidget* panel() = 0;
  // Filled while the form is built. The handlers are added to the script later, after it has been
  // executed.
  QList<Event> events;
};

// Plain widgets for every named control (an edit, or a button or a label by
// the control's type).
struct WidgetsForm : BuiltForm {
  // panel_ is declared further down but is already constructed when the body runs, so collect()
  // can give it children.
  explicit WidgetsForm(const TTemplate& t) { collect(t.XmlTree()->Root()); }
  QWidget* panel() override { return &panel_; }
  // Walks the whole XML tree, so controls are found at any depth, yet each widget becomes a direct
  // child of panel_: the nesting of the template is not rebuilt.
  void collect(const TXmlNode* node) {
    for (int i = 0; i < node->Count(); ++i) {
      const TXmlNode* c = node->GetNodes(i);
      if (c->Name() == "control") {
        const TXmlNode* name = c->NodeByName("name", true);
        const QString type = c->AttributeValue("type");
        QWidget* w = nullptr;
        if (type == "button")
          w = new QPushButton(&panel_);
        else if (type == "label")
          w = new QLabel(&panel_);
        else
          w = new QLineEdit(&panel_);
        // A control without a name still gets its widget and its events, but scripts cannot find
        // it by name.
        if (name) w->setObjectName(name->Content());
        // Takes the events directly below this control; those of nested controls are met when
        // collect() reaches them.
        for (int k = 0; k < c->Count(); ++k)
          if (c->GetNodes(k)->Name() == "event")
            events.append({w, c->GetNodes(k)->AttributeValue("type"), c->GetNodes(k)->Content()});
      }
      collect(c);
    }
  }
  QWidget panel_;
};

// The template's own controls, bound to the entry as it stands (no defaults).
struct ControlsForm : BuiltForm {
  // The order matters: Parse creates the elements, bind() connects them to the entry and gathers
  // the events, and then the controls are laid out.
  ControlsForm(const TTemplate& t, TLdapEntry& entry) : root(nullptr) {
    t.Parse(&root);
    bind(&root, entry);
    root.ArrangeControls();
  }
  QWidget* panel() override { return root.Control(); }
  // Goes down the element tree by kind. Controls under an attribute element are bound to the
  // entry's attribute of that name, controls standing on their own get just the session, and
  // script events are noted with the widget they belong to. Other elements are passed over.
  void bind(TTemplateControl* parent, TLdapEntry& entry) {
    for (TTemplateElement* e : parent->Elements()) {
      if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
        for (TTemplateControl* c : a->Controls()) {
          // Turned off before the attribute is attached, so that attaching cannot put a default
          // value into the entry.
          c->SetUseDefaults(false);
          c->SetLdapAttribute(entry.GetNamedAttribute(a->Name()));
          bind(c, entry);
        }
      } else if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
        c->SetLdapSession(entry.Session());
        bind(c, entry);
      } else if (auto* ev = dynamic_cast<TTemplateScriptEvent*>(e)) {
        events.append({WidgetOf(ev->Control()), ev->Name(), ev->Code()});
      }
    }
  }
  TTemplateCtrlPanel root;
};

}  // namespace

class WidgetScriptletsTest : public QObject {
  Q_OBJECT

 private slots:
  void childrenAreFoundByNameAndKeepTheirWrapper() {
    FormScript f;
    const ScriptOutcome o = f.run(
        "echo(form.caption.Caption, form.box.check.Caption);\n"
        "echo(form.tick.interval, form.Name, 'nothing' in form, 'cnedit' in form);");
    QVERIFY2(!o.failed, qPrintable(failure(o)));
    // form.Name gives the panel's object name, not the name "form" under which the script knows
    // it. The lookup ignores case, so 'cnedit' is found.
    QCOMPARE(o.echoes, (QStringList{"Label text", "Check me", "250", "panel", "false", "true"}));
    // A child read twice, in any case, is the same wrapper.
    TScriptletRef form = f.r.script->FindScriptlet("form");
    // Reads a child as the script engine would, first the name's id and then the property. It
    // gives an empty reference when either step fails.
    auto child = [&](const char* name) {
      int d = 0;
      TScriptValue v;
      if (form->GetIDsOfNames(name, d) != S_OK ||
          form->Invoke(d, TScriptlet::DISPATCH_PROPERTYGET, {}, &v) != S_OK)
        return TScriptletRef();
      return VarScriptlet(v);
    };
    // Checked first, because two empty references would also compare equal in the next line.
    QVERIFY(child("cnEdit"));
    QCOMPARE(child("cnEdit"), child("CNEDIT"));
    QCOMPARE(f.run("form.nothing.Text;").message,
             QString("Object doesn't support this property or method"));
  }

  // The first argument names the class and the second, which may be left out, the new control. It
  // can be reached through the form at once, and an unnamed timer starts with Qt's default
  // interval of 0.
  void insertControlMakesAChildOfTheForm() {
    FormScript f;
    const ScriptOutcome o = f.run(
        "var e = form.insertControl('TEdit', 'added');\ne.Text = 'hi';\n"
        "echo(form.added.Text, e.Name, form.added.Name);\n"
        "var t = form.insertControl('TTimer');\necho(t.interval);");
    QVERIFY2(!o.failed, qPrintable(failure(o)));
    QCOMPARE(o.echoes, (QStringList{"hi", "added", "added", "0"}));
    auto* added = f.form.panel.findChild<QLineEdit*>("added");
    QVERIFY(added);
    QCOMPARE(added->parentWidget(), &f.form.panel);
    // isHidden() and not isVisible(), since the panel itself is not shown in this test. A child
    // that is not hidden appears together with its panel.
    QVERIFY(!added->isHidden());
    struct Case {
      const char* script;
      const char* message;
    };
    for (const Case& c : {Case{"form.insertControl('TNothing');", "Class TNothing not found!"},
                          Case{"form.insertControl();", "Not enough arguments!"},
                          Case{"form.insertControl('TEdit', 'a', 'b');", "Too many arguments!"}})
      QCOMPARE(f.run(c.script).message2, QString(c.message));
  }

  void propertyNamesOfScripts() {
    FormScript f;
    f.form.edit->setGeometry(5, 6, 70, 22);
    f.form.edit->setToolTip("tip");
    f.form.combo->setCurrentIndex(1);
    f.form.check->setChecked(true);
    const ScriptOutcome o = f.run(
        "var e = form.cnEdit;\n"
        "echo(e.Text, e.Left, e.Top, e.Width, e.Height, e.Hint, e.toolTip, e.ENABLED, e.ReadOnly, "
        "e.echoMode);\n"
        "echo(form.btn.Caption, form.caption.Text, form.check.Checked, form.kind.ItemIndex, "
        "form.kind.Text);\n"
        "echo(form.kind.Items.COUNT, form.kind.Items[2], form.list.Items[1], "
        "form.memo.Lines.COUNT, form.memo.Lines[1]);");
    QVERIFY2(!o.failed, qPrintable(failure(o)));
    // Hint and toolTip are two names for one property, and echoMode reads as the name of its enum
    // value. Indexes count from 0: Items[2] of a, b, c is "c", and Lines[1] is "l2".
    QCOMPARE(o.echoes, (QStringList{"Ann",  "5",     "6",      "70",    "22",         "tip",  "tip",
                                    "true", "false", "Normal", "Press", "Label text", "true", "1",
                                    "b",    "3",     "c",      "y",     "2",          "l2"}));
    const ScriptOutcome w = f.run(
        "var e = form.cnEdit;\n"
        "e.Text = 'Bob'; e.Left = 9; e.Width = 50; e.Hint = 'new tip'; e.ReadOnly = true; "
        "e.echoMode = 'Password';\n"
        "e.Color = 0x0000FF;\nform.btn.Caption = 'Go'; form.check.Checked = false; "
        "form.kind.ItemIndex = 2;\n"
        "form.kind.Items.add('d'); form.list.Items.delete(0); form.memo.Lines[0] = 'first';\n"
        "form.memo.Lines = 'one\\r\\ntwo\\r\\nthree';");
    QVERIFY2(!w.failed, qPrintable(failure(w)));
    QLineEdit* e = f.form.edit;
    QCOMPARE(e->text(), QString("Bob"));
    // Left and Width change alone: from (5, 6, 70, 22) to (9, 6, 50, 22), with top and height
    // kept.
    QCOMPARE(e->geometry(), QRect(9, 6, 50, 22));
    QCOMPARE(e->toolTip(), QString("new tip"));
    QVERIFY(e->isReadOnly());
    QCOMPARE(e->echoMode(), QLineEdit::Password);
    // Colour numbers carry red in the lowest byte, so 0x0000FF is pure red and not blue as it
    // would be in HTML notation.
    QCOMPARE(e->palette().color(e->backgroundRole()), QColor(255, 0, 0));
    QCOMPARE(f.form.button->text(), QString("Go"));
    QVERIFY(!f.form.check->isChecked());
    QCOMPARE(f.form.combo->currentIndex(), 2);
    QCOMPARE(f.form.combo->count(), 4);
    QCOMPARE(f.form.list->count(), 1);
    // Assigning Lines replaces the whole text, including the 'first' written just before, and the
    // CR LF pairs end up as single line breaks.
    QCOMPARE(f.form.memo->toPlainText(), QString("one\ntwo\nthree"));
    QCOMPARE(f.run("form.cnEdit.echoMode = 'Sideways';").message2,
             QString("Invalid property value"));
    // Reading and writing watch no widget's events.
    QVERIFY(!f.form.edit->findChild<TWidgetEvents*>());
  }

  void setFocusNeedsAControlThatCanTakeIt() {
    FormScript f;
    f.form.panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form.panel));
    // Focus takes effect only in the active window; activation may come late, hence the waiting
    // check below.
    f.form.panel.activateWindow();
    QVERIFY(!f.run("form.memo.setFocus();").failed);
    QTRY_VERIFY(f.form.memo->hasFocus());
    f.form.edit->setEnabled(false);
    QCOMPARE(f.run("form.cnEdit.setFocus();").message2,
             QString("Cannot focus a disabled or invisible window"));
  }

  void eventsOfRealInput() {
    FormScript f;
    f.form.panel.show();  // hidden widgets get their resize events when shown
    QVERIFY(QTest::qWaitForWindowExposed(&f.form.panel));
    QStringList order;
    TScriptEventBinding own;
    own.Proc = [&](const TScriptEventArgs&) { order << "own"; };
    // Set before the script assigns its own OnClick. The two do not replace each other: a click
    // runs the script's function and then this one.
    TWidgetEvents::Of(f.form.button)->SetHandler("OnClick", own);
    QVERIFY(!f.run("function clicked(sender) { host.echo('click ' + sender.Name); }\n"
                   "form.btn.OnClick = clicked;")
                 .failed);
    TCustomScript& s = *f.r.script;
    auto edit = CreateComponentScriptlet(&s, f.form.edit, {});
    // Event names ignore case: this handler is asked for as "OnKeyPress" further down. In the
    // code, arguments[0] is the wrapper of the sender and the event's own values follow.
    s.AddEventHandlerCode(edit, "onkeypress",
                          "echo('press ' + arguments[0].Name + ' ' + arguments[1]);");
    s.AddEventHandlerCode(edit, "OnKeyDown", "echo('down ' + arguments[1] + ' ' + arguments[2]);");
    s.AddEventHandlerCode(edit, "OnChange", "echo('change ' + arguments[0].Text);");
    auto label = CreateComponentScriptlet(&s, f.form.label, {});
    // slice(1) leaves out the sender, so the echo holds the button, the shift state, x and y.
    s.AddEventHandlerCode(label, "OnMouseDown",
                          "echo('mouse ' + Array.prototype.slice.call(arguments, 1).join(','));");
    s.AddEventHandlerCode(label, "OnClick", "echo('label click');");
    auto memo = CreateComponentScriptlet(&s, f.form.memo, {});
    s.AddEventHandlerCode(memo, "OnResize", "echo('resize');");
    s.AddEventHandlerCode(memo, "OnEnter", "echo('enter');");
    s.AddEventHandlerCode(memo, "OnExit", "echo('exit');");
    s.AddEventHandlerCode(memo, "OnDblClick", "echo('double');");

    QTest::mouseClick(f.form.button, Qt::LeftButton);
    QCOMPARE(f.echoes(), QStringList{"click btn"});
    QCOMPARE(order, QStringList{"own"});  // the old handler after the script

    QTest::keyClick(f.form.edit, Qt::Key_Q);
    // One key gives three events in this order: key down, the character, and the change, by which
    // time the edit already holds "Annq".
    QCOMPARE(f.echoes(), (QStringList{"down 81 0", "press cnEdit q", "change Annq"}));
    QCOMPARE(f.form.edit->text(), QString("Annq"));  // the edit still took the key
    struct Key {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* echo;
    };
    // Scripts get Windows virtual key codes, not Qt's: Return is 13 and Left is 37. The second
    // number is a bit set in which Shift is 1, Alt 2 and Ctrl 4, so Shift with Ctrl gives 5.
    for (const Key& k : {Key{Qt::Key_Return, Qt::NoModifier, "down 13 0"},
                         Key{Qt::Key_Escape, Qt::NoModifier, "down 27 0"},
                         Key{Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier, "down 37 5"},
                         Key{Qt::Key_Down, Qt::AltModifier, "down 40 2"},
                         Key{Qt::Key_F5, Qt::NoModifier, "down 116 0"},
                         Key{Qt::Key_7, Qt::NoModifier, "down 55 0"}}) {
      QTest::keyPress(f.form.edit, k.key, k.modifiers);  // the modifiers' own keys first
      // Keys such as 7 also type a character, so the press and change echoes are filtered out.
      const QStringList downs = f.echoes().filter(QRegularExpression("^down "));
      // The last entry is the key itself. value() gives an empty string if there was no event, so
      // the comparison fails instead of reading outside the list.
      QCOMPARE(downs.value(downs.size() - 1), QString(k.echo));
      QTest::keyRelease(f.form.edit, k.key, k.modifiers);
    }
    QTest::mouseClick(f.form.label, Qt::RightButton, Qt::ControlModifier, QPoint(3, 4));
    QCOMPARE(f.echoes(), QStringList{"mouse 1,20,3,4"});  // right button held, Ctrl
    QTest::mouseClick(f.form.label, Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
    // The state also tells the held button: 8 for left and 16 for right, so the right click with
    // Ctrl above gave 16 + 4 = 20. OnClick comes from the left button and not from the right one.
    QCOMPARE(f.echoes(), (QStringList{"mouse 0,8,3,4", "label click"}));
    f.form.memo->resize(100, 50);
    QCOMPARE(f.echoes(), QStringList{"resize"});
    f.form.panel.activateWindow();
    f.form.memo->setFocus();
    // Compares the list itself: echoes() would empty it on each retry. That is why "enter" is
    // still there in the next comparison.
    QTRY_COMPARE(f.r.outcome.echoes, QStringList{"enter"});
    f.form.button->setFocus();
    QTRY_COMPARE(f.r.outcome.echoes, (QStringList{"enter", "exit"}));
    f.echoes();
    // The viewport of a text edit receives the mouse, yet the handler set on the memo is called.
    // The click also moves the focus, so the check picks out just the "double" echo.
    QTest::mouseDClick(f.form.memo->viewport(), Qt::LeftButton);
    QCOMPARE(f.echoes().filter("double"), QStringList{"double"});

    // null removes the script's handler; Terminate every other one.
    f.r.script->AScript()->evaluate("form.btn.OnClick = null;");
    QTest::mouseClick(f.form.button, Qt::LeftButton);
    QCOMPARE(f.echoes().filter("click"), QStringList{});  // the memo's exit may come
    // A second "own": removing the script's function left the handler set from C++ in place.
    QCOMPARE(order, (QStringList{"own", "own"}));
    f.r.script->Terminate();
    QTest::keyClick(f.form.edit, Qt::Key_Z);
    f.form.memo->resize(120, 60);
    QCOMPARE(f.echoes(), QStringList{});
    QVERIFY(!TWidgetEvents::Of(f.form.edit)->HasHandler("OnKeyPress"));
    QVERIFY(TWidgetEvents::Of(f.form.button)->HasHandler("OnClick"));  // its own
  }

  void deletedControlsRaiseTheScriptError() {
    FormScript f;
    // "delete" deletes the button while the script runs.
    f.r.host->OnEcho = [&](TScriptlet*, const QString& text) {
      // Deleting a child directly is fine in Qt: the button takes itself off its parent's list, so
      // panel will not delete it again.
      if (text == "delete") delete f.form.button;
      f.r.outcome.echoes << text;
    };
    QVERIFY(!f.run("function clicked() {}\nvar b = form.btn;\nb.OnClick = clicked;").failed);
    const QJSValue r = f.r.script->AScript()->evaluate(
        "host.echo('delete');\n"
        "var m = []; try { b.Caption; } catch (e) { m.push(e.vxHostMessage); }\n"
        "try { b.setFocus(); } catch (e) { m.push(e.vxHostMessage); }\n"
        "try { form.btn; } catch (e) { m.push(e.message); }\nm.join(' | ');");
    // The variable b keeps a wrapper without a widget, and using it reports the lost object.
    // form.btn looks the name up afresh, finds nothing, and fails like any unknown name.
    QCOMPARE(r.toString(), QString("Object no longer exists! | Object no longer exists! | "
                                   "Object doesn't support this property or method"));
    f.r.script->Terminate();  // the binding died with the button
  }

  // The shipped templates' scripts over their own controls, and over plain
  // widgets of their controls' names for the kinds not built yet.
  void sampleTemplateScriptsRunAgainstSlapd() {
    vxtest::SampleDirectory d("tscript");
    QVERIFY2(d.ok, qPrintable(d.output));
    const QString& base = d.base;
    TConnection& connection = *d.connection;

    struct Case {
      const char* file;
      bool ownControls;        // else plain widgets
      QStringList attributes;  // name=value of the new entry
      QStringList echoes;
      std::function<void(QWidget*, TLdapEntry&, bool ownControls)> check;
    };
    // Checks what the script set up for jdoe, then changes the login to see the event code at
    // work. Over plain widgets the attribute is written by hand before the edit, because the event
    // code runs inside setText().
    const auto posix = [](QWidget* panel, TLdapEntry& e, bool ownControls) {
      auto* uidEdit = panel->findChild<QLineEdit*>("uidEdit");
      QVERIFY(uidEdit);
      QCOMPARE(uidEdit->toolTip(), QString("/home/jdoe"));
      QCOMPARE(e.AttributesByName("uidNumber")->AsString(), QString("1501"));
      // Its event code: the tip follows the login. The template's edit writes
      // the attribute before the script runs; a plain edit writes none.
      if (!ownControls) e.AttributesByName("uid")->SetAsString("jroe");
      uidEdit->setText("jroe");
      QCOMPARE(e.AttributesByName("uid")->AsString(), QString("jroe"));
      QCOMPARE(uidEdit->toolTip(), QString("/home/jroe"));
    };
    const auto group = [](QWidget* panel, TLdapEntry& e, bool) {
      QCOMPARE(e.AttributesByName("gidNumber")->AsString(), QString("3001"));
      QCOMPARE(panel->findChild<QWidget*>("cnEdit")->toolTip(), QString("gidNumber 3001"));
    };
    const QStringList posixEntry{"uid=jdoe", "homeDirectory=/home/jdoe"};
    const QStringList posixEcho{"POSIX account jdoe has uid 1501"};
    // The posix and group scripts have to give the same results over both kinds of form, so they
    // share echoes and checks. person runs over its own controls only.
    const Case cases[] = {
        {"posix.dwt", true, posixEntry, posixEcho, posix},
        {"posix.dwt", false, posixEntry, posixEcho, posix},
        {"group.dwt", true, {"cn=devs"}, {"Group cn=new," + base}, group},
        {"group.dwt", false, {"cn=devs"}, {"Group cn=new," + base}, group},
        {"person.dwt",
         true,
         {"givenName=Ann", "sn=Smith", "manager=cn=Boss," + base},
         {"Person template built for cn=new," + base},
         [](QWidget* panel, TLdapEntry& e, bool) {
           // Put together from givenName Ann and sn Smith, which the case gives the entry.
           QCOMPARE(e.AttributesByName("initials")->AsString(), QString("A.S."));
           QCOMPARE(panel->findChild<QLabel*>("managerName")->text(), QString("Boss"));
           // Takes the message box that the click raises, so the test does not wait for a user.
           ScriptedInteraction ui;
           QTest::mouseClick(panel->findChild<QPushButton*>("greetButton"), Qt::LeftButton);
           QCOMPARE(ui.messages.size(), 1);
           QVERIFY(ui.messages[0].endsWith("|Hello, Ann!"));
         }},
    };
    for (const Case& c : cases) {
      const QString name =
          QString("%1 over %2").arg(c.file, c.ownControls ? "its controls" : "widgets");
      const TTemplate t(QStringLiteral(VX_SOURCE_DIR) + "/resources/templates/" + c.file);
      // Declared before the form and the script, so it is destroyed after both, which refer to it.
      TLdapEntry entry(&connection, "cn=new," + base);
      // The values go in before the form is built, so its controls find them. The split is at the
      // first '=' alone: "manager=cn=Boss,..." gives the name manager and the value "cn=Boss,...".
      for (const QString& a : c.attributes)
        entry.AttributesByName(a.section('=', 0, 0))->AddValue(a.section('=', 1));
      std::unique_ptr<BuiltForm> form;
      if (c.ownControls)
        form = std::make_unique<ControlsForm>(t, entry);
      else
        form = std::make_unique<WidgetsForm>(t);
      std::unique_ptr<TCustomScript> script;
      const TXmlNode* root = t.XmlTree()->Root();
      // Each script element at the top level of the template goes into the same script object. It
      // starts out null, so the check after the loop catches a template without any.
      for (int i = 0; i < root->Count(); ++i)
        if (root->GetNodes(i)->Name() == "script") AddTemplateScript(t, root->GetNodes(i), script);
      QVERIFY(script);
      QStringList echoes;
      std::static_pointer_cast<THostScriptlet>(script->FindScriptlet("host"))->OnEcho =
          [&](TScriptlet*, const QString& text) { echoes << text; };
      // form, session and entry have to be known before Execute, since the script's top-level code
      // may use them right away.
      script->AddScriptlet(CreateWinControlScriptlet(script.get(), form->panel(), "form"));
      script->AddScriptlet(
          CreateObjectScriptlet(script.get(), static_cast<TLDAPSession*>(&connection), "session"));
      script->AddScriptlet(CreateObjectScriptlet(script.get(), &entry, "entry"));
      try {
        script->Execute();
        // Event code is added after Execute, when the functions that the script defines exist for
        // it to call.
        for (const BuiltForm::Event& e : form->events)
          script->AddEventHandlerCode(CreateComponentScriptlet(script.get(), e.widget, {}), e.type,
                                      e.code);
      } catch (const EScriptException& e) {
        // QFAIL returns from the slot, so a script error ends the remaining cases too; the message
        // therefore names the template and the kind of form.
        QFAIL(qPrintable(QString("%1 line %2: %3 / %4")
                             .arg(name)
                             .arg(e.Line())
                             .arg(e.Message1(), e.Message2())));
      }
      QVERIFY2(echoes == c.echoes, qPrintable(name + ": " + echoes.join(" | ")));
      // A failed check inside returns from the lambda only. The test counts as failed, but the
      // loop goes on to the next case.
      c.check(form->panel(), entry, c.ownControls);
    }
  }
};

QTEST_MAIN(WidgetScriptletsTest)
#include "WidgetScriptletsTest.moc"
