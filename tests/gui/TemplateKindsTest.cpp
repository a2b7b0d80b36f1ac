// The template control kinds one by one: what they show, what they write and
// how they follow the attributes their defaults name.
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "browser/ui/TemplateKinds.h"
#include "directory/ui/InputDlg.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"
#include "tests/gui/ModalDriver.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TemplateBuild;

namespace {

// Passes a change of the attribute to every control of the build.
void changeAttribute(TemplateBuild& b, const QString& name, const QString& text) {
  TLdapAttribute* a = b.entry->GetNamedAttribute(name);
  a->SetAsString(text);
  for (TTemplateControl* c : b.controls) c->EventProc(a, etChange);
}

QStringList lines(TTemplateCtrlList* l) {
  QStringList out;
  for (int i = 0; i < l->LineCount(); ++i) out << l->Lines(i);
  return out;
}

}  // namespace

class TemplateKindsTest : public QObject {
  Q_OBJECT

  vx::UnattendedInteraction quiet_;

 private slots:
  void initTestCase() {
    vx::setInteraction(&quiet_);
    UserLanguage.clear();
  }
  void cleanupTestCase() { vx::setInteraction(nullptr); }

  // Untouched texts follow the attributes they name; typed ones do not. A
  // combo follows them whether or not the user typed.
  void recomputedTexts() {
    auto entry = vxtest::localEntry();
    TemplateBuild b(
        "<attribute><name>e</name><control type=\"edit\"/><value>%sn%!</value></attribute>"
        "<attribute><name>t</name><control type=\"textarea\"/><value>%sn%?</value></attribute>"
        "<attribute><name>c</name><control type=\"combo\"><items><item>A</item><item>B</item>"
        "</items></control><value>%sn%.</value></attribute>"
        "<attribute><name>l</name><control type=\"label\"/><value>%sn%:</value></attribute>",
        entry.get());
    changeAttribute(b, "sn", "Smith");
    QCOMPARE(b.value("e"), QString("Smith!"));
    QCOMPARE(b.value("t"), QString("Smith?"));
    QCOMPARE(b.value("c"), QString("Smith."));
    QCOMPARE(b.as<TTemplateCtrlLabel>("l")->Label()->text(), QString("Smith:"));
    QCOMPARE(b.as<TTemplateCtrlCombo>("c")->Combo()->count(), 2);

    QTest::keyClicks(b.as<TTemplateCtrlEdit>("e")->Edit(), "x");
    QTest::keyClicks(b.as<TTemplateCtrlTextArea>("t")->Memo(), "y");
    QTest::keyClicks(b.as<TTemplateCtrlCombo>("c")->Combo()->lineEdit(), "z");
    QCOMPARE(b.value("e"), QString("Smith!x"));  // typing writes
    QCOMPARE(b.value("t"), QString("ySmith?"));
    QCOMPARE(b.value("c"), QString("Smith.z"));
    changeAttribute(b, "sn", "Jones");
    QCOMPARE(b.value("e"), QString("Smith!x"));
    QCOMPARE(b.value("t"), QString("ySmith?"));
    QCOMPARE(b.value("c"), QString("Jones."));
    // Changes reach the handler: the edit's writes and the combo's own calls.
    QVERIFY(b.changes.contains("e"));
    QVERIFY(b.changes.contains("c"));
  }

