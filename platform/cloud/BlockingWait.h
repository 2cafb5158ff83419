#pragma once

class QEventLoop;

// Runs `loop` until it quits, for a call that blocks its caller. Timers and sockets go on and
// windows still repaint, but user input (clicks, keys, wheel, touch) that arrives meanwhile
// is dropped, not held back: a second click on a button during an upload must not run the
// button again once the upload is over.
void waitDroppingInput(QEventLoop& loop);
