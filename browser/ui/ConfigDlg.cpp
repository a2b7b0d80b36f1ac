/*
 * Builds the options dialog, fills it from GlobalConfig and, on OK, writes it back and has the
 * template and language files read again. The constructor builds the three pages, then
 * fillStartupList lists the connections, then loadSettings sets the controls; each step needs the
 * one before. While the dialog is open, edits live in the widgets, and done() is where an accepted
 * dialog calls writeSettings and then reloadFiles. fStartupItems runs parallel to the lines of the
 * start-up combo and ties a combo index to its storage and account. With no GlobalConfig the
 * controls keep their built state and nothing is stored.
 */
#include "browser/ui/ConfigDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "browser/Search.h"
#include "browser/Templates.h"
#include "browser/ui/DwControls.h"
#include "browser/ui/Lang.h"
#include "directory/Config.h"
#include "directory/ui/CloseGuard.h"
#include "directory/ui/ImageList.h"
#include "directory/ui/InputDlg.h"
#include "platform/Exception.h"
#include "platform/Interaction.h"

namespace {

// Shown in the quick search field when no QuickSearchFilter is stored; the same %s stands in all
// three attribute tests.
const QString kQuickSearchDefault = QStringLiteral("(|(cn=*%s*)(uid=*%s*)(displayName=*%s*))");
// The stored transcoding table is a run of key, kKeySep, value, kRowSep. Tables already saved
// contain these characters, so changing either one would make loadSettings misread them.
constexpr QChar kKeySep(31);
constexpr QChar kRowSep(30);

QStringList listItems(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// QTableWidget creates no item for a cell that was never filled, so rows added by setRowCount give
// null here; such a cell counts as empty text.
QString cellText(const QTableWidget* t, int row, int col) {
  const QTableWidgetItem* item = t->item(row, col);
  return item ? item->text() : QString();
}

// QCheckBox::isChecked() is also true for a partly checked box. This test is true for the full
// tick alone, which matters for the tristate cbEnforceContainer.
bool ticked(const QCheckBox* box) {
  return box->checkState() == Qt::Checked;
}

}  // namespace

// AOwner is the parent widget. Images may be null, in which case the start-up list is drawn
// without icons.
TConfigDlg::TConfigDlg(QWidget* AOwner, TLDAPSession* /*ASession*/, vx::ImageList* Images)
    : QDialog(AOwner), fImages(Images) {
  setObjectName(QStringLiteral("ConfigDlg"));
  setWindowTitle(QStringLiteral("Options"));
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->addTab(buildApplicationPage(), QStringLiteral("&Application"));
  PageControl->addTab(buildTemplatesPage(), QStringLiteral("&Templates"));
  PageControl->addTab(buildLocalizationPage(), QStringLiteral("&Localization"));
  layout->addWidget(PageControl, 1);

  auto* buttons = new QDialogButtonBox(this);
  OKBtn = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // The order matters: loadSettings looks for the saved session in fStartupItems, so the list must
  // be filled first, and both write into widgets that the build methods created.
  fillStartupList();
  loadSettings();
  // OK stores the options; closing another way with edits asks first.
  new TCloseGuard(this);
}

TConfigDlg::~TConfigDlg() = default;

QWidget* TConfigDlg::buildApplicationPage() {
  // Created without a parent; addTab in the constructor hands the page to the tab widget, which
  // then owns it and everything on it.
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("AppSheet"));
  auto* v = new QVBoxLayout(page);