  void comboListItems() {
    auto entry = vxtest::localEntry({{"kind", {"dup"}}, {"other", {"Perm"}}});
    const QString items =
        "<items><item><caption>Permanent</caption><caption lang=\"ru\">Postoyanny</caption>"
        "<value>perm</value></item><item><value>intern</value></item>"
        "<item><caption>First</caption><value>dup</value></item>"
        "<item><caption>Second</caption><value>dup</value></item></items>";
    TemplateBuild b("<attribute><name>kind</name><control type=\"combolist\">" + items +
                        "</control></attribute><attribute><name>other</name>"
                        "<control type=\"combolist\">" +
                        items +
                        "</control>"
                        "<value>%sn%</value></attribute>",
                    entry.get());
    QComboBox* kind = b.as<TTemplateCtrlComboList>("kind")->Combo();
    QCOMPARE(kind->itemText(0), QString("Permanent"));
    QCOMPARE(kind->itemText(1), QString("intern"));    // no caption: the value
    QCOMPARE(kind->currentText(), QString("Second"));  // the later of two equal values
    // A value differing in case only selects nothing, and nothing is written.
    auto* other = b.as<TTemplateCtrlComboList>("other");
    QCOMPARE(other->Combo()->currentIndex(), -1);
    other->Write();
    QCOMPARE(b.value("other"), QString("Perm"));
    // The user's choice is written.
    other->Combo()->setCurrentIndex(1);
    emit other->Combo()->activated(1);
    QCOMPARE(b.value("other"), QString("intern"));
    // A recomputed text selects the item of that caption.
    changeAttribute(b, "sn", "permanent");
    QCOMPARE(b.value("other"), QString("perm"));
    // The first caption that applies: by language, or the first of all.
    const QString captions =
        "<control type=\"combolist\"><name>x</name><items><item><caption lang=\"ru\">Da</caption>"
        "<caption>Yes</caption><value>y</value></item></items></control>";
    for (const auto& [language, caption] :
         {std::pair{"ru", "Da"}, std::pair{"de", "Yes"}, std::pair{"", "Da"}}) {
      UserLanguage = language;
      TemplateBuild lang(captions);
      QCOMPARE(lang.as<TTemplateCtrlComboList>("x")->Combo()->itemText(0), QString(caption));
    }
    UserLanguage.clear();
  }

  void checkBoxStates() {
    struct Case {
      const char* params;
      QStringList stored;
      Qt::CheckState shown;
      QStringList afterClick;
    };
    const Case cases[] = {
        {"", {"yes"}, Qt::Checked, {"no"}},
        {"", {"no"}, Qt::Unchecked, {"yes"}},
        {"", {"maybe"}, Qt::PartiallyChecked, {"yes"}},
        {"", {}, Qt::PartiallyChecked, {"yes"}},
        {"<true>TRUE</true><false>FALSE</false>", {"true"}, Qt::PartiallyChecked, {"TRUE"}},
        // Multi-value: a value equal ignoring case counts as there; ticking
        // adds nothing, unticking deletes it.
        {"<value>posixAccount</value>",
         {"top", "posixaccount"},
         Qt::Unchecked,
         {"top", "posixaccount"}},
        {"<value>posixAccount</value>", {"top"}, Qt::Unchecked, {"top", "posixAccount"}},
        {"<value>posixAccount</value>", {"posixAccount"}, Qt::Checked, {}},
    };
    for (const Case& c : cases) {
      auto entry = vxtest::localEntry({{"a", c.stored}});
      TemplateBuild b(QString("<attribute><name>a</name><description>Flag</description>"
                              "<control type=\"checkbox\">%1</control></attribute>")
                          .arg(c.params),
                      entry.get());
      QCheckBox* box = b.as<TTemplateCtrlCheckBox>("a")->CheckBox();
      const QString what = QString(c.params) + " " + c.stored.join(",");
      QVERIFY2(box->checkState() == c.shown, qPrintable(what));
      QCOMPARE(box->text(), QString("Flag"));
      box->click();
      QVERIFY2(b.values("a") == c.afterClick, qPrintable(what + " -> " + b.values("a").join(",")));
    }
    // Unticking a multi-value box deletes the value equal ignoring case.
    auto entry = vxtest::localEntry({{"objectclass", {"top", "posixaccount"}}});
    TemplateBuild b(
        "<attribute><name>objectclass</name><control type=\"checkbox\">"
        "<caption>POSIX</caption><value>posixAccount</value></control></attribute>",
        entry.get());
    QCheckBox* box = b.as<TTemplateCtrlCheckBox>("objectclass")->CheckBox();
    QCOMPARE(box->text(), QString("POSIX"));
    box->click();
    box->click();
    QCOMPARE(b.values("objectclass"), QStringList({"top"}));
  }

