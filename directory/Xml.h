#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "directory/TextFile.h"
#include "platform/Exception.h"
#include "platform/XmlDepth.h"

class TXmlNode;

// Called by the writer after it wrote an element (progress).
using TStreamCallback = std::function<void(TXmlNode*)>;
// Sort order of sibling nodes: negative, zero or positive.
using TXmlNodeCompare = std::function<int(TXmlNode*, TXmlNode*)>;

// The parse error of the XML reader.
class EXmlException : public Exception {
 public:
  EXmlException(const QString& detail, int line, int position, const QString& tag,
                const QString& xmlText);
  int Position() const { return FPosition; }
  int Line() const { return FLine; }
  const QString& Tag() const { return FTagName; }
  // Always "Not a well formed XML file."; the general message is the detail.
  const QString& Message() const { return FMessage; }
  const QString& Message2() const { return FMessage2; }
  const QString& XmlText() const { return FText; }

 private:
  int FPosition;
  int FLine;
  QString FTagName;
  QString FMessage;
  QString FMessage2;
  QString FText;
};

// One element: name, attributes ("name=value" lines in document order),
// trimmed text content, a comment written before it, and owned children.
class TXmlNode {
 public:
  explicit TXmlNode(TXmlNode* AParent = nullptr);
  ~TXmlNode();
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  const QString& Name() const { return FName; }
  void SetName(const QString& v) { FName = v; }
  QStringList& Attributes() { return FAttrs; }
  const QStringList& Attributes() const { return FAttrs; }
  // The value of the first attribute of that name (ignoring case); empty when none.
  QString AttributeValue(const QString& name) const;
  int Count() const { return int(FNodes.size()); }
  TXmlNode* GetNodes(int Index) const { return FNodes.at(Index); }
  TXmlNode* Parent() const { return FParent; }
  // Moves the node to the end of another parent's children (nullptr: detached).
  void SetParent(TXmlNode* Value);
  const QString& Content() const { return FContent; }
  void SetContent(const QString& v) { FContent = v; }
  const QString& Comment() const { return FComment; }
  void SetComment(const QString& v) { FComment = v; }
  // The flag of the top-most ancestor.
  bool CaseSensitive() const;
  void SetCaseSensitive(bool v) { FCaseSens = v; }

  TXmlNode* Add(const QString& AName, const QString& AContent = QString(),
                const QStringList* AAttributes = nullptr);
  TXmlNode* Clone(TXmlNode* Parent, bool Recurse) const;
  void Delete(int Index);
  TXmlNode* NodeByName(const QString& AName, bool CaseSensitive = false,
                       const QString& Lang = QString()) const;
  void Sort(const TXmlNodeCompare& Compare, bool Recurse);

 private:
  friend class TXmlTree;
  QString FName;
  QStringList FAttrs;
  QList<TXmlNode*> FNodes;
  TXmlNode* FParent = nullptr;
  QString FContent;
  QString FComment;
  bool FCaseSens = false;
};

// The system's XML document with its own tolerant reader and fixed-layout
// writer. With Markups set, references are decoded in text and names and
// special characters escaped on writing; in every mode "<", "&" before a
// reference name and quotes in values are escaped so that values read back.
class TXmlTree {
 public:
  TXmlTree();
  virtual ~TXmlTree();
  TXmlTree(const TXmlTree&) = delete;
  TXmlTree& operator=(const TXmlTree&) = delete;

  TXmlNode* Root() const { return FRoot; }
  TFileEncode Encoding() const { return FEncoding; }
  void SetEncoding(TFileEncode v) { FEncoding = v; }
  bool Markups() const { return FMarkups; }
  void SetMarkups(bool v) { FMarkups = v; }
  bool CaseSensitive() const { return FRoot->FCaseSens; }
  void SetCaseSensitive(bool v) { FRoot->FCaseSens = v; }

  // Replaces the tree by the document in the stream. Throws EXmlException.
  virtual void LoadFromStream(TTextStream& Stream);
  virtual void SaveToStream(TTextStream& Stream, const TStreamCallback& StreamCallback = {});
  // Reads a file; its encoding comes from the byte-order mark.
  void LoadFromFile(const QString& FileName);
  // The same from a file's bytes read already.
  void LoadFromBytes(const QByteArray& Bytes);
  // Writes the file (through a temporary file and a rename) in Encoding.
  // A failure throws Exception and leaves an existing file as it was.
  void SaveToFile(const QString& FileName, const TStreamCallback& StreamCallback = {});
  void Sort(const TXmlNodeCompare& Compare);
  bool Exist(const QString& Path) const;
  TXmlNode* ByPath(const QString& APath);

  // Deepest nesting the reader accepts.
  static constexpr int MaxDepth = vx::kMaxXmlDepth;

  // The character of a reference name ("amp", "#65", "#x1F600"); throws
  // EXmlException with the detail message when there is none.
  static QString DecodeXmlEntity(const QString& reference);
  static QString EscapeXml(const QString& value);

 private:
  void WriteNode(TTextStream& Stream, TXmlNode* Node, const QString& Indent,
                 const TStreamCallback& Callback);
  QString WriteName(const QString& name) const;

  TXmlNode* FRoot;
  TFileEncode FEncoding = feAnsi;
  bool FMarkups = false;
};