  auto* startup = new QGroupBox(QStringLiteral("&Startup"), page);
  startup->setObjectName(QStringLiteral("gbStartup"));
  auto* sg = new QGridLayout(startup);
  cbConnect = new QCheckBox(QStringLiteral("&Connect on start:"), startup);
  cbConnect->setObjectName(QStringLiteral("cbConnect"));
  cbStartupConnection = new TDwComboBox(startup);
  cbStartupConnection->setObjectName(QStringLiteral("cbStartupConnection"));
  cbStartupConnection->SetStyle(csOwnerDrawFixed);
  cbStartupConnection->SetItemHeight(16);
  // Disabled and button-coloured to match the unticked cbConnect, since toggled does not fire for
  // a box that merely starts unticked. cbConnectClick switches both from then on.
  cbStartupConnection->setEnabled(false);
  cbStartupConnection->SetColor(palette().color(QPalette::Button));
  // The callback ignores the painter it is given: drawStartupItem takes it from the combo's
  // Canvas().
  cbStartupConnection->OnDrawItem = [this](TDwComboBox*, QPainter*, int Index, const QRect& Rect,
                                           TOwnerDrawState) { drawStartupItem(Index, Rect); };
  // Only accounts can be chosen; the combo beeps at a storage line.
  cbStartupConnection->OnCanCloseUp = [this](int& Index, bool& CanCloseUp) {
    // Index is a line of the combo, which equals the position in fStartupItems; refusing the close
    // keeps a storage line from being taken as the choice.
    if (IsStorageItem(Index)) CanCloseUp = false;
  };
  CheckAssocCbk = new QCheckBox(QStringLiteral("Always &check associations"), startup);
  CheckAssocCbk->setObjectName(QStringLiteral("CheckAssocCbk"));
  SetDefBtn = new QPushButton(QStringLiteral("&Set as default LDAP browser"), startup);
  SetDefBtn->setObjectName(QStringLiteral("SetDefBtn"));
  // Push buttons in a dialog are auto-default and would take over Enter when focused; this keeps
  // OK the default button.
  SetDefBtn->setAutoDefault(false);
  sg->addWidget(cbConnect, 0, 0);
  sg->addWidget(cbStartupConnection, 0, 1);
  sg->addWidget(CheckAssocCbk, 1, 0);
  sg->addWidget(SetDefBtn, 1, 1);
  sg->setColumnStretch(1, 1);
  setTabOrder(cbConnect, cbStartupConnection);
  connect(cbConnect, &QCheckBox::toggled, this, &TConfigDlg::cbConnectClick);
  connect(SetDefBtn, &QPushButton::clicked, this, &TConfigDlg::SetDefBtnClick);
  v->addWidget(startup);

  auto* tree = new QGroupBox(QStringLiteral("&LDAP tree"), page);
  tree->setObjectName(QStringLiteral("gbTree"));
  auto* tv = new QVBoxLayout(tree);
  // Takes the member pointer by reference, so each call both creates the box and stores it in the
  // member named in the call. The boxes appear in the order of the calls.
  auto box = [tree, tv](QCheckBox*& b, const char* name, const QString& caption) {
    b = new QCheckBox(caption, tree);
    b->setObjectName(QLatin1String(name));
    tv->addWidget(b);
  };
  box(cbIdObject, "cbIdObject", QStringLiteral("&Identify objects"));
  box(cbEnforceContainer, "cbEnforceContainer", QStringLiteral("&Enforce container objects"));
  box(cbSmartDelete, "cbSmartDelete", QStringLiteral("Smart &delete"));
  box(cbTemplateIcons, "cbTemplateIcons", QStringLiteral("&Template icons"));
  box(cbDisplayEncoded, "cbDisplayEncoded", QStringLiteral("Do not decode LDAP strings"));
  // The same state that cbIdObjectClick sets when cbIdObject is off. It has to be set here because
  // cbIdObject starts unticked and sends no signal for that.
  cbEnforceContainer->setTristate(true);
  cbEnforceContainer->setCheckState(Qt::PartiallyChecked);
  cbEnforceContainer->setEnabled(false);
  connect(cbIdObject, &QCheckBox::toggled, this, &TConfigDlg::cbIdObjectClick);
  v->addWidget(tree);