  void labels() {
    auto entry = vxtest::localEntry({{"uid", {"ann", "second"}}});
    TemplateBuild b(
        "<attribute><name>uid</name><control type=\"label\"><name>fixed</name><text>Login</text>"
        "</control><control type=\"label\"><name>shown</name></control>"
        "<value>%sn%</value></attribute>",
        entry.get());
    QCOMPARE(b.as<TTemplateCtrlLabel>("fixed")->Label()->text(), QString("Login"));
    QCOMPARE(b.as<TTemplateCtrlLabel>("shown")->Label()->text(), QString("second"));
    changeAttribute(b, "sn", "x");
    QCOMPARE(b.as<TTemplateCtrlLabel>("fixed")->Label()->text(), QString("Login"));
  }

  void images() {
    const QByteArray png = vxtest::pngBytes();
    auto entry = vxtest::localEntry();
    entry->GetNamedAttribute("photo")->AddValue(png);
    entry->GetNamedAttribute("junk")->AddValue(QByteArray("not a picture"));
    TemplateBuild b(
        "<attribute><name>photo</name><control type=\"image\"/></attribute>"
        "<attribute><name>junk</name><control type=\"image\"/></attribute>"
        "<attribute><name>empty</name><control type=\"image\"/></attribute>",
        entry.get());
    auto* photo = b.as<TTemplateCtrlImage>("photo");
    QVERIFY(photo->HasGraphic());
    QVERIFY(!photo->Picture()->pixmap().isNull());
    // A stored value that is no picture shows none and stays as it is.
    auto* junk = b.as<TTemplateCtrlImage>("junk");
    QVERIFY(!junk->HasGraphic());
    junk->Write();
    QCOMPARE(entry->GetNamedAttribute("junk")->Values(0)->Data(), QByteArray("not a picture"));

    // A picture given is written as it came, byte for byte.
    TTemplateAttributeValue v;
    v.SetBase64(true);
    v.SetValue(QString::fromLatin1(png.toBase64()));
    auto* empty = b.as<TTemplateCtrlImage>("empty");
    empty->SetValue(&v);
    QCOMPARE(entry->GetNamedAttribute("empty")->Values(0)->Data(), png);
    TTemplateAttributeValue bad;
    bad.SetValue("text");
    QVERIFY_THROWS_EXCEPTION(Exception, empty->SetValue(&bad));
    QCOMPARE(entry->GetNamedAttribute("empty")->Values(0)->Data(), png);
  }

  void gridValues() {
    auto entry = vxtest::localEntry({{"d", {"one", "Two"}}});
    TemplateBuild b(
        "<attribute><name>d</name><control type=\"grid\"><rows>3</rows></control>"
        "</attribute>",
        entry.get());
    auto* grid = b.as<TTemplateCtrlGrid>("d");
    TEditGrid* g = grid->Grid();
    QCOMPARE(g->rowCount(), 3);
    QCOMPARE(g->height(), 19 * 3 + 9);
    QCOMPARE(g->CellText(1), QString("Two"));
    struct Case {
      const char* text;
      QStringList cells;
    };
    const Case cases[] = {
        {"two", {"one", "Two", ""}},  // present in another case: nothing
        {"three", {"one", "Two", "three"}},
        {"four", {"one", "Two", "three", "four"}},  // a row is added
    };
    for (const Case& c : cases) {
      TTemplateAttributeValue v;
      v.SetValue(c.text);
      grid->SetValue(&v);
      QStringList cells;
      for (int r = 0; r < g->rowCount(); ++r) cells << g->CellText(r);
      QCOMPARE(cells, c.cells);
    }
    QCOMPARE(b.values("d"), QStringList({"one", "Two", "three", "four"}));
    g->SetCellText(0, QString());
    grid->Write();
    QCOMPARE(b.values("d"), QStringList({"Two", "three", "four"}));

    // A grid given a height keeps it and ignores rows.
    TemplateBuild high(
        "<control type=\"grid\"><name>g</name><height>50</height><rows>9</rows>"
        "</control>");
    QCOMPARE(high.as<TTemplateCtrlGrid>("g")->Grid()->rowCount(), 5);
    QCOMPARE(high.as<TTemplateCtrlGrid>("g")->Grid()->height(), 50);
  }

