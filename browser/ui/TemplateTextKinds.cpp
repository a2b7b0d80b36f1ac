// The text, choice and picture kinds.
#include <QCollator>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QScopedValueRollback>
#include <algorithm>

#include "browser/Params.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
#include "platform/Exception.h"
#include "platform/StrToInt.h"

namespace {

// The combo kinds compare these names with Name() directly, so the match is exact and
// case-sensitive.
const QString kItems = QStringLiteral("items");
const QString kItem = QStringLiteral("item");

// The text the control shows for default 0 after Attribute changed; a null
// string when there is nothing to recompute.
QString computedDefault(const TTemplateAttribute* Template, TLdapAttribute* Attribute,
                        TEventType Event, int Index = 0) {
  // An Index past the defaults returns early: with no defaults 0 <= 0 holds, so Values(Index) is
  // never reached out of range.
  if (Event != etChange || !Template || Template->ValuesCount() <= Index) return QString();
  QString text = FormatParams(Template->Values(Index)->AsString(), Attribute->Entry());
  // Callers read a null string as "leave the control alone". A default that now works out to
  // nothing must therefore be empty but not null, or the old text would stay in the control.
  if (text.isNull()) text = QStringLiteral("");
  return text;
}

// Ends the calling check by throwing, so callers move the focus first. Both arguments go in with
// one arg() call, so a "%2" typed by the user is shown as typed and not replaced.
[[noreturn]] void notValid(const QString& text, const char* what) {
  throw Exception(QStringLiteral("\"%1\" is not a valid %2!").arg(text, QLatin1String(what)));
}

}  // namespace

// ---------------------------------------------------------------------------
// edit, number, integer

TTemplateCtrlEdit::TTemplateCtrlEdit(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fEdit(new QLineEdit) {
  SetWidget(fEdit);
  // textChanged also fires for setText(), so text set by the program reaches ControlChange() too.
  // The edit is the context object, which ends the connection together with the widget.
  QObject::connect(fEdit, &QLineEdit::textChanged, fEdit, [this] { ControlChange(); });
  HookExit();
}

void TTemplateCtrlEdit::LoadParams(TXmlNode* Element) {
  if (const TXmlNode* m = Element->NodeByName(QStringLiteral("editmask"), true)) {
    // The translated mask is kept as well as applied, because Text() needs it again to turn the
    // displayed text back into a value.
    fMask = TranslateEditMask(m->Content());
    fEdit->setInputMask(fMask.InputMask);
  }
}

QString TTemplateCtrlEdit::Text() const {
  if (fMask.InputMask.isEmpty()) return fEdit->text();
  const QString& m = fMask.InputMask;
  // displayText() keeps the blanks in their places, while text() would drop them and lose the
  // positions the mask relies on. The last character of the mask is passed as the blank: for
  // "000;_" that is "_".
  return MaskedValue(fMask, fEdit->displayText(), m[m.size() - 1]);
}

void TTemplateCtrlEdit::SetValue(TTemplateAttributeValue* Value) {
  // setText() clears the modified flag, so a value set here can still be replaced by a recomputed
  // default in EventProc().
  fEdit->setText(Value->AsString());
}

void TTemplateCtrlEdit::Read() {
  if (!fLdapValue) return;
  // setText() fires textChanged and so ControlChange(). The flag is true during that call and gets
  // its former state back on every way out, an exception included.
  const QScopedValueRollback<bool> showing(fShowing, true);
  fEdit->setText(fLdapValue->AsString());
  // The text is taken back from the edit and not from the value, since an input mask may have
  // changed it on the way in.
  fReadText = fEdit->text();
}

void TTemplateCtrlEdit::Write() {
  if (fLdapValue) fLdapValue->SetAsString(Text());
}

void TTemplateCtrlEdit::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const QString text = computedDefault(fTemplateAttribute, Attribute, Event);
  // isModified() turns true only when the user edits. Until then the field follows the attributes
  // its default is built from; after that the typed text stays.
  if (!text.isNull() && !fEdit->isModified()) fEdit->setText(text);
}

