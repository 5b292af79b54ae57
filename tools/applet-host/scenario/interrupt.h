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
// before any thread starts: the main thread takes them (also in a child made
// by fork), every thread the tool starts blocks them, and any other thread
// that gets one passes it on. SIGPIPE is ignored: a closed output shows as a
// failed write.
void installInterruptHandlers();

// Blocks the three in the calling thread; each thread the tool starts says
// so first. Threads it starts afterwards inherit the block.
void blockStopSignals();

// What the handler does, for a thread that takes the signals itself
// (serve's, on a second signal): hold the other threads, remove the folder,
// report, end by the signal.
[[noreturn]] void endByInterrupt(int signal);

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
