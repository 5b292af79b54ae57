// An abnormal end: a signal (Ctrl-C, SIGTERM, SIGHUP), a closed pipe or a
// crash. The temporary state folder goes with the process in every case, and
// an interrupted run says where it stopped and what it had counted so far.
// Everything a handler needs is prepared beforehand in fixed buffers, since a
// handler may neither allocate nor take a lock; it also works while the
// applet is stuck inside a call.
#pragma once

#include <string>

namespace vantle::tool {

// SIGINT, SIGTERM and SIGHUP: remove the temporary folder, report an
// interrupt, and end by the signal (128 + its number). Call first in main,
// before any thread starts: the signals are blocked in every thread and
// taken by one thread of their own (also in a child made by fork). SIGPIPE
// is ignored: a closed output shows as a failed write.
void installInterruptHandlers();

// Blocks the three in the calling thread. Threads inherit the block; a
// thread that must never take them (the watchdog) says so itself too.
void blockStopSignals();

// From now on a stop signal calls `stop` (on the signal thread) first; when
// it returns false (a second signal, say) the process ends as usual. Null:
// none.
void onStopSignal(bool (*stop)(int));

// Ends the process by `signal` itself (128 + its number), from any thread.
[[noreturn]] void endBySignal(int signal);

// Whether standard output is a pipe or socket whose reader has gone.
bool outputReaderGone();
// The reader of the output went away: remove the folder and end silently by
// SIGPIPE, as `applet-host demo | head -1` expects.
[[noreturn]] void endForClosedOutput();

// The temporary folder to remove at an abnormal end; empty: none.
void setTemporaryFolder(const std::string& path);
// Removes it now, with the calls a signal handler may make. Used by every
// handler of a fatal signal.
void removeTemporaryFolderFromSignal();

// What an interrupt reports: the file, the step under way (1-based) and the
// expectations counted so far, over every file of the run.
void progressScenario(const std::string& file, int passedBefore, int failedBefore);
void progressStep(int step, int passed, int failed);
// Nothing is under way (between files, or no counting: the demo, `send`).
void progressClear();

}  // namespace vantle::tool
