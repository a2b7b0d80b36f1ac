// The date, time and datetime kinds: what a picker shows of a stored value and
// what it writes back, in the three value formats.
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QtTest>
#include <optional>

#include "browser/ui/TemplateKinds.h"
#include "directory/Misc.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TemplateBuild;

namespace {

// Builds a template with a single attribute "v" holding one control. An empty format still yields
// an empty element, whereas localeDefaults leaves the elements out altogether.
QString dateControl(const char* kind, const QString& dateFormat, const QString& timeFormat,
                    const QString& more = QString()) {
  return QString("<attribute><name>v</name><control type=\"%1\"><dateformat>%2</dateformat>"
                 "<timeformat>%3</timeformat>%4</control></attribute>")
      .arg(kind, dateFormat, timeFormat, more);
}

// Ticks or unticks the picker as the user does.
void tick(TDateTimePickerFixed* p, bool on) {
  // A click toggles the box, so it is made only when the state differs. Unlike setChecked, click()
  // also emits clicked, as a real user action does.
  if (p->Checked() != on) p->CheckBox()->click();
}

// The current day as the first eight digits of a gtz text, ready to be joined with a time such as
// "081500Z".
QString today() {
  return vx::toQDateTime(vx::now()).date().toString("yyyyMMdd");
}

}  // namespace

