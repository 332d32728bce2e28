#pragma once

#include <string>
#include <vector>

// The macOS command-line tools the installer runs, as one multi-call
// executable: each takes its arguments (without argv[0]) and answers the
// process exit status.
int RunHdiutil(const std::vector<std::string>& arguments);
int RunCodesign(const std::vector<std::string>& arguments);
int RunOpen(const std::vector<std::string>& arguments);
int RunDitto(const std::vector<std::string>& arguments);
int RunSystemProfiler(const std::vector<std::string>& arguments);
int RunLaunchctl(const std::vector<std::string>& arguments);
