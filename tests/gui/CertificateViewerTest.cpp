/*
 * Drives the certificate viewer and the Qt prompts as a user would, on certificates from the test
 * servers' folder that openssl turns into DER. The field tests build TCertificateDlg directly and
 * read its Fields and Dump. The prompt tests have to arm whenModal before the blocking call,
 * because the next line does not run until the dialog has closed. A timer then finds the open
 * dialog inside its modal loop, looks at it and clicks a button, and the test checks the returned
 * answer.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

#include "directory/LdapCert.h"
#include "directory/ui/CertificateViewer.h"
#include "directory/ui/InputDlg.h"
#include "directory/ui/QtInteraction.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Runs openssl with `kind` as the subcommand ("x509" or "crl") and returns its standard output. If
// openssl cannot be started the result is empty, which the field tests rule out before they parse
// the bytes.
QByteArray derOf(const QString& pemFile, const char* kind = "x509") {
  QProcess p;
  p.start("openssl", {kind, "-in", pemFile, "-outform", "DER"});
  p.waitForFinished(30000);
  return p.readAllStandardOutput();
}

// Runs `action` on the first modal widget of type T once it is shown; polls so
// that nested modal loops are handled too.
template <class T>
void whenModal(std::function<void(T*)> action) {
  // The timer is stopped before `action` runs, since `action` may open another modal loop in which
  // a running timer would fire again and repeat it. deleteLater keeps the timer, and with it the
  // lambda's copy of `action`, alive until control is back in the loop that delivered the timeout.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, action]() {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      action(w);
    }
  });
  timer->start();
}

// Compares without the mnemonic mark, so a button labelled "&Yes" is found as "Yes". text()
// returns a copy, so the label on the button does not change. Gives null when no button matches.
QAbstractButton* buttonWithText(QWidget* w, const QString& text) {
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

// Looks at column 0 of the top-level rows and returns column 1 of the first match. A missing field
// gives a null string, which compares equal to an empty value.
QString fieldValue(TCertificateDlg& dlg, const QString& name) {
  for (int i = 0; i < dlg.Fields->topLevelItemCount(); ++i)
    if (dlg.Fields->topLevelItem(i)->text(0) == name) return dlg.Fields->topLevelItem(i)->text(1);
  return QString();
}

}  // namespace

class CertificateViewerTest : public QObject {
  Q_OBJECT
 private slots:
  void showsCertificateFields() {
    const QByteArray der = derOf(TestServers::instance().certDir() + "/good.pem");
    QVERIFY(!der.isEmpty());
    TCertificateDlg dlg(der);
    QVERIFY(dlg.isValid());
    QCOMPARE(dlg.kind(), int(cctCertificate));
    QCOMPARE(dlg.windowTitle(), QString("Certificate"));
    QCOMPARE(fieldValue(dlg, "Subject"), QString("CN=localhost"));
    QCOMPARE(fieldValue(dlg, "Issuer"), QString("CN=Vx Test CA"));
    QCOMPARE(fieldValue(dlg, "Version"), QString("3"));
    QVERIFY(fieldValue(dlg, "X509v3 Subject Alternative Name").contains("127.0.0.1"));
    // A SHA-256 digest has 32 bytes, and 32 hex pairs are joined by 31 colons.
    QCOMPARE(fieldValue(dlg, "SHA-256 fingerprint").count(':'), 31);
    const QString dump = dlg.Dump->toPlainText();
    QVERIFY(dump.contains("Subject:"));
    QVERIFY(dump.contains("localhost"));
    QVERIFY(dump.contains("Signature Algorithm"));
  }

  void showsRevocationListAsList() {
    const QString certs = TestServers::instance().certDir();
    QTemporaryDir tmp;
    QProcess p;
    // The ca.cnf, ca.key and ca.pem arguments are relative names, so openssl has to run in the
    // certificate folder. The list itself is written to the temporary folder.
    p.setWorkingDirectory(certs);
    p.start("openssl", {"ca", "-gencrl", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert",
                        "ca.pem", "-crldays", "1", "-out", tmp.filePath("ca.crl")});
    p.waitForFinished(30000);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray der = derOf(tmp.filePath("ca.crl"), "crl");
    QVERIFY(!der.isEmpty());
    QCOMPARE(CertificateContextType(der), int(cctCrl));
    // The second argument narrows the accepted kinds: the same bytes that are recognised as a list
    // above give 0 when just a certificate is allowed.
    QCOMPARE(CertificateContextType(der, cctCertificate), 0);
    TCertificateDlg dlg(der, cctAuto);
    QCOMPARE(dlg.kind(), int(cctCrl));
    QCOMPARE(fieldValue(dlg, "Issuer"), QString("CN=Vx Test CA"));
    QVERIFY(dlg.Dump->toPlainText().contains("Certificate Revocation List"));
  }

  void refusesOtherBytes() {
    // No whenModal is armed in this test, so each call has to return false without opening a
    // dialog; an open one would wait for input.
    QVERIFY(!ShowCertificate(QByteArray("not a certificate")));
    const QByteArray der = derOf(TestServers::instance().certDir() + "/good.pem");
    QVERIFY(!ShowCertificate(der, cctCrl));
    QVERIFY(!ShowCertificate(der, cctCtl));
  }

  void certificateQuestionOffersViewer() {
    const QByteArray der = derOf(TestServers::instance().certDir() + "/wronghost.pem");
    vx::QtInteraction ui;
    for (bool yes : {true, false}) {
      bool viewerShown = false;
      QString question;
      // Three handlers are armed from inside one another: the question's handler arms the viewer's
      // and clicks View, the viewer's closes the viewer and arms one for the same question, and
      // that one gives the final answer. Each is armed before the step that needs it.
      whenModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        whenModal<TCertificateDlg>([&](TCertificateDlg* viewer) {
          viewerShown = fieldValue(*viewer, "Subject") == "CN=wrong.example.invalid";
          viewer->reject();
          // Back in the question, which stays open after the viewer.
          whenModal<QMessageBox>(
              [&](QMessageBox* again) { buttonWithText(again, yes ? "Yes" : "No")->click(); });
        });
        QAbstractButton* view = buttonWithText(box, "View");
        QVERIFY(view);
        view->click();
      });
      const bool accepted =
          ui.acceptCertificate("127.0.0.1", {QString::fromLatin1(CertProblemName), "second"}, der);
      QCOMPARE(accepted, yes);
      QVERIFY(viewerShown);
      // Each problem stands on its own line behind a tab and a dash, in the order passed in.
      QVERIFY(question.contains("\t- " + QString::fromLatin1(CertProblemName) + "\n\t- second"));
      QVERIFY(question.endsWith("Do you want to proceed?"));
    }
  }

  void passwordPromptThroughInputDialog() {
    vx::QtInteraction ui;
    whenModal<TInputDlg>([](TInputDlg* dlg) {
      QCOMPARE(dlg->windowTitle(), QString("Enter password"));
      QCOMPARE(dlg->Edit->echoMode(), QLineEdit::Password);
      dlg->Edit->setText("s3cret");
      dlg->OKBtn->click();
    });
    QString value;
    QVERIFY(ui.inputText("Enter password", "Password for : admin", value, true, true));
    QCOMPARE(value, QString("s3cret"));

    whenModal<TInputDlg>([](TInputDlg* dlg) { dlg->CancelBtn->click(); });
    // Cancel must leave the caller's string alone, so the old value shows whether anything was
    // written to it.
    QString kept = "old";
    QVERIFY(!ui.inputText("Enter password", "Password for : admin", kept, true, true));
    QCOMPARE(kept, QString("old"));
  }

  void questionKeepsStandardResults() {
    vx::QtInteraction ui;
    whenModal<QMessageBox>([](QMessageBox* box) {
      QCOMPARE(box->windowTitle(), QString("Confirm"));
      buttonWithText(box, "No")->click();
    });
    // Yes is passed as the last argument while the handler clicks No, so the result has to come
    // from the click.
    QCOMPARE(ui.question(vx::MessageKind::Confirmation, "Confirm", "Go on?", vx::btYes | vx::btNo,
                         vx::ModalResult::Yes),
             vx::ModalResult::No);
    whenModal<QMessageBox>([](QMessageBox* box) { buttonWithText(box, "OK")->click(); });
    ui.message(vx::MessageKind::Error, "Error", "LDAP error: x!");
  }
};

QTEST_MAIN(CertificateViewerTest)
#include "CertificateViewerTest.moc"