void TTemplateCtrlNumber::ValidateFormat() {
  const QString text = fEdit->text();
  if (text.isEmpty()) return;
  QLocale locale;
  // Without this option an English locale would take "1,234" as 1234; now it is refused. The
  // decimal sign is still that of the default locale.
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  locale.toDouble(text, &ok);
  if (ok) return;
  FocusControl();
  notValid(text, "number");
}

void TTemplateCtrlInteger::ValidateFormat() {
  const QString text = fEdit->text();
  int value = 0;
  // Empty text passes, as in the number kind, so a field can be left blank. The parsed value is
  // dropped: only the success of the parse counts, and Write() stores the text itself.
  if (text.isEmpty() || vx::tryStrToInt(text, value)) return;
  FocusControl();
  notValid(text, "integer number");
}

// ---------------------------------------------------------------------------
// textarea

TTemplateCtrlTextArea::TTemplateCtrlTextArea(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fMemo(new QPlainTextEdit) {
  fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetWidget(fMemo);
  fMemo->resize(fMemo->width(), 89);
  QObject::connect(fMemo, &QPlainTextEdit::textChanged, fMemo, [this] {
    // fText must take over the memo's new content before ControlChange() runs, because Write()
    // reads fText and not the memo.
    fText.Changed(fMemo);
    ControlChange();
  });
  HookExit();
}

void TTemplateCtrlTextArea::setText(const QString& Text) {
  if (Text != fText.Text()) fText.Show(fMemo, Text);
  // Done even when the text was already the same. EventProc() uses this flag to tell the user's
  // typing from text set by the program, so every text set here has to leave it cleared.
  fMemo->document()->setModified(false);
}

void TTemplateCtrlTextArea::SetValue(TTemplateAttributeValue* Value) {
  setText(Value->AsString());
}

void TTemplateCtrlTextArea::Read() {
  if (!fLdapValue) return;
  const QScopedValueRollback<bool> showing(fShowing, true);
  setText(fLdapValue->AsString());
  // The text comes from fText, the same source Write() uses, so both see the same form of it.
  fReadText = fText.Text();
}

void TTemplateCtrlTextArea::Write() {
  if (fLdapValue) fLdapValue->SetAsString(fText.Text());
}

void TTemplateCtrlTextArea::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const QString text = computedDefault(fTemplateAttribute, Attribute, Event);
  if (!text.isNull() && !fMemo->document()->isModified()) setText(text);
}

// ---------------------------------------------------------------------------
// label

TTemplateCtrlLabel::TTemplateCtrlLabel(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fLabel(new QLabel) {
  SetWidget(fLabel);
}

void TTemplateCtrlLabel::LoadParams(TXmlNode* Element) {
  if (const TXmlNode* t = Element->NodeByName(QStringLiteral("text"), true)) {
    fLabel->setText(t->Content());
    fLabel->resize(fLabel->sizeHint());
    // A text in the template makes the label a constant: Read() and EventProc() then leave it
    // alone, whatever the attribute holds.
    fFixedText = true;
  }
}

void TTemplateCtrlLabel::Read() {
  if (fFixedText || !fLdapValue) return;
  fLabel->setText(fLdapValue->AsString());
  // The label only grows in width and keeps its height. At 100 wide, a text that needs 140 widens
  // it to 140, and one that needs 60 leaves it at 100.
  fLabel->resize(std::max(fLabel->width(), fLabel->sizeHint().width()), fLabel->height());
}

void TTemplateCtrlLabel::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const QString text = computedDefault(fTemplateAttribute, Attribute, Event);
  if (!fFixedText && !text.isNull()) fLabel->setText(text);
}

// ---------------------------------------------------------------------------
// combo

