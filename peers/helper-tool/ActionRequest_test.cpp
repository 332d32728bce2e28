/*
 * Checks ActionRequest::Parse against a table of requests. Each row gives the expected error, plus
 * the parsed fields for rows that succeed. Action builds the envelope, and Same compares
 * dependencies field by field, in order.
 */
#include "peers/helper-tool/ActionRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Dependency = ActionRequest::Dependency;

std::string Action(const std::string& type, const std::string& args) {
  return "<action><actionType>" + type + "</actionType><actionArgs>" + args +
         "</actionArgs></action>";
}

// The order matters, so this test also checks that files come before folders.
bool Same(const std::vector<Dependency>& a, const std::vector<Dependency>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].source != b[i].source || a[i].destination != b[i].destination ||
        a[i].folder != b[i].folder)
      return false;
  return true;
}

TEST(ActionRequest, ParseReadsTheActionOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string xml;
    HelperError expected;
    std::string processPath;
    std::vector<std::string> arguments;
    bool waitForFinish;
    std::vector<Dependency> dependencies;
  };
  const Case cases[] = {
      {"whole request",
       Action("createProcess",
              "<cmdArgs><cmdArg>--pipename={A}</cmdArg><cmdArg></cmdArg><cmdArg>a b</cmdArg>"
              "</cmdArgs><processPath>/M/Install.app/Contents/MacOS/Install</processPath>"
              "<waitForFinish>false</waitForFinish><dependencies>"
              "<folder><source>/M/f</source><destination>d2</destination></folder>"
              "<file><source>/M/resources/K.dylib</source><destination>resources</destination>"
              "</file></dependencies>"),
       HelperError::kNone,
       "/M/Install.app/Contents/MacOS/Install",
       {"--pipename={A}", "", "a b"},
       false,
       {{"/M/resources/K.dylib", "resources", false}, {"/M/f", "d2", true}}},
      {"only the path",
       Action("createProcess", "<processPath>/bin/x</processPath>"),
       HelperError::kNone,
       "/bin/x",
       {},
       false,
       {}},
      {"waiting in upper case",
       Action("createProcess",
              "<processPath>/bin/x</processPath><waitForFinish>TRUE</waitForFinish>"),
       HelperError::kNone,
       "/bin/x",
       {},
       true,
       {}},
      {"not XML", "createProcess /bin/x", HelperError::kMalformedRequest, "", {}, false, {}},
      {"empty", "", HelperError::kMalformedRequest, "", {}, false, {}},
      {"another root",
       "<request><actionType>createProcess</actionType><actionArgs><processPath>/bin/x"
       "</processPath></actionArgs></request>",
       HelperError::kMalformedRequest,
       "",
       {},
       false,
       {}},
      {"no action type",
       "<action><actionArgs><processPath>/bin/x</processPath></actionArgs>"
       "</action>",
       HelperError::kMalformedRequest,
       "",
       {},
       false,
       {}},
      {"another action",
       Action("deleteFile", "<processPath>/bin/x</processPath>"),
       HelperError::kUnsupportedAction,
       "",
       {},
       false,
       {}},
      {"action in other case",
       Action("CreateProcess", "<processPath>/bin/x</processPath>"),
       HelperError::kUnsupportedAction,
       "",
       {},
       false,
       {}},
      {"no path",
       Action("createProcess", "<cmdArgs><cmdArg>a</cmdArg></cmdArgs>"),
       HelperError::kMalformedRequest,
       "",
       {},
       false,
       {}},
      {"empty path",
       Action("createProcess", "<processPath></processPath>"),
       HelperError::kMalformedRequest,
       "",
       {},
       false,
       {}},
      {"dependency without destination",
       Action("createProcess",
              "<processPath>/bin/x</processPath><dependencies><file><source>"
              "/a</source></file></dependencies>"),
       HelperError::kMalformedRequest,
       "",
       {},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRequest request;
    // ASSERT stops the whole test at the first row whose error differs.
    ASSERT_EQ(ActionRequest::Parse(c.xml, request), c.expected);
    // Fields are compared only for rows that succeed, since the request is unspecified after a
    // failure.
    if (c.expected != HelperError::kNone) continue;
    EXPECT_EQ(request.processPath, c.processPath);
    EXPECT_EQ(request.arguments, c.arguments);
    EXPECT_EQ(request.waitForFinish, c.waitForFinish);
    EXPECT_TRUE(Same(request.dependencies, c.dependencies));
  }
}

}  // namespace
