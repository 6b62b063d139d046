#pragma once

// Puts the calling thread below the program's interactive threads, so that a command line
// arriving while a frame is grabbed or encoded gets the processor first; the frame waits a
// little instead. Nothing happens where the platform offers no way.
void lowerCurrentThreadPriority();
