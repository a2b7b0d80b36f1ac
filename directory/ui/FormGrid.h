#pragma once

// The pieces every window builds its forms from: fields named for the tests
// and the scripts, captions beside or above their fields, a list with its
// buttons.

#include <QList>
#include <QString>
#include <initializer_list>

class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// A line edit named after the attribute it shows.
QLineEdit* NamedEdit(QWidget* Parent, const char* Name);
// The same, showing no typed character.
QLineEdit* NamedPasswordEdit(QWidget* Parent, const char* Name);
QPlainTextEdit* NamedMemo(QWidget* Parent, const char* Name);
// A push button with its object name.
QPushButton* NamedButton(QWidget* Parent, const char* Name, const QString& Caption);

// One row of a form: a caption and the field it labels (the label's buddy).
// In a form of two columns, Column 1 puts the row in the right one and Span 2
// lets the field run across both.
struct TFormRow {
  QString Caption;
  QWidget* Field = nullptr;
  int Column = 0;
  int Span = 1;
};

// A form whose captions stand at the left of their fields, row under row, in
// one column or two. Each column fills from the top on its own; a row that
// spans both takes the next row of its column, and both go on below it.
class TFieldGrid {
 public:
  // The labels are made on LabelParent, or without one on their field's
  // parent; the grid is Grid, or a new one.
  explicit TFieldGrid(QWidget* LabelParent = nullptr, QGridLayout* Grid = nullptr);

  [[nodiscard]] QGridLayout* Grid() const { return fGrid; }
  // The grid row the next row of the column goes into.
  [[nodiscard]] int Row(int Column = 0) const { return fRow[Column]; }
  // Adds the row and returns its label (nullptr for an empty caption, whose
  // field stands alone in the field column).
  QLabel* Add(const TFormRow& Row);
  void Add(std::initializer_list<TFormRow> Rows);
  // A widget or layout across the whole row of the column (Span 2: both).
  void AddWide(QWidget* Widget, int Column = 0, int Span = 1);
  void AddWide(QLayout* Layout, int Column = 0, int Span = 1);

 private:
  void advance(int Column, int Span);

  QWidget* fLabelParent;
  QGridLayout* fGrid;
  int fRow[2] = {0, 0};
};

// Appends the rows to the layout, each caption over its field; the labels are
// returned in the order of the rows.
QList<QLabel*> AddLabelled(QBoxLayout* Layout, std::initializer_list<TFormRow> Rows);
// The list, and beside it the buttons one under the other.
QHBoxLayout* ListWithButtons(QWidget* List, const QList<QPushButton*>& Buttons);
