/*
 * Reads XML text into a tree of nodes and writes such a tree back. Loading takes the whole decoded
 * text from a stream; the Reader hands over one tag at a time with the text in front of it, and
 * LoadFromStream hangs the nodes under the element currently open. Saving walks down from the root
 * and escapes content and attribute values by the rules of this reader. FMarkups picks the rules
 * on both sides: references decoded by the reader in names and text, or just the predefined ones
 * replaced in the text afterwards. FEncoding carries the encoding of a loaded document over to the
 * next SaveToFile.
 */
#include "directory/Xml.h"

#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/StrToInt.h"

namespace {

const QString kNotWellFormed = QStringLiteral("Not a well formed XML file.");

inline bool isTrimmed(QChar c) {
  return c.unicode() < 33;
}

// Appends a text piece to an element's content the way the reader defines it:
// the join is trimmed at both ends after every piece. Works in place, so many
// pieces cost linear time.
void joinTrimmed(QString& content, const QString& piece) {
  // Leading blanks are dropped only while the content is still empty: "Hello " and then " world"
  // give "Hello world", the space coming from the second piece.
  qsizetype start = 0;
  if (content.isEmpty())
    while (start < piece.size() && isTrimmed(piece[start])) ++start;
  if (start < piece.size()) content.append(QStringView(piece).mid(start));
  qsizetype end = content.size();
  while (end > 0 && isTrimmed(content[end - 1])) --end;
  content.truncate(end);
}

QString trimmed(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 32) ++b;
  while (e > b && s[e - 1].unicode() <= 32) --e;
  return s.mid(b, e - b);
}

// The five predefined references, without "&" and ";".
const char* const kNamedRefs[] = {"quot", "amp", "apos", "lt", "gt"};
// Parallel to kNamedRefs: the same index gives the name and its character.
const char16_t kNamedChars[] = {u'"', u'&', u'\'', u'<', u'>'};

// Length of a predefined reference ("&amp;" ...) starting at i, 0 when none.
qsizetype namedRefAt(QStringView s, qsizetype i, char16_t* decoded = nullptr) {
  if (i >= s.size() || s[i] != QLatin1Char('&')) return 0;
  for (int k = 0; k < 5; ++k) {
    const QLatin1StringView name(kNamedRefs[k]);
    const qsizetype len = name.size();
    // The bound comes first so that the place of the ";" exists. For "&amp;" at 0 the name has 3
    // characters, the ";" is at 4 and the result is 5.
    if (i + 1 + len < s.size() && s.mid(i + 1, len) == name && s[i + 1 + len] == QLatin1Char(';')) {
      if (decoded) *decoded = kNamedChars[k];
      return len + 2;
    }
  }
  return 0;
}

// Decodes the predefined references and leaves every other "&" as it stands:
// files written before values were escaped keep reading as they did.
QString decodeNamedRefs(const QString& s) {
  const qsizetype first = s.indexOf(QLatin1Char('&'));
  if (first < 0) return s;
  QString out;
  out.reserve(s.size());
  out.append(QStringView(s).left(first));
  // One pass, in which decoded characters are not looked at again: "&amp;lt;" gives "&lt;" and not
  // "<".
  for (qsizetype i = first; i < s.size();) {
    char16_t c;
    const qsizetype len = namedRefAt(s, i, &c);
    if (len > 0) {
      out.append(QChar(c));
      i += len;
    } else {
      out.append(s[i++]);
    }
  }
  return out;
}

// Escaping for documents without Markups: only what the reader would take
// for markup or for a reference.
// The reference for a character XML predefines, empty for any other.
QLatin1String predefinedRef(QChar c) {
  switch (c.unicode()) {
    case '"':
      return QLatin1String("&quot;");
    case '&':
      return QLatin1String("&amp;");
    case '\'':
      return QLatin1String("&apos;");
    case '<':
      return QLatin1String("&lt;");
    case '>':
      return QLatin1String("&gt;");
    default:
      return QLatin1String();
  }
}

