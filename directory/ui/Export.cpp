/*
 * Runs a directory export on the GUI thread, from the settings page to a result on the progress
 * page. OKBtnClick picks the format, then ExportLdif or ExportDsml first gathers the entries in
 * fEntryList through CollectEntries and only afterwards writes them. Since nothing runs in the
 * background, letPaint pumps the event loop between steps, and fRunning keeps the dialog from
 * closing meanwhile. Searching and writing share one progress bar: the search advances it by time,
 * and the writing divides what is left among the entries.
 */
#include "directory/ui/Export.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <vector>

#include "directory/Dsml.h"
#include "directory/Ldif.h"
#include "directory/ui/Misc.h"
#include "directory/ui/SaveDialogWrapper.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// The bar runs up to the largest int, so additions to its value are made in qint64 and clamped
// before they go back to int.
constexpr int kBarMax = INT_MAX;
constexpr int kSearchStep = kBarMax / 30;
// The search steps stop at nine tenths; writing fills the rest.
constexpr int kSearchLimit = int(kBarMax * 0.9);
// Shortest time in milliseconds between two repaints that were not forced.
constexpr int kPaintMs = 100;

// Indexed by the position in cbEncoding, so its order must match the items added in buildForm:
// ANSI, UTF-8, Unicode, Unicode Big Endian.
const TFileEncode kEncodings[] = {feAnsi, feUTF8, feUnicode_LE, feUnicode_BE};

// Ends the running state on every way out of the export.
struct RunningGuard {
  // A reference to the dialog's own flag, so clearing it here is what lets reject and closeEvent
  // work again.
  bool& running;
  QPushButton* cancel;
  ~RunningGuard() {
    running = false;
    cancel->setEnabled(true);
  }
};

}  // namespace

TExportDlg::TExportDlg(TLDAPSession* ASession, bool CanSubDirs, QWidget* Parent)
    : QDialog(Parent), Session(ASession) {
  buildForm(CanSubDirs);
}

// Delegates first, so the form is complete before the DN and the attributes are stored.
TExportDlg::TExportDlg(const QString& adn, TLDAPSession* ASession, const QStringList& AAttributes,
                       bool CanSubDirs, QWidget* Parent)
    : TExportDlg(ASession, CanSubDirs, Parent) {
  AddDn(adn);
  FAttributes = AAttributes;
}

TExportDlg::~TExportDlg() = default;