  auto* search = new QGroupBox(QStringLiteral("Sea&rch"), page);
  search->setObjectName(QStringLiteral("gbSearch"));
  auto* f = new QFormLayout(search);
  edSearch = new QLineEdit(search);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edQSearch = new QLineEdit(search);
  edQSearch->setObjectName(QStringLiteral("edQSearch"));
  f->addRow(QStringLiteral("&Filter:"), edSearch);
  f->addRow(QStringLiteral("&Quick search filter:"), edQSearch);
  v->addWidget(search);
  v->addStretch(1);
  return page;
}

// A folder list with its buttons; Add asks for a folder, Remove takes the
// selected one. The hint is the entry under the pointer.
static QListWidget* folderList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QLatin1String(name));
  // Without mouse tracking, move events arrive only while a button is held, and eventFilter could
  // not keep the hint up to date.
  list->setMouseTracking(true);
  return list;
}

QWidget* TConfigDlg::buildTemplatesPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TemplatesSheet"));
  auto* v = new QVBoxLayout(page);
  auto* files = new QGroupBox(QStringLiteral("&Files"), page);
  files->setObjectName(QStringLiteral("gbFiles"));
  auto* g = new QGridLayout(files);
  TemplateList = folderList(files, "TemplateList");
  auto* label = new QLabel(QStringLiteral("&Template directories:"), files);
  label->setBuddy(TemplateList);
  btnAdd = new QPushButton(QStringLiteral("&Add..."), files);
  btnAdd->setObjectName(QStringLiteral("btnAdd"));
  btnDel = new QPushButton(QStringLiteral("&Remove"), files);
  btnDel->setObjectName(QStringLiteral("btnDel"));
  g->addWidget(label, 0, 0, 1, 2);
  g->addWidget(TemplateList, 1, 0, 3, 1);
  g->addWidget(btnAdd, 1, 1);
  g->addWidget(btnDel, 2, 1);
  g->setRowStretch(3, 1);
  // The lambda names the list to work on, so btnAddClick and btnDelClick serve this page and the
  // language page alike.
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(TemplateList); });
  connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(TemplateList); });
  // Mouse events of a list go to its viewport, not to the list widget, so the filter has to sit on
  // the viewport.
  TemplateList->viewport()->installEventFilter(this);
  v->addWidget(files, 1);

  auto* options = new QGroupBox(QStringLiteral("&Options"), page);
  options->setObjectName(QStringLiteral("gbOptions"));
  auto* ov = new QVBoxLayout(options);
  cbTemplateAutoload = new QCheckBox(QStringLiteral("&Autoload templates when editing"), options);
  cbTemplateAutoload->setObjectName(QStringLiteral("cbTemplateAutoload"));
  cbTemplateExtensions =
      new QCheckBox(QStringLiteral("Allow templates to e&xtend property dialogs"), options);
  cbTemplateExtensions->setObjectName(QStringLiteral("cbTemplateExtensions"));
  cbTemplateProperties = new QCheckBox(QStringLiteral("Use templates as property objects"), options);
  cbTemplateProperties->setObjectName(QStringLiteral("cbTemplateProperties"));
  for (QCheckBox* b : {cbTemplateAutoload, cbTemplateExtensions, cbTemplateProperties})
    ov->addWidget(b);
  v->addWidget(options);
  return page;
}