QString escapeLenient(const QString& s, bool attribute) {
  QString out;
  out.reserve(s.size() + 8);
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    switch (c.unicode()) {
      case '<':
        out.append(QLatin1String("&lt;"));
        break;
      case '&':
        // Escaped only where decodeNamedRefs would otherwise replace it: "&lt;" is written as
        // "&amp;lt;", while "a&b" stays as it is.
        out.append(namedRefAt(s, i) > 0 ? QLatin1String("&amp;") : QLatin1String("&"));
        break;
      case '>':
        // In attributes the reader ends the tag at the first ">", quoted or not, and a value at
        // either kind of quote, so all three must be replaced there.
        out.append(attribute ? QLatin1String("&gt;") : QLatin1String(">"));
        break;
      case '"':
        out.append(attribute ? QLatin1String("&quot;") : QLatin1String("\""));
        break;
      case '\'':
        out.append(attribute ? QLatin1String("&apos;") : QLatin1String("'"));
        break;
      default:
        out.append(c);
    }
  }
  return out;
}

// Takes the reference without "&" and ";", such as "lt" or "#65" (which gives "A"). On false,
// error holds the message and result is unchanged.
bool decodeReference(const QString& ref, QString& result, QString& error) {
  for (int k = 0; k < 5; ++k)
    if (ref == QLatin1StringView(kNamedRefs[k])) {
      result = QChar(kNamedChars[k]);
      return true;
    }
  if (ref.startsWith(QLatin1Char('#'))) {
    const QString number = ref.mid(1);
    int code = 0;
    if (!vx::tryStrToInt(number, code)) {
      error = QStringLiteral("'%1' is not a valid integer value").arg(number);
      return false;
    }
    // The full code point: 0, surrogates and values beyond Unicode are no
    // characters.
    if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      error = QStringLiteral("Invalid character reference: %1").arg(ref);
      return false;
    }
    const char32_t cp = char32_t(code);
    result = QString::fromUcs4(&cp, 1);
    return true;
  }
  error = QStringLiteral("Unknown reference: %1").arg(ref);
  return false;
}

enum TagKind { tkOpening, tkClosing, tkEmpty };

// A state machine that goes through the text character by character. It keeps a reference to the
// buffer, which therefore has to outlive it, and carries pos and nextRaw from one readTag call to
// the next.
class Reader {
 public:
  Reader(const QString& buffer, bool markups) : buf(buffer), markups(markups) {}

