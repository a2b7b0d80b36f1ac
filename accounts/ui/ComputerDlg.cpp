/*
 * Builds the form of a Samba machine account and turns its fields into a directory entry on OK.
 * Account is built on the entry the base class owns, so its setters prepare what Entry()->Write()
 * sends. The mode picks the constructor's branch, which either reads the account or loads the
 * domains to choose from, and Save relies on what that branch prepared.
 */
#include "accounts/ui/ComputerDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/Samba.h"
#include "directory/Config.h"
#include "directory/Connection.h"

TComputerDlg::TComputerDlg(QObject* AOwner, const QString& adn, TConnection* AConnection,
                           TEditMode AMode)
    : TEditorDlg(AOwner, AConnection, adn),
      Connection(AConnection),
      Account(std::make_unique<TSamba3Computer>(Entry())),
      fContainer(adn),
      fMode(AMode) {
  setObjectName(QStringLiteral("ComputerDlg"));
  setWindowTitle(QStringLiteral("Create computer account"));
  edComputername = NamedEdit(this, "edComputername");
  edComputername->setMaxLength(15);
  cbDomain = new QComboBox(this);
  cbDomain->setObjectName(QStringLiteral("cbDomain"));
  edDescription = NamedEdit(this, "edDescription");

  auto* layout = new QVBoxLayout(this);
  AddLabelled(layout, {{QStringLiteral("&Computername:"), edComputername},
                       {QStringLiteral("&Domain:"), cbDomain},
                       {QStringLiteral("D&escription"), edDescription}});
  layout->addStretch(1);
  layout->addLayout(OkCancelRow(this, OKBtn, CancelBtn));

  if (fMode == EM_MODIFY) {
    Entry()->Read();
    const QString domain = Account->DomainName();
    if (!domain.isEmpty()) cbDomain->addItem(domain);
    cbDomain->setCurrentIndex(cbDomain->count() > 0 ? 0 : -1);
    cbDomain->setEnabled(false);
    edDescription->setText(Account->Description());
    ShowLockedName(edComputername, RdnValue(adn));
  } else {
    DomList = std::make_unique<TDomainList>(Connection);
    const QString preferred =
        Connection->Account()
            ? Connection->Account()->ReadString(QStringLiteral("Samba\\DomainName"), QString())
            : QString();
    for (int i = 0; i < DomList->Count(); ++i) cbDomain->addItem(DomList->Items(i)->DomainName);
    // The preferred domain must match in full and in case; otherwise the first row is taken. With
    // no domains the index is -1, which keeps OK disabled.
    const int row = cbDomain->findText(preferred, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    cbDomain->setCurrentIndex(row >= 0 ? row : (cbDomain->count() > 0 ? 0 : -1));
  }
  connect(edComputername, &QLineEdit::textChanged, this, &TComputerDlg::edComputernameChange);
  // Called once by hand, because ShowLockedName set its text before the signal was connected.
  edComputernameChange();
  edComputername->setFocus();
  setFixedSize(sizeHint().expandedTo(QSize(313, 251)));
}

TComputerDlg::~TComputerDlg() = default;

void TComputerDlg::edComputernameChange() {
  OKBtn->setEnabled(!edComputername->text().isEmpty() && cbDomain->currentIndex() >= 0);
}

void TComputerDlg::Save() {
  int uid = -1;
  if (fMode == EM_ADD) {
    Account->New();
    Account->SetComputerName(edComputername->text());
    // The rows were added in the order of DomList, so the row number is also the list index. OK is
    // enabled only with a row chosen, so the index is not -1 here.
    Account->SetDomainData(DomList->Items(cbDomain->currentIndex()));
    uid = Connection->GetUid();
    if (uid != -1) Account->SetUidNumber(uid);
    // Again, now that the domain is set: this looks up the primary group's SID.
    Account->SetGidNumber(65534);
    // Escaped like every other DN made from typed text.
    Entry()->Setdn(QStringLiteral("uid=") + EscapeDnString(Account->ComputerName()) + u',' +
                   fContainer);
  }
  // setText leaves the field unmodified, so a description the user did not touch is not set again.
  if (edDescription->isModified()) Account->SetDescription(edDescription->text());
  Entry()->Write();
  // Reached only when Write did not raise. A uid of -1 means an existing account, or no number
  // from the allocator.
  if (uid != -1) Connection->ReportSharedUid(uid, Entry()->dn());
}