QWidget* TConfigDlg::buildLocalizationPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("LocalizationSheet"));
  auto* v = new QVBoxLayout(page);
  auto* languages = new QGroupBox(QStringLiteral("&Languages"), page);
  languages->setObjectName(QStringLiteral("gbLanguages"));
  auto* g = new QGridLayout(languages);
  LanguageList = folderList(languages, "LanguageList");
  auto* label = new QLabel(QStringLiteral("&File directories:"), languages);
  label->setBuddy(LanguageList);
  btnAddLang = new QPushButton(QStringLiteral("&Add..."), languages);
  btnAddLang->setObjectName(QStringLiteral("btnAddLang"));
  btnEditLang = new QPushButton(QStringLiteral("&Edit"), languages);
  btnEditLang->setObjectName(QStringLiteral("btnEditLang"));
  btnDelLang = new QPushButton(QStringLiteral("&Remove"), languages);
  btnDelLang->setObjectName(QStringLiteral("btnDelLang"));
  g->addWidget(label, 0, 0, 1, 2);
  g->addWidget(LanguageList, 1, 0, 4, 1);
  g->addWidget(btnAddLang, 1, 1);
  g->addWidget(btnEditLang, 2, 1);
  g->addWidget(btnDelLang, 3, 1);
  g->setRowStretch(4, 1);
  connect(btnAddLang, &QPushButton::clicked, this, [this] { btnAddClick(LanguageList); });
  connect(btnEditLang, &QPushButton::clicked, this, &TConfigDlg::btnEditLangClick);
  connect(btnDelLang, &QPushButton::clicked, this, [this] { btnDelClick(LanguageList); });
  LanguageList->viewport()->installEventFilter(this);
  v->addWidget(languages, 1);

  auto* transcoding = new QGroupBox(QStringLiteral("&Transcoding"), page);
  transcoding->setObjectName(QStringLiteral("gbTranscoding"));
  auto* tv = new QVBoxLayout(transcoding);
  tv->addWidget(new QLabel(QStringLiteral("Character transcoding table:"), transcoding));
  // Six rows is also the minimum that loadSettings keeps, so a short stored table does not shrink
  // the grid.
  TranscodingTable = new QTableWidget(6, 2, transcoding);
  TranscodingTable->setObjectName(QStringLiteral("TranscodingTable"));
  TranscodingTable->horizontalHeader()->hide();
  TranscodingTable->verticalHeader()->hide();
  TranscodingTable->setColumnWidth(0, 75);
  TranscodingTable->horizontalHeader()->setStretchLastSection(true);
  TranscodingTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TranscodingTable->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // cellChanged also fires when code sets an item, not just on typing; loadSettings therefore
  // blocks the table's signals while it fills the rows.
  connect(TranscodingTable, &QTableWidget::cellChanged, this,
          &TConfigDlg::TranscodingTableSetEditText);
  tv->addWidget(TranscodingTable);
  v->addWidget(transcoding, 1);
  return page;
}

// ---------------------------------------------------------------------------
// The start-up connection list

void TConfigDlg::fillStartupList() {
  if (!GlobalConfig) return;
  for (TConfigStorage* storage : GlobalConfig->Storages()) {
    // Each append is paired with one AddItem so that positions stay equal; a null account marks a
    // storage line. Storage A with accounts x and y, then storage B, gives 0 A, 1 x, 2 y, 3 B. The
    // pointers are not owned and are used again on OK, so storages and accounts must outlive the
    // dialog.
    fStartupItems.append({storage, nullptr});
    cbStartupConnection->AddItem(storage->Name(), storage);
    // Accounts of the root folder only: a start-up session names no folder.
    if (!storage->RootFolder() || !storage->RootFolder()->Items()) continue;
    for (TAccount* account : storage->RootFolder()->Items()->Accounts()) {
      fStartupItems.append({storage, account});
      cbStartupConnection->AddItem(account->Name(), account);
    }
  }
}

// False for an index out of range as well as for an account, so a false result alone does not
// prove that an account exists at Index.
bool TConfigDlg::IsStorageItem(int Index) const {
  return Index >= 0 && Index < fStartupItems.size() && !fStartupItems.at(Index).Account;
}

void TConfigDlg::drawStartupItem(int Index, const QRect& Rect) {
  QPainter* canvas = cbStartupConnection->Canvas();
  if (!canvas || Index < 0 || Index >= fStartupItems.size()) return;
  const bool storage = IsStorageItem(Index);
  // Accounts are indented by 20 pixels under their storage. With Rect.left() at 0, an account's
  // icon starts at 22 and its text at 42; a storage's icon starts at 2 and its text at 22.
  const int left = Rect.left() + (storage ? 0 : 20);
  // The first line of the list is a storage and gets icon 32, later storages get 33, accounts 22.
  // The count check below skips the icon, but not the text, when the image list is too short.
  const int icon = storage ? (Index == 0 ? 32 : 33) : 22;
  if (fImages && icon < fImages->Count())
    canvas->drawImage(QPoint(left + 2, Rect.top() + 1), fImages->Image(icon));
  const QRect text(left + 22, Rect.top(), Rect.right() - left - 22, Rect.height());
  canvas->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   cbStartupConnection->ItemText(Index));
}

