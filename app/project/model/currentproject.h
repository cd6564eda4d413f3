// Which project is current: the one the program's windows show and edit. The model keeps the
// pointer so that every layer can ask for it downwards; making a project current with the
// document's policy (its title, the global position format, the change bits) is
// Project_SetCurrent in app/project/document/current.h, around ProjectModel_SetCurrent.
// UI thread sets; any thread reads.
#pragma once

#include "app/project/model/modeltypes.h"

tKWPROJECT* Project_GetCurrent();
// Makes `project` current (null: none): every bit of both UI change words is set, and the
// project's change bits go to the project word (the previous one's back to its own word).
// Returns the previous project (null when it was already current).
tKWPROJECT* ProjectModel_SetCurrent(tKWPROJECT* project);
