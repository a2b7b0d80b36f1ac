#pragma once

// The batch-modify box of the search window: a scroll area of stacked
// operation panels (the last one always empty), and, during and after a run,
// the progress panel in their place with the protocol. A run applies the
// panels' operations, top first, to every hit of the search that the window
// hands over, letting events through after each entry so that the close
// button (or a disconnect) can stop it.

#include <QFrame>
#include <QScrollArea>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "browser/BatchModify.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class TConnection;
class TLDAPSchema;
class TSearchList;

enum TModBoxState { mbxNew, mbxReady, mbxRunning, mbxDone };

// One operation: its combo, and once an operation is chosen the attribute
// combo, the value field and, for Replace, the new-value field.
class TModifyPanel : public QFrame {
  Q_OBJECT
 public:
  // AttributeNames (the box's, sorted) fill the attribute combo.
  TModifyPanel(const QStringList& AttributeNames, QWidget* Parent);

  // -1 until an operation is chosen.
  [[nodiscard]] int Operation() const;
  // Chooses the operation as the user does (the fields follow).
  void SetOperation(int Operation);
  // The panel's operation; the attribute name trimmed.
  [[nodiscard]] TModifyOp Op() const;
  // Chooses the operation and fills the fields.
  void SetOp(const TModifyOp& Op);

  QLabel* lbOperation;
  QComboBox* cbOperation;
  QLabel* lbAttribute = nullptr;
  QComboBox* cbAttribute = nullptr;
  QLabel* lbValue1 = nullptr;
  QLineEdit* edValue1 = nullptr;
  QLabel* lbValue2 = nullptr;
  QLineEdit* edValue2 = nullptr;

 signals:
  // An operation was chosen; First on the panel's first choice.
  void operationChosen(TModifyPanel* Panel, bool First);

 private:
  void buildFields(int Operation);
  void freeFields();

  const QStringList& fAttributeNames;
  QGridLayout* fLayout;
  int fChosen = -1;
};

class TModifyBox : public QScrollArea {
  Q_OBJECT
 public:
  TModifyBox(QWidget* AOwner, TConnection* AConnection);
  ~TModifyBox() override;

  [[nodiscard]] TModBoxState State() const { return fState; }
  [[nodiscard]] TSearchList* SearchList() const { return fSearchList.get(); }
  // Takes the hits of the next run (freeing the earlier ones).
  void SetSearchList(std::unique_ptr<TSearchList> List);

  // One empty panel; state mbxNew.
  void New();
  // Applies the operations to every entry of SearchList. Returns when the
  // run is over (state mbxDone), also when it was stopped.
  void Run();
  // Ends a run after the current entry; the loop touches no entry or
  // session afterwards. Nothing outside a run.
  void Stop();
  // The panels as a batch file; the panels of a batch file. Throw as
  // SaveBatchFile and LoadBatchFile; after a failed load the panels hold
  // what was read before the fault.
  void Save(const QString& FileName, TFileEncode Encoding) const;
  void Load(const QString& FileName);
  void SaveResults(const QString& FileName, TFileEncode Encoding) const;

  // The panels, top first, and the operations of those with an attribute.
  [[nodiscard]] const std::vector<TModifyPanel*>& Panels() const { return fPanels; }
  [[nodiscard]] TModifyOps Operations() const;
  // The protocol's lines, as SaveResults writes them.
  [[nodiscard]] const QStringList& ProtocolLines() const { return fLines; }

  QWidget* fSbPanel;
  QProgressBar* fProgressBar;
  QTextEdit* fMemo;
  QPushButton* fCloseButton;

 signals:
  void stateChanged();

 private:
  TModifyPanel* addPanel();
  void panelChosen(TModifyPanel* Panel, bool First);
  void setState(TModBoxState State);
  // The progress part leaves the view; the panels come back (mbxReady).
  void reset();
  void closeButtonClick();
  [[nodiscard]] TBatchAnswer askError(const QString& Message);
  void protocol(const QString& Line, bool Error);
  // Shows the lines and the progress gathered since the last call.
  void flush();
  void timerTick();

  // The connection's, for the attribute names and for finding an attribute
  // under another of its names; nullptr when it cannot be read.
  TLDAPSchema* fSchema;
  QStringList fAttributeNames;
  std::unique_ptr<TSearchList> fSearchList;
  TModifyOps fOpList;
  std::vector<TModifyPanel*> fPanels;
  QWidget* fPanelArea;
  QVBoxLayout* fPanelLayout;
  QTimer* fTimer;
  TModBoxState fState = mbxNew;
  QStringList fLines;
  // Protocol lines not shown yet (text, error), and the progress reached.
  std::vector<std::pair<QString, bool>> fPending;
  int fDone = 0;
};
