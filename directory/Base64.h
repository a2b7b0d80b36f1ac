#pragma once

#include <QByteArray>

// Base64 with the standard alphabet (A-Z a-z 0-9 + /), "=" padding and no
// line breaks. Encoded text is 8-bit (QByteArray). Decoding skips every
// character outside the alphabet ("=", blanks, line ends, anything else), so
// any text decodes to some bytes.

// Length of the encoding of n bytes: 4 * (n / 3), plus 4 when n % 3 != 0.
qsizetype Base64EncodedSize(qsizetype n);

// A buffer size that holds the decoding of any n characters: n / 4 * 3 + 3.
qsizetype Base64DecodeBufferSize(qsizetype n);

// Writes Base64EncodedSize(n) characters to dest.
void Base64EncodeBlock(const void* source, qsizetype n, char* dest);

// Decodes n characters into dest, writing at most destSize bytes; returns the
// number of bytes written. A buffer of Base64DecodeBufferSize(n) bytes always
// takes the whole decoding. Two 6-bit values left over at the end give one
// byte, three give two, a single one gives a byte holding its value (0-63).
qsizetype Base64DecodeBlock(const char* source, qsizetype n, void* dest, qsizetype destSize);

// The encoding of n bytes (empty for n <= 0).
QByteArray Base64EncodeBuffer(const void* buffer, qsizetype n);
QByteArray Base64EncodeBuffer(const QByteArray& bytes);

// The encoding of the bytes of an 8-bit string.
QByteArray Base64EncodeString(const QByteArray& text);

// The byte count of a padded encoding: length / 4 * 3, less one for each "="
// at its end when the length is more than 3. Exact only for padded text
// without foreign characters: size buffers for other text with
// Base64DecodeBufferSize, or rely on the bound of Base64DecodeToBuffer.
qsizetype Base64DecodedSize(const QByteArray& text);

// Decodes text into dest, writing at most destSize bytes; returns the number
// of bytes written.
qsizetype Base64DecodeToBuffer(const QByteArray& text, void* dest, qsizetype destSize);

// The decoded bytes of text.
QByteArray Base64DecodeString(const QByteArray& text);