// Each test builds a template over a local entry, works the pickers the way a user would, and
// reads the result back from the build. The entry is declared before the build that holds its raw
// pointer, so it is destroyed after it.
class TemplateDateKindsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { UserLanguage.clear(); }

  // What one picker writes: its own part, with the other part kept from the
  // stored value, by format, kind and tick.
  void valueTexts() {
    // One row of the table. An empty stored text means the entry has no value at all, an unset
    // date or time leaves that part as the control read it, and an empty written text means no
    // value is left.
    struct Case {
      const char* name;
      const char* kind;
      const char* dateFormat;
      const char* timeFormat;
      QString stored;
      bool ticked;
      std::optional<QDate> date;  // chosen by the user
      std::optional<QTime> time;
      QString written;
    };
    const QString gtz = "20240115103000Z";
    const QString unixStored = "1705314600";  // 2024-01-15 10:30:00
    const QString plainStored = "15.01.2024 10:30:00";
    // Unticking differs by format. A gtz or unix value cannot exist without a day, so an unticked
    // date removes it whole, while an unticked time falls back to midnight: 1705314600 becomes
    // 1705276800. Plain text just loses the picker's own part. The unix figures are UTC seconds:
    // 08:15 is 29700, which added to 1705276800 gives 1705306500, and moving on 36 days adds
    // 3110400, giving 1708425000.
    const Case cases[] = {
        {"gtz date: another day keeps the time", "date", "gtz", "", gtz, true, QDate(2024, 2, 20),
         {}, "20240220103000Z"},
        {"gtz date unticked: no made-up date", "date", "gtz", "", gtz, false, {}, {}, ""},
        {"gtz date unticked at midnight", "date", "gtz", "", "20240115000000Z", false, {}, {}, ""},
        {"gtz time: another time keeps the day", "time", "", "gtz", gtz, true, {}, QTime(8, 15),
         "20240115081500Z"},
        {"gtz time unticked keeps the day", "time", "", "gtz", gtz, false, {}, {},
         "20240115000000Z"},
        {"gtz time without a day takes today", "time", "", "gtz", "", true, {}, QTime(8, 15),
         today() + "081500Z"},
        {"unix date: another day keeps the time", "date", "unix", "", unixStored, true,
         QDate(2024, 2, 20), {}, "1708425000"},
        {"unix date unticked: no made-up date", "date", "unix", "", unixStored, false, {}, {}, ""},
        {"unix time: another time keeps the day", "time", "", "unix", unixStored, true, {},
         QTime(8, 15), "1705306500"},
        {"unix time without a day", "time", "", "unix", "", true, {}, QTime(8, 15), "29700"},
        {"unix time unticked keeps the day", "time", "", "unix", unixStored, false, {}, {},
         "1705276800"},
        {"plain date keeps the time", "date", "dd.MM.yyyy", "HH:mm:ss", plainStored, true,
         QDate(2024, 2, 20), {}, "20.02.2024 10:30:00"},
        {"plain date unticked keeps the time", "date", "dd.MM.yyyy", "HH:mm:ss", plainStored,
         false, {}, {}, "10:30:00"},
        {"plain time keeps the date", "time", "dd.MM.yyyy", "HH:mm:ss", plainStored, true, {},
         QTime(8, 15), "15.01.2024 08:15:00"},
        {"plain time unticked keeps the date", "time", "dd.MM.yyyy", "HH:mm:ss", plainStored,
         false, {}, {}, "15.01.2024"},
        {"plain eight digits read as a date", "date", "dd.MM.yyyy", "HH:mm:ss", "20240115", true,
         {}, {}, "15.01.2024"},
    };
    for (const Case& c : cases) {
      auto entry =
          c.stored.isEmpty() ? vxtest::localEntry() : vxtest::localEntry({{"v", {c.stored}}});
      TemplateBuild b(dateControl(c.kind, c.dateFormat, c.timeFormat), entry.get());
      auto* control = b.as<TTemplateCtrlDate>("v");
      QVERIFY2(control, c.name);
      TDateTimePickerFixed* p = control->Picker();
      tick(p, c.ticked);
      if (c.date) p->Edit()->setDate(*c.date);
      if (c.time) p->Edit()->setTime(*c.time);
      // Called outright because some rows set neither date nor time. The eight-digit row, for
      // example, must still be rewritten from 20240115 to 15.01.2024.
      control->ControlChange();
      QCOMPARE(b.value("v") == "<none>" ? QString() : b.value("v"), c.written);
    }
  }

  // What the picker shows of a stored value, and texts it cannot read.
  void shownValues() {
    // Must exist before the build, since the messages about unreadable texts are raised while the
    // controls first read their values.
    ScriptedInteraction ui;
    auto entry =
        vxtest::localEntry({{"v", {"20240115103000Z"}}, {"bad", {"not a date", "no time"}}});
    // The two controls of "bad" take its two values by position: the date picker gets "not a date"
    // and the time picker "no time".
    TemplateBuild b(dateControl("date", "gtz", "") +
                        "<attribute><name>bad</name><control type=\"date\"/>"
                        "<control type=\"time\"/></attribute>",
                    entry.get());
    TDateTimePickerFixed* p = b.as<TTemplateCtrlDate>("v")->Picker();
    QVERIFY(p->Checked());
    QCOMPARE(p->Edit()->date(), QDate(2024, 1, 15));
    // A date picker still carries the time of day it does not show. This is what lets a changed
    // day keep 10:30 when written.
    QCOMPARE(vx::toQDateTime(p->DateTime(), Qt::UTC).time(), QTime(10, 30));

    QCOMPARE(ui.messages.size(), 2);
    QVERIFY(ui.messages[0].startsWith("2|"));
    QVERIFY(ui.messages[0].endsWith("|\"not a date\" is not a valid date format!"));
    QVERIFY(ui.messages[1].endsWith("|\"no time\" is not a valid time format!"));
    // A text that cannot be read leaves the picker unticked, for the date and the time kind alike.
    for (TTemplateControl* c : b.controls)
      if (c->TemplateAttribute()->Name() == "bad")
        QVERIFY(!static_cast<TTemplateCtrlDate*>(c)->Picker()->Checked());

    // A time without a date unticks a date picker; midnight a time picker.
    auto* date = b.as<TTemplateCtrlDate>("v");
    // The formats are emptied before the text is set, so that "10:30:00" is read as plain text and
    // not as gtz.
    date->SetDateFormat("");
    date->SetTimeFormat("");
    date->SetAsString("10:30:00");
    QVERIFY(!date->Picker()->Checked());
  }

  // Empty pictures: the locale's short date with a four-digit year.
  void localeDefaults() {
    auto entry = vxtest::localEntry();
    TemplateBuild b("<attribute><name>v</name><control type=\"date\"/></attribute>", entry.get());
    auto* control = b.as<TTemplateCtrlDate>("v");
    tick(control->Picker(), true);
    control->Picker()->Edit()->setDate(QDate(2024, 2, 20));
    // No ControlChange here: the edit's own change signal has to bring about the write.
    const QString written = b.value("v");
    QCOMPARE(written, QLocale::system().toString(QDate(2024, 2, 20), DefaultDateFormat()));
    // A two-digit year would leave the century open when the text is read back.
    QVERIFY(written.contains("2024"));
    // It reads back as the same day.
    control->Read();
    QCOMPARE(control->Picker()->Edit()->date(), QDate(2024, 2, 20));
    QCOMPARE(control->Picker()->Edit()->displayFormat(), DefaultDateFormat());
  }

  // The pickers of a datetime edit the control's own value and tick together;
  // a default is written when the value is made.
  void dateTime() {
    auto entry = vxtest::localEntry({{"v", {"first", "20240115103000Z"}}});
    TemplateBuild b(
        "<attribute><name>v</name><control type=\"edit\"/><control type=\"datetime\">"
        "<dateformat>gtz</dateformat><timeformat>gtz</timeformat>"
        "<orientation>vertical</orientation></control></attribute>"
        "<attribute><name>w</name><control type=\"datetime\"><dateformat>gtz</dateformat>"
        "</control><value>20230301120000Z</value></attribute>",
        entry.get());
    TTemplateCtrlDateTime* dt = nullptr;
    // Two controls share the name "v", so the datetime one is found by its index: 0 is the edit, 1
    // the datetime.
    for (TTemplateControl* c : b.controls)
      if (c->TemplateAttribute()->Name() == "v" && c->ControlIndex() == 1)
        dt = dynamic_cast<TTemplateCtrlDateTime*>(c);
    QVERIFY(dt);
    QVERIFY(dt->Vertical());
    QVERIFY(dt->TimePicker()->Picker()->y() > dt->DatePicker()->Picker()->y());
    QVERIFY(dt->DatePicker()->Picker()->Checked() && dt->TimePicker()->Picker()->Checked());
    QCOMPARE(dt->DatePicker()->Picker()->Edit()->date(), QDate(2024, 1, 15));
    QCOMPARE(dt->TimePicker()->Picker()->Edit()->time(), QTime(10, 30));

    dt->DatePicker()->Picker()->Edit()->setDate(QDate(2024, 3, 1));
    dt->TimePicker()->Picker()->Edit()->setTime(QTime(9, 0));
    QCOMPARE(b.value("v", 1), QString("20240301090000Z"));
    // Writing the second value must leave the edit's value alone.
    QCOMPARE(b.value("v", 0), QString("first"));

    // Unticking either unticks both and the value goes; ticking either ticks both.
    dt->TimePicker()->Picker()->CheckBox()->click();
    QVERIFY(!dt->DatePicker()->Picker()->Checked());
    QCOMPARE(b.value("v", 1), QString());
    dt->DatePicker()->Picker()->CheckBox()->click();
    QVERIFY(dt->TimePicker()->Picker()->Checked());
    // The pickers keep their day and time while unticked, so ticking again restores 1 March 09:00
    // and not the stored 15 January.
    QCOMPARE(b.value("v", 1), QString("20240301090000Z"));

    // Nobody touched "w" and the entry held nothing for it, so this text can only come from the
    // template's default.
    QCOMPARE(b.value("w"), QString("20230301120000Z"));
    auto* w = b.as<TTemplateCtrlDateTime>("w");
    QVERIFY(!w->Vertical());
    // Without an orientation the two pickers stand side by side, at the same height.
    QCOMPARE(w->TimePicker()->Picker()->y(), w->DatePicker()->Picker()->y());
  }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TemplateDateKindsTest)
#include "TemplateDateKindsTest.moc"