  [[noreturn]] void fail(const QString& detail, const QString& tag) const {
    // Line and column of the last character consumed; CR LF, CR and LF each
    // end a line.
    const qsizetype last = qMin<qsizetype>(pos, buf.size()) - 1;
    int line = 0;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < last; ++i) {
      const char16_t c = buf[i].unicode();
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < last && buf[i + 1] == QLatin1Char('\n')) ++i;
        ++line;
        lineStart = i + 1;
      }
    }
    // Line and column count from 0. In "<a></b>" the last character read is at 6; less the one
    // letter of the tag "b" that gives 5, where the name starts.
    const int column = int(qMax<qsizetype>(0, last - lineStart));
    throw EXmlException(detail, line, column - int(tag.size()), tag, buf);
  }

  // Reads up to the end of the next tag. False when the text ends first.
  bool readTag(QString& text, TagKind& kind, QString& name, QString& attrs, bool& rawText) {
    enum State {
      InText,
      InRawText,
      AfterRawLess,
      InTagName,
      InAttributes,
      InInstruction,
      InComment,
      InReference
    };
    // text collects what stands before the tag and goes on across comments and instructions: "a",
    // a comment and "b" in front of a tag give "ab".
    text.clear();
    name.clear();
    attrs.clear();
    kind = tkOpening;
    bool quotedName = false;
    int dashes = 0;
    QString ref;
    State ret = InText;
    // The raw state was decided by the preceding tag; it is taken once and reset, so it holds for
    // a single call.
    rawText = nextRaw;
    State state = nextRaw ? InRawText : InText;
    nextRaw = false;
    const qsizetype n = buf.size();
    while (pos < n) {
      const QChar ch = buf[pos++];
      const char16_t c = ch.unicode();
      switch (state) {
        case InText:
          // Without markups the "&" stays in the text, and LoadFromStream decodes the predefined
          // references afterwards.
          if (c == '&' && markups) {
            ret = InText;
            ref.clear();
            state = InReference;
          } else if (c == '<') {
            state = InTagName;
          } else {
            text.append(ch);
          }
          break;
        case InRawText:
          if (c == '<')
            state = AfterRawLess;
          else
            text.append(ch);
          break;
        case AfterRawLess:
          if (c == '/') {
            kind = tkClosing;
            state = InTagName;
          } else {
            // Any other character shows that the "<" was text, so both are kept: "a < b" in a
            // script comes through whole.
            text.append(QLatin1Char('<'));
            text.append(ch);
            state = InRawText;
          }
          break;
        case InTagName:
          if (c == ' ') {
            if (quotedName)
              name.append(ch);
            else
              state = InAttributes;
          } else if (c == '"' || c == '\'') {
            // A quote in front of the name lets it hold spaces, and the next quote ends it: "my
            // node" in quotes is read as one name, and what follows goes to the attributes.
            if (name.isEmpty())
              quotedName = true;
            else
              state = InAttributes;
          } else if (c == '&' && markups) {
            ret = InTagName;
            ref.clear();
            state = InReference;
          } else if (c == '-') {
            if (name == QLatin1String("!-")) {
              name.clear();
              dashes = 0;
              state = InComment;
            } else {
              name.append(ch);
            }
          } else if (c == '/') {
            // With no name yet the slash makes this a closing tag; after a name it marks an empty
            // element. A slash behind attributes ends up in attrs and is handled by complete.
            kind = name.isEmpty() ? tkClosing : tkEmpty;
          } else if (c == '>') {
            return complete(kind, name, attrs, rawText);
          } else if (c == '?') {
            if (name.isEmpty()) state = InInstruction;
          } else {
            name.append(ch);
          }
          break;
        case InAttributes:
          if (c == '>') return complete(kind, name, attrs, rawText);
          attrs.append(ch);
          break;
        case InInstruction:
          if (c == '>') state = InText;
          break;
        case InComment:
          if (c == '-')
            ++dashes;
          else if (c == '>') {
            if (dashes == 2) state = InText;
          } else
            dashes = 0;
          break;
        case InReference:
          if (c == ';') {
            // ret tells whether the reference stood in a name or in text. The decoded character is
            // appended directly, so a decoded "<" or "/" is not taken for markup.
            QString decoded, error;
            if (!decodeReference(ref, decoded, error)) fail(error, name);
            (ret == InTagName ? name : text).append(decoded);
            state = ret;
          } else if (c == '<') {
            fail(QStringLiteral("Invalid (unclosed) reference: %1").arg(ref), name);
          } else {
            ref.append(ch);
          }
          break;
      }
    }
    return false;
  }

  bool complete(TagKind& kind, const QString& name, QString& attrs, bool raw) {
    attrs = trimmed(attrs);
    // After attributes, as in b="1"/, the slash was gathered with them; it is recognised and
    // removed here.
    if (attrs.endsWith(QLatin1Char('/'))) {
      kind = tkEmpty;
      attrs.chop(1);
    }
    // Inside the raw-text element "</" always closes: the element holds text only.
    if (raw) kind = tkClosing;
    // The name must be exactly "script" in lower case; an empty element has no content to read
    // raw.
    nextRaw = kind == tkOpening && name == QLatin1String("script");
    return true;
  }

  const QString& buf;
  bool markups;
  qsizetype pos = 0;
  bool nextRaw = false;
};

