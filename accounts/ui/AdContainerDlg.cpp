/*
 * Creates or edits a container through two plain fields, which are copied into the entry object
 * only in Save. An existing container shows its name through ShowLockedName, and Save leaves its
 * distinguished name and cn alone.
 */
#include "accounts/ui/AdContainerDlg.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "directory/LDAPClasses.h"

TAdContainerDlg::TAdContainerDlg(QObject* AOwner, const QString& adn, TConnection* AConnection,
                                 TEditMode Mode)
    : TAdEditorDlg(AOwner, adn, AConnection, Mode) {
  setObjectName("AdContainerDlg");
  setWindowTitle(QStringLiteral("Create Container"));
  cn = NamedEdit(this, "cn");
  description = NamedEdit(this, "description");
  auto* grid = new QGridLayout;
  TFieldGrid(nullptr, grid)
      .Add({{QStringLiteral("Name:"), cn}, {QStringLiteral("Description:"), description}});
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(ButtonRow(false));
  connect(cn, &QLineEdit::textChanged, this,
          [this](const QString& text) { OKBtn->setEnabled(!text.isEmpty()); });
  if (fIsNew) {
    Entry()->ObjectClass()->AddValue(QStringLiteral("top"));
    Entry()->ObjectClass()->AddValue(QStringLiteral("container"));
  } else {
    ShowLockedName(cn, FirstValue(QStringLiteral("cn")));
    ShowValue(description);
  }
  // The handler above runs only when the text changes, so the starting state for an empty name is
  // set here.
  OKBtn->setEnabled(!cn->text().isEmpty());
  setFixedSize(sizeHint().expandedTo(QSize(320, 120)));
}

void TAdContainerDlg::Save() {
  if (cn->text().isEmpty()) RaiseMustHaveValue(QStringLiteral("Name"));
  if (fIsNew) {
    // The distinguished name and cn are built from the same text, so that they agree.
    Entry()->Setdn(NewDn(cn->text()));
    Entry()->GetNamedAttribute(QStringLiteral("cn"))->SetAsString(cn->text());
  }
  StoreText(QStringLiteral("description"), description->text());
  Entry()->Write();
}
