#pragma once

// The widget side of the template controls: the layer every kind shares (its
// visible control, the common elements that set the widget, the layout of
// nested controls), the kind table and the factory that makes controls from
// template elements.
//
// Widgets are placed by absolute positions, as the templates give them or as
// ArrangeControls steps down the parent (caption label above, 8 pixels
// between controls); heights come from the widgets' size hints. A control owns
// its widget; nested widgets are children of their parent's.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "browser/EditMask.h"
#include "browser/TemplateControl.h"

// A template control that shows a widget; the core's controls know no widgets.
class IWidgetControl {
 public:
  virtual ~IWidgetControl() = default;
  // The visible control; nullptr before it is made.
  virtual QWidget* Control() const = 0;
};

// The visible control of a template control; nullptr for controls without one.
QWidget* WidgetOf(const TTemplateControl* Control);

// The layer a kind of one branch (TTemplateSVControl, TTemplateMVControl,
// TTemplateDriverControl) adds to it: the widget and the hooks of the base.
template <class TBranch>
class TWidgetControl : public TBranch, public IWidgetControl {
 public:
  explicit TWidgetControl(TTemplateAttribute* Attribute) : TBranch(Attribute) {}
  // The nested controls go first: their widgets are children of this one's.
  ~TWidgetControl() override;

  QWidget* Control() const override { return fWidget; }
  // The base layout: nested controls from the top, each below the last, with
  // a caption label above those that have a caption.
  void ArrangeControls() override;
  ITemplateControlFactory* ElementFactory() const override;

 protected:
  // Makes Widget the visible control (owned); hidden until placed.
  void SetWidget(QWidget* Widget);
  // Calls ControlExit (after ControlChange with ChangeFirst) when the focus
  // leaves the widget and its children for another widget of the application.
  void HookExit(bool ChangeFirst = false);

  void ApplyCommon(TCommonElement Which, int Value) override;
  void SetControlName(const QString& Name) override;
  void FocusControl() override;
  void PlaceControl() override;
  void StretchToParent() override;

  // Places a nested control at the running top y (ArrangeControls).
  void PlaceChild(TTemplateControl* Child, int& y);

  QPointer<QWidget> fWidget;
};

extern template class TWidgetControl<TTemplateSVControl>;
extern template class TWidgetControl<TTemplateMVControl>;
extern template class TWidgetControl<TTemplateDriverControl>;

// Calls a function whenever the watched widget is resized; lives as long as
// the widget.
class TResizeWatch : public QObject {
 public:
  TResizeWatch(QWidget* Watched, std::function<void()> OnResize);

 protected:
  bool eventFilter(QObject* Object, QEvent* Event) override;

 private:
  std::function<void()> fOnResize;
};

// A kind of the kind table.
struct TTemplateControlClass {
  const char* Kind;  // the `type` of a `control` element
  // Makes a control of the kind for an attribute (nullptr: outside one).
  TTemplateControl* (*Create)(TTemplateAttribute* Attribute);
};

// The kinds in their fixed order.
const QList<TTemplateControlClass>& TemplateControlClasses();
// The kind whose name is Kind exactly (lower case); nullptr for none or for a
// kind without a maker.
const TTemplateControlClass* ControlClassByType(const QString& Kind);
// The control of an `attribute` element without `control` children, by its
// `type`: none gives the hidden computed attribute; "text", "boolean", "jpeg"
// (any case) an edit, a check box, an image; another word the kind of that
// name, else the hidden computed attribute.
const TTemplateControlClass* DefaultControlClass(const TXmlNode* Element);

// Makes the controls of template elements.
class TTemplateControlFactory : public ITemplateControlFactory {
 public:
  // The kind of the element's `type`, loaded from the element; nullptr when it
  // names no kind.
  TTemplateControl* CreateTemplateControl(TXmlNode* Element,
                                          TTemplateAttribute* Attribute) override;
  // The default control of the element, with the defaults of its kind.
  TTemplateControl* CreateDefaultControl(TXmlNode* Element, TTemplateAttribute* Attribute) override;
};

// The factory every widget control makes its nested controls with.
TTemplateControlFactory& TemplateControlFactory();
