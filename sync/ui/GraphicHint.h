#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

// The application's hint window: ordinary hints as text, picture values of
// directory entries as the picture itself. A picture hint carries the JPEG
// bytes in its text (prefix and base64), never a pointer to a value object.
class TGraphicHintWindow : public QWidget {
  Q_OBJECT
 public:
  static const QString HintPrefix;
  static constexpr int PictureWidth = 128;

  // The hint text that shows `jpeg` as a picture.
  static QString PictureHint(const QByteArray& jpeg);

  explicit TGraphicHintWindow(QWidget* parent = nullptr);

  // Shows the hint near `cursor` (the mouse position when omitted). `proposed`
  // is the platform's rectangle for a text hint; its size is kept. A picture
  // hint that cannot be decoded shows nothing.
  void ActivateHint(const QRect& proposed, const QString& hint);
  void ActivateHint(const QRect& proposed, const QString& hint, const QPoint& cursor);

  bool IsTextHint() const { return FInheritedPaint; }
  QString HintText() const { return fText; }
  const QImage& Picture() const { return FBitmap; }

  // A text hint's rectangle: its bottom-right corner at the cursor, pushed
  // back onto `desktop` (the screen the cursor is on) when one is given.
  static QRect TextHintRect(const QRect& proposed, const QPoint& cursor,
                            const QRect& desktop = QRect());
  // A picture hint's rectangle: 128 pixels wide, height by the picture's
  // aspect, bottom-left corner at the cursor, pushed back onto the desktop.
  static QRect PictureHintRect(const QPoint& cursor, const QSize& picture, const QRect& desktop);

  // Makes this the hint window of the whole application: tool tips of every
  // widget (item views: the item's tool tip) are shown by one window owned by
  // `owner`, removed with it.
  static TGraphicHintWindow* Install(QWidget* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool FInheritedPaint = true;
  QImage FBitmap;
  QString fText;
};
