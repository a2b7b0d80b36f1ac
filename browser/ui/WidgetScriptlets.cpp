/*
 * Lets template scripts read, change and react to Qt widgets under the names used by the scripts.
 * A scriptlet wraps a QObject and resolves a name first as a child object, then as an entry of the
 * alias table or a string list, and finally through its base class, which handles the rest. Events
 * run the other way: one helper object per widget, found or made by TWidgetEvents::Of, listens to
 * signals and filters events, translates them into script arguments and fires the handler by event
 * name. The helper is itself a child of the widget, so child searches have to skip it. Names are
 * compared in upper case, and callers of the lookup functions must pass them that way.
 */
#include "browser/ui/WidgetScriptlets.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "browser/ui/ParseErrDlg.h"
#include "directory/ui/Misc.h"

namespace {

// These constants are used for the event list, for firing and for the comparison in
// HandlerChanged, so the spelling of an event has to be changed only here.
const QString kOnClick = QStringLiteral("OnClick");
const QString kOnDblClick = QStringLiteral("OnDblClick");
const QString kOnChange = QStringLiteral("OnChange");
const QString kOnKeyDown = QStringLiteral("OnKeyDown");
const QString kOnKeyPress = QStringLiteral("OnKeyPress");
const QString kOnKeyUp = QStringLiteral("OnKeyUp");
const QString kOnMouseDown = QStringLiteral("OnMouseDown");
const QString kOnMouseMove = QStringLiteral("OnMouseMove");
const QString kOnMouseUp = QStringLiteral("OnMouseUp");
const QString kOnResize = QStringLiteral("OnResize");
const QString kOnEnter = QStringLiteral("OnEnter");
const QString kOnExit = QStringLiteral("OnExit");

// Both the event table of a widget and IsEvent are built from this list. A name added here is
// recognised by scripts at once, but its handler runs only if some code also fires it.
std::vector<TScriptEventTable::TEvent> widgetEventList() {
  const QString notify = QStringLiteral("TNotifyEvent");
  const QString key = QStringLiteral("TKeyEvent");
  const QString mouse = QStringLiteral("TMouseEvent");
  return {{kOnClick, notify},
          {kOnDblClick, notify},
          {kOnChange, notify},
          {kOnKeyDown, key},
          {kOnKeyPress, QStringLiteral("TKeyPressEvent")},
          {kOnKeyUp, key},
          {kOnMouseDown, mouse},
          {kOnMouseMove, QStringLiteral("TMouseMoveEvent")},
          {kOnMouseUp, mouse},
          {kOnResize, notify},
          {kOnEnter, notify},
          {kOnExit, notify}};
}

// The signal of that name with the fewest parameters; an invalid method when
// the class has none.
QMetaMethod signalNamed(const QObject* o, const char* name) {
  // The meta object also lists inherited signals, so a clicked signal declared in a base class is
  // found for a derived button.
  const QMetaObject* mo = o->metaObject();
  QMetaMethod best;
  for (int i = 0; i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal || m.name() != name) continue;
    // A signal with a default argument is listed once per form: clicked(bool) of a button also
    // appears as clicked(), and the form without parameters wins. On a tie the first one found
    // stays.
    if (!best.isValid() || m.parameterCount() < best.parameterCount()) best = m;
  }
  return best;
}

// Left is 0, and so is any button other than right and middle, such as the back button of a mouse.
int mouseButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton:
      return 1;
    case Qt::MiddleButton:
      return 2;
    default:
      return 0;
  }
}

// Only the object's own name is converted here; the other side must already be upper case. An
// unnamed object never matches, not even an empty search name.
bool sameName(const QObject* o, const QString& upperName) {
  return !o->objectName().isEmpty() && ScriptUpperCase(o->objectName()) == upperName;
}

// The event helper has an object name of its own, so without this test a script could reach it as
// if it were a control.
bool isHelper(const QObject* o) {
  return qobject_cast<const TWidgetEvents*>(o) != nullptr;
}

