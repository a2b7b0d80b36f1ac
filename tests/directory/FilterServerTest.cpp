/*
 * Runs the filter cases marked for the server through ldapsearch and through ExecuteFilter, and
 * requires the same DNs from both. The fixture LDIF is first written into slapd and also parsed
 * into an in-memory tree, so the two sides answer over the same entries. A case whose expected
 * text starts with "!" is a refusal: slapd must report a bad filter and ParseFilter must throw the
 * exact message given in the case.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QSet>

#include "FilterCases.h"
#include "directory/Ast.h"
#include "fuzz/FilterCheck.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Comparing as case-folded sets drops order, repeats and letter case, none of which the two sides
// need to agree on.
QSet<QString> folded(const QStringList& dns) {
  QSet<QString> s;
  for (const QString& dn : dns) s.insert(dn.toCaseFolded());
  return s;
}

// ldapsearch's DNs for the filter; "!" and its error text when it failed.
QStringList serverSearch(const TestServers& srv, const QString& filter, const QString& base,
                         unsigned scope) {
  // Indexed by the numeric scope, so a case may use 0, 1 or 2 and nothing larger.
  static const char* scopes[] = {"base", "one", "sub"};
  QProcess p;
  // "1.1" asks for no attributes, and ldif-wrap=no keeps a long DN on one line, which the
  // line-by-line reading below relies on.
  p.start("ldapsearch", {"-x", "-H", srv.ldapUri(), "-b", base, "-s", scopes[scope], "-LLL", "-o",
                         "ldif-wrap=no", filter, "1.1"});
  p.waitForFinished(60000);
  if (p.exitCode() != 0) return {u'!' + QString::fromUtf8(p.readAllStandardError())};
  QStringList dns;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.startsWith("dn:: "))
      dns << QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
    else if (line.startsWith("dn: "))
      dns << QString::fromUtf8(line.mid(4));
  }
  return dns;
}

// The fixture below dc=example,dc=com, loaded afresh.
bool loadFixture(const TestServers& srv, QString* output) {
  const QByteArray ldif = vxtest::filterTreeLdif();
  QStringList dns;
  // Prepending reverses the LDIF order, so children are deleted before their parents; a server
  // refuses to delete an entry that still has children.
  for (const QByteArray& line : ldif.split('\n'))
    if (line.startsWith("dn: ")) dns.prepend(QString::fromUtf8(line.mid(4)));
  QString removal;
  for (const QString& dn : dns) removal += "dn: " + dn + "\nchangetype: delete\n\n";
  // The outcome is ignored, since on a server without the fixture there is nothing to delete.
  vxtest::ldapModify(srv, removal, nullptr, false);
  return vxtest::ldapModify(srv, QString::fromUtf8(ldif), output);
}

}  // namespace

// Every evaluation slapd can run gives the DNs slapd gives.
TEST(FilterServer, SameDnsAsSlapd) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  QString output;
  ASSERT_TRUE(loadFixture(srv, &output)) << qPrintable(output);
  const auto tree = vxfuzz::treeFromLdif(vxtest::filterTreeLdif());

  int run = 0;
  for (const vxtest::EvalCase& c : vxtest::kEvalCases) {
    if (!c.server) continue;
    SCOPED_TRACE(c.name);
    ++run;
    const QString filter = QString::fromUtf8(c.filter);
    const QString base = vxtest::filterDn(QString::fromUtf8(c.base));
    const QStringList theirs = serverSearch(srv, filter, base, c.scope);
    if (c.expected[0] == '!') {
      // Refused by both: the parser here, and slapd's side as a bad filter.
      ASSERT_FALSE(theirs.isEmpty());
      EXPECT_TRUE(theirs.front().startsWith(u'!') && theirs.front().contains("Bad search filter"))
          << qPrintable(theirs.join(" | "));
      try {
        (void)ParseFilter(filter);
        ADD_FAILURE() << "accepted here";
      } catch (const Exception& e) {
        EXPECT_EQ((u'!' + e.Message).toStdString(), c.expected);
      }
      continue;
    }
    ASSERT_FALSE(!theirs.isEmpty() && theirs.front().startsWith(u'!')) << qPrintable(theirs.front());

    const TEntryNode* start = tree.get();
    // Walks down from the root to the search base, at each level taking the first child whose DN
    // is a suffix of the base. A base outside the tree ends the test at the assertion.
    while (start->dn().compare(base, Qt::CaseInsensitive) != 0) {
      const TEntryNode* next = nullptr;
      for (int i = 0; i < start->Children()->Count() && !next; ++i) {
        auto* child = static_cast<const TEntryNode*>(start->Children()->Items(i));
        if (base.endsWith(child->dn(), Qt::CaseInsensitive)) next = child;
      }
      ASSERT_NE(next, nullptr) << qPrintable(base);
      start = next;
    }
    TLdapEntryList result;
    try {
      ParseFilter(filter)->ExecuteFilter(nullptr, start, c.scope, &result);
    } catch (const Exception& e) {
      ADD_FAILURE() << "refused here: " << qPrintable(e.Message)
                    << "\nslapd: " << qPrintable(theirs.join(" | "));
      continue;
    }
    QStringList ours;
    for (TLdapEntry* e : result) ours << e->dn();
    EXPECT_EQ(folded(ours), folded(theirs))
        << "ours: " << qPrintable(ours.join(" | ")) << "\nslapd: " << qPrintable(theirs.join(" | "));
  }
  // Keeps the test from passing when hardly any case is marked for the server.
  EXPECT_GT(run, 20);
}
