/*
 * Runs a session and its entry objects against a live slapd and checks what the server holds
 * afterwards, not just what the objects report. The fixture creates a private OU filled with
 * numbered people and connects one session, which the tests then use for searching, reading,
 * editing, renaming and deleting. An edit is typically made on an entry that was read, sent with
 * Write, and checked through a second, fresh read. The helper that reads an entry raises on
 * failure, so the same call also proves that an entry is gone. Messages meant for the user land in
 * a scripted interaction object instead of a dialog.
 */
#include <gtest/gtest.h>
#include <QUuid>

#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Every test works below an OU of its own on the shared slapd.
class LdapSearch : public ::testing::Test {
 protected:
  // With the page size of 100 used below, 250 gives two full pages and a short one, so the last,
  // partly filled page is covered too. The entries run from uid=p000 to uid=p249.
  static constexpr int kPeople = 250;

  // The order matters: the OU and its people are loaded through ldapModify first, then the session
  // gets its settings, and Connect comes last. A failed ASSERT here ends SetUp, and gtest then
  // skips the test body.
  void SetUp() override {
    srv_ = &TestServers::instance();
    ASSERT_TRUE(srv_->isValid());
    // Id128 prints the UUID as bare hex digits, so the ten kept here need no escaping in a DN. The
    // random name keeps tests and repeated runs apart on the shared server.
    ou_ = "ou=h3-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv_->baseDn();
    // The ou value is taken back out of the DN because an entry must contain the value its RDN
    // names. The blank line at the end closes the record, so that the people can be appended as
    // further records.
    QString ldif = QStringLiteral("dn: %1\nobjectClass: organizationalUnit\nou: %2\n\n")
                       .arg(ou_, RdnValue(ou_));
    // The number is padded to three digits, so i = 7 gives p007. Filters such as (uid=p01*) rely
    // on this fixed width to match exactly ten entries.
    for (int i = 0; i < kPeople; ++i)
      ldif += QStringLiteral(
                  "dn: uid=p%1,%2\nobjectClass: inetOrgPerson\nuid: p%1\ncn: Person %1\nsn: "
                  "S%1\n\n")
                  .arg(i, 3, 10, QChar('0'))
                  .arg(ou_);
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(*srv_, ldif, &out)) << out.toStdString();
    s_.SetServer(srv_->ldapHost());
    s_.SetPort(srv_->ldapPort());
    s_.SetUser(srv_->adminDn());
    s_.SetPassword(srv_->adminPassword());
    // GetDn is called with a filter and no base, and the tests expect it to find entries of this
    // OU.
    s_.Base = ou_;
    s_.Connect();
  }

  // Joins the parts as they are: the caller passes an RDN that is already valid. The result can
  // serve as a parent in turn, as dnOf("ou=sub") does.
  QString dnOf(const QString& rdn) const { return rdn + "," + ou_; }

  // Builds a new object on every call, so a check made through it sees the server's state and not
  // what an edited entry still has in memory. Read raises ErrLDAP for a missing entry, which the
  // EXPECT_THROW checks depend on.
  std::unique_ptr<TLdapEntry> read(const QString& dn) {
    auto e = std::make_unique<TLdapEntry>(&s_, dn);
    e->Read();
    return e;
  }

  // Sorts the texts, so comparisons do not depend on the order the server returns. A missing
  // attribute gives an empty list, the same as one without values; tests that need to tell them
  // apart ask AttributeOf for nullptr.
  QStringList values(TLdapEntry* e, const QString& attr) {
    QStringList r;
    TLdapAttribute* a = e->Attributes()->AttributeOf(attr);
    for (int i = 0; a && i < a->ValueCount(); ++i) r << a->Values(i)->AsString();
    r.sort();
    return r;
  }

  const TestServers* srv_ = nullptr;
  QString ou_;
  // Members are destroyed in reverse order, so being declared before the session, this object
  // outlives it.
  ScriptedInteraction ui_;
  TLDAPSession s_;
};

}  // namespace

TEST_F(LdapSearch, PagedOneLevelCallsBackPerPage) {
  s_.PageSize = 100;
  TLdapEntryList result;
  std::vector<int> seen;
  // The callback gets the caller's own list, already extended by the new page, and abort comes in
  // as false each time.
  s_.Search("(objectClass=inetOrgPerson)", ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result,
            [&](TLdapEntryList* list, bool& abort) {
              EXPECT_EQ(list, &result);
              EXPECT_FALSE(abort);
              seen.push_back(list->Count());
            });
  // The counts are running totals, not page sizes: 100, then 100 + 100, then 200 + 50. The short
  // last page is reported as well.
  EXPECT_EQ(seen, (std::vector<int>{100, 200, 250}));
  ASSERT_EQ(result.Count(), kPeople);
  // Nothing in this test sets PagedSearch, so it was on beforehand and the search has left it on.
  EXPECT_TRUE(s_.PagedSearch);
  TLdapEntry* e = result.Items(0);
  EXPECT_EQ(e->State(), TLdapEntryStates(esBrowse));
  EXPECT_EQ(e->Session(), &s_);
  EXPECT_EQ(e->Attributes()->AttributeOf("sn")->Values(0)->ModOp(), ModOpUnchanged);
  EXPECT_TRUE(ui_.messages.isEmpty());
}

