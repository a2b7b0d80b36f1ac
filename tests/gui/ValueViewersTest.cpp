// The hex view and the picture viewer of one value, without a directory: the
// dump's rows, cells and labels, its paging keys; the viewer's modes, saving
// into the value, and its picture files.
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/ui/HexView.h"
#include "browser/ui/ViewPic.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"
#include "tests/directory/ScriptedInteraction.h"
#include "tests/gui/ModalDriver.h"

namespace {

// Encodes a picture of one colour in memory. JPEG is lossy, so after a round trip a test can count
// on the size but not on exact pixel values.
QByteArray jpegOf(const QSize& size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

// The buffer dies on return, so the view must have taken its bytes by the time LoadFromStream
// ends.
void loadHex(THexView& view, const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  buffer.seek(bytes.size());  // the view reads from the start all the same
  view.LoadFromStream(&buffer);
}

// visualRect answers in viewport coordinates, which is why the click goes to the viewport and not
// to the grid itself. The cell has to lie in the visible part of the grid.
void clickCell(QTableWidget* grid, int row, int col) {
  const QRect r = grid->visualRect(grid->model()->index(row, col));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

// Types the file name into the next file dialog and accepts it.
void answerFileDialog(const QString& name) {
  vxtest::whenModalOf<QFileDialog>([name](QFileDialog* dlg) {
    // The name fileNameEdit belongs to Qt's own dialog, so this relies on that dialog being shown
    // and not the platform's native one.
    dlg->findChild<QLineEdit*>("fileNameEdit")->setText(name);
    // Queued, so that the dialog is accepted from its own event loop, after this callback has
    // returned.
    QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
  });
}

// Asks the image handler that can read the file, so the answer reflects the content; it is empty
// when no handler can read it.
QByteArray formatOf(const QString& file) {
  QImageReader reader(file);
  return reader.format();
}

}  // namespace

class ValueViewersTest : public QObject {
  Q_OBJECT

  ScriptedInteraction answers_;
  QTemporaryDir dir_;

  TLdapEntry entry_{nullptr, "cn=Pic,dc=example"};

  // The slots share entry_, so Delete comes before AddValue: otherwise the picture of an earlier
  // test could still be in the attribute.
  TLdapAttributeData* photo(const QByteArray& bytes) {
    TLdapAttribute* a = entry_.GetNamedAttribute("jpegPhoto");
    a->Delete();
    return a->AddValue(bytes);
  }

 private slots:
  void seventeenBytesGiveTwoRows() {
    THexView view;
    // Sixteen bytes fill row 0. The seventeenth, at offset 16 (hex 10), is the 'A' that lands
    // alone in row 1, column 0.
    QByteArray bytes(17, 'x');
    bytes[16] = 'A';
    loadHex(view, bytes);
    view.show();
    view.activateWindow();
    // The checks below depend on which grid has the focus, and a widget gets the focus only in an
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // LastRow counts rows and is no index: bytes 0 to 16 occupy rows 0 and 1, and the result is 2.
    // An empty value gives 0.
    QCOMPARE(view.LastRow(), 2);
    QCOMPARE(view.SizeLabel->text(), QString("17 Byte"));
    QCOMPARE(view.HexGrid->verticalHeaderItem(1)->text(), QString("00000010"));
    QCOMPARE(view.HexGrid->item(1, 0)->text(), QString("41"));
    QCOMPARE(view.CharGrid->item(1, 0)->text(), QString("A"));
    for (int c = 1; c < 16; ++c) QVERIFY(view.HexGrid->item(1, c)->text().isEmpty());
    QVERIFY(view.HexGrid->item(2, 0)->text().isEmpty());

    // The cells after the last byte cannot be selected; the byte can.
    view.HexGrid->setFocus();
    clickCell(view.HexGrid, 1, 5);
    // Row 1, column 5 would be offset 1 * 16 + 5 = 21, past the last offset 16, so the current
    // cell stays in row 0.
    QCOMPARE(view.HexGrid->currentRow(), 0);
    clickCell(view.HexGrid, 1, 0);
    QCOMPARE(view.HexGrid->currentRow(), 1);
    QCOMPARE(view.AddressLabel->text(), QString("00000010"));
    // The character grid follows the hex grid, and leads it when it has the focus.
    QCOMPARE(view.CharGrid->currentRow(), 1);
    view.CharGrid->setFocus();
    clickCell(view.CharGrid, 0, 3);
    QCOMPARE(view.HexGrid->currentRow(), 0);
    QCOMPARE(view.HexGrid->currentColumn(), 3);
    // Offset 23 does not exist either; the column stays at 3 from the click before.
    clickCell(view.CharGrid, 1, 7);
    QCOMPARE(view.HexGrid->currentColumn(), 3);
  }

  void emptyValueShowsNothing() {
    THexView view;
    loadHex(view, QByteArray());
    QCOMPARE(view.LastRow(), 0);
    QVERIFY(view.SizeLabel->text().isEmpty());
    QVERIFY(view.AddressLabel->text().isEmpty());
    // The cells exist even without data, with empty text, so item() can be dereferenced here.
    QVERIFY(view.HexGrid->item(0, 0)->text().isEmpty());
  }

  void byteInHexAndDecimalView() {
    THexView view;
    loadHex(view, QByteArray("A\x01\x7f", 3));
    QCOMPARE(view.HexGrid->item(0, 0)->text(), QString("41"));
    QCOMPARE(view.Label1->text(), QString("Decimal:"));
    // The label shows the byte in the base that the grid does not use: hex 41 is 4 * 16 + 1 = 65.
    // Switching the view swaps the two.
    QCOMPARE(view.ValueLabel->text(), QString("65"));
    QCOMPARE(view.BinaryLabel->text(), QString("01000001"));
    QCOMPARE(view.AddressLabel->text(), QString("00000000"));
    QCOMPARE(view.CharGrid->item(0, 0)->text(), QString("A"));
    // Control characters and DEL show as dots.
    QCOMPARE(view.CharGrid->item(0, 1)->text(), QString("."));
    QCOMPARE(view.CharGrid->item(0, 2)->text(), QString("."));

    view.DecimalItem->trigger();
    QVERIFY(view.DecimalView());
    QVERIFY(view.DecimalItem->isChecked() && !view.HexItem->isChecked());
    // Decimal cells are padded with blanks to three characters, so 65 has one in front.
    QCOMPARE(view.HexGrid->item(0, 0)->text(), QString(" 65"));
    QCOMPARE(view.Label1->text(), QString("Hex:"));
    QCOMPARE(view.ValueLabel->text(), QString("41"));
    QCOMPARE(view.BinaryLabel->text(), QString("01000001"));
    view.HexItem->trigger();
    QCOMPARE(view.HexGrid->item(0, 0)->text(), QString("41"));
  }

  void pagingKeys() {
    THexView view;
    loadHex(view, QByteArray(1000, '\0'));  // 63 rows
    view.show();
    QScrollBar* bar = view.ScrollBar1;
    // The bar's value is the data row shown at the top. 1000 bytes need 63 rows, numbered 0 to 62,
    // so even the last row can be scrolled to the top.
    QCOMPARE(bar->maximum(), 62);
    QTest::keyClick(view.HexGrid, Qt::Key_PageUp);
    QCOMPARE(bar->value(), 0);
    // The grid is a window onto the data: Down moves the bar by one, and grid row 0 then shows the
    // bytes from offset 16.
    QTest::keyClick(view.HexGrid, Qt::Key_Down);
    QCOMPARE(bar->value(), 1);
    QCOMPARE(view.HexGrid->verticalHeaderItem(0)->text(), QString("00000010"));
    QTest::keyClick(view.HexGrid, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(bar->value(), 62);
    // Row 62 starts at offset 62 * 16 = 992, so column 7 holds byte 999, the last one.
    QCOMPARE(view.HexGrid->item(0, 7)->text(), QString("00"));
    QCOMPARE(view.HexGrid->item(0, 8)->text(), QString());  // byte 1000 is past the end
    QTest::keyClick(view.HexGrid, Qt::Key_PageUp);
    QCOMPARE(bar->value(), 62 - bar->pageStep());
    QTest::keyClick(view.HexGrid, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
  }

  void viewOnlyHidesSaveAndPaste() {
    // With a picture on the clipboard, an empty clipboard cannot be the reason why Paste is
    // missing.
    QApplication::clipboard()->setImage(QImage(2, 2, QImage::Format_RGB32));
    QPointer<TViewPicFrm> frm =
        TViewPicFrm::Create(nullptr, photo(jpegOf({40, 30}, Qt::red)), smNone);
    QVERIFY(frm);
    frm->show();
    QVERIFY(!frm->ActSave->isVisible());
    QVERIFY(!frm->ActPaste->isVisible());
    QVERIFY(frm->ActCopy->isVisible());
    QCOMPARE(frm->windowTitle(), QString("View picture: jpegPhoto"));
    QCOMPARE(frm->StatusBar1->currentMessage(), QString("40x30"));
    // It opens with the picture stretched over the window.
    QVERIFY(frm->btnResize->isChecked());
    frm->close();
    // The window deletes itself some time after close(), so the check runs the event loop until
    // the QPointer turns null.
    QTRY_VERIFY(!frm);
  }

  void savingIntoTheValueClosesTheWindow() {
    TLdapAttributeData* value = photo(jpegOf({40, 30}, Qt::red));
    QPointer<TViewPicFrm> frm = TViewPicFrm::Create(nullptr, value, smReference);
    QVERIFY(frm);
    frm->show();
    TLdapAttributeData* written = nullptr;
    frm->OnWrite = [&](TLdapAttributeData* v) { written = v; };
    QVERIFY(!frm->ActSave->isEnabled());  // nothing changed yet
    QImage pasted(8, 6, QImage::Format_RGB32);
    pasted.fill(Qt::blue);
    QApplication::clipboard()->setImage(pasted);
    // The window may hear of the clipboard change only through the event loop, hence the wait
    // before the action is triggered.
    QTRY_VERIFY(frm->ActPaste->isEnabled());
    frm->ActPaste->trigger();
    QVERIFY(frm->Dirty());
    QCOMPARE(frm->StatusBar1->currentMessage(), QString("8x6"));
    QVERIFY(frm->ActSave->isEnabled());
    frm->ActSave->trigger();
    // OnWrite receives the same value object that was passed to Create, now holding the pasted
    // picture encoded as JPEG.
    QCOMPARE(written, value);
    QCOMPARE(value->DataType(), dtJpeg);
    QImage stored;
    QVERIFY(stored.loadFromData(value->Data(), "JPEG"));
    QCOMPARE(stored.size(), QSize(8, 6));
    QTRY_VERIFY(!frm);
  }

  void bytesThatAreNoJpegOpenNothing() {
    const int before = QApplication::topLevelWidgets().size();
    // The bytes begin like a JPEG, with the start marker FF D8, but no picture follows. The length
    // is 2 + 21 = 23.
    TLdapAttributeData* value = photo(QByteArray("\xff\xd8 not really a picture", 23));
    for (TViewPicFrmSaveMode mode : {smNone, smReference}) {
      try {
        TViewPicFrm::Create(nullptr, value, mode);
        QFAIL("no error");
      } catch (const Exception& e) {
        QVERIFY2(e.Message.startsWith("JPEG error"), qPrintable(e.Message));
      }
    }
    // Objects given to deleteLater go away only when this event is delivered. Without the call, a
    // half-built window could still be counted below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
  }

  // The format follows the file name's suffix (JPEG without one); an
  // existing file is replaced only after Yes.
  void savingToAFile() {
    QPointer<TViewPicFrm> frm =
        TViewPicFrm::Create(nullptr, photo(jpegOf({40, 30}, Qt::red)), smNone);
    frm->show();
    const QString png = dir_.filePath("pic.png");
    const QString bare = dir_.filePath("pic");
    // The answer has to be arranged before the action is triggered, because the modal dialog holds
    // up trigger() until it is closed.
    answerFileDialog(png);
    frm->ActSaveToFile->trigger();
    QCOMPARE(formatOf(png), QByteArray("png"));
    answerFileDialog(bare);
    frm->ActSaveToFile->trigger();
    QCOMPARE(formatOf(bare), QByteArray("jpeg"));
    // Neither file existed, so nothing was asked up to here.
    QVERIFY(answers_.questions.isEmpty());

    QFile old(png);
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old");
    old.close();
    answers_.replies.push_back({vx::ModalResult::No});
    answerFileDialog(png);
    frm->ActSaveToFile->trigger();
    QCOMPARE(answers_.questions, QStringList{"|File '" + png + "' exists, overwrite?"});
    // Still the three bytes of "old": after No the file is left as it was.
    QCOMPARE(QFileInfo(png).size(), 3);
    answers_.replies.push_back({vx::ModalResult::Yes});
    answerFileDialog(png);
    frm->ActSaveToFile->trigger();
    QCOMPARE(formatOf(png), QByteArray("png"));

    // A picture loaded from a file replaces the shown one.
    QImage other(5, 7, QImage::Format_RGB32);
    other.fill(Qt::green);
    const QString bmp = dir_.filePath("other.bmp");
    QVERIFY(other.save(bmp));
    answerFileDialog(bmp);
    frm->ActLoadFromFile->trigger();
    QCOMPARE(frm->Picture().size(), QSize(5, 7));
    // Loading a picture marks the window dirty even in smNone mode, and the close below still goes
    // through.
    QVERIFY(frm->Dirty());
    frm->close();
    QTRY_VERIFY(!frm);
  }
};

QTEST_MAIN(ValueViewersTest)
#include "ValueViewersTest.moc"
