#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

#include "directory/Base64.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/SysErrors.h"

class QIODevice;

// General helpers: text conversions, C escapes, time values, hex dumps,
// postal addresses, wildcards, whole files. Stateless; dialog helpers live
// in directory/ui.

// --- Text conversions -------------------------------------------------------

// ANSI code page bytes -> UTF-16 (vx::ansiCodePage(), platform/CodePage.h).
QString AnsiToWide(const QByteArray& ansi);

// UTF-8 -> UTF-16; count <= 0 gives an empty text. Malformed sequences become
// U+FFFD.
QString Utf8ToWide(const char* bytes, qsizetype count);
QString Utf8ToWide(const QByteArray& bytes);

// UTF-16 -> UTF-8 of the first count characters, ending at the first NUL;
// count <= 0 gives an empty result.
QByteArray WideToUtf8(const QChar* chars, qsizetype count);
QByteArray WideToUtf8(const QString& text);

// Replaces C escapes (\" \' \? \\ \a \b \f \n \r \t \v, \x with two hex
// digits, three digits weighted 64/8/1). A backslash that starts no complete
// escape is kept as it stands, with what follows it.
QString DecodeCEscapes(const QString& text);

// --- Time values ------------------------------------------------------------

// (t - 25569) * 86400, rounded half to even. No time zone applied.
qint64 DateTimeToUnixTime(TDateTime t);
TDateTime UnixTimeToDateTime(qint64 unixTime);

// LDAP generalized time ("20240115103000.0Z", "20240115133000+0300") as a
// date-time, in UTC when the text carries an offset. Raises EConvertError
// "Invalid time format: <text>!" for a malformed text, and the date encoding
// error for fields that form no date or time.
TDateTime GeneralizedTimeToDateTime(const QString& text);

// Local wall clock <-> UTC with the local zone's offset in force at that
// moment (summer or winter time of that date). Values the platform cannot
// convert come back unchanged.
TDateTime LocalToUTC(TDateTime t);
TDateTime UTCToLocal(TDateTime t);

// --- Text helpers -----------------------------------------------------------

// Upper-case hex pairs, each followed by a blank, of at most the first 64
// bytes; "..." behind when ellipsis is set and there were more.
QString HexDump(const void* data, qsizetype count, bool ellipsis);
QString HexDump(const QByteArray& data, bool ellipsis);

// True when every character is 0-9 (also for the empty text).
bool IsNumber(const QString& text);

// Appends the parts of text between separators to list, empty parts
// included: n separators give n + 1 parts.
void SplitToList(const QString& text, QStringList& list, QChar separator);

// Postal addresses: "$" <-> CR LF. A lone CR or LF is kept as it stands.
QString DollarToCRLF(const QString& text);
QString CRLFToDollar(const QString& text);

// "*" matches any run of characters, "\" makes the next character literal.
// Without case sensitivity ASCII A-Z and a-z compare equal. A pattern ending
// in a lone backslash matches nothing.
bool WildcardMatch(const QString& pattern, const QString& subject, bool caseSensitive);

// --- Files and streams -------------------------------------------------------

// The lines of a text file, each followed by CR LF. The encoding follows a
// BOM (UTF-8, UTF-16 LE/BE), else the ANSI code page. Raises EFOpenError.
QString LoadTextFile(const QString& fileName);
// The same of a text file's bytes read already.
QString TextFileLines(const QByteArray& bytes);

// Writes the lines of text, each followed by CR LF, in the ANSI code page
// without BOM, replacing the file. Raises EFCreateError / EWriteError.
void SaveTextFile(const QString& fileName, const QString& text);

// The bytes of a whole file. Raises EFOpenError / EReadError.
QByteArray ReadFileBytes(const QString& fileName);

// The base64 text of a file's bytes. Raises EFOpenError.
QByteArray FileToBase64(const QString& fileName);

// Copies one object into another through a memory stream: save writes into
// it, the stream is rewound, load reads from it. Exceptions pass through.
using TStreamProc = std::function<void(QIODevice* Stream)>;
void AssignViaStream(const TStreamProc& save, const TStreamProc& load);