TEST_F(LdapSearch, AbortAfterFirstPageKeepsIt) {
  s_.PageSize = 100;
  TLdapEntryList result;
  int calls = 0;
  // Setting abort in the first callback stops further pages from being fetched, but the 100
  // entries already in the list stay there.
  s_.Search("(uid=p*)", ou_, LDAP_SCOPE_SUBTREE, {"uid"}, false, &result,
            [&](TLdapEntryList*, bool& abort) {
              ++calls;
              abort = true;
            });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result.Count(), 100);
  // The abandoned search leaves the session usable.
  EXPECT_EQ(s_.GetDn("(uid=p007)"), dnOf("uid=p007"));
}

TEST_F(LdapSearch, SizeLimitWarnsAndKeepsPartialResult) {
  for (bool paged : {true, false}) {
    // A new object for each round, so the count of one message below covers this round alone.
    ScriptedInteraction ui;
    s_.PagedSearch = paged;
    s_.SetSizeLimit(10);
    TLdapEntryList result;
    // Reaching the limit must not raise: the ten entries received are kept and the user gets a
    // warning. Both search modes have to behave alike.
    s_.Search("(objectClass=inetOrgPerson)", ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result);
    EXPECT_EQ(result.Count(), 10) << "paged " << paged;
    ASSERT_EQ(ui.messages.size(), 1) << "paged " << paged;
    // A recorded message has the form kind|title|text, with the kind as a number.
    EXPECT_EQ(ui.messages[0], QString::number(int(vx::MessageKind::Warning)) + "|Warning|" +
                                  LdapErrorText(LDAP_SIZELIMIT_EXCEEDED));
    // Zero means no limit in LDAP. The session is shared by both rounds, so the limit is lifted
    // again before the next one.
    s_.SetSizeLimit(0);
  }
}