// ---------------------------------------------------------------------------
// String lists of widgets

class TComboItems : public TScriptStrings {
 public:
  explicit TComboItems(QComboBox* c) : fCombo(c) {}
  bool Alive() const override { return fCombo; }
  int Count() const override { return fCombo->count(); }
  QString Get(int i) const override {
    CheckIndex(i, false);
    return fCombo->itemText(i);
  }
  void Put(int i, const QString& t) override {
    CheckIndex(i, false);
    fCombo->setItemText(i, t);
  }
  void Insert(int i, const QString& t) override {
    // Insert passes true where the other methods pass false: insertItem takes a position equal to
    // the count as an append, while reading, replacing or deleting needs an existing item.
    CheckIndex(i, true);
    fCombo->insertItem(i, t);
  }
  void Delete(int i) override {
    CheckIndex(i, false);
    fCombo->removeItem(i);
  }
  void Clear() override { fCombo->clear(); }

 private:
  // The pointer turns null when the combo box is deleted, which Alive reports. A script may hold
  // the list longer than the widget lives, so Alive has to be asked before the widget is used.
  QPointer<QComboBox> fCombo;
};

class TListItems : public TScriptStrings {
 public:
  explicit TListItems(QListWidget* l) : fList(l) {}
  bool Alive() const override { return fList; }
  int Count() const override { return fList->count(); }
  QString Get(int i) const override {
    CheckIndex(i, false);
    return fList->item(i)->text();
  }
  void Put(int i, const QString& t) override {
    CheckIndex(i, false);
    fList->item(i)->setText(t);
  }
  void Insert(int i, const QString& t) override {
    CheckIndex(i, true);
    fList->insertItem(i, t);
  }
  void Delete(int i) override {
    CheckIndex(i, false);
    // takeItem only detaches the item and hands its ownership to the caller, so the item has to be
    // deleted here or it would leak.
    delete fList->takeItem(i);
  }
  void Clear() override { fList->clear(); }

 private:
  QPointer<QListWidget> fList;
};

// The lines of a memo; a last empty line is no line, as in an edit control.
class TTextLines : public TScriptStrings {
 public:
  explicit TTextLines(QWidget* w) : fWidget(w) {}
  bool Alive() const override { return fWidget; }
  int Count() const override { return int(lines().size()); }
  QString Get(int i) const override {
    CheckIndex(i, false);
    return lines().at(i);
  }
  // An edit of one line reads the whole text, changes the list and writes the whole text back. The
  // cost therefore grows with the text, and a loop over many lines repeats it for each line.
  void Put(int i, const QString& t) override {
    CheckIndex(i, false);
    QStringList l = lines();
    l[i] = t;
    setLines(l);
  }
  void Insert(int i, const QString& t) override {
    CheckIndex(i, true);
    QStringList l = lines();
    l.insert(i, t);
    setLines(l);
  }
  void Delete(int i) override {
    CheckIndex(i, false);
    QStringList l = lines();
    l.removeAt(i);
    setLines(l);
  }
  void Clear() override { setLines({}); }

 private:
  QStringList lines() const {
    // newStringsOf creates this class only for the two memo classes, so whatever is not a
    // QPlainTextEdit must be a QTextEdit. A further widget class would need its own branch here
    // and in setLines.
    if (auto* p = qobject_cast<QPlainTextEdit*>(fWidget.data()))
      return SplitTextLines(p->toPlainText());
    return SplitTextLines(static_cast<QTextEdit*>(fWidget.data())->toPlainText());
  }
  void setLines(const QStringList& l) {
    // The lines are joined without a final line break: "a" and "b" become "a\nb". Setting the text
    // replaces the whole document, which also clears its undo history and emits textChanged, so a
    // script's change to Lines can run its own OnChange handler.
    const QString text = l.join(QLatin1Char('\n'));
    if (auto* p = qobject_cast<QPlainTextEdit*>(fWidget.data()))
      p->setPlainText(text);
    else
      static_cast<QTextEdit*>(fWidget.data())->setPlainText(text);
  }
  QPointer<QWidget> fWidget;
};

