/*
 * Fills an image list from one table, so that a picture's list index is its row number. For each
 * row the icon theme is asked for the names in turn, and a rounded square with an optional letter
 * is painted when none gives a picture. The name that succeeded goes into a static list kept in
 * step with the pictures, which StockImageSource reads. The theme is settled before the first
 * lookup, since every lookup depends on it. StockIcon later combines pictures from a normal and a
 * disabled list into one icon.
 */
#include "sync/ui/StockImages.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

#include "sync/ui/ImageLists.h"

namespace vx {

namespace {

// One fixed picture: the freedesktop icon names tried in order, and what the
// drawn picture shows when the theme has none of them.
struct StockImage {
  // Slots a row leaves out are null, and the first null ends the search in FillStockImages. A row
  // with four names, such as row 4, ends with the array instead.
  const char* names[4];
  QRgb colour;
  // Empty for a plain square; it must not be null, because drawn() reads its first character.
  const char* letter;
};

// Colours are 0xAARRGGBB. The leading ff is needed: drawn() keeps the alpha, so a colour written
// without it would come out fully transparent.
constexpr QRgb kGrey = 0xff8a8a8a;

// clang-format off
const StockImage kStock[kStockImageCount] = {
    /*  0 */ {{"network-server", "network-workgroup", "server"}, 0xff3465a4, "R"},
    /*  1 */ {{"folder"}, kGrey, ""},
    /*  2 */ {{"text-x-generic", "unknown"}, kGrey, "?"},
    /*  3 */ {{"folder"}, kGrey, ""},
    /*  4 */ {{"avatar-default", "user-info", "kuser", "system-users"}, 0xff4e9a06, "U"},
    /*  5 */ {{"avatar-default", "user-info", "kuser", "system-users"}, 0xff3465a4, "U"},
    /*  6 */ {{"system-users", "config-users"}, 0xff4e9a06, "G"},
    /*  7 */ {{"computer", "system"}, 0xff555753, "C"},
    /*  8 */ {{"folder"}, kGrey, ""},
    /*  9 */ {{"internet-mail", "email", "mail-message-new"}, 0xffc4a000, "M"},
    /* 10 */ {{"network-connect", "network-wired", "network-transmit-receive", "connect_established"}, 0xff4e9a06, "+"},
    /* 11 */ {{"network-offline", "connect_no", "nm-no-connection"}, 0xffcc0000, "-"},
    /* 12 */ {{"edit-delete", "editdelete"}, 0xffcc0000, "x"},
    /* 13 */ {{"folder", "inode-directory"}, 0xffc4a000, "O"},
    /* 14 */ {{"document-edit", "accessories-text-editor", "text-editor"}, 0xff555753, "E"},
    /* 15 */ {{"network-transmit", "mail-send-receive"}, 0xff75507b, "T"},
    /* 16 */ {{"document-properties"}, 0xff555753, "P"},
    /* 17 */ {{"view-refresh", "reload"}, 0xff3465a4, "R"},
    /* 18 */ {{"application-exit", "system-log-out", "exit"}, 0xffcc0000, "X"},
    /* 19 */ {{"document-open", "fileopen"}, 0xffc4a000, "L"},
    /* 20 */ {{"edit-find", "system-search", "find"}, 0xff3465a4, "S"},
    /* 21 */ {{"emblem-system", "system-lock-screen", "dialog-password"}, 0xff75507b, "#"},
    /* 22 */ {{"network-wired", "computer"}, 0xff555753, "H"},
    /* 23 */ {{"text-x-generic"}, kGrey, ""},
    /* 24 */ {{"go-home", "user-home"}, 0xff4e9a06, "L"},
    /* 25 */ {{"network-workgroup", "network"}, 0xff3465a4, "D"},
    /* 26 */ {{"x-office-address-book", "stock_addressbook"}, 0xff75507b, "P"},
    /* 27 */ {{"folder-saved-search", "folder"}, 0xff75507b, "S"},
    /* 28 */ {{"network-wireless-encrypted", "system-lock-screen", "lock", "emblem-readonly"}, 0xff4e9a06, "#"},
    /* 29 */ {{"network-idle", "network-wired"}, kGrey, "~"},
    /* 30 */ {{"go-jump", "go-next"}, 0xff3465a4, ">"},
    /* 31 */ {{"document-save-as", "document-save"}, 0xff3465a4, "S"},
    /* 32 */ {{"drive-harddisk", "harddrive"}, 0xff555753, "1"},
    /* 33 */ {{"document-open", "folder-remote"}, 0xff555753, "2"},
    /* 34 */ {{"text-x-generic"}, kGrey, ""},
    /* 35 */ {{"system-users", "config-users"}, 0xffc4a000, "G"},
    /* 36 */ {{"text-x-generic"}, kGrey, ""},
    /* 37 */ {{"text-x-generic"}, kGrey, ""},
    /* 38 */ {{"edit-find-replace", "edit-find"}, 0xffce5c00, "B"},
    /* 39 */ {{"system-users", "config-users"}, 0xff3465a4, "G"},
    /* 40 */ {{"text-x-script", "text-x-generic-template"}, 0xff75507b, "c"},
    /* 41 */ {{"text-x-generic", "document"}, 0xff75507b, "a"},
    /* 42 */ {{"preferences-system", "document-properties"}, 0xff555753, "*"},
    /* 43 */ {{"folder"}, 0xff3465a4, ""},
    /* 44 */ {{"emblem-symbolic-link", "go-jump"}, 0xff3465a4, ">"},
    /* 45 */ {{"text-x-generic-template", "text-x-generic"}, kGrey, "t"},
    /* 46 */ {{"text-x-generic"}, kGrey, ""},
    /* 47 */ {{"text-x-generic"}, kGrey, ""},
    /* 48 */ {{"document-open", "fileopen"}, 0xff555753, "O"},
    /* 49 */ {{"document-print-preview", "zoom-original", "view-preview"}, 0xff75507b, "V"},
    /* 50 */ {{"process-stop", "media-playback-stop", "stop"}, 0xffcc0000, "!"},
    /* 51 */ {{"help-browser", "help-contents"}, 0xff3465a4, "?"},
    /* 52 */ {{"go-next", "media-playback-start", "mail-send-receive"}, 0xff4e9a06, ">"},
    /* 53 */ {{"dialog-information", "network-transmit-receive"}, 0xff3465a4, "i"},
    /* 54 */ {{"edit-clear", "edit-delete"}, 0xffcc0000, "x"},
    /* 55 */ {{"list-remove", "remove"}, kGrey, "-"},
    /* 56 */ {{"list-add", "add"}, 0xff4e9a06, "+"},
    /* 57 */ {{"edit-select-all"}, 0xff3465a4, "v"},
    /* 58 */ {{"edit-clear", "edit-undo"}, kGrey, "o"},
};
// clang-format on

QStringList& sources() {
  // Entry i belongs to picture i; an empty entry means the picture was drawn.
  static QStringList s;
  return s;
}

// The desktop's theme is used as it is; without one (a plain X server, the
// offscreen platform) the Tango theme stands in, and it also serves names the
// desktop's theme lacks.
void chooseTheme() {
  static const QString kTheme = QStringLiteral("Tango");
  // Platforms without a desktop search only the resources: the XDG icon
  // folders are added.
  QStringList paths = QIcon::themeSearchPaths();
  QStringList xdg{QDir::homePath() + QStringLiteral("/.icons"),
                  QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      QStringLiteral("/icons")};
  const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  // An unset and an empty variable both give the standard default, which yields
  // /usr/local/share/icons and /usr/share/icons. Skipping empty parts keeps "a::b" from adding a
  // bare "/icons".
  for (const QString& d : (dataDirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share")
                                              : dataDirs)
                              .split(QLatin1Char(':'), Qt::SkipEmptyParts))
    xdg << d + QStringLiteral("/icons");
  bool added = false;
  for (const QString& d : xdg)
    if (!paths.contains(d) && QDir(d).exists()) {
      // New folders go to the end, so the paths Qt already had keep their precedence. Since the
      // check runs against the growing list, a folder named twice is added once.
      paths << d;
      added = true;
    }
  if (added) QIcon::setThemeSearchPaths(paths);
  const QString current = QIcon::themeName();
  // "hicolor" is the base theme that icon themes fall back to, not a desktop's own choice, so it
  // counts as having no theme. The fallback is tested separately below, and a real one set by the
  // desktop stays.
  if (current.isEmpty() || current == QLatin1String("hicolor")) QIcon::setThemeName(kTheme);
  if (QIcon::fallbackThemeName().isEmpty() ||
      QIcon::fallbackThemeName() == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(kTheme);
}

QImage drawn(const StockImage& s, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = QColor::fromRgba(s.colour);
  p.setPen(c.darker(140));
  p.setBrush(c);
  // The half-pixel offset puts the one-pixel outline on whole pixels: at 16x16 the edges lie at
  // 1.5 and 14.5, so the outline fills pixels 1 and 14 and leaves pixels 0 and 15 clear.
  p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 3, 3);
  if (*s.letter) {
    QFont f = p.font();
    // The letter follows the picture's height in pixels, not points, so screen resolution does not
    // change it: height 16 gives 11.
    f.setPixelSize(h - 5);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::fromLatin1(s.letter));
  }
  return img;
}

}  // namespace