// Turns attribute text into the "name=value" lines that FAttrs holds: a="1" b = 'x&amp;y' gives
// "a=1" and "b=x&y". Just the predefined references are decoded, whatever FMarkups says. A value
// without an ending quote is not added.
void parseAttributes(const QString& text, QStringList& result) {
  enum { InName, BeforeValue, InValue } state = InName;
  QString name, value;
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    switch (state) {
      case InName:
        if (c <= 32) break;
        if (c == '=')
          state = BeforeValue;
        else
          name.append(ch);
        break;
      case BeforeValue:
        if (c <= 32) break;
        state = InValue;
        if (c != '"' && c != '\'') value.append(ch);
        break;
      case InValue:
        // Either quote ends the value, not just the kind that began it, so both have to be escaped
        // when writing.
        if (c == '"' || c == '\'') {
          result.append(name + QLatin1Char('=') + decodeNamedRefs(value));
          name.clear();
          value.clear();
          state = InName;
        } else {
          value.append(ch);
        }
        break;
    }
  }
}

void splitAttribute(const QString& line, QString& name, QString& value) {
  // Splits at the first "=", so the value may hold more of them: "a=b=c" gives "a" and "b=c".
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) {
    name = line;
    value.clear();
  } else {
    name = line.left(eq);
    value = line.mid(eq + 1);
  }
}

}  // namespace

// --- EXmlException ---------------------------------------------------------

EXmlException::EXmlException(const QString& detail, int line, int position, const QString& tag,
                             const QString& xmlText)
    : Exception(detail),
      FPosition(position),
      FLine(line),
      FTagName(tag),
      FMessage(kNotWellFormed),
      FMessage2(detail),
      FText(xmlText) {}

// --- TXmlNode --------------------------------------------------------------

TXmlNode::TXmlNode(TXmlNode* AParent) : FParent(AParent) {
  // A node made with a parent is deleted along with it; one made without belongs to the caller.
  if (AParent) AParent->FNodes.append(this);
}

TXmlNode::~TXmlNode() {
  // Without recursion, so that deep trees cannot exhaust the stack.
  QList<TXmlNode*> pending = std::move(FNodes);
  FNodes.clear();
  while (!pending.isEmpty()) {
    TXmlNode* n = pending.takeLast();
    // The children go to the work list and n's own list is emptied before the delete, so the
    // nested destructor finds nothing to descend into.
    pending.append(n->FNodes);
    n->FNodes.clear();
    delete n;
  }
}

