#pragma once

// Template controls: what binds one control of a template panel to the values
// of a directory attribute. The base and its branches live here, without
// widgets: the common elements of a `control`, the binding to values, default
// values and the attributes they name, validation and the change and exit
// handling. The control kinds are widgets of the ui layer
// (browser/ui/TemplateCtrl.h); they answer the widget hooks below.
//
// The k-th control of an attribute edits value k. A one-value control binds
// that value; an all-values control edits every value; the hidden computed
// attribute has no widget and only recomputes its defaults; a driver control
// (the entry-picker button) fills another control and has no value.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "browser/Templates.h"

class QWidget;
class TLDAPSession;
class TLdapAttribute;
class TLdapAttributeData;
class TXmlNode;

// etChange: an attribute the control depends on has changed; etUpdate: the
// control that edits an attribute was left.
enum TEventType { etChange, etUpdate };

// The event names an `event` element may carry (upper case, comma separated).
extern QString TemplateEventTypes;

using TTemplateNotify = std::function<void(TTemplateControl* Sender)>;
using TTemplateElementList = TTemplateObjectList<TTemplateElement>;

// The common elements that set something of the widget.
enum class TCommonElement { Height, Width, Top, Left, Color, FontColor, FontStyle, Enabled };
// Bits of TCommonElement::FontStyle.
enum TFontStyleBits : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A colour number written red, green, blue (HTML order) in the platform's
// order (red in the lowest byte), kept to 24 bits.
[[nodiscard]] int SwapRedBlue(int Color);

// Shows the message of a failure that a control's handling met, in an error
// box through the interaction.
void ShowTemplateError(const std::exception& E);
void ShowTemplateError(const QString& Message);

class TTemplateControl : public TTemplateElement {
 public:
  explicit TTemplateControl(TTemplateAttribute* Attribute);
  ~TTemplateControl() override;

  // The visible control; nullptr for controls without one.
  virtual QWidget* Control() const { return nullptr; }
  TTemplateAttribute* TemplateAttribute() const { return fTemplateAttribute; }
  TLdapAttribute* LdapAttribute() const { return fLdapAttribute; }
  // The stored session; without one, the session of the bound attribute's
  // entry, which is then kept.
  TLDAPSession* LdapSession();
  void SetLdapSession(TLDAPSession* Session) { fLdapSession = Session; }

  // The value number the control edits.
  int ControlIndex() const { return fControlIndex; }
  void SetControlIndex(int value) { fControlIndex = value; }
  // Whether the template's defaults are applied and recomputed (the panel
  // decides per build); set before binding.
  bool UseDefaults() const { return fUseDefaults; }
  void SetUseDefaults(bool value) { fUseDefaults = value; }

  // Called after the control wrote a change, and after it was left and
  // validated.
  const TTemplateNotify& OnChange() const { return fChangeProc; }
  const TTemplateNotify& OnExit() const { return fExitProc; }
  virtual void SetOnChange(TTemplateNotify Handler) { fChangeProc = std::move(Handler); }
  virtual void SetOnExit(TTemplateNotify Handler) { fExitProc = std::move(Handler); }

  // The control this one is nested in. Setting it places the visible control
  // into the parent's; nullptr takes it off its parent.
  TTemplateControl* ParentControl() const { return fParentControl; }
  void SetParentControl(TTemplateControl* Parent);

  // Nested attributes, controls and script events in document order (owned).
  TTemplateElementList& Elements() { return fElements; }
  const TTemplateElementList& Elements() const { return fElements; }

  bool AutoSizeX() const { return fAutoSizeX; }
  void SetAutoSizeX(bool value) { fAutoSizeX = value; }
  bool AutoSizeY() const { return fAutoSizeY; }
  void SetAutoSizeY(bool value) { fAutoSizeY = value; }
  bool AutoArrange() const { return fAutoArrange; }
  void SetAutoArrange(bool value) { fAutoArrange = value; }
  const QString& Caption() const { return fCaption; }
  const QString& Name() const { return fName; }
  // The name of the control this one fills (buttons).
  const QString& DataControlName() const { return fDataControlName; }
  TTemplateControl* DataControl() const { return fDataControl; }
  virtual void SetDataControl(TTemplateControl* Control) { fDataControl = Control; }
  const QRegularExpression& Regex() const { return fRegex; }
  const QString& RegexMessage() const { return fRegexMsg; }

  // The names of the attributes whose change makes the control recompute its
  // default value (owned by the control); nullptr for none. Throws
  // "Invalid (Unclosed) parameter!".
  const QStringList* Params() { return GetParams(); }
  virtual const QStringList* GetParams() = 0;

  // Binds the entry's attribute and shows it.
  virtual void SetLdapAttribute(TLdapAttribute* Attribute) = 0;
  // Reads the common child elements, then the kind's own (LoadParams).
  // Throws "Invalid value %s for <%s>!" for a bad integer.
  void Load(TXmlNode* Element);
  virtual void LoadParams(TXmlNode* Element) = 0;
  // Throw the message to show when the text is refused; the control has the
  // focus then.
  virtual void ValidateFormat() {}
  virtual void ValidateRegex();
  // Whether what the control shows differs from the value it read: a stored
  // value the user did not change is not checked when the control is left.
  [[nodiscard]] virtual bool Edited() const { return true; }
  // Lays out the nested controls.
  virtual void ArrangeControls() {}
  // Stretches the nested controls that size with their parent, recursively.
  void AdjustSizes();
  virtual void EventProc(TLdapAttribute* Attribute, TEventType Event) = 0;
  virtual void SetValue(TTemplateAttributeValue* Value) = 0;
  virtual void Read() = 0;
  virtual void Write() = 0;