void FillStockImages(ImageList* list) {
  chooseTheme();
  // Names restart at index 0 on each call, so the image list must be empty as well, or the two
  // would no longer line up.
  sources().clear();
  const QSize size(list->Width(), list->Height());
  for (const StockImage& s : kStock) {
    QImage img;
    QString source;
    // Row 12, for example, tries "edit-delete", then "editdelete", and failing both becomes a red
    // square with "x".
    for (const char* name : s.names) {
      if (!name) break;
      const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
      if (icon.isNull()) continue;
      img = icon.pixmap(size).toImage();
      // A theme can know an icon and still deliver no pixels for it. The next name is then tried,
      // and the source is noted only once a picture exists.
      if (img.isNull()) continue;
      source = QString::fromLatin1(name);
      break;
    }
    // Here the source is still empty, which is how StockImageSource tells a drawn picture from a
    // themed one.
    if (img.isNull()) img = drawn(s, size.width(), size.height());
    list->Add(img);
    // Added for drawn pictures too; skipping one would shift the names of all later indexes.
    sources() << source;
  }
}

QString StockImageSource(int index) {
  // value() returns an empty string for an index outside the list, including before the list has
  // been filled.
  return sources().value(index);
}

QIcon StockIcon(const ImageList* images, const ImageList* disabled, int index) {
  QIcon icon;
  const QImage normal = images ? images->Image(index) : QImage();
  // Without a normal picture the icon stays null, even if a disabled one exists.
  if (normal.isNull()) return icon;
  icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
  const QImage grey = disabled ? disabled->Image(index) : QImage();
  // When no disabled picture is added, Qt derives the disabled look from the normal one.
  if (!grey.isNull()) icon.addPixmap(QPixmap::fromImage(grey), QIcon::Disabled);
  return icon;
}

}  // namespace vx
