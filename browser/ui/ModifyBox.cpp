/*
 * Edits a list of attribute changes and applies it to the entries of a search result. Choosing an
 * operation in a TModifyPanel builds its fields and signals the TModifyBox, which adds the next
 * empty panel; Run() collects the panels through Operations() and passes them to RunBatch with
 * three hooks. fState links the loop to the user: the AfterEntry hook handles pending events, and
 * Stop() ends the run by changing the state. Protocol lines gather in fPending and reach the memo
 * through flush(). After a reset(), which drops the hits, SetSearchList must be called before the
 * next Run().
 */
#include "browser/ui/ModifyBox.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "browser/Search.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "directory/ui/Misc.h"
#include "platform/Exception.h"

namespace {

constexpr int kPanelHeight = 65;
// In milliseconds, as QTimer takes it: during a run the memo and the bar are refreshed at most
// about 20 times a second, however fast entries are processed.
constexpr int kTimerInterval = 50;

TLDAPSchema* schemaOf(TConnection* Connection) {
  try {
    return Connection ? Connection->Schema() : nullptr;
  } catch (const Exception&) {
    // Without a schema the names are typed.
    return nullptr;
  }
}

// The first name of every attribute type, sorted as the combos show them.
QStringList schemaAttributeNames(const TLDAPSchema* schema) {
  // Stays empty without a loaded schema; the attribute combo is editable, so names can still be
  // entered by hand.
  QStringList names;
  if (!schema || !schema->Loaded() || !schema->Attributes()) return names;
  const TLDAPSchemaAttributes* types = schema->Attributes();
  names.reserve(types->Count());
  for (int i = 0; i < types->Count(); ++i) {
    const QStringList& n = types->GetItems(i)->Name();
    if (!n.isEmpty()) names << n.front();
  }
  names.sort(Qt::CaseInsensitive);
  names.removeDuplicates();
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// TModifyPanel

TModifyPanel::TModifyPanel(const QStringList& AttributeNames, QWidget* Parent)
    : QFrame(Parent), fAttributeNames(AttributeNames) {
  setFrameShape(QFrame::StyledPanel);
  setMinimumHeight(kPanelHeight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  fLayout = new QGridLayout(this);
  fLayout->setContentsMargins(8, 8, 8, 8);
  fLayout->setHorizontalSpacing(8);
  fLayout->setVerticalSpacing(2);
  lbOperation = new QLabel(QStringLiteral("Operation:"), this);
  cbOperation = new QComboBox(this);
  cbOperation->setObjectName(QStringLiteral("cbOperation"));
  cbOperation->addItems({QStringLiteral("Add"), QStringLiteral("Delete"), QStringLiteral("Replace")});
  // Filling an empty combo selects its first item, so the choice is cleared again. This happens
  // before the signal is connected, and so no fields are built for it.
  cbOperation->setCurrentIndex(-1);
  cbOperation->setMinimumWidth(97);
  lbOperation->setBuddy(cbOperation);
  fLayout->addWidget(lbOperation, 0, 0);
  fLayout->addWidget(cbOperation, 1, 0);
  // Columns 0 to 3 hold the operation, the attribute and up to two values; the empty column 4
  // takes the spare width.
  fLayout->setColumnStretch(4, 1);
  connect(cbOperation, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Choosing the same operation again keeps the fields and what was typed; a different one
    // rebuilds them empty.
    if (index < 0 || index == fChosen) return;
    // Must be read before buildFields, which overwrites fChosen.
    const bool first = fChosen < 0;
    buildFields(index);
    emit operationChosen(this, first);
  });
}

int TModifyPanel::Operation() const {
  return fChosen;
}

void TModifyPanel::SetOperation(int Operation) {
  // The combo's signal runs the constructor's handler before this call returns, so the fields
  // already exist afterwards; SetOp depends on that.
  cbOperation->setCurrentIndex(Operation);
}

TModifyOp TModifyPanel::Op() const {
  TModifyOp op;
  op.LdapOperation = fChosen;
  if (cbAttribute) op.AttributeName = cbAttribute->currentText().trimmed();
  if (edValue1) op.Value1 = edValue1->text();
  if (edValue2) op.Value2 = edValue2->text();
  return op;
}

void TModifyPanel::SetOp(const TModifyOp& Op) {
  // Has to come first, because it creates the fields filled below. On a fresh panel a negative
  // operation creates none and the texts are dropped; Value2 is likewise dropped unless the
  // operation is Replace.
  SetOperation(Op.LdapOperation);
  if (cbAttribute) cbAttribute->setEditText(Op.AttributeName);
  if (edValue1) edValue1->setText(Op.Value1);
  if (edValue2) edValue2->setText(Op.Value2);
}

void TModifyPanel::freeFields() {
  // Deleting a widget also takes it out of the grid, and deleting nullptr does nothing. The
  // pointers are cleared afterwards because Op() and SetOp() test them to learn which fields
  // exist.
  for (QWidget* w : std::initializer_list<QWidget*>{lbAttribute, cbAttribute, lbValue1, edValue1,
                                                    lbValue2, edValue2})
    delete w;
  lbAttribute = lbValue1 = lbValue2 = nullptr;
  cbAttribute = nullptr;
  edValue1 = edValue2 = nullptr;
}

void TModifyPanel::buildFields(int Operation) {
  freeFields();
  fChosen = Operation;
  // Column 0 belongs to the operation combo. The attribute lands in column 1, the value in 2 and
  // the new value of a Replace in 3, with captions in row 0 and fields in row 1.
  int column = 1;
  auto field = [this, &column](QWidget* w, const QString& caption) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(w);
    fLayout->addWidget(label, 0, column);
    fLayout->addWidget(w, 1, column);
    ++column;
    return label;
  };
  cbAttribute = new QComboBox(this);
  cbAttribute->setObjectName(QStringLiteral("cbAttribute"));
  cbAttribute->setEditable(true);
  cbAttribute->setInsertPolicy(QComboBox::NoInsert);
  cbAttribute->setMaxVisibleItems(16);
  cbAttribute->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbAttribute->setMinimumContentsLength(16);
  // fAttributeNames is a reference to the list given to the constructor, so that list must still
  // exist whenever an operation is chosen.
  cbAttribute->addItems(fAttributeNames);
  // Adding the items can leave the first name in the edit field. Cleared, the panel is skipped by
  // Operations() until a name is really entered.
  cbAttribute->setEditText(QString());
  lbAttribute = field(cbAttribute, QStringLiteral("Attribute"));
  edValue1 = new QLineEdit(this);
  edValue1->setObjectName(QStringLiteral("edValue1"));
  // A Delete starts empty: "*" would wipe the attribute on every hit.
  lbValue1 = field(edValue1, Operation == moReplace ? QStringLiteral("Old value")
                                                    : QStringLiteral("Value"));
  if (Operation == moReplace) {
    edValue2 = new QLineEdit(this);
    edValue2->setObjectName(QStringLiteral("edValue2"));
    lbValue2 = field(edValue2, QStringLiteral("New value"));
  }
  cbAttribute->setFocus();
}

// ---------------------------------------------------------------------------
// TModifyBox

TModifyBox::TModifyBox(QWidget* AOwner, TConnection* AConnection)
    : QScrollArea(AOwner),
      fSchema(schemaOf(AConnection)),
      fAttributeNames(schemaAttributeNames(fSchema)) {
  // fSchema is declared before fAttributeNames and so is initialised first; swapping the two
  // declarations would read the names through an unset pointer.
  setObjectName(QStringLiteral("ModifyBox"));
  setWidgetResizable(true);
  auto* content = new QWidget(this);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);

