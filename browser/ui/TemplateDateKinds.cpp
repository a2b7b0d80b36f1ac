// The date and time kinds: date, time and datetime, over a date-time editor
// with a tick box.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <array>
#include <cmath>

#include "browser/Params.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Xml.h"
#include "platform/Interaction.h"
#include "platform/SysErrors.h"

namespace {

// Whole days and the time of day of a date-time; before day 0 the fraction
// still counts forward from midnight.
double datePart(TDateTime value) {
  // Truncates towards zero, not down: -1.25 is day -1 at 06:00, where rounding down would give day
  // -2.
  return std::trunc(value);
}

double timePart(TDateTime value) {
  return std::fabs(value - std::trunc(value));
}

TDateTime combine(double date, double time) {
  // The inverse of the two functions above: day -1 and time 0.25 give -1.25, because the fraction
  // moves away from zero on negative days.
  return date < 0 ? date - time : date + time;
}

QDate dateOf(TDateTime value) {
  QDate d;
  QTime t;
  // A value that cannot be decoded shows as day 0 of the date-time count, which is 30 December
  // 1899.
  return vx::decodeDateTime(value, d, t) ? d : QDate(1899, 12, 30);
}

QTime timeOf(TDateTime value) {
  QDate d;
  QTime t;
  return vx::decodeDateTime(value, d, t) ? t : QTime(0, 0);
}

double dayOf(const QDate& date) {
  return vx::encodeDate(date.year(), date.month(), date.day());
}

double timeOfDay(const QTime& time) {
  return vx::encodeTime(time.hour(), time.minute(), time.second(), time.msec());
}

QString formatDate(double day, const QString& picture) {
  // The picture is in the template's notation and has to be translated for Qt; an empty one takes
  // the default format. formatTime does the same for times.
  const QString format = picture.isEmpty() ? DefaultDateFormat() : QtDateTimeFormat(picture);
  return QLocale::system().toString(dateOf(day), format);
}

QString formatTime(double time, const QString& picture) {
  const QString format = picture.isEmpty() ? DefaultTimeFormat() : QtDateTimeFormat(picture);
  return QLocale::system().toString(timeOf(time), format);
}

QString gtzDate(double day) {
  return dateOf(day).toString(QStringLiteral("yyyyMMdd"));
}

QString gtzTime(double time) {
  // Meant to follow gtzDate directly: "20240305" and "143000Z" join to "20240305143000Z".
  // Milliseconds are dropped.
  return timeOf(time).toString(QStringLiteral("HHmmss")) + QLatin1Char('Z');
}

QString unixText(TDateTime value) {
  return QString::number(DateTimeToUnixTime(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// The picker

TDateTimePickerFixed::TDateTimePickerFixed(TKind Kind, QWidget* Parent)
    : QWidget(Parent), fKind(Kind), fCheck(new QCheckBox(this)), fEdit(new QDateTimeEdit(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(fCheck);
  layout->addWidget(fEdit, 1);
  // Wall clocks: no summer time may skip or double an hour.
  fEdit->setTimeSpec(Qt::UTC);
  // The editor's own lower limit is in 1752, so earlier dates could not be shown without this
  // range.
  fEdit->setDateTimeRange(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC),
                          QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
  fEdit->setCalendarPopup(Kind == dtkDate);
  // Matches the tick box, which starts unticked; the toggled handler and SetChecked keep the two
  // in step from here on.
  fEdit->setEnabled(false);
  setFocusProxy(fEdit);
  SetFormat(QString());
  // Starts at today or at the current time, with the other part zero, so that ticking the box
  // offers a useful value. The signals are connected after this, so setting it up reports no
  // change.
  fDateTime = Kind == dtkDate ? datePart(vx::now()) : timePart(vx::now());
  showValue();
  resize(sizeHint());
  QObject::connect(fCheck, &QCheckBox::toggled, this, [this](bool on) {
    fEdit->setEnabled(on);
    emit changed();
  });
  QObject::connect(fEdit, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& dt) {
    // The editor changes its own part only.
    fDateTime = fKind == dtkDate ? combine(dayOf(dt.date()), timePart(fDateTime))
                                 : combine(datePart(fDateTime), timeOfDay(dt.time()));
    emit changed();
  });
}

bool TDateTimePickerFixed::Checked() const {
  return fCheck->isChecked();
}

void TDateTimePickerFixed::SetChecked(bool Value) {
  // The signal is blocked so that a tick set by code does not count as a user's edit. The toggled
  // handler does not run either, so the editor must be enabled here.
  const QSignalBlocker block(fCheck);
  fCheck->setChecked(Value);
  fEdit->setEnabled(Value);
}

void TDateTimePickerFixed::SetDateTime(TDateTime Value) {
  // Keeps the whole value, including the part this kind does not show, and leaves the tick as it
  // is.
  fDateTime = Value;
  showValue();
}

void TDateTimePickerFixed::SetFormat(const QString& Picture) {
  fFormat = Picture;
  QString format;
  if (!Picture.isEmpty())
    format = QtDateTimeFormat(Picture);
  else
    format = fKind == dtkDate ? DefaultDateFormat() : DefaultTimeFormat();
  // Blocked so that a reaction of the editor to the new format cannot reach fDateTime; showValue
  // then fills the editor from the held value again.
  const QSignalBlocker block(fEdit);
  fEdit->setDisplayFormat(format);
  showValue();
}

void TDateTimePickerFixed::showValue() {
  // Without the block, dateTimeChanged would rebuild fDateTime from the editor and report an edit
  // nobody made.
  const QSignalBlocker block(fEdit);
  fEdit->setDateTime(QDateTime(dateOf(fDateTime), timeOf(fDateTime), Qt::UTC));
}

// ---------------------------------------------------------------------------
// date, time

TTemplateCtrlDate::TTemplateCtrlDate(TTemplateAttribute* Attribute,
                                     TDateTimePickerFixed::TKind Kind)
    : TWidgetControl(Attribute), fPicker(new TDateTimePickerFixed(Kind)) {
  SetWidget(fPicker);
  // The picker is the context object, so the connection ends with it. Edits are reported as they
  // happen, which is why HookExit is called without ChangeFirst.
  QObject::connect(fPicker, &TDateTimePickerFixed::changed, fPicker, [this] { ControlChange(); });
  HookExit();
}

void TTemplateCtrlDate::LoadParams(TXmlNode* Element) {
  // When a tag is repeated, the last one wins. The display format changes what the picker shows,
  // while the other two govern the stored text.
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("displayformat"))
      SetDisplayFormat(child->Content());
    else if (tag == QLatin1String("dateformat"))
      fDateFormat = child->Content();
    else if (tag == QLatin1String("timeformat"))
      fTimeFormat = child->Content();
  }
}

TDateValueFormat TTemplateCtrlDate::ValueFormat() const {
  auto either = [this](const char* name) {
    return fDateFormat == QLatin1String(name) || fTimeFormat == QLatin1String(name);
  };
  // One of the two fields is enough to switch the whole value, and "unix" wins when both names
  // occur. Other texts are taken as pictures for Plain.
  if (either("unix")) return TDateValueFormat::Unix;
  if (either("gtz")) return TDateValueFormat::Gtz;
  return TDateValueFormat::Plain;
}

QString TTemplateCtrlDate::AsString() const {
  const TDateValueFormat format = ValueFormat();
  TDateTime b = 0;
  if (fLdapValue) {
    try {
      b = DateValueToDateTime(fLdapValue->AsString(), format, fDateFormat, fTimeFormat);
    } catch (const EConvertError&) {
      // A stored text that cannot be read counts as holding neither date nor time, so the picker's
      // own part is still written.
      b = 0;
    }
  }
  const double bd = datePart(b), bt = timePart(b);
  const double pd = datePart(fPicker->DateTime()), pt = timePart(fPicker->DateTime());
  const bool ticked = fPicker->Checked();
  const bool isDate = fPicker->Kind() == TDateTimePickerFixed::dtkDate;
  // A date picker writes its date and keeps the stored time, a time picker
  // writes its time and keeps the stored date; unticked, a picker drops its
  // part. A date that was never stored is not made up: an unticked date
  // picker of gtz or unix writes nothing rather than 1899 or 1970 with the
  // stored time, and a ticked gtz time picker takes today's date.
  switch (format) {
    case TDateValueFormat::Plain:
      if (isDate) {
        // A zero time counts as none: a stored midnight is not written back, and an unticked date
        // picker then gives an empty text.
        if (!ticked) return bt != 0 ? formatTime(bt, fTimeFormat) : QString();
        QString s = formatDate(pd, fDateFormat);
        if (bt != 0) {
          if (!s.isEmpty()) s += QLatin1Char(' ');
          s += formatTime(bt, fTimeFormat);
        }
        return s;
      } else {
        const QString d = bd != 0 ? formatDate(bd, fDateFormat) : QString();
        if (!ticked) return d;
        const QString t = formatTime(pt, fTimeFormat);
        // The space is put in only between two non-empty parts, so a time without a stored date
        // stands alone.
        return d.isEmpty() || t.isEmpty() ? d + t : d + QLatin1Char(' ') + t;
      }
    case TDateValueFormat::Gtz:
      // A picked 7 March 2024 over a stored time of 14:30 gives "20240307143000Z"; without a
      // stored time the digits are 000000.
      if (isDate) return ticked ? gtzDate(pd) + gtzTime(bt) : QString();
      if (ticked) return gtzDate(bd != 0 ? bd : datePart(vx::now())) + gtzTime(pt);
      // The format has no date without a time, so dropping the time means midnight of the stored
      // day.
      return bd != 0 ? gtzDate(bd) + gtzTime(0) : QString();
    case TDateValueFormat::Unix:
      if (isDate) return ticked ? unixText(combine(pd, bt)) : QString();
      // A missing or earlier stored day is raised to UnixDateDelta, so the picked time is counted
      // from that day.
      if (ticked) return unixText(combine(bd > vx::UnixDateDelta ? bd : vx::UnixDateDelta, pt));
      return bd != 0 ? unixText(bd) : QString();
  }
  return QString();
}

void TTemplateCtrlDate::SetAsString(const QString& Value) {
  if (Value.isEmpty()) {
    // The picker keeps its last date and time, which come back when the box is ticked again.
    fPicker->SetChecked(false);
    return;
  }
  const bool isDate = fPicker->Kind() == TDateTimePickerFixed::dtkDate;
  try {
    const TDateTime v = DateValueToDateTime(Value, ValueFormat(), fDateFormat, fTimeFormat);
    fPicker->SetDateTime(v);
    // Ticked only when the picker's own part is there: 0.5 ticks a time picker and not a date
    // picker, and a whole day does the reverse. Midnight therefore leaves a time picker unticked.
    fPicker->SetChecked(isDate ? datePart(v) != 0 : timePart(v) != 0);
  } catch (const EConvertError&) {
    fPicker->SetChecked(false);
    vx::showError(
        QStringLiteral("\"%1\" is not a valid %2!")
            .arg(Value, isDate ? QStringLiteral("date format") : QStringLiteral("time format")));
  }
}

void TTemplateCtrlDate::SetValue(TTemplateAttributeValue* Value) {
  SetAsString(Value->AsString());
  // Shown and written, so that a default or a picked value is kept.
  ControlChange();
}

void TTemplateCtrlDate::Read() {
  // Goes through SetAsString without ControlChange, so showing the stored value does not count as
  // an edit.
  if (fLdapValue) SetAsString(fLdapValue->AsString());
}

void TTemplateCtrlDate::Write() {
  // AsString reads the old stored text first, which is how the part this picker does not show gets
  // into the new one.
  if (fLdapValue) fLdapValue->SetAsString(AsString());
}

void TTemplateCtrlDate::EventProc(TLdapAttribute*, TEventType Event) {
  // An unticked picker does not follow changes made elsewhere; it waits for Read or SetAsString. A
  // ticked one becomes unticked when the value turns empty.
  if (Event == etChange && fLdapValue && fPicker->Checked()) SetAsString(fLdapValue->AsString());
}

// ---------------------------------------------------------------------------
// datetime

TTemplateCtrlDateTime::TTemplateCtrlDateTime(TTemplateAttribute* Attribute)
    : TTemplateCtrlPanel(Attribute),
      fDate(std::make_unique<TTemplateCtrlDate>(Attribute)),
      fTime(std::make_unique<TTemplateCtrlTime>(Attribute)) {
  SetBevel(QStringLiteral("raised"));
  // Both pickers report to this control, which keeps their ticks equal and passes the change on as
  // its own.
  for (TTemplateCtrlDate* p : pickers()) {
    p->SetParentControl(this);
    p->SetOnChange([this](TTemplateControl* Sender) { pickerChanged(Sender); });
  }
  fDate->Picker()->setObjectName(QStringLiteral("date"));
  fTime->Picker()->setObjectName(QStringLiteral("time"));
  fDate->Picker()->move(8, 8);
  fTime->Picker()->move(fTime->Picker()->x(), 8);
  // Needs the y positions set just above, as the panel's height is worked out from them.
  SetVertical(false);
  // The panel owns the watch, so the result of new need not be kept. It refits the pickers
  // whenever the panel's width changes.
  new TResizeWatch(fPanel, [this] { sizePickers(); });
}

// The two pickers are members, so they go before the base destructor deletes the panel, in the
// order nested controls need.
TTemplateCtrlDateTime::~TTemplateCtrlDateTime() = default;

std::array<TTemplateCtrlDate*, 2> TTemplateCtrlDateTime::pickers() const {
  return {fDate.get(), fTime.get()};
}

void TTemplateCtrlDateTime::pickerChanged(TTemplateControl* Sender) {
  // The other picker's tick follows the one that changed.
  const auto [date, time] = pickers();
  TTemplateCtrlDate* from = Sender == date ? date : time;
  TTemplateCtrlDate* to = from == date ? time : date;
  // SetChecked sends no signal, so the tick does not bounce back to the picker that started it.
  to->Picker()->SetChecked(from->Picker()->Checked());
  ControlChange();
}

void TTemplateCtrlDateTime::sizePickers() {
  TDateTimePickerFixed* date = fDate->Picker();
  TDateTimePickerFixed* time = fTime->Picker();
  const int width = fPanel->width();
  if (fVertical) {
    date->resize(width - 16, date->height());
  } else {
    // Leaves 8 pixels at both edges and between the pickers: a panel 224 wide gives two of 100,
    // the second at x 116 and ending at 216.
    date->resize((width - 24) / 2, date->height());
    time->move(date->width() + 16, time->y());
  }
  time->resize(date->width(), time->height());
}

void TTemplateCtrlDateTime::SetVertical(bool Value) {
  fVertical = Value;
  TDateTimePickerFixed* date = fDate->Picker();
  TDateTimePickerFixed* time = fTime->Picker();
  if (Value)
    time->move(8, date->y() + date->height() + 4);
  else
    time->move(time->x(), 8);
  // With pickers 24 high, side by side gives a panel height of 40; stacked, the time starts at 36
  // and the height is 68.
  fPanel->resize(fPanel->width(), time->y() + time->height() + 8);
  // Called directly because an unchanged size sends no resize event, and a hidden panel gets its
  // event later.
  sizePickers();
}

void TTemplateCtrlDateTime::LoadParams(TXmlNode* Element) {
  TTemplateCtrlPanel::LoadParams(Element);
  // Without the element the layout stays as it is; a content other than exactly "vertical" means
  // side by side.
  if (const TXmlNode* o = Element->NodeByName(QStringLiteral("orientation"), true))
    SetVertical(o->Content() == QLatin1String("vertical"));
  // Both read the same element, so they agree on the value format when they write the shared value
  // in turn.
  fDate->LoadParams(Element);
  fTime->LoadParams(Element);
}

void TTemplateCtrlDateTime::SetLdapAttribute(TLdapAttribute* Attribute) {
  // The pickers edit this control's value, which the first of them makes
  // when it is missing; the default is applied once both are bound.
  const bool existed = Attribute->ValueCount() > fControlIndex;
  for (TTemplateCtrlDate* p : pickers()) {
    p->SetControlIndex(fControlIndex);
    p->SetLdapAttribute(Attribute);
  }
  TTemplateSVControl::SetLdapAttribute(Attribute);
  TTemplateAttributeValue* def = fUseDefaults && !existed ? DefaultValue(fControlIndex) : nullptr;
  // A default that still contains parameters is not applied here.
  if (def && !HasParams(def->AsString())) SetValue(def);
}

void TTemplateCtrlDateTime::SetValue(TTemplateAttributeValue* Value) {
  const QString text = Value->AsString();
  // Uses SetAsString, not the pickers' SetValue, so that one change is reported once both show the
  // new text.
  fDate->SetAsString(text);
  fTime->SetAsString(text);
  ControlChange();
}

void TTemplateCtrlDateTime::Read() {
  fDate->Read();
  fTime->Read();
}

void TTemplateCtrlDateTime::Write() {
  if (!fLdapValue) return;
  if (fDate->Picker()->Checked() || fTime->Picker()->Checked()) {
    // The second write builds on the first. With 5 March 14:30 stored and 7 March 09:00 picked,
    // the date picker writes 7 March 14:30, then the time picker makes it 7 March 09:00.
    fDate->Write();
    fTime->Write();
  } else {
    // Emptied in one step, as a single unticked picker may keep the other's stored part.
    fLdapValue->SetAsString(QString());
  }
}

void TTemplateCtrlDateTime::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  fDate->EventProc(Attribute, Event);
  fTime->EventProc(Attribute, Event);
}