TTemplateCtrlCombo::TTemplateCtrlCombo(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fCombo(new QComboBox) {
  // This has to come before the connections below, since lineEdit() is null while a combo box is
  // not editable.
  fCombo->setEditable(true);
  // Pressing Enter on a typed text would otherwise add it to the list of the template's items.
  fCombo->setInsertPolicy(QComboBox::NoInsert);
  SetWidget(fCombo);
  // textEdited and activated fire only for the user's actions. That is why Read() needs no
  // fShowing guard here, and why SetValue() and EventProc() call ControlChange() themselves.
  QObject::connect(fCombo->lineEdit(), &QLineEdit::textEdited, fCombo, [this] { ControlChange(); });
  QObject::connect(fCombo, &QComboBox::activated, fCombo, [this] { ControlChange(); });
  HookExit();
}

void TTemplateCtrlCombo::LoadParams(TXmlNode* Element) {
  const TXmlNode* items = Element->NodeByName(kItems, true);
  if (!items) return;
  for (int i = 0; i < items->Count(); ++i) {
    const TXmlNode* item = items->GetNodes(i);
    if (item->Name() == kItem) fCombo->addItem(item->Content());
  }
  // Qt selects the first item added to an empty combo box and shows its text. Left there, it would
  // look like a value, and Write() would store it.
  fCombo->setEditText(QString());
}

void TTemplateCtrlCombo::SetValue(TTemplateAttributeValue* Value) {
  fCombo->setEditText(Value->AsString());
  ControlChange();
}

void TTemplateCtrlCombo::Read() {
  if (fLdapValue) fCombo->setEditText(fLdapValue->AsString());
}

void TTemplateCtrlCombo::Write() {
  if (fLdapValue) fLdapValue->SetAsString(fCombo->currentText());
}

void TTemplateCtrlCombo::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const QString text = computedDefault(fTemplateAttribute, Attribute, Event);
  if (text.isNull()) return;
  // The recomputed text replaces the current one whether or not the user typed it; there is no
  // modified check as in the edit kind.
  fCombo->setEditText(text);
  ControlChange();
  ControlExit();
}

// ---------------------------------------------------------------------------
// combolist, combolookuplist