  // The handlers the kinds hook on their widgets. Nothing is thrown out of
  // them: a failure is shown and the control gets the focus back.
  // Change: Write, then OnChange; nothing while the kind shows the bound
  // value (fShowing).
  void ControlChange();
  // Exit: ValidateRegex and ValidateFormat when Edited, then OnExit.
  void ControlExit();

  // Makes the controls of nested `attribute` and `control` elements; nullptr
  // makes none.
  virtual ITemplateControlFactory* ElementFactory() const { return nullptr; }

  // Each nested control of Elements, the controls of nested attributes
  // included, in document order.
  void ForEachChild(const std::function<void(TTemplateControl*)>& Action) const;

 protected:
  // Widget hooks, answered by the ui layer.
  virtual void ApplyCommon(TCommonElement Which, int Value) {
    (void)Which;
    (void)Value;
  }
  virtual void SetControlName(const QString& Name) { (void)Name; }
  virtual void FocusControl() {}
  // The parent control changed: place the widget into the parent's (or off).
  virtual void PlaceControl() {}
  // AdjustSizes of a child: width of the parent's client area less 16.
  virtual void StretchToParent() {}

  // Checks one text against the expression; throws the validation message.
  void CheckRegex(const QString& Text);
  // The parameter names of the texts of these default values, each once.
  void CollectParams(QStringList& Params, int FirstDefault, int LastDefault) const;
  // The template attribute's default number Index; nullptr when there is none.
  TTemplateAttributeValue* DefaultValue(int Index) const;
  int DefaultCount() const;
  // Shows a failure of a handler and gives the control the focus back.
  void ShowFailure(const std::exception& E);

  TTemplateAttribute* fTemplateAttribute;
  TLdapAttribute* fLdapAttribute = nullptr;
  TLDAPSession* fLdapSession = nullptr;
  int fControlIndex = 0;
  bool fUseDefaults = false;
  TTemplateNotify fChangeProc;
  TTemplateNotify fExitProc;
  TTemplateControl* fParentControl = nullptr;
  TTemplateElementList fElements{true};
  bool fAutoSizeX = true;
  bool fAutoSizeY = true;
  bool fAutoArrange = true;
  QString fCaption;
  QString fName;
  QString fDataControlName;
  TTemplateControl* fDataControl = nullptr;
  QRegularExpression fRegex;
  QString fRegexMsg;
  // Set by a kind's Read while its widget takes the bound value: the change
  // the widget reports for that is no edit. A value the widget cannot hold
  // as it is (a mask shorter than the text, bytes that are no UTF-8) would
  // otherwise be stored back cut or changed.
  bool fShowing = false;
};

// A control that edits one value: value number ControlIndex of the attribute.
class TTemplateSVControl : public TTemplateControl {
 public:
  using TTemplateControl::TTemplateControl;
  // The bound value; nullptr until bound.
  TLdapAttributeData* LdapValue() const { return fLdapValue; }
  const QStringList* GetParams() override;
  // Binds value ControlIndex, appending an empty one (and applying a default
  // without parameters) when the attribute has none. Throws "Internal error:
  // Control processed out of order!" when that is not value ControlIndex.
  void SetLdapAttribute(TLdapAttribute* Attribute) override;
  // Checks the bound value.
  void ValidateRegex() override;

 protected:
  TLdapAttributeData* fLdapValue = nullptr;
  std::unique_ptr<QStringList> fParams;
};

// A control that edits every value of the attribute.
class TTemplateMVControl : public TTemplateControl {
 public:
  using TTemplateControl::TTemplateControl;
  const QStringList* GetParams() override;
  // With UseDefaults the attribute gains a value per default, and empty ones
  // take a default without parameters.
  void SetLdapAttribute(TLdapAttribute* Attribute) override;
  // Checks every non-empty value; the first that fails throws.
  void ValidateRegex() override;

 protected:
  std::unique_ptr<QStringList> fParams;
};

// A hidden attribute whose values are computed from other attributes.
class TTemplateNoCtrl : public TTemplateMVControl {
 public:
  using TTemplateMVControl::TTemplateMVControl;
  void LoadParams(TXmlNode*) override {}
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
  // etChange: value i takes default i expanded from the changed attribute's
  // entry; what the attributes put in is not scanned again.
  void EventProc(TLdapAttribute* Attribute, TEventType Event) override;
};

// A control that fills another one and has no value of its own.
class TTemplateDriverControl : public TTemplateControl {
 public:
  using TTemplateControl::TTemplateControl;
  const QStringList* GetParams() override { return nullptr; }
  void SetLdapAttribute(TLdapAttribute* Attribute) override { fLdapAttribute = Attribute; }
  void SetValue(TTemplateAttributeValue*) override {}
  void Read() override {}
  void Write() override {}
};