// ---------------------------------------------------------------------------
// The names scripts use for widget properties

int colorToInt(const QColor& c) {
  // Red 255, green 128 and blue 0 give 255 + 128 * 256 = 33023. The alpha channel is dropped.
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QColor intToColor(int v) {
  // The reverse of colorToInt: 33023 gives red 255, green 128 and blue 0. Bits above the lowest 24
  // are ignored, and the colour is opaque.
  return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
}

QString textOf(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  // For a spin box this is the displayed text, including any prefix and suffix, not the bare
  // number.
  if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) return s->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return w->windowTitle();
}

void setTextOf(QWidget* w, const QString& v) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->setText(v);
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->setPlainText(v);
  if (auto* t = qobject_cast<QTextEdit*>(w)) return t->setPlainText(v);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    // An editable combo box takes any text. Otherwise the text can only choose an existing item;
    // findText gives -1 for an unknown text, which leaves nothing selected.
    if (c->isEditable()) return c->setEditText(v);
    return c->setCurrentIndex(c->findText(v));
  }
  if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
    // The base class of spin boxes has no public setter for its text, so the inner line edit is
    // written instead. interpretText then turns that text into the value; without it the value
    // would follow only later.
    if (QLineEdit* e = s->findChild<QLineEdit*>()) e->setText(v);
    return s->interpretText();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->setText(v);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->setText(v);
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->setTitle(v);
  w->setWindowTitle(v);
}

QString captionOf(QWidget* w) {
  // Only buttons, labels and group boxes show a caption of their own. For an edit or a memo this
  // is the window title, so Caption and Text differ there: Text is the content.
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
    return textOf(w);
  return w->windowTitle();
}

void setCaptionOf(QWidget* w, const QString& v) {
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
    return setTextOf(w, v);
  w->setWindowTitle(v);
}