QString TConfigDlg::startupSession() const {
  const int i = cbStartupConnection->ItemIndex();
  // Empty means no connection on start: the box is unticked, nothing is chosen, or the index is
  // not an account. The range test comes before at(), which requires a valid index.
  if (!ticked(cbConnect) || i < 0 || IsStorageItem(i) || i >= fStartupItems.size())
    return QString();
  const TStartupItem& item = fStartupItems.at(i);
  // The form "storage:account", for example "Main:admin"; loadSettings builds the same string to
  // find the line again, so the two must change together.
  return item.Storage->Name() + QLatin1Char(':') + item.Account->Name();
}

// ---------------------------------------------------------------------------
// Settings

void TConfigDlg::loadSettings() {
  TGlobalConfig* g = GlobalConfig;
  if (!g) return;
  LanguageList->addItems(FromCommaText(g->ReadString(QStringLiteral("LanguageDir"), QString())));
  TemplateList->addItems(FromCommaText(g->ReadString(QStringLiteral("TemplateDir"), QString())));
  cbTemplateExtensions->setChecked(g->ReadBool(QStringLiteral("TemplateExtensions"), true));
  cbTemplateAutoload->setChecked(g->ReadBool(QStringLiteral("TemplateAutoload"), true));
  // writeSettings uses this same spelling of the key. Changing it in one place would cut the saved
  // value off from the box.
  cbTemplateProperties->setChecked(g->ReadBool(QStringLiteral("TemplateProperites"), true));
  cbSmartDelete->setChecked(g->ReadBool(QStringLiteral("SmartDelete"), true));
  cbTemplateIcons->setChecked(g->ReadBool(QStringLiteral("UseTemplateImages"), false));
  // The stored flag is the negative of the box: DontCheckProto false, also the default, shows as a
  // tick. writeSettings negates it again.
  CheckAssocCbk->setChecked(!g->ReadBool(QStringLiteral("DontCheckProto"), false));
  cbDisplayEncoded->setChecked(g->ReadBool(QStringLiteral("EncodedStrings"), false));

  const QString session = g->ReadString(QStringLiteral("StartupSession"), QString());
  // Compares the saved session with each account line, ignoring case, and stops at the first
  // match. If the account no longer exists, cbConnect stays unticked, and OK then stores an empty
  // session.
  for (int i = 0; !session.isEmpty() && i < fStartupItems.size(); ++i) {
    const TStartupItem& item = fStartupItems.at(i);
    if (!item.Account) continue;
    const QString name = item.Storage->Name() + QLatin1Char(':') + item.Account->Name();
    if (name.compare(session, Qt::CaseInsensitive) != 0) continue;
    // Ticking the box fires cbConnectClick, which enables the combo; it leaves the index alone
    // when the box is on.
    cbConnect->setChecked(true);
    cbStartupConnection->SetItemIndex(i);
    break;
  }

  cbIdObject->setChecked(g->ReadBool(QStringLiteral("MwLTIdObject"), true));
  // Called directly because toggled stays silent when the loaded value equals the current one. It
  // must run before the next step, since it sets the check state of cbEnforceContainer and would
  // overwrite the stored value.
  cbIdObjectClick();
  cbEnforceContainer->setCheckState(
      g->ReadBool(QStringLiteral("MwLTEnfContainer"), true) ? Qt::Checked : Qt::Unchecked);
  edSearch->setText(g->ReadString(QStringLiteral("SearchFilter"), kDefaultNameFilter));
  edQSearch->setText(g->ReadString(QStringLiteral("QuickSearchFilter"), kQuickSearchDefault));

  // Every stored row ends with kRowSep, so a plain split would give an empty last part; skipping
  // empty parts drops it.
  const QStringList rows =
      g->ReadString(QStringLiteral("TranscodeTable"), QString()).split(kRowSep, Qt::SkipEmptyParts);
  // Holds back cellChanged until the method returns; otherwise filling the last row could make
  // TranscodingTableSetEditText add rows during the load.
  const QSignalBlocker block(TranscodingTable);
  // Leaves at least one blank row at the end for new entries: 3 stored rows give 6, 6 give 7, 8
  // give 9.
  TranscodingTable->setRowCount(qMax(6, int(rows.size()) + 1));
  for (int i = 0; i < rows.size(); ++i) {
    const qsizetype cut = rows.at(i).indexOf(kKeySep);
    // A row without kKeySep gives a cut of -1; left(-1) returns the whole string, so the text
    // becomes the key and the value is empty.
    TranscodingTable->setItem(i, 0, new QTableWidgetItem(rows.at(i).left(cut)));
    TranscodingTable->setItem(i, 1,
                              new QTableWidgetItem(cut < 0 ? QString() : rows.at(i).mid(cut + 1)));
  }
}

