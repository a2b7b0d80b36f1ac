// The parse-error box offscreen: the heading and its place, the kind's icon,
// the caret on the fault, and the scrolling that brings it near the top.
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "browser/ui/ParseErrDlg.h"
#include "platform/Interaction.h"
#include "tests/gui/ModalDriver.h"

namespace {

// Records the messages; attended or not as the test says.
class RecordingInteraction : public vx::UnattendedInteraction {
 public:
  // The base class is constructed before lines, so the callback must not run until this
  // constructor has finished. It holds this, so the recorder must stay at one address while it is
  // installed.
  explicit RecordingInteraction(bool unattended)
      : vx::UnattendedInteraction([this](const QString& l) { lines << l; }),
        unattended_(unattended) {}
  bool unattended() const override { return unattended_; }
  QStringList lines;

 private:
  bool unattended_;
};

}  // namespace

// The tests fill TParseError by position: kind, source name, message, second message, text,
// identifier, line, position. Kinds 0, 1 and 2 head the box as Warning, Error and Information.
// Line and position count from zero, while the heading shows the line counted from one.
class ParseErrDlgTest : public QObject {
  Q_OBJECT

  // The box filled and shown (not modal), as it is when it activates.
  static std::unique_ptr<TParseErrDlg> shown(const TParseError& e) {
    // The box has no parent, so the returned pointer alone owns it.
    auto dlg = std::make_unique<TParseErrDlg>(nullptr);
    dlg->SetError(e);
    dlg->show();
    return dlg;
  }
  static QTextCursor caret(const TParseErrDlg& d) { return d.SrcMemo->textCursor(); }

