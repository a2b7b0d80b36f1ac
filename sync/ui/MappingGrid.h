#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "sync/BdDriverTypes.h"
#include "sync/Conf.h"
#include "sync/SyncMapping.h"

class QAction;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class TConf;

// The attribute-mapping grid, a view of a mapping (TSyncMapping): one row per
// directory attribute (the fixed rows of the "Tags" resource, then the
// operator's own), column 0 shows the synchronisation field assigned to the
// row, column 1 the attribute name, column 2 its description. Fields are
// assigned through a menu opened from column 0; every edit goes into the
// mapping at once.
class TMappingGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TMappingGrid(QWidget* parent = nullptr);

  // The fixed rows: the lines "name=description" of the "Tags" resource.
  static QStringList FixedTagLines() { return TSyncMapping::FixedTagLines(); }
  // The fields offered by the menu, in menu order (every field but `block`).
  static QList<TColEnum> MenuFields() { return TSyncMapping::MenuFields(); }

  // The mapping shown and changed here; not owned. Without one the grid
  // keeps its own.
  void SetMapping(TSyncMapping* Mapping);
  TSyncMapping& Mapping() const { return *fMapping; }
  TTagColDict* Tags() const { return &fMapping->Tags(); }
  // Shows the mapping's rows and assignments again.
  void ShowMapping();

  // Fills the rows: the fixed rows, then `AddTags` ("name=description").
  void LoadTagRows(const QStringList& AddTags);
  // Writes the captions of the assigned fields into column 0; assignments to
  // rows that no longer exist are dropped.
  void ShowAssignedTags();
  // Whether LoadTagRows ran: before that the grid holds nothing of the settings.
  bool RowsLoaded() const { return fMapping->RowsLoaded(); }

  int IntTagCount() const { return fMapping->FixedCount(); }
  int RowCount() const;
  // The attribute name of a row, as it stands; empty for a row that does not exist.
  QString AttrName(int Row) const { return fMapping->AttrName(Row); }
  // Column 0 of a row.
  QString FieldCaption(int Row) const;
  // The operator's rows as "name=description".
  QStringList AddedTagLines() const { return fMapping->AddedTagLines(); }
  // The assignments and the operator's rows into the settings lists.
  void SaveToConf(TConf& Conf) const { fMapping->SaveTo(Conf); }

  // Menu: opens it for the row (only when column 1 is not empty). Returns
  // whether it opened.
  bool OpenTagMenu(int Row);
  void FillTagMenu();
  int RowPupSel() const { return fRowPupSel; }
  // What the menu's items and buttons do for the remembered row.
  void PupStItemClick(TColEnum Field);
  void ClearRowAssignment();   // "Не назначено   "
  void ClearAllAssignments();  // "Очистить все "

  // Appends an operator row and opens its attribute cell for editing.
  void BtAddTagClick();
  // Ends an edit of an operator row: the attribute name is trimmed; a row left
  // without a name is removed together with its assignment.
  void GrdImpEditCellDone(int Row);

  // Why an attribute cannot hold the employee id that the run writes back,
  // from the directory's schema; empty when it can or nobody can tell. Set by
  // the window; asked when the "vxid" field is put on a row, which then says so.
  std::function<QString(const QString& Attribute)> IdAttributeProblem;

  QPushButton* BtAddTag = nullptr;  // "Добавить атрибут"
  QTableWidget* GrdImp = nullptr;
  QMenu* PupSt = nullptr;
  QToolButton* BtNotAssigned = nullptr;  // "Не назначено   "
  QToolButton* BtClearAll = nullptr;     // "Очистить все "

 signals:
  // An assignment or an operator row changed.
  void mappingChanged();

 private:
  void showRow(int Row);
  void showRows();
  void showCaptions();
  void setCell(int Row, int Col, const QString& Text, bool Editable);
  void fitColumn(int Col, int Padding);
  void editCell(int Row, int Col);
  // A cell of column 1 or 2 was changed: the mapping's row follows.
  void cellChanged(QTableWidgetItem* Item);

  QList<QAction*> fFieldActions;
  TSyncMapping fOwnMapping;
  TSyncMapping* fMapping = &fOwnMapping;
  int fRowPupSel = -1;
  bool fShowing = false;  // the rows are being shown: no edit to follow
};
