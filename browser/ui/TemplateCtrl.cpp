/*
 * Gives template controls their Qt widgets, lays nested controls out down a parent, and turns
 * template elements into control objects. A control first hands its widget to SetWidget; the other
 * members of the layer then act on it through a guarded pointer and do nothing once it is gone,
 * except HookExit, which needs a live widget. ArrangeControls lets a nested control arrange its
 * own content before PlaceChild reads its height and moves the running y past it. The factory
 * looks an element's type up in one static table, and ElementFactory returns that same factory, so
 * nested elements are made the same way.
 */
#include "browser/ui/TemplateCtrl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <memory>

#include "browser/ui/TemplateKinds.h"
#include "directory/Xml.h"

// ---------------------------------------------------------------------------
// The widget layer

QWidget* WidgetOf(const TTemplateControl* Control) {
  // A cross-cast: the core base class does not know IWidgetControl, so the object's real type is
  // asked. A null Control also gives nullptr.
  auto* shown = dynamic_cast<const IWidgetControl*>(Control);
  return shown ? shown->Control() : nullptr;
}

template <class TBranch>
TWidgetControl<TBranch>::~TWidgetControl() {
  // A focused widget going away reports a focus change: no exit of a control
  // that is being destroyed.
  if (fWidget) QObject::disconnect(qApp, nullptr, fWidget, nullptr);
  this->fElements.Clear();
  // The guarded pointer is null when Qt has already deleted the widget along with its parent, so
  // the widget is not deleted twice.
  delete fWidget.data();
}

template <class TBranch>
void TWidgetControl<TBranch>::SetWidget(QWidget* Widget) {
  fWidget = Widget;
  // An explicitly hidden child stays hidden when its parent is shown, so PlaceControl has to show
  // it.
  Widget->hide();
  Widget->resize(Widget->sizeHint());
}

template <class TBranch>
void TWidgetControl<TBranch>::HookExit(bool ChangeFirst) {
  QWidget* w = fWidget;
  // The widget is the context object, so the connection ends with it, and the destructor can drop
  // the connection by naming the widget.
  QObject::connect(qApp, &QApplication::focusChanged, w,
                   [this, w, ChangeFirst](QWidget* old, QWidget* now) {
                     // The children count as inside: moving from a picker's tick box to its editor
                     // is no exit.
                     auto inside = [w](QWidget* x) { return x && (x == w || w->isAncestorOf(x)); };
                     // A window losing the focus is no exit.
                     if (!inside(old) || !now || inside(now)) return;
                     if (ChangeFirst) this->ControlChange();
                     this->ControlExit();
                   });
}

template <class TBranch>
ITemplateControlFactory* TWidgetControl<TBranch>::ElementFactory() const {
  return &TemplateControlFactory();
}

template <class TBranch>
void TWidgetControl<TBranch>::ApplyCommon(TCommonElement Which, int Value) {
  QWidget* w = fWidget;
  if (!w) return;
  // Red is in the low byte: 0xFF8000 gives red 0, green 128 and blue 255.
  const QColor colour(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
  switch (Which) {
    case TCommonElement::Height:
      w->resize(w->width(), Value);
      break;
    case TCommonElement::Width:
      w->resize(Value, w->height());
      break;
    case TCommonElement::Top:
      w->move(w->x(), Value);
      break;
    case TCommonElement::Left:
      w->move(Value, w->y());
      break;
    case TCommonElement::Color: {
      // Widgets paint their background with different roles (a panel Window, an edit Base, a
      // button Button), so the colour goes to the three of them. A plain child widget also needs
      // auto-fill to paint it.
      QPalette p = w->palette();
      for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        p.setColor(role, colour);
      w->setPalette(p);
      w->setAutoFillBackground(true);
      break;
    }
    case TCommonElement::FontColor: {
      QPalette p = w->palette();
      for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, colour);
      w->setPalette(p);
      break;
    }
    case TCommonElement::FontStyle: {
      QFont f = w->font();
      // The bits only add styles; a clear bit leaves what the font already has.
      if (Value & fsBold) f.setBold(true);
      if (Value & fsItalic) f.setItalic(true);
      if (Value & fsUnderline) f.setUnderline(true);
      if (Value & fsStrikeOut) f.setStrikeOut(true);
      w->setFont(f);
      break;
    }
    case TCommonElement::Enabled:
      w->setEnabled(Value != 0);
      break;
  }
}

