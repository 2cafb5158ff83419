#pragma once

class QTextStream;
class VestrelApp;

// Names the program for the platform. No display name is set: the platform would
// append it to every window caption.
void nameApplication();

// Runs one copy: start, show, the event loop until the main window closes, then every
// table is written. A start that fails and a table that cannot be written at the end
// are shown to the user and printed on `err`. Returns the exit status: 0 only when all
// went well.
int runProgram(VestrelApp& app, QTextStream& err);