  fPanelArea = new QWidget(content);
  fPanelLayout = new QVBoxLayout(fPanelArea);
  fPanelLayout->setContentsMargins(0, 0, 0, 0);
  fPanelLayout->setSpacing(0);
  // The stretch stays the last item and holds the panels at the top; addPanel relies on it when it
  // inserts at count() - 1.
  fPanelLayout->addStretch(1);
  contentLayout->addWidget(fPanelArea);

  fSbPanel = new QWidget(content);
  fSbPanel->setObjectName(QStringLiteral("SbPanel"));
  auto* sb = new QGridLayout(fSbPanel);
  sb->setContentsMargins(8, 4, 8, 8);
  auto* progressLabel = new QLabel(QStringLiteral("Progress:"), fSbPanel);
  fProgressBar = new QProgressBar(fSbPanel);
  fProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  fCloseButton = new QPushButton(QStringLiteral("&Cancel"), fSbPanel);
  fCloseButton->setObjectName(QStringLiteral("CloseButton"));
  // Keeps Enter pressed elsewhere in a surrounding dialog from triggering this button.
  fCloseButton->setAutoDefault(false);
  fMemo = new QTextEdit(fSbPanel);
  fMemo->setObjectName(QStringLiteral("Memo"));
  fMemo->setReadOnly(true);
  fMemo->setUndoRedoEnabled(false);
  fMemo->setLineWrapMode(QTextEdit::NoWrap);
  fMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sb->addWidget(progressLabel, 0, 0);
  sb->addWidget(fProgressBar, 0, 1);
  sb->addWidget(fCloseButton, 0, 2);
  sb->addWidget(fMemo, 1, 0, 1, 3);
  sb->setColumnStretch(1, 1);
  sb->setRowStretch(1, 1);
  fSbPanel->setVisible(false);
  contentLayout->addWidget(fSbPanel, 1);
  setWidget(content);