template <class TBranch>
void TWidgetControl<TBranch>::SetControlName(const QString& Name) {
  if (fWidget) fWidget->setObjectName(Name);
}

template <class TBranch>
void TWidgetControl<TBranch>::FocusControl() {
  if (fWidget) fWidget->setFocus();
}

template <class TBranch>
void TWidgetControl<TBranch>::PlaceControl() {
  QWidget* w = fWidget;
  if (!w) return;
  QWidget* parent = WidgetOf(this->fParentControl);
  // Setting a parent hides the widget, so an unchanged parent is left alone and a new one is
  // followed by show. Without a parent the widget stays hidden, as it would otherwise open as a
  // window of its own.
  if (parent == w->parentWidget()) return;
  w->setParent(parent);
  if (parent) w->show();
}

template <class TBranch>
void TWidgetControl<TBranch>::StretchToParent() {
  QWidget* w = fWidget;
  if (!w || !w->parentWidget()) return;
  // Leaves the 8 pixel left margin of PlaceChild on both sides: a parent 300 wide gives 284.
  w->resize(w->parentWidget()->width() - 16, w->height());
}

namespace {

// The labels the arrangement made, so that arranging again replaces them.
const char* const kCaptionLabel = "templateCaptionLabel";

bool isHidden(TTemplateControl* c) {
  return dynamic_cast<TTemplateNoCtrl*>(c) != nullptr;
}

}  // namespace

template <class TBranch>
void TWidgetControl<TBranch>::ArrangeControls() {
  QWidget* w = fWidget;
  if (!w) return;
  // Direct children only: labels inside a nested panel belong to that panel's own pass. The
  // property tells caption labels from labels that are controls themselves.
  for (QLabel* l : w->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (l->property(kCaptionLabel).toBool()) delete l;
  }
  int y = 8;
  for (TTemplateElement* e : this->fElements) {
    if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
      for (TTemplateControl* c : a->Controls()) {
        if (isHidden(c)) continue;
        c->ArrangeControls();
        PlaceChild(c, y);
      }
    } else if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
      if (isHidden(c)) continue;
      c->ArrangeControls();
      // A control bound to an attribute is arranged inside but gets no row here; the branch above
      // places the controls an attribute holds.
      if (!c->TemplateAttribute()) PlaceChild(c, y);
    }
  }
  // Grows but does not shrink. Two controls 24 high without captions take y from 8 to 40 to 72, so
  // a panel 50 high becomes 72 and one 100 high stays.
  if (this->fAutoSizeY && w->height() < y) w->resize(w->width(), y);
}

template <class TBranch>
void TWidgetControl<TBranch>::PlaceChild(TTemplateControl* Child, int& y) {
  QWidget* cw = WidgetOf(Child);
  if (!Child->AutoArrange() || !cw) return;
  QString caption;
  // Buttons and check boxes show their own text, so they get no label. Others fall back from their
  // caption to the attribute's description, then to its name.
  if (!qobject_cast<QAbstractButton*>(cw)) {
    caption = Child->Caption();
    if (caption.isEmpty() && Child->TemplateAttribute()) {
      caption = Child->TemplateAttribute()->Description();
      if (caption.isEmpty()) caption = Child->TemplateAttribute()->Name();
    }
  }
  QWidget* parent = cw->parentWidget() ? cw->parentWidget() : fWidget.data();
  if (!caption.isEmpty()) {
    auto* label = new QLabel(caption + QLatin1Char(':'), parent);
    label->setProperty(kCaptionLabel, true);
    label->setBuddy(cw);
    label->resize(label->sizeHint());
    label->move(8, y);
    label->show();
    y += label->height() + 2;
  }
  // With y at 8 and a label 15 high, the control lands at 25; if it is 24 high, the next row
  // starts at 57.
  cw->move(8, y);
  // Must come before the height is read, so that y steps past the size the image ends up with.
  if (auto* image = dynamic_cast<TTemplateCtrlImage*>(Child)) image->SetAutoSize(true);
  y += cw->height() + 8;
}

// The member templates are defined in this file, so a further branch needs its line here as well
// as the extern one in the header.
template class TWidgetControl<TTemplateSVControl>;
template class TWidgetControl<TTemplateMVControl>;
template class TWidgetControl<TTemplateDriverControl>;

TResizeWatch::TResizeWatch(QWidget* Watched, std::function<void()> OnResize)
    : QObject(Watched), fOnResize(std::move(OnResize)) {
  // The watched widget is also the parent, which deletes this object; callers need not keep the
  // pointer.
  Watched->installEventFilter(this);
}