  void gridEnterMoves() {
    TEditGrid g;
    g.setRowCount(3);
    struct Case {
      int row;
      bool shift;
      const char* lastCell;  // the last row's text
      int toRow;
      int rows;
    };
    const Case cases[] = {
        {0, false, "", 1, 3}, {2, false, "filled", 3, 4},  // past a filled last row: a new row
        {2, false, "", 0, 3},                              // past an empty last row: the first
        {0, true, "", 2, 3},                               // before the first: the last
        {1, true, "", 0, 3},
    };
    for (const Case& c : cases) {
      g.setRowCount(3);
      g.SetCellText(2, c.lastCell);
      g.setCurrentCell(c.row, 0);
      g.MoveOnEnter(c.shift);
      QCOMPARE(g.currentRow(), c.toRow);
      QCOMPARE(g.rowCount(), c.rows);
    }
    // By the keyboard, also from inside a cell's editor.
    g.setRowCount(3);
    g.SetCellText(2, QString());
    g.show();
    g.setCurrentCell(0, 0);
    QTest::keyClick(&g, Qt::Key_Return);
    QCOMPARE(g.currentRow(), 1);
    g.SetCellText(1, QString());
    g.setCurrentCell(1, 0);
    g.editItem(g.item(1, 0));
    auto* editor = g.viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QTest::keyClicks(editor, "typed");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(g.CellText(1), QString("typed"));
    QCOMPARE(g.currentRow(), 0);
  }

  void listValues() {
    auto entry = vxtest::localEntry({{"m", {"a", "b"}}});
    TLdapAttribute* m = entry->GetNamedAttribute("m");
    for (int i = 0; i < m->ValueCount(); ++i) m->Values(i)->SetModOp(ModOpUnchanged);
    TemplateBuild b(
        "<attribute><name>m</name><control type=\"list\"/><value>%sn%</value>"
        "<value>x%sn%</value></attribute>",
        entry.get(), false);
    auto* list = b.as<TTemplateCtrlList>("m");
    QCOMPARE(lines(list), QStringList({"a", "b"}));
    // Lines equal to the values store no change.
    list->Write();
    for (int i = 0; i < m->ValueCount(); ++i) QCOMPARE(m->Values(i)->ModOp(), int(ModOpUnchanged));
    // A line taken away deletes its value; a new one is added.
    list->Delete(0);
    TTemplateAttributeValue v;
    v.SetValue("B");  // there in another case: nothing
    list->SetValue(&v);
    v.SetValue("c");
    list->SetValue(&v);
    QCOMPARE(lines(list), QStringList({"b", "c"}));
    QCOMPARE(m->Values(0)->ModOp(), int(ModOpDelete));
    QCOMPARE(b.values("m"), QStringList({"b", "c"}));
    // Recomputed: the lines are the defaults.
    changeAttribute(b, "sn", "s");
    QCOMPARE(lines(list), QStringList({"s", "xs"}));
    QCOMPARE(b.values("m"), QStringList({"s", "xs"}));
  }

