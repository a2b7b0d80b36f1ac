/*
 * Exercises the message boxes from sync/ui/MessDlgs.h along two paths. Some tests build a form
 * with CreateMessageBox and read its captions, children and stored results without running it.
 * Others go through ShowMessageBoxAt, which blocks until a button is chosen, so runWithKey queues
 * a key press before the call. Buttons and labels are looked up by object name, which makes those
 * names part of the tested behaviour. The unattended mode is global state, so the test that turns
 * it on turns it off again.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "sync/ui/MessDlgs.h"

// Message boxes: buttons, captions, default and cancel buttons, layout.
class MessDlgsTest : public QObject {
  Q_OBJECT

 private:
  // Returns null when no button has that object name, so a caller that is not sure of the button
  // must check first.
  static QPushButton* button(TMessageForm* f, const char* name) {
    return f->findChild<QPushButton*>(name);
  }

  // Runs `box`, pressing `key` on the box as soon as it is shown.
  static int runWithKey(const std::function<int()>& box, int key) {
    // A zero timer cannot fire until an event loop runs, and that loop is the one inside box().
    // Queued after box(), the key would come too late, because the call would still be waiting for
    // it.
    QTimer::singleShot(0, [key] {
      auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
      // The key goes to the focused child, as a real key press would, and to the form itself when
      // nothing has the focus.
      if (f) QTest::keyClick(f->focusWidget() ? f->focusWidget() : f, Qt::Key(key));
    });
    return box();
  }

 private slots:
  void errorBoxHasCaptionErrorAndOneOkButton() {
    std::unique_ptr<TMessageForm> f(
        CreateMessageBox("Нет подключения к БД", mtError, btnSet(mbOK), 0));
    QCOMPARE(f->windowTitle(), QString("Error"));
    const auto buttons = f->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->objectName(), QString("OK"));
    QCOMPARE(buttons[0]->text(), QString("OK"));
    // A lone OK button is both default and cancel button, so Enter and Escape have to give mrOk
    // alike.
    QVERIFY(buttons[0]->isDefault());
    QCOMPARE(f->defaultResult(), int(mrOk));
    QCOMPARE(f->cancelResult(), int(mrOk));
    QVERIFY(f->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(f->findChild<QLabel*>("Image"));
    QCOMPARE(f->findChild<QLabel*>("Message")->text(), QString("Нет подключения к БД"));
    QVERIFY(f->findChild<QWidget*>("ThePanel"));
  }

  void escAndEnterCloseTheErrorBoxWithOk() {
    const auto box = [] { return ShowMessageBoxAt("x", mtError, btnSet(mbOK), 0, 0); };
    QCOMPARE(runWithKey(box, Qt::Key_Escape), int(mrOk));
    QCOMPARE(runWithKey(box, Qt::Key_Return), int(mrOk));
  }

  void defaultAndCancelButtons_data() {
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<int>("enter");
    QTest::addColumn<int>("esc");
    // The columns hold the button set, the result for Enter and the result for Escape. Cancel wins
    // over No for Escape when both are present, as in yes_no_cancel.
    QTest::newRow("ok_cancel") << btnSet(mbOK, mbCancel) << int(mrOk) << int(mrCancel);
    QTest::newRow("yes_no") << btnSet(mbYes, mbNo) << int(mrYes) << int(mrNo);
    QTest::newRow("yes_no_cancel") << btnSet(mbYes, mbNo, mbCancel) << int(mrYes) << int(mrCancel);
    QTest::newRow("retry_cancel") << btnSet(mbRetry, mbCancel) << int(mrRetry) << int(mrCancel);
    // Here the default is Retry, not the first button of the set, and mrNone stands for a set with
    // no cancel answer.
    QTest::newRow("abort_retry_ignore")
        << btnSet(mbAbort, mbRetry, mbIgnore) << int(mrRetry) << int(mrNone);
    // With neither Cancel nor No in the set, Escape falls back to the default button, OK.
    QTest::newRow("ok_yes") << btnSet(mbOK, mbYes) << int(mrOk) << int(mrOk);
  }
  void defaultAndCancelButtons() {
    QFETCH(unsigned, buttons);
    QFETCH(int, enter);
    QFETCH(int, esc);
    std::unique_ptr<TMessageForm> f(CreateMessageBox("?", mtConfirmation, buttons, 0));
    QCOMPARE(f->defaultResult(), enter);
    QCOMPARE(f->cancelResult(), esc);
    const auto box = [buttons] { return ShowMessageBoxAt("?", mtConfirmation, buttons, 0, 0); };
    QCOMPARE(runWithKey(box, Qt::Key_Return), enter);
    // Rows without a cancel answer skip the Escape run: runWithKey sends one key, and a box that
    // ignored it would never return.
    if (esc != mrNone) QCOMPARE(runWithKey(box, Qt::Key_Escape), esc);
  }

  void captionsAndButtonTextsByLanguage_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("cancelText");
    QTest::newRow("warning_en") << int(mtWarning) << 0 << QString("Warning") << QString("Cancel");
    QTest::newRow("info_en") << int(mtInformation) << 0 << QString("Information")
                             << QString("Cancel");
    QTest::newRow("confirm_en") << int(mtConfirmation) << 0 << QString("Confirm")
                                << QString("Cancel");
    QTest::newRow("error_ru") << int(mtError) << 1 << QString("Ошибка") << QString("Отмена");
    QTest::newRow("confirm_ru") << int(mtConfirmation) << 1 << QString("Подтверждение")
                                << QString("Отмена");
    // A custom box has no caption of its own, so the expected title is read from the application.
    QTest::newRow("custom_takes_app_title")
        << int(mtCustom) << 0 << QGuiApplication::applicationDisplayName() << QString("Cancel");
  }
  void captionsAndButtonTextsByLanguage() {
    QFETCH(int, type);
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, cancelText);
    std::unique_ptr<TMessageForm> f(
        CreateMessageBox("m", TMsgDlgType(type), btnSet(mbOK, mbCancel), (unsigned char)language));
    QCOMPARE(f->windowTitle(), caption);
    QCOMPARE(button(f.get(), "Cancel")->text(), cancelText);
    // The image label exists for the typed boxes and is absent for mtCustom.
    QCOMPARE(bool(f->findChild<QLabel*>("Image")), type != mtCustom);
  }

  void buttonsInKindOrderWithResultsAndNames() {
    const unsigned all = btnSet(mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll,
                                mbNoToAll, mbYesToAll, mbHelp);
    std::unique_ptr<TMessageForm> f(CreateMessageBox("m", mtWarning, all, 1));
    const char* order[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                           "Ignore", "All", "NoToAll", "YesToAll", "Help"};
    // Starting at -1 lets the first button sit at x = 0. From there each button must lie strictly
    // to the right of the one before it.
    int lastX = -1;
    for (const char* name : order) {
      QPushButton* b = button(f.get(), name);
      QVERIFY2(b, name);
      QVERIFY(b->x() > lastX);
      lastX = b->x();
    }
    // With language 1 the button texts are Russian while the object names used for the lookup stay
    // English.
    QCOMPARE(button(f.get(), "NoToAll")->text(), QString("Нет для всех"));
    QCOMPARE(button(f.get(), "Abort")->text(), QString("Стоп"));
    QCOMPARE(ButtonModalResult(mbAll), 12);
    QCOMPARE(ButtonModalResult(mbYesToAll), 14);
    QCOMPARE(ButtonModalResult(mbHelp), 0);
  }

  void longMessageWrapsAtHalfTheScreenAndGrows() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::unique_ptr<TMessageForm> shortBox(CreateMessageBox("short", mtError, btnSet(mbOK), 0));
    std::unique_ptr<TMessageForm> longBox(
        CreateMessageBox(QString("word ").repeated(400), mtError, btnSet(mbOK), 0));
    QLabel* msg = longBox->findChild<QLabel*>("Message");
    // The extra pixel allows for rounding: half of a 1365 pixel wide screen is 682 in integer
    // division, so 683 still passes.
    QVERIFY(msg->width() <= screen.width() / 2 + 1);
    QVERIFY(longBox->height() > shortBox->height() * 2);
    // Centred on the screen.
    QVERIFY(qAbs(longBox->geometry().center().x() - screen.center().x()) <= 1);
    // One pixel of tolerance covers the integer rounding of the two centres.
    QVERIFY(qAbs(longBox->geometry().center().y() - screen.center().y()) <= 1);
  }

  void unattendedBoxesAreLoggedNotShown() {
    QStringList logged;
    // The callback holds a reference to the local list, so it must be removed before the list goes
    // out of scope.
    SetUnattendedMessageBoxes([&](const QString& s) { logged << s; });
    // Would block the test if a box were shown.
    QCOMPARE(ShowMessageBox("Нет назначенных атрибутов", mtError, btnSet(mbOK)), int(mrOk));
    // A question takes the safe (cancel) answer.
    QCOMPARE(ShowMessageBox("Delete?", mtConfirmation, btnSet(mbYes, mbNo)), int(mrNo));
    // Neither Cancel nor No is in this set, and the expected answer is Retry, not Abort.
    QCOMPARE(ShowMessageBox("Go on?", mtConfirmation, btnSet(mbAbort, mbRetry)), int(mrRetry));
    SetUnattendedMessageBoxes({});
    QCOMPARE(logged, QStringList({"Нет назначенных атрибутов", "Delete?", "Go on?"}));
  }
};

// The class is declared in a .cpp file, so the moc output has to be included below it for the
// meta-object code to be built.
QTEST_MAIN(MessDlgsTest)
#include "MessDlgsTest.moc"