bool TResizeWatch::eventFilter(QObject* Object, QEvent* Event) {
  // The widget already has its new size here. The event is passed on, so the widget still handles
  // it.
  if (Event->type() == QEvent::Resize && Object == parent()) fOnResize();
  return QObject::eventFilter(Object, Event);
}

// ---------------------------------------------------------------------------
// Kinds and the factory

namespace {

template <class T>
TTemplateControl* make(TTemplateAttribute* Attribute) {
  return new T(Attribute);
}

}  // namespace

const QList<TTemplateControlClass>& TemplateControlClasses() {
  // Built once and not changed afterwards, so pointers to its entries stay valid and callers may
  // keep them.
  static const QList<TTemplateControlClass> classes = {
      {"edit", make<TTemplateCtrlEdit>},
      {"combo", make<TTemplateCtrlCombo>},
      {"combolist", make<TTemplateCtrlComboList>},
      {"combolookuplist", make<TTemplateCtrlComboLookupList>},
      {"image", make<TTemplateCtrlImage>},
      {"grid", make<TTemplateCtrlGrid>},
      {"button", make<TTemplateCtrlButton>},
      {"passwordbutton", make<TTemplateCtrlPasswordButton>},
      {"textarea", make<TTemplateCtrlTextArea>},
      {"checkbox", make<TTemplateCtrlCheckBox>},
      {"panel", make<TTemplateCtrlPanel>},
      {"tabbedpanel", make<TTemplateCtrlTabbedPanel>},
      {"date", make<TTemplateCtrlDate>},
      {"time", make<TTemplateCtrlTime>},
      {"datetime", make<TTemplateCtrlDateTime>},
      {"pickupdlg", make<TTemplateCtrlPickupDlg>},
      {"number", make<TTemplateCtrlNumber>},
      {"integer", make<TTemplateCtrlInteger>},
      {"label", make<TTemplateCtrlLabel>},
      {"list", make<TTemplateCtrlList>},
      {"listbox", make<TTemplateCtrlListBox>},
      {"loadbutton", make<TTemplateCtrlLoadButton>},
  };
  return classes;
}

const TTemplateControlClass* ControlClassByType(const QString& Kind) {
  for (const TTemplateControlClass& c : TemplateControlClasses())
    if (c.Create && Kind == QLatin1String(c.Kind)) return &c;
  return nullptr;
}

const TTemplateControlClass* DefaultControlClass(const TXmlNode* Element) {
  // Kept out of the table, so that no type word can select it by lookup.
  static const TTemplateControlClass hidden = {"", make<TTemplateNoCtrl>};
  const QString type = Element->AttributeValue(QStringLiteral("type"));
  if (type.isEmpty()) return &hidden;
  // Case is ignored for the three aliases alone: "Text" gives an edit, while "Combo" misses the
  // table's "combo" and ends as the hidden control.
  const QString lower = type.toLower();
  QString kind = type;
  if (lower == QLatin1String("text"))
    kind = QStringLiteral("edit");
  else if (lower == QLatin1String("boolean"))
    kind = QStringLiteral("checkbox");
  else if (lower == QLatin1String("jpeg"))
    kind = QStringLiteral("image");
  const TTemplateControlClass* c = ControlClassByType(kind);
  return c ? c : &hidden;
}

TTemplateControl* TTemplateControlFactory::CreateTemplateControl(TXmlNode* Element,
                                                                 TTemplateAttribute* Attribute) {
  if (!Element) return nullptr;
  const TTemplateControlClass* c =
      ControlClassByType(Element->AttributeValue(QStringLiteral("type")));
  if (!c) return nullptr;
  // Held by a unique_ptr while loading, so an exception from Load frees the control.
  std::unique_ptr<TTemplateControl> control(c->Create(Attribute));
  control->Load(Element);
  return control.release();
}

TTemplateControl* TTemplateControlFactory::CreateDefaultControl(TXmlNode* Element,
                                                                TTemplateAttribute* Attribute) {
  // Element must not be null. DefaultControlClass falls back to the hidden entry, so there is a
  // maker to call for an unknown type too.
  return DefaultControlClass(Element)->Create(Attribute);
}

TTemplateControlFactory& TemplateControlFactory() {
  static TTemplateControlFactory factory;
  return factory;
}