void TExportDlg::buildForm(bool CanSubDirs) {
  // Closing deletes the dialog, so it has to be created with new and not touched after it has
  // closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Export"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  SaveDialog = new TSaveDialogWrapper(this);
  SaveDialog->SetEncodingCombo(false);
  // The position in this list, counted from 1, selects the format: 2 makes ExportLdif write LF
  // line ends and 3 makes OKBtnClick choose DSML. Reordering the filters means changing those
  // tests too.
  SaveDialog->SetFilter(QStringLiteral(
      "Ldif file, Windows format (CR/LF) (*.ldif)|*.ldif|Ldif file, Unix format (LF only) "
      "(*.ldif)|*.ldif|DSML (*.xml)|*.xml"));
  SaveDialog->SetDefaultExt(QStringLiteral("ldif"));
  SaveDialog->SetFilterIndex(1);

  Notebook = new QStackedWidget(this);
  SettingsPage = new QWidget(Notebook);
  ProgressPage = new QWidget(Notebook);
  Notebook->addWidget(SettingsPage);
  Notebook->addWidget(ProgressPage);

  // Settings page.
  Label1 = new QLabel(QStringLiteral("&Filename:"), SettingsPage);
  edFileName = new QLineEdit(SettingsPage);
  Label1->setBuddy(edFileName);
  BrowseBtn = new QToolButton(SettingsPage);
  BrowseBtn->setAutoRaise(true);
  BrowseBtn->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  BrowseBtn->setToolTip(QStringLiteral("Browse"));
  Label4 = new QLabel(QStringLiteral("Export: "), SettingsPage);
  QFont bold = Label4->font();
  bold.setBold(true);
  Label4->setFont(bold);
  SubDirsCbk = new QCheckBox(QStringLiteral("&Include subdirectories"), SettingsPage);
  SubDirsCbk->setChecked(CanSubDirs);
  SubDirsCbk->setVisible(CanSubDirs);
  // Set directly, because the check box is connected through clicked, which setChecked does not
  // emit.
  FScope = CanSubDirs ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_BASE;
  Label6 = new QLabel(QStringLiteral("Encoding:"), SettingsPage);
  cbEncoding = new QComboBox(SettingsPage);
  cbEncoding->addItems({QStringLiteral("ANSI"), QStringLiteral("UTF-8"), QStringLiteral("Unicode"),
                        QStringLiteral("Unicode Big Endian")});
  // This runs before the signal is connected, so cbEncodingChange is not called for it; the
  // initial value of fEncoding has to name the same encoding.
  cbEncoding->setCurrentIndex(1);
  Label6->setBuddy(cbEncoding);
  cbGenerateComments = new QCheckBox(QStringLiteral("Generate comments"), SettingsPage);

  auto* settings = new QGridLayout(SettingsPage);
  settings->addWidget(Label1, 0, 0, 1, 3);
  settings->addWidget(edFileName, 1, 0, 1, 2);
  settings->addWidget(BrowseBtn, 1, 2);
  settings->addWidget(Label4, 2, 0, 1, 3);
  settings->addWidget(SubDirsCbk, 3, 0, 1, 3);
  auto* encoding = new QHBoxLayout;
  encoding->addWidget(Label6);
  encoding->addWidget(cbEncoding);
  encoding->addStretch();
  encoding->addWidget(cbGenerateComments);
  settings->addLayout(encoding, 4, 0, 1, 3);
  settings->setRowStretch(5, 1);
  settings->setColumnStretch(0, 1);

  // Progress page.
  Label5 = new QLabel(QStringLiteral("Exporting:"), ProgressPage);
  ExportingLabel = new QLabel(ProgressPage);
  ExportingLabel->setWordWrap(true);
  Label2 = new QLabel(QStringLiteral("Progress:"), ProgressPage);
  ProgressBar = new QProgressBar(ProgressPage);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, kBarMax);
  ProgressBar->setValue(0);
  Label3 = new QLabel(QStringLiteral("100%"), ProgressPage);
  ResultLabel = new QLabel(ProgressPage);
  ResultLabel->setAlignment(Qt::AlignCenter);
  auto* progress = new QGridLayout(ProgressPage);
  progress->addWidget(Label5, 0, 0, Qt::AlignTop);
  progress->addWidget(ExportingLabel, 0, 1, 1, 2);
  progress->addWidget(Label2, 1, 0);
  progress->addWidget(ProgressBar, 1, 1);
  progress->addWidget(Label3, 1, 2);
  progress->addWidget(ResultLabel, 2, 0, 1, 3);
  progress->setRowStretch(3, 1);
  progress->setColumnStretch(1, 1);

  TOkCancel look = PlainOkCancel();
  // OK must start the export and leave the dialog open, so it is not wired to accept; OKBtnClick
  // is connected to it below.
  look.OkAccepts = false;
  MakeOkCancel(this, this, OKBtn, CancelBtn, look);
  // The file name starts empty and no textChanged has been emitted yet, so the button is disabled
  // by hand.
  OKBtn->setEnabled(false);
  // Stretches on both sides: Close stays in the middle once OK is hidden.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addStretch();
  auto* main = new QVBoxLayout(this);
  main->addWidget(Notebook);
  main->addLayout(buttons);

  connect(BrowseBtn, &QToolButton::clicked, this, &TExportDlg::BrowseBtnClick);
  connect(edFileName, &QLineEdit::textChanged, this, &TExportDlg::edFileNameChange);
  connect(cbEncoding, &QComboBox::currentIndexChanged, this, &TExportDlg::cbEncodingChange);
  connect(SubDirsCbk, &QCheckBox::clicked, this, &TExportDlg::SubDirsCbkClick);
  connect(OKBtn, &QPushButton::clicked, this, &TExportDlg::OKBtnClick);

  edFileName->setFocus();
  setFixedSize(sizeHint().expandedTo(QSize(498, 212)));
}

void TExportDlg::AddDn(const QString& adn) {
  fdnList << adn;
}

// The cut keeps whole DN parts where it can. For "cn=alice,ou=people,dc=example" and a Length of
// 12, the first 12 characters are "cn=alice,ou=", the last comma is at index 8, and the result is
// "cn=alice,..". The two dots come on top, so a result may be Length + 2 characters long.
QString TExportDlg::ShortenDn(const QString& dn, int Length) {
  if (dn.size() <= Length) return dn;
  const qsizetype comma = dn.left(Length).lastIndexOf(u',');
  return dn.left(comma >= 0 ? comma + 1 : Length) + QLatin1String("..");
}

