#pragma once

class ViewMediatorUI;

namespace testing_support {

// Names the page script (ScriptedPage) that stands in for the page in a
// test installer's windowed run.
constexpr char kPageScriptVariable[] = "QUORVANE_PAGE_SCRIPT";

// A windowed run without windows: the script named by kPageScriptVariable
// answers the program's messages on the main thread's loop until the
// mediator's quit. 1 when the script does not load or the run failed, else 0.
int RunScriptedPage(ViewMediatorUI& mediator);

}  // namespace testing_support
