// What every template control shares: the kind table and the factory, the
// common elements, the binding to values, defaults, and validation.
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "browser/Templates.h"
#include "browser/ui/TemplateKinds.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TemplateBuild;

namespace {

// Messages the controls show.
class Recorder : public vx::UnattendedInteraction {
 public:
  // Keeps the text alone, in the order shown; kind and title are dropped.
  void message(vx::MessageKind, const QString&, const QString& text) override { shown << text; }
  QStringList shown;
};

// Turns a throwing call into its message, so that tests can compare failures as text. An empty
// result stands for a call that threw nothing. Exceptions not derived from std::exception pass
// through.
QString messageOfCall(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return messageOf(e);
  }
  return QString();
}

}  // namespace

// The tests build a template from XML text with TemplateBuild and examine the controls it made.
// Whatever the controls show to the user lands in recorder_, which tests clear before they count
// on its content.
class TemplateCtrlTest : public QObject {
  Q_OBJECT

  Recorder recorder_;

 private slots:
  void initTestCase() {
    vx::setInteraction(&recorder_);
    UserLanguage.clear();
  }
  // Taken out again because recorder_ goes away with the test object.
  void cleanupTestCase() { vx::setInteraction(nullptr); }

  // Covers both ways to a control: the type of a control element, and the type of an attribute
  // element without a control child. An unknown control kind makes nothing, whereas an unknown
  // attribute type still makes a TTemplateNoCtrl. The case of the letters matters for combo but
  // not for text or boolean.
  void kindsByName() {
    struct Case {
      const char* body;
      const char* kind;  // class made, "" for none
    };
    const Case cases[] = {
        {"<control type=\"edit\"/>", "TTemplateCtrlEdit"},
        {"<control type=\"Edit\"/>", ""},  // kinds are lower case
        {"<control type=\"listbox\"/>", "TTemplateCtrlListBox"},
        {"<control type=\"pickupdlg\"/>", "TTemplateCtrlPickupDlg"},
        {"<control type=\"nosuchkind\"/>", ""},
        {"<control/>", ""},
        {"<attribute type=\"TEXT\"><name>a</name></attribute>", "TTemplateCtrlEdit"},
        {"<attribute type=\"Boolean\"><name>a</name></attribute>", "TTemplateCtrlCheckBox"},
        {"<attribute type=\"jpeg\"><name>a</name></attribute>", "TTemplateCtrlImage"},
        {"<attribute type=\"combo\"><name>a</name></attribute>", "TTemplateCtrlCombo"},
        {"<attribute type=\"Combo\"><name>a</name></attribute>", "TTemplateNoCtrl"},
        {"<attribute type=\"Date\"><name>a</name></attribute>", "TTemplateNoCtrl"},
        {"<attribute><name>a</name></attribute>", "TTemplateNoCtrl"},
        // A control child wins over the type.
        {"<attribute type=\"text\"><name>a</name><control type=\"label\"/></attribute>",
         "TTemplateCtrlLabel"},
    };
    for (const Case& c : cases) {
      TemplateBuild b(c.body);
      // The name from typeid is left to the implementation and may carry more than the class name,
      // so the check below only asks whether it contains the expected one.
      const QString made = b.controls.empty() ? QString() : typeid(*b.controls[0]).name();
      // Needs its own branch, since every string contains the empty string.
      if (QString(c.kind).isEmpty())
        QVERIFY2(b.controls.empty(), c.body);
      else
        QVERIFY2(made.contains(c.kind), qPrintable(QString(c.body) + " made " + made));
    }
    // The table keeps the fixed order of the kinds.
    QCOMPARE(TemplateControlClasses().size(), 22);
    QCOMPARE(QString(TemplateControlClasses()[0].Kind), QString("edit"));
    // The last of the 22 entries; a kind added or moved shifts this index.
    QCOMPARE(QString(TemplateControlClasses()[21].Kind), QString("loadbutton"));
  }

