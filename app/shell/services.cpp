// The composition root: the tables through which the lower layers reach the upper ones are
// installed here, once, before anything else of the program runs.
#include "app/project/undo/undostore.h"
#include "app/shell/shell.h"

void App_InstallServices() {
    Undo_InstallServices();
}
