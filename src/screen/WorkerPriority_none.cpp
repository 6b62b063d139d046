#include "WorkerPriority.h"

void lowerCurrentThreadPriority() {}
