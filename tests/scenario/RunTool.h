// Runs the built tavix-sim as a user would, capturing what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ToolResult {
  int exitCode;
  std::string out;  // standard output and error, interleaved
};

// A tool that hangs is stopped after two minutes (exit code 124), so the test
// fails instead of waiting for ever.
inline ToolResult RunTool(const std::string& arguments) {
  std::string command = "timeout 120 " + std::string(TAVIX_SIM_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
