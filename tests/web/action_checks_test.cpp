// The fields of the page's actions: well-formed actions pass, and every field of the
// wrong type or out of range is refused with a reason before the host thread sees it.
#include "host/web/action_checks.h"

#include <gtest/gtest.h>

using molwb::json;
using molwb::web::action_fault;

TEST(ActionChecks, WellFormedActionsPass) {
  const char* good[] = {
      R"({"do":"start","module":"delmol"})",
      R"({"do":"menu","item":-1})",
      R"({"do":"menu","item":3})",
      R"({"do":"pick","window":1})",
      R"({"do":"pick","window":"small","seg":4,"point":0})",
      R"({"do":"press","window":2,"seg":1,"point":7,"dir":"-"})",
      R"({"do":"hold"})",
      R"({"do":"release"})",
      R"({"do":"line","text":"hello"})",
      R"({"do":"eof"})",
      R"({"do":"stop"})",
      R"({"do":"ack"})",
      R"({"do":"undo"})",
      R"({"do":"load","file":"fragments/BENZENE.FRG","window":"none"})",
      R"({"do":"configure","fragpath":"/a","molpath":"/b"})",
      R"({"do":"rotate","window":1,"ax":1.5,"ay":-2})",
      R"({"do":"rotate","window":"main","reset":true})",
      R"({"do":"zoom","window":2,"factor":1.1})",
      // Fields an action does not read are left alone.
      R"({"do":"stop","why":[1,2,{"x":null}]})",
  };
  for (const char* text : good) EXPECT_EQ(action_fault(json::parse(text)), std::nullopt) << text;
}

TEST(ActionChecks, MalformedActionsAreRefusedWithAReason) {
  const struct {
    const char* action;
    const char* reason;  // a part of the reason given
  } bad[] = {
      {R"([])", "JSON object"},
      {R"({})", "\"do\""},
      {R"({"do":5})", "\"do\""},
      {R"({"do":null})", "\"do\""},
      {R"({"do":"explode"})", "unknown action explode"},
      {R"({"do":"start"})", "module"},
      {R"({"do":"start","module":7})", "module"},
      {R"({"do":"menu"})", "item"},
      {R"({"do":"menu","item":"2"})", "item"},
      {R"({"do":"menu","item":2.5})", "item"},
      {R"({"do":"menu","item":-2})", "item"},
      {R"({"do":"menu","item":40000})", "item"},
      {R"({"do":"menu","item":18446744073709551615})", "item"},
      {R"({"do":"pick","window":3})", "window"},
      {R"({"do":"pick","window":"big"})", "window"},
      {R"({"do":"pick","seg":"1"})", "seg"},
      {R"({"do":"pick","seg":70000})", "seg"},
      {R"({"do":"pick","point":1e20})", "point"},
      {R"({"do":"press","dir":1})", "dir"},
      {R"({"do":"line","text":null})", "text"},
      {R"({"do":"load"})", "file"},
      {R"({"do":"load","file":"x.frg","window":1})", "window"},
      {R"({"do":"configure","molpath":[]})", "molpath"},
      {R"({"do":"rotate","ax":"x"})", "ax"},
      {R"({"do":"rotate","ay":{}})", "ay"},
      {R"({"do":"rotate","ax":1e300})", "ax"},
      {R"({"do":"rotate","reset":1})", "reset"},
      {R"({"do":"zoom","factor":0})", "factor"},
      {R"({"do":"zoom","factor":-1})", "factor"},
      {R"({"do":"zoom","factor":"2"})", "factor"},
      {R"({"do":"zoom"})", "factor"},
  };
  for (const auto& c : bad) {
    const auto fault = action_fault(json::parse(c.action));
    ASSERT_TRUE(fault.has_value()) << c.action;
    EXPECT_NE(fault->find(c.reason), std::string::npos) << c.action << ": " << *fault;
  }
  EXPECT_TRUE(action_fault(json{{"do", "line"}, {"text", std::string(5000, 'x')}}));
}
