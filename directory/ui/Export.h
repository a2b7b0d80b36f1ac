#pragma once

// The export dialog: the entries under one or more DNs (optionally with their
// subtrees) into a file, as LDIF with CR LF or LF line ends or as DSML, in a
// chosen text encoding, with a progress bar while it searches and writes.
//
// The caller shows it modally (exec()) and does not free it: closing frees
// it. While the export runs, Cancel, Esc and the close box are refused. The
// file is written once, at the end: a failed search or write leaves an
// existing file as it was. Entries found under several of the DNs are written
// once.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "directory/LDAPClasses.h"
#include "directory/TextFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TSaveDialogWrapper;
class TXmlNode;

class TExportDlg : public QDialog {
  Q_OBJECT
 public:
  // The session is not owned and must outlive the dialog. With CanSubDirs
  // the subtrees can be included (and are by default); without it only the
  // entries themselves are exported.
  TExportDlg(TLDAPSession* ASession, bool CanSubDirs, QWidget* Parent = nullptr);
  // As above for one DN and the attribute names to export (all when empty),
  // e.g. the schema entry with its five schema attributes.
  TExportDlg(const QString& adn, TLDAPSession* ASession, const QStringList& AAttributes,
             bool CanSubDirs, QWidget* Parent = nullptr);
  ~TExportDlg() override;

  // At least one DN must be added before the dialog is shown.
  void AddDn(const QString& adn);

  // A DN of at most Length characters whole; a longer one cut after the last
  // comma among its first Length characters (or after Length characters when
  // there is none there), followed by "..".
  static QString ShortenDn(const QString& dn, int Length = 40);

  [[nodiscard]] bool Running() const { return fRunning; }

  TSaveDialogWrapper* SaveDialog;
  QStackedWidget* Notebook;
  QWidget* SettingsPage;
  QWidget* ProgressPage;
  QLabel* Label1;
  QLineEdit* edFileName;
  QToolButton* BrowseBtn;
  QLabel* Label4;
  QCheckBox* SubDirsCbk;
  QLabel* Label6;
  QComboBox* cbEncoding;
  QCheckBox* cbGenerateComments;
  QLabel* Label5;
  QLabel* ExportingLabel;
  QLabel* Label2;
  QProgressBar* ProgressBar;
  QLabel* Label3;
  QLabel* ResultLabel;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void FormShow();
  void BrowseBtnClick();
  void edFileNameChange();
  void cbEncodingChange();
  void SubDirsCbkClick();
  void OKBtnClick();

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void buildForm(bool CanSubDirs);
  void CollectEntries();
  void SearchProgress();
  void ExportLdif(const QString& FileName);
  void ExportDsml(const QString& FileName);
  void NodeWritten(TXmlNode* Node);
  void stepWritten();
  void letPaint(bool Now);

  TLdapEntryList fEntryList;
  QStringList fdnList;
  int fCount = 0;
  QStringList FAttributes;
  int FScope = LDAP_SCOPE_BASE;
  TLDAPSession* Session;
  QElapsedTimer fClock;
  qint64 fTickCount = 0;
  qint64 fTickStep = 0;
  qint64 fPainted = 0;
  int fWriteStep = 0;
  TFileEncode fEncoding = feUTF8;
  bool fRunning = false;
};
