// The temporary root: the folder that holds every instance's working folder and the autosaves
// (the preferences' `tempFolder`, validated). Made with this run's working folder on first use.
// UI thread.
#pragma once

const char* App_GetTempRoot();