TEST_F(LdapSearch, PlainSearchAndNoValues) {
  s_.PagedSearch = false;
  TLdapEntryList result;
  int calls = 0;
  // The true argument asks for entries without values. The filter matches p010 to p019, ten
  // entries, and a plain search never calls the callback, even though one is passed.
  s_.Search("(uid=p01*)", ou_, LDAP_SCOPE_ONELEVEL, {}, true, &result,
            [&](TLdapEntryList*, bool&) { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(result.Count(), 10);
  for (TLdapEntry* e : result) {
    // An entry that came without values is not marked as browsed, unlike the results of a search
    // that loads attributes.
    EXPECT_EQ(e->State(), TLdapEntryStates(esNew));
    EXPECT_EQ(e->Attributes()->Count(), 0);
  }
  // The list is appended to, not cleared.
  s_.Search("(uid=p020)", ou_, LDAP_SCOPE_ONELEVEL, {"cn"}, false, &result);
  // Ten entries from the first search plus one from the second; the new one sits at index 10, and
  // having been asked for cn alone it holds a single attribute.
  ASSERT_EQ(result.Count(), 11);
  EXPECT_EQ(result.Items(10)->Attributes()->Count(), 1);
}

// A search result keeps its attributes in a compact block until they are
// asked for: what comes out must be what a read gives, byte for byte.
TEST_F(LdapSearch, SearchResultReadsLikeARead) {
  // One base-128 digit reaches 127 and two reach 16383, so a length of 20000 takes three.
  QByteArray photo(20000, '\0');  // lengths past one and two base-128 digits
  // Since 7 is odd, i * 7 runs through all 256 byte values, zero included, so code that stops at a
  // zero byte or converts the data as text would be caught.
  for (int i = 0; i < photo.size(); ++i) photo[i] = char(i * 7);
  // These are the opening bytes of a JPEG; the value is expected to report dtJpeg further down.
  photo[0] = char(0xff), photo[1] = char(0xd8);
  const QString dn = dnOf(QStringLiteral("uid=j\u00fcrgen"));
  QString out;
  // The photo goes in as base64 after a double colon, because LDIF cannot carry such bytes as
  // plain text. The descriptions are deliberately out of alphabetical order.
  ASSERT_TRUE(vxtest::ldapModify(*srv_,
                                 "dn: " + dn +
                                     "\nobjectClass: inetOrgPerson\nuid: j\u00fcrgen\ncn: J\u00fcrgen "
                                     "\u00d8\nsn: S\ndescription: third\ndescription: first\n"
                                     "description: second\njpegPhoto:: " +
                                     QString::fromLatin1(photo.toBase64()) + "\n",
                                 &out))
      << out.toStdString();
  for (bool paged : {true, false}) {
    s_.PagedSearch = paged;
    TLdapEntryList result;
    s_.Search(QStringLiteral("(uid=j\u00fcrgen)"), ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result);
    ASSERT_EQ(result.Count(), 1);
    TLdapEntry* found = result.Items(0);
    EXPECT_EQ(found->dn(), dn);
    // The lookup by DN ignores case, and here that includes the non-ASCII letter.
    EXPECT_EQ(result.IndexOf(dn.toUpper()), 0);
    EXPECT_EQ(found->State(), TLdapEntryStates(esBrowse));
    auto read = this->read(dn);
    ASSERT_EQ(found->Attributes()->Count(), read->Attributes()->Count()) << "paged " << paged;
    // Attributes and values are compared index by index, so the search result must keep the same
    // order as the read, not merely the same content.
    for (int i = 0; i < read->Attributes()->Count(); ++i) {
      TLdapAttribute* a = found->Attributes()->Items(i);
      TLdapAttribute* b = read->Attributes()->Items(i);
      EXPECT_EQ(a->Name(), b->Name());
      EXPECT_EQ(a->State(), TLdapAttributeStates(asBrowse));
      ASSERT_EQ(a->ValueCount(), b->ValueCount()) << a->Name().toStdString();
      for (int k = 0; k < a->ValueCount(); ++k) {
        EXPECT_EQ(a->Values(k)->Data(), b->Values(k)->Data());
        EXPECT_EQ(a->Values(k)->ModOp(), ModOpUnchanged);
        // This is expected for the photo too, so the flag does not promise that the bytes are
        // valid UTF-8 text.
        EXPECT_TRUE(a->Values(k)->Utf8());
      }
    }
    // The fixture's values() would sort the texts and hide the order, so the values are taken by
    // index here.
    TLdapAttribute* d = found->Attributes()->AttributeOf("description");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Values(0)->AsString(), "third");  // the server's order
    EXPECT_EQ(d->Values(2)->AsString(), "second");
    EXPECT_EQ(found->GetNamedAttribute("cn")->AsString(), QStringLiteral("J\u00fcrgen \u00d8"));
    TLdapAttribute* jpeg = found->Attributes()->AttributeOf("jpegPhoto");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Values(0)->Data(), photo);
    EXPECT_EQ(jpeg->DataType(), dtJpeg);
  }

  // Read, Clone and Setdn on results whose attributes were never looked at.
  TLdapEntryList result;
  // Three identical searches append three separate objects for the same DN, since the list does
  // not merge duplicates. Each operation below thus gets an entry whose attributes are still
  // untouched.
  s_.Search(QStringLiteral("(uid=j\u00fcrgen)"), ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result);
  s_.Search(QStringLiteral("(uid=j\u00fcrgen)"), ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result);
  s_.Search(QStringLiteral("(uid=j\u00fcrgen)"), ou_, LDAP_SCOPE_ONELEVEL, {}, false, &result);
  TLdapEntry copy(&s_, QStringLiteral("uid=copy"));
  result.Items(0)->Clone(&copy);
  EXPECT_EQ(copy.GetNamedAttribute("jpegPhoto")->Values(0)->Data(), photo);
  result.Items(1)->Read();
  EXPECT_EQ(result.Items(1)->dn(), dn);
  EXPECT_EQ(result.Items(1)->GetNamedAttribute("description")->ValueCount(), 3);
  const QString moved = dnOf(QStringLiteral("uid=j\u00fcrgen2"));
  // Changes the object only, nothing is written here. The naming attribute follows the new DN, and
  // the entry becomes new and modified, so its attributes must have been taken out of the compact
  // block first.
  result.Items(2)->Setdn(moved);
  EXPECT_EQ(result.Items(2)->dn(), moved);
  EXPECT_EQ(result.Items(2)->GetNamedAttribute("uid")->AsString(), QStringLiteral("j\u00fcrgen2"));
  EXPECT_EQ(result.Items(2)->State(), TLdapEntryStates(esNew | esModified));
}

