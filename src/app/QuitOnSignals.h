#pragma once

class QObject;

// Makes the termination signals of the platform (a terminal's Ctrl+C, a service manager's
// stop) end the program through QCoreApplication::quit(), the same orderly way as the
// tray menu's "Quit", so a connected phone still gets its farewell.
void installQuitOnSignals(QObject *parent);
