// The scripted transport: the bridge's operations over JSON lines on standard input and output,
// for black-box tests, scripts and batch work.
//
// Each input line is one JSON object {"id": ANY, "op": NAME, "args": [...]} and gets exactly one
// output line {"id": SAME, "result": VALUE}, in input order; calls run one after another, on a
// thread apart from the one reading input. The exception is "stop_run": it is answered as soon as
// its line is read, ahead of the answer of a run still in progress, which it asks to stop. Pushes
// of a call ({"event": "setProgress", "args": [...]}) are written before its answer. A line
// {"dialog": [PATH, ...]} queues the answer of the next dialog (no output); openings and started
// programs are reported as {"event": "open", "args": [...]} instead of happening. A line that is
// not a JSON object, lacks "op" or carries "args" that is not a list answers
// {"id": null or the id, "error": "..."}, and the transport goes on.
#pragma once

#include <cstdio>
#include <istream>

namespace tavrix::app {

// Serves `in` until end of input, writing protocol lines to `out` (flushed after every line).
// Answers the exit code: 0.
int run_stdio_bridge(std::istream& in, std::FILE* out);

}  // namespace tavrix::app
