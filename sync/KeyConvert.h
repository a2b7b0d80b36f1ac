#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Key codes.

// "00".."15" to the hexadecimal digit of the same four bits reversed.
const QList<QPair<QString, QString>>& KeyNibbleTable();

// The key formats of the settings panel, in list order: id and caption.
const QList<QPair<QString, QString>>& KeyFormats();

// The card code `key`, printed in the readers' format `FormatId`, as the decimal
// key number; empty for "Не назначен" and whenever the conversion fails.
QString KeyConvert(const QString& key, const QString& FormatId, const QString& SiteCod = {});
