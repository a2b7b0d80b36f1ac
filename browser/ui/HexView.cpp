/*
 * Shows a byte array through two linked grids, one of numbers and one of characters, which act as
 * a fixed window over it. The scroll bar's value is the index of the first row shown, so scrolling
 * refills the same cells and does not move the grids. LoadFromStream fills fMemory and sets the
 * range; after that each change of the bar runs ShowPage and then ShowPosition. The hex grid's
 * current cell decides what the labels tell, and a selection made in the character grid is passed
 * on to it. The event filter turns paging keys and the wheel into moves of the scroll bar.
 */
#include "browser/ui/HexView.h"

#include <QAction>
#include <QActionGroup>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace {

constexpr int kRowHeight = 18;

// At least eight upper-case digits, padded with zeros: 4096 becomes 00001000.
QString hexWord(qint64 value) {
  return QStringLiteral("%1").arg(value, 8, 16, QChar(u'0')).toUpper();
}

// Creates all the items up front, so that ShowPage can set texts without testing for null. They
// start without flags, so nothing can be selected until bytes are loaded.
QTableWidget* newDumpGrid(QWidget* parent, int columns, int width, const QFont& font) {
  auto* g = new QTableWidget(THexView::kRows, columns, parent);
  g->setFont(font);
  g->horizontalHeader()->hide();
  g->verticalHeader()->hide();
  g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setTabKeyNavigation(false);
  g->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The row height follows the font but does not fall below kRowHeight: a font 20 pixels high
  // gives 22, one 14 pixels high gives 18.
  g->verticalHeader()->setDefaultSectionSize(std::max(kRowHeight, QFontMetrics(font).height() + 2));
  int total = 0;
  for (int c = 0; c < columns; ++c) {
    g->setColumnWidth(c, width);
    total += width;
  }
  for (int r = 0; r < THexView::kRows; ++r)
    for (int c = 0; c < columns; ++c) {
      auto* item = new QTableWidgetItem;
      item->setFlags(Qt::NoItemFlags);
      item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      g->setItem(r, c, item);
    }
  // The scroll bars are off, so the grid must be exactly as large as its cells plus the frame on
  // both sides, or the last row or column would be cut.
  g->setFixedSize(total + 2 * g->frameWidth(),
                  THexView::kRows * g->verticalHeader()->defaultSectionSize() + 2 * g->frameWidth());
  return g;
}

}  // namespace

THexView::THexView(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("HexView"));
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QFontMetrics fm(fixed);
  // Three digits are measured because a byte in decimal view goes up to 255; switching views then
  // needs no new widths.
  const int byteWidth = std::max(24, fm.horizontalAdvance(QStringLiteral("000")) + 8);
  const int addressWidth = std::max(68, fm.horizontalAdvance(QStringLiteral("00000000")) + 8);
  const int charWidth = std::max(12, fm.horizontalAdvance(u'W') + 6);

  // The addresses are the rows' header: they never take the cursor.
  HexGrid = newDumpGrid(this, 16, byteWidth, fixed);
  HexGrid->setObjectName(QStringLiteral("HexGrid"));
  QHeaderView* addresses = HexGrid->verticalHeader();
  addresses->show();
  addresses->setFont(fixed);
  addresses->setFixedWidth(addressWidth);
  addresses->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  addresses->setSectionsClickable(false);
  for (int r = 0; r < kRows; ++r) HexGrid->setVerticalHeaderItem(r, new QTableWidgetItem);
  // newDumpGrid sized the grid with its row header hidden, so the width of the addresses is added
  // here.
  HexGrid->setFixedWidth(HexGrid->width() + addressWidth);
  CharGrid = newDumpGrid(this, 16, charWidth, fixed);
  CharGrid->setObjectName(QStringLiteral("CharGrid"));
  ScrollBar1 = new QScrollBar(Qt::Vertical, this);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setFocusPolicy(Qt::NoFocus);
  ScrollBar1->setRange(0, 0);
  ScrollBar1->setPageStep(8);
  ScrollBar1->setFixedHeight(HexGrid->height());

  auto* menu = new QMenu(this);
  auto* group = new QActionGroup(this);
  HexItem = menu->addAction(QStringLiteral("Hex view"));
  DecimalItem = menu->addAction(QStringLiteral("Decimal View"));
  for (QAction* a : {HexItem, DecimalItem}) {
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, &THexView::ToggleView);
  }
  HexItem->setChecked(true);
  HexGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(HexGrid, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& p) { menu->popup(HexGrid->viewport()->mapToGlobal(p)); });

  auto* layout = new QVBoxLayout(this);
  auto* dump = new QHBoxLayout;
  dump->setSpacing(0);
  dump->addWidget(HexGrid);
  dump->addWidget(CharGrid);
  dump->addWidget(ScrollBar1);
  layout->addLayout(dump);
  auto* bottom = new QGridLayout;
  auto label = [this, bottom](const QString& caption, int col) {
    bottom->addWidget(new QLabel(caption, this), 0, col);
    auto* value = new QLabel(this);
    value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    bottom->addWidget(value, 0, col + 1);
    return value;
  };
  SizeLabel = label(QStringLiteral("Size:"), 0);
  AddressLabel = label(QStringLiteral("Address:"), 2);
  ValueLabel = label(QString(), 4);
  // label() returns only the value's label. This caption is fetched back from the layout because
  // ToggleView has to change it.
  Label1 = qobject_cast<QLabel*>(bottom->itemAtPosition(0, 4)->widget());
  Label1->setText(QStringLiteral("Decimal:"));
  BinaryLabel = label(QStringLiteral("Binary:"), 6);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close, 0, 8);
  layout->addLayout(bottom);
  setFixedSize(sizeHint());

  // Scrolling keeps the selected cell in place but puts another byte under it, so the labels are
  // refreshed along with the cells.
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] {
    ShowPage();
    ShowPosition(HexGrid->currentColumn(), HexGrid->currentRow());
  });
  connect(HexGrid, &QTableWidget::currentCellChanged, this, &THexView::HexCellChanged);
  connect(CharGrid, &QTableWidget::currentCellChanged, this, &THexView::CharCellChanged);
  // Both objects are watched because keys arrive at the grid and wheel events at its viewport.
  for (QTableWidget* g : {HexGrid, CharGrid}) {
    g->installEventFilter(this);
    g->viewport()->installEventFilter(this);
  }
  HexGrid->setFocus();
}

