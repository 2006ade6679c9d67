// SPDX-License-Identifier: MIT
// Diagnostics for bug reports: one line on stderr per change of state the user may need to
// know about ("swingarm: " and the text), in the words of whatever failed. Nothing is written
// while all is well. With SWINGARM_DEBUG=1 in the environment, event lines are written too.
// Safe to call from any thread; each line is written whole.
#pragma once
#include <string>

// Writes "swingarm: <text>".
void ReportDiagnostic(const std::string& text);

// Whether event lines are wanted: SWINGARM_DEBUG=1 (read once), unless a test has said.
bool DebugDiagnosticsWanted();
// Writes "swingarm: debug: <text>" when event lines are wanted.
void ReportDebugDiagnostic(const std::string& text);

// For tests: every line goes to `sink` (the whole line, without its newline) instead of
// stderr; nullptr: stderr again. Debug lines: forced on or off.
using DiagnosticSink = void (*)(const char* line);
void SetDiagnosticSink(DiagnosticSink sink);
void SetDebugDiagnosticsWanted(bool wanted);