QString TXmlNode::AttributeValue(const QString& name) const {
  // Names compare without regard to case, whatever CaseSensitive says. The first match wins, and a
  // missing attribute gives the same empty result as an empty value.
  for (const QString& line : FAttrs) {
    QString n, v;
    splitAttribute(line, n, v);
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

// Moves the node to the end of the new parent's children. With nullptr it becomes a root of its
// own that the caller has to delete. Value must not lie in this node's own subtree, or the walk up
// to the root would not end.
void TXmlNode::SetParent(TXmlNode* Value) {
  if (FParent) FParent->FNodes.removeOne(this);
  FParent = Value;
  if (Value) Value->FNodes.append(this);
}

bool TXmlNode::CaseSensitive() const {
  // Only the flag of the topmost node counts, so a subtree follows the tree it currently hangs in.
  const TXmlNode* n = this;
  while (n->FParent) n = n->FParent;
  return n->FCaseSens;
}

TXmlNode* TXmlNode::Add(const QString& AName, const QString& AContent,
                        const QStringList* AAttributes) {
  auto* node = new TXmlNode(this);
  node->FName = AName;
  node->FContent = AContent;
  if (AAttributes) node->FAttrs = *AAttributes;
  return node;
}

TXmlNode* TXmlNode::Clone(TXmlNode* Parent, bool Recurse) const {
  // The constructor attaches the copy to Parent, so the recursion has nothing left to link and the
  // order of the children is kept.
  auto* node = new TXmlNode(Parent);
  node->FName = FName;
  node->FContent = FContent;
  node->FAttrs = FAttrs;
  if (Recurse)
    for (const TXmlNode* child : FNodes) child->Clone(node, true);
  return node;
}

void TXmlNode::Delete(int Index) {
  // Takes the node out of the list first, as its destructor does not do that. Index must lie
  // within the list.
  delete FNodes.takeAt(Index);
}

TXmlNode* TXmlNode::NodeByName(const QString& AName, bool CaseSensitive,
                               const QString& Lang) const {
  for (TXmlNode* child : FNodes) {
    const bool same = CaseSensitive ? child->FName == AName
                                    : child->FName.compare(AName, Qt::CaseInsensitive) == 0;
    if (!same) continue;
    // A child without a lang attribute fits every language, so the result is the first child of
    // that name that has the language or states none.
    if (!Lang.isEmpty()) {
      const QString lang = child->AttributeValue(QStringLiteral("lang"));
      if (!lang.isEmpty() && lang.compare(Lang, Qt::CaseInsensitive) != 0) continue;
    }
    return child;
  }
  return nullptr;
}

void TXmlNode::Sort(const TXmlNodeCompare& Compare, bool Recurse) {
  // A negative Compare result puts a before b; nodes that compare equal keep their order.
  std::stable_sort(FNodes.begin(), FNodes.end(),
                   [&](TXmlNode* a, TXmlNode* b) { return Compare(a, b) < 0; });
  if (Recurse)
    for (TXmlNode* child : FNodes) child->Sort(Compare, true);
}

// --- TXmlTree --------------------------------------------------------------

TXmlTree::TXmlTree() : FRoot(new TXmlNode) {}

TXmlTree::~TXmlTree() {
  delete FRoot;
}

QString TXmlTree::DecodeXmlEntity(const QString& reference) {
  QString result, error;
  if (!decodeReference(reference, result, error))
    throw EXmlException(error, 0, 0, QString(), QString());
  return result;
}

QString TXmlTree::EscapeXml(const QString& value) {
  QString out;
  out.reserve(value.size() + 8);
  for (const QChar c : value) {
    const QLatin1String ref = predefinedRef(c);
    if (ref.isEmpty())
      out.append(c);
    else
      out.append(ref);
  }
  return out;
}

void TXmlTree::LoadFromStream(TTextStream& Stream) {
  delete FRoot;
  FRoot = nullptr;
  const QString buffer = Stream.GetText();
  Reader reader(buffer, FMarkups);
  // Elements that begin after the root was closed are read but not kept.
  std::vector<std::unique_ptr<TXmlNode>> detached;
  // Runs on every way out from here, exceptions included: if no element was read, the tree gets a
  // fresh empty root. After a later failure the part read so far stays as the tree.
  struct RootGuard {
    TXmlNode*& root;
    ~RootGuard() {
      if (!root) root = new TXmlNode;
    }
  } guard{FRoot};

  QString text, name, attrs;
  TagKind kind;
  bool raw = false;
  if (!reader.readTag(text, kind, name, attrs, raw))
    reader.fail(QStringLiteral("No opening tag!"), QString());
  TXmlNode* current = nullptr;
  int depth = 0;
  do {
    // With FMarkups the reader has already decoded the text, and a second pass would turn a
    // written "&amp;lt;" into "<". Raw script text is not decoded in either mode.
    if (!raw && !FMarkups) text = decodeNamedRefs(text);
    if (kind == tkOpening || kind == tkEmpty) {
      // The node gets its owner (the parent, FRoot or detached) before fail can be called below,
      // so a refused document leaks none.
      auto* node = new TXmlNode(current);
      if (!current) {
        if (!FRoot)
          FRoot = node;
        else
          detached.emplace_back(node);
      }
      node->FName = name;
      parseAttributes(attrs, node->FAttrs);
      // The text in front of a child's tag belongs to the element that is open: "x" before a child
      // and "y" after it make the content "xy". Text outside the root is dropped.
      if (current) joinTrimmed(current->FContent, text);
      if (kind == tkOpening) {
        // MaxDepth open elements are accepted and one more fails. Empty elements never become
        // current and do not count.
        if (++depth > MaxDepth)
          reader.fail(vx::xmlTooDeepMessage(), name);
        current = node;
      }
    } else {
      if (!current) reader.fail(QStringLiteral("Unexpected closing tag \"%1\"").arg(name), name);
      // An exact comparison, even when the tree looks names up without regard to case.
      if (current->FName != name)
        reader.fail(QStringLiteral("The \"%1\" is expected, but the \"%2\" is received")
                        .arg(current->FName, name),
                    name);
      joinTrimmed(current->FContent, text);
      current = current->FParent;
      --depth;
    }
  } while (reader.readTag(text, kind, name, attrs, raw));
  // A document that stops inside an element is incomplete, not a smaller tree.
  if (current)
    reader.fail(
        QStringLiteral("Unexpected end of the document: \"%1\" is not closed").arg(current->FName),
        current->FName);
}

QString TXmlTree::WriteName(const QString& name) const {
  QString out;
  if (FMarkups) {
    // Beyond the predefined references, also what the reader would take for
    // the end of the name, an instruction or a comment.
    const bool bang = name.startsWith(QLatin1Char('!'));
    for (const QChar c : name) {
      const QLatin1String ref = predefinedRef(c);
      if (!ref.isEmpty()) {
        out.append(ref);
        continue;
      }
      // "a/b" becomes "a&#47;b", which the reader decodes without ever seeing a slash in the tag.
      switch (c.unicode()) {
        case '/':
          out.append(QLatin1String("&#47;"));
          break;
        case '?':
          out.append(QLatin1String("&#63;"));
          break;
        case '!':
          out.append(bang ? QLatin1String("&#33;") : QLatin1String("!"));
          break;
        case '-':
          out.append(bang ? QLatin1String("&#45;") : QLatin1String("-"));
          break;
        default:
          out.append(c);
      }
    }
  } else {
    out = name;
  }
  // The quotes make the reader take spaces as part of the name. With FMarkups, quotes within the
  // name are already references at this point.
  if (name.contains(QLatin1Char(' '))) out = QLatin1Char('"') + out + QLatin1Char('"');
  return out;
}

void TXmlTree::WriteNode(TTextStream& Stream, TXmlNode* Node, const QString& Indent,
                         const TStreamCallback& Callback) {
  const QString name = WriteName(Node->FName);
  if (!Node->FComment.isEmpty())
    Stream.WriteLn(Indent + QLatin1String("<!--") + Node->FComment + QLatin1String("-->"));
  QString start = Indent + QLatin1Char('<') + name;
  for (const QString& line : Node->FAttrs) {
    QString n, v;
    splitAttribute(line, n, v);
    // Both ways of escaping are undone by decodeNamedRefs, which parseAttributes applies to values
    // in either mode.
    start += QLatin1Char(' ') + n + QLatin1String("=\"") +
             (FMarkups ? EscapeXml(v) : escapeLenient(v, true)) + QLatin1Char('"');
  }
  const QString closing = QLatin1String("</") + name + QLatin1Char('>');
  if (Node->FContent.isEmpty() && Node->FNodes.isEmpty()) {
    // "</>" would read as a closing tag, so a nameless element closes apart.
    Stream.WriteLn(Node->FName.isEmpty() ? start + QLatin1Char('>') + closing
                                         : start + QLatin1String("/>"));
    return;
  }
  QString content;
  if (Node->FName == QLatin1String("script")) {
    // Raw text: written as it is; a final "<" would swallow the closing tag.
    content = Node->FContent;
    // The added space is lost again on reading, when joinTrimmed trims the end.
    if (content.endsWith(QLatin1Char('<'))) content += QLatin1Char(' ');
  } else {
    content = FMarkups ? EscapeXml(Node->FContent) : escapeLenient(Node->FContent, false);
  }
  if (!Node->FNodes.isEmpty()) {
    // Content goes in front of the children, wherever it stood between them. The line ends and
    // indentation added here vanish on reading, because joinTrimmed trims the end after every
    // piece.
    Stream.WriteLn(start + QLatin1Char('>') + content);
    const QString childIndent = Indent + QLatin1String("   ");
    for (TXmlNode* child : Node->FNodes) WriteNode(Stream, child, childIndent, Callback);
    Stream.WriteLn(Indent + closing);
  } else {
    Stream.WriteLn(start + QLatin1Char('>') + content + closing);
  }
  if (Callback) Callback(Node);
}

void TXmlTree::SaveToStream(TTextStream& Stream, const TStreamCallback& StreamCallback) {
  QString encoding;
  switch (Stream.Encoding()) {
    case feAnsi:
      encoding = CodePageCharsetName();
      break;
    case feUnicode_BE:
      encoding = QStringLiteral("UTF-16BE");
      break;
    case feUnicode_LE:
      encoding = QStringLiteral("UTF-16");
      break;
    case feUTF8:
      encoding = QStringLiteral("UTF-8");
      break;
  }
  // The reader skips this line as an instruction; on loading, the encoding comes from the
  // byte-order mark.
  Stream.WriteLn(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(encoding));
  WriteNode(Stream, FRoot, QString(), StreamCallback);
}

void TXmlTree::LoadFromFile(const QString& FileName) {
  TTextFile file(FileName, fmOpenRead);
  // The file has looked for its mark on opening; the result is kept so that SaveToFile writes in
  // the same encoding.
  FEncoding = file.Encoding();
  LoadFromStream(file);
}

void TXmlTree::LoadFromBytes(const QByteArray& Bytes) {
  TTextStream stream;
  stream.LoadFromBytes(Bytes);
  // Must run between loading and reading: it needs the bytes at position 0, and GetText needs the
  // encoding it finds.
  stream.ReadHeader();
  FEncoding = stream.Encoding();
  LoadFromStream(stream);
}

void TXmlTree::SaveToFile(const QString& FileName, const TStreamCallback& StreamCallback) {
  TTextFile file(FileName, fmCreate);
  file.SetEncoding(FEncoding);
  SaveToStream(file, StreamCallback);
  try {
    file.Save();
  } catch (...) {
    // Without this the destructor would try the same write again and show its own error, although
    // the caller already gets the exception.
    file.Discard();
    throw;
  }
}

void TXmlTree::Sort(const TXmlNodeCompare& Compare) {
  FRoot->Sort(Compare, true);
}

bool TXmlTree::Exist(const QString& Path) const {
  const bool cs = CaseSensitive();
  const QStringList parts =
      Path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  const TXmlNode* node = FRoot;
  // The path starts below the root, whose own name is not part of it. "a/b", "a\b" and "/a//b" are
  // the same path, and an empty one exists. Each level goes on with the first match.
  for (const QString& part : parts) {
    node = node->NodeByName(part, cs);
    if (!node) return false;
  }
  return true;
}

TXmlNode* TXmlTree::ByPath(const QString& APath) {
  const bool cs = CaseSensitive();
  const QStringList parts =
      APath.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  TXmlNode* node = FRoot;
  // From the first missing step on, nodes are added: with just "a" present, "a/b/c" adds "b" under
  // it and "c" under "b". An empty path gives the root.
  for (const QString& part : parts) {
    TXmlNode* next = node->NodeByName(part, cs);
    node = next ? next : node->Add(part);
  }
  return node;
}
