#pragma once

#include <QDialog>

#include "accounts/ADUser.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TLdapAttribute;
class TLdapEntry;

// "Additional settings" of an Active Directory user: the computers the user
// may log on to (userWorkstations) and the hours of the week in which logon is
// allowed (logonHours). OK puts them into the entry object; the user editor
// writes it. logonHours is read and rewritten only once its page was shown.
class TAdAdvancedDlg : public QDialog {
  Q_OBJECT
 public:
  TAdAdvancedDlg(QWidget* AOwner, TLdapEntry* Entry);

  QTabWidget* PageControl = nullptr;
  QListWidget* wsList = nullptr;
  QPushButton* AddBtn = nullptr;
  QPushButton* RemoveBtn = nullptr;
  QWidget* TimeScale = nullptr;
  // The fixed row and column of the hours grid are its headers; the cell at
  // table row r, column c is the grid's row r + 1 and column c + 1.
  QTableWidget* TimeGrid = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  const TLoginTime& LoginTime() const { return fLoginTime; }
  int TzBias() const { return fTzBias; }

  void accept() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void AddBtnClick();
  void RemoveBtnClick();
  void PageChange(int Index);
  void ShowHoursPage();
  // The change of one cell (grid coordinates) by the keys held: Ctrl allows,
  // else Shift restricts, else the hour is toggled.
  void ChangeCell(int Row, int Column, Qt::KeyboardModifiers Keys);
  void ChangeCells(int FromRow, int ToRow, int FromColumn, int ToColumn);
  void PaintCell(int Row, int Column);
  QString HourText(int Row, int Column) const;
  bool CellSet(int Row, int Column) const;

  TLdapEntry* FEntry;
  TLdapAttribute* LTAttr = nullptr;
  TLoginTime fLoginTime{};
  int fTzBias = 0;
  // The cell last changed by the pressed mouse button (table coordinates).
  int fDragRow = -1;
  int fDragColumn = -1;
};
