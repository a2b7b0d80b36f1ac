#pragma once

// The browser's options: the program-wide settings of GlobalConfig. On OK
// they are written, then the template and language files are read again from
// the folders chosen (faults of those files are reported as at start-up, and
// the written settings stay). Cancel writes nothing.

#include <QDialog>
#include <QList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTabWidget;
class TAccount;
class TConfigStorage;
class TDwComboBox;
class TLDAPSession;

namespace vx {
class ImageList;
}

class TConfigDlg : public QDialog {
  Q_OBJECT
 public:
  // ASession is the current connection; the options do not depend on it.
  // Images: the main window's list (storage and account icons), may be null.
  TConfigDlg(QWidget* AOwner, TLDAPSession* ASession, vx::ImageList* Images = nullptr);
  ~TConfigDlg() override;

  QTabWidget* PageControl;
  QCheckBox* cbConnect;
  TDwComboBox* cbStartupConnection;
  QCheckBox* CheckAssocCbk;
  QPushButton* SetDefBtn;
  QCheckBox* cbIdObject;
  QCheckBox* cbEnforceContainer;
  QCheckBox* cbSmartDelete;
  QCheckBox* cbTemplateIcons;
  QCheckBox* cbDisplayEncoded;
  QLineEdit* edSearch;
  QLineEdit* edQSearch;
  QListWidget* TemplateList;
  QPushButton* btnAdd;
  QPushButton* btnDel;
  QCheckBox* cbTemplateAutoload;
  QCheckBox* cbTemplateExtensions;
  QCheckBox* cbTemplateProperties;
  QListWidget* LanguageList;
  QPushButton* btnAddLang;
  QPushButton* btnEditLang;
  QPushButton* btnDelLang;
  QTableWidget* TranscodingTable;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Whether item Index of the start-up list is a storage (not choosable).
  bool IsStorageItem(int Index) const;

  void done(int r) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TStartupItem {
    TConfigStorage* Storage;
    TAccount* Account;  // nullptr for the storage's own line
  };

  QWidget* buildApplicationPage();
  QWidget* buildTemplatesPage();
  QWidget* buildLocalizationPage();
  void fillStartupList();
  void drawStartupItem(int Index, const QRect& Rect);
  void loadSettings();
  void writeSettings();
  void reloadFiles();
  QString startupSession() const;
  QString transcodeTable() const;

  void btnAddClick(QListWidget* List);
  void btnDelClick(QListWidget* List);
  void btnEditLangClick();
  void cbConnectClick();
  void cbIdObjectClick();
  void SetDefBtnClick();
  void TranscodingTableSetEditText(int Row, int Col);

  vx::ImageList* fImages;
  QList<TStartupItem> fStartupItems;
};
