// A thread that must change the project alone for a while (the undo history's steps job on the
// background worker): while it holds the gate, writers of any other thread wait at their first
// lock level until the gate opens; the gate's holder waits for a writer already inside. Any
// thread; never held across a wait on the thread it keeps out.
#pragma once

#include "app/project/model/modeltypes.h"

void Project_CloseWriterGate(tKWPROJECT* project);
void Project_OpenWriterGate(tKWPROJECT* project);