 private slots:
  void headingCentredWithoutSecondMessage() {
    auto d = shown({1, "person.dwt", "Not a well formed XML file.", "", "<a>", "", 4, 0});
    QCOMPARE(d->windowTitle(), QString("Parse error"));
    QCOMPARE(d->Label1->text(), QString("(Error) person.dwt (Line 5): Not a well formed XML file."));
    const QRect frame = d->Bevel1->geometry();
    // The integer division has to round as the dialog's own placement does, or an odd height
    // difference would fail by a pixel.
    QCOMPARE(d->Label1->y(), frame.top() + (frame.height() - d->Label1->height()) / 2);
    QVERIFY(d->Label2->text().isEmpty());
    QVERIFY(!d->Image1->pixmap().isNull());
    QVERIFY(d->SrcMemo->isReadOnly());
    QCOMPARE(d->SrcMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(d->btnClose->text(), QString("&Close"));
  }

  void secondMessageBelowTheHeading() {
    auto d = shown({0, "x", "Script error", "Object expected", "a", "", 0, 0});
    // With a second message the heading stays at a fixed height instead of being centred, which
    // leaves room below it.
    QCOMPARE(d->Label1->y(), 16);
    QCOMPARE(d->Label2->text(), QString("Object expected"));
    QVERIFY(d->Label1->text().startsWith("(Warning)  x (Line 1)"));
  }

  void kindWithoutText() {
    // Kind 3 has no name and no icon: the parentheses stay empty and the box still opens.
    auto d = shown({3, "event", "m", "", "", "", 0, 0});
    QVERIFY2(d->Label1->text().startsWith("() event"), qPrintable(d->Label1->text()));
    QVERIFY(d->Image1->pixmap().isNull());
    auto info = shown({2, "event", "m", "", "", "", 0, 0});
    QVERIFY(info->Label1->text().startsWith("(Information)"));
    QVERIFY(!info->Image1->pixmap().isNull());
  }

  void caretOnTheIdentifierOrAtTheColumn_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("column");
    const QString crlf = "<a>\r\n  <b>one</b> <c>\r\n</a>";
    QTest::newRow("identifier_wins_over_column") << crlf << 1 << 1 << "<c>" << 1 << 13;
    // "<z>" is not on the line, so the caret falls back to position 2.
    QTest::newRow("identifier_not_on_the_line") << crlf << 1 << 2 << "<z>" << 1 << 2;
    QTest::newRow("no_identifier") << crlf << 2 << 1 << "" << 2 << 1;
    // LF and lone CR end lines too, as the reader counts them.
    QTest::newRow("lf_and_cr") << "a\nbb\rccc" << 2 << 2 << "" << 2 << 2;
    // "cd" plays no part: column 40 is cut to 2, the end of "ab", and does not run on into the
    // next line.
    QTest::newRow("column_past_the_line_end") << "ab\ncd" << 0 << 40 << "" << 0 << 2;
    QTest::newRow("negative_column") << "ab\ncd" << 1 << -3 << "" << 1 << 0;
    QTest::newRow("line_past_the_text") << "ab\ncd" << 9 << 0 << "" << 1 << 2;
  }
  void caretOnTheIdentifierOrAtTheColumn() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, position);
    QFETCH(QString, identifier);
    QFETCH(int, block);
    QFETCH(int, column);
    auto d = shown({1, "f", "m", "", text, identifier, line, position});
    QCOMPARE(caret(*d).blockNumber(), block);
    QCOMPARE(caret(*d).positionInBlock(), column);
    // The dialog's own focusWidget is asked, not the application's, so the check holds even if the
    // window is not active offscreen.
    QCOMPARE(d->focusWidget(), d->SrcMemo);
  }

  void faultDeepInTheTextStandsNearTheTop() {
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << QString("line %1").arg(i);
    auto deep = shown({1, "f", "m", "", lines.join("\r\n"), "", 200, 0});
    // A point just inside the viewport's corner hits the first visible line, which tells how far
    // the text was scrolled.
    const int first = deep->SrcMemo->cursorForPosition(QPoint(2, 2)).blockNumber();
    QVERIFY2(first <= 200 && first >= 195, qPrintable(QString::number(first)));
    // One of the first lines: no extra scrolling.
    auto early = shown({1, "f", "m", "", lines.join("\r\n"), "", 1, 0});
    QCOMPARE(early->SrcMemo->verticalScrollBar()->value(), 0);
  }

  void shownModallyAndClosed() {
    QString heading;
    // The driver is armed first because ShowParseError returns only once the box is closed. That
    // also keeps the reference to heading valid.
    vxtest::whenModal([&heading](QWidget* w) {
      auto* d = qobject_cast<TParseErrDlg*>(w);
      if (!d) return;
      heading = d->Label1->text();
      d->btnClose->click();
    });
    ShowParseError(1, nullptr, "broken.dwt", "Not a well formed XML file.", "", "<x>", "x", 0, 0);
    QCOMPARE(heading, QString("(Error) broken.dwt (Line 1): Not a well formed XML file."));
  }

  // The window's sink: the box for a person, the log without one; a load
  // that stopped is an error message either way.
  void sinkShowsTheBoxUnlessUnattended() {
    const TParseError fault{1, "broken.dwt", "Not a well formed XML file.", "detail", "<x>", "", 0,
                            0};
    for (const bool unattended : {false, true}) {
      RecordingInteraction record(unattended);
      // The interaction and the sink are locals of this pass, installed by pointer. Both are taken
      // out again before the comparisons, since a failing QCOMPARE returns at once and would leave
      // the pointers dangling.
      vx::setInteraction(&record);
      TLoaderReportSink sink(nullptr);
      QString boxed;
      if (!unattended) {
        vxtest::whenModal([&boxed](QWidget* w) {
          if (auto* d = qobject_cast<TParseErrDlg*>(w)) {
            boxed = d->Label2->text();
            d->btnClose->click();
          }
        });
      }
      SetLoaderReports(&sink);
      ReportParseError(fault);
      // A load error goes to the interaction in both passes, so its line is expected whether or
      // not a box was shown.
      ReportLoadError("/t/a.dwt: \r\nCannot open file");
      SetLoaderReports(nullptr);
      vx::setInteraction(nullptr);
      QStringList expected;
      if (unattended)
        expected << "Parse error: (Error) broken.dwt (Line 1): Not a well formed XML file.\ndetail";
      else
        QCOMPARE(boxed, QString("detail"));
      expected << "Error: /t/a.dwt: \r\nCannot open file";
      QCOMPARE(record.lines, expected);
    }
  }
};

QTEST_MAIN(ParseErrDlgTest)
#include "ParseErrDlgTest.moc"
