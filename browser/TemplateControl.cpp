/*
 * Builds the tree of template controls from XML and moves values between them and a directory
 * attribute. Load reads the common elements and fills fElements with nested attributes, controls
 * and script events. SetLdapAttribute then binds values, puts in defaults that name no attributes,
 * and ends in Read. After that the widgets drive it: ControlChange writes and notifies,
 * ControlExit validates and notifies, and both turn exceptions into a message plus a return of the
 * focus. The file-wide flag refocusing keeps that return from setting off another exit check.
 */
#include "browser/TemplateControl.h"

#include <QCoreApplication>

#include "browser/Params.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

QString TemplateEventTypes = QStringLiteral(
    "ONCLICK,ONDBLCLICK,ONKEYDOWN,ONKEYPRESS,ONKEYUP,ONCHANGE,ONMOUSEDOWN,ONMOUSEMOVE,ONMOUSEUP,"
    "ONRESIZE");

// Green stays in place while the outer bytes trade sides; the mask drops what the left shift
// pushes above bit 23. For 0xFF8000 the three terms are 0xFF, 0x8000 and 0x80000000, and the
// result is 0x0080FF.
int SwapRedBlue(int Color) {
  const unsigned c = unsigned(Color);
  return int(((c >> 16) + (c & 0xFF00u) + (c << 16)) & 0xFFFFFFu);
}

namespace {

// While a control takes the focus back for a failed check, the control the
// focus had gone to is not left: it never really had the focus.
bool refocusing = false;

// Member initialisers run before the constructor body, so saved holds the earlier state. Restoring
// that instead of false lets guards nest: an inner one ending does not lift the outer one.
struct Refocusing {
  bool saved = refocusing;
  Refocusing() { refocusing = true; }
  ~Refocusing() { refocusing = saved; }
  Refocusing(const Refocusing&) = delete;
  Refocusing& operator=(const Refocusing&) = delete;
};

// Looks for lower-case words anywhere in the text, so the separator does not matter: "bold,italic"
// gives 1 + 2 = 3. Unknown words add nothing.
int fontStyleOf(const QString& text) {
  int style = 0;
  if (text.contains(QLatin1String("bold"))) style |= fsBold;
  if (text.contains(QLatin1String("italic"))) style |= fsItalic;
  if (text.contains(QLatin1String("underline"))) style |= fsUnderline;
  if (text.contains(QLatin1String("strikeout"))) style |= fsStrikeOut;
  return style;
}

}  // namespace

// ---------------------------------------------------------------------------
// Base

TTemplateControl::TTemplateControl(TTemplateAttribute* Attribute) : fTemplateAttribute(Attribute) {}

TTemplateControl::~TTemplateControl() = default;

TLDAPSession* TTemplateControl::LdapSession() {
  // Once found, the session is kept even when another attribute is bound later; only
  // SetLdapSession replaces it.
  if (!fLdapSession && fLdapAttribute && fLdapAttribute->Entry())
    fLdapSession = fLdapAttribute->Entry()->Session();
  return fLdapSession;
}

// PlaceControl gets no argument, so the new parent has to be stored before the hook runs.
void TTemplateControl::SetParentControl(TTemplateControl* Parent) {
  fParentControl = Parent;
  PlaceControl();
}

