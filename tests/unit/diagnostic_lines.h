// SPDX-License-Identifier: MIT
// Collects the program's diagnostic lines while it lives, instead of letting them reach
// stderr; one at a time.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"

namespace fixtures {

class DiagnosticLines {
 public:
  DiagnosticLines() {
    Clear();
    SetDiagnosticSink(Collect);
  }
  ~DiagnosticLines() {
    SetDiagnosticSink(nullptr);
    SetDebugDiagnosticsWanted(false);
  }
  DiagnosticLines(const DiagnosticLines&) = delete;
  DiagnosticLines& operator=(const DiagnosticLines&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Store();
  }
  // The lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
  }

 private:
  static void Collect(const char* line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().push_back(line);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace fixtures
