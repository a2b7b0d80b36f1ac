#pragma once

#include <QIcon>
#include <QString>

namespace vx {
class ImageList;
}

// The fixed pictures of the main window's shared image list, indexes 0 to 58.
// Every window finds its icons here by index; the table of what each index
// shows, and the freedesktop icon names tried for it, is in StockImages.cpp.
// The indexes in use:
//
//   0 connection root            21 sudo role                     41 AD attribute schema
//   2 unknown entry               22 IP host; start-up accounts    42 AD configuration; "Настройки"
//   4 POSIX account               24 locality                      43 AD container
//   5 Samba account; AD user      25 Samba domain                  44 alias
//   6 POSIX group                 26 Samba id pool                 45 template without an icon
//   7 computer                    27 AD schema container           48 search: load a batch file
//   9 mail group                  28 status: SSL or TLS            49 "Предпросмотр"
//  10 "Подключиться к LDAP"       29 status: plain connection      50 "Прервать"
//  11 "Отключиться"               30 search: find in the tree      51 "Справка"
//  12 search: delete              31 search: save results          52 "Перенести данные"
//  13 organisational unit         32 first storage                 53 "Проверить"
//  14 search: raw editor          33 other storages                54 "Очистить все "
//  15 transport table             35 group of unique names         55 "Не назначено   "
//  16 search: object properties   38 search: batch modify          56 "Добавить атрибут"
//  17 "Обновить"                  39 Samba group map; AD group     57 "Выделить все"
//  18 "Выход"                     40 AD class schema               58 "Снять выделение"
//  19 "Открыть LDIF..."
//  20 "Поиск"; search start
//
// The other indexes below 59 hold a plain picture, so that every index shows
// something. Templates add their own pictures after index 58.
namespace vx {

inline constexpr int kStockImageCount = 59;

// Fills an empty list with the fixed pictures: each from the icon theme (the
// desktop's, else the Tango theme the program installs), or drawn plainly
// when the theme has none of its names.
void FillStockImages(ImageList* list);

// The theme name the picture of `index` was taken from; empty when it was drawn.
QString StockImageSource(int index);

// An icon of picture `index` with its greyed copy for the disabled state.
QIcon StockIcon(const ImageList* images, const ImageList* disabled, int index);

}  // namespace vx
