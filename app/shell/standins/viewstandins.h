// Stand-ins of the views and commands the project model calls (the model's view-services
// table, app/project/model/view_services.h) for the test programs of the project's layers,
// which link no view: the program does not install them, since every entry of the table is
// the real subsystem's (App_InstallServices). One is left: the FX chain window's commit of a
// plug-in edit (FxChain_InstallServices in the program), which does nothing here, as no
// plug-in edit is ever open without the window. The other entries stay null here: those
// programs install doubles of the ones they use (tests/support/viewstandinsenv.cpp).
#pragma once

// Installs every stand-in entry of the view-services table.
void ViewStandIns_Install();