bool hasReadOnly(QWidget* w) {
  // These four classes have a Qt property named readOnly, which lets the READONLY alias go through
  // property and setProperty without a cast to each class.
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

// One script name with its accessors. Read and Write may cast the widget without a check, so they
// must be called only after Applies has accepted it; aliasOf sees to that.
struct TAlias {
  const char* Name;  // upper case
  bool (*Applies)(QWidget*);
  TScriptValue (*Read)(QWidget*);
  void (*Write)(QWidget*, const TScriptValue&);
};

bool always(QWidget*) {
  return true;
}

// Left, Top, Width and Height each change one number and pass the current value of the other:
// setting Left to 10 on a widget at (3, 7) moves it to (10, 7). Positions are relative to the
// parent widget.
const TAlias kAliases[] = {
    {"CAPTION", always, [](QWidget* w) { return TScriptValue(captionOf(w)); },
     [](QWidget* w, const TScriptValue& v) { setCaptionOf(w, VarToStr(v)); }},
    {"TEXT", always, [](QWidget* w) { return TScriptValue(textOf(w)); },
     [](QWidget* w, const TScriptValue& v) { setTextOf(w, VarToStr(v)); }},
    {"LEFT", always, [](QWidget* w) { return TScriptValue(w->x()); },
     [](QWidget* w, const TScriptValue& v) { w->move(VarToInt(v), w->y()); }},
    {"TOP", always, [](QWidget* w) { return TScriptValue(w->y()); },
     [](QWidget* w, const TScriptValue& v) { w->move(w->x(), VarToInt(v)); }},
    {"WIDTH", always, [](QWidget* w) { return TScriptValue(w->width()); },
     [](QWidget* w, const TScriptValue& v) { w->resize(VarToInt(v), w->height()); }},
    {"HEIGHT", always, [](QWidget* w) { return TScriptValue(w->height()); },
     [](QWidget* w, const TScriptValue& v) { w->resize(w->width(), VarToInt(v)); }},
    {"HINT", always, [](QWidget* w) { return TScriptValue(w->toolTip()); },
     [](QWidget* w, const TScriptValue& v) { w->setToolTip(VarToStr(v)); }},
    {"NAME", always, [](QWidget* w) { return TScriptValue(w->objectName()); },
     [](QWidget* w, const TScriptValue& v) { w->setObjectName(VarToStr(v)); }},
    {"COLOR", always,
     [](QWidget* w) { return TScriptValue(colorToInt(w->palette().color(w->backgroundRole()))); },
     [](QWidget* w, const TScriptValue& v) {
       QPalette p = w->palette();
       p.setColor(w->backgroundRole(), intToColor(VarToInt(v)));
       w->setPalette(p);
       // A child widget does not normally paint its background, so without this flag the new
       // palette colour could stay invisible.
       w->setAutoFillBackground(true);
     }},
    {"CHECKED", [](QWidget* w) { return qobject_cast<QAbstractButton*>(w) != nullptr; },
     [](QWidget* w) { return TScriptValue(static_cast<QAbstractButton*>(w)->isChecked()); },
     [](QWidget* w, const TScriptValue& v) {
       auto* b = static_cast<QAbstractButton*>(w);
       // setChecked has no effect on a button that is not checkable, so this comes first. As a
       // result, assigning Checked, even False, turns a plain push button into a toggling one.
       b->setCheckable(true);
       b->setChecked(VarToBool(v));
     }},
    {"ITEMINDEX",
     [](QWidget* w) { return qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w); },
     [](QWidget* w) {
       // Both kinds of widget count from 0 and give -1 when nothing is selected; writing -1 clears
       // the choice in a combo box.
       if (auto* c = qobject_cast<QComboBox*>(w)) return TScriptValue(c->currentIndex());
       return TScriptValue(static_cast<QListWidget*>(w)->currentRow());
     },
     [](QWidget* w, const TScriptValue& v) {
       if (auto* c = qobject_cast<QComboBox*>(w)) return c->setCurrentIndex(VarToInt(v));
       static_cast<QListWidget*>(w)->setCurrentRow(VarToInt(v));
     }},
    {"READONLY", hasReadOnly,
     [](QWidget* w) { return TScriptValue(w->property("readOnly").toBool()); },
     [](QWidget* w, const TScriptValue& v) { w->setProperty("readOnly", VarToBool(v)); }},
};

const TAlias* aliasOf(QObject* o, const QString& upperName) {
  // A null object or one that is no widget has no aliases. A non-null result thus proves that the
  // object is a widget, and ReadPublished and WritePublished rely on this for their casts.
  auto* w = qobject_cast<QWidget*>(o);
  if (!w) return nullptr;
  for (const TAlias& a : kAliases)
    if (upperName == QLatin1String(a.Name) && a.Applies(w)) return &a;
  return nullptr;
}

// Items and Lines: string lists of the widget.
TScriptStrings* newStringsOf(QObject* o, const QString& upperName) {
  // The caller owns the returned list. It is only an adapter: it copies no lines, and its changes
  // go straight to the widget.
  if (upperName == QLatin1String("ITEMS")) {
    if (auto* c = qobject_cast<QComboBox*>(o)) return new TComboItems(c);
    if (auto* l = qobject_cast<QListWidget*>(o)) return new TListItems(l);
  } else if (upperName == QLatin1String("LINES")) {
    if (qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o))
      return new TTextLines(static_cast<QWidget*>(o));
  }
  return nullptr;
}

// Answers the same question as newStringsOf without creating a list. The two must accept the same
// widgets, because WritePublished uses the new list without a null test once this has returned
// true.
bool hasStrings(QObject* o, const QString& upperName) {
  if (upperName == QLatin1String("ITEMS"))
    return qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o);
  if (upperName == QLatin1String("LINES"))
    return qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