// A read holds, attribute by attribute, the bytes libldap's own reader takes
// from the same reply: small and big values, more of them than share one
// piece, text that is no ASCII.
TEST_F(LdapSearch, AReadHoldsWhatLibldapReads) {
  const QString dn = dnOf(QStringLiteral("uid=bytes"));
  QString ldif = "dn: " + dn + "\nobjectClass: inetOrgPerson\nuid: bytes\ncn: \u00c5sa\nsn: S\n";
  // The leading number keeps all 300 values distinct, and the tail grows from 0 to 119 two-byte
  // letters. The longest, for i = 119, is 4 + 2 * 119 = 242 bytes in UTF-8.
  for (int i = 0; i < 300; ++i)
    ldif += QStringLiteral("description: %1 %2\n").arg(i).arg(QString(i % 120, QChar(u'\u00e9')));
  QByteArray photo(1025, '\0');  // just past what shares a piece
  for (int i = 0; i < photo.size(); ++i) photo[i] = char(i * 13);
  ldif += "jpegPhoto:: " + QString::fromLatin1(photo.toBase64()) + "\n";
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(*srv_, ldif, &out)) << out.toStdString();

  LDAPMessage* raw = nullptr;
  // The null attribute list asks for all user attributes, and the 0 after it asks for values as
  // well as names. This call goes straight to libldap on the session's handle, so the expectation
  // does not pass through the classes under test.
  ASSERT_EQ(ldap_search_ext_s(s_.pld(), dn.toUtf8().constData(), LDAP_SCOPE_BASE,
                              "(objectClass=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &raw),
            LDAP_SUCCESS);
  // Frees the whole reply even when an ASSERT leaves the test early. The entry pointer taken from
  // it points into the reply and must not be freed by itself.
  const std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> reply(raw, &ldap_msgfree);
  LDAPMessage* e = ldap_first_entry(s_.pld(), reply.get());
  ASSERT_NE(e, nullptr);
  QList<QPair<QString, QList<QByteArray>>> expected;
  BerElement* ber = nullptr;
  for (char* a = ldap_first_attribute(s_.pld(), e, &ber); a;
       a = ldap_next_attribute(s_.pld(), e, ber)) {
    QList<QByteArray> values;
    // The length is taken from bv_len, since the photo contains zero bytes. The bytes are copied
    // before the array is released, and a null array simply leaves the list empty.
    berval** vals = ldap_get_values_len(s_.pld(), e, a);
    for (int i = 0; vals && vals[i]; ++i)
      values << QByteArray(vals[i]->bv_val, qsizetype(vals[i]->bv_len));
    ldap_value_free_len(vals);
    expected.append({QString::fromUtf8(a), values});
    ldap_memfree(a);
  }
  // The 0 releases only the BerElement: its buffer belongs to the reply, which is freed on its
  // own.
  ber_free(ber, 0);

  auto got = read(dn);
  ASSERT_EQ(got->Attributes()->Count(), expected.size());
  for (int i = 0; i < expected.size(); ++i) {
    TLdapAttribute* a = got->Attributes()->Items(i);
    EXPECT_EQ(a->Name(), expected[i].first);
    EXPECT_EQ(a->State(), TLdapAttributeStates(asBrowse));
    ASSERT_EQ(a->ValueCount(), expected[i].second.size()) << a->Name().toStdString();
    for (int k = 0; k < a->ValueCount(); ++k) {
      EXPECT_EQ(a->Values(k)->Data(), expected[i].second[k]) << a->Name().toStdString() << k;
      // One zero byte must follow each value, outside its size, so that constData() can be used as
      // a C string. A QByteArray that merely wraps foreign memory does not provide this by itself.
      EXPECT_EQ(a->Values(k)->Data().constData()[a->Values(k)->DataSize()], '\0');
      EXPECT_EQ(a->Values(k)->ModOp(), ModOpUnchanged);
    }
  }
  EXPECT_EQ(values(got.get(), "description").size(), 300);
  EXPECT_EQ(got->GetNamedAttribute("jpegPhoto")->Values(0)->Data(), photo);
  // A value kept outlives its entry and the values read with it.
  const QByteArray kept = got->GetNamedAttribute("cn")->Values(0)->Data();
  // The copied QByteArray may share its bytes with the entry, so destroying the entry shows
  // whether that memory is kept alive long enough.
  got.reset();
  EXPECT_EQ(QString::fromUtf8(kept), QStringLiteral("\u00c5sa"));
}

TEST_F(LdapSearch, LookupAndGetDn) {
  EXPECT_EQ(s_.Lookup(dnOf("uid=p005"), "(objectClass=*)", "cn", LDAP_SCOPE_BASE), "Person 005");
  // The entry exists but has no mail: a missing attribute yields an empty string and no exception.
  // GetDn does the same when nothing matches, whereas a malformed filter raises.
  EXPECT_EQ(s_.Lookup(dnOf("uid=p005"), "(objectClass=*)", "mail", LDAP_SCOPE_BASE), "");
  EXPECT_EQ(s_.GetDn("(uid=p123)"), dnOf("uid=p123"));
  EXPECT_EQ(s_.GetDn("(uid=nobody)"), "");
  EXPECT_THROW(s_.Search("(bad", ou_, LDAP_SCOPE_BASE, {}, false, nullptr), ErrLDAP);
}