// Goes through the direct children in document order, so a repeated element overrides the earlier
// one. A bad integer throws out of the loop; what was read before it stays applied and LoadParams
// is not reached.
void TTemplateControl::Load(TXmlNode* Element) {
  ITemplateControlFactory* factory = ElementFactory();
  for (int i = 0; i < Element->Count(); ++i) {
    TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    const QString& content = child->Content();
    if (tag == QLatin1String("regex")) {
      if (const TXmlNode* e = child->NodeByName(QStringLiteral("expression"), true))
        fRegex.setPattern(e->Content());
      if (const TXmlNode* m = child->NodeByName(QStringLiteral("errormessage"), true))
        fRegexMsg = m->Content();
    } else if (tag == QLatin1String("attribute")) {
      // The attribute is made even without a factory. fElements owns the attribute, and its
      // controls hang below it, which is why ForEachChild has to look inside attributes too.
      auto* attribute = new TTemplateAttribute(child, factory);
      fElements.Add(attribute);
      for (TTemplateControl* c : attribute->Controls()) c->SetParentControl(this);
    } else if (tag == QLatin1String("control")) {
      if (!factory) continue;
      if (TTemplateControl* c = factory->CreateTemplateControl(child, nullptr)) {
        fElements.Add(c);
        c->SetParentControl(this);
      }
    } else if (tag == QLatin1String("caption")) {
      if (IsUserLanguage(child)) fCaption = content;
    } else if (tag == QLatin1String("height")) {
      ApplyCommon(TCommonElement::Height, StrToIntChecked(content, tag));
      fAutoSizeY = false;
    } else if (tag == QLatin1String("width")) {
      ApplyCommon(TCommonElement::Width, StrToIntChecked(content, tag));
      // A fixed width takes this control out of the stretching in AdjustSizes; the controls nested
      // in it are still visited.
      fAutoSizeX = false;
    } else if (tag == QLatin1String("top")) {
      ApplyCommon(TCommonElement::Top, StrToIntChecked(content, tag));
      fAutoArrange = false;
    } else if (tag == QLatin1String("left")) {
      ApplyCommon(TCommonElement::Left, StrToIntChecked(content, tag));
      fAutoArrange = false;
    } else if (tag == QLatin1String("color")) {
      ApplyCommon(TCommonElement::Color, SwapRedBlue(StrToIntChecked(content, tag)));
    } else if (tag == QLatin1String("fontcolor")) {
      ApplyCommon(TCommonElement::FontColor, SwapRedBlue(StrToIntChecked(content, tag)));
    } else if (tag == QLatin1String("fontstyle")) {
      ApplyCommon(TCommonElement::FontStyle, fontStyleOf(content));
    } else if (tag == QLatin1String("enabled")) {
      // Only the exact text "false" has an effect; with anything else the widget keeps the state
      // it has.
      if (content == QLatin1String("false")) ApplyCommon(TCommonElement::Enabled, 0);
    } else if (tag == QLatin1String("name")) {
      fName = content;
      SetControlName(content);
    } else if (tag == QLatin1String("autosize")) {
      // The control keeps the size the template gives it in both directions.
      if (content == QLatin1String("false")) fAutoSizeX = fAutoSizeY = false;
    } else if (tag == QLatin1String("datacontrol")) {
      fDataControlName = content;
    } else if (tag == QLatin1String("event")) {
      const QString type = child->AttributeValue(QStringLiteral("type")).toUpper();
      // The test for an empty type is needed because contains() is true for an empty string. A
      // type written "onclick" matches, as it was put in upper case first.
      if (!type.isEmpty() && TemplateEventTypes.contains(type))
        fElements.Add(new TTemplateScriptEvent(this, child));
    }
  }
  // Runs last, so the kind's own reading finds the common settings already applied.
  LoadParams(Element);
}

// Goes one level deep only; a caller that wants the whole tree recurses itself, as AdjustSizes
// does. Script events match neither cast and are passed over.
void TTemplateControl::ForEachChild(const std::function<void(TTemplateControl*)>& Action) const {
  for (TTemplateElement* e : fElements) {
    if (auto* c = dynamic_cast<TTemplateControl*>(e)) {
      Action(c);
    } else if (auto* a = dynamic_cast<TTemplateAttribute*>(e)) {
      for (TTemplateControl* ac : a->Controls()) Action(ac);
    }
  }
}

// Each control is stretched before its own children are visited, because their width depends on
// the width it has just been given.
void TTemplateControl::AdjustSizes() {
  ForEachChild([](TTemplateControl* c) {
    if (c->AutoSizeX()) c->StretchToParent();
    c->AdjustSizes();
  });
}

TTemplateAttributeValue* TTemplateControl::DefaultValue(int Index) const {
  if (!fTemplateAttribute || Index < 0 || Index >= fTemplateAttribute->ValuesCount())
    return nullptr;
  return fTemplateAttribute->Values(Index);
}

int TTemplateControl::DefaultCount() const {
  return fTemplateAttribute ? fTemplateAttribute->ValuesCount() : 0;
}

// Both bounds are inclusive, so a control without defaults passes 0 and -1 and the loop does not
// run. NextParam moves p forward until it returns an empty name. Names differing only in letter
// case count as one, and the first spelling stays.
void TTemplateControl::CollectParams(QStringList& Params, int FirstDefault, int LastDefault) const {
  for (int i = FirstDefault; i <= LastDefault; ++i) {
    const TTemplateAttributeValue* v = DefaultValue(i);
    if (!v) continue;
    const QString text = v->AsString();
    qsizetype p = 0;
    for (QString name = NextParam(text, p); !name.isEmpty(); name = NextParam(text, p))
      if (!Params.contains(name, Qt::CaseInsensitive)) Params << name;
  }
}

// An empty text passes whatever the expression is. The match may lie anywhere in the text:
// "[0-9]+" accepts "ab1" unless the template anchors it. An invalid expression refuses every other
// text and shows its own error.
void TTemplateControl::CheckRegex(const QString& Text) {
  if (Text.isEmpty() || fRegex.pattern().isEmpty()) return;
  if (fRegex.isValid() && fRegex.match(Text).hasMatch()) return;
  FocusControl();
  QString message;
  if (!fRegex.isValid())
    message = fRegex.errorString();
  else if (!fRegexMsg.isEmpty())
    message = fRegexMsg;
  else
    message = QStringLiteral("Regexp validation failed!");
  throw Exception(message);
}

void TTemplateControl::ValidateRegex() {
  if (!fLdapAttribute || fRegex.pattern().isEmpty()) return;
  CheckRegex(fLdapAttribute->AsString());
}