int VirtualKeyOf(int QtKey) {
  // Qt numbers these keys by their upper-case characters, as the virtual keys do, so Key_A is 65
  // in both. Function keys are counted from F1: F5 gives 112 + 4 = 116.
  if ((QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) || (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9))
    return QtKey;
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F12) return 112 + (QtKey - Qt::Key_F1);
  switch (QtKey) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; scripts get 9 for both and tell them apart by the
    // shift state.
    case Qt::Key_Backtab:
      return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Shift:
      return 16;
    case Qt::Key_Control:
      return 17;
    case Qt::Key_Alt:
      return 18;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Delete:
      return 46;
    default:
      return 0;
  }
}

int ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
  int s = 0;
  if (Modifiers & Qt::ShiftModifier) s |= ssShift;
  if (Modifiers & Qt::AltModifier) s |= ssAlt;
  if (Modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (Buttons & Qt::LeftButton) s |= ssLeft;
  if (Buttons & Qt::RightButton) s |= ssRight;
  if (Buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// ---------------------------------------------------------------------------
// Widget events

TWidgetEvents* TWidgetEvents::Of(QWidget* Widget) {
  // The direct children are searched first, so repeated calls for one widget give the same helper,
  // and scriptlets made separately for that widget share its handlers.
  if (!Widget) return nullptr;
  for (QObject* c : Widget->children())
    if (auto* e = qobject_cast<TWidgetEvents*>(c)) return e;
  return new TWidgetEvents(Widget);
}

bool TWidgetEvents::IsEvent(const QString& Name, QString* EventName) {
  // The list is built on the first call and kept. The search ignores case and returns the listed
  // spelling, so "ONCLICK" gives "OnClick"; EventName may be null when only the answer matters.
  static const std::vector<TEvent> events = widgetEventList();
  for (const TEvent& e : events) {
    if (e.Name.compare(Name, Qt::CaseInsensitive) == 0) {
      if (EventName) *EventName = e.Name;
      return true;
    }
  }
  return false;
}

TWidgetEvents::TWidgetEvents(QWidget* Widget)
    : TScriptEventTable(widgetEventList(), Widget), fWidget(Widget) {
  setObjectName(QStringLiteral("vx_script_events"));
  Watch(Widget);
  // Focus, and with it key input, goes to the focus proxy where a widget has one, and the mouse
  // events of a scroll area arrive at its viewport. Watching the widget alone would miss them.
  if (QWidget* proxy = Widget->focusProxy()) Watch(proxy);
  if (auto* area = qobject_cast<QAbstractScrollArea*>(Widget)) Watch(area->viewport());
  const QMetaMethod clicked = signalNamed(Widget, "clicked");
  if (clicked.isValid()) {
    // From now on the signal is the only source of OnClick, which also covers clicks made with the
    // keyboard. eventFilter checks the flag so that a mouse click is not reported twice.
    fHasClicked = true;
    connect(Widget, clicked, this, metaObject()->method(metaObject()->indexOfMethod("Clicked()")));
  }
  // The first signal found is connected and the rest are ignored, because one change may emit
  // several of them. A combo box stops at currentTextChanged, a line edit at textChanged. The
  // order of the names therefore matters.
  for (const char* name :
       {"currentTextChanged", "textChanged", "valueChanged", "dateTimeChanged",
        "currentIndexChanged", "currentRowChanged", "currentChanged", "stateChanged", "toggled"}) {
    const QMetaMethod changed = signalNamed(Widget, name);
    if (!changed.isValid()) continue;
    // The slot is looked up by its text signature, so renaming it requires a change of this string
    // too; the compiler would not notice. The slot takes no parameters and therefore fits a signal
    // with any.
    connect(Widget, changed, this, metaObject()->method(metaObject()->indexOfMethod("Changed()")));
    break;
  }
}

void TWidgetEvents::Watch(QObject* Object) {
  // Qt keeps a filter only once per object, so watching the same object again does not double its
  // events.
  if (Object) Object->installEventFilter(this);
}

void TWidgetEvents::Clicked() {
  Fire(kOnClick);
}

void TWidgetEvents::Changed() {
  Fire(kOnChange);
}

// Tracking is only ever switched on here; taking the handler away leaves it on.
void TWidgetEvents::HandlerChanged(const QString& EventName) {
  // Moves without a button reach the widget only while it tracks the mouse.
  if (EventName == kOnMouseMove && fWidget && HasHandler(kOnMouseMove))
    fWidget->setMouseTracking(true);
}

// Handlers run before the widget handles the event, so in OnKeyDown an edit still has its old
// text. The result is false on each path: the event always goes on to the widget, and a script
// cannot swallow it here.
bool TWidgetEvents::eventFilter(QObject* Watched, QEvent* Event) {
  if (!fWidget) return false;
  // Positions are the widget's own, also for events of its viewport.
  auto local = [&](const QPointF& p) {
    // With a viewport at (1, 1) inside the widget, a press at (5, 5) of the viewport is reported
    // as (6, 6).
    auto* w = qobject_cast<QWidget*>(Watched);
    return w && w != fWidget ? w->mapTo(fWidget, p.toPoint()) : p.toPoint();
  };
  switch (Event->type()) {
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(Event);
      TScriptEventArgs a;
      a.Key = VirtualKeyOf(k->key());
      a.Shift = ShiftStateOf(k->modifiers(), Qt::NoButton);
      Fire(kOnKeyDown, a);
      // OnKeyPress follows OnKeyDown and is only for keys that produce text. Pressing "a" gives
      // key 65 and then the character "a"; an arrow key gives OnKeyDown alone.
      if (!k->text().isEmpty()) {
        TScriptEventArgs p;
        p.Char = k->text().left(1);
        Fire(kOnKeyPress, p);
      }
      break;
    }
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(Event);
      // A held key arrives as repeated pairs of press and release. Skipping the repeated releases
      // gives several OnKeyDown but a single OnKeyUp when the key is really let go.
      if (k->isAutoRepeat()) break;
      TScriptEventArgs a;
      a.Key = VirtualKeyOf(k->key());
      a.Shift = ShiftStateOf(k->modifiers(), Qt::NoButton);
      Fire(kOnKeyUp, a);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(Event);
      const bool press = Event->type() == QEvent::MouseButtonPress;
      TScriptEventArgs a;
      a.Button = mouseButtonOf(m->button());
      // The button that changed counts as held, as when the event began.
      a.Shift = ShiftStateOf(m->modifiers(), m->buttons() | m->button());
      const QPoint p = local(m->position());
      a.X = p.x();
      a.Y = p.y();
      Fire(press ? kOnMouseDown : kOnMouseUp, a);
      if (press) {
        // Remembers an unfinished left click. Pressing another button in between resets it, so
        // left down, right down, left up makes no click.
        fPressed = m->button() == Qt::LeftButton;
      } else if (fPressed && m->button() == Qt::LeftButton) {
        fPressed = false;
        // Builds OnClick for widgets without a clicked signal, after OnMouseUp. The release must
        // lie inside the widget: dragging off before letting go cancels the click.
        if (!fHasClicked && fWidget->rect().contains(p)) Fire(kOnClick);
      }
      break;
    }
    case QEvent::MouseButtonDblClick:
      // Qt sends this event in place of the second press, so OnMouseDown fires once for a double
      // click. fPressed is already false by then, so the second release fires OnMouseUp but no
      // further OnClick from this filter.
      Fire(kOnDblClick);
      break;
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(Event);
      TScriptEventArgs a;
      a.Shift = ShiftStateOf(m->modifiers(), m->buttons());
      const QPoint p = local(m->position());
      a.X = p.x();
      a.Y = p.y();
      Fire(kOnMouseMove, a);
      break;
    }
    case QEvent::Resize:
      // The viewport is watched too and changes size when scroll bars come and go; only the
      // widget's own size counts.
      if (Watched == fWidget) Fire(kOnResize);
      break;
    case QEvent::FocusIn:
      Fire(kOnEnter);
      break;
    case QEvent::FocusOut:
      Fire(kOnExit);
      break;
    default:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Component scriptlet

TComponentScriptlet::TComponentScriptlet(TCustomScript* AScript, QObject* AComponent)
    : TObjectScriptlet(AScript, AComponent) {}

// Asking for the source creates the widget's event helper if there is none yet. Objects that are
// no widgets use the base class.
TScriptEventSource* TComponentScriptlet::EventSource() const {
  if (auto* w = qobject_cast<QWidget*>(FObject.data())) return TWidgetEvents::Of(w);
  return TObjectScriptlet::EventSource();
}

bool TComponentScriptlet::FindEvent(const QString& UpperName, QString* EventName) const {
  // A widget's events are made when a binding needs them, not when a name is looked up.
  if (FObject && FObject->isWidgetType()) return TWidgetEvents::IsEvent(UpperName, EventName);
  return TObjectScriptlet::FindEvent(UpperName, EventName);
}

bool TComponentScriptlet::IsPublished(const QString& UpperName) const {
  return aliasOf(FObject, UpperName) || hasStrings(FObject, UpperName) ||
         TObjectScriptlet::IsPublished(UpperName);
}

QObject* TComponentScriptlet::FindChild(const QString& Name) const {
  if (!FObject) return nullptr;
  const QString upper = ScriptUpperCase(Name);
  // Only direct children are looked at, and the first in child order wins when names repeat.
  for (QObject* c : FObject->children())
    if (!isHelper(c) && sameName(c, upper)) return c;
  return nullptr;
}

bool TComponentScriptlet::IsPropertyName(const QString& UpperName) {
  CheckAlive();
  // Children come first, so a child named "Caption" hides the property of that name.
  // GetPropertyValue keeps the same order.
  return FObject && (FindChild(UpperName) || IsPublished(UpperName));
}

TScriptletRef TComponentScriptlet::WrapChild(QObject* Child) {
  return CreateComponentScriptlet(Script(), Child, QString());
}

void TComponentScriptlet::GetPropertyValue(int Index, const TScriptArgs& Args,
                                           TScriptValue& Result) {
  // Only children and string lists become scriptlets here; a name that is neither goes to the base
  // class. The name must be in upper case, since newStringsOf compares it exactly.
  const QString& name = FProperties.Names(Index);
  TScriptletRef s;
  if (QObject* child = FindChild(name)) {
    s = WrapChild(child);
  } else if (TScriptStrings* strings = newStringsOf(FObject, name)) {
    auto list = std::make_shared<TStringsScriptlet>(Script(), strings, true);
    list->SetName(name);
    s = list;
  }
  if (!s) {
    TObjectScriptlet::GetPropertyValue(Index, Args, Result);
    return;
  }
  FProperties.PutScriptlet(Index, s);
  Result = VarFromScriptlet(s);
}

TScriptValue TComponentScriptlet::ReadPublished(const QString& UpperName) {
  // Aliases take precedence over Qt properties of the same name, for reading and writing alike.
  if (const TAlias* a = aliasOf(FObject, UpperName))
    return a->Read(static_cast<QWidget*>(FObject.data()));
  return TObjectScriptlet::ReadPublished(UpperName);
}

void TComponentScriptlet::WritePublished(const QString& UpperName, const TScriptValue& Value) {
  if (const TAlias* a = aliasOf(FObject, UpperName)) {
    a->Write(static_cast<QWidget*>(FObject.data()), Value);
    return;
  }
  if (hasStrings(FObject, UpperName)) {
    // Assigning a text to a string list replaces its lines.
    std::unique_ptr<TScriptStrings> strings(newStringsOf(FObject, UpperName));
    strings->SetText(VarToStr(Value));
    return;
  }
  TObjectScriptlet::WritePublished(UpperName, Value);
}

// ---------------------------------------------------------------------------
// Windowed control scriptlet

namespace {
// These are the indexes DoMethod switches on, so their order must match the order of the AddMethod
// calls in the constructor.
enum { wmInsertControl, wmSetFocus };
}

TWinControlScriptlet::TWinControlScriptlet(TCustomScript* AScript, QWidget* AControl)
    : TComponentScriptlet(AScript, AControl) {
  AddMethod(QStringLiteral("insertControl"));
  AddMethod(QStringLiteral("setFocus"));
}

QWidget* TWinControlScriptlet::Control() const {
  CheckAlive();
  return static_cast<QWidget*>(FObject.data());
}

// A match deep inside the first child is found before a direct child that comes later, so names
// should be unique within the form. Objects that are no widgets can be found but are not searched.
QObject* TWinControlScriptlet::FindChild(const QString& Name) const {
  if (!FObject) return nullptr;
  const QString upper = ScriptUpperCase(Name);
  // Depth first, in the children's order; only widgets are searched further.
  std::function<QObject*(QObject*)> search = [&](QObject* parent) -> QObject* {
    for (QObject* c : parent->children()) {
      if (isHelper(c)) continue;
      if (sameName(c, upper)) return c;
      if (c->isWidgetType())
        if (QObject* found = search(c)) return found;
    }
    return nullptr;
  };
  return search(FObject);
}

TScriptletRef TWinControlScriptlet::WrapChild(QObject* Child) {
  // Widgets found by name get the windowed scriptlet, so a script can go on from them with
  // insertControl, setFocus and a search at any depth.
  if (auto* w = qobject_cast<QWidget*>(Child))
    return CreateWinControlScriptlet(Script(), w, QString());
  return TComponentScriptlet::WrapChild(Child);
}

void TWinControlScriptlet::DoMethod(int Index, const TScriptArgs& Args, TScriptValue& Result) {
  QWidget* control = Control();
  switch (Index) {
    case wmInsertControl: {
      CheckArgCount(Args, 1, 2);
      const QString className = VarToStr(GetScriptArg(Args, 0));
      QObject* created = CreateControlByClassName(className, control);
      if (auto* w = qobject_cast<QWidget*>(created)) {
        w->setParent(control);
        // A widget added to a parent that is already visible stays hidden until it is shown, and
        // setParent hides it when the parent changes, so show has to come last.
        w->show();
      }
      // FindChild goes by the object name, so this is what lets the script reach the new control
      // later as a member of the form.
      if (Args.size() > 1) created->setObjectName(VarToStr(GetScriptArg(Args, 1)));
      std::shared_ptr<TObjectScriptlet> s;
      if (auto* w = qobject_cast<QWidget*>(created))
        s = std::make_shared<TWinControlScriptlet>(Script(), w);
      else
        s = std::make_shared<TComponentScriptlet>(Script(), created);
      Result = VarFromScriptlet(s);
      break;
    }
    case wmSetFocus:
      // isVisibleTo asks whether the control would be visible once its window is, so focus can be
      // set before the form is shown. A hidden parent inside the window still counts as invisible.
      if (!control->isEnabled() || !control->isVisibleTo(control->window()))
        throw Exception(QStringLiteral("Cannot focus a disabled or invisible window"));
      control->setFocus();
      break;
  }
}

// ---------------------------------------------------------------------------
// Factories and errors

std::shared_ptr<TObjectScriptlet> CreateComponentScriptlet(TCustomScript* AScript,
                                                           QObject* AComponent,
                                                           const QString& Name) {
  auto s = std::make_shared<TComponentScriptlet>(AScript, AComponent);
  // The component is tested before its name is read, so a null component is allowed at this point
  // and simply keeps the given name, even an empty one.
  s->SetName(Name.isEmpty() && AComponent ? AComponent->objectName() : Name);
  return s;
}

std::shared_ptr<TObjectScriptlet> CreateWinControlScriptlet(TCustomScript* AScript,
                                                            QWidget* AControl,
                                                            const QString& Name) {
  auto s = std::make_shared<TWinControlScriptlet>(AScript, AControl);
  s->SetName(Name.isEmpty() && AControl ? AControl->objectName() : Name);
  return s;
}

void ShowScriptError(const EScriptException& Error, QWidget* Owner, const QString& SourceName) {
  ShowParseError(ScriptParseError(Error, SourceName), Owner);
}