TEST_F(LdapSearch, ReadEntryReadsAnyEntryWhole) {
  // A group is neither a person nor a unit: it still reads with every attribute.
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(*srv_,
                                 "dn: " + dnOf("cn=staff") +
                                     "\nobjectClass: posixGroup\ncn: staff\ngidNumber: "
                                     "5000\nmemberUid: p001\nmemberUid: p002\ndescription: All "
                                     "staff\n",
                                 &out))
      << out.toStdString();
  auto g = read(dnOf("cn=staff"));
  EXPECT_EQ(g->State(), TLdapEntryStates(esBrowse));
  EXPECT_EQ(values(g.get(), "objectClass"), QStringList{"posixGroup"});
  EXPECT_EQ(values(g.get(), "gidNumber"), QStringList{"5000"});
  EXPECT_EQ(values(g.get(), "memberUid"), QStringList({"p001", "p002"}));
  EXPECT_EQ(values(g.get(), "description"), QStringList{"All staff"});
  EXPECT_EQ(g->Attributes()->AttributeOf("cn")->State(), TLdapAttributeStates(asBrowse));

  // Only the named attributes.
  TLdapEntry part(&s_, dnOf("cn=staff"));
  // An explicit list limits the read, so the entry holds gidNumber and not even objectClass.
  part.Read(QStringList{"gidNumber"});
  ASSERT_EQ(part.Attributes()->Count(), 1);
  EXPECT_EQ(part.Attributes()->Items(0)->AsString(), "5000");

  // Operational attributes when the session names them.
  s_.SetOperationalAttrs("entryUUID,createTimestamp");
  auto op = read(dnOf("cn=staff"));
  EXPECT_EQ(op->OperationalAttributes()->Count(), 2);
  EXPECT_EQ(op->Attributes()->AttributeOf("entryUUID"), nullptr);

  // A missing entry raises and leaves the read state.
  TLdapEntry missing(&s_, dnOf("cn=missing"));
  int reads = 0;
  missing.OnRead = [&](TLdapEntry*) { ++reads; };
  // A try block instead of EXPECT_THROW, because the error code is checked as well. FAIL makes
  // sure that a read without an exception does not pass.
  try {
    missing.Read();
    FAIL();
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_NO_SUCH_OBJECT));
  }
  EXPECT_EQ(missing.State(), TLdapEntryStates(0));
  EXPECT_EQ(reads, 0);
}

