#pragma once

// A read-only hex and character dump of a value's bytes: 22 rows of 16 bytes
// with their addresses, paged by a scroll bar, and the address, value and bits
// of the selected byte below. The addresses are the hex grid's row header, so
// byte columns count from 0 in both grids; cells past the end cannot be
// selected.

#include <QByteArray>
#include <QDialog>

class QAction;
class QIODevice;
class QLabel;
class QScrollBar;
class QTableWidget;

class THexView : public QDialog {
  Q_OBJECT
 public:
  explicit THexView(QWidget* parent = nullptr);

  static constexpr int kRows = 22;

  // Copies the whole stream (from its start) and shows it.
  void LoadFromStream(QIODevice* Stream);

  [[nodiscard]] int LastRow() const { return fLastRow; }
  [[nodiscard]] bool DecimalView() const { return fDecimalView; }
  // Switches between hex and decimal byte cells.
  void ToggleView();

  QTableWidget* HexGrid = nullptr;
  QTableWidget* CharGrid = nullptr;
  QScrollBar* ScrollBar1 = nullptr;
  QLabel* SizeLabel = nullptr;
  QLabel* AddressLabel = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* ValueLabel = nullptr;
  QLabel* BinaryLabel = nullptr;
  QAction* HexItem = nullptr;
  QAction* DecimalItem = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ShowPage();
  // The labels for the hex cell (row on the page).
  void ShowPosition(int Col, int Row);
  // The byte offset of a hex cell; -1 past the end.
  [[nodiscard]] qint64 OffsetOf(int Col, int Row) const;
  void HexCellChanged(int Row, int Col);
  void CharCellChanged(int Row, int Col);
  void ScrollBy(int Rows);

  QByteArray fMemory;
  bool fUpdatingPos = false;
  int fLastRow = 0;
  bool fDecimalView = false;
};