QString TConfigDlg::transcodeTable() const {
  QString table;
  for (int r = 0; r < TranscodingTable->rowCount(); ++r) {
    const QString key = cellText(TranscodingTable, r, 0);
    // A row without a key is left out even if it has a value; a key without a value is kept. Blank
    // rows at the end therefore never reach the settings.
    if (key.isEmpty()) continue;
    table += key + kKeySep + cellText(TranscodingTable, r, 1) + kRowSep;
  }
  return table;
}

void TConfigDlg::writeSettings() {
  TGlobalConfig* g = GlobalConfig;
  if (!g) return;
  g->WriteBool(QStringLiteral("TemplateExtensions"), cbTemplateExtensions->isChecked());
  g->WriteBool(QStringLiteral("TemplateAutoload"), cbTemplateAutoload->isChecked());
  g->WriteBool(QStringLiteral("TemplateProperites"), cbTemplateProperties->isChecked());
  g->WriteBool(QStringLiteral("SmartDelete"), cbSmartDelete->isChecked());
  g->WriteBool(QStringLiteral("UseTemplateImages"), cbTemplateIcons->isChecked());
  g->WriteString(QStringLiteral("TemplateDir"), ToCommaText(listItems(TemplateList)));
  g->WriteString(QStringLiteral("LanguageDir"), ToCommaText(listItems(LanguageList)));
  g->WriteBool(QStringLiteral("DontCheckProto"), !CheckAssocCbk->isChecked());
  g->WriteBool(QStringLiteral("EncodedStrings"), cbDisplayEncoded->isChecked());
  g->WriteString(QStringLiteral("StartupSession"), startupSession());
  g->WriteBool(QStringLiteral("MwLTIdObject"), cbIdObject->isChecked());
  // Must be ticked(), not isChecked(): when the user switches cbIdObject off, this box becomes
  // partly checked, and that is stored as false.
  g->WriteBool(QStringLiteral("MwLTEnfContainer"), ticked(cbEnforceContainer));
  g->WriteString(QStringLiteral("SearchFilter"), edSearch->text());
  g->WriteString(QStringLiteral("QuickSearchFilter"), edQSearch->text());
  const QString table = transcodeTable();
  // With no rows left the key is removed instead of being stored as an empty string.
  if (table.isEmpty())
    g->Delete(QStringLiteral("TranscodeTable"));
  else
    g->WriteString(QStringLiteral("TranscodeTable"), table);
}

// The settings first: a faulty file read afterwards is reported by the
// loaders and loses none of them.
void TConfigDlg::reloadFiles() {
  // Either loader may be absent. The folders come from the lists in the dialog, not from
  // GlobalConfig, so the reload follows what the user sees even if saving failed.
  if (TheTemplateParser)
    LoadTemplateFolders(*TheTemplateParser, ToCommaText(listItems(TemplateList)),
                        DefaultTemplateFolders());
  if (LangLoader) LoadLanguageFolders(*LangLoader, ToCommaText(listItems(LanguageList)));
}