  // The first control has a size but no position, the second a position but no size, and the third
  // carries events, so each automatic behaviour is seen both switched off and left on.
  void commonElements() {
    TemplateBuild b(
        "<control type=\"edit\"><name>sized</name><width>120</width><height>40</height>"
        "<color>$FF0000</color><fontcolor>$0000FF</fontcolor>"
        "<fontstyle>bold,italic</fontstyle><enabled>false</enabled></control>"
        "<control type=\"edit\"><name>placed</name><left>30</left><top>50</top>"
        "<fontstyle>Bold underline</fontstyle><enabled>False</enabled></control>"
        "<control type=\"button\"><name>events</name>"
        "<event type=\"onclick\">a()</event><event type=\"click\">b()</event>"
        "<event type=\"ONBLUR\">c()</event><event>d()</event></control>");
    auto* sized = b.as<TTemplateCtrlEdit>("sized");
    QWidget* w = sized->Control();
    QCOMPARE(w->objectName(), QString("sized"));
    QCOMPARE(w->width(), 120);  // kept by the stretching
    QCOMPARE(w->height(), 40);
    // Giving width and height switches off both automatic sizes. Without left and top the control
    // is still placed by the arrangement.
    QVERIFY(!sized->AutoSizeX() && !sized->AutoSizeY() && sized->AutoArrange());
    // Colours are written in HTML order: $FF0000 is red.
    QCOMPARE(w->palette().color(QPalette::Base), QColor(255, 0, 0));
    QCOMPARE(w->palette().color(QPalette::Text), QColor(0, 0, 255));
    QVERIFY(w->font().bold() && w->font().italic() && !w->font().underline());
    QVERIFY(!w->isEnabled());

    auto* placed = b.as<TTemplateCtrlEdit>("placed");
    QCOMPARE(placed->Control()->pos(), QPoint(30, 50));  // not moved by the arrangement
    // The reverse of the first control: left and top end the automatic placing, while the width,
    // not being given, is still stretched to 384.
    QVERIFY(!placed->AutoArrange() && placed->AutoSizeX());
    QCOMPARE(placed->Control()->width(), 400 - 16);
    QVERIFY(!placed->Control()->font().bold());  // "Bold" is not "bold"
    QVERIFY(placed->Control()->font().underline());
    // Only false in lower case disables; False leaves the control enabled.
    QVERIFY(placed->Control()->isEnabled());

    int events = 0;
    // Of the four event elements, onclick and click are kept. ONBLUR and the one without a type
    // make no event.
    for (TTemplateElement* e : b.control("events")->Elements())
      if (auto* ev = dynamic_cast<TTemplateScriptEvent*>(e)) {
        ++events;
        QVERIFY(ev->Name() == "onclick" || ev->Name() == "click");
      }
    QCOMPARE(events, 2);

    QCOMPARE(SwapRedBlue(0xFF0000), 0x0000FF);
    // The outer bytes change places and the middle one stays, so 12 34 56 becomes 56 34 12.
    QCOMPARE(SwapRedBlue(0x123456), 0x563412);
  }

  // The number must take up the whole text: 12a is refused, not read as 12. The message repeats
  // both the text and the tag, and it leaves the constructor of the build as an exception.
  void badIntegers() {
    for (const char* tag : {"height", "width", "top", "left", "color", "fontcolor"}) {
      const QString body = QString("<control type=\"edit\"><%1>12a</%1></control>").arg(tag);
      QCOMPARE(messageOfCall([&] { TemplateBuild b(body); }),
               QString("Invalid value 12a for <%1>!").arg(tag));
    }
    QCOMPARE(
        messageOfCall([] { TemplateBuild b("<control type=\"grid\"><rows>x</rows></control>"); }),
        QString("Invalid value x for <rows>!"));
  }

