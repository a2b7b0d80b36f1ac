// The containers (panel, tabbed panel and its tab sheets) and the buttons
// (plain, password, load and the entry-picker button).
#include <QFileDialog>
#include <QStyleOptionTabWidgetFrame>
#include <algorithm>

#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/Xml.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Exception.h"

// ---------------------------------------------------------------------------
// panel

TTemplateCtrlPanel::TTemplateCtrlPanel(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fPanel(new QFrame) {
  SetWidget(fPanel);
  fPanel->resize(185, 41);
  SetBevel(QStringLiteral("raised"));
}

void TTemplateCtrlPanel::SetBevel(const QString& Bevel) {
  // Names are compared exactly. An unknown one changes nothing, so the raised frame set by the
  // constructor stays.
  if (Bevel == QLatin1String("raised"))
    fPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  else if (Bevel == QLatin1String("lowered"))
    fPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  else if (Bevel == QLatin1String("frame"))
    fPanel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  else if (Bevel == QLatin1String("none"))
    fPanel->setFrameStyle(QFrame::NoFrame);
}

void TTemplateCtrlPanel::LoadParams(TXmlNode* Element) {
  if (const TXmlNode* b = Element->NodeByName(QStringLiteral("bevel"), true))
    SetBevel(b->Content());
}

// ---------------------------------------------------------------------------
// button

TTemplateCtrlButton::TTemplateCtrlButton(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fButton(new QPushButton) {
  SetWidget(fButton);
  fButton->resize(75, 25);
}

void TTemplateCtrlButton::LoadParams(TXmlNode*) {
  // Without a caption the button keeps the text its constructor gave it, such as "Set
  // password...".
  if (!fCaption.isEmpty()) fButton->setText(fCaption);
}

// ---------------------------------------------------------------------------
// pickupdlg

TTemplateCtrlPickupDlg::TTemplateCtrlPickupDlg(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fButton(new QPushButton(QStringLiteral("&Browse..."))) {
  SetWidget(fButton);
  fButton->resize(75, 25);
  // The button is also the context object, so the connection ends with it.
  QObject::connect(fButton, &QPushButton::clicked, fButton, [this] { Browse(); });
  HookExit();
}

void TTemplateCtrlPickupDlg::LoadParams(TXmlNode* Element) {
  if (!fCaption.isEmpty()) fButton->setText(fCaption);
  // The child elements may come in any order, because the column list is completed only after the
  // loop.
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("returns")) {
      fReturns = child->Content();
    } else if (tag == QLatin1String("filter")) {
      // "groups" and "users" stand for fixed filters, "custom" for the element's own text. The
      // users filter leaves out accounts whose uid ends in "$". Any other type throws and ends the
      // loading.
      const QString type = child->AttributeValue(QStringLiteral("type"));
      if (type == QLatin1String("custom"))
        fFilter = child->Content();
      else if (type == QLatin1String("groups"))
        fFilter = QStringLiteral("(objectclass=posixGroup)");
      else if (type == QLatin1String("users"))
        fFilter = QStringLiteral("(&(objectclass=posixAccount)(!(uid=*$)))");
      else
        throw Exception(QStringLiteral("pickupdlg: ") +
                        QStringLiteral("Invalid or unsupported filter type: %1!").arg(type));
    } else if (tag == QLatin1String("column")) {
      const TXmlNode* value = child->NodeByName(QStringLiteral("value"), true);
      const TXmlNode* caption = child->NodeByName(QStringLiteral("caption"), true, UserLanguage);
      // Both lists grow together, with an empty string for a missing part, so that a caption keeps
      // the same position as its column.
      fColumns << (value ? value->Content() : QString());
      fColNames << (caption ? caption->Content() : QString());
    } else if (tag == QLatin1String("base")) {
      fBase = child->Content();
    }
  }
  // The returned item is appended last and gets no caption: a column "cn" with returns "uid" gives
  // the columns cn and uid but one caption. The defaults below therefore apply only when neither a
  // column nor a returned item was given.
  if (!fReturns.isEmpty()) fColumns << fReturns;
  if (fColumns.isEmpty()) {
    fColumns = {QStringLiteral("*RDN*"), QStringLiteral("*PATH*")};
    fColNames = {QStringLiteral("Entry"), QStringLiteral("Path")};
  }
}

QStringList TTemplateCtrlPickupDlg::Returned(TLdapEntry* Entry) const {
  // The names between asterisks are computed from the DN instead of being read as attributes. With
  // nothing configured the DN itself is returned.
  if (fReturns.isEmpty() || fReturns == QLatin1String("*DN*")) return {Entry->dn()};
  if (fReturns == QLatin1String("*RDN*")) return {FirstRdn(Entry->dn())};
  if (fReturns == QLatin1String("*PATH*")) return {DnToPath(ParentDn(Entry->dn()))};
  // A multi-valued attribute yields one string per value; an entry without the attribute yields an
  // empty list, and Browse then sets nothing for it.
  QStringList values;
  if (const TLdapAttribute* a = Entry->Attributes()->AttributeOf(fReturns))
    for (int i = 0; i < a->ValueCount(); ++i) values << a->Values(i)->AsString();
  return values;
}

void TTemplateCtrlPickupDlg::Browse() {
  TLDAPSession* session = LdapSession();
  if (!session) return;
  try {
    TPickupDlg dlg(fButton->window());
    dlg.setWindowTitle(fCaption);
    QString names;
    // Each caption is quoted and followed by a comma, the last one too: Entry and Path become
    // "Entry","Path",
    for (const QString& n : fColNames) names += QLatin1Char('"') + n + QStringLiteral("\",");
    dlg.SetColumnNames(names);
    dlg.Populate(session, fFilter, fColumns, fBase);
    // Without a data control the dialog can still be opened, but the choice goes nowhere.
    if (dlg.exec() != QDialog::Accepted || !fDataControl) return;
    for (int i = 0; i < dlg.SelCount(); ++i) {
      // SetValue runs once per returned string, in selection order: two entries with two values
      // each make four calls.
      for (const QString& text : Returned(dlg.Selected(i))) {
        TTemplateAttributeValue value;
        value.SetValue(text);
        fDataControl->SetValue(&value);
      }
    }
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// ---------------------------------------------------------------------------
// passwordbutton

TTemplateCtrlPasswordButton::TTemplateCtrlPasswordButton(TTemplateAttribute* Attribute)
    : TTemplateCtrlButton(Attribute) {
  fButton->setText(QStringLiteral("Set password..."));
  QObject::connect(fButton, &QPushButton::clicked, fButton, [this] { ChangePassword(); });
  HookExit();
}

void TTemplateCtrlPasswordButton::ChangePassword() {
  // Looked up at each click. A missing attribute, a missing entry and a session that is not a
  // TConnection all end in a null connection, and the click then does nothing.
  TLdapEntry* entry = fLdapAttribute ? fLdapAttribute->Entry() : nullptr;
  // Only a connection has a directory identity; any other session once made
  // an invalid cast here.
  auto* connection = entry ? dynamic_cast<TConnection*>(entry->Session()) : nullptr;
  if (!connection) return;
  try {
    (void)connection->DI()->ChangePassword(entry);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// ---------------------------------------------------------------------------
// loadbutton

TTemplateCtrlLoadButton::TTemplateCtrlLoadButton(TTemplateAttribute* Attribute)
    : TTemplateCtrlButton(Attribute) {
  QObject::connect(fButton, &QPushButton::clicked, fButton, [this] { ChooseFile(); });
  HookExit();
}

void TTemplateCtrlLoadButton::LoadParams(TXmlNode* Element) {
  // The base class applies the caption; only the file filter settings are read here.
  TTemplateCtrlButton::LoadParams(Element);
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    if (child->Name() == QLatin1String("filter"))
      fFilter = child->Content();
    else if (child->Name() == QLatin1String("filterindex"))
      fFilterIndex = StrToIntChecked(child->Content(), child->Name());
  }
}

void TTemplateCtrlLoadButton::ChooseFile() {
  QStringList filters, masks;
  TSaveDialogWrapper::ParseFilter(fFilter, filters, masks);
  QFileDialog dlg(fButton);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // The configured index counts from 1, so 2 selects filters[1]. An index of 0 or beyond the
    // list leaves the dialog's own preselection.
    if (fFilterIndex >= 1 && fFilterIndex <= filters.size())
      dlg.selectNameFilter(filters[fFilterIndex - 1]);
  }
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  try {
    LoadFile(dlg.selectedFiles().first());
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void TTemplateCtrlLoadButton::LoadFile(const QString& FileName) {
  // Read once: the file read a second time for the value could fail or
  // differ after the data control had taken it.
  const QByteArray bytes = ReadFileBytes(FileName);
  if (fDataControl) {
    TTemplateAttributeValue value;
    // The data control takes its value as text, so the bytes travel as Base64: the two bytes FF D8
    // become "/9g=".
    value.SetBase64(true);
    value.SetValue(QString::fromLatin1(bytes.toBase64()));
    fDataControl->SetValue(&value);
  }
  if (fLdapAttribute) {
    // The attribute takes the raw bytes in its first value, which is created when there is none;
    // further values stay as they are.
    if (fLdapAttribute->ValueCount() == 0) fLdapAttribute->AddValue();
    fLdapAttribute->Values(0)->SetData(bytes);
  }
}

// ---------------------------------------------------------------------------
// tabbedpanel, tab sheet

QRect TTabPages::PageRect() const {
  // The area is asked of the style rather than read from a page, so it can be had without relying
  // on a page's current geometry. initStyleOption is protected in QTabWidget and so has to be
  // called from a derived class.
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
}

TTemplateCtrlTabbedPanel::TTemplateCtrlTabbedPanel(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fPages(new TTabPages) {
  SetWidget(fPages);
}

void TTemplateCtrlTabbedPanel::LoadParams(TXmlNode* Element) {
  for (int i = 0; i < Element->Count(); ++i) {
    TXmlNode* child = Element->GetNodes(i);
    if (child->Name() != QLatin1String("tab")) continue;
    auto* sheet = new TTemplateCtrlTabSheet(nullptr);
    fElements.Add(sheet);
    // The parent has to be set before Load, because the sheet finds the tab widget through it when
    // LoadParams writes the tab's title.
    sheet->SetParentControl(this);
    sheet->Load(child);
  }
  if (fPages->count() > 0) fPages->setCurrentIndex(0);
}

void TTemplateCtrlTabbedPanel::ArrangeControls() {
  if (fPages->count() == 0) return;
  // The pages lie inside the tab bar and the frame; the tallest content sets
  // how much room they need, but the control does not shrink.
  const int page = fPages->PageRect().height();
  // The height taken up by tab bar and frame. Example: a control 200 high with a page area of 170
  // has a frame of 30. A sheet 250 high makes the control 280; sheets lower than 170 leave it at
  // 200.
  const int frame = fPages->height() - page;
  int tallest = page;
  for (int i = fElements.Count() - 1; i >= 0; --i) {
    auto* sheet = dynamic_cast<TTemplateCtrlTabSheet*>(fElements[i]);
    if (!sheet) continue;
    // Arranging comes first because it can change the sheet's height, which is read next.
    sheet->ArrangeControls();
    tallest = std::max(tallest, sheet->Sheet()->height());
  }
  fPages->resize(fPages->width(), frame + tallest);
}

TTemplateCtrlTabSheet::TTemplateCtrlTabSheet(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fSheet(new QWidget) {
  SetWidget(fSheet);
}

TTabPages* TTemplateCtrlTabSheet::pages() const {
  // The result is null when the parent is not a tabbed panel. Placing and stretching then fall
  // back on the base class.
  auto* tabbed = dynamic_cast<TTemplateCtrlTabbedPanel*>(fParentControl);
  return tabbed ? tabbed->Pages() : nullptr;
}

void TTemplateCtrlTabSheet::PlaceControl() {
  if (TTabPages* tabs = pages()) {
    // The test keeps a repeated call from adding the page twice. A page placed before LoadParams
    // gets its tab with an empty title, which LoadParams fills in later; placed afterwards, it
    // finds fTitle ready.
    if (tabs->indexOf(fSheet) < 0) tabs->addTab(fSheet, fTitle);
    return;
  }
  TWidgetControl::PlaceControl();
}

void TTemplateCtrlTabSheet::LoadParams(TXmlNode*) {
  // The title is the page's caption; the arrangement makes no label for it.
  fTitle = fCaption;
  fCaption.clear();
  // If the page has no tab yet, indexOf gives -1 and setTabText ignores it; PlaceControl then
  // passes the title to addTab.
  if (TTabPages* tabs = pages()) tabs->setTabText(tabs->indexOf(fSheet), fTitle);
}

void TTemplateCtrlTabSheet::ArrangeControls() {
  // With automatic height the former height is dropped first, so the base arrangement starts from
  // 0 instead of from an earlier result.
  if (fAutoSizeY) fSheet->resize(fSheet->width(), 0);
  TWidgetControl::ArrangeControls();
}

void TTemplateCtrlTabSheet::StretchToParent() {
  // The width comes from the page area, which is narrower than the tab widget where the style
  // draws a frame. The height is kept, since ArrangeControls decides it.
  if (TTabPages* tabs = pages())
    fSheet->resize(tabs->PageRect().width(), fSheet->height());
  else
    TWidgetControl::StretchToParent();
}