// Accept and reject both end here, so the work is tied to the Accepted result; any other result
// closes the dialog without storing or reloading.
void TConfigDlg::done(int r) {
  if (r == QDialog::Accepted) {
    try {
      // An exception ends writeSettings at the key that failed, so later settings are not written.
      // The error is shown, and the reload and the closing still go on.
      writeSettings();
    } catch (const std::exception& e) {
      vx::showError(e);
    }
    reloadFiles();
  }
  QDialog::done(r);
}

// ---------------------------------------------------------------------------
// Controls

void TConfigDlg::btnAddClick(QListWidget* List) {
  const QString dir = QFileDialog::getExistingDirectory(this, QString());
  // The folder dialog returns an empty string when it is cancelled.
  if (!dir.isEmpty()) List->addItem(dir);
}

void TConfigDlg::btnDelClick(QListWidget* List) {
  // Deleting a QListWidgetItem also takes it out of its list; with nothing current this deletes
  // null, which does nothing.
  delete List->currentItem();
}

void TConfigDlg::btnEditLangClick() {
  QListWidgetItem* item = LanguageList->currentItem();
  if (!item) return;
  QString value = item->text();
  // The dialog works on the copy in value; the list entry changes only if InputDlg returns true.
  if (InputDlg(QStringLiteral("Edit value"), QStringLiteral("Enter new value:"), value, QChar(),
               true, QString(), this))
    item->setText(value);
}

void TConfigDlg::cbConnectClick() {
  const bool on = cbConnect->isChecked();
  cbStartupConnection->setEnabled(on);
  cbStartupConnection->SetColor(palette().color(on ? QPalette::Base : QPalette::Button));
  // Switching off drops the chosen connection, so ticking the box again starts with no choice.
  if (!on) cbStartupConnection->SetItemIndex(-1);
}

void TConfigDlg::cbIdObjectClick() {
  const bool on = cbIdObject->isChecked();
  cbEnforceContainer->setEnabled(on);
  // Off means disabled and partly checked; on means a plain two-state box that starts ticked. A
  // choice made earlier is not remembered: unticking this box and then toggling cbIdObject twice
  // leaves it ticked.
  cbEnforceContainer->setTristate(!on);
  cbEnforceContainer->setCheckState(on ? Qt::Checked : Qt::PartiallyChecked);
}

void TConfigDlg::SetDefBtnClick() {
  if (!GlobalConfig) return;
  // Takes effect at the click, whether the dialog is later accepted or cancelled. If registering
  // the first protocol throws, the second is not tried.
  try {
    GlobalConfig->RegisterProtocol(QStringLiteral("LDAP"));
    GlobalConfig->RegisterProtocol(QStringLiteral("LDAPS"));
  } catch (const std::exception& e) {
    vx::showError(e);
  }
}

void TConfigDlg::TranscodingTableSetEditText(int Row, int Col) {
  // Grows the table once either cell of the last row has text. With 6 rows, text in row 5 gives a
  // count of 5 + 2 = 7, so one blank row follows again. Clearing a cell does not remove rows.
  if (Row != TranscodingTable->rowCount() - 1 || cellText(TranscodingTable, Row, Col).isEmpty())
    return;
  TranscodingTable->setRowCount(Row + 2);
}

bool TConfigDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove)
    for (QListWidget* list : {TemplateList, LanguageList})
      if (watched == list->viewport()) {
        // The event position is relative to the viewport, which is what itemAt expects. Over empty
        // space there is no item, and the hint is cleared.
        const QListWidgetItem* item =
            list->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        list->setToolTip(item ? item->text() : QString());
      }
  // The move is observed, not consumed: the base class decides the result, so the list still
  // handles the event itself.
  return QDialog::eventFilter(watched, event);
}
