/*
 * Creates named input widgets and arranges them with their captions. TFieldGrid turns each form
 * column into two grid columns, caption and field, and keeps the next free row of both in fRow;
 * its Add and AddWide overloads place something there and then move on through advance.
 */
#include "directory/ui/FormGrid.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

QLineEdit* NamedEdit(QWidget* Parent, const char* Name) {
  auto* edit = new QLineEdit(Parent);
  edit->setObjectName(QString::fromLatin1(Name));
  return edit;
}

QLineEdit* NamedPasswordEdit(QWidget* Parent, const char* Name) {
  QLineEdit* edit = NamedEdit(Parent, Name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QPlainTextEdit* NamedMemo(QWidget* Parent, const char* Name) {
  auto* memo = new QPlainTextEdit(Parent);
  memo->setObjectName(QString::fromLatin1(Name));
  // Tab moves on to the next field instead of being typed into the text.
  memo->setTabChangesFocus(true);
  // Room for four lines of text, plus 12 pixels for the frame and margins.
  memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 4 + 12);
  return memo;
}

QPushButton* NamedButton(QWidget* Parent, const char* Name, const QString& Caption) {
  auto* button = new QPushButton(Caption, Parent);
  button->setObjectName(QString::fromLatin1(Name));
  // Inside a dialog a push button is auto-default otherwise, and would then answer Enter when it
  // has the focus.
  button->setAutoDefault(false);
  return button;
}

namespace {

// Without a Parent the label goes onto the field's parent, so the field must already have one. As
// the label's buddy, the field gets the focus from the caption's mnemonic.
QLabel* captionOf(const TFormRow& Row, QWidget* Parent) {
  auto* label = new QLabel(Row.Caption, Parent ? Parent : Row.Field->parentWidget());
  label->setBuddy(Row.Field);
  return label;
}

}  // namespace

TFieldGrid::TFieldGrid(QWidget* LabelParent, QGridLayout* Grid)
    : fLabelParent(LabelParent), fGrid(Grid ? Grid : new QGridLayout) {}

QLabel* TFieldGrid::Add(const TFormRow& Row) {
  const int row = fRow[Row.Column];
  // Column 1 has its caption in grid column 2 and its field in 3. A field in column 0 with Span 2
  // starts at grid column 1 and covers 2 * 2 - 1 = 3 columns, up to 3.
  const int column = Row.Column * 2;
  QLabel* label = nullptr;
  if (!Row.Caption.isEmpty()) {
    label = captionOf(Row, fLabelParent);
    fGrid->addWidget(label, row, column);
  }
  fGrid->addWidget(Row.Field, row, column + 1, 1, Row.Span * 2 - 1);
  advance(Row.Column, Row.Span);
  return label;
}

void TFieldGrid::Add(std::initializer_list<TFormRow> Rows) {
  for (const TFormRow& row : Rows) Add(row);
}

void TFieldGrid::AddWide(QWidget* Widget, int Column, int Span) {
  fGrid->addWidget(Widget, fRow[Column], Column * 2, 1, Span * 2);
  advance(Column, Span);
}

void TFieldGrid::AddWide(QLayout* Layout, int Column, int Span) {
  fGrid->addLayout(Layout, fRow[Column], Column * 2, 1, Span * 2);
  advance(Column, Span);
}

// After a spanning row both columns go on at the same row: with the left at 3 and the right at 1,
// a wide row in the left column takes row 3 and both continue at 4.
void TFieldGrid::advance(int Column, int Span) {
  fRow[Column] += 1;
  if (Span > 1) fRow[1 - Column] = fRow[Column];
}

QList<QLabel*> AddLabelled(QBoxLayout* Layout, std::initializer_list<TFormRow> Rows) {
  QList<QLabel*> labels;
  for (const TFormRow& row : Rows) {
    QLabel* label = captionOf(row, nullptr);
    Layout->addWidget(label);
    Layout->addWidget(row.Field);
    labels << label;
  }
  return labels;
}

QHBoxLayout* ListWithButtons(QWidget* List, const QList<QPushButton*>& Buttons) {
  auto* row = new QHBoxLayout;
  row->addWidget(List, 1);
  auto* column = new QVBoxLayout;
  for (QPushButton* button : Buttons) column->addWidget(button);
  // The stretch takes the spare height, so the buttons stay together at the top.
  column->addStretch(1);
  row->addLayout(column);
  return row;
}