void THexView::LoadFromStream(QIODevice* Stream) {
  Stream->seek(0);
  fMemory = Stream->readAll();
  const qint64 size = fMemory.size();
  // Rounds up to whole rows: 33 bytes make 2 full rows and a partial one, so 3. No bytes make 0
  // rows, and the method returns before the scroll bar's maximum would become -1.
  fLastRow = int(size / 16 + (size % 16 ? 1 : 0));
  if (size == 0) return;
  {
    const QSignalBlocker block(ScrollBar1);
    // The last row can be scrolled up to the top of the page: 3 rows give the range 0 to 2.
    // Signals are blocked because the page is drawn once below, when all settings are in place.
    ScrollBar1->setRange(0, fLastRow - 1);
    ScrollBar1->setValue(0);
    // A page is what the grid shows.
    ScrollBar1->setPageStep(kRows);
  }
  ShowPage();
  {
    // Both grids are moved by hand here, so neither handler needs to run; ShowPosition fills the
    // labels afterwards.
    const QSignalBlocker hex(HexGrid), chars(CharGrid);
    HexGrid->setCurrentCell(0, 0);
    CharGrid->setCurrentCell(0, 0);
  }
  SizeLabel->setText(QStringLiteral("%1 Byte").arg(size));
  ShowPosition(0, 0);
}

// Row counts from the top of the page: with the scroll bar at 10, row 2 and column 3 give (2 + 10)
// * 16 + 3 = 195. A grid without a current cell reports -1, which gives -1 here too.
qint64 THexView::OffsetOf(int Col, int Row) const {
  if (Col < 0 || Row < 0) return -1;
  const qint64 offset = (qint64(Row) + ScrollBar1->value()) * 16 + Col;
  return offset < fMemory.size() ? offset : -1;
}

