// The template panel: building the person sample's panel again and again, and
// one keystroke in givenName recomputing its dependents in a box of three
// panels that share the box's handler.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_TemplatePanelBench
//   QT_QPA_PLATFORM=offscreen build-bench/tests/vx_bench_TemplatePanelBench [builds] [keys]
//
// The entry belongs to a session that is never connected: nothing of the
// person's script asks the directory while it has no manager.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "browser/Templates.h"
#include "browser/ui/TemplateCtrl.h"
#include "browser/ui/TemplatePanel.h"
#include "directory/LDAPClasses.h"
#include "platform/Interaction.h"
#include "tests/browser/TemplateFiles.h"

namespace {

double ms(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e6;
}

// A template of its own class with computed defaults that name givenName.
QString dependents(int n) {
  return QStringLiteral(
             "<name>Dependents %1</name><attribute><name>objectclass</name><value>x%1</value>"
             "</attribute><attribute type=\"text\"><name>d%1a</name><value>%givenName% %sn%"
             "</value></attribute><attribute type=\"text\"><name>d%1b</name>"
             "<value>%givenName%@example.com</value></attribute>"
             "<attribute><name>d%1c</name><value>%sn%, %givenName%</value></attribute>")
      .arg(n);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vx::UnattendedInteraction quiet;
  vx::setInteraction(&quiet);
  UserLanguage.clear();
  const int builds = argc > 1 ? atoi(argv[1]) : 100;
  const int keys = argc > 2 ? atoi(argv[2]) : 200;
  TTemplate person(QStringLiteral(VX_SOURCE_DIR) + "/resources/templates/person.dwt");
  TLDAPSession session;

  {
    TLdapEntry entry(&session, "cn=new,dc=example,dc=com");
    entry.GetNamedAttribute("givenName")->AddValue("Ann");
    entry.GetNamedAttribute("sn")->AddValue("Smith");
    TEventHandler handler;
    TTemplatePanel panel;
    panel.resize(500, 700);
    panel.SetEventHandler(&handler);
    (void)panel.SetLdapEntry(&entry);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < builds; ++i) {
      // Each build is of a new entry, so it registers and computes as a new
      // entry's does.
      TLdapEntry fresh(&session, "cn=new,dc=example,dc=com");
      fresh.GetNamedAttribute("givenName")->AddValue("Ann");
      fresh.GetNamedAttribute("sn")->AddValue("Smith");
      (void)panel.SetLdapEntry(&fresh);
      if (!panel.SetTemplate(&person) || panel.Controls().Count() < 20) {
        fprintf(stderr, "the person's panel did not build\n");
        return 1;
      }
      (void)panel.SetLdapEntry(nullptr);
    }
    const double total = ms(t);
    printf("person panel built %d times: %.1f ms, %.2f ms a build\n", builds, total,
           total / builds);
  }

  vxtest::TemplateDir dir;
  TTemplate second(dir.templ("d1.dwt", dependents(1)));
  TTemplate third(dir.templ("d2.dwt", dependents(2)));
  TLdapEntry entry(&session, "cn=new,dc=example,dc=com");
  entry.GetNamedAttribute("givenName")->AddValue("Ann");
  entry.GetNamedAttribute("sn")->AddValue("Smith");
  TTemplateBox box;
  box.resize(500, 900);
  box.SetLdapEntry(&entry);
  TTemplatePanel* panel = box.Add(&person);
  if (!panel || !box.Add(&second) || !box.Add(&third)) {
    fprintf(stderr, "the box did not build\n");
    return 1;
  }
  QLineEdit* edit = nullptr;
  for (TTemplateControl* c : panel->Controls())
    if (c->TemplateAttribute() && c->TemplateAttribute()->Name() == "givenName")
      edit = qobject_cast<QLineEdit*>(WidgetOf(c));
  if (!edit) return 1;
  const size_t listeners = box.EventHandler()->Controls("givenName").size();
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < keys; ++i) QTest::keyClick(edit, i % 2 ? Qt::Key_Backspace : Qt::Key_X);
  const double total = ms(t);
  QTest::keyClick(edit, Qt::Key_X);
  if (entry.GetNamedAttribute("d2a")->AsString() != "Annx Smith" ||
      entry.GetNamedAttribute("displayName")->AsString() != "Smith, Annx") {
    fprintf(stderr, "the dependents did not follow: %s\n",
            qPrintable(entry.GetNamedAttribute("d2a")->AsString()));
    return 1;
  }
  printf("one keystroke in givenName, %zu dependents in 3 panels: %.3f ms (%d keystrokes)\n",
         listeners, total / keys, keys);
  vx::setInteraction(nullptr);
  return 0;
}
