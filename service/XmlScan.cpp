/*
 * Reads a whole UTF-8 document into a flat list of start, end and text tokens with namespaces
 * resolved; what lies outside the accepted subset, such as a DOCTYPE or CDATA, makes the scan
 * fail. After decoding, the tag, text and comment readers take turns, each moving the shared
 * position FAt past what it accepted. Names and values are views into the decoded text or into
 * strings kept aside, so they end with the next clear or scan. Bindings and open elements are
 * stacks that start tags grow and end tags cut back. A failed scan can leave an incomplete token
 * list.
 */
#include "service/XmlScan.h"

#include <algorithm>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/XmlDepth.h"

namespace vx::soap {

namespace {

constexpr QStringView kXmlNs = u"http://www.w3.org/XML/1998/namespace";
constexpr QStringView kXmlnsNs = u"http://www.w3.org/2000/xmlns/";

// Per ASCII character: whether it ends a plain run of character data or of
// an attribute value (markup, references, line ends that are normalised, the
// ']' of a "]]>", the controls XML does not allow), and whether it starts or
// goes on with a name.
constexpr bool controlOrOneOf(char16_t c, std::u16string_view set) {
  return c < 0x20 || set.find(c) != std::u16string_view::npos;
}
struct AsciiTable {
  bool text[128] = {};
  bool attribute[128] = {};
  bool nameStart[128] = {};
  bool name[128] = {};
  constexpr AsciiTable() {
    for (char16_t c = 0; c < 128; ++c) {
      // Tab and line feed stay in text as they are. A carriage return ends the run, since it has
      // to become a line feed.
      text[c] = c != '\t' && c != '\n' && controlOrOneOf(c, u"<&]");
      // Tab and line feed are marked here too (both are below 0x20), because a value turns them
      // into spaces. Both quotes are marked, as the table cannot know which one opened the value.
      attribute[c] = controlOrOneOf(c, u"<&\"'");
      nameStart[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      name[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
  }
};
constexpr AsciiTable kAscii;

// U+FFFD stands for input that was not UTF-8; U+FFFE and U+FFFF are no
// characters of XML.
inline bool specialText(char16_t c) {
  // Surrogates count as plain, so a character above 0xFFFF passes as its two halves. A U+FFFD that
  // the document really contains is refused as well; only a character reference can bring it in.
  return c < 0x80 ? kAscii.text[c] : c >= 0xFFFD;
}
inline bool specialInAttribute(char16_t c) {
  return c < 0x80 ? kAscii.attribute[c] : c >= 0xFFFD;
}

inline bool isSpace(char16_t c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Names are ASCII here.
inline bool isNameStart(char16_t c) {
  return c < 0x80 && kAscii.nameStart[c];
}
inline bool isNameChar(char16_t c) {
  return c < 0x80 && kAscii.name[c];
}

// Runs of plain characters (names, character data, values) make most of a
// document: they are looked through eight characters at a time where the
// processor can, the rest one by one.
#if defined(__SSE2__)
// Per character, all ones where c <= max.
inline __m128i atMost(__m128i v, char16_t max) {
  // SSE2 orders 16-bit values only as signed numbers, so a subtraction that stops at zero does the
  // unsigned test: with max 0x1F, 0x1F gives 0 and is marked, 0x20 gives 1 and is not.
  return _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(short(max))), _mm_setzero_si128());
}
inline __m128i is(__m128i v, char16_t c) {
  return _mm_cmpeq_epi16(v, _mm_set1_epi16(short(c)));
}
inline __m128i inRange(__m128i v, char16_t from, char16_t to) {
  // One comparison covers both ends, because values below `from` wrap round to large ones: for 'a'
  // to 'z' the character before 'a' becomes 0xFFFF, far above 25.
  return atMost(_mm_sub_epi16(v, _mm_set1_epi16(short(from))), char16_t(to - from));
}

// The first character from `p` on that `special` marks, in blocks of eight;
// when no block has one, the start of the shorter rest.
template <typename Special>
const char16_t* firstMarked(const char16_t* p, const char16_t* end, Special special) {
  // Only whole blocks are loaded, so nothing is read past `end`; the caller's loop looks through
  // the last seven or fewer.
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The mask has two bits per character, hence the halving: a first hit at character 3 sets bits
    // 6 and 7, and 6 / 2 is 3.
    if (const int mask = _mm_movemask_epi8(special(v)))
      return p + __builtin_ctz(unsigned(mask)) / 2;
  }
  return p;
}
#endif

// The first character from `p` on that ends a plain run of character data.
inline const char16_t* plainTextEnd(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
  // The block test has to mark whatever specialText marks. A character it missed would pass as
  // plain, since the loop below starts only after the blocks already skipped. The same bond ties
  // the other two block tests to their one-by-one versions.
  p = firstMarked(p, end, [](__m128i v) {
    const __m128i control =
        _mm_andnot_si128(_mm_or_si128(is(v, u'\t'), is(v, u'\n')), atMost(v, 0x1F));
    const __m128i markup = _mm_or_si128(_mm_or_si128(is(v, u'<'), is(v, u'&')), is(v, u']'));
    const __m128i beyond = _mm_xor_si128(atMost(v, 0xFFFC), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(control, markup), beyond);
  });
#endif
  while (p != end && !specialText(*p)) ++p;
  return p;
}

// The same for an attribute value.
inline const char16_t* plainValueEnd(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
  p = firstMarked(p, end, [](__m128i v) {
    const __m128i markup = _mm_or_si128(_mm_or_si128(is(v, u'<'), is(v, u'&')),
                                        _mm_or_si128(is(v, u'"'), is(v, u'\'')));
    const __m128i beyond = _mm_xor_si128(atMost(v, 0xFFFC), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(atMost(v, 0x1F), markup), beyond);
  });
#endif
  while (p != end && !specialInAttribute(*p)) ++p;
  return p;
}

// The first character from `p` on that is no name character.
inline const char16_t* nameEnd(const char16_t* p, const char16_t* end) {
#if defined(__SSE2__)
  p = firstMarked(p, end, [](__m128i v) {
    // Setting bit 0x20 folds capitals onto small letters, so one range test serves both; no
    // character other than a letter lands in the range by it.
    const __m128i letter = inRange(_mm_or_si128(v, _mm_set1_epi16(0x20)), u'a', u'z');
    const __m128i other = _mm_or_si128(_mm_or_si128(is(v, u'_'), is(v, u'-')), is(v, u'.'));
    const __m128i name = _mm_or_si128(_mm_or_si128(letter, inRange(v, u'0', u'9')), other);
    return _mm_xor_si128(name, _mm_set1_epi16(-1));
  });
#endif
  while (p != end && isNameChar(*p)) ++p;
  return p;
}

// A character XML allows, by a character reference.
bool allowedCharacter(char32_t c) {
  // Zero, the other controls and lone surrogates are refused even when written as a reference.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

inline QStringView between(const char16_t* from, const char16_t* to) {
  return QStringView(from, to - from);
}

bool skipSpace(const char16_t*& p, const char16_t* end) {
  const char16_t* from = p;
  while (p != end && isSpace(*p)) ++p;
  return p != from;
}

bool literal(const char16_t*& p, const char16_t* end, QLatin1StringView s) {
  // `p` moves only on a full match, so a caller can try one literal after another from the same
  // place.
  if (end - p < s.size()) return false;
  for (qsizetype i = 0; i < s.size(); ++i)
    if (p[i] != char16_t(uchar(s.data()[i]))) return false;
  p += s.size();
  return true;
}

// An ASCII name with at most one colon in it, not at either end.
bool qualifiedName(const char16_t*& p, const char16_t* end, QStringView& prefix,
                   QStringView& local) {
  // On failure `p` may already have moved; callers give up the tag then. The colon is no name
  // character, so the first run stops at it, and a second colon is left for the caller, which
  // finds no '=', '>' or space rule to fit it.
  const char16_t* from = p;
  if (p == end || !isNameStart(*p)) return false;
  p = nameEnd(p + 1, end);
  if (p == end || *p != ':') {
    prefix = QStringView();
    local = between(from, p);
    return true;
  }
  prefix = between(from, p);
  const char16_t* at = ++p;
  if (p == end || !isNameStart(*p)) return false;
  p = nameEnd(p + 1, end);
  local = between(at, p);
  return true;
}

// Empties a list; one that a large document grew lets go of its room.
template <typename T>
void emptyOut(std::vector<T>& v) {
  // Smaller lists keep their room, so that the next scan need not allocate it again.
  if (v.capacity() > 4096)
    std::vector<T>().swap(v);
  else
    v.clear();
}

}  // namespace

void XmlScan::clear() {
  // The lists below hold views into this text and into FOwned, so they have to be emptied together
  // with it.
  FDoc = QString();
  FAt = FEnd = nullptr;
  emptyOut(FOwned);
  emptyOut(FTokens);
  emptyOut(FAttributes);
  emptyOut(FRaw);
  emptyOut(FScope);
  emptyOut(FOpen);
}

bool XmlScan::scan(const QByteArray& data) {
  clear();
  if (data.size() > kMaxDocument) return false;
  QByteArrayView bytes(data);
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
  // fromUtf8 would drop a second mark as well, which the stream reader
  // rightly takes for text before the root.
  if (bytes.startsWith("\xEF\xBB\xBF")) return false;
  FDoc = QString::fromUtf8(bytes);
  FAt = reinterpret_cast<const char16_t*>(FDoc.utf16());
  FEnd = FAt + FDoc.size();
  // A byte that was not UTF-8 is not looked for here: it has become U+FFFD, which each reader
  // refuses where it meets it.
  if (!prolog() || FAt == FEnd || *FAt != u'<') return false;
  // The first round has to open the root: an end tag fails while nothing is open. A root such as
  // <a/> never enters FOpen, so the loop ends after that one round.
  do {
    // The input ended while an element was still open.
    if (FAt == FEnd) return false;
    bool ok;
    if (*FAt != u'<')
      ok = text();
    else if (FEnd - FAt > 1 && FAt[1] == u'/')
      ok = endTag();
    else if (FEnd - FAt > 1 && FAt[1] == u'!')
      ok = comment();
    else
      ok = startTag();
    if (!ok) return false;
  } while (!FOpen.empty());
  // After the root only white space and comments may follow; whatever else is left keeps FAt short
  // of the end.
  return misc() && FAt == FEnd;
}

bool XmlScan::prolog() {
  const char16_t* p = FAt;
  // Works on a copy of the position, so a name that merely begins with "<?xml" leaves FAt in
  // place, and the start-tag reader then refuses the '?'.
  if (literal(p, FEnd, QLatin1StringView("<?xml")) && p != FEnd && isSpace(*p)) {
    // version="1.0", then encoding="UTF-8" in any case, or none.
    const auto equals = [&] {
      skipSpace(p, FEnd);
      if (p == FEnd || *p != u'=') return false;
      ++p;
      skipSpace(p, FEnd);
      return true;
    };
    const auto quoted = [&](QLatin1StringView value) {
      if (p == FEnd || (*p != u'"' && *p != u'\'')) return false;
      const char16_t q = *p++;
      const char16_t* from = p;
      while (p != FEnd && *p != q) ++p;
      if (p == FEnd) return false;
      const bool same = between(from, p).compare(value, Qt::CaseInsensitive) == 0;
      ++p;
      return same;
    };
    skipSpace(p, FEnd);
    if (!literal(p, FEnd, QLatin1StringView("version")) || !equals() ||
        !quoted(QLatin1StringView("1.0")))
      return false;
    const bool space = skipSpace(p, FEnd);
    if (space && p != FEnd && *p == u'e') {
      if (!literal(p, FEnd, QLatin1StringView("encoding")) || !equals() ||
          !quoted(QLatin1StringView("UTF-8")))
        return false;
      skipSpace(p, FEnd);
    }
    // A "standalone" part is not accepted: it stands where "?>" has to come.
    if (!literal(p, FEnd, QLatin1StringView("?>"))) return false;
    FAt = p;
  }
  return misc();
}

bool XmlScan::misc() {
  for (;;) {
    skipSpace(FAt, FEnd);
    // Anything but "<!" is left to the caller to judge. A "<!" that is no comment, such as a
    // DOCTYPE, fails in comment().
    if (FEnd - FAt < 4 || FAt[0] != u'<' || FAt[1] != u'!') return true;
    if (!comment()) return false;
  }
}

bool XmlScan::comment() {
  const char16_t* p = FAt;
  if (!literal(p, FEnd, QLatin1StringView("<!--"))) return false;
  for (; p != FEnd; ++p) {
    const char16_t c = *p;
    if (c == u'-' && FEnd - p > 1 && p[1] == u'-') {
      // Two hyphens may only be the start of the closing "-->", so a comment ending in "--->" is
      // refused too.
      if (FEnd - p < 3 || p[2] != u'>') return false;
      // No token is written, so text with a comment in the middle comes out as two text tokens.
      FAt = p + 3;
      return true;
    }
    if ((c < 0x20 && !isSpace(c)) || c >= 0xFFFD) return false;
  }
  return false;
}

QStringView XmlScan::keep(QString&& s) {
  // The view stays good when FOwned grows: moving a QString hands over its character buffer
  // without copying it.
  FOwned.push_back(std::move(s));
  return FOwned.back();
}

bool XmlScan::resolve(QStringView prefix, QStringView& uri) const {
  // Backwards, so that the innermost declaration of a prefix wins.
  for (auto b = FScope.rbegin(); b != FScope.rend(); ++b) {
    if (b->prefix == prefix) {
      uri = b->uri;
      return true;
    }
  }
  // An unprefixed name without a default namespace is in none, which is no error; an undeclared
  // prefix is.
  uri = QStringView();
  return prefix.isEmpty();
}

bool XmlScan::startTag() {
  const char16_t* p = FAt + 1;
  QStringView prefix, name;
  if (!qualifiedName(p, FEnd, prefix, name)) return false;
  const QStringView qualified = between(FAt + 1, p);
  FRaw.clear();
  bool closed = false;  // <name/>
  for (;;) {
    const bool space = skipSpace(p, FEnd);
    if (p == FEnd) return false;
    if (*p == u'>') {
      ++p;
      break;
    }
    if (*p == u'/') {
      if (FEnd - p < 2 || p[1] != u'>') return false;
      p += 2;
      closed = true;
      break;
    }
    RawAttribute a;
    // White space is needed before each attribute, but not before '>' or "/>": a="1"b="2" fails.
    if (!space || !qualifiedName(p, FEnd, a.prefix, a.name)) return false;
    skipSpace(p, FEnd);
    if (p == FEnd || *p != u'=') return false;
    ++p;
    skipSpace(p, FEnd);
    // attributeValue reads from FAt and leaves it behind the closing quote, so the local position
    // is handed over and taken back.
    FAt = p;
    if (FRaw.size() == size_t(kMaxAttributes) || !attributeValue(a.value)) return false;
    p = FAt;
    FRaw.push_back(a);
  }
  FAt = p;
  if (FOpen.size() >= size_t(vx::kMaxXmlDepth)) return false;

  // The namespaces it declares, then its names in them.
  const qsizetype scope = qsizetype(FScope.size());
  const auto declares = [](const RawAttribute& a) {
    return a.prefix == u"xmlns" || (a.prefix.isEmpty() && a.name == u"xmlns");
  };
  // All declarations come first, since a tag may use a prefix that it declares itself, even
  // further on in the same tag.
  for (const RawAttribute& a : FRaw) {
    if (!declares(a)) continue;
    const QStringView declared = a.prefix.isEmpty() ? QStringView() : a.name;
    // An empty value is allowed only for the default namespace, where it cancels an outer one.
    if (!declared.isEmpty() && (declared == u"xml" || declared == u"xmlns" || a.value.isEmpty()))
      return false;
    if (a.value == kXmlNs || a.value == kXmlnsNs) return false;
    // Only this element's own bindings are compared; declaring an outer prefix anew is allowed and
    // hides the outer one.
    for (qsizetype i = scope; i < qsizetype(FScope.size()); ++i)
      if (FScope[i].prefix == declared) return false;
    FScope.push_back({declared, a.value});
  }
  QStringView ns;
  if (prefix == u"xml" || prefix == u"xmlns" || !resolve(prefix, ns)) return false;
  const qint32 from = qint32(FAttributes.size());
  for (const RawAttribute& a : FRaw) {
    if (declares(a)) continue;
    // An attribute without a prefix stays in no namespace; the default one applies to element
    // names only.
    Attribute out{QStringView(), a.name, a.value};
    if (a.prefix == u"xml")
      out.ns = kXmlNs;
    else if (!a.prefix.isEmpty() && !resolve(a.prefix, out.ns))
      return false;
    // Compared after resolving: p:x and q:x are duplicates when p and q stand for the same
    // namespace.
    for (size_t i = size_t(from); i < FAttributes.size(); ++i)
      if (FAttributes[i].name == out.name && FAttributes[i].ns == out.ns) return false;
    FAttributes.push_back(out);
  }
  FTokens.push_back({Kind::Start, from, qint32(FAttributes.size()), ns, name});
  if (closed) {
    FTokens.push_back({Kind::End, 0, 0, ns, name});
    // An element closed at once gives up its bindings here, as no end tag will come to do it.
    FScope.resize(size_t(scope));
  } else {
    // `scope` is the number of bindings before this element, to which its end tag cuts the stack
    // back.
    FOpen.push_back({qualified, ns, name, scope});
  }
  return true;
}

bool XmlScan::endTag() {
  // Its name is the open element's, with nothing more to it.
  if (FOpen.empty()) return false;
  const Open& open = FOpen.back();
  const char16_t* p = FAt + 2;
  const qsizetype n = open.qualifiedName.size();
  // The name is compared as written, prefix included, and at least one character must follow it.
  // For an open "a", "</ab>" passes this test but fails below, where 'b' is not '>'.
  if (FEnd - p <= n || QStringView(p, n) != open.qualifiedName) return false;
  p += n;
  skipSpace(p, FEnd);
  if (p == FEnd || *p != u'>') return false;
  FTokens.push_back({Kind::End, 0, 0, open.ns, open.name});
  FScope.resize(size_t(open.bindings));
  // `open` refers into FOpen, so it must not be used after this.
  FOpen.pop_back();
  FAt = p + 1;
  return true;
}

bool XmlScan::text() {
  const char16_t* from = FAt;
  // A run of plain characters is a view into the document.
  for (; (FAt = plainTextEnd(FAt, FEnd)) != FEnd; ++FAt) {
    const char16_t c = *FAt;
    if (c == u'<') break;
    // A reference, a carriage return or a forbidden character: the run can no longer be a plain
    // view, and the copying version goes on from FAt, refusing the forbidden ones.
    if (c != u']') return replacedText(from);
    if (FEnd - FAt > 2 && FAt[1] == u']' && FAt[2] == u'>') return false;
  }
  FTokens.push_back({Kind::Text, 0, 0, QStringView(), between(from, FAt)});
  return true;
}

bool XmlScan::replacedText(const char16_t* from) {
  // References replaced and line ends normalised as XML does.
  QString out;
  // The rest of the document is the only known bound, so the cap keeps a short text from reserving
  // room for all of it.
  out.reserve(std::min<qsizetype>(FEnd - from, 256));
  out.append(between(from, FAt));
  while (FAt != FEnd && *FAt != u'<') {
    const char16_t c = *FAt;
    if (c == u'&') {
      if (!reference(out)) return false;
    } else if (c == u'\r') {
      out.append(u'\n');
      // A carriage return with a line feed gives one line feed, and so does a carriage return
      // alone.
      if (++FAt != FEnd && *FAt == u'\n') ++FAt;
    } else if (c == u']') {
      if (FEnd - FAt > 2 && FAt[1] == u']' && FAt[2] == u'>') return false;
      out.append(c);
      // Moves on by one only, so that in "]]]>" the second ']' is tested as well and the text
      // refused.
      ++FAt;
    } else if (specialText(c)) {
      return false;
    } else {
      const char16_t* run = FAt;
      FAt = plainTextEnd(FAt + 1, FEnd);
      out.append(between(run, FAt));
    }
  }
  FTokens.push_back({Kind::Text, 0, 0, QStringView(), keep(std::move(out))});
  return true;
}

bool XmlScan::attributeValue(QStringView& value) {
  if (FAt == FEnd || (*FAt != u'"' && *FAt != u'\'')) return false;
  const char16_t quote = *FAt++;
  const char16_t* from = FAt;
  // Stops at either kind of quote; the other kind inside the value, as in 'say "hi"', takes the
  // copying path below.
  FAt = plainValueEnd(FAt, FEnd);
  if (FAt == FEnd) return false;
  if (*FAt == quote) {
    value = between(from, FAt++);
    return true;
  }
  // References replaced; white space characters and line ends become spaces.
  QString out;
  out.append(between(from, FAt));
  while (FAt != FEnd) {
    const char16_t c = *FAt;
    if (c == quote) {
      ++FAt;
      value = keep(std::move(out));
      return true;
    }
    if (c == u'&') {
      // What a reference yields is not turned into a space: a line feed written as a reference
      // stays one, a literal one does not.
      if (!reference(out)) return false;
    } else if (c == u'\t' || c == u'\n') {
      out.append(u' ');
      ++FAt;
    } else if (c == u'\r') {
      out.append(u' ');
      if (++FAt != FEnd && *FAt == u'\n') ++FAt;
    } else if (c == u'"' || c == u'\'') {
      out.append(c);
      ++FAt;
    } else if (specialInAttribute(c)) {
      // Left for this branch are '<', the remaining controls and the characters from U+FFFD on.
      return false;
    } else {
      const char16_t* run = FAt;
      FAt = plainValueEnd(FAt + 1, FEnd);
      out.append(between(run, FAt));
    }
  }
  return false;
}

bool XmlScan::reference(QString& out) {
  const char16_t* p = FAt + 1;
  if (p != FEnd && *p == u'#') {
    const bool hex = ++p != FEnd && *p == u'x';
    if (hex) ++p;
    quint32 v = 0;
    const char16_t* digits = p;
    for (; p != FEnd; ++p) {
      const char16_t c = *p;
      int d;
      if (c >= u'0' && c <= u'9')
        d = c - u'0';
      else if (hex && (c | 0x20) >= u'a' && (c | 0x20) <= u'f')
        d = (c | 0x20) - u'a' + 10;
      else
        break;
      // Stops growing once past the last code point, so a long number cannot wrap round to an
      // allowed one: the largest result is 0x10FFFF * 16 + 15, well within 32 bits. Further digits
      // are still read, and the value is refused below.
      if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + quint32(d);
    }
    if (p == digits || p == FEnd || *p != u';' || !allowedCharacter(v)) return false;
    if (v < 0x10000) {
      out.append(QChar(char16_t(v)));
    } else {
      // Above 0xFFFF a character takes two units: 0x1F600 becomes 0xD83D and 0xDE00.
      out.append(QChar(QChar::highSurrogate(v)));
      out.append(QChar(QChar::lowSurrogate(v)));
    }
    FAt = p + 1;
    return true;
  }
  static constexpr struct {
    QLatin1StringView name;
    char16_t c;
  } kEntities[] = {{QLatin1StringView("lt;"), u'<'},
                   {QLatin1StringView("gt;"), u'>'},
                   {QLatin1StringView("amp;"), u'&'},
                   {QLatin1StringView("quot;"), u'"'},
                   {QLatin1StringView("apos;"), u'\''}};
  for (const auto& e : kEntities) {
    if (literal(p, FEnd, e.name)) {
      // Goes straight to the output and is not read again, so a '<' made here never starts a tag.
      out.append(QChar(e.c));
      FAt = p;
      return true;
    }
  }
  // Other entity names fail, as a DOCTYPE that could declare them is not accepted.
  return false;
}

}  // namespace vx::soap