void THexView::ShowPage() {
  const qint64 first = qint64(ScrollBar1->value()) * 16;
  for (int r = 0; r < kRows; ++r) {
    HexGrid->verticalHeaderItem(r)->setText(hexWord(first + r * 16));
    for (int c = 0; c < 16; ++c) {
      const qint64 offset = first + r * 16 + c;
      QTableWidgetItem* hex = HexGrid->item(r, c);
      QTableWidgetItem* ch = CharGrid->item(r, c);
      // Cells past the end lose their text and their flags, since they may still hold those of the
      // page shown before.
      if (offset >= fMemory.size()) {
        hex->setText(QString());
        ch->setText(QString());
        hex->setFlags(Qt::NoItemFlags);
        ch->setFlags(Qt::NoItemFlags);
        continue;
      }
      const uchar b = uchar(fMemory[offset]);
      hex->setText(fDecimalView ? QString::asprintf("%3d", b)
                                : QStringLiteral("%1").arg(b, 2, 16, QChar(u'0')).toUpper());
      // The byte is taken as a Latin-1 code: 0x41 shows A, 0xE9 shows é, and a control code such
      // as 0x0A shows a dot.
      const QChar c1(b);
      ch->setText(c1.isPrint() ? QString(c1) : QStringLiteral("."));
      hex->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      ch->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
  }
}

// The value is given in the notation the grid does not use: byte 0x0A reads 10 in hex view and 0A
// in decimal view, with 00001010 as its bits. Without a byte at the cell the labels stay as they
// were.
void THexView::ShowPosition(int Col, int Row) {
  const qint64 offset = OffsetOf(Col, Row);
  if (offset < 0) return;
  const uchar b = uchar(fMemory[offset]);
  AddressLabel->setText(hexWord(offset));
  ValueLabel->setText(fDecimalView ? QStringLiteral("%1").arg(b, 2, 16, QChar(u'0')).toUpper()
                                   : QString::number(b));
  BinaryLabel->setText(QStringLiteral("%1").arg(b, 8, 2, QChar(u'0')));
}

// Copies the position to the character grid only when the user moved in this grid. The labels are
// refreshed in either case, which CharCellChanged relies on.
void THexView::HexCellChanged(int Row, int Col) {
  if (!fUpdatingPos && HexGrid->hasFocus()) {
    const QSignalBlocker block(CharGrid);
    CharGrid->setCurrentCell(Row, Col);
  }
  ShowPosition(Col, Row);
}

void THexView::CharCellChanged(int Row, int Col) {
  if (!CharGrid->hasFocus() || OffsetOf(Col, Row) < 0) return;
  // Moving the hex cell runs HexCellChanged at once; the flag keeps that call from setting the
  // character grid again.
  fUpdatingPos = true;
  HexGrid->setCurrentCell(Row, Col);
  fUpdatingPos = false;
}

// Negative counts go up. The result is held within the range, so paging near an end stops at the
// first or last row.
void THexView::ScrollBy(int Rows) {
  ScrollBar1->setValue(std::clamp(ScrollBar1->value() + Rows, 0, ScrollBar1->maximum()));
}

void THexView::ToggleView() {
  fDecimalView = !fDecimalView;
  HexItem->setChecked(!fDecimalView);
  DecimalItem->setChecked(fDecimalView);
  Label1->setText(fDecimalView ? QStringLiteral("Hex:") : QStringLiteral("Decimal:"));
  ShowPosition(HexGrid->currentColumn(), HexGrid->currentRow());
  ShowPage();
}

// Up and down scroll by one row and leave the selected cell where it is on the page. Other keys go
// to the dialog, where Escape closes it.
void THexView::keyPressEvent(QKeyEvent* Event) {
  const bool ctrl = Event->modifiers() & Qt::ControlModifier;
  switch (Event->key()) {
    case Qt::Key_PageUp:
      if (ctrl)
        ScrollBar1->setValue(0);
      else
        ScrollBy(-ScrollBar1->pageStep());
      break;
    case Qt::Key_PageDown:
      if (ctrl)
        ScrollBar1->setValue(ScrollBar1->maximum());
      else
        ScrollBy(ScrollBar1->pageStep());
      break;
    case Qt::Key_Up:
      ScrollBy(-1);
      break;
    case Qt::Key_Down:
      ScrollBy(1);
      break;
    default:
      QDialog::keyPressEvent(Event);
      return;
  }
  Event->accept();
}

bool THexView::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && (Watched == HexGrid || Watched == CharGrid)) {
    // The keys that page go to the window before the grids move their cells.
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up ||
        key == Qt::Key_Down) {
      keyPressEvent(static_cast<QKeyEvent*>(Event));
      return true;
    }
  }
  if (Event->type() == QEvent::Wheel &&
      (Watched == HexGrid->viewport() || Watched == CharGrid->viewport())) {
    const int delta = static_cast<QWheelEvent*>(Event)->angleDelta().y();
    // One event moves one row, however large its delta. A purely horizontal turn moves nothing but
    // is consumed too.
    if (delta != 0) ScrollBy(delta > 0 ? -1 : 1);
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}