void TExportDlg::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored, and need no new captions.
  if (!Event->spontaneous()) FormShow();
}

// Reads the DN list only when the dialog is shown, so DNs added after construction are counted. A
// single DN is shown shortened, several as their number.
void TExportDlg::FormShow() {
  const QString what = fdnList.size() == 1 ? ShortenDn(fdnList.constFirst(), 40)
                                           : QStringLiteral("%1 objects").arg(fdnList.size());
  ExportingLabel->setText(what);
  Label4->setText(QLatin1String("Export: ") + what);
  Label4->setToolTip(what);
}

void TExportDlg::reject() {
  // Cancel and Esc both arrive here, also when the event loop is pumped in the middle of an
  // export.
  if (fRunning) return;
  QDialog::reject();
}

void TExportDlg::closeEvent(QCloseEvent* Event) {
  if (fRunning) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

void TExportDlg::BrowseBtnClick() {
  const QString typed = edFileName->text();
  // A name typed without a slash gives no folder; absolutePath would turn it into the current
  // directory.
  SaveDialog->SetDefaultFolder(typed.contains(u'/') ? QFileInfo(typed).absolutePath() : QString());
  // Setting the text also runs edFileNameChange, which enables OK.
  if (SaveDialog->Execute(this)) edFileName->setText(SaveDialog->FileName());
}

void TExportDlg::edFileNameChange() {
  OKBtn->setEnabled(!edFileName->text().isEmpty());
}

void TExportDlg::cbEncodingChange() {
  const int i = cbEncoding->currentIndex();
  // The combo box reports -1 when nothing is selected, which falls back to UTF-8.
  fEncoding = i >= 0 && i < 4 ? kEncodings[i] : feUTF8;
}

void TExportDlg::SubDirsCbkClick() {
  FScope = SubDirsCbk->isChecked() ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_BASE;
}

// Lets the window repaint, at most once every kPaintMs unless Now is set. fPainted is a reading of
// fClock, so the forced call right after the clock restarts is needed: a large value from an
// earlier run would otherwise hold back painting until the new clock had caught up.
void TExportDlg::letPaint(bool Now) {
  if (!Now && fClock.isValid() && fClock.elapsed() - fPainted < kPaintMs) return;
  fPainted = fClock.isValid() ? fClock.elapsed() : 0;
  // User input is left in the queue, so no click or key is handled in the middle of a search or a
  // write.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TExportDlg::OKBtnClick() {
  if (fRunning) return;
  const QString fileName = edFileName->text();
  // The question comes before any state changes, so answering No leaves the settings page as it
  // was.
  if (QFileInfo::exists(fileName) &&
      vx::interaction().question(vx::MessageKind::Confirmation, QStringLiteral("Confirmation"),
                                 QStringLiteral("File '%1' exists, overwrite?").arg(fileName),
                                 vx::btYes | vx::btNo, vx::ModalResult::No) != vx::ModalResult::Yes)
    return;
  fRunning = true;
  CancelBtn->setEnabled(false);
  OKBtn->setEnabled(false);
  // Declared ahead of the try block, so the return after a failure resets the state as well.
  RunningGuard guard{fRunning, CancelBtn};
  ResultLabel->clear();
  Notebook->setCurrentWidget(ProgressPage);
  fClock.start();
  letPaint(true);
  // A name ending in .xml, in upper or lower case, is written as DSML whatever filter was chosen.
  // The other way round, the DSML filter holds for a name with any extension.
  if (QFileInfo(fileName).suffix().toLower() == QLatin1String("xml")) SaveDialog->SetFilterIndex(3);
  try {
    if (SaveDialog->FilterIndex() == 3)
      ExportDsml(fileName);
    else
      ExportLdif(fileName);
  } catch (const std::exception& e) {
    // The progress page stays up and OK becomes Retry, which runs the whole export again for the
    // same file name, overwrite question included.
    OKBtn->setText(QStringLiteral("&Retry"));
    OKBtn->setEnabled(true);
    vx::showError(messageOf(e));
    return;
  }
  // The write step is rounded down, so the steps alone may end short of the full bar.
  ProgressBar->setValue(kBarMax);
  ResultLabel->setText(QStringLiteral("Success: %1 Object(s) succesfully exported!").arg(fCount));
  OKBtn->hide();
  CancelBtn->setText(QStringLiteral("&Close"));
  CancelBtn->setDefault(true);
  CancelBtn->setFocus();
}

// Called back during the search, whose total is unknown, so the bar moves by time and ever more
// slowly. With frequent calls and a first step of 1000 ms it advances after about 1, 2, 3.5 and
// 5.75 seconds, as the step grows by half each time.
void TExportDlg::SearchProgress() {
  const qint64 now = fClock.elapsed();
  if (now > fTickCount) {
    fTickCount = now + fTickStep;
    fTickStep += fTickStep / 2;
    // The value is tested before the step is added. After 27 steps it is 1932735276, still just
    // below the limit of 1932735282, so a 28th step can follow; it leaves 143165583 for the
    // writing.
    if (ProgressBar->value() < kSearchLimit)
      ProgressBar->setValue(int(qMin<qint64>(kBarMax, qint64(ProgressBar->value()) + kSearchStep)));
  }
  letPaint(false);
}

void TExportDlg::CollectEntries() {
  // A retry goes through here again, so the list, the timing and the bar all start afresh.
  fEntryList.Clear();
  fTickStep = 1000;
  fTickCount = fClock.elapsed() + 1000;
  ProgressBar->setRange(0, kBarMax);
  ProgressBar->setValue(0);
  // Subtrees may overlap: each entry once, by its normalised DN. One search
  // finds each entry once.
  QSet<QString> seen;
  for (const QString& dn : std::as_const(fdnList)) {
    // With a single DN the search fills fEntryList directly, without the detour through a
    // temporary list and the set of seen DNs.
    if (fdnList.size() == 1) {
      Session->Search(QStringLiteral("(objectclass=*)"), dn, FScope, FAttributes, false,
                      &fEntryList, [this](TLdapEntryList*, bool&) { SearchProgress(); });
      break;
    }
    TLdapEntryList found;
    Session->Search(QStringLiteral("(objectclass=*)"), dn, FScope, FAttributes, false, &found,
                    [this](TLdapEntryList*, bool&) { SearchProgress(); });
    // Ownership moves entry by entry into fEntryList. For an entry found twice, the copy from the
    // DN that was added first is kept.
    for (std::unique_ptr<TLdapEntry>& e : found.TakeAll()) {
      const QString key = NormalizedDn(e->dn());
      if (seen.contains(key)) continue;  // found twice: this copy goes
      seen.insert(key);
      fEntryList.Add(std::move(e));
    }
  }
  // An empty result gives a step of 0 instead of a division by zero. With 143165583 left on the
  // bar and 1000 entries, each entry adds 143165.
  fWriteStep = fEntryList.Count() > 0 ? (kBarMax - ProgressBar->value()) / fEntryList.Count() : 0;
}

void TExportDlg::stepWritten() {
  ++fCount;
  ProgressBar->setValue(int(qMin<qint64>(kBarMax, qint64(ProgressBar->value()) + fWriteStep)));
  letPaint(false);
}

void TExportDlg::ExportLdif(const QString& FileName) {
  // Searching comes before the file object is created, so an exception from the search leaves this
  // method without touching the file.
  CollectEntries();
  TLDIFFile ldif(FileName, fmWrite);
  ldif.SetUnixWrite(SaveDialog->FilterIndex() == 2);
  ldif.SetEncoding(fEncoding);
  ldif.SetGenerateComments(cbGenerateComments->isChecked());
  // Reset here because a failed attempt may already have counted some entries.
  fCount = 0;
  for (TLdapEntry* e : fEntryList) {
    ldif.WriteRecord(e);
    stepWritten();
  }
  // Closing inside this call means that an exception from it reaches the handler in OKBtnClick and
  // offers Retry instead of reporting success.
  ldif.Close();
}

void TExportDlg::ExportDsml(const QString& FileName) {
  CollectEntries();
  TDsmlTree dsml(&fEntryList);
  dsml.SetEncoding(fEncoding);
  dsml.SetGenerateComments(cbGenerateComments->isChecked());
  fCount = 0;
  dsml.SaveToFile(FileName, [this](TXmlNode* Node) { NodeWritten(Node); });
}

// Called for nodes of the XML tree while it is saved. Just the entry nodes count, so that fCount
// and the bar advance per entry, as they do for LDIF.
void TExportDlg::NodeWritten(TXmlNode* Node) {
  if (Node->Name() == QLatin1String("dsml:entry")) stepWritten();
}
