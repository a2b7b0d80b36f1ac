// The script host and its dispatch: member numbers, argument checks, errors
// with their lines and messages, template scripts, the break poll and event
// bindings, over a small control of the tests' own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"
#include "browser/ScriptTestSupport.h"
#include "browser/TemplateFiles.h"
#include "browser/Templates.h"
#include "directory/ScriptedInteraction.h"
#include "directory/Xml.h"

using vxtest::ScriptOutcome;
using vxtest::ScriptRunner;

namespace {

// ---------------------------------------------------------------------------
// Dispatch

// Methods "addValue" and "fail"; properties as listed, or any name.
class Probe : public TScriptlet {
 public:
  // The order of registration fixes the numbers: addValue has index 0 and is reached as 512, fail
  // has index 1 and is reached as 513. DoMethod tests the index, so the two calls cannot change
  // places.
  Probe() : TScriptlet(nullptr) {
    AddMethod("addValue");
    AddMethod("fail");
  }
  QStringList props{"COLOR", "SIZE"};
  bool anyName = false;
  int sets = 0;
  TScriptValue lastSet;

 protected:
  // The comparison is exact and props is in capitals, yet scripts may write a name in any case.
  // The name must therefore arrive here already in upper case.
  bool IsPropertyName(const QString& n) override { return anyName || props.contains(n); }
  void DoMethod(int i, const TScriptArgs& a, TScriptValue& r) override {
    // A plain Exception, not an EIntScriptException with a code of its own, so that Invoke has to
    // fall back to E_FAIL.
    if (i == 1) throw Exception("boom");
    // GetScriptArg throws for a missing or empty argument, which is how the rows with such
    // arguments get their codes and messages.
    r = GetScriptArg(a, 0);
  }
  void DoGetProperty(int i, const TScriptArgs&, TScriptValue& r) override {
    // Answers with the registered name, so a read shows which property the number led to.
    r = FProperties.Names(i);
  }
  void DoSetProperty(int, const TScriptArgs&, const TScriptValue& v) override {
    ++sets;
    lastSet = v;
  }
};

// Asking for a number can itself register a property, so the order of these calls decides which
// number a name gets. A failed lookup is recorded but does not end the test.
int idOf(TScriptlet& s, const QString& name) {
  int d = 0;
  EXPECT_EQ(s.GetIDsOfNames(name, d), S_OK) << name.toStdString();
  return d;
}

TEST(ScriptDispatch, NamesInAnyCaseAndTheirNumbers) {
  Probe p;
  for (const char* n : {"addValue", "ADDVALUE", "AddValue", "addvalue"}) EXPECT_EQ(idOf(p, n), 512);
  EXPECT_EQ(idOf(p, "Fail"), 513);
  EXPECT_EQ(idOf(p, "color"), -512);  // the first property met
  // Property numbers count upwards from -512 in the order the names are first met, so the second
  // one is -511.
  EXPECT_EQ(idOf(p, "Size"), -511);
  EXPECT_EQ(idOf(p, "COLOR"), -512);  // registered once
  int d = 7;
  EXPECT_EQ(p.GetIDsOfNames("nothing", d), DISP_E_UNKNOWNNAME);
  // Asking for COLOR in another case adds no entry, and neither does the unknown name, which
  // leaves two.
  EXPECT_EQ(p.PropertyCount(), 2);
}

TEST(ScriptDispatch, InvokeAnswers) {
  struct Case {
    const char* name;
    const char* member;
    unsigned flags;
    TScriptArgs args;
    HRESULT code;
    QString message;  // the kept host-object message
    TScriptValue result;
  };
  const TScriptValue empty;
  const Case cases[] = {
      {"method", "addValue", TScriptlet::DISPATCH_METHOD, {"a"}, S_OK, "", "a"},
      {"methodAndGetIsMethod",
       "addValue",
       TScriptlet::DISPATCH_METHOD | TScriptlet::DISPATCH_PROPERTYGET,
       {"b"},
       S_OK,
       "",
       "b"},
      {"getOfMethodNumber",
       "addValue",
       TScriptlet::DISPATCH_PROPERTYGET,
       {},
       DISP_E_BADINDEX,
       "",
       empty},
      {"methodOfPropertyNumber",
       "color",
       TScriptlet::DISPATCH_METHOD,
       {},
       DISP_E_BADINDEX,
       "",
       empty},
      {"get", "size", TScriptlet::DISPATCH_PROPERTYGET, {}, S_OK, "", "SIZE"},
      {"putWithoutValue",
       "color",
       TScriptlet::DISPATCH_PROPERTYPUT,
       {},
       DISP_E_BADPARAMCOUNT,
       "",
       empty},
      {"missingArgument",
       "addValue",
       TScriptlet::DISPATCH_METHOD,
       {},
       DISP_E_BADPARAMCOUNT,
       "Not enough arguments!",
       empty},
      {"emptyArgument",
       "addValue",
       TScriptlet::DISPATCH_METHOD,
       {empty},
       DISP_E_PARAMNOTOPTIONAL,
       "Empty argument!",
       empty},
      {"nullIsAValue", "addValue", TScriptlet::DISPATCH_METHOD, {VarNull()}, S_OK, "", VarNull()},
      {"otherExceptionIsEFail", "fail", TScriptlet::DISPATCH_METHOD, {}, E_FAIL, "boom", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    // The message is kept outside the Probe. Taking it first empties the store, so a row that
    // expects no message cannot see one left by an earlier row or test.
    TakeLastHostMessage();
    TScriptValue r;
    // The Probe is new for each row, so "size" is the first property it meets here and has index
    // 0, unlike in the test above.
    EXPECT_EQ(p.Invoke(idOf(p, c.member), c.flags, c.args, &r), c.code);
    EXPECT_EQ(TakeLastHostMessage(), c.message);
    EXPECT_EQ(r, c.result);
    // No row may reach the setter: a put without a value has to be refused before DoSetProperty is
    // called.
    EXPECT_EQ(p.sets, 0);
  }
  Probe p;
  // A put has no result, so the result pointer may be null.
  EXPECT_EQ(p.Invoke(idOf(p, "color"), TScriptlet::DISPATCH_PROPERTYPUT, {"red"}, nullptr), S_OK);
  EXPECT_EQ(p.sets, 1);
  EXPECT_EQ(p.lastSet, TScriptValue("red"));
}

TEST(ScriptDispatch, ArgumentHelpers) {
  const TScriptArgs ab{"a", "b"};
  EXPECT_EQ(TScriptlet::GetScriptArg(ab, 0), TScriptValue("a"));
  EXPECT_EQ(TScriptlet::GetScriptArg(ab, 1), TScriptValue("b"));
  struct Case {
    std::function<void()> call;
    HRESULT code;
    const char* message;
  };
  const Case cases[] = {
      {[&] { TScriptlet::GetScriptArg(ab, 2); }, DISP_E_BADPARAMCOUNT, "Not enough arguments!"},
      {[&] { TScriptlet::GetScriptArg(ab, -1); }, DISP_E_BADPARAMCOUNT,
       "Invalid Argument Index: -1"},
      {[&] { TScriptlet::GetScriptArg({TScriptValue()}, 0); }, DISP_E_PARAMNOTOPTIONAL,
       "Empty argument!"},
      {[&] {
         // Three arguments exceed the allowed range of 1 to 2; the row after this one has none and
         // falls below it.
         TScriptlet::CheckArgCount({"a", "b", "c"}, 1, 2);
       },
       DISP_E_BADPARAMCOUNT, "Too many arguments!"},
      {[&] { TScriptlet::CheckArgCount({}, 1, 2); }, DISP_E_BADPARAMCOUNT, "Not enough arguments!"},
  };
  // The helpers throw an exception that carries both the code and the text. In the test above
  // Invoke returns the same codes and keeps the same texts as the host message.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EIntScriptException& e) {
      EXPECT_EQ(e.ErrCode(), c.code);
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

TEST(ScriptDispatch, ManyPropertiesNeverTakeAMethodsNumber) {
  Probe p;
  p.anyName = true;
  QSet<int> numbers;
  // Counting straight up from -512 would give the property with index 1024 the number -512 + 1024
  // = 512, which belongs to addValue. The numbering has to step over the methods' range, and 1500
  // names are enough to cross it.
  for (int i = 0; i < 1500; ++i) {
    const int d = idOf(p, "P" + QString::number(i));
    EXPECT_FALSE(TScriptlet::IsMethodNumber(d)) << i;
    numbers.insert(d);
  }
  // A set drops duplicates, so the full size proves that no two properties share a number.
  EXPECT_EQ(numbers.size(), 1500);
  // Property 1024 reads as itself, and method 0 still answers as the method.
  TScriptValue r;
  ASSERT_EQ(p.Invoke(idOf(p, "P1024"), TScriptlet::DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r, TScriptValue("P1024"));
  ASSERT_EQ(p.Invoke(512, TScriptlet::DISPATCH_METHOD, {"m"}, &r), S_OK);
  EXPECT_EQ(r, TScriptValue("m"));
}

// ---------------------------------------------------------------------------
// Errors

TEST(ScriptErrors, IdentifierAtLineAndColumn) {
  // Line and position both count from zero, as they do in the errors tested further down.
  struct Case {
    const char* name;
    QString code;
    unsigned line;
    int position;
    const char* identifier;
  };
  // The name is read forwards from the position, without going back to its start: column 1 of "cd"
  // gives "d". Dots, hyphens and underscores belong to it but digits do not, so "foo.bar-x_1"
  // stops before the 1. A column past the end of its line must not run on into the next: in
  // "ab\r\ncd" the offset 4 would be the c, yet the answer is empty.
  const Case cases[] = {
      {"crlf", "a = 1;\r\nb = 2;\r\n  foo.bar-x_1(2)", 2, 2, "foo.bar-x_"},
      {"lf", "a = 1;\nb = 2;\n  foo.bar-x_1(2)", 2, 2, "foo.bar-x_"},
      {"cr", "a = 1;\rb = 2;\r  foo.bar-x_1(2)", 2, 2, "foo.bar-x_"},
      {"mixed", "a\r\n\nb\rcd", 3, 1, "d"},
      {"emptyLinesCount", "\n\n\nname", 3, 0, "name"},
      {"notInTheSet", "a = (b);", 0, 4, ""},
      {"lineBeyondTheEnd", "a\r\nb", 5, 0, ""},
      {"columnBeyondTheLine", "ab\r\ncd", 0, 4, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScriptIdentifierAt(c.code, c.line, c.position), c.identifier) << c.name;
}

TEST(ScriptErrors, LinesAndMessages) {
  struct Case {
    const char* name;
    QString script;
    int line;
    QString message;  // the start of the first message
    QString message2;
    QString identifier;
  };
  const Case cases[] = {
      {"syntaxCrLf", "var a = 1;\r\nvar b = 2;\r\nvar c = a b;", 2, "Unexpected token", "", "b"},
      {"syntaxLf", "var a = 1;\nvar b = 2;\nvar c = a b;", 2, "Unexpected token", "", "b"},
      {"runtime", "var a = 1;\nundefinedThing.x = 2;", 1, "undefinedThing is not defined", "", ""},
      {"inAFunction", "function f() {\n  return nothing.here;\n}\nf();", 1,
       "nothing is not defined", "", ""},
      {"hostObject", "var a;\nhost.prompt('only one');", 1,
       "Wrong number of arguments or invalid property assignment", "Not enough arguments!", ""},
      {"unknownMember", "host.nothing();", 0, "Object doesn't support this property or method", "",
       ""},
      {"emptyArgument", "host.echo(undefined);", 0, "Argument not optional", "Empty argument!", ""},
      {"thrownText", "\n\nthrow 'plain';", 2, "plain", "", ""},
      {"caughtHostErrorDoesNotStick", "try { host.prompt(1); } catch (e) {}\nnull.x;", 1,
       "Cannot read property", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner for each row, so that no state of a failed script reaches the next.
    ScriptRunner r;
    const ScriptOutcome o = r.run(c.script);
    ASSERT_TRUE(o.failed) << o.describe();
    EXPECT_EQ(o.line, c.line);
    // Only the start is compared, because the engine may add details of its own after it.
    EXPECT_TRUE(o.message.startsWith(c.message)) << o.message.toStdString();
    EXPECT_EQ(o.message2, c.message2);
    EXPECT_EQ(o.identifier, c.identifier);
    EXPECT_FALSE(o.userBreak);
  }
}

// A script that catches a host failure can read the dispatcher's code as e.number and the general
// text as e.message. The more exact "Not enough arguments!" is not part of e.message; it reaches
// the caller as the second message.
TEST(ScriptErrors, ScriptsSeeTheCodeOfAHostFailure) {
  ScriptRunner r;
  const ScriptOutcome o =
      r.run("try { host.prompt(1); } catch (e) { host.echo(e.number + ' ' + e.message); }");
  EXPECT_EQ(o.echoes, QStringList{QString::number(DISP_E_BADPARAMCOUNT) +
                                  " Wrong number of arguments or invalid property assignment"});
}

TEST(ScriptErrors, OnErrorTakesTheErrorInsteadOfAnException) {
  ScriptRunner r;
  TScriptError seen;
  int calls = 0;
  r.script->OnError = [&](TCustomScript*, const TScriptError& e) {
    seen = e;
    ++calls;
  };
  // With OnError set the error goes to the callback and the run itself does not count as failed.
  EXPECT_FALSE(r.run("\nhost.prompt('x');").failed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.Line, 1u);
  EXPECT_EQ(seen.Error2, "Not enough arguments!");
  // A script that runs through ends as ssConnected. Staying at ssInitialized is how a caller can
  // tell that it did not, even though nothing was thrown.
  EXPECT_EQ(r.script->State(), ssInitialized);
}

// ---------------------------------------------------------------------------
// Host

TEST(ScriptHost, NamedItemsAndStates) {
  ScriptRunner r;
  TCustomScript& s = *r.script;
  EXPECT_EQ(s.State(), ssUninitialized);
  auto first = CreateObjectScriptlet(&s, new TStringListStrings({"one"}), "list");
  auto second = CreateObjectScriptlet(&s, new TStringListStrings({"two"}), "list");
  // The test owns the objects behind the scriptlets. They are declared after r, so they are
  // destroyed before the script is.
  std::unique_ptr<QObject> own1(first->Object()), own2(second->Object());
  s.AddScriptlet(first);
  s.AddScriptlet(second);
  EXPECT_EQ(s.ScriptletCount(), 2);  // host and the first list
  EXPECT_EQ(s.FindScriptlet("list"), first);
  EXPECT_EQ(s.FindScriptlet("List"), nullptr);  // names are exact
  // Reading "one" shows that the script sees the first list too: the later item of the same name
  // did not replace it.
  EXPECT_EQ(r.run("host.echo(list[0]);").echoes, QStringList{"one"});
  EXPECT_EQ(s.State(), ssConnected);
  // Terminate takes the engine away, so AScript is null and the state is back to what it was
  // before the first run.
  s.Terminate();
  EXPECT_EQ(s.State(), ssUninitialized);
  EXPECT_EQ(s.AScript(), nullptr);
  s.RemoveScriptlet(first);
  EXPECT_EQ(s.FindScriptlet("list"), nullptr);
}

TEST(ScriptHost, ObjectsKeepTheirIdentityAndConvert) {
  ScriptRunner r;
  auto list = CreateObjectScriptlet(r.script.get(), new TStringListStrings({"a"}), "list");
  std::unique_ptr<QObject> own(list->Object());
  r.script->AddScriptlet(list);
  // The literals join into a single line of script. A host object and its methods must come back
  // as the same JavaScript value on each access, or the === comparisons fail, and a method must do
  // so whatever the case of its name. Turning the object into text uses the name it was added
  // under.
  const ScriptOutcome o = r.run(
      "host.echo(host === host);"
      "host.echo('' + list);"
      "host.echo('COUNT' in list, 'NoSuchThing' in list);"
      "var f = list.add; host.echo(f === list.add, f === list.ADD);");
  EXPECT_EQ(o.echoes, (QStringList{"true", "[object list]", "true", "true"})) << o.describe();
}

TEST(ScriptHost, TemplateScriptsByTheirElements) {
  vxtest::TemplateDir dir;
  // The file lies in the same directory as the templates written below, which is where their src
  // attributes are looked up.
  dir.write("lib.js", "function greet(n) {\n  host.echo('hello ' + n);\n}\n");
  struct Case {
    const char* name;
    QString scripts;
    QString error;  // of the build; empty for none
    bool javaScript;
    QStringList lines;
  };
  // In the row with two elements the first decides the language and brings in lib.js. The vbscript
  // type and the absent none.vbs of the second have no effect, and just its text is appended. The
  // types are compared exactly, so capitals make a known one unsupported.
  const Case cases[] = {
      {"noType", "<script>host.echo(1);</script>", "", true, {"host.echo(1);"}},
      {"javascript", "<script type=\"text/javascript\">a();</script>", "", true, {"a();"}},
      {"vbscript", "<script type=\"text/vbscript\">MsgBox 1</script>", "", false, {"MsgBox 1"}},
      {"otherType",
       "<script type=\"text/perl\">1</script>",
       "Unsupported script type: text/perl",
       true,
       {}},
      {"typeCaseMatters",
       "<script type=\"TEXT/JAVASCRIPT\">1</script>",
       "Unsupported script type: TEXT/JAVASCRIPT",
       true,
       {}},
      {"srcAndLaterParts",
       "<script type=\"text/javascript\" src=\"lib.js\"/>"
       "<script type=\"text/vbscript\" src=\"none.vbs\">greet('you');</script>",
       "",
       true,
       {"function greet(n) {", "  host.echo('hello ' + n);", "}", "", "", "greet('you');"}},
      {"missingSrc", "<script src=\"none.js\"/>", "none.js", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTemplate t(dir.templ(QString(c.name) + ".dwt", "<name>T</name>" + c.scripts));
    // Stays outside the loop, because the first script element creates the object and the
    // following ones add their lines to it.
    std::unique_ptr<TCustomScript> script;
    try {
      const TXmlNode* root = t.XmlTree()->Root();
      for (int i = 0; i < root->Count(); ++i)
        if (root->GetNodes(i)->Name() == "script") AddTemplateScript(t, root->GetNodes(i), script);
      EXPECT_TRUE(c.error.isEmpty());
    } catch (const Exception& e) {
      // A part of the message is enough here, since the row for the absent source file gives only
      // the file's name.
      EXPECT_TRUE(e.Message.contains(c.error)) << e.Message.toStdString();
      EXPECT_FALSE(c.error.isEmpty());
      continue;
    }
    // Reached only when no error was expected and none came; everything below uses the pointer.
    ASSERT_TRUE(script);
    EXPECT_EQ(dynamic_cast<TJavaScript*>(script.get()) != nullptr, c.javaScript);
    EXPECT_EQ(script->Lines(), c.lines);
    EXPECT_EQ(script->Name, "T");
    EXPECT_NE(script->FindScriptlet("host"), nullptr);
  }
  // The parts run as one script.
  const TTemplate t(
      dir.templ("run.dwt", "<name>T</name><script src=\"lib.js\"/><script>greet('you');</script>"));
  std::unique_ptr<TCustomScript> script;
  const TXmlNode* root = t.XmlTree()->Root();
  for (int i = 0; i < root->Count(); ++i)
    if (root->GetNodes(i)->Name() == "script") AddTemplateScript(t, root->GetNodes(i), script);
  QStringList echoes;
  // The cast relies on the item named "host" being a THostScriptlet. The callback has to be in
  // place before Execute, or the echo would go unrecorded.
  std::static_pointer_cast<THostScriptlet>(script->FindScriptlet("host"))->OnEcho =
      [&](TScriptlet*, const QString& text) { echoes << text; };
  script->Execute();
  EXPECT_EQ(echoes, QStringList{"hello you"});
}

TEST(ScriptHost, VBScriptWarnsOnceAndRunsNothing) {
  // The interaction is handed to nobody: it takes effect by existing, so it must be created before
  // the script that warns.
  ScriptedInteraction ui;
  vxtest::TemplateDir dir;
  const TTemplate t(
      dir.templ("vb.dwt", "<name>Old one</name><script type=\"text/vbscript\">x</script>"));
  auto script = CreateTemplateScript(t, t.XmlTree()->Root()->NodeByName("script"));
  script->Execute();
  EXPECT_EQ(ui.messages,
            QStringList{
                "1|Warning|VBScript is not supported: the script of template Old one is not run."});
  // No engine was made for the VBScript, neither on creation nor by Execute.
  EXPECT_EQ(script->AScript(), nullptr);
  auto list = CreateObjectScriptlet(script.get(), new TStringListStrings, "l");
  std::unique_ptr<QObject> own(list->Object());
  // Event code is dropped without an error, so a template's events need no check for the language
  // first.
  script->AddEventHandlerCode(list, "OnClick", "x");
  EXPECT_EQ(script->EventHandlerCount(), 0);
}

// ---------------------------------------------------------------------------
// Break poll

class ScriptBreak : public ::testing::Test {
 protected:
  // The times are static and shared by all scripts of the process. The short ones set in these
  // tests would otherwise stay in force for later tests.
  void TearDown() override { TCustomScript::SetBreakTimes(10000, 20000); }
};

TEST_F(ScriptBreak, PollAsksAtAHostCallAndStops) {
  // The first time is how long a script may run before a host call asks whether to go on; the
  // second is when a script is interrupted without being asked. Here the second is far off, so
  // only the question can end the loop.
  TCustomScript::SetBreakTimes(100, 60000);
  ScriptRunner r;
  int asked = 0;
  // The first question makes asked 1, and 1 < 2 lets the script go on. The second makes it 2 and
  // refuses.
  r.script->OnQueryContinue = [&](TCustomScript*, bool& allow) { allow = ++asked < 2; };
  QElapsedTimer t;
  t.start();
  const ScriptOutcome o = r.run("var n = 0;\nwhile (true) { n++; host.createObject('x'); }");
  EXPECT_LT(t.elapsed(), 5000);
  ASSERT_TRUE(o.failed);
  EXPECT_TRUE(o.userBreak);
  EXPECT_EQ(asked, 2);  // "go on" once, then stop
  EXPECT_TRUE(r.script->BreakRequested());
  // Even a script that catches the error stops.
  asked = 1;
  // With asked back at 1 the first question already refuses. An ordinary script error would be
  // caught and the loop would go on for ever, so the stop must not depend on the script letting
  // the error through.
  EXPECT_TRUE(r.run("while (true) { try { host.createObject('x'); } catch (e) {} }").userBreak);
  // The next run is not stopped.
  EXPECT_EQ(r.run("host.echo('again');").echoes, QStringList{"again"});
  // Starting a new run clears the request; if it stayed set, the script could not be used again
  // after one break.
  EXPECT_FALSE(r.script->BreakRequested());
}

TEST_F(ScriptBreak, TheQuestionGoesThroughTheInteraction) {
  TCustomScript::SetBreakTimes(50, 60000);
  ScriptedInteraction ui;
  // The question is whether to abort, so the replies are the reverse of the callback's allow: No
  // lets the script go on and Yes stops it. Two replies therefore mean two questions.
  ui.replies = {{vx::ModalResult::No}, {vx::ModalResult::Yes}};
  ScriptRunner r;
  r.script->OnQueryContinue = AskContinueScript;
  EXPECT_TRUE(r.run("while (true) host.createObject('x');").userBreak);
  EXPECT_EQ(ui.questions, QStringList(2, "|Do you want to abort the script?"));
}

TEST_F(ScriptBreak, LoopWithoutHostCallsIsInterrupted) {
  // Now the question is out of reach and the interruption comes after 200. The loop below never
  // enters host code, so no poll could stop it.
  TCustomScript::SetBreakTimes(60000, 200);
  ScriptRunner r;
  QElapsedTimer t;
  t.start();
  const ScriptOutcome o = r.run("var i = 0;\nwhile (true) { i++; }");
  EXPECT_LT(t.elapsed(), 5000);
  ASSERT_TRUE(o.failed) << o.describe();
  EXPECT_TRUE(o.userBreak);
  // The interruption has to be lifted before the next run, or the engine would stop that one at
  // once.
  EXPECT_EQ(r.run("host.echo('again');").echoes, QStringList{"again"});
}

TEST_F(ScriptBreak, TimeInsideHostCallsDoesNotCount) {
  // Both times are shorter than the 300 that the echo handler sleeps. If that wait counted, the
  // second echo would raise the question or the script would be interrupted.
  TCustomScript::SetBreakTimes(100, 200);
  ScriptRunner r;
  int asked = 0;
  r.script->OnQueryContinue = [&](TCustomScript*, bool&) { ++asked; };
  // This replaces the runner's own echo handler, so it has to record the text itself for the
  // outcome to show it.
  r.host->OnEcho = [&](TScriptlet*, const QString& text) {
    QThread::msleep(300);  // a dialog the user takes long to answer
    r.outcome.echoes << text;
  };
  const ScriptOutcome o = r.run("host.echo('slow'); host.echo('done');");
  EXPECT_FALSE(o.failed) << o.describe();
  EXPECT_EQ(o.echoes, (QStringList{"slow", "done"}));
  EXPECT_EQ(asked, 0);
}

// ---------------------------------------------------------------------------
// Events

// A control of the tests: a caption and four events, one of a type that
// scripts cannot handle.
class TestControl : public TScriptEventTable {
  Q_OBJECT
  Q_PROPERTY(QString Caption MEMBER caption)
 public:
  // The pairs are an event's name and its handler type. The type decides which arguments a script
  // function receives and whether a binding is accepted at all: TDragDropEvent is refused.
  TestControl()
      : TScriptEventTable({{"OnClick", "TNotifyEvent"},
                           {"OnKeyPress", "TKeyPressEvent"},
                           {"OnMouseDown", "TMouseEvent"},
                           {"OnDragDrop", "TDragDropEvent"}}) {
    setObjectName("ctl");
  }
  QString caption = "Button";
};

class ScriptEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    control = std::make_unique<TestControl>();
    ctl = CreateObjectScriptlet(r.script.get(), control.get(), "ctl");
    r.script->AddScriptlet(ctl);
    // The control's own handler, from before any script.
    TScriptEventBinding own;
    // Records the key as well, so a click, which has none, leaves "own " with a trailing blank.
    // The handlers are set before a script runs, to show what scripts put on top of them and what
    // remains afterwards.
    own.Proc = [this](const TScriptEventArgs& a) { r.outcome.echoes << "own " + a.Char; };
    control->SetHandler("OnClick", own);
    control->SetHandler("OnKeyPress", own);
  }
  void fire(const QString& e, const TScriptEventArgs& a = {}) { control->Fire(e, a); }
  // Takes the texts out and leaves an empty list, so an expectation sees only what happened since
  // the previous call.
  QStringList echoes() { return std::exchange(r.outcome.echoes, {}); }

  // Members are destroyed in reverse order, so the control is still there while the scriptlet and
  // the script go. ABindingDiesWithItsControl turns this round on purpose.
  std::unique_ptr<TestControl> control;
  ScriptRunner r;
  std::shared_ptr<TObjectScriptlet> ctl;
};

TEST_F(ScriptEvents, FunctionBindsAndNullUnbinds) {
  // The function needs a name, because the binding is made by name; BindingFailures shows an
  // anonymous one being refused.
  ASSERT_FALSE(r.run("function clicked(sender) { host.echo('script ' + sender.Caption); }\n"
                     "ctl.OnClick = clicked;")
                   .failed);
  fire("OnClick");
  EXPECT_EQ(echoes(), (QStringList{"script Button", "own "}));  // the script first
  // Writes null from the C++ side to the script's global object, which has the same effect as
  // "ctl.OnClick = null" in a script.
  r.script->Script().property("ctl").setProperty("OnClick", QJSValue(QJSValue::NullValue));
  fire("OnClick");
  EXPECT_EQ(echoes(), QStringList{"own "});
  EXPECT_EQ(r.script->EventHandlerCount(), 0);
}

TEST_F(ScriptEvents, RebindingKeepsOneAndTerminateRestores) {
  r.run("function a() { host.echo('a'); }\nfunction b() { host.echo('b'); }");
  // The event's name is matched in any case, so the next call meets the same event and replaces a
  // by b instead of adding a second handler.
  r.script->AddEventHandler(ctl, "onclick", "a");
  r.script->AddEventHandler(ctl, "OnClick", "b");
  EXPECT_EQ(r.script->EventHandlerCount(), 1);
  fire("OnClick");
  EXPECT_EQ(echoes(), (QStringList{"b", "own "}));
  // Event code stacks on the binding; Terminate unwinds both.
  r.script->AddEventHandlerCode(ctl, "OnClick", "host.echo('code');");
  // The newest layer runs first: the event code, then the bound function, then the control's own
  // handler.
  fire("OnClick");
  EXPECT_EQ(echoes(), (QStringList{"code", "b", "own "}));
  // Both script layers must come off for the control to get back exactly the handler it had
  // before.
  r.script->Terminate();
  fire("OnClick");
  EXPECT_EQ(echoes(), QStringList{"own "});
}

TEST_F(ScriptEvents, EventCodeGetsTheEventsArguments) {
  // An empty script is enough to start the engine before event code is attached to it.
  r.run("");
  // The sender is argument 0 and the key argument 1, so the length is 2. The code is the body of a
  // function and reads its arguments without naming them.
  r.script->AddEventHandlerCode(
      ctl, "OnKeyPress",
      "host.echo(arguments[0].Caption + ' ' + arguments[1] + ' ' + arguments.length);");
  r.script->AddEventHandlerCode(ctl, "OnMouseDown",
                                "host.echo(Array.prototype.slice.call(arguments, 1).join(','));");
  TScriptEventArgs key;
  key.Char = "q";
  fire("OnKeyPress", key);
  EXPECT_EQ(echoes(), (QStringList{"Button q 2", "own q"}));
  TScriptEventArgs mouse;
  mouse.Button = 1;
  mouse.Shift = ssCtrl | ssRight;
  mouse.X = 3;
  mouse.Y = 4;
  // Without the sender the script gets the button, the shift state, X and Y. The state arrives as
  // one number, and ssCtrl | ssRight is 20. SetUp gave this event no handler, so no "own" line
  // follows.
  fire("OnMouseDown", mouse);
  EXPECT_EQ(echoes(), QStringList{"1,20,3,4"});
}

TEST_F(ScriptEvents, BindingFailures) {
  // f exists, so the rows that use it can fail only because of the event.
  r.run("function f() {}");
  struct Case {
    const char* event;
    const char* proc;
    const char* message;
  };
  const Case cases[] = {
      {"OnNothing", "f", "'ctl' does not support 'OnNothing' event!"},
      {"Caption", "f", "Property 'Caption' is not an event!"},
      {"OnDragDrop", "f",
       "Error setting OnDragDrop event: TDragDropEvent event type is not supported!"},
      {"OnClick", "notThere", "Procedure \"notThere\" could not be located."},
  };
  for (const Case& c : cases) {
    try {
      r.script->AddEventHandler(ctl, c.event, c.proc);
      ADD_FAILURE() << "no error for " << c.event;
    } catch (const EIntScriptException& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
  // A failed binding leaves the control's own handler.
  fire("OnClick");
  EXPECT_EQ(echoes(), QStringList{"own "});
  EXPECT_EQ(r.script->EventHandlerCount(), 0);
  // Through property writes the messages are the second ones.
  const ScriptOutcome anonymous = r.run("ctl.OnClick = function () {};");
  EXPECT_EQ(anonymous.message2, "Error extracting method name!");
  // The property's name is in capitals here because a write from a script passes through the
  // dispatcher; AddEventHandler above repeats the name as it was given.
  EXPECT_EQ(r.run("function g() {}\nctl.Caption = g;").message2,
            "Property 'CAPTION' is not an event!");
}

TEST_F(ScriptEvents, ErrorsOfEventCodeCountFromTheirOwnText) {
  r.run("");
  try {
    r.script->AddEventHandlerCode(ctl, "OnClick", "var a = 1;\r\nvar b = a c;");
    ADD_FAILURE() << "no error";
  } catch (const EScriptException& e) {
    EXPECT_EQ(e.Line(), 1u);
    EXPECT_EQ(e.Identifier(), "c");
    EXPECT_EQ(e.Code(), "var a = 1;\r\nvar b = a c;");
  }
  // A run-time error when the event comes has no caller: it is reported.
  QStringList reported;
  r.script->OnEventError = [&](const EScriptException& e, const QString& name) {
    reported << name + " " + QString::number(e.Line()) + " " + e.Message1() + " / " + e.Message2();
  };
  r.script->AddEventHandlerCode(ctl, "OnClick", "\n\nhost.prompt();");
  fire("OnClick");
  EXPECT_EQ(reported,
            QStringList{"OnClick 2 Wrong number of arguments or invalid property assignment "
                        "/ Not enough arguments!"});
  EXPECT_EQ(echoes(), QStringList{"own "});  // the old handler still ran
}

TEST_F(ScriptEvents, ScriptRemovingItsOwnBindingWhileItRuns) {
  // The function drops its own binding while it is being called, so the call must not depend on
  // that binding staying alive. The first click still goes on to the control's handler afterwards;
  // the second finds nothing but that handler.
  r.run("function once() { host.echo('once'); ctl.OnClick = null; }\nctl.OnClick = once;");
  fire("OnClick");
  fire("OnClick");
  EXPECT_EQ(echoes(), (QStringList{"once", "own ", "own "}));
}

TEST_F(ScriptEvents, ABindingDiesWithItsControl) {
  r.run("function f() { host.echo('f'); }\nctl.OnClick = f;");
  // The scriptlet and the binding outlive the control. Both must notice that it is gone: the
  // script gets an error instead of a caption.
  control.reset();
  EXPECT_TRUE(r.run("ctl.Caption;").message2 == "Object no longer exists!");
  r.script->Terminate();  // puts nothing back into the deleted control
}

}  // namespace

#include "ScriptHostTest.moc"
