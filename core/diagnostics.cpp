// SPDX-License-Identifier: MIT
#include "core/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPrefix[] = "swingarm: ";
constexpr char kDebugPrefix[] = "debug: ";

std::atomic<DiagnosticSink> g_sink{nullptr};
// -1: not decided yet (the environment is read at first use); 0 or 1 once decided.
std::atomic<int> g_debugWanted{-1};

void WriteLine(const std::string& line) {
  const DiagnosticSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(line.c_str());
    return;
  }
  // One write of the whole line, so that lines from several threads never interleave.
  const std::string withNewline = line + '\n';
  std::fwrite(withNewline.data(), 1, withNewline.size(), stderr);
}

}  // namespace

void ReportDiagnostic(const std::string& text) { WriteLine(kPrefix + text); }

bool DebugDiagnosticsWanted() {
  int wanted = g_debugWanted.load();
  if (wanted < 0) {
    const char* value = std::getenv("SWINGARM_DEBUG");
    wanted = (value != nullptr && std::strcmp(value, "1") == 0) ? 1 : 0;
    int undecided = -1;
    if (!g_debugWanted.compare_exchange_strong(undecided, wanted)) wanted = undecided;
  }
  return wanted == 1;
}

void ReportDebugDiagnostic(const std::string& text) {
  if (DebugDiagnosticsWanted()) WriteLine(std::string(kPrefix) + kDebugPrefix + text);
}

void SetDiagnosticSink(DiagnosticSink sink) { g_sink.store(sink); }

void SetDebugDiagnosticsWanted(bool wanted) { g_debugWanted.store(wanted ? 1 : 0); }