  fTimer = new QTimer(this);
  fTimer->setInterval(kTimerInterval);
  connect(fTimer, &QTimer::timeout, this, &TModifyBox::timerTick);
  connect(fCloseButton, &QPushButton::clicked, this, &TModifyBox::closeButtonClick);
  // Must stay last: it goes through reset(), which uses the progress widgets, the memo and the
  // panel area.
  New();
}

TModifyBox::~TModifyBox() = default;

void TModifyBox::SetSearchList(std::unique_ptr<TSearchList> List) {
  fSearchList = std::move(List);
}

TModifyPanel* TModifyBox::addPanel() {
  auto* panel = new TModifyPanel(fAttributeNames, fPanelArea);
  panel->setObjectName(QStringLiteral("ModifyPanel%1").arg(fPanels.size()));
  // Stacked below the earlier panels, above the stretch.
  fPanelLayout->insertWidget(fPanelLayout->count() - 1, panel);
  fPanels.push_back(panel);
  connect(panel, &TModifyPanel::operationChosen, this, &TModifyBox::panelChosen);
  return panel;
}

void TModifyBox::panelChosen(TModifyPanel* Panel, bool First) {
  // The last panel is always the empty one.
  if (First && Panel == fPanels.back()) {
    addPanel();
    // Put off to the next event loop pass, when the layout has had a chance to place the new
    // panel. The panel is looked up only then, so a New() in between does no harm: it leaves one
    // panel in the list.
    QTimer::singleShot(0, this, [this] { ensureWidgetVisible(fPanels.back()); });
  }
  setState(mbxReady);
}

void TModifyBox::setState(TModBoxState State) {
  if (fState == State) return;
  fState = State;
  emit stateChanged();
}

// Returns to the panels with their contents kept. The hits are freed, so Run() does nothing until
// SetSearchList supplies new ones.
void TModifyBox::reset() {
  fSbPanel->setVisible(false);
  fMemo->clear();
  fLines.clear();
  fPending.clear();
  fDone = 0;
  fProgressBar->setValue(0);
  fCloseButton->setText(QStringLiteral("&Cancel"));
  fOpList.clear();
  fSearchList.reset();
  fPanelArea->setVisible(true);
  setState(mbxReady);
}

void TModifyBox::New() {
  reset();
  for (TModifyPanel* p : fPanels) delete p;
  fPanels.clear();
  addPanel();
  // reset() has already set mbxReady, so a listener may see that state just before mbxNew.
  setState(mbxNew);
}

TModifyOps TModifyBox::Operations() const {
  TModifyOps ops;
  for (const TModifyPanel* p : fPanels) {
    TModifyOp op = p->Op();
    // Drops the trailing empty panel and those whose attribute is blank; Op() has trimmed the
    // name, so spaces alone count as blank.
    if (op.LdapOperation >= 0 && !op.AttributeName.isEmpty()) ops.push_back(std::move(op));
  }
  return ops;
}

void TModifyBox::Save(const QString& FileName, TFileEncode Encoding) const {
  SaveBatchFile(FileName, Encoding, Operations());
}

void TModifyBox::Load(const QString& FileName) {
  // Each operation goes into the last panel, whose first choice appends a new empty one before the
  // next operation arrives. A file with two operations thus ends with three panels.
  LoadBatchFile(FileName, [this] { New(); },
                [this](const TModifyOp& op) { fPanels.back()->SetOp(op); });
}

void TModifyBox::SaveResults(const QString& FileName, TFileEncode Encoding) const {
  SaveProtocol(FileName, Encoding, fLines);
}

