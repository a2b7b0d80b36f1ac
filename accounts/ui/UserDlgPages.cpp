// The Shadow, Samba and Mail pages of the user editor: the account features
// switched on and off by the check boxes of the Account page.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "accounts/Posix.h"
#include "accounts/Postfix.h"
#include "accounts/Samba.h"
#include "accounts/User.h"
#include "accounts/ui/SambaAdvancedDlg.h"
#include "accounts/ui/UserDlg.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Misc.h"
#include "directory/ui/InputDlg.h"
#include "platform/DateTime.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"
#include "platform/SysErrors.h"

namespace {

// shadowExpire of an account that never expires.
constexpr int kShadowNever = 99999;

// Day 0 of shadowExpire, which counts whole days: 1970-01-02 is 1.
const QDate kUnixEpoch(1970, 1, 1);

// Set from the program, not by the operator: the handlers stay quiet.
void setDateQuietly(QDateEdit* Picker, const QDate& Date) {
  // The blocker puts back the former signal state when the function returns, also if the picker
  // was blocked before.
  const QSignalBlocker block(Picker);
  Picker->setDate(Date);
}

void setCheckedQuietly(QCheckBox* Box, bool Checked) {
  const QSignalBlocker block(Box);
  Box->setChecked(Checked);
}

}  // namespace

// --- Shadow -------------------------------------------------------------------

void TUserDlg::cbShadowClick(bool Checked) {
  guarded([&] {
    if (Checked) {
      ShadowSetup();
    } else {
      fShadowAccount->Remove();
    }
    // Reached only when the step above did not raise, so a failed setup does not bring up the
    // page.
    setTabShown(ShadowSheet, Checked);
  });
}

void TUserDlg::ShadowSetup() {
  if (!fShadowAccount->Activated()) fShadowAccount->New();
  fillPage(ShadowSheet);
  showExpiry();
}

// An empty value or 99999 shows "never", and any other number shows a date: 20000 becomes
// 2024-10-04.
void TUserDlg::showExpiry() {
  const QString text = FirstValue(Entry(), QStringLiteral("shadowExpire"));
  int days = 0;
  const bool number = vx::tryStrToInt(text, days);
  if (text.isEmpty() || (number && days == kShadowNever)) {
    setDateQuietly(DateTimePicker, QDate::currentDate());
    // A date chosen before the feature was switched off and on again is gone
    // from the entry: the page says so. Nothing is written, so a kickoff time
    // of the advanced settings stays.
    rbExpireNever->setChecked(true);
    DateTimePicker->setEnabled(false);
    return;
  }
  // A value that is no number is neither shown nor overwritten; the entry keeps its text.
  if (!number) return;
  setDateQuietly(DateTimePicker, kUnixEpoch.addDays(days));
  rbExpireOn->setChecked(true);
  // Enables the picker and writes the day count back from the date just set, which gives the same
  // number again.
  RadioGroup1Click();
}

void TUserDlg::RadioGroup1Click() {
  guarded([this] {
    DateTimePicker->setEnabled(rbExpireOn->isChecked());
    writeShadowExpire();
    // Without Samba the kickoff time is left alone here; SambaSetup writes it from the same
    // controls when the feature is switched on.
    if (fSambaAccount->Activated()) writeKickoffTime();
  });
}

void TUserDlg::DateTimePickerChange() {
  RadioGroup1Click();
}

void TUserDlg::writeShadowExpire() {
  fShadowAccount->SetShadowExpire(
      rbExpireNever->isChecked() ? kShadowNever : int(kUnixEpoch.daysTo(DateTimePicker->date())));
}

// The account stops at the start of the picked day, local time.
void TUserDlg::writeKickoffTime() {
  // Local midnight is not the same moment as the shadow day count, which knows no time zone. One
  // hour east of UTC, 2024-10-04 gives 1727996400, which is 3600 less than 20000 days of 86400
  // seconds.
  const qint64 seconds = rbExpireNever->isChecked()
                             ? SambaTimeNever
                             : vx::startOfLocalDay(DateTimePicker->date()).toSecsSinceEpoch();
  fSambaAccount->SetKickoffTime(UnixTimeToDateTime(seconds));
}

// --- Samba --------------------------------------------------------------------

