/*
 * Edits two attributes of one entry object: the workstation names in a list and the weekly logon
 * hours in a 7 by 24 grid. The names are loaded by the constructor, the hours on the first visit
 * to their page, which sets LTAttr and fills the working copy fLoginTime. Mouse, Space and header
 * clicks all end in ChangeCell, which alters one bit of that copy and repaints its cell. The
 * entry's values are replaced in accept, so the hours can be changed freely before OK.
 */
#include "accounts/ui/AdAdvancedDlg.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounts/PropertyObject.h"
#include "accounts/ui/EditorDlg.h"
#include "browser/ui/PickupDlg.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Misc.h"

namespace {

constexpr int Days = 7;
constexpr int Hours = 24;
constexpr int HourWidth = 12;
constexpr int RowHeight = 22;
// The computer icon of the shared pictures.
constexpr int ComputerImageIndex = 7;

// The hour numbers 0, 2, ..., 24 above the grid, each centred on the left
// edge of its hour's column (24 on the right edge of the last).
class TTimeScale : public QWidget {
 public:
  // Paints from the grid's actual column positions, so it keeps a pointer to the grid and has no
  // geometry of its own. The grid must exist first.
  TTimeScale(QWidget* Parent, QTableWidget* Grid) : QWidget(Parent), fGrid(Grid) {
    setObjectName("TimeScale");
    setFixedHeight(fontMetrics().height() + 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    QWidget* port = fGrid->viewport();
    for (int h = 0; h <= Hours; h += 2) {
      // There is no column 24, so the last label takes the right edge of column 23. With 12 pixel
      // columns it stands 288 pixels right of the label 0.
      const int edge = h < Hours ? fGrid->columnViewportPosition(h)
                                 : fGrid->columnViewportPosition(Hours - 1) + fGrid->columnWidth(Hours - 1);
      // Column positions are relative to the grid's viewport, which starts right of the day names.
      // Going through window coordinates turns them into positions in this widget.
      const int x = port->mapTo(window(), QPoint(edge, 0)).x() - mapTo(window(), QPoint(0, 0)).x();
      const QString text = QString::number(h);
      p.drawText(x - fm.horizontalAdvance(text) / 2, fm.ascent() + 1, text);
    }
  }

 private:
  QTableWidget* fGrid;
};

}  // namespace

TAdAdvancedDlg::TAdAdvancedDlg(QWidget* AOwner, TLdapEntry* Entry)
    : QDialog(AOwner), FEntry(Entry) {
  setWindowTitle(QStringLiteral("Additional settings"));
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  layout->addWidget(PageControl);

  auto* wsPage = new QWidget(PageControl);
  auto* wsLayout = new QVBoxLayout(wsPage);
  wsList = new QListWidget(wsPage);
  wsList->setObjectName("wsList");
  wsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  wsList->setSortingEnabled(true);
  wsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* wsLabel = new QLabel(QStringLiteral("Allowed workstations:"), wsPage);
  wsLabel->setBuddy(wsList);
  AddBtn = NamedButton(wsPage, "AddBtn", QStringLiteral("Add..."));
  RemoveBtn = NamedButton(wsPage, "RemoveBtn", QStringLiteral("Remove"));
  RemoveBtn->setEnabled(false);
  wsLayout->addWidget(wsLabel);
  wsLayout->addLayout(ListWithButtons(wsList, {AddBtn, RemoveBtn}));
  PageControl->addTab(wsPage, QStringLiteral("Logon  &to"));

  auto* hoursPage = new QWidget(PageControl);
  auto* hoursLayout = new QVBoxLayout(hoursPage);
  TimeGrid = new QTableWidget(Days, Hours, hoursPage);
  TimeGrid->setObjectName("TimeGrid");
  TimeGrid->setSelectionMode(QAbstractItemView::NoSelection);
  TimeGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Without tracking, cellEntered would come only while a button is held, and Label2 would not
  // follow a hovering mouse.
  TimeGrid->setMouseTracking(true);
  TimeGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TimeGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QHeaderView* hours = TimeGrid->horizontalHeader();
  // The minimum comes down first, because a style's usual minimum can be wider than the 12 pixels
  // wanted here.
  hours->setMinimumSectionSize(HourWidth);
  hours->setDefaultSectionSize(HourWidth);
  hours->setSectionResizeMode(QHeaderView::Fixed);
  hours->setSectionsClickable(true);
  hours->setFixedHeight(HourWidth);
  QHeaderView* days = TimeGrid->verticalHeader();
  days->setDefaultSectionSize(RowHeight);
  days->setSectionResizeMode(QHeaderView::Fixed);
  days->setSectionsClickable(true);
  QStringList blank;
  for (int c = 0; c < Hours; ++c) blank << QString();
  TimeGrid->setHorizontalHeaderLabels(blank);
  QStringList dayNames;
  for (int d = 1; d <= Days; ++d) dayNames << QLocale().dayName(d, QLocale::LongFormat);
  TimeGrid->setVerticalHeaderLabels(dayNames);
  // PaintCell uses item() without a null test, and an empty table cell has no item, so each cell
  // gets one here.
  for (int r = 0; r < Days; ++r)
    for (int c = 0; c < Hours; ++c) TimeGrid->setItem(r, c, new QTableWidgetItem);
  // Mouse events of an item view arrive at its viewport, key events at the view itself, so the
  // filter is needed on both.
  TimeGrid->viewport()->installEventFilter(this);
  TimeGrid->installEventFilter(this);
  TimeScale = new TTimeScale(hoursPage, TimeGrid);
  Label2 = new QLabel(hoursPage);
  Label2->setObjectName("Label2");
  auto* hint =
      new QLabel(QStringLiteral("Mouse or Space to toggle, hold Left-Ctrl to allow, Left-Shift to restrict"),
                 hoursPage);
  hint->setEnabled(false);
  hoursLayout->addWidget(TimeScale);
  hoursLayout->addWidget(TimeGrid);
  hoursLayout->addWidget(Label2);
  hoursLayout->addWidget(hint);
  PageControl->addTab(hoursPage, QStringLiteral("Logon hours"));
  // The grid is as large as its cells: the scale stays above the hours.
  TimeGrid->setFixedSize(days->sizeHint().width() + Hours * HourWidth + 2 * TimeGrid->frameWidth(),
                         hours->height() + Days * RowHeight + 2 * TimeGrid->frameWidth());

  layout->addLayout(
      OkCancelRow(this, OKBtn, CancelBtn, {QStringLiteral("OK"), QStringLiteral("Cancel")}));

  connect(AddBtn, &QPushButton::clicked, this, [this] {
    try {
      AddBtnClick();
    } catch (const std::exception& e) {
      ShowEditorError(messageOf(e));
    }
  });
  connect(RemoveBtn, &QPushButton::clicked, this, &TAdAdvancedDlg::RemoveBtnClick);
  connect(wsList, &QListWidget::itemSelectionChanged, this,
          [this] { RemoveBtn->setEnabled(!wsList->selectedItems().isEmpty()); });
  connect(PageControl, &QTabWidget::currentChanged, this, &TAdAdvancedDlg::PageChange);
  connect(TimeGrid, &QTableWidget::cellEntered, this,
          [this](int r, int c) { Label2->setText(HourText(r + 1, c + 1)); });
  // This covers moves by the arrow keys, which cellEntered does not report. Row and column are -1
  // when there is no current cell.
  connect(TimeGrid, &QTableWidget::currentCellChanged, this, [this](int r, int c) {
    if (r >= 0 && c >= 0) Label2->setText(HourText(r + 1, c + 1));
  });
  connect(hours, &QHeaderView::sectionClicked, this,
          [this](int c) { ChangeCells(1, Days, c + 1, c + 1); });
  connect(days, &QHeaderView::sectionClicked, this,
          [this](int r) { ChangeCells(r + 1, r + 1, 1, Hours); });
  // The corner button is an internal child of the table, hence the search and the null test. Its
  // built-in "select all" is disconnected before the click is given to the whole week.
  if (auto* corner = TimeGrid->findChild<QAbstractButton*>()) {
    corner->disconnect();
    connect(corner, &QAbstractButton::clicked, this, [this] { ChangeCells(1, Days, 1, Hours); });
  }

  if (TLdapAttribute* ws = FEntry->Attributes()->AttributeOf(QStringLiteral("userWorkstations")))
    wsList->addItems(SplitCommaText(ws->AsString()));
}

// Picked computers are added by name, each name once whatever its case.
void TAdAdvancedDlg::AddBtnClick() {
  TPickupDlg picker(this);
  {
    // The block ends the wait cursor before the picker is shown.
    TWaitCursor wait;
    picker.setWindowTitle(QStringLiteral("Choose Accounts"));
    picker.SetColumnNames(QStringLiteral("Name,DN"));
    picker.SetMultiSelect(true);
    picker.SetImageIndex(ComputerImageIndex);
    picker.Populate(FEntry->Session(), QStringLiteral("(objectclass=computer)"),
                    {QStringLiteral("cn"), QStringLiteral("*DN*")});
  }
  picker.exec();
  for (int i = 0; i < picker.SelCount(); ++i) {
    const QString name = FirstValue(picker.Selected(i), QStringLiteral("cn"));
    // A computer without a cn has no name to list and is passed over.
    if (name.isEmpty()) continue;
    bool listed = false;
    for (int j = 0; j < wsList->count() && !listed; ++j)
      listed = wsList->item(j)->text().toUpper() == name.toUpper();
    if (!listed) wsList->addItem(name);
  }
  RemoveBtn->setEnabled(wsList->count() > 0);
}

void TAdAdvancedDlg::RemoveBtnClick() {
  // Deleting a list item also takes it out of its widget. selectedItems() returns a separate list,
  // so the loop is not disturbed by the removals.
  qDeleteAll(wsList->selectedItems());
  RemoveBtn->setEnabled(wsList->count() > 0);
}

void TAdAdvancedDlg::PageChange(int Index) {
  // Index 1 is the hours page, the second tab added. Once LTAttr is set the page is not loaded
  // again, so changes survive switching between the tabs.
  if (Index == 1 && !LTAttr) ShowHoursPage();
}

void TAdAdvancedDlg::ShowHoursPage() {
  // The bias is taken once and kept, so that painting and changing map a cell to the same bit for
  // as long as the dialog is open.
  fTzBias = SystemTzBias();
  LTAttr = FEntry->GetNamedAttribute(QStringLiteral("logonHours"));
  TLdapAttributeData* stored = LTAttr->ValueCount() > 0 ? LTAttr->Values(0) : nullptr;
  // The value may be missing, or be there without being present. Both cases pass a null pointer to
  // LoginTimeOf rather than an empty array.
  const QByteArray bytes = stored && stored->IsPresent() ? stored->Data() : QByteArray();
  fLoginTime = LoginTimeOf(stored && stored->IsPresent() ? &bytes : nullptr);
  for (int r = 1; r <= Days; ++r)
    for (int c = 1; c <= Hours; ++c) PaintCell(r, c);
}

bool TAdAdvancedDlg::CellSet(int Row, int Column) const {
  // A cell's bit depends on the time zone bias, so the grid position must not be used as an index
  // into fLoginTime. Bit 3 of a byte, for example, is tested with the mask 0x08.
  const THourBit b = HourBitOfCell(Row, Column, fTzBias);
  return fLoginTime[size_t(b.Byte)] & (1u << b.Bit);
}

void TAdAdvancedDlg::PaintCell(int Row, int Column) {
  // Grid coordinates start at 1 and table items at 0. The default QBrush has no pattern and so
  // takes the blue away again.
  TimeGrid->item(Row - 1, Column - 1)
      ->setBackground(CellSet(Row, Column) ? QBrush(Qt::blue) : QBrush());
}

QString TAdAdvancedDlg::HourText(int Row, int Column) const {
  // Qt counts the days from Monday as 1, as the row headers do. Row 1, column 9 reads "from 8:00
  // to 9:00" for Monday, and column 24 ends at 24:00.
  return QStringLiteral("%1 from %2:00 to %3:00")
      .arg(QLocale().dayName(Row, QLocale::LongFormat))
      .arg(Column - 1)
      .arg(Column);
}

void TAdAdvancedDlg::ChangeCell(int Row, int Column, Qt::KeyboardModifiers Keys) {
  // Until the hours page has been loaded there is no attribute to edit, and the call does nothing.
  if (!LTAttr) return;
  const THourBit b = HourBitOfCell(Row, Column, fTzBias);
  quint8& byte = fLoginTime[size_t(b.Byte)];
  const quint8 mask = quint8(1u << b.Bit);
  // Ctrl is tested first and wins when both keys are held. With the byte 0x0C and bit 3, Ctrl
  // leaves 0x0C, while Shift or a plain toggle gives 0x04.
  if (Keys & Qt::ControlModifier)
    byte |= mask;
  else if (Keys & Qt::ShiftModifier)
    byte &= quint8(~mask);
  else
    byte ^= mask;
  PaintCell(Row, Column);
}

void TAdAdvancedDlg::ChangeCells(int FromRow, int ToRow, int FromColumn, int ToColumn) {
  // Header signals carry no modifiers, so the keyboard is asked, once for the whole range. Both
  // ends are inclusive: a click on an hour changes 7 cells, on a day 24. Without a key each cell
  // is inverted by itself, so a mixed row stays mixed.
  const Qt::KeyboardModifiers keys = QGuiApplication::keyboardModifiers();
  for (int r = FromRow; r <= ToRow; ++r)
    for (int c = FromColumn; c <= ToColumn; ++c) ChangeCell(r, c, keys);
}

// A cell changes when the mouse button goes down on it, when the pressed
// mouse moves onto it, and by Space.
bool TAdAdvancedDlg::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == TimeGrid->viewport()) {
    switch (Event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(Event);
        // Tracking also delivers moves with no button down. For a move only buttons() tells what
        // is held.
        if (!(m->buttons() & (Qt::LeftButton | Qt::RightButton))) break;
        const QModelIndex cell = TimeGrid->indexAt(m->position().toPoint());
        if (!cell.isValid()) break;
        // A drag sends many moves inside one cell, and each would toggle it again. Only the last
        // cell is remembered, so returning to an earlier one changes it once more.
        if (Event->type() == QEvent::MouseMove && cell.row() == fDragRow &&
            cell.column() == fDragColumn)
          break;
        fDragRow = cell.row();
        fDragColumn = cell.column();
        // Making the cell current lets Space and the arrow keys go on from here.
        TimeGrid->setCurrentCell(fDragRow, fDragColumn);
        ChangeCell(fDragRow + 1, fDragColumn + 1, m->modifiers());
        break;
      }
      case QEvent::MouseButtonRelease:
        // A later drag that begins outside the cells can then still change the cell where this one
        // ended.
        fDragRow = fDragColumn = -1;
        break;
      case QEvent::Leave:
        Label2->clear();
        break;
      default:
        break;
    }
  } else if (Watched == TimeGrid && Event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(Event);
    if (k->key() == Qt::Key_Space) {
      if (TimeGrid->currentRow() >= 0 && TimeGrid->currentColumn() >= 0)
        ChangeCell(TimeGrid->currentRow() + 1, TimeGrid->currentColumn() + 1, k->modifiers());
      // Space is consumed here. The mouse events above go on to the base class, so the grid still
      // handles them.
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TAdAdvancedDlg::accept() {
  QStringList names;
  for (int i = 0; i < wsList->count(); ++i) names << wsList->item(i)->text();
  const QString workstations = QStringLiteral("userWorkstations");
  // An emptied list must overwrite a stored value, but an entry that never had the attribute does
  // not get an empty one.
  if (!names.isEmpty() || FEntry->Attributes()->AttributeOf(workstations))
    FEntry->GetNamedAttribute(workstations)->SetAsString(names.join(u','));
  if (LTAttr) {
    // A week without restrictions is expressed by having no logonHours value. Otherwise the first
    // value is added or replaced in place.
    if (fLoginTime == AllHoursAllowed())
      LTAttr->Delete();
    else if (LTAttr->ValueCount() == 0)
      LTAttr->AddValue(LoginTimeBytes(fLoginTime));
    else
      LTAttr->Values(0)->SetData(LoginTimeBytes(fLoginTime));
  }
  QDialog::accept();
}
