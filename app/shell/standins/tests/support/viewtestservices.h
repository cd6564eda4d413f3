// What the test programs of the project's layers install in the model's view-services table
// before their first test: the stand-ins, and doubles of the shell's track commands and of the
// track view's snap grid (both above these programs). A test that changes the table puts this
// back when it ends.
#pragma once

void ViewTestServices_Install();
