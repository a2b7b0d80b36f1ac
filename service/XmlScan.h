#pragma once

// A reader of our own for the plainly well-formed documents the service
// answers with: the whole document scanned at once into a flat list of
// tokens, with views into one UTF-16 copy of it. QXmlStreamReader builds its
// token texts a character at a time, which made most of a reply's CPU.
//
// It takes only a subset of XML, and for each document it takes it gives the
// tokens QXmlStreamReader gives (namespace declarations not among the
// attributes, comments left out). For anything outside the subset it gives
// up, and the document is QXmlStreamReader's, with its errors and line
// numbers: more than one byte-order mark, a declaration other than a leading
// <?xml version="1.0"?> with an
// optional UTF-8 encoding, DOCTYPE, CDATA, processing instructions, text that
// is not valid UTF-8 or holds U+FFFD or a character XML does not allow, names
// outside ASCII, undeclared prefixes, xmlns and xml misused, duplicate
// attributes, references other than the five predefined entities and
// character references to allowed characters, '<' in attribute values, "]]>"
// in text, "--" in comments, anything but white space and comments around
// the root, elements with more than kMaxAttributes attributes, nesting
// deeper than vx::kMaxXmlDepth, an empty document and one larger than
// kMaxDocument.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <span>
#include <vector>

namespace vx::soap {

class XmlScan {
 public:
  enum class Kind : quint8 { Start, End, Text };
  struct Attribute {
    QStringView ns;
    QStringView name;
    QStringView value;
  };
  struct Token {
    Kind kind;
    qint32 attributesFrom;  // Start: its attributes in attributes()
    qint32 attributesTo;
    QStringView ns;    // Start, End
    QStringView name;  // Start, End: the local name; Text: the character data
  };

  // More attributes on one element than any reply carries; such an element
  // is the stream reader's.
  static constexpr int kMaxAttributes = 32;
  // Bytes: a larger document, far larger than a reply, is read as it streams
  // in, not held as a whole a second time.
  static constexpr qsizetype kMaxDocument = 4 << 20;

  // Scans a whole document; false when it is outside the subset. What it
  // holds after a false is not to be used.
  [[nodiscard]] bool scan(const QByteArray& data);
  // Drops the document and its tokens; the lists keep their room, unless a
  // large document made it.
  void clear();

  [[nodiscard]] const std::vector<Token>& tokens() const { return FTokens; }
  [[nodiscard]] std::span<const Attribute> attributes(const Token& t) const {
    return {FAttributes.data() + t.attributesFrom, size_t(t.attributesTo - t.attributesFrom)};
  }

 private:
  struct RawAttribute {
    QStringView prefix;
    QStringView name;
    QStringView value;
  };
  struct Binding {
    QStringView prefix;  // empty: the default namespace
    QStringView uri;
  };
  struct Open {
    QStringView qualifiedName;
    QStringView ns;
    QStringView name;
    qsizetype bindings;  // the scope's size before the element
  };

  bool prolog();
  bool misc();
  bool comment();
  bool startTag();
  bool endTag();
  bool text();
  bool replacedText(const char16_t* from);
  bool attributeValue(QStringView& value);
  bool reference(QString& out);
  bool resolve(QStringView prefix, QStringView& uri) const;
  QStringView keep(QString&& s);

  QString FDoc;
  const char16_t* FAt = nullptr;
  const char16_t* FEnd = nullptr;
  std::vector<QString> FOwned;  // texts with references replaced; their data does not move
  std::vector<Token> FTokens;
  std::vector<Attribute> FAttributes;
  std::vector<RawAttribute> FRaw;
  std::vector<Binding> FScope;
  std::vector<Open> FOpen;
};

}  // namespace vx::soap
