#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "sync/BdDriverTypes.h"
#include "sync/Conf.h"

class QAction;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;
class TConf;

// The attribute-mapping grid: one row per directory attribute (the fixed rows
// of the "Tags" resource, then the operator's own), column 0 shows the
// synchronisation field assigned to the row, column 1 the attribute name,
// column 2 its description. Fields are assigned through a menu opened from
// column 0.
class TMappingGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TMappingGrid(QWidget* parent = nullptr);

  // The fixed rows: the lines "name=description" of the "Tags" resource.
  static QStringList FixedTagLines();
  // The fields offered by the menu, in menu order (every field but `block`).
  static QList<TColEnum> MenuFields();

  // The assignments shown and changed here; not owned. Without one the grid
  // keeps its own.
  void SetTags(TTagColDict* Tags);
  TTagColDict* Tags() const { return fTags; }

  // Fills the rows: the fixed rows, then `AddTags` ("name=description").
  void LoadTagRows(const QStringList& AddTags);
  // Writes the captions of the assigned fields into column 0; assignments to
  // rows that no longer exist are dropped.
  void ShowAssignedTags();
  // Whether LoadTagRows ran: before that the grid holds nothing of the settings.
  bool RowsLoaded() const { return fRowsLoaded; }

  int IntTagCount() const { return fIntTagCount; }
  int RowCount() const;
  // Column 1 of a row, as it stands; empty for a row that does not exist.
  QString AttrName(int Row) const;
  // Column 0 of a row.
  QString FieldCaption(int Row) const;
  // The operator's rows as "name=description".
  QStringList AddedTagLines() const;
  // The assignments and the operator's rows into the settings lists.
  void SaveToConf(TConf& Conf) const;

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
  void setRow(int Row, const QString& Line);
  void setCell(int Row, int Col, const QString& Text, bool Editable);
  void fitColumn(int Col, int Padding);
  void editCell(int Row, int Col);

  QList<QAction*> fFieldActions;
  TTagColDict fOwnTags;
  TTagColDict* fTags = &fOwnTags;
  int fIntTagCount = 0;
  int fRowPupSel = -1;
  bool fRowsLoaded = false;
};