void ShowTemplateError(const QString& Message) {
  vx::interaction().message(vx::MessageKind::Error, QCoreApplication::applicationName(), Message);
}

void ShowTemplateError(const std::exception& E) {
  ShowTemplateError(messageOf(E));
}

// The guard covers FocusControl, since moving the focus makes the control that had it report an
// exit; ControlExit then returns at once.
void TTemplateControl::ShowFailure(const std::exception& E) {
  ShowTemplateError(E);
  Refocusing guard;
  FocusControl();
}

void TTemplateControl::ControlChange() {
  if (fShowing) return;
  try {
    // The handler is told only after Write has succeeded; if Write throws, fChangeProc is skipped.
    Write();
    if (fChangeProc) fChangeProc(this);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void TTemplateControl::ControlExit() {
  if (refocusing) return;
  try {
    {
      // The inner block ends the guard before fExitProc runs, so exits caused by that handler are
      // checked as usual. When a check throws, unwinding ends it too, and ShowFailure raises its
      // own.
      Refocusing guard;  // the checks focus the control they refuse
      if (Edited()) {
        ValidateRegex();
        ValidateFormat();
      }
    }
    if (fExitProc) fExitProc(this);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// ---------------------------------------------------------------------------
// One value

const QStringList* TTemplateSVControl::GetParams() {
  // The list is stored only after collecting has succeeded, so after an unclosed parameter the
  // next call tries again. With defaults off an empty list is cached, so fUseDefaults must be set
  // before the first call.
  if (!fParams) {
    auto params = std::make_unique<QStringList>();
    if (fUseDefaults) CollectParams(*params, fControlIndex, fControlIndex);
    fParams = std::move(params);
  }
  return fParams.get();
}

void TTemplateSVControl::SetLdapAttribute(TLdapAttribute* Attribute) {
  fLdapAttribute = Attribute;
  fLdapValue = nullptr;
  if (Attribute->ValueCount() > fControlIndex) {
    fLdapValue = Attribute->Values(fControlIndex);
  } else {
    // Appending adds one value only, so the controls of an attribute must be bound in index order.
    // With one value present, index 1 gets the new one; with none, the count becomes 1 and the
    // check below throws.
    fLdapValue = Attribute->AddValue();
    TTemplateAttributeValue* def = fUseDefaults ? DefaultValue(fControlIndex) : nullptr;
    if (def && !HasParams(def->AsString())) SetValue(def);
  }
  if (Attribute->ValueCount() <= fControlIndex)
    throw Exception(QStringLiteral("Internal error: Control processed out of order!"));
  Read();
}

// The value this control edits, not the attribute's first: a second control's
// input was once left unchecked and the first value's fault pinned on it.
void TTemplateSVControl::ValidateRegex() {
  if (!fLdapValue || fRegex.pattern().isEmpty()) return;
  CheckRegex(fLdapValue->AsString());
}

// ---------------------------------------------------------------------------
// All values

const QStringList* TTemplateMVControl::GetParams() {
  if (!fParams) {
    auto params = std::make_unique<QStringList>();
    if (fUseDefaults) CollectParams(*params, 0, DefaultCount() - 1);
    fParams = std::move(params);
  }
  return fParams.get();
}

void TTemplateMVControl::SetLdapAttribute(TLdapAttribute* Attribute) {
  fLdapAttribute = Attribute;
  // Existing data wins over defaults. With three defaults and one stored value, the attribute
  // grows to three: value 0 stays, values 1 and 2 take their defaults unless these name
  // attributes.
  if (fUseDefaults) {
    for (int i = 0; i < DefaultCount(); ++i) {
      while (Attribute->ValueCount() <= i) Attribute->AddValue();
      TLdapAttributeData* value = Attribute->Values(i);
      const QString text = DefaultValue(i)->AsString();
      if (value->DataSize() == 0 && !HasParams(text)) value->SetAsString(text);
    }
  }
  Read();
}

void TTemplateMVControl::ValidateRegex() {
  if (!fLdapAttribute || fRegex.pattern().isEmpty()) return;
  for (int i = 0; i < fLdapAttribute->ValueCount(); ++i)
    CheckRegex(fLdapAttribute->Values(i)->AsString());
}

// ---------------------------------------------------------------------------
// Hidden computed attribute

void TTemplateNoCtrl::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  if (Event != etChange || !fLdapAttribute) return;
  for (int i = 0; i < DefaultCount(); ++i) {
    // The expansion is the value: a percent sign an attribute brought into it
    // ("50%") is text, not the start of another parameter.
    const QString text = FormatParams(DefaultValue(i)->AsString(), Attribute->Entry());
    // Values are added to match the defaults only when binding with fUseDefaults, so there may be
    // fewer of them. The surplus defaults are dropped here rather than appended.
    if (i >= fLdapAttribute->ValueCount()) continue;
    fLdapAttribute->Values(i)->SetAsString(text);
    // Called once for each value written, even when the new text equals the old one.
    if (fChangeProc) fChangeProc(this);
  }
}
