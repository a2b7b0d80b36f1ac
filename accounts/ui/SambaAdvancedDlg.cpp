/*
 * Edits the expiry time, some account flags and the permitted workstations of a Samba account. The
 * constructor copies these values from the TSamba3Account into the widgets, the handlers work on
 * the widgets alone, and accept copies everything back into the account object. Nothing is written
 * to the directory here; that is left to whoever owns the object. Times cross two conversions on
 * the way, between TDateTime, Unix seconds and local date and time, and accept runs them in the
 * opposite direction.
 */
#include "accounts/ui/SambaAdvancedDlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "accounts/PropertyObject.h"
#include "accounts/Samba.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/MainWindowView.h"
#include "directory/ui/Misc.h"
#include "platform/Interaction.h"

namespace {

// The computer's icon in the main window's pictures.
constexpr int kComputerImage = 7;

QCheckBox* flagBox(QWidget* Parent, const char* Name, const QString& Caption, bool Checked) {
  auto* box = new QCheckBox(Caption, Parent);
  box->setObjectName(QString::fromLatin1(Name));
  box->setChecked(Checked);
  return box;
}

}  // namespace

// SambaAccount is kept as a plain pointer and used again in accept, so it has to outlive the
// dialog.
TSambaAdvancedDlg::TSambaAdvancedDlg(QWidget* AOwner, TLDAPSession* Session,
                                     TSamba3Account* SambaAccount)
    : QDialog(AOwner), fSession(Session), fSambaAccount(SambaAccount) {
  setObjectName(QStringLiteral("SambaAdvancedDlg"));
  setWindowTitle(QStringLiteral("Advanced Samba settings"));

  auto* expires = new QGroupBox(QStringLiteral("Samba account expires:"), this);
  rbNever = new QRadioButton(QStringLiteral("Never"), expires);
  rbNever->setObjectName(QStringLiteral("rbNever"));
  rbNever->setChecked(true);
  rbAt = new QRadioButton(QStringLiteral("On:"), expires);
  rbAt->setObjectName(QStringLiteral("rbAt"));
  DatePicker = new QDateEdit(expires);
  DatePicker->setObjectName(QStringLiteral("DatePicker"));
  DatePicker->setCalendarPopup(true);
  DatePicker->setEnabled(false);
  TimePicker = new QTimeEdit(expires);
  TimePicker->setObjectName(QStringLiteral("TimePicker"));
  TimePicker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  TimePicker->setEnabled(false);
  auto* expiresGrid = new QGridLayout(expires);
  expiresGrid->addWidget(rbNever, 0, 0);
  expiresGrid->addWidget(rbAt, 1, 0);
  expiresGrid->addWidget(DatePicker, 1, 1);
  expiresGrid->addWidget(TimePicker, 1, 2);
  expiresGrid->setColumnStretch(3, 1);
  // One connection covers both buttons: they exclude each other within the group box, so choosing
  // either one toggles rbNever. It is made before the expiry is loaded, so that checking rbAt
  // further down also enables the pickers.
  connect(rbNever, &QRadioButton::toggled, this, &TSambaAdvancedDlg::rbClick);

  auto* flags = new QGroupBox(QStringLiteral("Additional Samba flags:"), this);
  cbNoExpire = flagBox(flags, "cbNoExpire", QStringLiteral("No password expiration"),
                       SambaAccount->NoPasswordExpiration());
  cbDomTrust = flagBox(flags, "cbDomTrust", QStringLiteral("Domain trust account"),
                       SambaAccount->DomainTrust());
  cbHomeReq = flagBox(flags, "cbHomeReq", QStringLiteral("Home directory required"),
                      SambaAccount->RequestHomeDir());
  cbServerTrust = flagBox(flags, "cbServerTrust", QStringLiteral("Server trust account"),
                          SambaAccount->ServerTrust());
  auto* flagsGrid = new QGridLayout(flags);
  flagsGrid->addWidget(cbNoExpire, 0, 0);
  flagsGrid->addWidget(cbDomTrust, 0, 1);
  flagsGrid->addWidget(cbHomeReq, 1, 0);
  flagsGrid->addWidget(cbServerTrust, 1, 1);

  wsList = new QListWidget(this);
  wsList->setObjectName(QStringLiteral("wsList"));
  wsList->setViewMode(QListView::ListMode);
  wsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Rows are kept in order of name, which is also the order accept stores them in: PC2,PC1 comes
  // back as PC1,PC2.
  wsList->setSortingEnabled(true);
  auto* wsLabel = new QLabel(QStringLiteral("Allowed workstations:"), this);
  wsLabel->setBuddy(wsList);
  AddBtn = new QPushButton(QStringLiteral("Add..."), this);
  AddBtn->setObjectName(QStringLiteral("AddBtn"));
  RemoveBtn = new QPushButton(QStringLiteral("Remove"), this);
  RemoveBtn->setObjectName(QStringLiteral("RemoveBtn"));
  RemoveBtn->setEnabled(false);
  connect(AddBtn, &QPushButton::clicked, this, &TSambaAdvancedDlg::AddBtnClick);
  connect(RemoveBtn, &QPushButton::clicked, this, &TSambaAdvancedDlg::RemoveBtnClick);
  connect(wsList, &QListWidget::itemSelectionChanged, this, &TSambaAdvancedDlg::wsListSelectItem);

  QHBoxLayout* buttons = OkCancelRow(this, OKBtn, CancelBtn, PlainOkCancel());

  auto* wsButtons = new QVBoxLayout;
  wsButtons->addWidget(AddBtn);
  wsButtons->addWidget(RemoveBtn);
  wsButtons->addStretch(1);
  auto* ws = new QHBoxLayout;
  ws->addWidget(wsList, 1);
  ws->addLayout(wsButtons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(expires);
  layout->addWidget(flags);
  layout->addWidget(wsLabel);
  layout->addLayout(ws, 1);
  layout->addLayout(buttons);
  resize(QSize(448, 425).expandedTo(sizeHint()));

  // Two forms of "never" meet here: a kickoff time of -1, and any time at or beyond
  // SambaTimeNever. Mapping the first to the second leaves one test for both.
  const TDateTime kickoff = SambaAccount->KickoffTime();
  const qint64 seconds = kickoff == -1 ? SambaTimeNever : DateTimeToUnixTime(kickoff);
  if (seconds >= SambaTimeNever) {
    // rbNever is already checked. Today's date is just a starting point in case the user switches
    // to a fixed time.
    DatePicker->setDate(QDate::currentDate());
  } else {
    // Unix seconds count in UTC, but the pickers show local time: 86400 is 2 January 1970,
    // 01:00:00 in a zone one hour ahead of UTC. accept reads the pickers as local time and gets
    // 86400 again.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    DatePicker->setDate(local.date());
    TimePicker->setTime(local.time());
    rbAt->setChecked(true);
  }
  for (const QString& name : SplitCommaText(SambaAccount->UserWorkstations())) addWorkstation(name);
}

// Date and time count only with "On:" chosen, so they are disabled otherwise.
void TSambaAdvancedDlg::rbClick() {
  DatePicker->setEnabled(rbAt->isChecked());
  TimePicker->setEnabled(rbAt->isChecked());
}

// Used for stored and picked names alike. Case is ignored when looking for duplicates: with PC1 in
// the list, pc1 is dropped and the first spelling stays.
void TSambaAdvancedDlg::addWorkstation(const QString& Name) {
  for (int i = 0; i < wsList->count(); ++i)
    if (wsList->item(i)->text().toUpper() == Name.toUpper()) return;
  auto* row = new QListWidgetItem(Name);
  // Without an image list the row is added all the same, just without an icon.
  if (const vx::ImageList* images = MainView().Images()) row->setIcon(images->Icon(kComputerImage));
  wsList->addItem(row);
}

// Errors of the search are shown here, because an exception must not leave a slot and pass into
// Qt's event loop.
void TSambaAdvancedDlg::AddBtnClick() {
  try {
    TPickupDlg picker(this);
    picker.setWindowTitle(QStringLiteral("Choose Accounts"));
    picker.SetColumnNames(QStringLiteral("Name,DN"));
    picker.SetMultiSelect(true);
    picker.SetImageIndex(kComputerImage);
    // Computer accounts are told from users by the "$" at the end of uid. The search starts at the
    // session's base, so machines outside the user's own branch are found too.
    picker.Populate(fSession, QStringLiteral("(&(objectclass=posixAccount)(uid=*$))"),
                    {QStringLiteral("uid"), QStringLiteral("*DN*")}, fSession->Base);
    if (picker.exec() != QDialog::Accepted) return;
    for (int i = 0; i < picker.SelCount(); ++i) {
      const QString name = picker.Selected(i)->GetNamedAttribute(QStringLiteral("uid"))->AsString();
      // Cuts off the "$" that the filter asked for: pc1$ is listed as pc1, the form in which
      // workstations are stored. An entry with an empty uid is passed over.
      if (!name.isEmpty()) addWorkstation(name.left(name.size() - 1));
    }
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
  }
  RemoveBtn->setEnabled(wsList->count() > 0);
}

void TSambaAdvancedDlg::RemoveBtnClick() {
  // Deleting an item also takes it out of the list widget. selectedItems returns a list of its
  // own, so the loop is not disturbed by the rows that vanish.
  qDeleteAll(wsList->selectedItems());
  if (wsList->count() == 0) RemoveBtn->setEnabled(false);
}

// Remove works on the selection, so it is enabled while at least one row is selected.
void TSambaAdvancedDlg::wsListSelectItem() {
  RemoveBtn->setEnabled(!wsList->selectedItems().isEmpty());
}

// The view changes only here: closing any other way leaves it as it was.
void TSambaAdvancedDlg::accept() {
  // The names are joined with commas, the form that the constructor splits again. An empty list
  // gives an empty text.
  QStringList names;
  for (int i = 0; i < wsList->count(); ++i) names << wsList->item(i)->text();
  fSambaAccount->SetUserWorkstations(names.join(u','));
  // "Never" is stored as SambaTimeNever, which the constructor recognizes as such; the dates in
  // the disabled pickers are then ignored.
  const qint64 kickoff =
      rbNever->isChecked()
          ? SambaTimeNever
          : vx::localDateTime(DatePicker->date(), TimePicker->time()).toSecsSinceEpoch();
  fSambaAccount->SetKickoffTime(UnixTimeToDateTime(kickoff));
  fSambaAccount->SetNoPasswordExpiration(cbNoExpire->isChecked());
  fSambaAccount->SetDomainTrust(cbDomTrust->isChecked());
  fSambaAccount->SetRequestHomeDir(cbHomeReq->isChecked());
  fSambaAccount->SetServerTrust(cbServerTrust->isChecked());
  QDialog::accept();
}
