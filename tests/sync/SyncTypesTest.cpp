/*
 * Pins down the value types used by directory sync: two-way maps that refuse duplicates on either
 * side, records that carry defaults and a change flag, counters that must be registered before
 * use, and the log line builder. The tests build their own objects and share no fixture, but
 * inside a test the order matters, because later checks rely on the state left by earlier calls.
 * Report texts and captions, Russian ones included, are compared literally, so rewording them
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Exception.h"
#include "sync/BdDriverTypes.h"

TEST(TagColDict, BuildsFromSettingsLinesSkippingBadOnes) {
  // Two of the six lines survive. Spaces and case are ignored, so " FirstName = 4 " gives
  // firstname 4. "email=x" has no number, "nosuch" is no known field, "=6" has no name, and
  // "phone=3" loses because lastname already holds column 3.
  const QStringList lines{"lastname=3", " FirstName = 4 ", "email=x", "nosuch=5", "=6", "phone=3"};
  TTagColDict d(&lines);
  EXPECT_EQ(d.Count(), 2);
  qint32 col = -1;
  ASSERT_TRUE(d.GetCol(TColEnum::lastname, col));
  EXPECT_EQ(col, 3);
  ASSERT_TRUE(d.GetCol(TColEnum::firstname, col));
  EXPECT_EQ(col, 4);
  EXPECT_FALSE(d.ContainsTag(TColEnum::phone));
  EXPECT_FALSE(d.ContainsTag(TColEnum::email));

  // The leftover entry shows that saving replaces the list instead of appending to it.
  QStringList saved{"junk"};
  d.SaveAsList(&saved);
  // Sorting keeps the comparison independent of the order in which pairs are written.
  saved.sort();
  EXPECT_EQ(saved, QStringList({"firstname=4", "lastname=3"}));
  d.SaveAsList(nullptr);  // left alone

  EXPECT_EQ(TTagColDict(nullptr).Count(), 0);
}

TEST(TagColDict, KeepsBothDirectionsInStep) {
  TTagColDict d;
  EXPECT_TRUE(d.Add(TColEnum::email, 10));
  EXPECT_FALSE(d.Add(TColEnum::email, 11));  // field has a row
  EXPECT_FALSE(d.Add(TColEnum::phone, 10));  // row has a field
  TColEnum tag{};
  ASSERT_TRUE(d.GetTag(10, tag));
  EXPECT_EQ(tag, TColEnum::email);
  // Column 11 came only with a refused Add, so a refusal must leave no half-stored pair behind.
  EXPECT_FALSE(d.RemoveByCol(11));
  EXPECT_TRUE(d.RemoveByCol(10));
  EXPECT_FALSE(d.ContainsTag(TColEnum::email));
  EXPECT_FALSE(d.GetTag(10, tag));
  EXPECT_TRUE(d.Add(TColEnum::phone, 10));  // both sides free again
  d.clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_TRUE(d.GetPairs().isEmpty());
}

TEST(ColEnum, NamesAndCaptions) {
  EXPECT_EQ(AllColEnums().size(), TColEnumCount);
  EXPECT_EQ(ColDict2Name(TColEnum::lastname), QString::fromUtf8("Фамилия"));
  EXPECT_EQ(ColDict2Name(TColEnum::groopname), QString::fromUtf8("Группа\\путь"));
  EXPECT_EQ(ColDict2Name(TColEnum::vxid), "VxId");
  // The count itself and -1 both lie outside the fields and yield a dash.
  EXPECT_EQ(ColDict2Name(TColEnumCount), "-");
  EXPECT_EQ(ColDict2Name(-1), "-");
  for (TColEnum c : AllColEnums()) {
    TColEnum back{};
    // The round trip proves that lookup ignores case and that no two fields share a name;
    // otherwise one would come back as the other.
    ASSERT_TRUE(ColEnumFromName(ColEnumName(c).toUpper(), back));
    EXPECT_EQ(back, c);
  }
}

TEST(IdNameDict, RefusesDuplicatesOnEitherSide) {
  TIdNameDict d;
  EXPECT_TRUE(d.Add("id1", "Sales"));
  EXPECT_FALSE(d.Add("id2", "Sales"));
  EXPECT_FALSE(d.Add("id1", "Other"));
  // A failed lookup must empty the output, so callers never see the previous value.
  QString v = "stale";
  EXPECT_FALSE(d.GetName("id2", v));
  EXPECT_TRUE(v.isEmpty());
  EXPECT_FALSE(d.GetId("Other", v));
  EXPECT_FALSE(d.GetId("sales", v));  // exact comparison
  ASSERT_TRUE(d.GetId("Sales", v));
  EXPECT_EQ(v, "id1");
  // Accepted because "sales" differs from "Sales" by case, and the earlier refused Add left id2
  // free.
  EXPECT_TRUE(d.Add("id2", "sales"));
  d.clear();
  EXPECT_FALSE(d.GetName("id1", v));
  EXPECT_EQ(d.Count(), 0);
}

TEST(Employee, TracksOnlyRealChanges) {
  temployee e("AAAAAAAA-0000-0000-0000-000000000001");
  EXPECT_FALSE(e.Changed());
  // 36 characters are 32 hex digits plus 4 hyphens; braces would make it 38.
  EXPECT_EQ(e.Id().size(), 36);
  EXPECT_EQ(e.Id(), e.Id().toLower());
  EXPECT_TRUE(e.isaccesslevelsinherited());
  EXPECT_EQ(e.tablenumber(), 0);

  // Identifiers ignore case, names do not.
  e.setemployeegroupid("aaaaaaaa-0000-0000-0000-000000000001");
  EXPECT_FALSE(e.Changed());
  // Writing a value equal to the default is not a change, including a null date.
  e.setfirstname("");
  e.setisaccesslevelsinherited(true);
  e.settablenumber(0);
  e.setdateofissue(QDate());
  EXPECT_FALSE(e.Changed());

  struct Step {
    const char* what;
    std::function<void(temployee&)> set;
  };
  // Steps run in order on one employee: "IVAN" counts as a change only because "Ivan" was stored
  // just before. 5000000000 exceeds 32 bits; a narrower field behind a 64-bit setter would keep
  // 705032704 and fail the repeat.
  const Step steps[] = {
      {"firstname", [](temployee& x) { x.setfirstname("Ivan"); }},
      {"firstname case", [](temployee& x) { x.setfirstname("IVAN"); }},
      {"adid", [](temployee& x) { x.setadid("b"); }},
      {"group", [](temployee& x) { x.setemployeegroupid("other"); }},
      {"tablenumber", [](temployee& x) { x.settablenumber(5000000000LL); }},
      {"date", [](temployee& x) { x.setdateofissue(QDate(2024, 1, 31)); }},
      {"locked", [](temployee& x) { x.setislocked(true); }},
  };
  for (const Step& s : steps) {
    e.ResetChanged();
    s.set(e);
    EXPECT_TRUE(e.Changed()) << s.what;
    e.ResetChanged();
    s.set(e);  // the same value again
    EXPECT_FALSE(e.Changed()) << s.what << " repeated";
  }
  // The flag is clear here, since the loop ended on a repeat that changed nothing.
  e.setexistingemp(true);
  e.setemployeegroupid_new("x");
  e.setId("y");
  EXPECT_FALSE(e.Changed());  // untracked
}

TEST(Rows, FreshRecordsHaveTheirDefaults) {
  const temployeegroup g("Sales", "p");
  EXPECT_EQ(g.name, "Sales");
  EXPECT_EQ(g.parentid, "p");
  EXPECT_EQ(g.Id.size(), 36);
  for (bool f : {g.isaccesslevelsinherited, g.isworkschedulesinherited, g.isworkzonesinherited,
                 g.IsFloorTransfersInherited, g.IsOrganizationsInherited, g.istagsinherited})
    EXPECT_TRUE(f);
  EXPECT_EQ(g.intid, 0);

  const temployeephoto p;
  EXPECT_EQ(p.photonumber, 1);
  EXPECT_EQ(p.employeeimagetype, 0);
  EXPECT_TRUE(p.photo.isEmpty());
  // Ids are generated per object, so two fresh photos differ.
  EXPECT_NE(p.Id, temployeephoto().Id);

  const temployeeposition pos("Engineer");
  EXPECT_EQ(pos.name, "Engineer");
  EXPECT_FALSE(pos.isremoved);
  EXPECT_EQ(pos.Id.size(), 36);
}

TEST(Counters, ReportTextAndErrors) {
  TCounters c;
  EXPECT_EQ(c.AsText(), "");
  for (TCounterType t : AllCounterTypes()) c.Add(t, CounterCaption(t));
  c.Inc(ctEmp, 5);
  const QString expected = QString::fromUtf8(
      "\r\nСоздано сотрудников: 5\r\nСинхронизировано сотрудников: 0\r\nСоздано ключей: 0"
      "\r\nИмпортировано фотографий: 0\r\nИмпортировано Email: 0\r\nИмпортировано телефонов: 0"
      "\r\nПеремещено сотрудников: 0\r\nЗаблокировано сотрудников: 0"
      "\r\nРазблокировано сотрудников: 0");
  EXPECT_EQ(c.AsText(), expected);

  try {
    // The type is the key, so a different caption does not make the registration acceptable.
    c.Add(ctKey, "again");
    ADD_FAILURE() << "second registration accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, QString::fromUtf8("Счётчик уже зарегистрирован"));
  }
  TCounters empty;
  // Wrapping both lambdas in std::function gives the list a single element type. Reading an
  // unregistered counter throws too, rather than returning zero.
  for (auto op : {std::function<void()>([&] { empty.Inc(ctEmp, 1); }),
                  std::function<void()>([&] { (void)empty.Get(ctEmp); })}) {
    try {
      op();
      ADD_FAILURE() << "unregistered counter accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, QString::fromUtf8("Счётчик не зарегистрирован"));
    }
  }
  c.Inc(ctPhone);
  // Reset zeroes the values but keeps registrations and captions; otherwise Get below would throw.
  c.Reset();
  EXPECT_EQ(c.Get(ctEmp), 0);
  EXPECT_EQ(c.Get(ctPhone), 0);
  EXPECT_TRUE(c.AsText().startsWith(QString::fromUtf8("\r\nСоздано сотрудников: 0")));
}

TEST(SyncTypes, ErrorLineCarriesNoStaleSystemError) {
  // errno holds whatever ran last; the line tells only the failure itself.
  errno = EACCES;
  const QString msg = "Invalid JSON: garbage at the end of the document";
  EXPECT_EQ(BdLogLine("LoadSettings", &msg),
            QString("Ошибка: LoadSettings Invalid JSON: garbage at the end of the document"));
  // Without a message the text is only trimmed and gets no error prefix.
  EXPECT_EQ(BdLogLine(" Версия базы: 4.0.0 ", nullptr), QString("Версия базы: 4.0.0"));
}
