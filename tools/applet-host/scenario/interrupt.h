// An abnormal end: a signal (Ctrl-C, SIGTERM, SIGHUP, a closed pipe) or a
// crash. The temporary state folder goes with the process in every case, and
// an interrupted run says where it stopped and what it had counted so far.
// Everything a handler needs is prepared beforehand in fixed buffers, since a
// handler may neither allocate nor take a lock; it also works while the
// applet is stuck inside a call.
#pragma once

#include <string>

namespace vantle::tool {

// SIGINT, SIGTERM, SIGHUP and SIGPIPE: remove the temporary folder, report an
// interrupt, and end as the signal asks (128 + its number; a closed pipe
// silently, by the signal itself).
void installInterruptHandlers();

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