TTemplateCtrlComboList::TTemplateCtrlComboList(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fCombo(new QComboBox) {
  SetWidget(fCombo);
  QObject::connect(fCombo, &QComboBox::activated, fCombo, [this] { ControlChange(); });
  HookExit();
}

// The caption is what the user sees; the value travels as item data, which FindItem() searches and
// Write() stores.
void TTemplateCtrlComboList::AddItem(const QString& Caption, const QString& Value) {
  fCombo->addItem(Caption, Value);
}

void TTemplateCtrlComboList::LoadParams(TXmlNode* Element) {
  const TXmlNode* items = Element->NodeByName(kItems, true);
  if (!items) return;
  for (int i = 0; i < items->Count(); ++i) {
    const TXmlNode* item = items->GetNodes(i);
    if (item->Name() != kItem) continue;
    const TXmlNode* caption = item->NodeByName(QStringLiteral("caption"), true, UserLanguage);
    const TXmlNode* value = item->NodeByName(QStringLiteral("value"), true);
    const QString v = value ? value->Content() : QString();
    // An item without a caption shows its value: a lone value "7" is listed as "7". An item
    // without a value keeps its caption and carries an empty value.
    AddItem(caption ? caption->Content() : v, v);
  }
  // Undoes Qt's selection of the first item. Write() skips index -1, so a list in which nothing
  // was chosen does not store its first item.
  fCombo->setCurrentIndex(-1);
}

// Searches the values, not the captions, from the end, so the last of several equal values wins:
// for "a" in a, b, a the result is 2. Returns -1 when none matches.
int TTemplateCtrlComboList::FindItem(const QString& Text) const {
  for (int i = fCombo->count() - 1; i >= 0; --i)
    if (QString::localeAwareCompare(fCombo->itemData(i).toString(), Text) == 0) return i;
  return -1;
}

void TTemplateCtrlComboList::SetValue(TTemplateAttributeValue* Value) {
  fCombo->setCurrentIndex(FindItem(Value->AsString()));
  ControlChange();
}

void TTemplateCtrlComboList::Read() {
  // A stored value that is not in the list clears the selection. Write() then does nothing, so the
  // unknown value survives until the user picks an item.
  if (fLdapValue) fCombo->setCurrentIndex(FindItem(fLdapValue->AsString()));
}

void TTemplateCtrlComboList::Write() {
  if (fLdapValue && fCombo->currentIndex() >= 0)
    fLdapValue->SetAsString(fCombo->currentData().toString());
}

void TTemplateCtrlComboList::EventProc(TLdapAttribute* Attribute, TEventType Event) {
  const QString text = computedDefault(fTemplateAttribute, Attribute, Event);
  if (text.isNull()) return;
  // A drop-down list takes a text by selecting the item of that caption.
  const int i = fCombo->findText(text, Qt::MatchFixedString);
  // The search ignores case, so "sales" selects "Sales". Without a match the selection stays as it
  // was, though the change and exit steps below still run.
  if (i >= 0) fCombo->setCurrentIndex(i);
  ControlChange();
  ControlExit();
}

TTemplateCtrlComboLookupList::TTemplateCtrlComboLookupList(TTemplateAttribute* Attribute)
    : TTemplateCtrlComboList(Attribute) {}

// Replaces the item reading of the base class: only the search settings are gathered here, and the
// items come from the directory in SetLdapAttribute().
void TTemplateCtrlComboLookupList::LoadParams(TXmlNode* Element) {
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    const QString& content = child->Content();
    if (tag == QLatin1String("filter"))
      fSearchFilter = content;
    else if (tag == QLatin1String("base"))
      fBase = content;
    else if (tag == QLatin1String("displayattribute"))
      fDisplayAttribute = content;
    else if (tag == QLatin1String("valueattribute"))
      fValueAttribute = content;
    else if (tag == QLatin1String("scope")) {
      // These are the LDAP scope numbers: the base entry alone, one level below it, or the whole
      // subtree. Any other text leaves fScope unchanged.
      if (content == QLatin1String("base"))
        fScope = 0;
      else if (content == QLatin1String("one"))
        fScope = 1;
      else if (content == QLatin1String("sub"))
        fScope = 2;
    } else if (tag == QLatin1String("sorted")) {
      // The tag alone switches sorting on; its content is not read.
      fSorted = true;
    }
  }
}

// The items were once filled after the binding, so a default value found no
// item and was lost; they come first now.
void TTemplateCtrlComboLookupList::SetLdapAttribute(TLdapAttribute* Attribute) {
  fLdapAttribute = Attribute;
  // Without a session there is no search, and the binding goes on with the list as it stands.
  if (TLDAPSession* session = LdapSession()) fillItems(session);
  TTemplateCtrlComboList::SetLdapAttribute(Attribute);
}