void TUserDlg::cbSambaClick(bool Checked) {
  if (!Checked) {
    guarded([this] { fSambaAccount->Remove(); });
    setTabShown(SambaSheet, false);
    return;
  }
  // Setup can fail halfway, for instance while the domains are read. The box is then unchecked
  // again, so that it does not claim a feature whose page is not shown.
  try {
    SambaSetup();
    setTabShown(SambaSheet, true);
  } catch (const std::exception& e) {
    const QString message = messageOf(e);
    cbSamba->setChecked(false);
    ShowEditorError(message);
  }
}

// Reads the domains at the first use and keeps them while the dialog lives. Rows of cbDomain and
// indexes of the list must stay in step, because SambaSetup and cbDomainChange use the row as the
// index.
TDomainList* TUserDlg::domains() {
  if (!DomList) {
    DomList = std::make_unique<TDomainList>(Connection);
    // Filling a combo box moves its current row, which would run cbDomainChange. The old flag is
    // restored rather than cleared, since a caller may be filling controls itself.
    const bool setup = PageSetup;
    PageSetup = true;
    cbDomain->clear();
    for (int i = 0; i < DomList->Count(); ++i) cbDomain->addItem(DomList->Items(i)->DomainName);
    cbDomain->setCurrentIndex(-1);
    PageSetup = setup;
  }
  return DomList.get();
}

void TUserDlg::selectDomain(const QString& Name) {
  const bool setup = PageSetup;
  PageSetup = true;
  // The comparison ignores case. A name that is not in the list gives -1, so no domain is
  // selected.
  cbDomain->setCurrentIndex(Name.isEmpty() ? -1 : cbDomain->findText(Name, Qt::MatchFixedString));
  PageSetup = setup;
}

void TUserDlg::SambaSetup() {
  TDomainList* list = domains();
  if (fSambaAccount->Activated()) {
    fillPage(SambaSheet);
    selectDomain(fSambaAccount->DomainName());
    // An active account keeps its domain; only a new entry for which none was found may still
    // choose one.
    cbDomain->setEnabled((Entry()->State() & esNew) && cbDomain->currentIndex() < 0);
  } else {
    fillPage(SambaSheet);
    // Carries over the expiry chosen on the Shadow page, which could not reach the Samba account
    // while it was off.
    writeKickoffTime();
    selectDomain(accountString(UserKeys::SambaDomainName));
    cbDomain->setEnabled(true);
    if (!uid->text().isEmpty()) {
      // A path on the Samba server needs its name.
      const bool haveServer = !accountString(UserKeys::NetbiosName).isEmpty();
      const QString share = accountString(UserKeys::HomeShare);
      // Without a server name a share containing "%n" is skipped and the box keeps its text; a
      // share that names its server outright is still filled in.
      if (haveServer || !share.contains(QStringLiteral("%n")))
        setBox(sambaHomePath, ExpandNameFormat(share));
      const QString profile = accountString(UserKeys::ProfilePath);
      if (haveServer || !profile.contains(QStringLiteral("%n")))
        setBox(sambaProfilePath, ExpandNameFormat(profile));
      setBox(sambaLogonScript, ExpandNameFormat(accountString(UserKeys::Script)));
      if (sambaHomeDrive->currentIndex() < 0) {
        const QString drive = accountString(UserKeys::HomeDrive);
        const bool setup = PageSetup;
        // Muted so that sambaHomeDriveChange does not write the box's text; the entry gets the
        // configured drive directly below.
        PageSetup = true;
        sambaHomeDrive->setCurrentIndex(sambaHomeDrive->findText(drive, Qt::MatchFixedString));
        PageSetup = setup;
        fSambaAccount->SetHomeDrive(drive);
      }
    }
    fSambaAccount->New();
    fSambaAccount->SetUserAccount(true);
  }
  const int row = cbDomain->currentIndex();
  // Done for both branches. PrimaryGroupBtnClick takes the SID from this domain while the account
  // has none of its own.
  fSambaAccount->SetDomainData(row >= 0 ? list->Items(row) : nullptr);
  // Shown as the account holds it: filling the box writes nothing.
  try {
    setCheckedQuietly(cbPwdCantChange, fSambaAccount->PwdCanNotChange());
  } catch (const EConvertError&) {
    // An unreadable flag value leaves the box as it was; saving writes only what is changed.
  }
  try {
    cbPwdMustChange->setChecked(fSambaAccount->PwdMustChange());
  } catch (const EConvertError&) {
    // An unreadable flag value leaves the box as it was; saving writes only what is changed.
  }
  // A lock set by the server also shows as disabled, so unchecking the box leads to the question
  // in cbAccntDisabledClick.
  setCheckedQuietly(cbAccntDisabled, fSambaAccount->Disabled() || fSambaAccount->Autolocked());
}

