/*
 * Decodes a template's BMP bytes, clears the pixels of one colour and appends the result to the
 * image list.
 */
#include "sync/ui/TemplateImages.h"

#include "platform/Exception.h"
#include "sync/ui/ImageLists.h"

QImage TTemplateImages::Masked(const QImage& Picture, qint64 TransparentColor) {
  QImage out = Picture.convertToFormat(QImage::Format_ARGB32);
  if (out.isNull()) return out;
  QRgb key;
  if (TransparentColor < 0) {
    key = out.pixel(0, out.height() - 1);
  } else {
    const quint32 c = quint32(TransparentColor);
    // 255, for example, gives pure red.
    key = qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
  }
  // Alpha is left out on both sides, so only the colour decides.
  key &= RGB_MASK;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] & RGB_MASK) == key) line[x] = 0;
  }
  return out;
}

int TTemplateImages::AddMasked(const QByteArray& Bitmap, qint64 TransparentColor) {
  const QImage picture = QImage::fromData(Bitmap, "BMP");
  // Thrown before the padding, so bad data leaves the list unchanged.
  if (picture.isNull()) throw Exception(QStringLiteral("Bitmap image is not valid"));
  // On an empty list this adds 59 blanks.
  while (fList->Count() < FixedImageCount) {
    QImage empty(fList->Width(), fList->Height(), QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    fList->Add(empty);
  }
  return fList->Add(Masked(picture, TransparentColor));
}