TEST_F(LdapSearch, AddModifyRenameDeleteReadBack) {
  static const char kPhoto[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x02\x00\xff\xd9";
  // The length is given explicitly because the data contains zero bytes: measured as a C string it
  // would end after 4 of its 16 bytes. The subtraction drops the literal's own terminator.
  const QByteArray photo(kPhoto, sizeof kPhoto - 1);
  // This entry was never read, so Write has to add it to the server as a whole.
  TLdapEntry e(&s_, dnOf("cn=New Person"));
  e.ObjectClass()->AddValue("inetOrgPerson");
  e.GetNamedAttribute("cn")->AddValue("New Person");
  e.GetNamedAttribute("sn")->AddValue("Person");
  e.GetNamedAttribute("jpegPhoto")->AddValue(photo);
  // The pointer is used again after Write, which therefore has to keep the attribute object and
  // just remove the dropped value from it.
  TLdapAttribute* desc = e.GetNamedAttribute("description");
  desc->AddValue("first");
  desc->AddValue("second");
  desc->AddValue("dropped")->Delete();  // absent: not sent
  int writes = 0;
  e.OnWrite = [&](TLdapEntry*) { ++writes; };
  e.Write();
  EXPECT_EQ(writes, 1);
  // Written: a browsed entry with nothing pending, the absent value gone.
  EXPECT_EQ(e.State(), TLdapEntryStates(esBrowse));
  EXPECT_EQ(desc->ValueCount(), 2);
  // With nothing pending, a second Write does not fire OnWrite again.
  e.Write();
  EXPECT_EQ(writes, 1);

  auto r = read(e.dn());
  EXPECT_EQ(r->Attributes()->AttributeOf("jpegPhoto")->Values(0)->Data(), photo);
  EXPECT_EQ(r->Attributes()->AttributeOf("jpegPhoto")->DataType(), dtJpeg);
  EXPECT_EQ(values(r.get(), "description"), QStringList({"first", "second"}));

  // Modify: replace, add, delete one value, delete a whole attribute.
  r->GetNamedAttribute("sn")->SetAsString("Renamed");
  // GetNamedAttribute creates an attribute the entry lacks, so a value can be added at once.
  // AttributeOf only looks it up and returns nullptr instead.
  r->GetNamedAttribute("mail")->AddValue("new@example.com");
  TLdapAttribute* d = r->GetNamedAttribute("description");
  d->Values(d->IndexOf("first"))->Delete();
  r->GetNamedAttribute("jpegPhoto")->Delete();
  r->Write();
  EXPECT_EQ(r->Attributes()->AttributeOf("jpegPhoto"), nullptr);  // dropped after the write
  EXPECT_EQ(values(r.get(), "description"), QStringList{"second"});

  auto m = read(e.dn());
  EXPECT_EQ(values(m.get(), "sn"), QStringList{"Renamed"});
  EXPECT_EQ(values(m.get(), "mail"), QStringList{"new@example.com"});
  EXPECT_EQ(values(m.get(), "description"), QStringList{"second"});
  EXPECT_EQ(m->Attributes()->AttributeOf("jpegPhoto"), nullptr);

  // A second change on the same object after a write: no stale operations.
  r->GetNamedAttribute("description")->AddValue("third");
  r->Write();
  EXPECT_EQ(values(read(e.dn()).get(), "description"), QStringList({"second", "third"}));

  // Rename drops the old RDN value; an empty new RDN with a parent moves.
  s_.RenameEntry(e.dn(), "cn=Other Person", "");
  auto renamed = read(dnOf("cn=Other Person"));
  EXPECT_EQ(values(renamed.get(), "cn"), QStringList{"Other Person"});
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(
      *srv_, "dn: " + dnOf("ou=sub") + "\nobjectClass: organizationalUnit\nou: sub\n", &out));
  // The target unit must already exist, hence the ldapModify just before. The RDN stays cn=Other
  // Person.
  s_.RenameEntry(dnOf("cn=Other Person"), "", dnOf("ou=sub"));
  EXPECT_NO_THROW(read("cn=Other Person," + dnOf("ou=sub")));
  // With false as the last argument the error code is returned; without that argument the same
  // failure raises ErrLDAP.
  EXPECT_EQ(s_.RenameEntry(dnOf("cn=nobody"), "cn=x", "", false), unsigned(LDAP_NO_SUCH_OBJECT));
  EXPECT_THROW(s_.RenameEntry(dnOf("cn=nobody"), "cn=x", ""), ErrLDAP);

  // Delete.
  auto gone = read("cn=Other Person," + dnOf("ou=sub"));
  gone->Delete();
  // The object survives its deletion on the server: it is marked deleted and its dn can still be
  // used.
  EXPECT_TRUE(gone->State() & esDeleted);
  EXPECT_THROW(read(gone->dn()), ErrLDAP);
}

TEST_F(LdapSearch, ReplaceSetHoldsOnlyKeptValues) {
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(*srv_,
                                 "dn: " + dnOf("cn=multi") +
                                     "\nobjectClass: person\ncn: multi\nsn: m\ndescription: "
                                     "a\ndescription: b\ndescription: c\n",
                                 &out));
  auto e = read(dnOf("cn=multi"));
  TLdapAttribute* d = e->GetNamedAttribute("description");
  // One value is deleted before another is changed and one after it, all in a single write.
  // Starting from a, b and c, exactly A2 must remain, whichever side of the change a deletion
  // falls on.
  d->Values(d->IndexOf("c"))->Delete();           // deleted before the switch
  d->Values(d->IndexOf("a"))->SetAsString("A2");  // switches to replace
  d->Values(d->IndexOf("b"))->Delete();           // taken out of the set
  e->Write();
  EXPECT_EQ(values(read(e->dn()).get(), "description"), QStringList{"A2"});

  // Emptying the replace set deletes the attribute.
  auto f = read(dnOf("cn=multi"));
  TLdapAttribute* fd = f->GetNamedAttribute("description");
  // Only A2 is left from the write above, so changing and then deleting it empties the attribute,
  // which is then marked as deleted itself.
  fd->Values(0)->SetAsString("A3");
  fd->Values(0)->Delete();
  EXPECT_TRUE(fd->State() & asDeleted);
  f->Write();
  EXPECT_EQ(read(e->dn())->Attributes()->AttributeOf("description"), nullptr);
}

TEST_F(LdapSearch, PasswordChangeKeepsOneValue) {
  auto e = read(dnOf("uid=p001"));
  e->GetNamedAttribute("userPassword")->SetAsString("first");
  e->Write();
  auto r = read(dnOf("uid=p001"));
  // userPassword may hold several values, so the server would accept a leftover. The test makes
  // sure that the old password is gone and does not stay valid beside the new one.
  r->GetNamedAttribute("userPassword")->SetAsString("second");
  r->Write();
  EXPECT_EQ(values(read(dnOf("uid=p001")).get(), "userPassword"), QStringList{"second"});
}