void TUserDlg::cbDomainChange() {
  if (PageSetup || !DomList) return;
  guarded([this] {
    const int row = cbDomain->currentIndex();
    fSambaAccount->SetDomainData(row >= 0 ? DomList->Items(row) : nullptr);
  });
}

void TUserDlg::sambaHomeDriveChange() {
  if (PageSetup) return;
  fSambaAccount->SetHomeDrive(sambaHomeDrive->currentText());
}

void TUserDlg::cbPwdMustChangeClick(bool Checked) {
  guarded([&] {
    fSambaAccount->SetPwdMustChange(Checked);
    // The two password options exclude each other. Unchecking the other box cannot bounce back,
    // because its handler unchecks this one only when it is itself checked.
    if (Checked) cbPwdCantChange->setChecked(false);
  });
}

void TUserDlg::cbPwdCantChangeClick(bool Checked) {
  guarded([&] {
    // The account stores the opposite sense: a checked box means the password can not be changed.
    fSambaAccount->SetPwdCanChange(!Checked);
    if (Checked) cbPwdMustChange->setChecked(false);
  });
}

void TUserDlg::cbAccntDisabledClick(bool Checked) {
  if (Checked) {
    fSambaAccount->SetDisabled(true);
    return;
  }
  if (!fSambaAccount->Autolocked()) {
    fSambaAccount->SetDisabled(false);
    return;
  }
  const vx::ModalResult answer = vx::interaction().question(
      vx::MessageKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("This account has been locked down by SAMBA server! Do you want to reset the "
                     "autolock flag and enable it now?"),
      vx::btYes | vx::btNo, vx::ModalResult::No);
  if (answer == vx::ModalResult::Yes) {
    fSambaAccount->SetAutolocked(false);
    fSambaAccount->SetDisabled(false);
  } else {
    // The operator kept the lock, so the box is checked again. Without the quiet call this handler
    // could run with Checked true and disable the account on top of the server's lock.
    setCheckedQuietly(cbAccntDisabled, true);
  }
}

void TUserDlg::BtnAdvancedClick() {
  guarded([this] {
    TSambaAdvancedDlg dlg(this, Connection, fSambaAccount.get());
    dlg.exec();
  });
}

// --- Mail -----------------------------------------------------------------------

void TUserDlg::cbMailClick(bool Checked) {
  guarded([&] {
    setTabShown(MailSheet, Checked);
    if (Checked) {
      MailSetup();
    } else {
      fMailAccount->Remove();
      // Refilled after Remove so that the boxes and the list show what is left in the entry.
      // MailSetup relies on that: it presets maildrop only into an empty box and looks for the
      // address in the list.
      fillPage(MailSheet);
      fillMailList();
    }
  });
}

void TUserDlg::MailSetup() {
  if (fMailAccount->Activated()) {
    fillPage(MailSheet);
    fillMailList();
    return;
  }
  fMailAccount->New();
  // The presets are built from the user's names; without a user name the feature is on but its
  // fields stay as they are.
  if (uid->text().isEmpty()) return;
  const QString drop = accountString(UserKeys::Maildrop);
  if (maildrop->text().isEmpty() && !drop.isEmpty()) setBox(maildrop, ExpandNameFormat(drop));
  const QString address = accountString(UserKeys::MailAddress);
  if (address.isEmpty()) return;
  const QString expanded = ExpandNameFormat(address);
  // The address may be listed already, and one that differs only in case counts as the same.
  if (mail->findItems(expanded, Qt::MatchFixedString).isEmpty()) {
    mail->addItem(expanded);
    // Adding the row alone does not change the entry, so the address goes into both.
    fMailAccount->AddAddress(expanded);
  }
}

// Gives an empty text when there is no user name, no format, or the format cannot be expanded. The
// error is caught here rather than in guarded because the caller needs a value back.
QString TUserDlg::mailAddressPreset() {
  const QString format = accountString(UserKeys::MailAddress);
  if (uid->text().isEmpty() || format.isEmpty()) return {};
  try {
    return ExpandNameFormat(format);
  } catch (const std::exception& e) {
    ShowEditorError(messageOf(e));
    return {};
  }
}
