/*
 * Checks the free functions that convert text and time values, match and split strings, and read
 * and write text files. Most tests keep a table of inputs and expected results, run every row
 * through one function and print the input when a row fails. The ANSI code page and the time zone
 * are settings outside the functions under test, so the tests that depend on them choose their own
 * value and put the old one back. File tests work in a temporary directory made anew for each
 * test.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "directory/Misc.h"
#include "support/ScopedEnv.h"

namespace {

const QString CRLF = QStringLiteral("\r\n");

// --- Text conversions -------------------------------------------------------

TEST(MiscText, Utf8AndWideConversions) {
  const QString ru = QString::fromUtf8("Привет");
  const QByteArray ruUtf8 = ru.toUtf8();
  // The size counts bytes, not letters: the six Cyrillic letters take 12 bytes in UTF-8.
  EXPECT_EQ(Utf8ToWide(ruUtf8.constData(), ruUtf8.size()), ru);
  // A count of zero or less gives an empty string, even with a valid pointer.
  EXPECT_EQ(Utf8ToWide(ruUtf8.constData(), 0), QString());
  EXPECT_EQ(Utf8ToWide(ruUtf8.constData(), -1), QString());
  // The byte FF occurs nowhere in valid UTF-8, so it becomes U+FFFD while the letters around it
  // survive. The literal is split because b is a hex digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(Utf8ToWide(QByteArray("a\xFF"
                                  "b")),
            QString::fromUtf16(u"a\uFFFDb"));
  // Only the bytes counted are read.
  EXPECT_EQ(Utf8ToWide("abcdef", 3), QString("abc"));

  EXPECT_EQ(WideToUtf8(ru), ruUtf8);
  EXPECT_EQ(WideToUtf8(ru.constData(), 0), QByteArray());
  // The conversion ends at the first NUL.
  const QString withNul = QString("ab") + QChar(0) + QString("cd");
  // The size passed is 5, yet only the two letters before the NUL come out.
  EXPECT_EQ(WideToUtf8(withNul.constData(), withNul.size()), QByteArray("ab"));
  // The two UTF-16 units form a surrogate pair and must be joined into one four-byte sequence;
  // converting each unit alone would give two three-byte ones.
  const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
  EXPECT_EQ(WideToUtf8(astral), QByteArray("\xF0\x9F\x98\x80"));
}

TEST(MiscText, AnsiFollowsTheCodePage) {
  const int saved = vx::ansiCodePage();
  // Without the requested code page the expectations below mean nothing, so a failure here ends
  // the test.
  ASSERT_TRUE(vx::setAnsiCodePage(1251));
  EXPECT_EQ(AnsiToWide(QByteArray("\xCF\xF0\xE8")), QString::fromUtf8("При"));
  ASSERT_TRUE(vx::setAnsiCodePage(1252));
  // The same function now reads bytes by the new page, so the setting is looked up at the time of
  // the call.
  EXPECT_EQ(AnsiToWide(QByteArray("caf\xE9")), QString::fromUtf8("café"));
  EXPECT_EQ(AnsiToWide(QByteArray()), QString());
  vx::setAnsiCodePage(saved);
}

TEST(MiscText, DecodeCEscapes) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Each doubled backslash is a single one in the string under test. A decoded form needs x and
  // two hex digits, or three digits without x: 101 gives 64 + 0 + 1 = 65, the letter A, and 0A1
  // gives 0 + 10 * 8 + 1 = 81, the letter Q. After an escape that cannot be decoded the scan goes
  // on, so a valid one further along is still converted.
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"a\\x41b", u"aAb"},
      {u"\\X4a", u"J"},
      {u"\\101", u"A"},
      {u"\\\"\\'\\?\\\\", u"\"'?\\"},
      {u"\\a\\b\\f\\n\\r\\t\\v", u"\a\b\f\n\r\t\v"},
      // Three-digit form: weights 64, 8, 1 for any hex digit.
      {u"\\0A1", u"Q"},
      // Unknown or incomplete escapes stay as they stand with the rest of the text.
      {u"x\\", u"x\\"},
      {u"ab\\q cd", u"ab\\q cd"},
      {u"\\12", u"\\12"},
      {u"\\12z", u"\\12z"},
      {u"\\x4", u"\\x4"},
      {u"\\xg1\\n", u"\\xg1\n"},
      {u"\\1x1", u"\\1x1"},
      {u"\\z\\t", u"\\z\t"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const QString in = QString::fromUtf16(c.in);
    EXPECT_EQ(DecodeCEscapes(in), QString::fromUtf16(c.out)) << in.toStdString();
  }
}

// --- Time values ------------------------------------------------------------

TEST(MiscTime, UnixTime) {
  // Date values count days, with the time as a fraction of a day, and 25569 is 1 January 1970. The
  // half day left over is 43200 seconds.
  EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
  EXPECT_EQ(UnixTimeToDateTime(0), 25569.0);
  EXPECT_EQ(UnixTimeToDateTime(86400 * 2), 25571.0);
  EXPECT_EQ(UnixTimeToDateTime(-86400), 25568.0);
  // This moment lies 80000 seconds into its day, a fraction of 86400 that binary cannot hold
  // exactly, so the way back has to absorb a small error.
  EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(1700000000)), 1700000000);
  // Exact halves of a second go to the even neighbour.
  // 1/256 and 3/256 of a day are 337.5 s and 1012.5 s exactly.
  EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.0 / 256), 338);
  // 1012.5 goes down to the even 1012, where rounding halves up would give 1013.
  EXPECT_EQ(DateTimeToUnixTime(25569.0 + 3.0 / 256), 1012);
  // Before 1970 the rule is the same: -337.5 goes to the even -338.
  EXPECT_EQ(DateTimeToUnixTime(25569.0 - 1.0 / 256), -338);
}

TEST(MiscTime, GeneralizedTimeAccepted) {
  struct Case {
    const char* text;
    // The expected fields are in UTC, after the offset in the text has been taken off.
    int y, mo, d, h, mi, s, ms;
  };
  // An offset is subtracted to reach UTC: 13:30 at +0300 and 09:00 at -0130 are both 10:30. A
  // fraction belongs to the last unit given, so .5 is 30 minutes after an hour, 30 seconds after a
  // minute and 500 ms after a second. Text without a zone is read as UTC. The last row shows an
  // offset carrying the result back into the previous year.
  const Case cases[] = {
      {"20240115103000Z", 2024, 1, 15, 10, 30, 0, 0},
      {"20240115103000.0Z", 2024, 1, 15, 10, 30, 0, 0},
      {"20240115133000+0300", 2024, 1, 15, 10, 30, 0, 0},
      {"20240115090000-0130", 2024, 1, 15, 10, 30, 0, 0},
      {"20240115133000+03", 2024, 1, 15, 10, 30, 0, 0},
      {"202401151030Z", 2024, 1, 15, 10, 30, 0, 0},
      {"2024011510Z", 2024, 1, 15, 10, 0, 0, 0},
      {"2024011510z", 2024, 1, 15, 10, 0, 0, 0},
      {"2024011510.5Z", 2024, 1, 15, 10, 30, 0, 0},
      {"202401151030.5Z", 2024, 1, 15, 10, 30, 30, 0},
      {"20240115103000.5Z", 2024, 1, 15, 10, 30, 0, 500},
      {"2024011511.5+0100", 2024, 1, 15, 10, 30, 0, 0},
      {"20240115103000", 2024, 1, 15, 10, 30, 0, 0},
      {"20240101003000+0100", 2023, 12, 31, 23, 30, 0, 0},
  };
  for (const auto& c : cases) {
    const double expected = vx::encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    // The tolerance is in days: 1e-9 is about 0.09 ms, enough for floating-point error but well
    // below the millisecond the texts can express.
    EXPECT_NEAR(GeneralizedTimeToDateTime(c.text), expected, 1e-9) << c.text;
  }
}

TEST(MiscTime, GeneralizedTimeRejected) {
  // Malformed texts: the message names the whole input.
  const char* malformed[] = {"20240115103000.25Z",
                             "20240115103000Z+0300",
                             "2024011510301",
                             "2024-01-15",
                             "202401151",
                             "",
                             "20240115103000x",
                             "2024011510.",
                             "2024011510.aZ",
                             "20240115103000+030",
                             "20240115103000+03001",
                             "20240115103000.5x",
                             "2024011510300"};
  for (const char* text : malformed) {
    try {
      GeneralizedTimeToDateTime(text);
      // Reached only when nothing was thrown; the failure is recorded and the remaining texts are
      // still tried.
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, QString("Invalid time format: %1!").arg(text));
    }
  }
  // Well-formed fields that form no date or time: the date encoding error.
  const char* impossible[] = {"20241315103000Z",    "20240115243000Z", "20240115103060Z",
                              "20240230103000Z",    "00000115103000Z", "20240115103000+2400",
                              "20240115103000+0360"};
  // In order, the faults are month 13, hour 24, second 60, 30 February, year 0, an offset of 24
  // hours and an offset of 60 minutes.
  for (const char* text : impossible) {
    try {
      GeneralizedTimeToDateTime(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& e) {
      // Only the kind of error is checked here, so the wording of the date message may change
      // freely.
      EXPECT_FALSE(e.Message.startsWith("Invalid time format")) << text;
    }
  }
}

// Runs each case under a time zone of its own and puts the old one back.
class MiscTimeZone : public ::testing::Test {
 protected:
  void useZone(const char* zone) {
    // The old zone has to be put back before the next is set. With a plain assignment the new
    // object would be built first and the old one destroyed after it, which would undo the new
    // zone.
    zone_.reset();
    zone_ = std::make_unique<vxtest::ScopedTimeZone>(zone);
  }

  std::unique_ptr<vxtest::ScopedTimeZone> zone_;
};

TEST_F(MiscTimeZone, OffsetOfTheDateItself) {
  struct Case {
    const char* zone;
    int y, mo, d, h;
    // Local time minus UTC, so zones east of Greenwich are positive.
    double offsetHours;
  };
  // Winter and summer rows for one zone differ, so the offset must come from the date converted
  // and not from today's.
  const Case cases[] = {
      {"Europe/Berlin", 2024, 1, 15, 12, 1},     {"Europe/Berlin", 2024, 7, 15, 12, 2},
      {"Europe/Berlin", 1990, 8, 1, 0, 2},       {"Europe/Moscow", 2024, 1, 15, 12, 3},
      {"Europe/Moscow", 2024, 7, 15, 12, 3},     {"America/New_York", 2024, 1, 15, 12, -5},
      {"America/New_York", 2024, 7, 15, 12, -4}, {"UTC", 2024, 7, 15, 12, 0},
  };
  for (const auto& c : cases) {
    useZone(c.zone);
    // The odd minutes, seconds and milliseconds show that the conversion keeps the smaller parts
    // of the time.
    const double local = vx::encodeDateTime(c.y, c.mo, c.d, c.h, 15, 30, 250);
    const double utc = LocalToUTC(local);
    // The difference is in days, hence the factor 24; 1e-6 of an hour is 3.6 ms.
    EXPECT_NEAR((local - utc) * 24, c.offsetHours, 1e-6) << c.zone << " " << c.mo;
    EXPECT_NEAR(UTCToLocal(utc), local, 1e-9) << c.zone << " " << c.mo;
  }
}

TEST_F(MiscTimeZone, TransitionsAndRange) {
  useZone("Europe/Berlin");
  // 31 March 2024, clocks go from 02:00 to 03:00: UTC 00:59 and 01:00 are an
  // hour apart in UTC and two hours apart in local time.
  EXPECT_NEAR(UTCToLocal(vx::encodeDateTime(2024, 3, 31, 0, 59, 0, 0)),
              vx::encodeDateTime(2024, 3, 31, 1, 59, 0, 0), 1e-9);
  EXPECT_NEAR(UTCToLocal(vx::encodeDateTime(2024, 3, 31, 1, 0, 0, 0)),
              vx::encodeDateTime(2024, 3, 31, 3, 0, 0, 0), 1e-9);
  // A local time the clock skipped is read with the winter offset.
  EXPECT_NEAR(LocalToUTC(vx::encodeDateTime(2024, 3, 31, 2, 30, 0, 0)),
              vx::encodeDateTime(2024, 3, 31, 1, 30, 0, 0), 1e-9);
  // The hour that occurs twice gives one of its two readings.
  const double twice = LocalToUTC(vx::encodeDateTime(2024, 10, 27, 2, 30, 0, 0));
  // 02:30 is 00:30 UTC by summer time (+2) and 01:30 UTC by winter time (+1). Either is accepted.
  const double first = vx::encodeDateTime(2024, 10, 27, 0, 30, 0, 0);
  const double second = vx::encodeDateTime(2024, 10, 27, 1, 30, 0, 0);
  EXPECT_TRUE(std::abs(twice - first) < 1e-9 || std::abs(twice - second) < 1e-9);
  // Before 30 December 1899 the fraction still counts forward from midnight.
  useZone("Etc/GMT-3");
  // -1.25 is 06:00 on 29 December 1899: day -1, then a quarter day forward. Etc/GMT-3 is three
  // hours ahead of UTC despite its sign, so UTC is 03:00 the same day, -1.125. Plain subtraction
  // of 0.125 would give -1.375, which is 09:00.
  EXPECT_NEAR(LocalToUTC(-1.25), -1.125, 1e-9);
  EXPECT_NEAR(UTCToLocal(-1.125), -1.25, 1e-9);
  // Values the platform cannot convert come back unchanged.
  EXPECT_EQ(LocalToUTC(1e9), 1e9);
  EXPECT_EQ(UTCToLocal(-1e9), -1e9);
}

// --- Text helpers -----------------------------------------------------------

TEST(MiscText, HexDump) {
  QByteArray bytes;
  // One byte more than the 64 that are shown; the first is 0A so that a lost leading zero would be
  // noticed.
  for (int i = 0; i < 65; ++i) bytes.append(char(i == 0 ? 0x0A : 0xFF));
  QString pairs64 = "0A ";
  for (int i = 1; i < 64; ++i) pairs64 += "FF ";
  // The dots appear only when bytes were left out and the flag asks for them. Without the flag the
  // text is cut silently, and exactly 64 bytes get no dots.
  EXPECT_EQ(HexDump(bytes, true), pairs64 + "...");
  EXPECT_EQ(HexDump(bytes, false), pairs64);
  EXPECT_EQ(HexDump(bytes.left(64), true), pairs64);
  EXPECT_EQ(HexDump(bytes.constData(), 2, true), "0A FF ");
  EXPECT_EQ(HexDump(QByteArray(), true), QString());
}

TEST(MiscText, IsNumberAndSplitToList) {
  struct NumCase {
    const char* text;
    bool number;
  };
  // Only the digits 0 to 9 pass, with no sign, point or space. Empty text counts as a number, so a
  // caller that needs a value must check for that itself.
  const NumCase nums[] = {{"", true},     {"0123456789", true}, {"-1", false},
                          {"1.5", false}, {" 1", false},        {"12a", false}};
  for (const auto& c : nums) EXPECT_EQ(IsNumber(c.text), c.number) << c.text;
  EXPECT_FALSE(IsNumber(QString::fromUtf8("١٢")));  // other digits

  const QChar rs(0x1E);
  struct SplitCase {
    QString text;
    QStringList parts;
  };
  // The parts number one more than the separators: empty text gives one empty part, and two
  // separators alone give three.
  const SplitCase splits[] = {
      {"a", {"a"}},
      {"", {""}},
      {QString("a") + rs + "b" + rs, {"a", "b", ""}},
      {QString(rs) + rs, {"", "", ""}},
  };
  for (const auto& c : splits) {
    // The list starts with an entry to show that parts are appended and earlier content stays.
    QStringList list{"kept"};
    SplitToList(c.text, list, rs);
    EXPECT_EQ(list, QStringList{"kept"} + c.parts) << c.text.toStdString();
  }
}

TEST(MiscText, PostalAddresses) {
  // Only the pair CR LF becomes a dollar; a CR or LF alone, or the two in reverse order, stays.
  EXPECT_EQ(CRLFToDollar("a\r\nb\nc"), "a$b\nc");
  EXPECT_EQ(DollarToCRLF("a$b\nc"), "a\r\nb\nc");
  EXPECT_EQ(CRLFToDollar("a\rb\n\r"), "a\rb\n\r");
  // A dollar already in the text passes through beside the one made from the pair. On the way back
  // each dollar becomes a line break.
  EXPECT_EQ(CRLFToDollar("$\r\n"), "$$");
  EXPECT_EQ(DollarToCRLF("$$"), "\r\n\r\n");
}

TEST(MiscText, WildcardMatch) {
  struct Case {
    const char16_t* pattern;
    const char16_t* subject;
    bool caseSensitive;
    bool match;
  };
  // The pattern must cover the whole subject. A star may have to give up its first fit: with *abc
  // on abcxabc the early abc leaves xabc over, so the star stretches over four characters instead.
  // A backslash makes the next character literal, and one at the end of the pattern matches
  // nothing, not even a backslash.
  const Case cases[] = {
      {u"*.txt", u"NOTES.TXT", false, true},
      {u"*.txt", u"NOTES.TXT", true, false},
      {u"a*", u"a", false, true},
      {u"a\\*b", u"a*b", false, true},
      {u"a\\*b", u"axb", false, false},
      {u"", u"", false, true},
      {u"", u"x", false, false},
      {u"*", u"", false, true},
      // Every position a star can stretch to is tried.
      {u"*abc", u"abcxabc", false, true},
      {u"a*b", u"abxb", false, true},
      {u"a*b", u"abxbc", false, false},
      {u"*a*b*c*", u"xxaybbzc", false, true},
      {u"*ab*ab", u"abab", false, true},
      {u"*aab", u"aaab", false, true},
      {u"a*c", u"abcd", false, false},
      // A backslash escapes behind a star too.
      {u"*\\*", u"x*", false, true},
      {u"*\\*", u"x", false, false},
      {u"*a\\\\b", u"xa\\b", false, true},
      {u"a\\", u"a\\", false, false},
      // Only ASCII letters fold.
      {u"ABC*", u"abcdef", false, true},
      {u"\u00C4*", u"\u00E4x", false, false},
      {u"\u00C4*", u"\u00C4x", false, true},
      {u"abc", u"abcd", false, false},
      {u"abcd", u"abc", false, false},
  };
  for (const auto& c : cases) {
    const QString p = QString::fromUtf16(c.pattern), s = QString::fromUtf16(c.subject);
    EXPECT_EQ(WildcardMatch(p, s, c.caseSensitive), c.match)
        << p.toStdString() << " / " << s.toStdString() << " cs=" << c.caseSensitive;
  }
}

// --- Files and streams -------------------------------------------------------

class MiscFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedCp_ = vx::ansiCodePage();
    // Files without a byte order mark are read and written in the ANSI code page, so it is fixed
    // here to make the expected bytes the same on every machine.
    ASSERT_TRUE(vx::setAnsiCodePage(1251));
  }
  void TearDown() override { vx::setAnsiCodePage(savedCp_); }
  QString path(const char* name) const { return dir_.filePath(name); }
  // The file is closed when f goes out of scope, so its content is complete before the function
  // under test opens it. ASSERT needs a function that returns void, which is why read() uses
  // EXPECT instead.
  void write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray read(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }

  // Removes the directory and the files in it when the fixture is destroyed.
  QTemporaryDir dir_;
  int savedCp_ = 0;
};

TEST_F(MiscFiles, LoadTextFile) {
  struct Case {
    QByteArray bytes;
    QString text;
  };
  // Any of the three line ends becomes CR LF, and a last line without one gets it; an empty file
  // stays empty. A byte order mark selects the encoding and is not part of the text. The UTF-16
  // rows give their length because they contain NUL bytes, where a plain literal would end.
  const Case cases[] = {
      {"a\nb", "a\r\nb\r\n"},
      {"", ""},
      {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"\xCF\xF0\xE8", QString::fromUtf8("При\r\n")},                         // ANSI (1251)
      {"\xEF\xBB\xBF\xD0\x9F\r\n", QString::fromUtf8("П\r\n")},               // UTF-8 BOM
      {QByteArray("\xFF\xFE\x1F\x04\n\x00", 6), QString::fromUtf8("П\r\n")},  // UTF-16 LE
      {QByteArray("\xFE\xFF\x04\x1F\x00\n", 6), QString::fromUtf8("П\r\n")},  // UTF-16 BE
  };
  int i = 0;
  for (const auto& c : cases) {
    const QString file = path("load.txt");
    write(file, c.bytes);
    EXPECT_EQ(LoadTextFile(file), c.text) << "case " << i++;
  }
  EXPECT_THROW(LoadTextFile(path("missing.txt")), EFOpenError);
}

TEST_F(MiscFiles, SaveTextFile) {
  struct Case {
    QString text;
    QByteArray bytes;
  };
  // Line ends are treated as in loading, and text is written in the code page without a byte order
  // mark. Empty text gives a file of no bytes, not a lone line break.
  const Case cases[] = {
      {"a\r\nb", "a\r\nb\r\n"},
      {"", ""},
      {"a\n", "a\r\n"},
      {"a\rb\n\nc", "a\r\nb\r\n\r\nc\r\n"},
      {QString::fromUtf8("При"), "\xCF\xF0\xE8\r\n"},
  };
  const QString file = path("save.txt");
  write(file, QByteArray(100, 'x'));  // an existing, longer file is replaced
  for (const auto& c : cases) {
    SaveTextFile(file, c.text);
    EXPECT_EQ(read(file), c.bytes) << c.text.toStdString();
  }
  // Missing parent directories are not created.
  EXPECT_THROW(SaveTextFile(path("no/such/dir/f.txt"), "x"), EFCreateError);
}

TEST_F(MiscFiles, FileToBase64) {
  // The length is given because of the NUL inside. Seven bytes are two groups of three and one
  // byte over, hence the two padding signs.
  write(path("bin"), QByteArray("foob\0ar", 7));
  EXPECT_EQ(FileToBase64(path("bin")), QByteArray("Zm9vYgBhcg=="));
  write(path("empty"), QByteArray());
  EXPECT_EQ(FileToBase64(path("empty")), QByteArray());
  EXPECT_THROW(FileToBase64(path("missing")), EFOpenError);
}

TEST(MiscStream, AssignViaStream) {
  QByteArray copy;
  // No real position is -1, so a 0 later also proves that the loader ran.
  qint64 posAtLoad = -1;
  AssignViaStream([](QIODevice* s) { s->write("picture bytes"); },
                  [&](QIODevice* s) {
                    posAtLoad = s->pos();
                    copy = s->readAll();
                  });
  EXPECT_EQ(copy, QByteArray("picture bytes"));
  // The stream is rewound between the two calls; otherwise the loader would start at 13, behind
  // the bytes just written, and read nothing.
  EXPECT_EQ(posAtLoad, 0);

  bool loaded = false;
  // An exception from the saver reaches the caller, and the loader never sees a half-written
  // stream.
  EXPECT_THROW(AssignViaStream([](QIODevice*) { throw std::runtime_error("save failed"); },
                               [&](QIODevice*) { loaded = true; }),
               std::runtime_error);
  EXPECT_FALSE(loaded);
}

}  // namespace
