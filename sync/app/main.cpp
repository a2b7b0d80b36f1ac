#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VxLdapIntegration");
  QMainWindow window;
  window.setWindowTitle("VxLdapIntegration");
  window.resize(1024, 700);
  window.show();
  return app.exec();
}
