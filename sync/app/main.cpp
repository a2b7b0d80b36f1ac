#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/Exception.h"
#include "sync/SingleInstance.h"
#include "sync/StartUp.h"
#include "sync/ui/Main.h"
#include "sync/ui/Splash.h"

namespace {

QString messageOf(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message;
  return QString::fromLocal8Bit(e.what());
}

// A start that failed: told on stderr, and in a box unless nobody is there.
void reportStartFailure(const QString& text, bool automatic) {
  std::fprintf(stderr, "VxLdapIntegration: %s\n", qUtf8Printable(text));
  if (!automatic) QMessageBox::critical(nullptr, "VxLdapIntegration", text);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VxLdapIntegration");
  const bool automatic = vx::hasAutoSwitch(app.arguments());

  // A second start brings the first one forward and ends without touching
  // any settings.
  vx::SingleInstance* guard = nullptr;
  if (CheckSingleInstance(guard)) return vx::ecOk;

  try {
    FrmSplash = new TFrmSplash;
    FrmSplash->show();
    FrmSplash->repaint();
    QCoreApplication::processEvents();
    try {
      MainFrm = new TMainFrm(app.arguments());
      FrmStart = new TFrmStart(MainFrm);
    } catch (...) {
      delete FrmSplash;
      FrmSplash = nullptr;
      throw;
    }
    delete FrmSplash;
    FrmSplash = nullptr;
  } catch (const std::exception& e) {
    reportStartFailure(messageOf(e), automatic);
    delete MainFrm;
    return vx::ecStartFailed;
  }

  QObject::connect(guard, &vx::SingleInstance::activationRequested, MainFrm, [] {
    if (!MainFrm) return;
    MainFrm->setWindowState((MainFrm->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    MainFrm->show();
    MainFrm->raise();
    MainFrm->activateWindow();
  });

  MainFrm->show();
  const int rc = app.exec();
  const int code = rc != 0 ? rc : MainFrm->ExitCode();
  delete MainFrm;
  return code;
}
