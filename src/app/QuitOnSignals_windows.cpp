#include "QuitOnSignals.h"

// A GUI-subsystem program on Windows has no console signals to answer; the session
// manager's end-of-session goes through the toolkit's own quit path.
void installQuitOnSignals(QObject *) {}
