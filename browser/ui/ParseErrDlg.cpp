/*
 * Shows a parse error with its source text and puts the caret on the fault. SetError fills the
 * labels and the memo and stores line, position and identifier; the first showEvent then calls
 * FormActivate, which turns them into a caret position and scrolls there, so SetError has to run
 * before the box is shown. The ShowParseError functions do this in order, and TLoaderReportSink
 * chooses between the box and a logged message.
 */
#include "browser/ui/ParseErrDlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>

#include "platform/Interaction.h"

namespace {

// Both the starting and the minimum size, and the size for which the coordinates in resizeEvent
// are given.
constexpr int kClientWidth = 531;
constexpr int kClientHeight = 347;

}  // namespace

TParseErrDlg::TParseErrDlg(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("ParseErrDlg"));
  setWindowTitle(QStringLiteral("Parse error"));
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kClientWidth, kClientHeight);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(16, 20, 32, 32);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  // Plain text, so that markup quoted in a message is shown as written instead of being rendered.
  Label1->setTextFormat(Qt::PlainText);
  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setTextFormat(Qt::PlainText);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SrcMemo = new QPlainTextEdit(this);
  SrcMemo->setObjectName(QStringLiteral("SrcMemo"));
  SrcMemo->setReadOnly(true);
  // Read-only, but the caret shows where the fault is.
  SrcMemo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  SrcMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  SrcMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  Label1->setGeometry(56, 16, 465, Label1->sizeHint().height());
  // Lays out the widgets before any real resize event; SetError already needs the geometry of
  // Bevel1. The null event makes the handler skip the base class.
  resizeEvent(nullptr);
  SrcMemo->setFocus();
}

// The layout of the form: the frame and the second message follow the width,
// the memo both directions, the button sits at the bottom right.
void TParseErrDlg::resizeEvent(QResizeEvent* event) {
  if (event) QDialog::resizeEvent(event);
  // The growth over the base size is added to widths or positions: at a width of 631, dw is 100,
  // Bevel1 becomes 621 wide and the button moves from x 454 to 554.
  const int dw = width() - kClientWidth, dh = height() - kClientHeight;
  Bevel1->setGeometry(8, 8, 521 + dw, 57);
  Label2->setGeometry(56, 32, 466 + dw, 25);
  SrcMemo->setGeometry(8, 72, 521 + dw, 233 + dh);
  btnClose->setGeometry(454 + dw, 318 + dh, 75, 25);
}

void TParseErrDlg::SetError(const TParseError& Error) {
  // SP_CustomBase stands for no icon here; a kind outside 0 to 2 leaves it in place and clears the
  // picture.
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (Error.Kind) {
    case 0:
      icon = QStyle::SP_MessageBoxWarning;
      break;
    case 1:
      icon = QStyle::SP_MessageBoxCritical;
      break;
    case 2:
      icon = QStyle::SP_MessageBoxInformation;
      break;
    default:
      break;
  }
  Image1->setPixmap(icon == QStyle::SP_CustomBase ? QPixmap()
                                                  : style()->standardIcon(icon).pixmap(32, 32));
  Label1->setText(Error.Heading());
  if (!Error.Message2.isEmpty()) {
    Label2->setText(Error.Message2);
  } else {
    Label2->clear();
    const QRect frame = Bevel1->geometry();
    // A lone message is centred in the frame: with a top of 8, a height of 57 and a label 17 high,
    // y becomes 8 + 40 / 2 = 28.
    Label1->move(Label1->x(), frame.top() + (frame.height() - Label1->height()) / 2);
  }
  // Line numbers count CR LF, LF and CR alike, as the XML reader does.
  QString text = Error.SourceText;
  // The pair must go first; replacing single CRs before it would turn one CR LF into two line
  // breaks and shift the lines below.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  SrcMemo->setPlainText(text);
  fLine = Error.Line;
  fPosition = Error.Position;
  fIdentifier = Error.Identifier;
}

void TParseErrDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Later shows leave the caret and the scroll position as they are.
  if (fActivated) return;
  fActivated = true;
  FormActivate();
}

void TParseErrDlg::FormActivate() {
  QApplication::beep();
  SrcMemo->setFocus();
  QTextCursor cursor(SrcMemo->document());
  // Block numbers start at 0, so fLine 0 is the first line. A line outside the text gives an
  // invalid block, and the caret goes to the end.
  const QTextBlock block = SrcMemo->document()->findBlockByNumber(fLine);
  if (block.isValid()) {
    const QString line = block.text();
    qsizetype column = fIdentifier.isEmpty() ? -1 : line.indexOf(fIdentifier);
    // The first occurrence of the identifier wins; the position is used only when there is none,
    // and is clamped to the line: 50 in a line of 20 characters gives 20.
    if (column < 0) column = qBound(0, fPosition, int(line.size()));
    cursor.setPosition(block.position() + int(column));
  } else {
    cursor.movePosition(QTextCursor::End);
  }
  SrcMemo->setTextCursor(cursor);
  SrcMemo->ensureCursorVisible();
  // Bring the faulty line near the top, with a few lines above it.
  const int spacing = SrcMemo->fontMetrics().lineSpacing();
  const int visible = spacing > 0 ? qMax(1, SrcMemo->viewport()->height() / spacing) : 1;
  // With 15 visible lines n is 12: a caret that ensureCursorVisible left in the bottom row moves
  // up to the third row. A line numbered below n is near the start of the text and needs no
  // scrolling.
  const int n = visible - 3;
  if (n > 0 && cursor.blockNumber() >= n) {
    QScrollBar* bar = SrcMemo->verticalScrollBar();
    bar->setValue(bar->value() + n);
  }
}

void ShowParseError(const TParseError& Error, QWidget* Owner) {
  TParseErrDlg dlg(Owner);
  dlg.SetError(Error);
  dlg.exec();
}

void ShowParseError(int Kind, QWidget* Owner, const QString& SourceName, const QString& Message,
                    const QString& Message2, const QString& SourceText, const QString& Identifier,
                    int Line, int Position) {
  ShowParseError(
      TParseError{Kind, SourceName, Message, Message2, SourceText, Identifier, Line, Position},
      Owner);
}

void TLoaderReportSink::ParseError(const TParseError& error) {
  // Nobody could close a modal box in an unattended run, so it would block there.
  if (!vx::interaction().unattended()) {
    // fOwner is a QPointer: if the window has been destroyed it is null, and the box opens without
    // an owner.
    ShowParseError(error, fOwner);
    return;
  }
  QString text = error.Heading();
  if (!error.Message2.isEmpty()) text += QLatin1Char('\n') + error.Message2;
  // Titled as the parse error window is, whose place it takes in the log.
  vx::interaction().message(vx::MessageKind::Error, QStringLiteral("Parse error"), text);
}

void TLoaderReportSink::LoadError(const QString& message) {
  vx::showError(message);
}