TEST_F(LdapSearch, SetdnCopiesEntryWithAdd) {
  auto e = read(dnOf("uid=p002"));
  // Setdn turns the entry read into a new one, so Write adds a copy: the uid follows the new DN,
  // cn is carried over, and the source entry stays as it was.
  e->Setdn(dnOf("uid=p002copy"));
  e->Write();
  auto c = read(dnOf("uid=p002copy"));
  EXPECT_EQ(values(c.get(), "uid"), QStringList({"p002copy"}));
  EXPECT_EQ(values(c.get(), "cn"), QStringList{"Person 002"});
  EXPECT_NO_THROW(read(dnOf("uid=p002")));
}

TEST_F(LdapSearch, ModifySetReplacesMatchingValues) {
  // The filter finds two entries, but only values equal to the given old one are replaced. "person
  // 010" matches "Person 010" despite its case, while p011 keeps its cn.
  s_.ModifySet("(|(uid=p010)(uid=p011))", ou_, LDAP_SCOPE_ONELEVEL, {"cn"}, {"person 010"},
               {"Changed"}, LDAP_MOD_REPLACE);
  EXPECT_EQ(values(read(dnOf("uid=p010")).get(), "cn"), QStringList{"Changed"});
  EXPECT_EQ(values(read(dnOf("uid=p011")).get(), "cn"), QStringList{"Person 011"});
  s_.ModifySet("(uid=p011)", ou_, LDAP_SCOPE_ONELEVEL, {"mail"}, {""}, {"p11@x"}, LDAP_MOD_ADD);
  EXPECT_EQ(values(read(dnOf("uid=p011")).get(), "mail"), QStringList{"p11@x"});
}

TEST_F(LdapSearch, NotConnectedRaises) {
  // Connect is never called on this session; the search must raise and not open a connection by
  // itself.
  TLDAPSession idle;
  TLdapEntryList result;
  EXPECT_THROW(idle.Search("(objectClass=*)", ou_, LDAP_SCOPE_BASE, {}, false, &result), ErrLDAP);
}

