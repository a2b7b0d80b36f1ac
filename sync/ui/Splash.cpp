/*
 * Paints the emblem with QPainter and builds two fixed-size windows around it, a borderless strip
 * with a progress bar and a dialog with one clickable label. Child widgets sit at absolute
 * coordinates, and each constructor centres its window last, because the centring needs the size
 * already fixed. A click on the label passes through the dialog's event filter, which opens the
 * help page and then closes the dialog as accepted.
 */
#include "sync/ui/Splash.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QUrl>

TFrmSplash* FrmSplash = nullptr;
TFrmStart* FrmStart = nullptr;

QPixmap ProgramEmblem(const QSize& size) {
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The one-pixel inset keeps the smoothed edge inside the pixmap: 30x30 gives a 28x28 square with
  // a corner radius of 5.6.
  const QRectF r(1, 1, size.width() - 2, size.height() - 2);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(r, r.width() / 5, r.height() / 5);
  // A tenth of the square's width (2.8 for 28), but at least 1.5 so that small emblems keep a
  // visible line.
  p.setPen(QPen(Qt::white, std::max(1.5, r.width() / 10)));
  // Two linked nodes: a directory feeding the access-control system.
  const QPointF a(r.left() + r.width() * 0.3, r.top() + r.height() * 0.35);
  const QPointF b(r.left() + r.width() * 0.7, r.top() + r.height() * 0.65);
  p.drawLine(a, b);
  p.setBrush(Qt::white);
  p.drawEllipse(a, r.width() * 0.12, r.height() * 0.12);
  p.drawEllipse(b, r.width() * 0.12, r.height() * 0.12);
  return pm;
}

namespace {
void centreOnScreen(QWidget* w) {
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    // The screen's own origin is added because a primary screen need not start at 0,0.
    w->move(g.x() + (g.width() - w->width()) / 2, g.y() + (g.height() - w->height()) / 2);
  }
}
}  // namespace

TFrmSplash::TFrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("FrmSplash");
  setFixedSize(187, 30);
  auto* emblem = new QLabel(this);
  emblem->setGeometry(0, 0, 32, 30);
  emblem->setPixmap(ProgramEmblem(QSize(30, 30)));
  Prgb = new QProgressBar(this);
  Prgb->setObjectName("Prgb");
  Prgb->setGeometry(32, 0, 155, 30);
  Prgb->setRange(0, 100);
  Prgb->setValue(0);
  Prgb->setTextVisible(false);
  centreOnScreen(this);
}

TFrmStart::TFrmStart(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      HelpUrl("https://vexmora.com/help/ldap-integration/new-version") {
  setObjectName("FrmStart");
  setWindowTitle("VxLdapIntegration");
  setFixedSize(644, 83);
  auto* emblem = new QLabel(this);
  emblem->setGeometry(4, 4, 33, 34);
  emblem->setPixmap(ProgramEmblem(QSize(33, 34)));

  QFont f = font();
  f.setPixelSize(16);
  auto* text = new QLabel(this);
  text->setObjectName("Label1");
  text->setFont(f);
  text->setAlignment(Qt::AlignHCenter);
  text->setStyleSheet("color: black");
  text->setText(
      "Если вы ранее пользовались прежней версией утилиты VexmoraLdapIntegration\n"
      "обязательно ознакомьтесь с особенностями перехода на новую версию");
  text->setGeometry(40, 4, 600, 44);

  auto* link = new QLabel(this);
  link->setObjectName("RzURLLabel1");
  QFont lf = f;
  lf.setUnderline(true);
  link->setFont(lf);
  link->setStyleSheet("color: blue");
  link->setCursor(Qt::PointingHandCursor);
  link->setText("Открыть  справку");
  link->setAlignment(Qt::AlignHCenter);
  link->setGeometry(40, 54, 600, 24);
  // QLabel has no click signal, so the dialog watches its events. eventFilter recognises the label
  // by the object name set above; the two strings must stay equal.
  link->installEventFilter(this);
  // The label is a plain text; the click is taken from the mouse release.
  link->setAttribute(Qt::WA_Hover);
  centreOnScreen(this);
}

void TFrmStart::RzURLLabel1Click() {
  hide();
  QDesktopServices::openUrl(QUrl(HelpUrl));
}

bool TFrmStart::eventFilter(QObject* obj, QEvent* ev) {
  if (obj->objectName() == "RzURLLabel1" && ev->type() == QEvent::MouseButtonRelease) {
    RzURLLabel1Click();
    // Hiding alone does not set the result code; done() records Accepted.
    done(QDialog::Accepted);
    return true;
  }
  return QDialog::eventFilter(obj, ev);
}
