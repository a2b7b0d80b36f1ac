// The panel, the plain button and the entry-picker button.
#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/Config.h"
#include "directory/LDAPClasses.h"
#include "directory/Xml.h"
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
  if (!fCaption.isEmpty()) fButton->setText(fCaption);
}

// ---------------------------------------------------------------------------
// pickupdlg

TTemplateCtrlPickupDlg::TTemplateCtrlPickupDlg(TTemplateAttribute* Attribute)
    : TWidgetControl(Attribute), fButton(new QPushButton(QStringLiteral("&Browse..."))) {
  SetWidget(fButton);
  fButton->resize(75, 25);
  QObject::connect(fButton, &QPushButton::clicked, fButton, [this] { Browse(); });
  HookExit();
}

void TTemplateCtrlPickupDlg::LoadParams(TXmlNode* Element) {
  if (!fCaption.isEmpty()) fButton->setText(fCaption);
  for (int i = 0; i < Element->Count(); ++i) {
    const TXmlNode* child = Element->GetNodes(i);
    const QString& tag = child->Name();
    if (tag == QLatin1String("returns")) {
      fReturns = child->Content();
    } else if (tag == QLatin1String("filter")) {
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
      fColumns << (value ? value->Content() : QString());
      fColNames << (caption ? caption->Content() : QString());
    } else if (tag == QLatin1String("base")) {
      fBase = child->Content();
    }
  }
  if (!fReturns.isEmpty()) fColumns << fReturns;
  if (fColumns.isEmpty()) {
    fColumns = {QStringLiteral("*RDN*"), QStringLiteral("*PATH*")};
    fColNames = {QStringLiteral("Entry"), QStringLiteral("Path")};
  }
}

QStringList TTemplateCtrlPickupDlg::Returned(TLdapEntry* Entry) const {
  if (fReturns.isEmpty() || fReturns == QLatin1String("*DN*")) return {Entry->dn()};
  if (fReturns == QLatin1String("*RDN*")) return {FirstRdn(Entry->dn())};
  if (fReturns == QLatin1String("*PATH*")) return {DnToPath(ParentDn(Entry->dn()))};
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
    for (const QString& n : fColNames) names += QLatin1Char('"') + n + QStringLiteral("\",");
    dlg.SetColumnNames(names);
    dlg.Populate(session, fFilter, fColumns, fBase);
    if (dlg.exec() != QDialog::Accepted || !fDataControl) return;
    for (int i = 0; i < dlg.SelCount(); ++i) {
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