void TTemplateCtrlComboLookupList::fillItems(TLDAPSession* Session) {
  // Filter and base fall back only when the template left them empty. The results stay in the
  // fields, so a later binding finds them already set.
  if (fSearchFilter.isEmpty())
    fSearchFilter = QStringLiteral(
        "(|(&(objectCategory=person)(objectClass=user))(objectCategory=organizationalUnit))");
  if (fBase.isEmpty()) fBase = Session->Base;
  // Attribute names in LDAP ignore case, so "cn" and "CN" are asked for once.
  QStringList attrs;
  for (const QString& a : {fDisplayAttribute, fValueAttribute})
    if (!a.isEmpty() && !attrs.contains(a, Qt::CaseInsensitive)) attrs << a;
  // Only the DNs when no attribute is named.
  if (attrs.isEmpty()) attrs << QStringLiteral("1.1");
  TLdapEntryList entries(true);
  Session->Search(fSearchFilter, fBase, fScope, attrs, false, &entries);

  // A missing or valueless attribute gives a null string, so the entry is still listed, with an
  // empty caption or value.
  auto firstValue = [](TLdapEntry* e, const QString& name) {
    const TLdapAttribute* a = e->Attributes()->AttributeOf(name);
    return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
  };
  QList<std::pair<QString, QString>> items;
  items.reserve(entries.Count());
  for (TLdapEntry* e : entries) {
    try {
      const QString shown =
          fDisplayAttribute.isEmpty() ? e->dn() : firstValue(e, fDisplayAttribute);
      // An unnamed attribute stands for the DN. With "cn" shown and no value attribute, the user
      // sees the name and the DN is stored. With both unnamed the comparison is equal, and the DN
      // serves as both.
      QString value;
      if (fValueAttribute.compare(fDisplayAttribute, Qt::CaseInsensitive) == 0)
        value = shown;
      else
        value = fValueAttribute.isEmpty() ? e->dn() : firstValue(e, fValueAttribute);
      items.append({shown, value});
    } catch (const std::exception&) {
      // An entry that cannot be shown is left out.
    }
  }
  if (fSorted) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts by caption without regard to case; entries with equal captions keep the order of the
    // search result.
    std::stable_sort(items.begin(), items.end(), [&collator](const auto& a, const auto& b) {
      return collator.compare(a.first, b.first) < 0;
    });
  }
  // Emptied first, so that binding again does not list the entries twice.
  fCombo->clear();
  for (const auto& [shown, value] : items) AddItem(shown, value);
  fCombo->setCurrentIndex(-1);
}

// ---------------------------------------------------------------------------
// checkbox

namespace {

// A box the user ticks and unticks; only the program greys it.
class TwoStateCheckBox : public QCheckBox {
 protected:
  void nextCheckState() override {
    // Qt turns tristate on once a box is set to PartiallyChecked, and its own click handling could
    // then bring the grey state back. Here a click on a grey box ticks it, and later clicks switch
    // between ticked and unticked.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
};

}  // namespace

TTemplateCtrlCheckBox::TTemplateCtrlCheckBox(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fCheckBox(new TwoStateCheckBox) {
  if (Attribute)
    fCheckBox->setText(Attribute->Description().isEmpty() ? Attribute->Name()
                                                          : Attribute->Description());
  SetWidget(fCheckBox);
  // stateChanged also fires for changes made by the program, which is why Read() raises fShowing.
  QObject::connect(fCheckBox, &QCheckBox::stateChanged, fCheckBox, [this] { ControlChange(); });
}

void TTemplateCtrlCheckBox::LoadParams(TXmlNode* Element) {
  if (!fCaption.isEmpty()) fCheckBox->setText(fCaption);
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("true")) {
      fTrue = child->Content();
    } else if (tag == QLatin1String("false")) {
      fFalse = child->Content();
    } else if (tag == QLatin1String("value")) {
      fTrue = child->Content();
      // With a "value" tag the box stands for the presence of that one value among all values of
      // the attribute, and no longer for the text of a single value.
      fMultivalue = true;
    }
  }
  fCheckBox->resize(fCheckBox->sizeHint());
}

// With "Y" as true and "N" as false, "Y" ticks the box, "N" unticks it and anything else, empty
// text included, greys it. In multivalue mode nothing is grey: what is not fTrue is unticked.
Qt::CheckState TTemplateCtrlCheckBox::StateOf(const QString& Text) const {
  if (Text == fTrue) return Qt::Checked;
  if (fMultivalue || Text == fFalse) return Qt::Unchecked;
  return Qt::PartiallyChecked;
}

void TTemplateCtrlCheckBox::SetValue(TTemplateAttributeValue* Value) {
  fCheckBox->setCheckState(StateOf(Value->AsString()));
  // The signal fires only when the state changes. A default that means unticked leaves a new box
  // as it is, so without this direct call it would never be stored.
  Write();
}