  void listBoxButtonsAndActions() {
    auto entry = vxtest::localEntry({{"memberUid", {"ann", "bob"}}});
    TemplateBuild b(
        "<attribute><name>memberUid</name><control type=\"listbox\"><width>300</width>"
        "<height>150</height><margin>6</margin><buttons><button type=\"add\"/>"
        "<button type=\"edit\"/><button type=\"delete\"><caption>Remove</caption>"
        "<width>90</width></button><button><caption>Other</caption></button></buttons>"
        "</control></attribute>",
        entry.get());
    auto* box = b.as<TTemplateCtrlListBox>("memberUid");
    TTemplateCtrlList* list = box->List();
    QCOMPARE(lines(list), QStringList({"ann", "bob"}));
    QCOMPARE(list->ListBox()->objectName(), QString("list"));
    QCOMPARE(box->AddButton()->text(), QString("&Add"));
    QCOMPARE(box->DeleteButton()->text(), QString("Remove"));
    QVERIFY(!box->EditButton()->isEnabled() && !box->DeleteButton()->isEnabled());

    // Horizontal, aligned right: the last button at the right margin.
    QList<QPushButton*> buttons;
    for (QObject* o : box->Panel()->children())
      if (auto* p = qobject_cast<QPushButton*>(o)) buttons << p;
    QCOMPARE(buttons.size(), 4);
    QCOMPARE(buttons.last()->geometry().right() + 1, 300 - 6);
    QCOMPARE(buttons[2]->geometry().right() + 1 + 8, buttons[3]->x());
    QCOMPARE(buttons[2]->width(), 90);
    const QRect lr = list->ListBox()->geometry();
    QCOMPARE(lr, QRect(6, 6, 300 - 12, 150 - 25 - 12 - 8));
    QCOMPARE(buttons[0]->y(), lr.bottom() + 1 + 8);
    // Vertical on the left: buttons in a column, the list beside them.
    box->SetLeft(true);
    box->SetVertical(true);
    QCOMPARE(buttons[0]->pos(), QPoint(6, 6));
    QCOMPARE(buttons[1]->pos(), QPoint(6, 6 + 25 + 8));
    QCOMPARE(list->ListBox()->x(), 90 + 6 + 8);

    // Add through the input box; Cancel and an empty text add nothing.
    vxtest::whenModal([](QWidget* w) {
      auto* d = qobject_cast<TInputDlg*>(w);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), QString("Add value"));
      d->Edit->setText("carl");
      d->OKBtn->click();
    });
    box->AddButton()->click();
    QCOMPARE(b.values("memberUid"), QStringList({"ann", "bob", "carl"}));
    vxtest::whenModal([](QWidget* w) { qobject_cast<TInputDlg*>(w)->CancelBtn->click(); });
    box->AddAction();
    QCOMPARE(list->LineCount(), 3);

    // Edit needs a selected line; a double click opens it.
    box->EditAction();  // nothing selected: no box
    list->SetItemIndex(1);
    QVERIFY(box->EditButton()->isEnabled());
    vxtest::whenModal([](QWidget* w) {
      auto* d = qobject_cast<TInputDlg*>(w);
      QCOMPARE(d->Edit->text(), QString("bob"));
      d->Edit->setText("bert");
      d->OKBtn->click();
    });
    emit list->ListBox()->itemDoubleClicked(list->ListBox()->item(1));
    QCOMPARE(lines(list), QStringList({"ann", "bert", "carl"}));
    QStringList stored = b.values("memberUid");
    stored.sort();
    QCOMPARE(stored, QStringList({"ann", "bert", "carl"}));

    // Delete keeps a line selected: the next, or the last.
    list->SetItemIndex(2);
    box->DeleteButton()->click();
    QCOMPARE(list->ItemIndex(), 1);
    box->DeleteAction();
    QCOMPARE(list->ItemIndex(), 0);
    QCOMPARE(b.values("memberUid"), QStringList({"ann"}));
    QVERIFY(b.changes.contains("memberUid"));
  }

  // A mask in an edit: with literals saved, without, and empty.
  void editMasks() {
    auto entry = vxtest::localEntry({{"tel", {"123456"}}, {"code", {"12-34"}}});
    TemplateBuild b(
        "<attribute><name>tel</name><control type=\"edit\"><editmask>000-000;0;_</editmask>"
        "</control></attribute>"
        "<attribute><name>code</name><control type=\"edit\"><editmask>00-00;1;_</editmask>"
        "</control></attribute>"
        "<attribute><name>none</name><control type=\"edit\"><editmask>00-00;1;_</editmask>"
        "</control></attribute>",
        entry.get());
    QCOMPARE(b.as<TTemplateCtrlEdit>("tel")->Edit()->displayText(), QString("123-456"));
    b.as<TTemplateCtrlEdit>("tel")->Write();
    QCOMPARE(b.value("tel"), QString("123456"));
    b.as<TTemplateCtrlEdit>("code")->Write();
    QCOMPARE(b.value("code"), QString("12-34"));
    b.as<TTemplateCtrlEdit>("none")->Write();
    QCOMPARE(b.value("none"), QString());
  }
};

QTEST_MAIN(TemplateKindsTest)
#include "TemplateKindsTest.moc"
