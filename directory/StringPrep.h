#pragma once

#include <QString>
#include <QStringView>

// The string preparation of RFC 4518, with which the directory string rules
// (caseIgnoreMatch, caseExactMatch and their substring and ordering rules)
// compare: characters mapped (controls, joiners and soft hyphens to nothing,
// tabs, line ends and the other separators to a space), case folded for the
// case-ignore rules, NFKC, then insignificant spaces. Two texts a rule finds
// equal prepare to the same string, so that equality and substrings are plain
// comparisons of prepared strings.
//
//   PrepareString(u" Jensen ", TStringCase::Ignore)        == u" jensen "
//   PrepareString(u"a   b", TStringCase::Ignore)            == u" a  b "
//   PrepareString(u"je", TStringCase::Ignore, Initial)     == u" je"
//
// Prohibited and bidirectional characters are not refused: their values
// compare as they stand.

enum class TStringCase { Exact, Ignore };

// What a text is to the rule: an attribute value or a whole assertion value,
// or a piece of a substring assertion.
enum class TStringRole { Value, Initial, Any, Final };

// The prepared text into Out (what Out held is dropped; its buffer is used
// again). Spaces: a value starts and ends with one space and has two for every
// inner run (two spaces alone when it holds nothing else); an initial piece
// starts with one, a final piece ends with one, and a piece keeps one at an
// inner end that had any (one space alone when it holds nothing else). An
// empty piece stays empty.
void PrepareString(QStringView Text, TStringCase Case, TStringRole Role, QString& Out);
[[nodiscard]] QString PrepareString(QStringView Text, TStringCase Case,
                                    TStringRole Role = TStringRole::Value);