void TModifyBox::Run() {
  if (!fSearchList) return;
  // Top first, as the panels stand and as the batch file keeps them.
  fOpList = Operations();
  fPanelArea->setVisible(false);
  fProgressBar->setRange(0, fSearchList->Count());
  fProgressBar->setValue(0);
  fDone = 0;
  fSbPanel->setVisible(true);
  fCloseButton->setFocus();
  // Must precede RunBatch: AfterEntry compares the state with mbxRunning and would otherwise end
  // the run at the first entry.
  setState(mbxRunning);
  {
    // The timer shows the arrow over the close button.
    TWaitCursor cursor;
    fTimer->start();
    TBatchRunHooks hooks;
    hooks.Protocol = [this](const QString& line, bool error) { protocol(line, error); };
    hooks.AskError = [this](const QString& message) { return askError(message); };
    hooks.AfterEntry = [this](int done) {
      fDone = done;
      // A click on the close button or a timer tick is handled here. The state is read only
      // afterwards, so a Stop() made during these events takes effect at once.
      QCoreApplication::processEvents();
      return fState == mbxRunning;
    };
    // Worked out before the run, since events handled during it can reach reset() and free
    // fSearchList.
    const QString cutLine = BatchCutLine(fSearchList->Count(), fSearchList->Incomplete());
    RunBatch(fSearchList->Entries(), fOpList, hooks, fSchema);
    // Stopped while the wait cursor is still in place, because timerTick changes the current
    // override cursor.
    fTimer->stop();
    if (!cutLine.isEmpty()) protocol(cutLine, false);
  }
  // Shows what came after the last tick, including the cut line, and the final progress.
  flush();
  fCloseButton->setText(QStringLiteral("&OK"));
  setState(mbxDone);
}

void TModifyBox::Stop() {
  // Only changes the state; listeners hear of mbxDone while Run() is still on the stack and has
  // yet to return.
  if (fState == mbxRunning) setState(mbxDone);
}

void TModifyBox::closeButtonClick() {
  if (fState == mbxRunning)
    Stop();
  else
    reset();
}

TBatchAnswer TModifyBox::askError(const QString& Message) {
  flush();
  // The dialog's own event loop would keep the timer ticking, and timerTick would then replace the
  // arrow cursor pushed below. The timer starts again once that cursor has been popped.
  fTimer->stop();
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  auto dlg = CreateCustomDialog(Message + QStringLiteral("\nSkip this record?"), mtError,
                                mbYes | mbCancel | mbYesToAll,
                                {QStringLiteral("&Skip"), QStringLiteral("&Cancel"),
                                 QStringLiteral("Skip &all")});
  dlg->setObjectName(QStringLiteral("SkipRecordDlg"));
  const vx::ModalResult answer = dlg->execModal();
  QApplication::restoreOverrideCursor();
  fTimer->start();
  return BatchAnswerOf(answer);
}

void TModifyBox::protocol(const QString& Line, bool Error) {
  // Kept twice: fLines holds the whole protocol for SaveResults, fPending only what the memo has
  // yet to show. No widget is touched per line.
  fLines << Line;
  fPending.emplace_back(Line, Error);
}

void TModifyBox::flush() {
  // Set before the early return, so the bar moves even when entries produced no lines.
  fProgressBar->setValue(fDone);
  if (fPending.empty()) return;
  QTextCharFormat plain, red;
  red.setForeground(Qt::red);
  QTextCursor cursor(fMemo->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // A line break goes before a line, not after it, so the memo ends without a blank line: "a" and
  // "b" added to existing text go in as "\na\nb".
  bool first = fMemo->document()->isEmpty();
  // Runs of one colour go in as one text.
  for (size_t i = 0; i < fPending.size();) {
    const bool error = fPending[i].second;
    QString text;
    // This inner loop is what advances i, by at least one line per pass. Two plain lines followed
    // by an error make two insertions, one plain and one red.
    for (; i < fPending.size() && fPending[i].second == error; ++i) {
      if (!first) text += u'\n';
      first = false;
      text += fPending[i].first;
    }
    cursor.insertText(text, error ? red : plain);
  }
  cursor.endEditBlock();
  fPending.clear();
  QScrollBar* bar = fMemo->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TModifyBox::timerTick() {
  flush();
  // Replaces the override cursor set for the run instead of pushing another, so repeated ticks
  // need no matching restore.
  QApplication::changeOverrideCursor(fCloseButton->underMouse() ? Qt::ArrowCursor
                                                                : Qt::WaitCursor);
}