// Two clients at once: this session reads an entry, another client
// (ldapmodify) changes it, then this session writes a change of its own. What
// the server holds afterwards has both: a changed value goes as a delete of
// its old bytes and an add of the new ones, a value put back as it was sends
// nothing, and a change whose old value is gone is refused as a change by
// someone else, with the edit kept for another try.
TEST_F(LdapSearch, ChangesOfTwoClientsBothStay) {
  static const char kJpeg[] = "\xff\xd8\xff\xe0";
  const QByteArray jpegA = QByteArray(kJpeg, 4) + "A";
  const QByteArray jpegB = QByteArray(kJpeg, 4) + "B";
  const QByteArray jpegC = QByteArray(kJpeg, 4) + "C";
  auto b64 = [](const QByteArray& b) { return QString::fromLatin1(b.toBase64()); };
  // One scenario per entry: the start values are loaded and read, the other client's records are
  // applied, then edit runs and Write follows. A null refused means that the write must succeed.
  struct Case {
    const char* name;
    QString attribute;
    QStringList start;  // LDIF value lines of the entry
    QString other;      // the other client's change records
    std::function<void(TLdapAttribute*)> edit;
    QStringList stored;             // texts, or base64 of binary values; sorted
    const char* refused = nullptr;  // the start of the message
  };
  auto valueOf = [](TLdapAttribute* a, const QString& text) { return a->Values(a->IndexOf(text)); };
  // In the first case the session has read 000 and the other client then adds 111. Deleting 000
  // and adding 001 leaves 001 and 111, while replacing the whole attribute with what was read
  // would lose 111. Only in the last case may the other client's value disappear, because there
  // the attribute as a whole is removed.
  const Case cases[] = {
      {"otherAddsWhileWeChange",
       "telephoneNumber",
       {"telephoneNumber: 000"},
       "add: telephoneNumber\ntelephoneNumber: 111\n",
       [&](TLdapAttribute* a) { valueOf(a, "000")->SetAsString("001"); },
       {"001", "111"}},
      {"otherDeletesWhileWeChange",
       "telephoneNumber",
       {"telephoneNumber: 000", "telephoneNumber: 555"},
       "delete: telephoneNumber\ntelephoneNumber: 555\n",
       [&](TLdapAttribute* a) { valueOf(a, "000")->SetAsString("001"); },
       {"001"}},
      {"changePutBackSendsNothing",
       "telephoneNumber",
       {"telephoneNumber: 000"},
       "add: telephoneNumber\ntelephoneNumber: 222\n",
       [&](TLdapAttribute* a) {
         a->Values(0)->SetAsString("000x");
         a->Values(0)->SetAsString("000");
       },
       {"000", "222"}},
      {"swappedValuesSendNothing",
       "telephoneNumber",
       {"telephoneNumber: 100", "telephoneNumber: 200"},
       "add: telephoneNumber\ntelephoneNumber: 300\n",
       [&](TLdapAttribute* a) {
         // The first text is saved because the next line overwrites it. In the end both values
         // have changed places but the set is the same, so pending changes must be judged by the
         // set and not by position.
         const QString first = a->Values(0)->AsString();
         a->Values(0)->SetAsString(a->Values(1)->AsString());
         a->Values(1)->SetAsString(first);
       },
       {"100", "200", "300"}},
      {"deletedValueNextToOthersChange",
       "telephoneNumber",
       {"telephoneNumber: 000", "telephoneNumber: 555"},
       "add: telephoneNumber\ntelephoneNumber: 111\n",
       [&](TLdapAttribute* a) { valueOf(a, "555")->Delete(); },
       {"000", "111"}},
      {"sameValueChangedByOther",
       "telephoneNumber",
       {"telephoneNumber: 000"},
       "replace: telephoneNumber\ntelephoneNumber: 002\n",
       [&](TLdapAttribute* a) { a->Values(0)->SetAsString("001"); },
       {"002"},
       "Someone else changed "},
      // Values of an attribute without an equality rule cannot be deleted one
      // by one: they are written whole.
      {"noEqualityRule",
       "jpegPhoto",
       {"jpegPhoto:: " + b64(jpegA), "jpegPhoto:: " + b64(jpegB)},
       "",
       [&](TLdapAttribute* a) { a->Values(a->IndexOf(jpegA))->SetData(jpegC); },
       {b64(jpegB), b64(jpegC)}},
      // Every value removed by the user: the attribute goes.
      {"allValuesRemoved",
       "telephoneNumber",
       {"telephoneNumber: 000", "telephoneNumber: 555"},
       "add: telephoneNumber\ntelephoneNumber: 111\n",
       [&](TLdapAttribute* a) { a->Delete(); },
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dn = dnOf(QString("cn=two%1").arg(++n));
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(*srv_,
                                   "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: two" +
                                       QString::number(n) + "\nsn: Two\n" + c.start.join('\n') +
                                       "\n",
                                   &out))
        << out.toStdString();
    // The entry has to be read before the other client's change is applied; that is what makes its
    // old values stale when it is written.
    auto e = read(dn);
    if (!c.other.isEmpty()) {
      ASSERT_TRUE(
          vxtest::ldapModify(*srv_, "dn: " + dn + "\nchangetype: modify\n" + c.other, &out, false))
          << out.toStdString();
    }
    // slapd gives an entry a new entryCSN with each change. It is taken after the other client's
    // write and before this session's, so an equal value later means that nothing was sent in
    // between.
    const QString before = s_.Lookup(dn, "(objectClass=*)", "entryCSN", LDAP_SCOPE_BASE);
    TLdapAttribute* a = e->GetNamedAttribute(c.attribute);
    c.edit(a);
    QString refused;
    // The exception is caught so that the server's content is compared for refused writes too.
    try {
      e->Write();
    } catch (const ErrLDAP& x) {
      refused = x.Message;
    }
    if (c.refused) {
      EXPECT_TRUE(refused.startsWith(c.refused)) << refused.toStdString();
      // Nothing is lost: the edit is still there to be written.
      EXPECT_TRUE(e->State() & esModified);
      EXPECT_EQ(a->Values(0)->AsString(), "001");
    } else {
      EXPECT_EQ(refused, QString()) << refused.toStdString();
    }
    auto back = read(dn);
    QStringList stored;
    // When the attribute is gone the list stays empty, which is what a case with no stored values
    // expects.
    if (TLdapAttribute* b = back->Attributes()->AttributeOf(c.attribute))
      for (int i = 0; i < b->ValueCount(); ++i) stored << ValueToText(b->Values(i));
    stored.sort();
    EXPECT_EQ(stored.join(" | ").toStdString(), c.stored.join(" | ").toStdString());
    // The end of the case name switches this check on, so renaming such a case would silently drop
    // it. The stored values alone could not show it, as a delete and add of the same value ends in
    // the same set.
    if (QString(c.name).endsWith("SendsNothing") || QString(c.name).endsWith("SendNothing")) {
      EXPECT_EQ(s_.Lookup(dn, "(objectClass=*)", "entryCSN", LDAP_SCOPE_BASE).toStdString(),
                before.toStdString())
          << "a write was sent";
    }
  }
}
