// Stand-ins of the views and commands the project model calls (the model's view-services
// table, app/project/model/view_services.h), until those subsystems are built: the least the
// model's operations need, done on the model itself. The program's start-up installs them
// (App_InstallServices) and so does every test program of the project's layers.
//
// When a subsystem lands, it installs its own entries over these (a table with only its entries
// set), its stand-in body here is deleted, and its entry is left null in ViewStandIns_Install.
#pragma once

// Installs every stand-in entry of the view-services table.
void ViewStandIns_Install();