  // Captions above the controls: the caption, else the description, else the
  // name; none for check boxes and buttons.
  void arrangement() {
    TemplateBuild b(
        "<attribute><name>sn</name><control type=\"edit\"/></attribute>"
        "<attribute><name>cn</name><description>Full name</description>"
        "<control type=\"edit\"><caption>Name</caption></control></attribute>"
        "<attribute><name>ok</name><description>Active</description>"
        "<control type=\"checkbox\"/></attribute>"
        "<attribute><name>hidden</name><value>%sn%</value></attribute>"
        "<control type=\"button\"><caption>Go</caption></control>");
    QStringList labels;
    // Direct children only, so that a label inside one of the controls is not counted as a
    // caption.
    for (QLabel* l : b.root->Control()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      labels << l->text();
    // sn has nothing but its name. For cn the caption Name wins over the description Full name.
    // The check box, the attribute without a control and the button add no label.
    QCOMPARE(labels, QStringList({"sn:", "Name:"}));
    QWidget* sn = WidgetOf(b.control("sn"));
    QWidget* cn = WidgetOf(b.control("cn"));
    QCOMPARE(sn->x(), 8);
    // More than just below, because the label of cn lies between the two.
    QVERIFY(cn->y() > sn->y() + sn->height());
    QWidget* box = WidgetOf(b.control("ok"));
    QCOMPARE(box->y(), cn->y() + cn->height() + 8);  // no label above the check box
    QVERIFY(b.root->Control()->height() >= box->y() + box->height());
    // It starts at 8 and is 384 wide, which leaves 8 of the 400 free on the right as well.
    QCOMPARE(sn->width(), 400 - 16);
  }

  // Follows one build from its first binding to a change of the attributes: fixed defaults are
  // written at once, those with parameters wait for a change event. A second build has the
  // defaults switched off.
  void bindingValuesAndDefaults() {
    auto entry = vxtest::localEntry({{"sn", {"Smith"}}});
    TemplateBuild b(
        "<attribute><name>phone</name><control type=\"edit\"><name>p0</name></control>"
        "<control type=\"edit\"><name>p1</name></control></attribute>"
        "<attribute><name>o</name><control type=\"edit\"/><value>Example</value></attribute>"
        "<attribute><name>cn</name><control type=\"edit\"/><value>%givenName% %sn%</value>"
        "</attribute>"
        "<attribute><name>displayName</name><value>%sn%, %givenName%</value></attribute>",
        entry.get());
    // Two edits on an attribute without values: two new values, in order.
    TLdapAttribute* phone = entry->Attributes()->AttributeOf("phone");
    QCOMPARE(phone->ValueCount(), 2);
    QCOMPARE(static_cast<TTemplateSVControl*>(b.control("p0"))->LdapValue(), phone->Values(0));
    QCOMPARE(static_cast<TTemplateSVControl*>(b.control("p1"))->LdapValue(), phone->Values(1));
    // A default without parameters is written; one with them is not.
    QCOMPARE(b.value("o"), QString("Example"));
    // The default names givenName, which has no value yet, so nothing is written.
    QCOMPARE(b.value("cn"), QString());
    // The names between percent signs, in the order in which the default uses them.
    QCOMPARE(*b.control("cn")->Params(), QStringList({"givenName", "sn"}));
    QCOMPARE(b.value("displayName"), QString());

    // A computed default follows the attributes it names.
    entry->GetNamedAttribute("givenName")->AddValue("Ann");
    // The event names sn although givenName is what was added. The defaults are worked out from
    // the current values of all their parameters, so %sn%, %givenName% gives Smith, Ann.
    for (TTemplateControl* c : b.controls) c->EventProc(entry->GetNamedAttribute("sn"), etChange);
    QCOMPARE(b.value("displayName"), QString("Smith, Ann"));
    QCOMPARE(b.value("cn"), QString("Ann Smith"));
    // etUpdate recomputes nothing.
    entry->GetNamedAttribute("sn")->Values(0)->SetAsString("Jones");
    // sn is Jones by now, but displayName keeps the text computed from Smith.
    for (TTemplateControl* c : b.controls) c->EventProc(entry->GetNamedAttribute("sn"), etUpdate);
    QCOMPARE(b.value("displayName"), QString("Smith, Ann"));

    // Without defaults nothing is applied.
    auto other = vxtest::localEntry();
    TemplateBuild existing(
        "<attribute><name>o</name><control type=\"edit\"/><value>Example</value>"
        "</attribute>",
        other.get(), false);
    QCOMPARE(existing.value("o"), QString());
    // The default is not even taken apart, so no parameter is recorded that a later event could
    // act on.
    QVERIFY(existing.control("o")->Params()->isEmpty());
  }

  void outOfOrderAndUnclosed() {
    auto entry = vxtest::localEntry();
    TTemplateCtrlEdit second(nullptr);
    // Index 1 stands for the attribute's second value, but x has no first one. Controls of an
    // attribute have to be bound in the order of their index.
    second.SetControlIndex(1);
    QCOMPARE(messageOfCall([&] { second.SetLdapAttribute(entry->GetNamedAttribute("x")); }),
             QString("Internal error: Control processed out of order!"));
    // The percent sign before sn has no partner, which already fails while the template is being
    // built.
    QCOMPARE(messageOfCall([&] {
               TemplateBuild b(
                   "<attribute><name>y</name><control type=\"edit\"/>"
                   "<value>%sn</value></attribute>",
                   entry.get());
             }),
             QString("Invalid (Unclosed) parameter!"));
  }

  void validation() {
    auto entry = vxtest::localEntry({{"mail", {"good@example.com", "bad"}}});
    TemplateBuild b(
        "<attribute><name>mail</name>"
        "<control type=\"edit\"><name>m0</name><regex><expression>@</expression>"
        "<errormessage>Not an e-mail address.</errormessage></regex></control>"
        "<control type=\"edit\"><name>m1</name><regex><expression>@</expression>"
        "<errormessage>Not an e-mail address.</errormessage></regex></control></attribute>"
        "<attribute><name>plain</name><control type=\"edit\"><regex><expression>^a</expression>"
        "</regex></control></attribute>"
        "<attribute><name>broken</name><control type=\"edit\"><regex><expression>(</expression>"
        "</regex></control></attribute>"
        "<attribute><name>n</name><control type=\"number\"/></attribute>"
        "<attribute><name>i</name><control type=\"integer\"/></attribute>"
        "<attribute><name>list</name><control type=\"list\"><regex><expression>^[0-9]+$"
        "</expression></regex></control></attribute>",
        entry.get());
    QCOMPARE(messageOfCall([&] { b.control("m0")->ValidateRegex(); }), QString());
    // The second edit checks the value it edits.
    QCOMPARE(messageOfCall([&] { b.control("m1")->ValidateRegex(); }),
             QString("Not an e-mail address."));

    struct Case {
      const char* control;
      const char* text;
      QString message;
    };
    // Decides the number rows below: the decimal sign is a point here, so 1.5 passes and 1,5 does
    // not. The setting stays for the tests that run afterwards.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // An expression without a message of its own fails with the general text, and one that does
    // not compile reports the error of QRegularExpression. Integers may be written in hexadecimal
    // with a dollar sign, as $1F, or with a minus sign.
    const Case cases[] = {
        {"plain", "abc", ""},
        {"plain", "xyz", "Regexp validation failed!"},
        {"plain", "", ""},  // an empty text is never checked
        {"broken", "x", QRegularExpression("(").errorString()},
        {"n", "1.5", ""},
        {"n", "1,5", "\"1,5\" is not a valid number!"},
        {"n", "", ""},
        {"i", "$1F", ""},
        {"i", "-12", ""},
        {"i", "1.5", "\"1.5\" is not a valid integer number!"},
    };
    for (const Case& c : cases) {
      auto* edit = static_cast<TTemplateCtrlEdit*>(b.control(c.control));
      edit->Edit()->setText(c.text);
      // Both checks run for each row, the expression first; the message is that of the first one
      // to throw.
      const QString m = messageOfCall([&] {
        edit->ValidateRegex();
        edit->ValidateFormat();
      });
      QVERIFY2(m == c.message, qPrintable(QString("%1 %2: %3").arg(c.control, c.text, m)));
    }

    // All values: the first failing one.
    auto* list = b.as<TTemplateCtrlList>("list");
    list->Add("12");
    // 12 fits ^[0-9]+$ and x1 does not, so one wrong value among good ones is enough to fail the
    // list.
    list->Add("x1");
    QCOMPARE(messageOfCall([&] { list->ValidateRegex(); }), QString("Regexp validation failed!"));

    // The exit handler shows the failure instead of throwing it.
    recorder_.shown.clear();
    static_cast<TTemplateCtrlEdit*>(b.control("i"))->Edit()->setText("z");
    // Called directly, without any focus, to test the handler by itself.
    b.control("i")->ControlExit();
    QCOMPARE(recorder_.shown, QStringList({"\"z\" is not a valid integer number!"}));
  }

  // Leaving a control for another runs its exit; a build destroyed while a
  // control has the focus runs none.
  void exitOnLeavingAndDestruction() {
    auto entry = vxtest::localEntry();
    // Declared outside the block because the exit handlers hold a reference to it and it is read
    // once the build is gone.
    QStringList exits;
    {
      TemplateBuild b(
          "<attribute><name>a</name><control type=\"edit\"/></attribute>"
          "<attribute><name>b</name><control type=\"integer\"/></attribute>",
          entry.get());
      for (TTemplateControl* c : b.controls)
        c->SetOnExit([&exits](TTemplateControl* s) { exits << s->TemplateAttribute()->Name(); });
      QWidget* w = b.root->Control();
      w->show();
      // Focus changes reach the widgets only in an active window, so the test waits for that
      // before it moves the focus.
      QApplication::setActiveWindow(w);
      QVERIFY(QTest::qWaitForWindowActive(w));
      WidgetOf(b.control("a"))->setFocus();
      // Going from a to b leaves a, which is the one exit recorded; entering b records nothing.
      WidgetOf(b.control("b"))->setFocus();
      QCOMPARE(exits, QStringList({"a"}));
      // A refused text keeps the focus and says why.
      recorder_.shown.clear();
      static_cast<TTemplateCtrlEdit*>(b.control("b"))->Edit()->setText("x");
      // Leaving b is tried with a text that is no integer. The message appears, the focus returns
      // to b, and the handler set for b does not run.
      WidgetOf(b.control("a"))->setFocus();
      QCOMPARE(recorder_.shown, QStringList({"\"x\" is not a valid integer number!"}));
      QCOMPARE(QApplication::focusWidget(), WidgetOf(b.control("b")));
      QCOMPARE(exits, QStringList({"a"}));
    }
    // The build was destroyed with the focus on b, and no exit was added.
    QCOMPARE(exits, QStringList({"a"}));
  }

  // Checks which elements of a template become controls and where they hang, both in the tree of
  // controls and in that of the widgets.
  void parseIntoRoot() {
    TemplateBuild b(
        "<name>T</name><attribute><name>objectclass</name><value>person</value></attribute>"
        "<control type=\"panel\"><name>inner</name><attribute><name>a</name>"
        "<control type=\"edit\"/></attribute><control type=\"label\"><text>x</text></control>"
        "</control><control type=\"nokind\"/><script>1</script>");
    // objectclass (an attribute of hidden control) and the panel.
    QCOMPARE(b.root->Elements().Count(), 2);
    TTemplateControl* inner = b.control("inner");
    QCOMPARE(inner->ParentControl(), b.root.get());
    QCOMPARE(WidgetOf(inner)->parentWidget(), b.root->Control());
    // The edit for a and the label belong to the panel, not to the root, and their widgets follow
    // that nesting.
    QCOMPARE(inner->Elements().Count(), 2);
    QCOMPARE(WidgetOf(b.control("a"))->parentWidget(), WidgetOf(inner));
    // Taking the control out of its parent also takes its widget out of the parent's widget.
    inner->SetParentControl(nullptr);
    QVERIFY(!WidgetOf(inner)->parentWidget());
    // Hung back, so that the tree is whole again when the build is destroyed.
    inner->SetParentControl(b.root.get());
  }
};

QTEST_MAIN(TemplateCtrlTest)
#include "TemplateCtrlTest.moc"