void TTemplateCtrlCheckBox::Read() {
  if (!fLdapValue) return;
  const QScopedValueRollback<bool> showing(fShowing, true);
  if (!fMultivalue) {
    fCheckBox->setCheckState(StateOf(fLdapValue->AsString()));
    return;
  }
  // The empty value the binding appended is never written.
  if (fLdapValue->DataSize() == 0 && fLdapValue->ModOp() == ModOpAdd)
    fLdapValue->SetModOp(ModOpAbsent);
  // Looks through the whole attribute, because the wanted value need not be the one this control
  // is bound to.
  const int i = fLdapAttribute ? fLdapAttribute->IndexOf(fTrue) : -1;
  fCheckBox->setCheckState(i >= 0 ? StateOf(fLdapAttribute->Values(i)->AsString()) : Qt::Unchecked);
}

void TTemplateCtrlCheckBox::Write() {
  if (!fLdapValue) return;
  const Qt::CheckState state = fCheckBox->checkState();
  if (fMultivalue) {
    if (!fLdapAttribute) return;
    if (state == Qt::Checked) {
      // The check keeps a second Write() from adding the same value twice.
      if (fLdapAttribute->IndexOf(fTrue) < 0) fLdapAttribute->AddValue(fTrue);
    } else if (state == Qt::Unchecked) {
      fLdapAttribute->DeleteValue(fTrue);
    }
    return;
  }
  // A grey box writes nothing, so a value that is neither fTrue nor fFalse is kept until the user
  // clicks.
  if (state == Qt::Checked)
    fLdapValue->SetAsString(fTrue);
  else if (state == Qt::Unchecked)
    fLdapValue->SetAsString(fFalse);
}

// ---------------------------------------------------------------------------
// image

TTemplateCtrlImage::TTemplateCtrlImage(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fPicture(new QLabel) {
  fPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetWidget(fPicture);
  fPicture->resize(105, 105);
}

bool TTemplateCtrlImage::show(const QByteArray& Bytes) {
  QImage image;
  // Decoding goes into a local image first. On failure the fields are untouched, and the former
  // picture and its bytes still belong together.
  if (Bytes.isEmpty() || !image.loadFromData(Bytes)) return false;
  // The original bytes are kept beside the image so that Write() stores exactly them, with no loss
  // from encoding again.
  fBytes = Bytes;
  fImage = image;
  refresh();
  return true;
}

void TTemplateCtrlImage::refresh() {
  if (fImage.isNull()) {
    fPicture->clear();
    return;
  }
  if (fAutoSize) {
    fPicture->resize(fImage.size());
    fPicture->setPixmap(QPixmap::fromImage(fImage));
  } else {
    // A larger picture is shown whole within the control's size.
    const QSize box = fPicture->size();
    // Pictures are only ever shrunk: in a 100x100 box a 200x400 picture is drawn at 50x100, and a
    // 50x50 one stays as it is.
    const QImage shown = fImage.width() > box.width() || fImage.height() > box.height()
                             ? fImage.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : fImage;
    fPicture->setPixmap(QPixmap::fromImage(shown));
  }
}

void TTemplateCtrlImage::SetAutoSize(bool Value) {
  fAutoSize = Value;
  refresh();
}

// A value that is no picture used to stop the building of the whole panel.
void TTemplateCtrlImage::SetValue(TTemplateAttributeValue* Value) {
  // Empty data fails here as well. The exception leaves before Write(), so the bound value is not
  // touched.
  if (!show(Value->Bytes())) throw Exception(QStringLiteral("The data is not a picture."));
  Write();
}

void TTemplateCtrlImage::Read() {
  // An absent or empty value leaves the picture on view, such as one set from a default, in place.
  if (!fLdapValue || !fLdapValue->IsPresent() || fLdapValue->DataSize() == 0) return;
  if (!show(fLdapValue->Data())) {
    // Data that does not decode clears everything, so that an earlier picture is not taken for
    // this value.
    fBytes.clear();
    fImage = QImage();
    refresh();
  }
}

void TTemplateCtrlImage::Write() {
  if (fLdapValue && HasGraphic()) fLdapValue->SetData(fBytes);
}
